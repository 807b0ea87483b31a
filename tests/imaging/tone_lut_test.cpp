// Tone LUT builders, the tone curves and the routing of the LUT to software
// or to the camera's processor.
#include "imaging/tone_lut.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/tone_curve.h"
#include "sdk/log.h"

namespace pharnox {
namespace {

// One parameter set with the table positions to probe. Each pair holds an index into the LUT and
// the value expected there, so a few telling positions stand in for the whole table.
struct LutCase {
    int contrast, brightness, gamma;
    std::vector<std::pair<int, int>> entries;  // input, expected output
};

TEST(CalcLutTest, KnownAnswers8Bit)
{
    // Contrast pivots on 128 with slope 1 + con / 255: at 50, 200 gives 128 + 72 * 1.196 = 214.1,
    // stored as 214, and at -255 the slope is zero, so every input lands on 128. Positive
    // brightness scales by 255 / (255 - bri), so at 100 input 155 already reaches 255. At
    // brightness 255 that divisor is zero, and the expected result is that 0 stays 0 while input 1
    // jumps to the maximum.
    const LutCase cases[] = {
        {0, 0, 100, {{0, 0}, {1, 1}, {128, 128}, {255, 255}}},
        {50, 0, 100, {{0, 0}, {100, 94}, {128, 128}, {200, 214}, {255, 255}}},
        {-255, 0, 100, {{0, 128}, {1, 128}, {100, 128}, {255, 128}}},
        {0, -100, 100, {{1, 1}, {100, 61}, {255, 155}}},
        {0, 100, 100, {{1, 1}, {100, 164}, {155, 255}, {255, 255}}},
        {0, 255, 100, {{0, 0}, {1, 255}, {128, 255}, {255, 255}}},
        {0, 0, 50, {{1, 15}, {64, 127}, {128, 180}}},
        {0, 0, 180, {{64, 21}, {128, 73}}},
    };
    for (const LutCase& c : cases) {
        uint8_t table[256];
        CalcLut(table, 8, c.contrast, c.brightness, c.gamma, nullptr);
        for (auto [in, out] : c.entries)
            EXPECT_EQ(table[in], out) << "con " << c.contrast << " bri " << c.brightness << " gmm " << c.gamma
                                      << " at " << in;
    }
}

TEST(CalcLutTest, KnownAnswers12BitDivideBy255)
{
    // Contrast and brightness are still divided by 255 at 12 bits, while pivot and maximum move to
    // 2048 and 4095. Brightness -100 takes 4095 down by trunc(4095 * 100 / 255) = 1605 to 2490;
    // dividing by 4095 instead would barely darken it. Gamma works on the 12-bit range: 2048 at
    // gamma 50 becomes trunc(sqrt(2048 / 4095) * 4095) = 2895.
    const LutCase cases[] = {
        {0, 0, 100, {{0, 0}, {4095, 4095}}},
        {50, 0, 100, {{0, 0}, {1000, 794}, {2048, 2048}, {3000, 3186}, {4095, 4095}}},
        {0, -100, 100, {{100, 61}, {4095, 2490}}},
        {0, 100, 100, {{1, 1}, {1000, 1645}, {2000, 3290}, {2490, 4095}}},
        {0, 255, 100, {{0, 0}, {1, 4095}, {4095, 4095}}},
        {0, 0, 50, {{1, 63}, {1024, 2047}, {2048, 2895}}},
        {0, 0, 180, {{1024, 337}, {2048, 1176}}},
    };
    for (const LutCase& c : cases) {
        std::vector<uint16_t> table(4096);
        CalcLut(table.data(), 12, c.contrast, c.brightness, c.gamma, nullptr);
        for (auto [in, out] : c.entries)
            EXPECT_EQ(table[in], out) << "con " << c.contrast << " bri " << c.brightness << " gmm " << c.gamma
                                      << " at " << in;
    }
}

TEST(CalcLutTest, OrderIsContrastBrightnessGammaCurve)
{
    // An inverting curve makes its place in the chain visible: applied last it mirrors the
    // finished value, whereas applied first it would feed 155 instead of 100 into the contrast
    // step.
    uint8_t curve[256];
    for (int v = 0; v < 256; ++v)
        curve[v] = uint8_t(255 - v);
    uint8_t table[256];
    CalcLut(table, 8, 50, 100, 50, curve);
    // 100 -> contrast 94 -> brightness trunc(0.645 * 94 + 94) = 154 -> gamma trunc(sqrt(154/255) * 255) = 198.
    EXPECT_EQ(table[100], 255 - 198);
}

// Lines of the log file that contain `text`.
int countLines(const std::string& path, const std::string& text)
{
    // A file that cannot be opened makes the first getline fail, so the count is 0 and the
    // expectations report it. A line counts once however often it contains the text.
    std::ifstream in(path);
    int n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.find(text) != std::string::npos;
    return n;
}

TEST(CalcLutTest, TableDumpAndParameterLine)
{
    // The process id keeps test processes that run in parallel from writing to the same file.
    const std::string path = ::testing::TempDir() + "calclut_" + std::to_string(getpid()) + ".log";
    // The log flags are global, so they are saved here and put back before the expectations. The
    // assertion on creating the log comes before the flags change, so an early return there leaves
    // them as they were.
    const uint32_t saved = logFlags();
    ASSERT_EQ(LogFileCreate(path.c_str()), S_OK);
    updateLogFlags(kLogLutDetail | kLogVerbose | kLogExtraTrace, 0);
    uint8_t table8[256];
    CalcLut(table8, 8, 0, 0, 100, nullptr);
    std::vector<uint16_t> table12(4096), curve12(4096);
    // The curve is all zeros, so every entry of this table becomes 0 and its dump lines cannot
    // match the two identity lines searched for below. Passing it also makes the parameter line
    // say curve = 1.
    CalcLut(table12.data(), 12, 10, 0, 100, curve12.data());
    updateLogFlags(0, kLogVerbose);  // neither the dump lines nor the parameter line now
    CalcLut(table8, 8, 0, 0, 100, nullptr);
    resetLogFileForTest();
    LogFlags.store(saved);

    EXPECT_EQ(countLines(path, "CalcLut: 0, 1, 2, 3,"), 1);
    EXPECT_EQ(countLines(path, "CalcLut: 240, 241,"), 1);
    EXPECT_EQ(countLines(path, "CalcLut: bitdepth = 8, con = 0, bri = 0, gmm = 100, curve = 0, max = 255"), 1);
    EXPECT_EQ(countLines(path, "CalcLut: bitdepth = 12, con = 10, bri = 0, gmm = 100, curve = 1, max = 4095"), 1);
    // The dump prints 16 entries a line: 256 / 16 = 16 lines for the 8-bit table and 4096 / 16 =
    // 256 for the 12-bit one. The 2 taken off are the parameter lines. Any output from the third
    // call, made with the verbose flag cleared, would push the total too high.
    EXPECT_EQ(countLines(path, "CalcLut: ") - 2, 16 + 256);
    std::remove(path.c_str());
}

TEST(CalcToneCurveTest, FilmicCurveKnownEntries)
{
    uint8_t curve[256];
    CalcToneCurve(0.5, 1, 1, curve);
    EXPECT_EQ(curve[16], 43);
    EXPECT_EQ(curve[32], 79);
    EXPECT_EQ(curve[64], 134);
    EXPECT_EQ(curve[128], 199);
    EXPECT_EQ(curve[192], 234);
    EXPECT_EQ(curve[255], 255);
    // is_sorted accepts equal neighbours, so flat stretches are allowed and only a drop fails.
    EXPECT_TRUE(std::is_sorted(curve, curve + 256));

    std::vector<uint16_t> wide(4096);
    CalcToneCurve(0.5, 1, 1, 12, wide.data());
    EXPECT_EQ(wide[0], 16);  // the black level is 1/255 of the range
    EXPECT_EQ(wide[4095], 4095);
    EXPECT_TRUE(std::is_sorted(wide.begin(), wide.end()));
}

TEST(ToneCurveTableTest, TellingEntriesAndMonotonic)
{
    const std::pair<int, int> bytes[] = {{0, 0},     {2, 1},     {8, 10},    {16, 27},   {32, 60},
                                         {64, 115},  {128, 194}, {192, 239}, {240, 253}, {249, 255}};
    for (auto [i, v] : bytes)
        EXPECT_EQ(ToneCurveTable8[i], v) << i;
    // Together with the sort check this pins where the table saturates: 249 is the first index
    // that holds 255.
    EXPECT_LT(ToneCurveTable8[248], 255);
    EXPECT_TRUE(std::all_of(ToneCurveTable8.begin() + 249, ToneCurveTable8.end(), [](uint8_t v) { return v == 255; }));
    EXPECT_TRUE(std::is_sorted(ToneCurveTable8.begin(), ToneCurveTable8.end()));

    const std::pair<int, int> wide[] = {{256, 0},      {263, 0},      {512, 257},    {1024, 765},  {4096, 6907},
                                        {16384, 29483}, {32768, 49730}, {49152, 61207}, {63987, 65535}};
    for (auto [i, v] : wide)
        EXPECT_EQ(ToneCurveTable16[i], v) << i;
    // With entry 263 known to be 0 and the table sorted, 264 is the first index above black. The
    // next line fixes the other end in the same way, 63987 being the first index at full scale.
    EXPECT_GT(ToneCurveTable16[264], 0);
    EXPECT_LT(ToneCurveTable16[63986], 65535);
    EXPECT_EQ(ToneCurveTable16[65535], 65535);
    EXPECT_TRUE(std::is_sorted(ToneCurveTable16.begin(), ToneCurveTable16.end()));
}

// Parameters with only the tone-mapping bits set.
LutParams mapping(uint32_t plFlags)
{
    LutParams p;
    p.PlFlags = plFlags;
    return p;
}

TEST(ToneCurveTest, PreparationAndChoiceAt12Bits)
{
    auto ctx = std::make_unique<LutContext<uint16_t>>();
    ctx->bitdepth = 12;

    UpdateToneCurve(*ctx, mapping(kToneMapping1));
    EXPECT_EQ(ctx->tables()->CurveGeneration, 1u);
    const uint16_t* curve = GetToneCurve(*ctx, *ctx->tables(), mapping(kToneMapping1));
    ASSERT_EQ(curve, ctx->tables()->ToneCurve16.data());
    // A 12-bit curve takes every 16th entry of the 65536-entry table, as 65536 / 4096 = 16, and
    // shifts the value down by 4 bits. Index 1024 reads entry 16384, which is 29483, and gives
    // 1842.
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(curve[i], ToneCurveTable16[i * 16] >> 4) << i;
    EXPECT_EQ(curve[1], ToneCurveTable16[16] >> 4);

    UpdateToneCurve(*ctx, mapping(kToneMapping2));
    std::vector<uint16_t> filmic(4096);
    CalcToneCurve(0.5, 1, 1, 12, filmic.data());
    EXPECT_TRUE(std::equal(filmic.begin(), filmic.end(), ctx->tables()->ToneCurve16.begin()));
    EXPECT_EQ(ctx->tables()->CurveGeneration, 2u);

    // Both bits set: the built-in table wins; neither: no curve.
    UpdateToneCurve(*ctx, mapping(kToneMapping1 | kToneMapping2));
    // One entry is enough to tell the curves apart: the built-in table gives 0 here, while the
    // filmic curve starts at 16 and does not fall.
    EXPECT_EQ(ctx->tables()->ToneCurve16[1], ToneCurveTable16[16] >> 4);
    // The choice follows the parameters passed in, not what was prepared earlier, so a curve still
    // held in the tables is not returned. The lookup also leaves the generation alone: it stands
    // at 3 after three updates.
    EXPECT_EQ(GetToneCurve(*ctx, *ctx->tables(), mapping(0)), nullptr);
    EXPECT_EQ(ctx->tables()->CurveGeneration, 3u);
}

TEST(ToneCurveTest, UserCurvesAndFullDepthInPlace)
{
    auto ctx = std::make_unique<LutContext<uint16_t>>();
    std::vector<uint16_t> user(65536);
    for (int i = 0; i < 65536; ++i)
        user[i] = uint16_t(65535 - i);
    LutParams withUser = mapping(0);
    withUser.UserCurve16 = user.data();

    ctx->bitdepth = 16;
    UpdateToneCurve(*ctx, withUser);
    // At 16 bits the caller's own buffer is returned without a copy, so it must stay alive for as
    // long as the curve is in use.
    EXPECT_EQ(GetToneCurve(*ctx, *ctx->tables(), withUser), user.data());
    ctx->bitdepth = 10;
    withUser.PlFlags = kToneMapping1;
    UpdateToneCurve(*ctx, withUser);
    EXPECT_EQ(GetToneCurve(*ctx, *ctx->tables(), withUser), ctx->tables()->ToneCurve16.data());
    // At 10 bits the user curve is sampled every 64 entries and shifted down by 6, so entry 0 is
    // 65535 >> 6 = 1023. The built-in table would give 0 here, which shows that the user curve
    // wins over the mapping bit.
    EXPECT_EQ(ctx->tables()->ToneCurve16[0], 1023);
    EXPECT_EQ(ctx->tables()->ToneCurve16[1023], (65535 - 1023 * 64) >> 6);

    ctx->bitdepth = 16;
    // No update runs after the depth goes back to 16: at full depth the built-in table is used
    // where it lies. The 8-bit build does the same with its own table below, but the filmic curve
    // has to be computed by an update first.
    EXPECT_EQ(GetToneCurve(*ctx, *ctx->tables(), mapping(kToneMapping1)), ToneCurveTable16.data());

    auto ctx8 = std::make_unique<LutContext<uint8_t>>();
    EXPECT_EQ(GetToneCurve(*ctx8, *ctx8->tables(), mapping(kToneMapping1)), ToneCurveTable8.data());
    UpdateToneCurve(*ctx8, mapping(kToneMapping2));
    EXPECT_EQ(GetToneCurve(*ctx8, *ctx8->tables(), mapping(kToneMapping2)), ctx8->tables()->ToneCurve8.data());
    EXPECT_EQ(ctx8->tables()->ToneCurve8[128], 199);
    uint8_t user8[256] = {};
    LutParams withUser8 = mapping(kToneMapping2);
    withUser8.UserCurve8 = user8;
    EXPECT_EQ(GetToneCurve(*ctx8, *ctx8->tables(), withUser8), user8);
}

// Records what the camera's LUT member receives.
struct LutSink {
    int calls = 0;
    const void* pointer = nullptr;
    std::vector<uint16_t> entries;
    size_t count = 0;
    bool wide = true;

    static void receive(const void* table, void* context)
    {
        auto* self = static_cast<LutSink*>(context);
        ++self->calls;
        self->pointer = table;
        // The entries are copied during the call because the table may be a temporary that is gone
        // once UpdateLut returns. Afterwards the stored pointer is only compared.
        self->entries.resize(self->count);
        for (size_t i = 0; i < self->count; ++i)
            self->entries[i] = self->wide ? static_cast<const uint16_t*>(table)[i] : static_cast<const uint8_t*>(table)[i];
    }
    // The callbacks carry the address of this object, so the sink must outlive them and stay where
    // it is.
    IspCallbacks callbacks() { return IspCallbacks{nullptr, nullptr, &LutSink::receive, this}; }
};

TEST(UpdateLutTest, SoftwarePathWritesToneLutAndCountsGeneration)
{
    auto ctx = std::make_unique<LutContext<uint16_t>>();
    ctx->bitdepth = 12;
    ctx->CurveSupport = 1;
    LutParams p;
    p.Contrast = 50;
    LutSink sink;
    UpdateLut(*ctx, p, sink.callbacks());
    EXPECT_EQ(sink.calls, 0);
    EXPECT_EQ(ctx->tables()->LutGeneration, 1u);
    EXPECT_EQ(ctx->tables()->ToneLut[1000], 794);  // no curve folded in

    // A camera processor with cpulut set keeps the LUT in software too.
    ctx->ModelFlags = kLutModelIspProcessing;
    ctx->cpulut = 1;
    UpdateLut(*ctx, p, sink.callbacks());
    EXPECT_EQ(sink.calls, 0);
    EXPECT_EQ(ctx->tables()->LutGeneration, 2u);
}

TEST(UpdateLutTest, CameraPathFoldsTheCurveAtTheCameraDepth)
{
    auto ctx = std::make_unique<LutContext<uint8_t>>();
    ctx->ModelFlags = kLutModelIspProcessing;
    // The build works on bytes, but the table for the camera follows the camera's 12 bits: 4096
    // entries of 16 bits each.
    ctx->MaxBitDepth = 12;
    ctx->CurveSupport = 1;
    LutParams p;
    p.Gamma = 50;
    p.PlFlags = kToneMapping2;
    LutSink sink;
    sink.count = 4096;
    UpdateLut(*ctx, p, sink.callbacks());
    ASSERT_EQ(sink.calls, 1);
    // The generation counts software LUTs only, so handing a table to the camera leaves it at 0.
    EXPECT_EQ(ctx->tables()->LutGeneration, 0u);

    std::vector<uint16_t> curve(4096), expected(4096);
    CalcToneCurve(0.5, 1, 1, 12, curve.data());
    CalcLut(expected.data(), 12, 0, 0, 50, curve.data());
    EXPECT_EQ(sink.entries, expected);

    // Without the curve on the model (and no IspCurve) the LUT has none.
    ctx->CurveSupport = 0;
    UpdateLut(*ctx, p, sink.callbacks());
    CalcLut(expected.data(), 12, 0, 0, 50, nullptr);
    EXPECT_EQ(sink.entries, expected);
    // IspCurve alone is enough to fold the curve in again, although CurveSupport is still 0.
    ctx->IspCurve = 1;
    p.PlFlags = kToneMapping1;
    UpdateLut(*ctx, p, sink.callbacks());
    for (int i = 0; i < 4096; ++i)
        curve[i] = uint16_t(ToneCurveTable16[i * 16] >> 4);
    CalcLut(expected.data(), 12, 0, 0, 50, curve.data());
    EXPECT_EQ(sink.entries, expected);
}

TEST(UpdateLutTest, CameraPathAt8BitsUsesToneLutOfThe8BitBuild)
{
    auto ctx = std::make_unique<LutContext<uint8_t>>();
    ctx->ModelFlags = kLutModelIspProcessing;
    ctx->MaxBitDepth = 12;
    // The explicit LUT depth takes precedence over MaxBitDepth, so the camera gets 256 byte
    // entries instead of 4096 wide ones.
    ctx->IspLutDepth = 8;
    ctx->CurveSupport = 1;
    uint8_t user[256];
    for (int i = 0; i < 256; ++i)
        user[i] = uint8_t(255 - i);
    LutParams p;
    p.UserCurve8 = user;
    LutSink sink;
    sink.count = 256;
    sink.wide = false;
    UpdateLut(*ctx, p, sink.callbacks());
    EXPECT_EQ(sink.pointer, ctx->tables()->ToneLut.data());
    EXPECT_EQ(sink.entries[0], 255);
    EXPECT_EQ(sink.entries[255], 0);

    // The 16-bit build hands an 8-bit LUT over from a temporary.
    auto wide = std::make_unique<LutContext<uint16_t>>();
    wide->bitdepth = 12;
    wide->ModelFlags = kLutModelIspProcessing;
    wide->IspLutDepth = 8;
    // Default parameters describe an identity LUT, hence 200 maps to 200 below. The sink still
    // expects 256 byte entries from the previous case, which is the layout an 8-bit camera LUT has
    // in this build too.
    UpdateLut(*wide, LutParams{}, sink.callbacks());
    EXPECT_NE(sink.pointer, static_cast<const void*>(wide->tables()->ToneLut.data()));
    EXPECT_EQ(sink.entries[200], 200);
    EXPECT_EQ(wide->tables()->ToneLut[200], 200);
}

TEST(UpdateLutTest, MissingCameraMemberThrows)
{
    auto ctx = std::make_unique<LutContext<uint8_t>>();
    ctx->ModelFlags = kLutModelIspProcessing;
    // Calling an empty std::function throws this exception, and UpdateLut lets it reach the caller
    // instead of skipping the camera update.
    EXPECT_THROW(UpdateLut(*ctx, LutParams{}, IspCallbacks{}), std::bad_function_call);
}

}  // namespace
}  // namespace pharnox
