// AHD demosaic: the steps run row by row in a rolling order that gives the
// same values as whole-frame sweeps finished one after the other; only the
// final refinement works in place on the output.
#include "imaging/demosaic_ahd.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "imaging/demosaic_ahd_kernel.h"
#include "imaging/demosaic_border.h"
#include "imaging/pixel_format.h"
#include "imaging/pixel_kernels.h"
#include "platform/cpu_features.h"

namespace pharnox {

namespace {

// Runs the AHD method on the frame interior and keeps its work memory in the pipeline context.
// DemosaicAhd writes the two-pixel border, fetches the rolling rows and hands the interior to
// ahdInteriorRolling; ahdInterior does the same work on whole-frame buffers. Both pack their
// arguments into an AhdJob and let ahdForm choose the generic, AVX2 or AVX-512 build of the
// kernel. The border must be in the output before either runs, because the kernel reads it as
// neighbour data.
int sampleMax(int bitsPerSample, int bitdepth)
{
    // The clamp keeps the shift within the sample type: depth 12 gives 4095 in 16-bit samples but
    // 255 in 8-bit ones, and depth 0 counts as 1.
    return (1 << std::clamp(bitdepth, 1, bitsPerSample)) - 1;
}

// The vector builds of the row steps give the same values as the generic one.
enum class AhdForm { kGeneric, kAvx2, kAvx512 };

// Asked anew for each interior, so a change of the log flags takes effect with the next one. The
// widest form is tested first, since a processor with AVX-512 has AVX2 as well.
AhdForm ahdForm()
{
    if (!simdAllowedByLogFlags())
        return AhdForm::kGeneric;
    const plat::CpuFeatures& cpu = plat::cpuFeatures();
    // The VBMI flag is the one that also vouches for AVX-512BW.
    if (cpu.avx512vbmi)
        return AhdForm::kAvx512;
    return cpu.avx2 ? AhdForm::kAvx2 : AhdForm::kGeneric;
}

// Allocates only while p is null, so n counts just for the first successful call. A failure leaves
// p null and the next call tries again. The new elements are not initialised.
template <typename T> bool allocate(std::unique_ptr<T[]>& p, std::size_t n)
{
    if (!p)
        p.reset(new (std::nothrow) T[n]);
    return p != nullptr;
}

}  // namespace

std::size_t ahdImageElements(int maxWidth, int maxHeight, int bytesPerSample)
{
    // The pitch is in bytes and is divided back into samples: width 5 takes 15 bytes padded to 16
    // in 8-bit samples, or 30 padded to 32 in 16-bit ones, which is 16 elements per row either
    // way.
    return imageRowPitch(maxWidth, kBufComp, bytesPerSample) / std::size_t(bytesPerSample) * std::size_t(maxHeight);
}

std::size_t ahdMapElements(int maxWidth, int maxHeight)
{
    return std::size_t(maxWidth) * std::size_t(maxHeight);
}

template <typename T> AhdBuffers<T> ahdBuffers(DemosaicContext<T>& pipeline)
{
    const int w = int(pipeline.MaxWidth), h = int(pipeline.MaxHeight);
    const std::size_t image = ahdImageElements(w, h, int(sizeof(T)));
    const std::size_t map = ahdMapElements(w, h);
    // The chain stops at the first failure. Buffers already made stay in the context, so a later
    // call asks only for those still absent.
    const bool ok = allocate(pipeline.AhdImageH, image) && allocate(pipeline.AhdImageV, image) &&
                    allocate(pipeline.AhdYccH, image) && allocate(pipeline.AhdYccV, image) &&
                    allocate(pipeline.AhdEpsL, map) && allocate(pipeline.AhdEpsC, map) &&
                    allocate(pipeline.AhdHomoH, map) && allocate(pipeline.AhdHomoV, map);
    // The view is all or nothing, which lets ahdInterior test imageH alone.
    if (!ok)
        return {};
    return {pipeline.AhdImageH.get(), pipeline.AhdImageV.get(), pipeline.AhdYccH.get(), pipeline.AhdYccV.get(),
            pipeline.AhdEpsL.get(),   pipeline.AhdEpsC.get(),   pipeline.AhdHomoH.get(), pipeline.AhdHomoV.get(),
            w,                        h};
}

template <typename T> void RgbToYCbCr(int r, int g, int b, T* y, T* cb, T* cr, uint8_t bitdepth)
{
    // The offsets scale with the whole part of max / 255: black gives 16, 128, 128 at 8 bits and
    // 64, 512, 512 at 10 bits, where 1023 / 255 is 4.
    toYcc(r, g, b, sampleMax(int(sizeof(T)) * 8, bitdepth), y, cb, cr);
}

template <typename T>
void ahdInterior(const uint8_t* cell, bool redIsSample2, int width, int height, const T* raw,
                 std::ptrdiff_t rawStride, T* out0, std::ptrdiff_t outStep, int comp, int max,
                 const AhdBuffers<T>& buffers)
{
    // The interior spans columns and rows 2 to side - 3, so a side of 5 leaves one and a shorter
    // side none. The output then keeps just its border.
    if (width < 5 || height < 5 || !buffers.imageH || width > buffers.maxWidth || height > buffers.maxHeight)
        return;
    const AhdJob<T> job{cell, redIsSample2, width, height, raw, rawStride, out0, outStep, comp, max};
    switch (ahdForm()) {
    case AhdForm::kAvx512: ahd_avx512::runFrame(job, buffers); break;
    case AhdForm::kAvx2: ahd_avx2::runFrame(job, buffers); break;
    case AhdForm::kGeneric: ahdRunFrame(job, buffers); break;
    }
}

std::size_t ahdRowBufferBytes(int width, int bytesPerSample)
{
    // The count comes to 56 samples per column whatever the sample type or frame height: width
    // 4000 in 16-bit samples needs 448000 bytes.
    return RowStore<uint8_t>::samples(width) * std::size_t(bytesPerSample);
}

template <typename T>
bool ahdInteriorRolling(const uint8_t* cell, bool redIsSample2, int width, int height, const T* raw,
                        std::ptrdiff_t rawStride, T* out0, std::ptrdiff_t outStep, int comp, int max, void* buffer,
                        std::size_t bufferBytes, bool imageOrder)
{
    // Comes before the buffer test: a frame without interior counts as done, even with a null
    // buffer.
    if (width < 5 || height < 5)
        return true;
    // Refused before anything is written, so the caller can still choose another way.
    if (!buffer || bufferBytes < ahdRowBufferBytes(width, int(sizeof(T))) ||
        reinterpret_cast<std::uintptr_t>(buffer) % alignof(T) != 0)
        return false;
    const AhdJob<T> job{cell, redIsSample2, width, height, raw, rawStride, out0, outStep, comp, max};
    T* rows = static_cast<T*>(buffer);
    switch (ahdForm()) {
    case AhdForm::kAvx512: ahd_avx512::runRolling(job, rows, imageOrder); break;
    case AhdForm::kAvx2: ahd_avx2::runRolling(job, rows, imageOrder); break;
    case AhdForm::kGeneric: ahdRunRolling(job, rows, imageOrder); break;
    }
    return true;
}

template <typename T> AhdRows<T> ahdRows(DemosaicContext<T>& pipeline)
{
    // Computed from MaxWidth on each call while the buffer keeps its first size, so MaxWidth must
    // not grow after the first call.
    const std::size_t samples = ahdRowBufferBytes(int(pipeline.MaxWidth), int(sizeof(T))) / sizeof(T);
    if (!allocate(pipeline.AhdRows, samples))
        return {};
    return {pipeline.AhdRows.get(), samples};
}

template <typename T>
void DemosaicAhd(DemosaicContext<T>& pipeline, uint8_t phase, const uint8_t* table, int32_t width, int32_t height,
                 const T* raw, T* out, uint8_t comp, uint8_t upsidedown)
{
    // Must come first: the kernel copies the inner border ring into its candidates, and the
    // refinement reads border pixels as neighbours. It is also the whole result when the test
    // below returns early.
    DemosaicBorder<T>(phase, table, raw, out, width, height, pipeline.bitdepth, comp, upsidedown);
    const AhdRows<T> rows = ahdRows(pipeline);
    // Three colour samples per pixel are written: a grey layout has no room
    // for them. A frame beyond the model's largest gets the border only.
    if (width < 5 || height < 5 || comp < 3 || !rows.data || width > int(pipeline.MaxWidth) ||
        height > int(pipeline.MaxHeight))
        return;
    const int max = sampleMax(int(sizeof(T)) * 8, pipeline.bitdepth);
    // Signed and in samples, because the step is negated for bottom-up output.
    const std::ptrdiff_t pitch = std::ptrdiff_t(imageRowPitch(width, comp, int(sizeof(T))) / sizeof(T));
    // Image row 0 is the last row in memory when the output is bottom-up: with height 5 and pitch
    // 16, it starts at out + 64 and row 4 lands on out.
    T* out0 = upsidedown ? out : out + std::ptrdiff_t(height - 1) * pitch;
    // The sweep follows the output's memory order, as the whole-frame form's does.
    ahdInteriorRolling<T>(table + 4 * (phase & 3), pipeline.ColorBGR != 0, width, height, raw, width, out0,
                          upsidedown ? pitch : -pitch, comp, max, rows.data, rows.samples * sizeof(T), false);
}

// The header only declares these templates, so each sample type in use needs its instantiation
// here.
template AhdRows<uint8_t> ahdRows<uint8_t>(DemosaicContext<uint8_t>&);
template AhdRows<uint16_t> ahdRows<uint16_t>(DemosaicContext<uint16_t>&);
template AhdBuffers<uint8_t> ahdBuffers<uint8_t>(DemosaicContext<uint8_t>&);
template AhdBuffers<uint16_t> ahdBuffers<uint16_t>(DemosaicContext<uint16_t>&);
template void RgbToYCbCr<uint8_t>(int, int, int, uint8_t*, uint8_t*, uint8_t*, uint8_t);
template void RgbToYCbCr<uint16_t>(int, int, int, uint16_t*, uint16_t*, uint16_t*, uint8_t);
template void ahdInterior<uint8_t>(const uint8_t*, bool, int, int, const uint8_t*, std::ptrdiff_t, uint8_t*,
                                   std::ptrdiff_t, int, int, const AhdBuffers<uint8_t>&);
template void ahdInterior<uint16_t>(const uint8_t*, bool, int, int, const uint16_t*, std::ptrdiff_t, uint16_t*,
                                    std::ptrdiff_t, int, int, const AhdBuffers<uint16_t>&);
template bool ahdInteriorRolling<uint8_t>(const uint8_t*, bool, int, int, const uint8_t*, std::ptrdiff_t,
                                          uint8_t*, std::ptrdiff_t, int, int, void*, std::size_t, bool);
template bool ahdInteriorRolling<uint16_t>(const uint8_t*, bool, int, int, const uint16_t*, std::ptrdiff_t,
                                           uint16_t*, std::ptrdiff_t, int, int, void*, std::size_t, bool);
template void DemosaicAhd<uint8_t>(DemosaicContext<uint8_t>&, uint8_t, const uint8_t*, int32_t, int32_t,
                                   const uint8_t*, uint8_t*, uint8_t, uint8_t);
template void DemosaicAhd<uint16_t>(DemosaicContext<uint16_t>&, uint8_t, const uint8_t*, int32_t, int32_t,
                                    const uint16_t*, uint16_t*, uint8_t, uint8_t);

}  // namespace pharnox
