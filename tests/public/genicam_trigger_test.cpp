// Software trigger on the simulated GenTL and PCIe cameras, through pharnox.h
// alone and the description each simulator serves: in trigger mode no frame
// comes unasked, each Pharnox_Trigger releases the frames it asks for, 0xFFFF
// releases frames until a trigger of 0, a trigger left pending does not
// outlive its capture, and a stop while the camera waits for a trigger
// returns.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "pharnox.h"
#include "trigger_releases.h"

namespace {

struct TriggerCase {
    const char* name;  // the PHARNOX_SIM item's model name
    char transport;    // first character of its camera id
};

// PHARNOX_SIM for this program (tests/public/CMakeLists.txt): a camera named
// after a USB model, and one of another name (the fixture's small camera),
// on each transport.
constexpr TriggerCase kCameras[] = {
    {"TAMRIKCV3", '^'},
    {"SMALLCAM", '^'},
    {"TAMRIKCV3", '|'},
    {"SMALLCAM", '|'},
};

// Ten frames a second, in tenths: slow enough that frames released without
// a trigger show within a second, and that a large count stays pending.
constexpr int32_t kFrameRate = 100;
// A frame that is due comes within this on a loaded machine.
constexpr uint32_t kFrameDueMs = 10000;
// A camera that waits for a trigger shows no frame for this long.
constexpr uint32_t kQuietMs = 1000;

class GenicamSoftTrigger : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        const TriggerCase& c = kCameras[GetParam()];
        if (c.transport == '|') {
            ASSERT_TRUE(SUCCEEDED(Pharnox_PciEnable(nullptr, nullptr)));
        } else {
            const std::string producer = std::string(PHARNOX_GENTL_SIM_DIR) + "/pharnox_gentl_full.cti";
            const char* producers[] = {producer.c_str(), nullptr};
            ASSERT_TRUE(SUCCEEDED(Pharnox_CtiEnable(nullptr, nullptr, producers)));
        }
        std::vector<PharnoxDeviceV2> devices(PHARNOX_MAX_DEVICES);
        // The transport lists its cameras within seconds; the bound is
        // generous for a loaded machine.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (h_ == nullptr && std::chrono::steady_clock::now() < end) {
            const unsigned n = Pharnox_EnumV2(devices.data());
            for (unsigned i = 0; i < n && h_ == nullptr; ++i) {
                const PharnoxDeviceV2& d = devices[i];
                if (d.id[0] == c.transport && d.model != nullptr && std::string(d.displayname).find(c.name) != std::string::npos) {
                    h_ = Pharnox_Open(d.id);
                    ASSERT_NE(h_, nullptr) << d.id;
                    image_.resize(size_t(d.model->res[0].width) * d.model->res[0].height * 2);
                }
            }
            if (h_ == nullptr)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_NE(h_, nullptr) << c.name << " not listed";
    }
    void TearDown() override
    {
        if (h_ != nullptr)
            Pharnox_Close(h_);
    }

    // The next frame, raw, within waitMs.
    bool pulled(uint32_t waitMs)
    {
        PharnoxFrameInfoV4 info{};
        return Pharnox_WaitImageV4(h_, waitMs, image_.data(), 0, 0, 0, &info) == S_OK;
    }
    // Pulls the n frames asked for, then finds the camera quiet.
    ::testing::AssertionResult releases(int n)
    {
        return pharnox_public::releasesExactly(n, [this](uint32_t waitMs) { return pulled(waitMs); }, kFrameDueMs,
                                               kQuietMs);
    }

    HPharnox h_ = nullptr;
    std::vector<uint8_t> image_;
};

TEST_P(GenicamSoftTrigger, EachTriggerReleasesTheFramesItAsksFor)
{
    ASSERT_EQ(Pharnox_put_Option(h_, PHARNOX_OPTION_RAW, 1), S_OK);
    ASSERT_EQ(Pharnox_put_Option(h_, PHARNOX_OPTION_PRECISE_FRAMERATE, kFrameRate), S_OK);
    ASSERT_EQ(Pharnox_put_Option(h_, PHARNOX_OPTION_TRIGGER, 1), S_OK);
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h_, nullptr, nullptr), S_OK);
    EXPECT_TRUE(releases(0)) << "without a trigger";

    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Pharnox_Trigger(h_, 1), S_OK) << i;
    EXPECT_TRUE(releases(3)) << "three triggers of one";

    ASSERT_EQ(Pharnox_Trigger(h_, 3), S_OK);
    EXPECT_TRUE(releases(3)) << "a trigger of three";

    PharnoxFrameInfoV4 info{};
    EXPECT_EQ(Pharnox_TriggerSyncV4(h_, kFrameDueMs, image_.data(), 0, 0, &info), S_OK);
    EXPECT_NE(info.width, 0u);

    // Frames without end, until a trigger of 0; what was released before it
    // may still be on its way.
    ASSERT_EQ(Pharnox_Trigger(h_, 0xFFFF), S_OK);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(pulled(kFrameDueMs)) << "endless, frame " << i + 1;
    ASSERT_EQ(Pharnox_Trigger(h_, 0), S_OK);
    int after = 0;
    while (after < 20 && pulled(kQuietMs))
        ++after;
    EXPECT_LT(after, 20) << "frames keep coming after a trigger of 0";

    // A trigger whose frames are still pending ends with its capture.
    ASSERT_EQ(Pharnox_Trigger(h_, 1000), S_OK);
    ASSERT_TRUE(pulled(kFrameDueMs));
    ASSERT_EQ(Pharnox_Stop(h_), S_OK);
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h_, nullptr, nullptr), S_OK);
    EXPECT_TRUE(releases(0)) << "a trigger of the last capture";

    // The stop of a camera that waits for a trigger: bounded (it would wait
    // for ever for a read that waits for a trigger), with what a loaded
    // machine adds.
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(Pharnox_Stop(h_), S_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
}

INSTANTIATE_TEST_SUITE_P(SimulatedCameras, GenicamSoftTrigger, ::testing::Range(0, int(std::size(kCameras))),
                         [](const ::testing::TestParamInfo<int>& info) {
                             const TriggerCase& c = kCameras[info.param];
                             return std::string(c.name) + (c.transport == '^' ? "_gentl" : "_pcie");
                         });

}  // namespace
