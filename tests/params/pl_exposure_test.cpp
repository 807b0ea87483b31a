// Exposure time, gain and automatic-exposure settings of the parameter
// object: what reaches the camera (the transport's request log), what is
// stored and persisted, and the range checks.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "params/settings_fixture.h"
#include "pipeline/pl_pipe.h"
#include "sdk/app_calls.h"

namespace pharnox {
namespace {

using test::bitOf;

class ExposureTest : public test::SettingsTest {};

TEST_F(ExposureTest, AutoExposureTargetRange)
{
    make();
    EXPECT_EQ(pl_->SetAutoExpoTarget(15), E_INVALIDARG);
    EXPECT_EQ(pl_->SetAutoExpoTarget(221), E_INVALIDARG);
    EXPECT_EQ(pl_->SetAutoExpoTarget(16), S_OK);
    EXPECT_EQ(pipe().param.AeTarget, 16);
    EXPECT_EQ(pl_->SetAutoExpoTarget(220), S_OK);
    EXPECT_EQ(pl_->SetAutoExpoTarget(220), S_FALSE);
    EXPECT_EQ(pipe().param.AeTarget, 220);
}

TEST_F(ExposureTest, AutoExposureRangeDefaultsAndLimits)
{
    make();
    EXPECT_EQ(pl_->SetAutoExpoRange(0, 0, 0, 0), S_OK);
    EXPECT_EQ(pl_->aeMaxTime_, 350000u);
    EXPECT_EQ(pl_->aeMinTime_, 0u);
    EXPECT_EQ(pl_->aeMaxGain_, 500);
    EXPECT_EQ(pl_->aeMinGain_, 100);

    struct Case {
        uint32_t maxT, minT;
        uint16_t maxG, minG;
    };
    for (const Case& c : {Case{5000001, 0, 0, 0}, Case{1000, 2000, 0, 0}, Case{0, 0, 99, 0}, Case{0, 0, 5001, 0},
                          Case{0, 0, 0, 99}, Case{0, 0, 200, 300}}) {
        SCOPED_TRACE(testing::Message() << c.maxT << ", " << c.minT << ", " << c.maxG << ", " << c.minG);
        EXPECT_EQ(pl_->SetAutoExpoRange(c.maxT, c.minT, c.maxG, c.minG), E_INVALIDARG);
    }
    EXPECT_EQ(pl_->aeMaxTime_, 350000u);  // failures change nothing

    EXPECT_EQ(pl_->SetMaxAutoExpoTimeGain(5000001, 0), E_INVALIDARG);
    EXPECT_FALSE(stored("AeMaxTime"));
    EXPECT_EQ(pl_->SetMaxAutoExpoTimeGain(0, 0), S_OK);
    EXPECT_EQ(storedInt("AeMaxTime"), 350000);
    EXPECT_EQ(storedInt("AeMaxGain"), 500);
    EXPECT_EQ(pl_->SetMinAutoExpoTimeGain(400000, 100), E_INVALIDARG);
    EXPECT_EQ(pl_->SetMinAutoExpoTimeGain(1000, 200), S_OK);
    EXPECT_EQ(pl_->SetMaxAutoExpoTimeGain(500, 0), E_INVALIDARG);  // below the minimum time
    {
        std::lock_guard<std::mutex> lock(pipe().aeMutex);
        EXPECT_EQ(pipe().ae.timeMin, 1000u);
        EXPECT_EQ(pipe().ae.gainMin, 200);
        EXPECT_EQ(pipe().ae.timeMax, 350000u);
    }
}

TEST_F(ExposureTest, LightFrequencyQuantisesTheExposure)
{
    make();
    ready();
    EXPECT_EQ(pl_->SetHZ(3), E_INVALIDARG);
    EXPECT_EQ(pl_->SetHZ(2), S_FALSE);  // the default: no anti-flicker
    ASSERT_EQ(pl_->SetExpoTime(23000), S_OK);
    EXPECT_EQ(cam_->values("ExpoTime"), std::vector<uint32_t>({23000}));
    EXPECT_EQ(pl_->SetHZ(1), S_OK);  // 50 Hz: whole 10 ms steps
    EXPECT_EQ(pl_->CalcRealExpoTime(), 20000u);
    EXPECT_EQ(cam_->values("ExpoTime"), std::vector<uint32_t>({23000, 20000}));
    EXPECT_EQ(pl_->SetHZ(1), S_FALSE);
    EXPECT_EQ(cam_->values("ExpoTime").size(), 2u);
}

TEST_F(ExposureTest, UnchangedExposureSendsNothing)
{
    make();
    ready();
    ASSERT_EQ(pl_->SetExpoTime(30000), S_OK);
    ASSERT_EQ(pl_->SetExpoGain(200), S_OK);
    cam_->sent.clear();
    EXPECT_EQ(pl_->ExpoBoth(200), S_FALSE);
    EXPECT_EQ(pl_->SetExpoTime(30000), S_OK);
    EXPECT_TRUE(cam_->sent.empty());
    // A changed gain alone goes out alone.
    EXPECT_EQ(pl_->ExpoBoth(300), S_OK);
    EXPECT_EQ(cam_->names(), std::vector<std::string>({"ExpoGain"}));
    EXPECT_EQ(pl_->SetExpoGain(99), E_INVALIDARG);
    EXPECT_EQ(pl_->SetExpoTime(99), E_INVALIDARG);
}

TEST_F(ExposureTest, FailedRequestIsSentAgain)
{
    make();
    ready();
    cam_->failNext = "ExpoTime";
    EXPECT_EQ(pl_->SetExpoTime(40000), E_FAIL);
    EXPECT_EQ(pl_->ExpoTime(false), S_OK);
    EXPECT_EQ(cam_->values("ExpoTime"), std::vector<uint32_t>({40000, 40000}));
    cam_->failNext = "ExpoGain";
    EXPECT_EQ(pl_->SetExpoGain(300), E_FAIL);
    EXPECT_EQ(pl_->ExpoBoth(300), S_OK);
    EXPECT_EQ(cam_->values("ExpoGain"), std::vector<uint32_t>({300, 300}));
}

TEST_F(ExposureTest, CombinedRequestAndSequencerStepZero)
{
    make(0, bitOf(7) | bitOf(28));
    ready();
    ASSERT_EQ(pl_->SetExpoTime(50000), S_OK);
    EXPECT_EQ(cam_->names(), std::vector<std::string>({"ExpoTime", "SeqTime"}));
    cam_->sent.clear();
    {
        std::lock_guard<std::mutex> lock(pipe().aeMutex);
        pipe().param.ExpoTime = 60000;
    }
    EXPECT_EQ(pl_->ExpoBoth(250), S_OK);
    EXPECT_EQ(cam_->names(), std::vector<std::string>({"ExpoBoth", "SeqTime", "SeqGain"}));
}

TEST_F(ExposureTest, BeforeTheCameraIsReadyNothingIsSent)
{
    make();
    EXPECT_EQ(pl_->SetExpoTime(30000), S_OK);
    EXPECT_EQ(pl_->SetExpoGain(300), S_OK);
    EXPECT_TRUE(cam_->sent.empty());
    // The start forces both out.
    ready();
    EXPECT_EQ(PlBase::CallExpoBoth(pl_.get()), S_OK);
    EXPECT_EQ(cam_->names(), std::vector<std::string>({"ExpoTime", "ExpoGain"}));
    EXPECT_EQ(pl_->videoModeTime_, 30000u);
}

TEST_F(ExposureTest, AutoExposureSwitchRestartsTheController)
{
    make();
    ready();
    {
        std::lock_guard<std::mutex> lock(pipe().aeMutex);
        pipe().ae.status = 3;
    }
    EXPECT_EQ(pl_->SetAutoExpoEnable(1), S_OK);
    EXPECT_EQ(pipe().param.AeEnable, 1u);
    EXPECT_EQ(pipe().ae.status, 0);
    EXPECT_EQ(pl_->SetAutoExpoEnable(0), S_OK);
    EXPECT_EQ(pipe().param.AeEnable, 0u);
    EXPECT_EQ(pl_->SetAeThreshold(7), S_OK);
    EXPECT_EQ(pl_->SetAeThreshold(7), S_FALSE);
    EXPECT_EQ(pipe().param.AeThldTrigger, 7u);
    EXPECT_EQ(pl_->SetAePolicy(2), S_OK);
    uint8_t policy = 0;
    EXPECT_EQ(pl_->GetAePolicy(&policy), S_OK);
    EXPECT_EQ(policy, 2);
}

// What calls the application (an event, an exposure notice) waits until the
// thread that asks has let go of the last of the settings lock and the
// rebuild gate, however nested, and then goes out in the order asked; a
// thread that holds neither calls at once. An application that waits in its
// callback for a thread of its own calling a setter would otherwise wait for
// ever.
TEST_F(ExposureTest, CallsMadeUnderTheSettingsLockOrTheGateWaitForTheirRelease)
{
    make();
    std::vector<int> order;
    {
        const PlBase::SettingsLock outer = pl_->lockSettings();
        {
            const PlBase::SettingsLock inner = pl_->lockSettings();
            callApplication([&] { order.push_back(3); });
        }
        EXPECT_EQ(pl_->onPipe([&](auto*) {
            callApplication([&] { order.push_back(4); });
            return S_OK;
        }),
                  S_OK);
        std::thread other([&] { callApplication([&] { order.push_back(1); }); });
        other.join();
        order.push_back(2);
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    callApplication([&] { order.push_back(5); });
    EXPECT_EQ(order.back(), 5);
}

}  // namespace
}  // namespace pharnox
