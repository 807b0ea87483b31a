// A manager without threads on a fake clock, simulated cameras on loopback,
// and helpers that run a camera operation on a thread of its own while the
// test thread plays the manager thread pass by pass.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "netcam/gmngr.h"
#include "netcam/net_test_env.h"
#include "netcam/sim_faults.h"
#include "platform/clock.h"
#include "sim/net/net_camera.h"

namespace pharnox::net {

inline constexpr uint32_t kSimAddr2 = 0x7F000002;
inline constexpr uint32_t kSimAddr3 = 0x7F000003;

// Collects the events a camera delivers.
struct EventLog {
    std::mutex mutex;
    std::vector<uint32_t> codes;

    CamEventSink sink()
    {
        return [this](uint32_t code, uint32_t, const void*) {
            std::lock_guard lock(mutex);
            codes.push_back(code);
        };
    }
    std::vector<uint32_t> get()
    {
        std::lock_guard lock(mutex);
        return codes;
    }
};

class GCamFixture : public ::testing::Test {
public:
    static sim::net::NetProfile profile(uint8_t last)
    {
        sim::net::NetProfile p = sim::net::profileByName("mono");
        p.mac[5] = last;
        return p;
    }

protected:
    void SetUp() override
    {
        GMngrOptions options;
        options.startThreads = false;
        mngr_ = std::make_unique<GMngr>(nullptr, options);
    }
    void TearDown() override { test::expectNoSimFaults(); }

    // Discovers the camera and returns the manager's record of it.
    std::shared_ptr<GCam> discover(sim::net::NetCamera& sim)
    {
        const unsigned before = sim.replies();
        if (!started_) {
            mngr_->initloop();
            started_ = true;
        } else {
            clock_.advance(1000);
            mngr_->pass(0);
        }
        EXPECT_TRUE(sim.waitReplies(before + 1, 5000));
        const std::string id = "ip:" + plat::dottedText(sim.address());
        std::shared_ptr<GCam> cam;
        for (int i = 0; i < 400 && cam == nullptr; ++i) {
            mngr_->pass(5);
            cam = mngr_->find(id);
        }
        return cam;
    }

    // Runs op on its own thread while this thread runs manager passes of up
    // to 1 ms each, moving the fake clock on by stepMs every fifth pass (so
    // a loaded machine's slow answer is not taken for a lost one); gives up
    // after 20 s of real time.
    template <typename Op>
    auto drive(Op op, int stepMs = 0)
    {
        auto result = std::async(std::launch::async, op);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (unsigned n = 1; result.wait_for(std::chrono::seconds(0)) != std::future_status::ready; ++n) {
            if (std::chrono::steady_clock::now() > end) {
                // Let every waiter's limit run out so the test can end.
                ADD_FAILURE() << "operation did not end";
                clock_.advance(600000);
                end = std::chrono::steady_clock::now() + std::chrono::hours(1);
            }
            if (stepMs != 0 && n % 5 == 0)
                clock_.advance(stepMs);
            mngr_->pass(1);
        }
        return result.get();
    }

    // Runs passes (without moving the clock) until pred holds.
    template <typename Pred>
    bool pumpUntil(Pred pred, int maxMs = 5000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            mngr_->pass(1);
        }
        return true;
    }

    HRESULT open(const std::shared_ptr<GCam>& cam, EventLog* events = nullptr, uint8_t* answer = nullptr)
    {
        return drive([&] { return cam->open(nullptr, {}, events != nullptr ? events->sink() : nullptr, answer); });
    }

    // Waits (real time) until the camera's queue holds n commands.
    static bool queuedReach(const GCam& cam, size_t n)
    {
        for (int i = 0; i < 2000; ++i) {
            if (cam.queued() >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    static size_t count(const std::vector<sim::net::SimDatagram>& got, uint8_t type, uint32_t para)
    {
        size_t n = 0;
        for (const auto& d : got)
            n += d.type == type && d.para == para && !d.manager ? 1 : 0;
        return n;
    }

    plat::FakeClock clock_;
    test::NetTestEnv env_;
    std::unique_ptr<GMngr> mngr_;
    bool started_ = false;
};

}  // namespace pharnox::net
