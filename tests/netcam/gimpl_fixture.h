// A network camera's transport part opened on a simulated camera on
// loopback (a manager with its own threads, a temporary registry), and
// helpers that read back the commands the camera received.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "netcam/gmngr.h"
#include "netcam/impl_g.h"
#include "netcam/net_test_env.h"
#include "netcam/sim_faults.h"
#include "params/implcfg.h"
#include "pharnox.h"
#include "platform/registry.h"
#include "sdk/global_settings.h"
#include "sdk/model_registry.h"
#include "sim/net/net_camera.h"

namespace pharnox::net {

// One command or query as the camera received it.
struct Received {
    uint8_t type = 0;
    uint32_t para = 0;
    std::array<int32_t, 4> vals{};   // of four-value datagrams
    std::vector<uint8_t> bytes;      // the whole datagram
    bool operator==(const Received&) const = default;
};

inline Received cmd(uint8_t type, uint32_t para, std::array<int32_t, 4> vals)
{
    return {type, para, vals, {}};
}

// A temporary registry root for the settings stores, removed afterwards.
class TempRegistry {
public:
    TempRegistry()
    {
        char pattern[] = "/tmp/pharnox_netcam_XXXXXX";
        if (::mkdtemp(pattern) != nullptr)
            dir_ = pattern;
        plat::setRegistryRootForTest(dir_ + "/registry");
    }
    ~TempRegistry()
    {
        plat::resetRegistryRootForTest();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
};

// Enables the network transport afresh and waits until it lists exactly one
// camera: that camera's id, or empty when none or more came.
inline std::string enableAndListOne()
{
    resetGigeForTest();
    if (Pharnox_GigeEnable(nullptr, nullptr) != 0)
        return {};
    PharnoxDeviceV2 arr[PHARNOX_MAX_DEVICES] = {};
    for (int i = 0; i < 2000 && Pharnox_EnumV2(arr) != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Pharnox_EnumV2(arr) == 1 ? std::string(arr[0].id) : std::string();
}

class GImplFixture : public ::testing::Test {
public:
    static sim::net::NetProfile fullProfile()
    {
        sim::net::NetProfile p = sim::net::profileByName("full");
        p.mac[5] = 2;
        return p;
    }

protected:
    void TearDown() override
    {
        if (transport_ != nullptr)
            transport_->bClose();
        params_.reset();
        transport_.reset();
        mngr_.reset();
        sim_.reset();
        test::expectNoSimFaults();
    }

    // Starts the simulated camera, discovers it and opens its transport part.
    void open(const sim::net::NetProfile& profile)
    {
        sim_ = std::make_unique<sim::net::NetCamera>(profile, 0x7F000002, env_.port());
        ASSERT_TRUE(sim_->ok());
        mngr_ = std::make_unique<GMngr>(nullptr, GMngrOptions{});
        for (int i = 0; i < 2000 && cam_ == nullptr; ++i) {
            cam_ = mngr_->find("ip:127.0.0.2");
            if (cam_ == nullptr)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_NE(cam_, nullptr);
        entry_ = modelRegistry().entryOf(cam_->model());
        ASSERT_NE(entry_, nullptr);
        transport_ = std::make_unique<GImpl>(cam_, entry_, &cfg_);
        params_ = std::make_unique<GPl>(*transport_, entry_, &cfg_);
        transport_->attachParams(*params_);
        ASSERT_EQ(transport_->bOpen({}), S_OK);
        mark();
    }

    // The session's commands and queries the camera received (keep-alives
    // and repeated copies left out).
    std::vector<Received> received() const
    {
        std::vector<Received> out;
        for (const sim::net::SimDatagram& d : sim_->received()) {
            if (d.manager || (d.type != 'P' && d.type != 'G') || (d.type == 'P' && d.para == 62))
                continue;
            // A late copy of a command sent before the last mark.
            if (d.seq <= seqFloor_)
                continue;
            // A trigger goes in several copies of one datagram.
            if (!out.empty() && out.back().bytes == d.bytes)
                continue;
            Received r{d.type, d.para, {}, d.bytes};
            // Four values: 28 bytes, padded to 30 on the wire.
            if (d.bytes.size() == 28 || d.bytes.size() == 30)
                std::memcpy(r.vals.data(), d.bytes.data() + 12, 16);
            out.push_back(std::move(r));
        }
        return out;
    }

    // The commands received, without their bytes (for comparisons).
    std::vector<Received> commands() const
    {
        std::vector<Received> out = received();
        for (Received& r : out)
            r.bytes.clear();
        return out;
    }

    // Forgets what the camera received so far, and any late copy of it.
    void mark()
    {
        for (const sim::net::SimDatagram& d : sim_->received()) {
            if (!d.manager && d.seq > seqFloor_)
                seqFloor_ = d.seq;
        }
        sim_->clearReceived();
    }

    GImpl& g() { return *transport_; }

    TempRegistry registry_;
    test::NetTestEnv env_;
    test::PatientCommands patient_;
    Implcfg cfg_{ImplcfgOptions{}, ""};
    std::unique_ptr<sim::net::NetCamera> sim_;
    std::unique_ptr<GMngr> mngr_;
    std::shared_ptr<GCam> cam_;
    const ModelEntry* entry_ = nullptr;
    std::unique_ptr<GImpl> transport_;
    std::unique_ptr<GPl> params_;
    uint32_t seqFloor_ = 0;
};

}  // namespace pharnox::net
