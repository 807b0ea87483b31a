// Exports without a camera handle: grey conversion layouts, the focus
// rectangle, the device-path parser, the one-shot white balance on a
// caller's image and the fixed answers.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <array>

#include "api/open.h"
#include "params/implcfg.h"
#include "pharnox.h"
#include "platform/registry.h"
#include "tests/sdk/temp_dir.h"

namespace {

// The first letter sits in the lowest byte: 0x4D is 'M', 0x4F is 'O', 0x4E is 'N', 0x4F is 'O'.
constexpr uint32_t kMono = 0x4F4E4F4D;  // "MONO"

TEST(ExportsHelpersTest, GreyTo24BitPadsRowsToFourBytes)
{
    const std::vector<uint8_t> in = {1, 2, 3, 4, 5, 6};  // 3 x 2
    // Three pixels of three bytes make 9 bytes, rounded up to 12 per row, so two rows need 24. The
    // 0xEE fill shows that the three padding bytes of a row are skipped, not zeroed.
    std::vector<uint8_t> outBuf(24, 0xEE);
    Pharnox_deBayerV2(kMono, 3, 2, in.data(), outBuf.data(), 8, 24);
    const std::vector<uint8_t> want = {1, 1, 1, 2, 2, 2, 3, 3, 3, 0xEE, 0xEE, 0xEE,
                                       4, 4, 4, 5, 5, 5, 6, 6, 6, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(outBuf, want);
}

// 48-bit output repeats the 12-bit sample unscaled in three 16-bit channels. 32-bit output keeps
// the top eight of the twelve bits, 0x0ABC >> 4 = 0xAB and 0x0123 >> 4 = 0x12, and writes 0 as the
// fourth byte.
TEST(ExportsHelpersTest, GreyWideSamplesByPixelSize)
{
    const std::vector<uint16_t> in = {0x0ABC, 0x0123};  // 12-bit, 2 x 1
    std::vector<uint16_t> out48(6, 0xEEEE);
    Pharnox_deBayerV2(kMono, 2, 1, in.data(), out48.data(), 12, 48);
    EXPECT_EQ(out48, (std::vector<uint16_t>{0x0ABC, 0x0ABC, 0x0ABC, 0x0123, 0x0123, 0x0123}));

    std::vector<uint8_t> out32(8, 0xEE);
    Pharnox_deBayerV2(kMono, 2, 1, in.data(), out32.data(), 12, 32);
    EXPECT_EQ(out32, (std::vector<uint8_t>{0xAB, 0xAB, 0xAB, 0, 0x12, 0x12, 0x12, 0}));

    std::vector<uint16_t> untouched(8, 0xEEEE);
    Pharnox_deBayerV2(kMono, 2, 1, in.data(), untouched.data(), 16, 48);
    EXPECT_EQ(untouched, std::vector<uint16_t>(8, 0xEEEE)) << "16-bit grey input writes nothing";
}

TEST(ExportsHelpersTest, ClarityMeasuresTheCentralFifth)
{
    // The image varies from pixel to pixel, since on a flat one a rectangle in the wrong place
    // could give the same factor.
    std::vector<uint8_t> image(100 * 50);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t((i * 37) ^ (i >> 3));
    // The explicit rectangle is a fifth of each side, centred: 100 / 5 = 20 wide from (100 - 20) /
    // 2 = 40, and 50 / 5 = 10 high from (50 - 10) / 2 = 20.
    EXPECT_EQ(Pharnox_calc_ClarityFactor(image.data(), 8, 100, 50),
              Pharnox_calc_ClarityFactorV2(image.data(), 8, 100, 50, 40, 20, 20, 10));
}

TEST(ExportsHelpersTest, DevicePathParser)
{
    uint16_t vid = 0, pid = 0;
    // The digits are read as hexadecimal, and the next path shows that the case of the letters
    // does not matter.
    EXPECT_EQ(DllParseToPidVid("\\\\?\\usb#vid_0547&pid_1234#5&abc", &vid, &pid), 1);
    EXPECT_EQ(vid, 0x0547);
    EXPECT_EQ(pid, 0x1234);
    EXPECT_EQ(DllParseToPidVid("\\\\?\\USB#VID_16D0&PID_0A0B#x", &vid, &pid), 1);
    EXPECT_EQ(pid, 0x0A0B);
    // Both start at 7, so the checks below can tell a stored number from one left alone. A product
    // id of 0 makes the result 0 although both numbers have been written.
    vid = pid = 7;
    EXPECT_EQ(DllParseToPidVid("\\\\?\\usb#vid_0547&pid_0000#x", &vid, &pid), 0);
    EXPECT_EQ(vid, 0x0547) << "numbers read are stored";
    EXPECT_EQ(pid, 0);
    EXPECT_EQ(DllParseToPidVid("1-1234", &vid, &pid), 0);
}

// 2 x 2 BGR image, rows padded to 8 bytes, every pixel (b, g, r).
std::vector<uint8_t> bgrImage(uint8_t b, uint8_t g, uint8_t r)
{
    // Two pixels take 6 bytes of each 8-byte row, so bytes 6, 7, 14 and 15 are padding and stay 0.
    std::vector<uint8_t> image(16, 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            uint8_t* p = &image[size_t(y) * 8 + size_t(x) * 3];
            p[0] = b;
            p[1] = g;
            p[2] = r;
        }
    return image;
}

// Worked example for (50, 100, 200), with 256 standing for a factor of one: green over blue is
// 512, green over red is 128, so 128 divides 512, 256 and 128. Blue is raised four times, green
// twice and red once, and the three meet at 200.
TEST(ExportsHelpersTest, AwbOnceScalesTowardsTheLargestRatio)
{
    // The smallest of the two ratios and 256 divides all three: channels are
    // only ever raised, towards the brightest one.
    struct Case {
        uint8_t b, g, r;
        uint8_t wantB, wantG, wantR;
    } cases[] = {
        {100, 100, 200, 200, 200, 200},  // red bright: green and blue doubled, red unchanged
        {100, 100, 50, 100, 100, 100},   // red at half: red doubled
        {50, 100, 200, 200, 200, 200},
        {100, 200, 250, 250, 250, 250},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image = bgrImage(c.b, c.g, c.r);
        EXPECT_EQ(DllAwbOnce(image.data(), 2, 2, 0, 0, 2, 2, 8), 0);
        EXPECT_EQ(image[0], c.wantB) << int(c.b) << " " << int(c.g) << " " << int(c.r);
        EXPECT_EQ(image[1], c.wantG) << int(c.b) << " " << int(c.g) << " " << int(c.r);
        EXPECT_EQ(image[2], c.wantR) << int(c.b) << " " << int(c.g) << " " << int(c.r);
        EXPECT_EQ(image[6], 0) << "row padding untouched";
    }
    // The rectangle's rows count from the top while the rows are stored bottom up, so rows 1 to 2
    // select the first stored row. Byte 8 is blue in the second stored row: it has no part in the
    // measurement but is still doubled, 150 to 300, and clipped.
    std::vector<uint8_t> clipped = bgrImage(100, 100, 200);
    clipped[8] = 150;  // one pixel of the second row outside the rectangle
    EXPECT_EQ(DllAwbOnce(clipped.data(), 2, 2, 0, 1, 2, 2, 8), 0) << "the rectangle is the first image row (bottom)";
    EXPECT_EQ(clipped[8], 255) << "every pixel is mapped, clipped at 255";

    std::vector<uint8_t> image = bgrImage(100, 100, 100);
    EXPECT_EQ(DllAwbOnce(image.data(), 2, 2, 0, 0, 2, 2, 8), 1) << "already balanced";
    image = bgrImage(100, 100, 200);
    // Clamping 5..9 to a 2 x 2 image leaves no width and no height, so there are no pixels to
    // average.
    EXPECT_EQ(DllAwbOnce(image.data(), 2, 2, 5, 5, 9, 9, 8), 1) << "empty rectangle after clamping";
    EXPECT_EQ(DllAwbOnce(bgrImage(0, 100, 100).data(), 2, 2, 0, 0, 2, 2, 8), 1) << "a zero mean";
    // Bit depths 0 and 17 are refused with the same result 1 as an image that needs no change.
    EXPECT_EQ(DllAwbOnce(image.data(), 2, 2, 0, 0, 2, 2, 0), 1);
    EXPECT_EQ(DllAwbOnce(image.data(), 2, 2, 0, 0, 2, 2, 17), 1);
    EXPECT_EQ(image[2], 200) << "refused images stay as they were";

    // 12-bit samples, the rectangle on the first pixel (1000, 1000, 4000):
    // green and blue x4, the second pixel's blue 1200 clipped at 4095.
    std::vector<uint16_t> wide = {1000, 1000, 4000, 1200, 1000, 4000};
    // One row of six 16-bit samples is 12 bytes, already a multiple of four, so this image needs
    // no padding. The limit 4095 is the largest 12-bit value.
    EXPECT_EQ(DllAwbOnce(wide.data(), 2, 1, 0, 0, 1, 1, 12), 0);
    EXPECT_EQ(wide, (std::vector<uint16_t>{4000, 4000, 4000, 4095, 4000, 4000}));
}

TEST(ExportsHelpersTest, ColourTemperatureConversions)
{
    int32_t gain[3] = {};
    EXPECT_EQ(Pharnox_TempTint2Gain(5000, 1000, gain), S_OK);
    EXPECT_EQ(std::vector<int32_t>(gain, gain + 3), (std::vector<int32_t>{256, 308, 417}));
    EXPECT_EQ(Pharnox_TempTint2Gain(5000, 1000, nullptr), E_POINTER);
    int32_t temp = 0, tint = 0;
    // The gains are whole numbers, so the way back is not exact: 5000 may return up to 10 away
    // from 5005, and the tint 1000 comes back as 999.
    EXPECT_EQ(Pharnox_Gain2TempTint(gain, &temp, &tint), S_OK);
    EXPECT_NEAR(temp, 5005, 10);
    EXPECT_EQ(tint, 999);
    for (const auto& bad : {std::array<int32_t, 3>{0, 256, 256}, std::array<int32_t, 3>{256, -1, 256},
                            std::array<int32_t, 3>{256, 256, 0}}) {
        // The value 7 marks the outputs, so that a refusal which had already stored something
        // would show.
        temp = tint = 7;
        EXPECT_EQ(Pharnox_Gain2TempTint(bad.data(), &temp, &tint), E_INVALIDARG);
        EXPECT_EQ(temp, 7) << "nothing written";
    }
    const int32_t blue[3] = {256, 2560, 256};  // a tint far outside its range
    EXPECT_EQ(Pharnox_Gain2TempTint(blue, &temp, &tint), E_INVALIDARG);
    EXPECT_EQ(Pharnox_Gain2TempTint(blue, nullptr, &tint), E_POINTER);
}

TEST(ExportsHelpersTest, FixedAnswers)
{
    int32_t time = 0;
    uint16_t gain = 0;
    EXPECT_EQ(DllGetDefAE(&time, &gain), S_OK);
    EXPECT_EQ(time, 350000);
    EXPECT_EQ(gain, 500);
    // Both outputs may be null; the call still reports success.
    EXPECT_EQ(DllGetDefAE(nullptr, nullptr), S_OK);
    EXPECT_EQ(DllAfStep(), 5);
    EXPECT_STREQ(DllPrefix(), "Pharnox");
    EXPECT_STREQ(DllCompany(), "PharNox");
    EXPECT_STREQ(Pharnox_get_PixelFormatName(0), "RAW8");
    // Valid indexes run from 0 to 19; one step beyond either end gives null instead of a name.
    EXPECT_STREQ(Pharnox_get_PixelFormatName(19), "RAW10PACK");
    EXPECT_EQ(Pharnox_get_PixelFormatName(20), nullptr);
    EXPECT_EQ(Pharnox_get_PixelFormatName(-1), nullptr);
}

TEST(ExportsHelpersTest, ArgumentChecksOfHandleLessExports)
{
    // frames, count, width, height, FourCC (may be 0), bits, file: each but the FourCC must be given.
    const void* frames[1] = {nullptr};
    EXPECT_EQ(Pharnox_FfcFile(nullptr, 1, 1, 1, 0, 8, "f"), E_INVALIDARG);
    EXPECT_EQ(Pharnox_FfcFile(frames, 0, 1, 1, 0, 8, "f"), E_INVALIDARG);
    EXPECT_EQ(Pharnox_FfcFile(frames, 1, 0, 1, 0, 8, "f"), E_INVALIDARG);
    EXPECT_EQ(Pharnox_FfcFile(frames, 1, 1, 0, 0, 8, "f"), E_INVALIDARG);
    EXPECT_EQ(Pharnox_FfcFile(frames, 1, 1, 1, 0, 0, "f"), E_INVALIDARG);
    EXPECT_EQ(Pharnox_FfcFile(frames, 1, 1, 1, 0, 8, nullptr), E_INVALIDARG);
    // The array itself is given here, but its single entry is null, so the entries are checked as
    // well.
    EXPECT_EQ(Pharnox_FfcFile(frames, 1, 1, 1, 0, 8, "f"), E_INVALIDARG) << "a null frame";
    // A null string and an empty one are told apart: null gives E_POINTER, empty gives
    // E_INVALIDARG.
    EXPECT_EQ(Pharnox_Update(nullptr, "f", nullptr, nullptr), E_POINTER);
    EXPECT_EQ(Pharnox_Update("id", nullptr, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(Pharnox_Update("", "f", nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(Pharnox_Update("id", "", nullptr, nullptr), E_INVALIDARG);
}

TEST(ExportsHelpersTest, LensNamesComeFromTheLensTable)
{
    EXPECT_STREQ(DllLensName(241), "Canon EF 50mm f/1.2L USM");
    EXPECT_STREQ(DllLensName(36912), "Canon EF-S 18-135mm f/3.5-5.6 IS USM");
    // Only the low 16 bits of the id count.
    EXPECT_STREQ(DllLensName(0x10000 + 43718), "Canon EF 50mm f/1.4 USM");
    EXPECT_EQ(DllLensName(0), nullptr);
    EXPECT_EQ(DllLensName(4147), nullptr);
}

// The flat-field file through the public interface: gains start at byte 25.
TEST(ExportsHelpersTest, FfcFileBuildsGainFiles)
{
    pharnox::test::TempDir dir;
    const std::string path = dir.path("flat");
    // The file is read afresh at each call because the second build below overwrites the first
    // under the same name. The gains are copied with memcpy since byte 25 is not aligned for
    // 32-bit reads.
    auto gains = [&] {
        const std::string f = dir.read("flat");
        std::vector<uint32_t> g((f.size() - 25) / 4);
        std::memcpy(g.data(), f.data() + 25, g.size() * 4);
        return g;
    };
    // In an even image each pixel equals the mean, so its gain is one, stored as 4096.
    const std::vector<uint8_t> uniform(8 * 4, 120);
    const void* one[] = {uniform.data()};
    ASSERT_EQ(Pharnox_FfcFile(one, 1, 8, 4, 0x59595959, 8, path.c_str()), S_OK);
    EXPECT_EQ(gains(), std::vector<uint32_t>(32, 4096));

    // The FourCC below spells RGGB, so red lies at even columns of even rows. One mean over the
    // whole image would be (8 * 80 + 24 * 160) / 32 = 140 and give red 4096 * 140 / 80 = 7168;
    // separate means give 4096 throughout.
    std::vector<uint8_t> halfRed(8 * 4, 160);
    for (std::size_t y = 0; y < 4; y += 2)
        for (std::size_t x = 0; x < 8; x += 2)
            halfRed[y * 8 + x] = 80;
    const void* two[] = {halfRed.data()};
    ASSERT_EQ(Pharnox_FfcFile(two, 1, 8, 4, 0x42474752, 8, path.c_str()), S_OK);
    EXPECT_EQ(gains(), std::vector<uint32_t>(32, 4096)) << "red and green each against their own mean";

    // A black frame has a mean of zero, from which no gain can be formed, so it is refused.
    const std::vector<uint8_t> zeros(8 * 4, 0);
    const void* dark[] = {zeros.data()};
    EXPECT_EQ(Pharnox_FfcFile(dark, 1, 8, 4, 0, 8, dir.path("dark").c_str()), E_INVALIDARG);
}

// The application name keys the registry store of each camera opened while
// it is set; cleared, the key falls back to "capi".
TEST(ExportsHelpersTest, ApplicationNameKeysTheRegistryStore)
{
    using namespace pharnox;
    test::TempDir dir;
    // Redirects the registry into the temporary directory, so the test leaves the user's own keys
    // alone. This must come before the store is made.
    plat::setRegistryRootForTest(dir.path("registry"));
    PharnoxModelV2 model{};
    model.name = "PHARNOXAC";
    for (const char* name : {"Focus Lab", ""}) {
        SCOPED_TRACE(name);
        // The name has to be set before storeOptions runs, because the store's key is made from
        // the name in force at that time.
        DllAppName(name);
        Implcfg store(storeOptions(model), "registry");
        store.PutUInt("Gain", 250);
        // The key is opened only after the dump, which writes the stored value out.
        ASSERT_EQ(store.dump(nullptr), S_OK);
        const std::string app = *name != 0 ? name : "capi";
        const auto key = plat::RegKey::open(plat::RegHive::CurrentUser, "Software\\PharNox\\" + app + "\\PHARNOXAC");
        ASSERT_TRUE(key);
        EXPECT_EQ(key->queryDword("Gain"), 250u);
    }
    // The name and the registry root outlive this test, so both are put back for the tests that
    // follow.
    DllAppName(nullptr);
    plat::resetRegistryRootForTest();
}

}  // namespace
