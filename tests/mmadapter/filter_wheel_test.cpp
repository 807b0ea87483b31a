// The filter-wheel device against the simulated wheel (which turns for
// 300 ms per move), driven through the host's interface. The host's own
// creation of it through the module is the host conformance test's.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mmadapter/filter_wheel.h"
#include "pharnox.h"
#include "host_access.h"
#include "sim/mmhost/mm_host.h"

namespace {

using mmadapter_test::allowedValues;
using mmadapter_test::errorText;
using mmadapter_test::getProperty;
using mmadapter_test::setProperty;
using pharnox::sim::TestCore;
using Clock = std::chrono::steady_clock;

// Ids of the simulated devices by kind.
std::string firstId(bool wheel)
{
    std::vector<PharnoxDeviceV2> devices(PHARNOX_MAX_DEVICES);
    const unsigned n = Pharnox_EnumV2(devices.data());
    for (unsigned i = 0; i < n; ++i) {
        const bool isWheel = devices[i].model != nullptr && (devices[i].model->flags & PHARNOX_FLAG_FILTERWHEEL) != 0;
        if (isWheel == wheel)
            return devices[i].id;
    }
    return {};
}

int64_t msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class FilterWheelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device_ = std::make_unique<PNFilterWheel>();
        wheel_ = device_.get();
        wheel_->SetCallback(&core_);
        wheelId_ = firstId(true);
        ASSERT_FALSE(wheelId_.empty());
    }
    void TearDown() override
    {
        if (wheel_ != nullptr)
            wheel_->Shutdown();
    }
    // Selects the wheel and initialises it.
    void initialize(int moveDelayMs = 50)
    {
        ASSERT_EQ(setProperty(*wheel_, "Serial Number", wheelId_), 0);
        ASSERT_EQ(setProperty(*wheel_, "Move Delay (ms)", std::to_string(moveDelayMs)), 0);
        ASSERT_EQ(wheel_->Initialize(), 0) << errorText(*wheel_, 10003);
    }
    std::string get(const std::string& name)
    {
        int rc = 0;
        std::string value = getProperty(*wheel_, name, &rc);
        EXPECT_EQ(rc, 0) << name;
        return value;
    }

    TestCore core_;
    std::unique_ptr<PNFilterWheel> device_;
    MM::Device* wheel_ = nullptr;
    std::string wheelId_;
};

TEST_F(FilterWheelTest, OffersTheWheelIdsAndFiveToEightPositionsBeforeInitialisation)
{
    EXPECT_EQ(allowedValues(*wheel_, "Serial Number"), (std::vector<std::string>{"", wheelId_}));
    EXPECT_EQ(get("Serial Number"), "");
    EXPECT_EQ(get("Number of Filter Positions"), "6");
    EXPECT_EQ(get("Filter Position Timeout (ms)"), "1500");
    EXPECT_EQ(get("Move Delay (ms)"), "150");
    for (const char* refused : {"4", "9"})
        EXPECT_NE(setProperty(*wheel_, "Number of Filter Positions", refused), 0) << refused;
    EXPECT_EQ(setProperty(*wheel_, "Number of Filter Positions", "8"), 0);
    bool preInit = false;
    wheel_->GetPropertyInitStatus("Serial Number", preInit);
    EXPECT_TRUE(preInit);
}

TEST_F(FilterWheelTest, InitialisationNamesWhatWentWrong)
{
    EXPECT_EQ(wheel_->Initialize(), 10003);
    EXPECT_EQ(errorText(*wheel_, 10003), "Filter Wheel ID not selected!");

    // Ids the host could not offer, set on the device directly.
    PNFilterWheel wheel;
    wheel.AddAllowedValue("Serial Number", "x");
    ASSERT_EQ(wheel.SetProperty("Serial Number", "x"), 0);
    EXPECT_EQ(wheel.Initialize(), 10003);
    EXPECT_EQ(errorText(wheel, 10003), "Filter Wheel with ID x was not found!");
    // A camera refuses the slot count.
    const std::string cameraId = firstId(false);
    ASSERT_FALSE(cameraId.empty());
    wheel.AddAllowedValue("Serial Number", cameraId.c_str());
    ASSERT_EQ(wheel.SetProperty("Serial Number", cameraId.c_str()), 0);
    EXPECT_EQ(wheel.Initialize(), 10003);
    EXPECT_EQ(errorText(wheel, 10003), "Failed to set number of filter slots!");
}

TEST_F(FilterWheelTest, InitialisedWheelHasLabelsAndTakesOnlyItsOwnSlots)
{
    initialize();
    EXPECT_EQ(get("State"), "0");
    EXPECT_EQ(get("Blocking Mode"), "Enabled");
    EXPECT_EQ(allowedValues(*wheel_, "ClosedPosition"), (std::vector<std::string>{"0", "1", "2", "3", "4", "5"}));
    auto* state = static_cast<MM::State*>(wheel_);
    EXPECT_EQ(state->GetNumberOfPositions(), 6u);
    for (long i = 0; i < 6; ++i) {
        char label[MM::MaxStrLength] = {};
        ASSERT_EQ(state->GetPositionLabel(i, label), 0);
        EXPECT_EQ(std::string(label), "Filter-" + std::to_string(i + 1));
    }
    // -1 would reset the wheel; 6 is beyond its slots.
    for (const char* refused : {"-1", "6", "257"})
        EXPECT_NE(setProperty(*wheel_, "State", refused), 0) << refused;
    EXPECT_EQ(get("State"), "0");

    EXPECT_EQ(setProperty(*wheel_, "Label", "Filter-3"), 0);
    EXPECT_EQ(get("State"), "2");
    EXPECT_EQ(get("Label"), "Filter-3");
    EXPECT_EQ(setProperty(*wheel_, "Label", "Filter-9"), DEVICE_UNKNOWN_LABEL);
}

TEST_F(FilterWheelTest, ABlockingMoveEndsWithinItsTimeOutAndTheMoveDelay)
{
    initialize(50);
    ASSERT_EQ(setProperty(*wheel_, "State", "1"), 0);
    // Per slot of the way: the 300 ms turn takes longer than one slot's
    // time-out, not than three.
    ASSERT_EQ(setProperty(*wheel_, "Filter Position Timeout (ms)", "200"), 0);
    auto start = Clock::now();
    ASSERT_EQ(setProperty(*wheel_, "State", "4"), 0);
    const int64_t elapsed = msSince(start);
    EXPECT_GE(elapsed, 300 + 50);       // the wheel's turn, then the delay
    EXPECT_LE(elapsed, 3 * 200 + 50 + 150);  // plus one poll interval and slack
    EXPECT_EQ(get("State"), "4");
    EXPECT_FALSE(wheel_->Busy());

    // The current position sends nothing: no wait, no move delay.
    ASSERT_EQ(setProperty(*wheel_, "Move Delay (ms)", "1000"), 0);
    start = Clock::now();
    ASSERT_EQ(setProperty(*wheel_, "State", "4"), 0);
    EXPECT_LT(msSince(start), 500);
}

TEST_F(FilterWheelTest, ANonBlockingMoveReturnsAtOnceAndTheWheelReportsBusy)
{
    initialize();
    ASSERT_EQ(setProperty(*wheel_, "Blocking Mode", "Disabled"), 0);
    ASSERT_EQ(setProperty(*wheel_, "State", "3"), 0);
    EXPECT_TRUE(wheel_->Busy());
    for (int i = 0; i < 100 && wheel_->Busy(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(wheel_->Busy());
    EXPECT_EQ(get("State"), "3");
    EXPECT_EQ(setProperty(*wheel_, "Blocking Mode", "Sometimes"), DEVICE_INVALID_PROPERTY_VALUE);
}

TEST_F(FilterWheelTest, AZeroTimeOutFailsBeforeAskingTheWheel)
{
    initialize();
    ASSERT_EQ(setProperty(*wheel_, "Filter Position Timeout (ms)", "0"), 0);
    int rc = 0;
    getProperty(*wheel_, "State", &rc);
    EXPECT_EQ(rc, 1);  // the wheel's properties report failures as unknown errors

    // Without a wheel, a query would fail with its own text.
    PNFilterWheel unopened;
    auto message = [&](int64_t timeoutMs) {
        try {
            unopened.waitForPosition(timeoutMs);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no failure");
    };
    EXPECT_EQ(message(0), "Timed out waiting for filterwheel");
    EXPECT_EQ(message(100), "Failed to query filterwheel position");
    EXPECT_FALSE(unopened.Busy());
}

}  // namespace
