// Unsharp mask, quarter turn and 2 x 2 software binning of a 4096 x 3000
// frame, single thread. Each kernel reports its own time per frame (set-up
// such as restoring the binned frame is not timed) and, as the counter
// "x_memcpy", that time as a multiple of one memcpy of the same frame
// measured in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "bench/bench_support.h"
#include "imaging/image_transforms.h"
#include "imaging/software_binning.h"
#include "imaging/unsharp_mask.h"

namespace pharnox {
namespace {

constexpr int kWidth = 4096;
constexpr int kHeight = 3000;

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> randomBytes(std::size_t n)
{
    std::vector<uint8_t> v(n);
    std::mt19937 rng(1);
    for (auto& b : v)
        b = uint8_t(rng());
    return v;
}

void BM_Memcpy_RGB24(benchmark::State& state)
{
    bench::memcpyFrames(state, samplePitch<uint8_t>(3 * kWidth) * kHeight);
}

void BM_UnsharpMask_RGB24(benchmark::State& state)
{
    const std::size_t bytes = samplePitch<uint8_t>(3 * kWidth) * kHeight;
    std::vector<uint8_t> image = randomBytes(bytes);
    UsmContext<uint8_t> ctx;
    ctx.strength = 100;
    ctx.radius = int32_t(state.range(0));
    ctx.threshold = 2;
    ctx.comp = 3;
    ctx.simd = 1;
    ctx.MaxWidth = kWidth;
    ctx.MaxHeight = kHeight;
    ApplyUSM(ctx, image.data(), kWidth, kHeight);  // buffers are made on the first frame
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        ApplyUSM(ctx, image.data(), kWidth, kHeight);
        benchmark::ClobberMemory();
        const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
    }
    bench::reportMemcpyRatio(state, seconds, bytes);
}

void BM_RotateQuarter_RGB24(benchmark::State& state)
{
    const std::size_t bytes = rotateScratchBytes<uint8_t>(kWidth, kHeight, 3);
    std::vector<uint8_t> image = randomBytes(bytes), scratch(bytes);
    int w = kWidth, h = kHeight;
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        RotateImage90(image.data(), scratch.data(), w, h, 3);
        benchmark::ClobberMemory();
        const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        std::swap(w, h);
    }
    bench::reportMemcpyRatio(state, seconds, samplePitch<uint8_t>(3 * kWidth) * kHeight);
}

template <typename T> void binTwoByTwo(benchmark::State& state, uint8_t format)
{
    const std::size_t bytes = std::size_t(kWidth) * kHeight * sizeof(T);
    const std::vector<uint8_t> original = randomBytes(bytes);
    std::vector<uint8_t> frame = original;
    double seconds = 0;
    for (auto _ : state) {
        std::memcpy(frame.data(), original.data(), bytes);  // binning works in place
        const auto t0 = Clock::now();
        SwBin(frame.data(), kWidth, kHeight, 2, SwBinAverage, format, 1);
        benchmark::ClobberMemory();
        const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
    }
    bench::reportMemcpyRatio(state, seconds, bytes);
}

void BM_Bin2x2_RAW8(benchmark::State& state) { binTwoByTwo<uint8_t>(state, 0); }
void BM_Bin2x2_RAW12(benchmark::State& state) { binTwoByTwo<uint16_t>(state, 2); }

BENCHMARK(BM_Memcpy_RGB24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnsharpMask_RGB24)->Arg(1)->Arg(2)->Arg(5)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_RotateQuarter_RGB24)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Bin2x2_RAW8)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Bin2x2_RAW12)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
}  // namespace pharnox
