// Bayer phase of a window, packed-raw unpacking, signed shift, LUT
// downsampling, Gaussian weights and the clarity measure.
#include "pipeline/image_measures.h"

#include <array>
#include <cmath>
#include <cstring>

#include "imaging/pixel_format.h"
#include "imaging/pixel_kernels.h"

namespace pharnox {
namespace {

// Entry phase x 4 + (row & 1) + 2 x (column & 1) of the channel table; any
// channel order serves, only equality of entries is compared.
constexpr PhaseChannelTable kPhaseTable = makePhaseChannelTable(false);

// Row and column are reduced to their parity here, so callers may pass sums such as r + y.
constexpr uint8_t channelAt(unsigned phase, unsigned row, unsigned col)
{
    return kPhaseTable[4 * phase + (row & 1) + 2 * (col & 1)];
}

// Shifts the 2 x 2 tile of the given phase by (x, y) and returns the phase whose own tile has the
// same four entries. If none matches, the phase comes back unchanged.
constexpr uint8_t derivePhase(unsigned phase, unsigned x, unsigned y)
{
    for (unsigned q = 0; q < 4; ++q) {
        bool same = true;
        for (unsigned r = 0; r < 2; ++r)
            for (unsigned c = 0; c < 2; ++c)
                same = same && channelAt(q, r, c) == channelAt(phase, r + y, c + x);
        if (same)
            return uint8_t(q);
    }
    return uint8_t(phase);
}

// [phase][y & 1][x & 1], from the channel table.
constexpr std::array<std::array<std::array<uint8_t, 2>, 2>, 4> kPhaseAt = [] {
    // Filled at compile time. Parities are enough as indices because the pattern repeats every two
    // rows and columns.
    std::array<std::array<std::array<uint8_t, 2>, 2>, 4> t{};
    for (unsigned p = 0; p < 4; ++p)
        for (unsigned y = 0; y < 2; ++y)
            for (unsigned x = 0; x < 2; ++x)
                t[p][y][x] = derivePhase(p, x, y);
    return t;
}();

// A non-positive size counts as no pixels, which turns the unpackers' loops into no-ops. The
// factors are widened before multiplying so that large sizes do not overflow int.
std::size_t pixelCount(int width, int height)
{
    return (width > 0 && height > 0) ? std::size_t(width) * std::size_t(height) : 0;
}

// Has to run before unpacking, which grows the samples over the place where the trailer arrived.
// For 1920 x 1080 at 12 bits it moves from byte 3,110,400 to 4,147,200. The two ranges may
// overlap, hence memmove; the buffer must hold 2 x pixels + trailer bytes.
void moveTrailer(uint8_t* buffer, std::size_t packedBytes, std::size_t trailer, std::size_t pixels)
{
    if (trailer > 0)
        std::memmove(buffer + 2 * pixels, buffer + packedBytes, trailer);
}

}  // namespace

uint8_t BayerPhaseAt(uint8_t phase, uint32_t x, uint32_t y)
{
    // A phase above 3 has no table row and is handed back as it is.
    if (phase > 3)
        return phase;
    return kPhaseAt[phase][y & 1][x & 1];
}

std::size_t packedRaw10Bytes(int width, int height)
{
    // Rounded up to a multiple of 16: 20 pixels need 25 bytes and give 32.
    return (pixelCount(width, height) * 10 / 8 + 15) & ~std::size_t(15);
}

std::size_t packedRaw12Bytes(int width, int height)
{
    // Two pixels share three bytes, and the total is rounded up to a multiple of 16: 6 pixels need
    // 9 bytes and give 16.
    return (pixelCount(width, height) * 3 / 2 + 15) & ~std::size_t(15);
}

void UnpackRaw10(uint8_t* buffer, std::size_t trailer, int width, int height)
{
    const std::size_t pixels = pixelCount(width, height);
    moveTrailer(buffer, packedRaw10Bytes(width, height), trailer, pixels);
    // Last group first: group k's output (bytes 8k..8k+7) only covers packed
    // bytes of groups k and later, which are already read.
    for (std::size_t k = pixels / 4; k-- > 0;) {
        const uint8_t* in = buffer + 5 * k;
        // The five bytes are joined with the first one highest, and sample j sits at bit 10 x j,
        // so the first pixel is in the last bytes: 0, 0, 0, 1, 2 gives 258 for it and 0 for the
        // others. The whole group is read before anything is written, since input and output
        // overlap in the first groups.
        const uint64_t v = uint64_t(in[0]) << 32 | uint64_t(in[1]) << 24 | uint64_t(in[2]) << 16 |
                           uint64_t(in[3]) << 8 | uint64_t(in[4]);
        uint8_t* out = buffer + 8 * k;
        for (int j = 0; j < 4; ++j) {
            const uint16_t s = uint16_t((v >> (10 * j)) & 0x3FF);
            // Stored low byte first, one byte at a time, so the buffer needs no 16-bit alignment.
            out[2 * j] = uint8_t(s);
            out[2 * j + 1] = uint8_t(s >> 8);
        }
    }
}

void UnpackRaw12(uint8_t* buffer, std::size_t trailer, int width, int height)
{
    const std::size_t pixels = pixelCount(width, height);
    moveTrailer(buffer, packedRaw12Bytes(width, height), trailer, pixels);
    // A single pixel does not fill a three-byte pair, so there is nothing to unpack.
    if (pixels >= 2)
        unpackRaw12Samples(buffer, width, height, simdAllowedByLogFlags());
}

// Negative shifts move right, so -4 turns 4095 into 255. Shifts of 16 or more in either direction
// clear the samples. Only the first width samples of a row change, not the padding.
void shiftBits16Signed(uint16_t* image, int width, int height, int16_t shift, bool simd)
{
    if (shift == 0 || width <= 0 || height <= 0)
        return;
    if (shift > 0 && shift < 16) {
        ShiftBits16(image, width, height, shift, simd);
        return;
    }
    // Rows are padded to an even sample count: width 5 has a pitch of 6.
    const std::size_t pitch = (std::size_t(width) + 1) & ~std::size_t(1);
    const int right = shift < 0 ? -int(shift) : 16;
    for (int r = 0; r < height; ++r) {
        uint16_t* row = image + std::size_t(r) * pitch;
        for (int c = 0; c < width; ++c)
            row[c] = right >= 16 ? 0 : uint16_t(row[c] >> right);
    }
}

// Makes an n-bit table from a 16-bit one of 65536 entries by dropping low bits of both index and
// value. For n = 12 it writes 4096 entries, with out[1] = in[16] >> 4. Entries are read at or
// ahead of the one written, so out may be the same array as in.
uint32_t LutDownsample(uint16_t* out, const uint16_t* in, int n)
{
    if (n < 1 || n > 16)
        return 0;
    const unsigned drop = unsigned(16 - n);
    const uint32_t count = 1u << n;
    for (uint32_t i = 0; i < count; ++i)
        out[i] = uint16_t(in[i << drop] >> drop);
    return count;
}

// The measure is the variance of brightness over the window: 0 for a flat area, 2500 for equal
// numbers of 0 and 100. It grows with the sample range, so values of different bit depths do not
// compare directly. -1 marks unusable input.
double CalcClarityFactor(const void* image, int bitsPerPixel, int32_t width, int32_t height, int32_t x, int32_t y,
                         int32_t w, int32_t h)
{
    int comp = 0, bytes = 0;
    switch (bitsPerPixel) {
    case 8: comp = 1; bytes = 1; break;
    case 16: comp = 1; bytes = 2; break;
    case 24: comp = 3; bytes = 1; break;
    case 32: comp = 4; bytes = 1; break;
    case 30: case 33: case 36: case 42: case 48: comp = 3; bytes = 2; break;
    case 64: comp = 4; bytes = 2; break;
    default: return -1.0;
    }
    // Origins may come from the caller unchecked: negative ones and sums
    // past 32 bits never reach the reads.
    if (!image || w < 2 || h < 2 || x < 0 || y < 0 || int64_t(x) + w > width || int64_t(y) + h > height)
        return -1.0;

    const std::size_t pitch = imageRowPitch(width, comp, bytes);
    const auto* base = static_cast<const uint8_t*>(image);
    // Colour pixels are stored blue first, so px[2] is red and gets the 0.299 weight.
    auto brightness = [&](const uint8_t* row, int32_t c) -> uint32_t {
        if (bytes == 1) {
            const uint8_t* px = row + std::size_t(c) * comp;
            if (comp == 1)
                return px[0];
            return uint32_t(LumaTables[1][px[1]]) + LumaTables[0][px[2]] + LumaTables[2][px[0]];
        }
        const uint16_t* px = reinterpret_cast<const uint16_t*>(row) + std::size_t(c) * comp;
        if (comp == 1)
            return px[0];
        return uint16_t(0.587 * px[1] + 0.299 * px[2] + 0.114 * px[0]);
    };

    // 64 bits are needed: 16-bit samples can exceed a 32-bit sum beyond 65,537 pixels.
    uint64_t sum = 0;
    for (int32_t i = 0; i < h; ++i) {
        const uint8_t* row = base + std::size_t(y + i) * pitch;
        for (int32_t j = 0; j < w; ++j)
            sum += brightness(row, x + j);
    }
    const double mean = double(sum) / w / h;
    // The second pass needs the finished mean, and works out each brightness again instead of
    // keeping a buffer.
    double var = 0;
    for (int32_t i = 0; i < h; ++i) {
        const uint8_t* row = base + std::size_t(y + i) * pitch;
        for (int32_t j = 0; j < w; ++j) {
            const double d = double(brightness(row, x + j)) - mean;
            var += d * d;
        }
    }
    // Dividing by w and then h avoids the int product w * h, which could overflow.
    return var / w / h;
}

}  // namespace pharnox
