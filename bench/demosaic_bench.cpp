// Bilinear and gradient demosaic of a 4096 x 3000 frame, RAW8 to RGB24 and
// RAW12 to RGB48, single thread, each beside a memcpy of its output frame.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench/bench_support.h"
#include "imaging/demosaic.h"
#include "imaging/demosaic_layout.h"
#include "imaging/pixel_format.h"

namespace pharnox {
namespace {

constexpr int kWidth = 4096;
constexpr int kHeight = 3000;

template <typename T> struct Frame {
    std::vector<T> raw;
    std::vector<T> out;

    explicit Frame(int bitdepth) : raw(std::size_t(kWidth) * kHeight), out(outputPitch<T>(kWidth, 3) * kHeight)
    {
        std::mt19937 rng(1);
        for (auto& v : raw)
            v = T(rng() >> (32 - bitdepth));
    }
};

template <typename T> void demosaicFrame(benchmark::State& state, uint8_t method, int bitdepth)
{
    Frame<T> frame(bitdepth);
    DemosaicContext<T> ctx;
    ctx.bitdepth = uint8_t(bitdepth);
    const PhaseChannelTable table = makePhaseChannelTable(false);
    for (auto _ : state) {
        Demosaic<T>(ctx, 0, kPhaseRggb, table.data(), method, kWidth, kHeight, frame.raw.data(), frame.out.data());
        benchmark::DoNotOptimize(frame.out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.out.size() * sizeof(T)));
}

// The yardstick: copying the output frame once.
template <typename T> void memcpyOutputFrame(benchmark::State& state)
{
    bench::memcpyFrames(state, outputPitch<T>(kWidth, 3) * kHeight * sizeof(T));
}

void BM_Memcpy_RGB24(benchmark::State& s) { memcpyOutputFrame<uint8_t>(s); }
void BM_Bilinear_RAW8_RGB24(benchmark::State& s) { demosaicFrame<uint8_t>(s, kDemosaicBilinear, 8); }
void BM_Gradient_RAW8_RGB24(benchmark::State& s) { demosaicFrame<uint8_t>(s, kDemosaicGradient, 8); }
void BM_Memcpy_RGB48(benchmark::State& s) { memcpyOutputFrame<uint16_t>(s); }
void BM_Bilinear_RAW12_RGB48(benchmark::State& s) { demosaicFrame<uint16_t>(s, kDemosaicBilinear, 12); }
void BM_Gradient_RAW12_RGB48(benchmark::State& s) { demosaicFrame<uint16_t>(s, kDemosaicGradient, 12); }

BENCHMARK(BM_Memcpy_RGB24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bilinear_RAW8_RGB24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gradient_RAW8_RGB24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy_RGB48)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bilinear_RAW12_RGB48)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gradient_RAW12_RGB48)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pharnox
