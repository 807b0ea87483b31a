// Listing cameras through the library over simulated mono TAMRIK V3 cameras
// and a filter wheel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mmadapter/camera_list.h"
#include "mmadapter/pharnox_exception.h"

namespace {

TEST(CameraList, NeverListsAFilterWheelNorACameraWithoutSerialNumber)
{
    const std::vector<PharnoxDeviceV2> devices = enumerateDevices();
    ASSERT_EQ(devices.size(), 3u);
    const std::vector<CameraListEntry> entries = querySerialNumbers(devices);
    ASSERT_EQ(entries.size(), 3u);
    size_t withId = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(deviceId(entries[i].device), deviceId(devices[i]));
        if (isFilterWheel(entries[i].device)) {
            EXPECT_EQ(entries[i].cameraId, "");
        }
        withId += entries[i].cameraId.empty() ? 0 : 1;
    }
    const std::vector<CameraListEntry> cameras = listCameras();
    EXPECT_EQ(cameras.size(), withId);
    for (const CameraListEntry& camera : cameras)
        EXPECT_FALSE(isFilterWheel(camera.device));
    try {
        findDevice("NOSUCHSERIAL");
        FAIL() << "found";
    } catch (const PharNoxException& e) {
        EXPECT_STREQ(e.what(), "Failed to find device with ID NOSUCHSERIAL");
    }
}

}  // namespace
