/*
 * Checks how camera holds change the machine's CPU behaviour. Under policy 2 the first hold starts
 * a keeper thread and the last release joins it; under policy 1 the same two edges raise and
 * restore three power settings of the active scheme. Fakes stand in for system times and power
 * management, so the expected values are exact. cpuPolicyInit has to come before the holds, and a
 * release passes the same flags and latency as its hold. The policy, ProcessorCount and LogFlags
 * belong to the process, which is why the fixture puts them back.
 */
#include "sdk/cpu_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/com.h"
#include "platform/debug_output.h"
#include "platform/power.h"
#include "platform/sysinfo.h"
#include "sdk/log.h"
#include "sdk/process_facts.h"

namespace pharnox {
namespace {

constexpr GUID kScheme = {0x381B4222, 0xF694, 0x41F0, {0x96, 0x85, 0xFF, 0x5B, 0xB2, 0x60, 0xDF, 0x2E}};
// The scheme a test switches to while kScheme is still raised.
constexpr GUID kOtherScheme = {0x8C5E7FDA, 0xE8BF, 0x4A96, {0x9A, 0x85, 0xA6, 0xE2, 0x3A, 0x8C, 0x63, 0x5C}};
constexpr GUID kSubgroup = {0x54533251, 0x82BE, 0x4824, {0x96, 0xC1, 0x47, 0xB6, 0x0B, 0x74, 0x0D, 0x00}};
constexpr GUID kScaling = {0x6C2993B0, 0x8F48, 0x481F, {0xBC, 0xC6, 0x00, 0xDD, 0x27, 0x42, 0xAA, 0x06}};
constexpr GUID kDemote = {0x4B92D758, 0x5A24, 0x4851, {0xA4, 0x70, 0x81, 0x5D, 0x78, 0xAE, 0xE1, 0x19}};
constexpr GUID kPromote = {0x7B224883, 0xB3CC, 0x4D79, {0x81, 0x9F, 0x83, 0x74, 0x15, 0x2C, 0xBE, 0x7C}};

class CpuPolicyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedCount_ = ProcessorCount;
        // More than one logical processor, whatever the test machine has, since a single one rules
        // the keeper out.
        ProcessorCount = 4;
        LogFlags.store(0);
    }
    void TearDown() override
    {
        // A test that fails between hold and release leaves a keeper running; this joins it and
        // drops the hold, so the next test starts from a count of 0.
        cpuPolicyShutdown();
        ProcessorCount = savedCount_;
        LogFlags.store(0);
    }

    uint32_t savedCount_ = 1;
};

class CpuPolicyPowerTest : public CpuPolicyTest {
protected:
    void SetUp() override
    {
        CpuPolicyTest::SetUp();
        power_.setActive(kScheme);
        // Order within each list: scaling, demote, promote. The raise wants 0, 100, 100, so two
        // values differ on AC and one on DC.
        setScheme(kScheme, {5, 40, 100}, {0, 60, 100});
        cpuPolicyInit(1);
        ASSERT_EQ(cpuPolicyActive(), 1u);
    }

    // Both lists need three values, in the order of settings[].
    void setScheme(const GUID& scheme, std::vector<uint32_t> ac, std::vector<uint32_t> dc)
    {
        const GUID settings[] = {kScaling, kDemote, kPromote};
        for (int i = 0; i < 3; ++i) {
            power_.setDword(true, scheme, kSubgroup, settings[i], ac[i]);
            power_.setDword(false, scheme, kSubgroup, settings[i], dc[i]);
        }
    }

    // Six values, the AC triple before the DC one. 0xDEAD marks a setting that is not there, so it
    // shows up as a mismatch.
    std::vector<uint32_t> values(const GUID& scheme) const
    {
        std::vector<uint32_t> out;
        for (const bool ac : {true, false}) {
            for (const GUID& s : {kScaling, kDemote, kPromote})
                out.push_back(power_.dword(ac, scheme, kSubgroup, s).value_or(0xDEAD));
        }
        return out;
    }

    // Constructed before SetUp and destroyed after TearDown, so both cpuPolicyInit(1) and the
    // final shutdown run with the fake in place.
    plat::FakePowerManagement power_;
};

TEST_F(CpuPolicyTest, KeeperStartsOnFirstHoldAndIsJoinedOnLastRelease)
{
    plat::FakeSystemInfo info;
    info.setSystemTimes(plat::SystemTimes{100, 200, 300}, plat::SystemTimes{10, 10, 10});
    cpuPolicyInit(2);
    EXPECT_FALSE(cpuKeeperRunning());
    cpu_policy_hold(true, 0, 0);
    EXPECT_TRUE(cpuKeeperRunning());
    cpu_policy_hold(true, 0, 0);
    EXPECT_EQ(cpuPolicyHoldCount(), 2);
    cpu_policy_hold(false, 0, 0);
    // One hold is left, so the keeper must outlive this release.
    EXPECT_TRUE(cpuKeeperRunning());
    cpu_policy_hold(false, 0, 0);
    EXPECT_EQ(cpuPolicyHoldCount(), 0);
    EXPECT_FALSE(cpuKeeperRunning());
    // A new first hold starts a new keeper.
    cpu_policy_hold(true, 0, 0);
    EXPECT_TRUE(cpuKeeperRunning());
    cpu_policy_hold(false, 0, 0);
    EXPECT_FALSE(cpuKeeperRunning());
}

TEST_F(CpuPolicyTest, ShutdownJoinsARunningKeeper)
{
    cpuPolicyInit(2);
    cpu_policy_hold(true, 0, 0);
    ASSERT_TRUE(cpuKeeperRunning());
    // The hold is still open: shutdown discards it instead of waiting for its release. TearDown
    // then calls shutdown again with no keeper left.
    cpuPolicyShutdown();
    EXPECT_EQ(cpuPolicyHoldCount(), 0);
    EXPECT_FALSE(cpuKeeperRunning());
    EXPECT_EQ(cpuPolicyActive(), 0u);
}

TEST_F(CpuPolicyTest, CamerasThatStayOutOfPolicyTwo)
{
    struct Case {
        uint32_t processors;
        uint32_t modelFlags;
        int32_t latency;
    };
    const Case cases[] = {
        {1, 0, 0},                    // one logical processor: no keeper
        {4, kModelNoCpuKeeper, 0},    // bit 24
        {4, kModelNoCpuPolicy, 0},    // bit 25
        {4, 0, -1},                   // negative CPU latency
    };
    cpuPolicyInit(2);
    for (const Case& c : cases) {
        // Changed after cpuPolicyInit, so the case only works if the hold itself looks at
        // ProcessorCount.
        ProcessorCount = c.processors;
        cpu_policy_hold(true, c.modelFlags, c.latency);
        EXPECT_EQ(cpuPolicyHoldCount(), 0) << c.processors << " " << c.modelFlags << " " << c.latency;
        EXPECT_FALSE(cpuKeeperRunning());
        // The hold was not counted, so its release must not take the count to -1.
        cpu_policy_hold(false, c.modelFlags, c.latency);
        EXPECT_EQ(cpuPolicyHoldCount(), 0);
    }
}

TEST_F(CpuPolicyTest, PolicyZeroDoesNothing)
{
    cpuPolicyInit(0);
    cpu_policy_hold(true, 0, 0);
    EXPECT_EQ(cpuPolicyHoldCount(), 0);
    EXPECT_FALSE(cpuKeeperRunning());
}

// This fixture installs no fake power management, which is what makes the policy 1 setup fail.
TEST_F(CpuPolicyTest, PolicyOneWithoutPowerManagementFallsBackToTwo)
{
    plat::DebugOutputCapture capture;
    // The error bit has to be on before the init, which writes the line.
    LogFlags.store(0x100);
    cpuPolicyInit(1);
    EXPECT_EQ(cpuPolicyActive(), 2u);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("]InitDll: failed to init powrprof, force cpu policy to usage\n"), std::string::npos);
}

// Load is the part of kernel plus user time that was not idle. For {60, 80, 20} the total is 100
// and 60 of it idle, giving 40.
TEST(CpuLoad, FormulaAndEmptyWindow)
{
    struct Case {
        plat::SystemTimes oldest;
        plat::SystemTimes newest;
        int64_t load;
    };
    // {idle, kernel, user}; kernel time includes idle time.
    const Case cases[] = {
        {{0, 0, 0}, {90, 100, 0}, 10},
        {{0, 0, 0}, {0, 50, 50}, 100},
        {{10, 20, 30}, {10, 20, 30}, 0},      // no time passed: no division by zero
        {{500, 500, 500}, {400, 400, 500}, 0}, // counters going back: no division by a negative
        {{0, 0, 0}, {60, 80, 20}, 40},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cpuLoadPercent(c.oldest, c.newest), c.load);
}

TEST_F(CpuPolicyTest, KeeperSurvivesAMachineWhoseTimesNeverMove)
{
    // Every sample equal: each load window has a total time of 0.
    plat::FakeSystemInfo info;
    info.setSystemTimes(plat::SystemTimes{5, 5, 5});
    cpuPolicyInit(2);
    cpu_policy_hold(true, 0, 0);
    // Wait until the keeper has measured a few windows before the release.
    const uint64_t before = cpuKeeperLoadWindows();
    // The start count is read after the hold, so the three windows come from a running keeper. One
    // that died on a zero total would leave this loop spinning.
    while (cpuKeeperLoadWindows() < before + 3)
        std::this_thread::yield();
    cpu_policy_hold(false, 0, 0);
    EXPECT_FALSE(cpuKeeperRunning());
}

TEST_F(CpuPolicyPowerTest, RaisesOnFirstHoldAndRestoresOnLastRelease)
{
    cpu_policy_hold(true, 0, 0);
    EXPECT_EQ(values(kScheme), (std::vector<uint32_t>{0, 100, 100, 0, 100, 100}));
    // AC scaling 5 to 0, AC demote 40 to 100 and DC demote 60 to 100. Values placed with setDword
    // do not count as writes.
    EXPECT_EQ(power_.writes().size(), 3u);  // only the settings that differed
    EXPECT_EQ(power_.activations().size(), 1u);

    cpu_policy_hold(true, kModelNoCpuKeeper, 0);  // bit 24 alone is held under policy 1
    EXPECT_EQ(cpuPolicyHoldCount(), 2);
    cpu_policy_hold(false, kModelNoCpuKeeper, 0);
    // The count went 1, 2, 1 and crossed neither edge, so nothing was written.
    EXPECT_EQ(power_.writes().size(), 3u);

    cpu_policy_hold(false, 0, 0);
    EXPECT_EQ(values(kScheme), (std::vector<uint32_t>{5, 40, 100, 0, 60, 100}));
    // The restore writes back just the three changed values, then activates the scheme a second
    // time.
    EXPECT_EQ(power_.writes().size(), 6u);
    EXPECT_EQ(power_.activations().size(), 2u);
}

TEST_F(CpuPolicyPowerTest, SchemeAlreadyAsWantedIsLeftAlone)
{
    // Replaces the values from SetUp before the first hold, so the raise finds nothing to change
    // and the release nothing to restore.
    setScheme(kScheme, {0, 100, 100}, {0, 100, 100});
    cpu_policy_hold(true, 0, 0);
    cpu_policy_hold(false, 0, 0);
    EXPECT_TRUE(power_.writes().empty());
    EXPECT_TRUE(power_.activations().empty());
}

TEST_F(CpuPolicyPowerTest, ReleaseAfterASchemeSwitchOnlyWrites)
{
    cpu_policy_hold(true, 0, 0);
    // The release must restore the scheme it raised, not the one active now. Activating kScheme
    // again would undo the switch made in between.
    power_.setActive(kOtherScheme);
    cpu_policy_hold(false, 0, 0);
    EXPECT_EQ(values(kScheme), (std::vector<uint32_t>{5, 40, 100, 0, 60, 100}));
    ASSERT_EQ(power_.activations().size(), 1u);  // the raise only
    EXPECT_TRUE(power_.activations()[0] == kScheme);
}

TEST_F(CpuPolicyPowerTest, NoActiveSchemeChangesNothing)
{
    power_.setActive(std::nullopt);
    cpu_policy_hold(true, 0, 0);
    cpu_policy_hold(false, 0, 0);
    EXPECT_TRUE(power_.writes().empty());
    EXPECT_TRUE(power_.activations().empty());
}

TEST_F(CpuPolicyPowerTest, ExtraTraceLinesNeedBothBits)
{
    plat::DebugOutputCapture capture;
    LogFlags.store(0x200);
    cpu_policy_hold(true, 0, 0);
    cpu_policy_hold(false, 0, 0);
    EXPECT_TRUE(capture.lines().empty());
    // Adds 0x10000 to the debug bit 0x200; the debug bit alone gave no lines above.
    LogFlags.store(0x10200);
    cpu_policy_hold(true, 0, 0);
    cpu_policy_hold(false, 0, 0);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("]start_cpu_powrprof\n"), std::string::npos);
    EXPECT_NE(lines[1].find("]stop_cpu_powrprof\n"), std::string::npos);
}

TEST(PreciseTimer, TracesTheGrantedResolution)
{
    plat::FakePowerManagement power;
    power.setGrantedTimerResolution(5000);
    plat::DebugOutputCapture capture;
    LogFlags.store(0x200);
    SetPreciseTimer();
    // No fixture clears the flags after a plain TEST.
    LogFlags.store(0);
    EXPECT_EQ(power.timerRequests(), std::vector<uint32_t>{1});
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("]SetPreciseTimer: actual = 5000\n"), std::string::npos);
}

}  // namespace
}  // namespace pharnox
