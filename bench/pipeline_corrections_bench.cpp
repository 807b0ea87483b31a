// The per-frame corrections of the receiving and pipeline threads on a
// 5440 x 3648 frame, one thread: defect correction from the stored map (its
// items built once, then applied per frame) with 1k to 100k defects, the
// automatic-exposure measures on the default rectangle (the central fifth),
// and the white-balance tables on raw samples. Each reports its time
// relative to a memcpy of the frame ("x_memcpy") measured in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "bench/bench_support.h"
#include "imaging/pixel_format.h"
#include "pipeline/auto_exposure.h"
#include "pipeline/defect_correct.h"
#include "pipeline/image_settings.h"
#include "pipeline/white_balance.h"

namespace pharnox {
namespace {

constexpr int32_t kWidth = 5440;
constexpr int32_t kHeight = 3648;
constexpr std::size_t kPixels = std::size_t(kWidth) * kHeight;

using bench::runTimed;

// The central fifth, as a new pipeline measures it.
constexpr PlRect kCentralFifth{2 * kWidth / 5, 2 * kHeight / 5, 2 * kWidth / 5 + kWidth / 5,
                               2 * kHeight / 5 + kHeight / 5};

// Stored defects spread over the frame: mostly single pixels with
// automatic neighbours, some with listed neighbours, a few short runs
// (sorted by the pixel, so runs sort by their first column).
std::vector<DefectEntry> storedDefects(int count)
{
    std::vector<DefectEntry> d(static_cast<std::size_t>(count));
    std::mt19937 rng(static_cast<uint32_t>(count));
    for (DefectEntry& e : d) {
        e.x = int16_t(rng() % kWidth);
        e.y = int16_t(rng() % kHeight);
        const uint32_t k = rng() % 100;
        if (k < 80) {
            e.kind = 0;
        } else if (k < 98) {
            e.kind = 2;
            e.p1 = uint16_t(uint8_t(-2) | 2 << 8);  // left and right neighbours
        } else {
            e.kind = 6;
            e.p1 = uint16_t(e.y);
            e.y = int16_t(std::min<int32_t>(e.x + 16, kWidth - 1));
        }
    }
    // Factory maps list their defects row by row.
    std::sort(d.begin(), d.end(), [](const DefectEntry& a, const DefectEntry& b) {
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    });
    return d;
}

void BM_DefectCorrect8(benchmark::State& state)
{
    PlPipe<uint8_t> pipe;
    pipe.format = kFormatRaw8;
    // The switch is read from the camera's image settings.
    PlImageState image;
    image.param.PlFlags = kPlDefect;
    pipe.settings = std::make_shared<ImageSettings>(image);
    const std::vector<DefectEntry> entries = storedDefects(int(state.range(0)));
    DefectSource src;
    src.entries = entries.data();
    src.count = int32_t(entries.size());
    auto frame = bench::randomSamples<uint8_t>(kPixels, 255, 1);
    runTimed(state, kPixels, [&] {
        PL_DefectCorrect(&pipe, src, kWidth, kHeight, frame.data(), nullptr);
        benchmark::DoNotOptimize(frame.data());
    });
}

void BM_AeMeasureByte(benchmark::State& state)
{
    const auto frame = bench::randomSamples<uint8_t>(kPixels, 255, 2);
    runTimed(state, kPixels,
             [&] { benchmark::DoNotOptimize(AvgIntensityByte(kWidth, kHeight, kCentralFifth, frame.data())); });
}

void BM_AeMeasureUshort(benchmark::State& state)
{
    const auto frame = bench::randomSamples<uint16_t>(kPixels, 4095, 3);
    runTimed(state, 2 * kPixels,
             [&] { benchmark::DoNotOptimize(AvgIntensityUshort(kWidth, kHeight, kCentralFifth, 12, frame.data())); });
}

// The peak measure's histogram of 2^depth bins is cleared every frame.
void BM_AePeakMeasureUshort(benchmark::State& state)
{
    const auto frame = bench::randomSamples<uint16_t>(kPixels, 65535, 4);
    std::vector<uint32_t> histogram(65536);
    runTimed(state, 2 * kPixels, [&] {
        benchmark::DoNotOptimize(
            PeakAverageIntensityUshort(10, kWidth, kHeight, kCentralFifth, 16, frame.data(), histogram.data()));
    });
}

template <typename T> void wbLutRaw(benchmark::State& state, uint32_t maxValue)
{
    std::vector<T> tables[3];
    for (int c = 0; c < 3; ++c) {
        tables[c].resize(std::size_t(maxValue) + 1);
        for (uint32_t v = 0; v <= maxValue; ++v)
            tables[c][v] = T(std::min<uint32_t>(maxValue, v * (c + 2) / 2));
    }
    const T* const t[3] = {tables[0].data(), tables[1].data(), tables[2].data()};
    auto frame = bench::randomSamples<T>(kPixels, maxValue, 5);
    runTimed(state, kPixels * sizeof(T), [&] {
        ApplyWbLutRaw<T>(kPhaseRggb, t, kWidth, kHeight, frame.data());
        benchmark::DoNotOptimize(frame.data());
    });
}

void BM_ApplyWbLutRaw8(benchmark::State& state)
{
    wbLutRaw<uint8_t>(state, 255);
}

void BM_ApplyWbLutRaw16(benchmark::State& state)
{
    wbLutRaw<uint16_t>(state, 4095);
}

BENCHMARK(BM_DefectCorrect8)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AeMeasureByte)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AeMeasureUshort)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AePeakMeasureUshort)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplyWbLutRaw8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyWbLutRaw16)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pharnox
