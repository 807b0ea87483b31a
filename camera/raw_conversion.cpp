// BaseImpl: the in-place preparation of a raw frame before the pipeline or a
// raw hand-over sees it. Packed 10- and 12-bit frames are unpacked to 16-bit
// samples and only then defect-corrected (the grab thread leaves them, as
// the defect positions are in samples); frames of complementary-colour
// sensors become a Bayer mosaic through the unpack buffer.
#include <cstring>

#include "camera/base_impl.h"
#include "imaging/gmcy_to_bayer.h"
#include "imaging/pixel_format.h"
#include "params/pl_base.h"
#include "pipeline/image_measures.h"
#include "platform/aligned_buffer.h"

namespace pharnox {

namespace {

// ModelFlags bits of the complementary-colour sensors (8-bit and 12-bit).
constexpr unsigned kFlagGmcy8 = 32;
constexpr unsigned kFlagGmcy12 = 33;

}  // namespace

void BaseImpl::prepareRawFrame(FrontBuffer* node, uint32_t width, uint32_t height)
{
    const uint8_t format = node->pixelFormat;
    if (format == kFormatRaw12Pack || format == kFormatRaw10Pack) {
        if (format == kFormatRaw12Pack)
            UnpackRaw12(node->data, node->trailer, int(width), int(height));
        else
            UnpackRaw10(node->data, node->trailer, int(width), int(height));
        params_->CorrectDefect(node);
        return;
    }
    GmcyToBayer(node->data, width, height, format);
}

void BaseImpl::GmcyToBayer(uint8_t* data, uint32_t width, uint32_t height, uint8_t format)
{
    if (!modelFlag(kFlagGmcy8) && !modelFlag(kFlagGmcy12))
        return;
    // The 8-bit conversion serves the one-byte formats; a wider format other
    // than GMCY12 has no conversion and is left untouched rather than half
    // overwritten.
    const bool wide = format == kFormatGmcy12;
    const size_t sample = wide ? 2 : 1;
    if (format >= kPixelFormatCount || FormatPixelBytes[format] != sample)
        return;
    if (width < kGmcyMinWidth || height < kGmcyMinHeight)
        return;
    const size_t bytes = size_t(width) * height * sample;
    // startStep sizes the buffer for the live frame; a still or a frame of
    // another size may need more.
    if (unpackBytes_ < bytes) {
        plat::alignedFree(unpackBuffer_);
        unpackBuffer_ = plat::alignedAlloc(bytes);
        unpackBytes_ = unpackBuffer_ != nullptr ? bytes : 0;
        if (unpackBuffer_ == nullptr)
            return;
    }
    if (wide)
        GmcyToBayer16(reinterpret_cast<const uint16_t*>(data), static_cast<uint16_t*>(unpackBuffer_), width, height);
    else
        GmcyToBayer8(data, static_cast<uint8_t*>(unpackBuffer_), width, height);
    std::memcpy(data, unpackBuffer_, bytes);
}

}  // namespace pharnox
