// Large image copies in AVX2: unaligned 32-byte loads, aligned streaming
// stores, four blocks a step.
#include <immintrin.h>

#include <cstring>

#include "imaging/stream_copy.h"

// clang takes the target switch as an attribute on every function below.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

namespace pharnox::opt_avx2 {

std::size_t streamCopy(uint8_t* dst, const uint8_t* src, std::size_t bytes)
{
    constexpr std::size_t kBlock = 32, kStep = 4 * kBlock;
    const std::size_t head = (kBlock - reinterpret_cast<std::uintptr_t>(dst) % kBlock) % kBlock;
    if (bytes < head + kStep)
        return 0;
    std::memcpy(dst, src, head);
    std::size_t i = head;
    for (; i + kStep <= bytes; i += kStep) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + kBlock));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 2 * kBlock));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 3 * kBlock));
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + i), a);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + i + kBlock), b);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + i + 2 * kBlock), c);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + i + 3 * kBlock), d);
    }
    // Streaming stores are weakly ordered: the image must be complete for
    // any thread that is told about it after this returns.
    _mm_sfence();
    return i;
}

}  // namespace pharnox::opt_avx2

#if defined(__clang__)
#pragma clang attribute pop
#endif
