// The plug-in's module functions, linked into the test: its two devices,
// their creation by exact name, and the interface versions the host checks.
// The host's own loading of the module is the host conformance test's.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "mmadapter/host_kit.h"

namespace {

TEST(ModuleInterface, ListsTheCameraThenTheFilterWheelOnce)
{
    // Loading twice must leave the list as it was: the second call may not register either device
    // again, so the count stays at 2.
    InitializeModuleData();
    InitializeModuleData();
    ASSERT_EQ(GetNumberOfDevices(), 2u);

    struct Expected {
        const char* name;
        int type;
        const char* description;
    };
    const Expected expected[] = {
        {"PharNox", 2, "PharNox Camera Device"},
        {"Pharnox Filter Wheel", 4, "Filter Wheel"},
    };
    for (unsigned i = 0; i < 2; ++i) {
        char name[64] = {};
        ASSERT_TRUE(GetDeviceName(i, name, sizeof name));
        EXPECT_STREQ(name, expected[i].name);
        // Starts at a value that no device type has, so a call that reports success without
        // writing the type fails the comparison.
        int type = -1;
        EXPECT_TRUE(GetDeviceType(name, &type));
        EXPECT_EQ(type, expected[i].type);
        char description[64] = {};
        EXPECT_TRUE(GetDeviceDescription(name, description, sizeof description));
        EXPECT_STREQ(description, expected[i].description);
    }

    char name[64] = {};
    EXPECT_FALSE(GetDeviceName(2, name, sizeof name));
    // A buffer that cannot hold the name and its terminator.
    EXPECT_FALSE(GetDeviceName(0, name, 7));
    // The name has seven characters, so eight bytes is the smallest buffer that takes it with its
    // terminator. Names are refused rather than cut, because a cut name would no longer find its
    // device.
    EXPECT_TRUE(GetDeviceName(0, name, 8));
    // Descriptions are cut to fit instead: seven bytes hold the six letters of "Filter" and the
    // terminator, and the call still succeeds.
    char cut[7] = {};
    EXPECT_TRUE(GetDeviceDescription("Pharnox Filter Wheel", cut, sizeof cut));
    EXPECT_STREQ(cut, "Filter");
    int type = -1;
    // Lookup is case-sensitive, and a miss overwrites the type with 0 rather than leaving the
    // caller's -1.
    EXPECT_FALSE(GetDeviceType("pharnox", &type));
    EXPECT_EQ(type, 0);
}

TEST(ModuleInterface, AnswersTheVersionsTheHostLoadsOnlyWhenEqual)
{
    EXPECT_EQ(GetModuleVersion(), 10);
    EXPECT_EQ(GetDeviceInterfaceVersion(), 73);
}

TEST(ModuleInterface, CreatesDevicesByTheirExactNameOnly)
{
    InitializeModuleData();
    // The list type is spelled out because string literals and nullptr together give no single
    // type to deduce.
    for (const char* name : std::initializer_list<const char*>{"pharnox", "PharNox ", "Pharnox filter wheel",
                                                              "Pharnox Filter Wheel ", "", nullptr})
        EXPECT_EQ(CreateDevice(name), nullptr) << (name != nullptr ? name : "null");
    MM::Device* camera = CreateDevice("PharNox");
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->GetType(), MM::CameraDevice);
    char cameraName[MM::MaxStrLength] = {};
    camera->GetName(cameraName);
    EXPECT_STREQ(cameraName, "PharNox");
    DeleteDevice(camera);

    MM::Device* wheel = CreateDevice("Pharnox Filter Wheel");
    ASSERT_NE(wheel, nullptr);
    EXPECT_EQ(wheel->GetType(), MM::StateDevice);
    char name[MM::MaxStrLength] = {};
    wheel->GetName(name);
    EXPECT_STREQ(name, "Pharnox Filter Wheel");
    DeleteDevice(wheel);
    // Deleting null must simply return.
    DeleteDevice(nullptr);
}

}  // namespace
