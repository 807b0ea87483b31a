// ApplyOutput, the rotate buffer and the rectangle overlay.
#include "imaging/output_stage.h"

#include <algorithm>

#include "imaging/image_transforms.h"
#include "imaging/pixel_kernels.h"

namespace pharnox {
namespace {

// Finishes an output image in place: ApplyOutput runs the mirror, recolour, negative and rotation
// steps over the 8-bit and the 16-bit image, and a stop between steps leaves the earlier ones
// applied. Quarter turns go through a scratch buffer that AllocRotateBuffer keeps in the context
// and grows on demand. DrawAuxRect works apart from that chain and shares only the context with
// it, where it keeps its own call count.
template <typename T, typename S> void mirror(OutputContext<T>& ctx, S* image, int width, int height)
{
    MirrorImage(ctx.MirrorDirection, width, height, image, ctx.comp, ctx.ipp != 0);
}

// Pseudo colour of one image with the tables of its sample width. The image
// is left alone when the set has none for it (16-bit samples in the 8-bit
// build) or the weight tables do not cover its values.
template <typename T, typename S>
void recolour(const OutputContext<T>& ctx, const PseudoTables& tables, S* image, int width, int height, bool grey)
{
    const S* lut[3];
    uint32_t largest;
    if constexpr (sizeof(S) == 1) {
        for (int c = 0; c < 3; ++c)
            lut[c] = tables.PseudoLut8[c].data();
        largest = 255;
    } else {
        if (tables.entries16 == 0)
            return;
        for (int c = 0; c < 3; ++c)
            lut[c] = tables.PseudoLut16[c].data();
        // The highest valid table index: 4096 entries give 4095. The zero test above keeps this
        // subtraction from wrapping.
        largest = tables.entries16 - 1;
    }
    // Grey images return before the weight check, so they are recoloured even when no luminance
    // weights are set.
    if (grey) {
        applyPseudoGrey(width, height, image, ctx.comp, lut[0], lut[1], lut[2], ctx.ColorBGR != 0);
        return;
    }
    constexpr std::size_t kNeeded = sizeof(S) == 1 ? 256 : 65536;
    // Weights are looked up by sample value, so 256 entries serve an 8-bit image, while a 16-bit
    // one is then left unchanged.
    if (ctx.LumaEntries < kNeeded || !ctx.LumaWeights[0] || !ctx.LumaWeights[1] || !ctx.LumaWeights[2])
        return;
    applyPseudoColor(width, height, image, ctx.comp, lut[0], lut[1], lut[2], ctx.LumaWeights[0], ctx.LumaWeights[1],
                     ctx.LumaWeights[2], largest, ctx.ColorBGR != 0);
}

template <typename T, typename S> void rotate(OutputContext<T>& ctx, S* image, int width, int height, uint32_t turn)
{
    // The half turn is done within the image itself, so it works even when no scratch memory can
    // be had.
    if (turn == kOutputRotate180) {
        RotateImage180(image, width, height, ctx.comp);
        return;
    }
    unsigned char* scratch = AllocRotateBuffer<T, S>(ctx, width, height);
    if (!scratch)
        return;
    if (turn == kOutputRotate90)
        RotateImage90(image, reinterpret_cast<S*>(scratch), width, height, ctx.comp);
    else
        RotateImage270(image, reinterpret_cast<S*>(scratch), width, height, ctx.comp);
}

}  // namespace

template <typename T, typename S> unsigned char* AllocRotateBuffer(OutputContext<T>& ctx, int width, int height)
{
    const std::size_t needed = rotateScratchBytes<S>(width, height, ctx.comp);
    if (!ctx.RotateBuffer || ctx.RotateBufferBytes < needed) {
        std::size_t bytes = needed;
        if (!ctx.RotateBuffer) {
            // Only the first allocation looks ahead to the frame sizes; a later growth takes just
            // what the current image needs.
            bytes = std::max({bytes, rotateScratchBytes<T>(ctx.width, ctx.height, ctx.comp),
                              rotateScratchBytes<T>(int(ctx.MaxWidth), int(ctx.MaxHeight), ctx.comp)});
        }
        // The old block is freed before the new one is requested, so the two never exist together.
        // Its contents are lost, which is fine for scratch. Zeroing the size keeps it in step with
        // the null pointer if malloc fails, and the next call tries again.
        ctx.RotateBuffer.reset();
        ctx.RotateBufferBytes = 0;
        ctx.RotateBuffer.reset(static_cast<unsigned char*>(std::malloc(bytes)));
        if (!ctx.RotateBuffer)
            return nullptr;
        ctx.RotateBufferBytes = bytes;
    }
    return ctx.RotateBuffer.get();
}

template <typename T>
void ApplyOutput(OutputContext<T>& ctx, uint8_t* image8, uint16_t* image16, int width, int height, bool grey)
{
    if (width < 1 || height < 1)
        return;

    if (image8) {
        if (ctx.stopRequested())
            return;
        mirror(ctx, image8, width, height);
    }
    if (image16) {
        if (ctx.stopRequested())
            return;
        mirror(ctx, image16, width, height);
    }

    // Holding the shared pointer keeps this table set alive through both recolour calls and gives
    // both images the same set.
    const std::shared_ptr<const PseudoTables> tables = ctx.pseudo ? ctx.pseudo->current() : nullptr;
    if (tables && ctx.comp > 1) {
        if (ctx.stopRequested())
            return;
        if (image8)
            recolour(ctx, *tables, image8, width, height, grey);
        if (image16)
            recolour(ctx, *tables, image16, width, height, grey);
    }

    if (ctx.PlFlags & kOutputNegative) {
        if (ctx.stopRequested())
            return;
        if (image8)
            NegativeImage(image8, width, height, ctx.comp, ctx.simd != 0);
        if (image16)
            NegativeImage(image16, width, height, ctx.comp, ctx.bitdepth, ctx.simd != 0);
    }

    // One turn at most is made, and the first bit in this order wins: flags 0x28 hold both the 90
    // and the 270 bit and turn by 90.
    const uint32_t turn = (ctx.PlFlags & kOutputRotate90)    ? kOutputRotate90
                          : (ctx.PlFlags & kOutputRotate180) ? kOutputRotate180
                          : (ctx.PlFlags & kOutputRotate270) ? kOutputRotate270
                                                             : 0;
    if (turn) {
        if (ctx.stopRequested())
            return;
        if (image8)
            rotate(ctx, image8, width, height, turn);
        if (image16)
            rotate(ctx, image16, width, height, turn);
    }
}

template <typename T> void DrawAuxRect(OutputContext<T>& ctx, T* image, int width, int height, bool topDown)
{
    // Counted before the early returns, so calls without an image still advance the blink.
    ++ctx.AuxRectFrameCount;
    if (ctx.AuxRectFrameCount % 4 == 1 || !image || width < 1 || height < 1)
        return;
    const PixelRect& r = ctx.AeRectPx;
    // bottom and right are exclusive. A rectangle from -5 to 10 is cut to rows 0 to 9.
    const int top = std::max(r.top, 0), bottom = std::min(r.bottom, height);
    const int left = std::max(r.left, 0), right = std::min(r.right, width);
    if (top >= bottom || left >= right)
        return;
    // Keeps the maximum within T: a bit depth of 16 on 8-bit samples is taken as 8, giving 255.
    const int depth = std::clamp(int(ctx.bitdepth), 1, int(sizeof(T) * 8));
    const unsigned maxValue = (1u << depth) - 1;
    const int comp = ctx.comp;
    const int inverted = comp == 1 ? 1 : 3;
    const std::size_t pitch = samplePitch<T>(std::size_t(comp) * width);
    for (int y = top; y < bottom; ++y) {
        // In a bottom-up image of 100 rows, rectangle row 0 is stored row 99.
        T* row = image + std::size_t(topDown ? y : height - 1 - y) * pitch;
        for (int x = left; x < right; ++x) {
            T* p = row + std::size_t(x) * comp;
            // The min stops the unsigned subtraction from wrapping: at 12 bits, 1000 becomes 3095,
            // and 5000 counts as 4095 and becomes 0.
            for (int c = 0; c < inverted; ++c)
                p[c] = T(maxValue - std::min<unsigned>(p[c], maxValue));
        }
    }
}

// The template bodies are in this source file, so other files can link only to the combinations
// listed here; a new sample type needs its own lines.
template unsigned char* AllocRotateBuffer<uint8_t, uint8_t>(OutputContext<uint8_t>&, int, int);
template unsigned char* AllocRotateBuffer<uint8_t, uint16_t>(OutputContext<uint8_t>&, int, int);
template unsigned char* AllocRotateBuffer<uint16_t, uint8_t>(OutputContext<uint16_t>&, int, int);
template unsigned char* AllocRotateBuffer<uint16_t, uint16_t>(OutputContext<uint16_t>&, int, int);
template void ApplyOutput<uint8_t>(OutputContext<uint8_t>&, uint8_t*, uint16_t*, int, int, bool);
template void ApplyOutput<uint16_t>(OutputContext<uint16_t>&, uint8_t*, uint16_t*, int, int, bool);
template void DrawAuxRect<uint8_t>(OutputContext<uint8_t>&, uint8_t*, int, int, bool);
template void DrawAuxRect<uint16_t>(OutputContext<uint16_t>&, uint16_t*, int, int, bool);

}  // namespace pharnox
