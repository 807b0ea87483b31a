// Colour stage, LUT application and histograms on a 4096 x 3000 rendered
// scene, one thread, each reported with its time relative to a memcpy of the
// frame measured in the same rounds ("x_memcpy").
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "imaging/color_stage.h"
#include "imaging/histogram.h"
#include "imaging/hue_saturation.h"
#include "imaging/level_range_lut.h"
#include "imaging/lut_apply.h"
#include "imaging/pixel_format.h"
#include "imaging/tone_lut.h"
#include "platform/aligned_buffer.h"

namespace pharnox {
namespace {

constexpr int kWidth = 4096;
constexpr int kHeight = 3000;
constexpr int kDepth16 = 12;

// The rendered scene as an image of comp samples, or as a raw frame (comp 1).
template <typename T> plat::AlignedBuffer sceneImage(int comp, int bits)
{
    const std::vector<T> scene = comp == 1 ? bench::bayerScene<T>(kWidth, kHeight, bits)
                                           : bench::colourScene<T>(kWidth, kHeight, comp, bits);
    plat::AlignedBuffer b(scene.size() * sizeof(T));
    std::memcpy(b.data(), scene.data(), b.size());
    return b;
}

using bench::runTimed;

template <typename T> std::unique_ptr<LutContext<T>> makeContext(int comp)
{
    auto ctx = std::make_unique<LutContext<T>>();
    ctx->bitdepth = sizeof(T) == 1 ? 8 : kDepth16;
    ctx->comp = uint8_t(comp);
    ctx->ipplut = 1;
    const uint8_t low[4] = {16, 16, 16, 16}, high[4] = {235, 235, 235, 235};
    CalcLevelRangeLut(*ctx, low, high, false);
    return ctx;
}

constexpr int kBits8 = 8;
template <typename T> constexpr int bitsOf()
{
    return sizeof(T) == 1 ? kBits8 : kDepth16;
}

// Colour stage with the matrix and the tone LUT (hue, saturation and gamma
// all away from neutral): the heaviest colour kernel.
template <typename T> void BM_ToneColour(benchmark::State& state)
{
    auto ctx = makeContext<T>(3);
    LutParams params;
    params.Hue = 20;
    params.Saturation = 160;
    params.Gamma = 80;
    CalcHueSatMatrix(*ctx, params, IspCallbacks{});
    UpdateLut(*ctx, params, IspCallbacks{});
    const std::size_t bytes = imageRowPitch(kWidth, 3, sizeof(T)) * kHeight;
    plat::AlignedBuffer image = sceneImage<T>(3, bitsOf<T>());
    const LutTablesPtr<T> tables = ctx->tables();
    runTimed(state, bytes, [&] { ApplyColor(*ctx, *tables, params, true, image.as<T>(), kWidth, kHeight); });
}
PHARNOX_FRAME_BENCHMARK(BM_ToneColour<uint8_t>)->Name("BM_ToneColourRgb24");
PHARNOX_FRAME_BENCHMARK(BM_ToneColour<uint16_t>)->Name("BM_ToneColourRgb48");

// The colour level stage: arg 0 the plain loop, 1 the primitive path.
template <typename T> void BM_LevelLut(benchmark::State& state)
{
    auto ctx = makeContext<T>(3);
    const std::size_t bytes = imageRowPitch(kWidth, 3, sizeof(T)) * kHeight;
    plat::AlignedBuffer image = sceneImage<T>(3, bitsOf<T>());
    const bool primitive = state.range(0) != 0;
    runTimed(state, bytes, [&] {
        const LutTablesPtr<T> t = ctx->tables();
        if (primitive && ApplyLevelIpp(*ctx, *t, kWidth, kHeight, image.as<T>(), 0))
            return;
        ApplyChannelLut(t->ChannelLevelLuts[0].data(), t->ChannelLevelLuts[1].data(), t->ChannelLevelLuts[2].data(),
                        kWidth, kHeight, image.as<T>(), 3, false);
    });
}
PHARNOX_FRAME_BENCHMARK(BM_LevelLut<uint8_t>)->Name("BM_LevelLutRgb24")->Arg(0)->Arg(1);
PHARNOX_FRAME_BENCHMARK(BM_LevelLut<uint16_t>)->Name("BM_LevelLutRgb48")->Arg(0)->Arg(1);

// The 256-bin grey histogram of a raw frame.
template <typename T> void BM_HistogramRaw(benchmark::State& state)
{
    auto ctx = makeContext<T>(1);
    const std::size_t bytes = std::size_t(kWidth) * kHeight * sizeof(T);
    plat::AlignedBuffer frame = sceneImage<T>(1, bitsOf<T>());
    auto hist = std::make_unique<HistogramState>();
    runTimed(state, bytes, [&] {
        CalcHistogram(*ctx, *hist, true, frame.as<T>(), kWidth, kHeight, true, hist->BandHistograms[0]);
    });
}
PHARNOX_FRAME_BENCHMARK(BM_HistogramRaw<uint8_t>)->Name("BM_HistogramRaw8");
PHARNOX_FRAME_BENCHMARK(BM_HistogramRaw<uint16_t>)->Name("BM_HistogramRaw16");

void ignoreBins(const uint32_t* bins, uint32_t, void*)
{
    benchmark::DoNotOptimize(bins[0]);
}

// The full-depth grey histogram of a raw frame.
template <typename T> void BM_HistogramV2Raw(benchmark::State& state)
{
    auto ctx = makeContext<T>(1);
    const std::size_t bytes = std::size_t(kWidth) * kHeight * sizeof(T);
    plat::AlignedBuffer frame = sceneImage<T>(1, bitsOf<T>());
    runTimed(state, bytes,
             [&] { CalcHistogramV2(*ctx, frame.as<T>(), kWidth, kHeight, true, &ignoreBins, nullptr); });
}
PHARNOX_FRAME_BENCHMARK(BM_HistogramV2Raw<uint8_t>)->Name("BM_HistogramV2Raw8");
PHARNOX_FRAME_BENCHMARK(BM_HistogramV2Raw<uint16_t>)->Name("BM_HistogramV2Raw16");

// The full-depth histogram of an RGB24 image: three blocks of 256 bins;
// reported against a memcpy of the input frame.
void BM_HistogramV2Rgb24(benchmark::State& state)
{
    auto ctx = makeContext<uint8_t>(3);
    const std::size_t bytes = imageRowPitch(kWidth, 3, 1) * kHeight;
    plat::AlignedBuffer image = sceneImage<uint8_t>(3, 8);
    runTimed(state, bytes, [&] { CalcHistogramV2(*ctx, image.data(), kWidth, kHeight, false, &ignoreBins, nullptr); });
}
PHARNOX_FRAME_BENCHMARK(BM_HistogramV2Rgb24);

}  // namespace
}  // namespace pharnox
