// CPUID and XGETBV reading, and the test override of the feature set.
#include "platform/cpu_features.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
// Works out which vector instruction sets may be used and hands the answer to dispatchers. detect
// combines CPUID bits with the register state the OS has enabled, and detectedCpuFeatures caches
// its result in a static. cpuFeatures prefers the set that forced points to, which tests install
// and remove. On other processors no feature is reported.
#define PHARNOX_X86 1
#endif

namespace pharnox::plat {

std::array<uint32_t, 4> cpuid(uint32_t leaf, uint32_t subleaf)
{
    std::array<uint32_t, 4> r{};
#ifdef PHARNOX_X86
    // The top bit selects the basic or the extended leaf range, each with its own maximum. A leaf
    // beyond it may return another leaf's data, hence the check.
    if (leaf <= uint32_t(__get_cpuid_max(leaf & 0x80000000u, nullptr)))
        __cpuid_count(leaf, subleaf, r[0], r[1], r[2], r[3]);
#else
    (void)leaf;
    (void)subleaf;
#endif
    return r;
}

namespace {

#ifdef PHARNOX_X86
uint64_t xgetbv0()
{
    uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (uint64_t(hi) << 32) | lo;
}
#endif

CpuFeatures detect()
{
    CpuFeatures f;
#ifdef PHARNOX_X86
    const auto l1 = cpuid(1);
    const auto l7 = cpuid(7, 0);
    f.sse2 = l1[3] & (1u << 26);
    f.ssse3 = l1[2] & (1u << 9);
    f.sse41 = l1[2] & (1u << 19);
    f.sse42 = l1[2] & (1u << 20);
    // The CPUID bits alone are not enough: the OS must save the wider
    // registers on a context switch, which XCR0 tells (through OSXSAVE).
    const bool osxsave = l1[2] & (1u << 27);
    // xgetbv raises an invalid-opcode fault unless OSXSAVE is set, so without it the mask stays 0
    // and the AVX flags stay false.
    const uint64_t xcr0 = osxsave ? xgetbv0() : 0;
    const bool ymm = (xcr0 & 0x6) == 0x6;
    // ZMM needs the YMM bits and three more: an xcr0 of 0x7 passes the 0x6 test but fails this
    // one.
    const bool zmm = (xcr0 & 0xE6) == 0xE6;
    f.avx = ymm && (l1[2] & (1u << 28));
    f.avx2 = f.avx && (l7[1] & (1u << 5));
    f.avx512 = zmm && (l7[1] & (1u << 16));
    f.avx512vbmi = f.avx512 && (l7[1] & (1u << 30)) && (l7[2] & (1u << 1));
#endif
    return f;
}

std::atomic<const CpuFeatures*> forced{nullptr};
CpuFeatures forcedStorage;

}  // namespace

const CpuFeatures& detectedCpuFeatures()
{
    static const CpuFeatures features = detect();
    return features;
}

const CpuFeatures& cpuFeatures()
{
    const CpuFeatures* f = forced.load(std::memory_order_acquire);
    return f ? *f : detectedCpuFeatures();
}

void forceCpuFeaturesForTest(const CpuFeatures& features)
{
    forcedStorage = features;
    // Published after the copy, so a reader that acquires the pointer sees the filled-in set.
    forced.store(&forcedStorage, std::memory_order_release);
}

void resetCpuFeaturesForTest()
{
    forced.store(nullptr, std::memory_order_release);
}

}  // namespace pharnox::plat
