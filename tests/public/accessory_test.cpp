// Simulated accessories through the public interface alone: a filter wheel
// opened by two handles at once, and an auto-focuser driven through
// Pharnox_ZRF.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pharnox.h"

namespace {

// Returns the id of the first device whose display name matches exactly, or an empty string, which
// callers must check before opening. The enumeration call is given no capacity, so the array has
// room for the maximum number of devices.
std::string idOf(const char* displayName)
{
    std::vector<PharnoxDeviceV2> devices(PHARNOX_MAX_DEVICES);
    const unsigned n = Pharnox_EnumV2(devices.data());
    for (unsigned i = 0; i < n; ++i) {
        if (std::strcmp(devices[i].displayname, displayName) == 0)
            return devices[i].id;
    }
    return {};
}

TEST(Accessories, AFilterWheelOpensTwiceAtOnceAndTakesNoCapture)
{
    const std::string id = idOf("PHARNOX-FILTERWHEEL");
    ASSERT_FALSE(id.empty());
    HPharnox first = Pharnox_Open(id.c_str());
    ASSERT_NE(first, nullptr);
    HPharnox second = Pharnox_Open(id.c_str());
    ASSERT_NE(second, nullptr);
    int32_t value = 0;
    EXPECT_EQ(Pharnox_ZRF(first, 28, 0, &value), E_NOTIMPL);
    // S_FALSE is a success code, so a SUCCEEDED check would not notice that no capture started;
    // the exact value is compared.
    EXPECT_EQ(Pharnox_StartPullModeWithCallback(first, nullptr, nullptr), S_FALSE);
    Pharnox_Close(second);
    Pharnox_Close(first);
}

TEST(Accessories, TheFocuserAnswersThroughZrf)
{
    const std::string id = idOf("PHARNOX-FOCUSER");
    ASSERT_FALSE(id.empty());
    HPharnox h = Pharnox_Open(id.c_str());
    ASSERT_NE(h, nullptr);
    int32_t value = 0;
    EXPECT_EQ(Pharnox_ZRF(h, 28, 0, &value), S_OK);
    EXPECT_EQ(value, 60000);
    // 60000 is the value just read through 28, so asking for it again yields S_FALSE rather than
    // S_OK.
    EXPECT_EQ(Pharnox_ZRF(h, 27, 60000, nullptr), S_FALSE);
    // An out-of-range value is refused.
    EXPECT_EQ(Pharnox_ZRF(h, 27, 65001, nullptr), E_INVALIDARG);
    EXPECT_EQ(Pharnox_ZRF(h, 20, 0, &value), S_OK);
    EXPECT_EQ(value, 250);  // the simulated sensor's 25.0 degrees
    Pharnox_Close(h);
}

}  // namespace
