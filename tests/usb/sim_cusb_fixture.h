// A CUsb opened on a camera of the simulated bus, with helpers that pick
// requests and register writes out of the camera's log.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sdk/open_device_table.h"
#include "sim/usb/sim_fixture.h"
#include "usb/cusb.h"
#include "usb/usb_device_opener.h"
#include "usb/usb_test_models.h"
#include "model_flag_bit.h"

namespace pharnox::testing {

class SimCUsbTest : public sim::SimBusTest {
protected:
    SimCUsbTest()
    {
        createOpenDeviceTable();
        installDeviceOpener(openUsbDeviceForTable);
    }
    ~SimCUsbTest() override
    {
        cam_.reset();
        installDeviceOpener({});
        destroyOpenDeviceTable();
    }

    // Attaches a camera of the simulator's model text and opens a CUsb on it
    // for a registered model with these capability flags.
    template <typename T = CUsb> T* open(const char* simModel, uint64_t flags = 0)
    {
        camera_ = bus_.attach(simModel);
        EXPECT_NE(camera_, nullptr);
        // A bare transport on the camera's hardware: no model's sequences.
        camera_->setProgrammingChecks(false);
        const ModelV2* model = testModel("UsbMemTest" + std::to_string(flags), flags, 4096, 1);
        auto cam = std::make_unique<T>(&mode_, 1, model, nullptr, camera_->path().c_str());
        T* raw = cam.get();
        cam_ = std::move(cam);
        EXPECT_EQ(cam_->bOpenUSB(true), 0);
        camera_->clearLog();
        return raw;
    }

    std::vector<sim::LoggedRequest> requestsOf(uint8_t code) const
    {
        std::vector<sim::LoggedRequest> out;
        for (const auto& r : camera_->requests()) {
            if (r.setup.request == code)
                out.push_back(r);
        }
        return out;
    }

    // Board register writes as (register, value), in order.
    std::vector<std::pair<uint16_t, uint16_t>> boardWrites() const
    {
        std::vector<std::pair<uint16_t, uint16_t>> out;
        for (const auto& w : camera_->registerWrites()) {
            if (w.space != sim::RegisterWrite::Space::Pause)
                out.emplace_back(w.reg, w.value);
        }
        return out;
    }

    CurrentMode mode_{0};
    sim::VirtualCamera* camera_ = nullptr;
    std::unique_ptr<CUsb> cam_;
};

// A TAMRIK V5 camera: a new-start device (revision 0x0100).
inline constexpr char kNewDevice[] = "TAMRIKCV5";
// A TAMRIK V3 camera: an older device (revision 0x0020).
inline constexpr char kOldDevice[] = "TAMRIKCV3";

}  // namespace pharnox::testing
