// Processor features (CPUID, and the OS's consent to the AVX state) that the
// vector kernels and the start-up report depend on.
#pragma once

#include <array>
#include <cstdint>

namespace pharnox::plat {

struct CpuFeatures {
    bool sse2 = false;
    bool ssse3 = false;
    bool sse41 = false;
    bool sse42 = false;
    bool avx = false;     // CPUID bit and the OS saves the YMM state
    bool avx2 = false;    // CPUID bit and the OS saves the YMM state
    bool avx512 = false;  // AVX-512F and the OS saves the ZMM state
    bool avx512vbmi = false;  // with AVX-512BW and VBMI: byte permutes across a 64-byte register
};

// Registers of one CPUID leaf: eax, ebx, ecx, edx. All zero where the leaf
// does not exist.
std::array<uint32_t, 4> cpuid(uint32_t leaf, uint32_t subleaf = 0);

// What this processor offers, read once.
const CpuFeatures& detectedCpuFeatures();

// What the dispatchers use: the detected features unless a test has forced
// others (so every vector form can be compared with the scalar one).
const CpuFeatures& cpuFeatures();
void forceCpuFeaturesForTest(const CpuFeatures& features);
void resetCpuFeaturesForTest();

}  // namespace pharnox::plat
