// Shared by the public-interface tests of the simulated USB camera models:
// a temporary folder for the settings file each camera is opened with, the
// open itself, and the simulated boards' fault list checked after each test.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "board_faults.h"
#include "pharnox.h"

namespace pharnox_public {

// How long a model test waits for an image: a full-sensor frame of the
// sanitised build can take seconds.
constexpr uint32_t kWaitMs = 20000;

// Stops and closes the camera whatever a test's assertions do.
struct CameraCloser {
    void operator()(void* h) const
    {
        auto* cam = static_cast<HPharnox>(h);
        Pharnox_Stop(cam);
        Pharnox_Close(cam);
    }
};
using OpenCamera = std::unique_ptr<void, CameraCloser>;

class UsbModelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("PHARNOX_SIM"), nullptr) << "run through ctest, which sets PHARNOX_SIM";
        char pattern[] = "/tmp/pharnox-models-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // A write a board refused fails the test that caused it.
    void TearDown() override
    {
        EXPECT_EQ(boardFaults(), "");
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Every camera the simulated bus lists.
    static std::vector<PharnoxDeviceV2> devices()
    {
        std::vector<PharnoxDeviceV2> all(PHARNOX_MAX_DEVICES);
        all.resize(Pharnox_EnumV2(all.data()));
        return all;
    }

    // Opens the camera at preview resolution `resolution` with automatic
    // exposure off (a settings file the camera id names, as an application's
    // saved settings would be); null when the open fails.
    OpenCamera open(const PharnoxDeviceV2& device, uint32_t resolution)
    {
        const std::string ini = dir_ + "/camera.ini";
        {
            std::ofstream out(ini);
            out << "PreviewSize=" << resolution << "\nAutoExposureEnable=0\n";
        }
        return OpenCamera(Pharnox_Open((std::string(device.id) + ";ini=" + ini).c_str()));
    }

    std::string dir_;
};

}  // namespace pharnox_public
