// The calibration stages on a 5440 x 3648 frame, one thread: adding a frame
// to a running capture's sums (8-bit and 16-bit samples, four-byte sums),
// the fixed-pattern apply, and the raw frame path with all three
// corrections on against off. Each reports its time relative to a memcpy of
// the frame ("x_memcpy") measured in the same run.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench/bench_support.h"
#include "imaging/pixel_format.h"
#include "pipeline/calibration.h"
#include "pipeline/calibration_maps.h"
#include "pipeline/frame_paths.h"

namespace pharnox {
namespace {

constexpr int32_t kWidth = 5440;
constexpr int32_t kHeight = 3648;
constexpr std::size_t kPixels = std::size_t(kWidth) * kHeight;

using bench::runTimed;

const ModelEntry& benchModel()
{
    static const ModelEntry m = [] {
        ModelEntry e;
        e.v2.name = "BenchCam";
        e.priv.maxWidth = kWidth;
        e.priv.maxHeight = kHeight;
        e.priv.maxBitDepth = 12;
        return e;
    }();
    return m;
}

template <typename T> struct BenchPipe {
    PlPipe<T>* pipe = nullptr;
    explicit BenchPipe(uint8_t format)
    {
        PlDesc d;
        d.model = &benchModel();
        d.format = format;
        d.width = kWidth;
        d.height = kHeight;
        d.bayerPhase = kPhaseRggb;
        d.callbacks.ispMatrix = [](const double*) {};
        d.callbacks.ispWbGains = [](const int32_t*) {};
        d.callbacks.ispLut = [](const void*) {};
        pipe = PL_New<T>(d);
    }
    ~BenchPipe() { PL_Delete(pipe); }
};

// A capture long enough that no round completes it.
template <typename T> void captureAdd(benchmark::State& state, uint8_t format, uint32_t maxValue)
{
    BenchPipe<T> b(format);
    PL_SetFfcStatus(b.pipe, 0xFF0000FFu);
    PL_FfcOnce(b.pipe);
    auto frame = bench::randomSamples<T>(kPixels, maxValue, 1);
    CalibFrame<T> f;
    f.data = frame.data();
    f.width = kWidth;
    f.height = kHeight;
    f.phase = kPhaseRggb;
    runTimed(state, kPixels * sizeof(T), [&] { CalibCapture(b.pipe, CalibKindId::kFfc, f); });
}

void BM_CaptureAdd8(benchmark::State& state)
{
    captureAdd<uint8_t>(state, kFormatRaw8, 255);
}

void BM_CaptureAdd16(benchmark::State& state)
{
    captureAdd<uint16_t>(state, kFormatRaw12, 4095);
}

template <typename T> void fpncApply(benchmark::State& state, uint32_t maxValue)
{
    auto frame = bench::randomSamples<T>(kPixels, maxValue, 2);
    std::vector<int32_t> offsets(kPixels);
    std::mt19937 rng(3);
    for (auto& o : offsets)
        o = int32_t(rng() % 9) - 4;
    runTimed(state, kPixels * sizeof(T), [&] {
        FpncApply<T>(kWidth, kHeight, frame.data(), offsets.data(), maxValue);
        benchmark::DoNotOptimize(frame.data());
    });
}

void BM_FpncApply8(benchmark::State& state)
{
    fpncApply<uint8_t>(state, 255);
}

void BM_FpncApply16(benchmark::State& state)
{
    fpncApply<uint16_t>(state, 4095);
}

// The whole raw path into 24-bit output; with argument 1 the flat-field,
// dark-field and fixed-pattern corrections (maps of the frame's size) run too.
void BM_RawPathCorrections8(benchmark::State& state)
{
    BenchPipe<uint8_t> b(kFormatRaw8);
    if (state.range(0) != 0) {
        const auto flat = bench::randomSamples<uint8_t>(kPixels, 255, 4);
        for (CalibKindId kind : {CalibKindId::kFfc, CalibKindId::kDfc, CalibKindId::kFpnc}) {
            PL_CalibOnce(b.pipe, kind);
            std::vector<uint8_t> copy = flat;
            PL_ProcessRaw<uint8_t>(b.pipe, copy.data(), nullptr, nullptr, nullptr, 0, 0, nullptr);
            PL_SetCalibStatus(b.pipe, kind, kCalibOn);
        }
    }
    const auto scene = bench::bayerScene<uint8_t>(kWidth, kHeight, 8);
    std::vector<uint8_t> frame = scene;
    std::vector<uint8_t> out(PL_OutputBytes(kWidth, kHeight, 3, 1));
    bench::runRounds(
        state, out.size(),
        [&] { PL_ProcessRaw<uint8_t>(b.pipe, frame.data(), out.data(), nullptr, nullptr, 0, 0, nullptr); },
        [&] { frame = scene; });
}

PHARNOX_FRAME_BENCHMARK(BM_CaptureAdd8);
PHARNOX_FRAME_BENCHMARK(BM_CaptureAdd16);
PHARNOX_FRAME_BENCHMARK(BM_FpncApply8);
PHARNOX_FRAME_BENCHMARK(BM_FpncApply16);
PHARNOX_FRAME_BENCHMARK(BM_RawPathCorrections8)->Arg(0)->Arg(1);

}  // namespace
}  // namespace pharnox
