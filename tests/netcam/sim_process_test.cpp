// Simulated network cameras started the two other ways: named in
// PHARNOX_SIM (loaded by the library at enable), and in a process of their
// own, which can also die mid-stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "netcam/gimpl_fixture.h"
#include "netcam/gmngr.h"
#include "netcam/net_test_env.h"
#include "pharnox.h"
#include "sim/net/net_sim_process.h"

namespace pharnox::net {
namespace {

TEST(NetSimulator, NamedInTheEnvironment)
{
    test::NetTestEnv env;
    ::setenv("PHARNOX_SIM", "mono@net, colour@net", 1);
    struct Count {
        std::mutex mutex;
        std::condition_variable cv;
        int n = 0;
    } count;
    auto cb = [](void* ctx) {
        auto* c = static_cast<Count*>(ctx);
        std::lock_guard lock(c->mutex);
        ++c->n;
        c->cv.notify_all();
    };
    resetGigeForTest();
    ASSERT_EQ(Pharnox_GigeEnable(cb, &count), 0);
    {
        std::unique_lock lock(count.mutex);
        ASSERT_TRUE(count.cv.wait_for(lock, std::chrono::seconds(10), [&] { return count.n >= 2; }));
    }
    EXPECT_TRUE(netConfig().loopbackOnly);
    std::vector<PharnoxDeviceV2> list;
    gige_enum(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list[0].displayname, "SimNet-Mono");
    EXPECT_STREQ(list[1].displayname, "SimNet-Colour");
    EXPECT_NE(gige_find("ip:127.0.0.3"), nullptr);
    gige_fini();
    ::unsetenv("PHARNOX_SIM");
}

TEST(NetSimulator, InAProcessOfItsOwn)
{
    test::NetTestEnv env;
    sim::net::NetSimProcess sim(PHARNOX_NETSIM_PATH, env.port(), {"colour"});
    ASSERT_TRUE(sim.ok());
    GMngrOptions options;
    options.startThreads = false;
    GMngr mngr(nullptr, options);
    mngr.initloop();
    for (int i = 0; i < 400 && mngr.cameraCount() == 0; ++i)
        mngr.pass(5);
    std::vector<PharnoxDeviceV2> list;
    mngr.enumerate(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_STREQ(list[0].displayname, "SimNet-Colour");
    EXPECT_EQ(mngr.find(list[0].id)->ip(), "127.0.0.2");
}

// Events the camera raised, with the time each came.
struct KilledCameraEvents {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<uint32_t, std::chrono::steady_clock::time_point>> codes;
    static void callback(unsigned code, void* ctx)
    {
        auto* self = static_cast<KilledCameraEvents*>(ctx);
        std::lock_guard lock(self->mutex);
        self->codes.emplace_back(code, std::chrono::steady_clock::now());
        self->cv.notify_all();
    }
    size_t count(uint32_t code)
    {
        std::lock_guard lock(mutex);
        return size_t(std::count_if(codes.begin(), codes.end(), [&](const auto& c) { return c.first == code; }));
    }
    // When the first event of code came; false when none came in time.
    bool waitFor(uint32_t code, std::chrono::seconds timeout, std::chrono::steady_clock::time_point* at)
    {
        std::unique_lock lock(mutex);
        auto first = [&] {
            return std::find_if(codes.begin(), codes.end(), [&](const auto& c) { return c.first == code; });
        };
        if (!cv.wait_for(lock, timeout, [&] { return first() != codes.end(); }))
            return false;
        *at = first()->second;
        return true;
    }
};

// The camera's process dies mid-stream (as a camera losing power would):
// its sockets close with nothing said. The camera is reported gone once,
// when it has been silent for the liveness limit, and stop and close still
// return.
TEST(NetSimulator, KilledCameraIsReportedGoneOnce)
{
    TempRegistry registry;
    test::NetTestEnv env;
    sim::net::NetSimProcess sim(PHARNOX_NETSIM_PATH, env.port(), {"mono"});
    ASSERT_TRUE(sim.ok());
    const std::string id = enableAndListOne();
    ASSERT_FALSE(id.empty());
    HPharnox h = Pharnox_Open(id.c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(Pharnox_put_Option(h, 0x04, 1), S_OK);   // raw
    KilledCameraEvents events;
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h, &KilledCameraEvents::callback, &events), S_OK);
    constexpr uint32_t kWidth = 1280, kHeight = 1024;
    std::vector<uint8_t> buffer(kWidth * kHeight);
    int pulled = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pulled < 10 && std::chrono::steady_clock::now() < until) {
        PharnoxFrameInfoV4 info{};
        if (Pharnox_WaitImageV4(h, 100, buffer.data(), 0, 0, 0, &info) != S_OK)
            continue;
        ASSERT_EQ(info.width, kWidth);
        ASSERT_EQ(info.height, kHeight);
        ++pulled;
    }
    ASSERT_EQ(pulled, 10);
    EXPECT_EQ(events.count(0x81), 0u);

    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(sim.kill());
    std::chrono::steady_clock::time_point gone;
    ASSERT_TRUE(events.waitFor(0x81, std::chrono::seconds(15), &gone));
    // The camera reported progress at least every 500 ms while it lived, so
    // the liveness check cannot have run out before a second of silence.
    EXPECT_GE(gone - killed, std::chrono::milliseconds(1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(events.count(0x81), 1u);
    EXPECT_LE(events.count(0x80000001), 1u);
    EXPECT_EQ(Pharnox_Stop(h), S_OK);
    Pharnox_Close(h);
    gige_fini();
}

}  // namespace
}  // namespace pharnox::net
