// Listing cameras through the library over two simulated mono TAMRIK V3
// cameras and a filter wheel: the cameras by serial number, each opened by
// the id it is listed with.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "mmadapter/camera_list.h"
#include "mmadapter/pharnox_base.h"
#include "mmadapter/pharnox_exception.h"

namespace {

std::string failureOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const PharNoxException& e) {
        return e.what();
    }
    return "no failure";
}

TEST(CameraList, ListsEachCameraBySerialNumberAndNeverTheWheel)
{
    const std::vector<PharnoxDeviceV2> devices = enumerateDevices();
    ASSERT_EQ(devices.size(), 3u);
    const std::vector<CameraListEntry> cameras = listCameras();
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_NE(cameras[0].cameraId, cameras[1].cameraId);
    for (const CameraListEntry& camera : cameras) {
        SCOPED_TRACE(camera.cameraId);
        EXPECT_FALSE(camera.cameraId.empty());
        EXPECT_FALSE(isFilterWheel(camera.device));
        // The serial number is the camera's own, not its path.
        EXPECT_EQ(camera.cameraId.find("usb#"), std::string::npos);
    }
    // The listing left every camera closed: each opens again.
    for (const CameraListEntry& camera : cameras) {
        HPharnox h = Pharnox_Open(camera.device.id);
        EXPECT_NE(h, nullptr) << camera.cameraId;
        if (h != nullptr)
            Pharnox_Close(h);
    }
}

TEST(CameraList, FindsAndOpensEachCameraByItsListedIdExactly)
{
    const std::vector<CameraListEntry> cameras = listCameras();
    ASSERT_EQ(cameras.size(), 2u);
    for (const CameraListEntry& camera : cameras) {
        SCOPED_TRACE(camera.cameraId);
        const PharnoxDeviceV2 found = findDevice(camera.cameraId);
        EXPECT_EQ(deviceId(found), deviceId(camera.device));
        MonoPharNox opened(found);
        char serial[32] = {};
        ASSERT_GE(Pharnox_get_SerialNumber(opened.handle(), serial), 0);
        EXPECT_EQ(std::string(serial), camera.cameraId);
        EXPECT_GT(opened.getImageWidth(), 0);
    }

    std::string otherCase = cameras[0].cameraId;
    for (char& c : otherCase)
        c = char(std::islower(static_cast<unsigned char>(c)) ? std::toupper(c) : std::tolower(c));
    if (otherCase != cameras[0].cameraId) {
        EXPECT_EQ(failureOf([&] { findDevice(otherCase); }), "Failed to find device with ID " + otherCase);
    }
    EXPECT_EQ(failureOf([] { findDevice("NOSUCHSERIAL"); }), "Failed to find device with ID NOSUCHSERIAL");
}

// A camera held by another user cannot be opened: the wrapper says so and
// leaves nothing open, and a camera held that way is not listed.
TEST(CameraList, ACameraThatCannotBeOpenedFailsAndLeavesNothingOpen)
{
    const std::vector<CameraListEntry> cameras = listCameras();
    ASSERT_EQ(cameras.size(), 2u);
    {
        MonoPharNox holder(cameras[0].device);
        EXPECT_EQ(failureOf([&] { MonoPharNox second(cameras[0].device); }), "Failed to connect to camera");
        const std::vector<CameraListEntry> free = listCameras();
        ASSERT_EQ(free.size(), 1u);
        EXPECT_EQ(free[0].cameraId, cameras[1].cameraId);
        EXPECT_EQ(failureOf([&] { findDevice(cameras[0].cameraId); }),
                  "Failed to find device with ID " + cameras[0].cameraId);
    }
    MonoPharNox again(cameras[0].device);
    EXPECT_EQ(listCameras().size(), 1u);
}

}  // namespace
