// Scalar reference of the pixel kernels: what every vector form must compute,
// sample for sample.
#include <algorithm>

#include "imaging/pixel_kernels_forms.h"

namespace pharnox::scalar {

// Flipping all eight bits equals 255 - p, so 10 becomes 245. The cast is needed because ~ works on
// a promoted int and gives a negative number.
void negative8(uint8_t* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        p[i] = uint8_t(~p[i]);
}

void negative16(uint16_t* p, std::size_t n, uint16_t max)
{
    // Samples are expected to be at most max: 95 with max 4095 becomes 4000, while 4096 would give
    // -1 and be cut to 65535.
    for (std::size_t i = 0; i < n; ++i)
        p[i] = uint16_t(unsigned(max) - p[i]);
}

// A sample darker than the zero offset is black, not wrapped round to white.
void subOffset16(uint16_t* p, std::size_t n, uint16_t offset)
{
    for (std::size_t i = 0; i < n; ++i)
        p[i] = p[i] > offset ? uint16_t(p[i] - offset) : 0;
}

void shiftLeft16(uint16_t* p, std::size_t n, unsigned shift)
{
    // The cast drops bits pushed past bit 15: 0x1234 shifted by 8 gives 0x3400. Shifts of 16 to 31
    // give 0, and a shift must stay below 32 because the unsigned operand has 32 bits.
    for (std::size_t i = 0; i < n; ++i)
        p[i] = uint16_t(unsigned(p[i]) << shift);
}

void subDark8(uint8_t* p, const uint8_t* dark, std::size_t n)
{
    // The comparison comes first because the difference is an int: 5 - 7 cast straight to uint8_t
    // would be 254 instead of 0.
    for (std::size_t i = 0; i < n; ++i)
        p[i] = p[i] > dark[i] ? uint8_t(p[i] - dark[i]) : 0;
}

void subDark16(uint16_t* p, const uint16_t* dark, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        p[i] = p[i] > dark[i] ? uint16_t(p[i] - dark[i]) : 0;
}

void subBlack8(uint8_t* p, std::size_t n, uint8_t black)
{
    for (std::size_t i = 0; i < n; ++i)
        p[i] = p[i] > black ? uint8_t(p[i] - black) : 0;
}

void subBlack16(uint16_t* p, std::size_t n, uint16_t black)
{
    for (std::size_t i = 0; i < n; ++i)
        p[i] = p[i] > black ? uint16_t(p[i] - black) : 0;
}

// The product is taken modulo 2^32 (the gain table caps gains so that it
// normally does not wrap); 12 fraction bits.
void ffc8(uint8_t* p, const uint32_t* gains, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        // A gain of 4096 leaves a sample unchanged. With gain 6144 (1.5), 200 * 6144 >> 12 is 300,
        // which the next line limits to 255.
        const uint32_t v = (uint32_t(p[i]) * gains[i]) >> 12;
        p[i] = uint8_t(std::min<uint32_t>(v, 255));
    }
}

void ffc16(uint16_t* p, const uint32_t* gains, std::size_t n, uint16_t max)
{
    for (std::size_t i = 0; i < n; ++i) {
        // For a sample of 65535 the largest gain that does not wrap is 65537, since their product
        // is exactly 2^32 - 1.
        const uint32_t v = (uint32_t(p[i]) * gains[i]) >> 12;
        p[i] = uint16_t(std::min<uint32_t>(v, max));
    }
}

// Low byte of the shifted sample, no saturation.
void narrow(const uint16_t* src, uint8_t* dst, std::size_t n, unsigned shift)
{
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = uint8_t(src[i] >> shift);
}

namespace {

// o + floor(s * e / 128) when |e| > t, else o; s * e wraps as a signed 32-bit
// product would, so that any strength gives the vector result.
inline int usmSample(int o, int b, int strength, int threshold, int max)
{
    const int e = o - b;
    int r = o;
    if ((e < 0 ? -e : e) > threshold) {
        // Multiplying in 64 bits avoids signed overflow, which would be undefined; the cast to
        // uint32_t then keeps the low 32 bits.
        const int32_t product = int32_t(uint32_t(int64_t(strength) * e));
        // The arithmetic shift rounds towards minus infinity: a product of -10 gives -1, where a
        // division by 128 would give 0. With o = 100, b = 90 and strength 64, the product 640 adds
        // 5.
        r = o + (product >> 7);
    }
    // The limit also applies when the threshold left r equal to o, so a source sample above max is
    // still brought down to max.
    return std::clamp(r, 0, max);
}

}  // namespace

void usm8(const uint8_t* src, const uint8_t* blur, uint8_t* dst, std::size_t n, int strength, int threshold)
{
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = uint8_t(usmSample(src[i], blur[i], strength, threshold, 255));
}

void usm16(const uint16_t* src, const uint16_t* blur, uint16_t* dst, std::size_t n, int strength, int threshold,
           uint16_t max)
{
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = uint16_t(usmSample(src[i], blur[i], strength, threshold, max));
}

void clamp16(uint16_t* p, std::size_t n, uint16_t max)
{
    for (std::size_t i = 0; i < n; ++i)
        p[i] = std::min(p[i], max);
}

void unpack12Pairs(uint8_t* buffer, std::size_t pairs)
{
    // Expansion is in place, 3 bytes to 4, so it runs from the last pair down. Going upwards, pair
    // 0 would write byte 3, the first byte of pair 1, before it was read. The buffer must hold 4 *
    // pairs bytes.
    for (std::size_t k = pairs; k-- > 0;) {
        const uint8_t* in = buffer + 3 * k;
        // The three bytes are copied out before any write because input and output overlap for the
        // lowest pairs.
        const unsigned b0 = in[0], b1 = in[1], b2 = in[2];
        // Bytes AB CD EF give first = 0xDAB and second = 0xEFC, stored low byte first as AB 0D FC
        // 0E.
        const unsigned first = b0 | ((b1 & 0x0F) << 8);
        const unsigned second = (b2 << 4) | (b1 >> 4);
        uint8_t* out = buffer + 4 * k;
        out[0] = uint8_t(first);
        out[1] = uint8_t(first >> 8);
        out[2] = uint8_t(second);
        out[3] = uint8_t(second >> 8);
    }
}

void negativeImage(uint8_t* image, int width, int height, int comp)
{
    const kernels::RunLayout l = kernels::imageRuns(width, height, comp, 1);
    // The stride is added to a typed pointer, so it counts samples, not bytes; the same holds for
    // the 16-bit images below.
    for (std::size_t r = 0; r < l.runs; ++r)
        negative8(image + r * l.stride, l.samples);
}

void negativeImage(uint16_t* image, int width, int height, int comp, int bitdepth)
{
    const kernels::RunLayout l = kernels::imageRuns(width, height, comp, 2);
    const uint16_t max = kernels::sampleMax16(bitdepth);
    for (std::size_t r = 0; r < l.runs; ++r)
        negative16(image + r * l.stride, l.samples, max);
}

void subOffset(uint16_t* frame, int width, int height, uint16_t offset)
{
    const kernels::RunLayout l = kernels::imageRuns(width, height, 1, 2);
    for (std::size_t r = 0; r < l.runs; ++r)
        subOffset16(frame + r * l.stride, l.samples, offset);
}

void shiftBits(uint16_t* frame, int width, int height, int n)
{
    const kernels::RunLayout l = kernels::imageRuns(width, height, 1, 2);
    for (std::size_t r = 0; r < l.runs; ++r)
        shiftLeft16(frame + r * l.stride, l.samples, unsigned(n));
}

void narrowImage(const uint16_t* src, uint8_t* dst, int width, int height, int comp, int bitdepth)
{
    const std::size_t row = std::size_t(width) * std::size_t(comp);
    // The pitch is in bytes, so it is halved to step a uint16_t pointer. Source and destination
    // rows have separate pitches and cannot be walked as one run.
    const std::size_t srcPitch = imageRowPitch(width, comp, 2) / 2;
    const std::size_t dstPitch = imageRowPitch(width, comp, 1);
    // The shift keeps the top 8 bits of the depth: at 12 bits it is 4, and 4095 becomes 255. A
    // bitdepth below 8 would turn into a huge unsigned shift.
    for (int y = 0; y < height; ++y)
        narrow(src + std::size_t(y) * srcPitch, dst + std::size_t(y) * dstPitch, row, unsigned(bitdepth - 8));
}

void clampImage(uint16_t* image, int width, int height, int comp, int bitdepth)
{
    const kernels::RunLayout l = kernels::imageRuns(width, height, comp, 2);
    const uint16_t max = kernels::sampleMax16(bitdepth);
    for (std::size_t r = 0; r < l.runs; ++r)
        clamp16(image + r * l.stride, l.samples, max);
}

}  // namespace pharnox::scalar
