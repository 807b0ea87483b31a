/*
 * Checks that the CPU feature flags agree with each other and that a test can replace them and get
 * the detected ones back.
 */
#include "platform/cpu_features.h"

#include <gtest/gtest.h>

namespace pharnox::plat {
namespace {

TEST(CpuFeatures, ImpliedFeaturesAreConsistent)
{
    const CpuFeatures& f = detectedCpuFeatures();
#if defined(__x86_64__)
    EXPECT_TRUE(f.sse2);  // part of the 64-bit instruction set
#endif
    // Reads as "avx2 implies avx": a CPU with neither passes, one with avx2 alone fails.
    EXPECT_TRUE(!f.avx2 || f.avx);
    EXPECT_TRUE(!f.sse41 || f.ssse3);
}

TEST(CpuFeatures, MissingLeafReadsAsZero)
{
    const auto r = cpuid(0x7FFFFFFF);
    EXPECT_EQ(r[0] | r[1] | r[2] | r[3], 0u);
}

TEST(CpuFeatures, TestOverrideReplacesAndRestores)
{
    CpuFeatures none;
    forceCpuFeaturesForTest(none);
    EXPECT_FALSE(cpuFeatures().sse2);
    resetCpuFeaturesForTest();
    EXPECT_EQ(cpuFeatures().sse2, detectedCpuFeatures().sse2);
}

}  // namespace
}  // namespace pharnox::plat
