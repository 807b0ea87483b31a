/*
 * Checks the real system information for answers that agree with each other, as fixed values would
 * differ between machines, and then a fake that takes its place while it lives. Both are reached
 * through systemInfo(), which returns the fake during its lifetime and the real one again
 * afterwards.
 */
#include "platform/sysinfo.h"

#include <gtest/gtest.h>

namespace pharnox::plat {
namespace {

TEST(SystemInfo, MachineAnswersAreConsistent)
{
    SystemInfo& si = systemInfo();
    const uint32_t logical = si.logicalProcessorCount();
    EXPECT_GE(logical, 1u);
    EXPECT_LE(si.physicalCoreCount(), logical);
    EXPECT_GT(si.totalMemoryBytes(), 0u);
    if (const auto installed = si.installedMemoryKiB()) {
        // The installed size is in KiB and the total in bytes, hence the factor 1024; half the
        // total is a loose bound.
        EXPECT_GE(*installed * 1024, si.totalMemoryBytes() / 2);
    }

    const auto version = si.osVersion();
    ASSERT_TRUE(version);
    EXPECT_GE(version->major, 2u);
#if defined(__x86_64__)
    const std::string cpu = si.processorName();
    ASSERT_FALSE(cpu.empty());
    EXPECT_NE(cpu.front(), ' ');
    EXPECT_NE(cpu.back(), ' ');
#endif
    si.boardNames();  // empty fields where the firmware tables are absent
}

TEST(SystemInfo, SystemTimesCountKernelIncludingIdle)
{
    const auto a = systemInfo().systemTimes();
    ASSERT_TRUE(a);
    // Kernel time includes idle time, so busy time is kernel plus user minus idle.
    EXPECT_GE(a->kernel, a->idle);
    EXPECT_GT(a->kernel + a->user, 0u);
    const auto b = systemInfo().systemTimes();
    ASSERT_TRUE(b);
    // Equal values are accepted because two quick reads can fall into the same clock tick.
    EXPECT_GE(b->idle, a->idle);
    EXPECT_GE(b->kernel, a->kernel);
    EXPECT_GE(b->user, a->user);
}

TEST(FakeSystemInfo, StandsInWhileItLives)
{
    {
        FakeSystemInfo fake;
        fake.logicalProcessors = 1;
        fake.board = {};
        EXPECT_EQ(&systemInfo(), &fake);
        EXPECT_EQ(systemInfo().logicalProcessorCount(), 1u);
        EXPECT_EQ(systemInfo().processorName(), "Test Processor 3000");
        EXPECT_TRUE(systemInfo().boardNames().product.empty());

        // The first read gives the start values and the next one adds the step: idle 100 + 1,
        // kernel 300 + 10, user 50 + 5.
        fake.setSystemTimes(SystemTimes{100, 300, 50}, SystemTimes{1, 10, 5});
        EXPECT_EQ(systemInfo().systemTimes()->kernel, 300u);
        const auto next = systemInfo().systemTimes();
        EXPECT_EQ(next->idle, 101u);
        EXPECT_EQ(next->kernel, 310u);
        EXPECT_EQ(next->user, 55u);
        // Without start values, the read reports failure.
        fake.setSystemTimes(std::nullopt);
        EXPECT_FALSE(systemInfo().systemTimes());
    }
    EXPECT_NE(systemInfo().logicalProcessorCount(), 0u);
}

}  // namespace
}  // namespace pharnox::plat
