// The plug-in as the host loads it: its two devices, their creation by exact
// name, and the interface versions the host checks.
#include <gtest/gtest.h>

#include <string>

#include "sim/mmhost/mm_host.h"

namespace {

using pharnox::sim::PluginModule;

TEST(ModuleInterface, ListsTheCameraThenTheFilterWheelOnce)
{
    PluginModule module(PHARNOX_PLUGIN_PATH);
    module.InitializeModuleData();
    module.InitializeModuleData();
    ASSERT_EQ(module.GetNumberOfDevices(), 2u);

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
        ASSERT_TRUE(module.GetDeviceName(i, name, sizeof name));
        EXPECT_STREQ(name, expected[i].name);
        int type = -1;
        EXPECT_TRUE(module.GetDeviceType(name, &type));
        EXPECT_EQ(type, expected[i].type);
        char description[64] = {};
        EXPECT_TRUE(module.GetDeviceDescription(name, description, sizeof description));
        EXPECT_STREQ(description, expected[i].description);
    }

    char name[64] = {};
    EXPECT_FALSE(module.GetDeviceName(2, name, sizeof name));
    // A buffer that cannot hold the name and its terminator.
    EXPECT_FALSE(module.GetDeviceName(0, name, 7));
    EXPECT_TRUE(module.GetDeviceName(0, name, 8));
    char cut[7] = {};
    EXPECT_TRUE(module.GetDeviceDescription("Pharnox Filter Wheel", cut, sizeof cut));
    EXPECT_STREQ(cut, "Filter");
    int type = -1;
    EXPECT_FALSE(module.GetDeviceType("pharnox", &type));
    EXPECT_EQ(type, 0);
}

TEST(ModuleInterface, AnswersTheVersionsTheHostLoadsOnlyWhenEqual)
{
    PluginModule module(PHARNOX_PLUGIN_PATH);
    EXPECT_EQ(module.GetModuleVersion(), 10);
    EXPECT_EQ(module.GetDeviceInterfaceVersion(), 73);
}

TEST(ModuleInterface, CreatesDevicesByTheirExactNameOnly)
{
    PluginModule module(PHARNOX_PLUGIN_PATH);
    module.InitializeModuleData();
    for (const char* name : std::initializer_list<const char*>{"pharnox", "PharNox ", "Pharnox filter wheel",
                                                              "Pharnox Filter Wheel ", "", nullptr})
        EXPECT_EQ(module.CreateDevice(name), nullptr) << (name != nullptr ? name : "null");
    MM::Device* camera = module.CreateDevice("PharNox");
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->GetType(), MM::CameraDevice);
    char cameraName[MM::MaxStrLength] = {};
    camera->GetName(cameraName);
    EXPECT_STREQ(cameraName, "PharNox");
    module.DeleteDevice(camera);

    MM::Device* wheel = module.CreateDevice("Pharnox Filter Wheel");
    ASSERT_NE(wheel, nullptr);
    EXPECT_EQ(wheel->GetType(), MM::StateDevice);
    char name[MM::MaxStrLength] = {};
    wheel->GetName(name);
    EXPECT_STREQ(name, "Pharnox Filter Wheel");
    module.DeleteDevice(wheel);
    module.DeleteDevice(nullptr);
}

}  // namespace
