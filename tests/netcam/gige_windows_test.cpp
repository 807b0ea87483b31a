// The automatic-exposure and white-balance windows of a network camera,
// through the public interface: the simulated camera sends its top row
// first, its scene has colour patches above a grey ramp (dark on the left,
// bright on the right), and each window must measure the part of the scene
// the application placed it on, not its mirror image.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "netcam/gimpl_fixture.h"
#include "pharnox.h"

namespace pharnox::net {
namespace {

constexpr uint32_t kWindowsWidth = 320, kWindowsHeight = 240;

// The temperature and tint of one white balance, once it came.
struct BalanceResult {
    std::mutex mutex;
    std::condition_variable done;
    bool came = false;
    int32_t temp = 0, tint = 0;

    static void callback(int32_t temp, int32_t tint, void* ctx)
    {
        auto* self = static_cast<BalanceResult*>(ctx);
        std::lock_guard lock(self->mutex);
        self->temp = temp;
        self->tint = tint;
        self->came = true;
        self->done.notify_all();
    }
};

class GigeWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::net::NetProfile p = sim::net::profileByName("colour");
        // Model records are process-wide by name: this camera's own size.
        p.model = "SIMNET-W";
        p.mac[5] = 2;
        p.resolutions = {{kWindowsWidth, kWindowsHeight, 60, 1, 1}};
        sim_ = std::make_unique<sim::net::NetCamera>(p, 0x7F000002, env_.port());
        ASSERT_TRUE(sim_->ok());
        const std::string id = enableAndListOne();
        ASSERT_FALSE(id.empty());
        h_ = Pharnox_Open(id.c_str());
        ASSERT_NE(h_, nullptr);
        ASSERT_EQ(Pharnox_StartPullModeWithCallback(h_, nullptr, nullptr), S_OK);
    }
    void TearDown() override
    {
        if (h_ != nullptr) {
            Pharnox_Stop(h_);
            Pharnox_Close(h_);
        }
        gige_fini();
        sim_.reset();
        test::expectNoSimFaults();
    }

    // Pulls n processed frames.
    void pull(int n)
    {
        std::vector<uint8_t> rgb(kWindowsWidth * kWindowsHeight * 3);
        int got = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (got < n && std::chrono::steady_clock::now() < until) {
            PharnoxFrameInfoV4 info{};
            if (Pharnox_WaitImageV4(h_, 100, rgb.data(), 0, 24, 0, &info) == S_OK)
                ++got;
        }
        ASSERT_EQ(got, n);
    }

    // One white balance over the window: its temperature and tint.
    std::pair<int32_t, int32_t> balance(const PharnoxRect& window)
    {
        EXPECT_EQ(Pharnox_put_AWBAuxRect(h_, &window), S_OK);
        BalanceResult b;
        EXPECT_EQ(Pharnox_AwbOnce(h_, &BalanceResult::callback, &b), S_OK);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::vector<uint8_t> rgb(kWindowsWidth * kWindowsHeight * 3);
        for (;;) {
            {
                std::lock_guard lock(b.mutex);
                if (b.came || std::chrono::steady_clock::now() > until)
                    break;
            }
            PharnoxFrameInfoV4 info{};
            Pharnox_WaitImageV4(h_, 100, rgb.data(), 0, 24, 0, &info);
        }
        std::lock_guard lock(b.mutex);
        EXPECT_TRUE(b.came);
        return {b.temp, b.tint};
    }

    // Exposure time times gain after automatic exposure ran over the
    // window for a while, relative to where it started: above 1 when the
    // window read darker than the target, below when brighter. The camera
    // does not apply the exposure to its scene, so the controller keeps
    // going one way.
    double exposureDrift(const PharnoxRect& window)
    {
        EXPECT_EQ(Pharnox_put_AutoExpoEnable(h_, 0), S_OK);
        EXPECT_EQ(Pharnox_put_ExpoTime(h_, 10000), S_OK);
        EXPECT_EQ(Pharnox_put_ExpoAGain(h_, 100), S_OK);
        EXPECT_EQ(Pharnox_put_AEAuxRect(h_, &window), S_OK);
        uint32_t t0 = 0;
        uint16_t g0 = 0;
        EXPECT_EQ(Pharnox_get_ExpoTime(h_, &t0), S_OK);
        EXPECT_EQ(Pharnox_get_ExpoAGain(h_, &g0), S_OK);
        EXPECT_EQ(Pharnox_put_AutoExpoEnable(h_, 1), S_OK);
        pull(40);
        uint32_t t = 0;
        uint16_t g = 0;
        EXPECT_EQ(Pharnox_get_ExpoTime(h_, &t), S_OK);
        EXPECT_EQ(Pharnox_get_ExpoAGain(h_, &g), S_OK);
        EXPECT_EQ(Pharnox_put_AutoExpoEnable(h_, 0), S_OK);
        return double(t) * g / (double(t0) * g0);
    }

    TempRegistry registry_;
    test::NetTestEnv env_;
    test::PatientCommands patient_;
    std::unique_ptr<sim::net::NetCamera> sim_;
    HPharnox h_ = nullptr;
};

TEST_F(GigeWindows, WhiteBalanceMeasuresTheWindowTheUserSet)
{
    pull(3);
    // Two windows on the grey ramp balance alike, near neutral (the ramp
    // rises a little between a pixel's Bayer sites); one on the cyan and
    // magenta patches above (blue-heavy) at a far higher temperature.
    // Mirrored, the first would fall on those patches and the second on red
    // and green.
    const auto greyRight = balance({180, 150, 250, 220});
    const auto greyLeft = balance({20, 150, 90, 220});
    const auto patches = balance({180, 20, 250, 90});
    EXPECT_NEAR(greyRight.first, greyLeft.first, 200);
    EXPECT_NEAR(greyRight.second, greyLeft.second, 20);
    EXPECT_GT(patches.first - greyRight.first, 2000);
}

TEST_F(GigeWindows, AutoExposureMeasuresTheWindowTheUserSet)
{
    // The dark end of the ramp (raw mean about 28 of 255) lies below the
    // target, the red and green patches above it (about 72) above.
    ASSERT_EQ(Pharnox_put_AutoExpoTarget(h_, 50), S_OK);
    pull(3);
    EXPECT_GT(exposureDrift({10, 150, 60, 220}), 1.0);
    EXPECT_LT(exposureDrift({10, 20, 60, 90}), 1.0);
}

}  // namespace
}  // namespace pharnox::net
