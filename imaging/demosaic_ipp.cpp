// The demosaic methods carried out by the imaging primitives (imaging/ipp/):
// VNG straight into the output, AHD with its temporary rows, and the plain
// colour-filter-array conversion, with the channel copies between the work
// image and the output and, in the 16-bit build, the clamp to the bit depth.
#include "imaging/demosaic.h"

#include "imaging/demosaic_ahd.h"
#include "imaging/demosaic_bilinear.h"
#include "imaging/demosaic_layout.h"
#include "imaging/demosaic_vng.h"
#include "imaging/ipp/demosaic_ahd.h"
#include "imaging/ipp/cfa_to_rgb.h"
#include "imaging/ipp/channel_copy.h"
#include "imaging/ipp/demosaic_vng.h"
#include "imaging/pixel_format.h"
#include "imaging/pixel_kernels.h"

namespace pharnox {
namespace {

// Pitches in bytes of the three- and four-channel images of the primitives.
template <typename T> int pitch3(int width)
{
    return int(imageRowPitch(width, 3, int(sizeof(T))));
}
template <typename T> int pitch4(int width)
{
    return 4 * width * int(sizeof(T));
}

// Where a destination of `pitch` bytes per row starts writing, and with which
// step, so that image row y lands in output row y (upsidedown) or height - 1 - y.
template <typename T> T* firstRow(T* base, int pitch, int height, bool upsidedown)
{
    return upsidedown ? base : reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(base) + std::ptrdiff_t(height - 1) * pitch);
}

// The work image must hold the frame at the given pitch; it is sized for the
// model's largest frame, so a missing or short one means the pipeline could
// not allocate it or the frame is larger than the model announced.
template <typename T> T* workImage(DemosaicContext<T>& pipeline, int pitch, int height)
{
    if (std::size_t(pitch) * std::size_t(height) > pipeline.IppWorkImage.size())
        return nullptr;
    return pipeline.IppWorkImage.template as<T>();
}

template <typename T> void clampToBitDepth(DemosaicContext<T>& pipeline, T* out, int width, int height)
{
    if constexpr (sizeof(T) == 2) {
        if (pipeline.bitdepth < 16)
            clampBits16(out, width, height, pipeline.comp, pipeline.bitdepth);
    } else {
        (void)pipeline, (void)out, (void)width, (void)height;
    }
}

template <typename T>
void ownMethod(DemosaicContext<T>& pipeline, uint8_t method, uint8_t phase, const uint8_t* table, int32_t width,
               int32_t height, const T* raw, T* out)
{
    const uint8_t bitdepth = pipeline.bitdepth, comp = pipeline.comp, upsidedown = pipeline.upsidedown;
    if (method == kDemosaicVng)
        DemosaicVng<T>(phase, table, width, height, raw, out, bitdepth, comp, upsidedown);
    else if (method == kDemosaicAhd)
        DemosaicAhd<T>(pipeline, phase, table, width, height, raw, out, comp, upsidedown);
    else if (pipeline.ColorBGR)
        DemosaicBilinear<T, true>(phase, table, width, height, raw, out, bitdepth, comp, upsidedown);
    else
        DemosaicBilinear<T, false>(phase, table, width, height, raw, out, bitdepth, comp, upsidedown);
}

}  // namespace

template <typename T>
void DemosaicCfaIpp(DemosaicContext<T>& pipeline, uint8_t phase, const uint8_t* phaseTable, int32_t width,
                    int32_t height, const T* raw, T* out)
{
    const bool four = pipeline.comp == 4;
    const int p3 = pitch3<T>(width);
    T* dest = four ? workImage(pipeline, p3, height) : out;
    ipp::Status status = ipp::kStsNullPtrErr;
    if (dest && phase < 4) {
        const bool up = pipeline.upsidedown != 0;
        const int grid = BayerGridTable[pipeline.ColorBGR ? 0 : 1][phase];
        status = ipp::cfaToRgb(raw, {0, 0, width, height}, {width, height}, width * int(sizeof(T)),
                               firstRow(dest, p3, height, up), up ? p3 : -p3, grid, 0);
        if (status == ipp::kStsNoErr && four)
            status = ipp::copyC3AC4(dest, p3, out, pitch4<T>(width), {width, height});
    }
    if (status != ipp::kStsNoErr)
        ownMethod(pipeline, kDemosaicBilinear, phase, phaseTable, width, height, raw, out);
}

template <typename T>
void DemosaicVngIpp(DemosaicContext<T>& pipeline, uint8_t phase, const uint8_t* phaseTable, int32_t width,
                    int32_t height, const T* raw, T* out)
{
    ipp::Status status = ipp::kStsNullPtrErr;
    if (phase < 4) {
        const bool up = pipeline.upsidedown != 0;
        // The primitive writes B, G, R (, A); row 1 of the grid table for B, G, R output.
        const int grid = BayerGridTable[pipeline.ColorBGR ? 1 : 0][phase];
        const ipp::Rect roi{0, 0, width, height};
        const ipp::Size size{width, height};
        const int rawStep = width * int(sizeof(T));
        if (pipeline.comp == 3) {
            const int p3 = pitch3<T>(width);
            status = ipp::cfaToBgrVng(raw, roi, size, rawStep, firstRow(out, p3, height, up), up ? p3 : -p3, grid);
        } else {
            const int p4 = pitch4<T>(width);
            const float scale[4] = {1.0f, 1.0f, 1.0f, 1.0f};
            status = ipp::cfaToBgraVng(raw, roi, size, rawStep, firstRow(out, p4, height, up), up ? p4 : -p4, grid,
                                       scale);
        }
    }
    if (status != ipp::kStsNoErr) {
        ownMethod(pipeline, kDemosaicVng, phase, phaseTable, width, height, raw, out);
        return;
    }
    clampToBitDepth(pipeline, out, width, height);
}

template <typename T>
void DemosaicAhdIpp(DemosaicContext<T>& pipeline, uint8_t phase, const uint8_t* phaseTable, int32_t width,
                    int32_t height, const T* raw, T* out)
{
    const bool four = pipeline.comp == 4;
    const int p3 = pitch3<T>(width);
    T* dest = four ? workImage(pipeline, p3, height) : out;
    ipp::Status status = ipp::kStsNullPtrErr;
    if (dest && phase < 4 && !pipeline.IppAhdBuffer.empty()) {
        const bool up = pipeline.upsidedown != 0;
        const int grid = BayerGridTable[pipeline.ColorBGR ? 0 : 1][phase];
        // Temporary rows of width + 6 pixels of comp samples, 4-byte aligned.
        const int bufferStep = int(imageRowPitch(width + 6, pipeline.comp, int(sizeof(T))));
        status = ipp::demosaicAhd(raw, {0, 0, width, height}, {width, height}, width * int(sizeof(T)),
                                  firstRow(dest, p3, height, up), up ? p3 : -p3, grid,
                                  pipeline.IppAhdBuffer.data(), bufferStep, pipeline.IppAhdBuffer.size(),
                                  pipeline.ColorBGR ? ipp::kOrderBgr : ipp::kOrderRgb);
        if (status == ipp::kStsNoErr && four)
            status = ipp::copyC3AC4(dest, p3, out, pitch4<T>(width), {width, height});
    }
    if (status != ipp::kStsNoErr) {
        ownMethod(pipeline, kDemosaicAhd, phase, phaseTable, width, height, raw, out);
        return;
    }
    clampToBitDepth(pipeline, out, width, height);
}

#define PHARNOX_INSTANTIATE(NAME, T)                                                                          \
    template void NAME<T>(DemosaicContext<T>&, uint8_t, const uint8_t*, int32_t, int32_t, const T*, T*);
PHARNOX_INSTANTIATE(DemosaicCfaIpp, uint8_t)
PHARNOX_INSTANTIATE(DemosaicCfaIpp, uint16_t)
PHARNOX_INSTANTIATE(DemosaicVngIpp, uint8_t)
PHARNOX_INSTANTIATE(DemosaicVngIpp, uint16_t)
PHARNOX_INSTANTIATE(DemosaicAhdIpp, uint8_t)
PHARNOX_INSTANTIATE(DemosaicAhdIpp, uint16_t)
#undef PHARNOX_INSTANTIATE

}  // namespace pharnox
