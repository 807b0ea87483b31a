// A region of interest on the simulated network cameras of every profile,
// through pharnox.h alone: set before the start or while streaming, the raw
// images are that rectangle of the full frame, whether the camera reads the
// window itself (it announces a region capability) or sends whole frames
// that the library crops.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net_test_port.h"
#include "pharnox.h"

namespace {

// The cameras PHARNOX_SIM starts for this program, in its order (see
// tests/public/CMakeLists.txt); camera n answers on 127.0.0.(n + 2) with the
// MAC address 02:50:4e:00:00:(n + 2), which its camera id carries.
constexpr const char* kProfiles[] = {"mono",    "colour",    "full",    "mono-v1",
                                     "colour-v2", "full-v3", "mono-v4", "colour-v5"};
constexpr uint32_t kFullWidth = 1280, kFullHeight = 1024;
constexpr uint32_t kRawOption = 0x04;
constexpr uint32_t kUpsideDownOption = 0x23;
// Across the middle of the simulated scene (colour patches above, a grey
// ramp below), so a region shifted up or down shows. The scene's frame
// counter fills the bottom rows of each image the camera sends; they are
// left out of the comparison.
constexpr uint32_t kX = 96, kY = 384, kW = 320, kH = 240;
constexpr uint32_t kCounterRows = 8;

struct Image {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> bytes;
};

class NetRoi : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        pharnox_public::privateNetworkSettings();
        ASSERT_TRUE(SUCCEEDED(Pharnox_GigeEnable(nullptr, nullptr)));
        char mac[16];
        std::snprintf(mac, sizeof mac, "02504e0000%02x", GetParam() + 2);
        // Discovery answers within a second; the bound is generous for a
        // loaded machine.
        for (int i = 0; i < 300 && h_ == nullptr; ++i) {
            PharnoxDeviceV2 devices[PHARNOX_MAX_DEVICES];
            const unsigned n = Pharnox_EnumV2(devices);
            for (unsigned k = 0; k < n; ++k) {
                if (std::strstr(devices[k].id, mac) != nullptr)
                    h_ = Pharnox_Open(devices[k].id);
            }
            if (h_ == nullptr)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_NE(h_, nullptr) << kProfiles[GetParam()];
        pharnox_public::patientCommands(h_);
        ASSERT_EQ(Pharnox_put_Option(h_, kRawOption, 1), S_OK);
        ASSERT_EQ(Pharnox_put_AutoExpoEnable(h_, 0), S_OK);
    }
    void TearDown() override
    {
        if (h_ != nullptr)
            Pharnox_Close(h_);
    }
    void start() { ASSERT_EQ(Pharnox_StartPullModeWithCallback(h_, nullptr, nullptr), S_OK); }

    // The next raw image of this size; images of another size still queued
    // from before a change are skipped.
    Image pull(uint32_t width, uint32_t height)
    {
        Image image;
        image.bytes.resize(size_t(kFullWidth) * kFullHeight);
        for (int i = 0; i < 20; ++i) {
            PharnoxFrameInfoV4 info{};
            const HRESULT hr = Pharnox_WaitImageV4(h_, 5000, image.bytes.data(), 0, 8, 0, &info);
            if (hr != S_OK) {
                ADD_FAILURE() << kProfiles[GetParam()] << ": no image, 0x" << std::hex << uint32_t(hr);
                return {};
            }
            if (info.width == width && info.height == height) {
                image.width = width;
                image.height = height;
                image.bytes.resize(size_t(width) * height);
                return image;
            }
        }
        ADD_FAILURE() << kProfiles[GetParam()] << ": no " << width << " x " << height << " image";
        return {};
    }

    // The region is the rectangle at (kX, top) of the full frame: compared
    // row by row, so a failure names the first row that differs.
    void expectRegionOf(const Image& full, const Image& region, uint32_t top)
    {
        ASSERT_EQ(full.width, kFullWidth);
        ASSERT_EQ(region.width, kW);
        ASSERT_EQ(region.height, kH);
        for (uint32_t y = 0; y + kCounterRows < kH; ++y) {
            const uint8_t* want = full.bytes.data() + size_t(top + y) * kFullWidth + kX;
            const uint8_t* got = region.bytes.data() + size_t(y) * kW;
            ASSERT_EQ(std::memcmp(want, got, kW), 0) << kProfiles[GetParam()] << ": row " << y;
        }
    }

    HPharnox h_ = nullptr;
};

// Rows as the camera sends them, top first: the region's y counts from the
// top of the raw image.
TEST_P(NetRoi, RegionSetBeforeTheStartStreamsThatRectangle)
{
    ASSERT_EQ(Pharnox_put_Option(h_, kUpsideDownOption, 0), S_OK);
    start();
    const Image full = pull(kFullWidth, kFullHeight);
    ASSERT_EQ(Pharnox_Stop(h_), S_OK);
    ASSERT_EQ(Pharnox_put_Roi(h_, kX, kY, kW, kH), S_OK);
    start();
    expectRegionOf(full, pull(kW, kH), kY);
    // Cleared again: whole frames as before.
    ASSERT_EQ(Pharnox_put_Roi(h_, 0, 0, 0, 0), S_OK);
    EXPECT_EQ(pull(kFullWidth, kFullHeight).bytes.size(), size_t(kFullWidth) * kFullHeight);
}

// Upside down (the default), the region is mirrored within the frame: its y
// counts from the bottom of the raw image, which still comes top row first.
TEST_P(NetRoi, RegionSetWhileStreamingStreamsThatRectangle)
{
    start();
    const Image full = pull(kFullWidth, kFullHeight);
    ASSERT_EQ(Pharnox_put_Roi(h_, kX, kY, kW, kH), S_OK);
    const uint32_t top = kFullHeight - kY - kH;
    expectRegionOf(full, pull(kW, kH), top);
    expectRegionOf(full, pull(kW, kH), top);
}

INSTANTIATE_TEST_SUITE_P(EveryProfile, NetRoi, ::testing::Range(0, int(std::size(kProfiles))),
                         [](const ::testing::TestParamInfo<int>& info) {
                             std::string name = kProfiles[info.param];
                             for (char& c : name)
                                 c = c == '-' ? '_' : c;
                             return name;
                         });

}  // namespace
