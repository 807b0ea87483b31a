// The camera wrapper against the scripted library: its call sequence, the
// settings it keeps beside the library's, buffers and error texts.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "mmadapter/pharnox_base.h"
#include "mmadapter/pharnox_exception.h"
#include "stub_fixture.h"

namespace {

using mmadapter_test::countCalls;
using mmadapter_test::failureOf;
namespace stub = pharnox::stub;

// Each test starts with device_ already enumerated and the call record cleared afterwards, so the
// counts and sequences below hold only what the test itself causes.
class PharNoxBaseTest : public mmadapter_test::StubTest {};

TEST_F(PharNoxBaseTest, ConstructionSetsTheCameraUpInOrder)
{
    MonoPharNox camera(device_);
    const std::vector<std::string> expected = {
        "Open",
        "get_Size",
        "put_Option(35,1)",
        "put_Option(2,2)",
        "put_AutoExpoEnable(0)",
        "IoControl(1,4,1)",
        "IoControl(1,32,1)",
        "IoControl(1,8,0)",
        "IoControl(1,48,1)",
        "IoControl(2,4,1)",
        "IoControl(2,32,3)",
        "IoControl(2,8,0)",
        "IoControl(3,4,1)",
        "IoControl(3,32,3)",
        "IoControl(3,8,0)",
        "IoControl(0,40,0)",
        "put_Option(4,1)",
        "put_Option(6,0)",
    };
    // The record is copied before the getters below run, so calls they might make cannot disturb
    // the comparison.
    const std::vector<std::string> calls = stub::calls();
    // Without this check the range below could run past the end of a shorter record. Only the
    // first 18 calls are pinned; construction may add more after them.
    ASSERT_GE(calls.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + expected.size()), expected);
    EXPECT_EQ(camera.getRGBMode(), Mono);
    EXPECT_TRUE(camera.getContinuousSnap());
    EXPECT_EQ(camera.strategy(), nullptr);
    EXPECT_EQ(camera.getImageWidth(), 64);
    EXPECT_EQ(camera.getImageHeight(), 48);
    // Mono frames take one byte per pixel, here 3072 in all, and the processed buffer stays empty.
    EXPECT_EQ(camera.imageBuffer().size(), 64u * 48u);
    EXPECT_EQ(camera.processedBuffer().size(), 0u);
}

TEST_F(PharNoxBaseTest, EachConstructionFailureHasItsTextAndClosesOnce)
{
    // A failure is scripted by the call's recorded text, arguments included, so one of several
    // calls to the same function can be made to fail. The I/O text names the control and its value
    // but not the line: IoControl(2,32,3) gives "32 to 3".
    const struct {
        const char* call;
        const char* text;
    } cases[] = {
        {"get_Size", "Failed to query sensor size"},
        {"put_Option(35,1)", "Failed to set option value!"},
        {"put_Option(2,2)", "Failed to set option value!"},
        {"put_AutoExpoEnable(0)", "Failed to set auto exposure!"},
        {"IoControl(2,32,3)", "Failed to set IO control value 32 to 3"},
        {"IoControl(0,40,0)", "Failed to set IO control value 40 to 0"},
        {"put_Option(4,1)", "Failed to set option value!"},
        {"put_Option(6,0)", "Failed to set option value!"},
    };
    for (const auto& c : cases) {
        // Clears the failure scripted by the previous case, which would otherwise strike first,
        // and restarts the count of Close calls.
        reset();
        stub::fail(c.call, E_NOTIMPL);
        EXPECT_EQ(failureOf([&] { MonoPharNox camera(device_); }), c.text) << c.call;
        // A constructor that throws leaves the test no object to destroy, so this Close has to
        // come from the failed construction itself.
        EXPECT_EQ(countCalls("Close"), 1u) << c.call;
    }
    reset();
    stub::fail("Open", E_FAIL);
    EXPECT_EQ(failureOf([&] { MonoPharNox camera(device_); }), "Failed to connect to camera");
    // Nothing was opened, so there is no handle to close.
    EXPECT_EQ(countCalls("Close"), 0u);
}

// A model without the exposure-active output answers E_NOTIMPL for it: the
// camera still opens with its lines set; any other refusal stops it.
TEST_F(PharNoxBaseTest, OnlyAMissingExposureActiveOutputIsPassedOver)
{
    stub::fail("IoControl(1,48,1)", E_NOTIMPL);
    EXPECT_EQ(failureOf([&] { MonoPharNox camera(device_); }), "no failure");
    for (const char* call : {"IoControl(1,48,1)", "IoControl(3,8,0)", "IoControl(0,40,0)", "put_Option(6,0)"})
        EXPECT_EQ(countCalls(call), 1u) << call;
    // Construction succeeded here, so the one Close is that of the camera's ordinary destruction
    // at the end of the lambda.
    EXPECT_EQ(countCalls("Close"), 1u);

    for (const HRESULT refusal : {E_INVALIDARG, E_FAIL}) {
        reset();
        stub::fail("IoControl(1,48,1)", refusal);
        EXPECT_EQ(failureOf([&] { MonoPharNox camera(device_); }), "Failed to set IO control value 48 to 1");
        // The first call for the next line is never made: set-up ends at the refused call instead
        // of carrying on.
        EXPECT_EQ(countCalls("IoControl(2,4,1)"), 0u);
        EXPECT_EQ(countCalls("Close"), 1u);
    }
}

TEST_F(PharNoxBaseTest, CamerasWithoutTriggerLinesGetNoIoCalls)
{
    stub::CameraScript script;
    script.model.name = "PLAIN";
    script.model.flags = PHARNOX_FLAG_MONO;
    reset(script);
    MonoPharNox camera(device_);
    // Searching backwards from position 0 can only match at the start, which makes rfind a prefix
    // test.
    for (const std::string& call : stub::calls())
        EXPECT_EQ(call.rfind("IoControl", 0), std::string::npos) << call;
}

TEST_F(PharNoxBaseTest, BinningKeepsTheRememberedMethodWhileTheCameraReadsOne)
{
    MonoPharNox camera(device_);
    camera.setBinningMode(BinningAverage);
    EXPECT_EQ(stub::option(23), 1);  // only remembered
    EXPECT_EQ(camera.getBinningMode(), BinningAverage);
    camera.setBinning(2);
    // The factor and the method share one option value: factor 2 with averaging reads 0x82, and
    // the same factor with adding reads 0x02.
    EXPECT_EQ(stub::option(23), 0x82);
    EXPECT_EQ(camera.getBinning(), 2);
    EXPECT_EQ(camera.getImageWidth(), 32);
    // With a factor above one in force, a change of method is written at once and keeps the
    // factor. At factor 1 it was held back until setBinning(2).
    camera.setBinningMode(BinningAdd);
    EXPECT_EQ(stub::option(23), 0x02);
    EXPECT_EQ(camera.getBinningMode(), BinningAdd);
}

TEST_F(PharNoxBaseTest, ImageSizeFollowsRoiAndBinningRoundedDownToEven)
{
    MonoPharNox camera(device_);
    camera.setROI({0, 0, 1000, 600});
    camera.setBinning(3);
    // 1000 / 3 gives 333, which is odd and drops to 332, while 600 / 3 gives 200 and stays. The
    // division comes first: rounding 1000 before dividing would change nothing.
    EXPECT_EQ(camera.getImageWidth(), 332);  // 333 rounded down
    EXPECT_EQ(camera.getImageHeight(), 200);
    // The buffer is resized along with the image, so a frame of the new size fits without a
    // separate call.
    EXPECT_EQ(camera.imageBuffer().size(), 332u * 200u);

    // A full-sensor ROI reads as none; a binning factor of 0 as unbinned.
    camera.setROI({0, 0, 64, 48});
    EXPECT_TRUE(camera.getROI().empty());
    // Written straight into the library, behind the camera's back, so the camera learns of it only
    // through updateImageSize(). The low bits hold factor 0, which has to count as 1 rather than
    // divide the size by zero.
    stub::setOption(23, 0x80);
    EXPECT_EQ(camera.updateImageSize(), 64u * 48u);
}

TEST_F(PharNoxBaseTest, ExposureIsClampedToTheCamerasRange)
{
    MonoPharNox camera(device_);
    // Out-of-range values are not errors: anything above the range becomes its upper end, 1000000,
    // and anything below becomes its lower end, 100.
    camera.setExposureUs(UINT_MAX);
    EXPECT_EQ(camera.getExposureUs(), 1000000u);
    camera.setExposureUs(0);
    EXPECT_EQ(camera.getExposureUs(), 100u);
    // The range is queried as part of the set, so a query that starts failing after construction
    // makes the set throw.
    stub::fail("get_ExpTimeRange", E_FAIL);
    EXPECT_EQ(failureOf([&] { camera.setExposureUs(5); }), "Failed to query gain range!");
}

TEST_F(PharNoxBaseTest, SettingsFailWithTheirTexts)
{
    MonoPharNox camera(device_);
    // No failure is scripted for these first calls: the stub itself refuses white balance on this
    // mono camera, as it refuses the out-of-range indexes and modes further down.
    EXPECT_EQ(failureOf([&] { camera.getWhiteBalanceTemperature(); }), "Failed to query temp/tint!");
    // Setting the tint alone first has to read the current pair, so the refusal carries the
    // query's text. setTempTint() is given both values and fails with the text for setting.
    EXPECT_EQ(failureOf([&] { camera.setWhiteBalanceTint(5); }), "Failed to query temp/tint!");
    EXPECT_EQ(failureOf([&] { camera.setTempTint(6503, 1000); }), "Failed to set temp/tint");
    EXPECT_EQ(failureOf([&] { camera.getResolution(9); }), "Failed to get resolution for index!");
    EXPECT_EQ(failureOf([&] { camera.setSizeIndex(9); }), "Failed to set size index!");
    EXPECT_EQ(failureOf([&] { camera.setRealTime(7); }), "Failed to put real time mode!");
    EXPECT_EQ(failureOf([&] { camera.setROI({1, 0, 100, 100}); }), "Failed to set ROI!");
    stub::fail("get_Option(23)", E_FAIL);
    EXPECT_EQ(failureOf([&] { camera.getBinning(); }), "Failed to query option value!");
    stub::fail("put_ExpoAGain", E_NOTIMPL);
    EXPECT_EQ(failureOf([&] { camera.setGain(200); }), "Failed to set gain!");
    EXPECT_DOUBLE_EQ(camera.getTemperature(), 21.5);
    EXPECT_FALSE(camera.getUserOutput(2));
    camera.setUserOutput(1, true);
    // Raising output 1 is a single write of 4 to control 40, the control that construction set to
    // 0.
    EXPECT_EQ(countCalls("IoControl(0,40,4)"), 1u);
}

TEST_F(PharNoxBaseTest, ListingFindsCamerasBySerialNumberExactly)
{
    EXPECT_EQ(listCameras().size(), 1u);
    EXPECT_EQ(deviceId(findDevice("STUB0001")), "stub-camera");
    // Letter case counts in a serial number, and the error repeats the text that was asked for.
    EXPECT_EQ(failureOf([] { findDevice("stub0001"); }), "Failed to find device with ID stub0001");

    // A filter wheel is never opened for its serial number.
    stub::CameraScript wheel;
    wheel.model.name = "WHEEL";
    wheel.model.flags = PHARNOX_FLAG_FILTERWHEEL;
    reset(wheel);
    EXPECT_TRUE(listCameras().empty());
    // The record was cleared by the reset, so zero shows that listing passed the wheel over on its
    // flags, before any open.
    EXPECT_EQ(countCalls("Open"), 0u);
}

TEST(FormatSdkError, NamesTheLibrarysResults)
{
    const struct {
        // Unsigned, since codes such as 0x80004005 do not fit a signed 32-bit field in a braced
        // list without narrowing. The cast to HRESULT happens at the call.
        uint32_t result;
        const char* name;
    } cases[] = {
        {0, "SUCCESS"},
        {1, "SUCCESS"},
        {0x8000FFFF, "E_UNEXPECTED"},
        {0x80004001, "E_NOTIMPL"},
        {0x80004002, "E_NOINTERFACE"},
        {0x80070005, "E_ACCESSDENIED"},
        {0x8007000E, "E_OUTOFMEMORY"},
        {0x80070057, "E_INVALIDARG"},
        {0x80004003, "E_POINTER"},
        {0x80004005, "E_FAIL"},
        {0x8000000A, "E_PENDING"},
        {0x80004004, "UNKNOWN"},
        {2, "UNKNOWN"},
    };
    // Success is not a matter of sign: 0 and 1 both read SUCCESS, but 2, also positive, reads
    // UNKNOWN, as does a failure code outside the table.
    for (const auto& c : cases) {
        EXPECT_EQ(formatSdkError("Failed!", HRESULT(c.result)),
                  std::string("Failed! (Pharnox Error Code : ") + c.name + ")");
    }
    // The exception builds its text in the same form as formatSdkError(), so callers can show
    // what() as it is.
    EXPECT_STREQ(PharNoxException("Failed to stop acquisition!", E_FAIL).what(),
                 "Failed to stop acquisition! (Pharnox Error Code : E_FAIL)");
}

}  // namespace
