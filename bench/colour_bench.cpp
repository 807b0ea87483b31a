// The plug-in's colour conversions on interleaved camera frames: one colour
// plane taken out ("RGB Deinterleaved") and the grey image ("Mono"), for
// frames of 1, 12 and 20 megapixels at 8 bits (four samples per pixel) and
// 16 bits (three), by 1 to N colour workers. Each is reported in MB/s of the
// source frame and against a memcpy of the source ("x_memcpy"); the label
// gives the pixel count and marks the plug-in's default worker count (half
// the hardware threads). Aim: 20-megapixel 8-bit mono at the default count
// within 2x memcpy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "mmadapter/colour_processor.h"

namespace {

struct FrameSize {
    int width;
    int height;
};

// 1, 12 and 20 megapixels; the last is the TAMRIK V3 sensor.
constexpr FrameSize kSizes[] = {{1000, 1000}, {4000, 3000}, {5440, 3648}};

int hardwareThreads()
{
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

// The plug-in's default worker count.
int defaultWorkers()
{
    const int n = hardwareThreads();
    return n < 2 ? 1 : n / 2;
}

enum class Kind { Deinterleave, Mono };

// range(0): frame size index; range(1): worker count.
template <class S>
void runConversion(benchmark::State& state, Kind kind)
{
    const FrameSize size = kSizes[state.range(0)];
    const int workers = int(state.range(1));
    // Samples per pixel as the library lays them out: B, G, R and a fourth
    // at 8 bits; B, G, R at 16.
    const size_t stride = sizeof(S) == 1 ? 4 : 3;
    const size_t pixels = size_t(size.width) * size_t(size.height);
    const std::vector<S> source =
        pharnox::bench::colourScene<S>(size.width, size.height, int(stride), sizeof(S) == 1 ? 8 : 12);
    std::vector<S> plane(pixels);
    ColourProcessor processor(workers);
    const size_t sourceBytes = pixels * stride * sizeof(S);
    if (kind == Kind::Deinterleave) {
        // Red, the third sample of each pixel.
        pharnox::bench::runTimed(state, sourceBytes,
                                 [&] { processor.deinterleave(source.data(), plane.data(), pixels, stride, 2); });
    } else {
        pharnox::bench::runTimed(state, sourceBytes,
                                 [&] { processor.rgbToMono(source.data(), plane.data(), pixels, stride); });
    }
    benchmark::DoNotOptimize(plane.data());
    state.SetLabel(std::to_string(pixels) + " px" + (workers == defaultWorkers() ? ", default" : ""));
}

// Every frame size by 1, 2, 4 ... workers up to the hardware threads, and
// the default count when it is not among them.
void workerCounts(benchmark::internal::Benchmark* b)
{
    std::vector<int> counts;
    for (int n = 1; n <= hardwareThreads(); n *= 2)
        counts.push_back(n);
    if (std::find(counts.begin(), counts.end(), defaultWorkers()) == counts.end())
        counts.push_back(defaultWorkers());
    if (std::find(counts.begin(), counts.end(), hardwareThreads()) == counts.end())
        counts.push_back(hardwareThreads());
    std::sort(counts.begin(), counts.end());
    for (int s = 0; s < int(std::size(kSizes)); ++s)
        for (int n : counts)
            b->Args({s, n});
    b->ArgNames({"size", "workers"});
}

void BM_Deinterleave8(benchmark::State& state) { runConversion<uint8_t>(state, Kind::Deinterleave); }
void BM_Deinterleave16(benchmark::State& state) { runConversion<uint16_t>(state, Kind::Deinterleave); }
void BM_Mono8(benchmark::State& state) { runConversion<uint8_t>(state, Kind::Mono); }
void BM_Mono16(benchmark::State& state) { runConversion<uint16_t>(state, Kind::Mono); }

PHARNOX_FRAME_BENCHMARK(BM_Deinterleave8)->Apply(workerCounts);
PHARNOX_FRAME_BENCHMARK(BM_Deinterleave16)->Apply(workerCounts);
PHARNOX_FRAME_BENCHMARK(BM_Mono8)->Apply(workerCounts);
PHARNOX_FRAME_BENCHMARK(BM_Mono16)->Apply(workerCounts);

}  // namespace
