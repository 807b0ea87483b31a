// Dispatch of the pixel kernels: one point per family choosing the form from
// the processor features and the SIMD-allowed switch, AVX2 first.
#include "imaging/pixel_kernels.h"

#include <cstddef>

#include "imaging/pixel_format.h"
#include "imaging/pixel_kernels_forms.h"
#include "platform/cpu_features.h"
#include "sdk/log.h"

namespace pharnox {
namespace {

// Routes each pixel operation to a scalar, SSE or AVX2 form, chosen by the processor features and,
// where there is one, the caller's simd argument. The choice is noted in lastForm, which is
// separate for each thread, so a caller reads back what its own thread ran last. Functions
// returning bool report false, with the image and lastForm untouched, when no vector form fits,
// and the wrappers taking simd then run the scalar loop. SSE2 forms are used without a feature
// test, as the baseline. WidenTo16 does its work here instead of dispatching.
thread_local KernelForm lastForm = KernelForm::kNone;

void ran(KernelForm form)
{
    lastForm = form;
}

std::size_t distanceFromBoundary(const void* p, std::size_t boundary)
{
    // Bytes past the last boundary: address 0x1014 gives 4 for a boundary of 16 and 20 for 32.
    return reinterpret_cast<std::uintptr_t>(p) % boundary;
}

template <typename T> bool subDarkFrameAligned(const T* frame, const T* dark, bool avx2)
{
    const std::size_t boundary = avx2 ? 32 : 16;
    // The pointers need not be aligned, only equally far off, so that both reach a boundary after
    // the same number of bytes. Remainders 4 and 20 differ for 32 but agree for 16, where both are
    // 4.
    return distanceFromBoundary(frame, boundary) == distanceFromBoundary(dark, boundary);
}

}  // namespace

KernelForm lastKernelForm()
{
    return lastForm;
}

void clearLastKernelForm()
{
    // After this, kNone from lastKernelForm means that no kernel has been recorded on this thread
    // since.
    lastForm = KernelForm::kNone;
}

bool simdAllowedByLogFlags()
{
    // The kernels in this file do not consult this switch. A caller that wants it obeyed must pass
    // it on as simd, or test it before calling an overload that has no such argument.
    return (logFlags() & kFlagSimdAllowed) != 0;
}

void NegativeImage(uint8_t* image, int width, int height, int comp, bool simd)
{
    if (!simd) {
        ran(KernelForm::kScalar);
        scalar::negativeImage(image, width, height, comp);
    } else if (plat::cpuFeatures().avx2) {
        // The form is recorded before the kernel is called, here and in the other dispatchers.
        ran(KernelForm::kAvx2);
        opt_avx2::NegativeImageAvx2(image, width, height, comp);
    } else {
        ran(KernelForm::kSse2);
        opt_sse2::NegativeImageSse2(image, width, height, comp);
    }
}

void NegativeImage(uint16_t* image, int width, int height, int comp, int bitdepth, bool simd)
{
    if (!simd) {
        ran(KernelForm::kScalar);
        scalar::negativeImage(image, width, height, comp, bitdepth);
    } else if (plat::cpuFeatures().avx2) {
        ran(KernelForm::kAvx2);
        opt_avx2::NegativeImageAvx2(image, width, height, comp, bitdepth);
    } else {
        ran(KernelForm::kSse2);
        opt_sse2::NegativeImageSse2(image, width, height, comp, bitdepth);
    }
}

void subOffset16(uint16_t* frame, int width, int height, uint16_t offset, bool simd)
{
    if (!simd) {
        ran(KernelForm::kScalar);
        scalar::subOffset(frame, width, height, offset);
    } else if (plat::cpuFeatures().avx2) {
        ran(KernelForm::kAvx2);
        opt_avx2::SubOffsetAvx2(frame, width, height, offset);
    } else {
        ran(KernelForm::kSse2);
        opt_sse2::SubOffsetSse2(frame, width, height, offset);
    }
}

void ShiftBits16(uint16_t* frame, int width, int height, int n, bool simd)
{
    if (!simd) {
        ran(KernelForm::kScalar);
        scalar::shiftBits(frame, width, height, n);
    } else if (plat::cpuFeatures().avx2) {
        ran(KernelForm::kAvx2);
        opt_avx2::ShiftBits16Avx2(frame, width, height, n);
    } else {
        ran(KernelForm::kSse2);
        opt_sse2::ShiftBits16Sse2(frame, width, height, n);
    }
}

bool SubDarkFrame(int width, int height, uint8_t* frame, const uint8_t* dark)
{
    const bool avx2 = plat::cpuFeatures().avx2;
    // With AVX2 present only the 32-byte test counts: a pair that matches at 16 bytes alone is
    // refused, not passed to the SSE2 form.
    if (!subDarkFrameAligned(frame, dark, avx2))
        return false;
    if (avx2) {
        ran(KernelForm::kAvx2);
        opt_avx2::SubDarkFrameAvx2(width, height, frame, dark);
    } else {
        ran(KernelForm::kSse2);
        opt_sse2::subDarkFrame(width, height, frame, dark);
    }
    return true;
}

bool SubDarkFrame(int width, int height, uint16_t* frame, const uint16_t* dark)
{
    const plat::CpuFeatures& cpu = plat::cpuFeatures();
    // The boundary depends on AVX2 alone, because the SSE4.1 and SSE2 forms both work on 16-byte
    // vectors.
    if (!subDarkFrameAligned(frame, dark, cpu.avx2))
        return false;
    if (cpu.avx2) {
        ran(KernelForm::kAvx2);
        opt_avx2::SubDarkFrameAvx2(width, height, frame, dark);
    } else if (cpu.sse41) {
        ran(KernelForm::kSse41);
        opt_sse41::subDarkFrame(width, height, frame, dark);
    } else {
        ran(KernelForm::kSse2);
        opt_sse2::subDarkFrame(width, height, frame, dark);
    }
    return true;
}

void ApplyDfc(int width, int height, uint8_t* frame, const uint8_t* dark, bool simd)
{
    // A refusal leaves the frame as it was, so the scalar loop below cannot subtract the dark
    // frame twice.
    if (simd && SubDarkFrame(width, height, frame, dark))
        return;
    ran(KernelForm::kScalar);
    // The scalar loop takes the frame as one run of width x height samples, so rows must follow
    // each other without padding, in the dark frame too.
    scalar::subDark8(frame, dark, std::size_t(width) * std::size_t(height));
}

void ApplyDfc(int width, int height, uint16_t* frame, const uint16_t* dark, bool simd)
{
    if (simd && SubDarkFrame(width, height, frame, dark))
        return;
    ran(KernelForm::kScalar);
    scalar::subDark16(frame, dark, std::size_t(width) * std::size_t(height));
}

void SubBlackMono(int width, int height, uint8_t* frame, uint16_t black)
{
    if (plat::cpuFeatures().avx2) {
        ran(KernelForm::kAvx2);
        // Only the low byte of black is passed on, so the level must be at most 255 for 8-bit
        // frames.
        opt_avx2::subBlackMono(width, height, frame, uint8_t(black));
    } else {
        ran(KernelForm::kSse2);
        opt_sse2::subBlackMono(width, height, frame, uint8_t(black));
    }
}

bool SubBlackMono(int width, int height, uint16_t* frame, uint16_t black)
{
    const plat::CpuFeatures& cpu = plat::cpuFeatures();
    if (cpu.avx2) {
        ran(KernelForm::kAvx2);
        opt_avx2::subBlackMono(width, height, frame, black);
    } else if (cpu.sse41) {
        ran(KernelForm::kSse41);
        opt_sse41::subBlackMono(width, height, frame, black);
    } else {
        // There is no SSE2 form for 16-bit samples, unlike the 8-bit overload, which finds a
        // vector form in either case and so returns nothing.
        return false;
    }
    return true;
}

void subMonoBlack(int width, int height, uint8_t* frame, uint16_t black, bool simd)
{
    if (simd) {
        // The 8-bit overload cannot refuse, so no scalar fallback is needed after it.
        SubBlackMono(width, height, frame, black);
        return;
    }
    ran(KernelForm::kScalar);
    scalar::subBlack8(frame, std::size_t(width) * std::size_t(height), uint8_t(black));
}

void subMonoBlack(int width, int height, uint16_t* frame, uint16_t black, bool simd)
{
    // Here the vector call can refuse, and the scalar loop then starts from an unchanged frame.
    if (simd && SubBlackMono(width, height, frame, black))
        return;
    ran(KernelForm::kScalar);
    scalar::subBlack16(frame, std::size_t(width) * std::size_t(height), black);
}

void ApplyFfc(int width, int height, uint8_t* frame, const uint32_t* gains, bool simd)
{
    const plat::CpuFeatures& cpu = plat::cpuFeatures();
    // Flat gains have no SSE2 form: with simd set but neither AVX2 nor SSE4.1 present, the scalar
    // loop runs. It reads one gain per pixel.
    if (simd && cpu.avx2) {
        ran(KernelForm::kAvx2);
        opt_avx2::ApplyFfcAvx2(width, height, frame, gains);
    } else if (simd && cpu.sse41) {
        ran(KernelForm::kSse41);
        opt_sse41::ApplyFfcSse41(width, height, frame, gains);
    } else {
        ran(KernelForm::kScalar);
        scalar::ffc8(frame, gains, std::size_t(width) * std::size_t(height));
    }
}

void ApplyFfc(int width, int height, uint16_t* frame, int bitdepth, const uint32_t* gains, bool simd)
{
    const plat::CpuFeatures& cpu = plat::cpuFeatures();
    if (simd && cpu.avx2) {
        ran(KernelForm::kAvx2);
        opt_avx2::ApplyFfcAvx2(width, height, frame, bitdepth, gains);
    } else if (simd && cpu.sse41) {
        ran(KernelForm::kSse41);
        opt_sse41::ApplyFfcSse41(width, height, frame, bitdepth, gains);
    } else {
        ran(KernelForm::kScalar);
        // The scalar loop takes the largest sample value, worked out from bitdepth, where the
        // vector forms take bitdepth itself.
        scalar::ffc16(frame, gains, std::size_t(width) * std::size_t(height), kernels::sampleMax16(bitdepth));
    }
}

bool Narrow16To8(const uint16_t* src, uint8_t* dst, int width, int height, int comp, int bitdepth)
{
    const plat::CpuFeatures& cpu = plat::cpuFeatures();
    if (cpu.avx2) {
        ran(KernelForm::kAvx2);
        opt_avx2::Narrow16To8Avx2(src, dst, width, height, comp, bitdepth);
    } else if (cpu.ssse3) {
        ran(KernelForm::kSsse3);
        opt_ssse3::narrow16To8(src, dst, width, height, comp, bitdepth);
    } else {
        // Nothing has been written to dst at this point, so NarrowTo8 can run its scalar loop for
        // the whole image.
        return false;
    }
    return true;
}

void NarrowTo8(const uint16_t* src, uint8_t* dst, int width, int height, int comp, int bitdepth, bool simd)
{
    if (simd && Narrow16To8(src, dst, width, height, comp, bitdepth))
        return;
    ran(KernelForm::kScalar);
    scalar::narrowImage(src, dst, width, height, comp, bitdepth);
}

void WidenTo16(uint8_t* image, int width, int height, int comp)
{
    if (width < 1 || height < 1 || comp < 1)
        return;
    ran(KernelForm::kScalar);
    // Each pitch is rounded up to 4 bytes on its own, so the wide one is not simply double: 10
    // pixels of 3 samples take 32 bytes narrow and 60 wide. The buffer must already hold height
    // rows of the wide pitch.
    const std::size_t narrowPitch = imageRowPitch(width, comp, 1);
    const std::size_t widePitch = imageRowPitch(width, comp, 2);
    const std::size_t samples = std::size_t(width) * std::size_t(comp);
    // From the last sample back: each wide sample lies at or after the
    // narrow one it comes from, so no sample is overwritten before it is read.
    for (std::size_t y = std::size_t(height); y-- > 0;) {
        const uint8_t* from = image + y * narrowPitch;
        // For 3 one-sample pixels the pitches are 4 and 8, so the last sample of row 1 moves from
        // byte 6 to bytes 12 and 13.
        uint8_t* to = image + y * widePitch;
        for (std::size_t i = samples; i-- > 0;) {
            // Read into v before the writes, since the first sample of the image is widened onto
            // its own byte. The fourth sample of a four-sample pixel is set to 0, not copied.
            const uint8_t v = comp == 4 && i % 4 == 3 ? 0 : from[i];
            // Low byte first, and the value is not scaled: 200 stays 200 in 16 bits.
            to[2 * i] = v;
            to[2 * i + 1] = 0;
        }
    }
}

void usmCombine(const uint8_t* src, const uint8_t* blur, uint8_t* dst, int width, int height, int comp,
                int strength, int threshold, bool simd)
{
    // Sharpening has only an AVX2 vector form; other processors use the scalar loop even with simd
    // set.
    if (simd && plat::cpuFeatures().avx2) {
        ran(KernelForm::kAvx2);
        opt_avx2::USMAvx2(src, blur, dst, width, height, comp, strength, threshold);
        return;
    }
    ran(KernelForm::kScalar);
    // The count covers whole padded rows, so all three images must have the padding bytes
    // allocated.
    const std::size_t n = imageRowPitch(width, comp, 1) * std::size_t(height);
    scalar::usm8(src, blur, dst, n, strength, threshold);
}

void usmCombine(const uint16_t* src, const uint16_t* blur, uint16_t* dst, int width, int height, int comp,
                int strength, int threshold, int bitdepth, bool simd)
{
    if (simd && plat::cpuFeatures().avx2) {
        ran(KernelForm::kAvx2);
        opt_avx2::USMAvx2(src, blur, dst, width, height, comp, strength, threshold, bitdepth);
        return;
    }
    ran(KernelForm::kScalar);
    // Halving turns the pitch from bytes into samples: 3 one-sample pixels take 8 bytes, hence 4
    // samples, the last being padding.
    const std::size_t n = imageRowPitch(width, comp, 2) / 2 * std::size_t(height);
    scalar::usm16(src, blur, dst, n, strength, threshold, kernels::sampleMax16(bitdepth));
}

void clampBits16(uint16_t* image, int width, int height, int comp, int bitdepth)
{
    const plat::CpuFeatures& cpu = plat::cpuFeatures();
    if (cpu.avx2) {
        ran(KernelForm::kAvx2);
        opt_avx2::ClampBits16Avx2(image, width, height, comp, bitdepth);
    } else if (cpu.sse41) {
        ran(KernelForm::kSse41);
        opt_sse41::ClampBits16Sse41(image, width, height, comp, bitdepth);
    } else {
        // With no simd argument there is no scalar path; SSE2 is the last resort.
        ran(KernelForm::kSse2);
        opt_sse2::ClampBits16Sse2(image, width, height, comp, bitdepth);
    }
}

void unpackRaw12Samples(uint8_t* buffer, int width, int height, bool simd)
{
    // The vector form asks for SSE4.1 only, so AVX2 processors use it as well.
    if (simd && plat::cpuFeatures().sse41) {
        ran(KernelForm::kSse41);
        opt_sse41::UnpackRaw12Sse41(buffer, width, height);
        return;
    }
    ran(KernelForm::kScalar);
    // The count is in pairs of samples: a 4 x 2 frame has 4. Unpacking happens within buffer,
    // which therefore must have room for the unpacked samples.
    scalar::unpack12Pairs(buffer, std::size_t(width) * std::size_t(height) / 2);
}

}  // namespace pharnox
