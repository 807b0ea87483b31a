// Unsharp mask, mirror, quarter turn and software binning of a 4096 x 3000
// rendered scene, single thread. Each kernel reports its median time per
// frame over the rounds (set-up such as restoring an image that a kernel
// changes in place is not timed) and, as the counter "x_memcpy", that time as
// a multiple of a memcpy of the same frame timed in the same round.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/bench_support.h"
#include "imaging/image_transforms.h"
#include "imaging/pixel_format.h"
#include "imaging/software_binning.h"
#include "imaging/unsharp_mask.h"

namespace pharnox {
namespace {

constexpr int kWidth = 4096;
constexpr int kHeight = 3000;

std::size_t rgb24Bytes(int width, int height)
{
    return samplePitch<uint8_t>(3 * std::size_t(width)) * std::size_t(height);
}

void BM_UnsharpMask_RGB24(benchmark::State& state)
{
    std::vector<uint8_t> image = bench::colourScene<uint8_t>(kWidth, kHeight, 3, 8);
    UsmContext<uint8_t> ctx;
    ctx.strength = 100;
    ctx.radius = int32_t(state.range(0));
    ctx.threshold = 2;
    ctx.comp = 3;
    ctx.simd = 1;
    ctx.MaxWidth = kWidth;
    ctx.MaxHeight = kHeight;
    bench::runTimed(state, image.size(), [&] { ApplyUSM(ctx, image.data(), kWidth, kHeight); });
}

// Arg: 0 the plain loop, 1 the primitive path.
void BM_MirrorLeftRight_RGB24(benchmark::State& state)
{
    std::vector<uint8_t> image = bench::colourScene<uint8_t>(kWidth, kHeight, 3, 8);
    const bool primitive = state.range(0) != 0;
    bench::runTimed(state, image.size(),
                    [&] { MirrorImage(kMirrorLeftRight, kWidth, kHeight, image.data(), 3, primitive); });
}

// Arg: the width of the upright image (4096 x 3000 or 3000 x 4096).
void BM_RotateQuarter_RGB24(benchmark::State& state)
{
    const int w = int(state.range(0)), h = w == kWidth ? kHeight : kWidth;
    const std::vector<uint8_t> upright = bench::colourScene<uint8_t>(w, h, 3, 8);
    std::vector<uint8_t> image(rotateScratchBytes<uint8_t>(w, h, 3)), scratch(image.size());
    bench::runRounds(
        state, rgb24Bytes(w, h), [&] { RotateImage90(image.data(), scratch.data(), w, h, 3); },
        [&] { std::memcpy(image.data(), upright.data(), upright.size()); });
}

// 2 x 2 average binning in place: raw frames keeping the Bayer layout, and
// RGB24; reported against a memcpy of the input frame.
void binTwoByTwo(benchmark::State& state, uint8_t format)
{
    std::vector<uint8_t> original;
    if (format == kFormatRgb888) {
        original = bench::colourScene<uint8_t>(kWidth, kHeight, 3, 8);
    } else if (format == kFormatRaw8) {
        original = bench::bayerScene<uint8_t>(kWidth, kHeight, 8);
    } else {
        const std::vector<uint16_t> raw = bench::bayerScene<uint16_t>(kWidth, kHeight, 12);
        original.resize(raw.size() * 2);
        std::memcpy(original.data(), raw.data(), original.size());
    }
    std::vector<uint8_t> frame = original;
    bench::runRounds(
        state, frame.size(), [&] { SwBin(frame.data(), kWidth, kHeight, 2, SwBinAverage, format, 1); },
        [&] { std::memcpy(frame.data(), original.data(), original.size()); });
}

void BM_Bin2x2_RAW8(benchmark::State& state) { binTwoByTwo(state, kFormatRaw8); }
void BM_Bin2x2_RAW12(benchmark::State& state) { binTwoByTwo(state, kFormatRaw12); }
void BM_Bin2x2_RGB24(benchmark::State& state) { binTwoByTwo(state, kFormatRgb888); }

PHARNOX_FRAME_BENCHMARK(BM_UnsharpMask_RGB24)->Arg(1)->Arg(2)->Arg(5);
PHARNOX_FRAME_BENCHMARK(BM_MirrorLeftRight_RGB24)->Arg(0)->Arg(1);
PHARNOX_FRAME_BENCHMARK(BM_RotateQuarter_RGB24)->Arg(kWidth)->Arg(kHeight);
PHARNOX_FRAME_BENCHMARK(BM_Bin2x2_RAW8);
PHARNOX_FRAME_BENCHMARK(BM_Bin2x2_RAW12);
PHARNOX_FRAME_BENCHMARK(BM_Bin2x2_RGB24);

}  // namespace
}  // namespace pharnox
