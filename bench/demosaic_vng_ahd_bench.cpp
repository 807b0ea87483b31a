// VNG and AHD demosaic of a 4096 x 3000 rendered scene, RAW8 to RGB24 and
// RAW12 to RGB48, single thread: the own methods and the imaging-primitive
// stand-ins, each with a memcpy of its output frame timed in the same rounds
// and reported as the ratio x_memcpy, and the work memory it holds (work_MB).
#include <benchmark/benchmark.h>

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

    explicit Frame(int bitdepth)
        : raw(bench::bayerScene<T>(kWidth, kHeight, bitdepth)), out(outputPitch<T>(kWidth, 3) * kHeight)
    {
    }
};

enum class Kind { kVng, kAhd, kVngStandIn, kAhdStandIn };

// Work memory the method holds for a frame of the camera's largest size.
template <typename T> std::size_t workBytes(const DemosaicContext<T>& ctx, Kind kind)
{
    switch (kind) {
    case Kind::kVng:
    case Kind::kVngStandIn:  // writes straight into the output
        return 0;
    case Kind::kAhd:
        return ahdRowBufferBytes(kWidth, int(sizeof(T)));
    case Kind::kAhdStandIn:
        return ctx.IppWorkImage.size() + ctx.IppAhdBuffer.size();
    }
    return 0;
}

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
    state.counters["work_MB"] = double(workBytes(ctx, kind)) / 1e6;
}

void BM_Vng_RAW8_RGB24(benchmark::State& s) { demosaicFrame<uint8_t>(s, Kind::kVng, 8); }
void BM_Vng_RAW12_RGB48(benchmark::State& s) { demosaicFrame<uint16_t>(s, Kind::kVng, 12); }
void BM_Ahd_RAW8_RGB24(benchmark::State& s) { demosaicFrame<uint8_t>(s, Kind::kAhd, 8); }
void BM_Ahd_RAW12_RGB48(benchmark::State& s) { demosaicFrame<uint16_t>(s, Kind::kAhd, 12); }
void BM_VngStandIn_RAW8_RGB24(benchmark::State& s) { demosaicFrame<uint8_t>(s, Kind::kVngStandIn, 8); }
void BM_VngStandIn_RAW12_RGB48(benchmark::State& s) { demosaicFrame<uint16_t>(s, Kind::kVngStandIn, 12); }
void BM_AhdStandIn_RAW8_RGB24(benchmark::State& s) { demosaicFrame<uint8_t>(s, Kind::kAhdStandIn, 8); }
void BM_AhdStandIn_RAW12_RGB48(benchmark::State& s) { demosaicFrame<uint16_t>(s, Kind::kAhdStandIn, 12); }

PHARNOX_FRAME_BENCHMARK(BM_Vng_RAW8_RGB24);
PHARNOX_FRAME_BENCHMARK(BM_Vng_RAW12_RGB48);
PHARNOX_FRAME_BENCHMARK(BM_Ahd_RAW8_RGB24);
PHARNOX_FRAME_BENCHMARK(BM_Ahd_RAW12_RGB48);
PHARNOX_FRAME_BENCHMARK(BM_VngStandIn_RAW8_RGB24);
PHARNOX_FRAME_BENCHMARK(BM_VngStandIn_RAW12_RGB48);
PHARNOX_FRAME_BENCHMARK(BM_AhdStandIn_RAW8_RGB24);
PHARNOX_FRAME_BENCHMARK(BM_AhdStandIn_RAW12_RGB48);

}  // namespace
}  // namespace pharnox
