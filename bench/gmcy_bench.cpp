// The complementary-colour to Bayer conversion on a 4096 x 3000 frame with
// the copy back over the frame that the camera object does, for 8-bit and
// 16-bit samples, each reported against a memcpy of the frame ("x_memcpy").
// Arg 0: the generic form; 1: the vector form the processor allows.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/bench_support.h"
#include "imaging/gmcy_to_bayer.h"
#include "platform/aligned_buffer.h"

namespace pharnox {
namespace {

constexpr int kWidth = 4096;
constexpr int kHeight = 3000;

template <typename T, bool (*Convert)(const T*, T*, uint32_t, uint32_t, bool)>
void runGmcy(benchmark::State& state, int bitdepth)
{
    const std::size_t bytes = std::size_t(kWidth) * kHeight * sizeof(T);
    const std::vector<T> scene = bench::bayerScene<T>(kWidth, kHeight, bitdepth);
    plat::AlignedBuffer frame(bytes), scratch(bytes);
    T* data = reinterpret_cast<T*>(frame.data());
    T* out = reinterpret_cast<T*>(scratch.data());
    const bool simd = state.range(0) != 0;
    bench::runRounds(
        state, bytes,
        [&] {
            Convert(data, out, kWidth, kHeight, simd);
            std::memcpy(data, out, bytes);
        },
        [&] { std::memcpy(data, scene.data(), bytes); });
}

void BM_GmcyToBayer8(benchmark::State& state)
{
    runGmcy<uint8_t, GmcyToBayer8>(state, 8);
}
PHARNOX_FRAME_BENCHMARK(BM_GmcyToBayer8)->Arg(0)->Arg(1);

void BM_GmcyToBayer16(benchmark::State& state)
{
    runGmcy<uint16_t, GmcyToBayer16>(state, 12);
}
PHARNOX_FRAME_BENCHMARK(BM_GmcyToBayer16)->Arg(0)->Arg(1);

}  // namespace
}  // namespace pharnox
