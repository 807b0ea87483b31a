// Pixel kernels on a 4096 x 3000 frame, one thread: each family with the
// switch off (scalar) and on (the best form this processor has), each
// reported with its time relative to a memcpy of its output frame measured in
// the same run ("x_memcpy").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "bench/bench_support.h"
#include "imaging/pixel_format.h"
#include "imaging/pixel_kernels.h"
#include "platform/aligned_buffer.h"

namespace pharnox {
namespace {

constexpr int kWidth = 4096;
constexpr int kHeight = 3000;

// Fills the buffer from a Mersenne Twister with a fixed seed, so a benchmark sees the same bytes
// in each run and for both switch settings. The fill also touches the memory before timing starts,
// which keeps first-use page faults out of the rounds.
plat::AlignedBuffer randomBuffer(std::size_t bytes, uint32_t seed)
{
    plat::AlignedBuffer b(bytes);
    std::mt19937 rng(seed);
    // Each draw supplies four bytes. The min trims the last copy when the size is not a multiple
    // of four: for 10 bytes, the step at i = 8 copies only 2, where a full copy would write past
    // the end.
    for (std::size_t i = 0; i < bytes; i += 4) {
        const uint32_t v = rng();
        std::memcpy(b.data() + i, &v, std::min<std::size_t>(4, bytes - i));
    }
    return b;
}

using bench::runTimed;

// Needs a benchmark registered with an Arg, since range(0) has no value otherwise; 0 selects the
// scalar form.
bool simdArg(const benchmark::State& state)
{
    return state.range(0) != 0;
}

// These sizes stay above the registrations because BM_Memcpy's Arg values read them during static
// initialisation, which runs in order of definition within a file.
const std::size_t kRgb24Bytes = imageRowPitch(kWidth, 3, 1) * kHeight;
const std::size_t kRgb48Bytes = imageRowPitch(kWidth, 3, 2) * kHeight;
// One byte per pixel: 4096 * 3000 = 12,288,000. The flat-field gain table also uses this as its
// pixel count.
const std::size_t kRaw8Bytes = std::size_t(kWidth) * kHeight;
const std::size_t kRaw16Bytes = kRaw8Bytes * 2;

void BM_Memcpy(benchmark::State& state)
{
    const std::size_t bytes = std::size_t(state.range(0));
    plat::AlignedBuffer src = randomBuffer(bytes, 1);
    plat::AlignedBuffer dst = randomBuffer(bytes, 2);
    runTimed(state, bytes, [&] { std::memcpy(dst.data(), src.data(), bytes); });
}
// Here the argument is a byte count, not the vector switch, so this benchmark must not call
// simdArg.
PHARNOX_FRAME_BENCHMARK(BM_Memcpy)->Arg(int64_t(kRaw8Bytes))->Arg(int64_t(kRaw16Bytes))->Arg(int64_t(kRgb48Bytes));

void BM_Negative8Rgb24(benchmark::State& state)
{
    plat::AlignedBuffer image = randomBuffer(kRgb24Bytes, 2);
    // The kernel works in place and the image is not restored, so each round starts from the
    // previous round's output.
    runTimed(state, kRgb24Bytes, [&] { NegativeImage(image.data(), kWidth, kHeight, 3, simdArg(state)); });
}
PHARNOX_FRAME_BENCHMARK(BM_Negative8Rgb24)->Arg(0)->Arg(1);

void BM_Negative16Rgb48(benchmark::State& state)
{
    plat::AlignedBuffer image = randomBuffer(kRgb48Bytes, 3);
    runTimed(state, kRgb48Bytes,
             [&] { NegativeImage(image.as<uint16_t>(), kWidth, kHeight, 3, 12, simdArg(state)); });
}
PHARNOX_FRAME_BENCHMARK(BM_Negative16Rgb48)->Arg(0)->Arg(1);

void BM_SubOffsetRaw16(benchmark::State& state)
{
    plat::AlignedBuffer frame = randomBuffer(kRaw16Bytes, 4);
    // The offset is taken from the same buffer every round, so the sample values change as the
    // rounds go on.
    runTimed(state, kRaw16Bytes, [&] { subOffset16(frame.as<uint16_t>(), kWidth, kHeight, 16, simdArg(state)); });
}
PHARNOX_FRAME_BENCHMARK(BM_SubOffsetRaw16)->Arg(0)->Arg(1);

void BM_ShiftBits16(benchmark::State& state)
{
    plat::AlignedBuffer frame = randomBuffer(kRaw16Bytes, 5);
    runTimed(state, kRaw16Bytes, [&] { ShiftBits16(frame.as<uint16_t>(), kWidth, kHeight, 4, simdArg(state)); });
}
PHARNOX_FRAME_BENCHMARK(BM_ShiftBits16)->Arg(0)->Arg(1);

void BM_DarkFrame8(benchmark::State& state)
{
    plat::AlignedBuffer frame = randomBuffer(kRaw8Bytes, 6);
    // The seed differs from the frame's because equal seeds would give identical buffers, an input
    // unlike a real frame and its dark frame.
    plat::AlignedBuffer dark = randomBuffer(kRaw8Bytes, 7);
    runTimed(state, kRaw8Bytes, [&] { ApplyDfc(kWidth, kHeight, frame.data(), dark.data(), simdArg(state)); });
}
PHARNOX_FRAME_BENCHMARK(BM_DarkFrame8)->Arg(0)->Arg(1);

void BM_DarkFrame16(benchmark::State& state)
{
    plat::AlignedBuffer frame = randomBuffer(kRaw16Bytes, 8);
    plat::AlignedBuffer dark = randomBuffer(kRaw16Bytes, 9);
    runTimed(state, kRaw16Bytes, [&] {
        ApplyDfc(kWidth, kHeight, frame.as<uint16_t>(), dark.as<uint16_t>(), simdArg(state));
    });
}
PHARNOX_FRAME_BENCHMARK(BM_DarkFrame16)->Arg(0)->Arg(1);

void BM_BlackMono8(benchmark::State& state)
{
    plat::AlignedBuffer frame = randomBuffer(kRaw8Bytes, 10);
    runTimed(state, kRaw8Bytes, [&] { subMonoBlack(kWidth, kHeight, frame.data(), 3, simdArg(state)); });
}
PHARNOX_FRAME_BENCHMARK(BM_BlackMono8)->Arg(0)->Arg(1);

void BM_BlackMono16(benchmark::State& state)
{
    plat::AlignedBuffer frame = randomBuffer(kRaw16Bytes, 11);
    runTimed(state, kRaw16Bytes,
             [&] { subMonoBlack(kWidth, kHeight, frame.as<uint16_t>(), 16, simdArg(state)); });
}
PHARNOX_FRAME_BENCHMARK(BM_BlackMono16)->Arg(0)->Arg(1);

// Builds one 32-bit gain per pixel, so the same table serves the 8-bit and 16-bit frames. Values
// run from 3500 to 4999, as the remainder is at most 1499.
plat::AlignedBuffer gainTable()
{
    // Four bytes per gain make 49,152,000 bytes, four times the RAW8 frame. The flat-field ratios
    // still compare with a memcpy of the frame alone.
    plat::AlignedBuffer gains(kRaw8Bytes * 4);
    std::mt19937 rng(12);
    for (std::size_t i = 0; i < kRaw8Bytes; ++i)
        gains.as<uint32_t>()[i] = 3500 + rng() % 1500;
    return gains;
}

void BM_FlatField8(benchmark::State& state)
{
    plat::AlignedBuffer frame = randomBuffer(kRaw8Bytes, 13);
    plat::AlignedBuffer gains = gainTable();
    runTimed(state, kRaw8Bytes,
             [&] { ApplyFfc(kWidth, kHeight, frame.data(), gains.as<uint32_t>(), simdArg(state)); });
}
PHARNOX_FRAME_BENCHMARK(BM_FlatField8)->Arg(0)->Arg(1);

void BM_FlatField16(benchmark::State& state)
{
    plat::AlignedBuffer frame = randomBuffer(kRaw16Bytes, 14);
    plat::AlignedBuffer gains = gainTable();
    runTimed(state, kRaw16Bytes, [&] {
        ApplyFfc(kWidth, kHeight, frame.as<uint16_t>(), 12, gains.as<uint32_t>(), simdArg(state));
    });
}
PHARNOX_FRAME_BENCHMARK(BM_FlatField16)->Arg(0)->Arg(1);

void BM_NarrowRgb48ToRgb24(benchmark::State& state)
{
    plat::AlignedBuffer src = randomBuffer(kRgb48Bytes, 15);
    plat::AlignedBuffer dst = randomBuffer(kRgb24Bytes, 22);
    // The byte count is that of the 8-bit output, not of the wider source. The source is a
    // separate buffer, so every round narrows the same samples.
    runTimed(state, kRgb24Bytes, [&] {
        NarrowTo8(src.as<uint16_t>(), dst.data(), kWidth, kHeight, 3, 12, simdArg(state));
    });
}
PHARNOX_FRAME_BENCHMARK(BM_NarrowRgb48ToRgb24)->Arg(0)->Arg(1);

void BM_UsmCombineRgb24(benchmark::State& state)
{
    plat::AlignedBuffer src = randomBuffer(kRgb24Bytes, 16);
    // The blur is independent noise, not a smoothed copy of the source, so the two differ far more
    // than they would in a real picture.
    plat::AlignedBuffer blur = randomBuffer(kRgb24Bytes, 17);
    plat::AlignedBuffer dst = randomBuffer(kRgb24Bytes, 22);
    runTimed(state, kRgb24Bytes, [&] {
        usmCombine(src.data(), blur.data(), dst.data(), kWidth, kHeight, 3, 128, 4, simdArg(state));
    });
}
PHARNOX_FRAME_BENCHMARK(BM_UsmCombineRgb24)->Arg(0)->Arg(1);

void BM_UsmCombineRgb48(benchmark::State& state)
{
    plat::AlignedBuffer src = randomBuffer(kRgb48Bytes, 18);
    plat::AlignedBuffer blur = randomBuffer(kRgb48Bytes, 19);
    plat::AlignedBuffer dst = randomBuffer(kRgb48Bytes, 23);
    runTimed(state, kRgb48Bytes, [&] {
        usmCombine(src.as<uint16_t>(), blur.as<uint16_t>(), dst.as<uint16_t>(), kWidth, kHeight, 3, 128, 4, 16,
                   simdArg(state));
    });
}
PHARNOX_FRAME_BENCHMARK(BM_UsmCombineRgb48)->Arg(0)->Arg(1);

// The clamp has no switch: always the best vector form.
void BM_ClampBits16Rgb48(benchmark::State& state)
{
    plat::AlignedBuffer image = randomBuffer(kRgb48Bytes, 20);
    // Clamping in place leaves nothing out of range after the first round, so later rounds measure
    // the pass over samples already within the limit.
    runTimed(state, kRgb48Bytes, [&] { clampBits16(image.as<uint16_t>(), kWidth, kHeight, 3, 12); });
}
PHARNOX_FRAME_BENCHMARK(BM_ClampBits16Rgb48);

// Unpacking in place overwrites the packed data; later iterations unpack the
// result again, which costs the same.
void BM_UnpackRaw12(benchmark::State& state)
{
    // The buffer is sized for the unpacked result, two bytes per pixel. Packed 12-bit samples need
    // only 1.5, or 18,432,000 of the 24,576,000 bytes, and the rest is room to expand in place.
    plat::AlignedBuffer frame = randomBuffer(kRaw16Bytes, 21);
    runTimed(state, kRaw16Bytes, [&] { unpackRaw12Samples(frame.data(), kWidth, kHeight, simdArg(state)); });
}
PHARNOX_FRAME_BENCHMARK(BM_UnpackRaw12)->Arg(0)->Arg(1);

}  // namespace
}  // namespace pharnox
