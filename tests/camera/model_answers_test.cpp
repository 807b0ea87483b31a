// The model answers of the camera object (raw FourCC and bits per format and
// Bayer phase, pixel size under binning, per-resolution frame rate), the
// real-time switch, and the settings export by target text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "camera/stream_test_camera.h"
#include "imaging/pixel_format.h"
#include "params/cfg_test_env.h"

namespace pharnox {
namespace {

class Params final : public PlBase {
public:
    using PlBase::PlBase;
};

// Records where the settings image would go in the camera's EEPROM.
class AnswerCamera final : public test::StreamTestCamera<Params> {
public:
    using StreamTestCamera::StreamTestCamera;
    // Drops the data and keeps just the address, then reports the full length as written, so an
    // export sees a successful write and the test can read where it went.
    HRESULT write_EEPROM(int32_t address, const uint8_t*, uint32_t length) override
    {
        eepromWrites.push_back(address);
        return HRESULT(length);
    }
    HRESULT get_EEPROMSize() override { return 0x4000; }
    std::vector<int32_t> eepromWrites;
};

// The third field is the frame rate, where 0 makes the camera answer 25. The last two act as a
// ratio on the pixel size: 2 over 1 doubles it for entry 1. The two rows match the preview count
// of 2 set in make().
const ResolutionSource kResolutions[2] = {{64, 48, 0, 1, 1}, {32, 24, 18, 2, 1}};

class ModelAnswers : public test::CfgTestEnv {
protected:
    // cam_ is null when a test made no camera or has closed it and cleared the pointer. The camera
    // is closed before the base class tears down its environment.
    void TearDown() override
    {
        if (cam_ != nullptr)
            cam_->close();
        CfgTestEnv::TearDown();
    }
    // The camera is given pointers into model_ and param_, so both are members that outlive this
    // call. A second call overwrites them, so the previous camera must be closed first.
    AnswerCamera& make(uint64_t flags, const std::string& item = "")
    {
        model_ = test::streamTestModel("ANSWERCAM", 64, 48);
        model_.v2.flags |= flags;
        model_.v2.preview = 2;
        model_.v2.res[1] = {32, 24};
        model_.v2.pixelwidth = 3.76f;
        model_.v2.pixelheight = 3.76f;
        model_.priv.resolutionSource = kResolutions;
        // An item such as "ini=a" becomes ";ini=a". Without an item the camera gets a null
        // pointer, not an empty string.
        param_ = item.empty() ? "" : ";" + item;
        cam_ = new AnswerCamera(&model_, param_.empty() ? nullptr : param_.c_str());
        return *cam_;
    }
    ModelEntry model_;
    std::string param_;
    AnswerCamera* cam_ = nullptr;
};

TEST_F(ModelAnswers, RawFormatFollowsFormatPhaseAndMono)
{
    struct Case {
        bool mono;
        uint8_t phase;
        uint8_t format;
        const char (&fourCC)[5];
        uint32_t bits;
    };
    // The phase picks the FourCC for plain raw formats, and mono replaces it with YYYY. Formats 7
    // and 11 answer with their own codes despite the RGGB phase, and format 9 answers RGGB even
    // under phase GBRG.
    const Case cases[] = {
        {false, kPhaseRggb, 0, "RGGB", 8},  {false, kPhaseRggb, 2, "RGGB", 12}, {false, kPhaseBggr, 1, "BGGR", 10},
        {true, kPhaseRggb, 0, "YYYY", 8},   {false, kPhaseRggb, 7, "Y444", 24}, {false, kPhaseRggb, 11, "UYVY", 16},
        {false, kPhaseGbrg, 9, "RGGB", 8},
    };
    for (const Case& c : cases) {
        AnswerCamera& cam = make(c.mono ? 1ull << kFlagMono : 0);
        cam.params_.bayerPhase_ = c.phase;
        cam.params_.pixelFormat_ = c.format;
        uint32_t fourCC = 0, bits = 0;
        EXPECT_EQ(cam.get_RawFormat(&fourCC, &bits), S_OK) << int(c.format);
        EXPECT_EQ(fourCC, makeFourCC(c.fourCC)) << int(c.format);
        EXPECT_EQ(bits, c.bits) << int(c.format);
        cam.close();
        // Already closed above, so TearDown must not close it again.
        cam_ = nullptr;
    }
}

TEST_F(ModelAnswers, PixelSizeScalesWithRatioAndBinning)
{
    AnswerCamera& cam = make(0);
    float x = 0, y = 0;
    EXPECT_EQ(cam.get_PixelSize(0, &x, &y), S_OK);
    EXPECT_FLOAT_EQ(x, 3.76f);
    cam.transport_.setBinFactors(2, 2);
    EXPECT_EQ(cam.get_PixelSize(0, &x, nullptr), S_OK);
    EXPECT_FLOAT_EQ(x, 7.52f);
    // Ratio and binning multiply: 3.76 * 2 * 2 = 15.04. Either output may be null, but not both.
    EXPECT_EQ(cam.get_PixelSize(1, nullptr, &y), S_OK);
    EXPECT_FLOAT_EQ(y, 3.76f * 2 * 2);
    EXPECT_EQ(cam.get_PixelSize(2, &x, &y), E_INVALIDARG);
    EXPECT_EQ(cam.get_PixelSize(0, nullptr, nullptr), E_POINTER);
}

TEST_F(ModelAnswers, ResolutionFrameRateFallsBackToEntryZeroAndTwentyFive)
{
    AnswerCamera& cam = make(0);
    EXPECT_EQ(cam.get_ResFrameRateN(1), 18);
    EXPECT_EQ(cam.get_ResFrameRateN(0), 25);  // a 0 field reads as 25
    EXPECT_EQ(cam.get_ResFrameRateN(9), 25);  // beyond the table: entry 0
    cam.params_.resolution_ = 1;
    EXPECT_EQ(cam.get_ResFrameRate(), 18);
}

TEST_F(ModelAnswers, RealTimeChecksRangeAndCompares)
{
    AnswerCamera& cam = make(0);
    EXPECT_EQ(cam.put_RealTime(3), E_INVALIDARG);
    EXPECT_EQ(cam.put_RealTime(-3), E_INVALIDARG);
    // S_FALSE means the value was already set, which also shows that the mode starts at 0.
    EXPECT_EQ(cam.put_RealTime(0), S_FALSE);
    EXPECT_EQ(cam.put_RealTime(2), S_OK);
    int32_t mode = 0;
    EXPECT_EQ(cam.get_RealTime(&mode), S_OK);
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(cam.put_RealTime(2), S_FALSE);
}

TEST_F(ModelAnswers, FocusMotorNeedsItsModelBit)
{
    AnswerCamera& cam = make(0);
    uint8_t record[28];
    EXPECT_EQ(cam.get_FocusMotor(record), E_NOTIMPL);
    cam.close();
    AnswerCamera& motor = make(1ull << 37);
    // Filled with a non-zero pattern so that the zeros expected below can come only from the call.
    std::fill(std::begin(record), std::end(record), 0xEE);
    EXPECT_EQ(motor.get_FocusMotor(nullptr), E_POINTER);
    EXPECT_EQ(motor.get_FocusMotor(record), S_OK);
    EXPECT_EQ(std::vector<uint8_t>(record, record + 28), std::vector<uint8_t>(28, 0));
}

TEST_F(ModelAnswers, ExportTargetTextChoosesFileFormatOrEepromAddress)
{
    AnswerCamera& cam = make(0, "ini=" + path("own.ini"));
    EXPECT_EQ(cam.export_Cfg(nullptr), E_POINTER);
    EXPECT_EQ(cam.export_Cfg(""), E_INVALIDARG);
    cam.put_CfgInt("Marker", 7);

    // The file name ends in x40, but the text as a whole is not a hex number, so it must be
    // written as a file.
    const std::string plain = path("x40");
    EXPECT_EQ(cam.export_Cfg(plain.c_str()), S_OK);
    EXPECT_NE(readFile(plain).find("Marker=7"), std::string::npos);
    const std::string json = path("a.JSON");
    EXPECT_EQ(cam.export_Cfg(json.c_str()), S_OK);
    EXPECT_NE(readFile(json).find("\"Marker\": \"7\""), std::string::npos);

    for (const char* text : {"0x40", "0X40"}) {
        cam.eepromWrites.clear();
        cam.export_Cfg(text);
        ASSERT_FALSE(cam.eepromWrites.empty()) << text;
        // An export may write in several pieces; the first one must start at the parsed address,
        // 64 in decimal, with either case of the prefix.
        EXPECT_EQ(cam.eepromWrites.front(), 0x40) << text;
    }
}

TEST_F(ModelAnswers, ExportWithoutSettingsTreeIsNotThere)
{
    // No ini item is passed here, unlike in the test above, so even a usable path is refused.
    AnswerCamera& cam = make(0);
    EXPECT_EQ(cam.export_Cfg(path("none.ini").c_str()), E_NOTIMPL);
}

}  // namespace
}  // namespace pharnox
