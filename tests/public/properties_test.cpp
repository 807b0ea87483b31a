// The image and device properties through the public header, on the
// simulated colour and mono TAMRIK V3 cameras: every property answers
// unless the camera lacks its feature, and the values the cameras report.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim_camera.h"

namespace pharnox_public {
namespace {

// Gates the get_FanMaxSpeed row: a camera whose model flags have this bit clear must answer
// E_NOTIMPL there. The masks are built from 1ull because Camera::flags is 64 bits wide.
constexpr uint64_t kFlagFan = 1ull << 16;
// Setting a temperature needs this bit, while reading one needs kFlagTemperature, so a camera may
// well answer get_Temperature and refuse put_Temperature.
constexpr uint64_t kFlagTec = 1ull << 17;
// Decides both put_Mode and get_Mode.
constexpr uint64_t kFlagBinSkip = 1ull << 5;
constexpr uint64_t kFlagTemperature = 1ull << 10;
// Must equal the enumerated model name character for character, since openModel compares whole
// strings; it also names the camera's ini file.
constexpr char kMonoModelName[] = "PHARNOXAM";

// The camera a row runs on, and why a row may be E_NOTIMPL there.
struct Camera {
    // Stays null when no device matched or the open failed, so check it before making calls with
    // it. Copies of a Camera share the handle and do not own it.
    HPharnox h = nullptr;
    uint64_t flags = 0;
    // Zero means the camera has no speed setting, and the put_Speed and get_Speed rows then expect
    // E_NOTIMPL.
    uint32_t maxSpeed = 0;
    bool mono() const { return (flags & PHARNOX_FLAG_MONO) != 0; }
    // Meant for a single-bit mask: with flags 0x10000, lacks(1 << 17) is true and lacks(1 << 16)
    // is false. A mask of several bits would count as lacking only if none of them were set.
    bool lacks(uint64_t bit) const { return (flags & bit) == 0; }
};

// Lets a test hold several cameras open at once, beside the single h_ of the base fixture. Each
// camera opened by openModel is recorded in cameras_ and stays open until TearDown, so a test may
// leave early through an ASSERT without closing anything itself.
class PropertiesTest : public SimCameraTest {
protected:
    void TearDown() override
    {
        for (Camera& c : cameras_) {
            // openModel records a camera even when it could not open it, so null handles do occur
            // here.
            if (c.h != nullptr)
                Pharnox_Close(c.h);
        }
        // The base fixture is torn down last, after the handles opened on top of it are closed.
        SimCameraTest::TearDown();
    }
    // Opens the camera whose display name is `name`, with automatic
    // exposure off and the smallest resolution.
    Camera openModel(const char* name)
    {
        // One file per model name, so two cameras opened in the same test do not overwrite each
        // other's settings.
        const std::string ini = dir_ + "/" + name + ".ini";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before Pharnox_Open is given its path.
        std::ofstream(ini) << "PreviewSize=" << kLiveResolution << "\nAutoExposureEnable=0\n";
        // The enumeration call takes no length, so the array has room for the largest count; just
        // the first n entries are looked at.
        std::vector<PharnoxDeviceV2> devices(PHARNOX_MAX_DEVICES);
        const unsigned n = Pharnox_EnumV2(devices.data());
        Camera c;
        for (unsigned i = 0; i < n; ++i) {
            const PharnoxModelV2* m = devices[i].model;
            if (m == nullptr || std::string(m->name) != name)
                continue;
            // The settings file travels inside the open string, after the device id: id, then
            // ";ini=", then the path.
            c.h = Pharnox_Open((std::string(devices[i].id) + ";ini=" + ini).c_str());
            // Copied out of the model entry so that the Camera does not depend on the device list,
            // which ends with this function.
            c.flags = m->flags;
            c.maxSpeed = m->maxspeed;
        }
        // An EXPECT, because an ASSERT cannot be used in a function that returns a value. The
        // caller has to assert on the handle before using it.
        EXPECT_NE(c.h, nullptr) << name << " among " << n << " devices";
        cameras_.push_back(c);
        return c;
    }
    // The handles TearDown will close. A test that passes one to another owner must take it out of
    // here, or it is closed twice.
    std::vector<Camera> cameras_;
};

// A property export, called with values the camera accepts, and when the
// camera lacks what it needs.
struct Row {
    // Used in failure messages, to tell which row failed.
    const char* name;
    // Takes just the handle; the other arguments are fixed inside each lambda, which lets one loop
    // run exports of different signatures.
    std::function<HRESULT(HPharnox)> call;
    // True when the camera must answer E_NOTIMPL. Rows that leave it out get this default and must
    // answer on both cameras.
    std::function<bool(const Camera&)> lacking = [](const Camera&) { return false; };
};

// Serves as the lacking predicate of the colour-only rows: put_Hue, for instance, must be
// E_NOTIMPL on the mono camera and must not be on the colour one.
bool mono(const Camera& c) { return c.mono(); }
// White-balance gains need the RGB-gain mode; the cameras open in the
// temperature and tint mode.
bool gainMode(const Camera&) { return true; }

// Builds the table in the order the calls run. The lambdas capture nothing and outlive this
// function, so the variables they use have to be static. Those variables are shared between rows
// and are not reset by a second call: what a get writes is what a later put sends, also on the
// next camera.
std::vector<Row> propertyRows()
{
    static const PharnoxRect rect{8, 8, 64, 64};
    // A scratch target. Some rows pass it for several outputs of one call, which is fine because
    // the values are never looked at, just the result code.
    static uint32_t u32 = 0;
    static int32_t i32 = 0, a3[3] = {};
    // low4 and high4 start as the full 8-bit range, 0 to 255. After get_LevelRange they hold what
    // the camera reported, and put_LevelRangeV2 sends that back.
    static uint16_t u16 = 0, level3[3] = {}, low4[4] = {}, high4[4] = {255, 255, 255, 255};
    static int16_t i16 = 0;
    // The writable counterpart of rect, so that reading a rectangle cannot change the one the put
    // rows send.
    static PharnoxRect r{};
    // The identity matrix, which maps each colour to itself.
    static const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    static const uint16_t wb[3] = {256, 256, 256};
    return {
        {"get_ExpoTime", [](HPharnox h) { return Pharnox_get_ExpoTime(h, &u32); }},
        {"put_ExpoTime", [](HPharnox h) { return Pharnox_put_ExpoTime(h, 10000); }},
        {"get_RealExpoTime", [](HPharnox h) { return Pharnox_get_RealExpoTime(h, &u32); }},
        {"get_ExpTimeRange", [](HPharnox h) { return Pharnox_get_ExpTimeRange(h, &u32, nullptr, nullptr); }},
        {"get_ExpoAGain", [](HPharnox h) { return Pharnox_get_ExpoAGain(h, &u16); }},
        {"put_ExpoAGain", [](HPharnox h) { return Pharnox_put_ExpoAGain(h, 100); }},
        {"get_ExpoAGainRange", [](HPharnox h) { return Pharnox_get_ExpoAGainRange(h, &u16, nullptr, nullptr); }},
        {"put_ExpoCallback", [](HPharnox h) { return Pharnox_put_ExpoCallback(h, nullptr, nullptr); }},
        {"put_ChromeCallback", [](HPharnox h) { return Pharnox_put_ChromeCallback(h, nullptr, nullptr); }},
        {"get_AutoExpoEnable", [](HPharnox h) { return Pharnox_get_AutoExpoEnable(h, &i32); }},
        {"put_AutoExpoEnable", [](HPharnox h) { return Pharnox_put_AutoExpoEnable(h, 0); }},
        {"get_AutoExpoTarget", [](HPharnox h) { return Pharnox_get_AutoExpoTarget(h, &u16); }},
        {"put_AutoExpoTarget", [](HPharnox h) { return Pharnox_put_AutoExpoTarget(h, 120); }},
        {"put_AutoExpoRange", [](HPharnox h) { return Pharnox_put_AutoExpoRange(h, 350000, 0, 500, 100); }},
        {"get_AutoExpoRange", [](HPharnox h) { return Pharnox_get_AutoExpoRange(h, &u32, &u32, &u16, &u16); }},
        {"put_MaxAutoExpoTimeAGain", [](HPharnox h) { return Pharnox_put_MaxAutoExpoTimeAGain(h, 350000, 500); }},
        {"get_MaxAutoExpoTimeAGain", [](HPharnox h) { return Pharnox_get_MaxAutoExpoTimeAGain(h, &u32, &u16); }},
        {"put_MinAutoExpoTimeAGain", [](HPharnox h) { return Pharnox_put_MinAutoExpoTimeAGain(h, 0, 100); }},
        {"get_MinAutoExpoTimeAGain", [](HPharnox h) { return Pharnox_get_MinAutoExpoTimeAGain(h, &u32, &u16); }},
        {"put_AEAuxRect", [](HPharnox h) { return Pharnox_put_AEAuxRect(h, &rect); }},
        {"get_AEAuxRect", [](HPharnox h) { return Pharnox_get_AEAuxRect(h, &r); }},
        {"put_AWBAuxRect", [](HPharnox h) { return Pharnox_put_AWBAuxRect(h, &rect); }, mono},
        {"get_AWBAuxRect", [](HPharnox h) { return Pharnox_get_AWBAuxRect(h, &r); }, mono},
        {"put_ABBAuxRect", [](HPharnox h) { return Pharnox_put_ABBAuxRect(h, &rect); }},
        {"get_ABBAuxRect", [](HPharnox h) { return Pharnox_get_ABBAuxRect(h, &r); }},
        {"put_TempTint", [](HPharnox h) { return Pharnox_put_TempTint(h, 6503, 1000); }, mono},
        {"get_TempTint", [](HPharnox h) { return Pharnox_get_TempTint(h, &i32, &i32); }, mono},
        {"put_WhiteBalanceGain", [](HPharnox h) { return Pharnox_put_WhiteBalanceGain(h, a3); }, gainMode},
        {"get_WhiteBalanceGain", [](HPharnox h) { return Pharnox_get_WhiteBalanceGain(h, a3); }, gainMode},
        {"AwbOnce", [](HPharnox h) { return Pharnox_AwbOnce(h, nullptr, nullptr); }, mono},
        {"AwbOnePush", [](HPharnox h) { return Pharnox_AwbOnePush(h, nullptr, nullptr); }, mono},
        {"put_TempTintInit", [](HPharnox h) { return Pharnox_put_TempTintInit(h, nullptr, nullptr); }, mono},
        {"AwbInit", [](HPharnox h) { return Pharnox_AwbInit(h, nullptr, nullptr); }, mono},
        {"put_InitWBGain", [](HPharnox h) { return Pharnox_put_InitWBGain(h, wb); }, mono},
        {"put_BlackBalance", [](HPharnox h) { return Pharnox_put_BlackBalance(h, level3); }},
        {"get_BlackBalance", [](HPharnox h) { return Pharnox_get_BlackBalance(h, level3); }},
        {"AbbOnce", [](HPharnox h) { return Pharnox_AbbOnce(h, nullptr, nullptr); }},
        {"put_Hue", [](HPharnox h) { return Pharnox_put_Hue(h, 0); }, mono},
        {"get_Hue", [](HPharnox h) { return Pharnox_get_Hue(h, &i32); }, mono},
        {"put_Saturation", [](HPharnox h) { return Pharnox_put_Saturation(h, 128); }, mono},
        {"get_Saturation", [](HPharnox h) { return Pharnox_get_Saturation(h, &i32); }, mono},
        {"put_Brightness", [](HPharnox h) { return Pharnox_put_Brightness(h, 0); }, mono},
        {"get_Brightness", [](HPharnox h) { return Pharnox_get_Brightness(h, &i32); }, mono},
        {"put_Contrast", [](HPharnox h) { return Pharnox_put_Contrast(h, 0); }},
        {"get_Contrast", [](HPharnox h) { return Pharnox_get_Contrast(h, &i32); }},
        {"put_Gamma", [](HPharnox h) { return Pharnox_put_Gamma(h, 100); }},
        {"get_Gamma", [](HPharnox h) { return Pharnox_get_Gamma(h, &i32); }},
        {"put_LevelRange", [](HPharnox h) { return Pharnox_put_LevelRange(h, low4, high4); }},
        {"get_LevelRange", [](HPharnox h) { return Pharnox_get_LevelRange(h, low4, high4); }},
        {"put_LevelRangeV2", [](HPharnox h) { return Pharnox_put_LevelRangeV2(h, 0, nullptr, low4, high4); }},
        {"get_LevelRangeV2", [](HPharnox h) { return Pharnox_get_LevelRangeV2(h, &u16, &r, low4, high4); }},
        {"LevelRangeAuto", [](HPharnox h) { return Pharnox_LevelRangeAuto(h); }},
        {"put_Chrome", [](HPharnox h) { return Pharnox_put_Chrome(h, 0); }, mono},
        {"get_Chrome", [](HPharnox h) { return Pharnox_get_Chrome(h, &i32); }},
        {"get_MonoMode", [](HPharnox h) { return Pharnox_get_MonoMode(h); }},
        {"put_Negative", [](HPharnox h) { return Pharnox_put_Negative(h, 0); }},
        {"get_Negative", [](HPharnox h) { return Pharnox_get_Negative(h, &i32); }},
        {"put_VFlip", [](HPharnox h) { return Pharnox_put_VFlip(h, 0); }},
        {"get_VFlip", [](HPharnox h) { return Pharnox_get_VFlip(h, &i32); }},
        {"put_HFlip", [](HPharnox h) { return Pharnox_put_HFlip(h, 0); }},
        {"get_HFlip", [](HPharnox h) { return Pharnox_get_HFlip(h, &i32); }},
        {"put_Linear", [](HPharnox h) { return Pharnox_put_Linear(h, nullptr, nullptr); }},
        // The USB models have no tone curve of their own.
        {"put_Curve", [](HPharnox h) { return Pharnox_put_Curve(h, nullptr, nullptr); },
         [](const Camera&) { return true; }},
        {"put_ColorMatrix", [](HPharnox h) { return Pharnox_put_ColorMatrix(h, identity); }, mono},
        {"put_VignetEnable", [](HPharnox h) { return Pharnox_put_VignetEnable(h, 0); }},
        {"get_VignetEnable", [](HPharnox h) { return Pharnox_get_VignetEnable(h, &i32); }},
        {"put_VignetAmountInt", [](HPharnox h) { return Pharnox_put_VignetAmountInt(h, 0); }},
        {"get_VignetAmountInt", [](HPharnox h) { return Pharnox_get_VignetAmountInt(h, &i32); }},
        {"put_VignetMidPointInt", [](HPharnox h) { return Pharnox_put_VignetMidPointInt(h, 50); }},
        {"get_VignetMidPointInt", [](HPharnox h) { return Pharnox_get_VignetMidPointInt(h, &i32); }},
        {"get_MaxBitDepth", [](HPharnox h) { return Pharnox_get_MaxBitDepth(h); }},
        {"put_Speed", [](HPharnox h) { return Pharnox_put_Speed(h, 0); },
         [](const Camera& c) { return c.maxSpeed == 0; }},
        {"get_Speed", [](HPharnox h) { return Pharnox_get_Speed(h, &u16); },
         [](const Camera& c) { return c.maxSpeed == 0; }},
        {"put_HZ", [](HPharnox h) { return Pharnox_put_HZ(h, 2); }},
        {"get_HZ", [](HPharnox h) { return Pharnox_get_HZ(h, &i32); }},
        {"put_Mode", [](HPharnox h) { return Pharnox_put_Mode(h, 0); },
         [](const Camera& c) { return c.lacks(kFlagBinSkip); }},
        {"get_Mode", [](HPharnox h) { return Pharnox_get_Mode(h, &i32); },
         [](const Camera& c) { return c.lacks(kFlagBinSkip); }},
        {"get_Field", [](HPharnox h) { return Pharnox_get_Field(h); }},
        {"get_FrameRate", [](HPharnox h) { return Pharnox_get_FrameRate(h, &u32, &u32, &u32); }},
        {"GetHistogram", [](HPharnox h) { return Pharnox_GetHistogram(h, nullptr, nullptr); }},
        {"get_Temperature", [](HPharnox h) { return Pharnox_get_Temperature(h, &i16); },
         [](const Camera& c) { return c.lacks(kFlagTemperature); }},
        {"put_Temperature", [](HPharnox h) { return Pharnox_put_Temperature(h, 0); },
         [](const Camera& c) { return c.lacks(kFlagTec); }},
        {"get_FanMaxSpeed", [](HPharnox h) { return Pharnox_get_FanMaxSpeed(h); },
         [](const Camera& c) { return c.lacks(kFlagFan); }},
    };
}

// Checks both directions: a missing feature must give E_NOTIMPL, and a present one must not. Any
// other result counts as an answer, including S_FALSE or another error code, so this test says
// nothing about the values themselves.
TEST_F(PropertiesTest, EveryPropertyAnswersUnlessTheCameraLacksItsFeature)
{
    for (const char* name : {kColourModelName, kMonoModelName}) {
        const Camera c = openModel(name);
        // Leaves the test before any row is called with a null handle.
        ASSERT_NE(c.h, nullptr);
        // The rows run in table order on one open handle, so settings made by earlier rows are
        // still in force for later ones.
        for (const Row& row : propertyRows()) {
            const HRESULT hr = row.call(c.h);
            if (row.lacking(c))
                EXPECT_EQ(hr, E_NOTIMPL) << name << ": " << row.name;
            else
                EXPECT_NE(hr, E_NOTIMPL) << name << ": " << row.name;
        }
    }
}

TEST_F(PropertiesTest, ValuesTheCamerasReport)
{
    // Both cameras are open together for the whole test, so the calls below also show that each
    // handle reports for its own camera.
    const Camera colour = openModel(kColourModelName);
    const Camera grey = openModel(kMonoModelName);
    ASSERT_NE(colour.h, nullptr);
    ASSERT_NE(grey.h, nullptr);
    for (const Camera& c : {colour, grey}) {
        uint32_t t[3] = {};
        EXPECT_EQ(Pharnox_get_ExpTimeRange(c.h, &t[0], &t[1], &t[2]), S_OK);
        // The three outputs are compared as one vector, so a failure prints them together. The
        // extra parentheses keep the commas in the braces from splitting the macro's arguments.
        EXPECT_EQ(std::vector<uint32_t>(t, t + 3), (std::vector<uint32_t>{264, 1000000000, 10000}));
        uint16_t g[3] = {};
        EXPECT_EQ(Pharnox_get_ExpoAGainRange(c.h, &g[0], &g[1], &g[2]), S_OK);
        EXPECT_EQ(std::vector<uint16_t>(g, g + 3), (std::vector<uint16_t>{100, 5000, 100}));
        // 8-bit data: a black level of 256 is the top, 257 beyond it.
        const uint16_t top[3] = {256, 256, 256}, beyond[3] = {257, 257, 257};
        EXPECT_EQ(Pharnox_put_BlackBalance(c.h, top), S_OK);
        EXPECT_EQ(Pharnox_put_BlackBalance(c.h, beyond), E_INVALIDARG);
        // Level bounds above 255 are the top, not their low byte (300 -> 44).
        const uint16_t low[4] = {300, 300, 300, 300}, high[4] = {500, 500, 500, 500};
        // hi starts at zero, so the 255 expected below can only come from the call.
        uint16_t lo[4] = {}, hi[4] = {};
        EXPECT_EQ(Pharnox_put_LevelRange(c.h, low, high), S_OK);
        EXPECT_EQ(Pharnox_get_LevelRange(c.h, lo, hi), S_OK);
        // 300 and 500 are both cut to 255, which leaves low equal to high, and the range falls
        // back to 0 to 255. Keeping low bytes would have given 44 and 244 instead.
        EXPECT_EQ(lo[0], 0);  // 255..255 is no range: all levels pass
        EXPECT_EQ(hi[0], 255);
    }
    // The answer is in the result code itself. S_FALSE is a success code too, so SUCCEEDED could
    // not tell the two cameras apart.
    EXPECT_EQ(Pharnox_get_MonoMode(colour.h), S_FALSE);
    EXPECT_EQ(Pharnox_get_MonoMode(grey.h), S_OK);
    // Refused on the mono camera, although get_Chrome has to answer there, as its row in the table
    // has no lacking condition.
    EXPECT_EQ(Pharnox_put_Chrome(grey.h, 1), E_NOTIMPL);
}

// Every simulated camera carries a factory record: its serial number reads
// with and without opening the camera, and differs from camera to camera.
TEST_F(PropertiesTest, EachCameraHasASerialNumberOfItsOwn)
{
    std::vector<PharnoxDeviceV2> devices(PHARNOX_MAX_DEVICES);
    const unsigned n = Pharnox_EnumV2(devices.data());
    // An ASSERT, because the final comparison indexes serials[0] and serials[1].
    ASSERT_EQ(n, 2u);
    std::vector<std::string> serials;
    for (unsigned i = 0; i < n; ++i) {
        char queried[32] = {}, read[32] = {};
        // Queried by device id before this loop opens the camera, to be compared with the serial
        // number read through the handle.
        ASSERT_EQ(Pharnox_query_SerialNumber(devices[i].id, queried), S_OK) << devices[i].id;
        EXPECT_GT(std::strlen(queried), 8u);
        // openModel looks the camera up by model name, not by id, so this reaches the queried
        // device only as long as the two cameras have different model names.
        const Camera c = openModel(devices[i].model->name);
        ASSERT_NE(c.h, nullptr);
        ASSERT_EQ(Pharnox_get_SerialNumber(c.h, read), S_OK);
        EXPECT_STREQ(read, queried);
        serials.emplace_back(read);
    }
    EXPECT_NE(serials[0], serials[1]);
}

// A vertical flip answers S_FALSE when repeated, and the images that
// follow it show the scene upside down: the colour patches of the upper
// half move to the lower half.
TEST_F(PropertiesTest, VerticalFlipMirrorsTheImageTopToBottom)
{
    h_ = openModel(kColourModelName).h;
    // Done before the ASSERT, so that cameras_ no longer holds the handle on any way out of the
    // test.
    cameras_.clear();  // h_ is closed by the fixture
    ASSERT_NE(h_, nullptr);
    startPull();
    // Tightly packed RGB24 rows. The size_t cast makes the multiplication run in size_t rather
    // than in a narrower type.
    std::vector<uint8_t> buffer(size_t(kLiveWidth) * kLiveHeight * 3);
    // The red patch's red level at a quarter of the height and at three
    // quarters, from the next image.
    auto redAt = [&](uint32_t y) {
        uint32_t w = 0, hgt = 0;
        // Read before the pull: an image that arrives between a failed pull and the wait then
        // already counts as new, and the wait does not miss it.
        const uint32_t seen = events_.images();
        HRESULT hr = Pharnox_PullImage(h_, buffer.data(), 24, &w, &hgt);
        // No image was ready, so wait for the next event and pull once more; a second failure is
        // reported below.
        if (hr != S_OK) {
            EXPECT_TRUE(events_.waitImages(seen));
            hr = Pharnox_PullImage(h_, buffer.data(), 24, &w, &hgt);
        }
        EXPECT_EQ(hr, S_OK);
        // A stride of w * 3 fits because the live width is a multiple of 4, so rows need no
        // padding.
        const ImageView image{buffer.data(), w, hgt, size_t(w) * 3, 3};
        // Half a patch width from the left edge, which is the middle of the first patch; index 0
        // is red.
        return image.mean(w / (2 * kPatchCount), y)[0];
    };
    // The starting state, without which finding red in the lower half later would prove nothing.
    EXPECT_GE(redAt(kLiveHeight / 4), kOn);
    EXPECT_EQ(Pharnox_put_VFlip(h_, 1), S_OK);
    // The repeat must leave the image flipped; if it toggled, the loop below would find no red in
    // the lower half.
    EXPECT_EQ(Pharnox_put_VFlip(h_, 1), S_FALSE);
    // Images made before the flip may still wait in the queues.
    bool flipped = false;
    // Pulls at most 20 images and stops at the first flipped one, so a flip that never takes
    // effect fails the test instead of hanging it.
    for (int i = 0; i < 20 && !flipped; ++i)
        flipped = redAt(kLiveHeight * 3 / 4) >= kOn;
    EXPECT_TRUE(flipped);
    // Pulls one more image, made after the flipped one just seen, and checks that the red has left
    // the upper half rather than appearing in both.
    EXPECT_LE(redAt(kLiveHeight / 4), kOff);  // the ramp's dark end now
    expectNoErrorEvents();
}

}  // namespace
}  // namespace pharnox_public
