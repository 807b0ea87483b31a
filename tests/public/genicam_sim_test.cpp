// Simulated PCIe and GenTL cameras named after simulated USB models, through
// pharnox.h alone: each takes its model's sensor size, colour or mono and
// bit depth, streams frames of that size, and the items are not reported
// as unknown USB cameras; a pause of the stream ends with its capture.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pharnox.h"

namespace {

constexpr uint32_t kRawOption = 0x04;
constexpr uint32_t kBitDepthOption = 0x06;
constexpr uint64_t kFlag12Bit = 1ull << 13;

struct Expected {
    const char* name;
    char transport;   // first character of the camera id
    uint32_t width, height;
    bool mono;
};

// PHARNOX_SIM for this program (tests/public/CMakeLists.txt).
constexpr Expected kCameras[] = {
    {"TAMZELMV2", '|', 1920, 1200, true},
    {"TAMRIKCV3", '^', 5440, 3648, false},
};

class GenicamSim : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite()
    {
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(SUCCEEDED(Pharnox_PciEnable(nullptr, nullptr)));
        const std::string producer = std::string(PHARNOX_GENTL_SIM_DIR) + "/pharnox_gentl_full.cti";
        const char* producers[] = {producer.c_str(), nullptr};
        ASSERT_TRUE(SUCCEEDED(Pharnox_CtiEnable(nullptr, nullptr, producers)));
        // Both transports list their cameras within seconds; the bound is
        // generous for a loaded machine.
        for (int i = 0; i < 600 && Pharnox_EnumV2(devices_) < std::size(kCameras); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        count_ = Pharnox_EnumV2(devices_);
        errors_ = ::testing::internal::GetCapturedStderr();
    }

    const PharnoxDeviceV2* find(const Expected& e) const
    {
        for (unsigned i = 0; i < count_; ++i) {
            if (devices_[i].id[0] == e.transport && devices_[i].model != nullptr &&
                std::string(devices_[i].displayname).find(e.name) != std::string::npos)
                return &devices_[i];
        }
        return nullptr;
    }

    static inline PharnoxDeviceV2 devices_[PHARNOX_MAX_DEVICES];
    static inline unsigned count_ = 0;
    static inline std::string errors_;
};

TEST_P(GenicamSim, TakesItsModelsSensorAndStreamsIt)
{
    const Expected& e = kCameras[GetParam()];
    EXPECT_EQ(errors_.find("unknown"), std::string::npos) << errors_;
    const PharnoxDeviceV2* d = find(e);
    ASSERT_NE(d, nullptr) << e.name << " among " << count_ << " devices";
    EXPECT_EQ(d->model->res[0].width, e.width);
    EXPECT_EQ(d->model->res[0].height, e.height);
    EXPECT_EQ((d->model->flags & PHARNOX_FLAG_MONO) != 0, e.mono);
    EXPECT_NE(d->model->flags & kFlag12Bit, 0u) << "12-bit samples";

    HPharnox h = Pharnox_Open(d->id);
    ASSERT_NE(h, nullptr) << d->id;
    ASSERT_EQ(Pharnox_put_Option(h, kRawOption, 1), S_OK);
    ASSERT_EQ(Pharnox_put_Option(h, kBitDepthOption, 1), S_OK);
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h, nullptr, nullptr), S_OK);
    std::vector<uint8_t> image(size_t(e.width) * e.height * 2);
    PharnoxFrameInfoV4 info{};
    EXPECT_EQ(Pharnox_WaitImageV4(h, 10000, image.data(), 0, 16, 0, &info), S_OK);
    EXPECT_EQ(info.width, e.width);
    EXPECT_EQ(info.height, e.height);
    EXPECT_EQ(Pharnox_Stop(h), S_OK);
    Pharnox_Close(h);
}

// The camera's stream is paused at the device (its pause feature): a stop
// ends the pause there and in the library, so the next start streams at
// once and has no pause to end.
TEST_P(GenicamSim, APauseEndsWithTheStopOfItsCapture)
{
    const Expected& e = kCameras[GetParam()];
    const PharnoxDeviceV2* d = find(e);
    ASSERT_NE(d, nullptr) << e.name << " among " << count_ << " devices";
    HPharnox h = Pharnox_Open(d->id);
    ASSERT_NE(h, nullptr) << d->id;
    ASSERT_EQ(Pharnox_put_Option(h, kRawOption, 1), S_OK);
    std::vector<uint8_t> image(size_t(e.width) * e.height * 2);
    PharnoxFrameInfoV4 info{};
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h, nullptr, nullptr), S_OK);
    EXPECT_EQ(Pharnox_WaitImageV4(h, 10000, image.data(), 0, 0, -1, &info), S_OK);
    EXPECT_EQ(Pharnox_Pause(h, 1), S_OK);
    EXPECT_EQ(Pharnox_Stop(h), S_OK);
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h, nullptr, nullptr), S_OK);
    EXPECT_EQ(Pharnox_WaitImageV4(h, 10000, image.data(), 0, 0, -1, &info), S_OK) << "no frame after the start";
    EXPECT_EQ(Pharnox_Pause(h, 0), S_FALSE) << "a pause left from the stopped capture";
    EXPECT_EQ(Pharnox_Stop(h), S_OK);
    Pharnox_Close(h);
}

INSTANTIATE_TEST_SUITE_P(NamedModels, GenicamSim, ::testing::Range(0, int(std::size(kCameras))),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(kCameras[info.param].name); });

}  // namespace
