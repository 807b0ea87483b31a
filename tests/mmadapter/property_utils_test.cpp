// Property builders, converters and actions on a small device of the test's
// own, read and written by text as the host does.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "mmadapter/property_utils.h"
#include "host_access.h"

namespace {

using mmadapter_test::allowedValues;
using mmadapter_test::errorText;
using mmadapter_test::getProperty;
using mmadapter_test::setProperty;

// The least that makes a concrete device. Both bases take the device's own type as their
// parameter, so builders and handlers work on TestDevice directly.
class TestDevice : public CStateDeviceBase<TestDevice>, public PropertyUtils::PropertyExtensions<TestDevice> {
public:
    int Initialize() override { return DEVICE_OK; }
    int Shutdown() override { return DEVICE_OK; }
    void GetName(char* name) const override { CDeviceUtils::CopyLimitedString(name, "Test"); }
    unsigned long GetNumberOfPositions() const override { return 0; }

private:
    // Gives the extensions base access to the device's non-public members.
    friend class PropertyUtils::PropertyExtensions<TestDevice>;
};

enum class Mode { A, B, C };

TEST(StringConverter, TheFirstMatchingPairWinsAndMissesNameTheValue)
{
    PropertyUtils::StringConverter<Mode> converter;
    converter.add("first", Mode::A);
    // A repeated text is kept as a further pair, not replaced or refused. Text to value stops at
    // the first pair, giving A, while value to text still finds this one, so B also reads "first"
    // and the two directions need not agree.
    converter.add("first", Mode::B);
    converter.add("again", Mode::A);
    EXPECT_EQ(converter.to_value("first"), Mode::A);
    EXPECT_EQ(converter.to_text(Mode::A), "first");
    EXPECT_EQ(converter.to_text(Mode::B), "first");
    try {
        converter.to_value("x");
        // Reached only if the conversion did not throw; the catch below then never runs its
        // checks.
        FAIL() << "no exception";
    } catch (const PropertyUtils::StringConversionException& e) {
        EXPECT_STREQ(e.what(), "String conversion failed : Failed to convert 'x' to value!");
        EXPECT_EQ(e.code(), 1);
    }
    try {
        converter.to_text(Mode::C);
        FAIL() << "no exception";
    } catch (const PropertyUtils::StringConversionException& e) {
        // Unlike the text case, this message cannot show what was missed: a bare enum value has no
        // printable form.
        EXPECT_STREQ(e.what(), "String conversion failed : Failed to convert value to string!");
    }
    // Texts are compared with their letter case.
    EXPECT_THROW(converter.to_value("First"), PropertyUtils::StringConversionException);
}

TEST(PropertyBuilder, SetsAllowedValuesOrLimitsAsTheBuilderAsks)
{
    TestDevice device;
    // Listed values win over limits given on the same builder: the limits are dropped, so -1 stays
    // allowed although it lies below the lower limit of 0.
    ASSERT_EQ(device.property<int>("Both").allowed_value(3).allowed_value(-1).lower_limit(0).upper_limit(9).build(), 0);
    ASSERT_EQ(device.property<int>("Upper").upper_limit(100).build(), 0);
    ASSERT_EQ(device.property<int>("Lower").lower_limit(-5).build(), 0);
    ASSERT_EQ(device.property<double>("FloatLow").lower_limit(0.5).build(), 0);
    ASSERT_EQ(device.property<double>("FloatHigh").upper_limit(2.5).build(), 0);
    ASSERT_EQ(device.property<double>("FloatFree").build(), 0);

    // Set to the opposite of the expected answer, so a call that leaves it untouched is noticed.
    bool limits = true;
    EXPECT_EQ(device.HasPropertyLimits("Both", limits), 0);
    EXPECT_FALSE(limits);
    EXPECT_EQ(allowedValues(device, "Both"), (std::vector<std::string>{"-1", "3"}));
    // 5 lies within the limits of 0 to 9 but is not listed, so it is refused.
    EXPECT_EQ(setProperty(device, "Both", "5"), DEVICE_INVALID_PROPERTY_VALUE);

    const double maxDouble = std::numeric_limits<double>::max();
    struct Case {
        const char* name;
        double lower;
        double upper;
    } cases[] = {
        {"Upper", -2147483648.0, 100.0},
        {"Lower", -5.0, 2147483647.0},
        {"FloatLow", 0.5, maxDouble},
        {"FloatHigh", -maxDouble, 2.5},
    };
    for (const Case& c : cases) {
        limits = false;
        EXPECT_EQ(device.HasPropertyLimits(c.name, limits), 0);
        EXPECT_TRUE(limits) << c.name;
        double lower = 0, upper = 0;
        device.GetPropertyLowerLimit(c.name, lower);
        device.GetPropertyUpperLimit(c.name, upper);
        // Exact comparison holds here because the int extremes and halves such as 0.5 are
        // represented exactly in a double.
        EXPECT_EQ(lower, c.lower) << c.name;
        EXPECT_EQ(upper, c.upper) << c.name;
    }
    EXPECT_EQ(maxDouble, 1.7976931348623157e308);
    EXPECT_EQ(setProperty(device, "Upper", "101"), DEVICE_INVALID_PROPERTY_VALUE);
    // Shows that the filled-in lower limit really admits large negative numbers, not just values
    // from zero up.
    EXPECT_EQ(setProperty(device, "Upper", "-2000000000"), 0);
    limits = true;
    device.HasPropertyLimits("FloatFree", limits);
    EXPECT_FALSE(limits);
}

TEST(PropertyBuilder, InitialValueComesFromTheBuilderTheGetterOrZero)
{
    TestDevice device;
    int calls = 0;
    int value = 7;
    // The getter counts its calls and then yields value, by way of the comma operator. Since an
    // initial value is given, build() has no reason to run it.
    device.property<int>("Given").initial_value(4).get_with([&] { return ++calls, value; }).build();
    EXPECT_EQ(calls, 0);
    device.property<int>("FromGetter").get_with([&] { return ++calls, value; }).build();
    // With no initial value, build() runs the getter exactly once to find the starting value.
    EXPECT_EQ(calls, 1);
    device.property<std::string>("Plain").build();
    device.property<double>("Zero").build();
    EXPECT_EQ(getProperty(device, "Plain"), "");

    // Without getter or setter the property is plain storage.
    EXPECT_EQ(setProperty(device, "Plain", "kept"), 0);
    EXPECT_EQ(getProperty(device, "Plain"), "kept");
    // Starts away from the expected result so that the read must write it.
    double zero = 1;
    EXPECT_EQ(device.GetProperty("Zero", zero), 0);
    EXPECT_EQ(zero, 0.0);

    value = 9;
    EXPECT_EQ(getProperty(device, "Given"), "9");  // reads run the getter
    // A property with a getter but no setter still accepts a write instead of reporting an error.
    EXPECT_EQ(setProperty(device, "Given", "12"), 0);
}

TEST(PropertyBuilder, GettersAndSettersReachMembersOfAnObject)
{
    struct Wrapper {
        int gain = 3;
        int getGain() const { return gain; }
        // The parameter is narrower than the property's int, so set_with() has to accept a setter
        // whose argument the value merely converts to.
        void setGain(uint16_t g) { gain = g; }
    } wrapper;
    TestDevice device;
    // The builder is given the object's address, so the object must outlive the property. Here
    // wrapper is declared before device and therefore destroyed after it.
    device.property<int>("Gain").get_with(&wrapper, &Wrapper::getGain).set_with(&wrapper, &Wrapper::setGain).build();
    EXPECT_EQ(getProperty(device, "Gain"), "3");
    EXPECT_EQ(setProperty(device, "Gain", "17"), 0);
    EXPECT_EQ(wrapper.gain, 17);
}

TEST(ConvertingProperty, OffersTheConverterTextsAndTranslatesBothWays)
{
    // Shared between the test and the property, so pairs added after build() are still used for
    // translation, while the list of allowed values was filled at build() and does not grow.
    auto converter = std::make_shared<PropertyUtils::StringConverter<Mode>>();
    converter->add("Alpha", Mode::A);
    converter->add("Beta", Mode::B);
    Mode mode = Mode::B;
    TestDevice device;
    ASSERT_EQ(device.converting_property("Mode", converter)
                  .get_with([&] { return mode; })
                  .set_with([&](Mode m) { mode = m; })
                  .handle_error_with(&TestDevice::reportException)
                  .build(),
              0);
    converter->add("Gamma", Mode::C);  // later additions are not offered
    EXPECT_EQ(allowedValues(device, "Mode"), (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(getProperty(device, "Mode"), "Beta");
    EXPECT_EQ(setProperty(device, "Mode", "Alpha"), 0);
    EXPECT_EQ(mode, Mode::A);
    mode = Mode::C;
    // The read goes through the converter only, so a value whose text is not among the allowed
    // ones still reads back.
    EXPECT_EQ(getProperty(device, "Mode"), "Gamma");

    // A text the host may write but the converter cannot map.
    device.AddAllowedValue("Mode", "x");
    EXPECT_EQ(setProperty(device, "Mode", "x"), PropertyUtils::kReportedError);
    EXPECT_EQ(errorText(device, PropertyUtils::kReportedError),
              "String conversion failed : Failed to convert 'x' to value!");
}

TEST(ActionProperty, ReadsEmptyAndRunsOncePerRun)
{
    TestDevice device;
    int runs = 0;
    // The action is held as a property with the two texts "" and "Run", and only writing "Run"
    // calls the function.
    ASSERT_EQ(PropertyUtils::ActionBuilder<TestDevice>(&device, "Do", [&] { ++runs; }).build(), 0);
    EXPECT_EQ(allowedValues(device, "Do"), (std::vector<std::string>{"", "Run"}));
    EXPECT_EQ(getProperty(device, "Do"), "");
    EXPECT_EQ(setProperty(device, "Do", "Run"), 0);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(getProperty(device, "Do"), "");
    // The host can write the empty text back, for instance when it restores settings it read
    // earlier; that must succeed without running the action.
    EXPECT_EQ(setProperty(device, "Do", ""), 0);
    EXPECT_EQ(runs, 1);
}

TEST(PropertyActions, FailuresBecomeTheHandlersResult)
{
    TestDevice device;
    // Throws on every write, so the two properties below differ only in whether a handler is
    // attached.
    auto failing = [](int) { throw std::runtime_error("Failed to set gain!"); };
    device.property<int>("Handled").set_with(failing).handle_error_with(&TestDevice::reportException).build();
    device.property<int>("Unhandled").set_with(failing).build();
    // The initial value keeps build() from running the getter, so the exception first arises at
    // the read below.
    device.property<int>("BadGetter")
        .initial_value(0)
        .get_with([]() -> int { throw std::runtime_error("Failed to query gain value!"); })
        .handle_error_with(&TestDevice::reportException)
        .build();

    EXPECT_EQ(setProperty(device, "Handled", "1"), 10003);
    EXPECT_EQ(errorText(device, 10003), "Failed to set gain!");
    int rc = 0;
    // The helper returns the text it read, so the result code comes back through the pointer.
    getProperty(device, "BadGetter", &rc);
    EXPECT_EQ(rc, 10003);
    // The same code now carries the newer message: one code serves every reported failure and its
    // text is replaced each time.
    EXPECT_EQ(errorText(device, 10003), "Failed to query gain value!");
    // Without a handler the exception still does not escape to the host; it becomes the general
    // error 1 and its own text is lost.
    EXPECT_EQ(setProperty(device, "Unhandled", "1"), 1);
    EXPECT_EQ(errorText(device, 1), "Unknown error in the device");
}

}  // namespace
