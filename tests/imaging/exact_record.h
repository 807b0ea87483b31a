// Shared by the bit-exact record tests: a 64-bit FNV-1a hash of outputs, a
// test frame with edges, flat runs and noise, and the kernel forms (scalar,
// SSE, AVX2) each output must be recorded in.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/cpu_features.h"
#include "sdk/log.h"

namespace pharnox::test {

struct Hash {
    uint64_t h = 1469598103934665603ull;  // FNV-1a, 64 bits
    void addByte(uint64_t b)
    {
        h ^= b & 0xFF;
        h *= 1099511628211ull;
    }
    template <typename T> void add(const T* v, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t b = 0; b < sizeof(T); ++b)
                addByte(uint64_t(v[i]) >> (8 * b));
    }
    template <typename T> void add(const std::vector<T>& v) { add(v.data(), v.size()); }
};

// A blocky scene with mild noise (long runs of similar values, clean edges)
// mixed with patches of pure noise, `count` samples in rows of `width`
// samples; in 16-bit frames 1 sample in 64 is any 16-bit value (above the bit
// depth), which kernels must treat as they always did.
template <typename T> std::vector<T> makeFrame(int width, int height, int bitdepth, uint32_t seed)
{
    std::mt19937 rng(seed);
    const int max = (1 << bitdepth) - 1;
    std::vector<T> raw(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t r = rng();
            int v;
            if ((x / 11 + y / 13) % 3 == 0)
                v = int(r >> (32 - bitdepth));
            else
                v = (((x / 7 + y / 5) & 1) ? max * 3 / 4 : max / 6) + int(r % 33) - 16;
            if (sizeof(T) == 2 && (r & 63) == 7)
                v = int(r >> 16);
            else
                v = std::clamp(v, 0, max);
            raw[std::size_t(y) * std::size_t(width) + std::size_t(x)] = T(v);
        }
    }
    return raw;
}

// The kernel forms a dispatcher can choose on this processor: scalar (vector
// code not allowed), SSE (the AVX features hidden), AVX2 (the AVX-512
// features hidden) and AVX-512 where present.
enum class Form { kScalar, kSse, kAvx2, kAvx512 };

inline const char* formName(Form f)
{
    return f == Form::kScalar ? "scalar" : f == Form::kSse ? "sse" : f == Form::kAvx2 ? "avx2" : "avx512";
}

inline std::vector<Form> availableForms()
{
    std::vector<Form> forms{Form::kScalar};
    const plat::CpuFeatures& cpu = plat::detectedCpuFeatures();
    if (cpu.sse2 && cpu.ssse3 && cpu.sse41)
        forms.push_back(Form::kSse);
    if (cpu.avx2)
        forms.push_back(Form::kAvx2);
    if (cpu.avx2 && cpu.avx512)
        forms.push_back(Form::kAvx512);
    return forms;
}

// Selects a form for the scope's lifetime and restores the log flags and the
// processor features afterwards.
class FormScope {
public:
    explicit FormScope(Form form) : saved_(logFlags())
    {
        const bool simd = form != Form::kScalar;
        updateLogFlags(simd ? kFlagSimdAllowed : 0, simd ? 0 : kFlagSimdAllowed);
        if (form == Form::kSse || form == Form::kAvx2) {
            plat::CpuFeatures hidden = plat::detectedCpuFeatures();
            hidden.avx512 = hidden.avx512vbmi = false;
            if (form == Form::kSse)
                hidden.avx = hidden.avx2 = false;
            plat::forceCpuFeaturesForTest(hidden);
        }
    }
    ~FormScope()
    {
        plat::resetCpuFeaturesForTest();
        updateLogFlags(saved_ & kFlagSimdAllowed, ~saved_ & kFlagSimdAllowed);
    }
    FormScope(const FormScope&) = delete;
    FormScope& operator=(const FormScope&) = delete;

private:
    uint32_t saved_;
};

inline std::string hex(uint64_t v)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llxull", static_cast<unsigned long long>(v));
    return text;
}

}  // namespace pharnox::test
