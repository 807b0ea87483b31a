// Pixel-format codes with their constant per-format tables, the Bayer phase
// layouts, the grid codes of the imaging primitives, and the two static colour
// tables (focus-measure luma bytes, studio-range YCbCr coefficients).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "imaging/ipp/ipp_types.h"

namespace pharnox {

// Pixel-format codes as cameras report them (one byte).
enum PixelFormat : uint8_t {
    kFormatRaw8 = 0,
    kFormatRaw10 = 1,
    kFormatRaw12 = 2,
    kFormatRaw14 = 3,
    kFormatRaw16 = 4,
    kFormatYuv411 = 5,
    kFormatVuyy = 6,
    kFormatYuv444 = 7,
    kFormatRgb888 = 8,
    kFormatGmcy8 = 9,
    kFormatGmcy12 = 10,
    kFormatUyvy = 11,
    kFormatRaw12Pack = 12,
    kFormatRaw11 = 13,
    kFormatHdr8HL = 14,
    kFormatHdr10HL = 15,
    kFormatHdr11HL = 16,
    kFormatHdr12HL = 17,
    kFormatHdr14HL = 18,
    kFormatRaw10Pack = 19,
};

inline constexpr std::size_t kPixelFormatCount = 20;

// The four characters in memory order, as a little-endian 32-bit number.
constexpr uint32_t makeFourCC(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

inline constexpr uint32_t kFourCCMono = makeFourCC("YYYY");
// Marks the formats whose FourCC is that of the frame's Bayer phase.
inline constexpr uint32_t kFourCCBayer = 0;

// Per-format columns, indexed by the format code.
inline constexpr std::array<const char*, kPixelFormatCount> PixelFormatNames = {
    "RAW8",  "RAW10",  "RAW12", "RAW14",     "RAW16",  "YUV411", "VUYY",    "YUV444",  "RGB888",  "GMCY8",
    "GMCY12", "UYVY", "RAW12PACK", "RAW11", "HDR8HL", "HDR10HL", "HDR11HL", "HDR12HL", "HDR14HL", "RAW10PACK",
};
// The name of a pixel-format code; null outside the table.
constexpr const char* GetPixelFormatName(int32_t code)
{
    return code >= 0 && size_t(code) < kPixelFormatCount ? PixelFormatNames[size_t(code)] : nullptr;
}
inline constexpr std::array<uint8_t, kPixelFormatCount> FormatBitDepth = {
    8, 10, 12, 14, 16, 8, 8, 8, 8, 8, 12, 8, 12, 11, 16, 16, 16, 16, 16, 10,
};
inline constexpr std::array<uint8_t, kPixelFormatCount> FormatIsYuv = {
    0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0,
};
inline constexpr std::array<uint8_t, kPixelFormatCount> FormatIsRaw = {
    1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,
};
inline constexpr std::array<uint8_t, kPixelFormatCount> FormatSubOffset = {
    0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1,
};
inline constexpr std::array<uint8_t, kPixelFormatCount> FormatPixelBits = {
    8, 10, 12, 14, 16, 12, 16, 24, 24, 8, 12, 16, 12, 11, 16, 16, 16, 16, 16, 10,
};
inline constexpr std::array<uint8_t, kPixelFormatCount> FormatPixelBytes = {
    1, 2, 2, 2, 2, 2, 2, 3, 3, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
};
// kFourCCBayer where the frame's Bayer phase decides; see formatFourCC().
inline constexpr std::array<uint32_t, kPixelFormatCount> FormatFourCC = {
    kFourCCBayer,       kFourCCBayer,       kFourCCBayer,       kFourCCBayer,       kFourCCBayer,
    makeFourCC("Y411"), makeFourCC("VUYY"), makeFourCC("Y444"), makeFourCC("RGB8"), makeFourCC("RGGB"),
    makeFourCC("RGGB"), makeFourCC("UYVY"), kFourCCBayer,       kFourCCBayer,       kFourCCBayer,
    kFourCCBayer,       kFourCCBayer,       kFourCCBayer,       kFourCCBayer,       kFourCCBayer,
};

// Bayer phase (0..3): the colours of the 2x2 cell at the frame's top-left pixel.
enum BayerPhase : uint8_t {
    kPhaseGbrg = 0,
    kPhaseRggb = 1,
    kPhaseBggr = 2,
    kPhaseGrbg = 3,
};

inline constexpr std::array<const char*, 4> BayerPhaseNames = {"GBRG", "RGGB", "BGGR", "GRBG"};
// The phase names are the cell read column by column: (0,0), (0,1), (1,0), (1,1).
inline constexpr std::array<uint32_t, 4> BayerPhaseFourCC = {
    makeFourCC("GBRG"), makeFourCC("RGGB"), makeFourCC("BGGR"), makeFourCC("GRBG"),
};

// FourCC of a phase; "YYYY" for anything above 3 (mono data).
constexpr uint32_t phaseFourCC(unsigned phase)
{
    return phase < 4 ? BayerPhaseFourCC[phase] : kFourCCMono;
}

// The FourCC reported for a frame of this format: mono cameras always report
// "YYYY", Bayer formats the FourCC of the frame's phase.
constexpr uint32_t formatFourCC(unsigned format, unsigned phase, bool mono)
{
    if (mono)
        return kFourCCMono;
    const uint32_t code = FormatFourCC[format];
    return code == kFourCCBayer ? phaseFourCC(phase) : code;
}

// Sensor colours.
enum BayerColor : uint8_t { kColorR = 0, kColorG = 1, kColorB = 2 };

// Colour sampled at column x, row y (image coordinates from the top-left pixel).
constexpr BayerColor bayerColorAt(unsigned phase, unsigned x, unsigned y)
{
    constexpr BayerColor kCells[4][2][2] = {
        // [phase][y & 1][x & 1]
        {{kColorG, kColorR}, {kColorB, kColorG}},  // GBRG
        {{kColorR, kColorG}, {kColorG, kColorB}},  // RGGB
        {{kColorB, kColorG}, {kColorG, kColorR}},  // BGGR
        {{kColorG, kColorB}, {kColorR, kColorG}},  // GRBG
    };
    return kCells[phase & 3][y & 1][x & 1];
}

// The pipeline's PhaseChannelTable: entry 4 * phase + 2 * (x & 1) + (y & 1) is
// the output sample (0, 1 or 2) that receives the colour sampled at (x, y).
// G is always sample 1; R is sample 2 in B, G, R order and 0 in R, G, B order.
using PhaseChannelTable = std::array<uint8_t, 16>;

constexpr PhaseChannelTable makePhaseChannelTable(bool colorBgr)
{
    const uint8_t c = colorBgr ? 1 : 0;
    const uint8_t r = uint8_t(2 * c), b = uint8_t(2 - 2 * c);
    return {1, b, r, 1,   // GBRG
            r, 1, 1, b,   // RGGB
            b, 1, 1, r,   // BGGR
            1, r, b, 1};  // GRBG
}

// [row][phase] grid codes of the imaging primitives: row 1 gives each phase
// its own layout, row 0 the layout with R and B exchanged, so a result written
// in R, G, B order comes out B, G, R.
inline constexpr int32_t BayerGridTable[2][4] = {
    {ipp::kBayerGbrg, ipp::kBayerBggr, ipp::kBayerRggb, ipp::kBayerGrbg},
    {ipp::kBayerGrbg, ipp::kBayerRggb, ipp::kBayerBggr, ipp::kBayerGbrg},
};

// Row pitch of a kernel image in bytes: the row rounded up to a multiple of 4 bytes.
constexpr std::size_t imageRowPitch(int width, int comp, int bytesPerSample)
{
    return ((std::size_t(width) * std::size_t(comp) * std::size_t(bytesPerSample) * 8 + 31) / 32) * 4;
}

namespace detail {

template <typename T, std::size_t N, typename F> constexpr std::array<T, N> tabulate(F f)
{
    std::array<T, N> out{};
    for (std::size_t i = 0; i < N; ++i)
        out[i] = f(int(i));
    return out;
}

}  // namespace detail

// Focus-measure luma bytes: trunc(v * 0.299), trunc(v * 0.587), trunc(v * 0.114).
// At 255 their sum is 254, not 255.
inline constexpr std::array<std::array<uint8_t, 256>, 3> LumaTables = {
    detail::tabulate<uint8_t, 256>([](int v) { return uint8_t(double(v) * 0.299); }),
    detail::tabulate<uint8_t, 256>([](int v) { return uint8_t(double(v) * 0.587); }),
    detail::tabulate<uint8_t, 256>([](int v) { return uint8_t(double(v) * 0.114); }),
};

// Studio-range BT.601 YCbCr to RGB terms, each product formed in single
// precision and truncated toward zero (so the tables are not symmetric about 128).
enum YuvTableIndex { kYuvLuma = 0, kYuvCr1596 = 1, kYuvCr813 = 2, kYuvCb391 = 3, kYuvCb2018 = 4 };

inline constexpr std::array<std::array<int32_t, 256>, 5> YuvTables = {
    detail::tabulate<int32_t, 256>([](int i) { return int32_t(1.164f * float(i - 16)); }),
    detail::tabulate<int32_t, 256>([](int i) { return int32_t(1.596f * float(i - 128)); }),
    detail::tabulate<int32_t, 256>([](int i) { return int32_t(0.813f * float(i - 128)); }),
    detail::tabulate<int32_t, 256>([](int i) { return int32_t(0.391f * float(i - 128)); }),
    detail::tabulate<int32_t, 256>([](int i) { return int32_t(2.018f * float(i - 128)); }),
};

}  // namespace pharnox
