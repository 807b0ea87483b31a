// VNG and AHD demosaic of a 4096 x 3000 frame, RAW8 to RGB24 and RAW12 to
// RGB48, single thread: the own methods and the imaging-primitive stand-ins,
// each with a memcpy of its output frame timed in the same run and reported
// as the ratio x_memcpy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "bench/bench_support.h"
#include "imaging/demosaic.h"
#include "imaging/demosaic_ahd.h"
#include "imaging/demosaic_layout.h"
#include "imaging/demosaic_vng.h"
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
        // A smooth scene with noise: the selection branches of both methods see
        // a mix of flat areas and edges, as on a real sensor.
        std::mt19937 rng(1);
        const int max = (1 << bitdepth) - 1;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const int scene = ((x / 64 + y / 48) & 1) ? max * 3 / 4 : max / 5;
                const int noise = int(rng() % 17) - 8;
                raw[std::size_t(y) * kWidth + x] = T(std::clamp(scene + noise * (max / 255 + 1), 0, max));
            }
        }
    }
};

enum class Kind { kVng, kAhd, kVngStandIn, kAhdStandIn };

template <typename T> void demosaicFrame(benchmark::State& state, Kind kind, int bitdepth)
{
    Frame<T> frame(bitdepth);
    DemosaicContext<T> ctx;
    ctx.bitdepth = uint8_t(bitdepth);
    ctx.comp = 3;
    ctx.MaxWidth = kWidth;
    ctx.MaxHeight = kHeight;
    const bool standIn = kind == Kind::kVngStandIn || kind == Kind::kAhdStandIn;
    if (standIn && !ctx.allocateIppBuffers()) {
        state.SkipWithError("no memory for the work image");
        return;
    }
    const PhaseChannelTable table = makePhaseChannelTable(false);
    auto run = [&] {
        switch (kind) {
        case Kind::kVng:
            DemosaicVng<T>(kPhaseRggb, table.data(), kWidth, kHeight, frame.raw.data(), frame.out.data(),
                           uint8_t(bitdepth), 3, 0);
            break;
        case Kind::kAhd:
            DemosaicAhd<T>(ctx, kPhaseRggb, table.data(), kWidth, kHeight, frame.raw.data(), frame.out.data(), 3, 0);
            break;
        case Kind::kVngStandIn:
            DemosaicVngIpp<T>(ctx, kPhaseRggb, table.data(), kWidth, kHeight, frame.raw.data(), frame.out.data());
            break;
        case Kind::kAhdStandIn:
            DemosaicAhdIpp<T>(ctx, kPhaseRggb, table.data(), kWidth, kHeight, frame.raw.data(), frame.out.data());
            break;
        }
    };
    // The first frame, untimed, makes the work buffers.
    const std::size_t bytes = frame.out.size() * sizeof(T);
    bench::runTimed(state, bytes, [&] {
        run();
        benchmark::DoNotOptimize(frame.out.data());
    });
    state.counters["memcpy_ms"] = bench::memcpySeconds(bytes) * 1000;
}

void BM_Vng_RAW8_RGB24(benchmark::State& s) { demosaicFrame<uint8_t>(s, Kind::kVng, 8); }
void BM_Vng_RAW12_RGB48(benchmark::State& s) { demosaicFrame<uint16_t>(s, Kind::kVng, 12); }
void BM_Ahd_RAW8_RGB24(benchmark::State& s) { demosaicFrame<uint8_t>(s, Kind::kAhd, 8); }
void BM_Ahd_RAW12_RGB48(benchmark::State& s) { demosaicFrame<uint16_t>(s, Kind::kAhd, 12); }
void BM_VngStandIn_RAW8_RGB24(benchmark::State& s) { demosaicFrame<uint8_t>(s, Kind::kVngStandIn, 8); }
void BM_VngStandIn_RAW12_RGB48(benchmark::State& s) { demosaicFrame<uint16_t>(s, Kind::kVngStandIn, 12); }
void BM_AhdStandIn_RAW8_RGB24(benchmark::State& s) { demosaicFrame<uint8_t>(s, Kind::kAhdStandIn, 8); }
void BM_AhdStandIn_RAW12_RGB48(benchmark::State& s) { demosaicFrame<uint16_t>(s, Kind::kAhdStandIn, 12); }

BENCHMARK(BM_Vng_RAW8_RGB24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Vng_RAW12_RGB48)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ahd_RAW8_RGB24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ahd_RAW12_RGB48)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VngStandIn_RAW8_RGB24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VngStandIn_RAW12_RGB48)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AhdStandIn_RAW8_RGB24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AhdStandIn_RAW12_RGB48)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace pharnox
