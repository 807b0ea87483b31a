/*
 * Checks the vector pixel kernels against their scalar references, and checks which form the
 * dispatch picks for a given set of processor features. A table describes each kernel family by
 * its buffer sizes, its expected forms and a function that runs it. The fuzz tests force a feature
 * set, draw random parameters and shapes, run both forms on equal guarded copies and compare every
 * byte. The remaining tests pin fixed answers, refusals, the SIMD switch and the padding of rows.
 * The forced features and the last recorded kernel form outlive a single call, so the features are
 * reset after each use and the form is read right after the call it belongs to.
 */
#include "imaging/pixel_kernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/pixel_format.h"
#include "imaging/pixel_kernels_forms.h"
#include "platform/aligned_buffer.h"
#include "platform/cpu_features.h"
#include "sdk/log.h"

namespace pharnox {
namespace {

using plat::CpuFeatures;

// The processors the dispatch is checked on: the build machine as it is, and
// the same machine with the newer features hidden.
enum class Cpu { kAvx2, kSse41, kSsse3, kSse2 };

// These names become part of the gtest parameter names, so they must stay unique and free of
// spaces and punctuation.
const char* cpuName(Cpu cpu)
{
    switch (cpu) {
    case Cpu::kAvx2: return "Avx2";
    case Cpu::kSse41: return "Sse41";
    case Cpu::kSsse3: return "Ssse3";
    case Cpu::kSse2: return "Sse2";
    }
    return "";
}

// False when the build machine cannot run that feature set.
bool cpuFeaturesFor(Cpu cpu, CpuFeatures& out)
{
    const CpuFeatures& real = plat::detectedCpuFeatures();
    CpuFeatures f;
    // The smaller sets are built from flags copied one by one from the real machine, so forcing
    // them never claims an instruction set the processor lacks.
    f.sse2 = real.sse2;
    switch (cpu) {
    case Cpu::kAvx2:
        f = real;
        break;
    case Cpu::kSse41:
        f.ssse3 = real.ssse3;
        f.sse41 = real.sse41;
        break;
    case Cpu::kSsse3:
        f.ssse3 = real.ssse3;
        break;
    case Cpu::kSse2:
        break;
    }
    // Written even when the answer is false, so callers must test the result before forcing the
    // set.
    out = f;
    switch (cpu) {
    case Cpu::kAvx2: return real.avx2;
    // SSSE3 is required as well, since on this processor the Narrow family is expected to take its
    // SSSE3 form.
    case Cpu::kSse41: return real.sse41 && real.ssse3;
    case Cpu::kSsse3: return real.ssse3;
    case Cpu::kSse2: return real.sse2;
    }
    return false;
}

// Ties a forced feature set to a scope, so that an early return from a failed assertion still
// resets it. The destructor does not bring back an earlier forced set, so two of these must not be
// nested.
class ForcedCpu {
public:
    explicit ForcedCpu(const CpuFeatures& f) { plat::forceCpuFeaturesForTest(f); }
    ~ForcedCpu() { plat::resetCpuFeaturesForTest(); }
};

// A region of `bytes` bytes at `offset` from a 256-byte boundary, with random
// guard bytes on both sides.
class Guarded {
public:
    // As wide as two 32-byte AVX2 stores, so a kernel that runs a whole block past its end still
    // lands in the guard. As a multiple of 32 it also leaves the alignment of the region to the
    // offset alone.
    static constexpr std::size_t kGuard = 64;

    Guarded(std::size_t bytes, std::size_t offset, std::mt19937& rng)
        : buffer_(kGuard + offset + bytes + kGuard), offset_(kGuard + offset), bytes_(bytes)
    {
        for (std::size_t i = 0; i < buffer_.size(); ++i)
            buffer_.data()[i] = uint8_t(rng());
        // The snapshot is taken before any kernel runs; guardsIntact() compares against it later.
        original_.assign(buffer_.data(), buffer_.data() + buffer_.size());
    }
    // Keeps the offset as well as the bytes, so the copy has the same alignment and the same
    // guards. That makes a whole-buffer comparison of the two results meaningful.
    Guarded(const Guarded& other) : buffer_(other.buffer_.size()), offset_(other.offset_), bytes_(other.bytes_)
    {
        std::memcpy(buffer_.data(), other.buffer_.data(), buffer_.size());
        original_ = other.original_;
    }

    uint8_t* data() { return buffer_.data() + offset_; }
    template <typename T> T* as() { return reinterpret_cast<T*>(data()); }

    // Compares just the bytes before and after the region; changes inside it are the kernel's own
    // output.
    bool guardsIntact() const
    {
        const uint8_t* b = buffer_.data();
        const std::size_t end = offset_ + bytes_;
        return std::memcmp(b, original_.data(), offset_) == 0 &&
               std::memcmp(b + end, original_.data() + end, buffer_.size() - end) == 0;
    }
    // Covers the guards too. Both objects must have the same size, as a copy and its source do,
    // because the length is taken from this one.
    bool sameAs(const Guarded& other) const
    {
        return std::memcmp(buffer_.data(), other.buffer_.data(), buffer_.size()) == 0;
    }
    // The index counts from the start of the region, not of the buffer. It also returns 0 when
    // nothing differs, so it means something only after sameAs() has failed, and checkCase() asks
    // for it after both guards have passed.
    std::size_t firstDifference(const Guarded& other) const
    {
        for (std::size_t i = 0; i < buffer_.size(); ++i)
            if (buffer_.data()[i] != other.buffer_.data()[i])
                return i - offset_;
        return 0;
    }

private:
    plat::AlignedBuffer buffer_;
    std::vector<uint8_t> original_;
    std::size_t offset_;
    std::size_t bytes_;
};

// Random parameters of one case, the same for the vector and the scalar call.
struct Params {
    int bitdepth;
    uint16_t value;
    int shift;
    int strength;
    int threshold;
};

// The order of the draws is part of the seeded sequence: adding or moving one changes all the
// cases that follow.
Params randomParams(std::mt19937& rng)
{
    static const int kStrengths[] = {0, 1, 64, 128, 500, 640, 100000};
    static const int kThresholds[] = {0, 10, 255};
    Params p;
    // 8 to 16 bits. The sample values themselves are not limited to the depth, so kernels also
    // meet samples above their nominal maximum.
    p.bitdepth = 8 + int(rng() % 9);
    // Small offsets and black levels are the usual ones; large ones reach the clamp.
    p.value = (rng() % 2) ? uint16_t(rng() % 64) : uint16_t(rng());
    // Stays at 0 to 15, below the width of a 16-bit sample.
    p.shift = int(rng() % 16);
    p.strength = kStrengths[rng() % 7];
    // Three draws in four take a value from the table; the rest are 0 to 299 and so can exceed the
    // largest 8-bit difference.
    p.threshold = (rng() % 4) ? kThresholds[rng() % 3] : int(rng() % 300);
    return p;
}

struct Shape {
    int width;
    int height;
    int comp;
};

std::size_t pitch8(const Shape& s)
{
    return imageRowPitch(s.width, s.comp, 1);
}
// Counted in samples, not bytes: 5 pixels of 3 samples take 30 bytes, padded to 32, which gives
// 16. The byte pitch is a multiple of 4, so the halving is exact.
std::size_t pitch16(const Shape& s)
{
    return imageRowPitch(s.width, s.comp, 2) / 2;
}
// For the families whose buffers are one unbroken run without row padding.
std::size_t pixels(const Shape& s)
{
    return std::size_t(s.width) * std::size_t(s.height);
}

// One kernel family as the dispatch sees it: the buffer it writes, the buffer
// it reads besides (if any), and the form each processor should get.
struct Family {
    const char* name;
    // Must be a power of two: it is the step of the start offsets and serves as a mask when they
    // are rounded.
    std::size_t outSample;  // bytes per sample of the written buffer
    std::size_t inSample;   // bytes per sample of the extra input (0: none)
    bool inSameOffset;      // the extra input must share the output's alignment
    bool evenPixels;        // needs an even pixel count
    bool usesComp;          // an image kernel with samples per pixel
    // Indexed by the numeric value of Cpu, so the enumerators and these four columns must keep the
    // same order.
    KernelForm expected[4]; // on Cpu::kAvx2, kSse41, kSsse3, kSse2
    // Both size functions return bytes, padding included, whatever the sample type.
    std::size_t (*outBytes)(const Shape&);
    std::size_t (*inBytes)(const Shape&);
    // Runs the family; simd false must give the scalar reference.
    void (*run)(uint8_t* out, uint8_t* in, const Shape&, const Params&, bool simd);
};

constexpr KernelForm A = KernelForm::kAvx2;
constexpr KernelForm S41 = KernelForm::kSse41;
constexpr KernelForm S3 = KernelForm::kSsse3;
constexpr KernelForm S2 = KernelForm::kSse2;
constexpr KernelForm Sc = KernelForm::kScalar;

// Gives families without an extra input an empty region. It is still allocated and passed, and
// their run functions ignore it.
std::size_t noBytes(const Shape&)
{
    return 0;
}

// The fields are filled by position, and the row number is the test parameter. The run functions
// capture nothing, which lets them convert to plain function pointers.
const Family kFamilies[] = {
    {"Negative8", 1, 0, false, false, true, {A, S2, S2, S2},
     [](const Shape& s) { return pitch8(s) * s.height; }, noBytes,
     [](uint8_t* out, uint8_t*, const Shape& s, const Params&, bool simd) {
         NegativeImage(out, s.width, s.height, s.comp, simd);
     }},
    {"Negative16", 2, 0, false, false, true, {A, S2, S2, S2},
     [](const Shape& s) { return pitch16(s) * s.height * 2; }, noBytes,
     [](uint8_t* out, uint8_t*, const Shape& s, const Params& p, bool simd) {
         NegativeImage(reinterpret_cast<uint16_t*>(out), s.width, s.height, s.comp, p.bitdepth, simd);
     }},
    {"SubOffset", 2, 0, false, false, false, {A, S2, S2, S2},
     [](const Shape& s) { return imageRowPitch(s.width, 1, 2) * s.height; }, noBytes,
     [](uint8_t* out, uint8_t*, const Shape& s, const Params& p, bool simd) {
         // Rows are padded here: width 3 is 6 bytes of samples in a row of 8. Whatever the kernel
         // does with the spare sample, the scalar form must do too.
         subOffset16(reinterpret_cast<uint16_t*>(out), s.width, s.height, p.value, simd);
     }},
    {"ShiftBits16", 2, 0, false, false, false, {A, S2, S2, S2},
     [](const Shape& s) { return imageRowPitch(s.width, 1, 2) * s.height; }, noBytes,
     [](uint8_t* out, uint8_t*, const Shape& s, const Params& p, bool simd) {
         ShiftBits16(reinterpret_cast<uint16_t*>(out), s.width, s.height, p.shift, simd);
     }},
    {"DarkFrame8", 1, 1, true, false, false, {A, S2, S2, S2},
     [](const Shape& s) { return pixels(s); }, [](const Shape& s) { return pixels(s); },
     [](uint8_t* out, uint8_t* in, const Shape& s, const Params&, bool simd) {
         // The written buffer is the frame and the extra input the dark frame. The two must share
         // an alignment, or the kernel refuses and the form check would see the scalar loop.
         ApplyDfc(s.width, s.height, out, in, simd);
     }},
    {"DarkFrame16", 2, 2, true, false, false, {A, S41, S2, S2},
     [](const Shape& s) { return pixels(s) * 2; }, [](const Shape& s) { return pixels(s) * 2; },
     [](uint8_t* out, uint8_t* in, const Shape& s, const Params&, bool simd) {
         ApplyDfc(s.width, s.height, reinterpret_cast<uint16_t*>(out), reinterpret_cast<const uint16_t*>(in), simd);
     }},
    {"BlackMono8", 1, 0, false, false, false, {A, S2, S2, S2},
     [](const Shape& s) { return pixels(s); }, noBytes,
     [](uint8_t* out, uint8_t*, const Shape& s, const Params& p, bool simd) {
         subMonoBlack(s.width, s.height, out, p.value, simd);
     }},
    {"BlackMono16", 2, 0, false, false, false, {A, S41, Sc, Sc},
     [](const Shape& s) { return pixels(s) * 2; }, noBytes,
     [](uint8_t* out, uint8_t*, const Shape& s, const Params& p, bool simd) {
         // Without SSE4.1 the kernel refuses and the caller's loop does the work, hence the scalar
         // form in the last two columns.
         subMonoBlack(s.width, s.height, reinterpret_cast<uint16_t*>(out), p.value, simd);
     }},
    {"FlatField8", 1, 4, false, false, false, {A, S41, Sc, Sc},
     [](const Shape& s) { return pixels(s); }, [](const Shape& s) { return pixels(s) * 4; },
     [](uint8_t* out, uint8_t* in, const Shape& s, const Params&, bool simd) {
         // One 32-bit gain per pixel, whatever the sample size. The gains are random over all 32
         // bits, so very large products are covered as well.
         ApplyFfc(s.width, s.height, out, reinterpret_cast<const uint32_t*>(in), simd);
     }},
    {"FlatField16", 2, 4, false, false, false, {A, S41, Sc, Sc},
     [](const Shape& s) { return pixels(s) * 2; }, [](const Shape& s) { return pixels(s) * 4; },
     [](uint8_t* out, uint8_t* in, const Shape& s, const Params& p, bool simd) {
         ApplyFfc(s.width, s.height, reinterpret_cast<uint16_t*>(out), p.bitdepth,
                  reinterpret_cast<const uint32_t*>(in), simd);
     }},
    {"Narrow", 1, 2, false, false, true, {A, S3, S3, Sc},
     [](const Shape& s) { return pitch8(s) * s.height; }, [](const Shape& s) { return pitch16(s) * s.height * 2; },
     [](uint8_t* out, uint8_t* in, const Shape& s, const Params& p, bool simd) {
         // The two pitches are padded separately. For 10 pixels of 3 samples an output row is 32
         // bytes while an input row is 30 samples, so one running index cannot serve both across
         // rows.
         NarrowTo8(reinterpret_cast<const uint16_t*>(in), out, s.width, s.height, s.comp, p.bitdepth, simd);
     }},
    // The input holds the unsharpened image followed by the blurred one.
    {"UsmCombine8", 1, 1, false, false, true, {A, Sc, Sc, Sc},
     [](const Shape& s) { return pitch8(s) * s.height; }, [](const Shape& s) { return pitch8(s) * s.height * 2; },
     [](uint8_t* out, uint8_t* in, const Shape& s, const Params& p, bool simd) {
         // The second image starts one full padded image after the first, which is why the input
         // is twice the output's size.
         usmCombine(in, in + pitch8(s) * s.height, out, s.width, s.height, s.comp, p.strength, p.threshold, simd);
     }},
    {"UsmCombine16", 2, 2, false, false, true, {A, Sc, Sc, Sc},
     [](const Shape& s) { return pitch16(s) * s.height * 2; },
     [](const Shape& s) { return pitch16(s) * s.height * 4; },
     [](uint8_t* out, uint8_t* in, const Shape& s, const Params& p, bool simd) {
         const uint16_t* src = reinterpret_cast<const uint16_t*>(in);
         // src counts in 16-bit samples, so the step to the blurred image is pitch16 x height,
         // while the size above counts 4 bytes per sample position, 2 for each image.
         usmCombine(src, src + pitch16(s) * s.height, reinterpret_cast<uint16_t*>(out), s.width, s.height, s.comp,
                    p.strength, p.threshold, p.bitdepth, simd);
     }},
    // The clamp has no switch; its reference is called directly.
    {"ClampBits16", 2, 0, false, false, true, {A, S41, S2, S2},
     [](const Shape& s) { return pitch16(s) * s.height * 2; }, noBytes,
     [](uint8_t* out, uint8_t*, const Shape& s, const Params& p, bool simd) {
         uint16_t* image = reinterpret_cast<uint16_t*>(out);
         if (simd)
             clampBits16(image, s.width, s.height, s.comp, p.bitdepth);
         else
             scalar::clampImage(image, s.width, s.height, s.comp, p.bitdepth);
     }},
    {"UnpackRaw12", 1, 0, false, true, false, {S41, S41, Sc, Sc},
     [](const Shape& s) { return pixels(s) * 2; }, noBytes,
     [](uint8_t* out, uint8_t*, const Shape& s, const Params&, bool simd) {
         // Unpacks in place: the packed data fills the first 3 bytes of every 4, and the buffer is
         // sized for the unpacked 2 bytes per pixel. Two pixels share three bytes, hence the even
         // count. The sample size of 1 makes the run start at odd addresses too.
         unpackRaw12Samples(out, s.width, s.height, simd);
     }},
};

KernelForm expectedForm(const Family& f, Cpu cpu)
{
    return f.expected[int(cpu)];
}

// Runs one case through the vector dispatch and the scalar reference on equal
// copies; both must agree to the byte, guards included, and the dispatch must
// have taken the expected form.
void checkCase(const Family& f, Cpu cpu, const Shape& shape, std::size_t offset, std::mt19937& rng)
{
    const Params params = randomParams(rng);
    // Gives the input an alignment unrelated to the output's, rounded down to its own sample size.
    // With offset 2 and 4-byte gains, 2 x 7 + 5 = 19 becomes 16. A sample size of 0 masks nothing.
    const std::size_t inOffset = f.inSameOffset ? offset : ((offset * 7 + 5) % 64) & ~(f.inSample ? f.inSample - 1 : 0);
    Guarded vectorOut(f.outBytes(shape), offset, rng);
    Guarded scalarOut(vectorOut);
    Guarded in(f.inBytes(shape), inOffset, rng);

    // Without this, a form left over from an earlier case could satisfy the check below.
    clearLastKernelForm();
    f.run(vectorOut.data(), in.data(), shape, params, true);
    // Read before the scalar run, which records a form of its own.
    const KernelForm form = lastKernelForm();
    f.run(scalarOut.data(), in.data(), shape, params, false);

    const std::string where = std::string(f.name) + " on " + cpuName(cpu) + ": width " +
                              std::to_string(shape.width) + ", height " + std::to_string(shape.height) +
                              ", comp " + std::to_string(shape.comp) + ", offset " + std::to_string(offset);
    // Holds for empty runs as well: a length of 0 must still report the form the dispatch chose. A
    // failed ASSERT leaves just this function, so the callers test HasFatalFailure() themselves.
    ASSERT_EQ(form, expectedForm(f, cpu)) << where;
    ASSERT_TRUE(vectorOut.guardsIntact()) << where;
    ASSERT_TRUE(scalarOut.guardsIntact()) << where;
    ASSERT_TRUE(in.guardsIntact()) << where;
    ASSERT_TRUE(vectorOut.sameAs(scalarOut)) << where << ", first difference at byte "
                                             << vectorOut.firstDifference(scalarOut);
}

class PixelKernelFuzz : public ::testing::TestWithParam<std::tuple<int, Cpu>> {
protected:
    void SetUp() override
    {
        // The skip returns before anything is forced. TearDown() still runs, and resetting an
        // empty optional does nothing.
        if (!cpuFeaturesFor(std::get<1>(GetParam()), features_))
            GTEST_SKIP() << "this processor lacks the feature set";
        forced_.emplace(features_);
    }
    void TearDown() override { forced_.reset(); }

    const Family& family() const { return kFamilies[std::get<0>(GetParam())]; }
    Cpu cpu() const { return std::get<1>(GetParam()); }

private:
    CpuFeatures features_;
    // Optional because the features may be forced only after the check in SetUp(), not when the
    // fixture is constructed.
    std::optional<ForcedCpu> forced_;
};

// Runs of 0 to 300 samples starting 0 to 63 bytes past a 256-byte boundary:
// heads, blocks and tails of every length against the scalar reference.
TEST_P(PixelKernelFuzz, RunsMatchScalar)
{
    const Family& f = family();
    // The fixed seed makes a failing case come back on every run.
    std::mt19937 rng(1234);
    for (int len = 0; len <= 300; ++len) {
        if (f.evenPixels && len % 2 != 0)
            continue;
        // Stepping by the sample size keeps 16-bit samples on even addresses.
        for (std::size_t offset = 0; offset < 64; offset += f.outSample)
            checkCase(f, cpu(), Shape{len, 1, 1}, offset, rng);
        if (HasFatalFailure())
            return;
    }
}

// Images of several rows, with and without pad bytes between the rows.
TEST_P(PixelKernelFuzz, ImagesMatchScalar)
{
    const Family& f = family();
    std::mt19937 rng(99);
    static const int kComps[] = {1, 3, 4};
    for (int i = 0; i < 400; ++i) {
        // Braced initialisers are evaluated left to right, so the seed gives the same shapes with
        // every compiler.
        Shape shape{1 + int(rng() % 70), 1 + int(rng() % 6), f.usesComp ? kComps[rng() % 3] : 1};
        // An odd pixel count means that both sides are odd, so one more column makes it even: 3 x
        // 5 = 15 becomes 4 x 5 = 20.
        if (f.evenPixels && pixels(shape) % 2 != 0)
            shape.width += 1;
        const std::size_t offset = (rng() % 64) & ~(f.outSample - 1);
        checkCase(f, cpu(), shape, offset, rng);
        if (HasFatalFailure())
            return;
    }
}

std::string fuzzName(const ::testing::TestParamInfo<std::tuple<int, Cpu>>& info)
{
    return std::string(kFamilies[std::get<0>(info.param)].name) + "_" + cpuName(std::get<1>(info.param));
}

// The range follows the size of the table, so a new row in kFamilies is run by both fuzz tests on
// all four feature sets.
INSTANTIATE_TEST_SUITE_P(AllForms, PixelKernelFuzz,
                         ::testing::Combine(::testing::Range(0, int(std::size(kFamilies))),
                                            ::testing::Values(Cpu::kAvx2, Cpu::kSse41, Cpu::kSsse3, Cpu::kSse2)),
                         fuzzName);

// With the switch off no vector form runs, whatever the processor offers.
TEST(PixelKernelDispatch, SwitchOffRunsScalarOnly)
{
    std::mt19937 rng(7);
    // Wide enough for full vector blocks, with an even pixel count for the 12-bit unpacking and
    // padded 8-bit rows (294 bytes in 296).
    const Shape shape{98, 3, 3};
    for (const Family& f : kFamilies) {
        if (std::string(f.name) == "ClampBits16")
            continue;  // always vector, it has no switch
        // Both regions start at offset 0, so a scalar result for the dark frame comes from the
        // switch and not from mismatched alignment.
        Guarded out(f.outBytes(shape), 0, rng);
        Guarded in(f.inBytes(shape), 0, rng);
        clearLastKernelForm();
        f.run(out.data(), in.data(), shape, randomParams(rng), false);
        EXPECT_EQ(lastKernelForm(), KernelForm::kScalar) << f.name;
    }
}

TEST(PixelKernelDispatch, DefaultSwitchFollowsLogFlags)
{
    // The flags are global to the program. The checks below are EXPECT, not ASSERT, so the line
    // that restores them is always reached.
    const uint32_t saved = LogFlags.load();
    alignas(32) uint16_t frame[64] = {};
    LogFlags.store(saved & ~kFlagSimdAllowed);
    // Leaving out the last argument is the point here: the default must look at the flag at the
    // time of the call.
    ShiftBits16(frame, 64, 1, 1);
    EXPECT_EQ(lastKernelForm(), KernelForm::kScalar);
    subOffset16(frame, 64, 1, 1);
    EXPECT_EQ(lastKernelForm(), KernelForm::kScalar);
    unpackRaw12Samples(reinterpret_cast<uint8_t*>(frame), 32, 1);
    EXPECT_EQ(lastKernelForm(), KernelForm::kScalar);
    LogFlags.store(saved | kFlagSimdAllowed);
    ShiftBits16(frame, 64, 1, 1);
    // Which vector form runs depends on the build machine, so the check is just that it is not the
    // scalar one.
    EXPECT_NE(lastKernelForm(), KernelForm::kScalar);
    LogFlags.store(saved);
}

// A processor whose OS has not enabled the AVX state reports no AVX2, so the
// AVX2 forms are never chosen there.
TEST(PixelKernelDispatch, NoAvx2FormWithoutAvx2Feature)
{
    CpuFeatures f = plat::detectedCpuFeatures();
    // The SSE flags stay as detected, so the dispatch still has vector forms to choose from.
    f.avx = false;
    f.avx2 = false;
    ForcedCpu forced(f);
    alignas(32) uint16_t image[256] = {};
    NegativeImage(image, 64, 4, 1, 16, true);
    EXPECT_NE(lastKernelForm(), KernelForm::kAvx2);
    clampBits16(image, 64, 4, 1, 12);
    EXPECT_NE(lastKernelForm(), KernelForm::kAvx2);
}

// Refusing kernels leave the frame untouched.
TEST(PixelKernelDispatch, DarkFrameAtAnotherAlignmentIsRefused)
{
    std::mt19937 rng(3);
    for (Cpu cpu : {Cpu::kAvx2, Cpu::kSse41, Cpu::kSse2}) {
        CpuFeatures f;
        if (!cpuFeaturesFor(cpu, f))
            continue;
        ForcedCpu forced(f);
        Guarded frame(200 * 2, 0, rng);
        Guarded dark(200 * 2, 8, rng);  // 8 bytes further from its boundary
        const Guarded before(frame);
        EXPECT_FALSE(SubDarkFrame(200, 1, frame.as<uint16_t>(), dark.as<uint16_t>())) << cpuName(cpu);
        // The same 400 bytes again, now as 400 samples of 8 bits, to reach the other overload.
        EXPECT_FALSE(SubDarkFrame(400, 1, frame.data(), dark.data())) << cpuName(cpu);
        EXPECT_TRUE(frame.sameAs(before)) << cpuName(cpu);

        // The caller's loop then gives what the kernel gives on matching buffers.
        Guarded viaScalar(frame);
        // SIMD is allowed here, so the scalar form reported below shows that the refusal led to
        // the caller's loop.
        ApplyDfc(200, 1, viaScalar.as<uint16_t>(), dark.as<uint16_t>(), true);
        EXPECT_EQ(lastKernelForm(), KernelForm::kScalar);
        // The same dark values at the frame's own alignment. The guards differ from those of the
        // first dark frame, so only the 400 bytes of samples are compared.
        Guarded matchingDark(200 * 2, 0, rng);
        std::memcpy(matchingDark.data(), dark.data(), 400);
        Guarded viaKernel(frame);
        EXPECT_TRUE(SubDarkFrame(200, 1, viaKernel.as<uint16_t>(), matchingDark.as<uint16_t>()));
        EXPECT_EQ(std::memcmp(viaScalar.data(), viaKernel.data(), 400), 0) << cpuName(cpu);
    }
}

TEST(PixelKernelDispatch, RefusalsWithoutTheNeededFeatures)
{
    CpuFeatures sse2Only;
    if (!cpuFeaturesFor(Cpu::kSse2, sse2Only))
        GTEST_SKIP();
    ForcedCpu forced(sse2Only);
    std::mt19937 rng(5);
    // On refusal the return value is the caller's only cue to do the work itself; a partly changed
    // frame would then be processed twice.
    Guarded frame(100 * 2, 2, rng);
    const Guarded before(frame);
    EXPECT_FALSE(SubBlackMono(100, 1, frame.as<uint16_t>(), 0x10));
    Guarded dst(100, 0, rng);
    const Guarded dstBefore(dst);
    EXPECT_FALSE(Narrow16To8(frame.as<uint16_t>(), dst.data(), 100, 1, 1, 12));
    EXPECT_TRUE(frame.sameAs(before));
    EXPECT_TRUE(dst.sameAs(dstBefore));
}

// Every processor gives the documented answers, in the head, the blocks and the
// tail of a run.
class PixelKernelAnswers : public ::testing::TestWithParam<Cpu> {
protected:
    void SetUp() override
    {
        if (!cpuFeaturesFor(GetParam(), features_))
            GTEST_SKIP() << "this processor lacks the feature set";
        forced_.emplace(features_);
    }
    void TearDown() override { forced_.reset(); }

    // 200 samples of v starting a few bytes past a 256-byte boundary, so that
    // the run has a head before its first vector block.
    template <typename T> static T* at(plat::AlignedBuffer& b)
    {
        // 4 or 6 bytes keep each type on its natural alignment but off a 16-byte boundary.
        return reinterpret_cast<T*>(b.data() + (sizeof(T) == 4 ? 4 : 6));
    }
    template <typename T> static T* fill(plat::AlignedBuffer& b, T v)
    {
        // Without the memory the samples would be written through null;
        // gtest reports the exception as the test's failure.
        if (!b.allocate(kCount * sizeof(T) + 64))
            throw std::bad_alloc();
        T* p = at<T>(b);
        for (std::size_t i = 0; i < kCount; ++i)
            p[i] = v;
        return p;
    }
    // Callers name T explicitly, since an int literal for v would otherwise conflict with the
    // pointer's type.
    template <typename T> void expectAll(const T* p, T v, const char* what)
    {
        for (std::size_t i = 0; i < kCount; ++i)
            ASSERT_EQ(p[i], v) << what << " at " << i << " on " << cpuName(GetParam());
    }

    static constexpr std::size_t kCount = 200;
    static constexpr int kW = int(kCount);
    plat::AlignedBuffer a_, b_, c_;

private:
    CpuFeatures features_;
    std::optional<ForcedCpu> forced_;
};

TEST_P(PixelKernelAnswers, NegativeShiftOffsetClamp)
{
    // The negative is the depth's maximum minus the sample, so the same input 0 gives 4095 at 12
    // bits and 65535 at 16.
    NegativeImage(fill<uint16_t>(a_, 0), kW, 1, 1, 12, true);
    expectAll<uint16_t>(at<uint16_t>(a_), 4095, "negative@12 of 0");
    NegativeImage(fill<uint16_t>(a_, 4095), kW, 1, 1, 12, true);
    expectAll<uint16_t>(at<uint16_t>(a_), 0, "negative@12 of 4095");
    NegativeImage(fill<uint16_t>(a_, 0), kW, 1, 1, 16, true);
    expectAll<uint16_t>(at<uint16_t>(a_), 65535, "negative@16 of 0");

    // A sample below the zero offset becomes black, not 65530.
    subOffset16(fill<uint16_t>(a_, 10), kW, 1, 16, true);
    expectAll<uint16_t>(at<uint16_t>(a_), 0, "10 - 16");
    subOffset16(fill<uint16_t>(a_, 0x0105), kW, 1, 16, true);
    expectAll<uint16_t>(at<uint16_t>(a_), 0x00F5, "0x105 - 16");

    ShiftBits16(fill<uint16_t>(a_, 0x0FFF), kW, 1, 4, true);
    expectAll<uint16_t>(at<uint16_t>(a_), 0xFFF0, "0x0FFF << 4");
    // 0x0400 << 7 is 0x20000. Bits pushed past the sixteenth are dropped, not saturated, so 0
    // remains.
    ShiftBits16(fill<uint16_t>(a_, 0x0400), kW, 1, 7, true);
    expectAll<uint16_t>(at<uint16_t>(a_), 0, "0x0400 << 7");

    clampBits16(fill<uint16_t>(a_, 5000), kW, 1, 1, 12);
    expectAll<uint16_t>(at<uint16_t>(a_), 4095, "clamp@12 of 5000");
    // 40000 is negative when read as a signed 16-bit number, so a signed minimum would let it
    // through where 5000 is caught.
    clampBits16(fill<uint16_t>(a_, 40000), kW, 1, 1, 12);
    expectAll<uint16_t>(at<uint16_t>(a_), 4095, "clamp@12 of 40000");
}

TEST_P(PixelKernelAnswers, BlackLevelFlatFieldNarrowing)
{
    // 16-bit black level: on an SSE2-only processor through the caller's loop.
    subMonoBlack(kW, 1, fill<uint16_t>(a_, 0x0005), 0x10, true);
    expectAll<uint16_t>(at<uint16_t>(a_), 0, "0x0005 - black 0x10");
    subMonoBlack(kW, 1, fill<uint16_t>(a_, 0x0105), 0x10, true);
    expectAll<uint16_t>(at<uint16_t>(a_), 0x00F5, "0x0105 - black 0x10");

    struct Ffc8 {
        uint8_t v;
        uint32_t gain;
        uint8_t expected;
    };
    // Gain 4096 stands for 1.0. 100 x 6144 / 4096 = 150; 255 x 2.0 = 510 is held at 255; 1 x 4095
    // / 4096 is just under 1 and is cut to 0, not rounded.
    for (const Ffc8& c : {Ffc8{100, 6144, 150}, Ffc8{255, 8192, 255}, Ffc8{1, 4095, 0}}) {
        uint32_t* gains = fill<uint32_t>(b_, c.gain);
        ApplyFfc(kW, 1, fill<uint8_t>(a_, c.v), gains, true);
        expectAll<uint8_t>(at<uint8_t>(a_), c.expected, "flat field 8");
    }
    // 8000 is held at the 12-bit maximum, not at the 65535 that the sample type could store.
    ApplyFfc(kW, 1, fill<uint16_t>(a_, 4000), 12, fill<uint32_t>(b_, 8192), true);
    expectAll<uint16_t>(at<uint16_t>(a_), 4095, "flat field@12 of 4000 x 2.0");

    const uint16_t* src = fill<uint16_t>(a_, 4095);
    // The target starts as 0x5A, a value neither case expects, so a sample the kernel skips is
    // noticed.
    NarrowTo8(src, fill<uint8_t>(b_, 0x5A), kW, 1, 1, 12, true);
    expectAll<uint8_t>(at<uint8_t>(b_), 255, "narrow@12 of 4095");
    // Narrowing shifts by depth - 8 and keeps the low byte: 4096 >> 4 = 256 becomes 0. It does not
    // saturate, so samples must be within the depth beforehand.
    src = fill<uint16_t>(a_, 4096);
    NarrowTo8(src, fill<uint8_t>(b_, 0x5A), kW, 1, 1, 12, true);
    expectAll<uint8_t>(at<uint8_t>(b_), 0, "narrow@12 of 4096");
}

TEST_P(PixelKernelAnswers, UnsharpMaskCombine)
{
    struct Usm {
        uint8_t o, b;
        int strength, threshold;
        uint8_t expected;
    };
    // The result is o + (o - b) x strength / 128, limited to 0..255: 100 + 10 = 110, and 250 + 50
    // is held at 255. In the fourth case -1 x 64 / 128 = -0.5 rounds down to -1, giving 99. In the
    // last one the difference of 5 is under the threshold of 10, so the sample stays as it was.
    const Usm cases[] = {
        {100, 90, 128, 0, 110}, {90, 100, 128, 0, 80}, {250, 200, 128, 0, 255},
        {100, 101, 64, 0, 99},  {100, 95, 128, 10, 100},
    };
    for (const Usm& c : cases) {
        // kCount is a multiple of 4, so pitch x height covers exactly the filled samples.
        const uint8_t* o = fill<uint8_t>(a_, c.o);
        const uint8_t* b = fill<uint8_t>(b_, c.b);
        usmCombine(o, b, fill<uint8_t>(c_, 0), kW, 1, 1, c.strength, c.threshold, true);
        expectAll<uint8_t>(at<uint8_t>(c_), c.expected, "usm");
    }
}

TEST_P(PixelKernelAnswers, UnpackRaw12)
{
    // Bytes 0x21, 0x43, 0x65 unpack to 0x321 and 0x654.
    alignas(16) uint8_t pair[4] = {0x21, 0x43, 0x65, 0xEE};
    // The low half of the middle byte tops the first pixel (0x3, 0x21) and its high half is the
    // bottom of the second (0x65, 0x4). The fourth byte is not input: it is room for the 4 output
    // bytes and must be overwritten.
    unpackRaw12Samples(pair, 2, 1, true);
    uint16_t words[2];
    std::memcpy(words, pair, 4);
    EXPECT_EQ(words[0], 0x321);
    EXPECT_EQ(words[1], 0x654);

    // 18 pixels: one block of 16 from the end, then the first pair.
    std::vector<uint16_t> expected(18);
    alignas(16) uint8_t frame[36];
    // Packs 18 pixels into the first 27 bytes; the output needs all 36. Working from the end keeps
    // a wide result from covering packed bytes not yet read. For k = 1 the pixels 0x1AB and 0xEF0
    // become AB 01 EF.
    for (int k = 0; k < 9; ++k) {
        expected[2 * k] = uint16_t(0x100 * k + 0x0AB);
        expected[2 * k + 1] = uint16_t(0xF00 - 0x10 * k);
        frame[3 * k] = uint8_t(expected[2 * k]);
        frame[3 * k + 1] = uint8_t((expected[2 * k] >> 8) | ((expected[2 * k + 1] & 0xF) << 4));
        frame[3 * k + 2] = uint8_t(expected[2 * k + 1] >> 4);
    }
    unpackRaw12Samples(frame, 18, 1, true);
    for (int i = 0; i < 18; ++i) {
        uint16_t v;
        std::memcpy(&v, frame + 2 * i, 2);
        EXPECT_EQ(v, expected[i]) << "pixel " << i << " on " << cpuName(GetParam());
    }
}

INSTANTIATE_TEST_SUITE_P(AllCpus, PixelKernelAnswers,
                         ::testing::Values(Cpu::kAvx2, Cpu::kSse41, Cpu::kSsse3, Cpu::kSse2),
                         [](const ::testing::TestParamInfo<Cpu>& info) { return std::string(cpuName(info.param)); });

// Rows of 10 RGB24 pixels (30 bytes, pitch 32) are runs of their own: each
// sample changes exactly once and the pad bytes keep their values.
TEST(PixelKernelLayout, PaddedRowsKeepTheirPadBytes)
{
    for (Cpu cpu : {Cpu::kAvx2, Cpu::kSse2}) {
        CpuFeatures f;
        if (!cpuFeaturesFor(cpu, f))
            continue;
        ForcedCpu forced(f);
        plat::AlignedBuffer image(32 * 5);
        // 37 is odd, so the 160 bytes all differ and a value written to the wrong place shows up.
        for (std::size_t i = 0; i < image.size(); ++i)
            image.data()[i] = uint8_t(i * 37);
        NegativeImage(image.data(), 10, 5, 3, true);
        for (std::size_t i = 0; i < image.size(); ++i) {
            const uint8_t original = uint8_t(i * 37);
            // Bytes 30 and 31 of each 32-byte row are padding. Inverting twice gives the original
            // back, so a sample handled by two overlapping blocks would fail here as unchanged.
            const uint8_t expected = (i % 32) < 30 ? uint8_t(~original) : original;
            ASSERT_EQ(image.data()[i], expected) << "byte " << i << " on " << cpuName(cpu);
        }
    }
}

}  // namespace
}  // namespace pharnox
