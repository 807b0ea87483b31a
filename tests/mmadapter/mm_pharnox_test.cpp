// The camera device against the scripted library: camera selection and the
// refusals before a camera opens, the properties each kind of camera gets
// with their initial values, limits and effects, and failures anywhere in
// Initialize reported to the host, never thrown at it.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "device_fixture.h"

namespace {

using mmadapter_test::countCalls;
using mmadapter_test::DeviceTest;
namespace stub = pharnox::stub;
using mmadapter_test::allowedValues;

// Turns the fixture's list of names into a set, so comparisons ignore the order in which the
// device creates its properties and a single name can be looked up with count().
std::set<std::string> propertyNames(const MM::Device& device)
{
    const std::vector<std::string> names = mmadapter_test::propertyNames(device);
    return {names.begin(), names.end()};
}

// Reads both ends of a property's numeric range as one pair. The check on HasPropertyLimits is
// non-fatal and carries the property name, so a property without limits is reported by name and
// the caller's comparison still runs.
std::pair<double, double> limits(const MM::Device& device, const std::string& name)
{
    double lower = 0, upper = 0;
    bool has = false;
    device.HasPropertyLimits(name.c_str(), has);
    EXPECT_TRUE(has) << name;
    device.GetPropertyLowerLimit(name.c_str(), lower);
    device.GetPropertyUpperLimit(name.c_str(), upper);
    return {lower, upper};
}

TEST_F(DeviceTest, SelectsACameraBySerialNumberBeforeItOpens)
{
    MMPharNox device;
    pharnox::sim::TestCore core;
    device.SetCallback(&core);
    // The empty entry stands for "nothing selected" and is allowed beside the one attached serial
    // number, so the device can exist before a choice is made.
    EXPECT_EQ(allowedValues(device, "Camera ID"), (std::vector<std::string>{"", "STUB0001"}));
    bool preInit = false;
    device.GetPropertyInitStatus("Camera ID", preInit);
    EXPECT_TRUE(preInit);
    // Different refusals share code 10003 and only the text tells them apart, so each text is read
    // straight after the call that failed.
    EXPECT_EQ(device.Initialize(), 10003);
    EXPECT_EQ(mmadapter_test::errorText(device, 10003), "Camera ID not selected!");
    EXPECT_EQ(device.camera(), nullptr);

    ASSERT_EQ(mmadapter_test::setProperty(device, "Camera ID", "STUB0001"), 0);
    // "STUB0001" was a valid choice when it was set, but the library now lists another camera.
    // Initialize therefore has to look the serial number up again instead of relying on the
    // earlier list.
    stub::reset(mmadapter_test::colourCamera());  // a different camera now
    EXPECT_EQ(device.Initialize(), 10003);
    EXPECT_EQ(mmadapter_test::errorText(device, 10003), "Failed to find device with ID STUB0001");
    EXPECT_EQ(device.camera(), nullptr);
    // Without a camera every operation answers, none throws.
    EXPECT_EQ(device.SnapImage(), 10003);
    EXPECT_EQ(device.GetImageWidth(), 0u);
    EXPECT_FALSE(device.IsCapturing());
    char name[MM::MaxStrLength] = {};
    device.GetName(name);
    EXPECT_STREQ(name, "PharNox");
}

TEST_F(DeviceTest, RefusesACameraOnAUsb2Port)
{
    stub::CameraScript script = mmadapter_test::colourCamera();
    // The flag is added to those the model already has, so the port is the only difference from
    // the colour camera that opens in the other tests.
    script.model.flags |= PHARNOX_FLAG_USB30_OVER_USB20;
    reset(script);
    MMPharNox device;
    ASSERT_EQ(mmadapter_test::setProperty(device, "Camera ID", "STUBC001"), 0);
    EXPECT_EQ(device.Initialize(), 10003);
    EXPECT_EQ(mmadapter_test::errorText(device, 10003),
              "Camera with ID : STUBC001 is connected to a USB 2.0 port\n USB 2.0 is not supported, please connect "
              "the camera to a USB 3.0 compatible port");
    EXPECT_EQ(device.camera(), nullptr);
    EXPECT_EQ(countCalls("put_Option(35,1)"), 0u);  // no wrapper was set up
}

TEST_F(DeviceTest, AColourCameraGetsItsRowsAndInitialValues)
{
    open(mmadapter_test::colourCamera());
    const std::set<std::string> expected = {
        "Camera ID", "TransposeXY", "TransposeMirrorX", "TransposeMirrorY", "TransposeCorrection", "Format",
        "Binning", "Binning Mode", "Fan Speed", "Gain", "USB Speed", "Continuous Snap", "White Balance Temperature",
        "White Balance Tint", "Auto White Balance", "RGB Mode", "Colour Processing Thread Count", "Temperature (C)",
        "Allow Dropped Frames in MDA"};
    // Whole sets are compared, so an extra property fails the test just as a missing one does. A
    // property added to the device for this camera has to be added to the list above as well.
    EXPECT_EQ(propertyNames(*device_), expected);

    EXPECT_EQ(get("Format"), "8-Bit");
    EXPECT_EQ(allowedValues(*device_, "Format"), (std::vector<std::string>{"8-Bit"}));  // "RGBA" takes no more
    EXPECT_EQ(get("Binning Mode"), "Average");
    EXPECT_EQ(allowedValues(*device_, "Binning"),
              (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
    EXPECT_EQ(limits(*device_, "Fan Speed"), (std::pair<double, double>{0, 2}));
    EXPECT_EQ(limits(*device_, "USB Speed"), (std::pair<double, double>{0, 3}));
    EXPECT_EQ(limits(*device_, "Gain"), (std::pair<double, double>{100, 400}));
    EXPECT_EQ(limits(*device_, "White Balance Temperature"), (std::pair<double, double>{2000, 15000}));
    EXPECT_EQ(limits(*device_, "White Balance Tint"), (std::pair<double, double>{200, 2500}));
    EXPECT_EQ(get("White Balance Temperature"), "5700");
    EXPECT_EQ(get("White Balance Tint"), "665");
    EXPECT_EQ(get("Continuous Snap"), "Enabled");
    EXPECT_EQ(get("RGB Mode"), "RGBA");
    EXPECT_EQ(get("Auto White Balance"), "");
    // Property values are compared as text, so the number of decimals is part of what is expected
    // here.
    EXPECT_EQ(get("Temperature (C)"), "21.5000");
    EXPECT_EQ(get("Allow Dropped Frames in MDA"), "Yes");
    for (const char* name : {"Temperature (C)", "Allow Dropped Frames in MDA"}) {
        bool readOnly = false;
        device_->GetPropertyReadOnly(name, readOnly);
        EXPECT_TRUE(readOnly) << name;
    }
    // Powers of two up to the processor count, listed as text sorts them.
    std::vector<std::string> counts;
    // With 16 processors this collects 1, 2, 4, 8 and 16, which sort as text into "1", "16", "2",
    // "4", "8".
    for (unsigned n = 1; n <= std::thread::hardware_concurrency(); n *= 2)
        counts.push_back(std::to_string(n));
    std::sort(counts.begin(), counts.end());
    EXPECT_EQ(allowedValues(*device_, "Colour Processing Thread Count"), counts);
    // Half the processor count, but at least one: 16 processors give 8, while a single one gives 0
    // by integer division and is raised to 1.
    EXPECT_EQ(get("Colour Processing Thread Count"),
              std::to_string(std::max(1u, std::thread::hardware_concurrency() / 2)));

    // The library is set up for interleaved blue-green-red output.
    EXPECT_EQ(stub::option(4), 0);
    EXPECT_EQ(stub::option(42), 1);
    EXPECT_EQ(stub::option(12), 2);
    // The count is read back from the camera wrapper, not from the property, to show that the
    // write went further than the host's stored text.
    EXPECT_EQ(set("Colour Processing Thread Count", "1"), 0);
    EXPECT_EQ(device_->camera()->getColourThreadCount(), 1);
}

// "RGBA" is 8-bit only: "Format" offers the camera's deeper samples only
// in the modes that can take them, and "RGBA" takes the depth back to 8.
TEST_F(DeviceTest, FormatOffersOnlyTheDepthsTheRgbModeTakes)
{
    open(mmadapter_test::colourCamera());
    // A refused value must change nothing: the property keeps its old text and option 6 in the
    // library stays at 0.
    EXPECT_EQ(set("Format", "12-Bit"), DEVICE_INVALID_PROPERTY_VALUE);
    EXPECT_EQ(get("Format"), "8-Bit");
    EXPECT_EQ(stub::option(6), 0);
    for (const char* mode : {"RGB Deinterleaved", "Mono", "Mono Red", "Mono Green", "Mono Blue"}) {
        ASSERT_EQ(set("RGB Mode", mode), 0) << mode;
        // "12-Bit" comes first because the values are in text order, where "1" sorts before "8".
        EXPECT_EQ(allowedValues(*device_, "Format"), (std::vector<std::string>{"12-Bit", "8-Bit"})) << mode;
    }
    // The loop ended in "Mono Blue", a mode that takes the deeper samples, so the same value that
    // was refused at the start is now accepted.
    ASSERT_EQ(set("Format", "12-Bit"), 0);
    EXPECT_EQ(stub::option(6), 1);
    // Going back to "RGBA" while 12-bit is in effect has to move three things together: the
    // property's text, option 6 in the library and the list of allowed values. If one lagged
    // behind, the host would show a depth the camera is not using.
    ASSERT_EQ(set("RGB Mode", "RGBA"), 0);
    EXPECT_EQ(get("Format"), "8-Bit");
    EXPECT_EQ(stub::option(6), 0);
    EXPECT_EQ(allowedValues(*device_, "Format"), (std::vector<std::string>{"8-Bit"}));
}

// Shutdown deletes the wrapper and leaves the properties: every one can
// still be read and written, and those of the camera answer that there is
// none (the device's own and the kit's keep working).
TEST_F(DeviceTest, PropertiesAfterShutdownFindNoCamera)
{
    stub::CameraScript withTriggerLines;
    // Two scripts are run because the models differ in their properties: the default one has the
    // trigger and output rows, the other the colour, high resolution and safe trigger rows.
    for (const stub::CameraScript& script : {withTriggerLines, mmadapter_test::colourCamera("PHARNOXCM")}) {
        // The model name may be null in a default script, so it is tested before it is used as
        // trace text.
        SCOPED_TRACE(script.model.name != nullptr ? script.model.name : "default");
        open(script);
        const std::vector<std::string> names = mmadapter_test::propertyNames(*device_);
        std::map<std::string, std::vector<std::string>> values;
        for (const std::string& name : names) {
            // Values to write are gathered while the camera is still open. A property without a
            // list of allowed values contributes its current value, so each later write uses a
            // value the property accepted or reported before, and a failure points to the absent
            // camera.
            values[name] = allowedValues(*device_, name);
            if (values[name].empty())
                values[name].push_back(get(name));
        }
        ASSERT_EQ(device_->Shutdown(), 0);
        ASSERT_EQ(device_->camera(), nullptr);
        std::set<std::string> failed;
        for (const std::string& name : names) {
            int rc = 0;
            get(name, &rc);
            // Each value is written even after an earlier failure, and rc keeps the first non-zero
            // result, from the read or from a write. A property thus counts as failed if any of
            // its accesses failed.
            for (const std::string& value : values[name]) {
                const int written = set(name, value);
                EXPECT_TRUE(written == 0 || written == 10003) << name << " = " << value;
                rc = rc != 0 ? rc : written;
            }
            if (rc == 0)
                continue;
            EXPECT_EQ(rc, 10003) << name;
            EXPECT_EQ(error(10003), "Camera is not initialized!") << name;
            failed.insert(name);
        }
        // These need the camera under both scripts. The loop above accepts success as well as
        // 10003, so without this check a property that quietly succeeded with no camera would
        // pass.
        for (const char* camera : {"Format", "Binning", "Binning Mode", "Gain", "USB Speed", "Continuous Snap"})
            EXPECT_EQ(failed.count(camera), 1u) << camera;
        for (const char* own : {"Camera ID", "TransposeXY", "Allow Dropped Frames in MDA"})
            EXPECT_EQ(failed.count(own), 0u) << own;
    }
}

TEST_F(DeviceTest, AMonoCameraLacksTheColourRows)
{
    stub::CameraScript script;
    script.model.name = "STUBMONO";
    // The flags leave out fan, temperature sensor and trigger lines, which is why those rows are
    // expected to be absent along with the colour ones.
    script.model.flags = PHARNOX_FLAG_MONO | PHARNOX_FLAG_TRIGGER_SOFTWARE | PHARNOX_FLAG_CONVERSION_GAIN;
    script.maxBitDepth = 8;
    open(script);
    const std::set<std::string> names = propertyNames(*device_);
    for (const char* colour : {"White Balance Temperature", "White Balance Tint", "Auto White Balance", "RGB Mode",
                               "Colour Processing Thread Count", "Fan Speed", "Temperature (C)", "Trigger Mode"})
        EXPECT_EQ(names.count(colour), 0u) << colour;
    // An 8-bit model offers "8-Bit" twice; the host lists it once.
    EXPECT_EQ(allowedValues(*device_, "Format"), (std::vector<std::string>{"8-Bit"}));
    EXPECT_EQ(allowedValues(*device_, "Conversion Gain"), (std::vector<std::string>{"High Gain", "Low Gain"}));
    // Continuous triggering: dropped frames are the user's choice.
    EXPECT_EQ(get("Allow Dropped Frames in MDA"), "No");
    // Here the write is accepted, whereas on the colour camera the same property is read-only and
    // fixed at "Yes".
    EXPECT_EQ(set("Allow Dropped Frames in MDA", "Yes"), 0);
    EXPECT_EQ(get("Allow Dropped Frames in MDA"), "Yes");
    EXPECT_EQ(device_->GetNumberOfComponents(), 1u);
    EXPECT_EQ(device_->GetImageBytesPerPixel(), 1u);
}

TEST_F(DeviceTest, TriggerIoModelsGetTriggerModeAndOutputs)
{
    stub::CameraScript script;  // the default stub camera has trigger I/O
    open(script);
    EXPECT_EQ(get("Trigger Mode"), "Internal");
    EXPECT_EQ(get("User Output 1 State"), "Low");
    EXPECT_EQ(set("User Output 2 State", "High"), 0);
    // The recorded library call is checked because the property's own text would not show whether
    // the output was really switched.
    EXPECT_EQ(countCalls("IoControl(0,40,4)"), 1u);
    EXPECT_EQ(set("Trigger Mode", "External"), 0);
    EXPECT_EQ(stub::option(11), 2);
}

TEST_F(DeviceTest, HighResolutionAndSafeTriggerOnTheirModel)
{
    open(mmadapter_test::colourCamera("PHARNOXCM"));
    EXPECT_EQ(get("High Resolution Mode"), "Disabled");
    // The width is taken before the switch so that the later check can be relative and needs no
    // knowledge of the model's resolutions.
    const unsigned narrow = device_->GetImageWidth();
    EXPECT_EQ(set("High Resolution Mode", "Enabled"), 0);
    EXPECT_EQ(countCalls("put_eSize(1)"), 1u);
    EXPECT_EQ(device_->GetImageWidth(), 2 * narrow);  // the wider one, whole image
    EXPECT_EQ(get("High Resolution Mode"), "Enabled");
    EXPECT_EQ(get("Continuous Snap"), "Enabled");

    EXPECT_EQ(get("Safe Software Trigger"), "Enabled");
    EXPECT_EQ(get("Safe Software Trigger Delay (ms)"), "50");
    // The wrapper holds the delay as an optional that is empty while the safe trigger is off, so
    // the device must remember the number itself. After 70 is set and the trigger is switched off
    // and on again, the wrapper gets 70 back, not the initial 50.
    EXPECT_EQ(set("Safe Software Trigger Delay (ms)", "70"), 0);
    EXPECT_EQ(device_->camera()->getSafeSoftwareTrigger(), 70);
    EXPECT_EQ(set("Safe Software Trigger", "Disabled"), 0);
    EXPECT_FALSE(device_->camera()->getSafeSoftwareTrigger().has_value());
    EXPECT_EQ(get("Safe Software Trigger Delay (ms)"), "70");
    EXPECT_EQ(set("Safe Software Trigger", "Enabled"), 0);
    EXPECT_EQ(device_->camera()->getSafeSoftwareTrigger(), 70);
}

// A failing query or initial read anywhere in the chain ends Initialize
// with its text; the rows after it are not made.
TEST_F(DeviceTest, FailuresInTheInitialiserChainAreReported)
{
    // One scripted failure: the library call that fails, the text Initialize must leave behind,
    // and a property that must not exist afterwards because the chain stopped before creating it.
    struct Case {
        const char* call;
        const char* text;
        const char* notMade;
    };
    const Case cases[] = {
        {"get_ExpoAGainRange", "Failed to query gain range!", "Gain"},
        {"get_Speed", "Failed to read USB Speed!", "Continuous Snap"},
        {"get_Option(7)", "Failed to query option value!", "Fan Speed"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh script and a fresh device, so the failure scripted for one
        // case cannot decide which text the next one reports.
        reset(mmadapter_test::colourCamera());
        stub::fail(c.call, E_FAIL);
        MMPharNox device;
        pharnox::sim::TestCore core;
        device.SetCallback(&core);
        ASSERT_EQ(mmadapter_test::setProperty(device, "Camera ID", "STUBC001"), 0);
        EXPECT_EQ(device.Initialize(), 10003) << c.call;
        EXPECT_EQ(mmadapter_test::errorText(device, 10003), c.text) << c.call;
        EXPECT_FALSE(device.HasProperty(c.notMade)) << c.call;
    }
}

TEST_F(DeviceTest, ReadsWithoutAnErrorResultLogAndAnswerTheLastGoodValue)
{
    open();
    device_->SetExposure(25.0);
    // The host works in milliseconds and the library in microseconds, so 25.0 is sent as 25000.
    EXPECT_EQ(countCalls("put_ExpoTime(25000)"), 1u);
    EXPECT_DOUBLE_EQ(device_->GetExposure(), 25.0);
    EXPECT_EQ(device_->GetBinning(), 1);
    EXPECT_EQ(device_->GetBitDepth(), 8u);
    // The failures are scripted only after one good read of each value, since the getters below
    // are expected to fall back on what was last read. They return plain values with no error
    // code, so the log is the only place where the failure shows.
    stub::fail("get_ExpoTime", E_FAIL);
    stub::fail("get_Option", E_FAIL);
    stub::fail("get_ExpTimeRange", E_FAIL);
    EXPECT_DOUBLE_EQ(device_->GetExposure(), 25.0);
    EXPECT_EQ(device_->GetBinning(), 1);
    EXPECT_EQ(device_->GetBitDepth(), 8u);
    EXPECT_EQ(device_->GetImageBytesPerPixel(), 1u);
    device_->SetExposure(30.0);
    EXPECT_TRUE(logged("Failed to get camera exposure setting!"));
    EXPECT_TRUE(logged("Failed to query option value!"));
    EXPECT_TRUE(logged("Failed to query gain range!"));
}

// The host cannot be refused a time: one below the camera's range, negative
// or undefined sets the shortest exposure, one above it the longest.
TEST_F(DeviceTest, ExposuresOutsideTheRangeEndAtItsLimits)
{
    open();  // 100 us to 1 s
    // Pairs an exposure in milliseconds with the exact call it must produce in microseconds. 0.05
    // ms is 50 us and rises to 100; 5000 ms is 5000000 us and drops to 1000000. The limit has to
    // be applied while the value is still a double, because converting NaN, an infinity or a
    // number as large as 1e15 us to a 32-bit integer is undefined in C++. NaN also compares false
    // with both limits, so it needs an outcome of its own.
    struct Case {
        double ms;
        const char* sent;
    };
    const Case cases[] = {{-5.0, "put_ExpoTime(100)"},
                          {-0.0, "put_ExpoTime(100)"},
                          {std::numeric_limits<double>::quiet_NaN(), "put_ExpoTime(100)"},
                          {-std::numeric_limits<double>::infinity(), "put_ExpoTime(100)"},
                          {0.05, "put_ExpoTime(100)"},
                          {5000.0, "put_ExpoTime(1000000)"},
                          {1e12, "put_ExpoTime(1000000)"},
                          {std::numeric_limits<double>::infinity(), "put_ExpoTime(1000000)"}};
    for (const Case& c : cases) {
        // Several cases expect the same call, so the record is emptied each time; otherwise the
        // count would grow past one from the second case on.
        stub::clearCalls();
        device_->SetExposure(c.ms);
        EXPECT_EQ(countCalls(c.sent), 1u) << c.ms;
    }
    // The last case left the longest exposure set, so this first moves back to the shortest. The
    // read must then give the 100 us actually in effect, 0.1 ms, and not the -5.0 that was asked
    // for.
    device_->SetExposure(-5.0);
    EXPECT_DOUBLE_EQ(device_->GetExposure(), 0.1);
}

}  // namespace
