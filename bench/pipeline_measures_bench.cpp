// Sample conversions and measures of the pipeline on a 4096 x 3000 frame, one
// thread: RAW10PACK and RAW12PACK unpacking, black-balance subtraction,
// crop to a region, VUYY to colour and the clarity measure of the central
// fifth. Each per-frame routine reports its time relative to a memcpy of its
// output ("x_memcpy") measured in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "bench/bench_support.h"
#include "imaging/pixel_format.h"
#include "pipeline/black_balance.h"
#include "pipeline/image_measures.h"
#include "pipeline/pixel_conversions.h"

namespace pharnox {
namespace {

constexpr int kWidth = 4096;
constexpr int kHeight = 3000;
constexpr std::size_t kPixels = std::size_t(kWidth) * kHeight;

std::vector<uint8_t> randomBytes(std::size_t n, uint32_t seed)
{
    std::vector<uint8_t> b(n);
    std::mt19937 rng(seed);
    for (auto& v : b)
        v = uint8_t(rng());
    return b;
}

using bench::runTimed;

// Unpacking works in place: each frame starts from a fresh copy of the
// packed bytes, which is timed with it.
void BM_UnpackRaw12(benchmark::State& state)
{
    const auto packed = randomBytes(packedRaw12Bytes(kWidth, kHeight), 1);
    std::vector<uint8_t> buf(2 * kPixels);
    runTimed(state, 2 * kPixels, [&] {
        std::memcpy(buf.data(), packed.data(), packed.size());
        UnpackRaw12(buf.data(), 0, kWidth, kHeight);
        benchmark::DoNotOptimize(buf.data());
    });
}

void BM_UnpackRaw10(benchmark::State& state)
{
    const auto packed = randomBytes(packedRaw10Bytes(kWidth, kHeight), 2);
    std::vector<uint8_t> buf(2 * kPixels);
    runTimed(state, 2 * kPixels, [&] {
        std::memcpy(buf.data(), packed.data(), packed.size());
        UnpackRaw10(buf.data(), 0, kWidth, kHeight);
        benchmark::DoNotOptimize(buf.data());
    });
}

void BM_SubBlackBalanceRaw8(benchmark::State& state)
{
    auto frame = randomBytes(kPixels, 3);
    const uint16_t levels[3] = {4, 2, 8};
    runTimed(state, kPixels, [&] {
        SubBlackBalanceRaw<uint8_t>(kPhaseRggb, levels, kWidth, kHeight, frame.data());
        benchmark::DoNotOptimize(frame.data());
    });
}

void BM_SubBlackBalanceRaw16(benchmark::State& state)
{
    auto bytes = randomBytes(2 * kPixels, 4);
    const uint16_t levels[3] = {64, 32, 128};
    runTimed(state, 2 * kPixels, [&] {
        SubBlackBalanceRaw<uint16_t>(kPhaseRggb, levels, kWidth, kHeight, reinterpret_cast<uint16_t*>(bytes.data()));
        benchmark::DoNotOptimize(bytes.data());
    });
}

void BM_CropToRoi(benchmark::State& state)
{
    auto frame = randomBytes(kPixels + 72, 5);
    runTimed(state, kPixels / 4, [&] {
        CropToRoi(frame.data(), kWidth, kHeight, kWidth / 2, kHeight / 2, kWidth / 4, kHeight / 4, 1, 72);
        benchmark::DoNotOptimize(frame.data());
    });
}

void BM_VuyyToRgb(benchmark::State& state)
{
    const auto src = randomBytes(2 * kPixels, 6);
    std::vector<uint8_t> out(3 * kPixels);
    runTimed(state, 3 * kPixels, [&] {
        VuyyToRgb(src.data(), out.data(), kWidth, kHeight);
        benchmark::DoNotOptimize(out.data());
    });
}

void BM_ClarityCentralFifth(benchmark::State& state)
{
    const auto img = randomBytes(imageRowPitch(kWidth, 3, 1) * kHeight, 7);
    const int32_t w = kWidth / 5, h = kHeight / 5;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            CalcClarityFactor(img.data(), 24, kWidth, kHeight, (kWidth - w) / 2, (kHeight - h) / 2, w, h));
}

PHARNOX_FRAME_BENCHMARK(BM_UnpackRaw12);
PHARNOX_FRAME_BENCHMARK(BM_UnpackRaw10);
PHARNOX_FRAME_BENCHMARK(BM_SubBlackBalanceRaw8);
PHARNOX_FRAME_BENCHMARK(BM_SubBlackBalanceRaw16);
PHARNOX_FRAME_BENCHMARK(BM_CropToRoi);
PHARNOX_FRAME_BENCHMARK(BM_VuyyToRgb);
BENCHMARK(BM_ClarityCentralFifth)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pharnox
