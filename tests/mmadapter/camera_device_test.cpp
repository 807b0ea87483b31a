// The camera device through the test host against the library's simulated
// cameras (a colour and a mono TAMRIK V3, a colour one on a USB 2.0 port and
// a filter wheel): selection by serial number, the rows each camera gets
// from its real model, snaps, regions and counted sequences.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mmadapter/camera_list.h"
#include "mmadapter/mm_pharnox.h"
#include "poll.h"
#include "host_access.h"
#include "sim/mmhost/mm_host.h"

namespace {

using mmadapter_test::eventually;
using mmadapter_test::allowedValues;
using mmadapter_test::errorText;
using mmadapter_test::getProperty;
using mmadapter_test::setProperty;

// The listed cameras by kind: colour, mono, and the one on a USB 2.0 port.
struct Cameras {
    std::string colour, mono, usb2;
    std::vector<std::string> all;
};

Cameras listedCameras()
{
    Cameras c;
    for (const CameraListEntry& entry : listCameras()) {
        c.all.push_back(entry.cameraId);
        const uint64_t flags = entry.device.model->flags;
        if ((flags & PHARNOX_FLAG_USB30_OVER_USB20) != 0)
            c.usb2 = entry.cameraId;
        else if ((flags & PHARNOX_FLAG_MONO) != 0)
            c.mono = entry.cameraId;
        else
            c.colour = entry.cameraId;
    }
    return c;
}

class CameraDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        cameras_ = listedCameras();
        ASSERT_EQ(cameras_.all.size(), 3u);
        ASSERT_FALSE(cameras_.colour.empty());
        ASSERT_FALSE(cameras_.mono.empty());
        ASSERT_FALSE(cameras_.usb2.empty());
    }
    // A device over the camera with this serial number, initialised.
    void open(const std::string& id)
    {
        device_.reset();
        core_ = std::make_unique<pharnox::sim::TestCore>(64);
        device_ = std::make_unique<MMPharNox>();
        device_->SetCallback(core_.get());
        device_->SetLabel("Cam");
        ASSERT_EQ(setProperty(*device_, "Camera ID", id), 0);
        const int rc = device_->Initialize();
        ASSERT_EQ(rc, 0) << errorText(*device_, rc);
    }
    std::string get(const std::string& name) { return getProperty(*device_, name); }
    int set(const std::string& name, const std::string& value) { return setProperty(*device_, name, value); }

    Cameras cameras_;
    std::unique_ptr<pharnox::sim::TestCore> core_;
    std::unique_ptr<MMPharNox> device_;
};

TEST_F(CameraDevice, OffersTheCamerasBySerialNumberAndRefusesWhatItCannotUse)
{
    MMPharNox device;
    pharnox::sim::TestCore core;
    device.SetCallback(&core);
    std::vector<std::string> expected{""};
    expected.insert(expected.end(), cameras_.all.begin(), cameras_.all.end());
    EXPECT_EQ(allowedValues(device, "Camera ID"), expected);
    EXPECT_EQ(device.Initialize(), 10003);
    EXPECT_EQ(errorText(device, 10003), "Camera ID not selected!");

    ASSERT_EQ(setProperty(device, "Camera ID", cameras_.usb2), 0);
    EXPECT_EQ(device.Initialize(), 10003);
    EXPECT_EQ(errorText(device, 10003), "Camera with ID : " + cameras_.usb2 +
                                            " is connected to a USB 2.0 port\n USB 2.0 is not supported, please "
                                            "connect the camera to a USB 3.0 compatible port");
    EXPECT_EQ(device.camera(), nullptr);

    // Taken by another user since the list was made: no longer found.
    ASSERT_EQ(setProperty(device, "Camera ID", cameras_.mono), 0);
    const PharnoxDeviceV2 mono = findDevice(cameras_.mono);
    HPharnox elsewhere = Pharnox_Open(mono.id);
    ASSERT_NE(elsewhere, nullptr);
    EXPECT_EQ(device.Initialize(), 10003);
    EXPECT_EQ(errorText(device, 10003), "Failed to find device with ID " + cameras_.mono);
    EXPECT_EQ(device.camera(), nullptr);
    Pharnox_Close(elsewhere);
    EXPECT_EQ(device.Initialize(), 0);
    ASSERT_NE(device.camera(), nullptr);
    EXPECT_FALSE(device.camera()->isColour());
}

// The rows of the real models: the colour camera's with their initial
// values and ranges, and the mono camera without the colour rows. Neither
// model has trigger lines, both take single triggers only.
TEST_F(CameraDevice, EachModelGetsItsRowsWithTheirInitialValues)
{
    open(cameras_.colour);
    EXPECT_EQ(get("Format"), "8-Bit");
    // "RGBA" takes 8-bit samples only.
    EXPECT_EQ(allowedValues(*device_, "Format"), (std::vector<std::string>{"8-Bit"}));
    EXPECT_EQ(allowedValues(*device_, "Binning"),
              (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
    EXPECT_EQ(get("Binning Mode"), "Average");
    EXPECT_EQ(get("Continuous Snap"), "Enabled");
    EXPECT_EQ(get("RGB Mode"), "RGBA");
    EXPECT_EQ(get("Auto White Balance"), "");
    EXPECT_EQ(get("Allow Dropped Frames in MDA"), "Yes");
    EXPECT_EQ(get("White Balance Temperature"), "5700");
    EXPECT_EQ(get("White Balance Tint"), "665");
    struct Limits {
        const char* name;
        double lower, upper;
    };
    for (const Limits& l : {Limits{"Fan Speed", 0, 2}, Limits{"USB Speed", 0, 3},
                            Limits{"White Balance Temperature", 2000, 15000}, Limits{"White Balance Tint", 200, 2500}}) {
        double lower = -1, upper = -1;
        device_->GetPropertyLowerLimit(l.name, lower);
        device_->GetPropertyUpperLimit(l.name, upper);
        EXPECT_EQ(lower, l.lower) << l.name;
        EXPECT_EQ(upper, l.upper) << l.name;
    }
    bool readOnly = false;
    device_->GetPropertyReadOnly("Temperature (C)", readOnly);
    EXPECT_TRUE(readOnly);
    device_->GetPropertyReadOnly("Allow Dropped Frames in MDA", readOnly);
    EXPECT_TRUE(readOnly);
    EXPECT_FALSE(device_->HasProperty("Trigger Mode"));

    open(cameras_.mono);
    for (const char* colourRow : {"White Balance Temperature", "White Balance Tint", "Auto White Balance", "RGB Mode",
                                  "Colour Processing Thread Count", "Trigger Mode"})
        EXPECT_FALSE(device_->HasProperty(colourRow)) << colourRow;
    EXPECT_TRUE(device_->HasProperty("Fan Speed"));
    EXPECT_TRUE(device_->HasProperty("Temperature (C)"));
}

// Host regions reach the library measured from the sensor's other end and
// come back unchanged; a cleared region is the whole sensor again. The
// snap of a region holds the scene, converted as the RGB mode asks.
TEST_F(CameraDevice, SnapsARegionOfTheSceneInItsRgbModes)
{
    open(cameras_.colour);
    // Each snap starts its own acquisition, so it never meets a frame read
    // that was posted for the region before.
    ASSERT_EQ(set("Continuous Snap", "Disabled"), 0);
    const unsigned fullWidth = device_->GetImageWidth(), fullHeight = device_->GetImageHeight();
    // Aligned as the camera's window is (x by 8, y by 4), so nothing moves.
    ASSERT_EQ(device_->SetROI(64, 40, 640, 480), 0);
    unsigned x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(device_->GetROI(x, y, w, h), 0);
    EXPECT_EQ(std::vector<unsigned>({x, y, w, h}), std::vector<unsigned>({64, 40, 640, 480}));
    uint32_t sx = 0, sy = 0, sw = 0, sh = 0;
    ASSERT_GE(Pharnox_get_Roi(device_->camera()->handle(), &sx, &sy, &sw, &sh), 0);
    EXPECT_EQ(std::vector<uint32_t>({sx, sy, sw, sh}), std::vector<uint32_t>({64, fullHeight - 520, 640, 480}));
    ASSERT_EQ(device_->GetImageWidth(), 640u);
    ASSERT_EQ(device_->GetImageHeight(), 480u);

    ASSERT_EQ(device_->SnapImage(), 0) << errorText(*device_, 10003);
    ASSERT_EQ(device_->GetNumberOfComponents(), 4u);
    const uint8_t* rgba = device_->GetImageBuffer();
    const size_t pixels = 640 * 480;
    size_t coloured = 0;
    for (size_t i = 0; i < pixels; ++i) {
        ASSERT_EQ(rgba[i * 4 + 3], 0) << "pixel " << i;
        coloured += rgba[i * 4] != rgba[i * 4 + 2] ? 1 : 0;
    }
    EXPECT_GT(coloured, pixels / 8);

    ASSERT_EQ(set("RGB Mode", "Mono"), 0);
    ASSERT_EQ(device_->SnapImage(), 0) << errorText(*device_, 10003);
    EXPECT_EQ(device_->GetNumberOfComponents(), 1u);
    const uint8_t* grey = device_->GetImageBuffer();
    const ImageBuffer& frame = device_->camera()->imageBuffer();
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = &frame[i * 4];
        ASSERT_EQ(grey[i], uint8_t(p[1] * 0.59 + p[0] * 0.11 + p[2] * 0.3)) << "pixel " << i;
    }

    ASSERT_EQ(device_->ClearROI(), 0);
    ASSERT_EQ(device_->GetROI(x, y, w, h), 0);
    EXPECT_EQ(std::vector<unsigned>({x, y, w, h}), std::vector<unsigned>({0, 0, fullWidth, fullHeight}));
}

// A counted sequence inserts exactly its count under software triggering
// and continuous snap, then stops capturing; deinterleaved frames become
// three tagged images each.
TEST_F(CameraDevice, CountedSequencesInsertExactlyTheirCount)
{
    open(cameras_.colour);
    ASSERT_EQ(device_->SetROI(0, 0, 640, 480), 0);
    size_t inserted = 0;
    for (const char* continuousSnap : {"Disabled", "Enabled"}) {
        SCOPED_TRACE(continuousSnap);
        ASSERT_EQ(set("Continuous Snap", continuousSnap), 0);
        ASSERT_EQ(device_->StartSequenceAcquisition(25, 0.0, true), 0);
        ASSERT_TRUE(eventually([&] { return !device_->IsCapturing(); }, 120));
        inserted += 25;
        ASSERT_TRUE(core_->waitImages(inserted, 10000));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(core_->images().size(), inserted);
        ASSERT_EQ(device_->StopSequenceAcquisition(), 0);
    }

    ASSERT_EQ(set("RGB Mode", "RGB Deinterleaved"), 0);
    ASSERT_EQ(device_->StartSequenceAcquisition(2, 0.0, false), 0);
    ASSERT_TRUE(eventually([&] { return !device_->IsCapturing(); }, 120));
    ASSERT_TRUE(core_->waitImages(inserted + 6, 10000));
    ASSERT_EQ(device_->StopSequenceAcquisition(), 0);
    const std::vector<pharnox::sim::InsertedImage> images = core_->images();
    ASSERT_EQ(images.size(), inserted + 6);
    const char* names[] = {"Red", "Green", "Blue"};
    for (size_t i = inserted; i < images.size(); ++i) {
        const std::map<std::string, std::string> tags = mmadapter_test::metadataTags(images[i].metadata);
        EXPECT_EQ(tags.at("CameraChannelName"), names[(i - inserted) % 3]);
        EXPECT_EQ(images[i].width, 640u);
        EXPECT_EQ(images[i].height, 480u);
        EXPECT_EQ(images[i].components, 1u);
    }
}

}  // namespace
