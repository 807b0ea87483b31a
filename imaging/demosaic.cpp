// Demosaic dispatcher and mono expansion.
#include "imaging/demosaic.h"

#include "imaging/demosaic_ahd.h"
#include "imaging/demosaic_bilinear.h"
#include "imaging/demosaic_gradient.h"
#include "imaging/demosaic_layout.h"
#include "imaging/demosaic_vng.h"
#include "imaging/pixel_format.h"

namespace pharnox {
namespace {

// Turns one raw frame into the output image, either by colour interpolation or by copying grey
// samples. Demosaic offers the frame to the process callback first, then to a user's demosaic
// callback, which replaces the built-in methods. Without one it tries the primitive-backed methods
// and ends in runOwnMethod, which picks the own method by number. ExpandMono follows the same
// callback order, then copies row by row.
template <typename T, bool kBgr>
void runOwnMethod(DemosaicContext<T>& pipeline, uint8_t phase, const uint8_t* table, uint8_t method, int32_t width,
                  int32_t height, const T* raw, T* out)
{
    const uint8_t bitdepth = pipeline.bitdepth, comp = pipeline.comp, upsidedown = pipeline.upsidedown;
    switch (method) {
    case kDemosaicVng:
        DemosaicVng<T>(phase, table, width, height, raw, out, bitdepth, comp, upsidedown);
        break;
    case kDemosaicGradient:
        DemosaicGradient<T, kBgr>(phase, table, width, height, raw, out, bitdepth, comp, upsidedown);
        break;
    case kDemosaicAhd:
        // AHD takes the whole pipeline because it also needs ColorBGR and the work rows kept
        // there.
        DemosaicAhd<T>(pipeline, phase, table, width, height, raw, out, comp, upsidedown);
        break;
    // Takes method 0, method 4 when the primitives are off, and the numbers from 5 up.
    default:
        DemosaicBilinear<T, kBgr>(phase, table, width, height, raw, out, bitdepth, comp, upsidedown);
        break;
    }
}

}  // namespace

template <typename T>
void Demosaic(DemosaicContext<T>& pipeline, uint8_t still, uint8_t phase, const uint8_t* phaseTable, uint8_t method,
              int32_t width, int32_t height, T* raw, T* out)
{
    // The process callback always sees "YYYY" here, Bayer frames included.
    if (pipeline.processCallback) {
        pipeline.processCallback(kStageDemosaic, still, kFourCCMono, width, height, raw, pipeline.format,
                                 pipeline.processContext);
        // The callback may have asked for a stop; returning here leaves out untouched by the steps
        // below.
        if (pipeline.stopRequested())
            return;
    }
    if (pipeline.demosaicCallback) {
        // Unlike the process callback, this one is told the real Bayer phase.
        pipeline.demosaicCallback(phaseFourCC(phase), width, height, raw, out, pipeline.bitdepth,
                                  pipeline.demosaicContext);
        return;
    }
    if (pipeline.ipp) {
        switch (method) {
        case kDemosaicVng:
            DemosaicVngIpp(pipeline, phase, phaseTable, width, height, raw, out);
            return;
        case kDemosaicAhd:
            DemosaicAhdIpp(pipeline, phase, phaseTable, width, height, raw, out);
            return;
        case kDemosaicCfa:
            DemosaicCfaIpp(pipeline, phase, phaseTable, width, height, raw, out);
            return;
        // Bilinear and gradient have no primitive form here and go on to the own methods.
        default:
            break;
        }
    }
    // The run-time flag becomes a template argument, so the bilinear and gradient code is compiled
    // once per channel order.
    if (pipeline.ColorBGR)
        runOwnMethod<T, true>(pipeline, phase, phaseTable, method, width, height, raw, out);
    else
        runOwnMethod<T, false>(pipeline, phase, phaseTable, method, width, height, raw, out);
}

template <typename T>
void ExpandMono(DemosaicContext<T>& pipeline, uint8_t still, int32_t width, int32_t height, T* input, T* out)
{
    if (pipeline.processCallback)
        pipeline.processCallback(kStageDemosaic, still, kFourCCMono, width, height, input, pipeline.format,
                                 pipeline.processContext);
    if (pipeline.demosaicCallback) {
        pipeline.demosaicCallback(kFourCCMono, width, height, input, out, pipeline.bitdepth,
                                  pipeline.demosaicContext);
        return;
    }
    // Tested after the callbacks, so they are told of empty frames too.
    if (width < 1 || height < 1)
        return;
    const int comp = pipeline.comp;
    const OutputImage<T> image(out, width, height, comp, pipeline.upsidedown != 0);
    for (int y = 0; y < height; ++y) {
        // Widened before multiplying: 50000 rows of 50000 samples would overflow a 32-bit product.
        const T* src = input + std::ptrdiff_t(y) * width;
        T* dst = image.row(y);
        if (comp == 1) {
            for (int x = 0; x < width; ++x)
                dst[x] = src[x];
        } else if (comp == 4) {
            for (int x = 0; x < width; ++x, dst += 4) {
                dst[0] = dst[1] = dst[2] = src[x];
                dst[3] = 0;
            }
        } else {
            // Reached for comp 3: a 5-pixel 8-bit row writes 15 bytes and leaves its padding byte
            // as it was.
            for (int x = 0; x < width; ++x, dst += 3)
                dst[0] = dst[1] = dst[2] = src[x];
        }
    }
}

// The template bodies live in this source file, so other files can link only the sample types
// instantiated here.
template void Demosaic<uint8_t>(DemosaicContext<uint8_t>&, uint8_t, uint8_t, const uint8_t*, uint8_t, int32_t,
                                int32_t, uint8_t*, uint8_t*);
template void Demosaic<uint16_t>(DemosaicContext<uint16_t>&, uint8_t, uint8_t, const uint8_t*, uint8_t, int32_t,
                                 int32_t, uint16_t*, uint16_t*);
template void ExpandMono<uint8_t>(DemosaicContext<uint8_t>&, uint8_t, int32_t, int32_t, uint8_t*, uint8_t*);
template void ExpandMono<uint16_t>(DemosaicContext<uint16_t>&, uint8_t, int32_t, int32_t, uint16_t*, uint16_t*);

}  // namespace pharnox
