// Bilinear and gradient demosaic of the pipeline and the public, handle-less
// deBayerV2 conversion, on a 4096 x 3000 rendered scene, RAW8 to RGB24 and
// RAW12 to RGB48 (and the export's RAW12 to RGB24), single thread, each beside a memcpy of its output frame
// timed in the same rounds.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_support.h"
#include "imaging/demosaic.h"
#include "imaging/demosaic_layout.h"
#include "imaging/pixel_format.h"
#include "pharnox.h"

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
    std::size_t outBytes() const { return out.size() * sizeof(T); }
};

template <typename T> void demosaicFrame(benchmark::State& state, uint8_t method, int bitdepth)
{
    Frame<T> frame(bitdepth);
    DemosaicContext<T> ctx;
    ctx.bitdepth = uint8_t(bitdepth);
    const PhaseChannelTable table = makePhaseChannelTable(false);
    bench::runTimed(state, frame.outBytes(), [&] {
        Demosaic<T>(ctx, 0, kPhaseRggb, table.data(), method, kWidth, kHeight, frame.raw.data(), frame.out.data());
        benchmark::DoNotOptimize(frame.out.data());
    });
}

// The export as an application calls it: no handle, the caller's buffers;
// 16-bit samples to 8-bit output when narrow.
template <typename T> void deBayerV2Frame(benchmark::State& state, int bitdepth, bool narrow = false)
{
    Frame<T> frame(bitdepth);
    const uint8_t pixelBits = sizeof(T) == 1 || narrow ? 24 : 48;
    std::vector<uint8_t> narrowed(narrow ? outputPitch<uint8_t>(kWidth, 3) * kHeight : 0);
    void* out = narrow ? static_cast<void*>(narrowed.data()) : static_cast<void*>(frame.out.data());
    bench::runTimed(state, narrow ? narrowed.size() : frame.outBytes(), [&] {
        Pharnox_deBayerV2(makeFourCC("RGGB"), kWidth, kHeight, frame.raw.data(), out, uint8_t(bitdepth), pixelBits);
        benchmark::DoNotOptimize(out);
    });
}

void BM_DeBayerV2_RAW8_RGB24(benchmark::State& s) { deBayerV2Frame<uint8_t>(s, 8); }
void BM_DeBayerV2_RAW12_RGB48(benchmark::State& s) { deBayerV2Frame<uint16_t>(s, 12); }
void BM_DeBayerV2_RAW12_RGB24(benchmark::State& s) { deBayerV2Frame<uint16_t>(s, 12, true); }
void BM_Bilinear_RAW8_RGB24(benchmark::State& s) { demosaicFrame<uint8_t>(s, kDemosaicBilinear, 8); }
void BM_Gradient_RAW8_RGB24(benchmark::State& s) { demosaicFrame<uint8_t>(s, kDemosaicGradient, 8); }
void BM_Bilinear_RAW12_RGB48(benchmark::State& s) { demosaicFrame<uint16_t>(s, kDemosaicBilinear, 12); }
void BM_Gradient_RAW12_RGB48(benchmark::State& s) { demosaicFrame<uint16_t>(s, kDemosaicGradient, 12); }

PHARNOX_FRAME_BENCHMARK(BM_DeBayerV2_RAW8_RGB24);
PHARNOX_FRAME_BENCHMARK(BM_DeBayerV2_RAW12_RGB48);
PHARNOX_FRAME_BENCHMARK(BM_DeBayerV2_RAW12_RGB24);
PHARNOX_FRAME_BENCHMARK(BM_Bilinear_RAW8_RGB24);
PHARNOX_FRAME_BENCHMARK(BM_Gradient_RAW8_RGB24);
PHARNOX_FRAME_BENCHMARK(BM_Bilinear_RAW12_RGB48);
PHARNOX_FRAME_BENCHMARK(BM_Gradient_RAW12_RGB48);

}  // namespace
}  // namespace pharnox
