// Pixel-format tables, Bayer phase layouts, grid codes and colour constant tables.
#include "imaging/pixel_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace pharnox {
namespace {

// A row is matched to the library's tables by position alone, so its index must equal the format's
// number.
struct FormatRow {
    const char* name;
    int depth, yuv, raw, subOffset, pixelBits, pixelBytes;
    const char* fourcc;  // nullptr: the frame's Bayer phase
};

// The array size comes from kPixelFormatCount: an extra row fails to compile, but a missing one is
// silently zero-filled and leaves a null name.
const FormatRow kPixelFormatRows[kPixelFormatCount] = {
    {"RAW8", 8, 0, 1, 0, 8, 1, nullptr},        {"RAW10", 10, 0, 1, 1, 10, 2, nullptr},
    {"RAW12", 12, 0, 1, 1, 12, 2, nullptr},     {"RAW14", 14, 0, 1, 1, 14, 2, nullptr},
    {"RAW16", 16, 0, 1, 1, 16, 2, nullptr},     {"YUV411", 8, 1, 0, 0, 12, 2, "Y411"},
    {"VUYY", 8, 1, 0, 0, 16, 2, "VUYY"},        {"YUV444", 8, 1, 0, 0, 24, 3, "Y444"},
    {"RGB888", 8, 0, 0, 0, 24, 3, "RGB8"},      {"GMCY8", 8, 0, 0, 0, 8, 1, "RGGB"},
    {"GMCY12", 12, 0, 0, 0, 12, 2, "RGGB"},     {"UYVY", 8, 1, 0, 0, 16, 2, "UYVY"},
    {"RAW12PACK", 12, 0, 1, 1, 12, 2, nullptr}, {"RAW11", 11, 0, 1, 1, 11, 2, nullptr},
    {"HDR8HL", 16, 0, 1, 0, 16, 2, nullptr},    {"HDR10HL", 16, 0, 1, 0, 16, 2, nullptr},
    {"HDR11HL", 16, 0, 1, 0, 16, 2, nullptr},   {"HDR12HL", 16, 0, 1, 0, 16, 2, nullptr},
    {"HDR14HL", 16, 0, 1, 0, 16, 2, nullptr},   {"RAW10PACK", 10, 0, 1, 1, 10, 2, nullptr},
};

// Needs at least four characters. "Y411" is 59 34 31 31 in memory, which reads back as 0x31313459.
uint32_t fourccOf(const char* s)
{
    uint32_t v;
    std::memcpy(&v, s, 4);  // memory order, little-endian host
    return v;
}

TEST(PixelFormatTest, NamesEndWithTheTable)
{
    // The count is the first index past the table. Both it and a negative index must give null
    // rather than a neighbouring entry.
    EXPECT_EQ(GetPixelFormatName(int32_t(kPixelFormatCount)), nullptr);
    EXPECT_EQ(GetPixelFormatName(-1), nullptr);
}

TEST(PixelFormatTest, EveryColumnOfEveryFormat)
{
    // Indexed by phase number, so the order is part of the expectation.
    const char* phaseNames[4] = {"GBRG", "RGGB", "BGGR", "GRBG"};
    for (unsigned f = 0; f < kPixelFormatCount; ++f) {
        SCOPED_TRACE(kPixelFormatRows[f].name);
        const FormatRow& r = kPixelFormatRows[f];
        EXPECT_EQ(std::string(PixelFormatNames[f]), r.name);
        EXPECT_STREQ(GetPixelFormatName(int32_t(f)), r.name);
        EXPECT_EQ(FormatBitDepth[f], r.depth);
        EXPECT_EQ(FormatIsYuv[f], r.yuv);
        EXPECT_EQ(FormatIsRaw[f], r.raw);
        EXPECT_EQ(FormatSubOffset[f], r.subOffset);
        EXPECT_EQ(FormatPixelBits[f], r.pixelBits);
        EXPECT_EQ(FormatPixelBytes[f], r.pixelBytes);
        // A zero offset is subtracted just from samples wider than 8 bits, so a row that sets it
        // at depth 8 would be inconsistent.
        if (r.subOffset) {
            EXPECT_GT(FormatBitDepth[f], 8);
        }
        for (unsigned phase = 0; phase < 4; ++phase) {
            const uint32_t expected = r.fourcc ? fourccOf(r.fourcc) : fourccOf(phaseNames[phase]);
            EXPECT_EQ(formatFourCC(f, phase, false), expected) << "phase " << phase;
            // With the last argument true, the format and the phase no longer matter: the code is
            // four times 'Y' (0x59).
            EXPECT_EQ(formatFourCC(f, phase, true), 0x59595959u);
        }
    }
    EXPECT_EQ(fourccOf("Y411"), 0x31313459u);
    EXPECT_EQ(formatFourCC(kFormatVuyy, 0, false), 0x59595556u);
    EXPECT_EQ(formatFourCC(kFormatYuv444, 0, false), 0x34343459u);
    EXPECT_EQ(formatFourCC(kFormatRgb888, 0, false), 0x38424752u);
    EXPECT_EQ(formatFourCC(kFormatUyvy, 0, false), 0x59565955u);
    // Phase 3 would be GRBG, yet GMCY8 has a fixed code and must still answer RGGB (52 47 47 42 in
    // memory).
    EXPECT_EQ(formatFourCC(kFormatGmcy8, 3, false), 0x42474752u);
    EXPECT_EQ(phaseFourCC(0), 0x47524247u);
    // Phases past 3 fall back to the four-'Y' code instead of reading beyond the phase table.
    EXPECT_EQ(phaseFourCC(4), 0x59595959u);
    EXPECT_EQ(phaseFourCC(255), 0x59595959u);
}

// The phase names list the cell column by column; the phase-channel table read
// in index order spells the same name as output samples, and the grid table
// names the same cell read row by row.
TEST(PixelFormatTest, PhaseLayoutChannelTableAndGridCodesAgree)
{
    // Indexed by grid code, an order that differs from the phase numbers.
    const char* gridNames[4] = {"BGGR", "RGGB", "GBRG", "GRBG"};
    const char letters[3] = {'R', 'G', 'B'};
    for (bool bgr : {false, true}) {
        const PhaseChannelTable table = makePhaseChannelTable(bgr);
        for (unsigned phase = 0; phase < 4; ++phase) {
            const std::string name = BayerPhaseNames[phase];
            std::string rowWise;
            for (unsigned y = 0; y < 2; ++y)
                for (unsigned x = 0; x < 2; ++x)
                    rowWise += letters[bayerColorAt(phase, x, y)];
            for (unsigned x = 0; x < 2; ++x)
                for (unsigned y = 0; y < 2; ++y) {
                    const char colour = name[2 * x + y];
                    // Even steps in x and y land on the same cell of the 2x2 pattern, so the
                    // shifted position must give the same colour.
                    EXPECT_EQ(letters[bayerColorAt(phase, x + 4, y + 2)], colour);
                    const unsigned sample = table[4 * phase + 2 * x + y];
                    // Green is sample 1 in both orders. Red is 0 in RGB and 2 in BGR, and blue is
                    // the reverse.
                    const unsigned expected = colour == 'G' ? 1 : ((colour == 'R') == bgr ? 2 : 0);
                    EXPECT_EQ(sample, expected) << name << " bgr " << bgr;
                }
            // Row 1 of the grid table names the cell as read row by row, row 0 the same cell with
            // red and blue exchanged. Phase GBRG reads GRBG by rows, so it takes code 3 in row 1
            // and code 2 (GBRG) in row 0.
            EXPECT_EQ(gridNames[BayerGridTable[1][phase]], rowWise);
            std::string swapped = rowWise;
            for (char& c : swapped)
                c = c == 'R' ? 'B' : c == 'B' ? 'R' : c;
            EXPECT_EQ(gridNames[BayerGridTable[0][phase]], swapped);
        }
    }
    EXPECT_EQ(BayerGridTable[0][kPhaseRggb], 0);
    EXPECT_EQ(BayerGridTable[1][kPhaseRggb], 1);
}

TEST(PixelFormatTest, LumaAndYuvTables)
{
    // Products are cut, not rounded: 255 x 0.587 = 149.685 gives 149.
    EXPECT_EQ(LumaTables[0][255], 76);
    EXPECT_EQ(LumaTables[1][255], 149);
    EXPECT_EQ(LumaTables[2][255], 29);
    EXPECT_EQ(LumaTables[0][128], 38);
    EXPECT_EQ(LumaTables[1][128], 75);
    EXPECT_EQ(LumaTables[2][128], 14);
    EXPECT_EQ(LumaTables[0][4], 1);
    EXPECT_EQ(LumaTables[1][4], 2);
    EXPECT_EQ(LumaTables[2][4], 0);
    // Each weight is cut on its own before the sum, so a grey of 1 loses all three parts and
    // becomes 0.
    EXPECT_EQ(LumaTables[0][1] + LumaTables[1][1] + LumaTables[2][1], 0);
    for (int v = 0; v < 256; ++v) {
        // Integer part of the decimal product, computed exactly in thousandths.
        EXPECT_EQ(LumaTables[0][v], v * 299 / 1000) << v;
        EXPECT_EQ(LumaTables[1][v], v * 587 / 1000) << v;
        EXPECT_EQ(LumaTables[2][v], v * 114 / 1000) << v;
        // Integer division cuts toward zero, also below it: for v = 0, 1164 x -16 / 1000 = -18.624
        // gives -18, where rounding down would give -19.
        EXPECT_EQ(YuvTables[kYuvLuma][v], 1164 * (v - 16) / 1000) << v;
        EXPECT_EQ(YuvTables[kYuvCr1596][v], 1596 * (v - 128) / 1000) << v;
        EXPECT_EQ(YuvTables[kYuvCr813][v], 813 * (v - 128) / 1000) << v;
        EXPECT_EQ(YuvTables[kYuvCb391][v], 391 * (v - 128) / 1000) << v;
        EXPECT_EQ(YuvTables[kYuvCb2018][v], 2018 * (v - 128) / 1000) << v;
    }
    // The YUV entries run below 0 and above 255, so they need a signed type wider than a byte, and
    // a sum of them needs clamping before it is stored as a sample.
    EXPECT_EQ(YuvTables[kYuvLuma][0], -18);
    EXPECT_EQ(YuvTables[kYuvLuma][235], 254);
    EXPECT_EQ(YuvTables[kYuvLuma][255], 278);
    EXPECT_EQ(YuvTables[kYuvCr1596][127], -1);
    EXPECT_EQ(YuvTables[kYuvCr813][0], -104);
    EXPECT_EQ(YuvTables[kYuvCb391][255], 49);
    EXPECT_EQ(YuvTables[kYuvCb2018][0], -258);
    EXPECT_EQ(YuvTables[kYuvCb2018][255], 256);
}

TEST(PixelFormatTest, RowPitchRoundsToFourBytes)
{
    // 10 pixels x 3 samples x 1 byte = 30, rounded up to 32. A row that is already a multiple of
    // 4, such as 16384, gets no padding.
    EXPECT_EQ(imageRowPitch(10, 3, 1), 32u);
    EXPECT_EQ(imageRowPitch(3, 1, 2), 8u);
    EXPECT_EQ(imageRowPitch(5, 3, 2), 32u);
    EXPECT_EQ(imageRowPitch(4096, 4, 1), 16384u);
}

}  // namespace
}  // namespace pharnox
