/*
 * Checks the power interface in two states: absent, as on this platform, and replaced by a fake
 * for as long as that fake lives. Code reaches it through powerManagement(), which gives null or
 * the fake's address. The second test prepares state on the fake, reads and writes through the
 * interface, and then looks at what the fake recorded.
 */
#include "platform/power.h"

#include <gtest/gtest.h>

#include "platform/com.h"
#include "platform/registry.h"

namespace pharnox::plat {
namespace {

constexpr GUID kScheme = {0x381b4222, 0xf694, 0x41f0, {0x96, 0x85, 0xff, 0x5b, 0xb2, 0x60, 0xdf, 0x2e}};
constexpr GUID kOther = {0x8c5e7fda, 0xe8bf, 0x4a96, {0x9a, 0x85, 0xa6, 0xe2, 0x3a, 0x8c, 0x63, 0x5c}};
constexpr GUID kSubgroup = {0x54533251, 0x82be, 0x4824, {0x96, 0xc1, 0x47, 0xb6, 0x0b, 0x74, 0x0d, 0x00}};
constexpr GUID kSetting = {0x4b92d758, 0x5a24, 0x4851, {0xa4, 0x70, 0x81, 0x5d, 0x78, 0xae, 0xe1, 0x19}};

TEST(Power, NotAvailableOnThisPlatform)
{
    EXPECT_EQ(powerManagement(), nullptr);
    // A timer request is granted a value here even though there is no power management.
    const auto granted = setTimerResolution(1, true);
    ASSERT_TRUE(granted.has_value());
    EXPECT_GE(*granted, 1u);
}

TEST(FakePower, KeepsValuesAndRecordsWhatWasDone)
{
    {
        FakePowerManagement fake;
        ASSERT_EQ(powerManagement(), &fake);
        PowerManagement& pm = *powerManagement();
        EXPECT_FALSE(pm.activeScheme().has_value());

        fake.setActive(kScheme);
        // The first argument picks the AC value (true) or the DC value (false); the two are stored
        // apart.
        fake.setDword(true, kScheme, kSubgroup, kSetting, 50);
        fake.setValue(false, kScheme, kSubgroup, kSetting, {REG_BINARY, {1, 2}});
        EXPECT_TRUE(pm.activeScheme() == kScheme);

        const auto ac = pm.readAcValue(kScheme, kSubgroup, kSetting);
        ASSERT_TRUE(ac);
        EXPECT_EQ(ac->type, REG_DWORD);
        // A DWORD is held as four bytes, lowest first, so 50 becomes 50, 0, 0, 0.
        EXPECT_EQ(ac->data, (std::vector<uint8_t>{50, 0, 0, 0}));
        EXPECT_EQ(pm.readDcValue(kScheme, kSubgroup, kSetting)->type, REG_BINARY);
        EXPECT_FALSE(pm.readAcValue(kOther, kSubgroup, kSetting));

        EXPECT_TRUE(pm.writeAcValueIndex(kScheme, kSubgroup, kSetting, 100));
        // This replaces the two-byte REG_BINARY value set above, which then reads back as the
        // number 100.
        EXPECT_TRUE(pm.writeDcValueIndex(kScheme, kSubgroup, kSetting, 100));
        EXPECT_EQ(fake.dword(true, kScheme, kSubgroup, kSetting), 100u);
        EXPECT_EQ(fake.dword(false, kScheme, kSubgroup, kSetting), 100u);
        // Only writes made through the interface are recorded; the setDword and setValue calls
        // that prepared the fake are not among the two.
        ASSERT_EQ(fake.writes().size(), 2u);
        EXPECT_TRUE(fake.writes()[0].ac);
        EXPECT_FALSE(fake.writes()[1].ac);

        // The user switches schemes; the library re-activates its own.
        fake.setActive(kOther);
        EXPECT_TRUE(pm.activeScheme() == kOther);
        // setActive on the fake plays the change from outside and leaves no activation record;
        // setActiveScheme does.
        EXPECT_TRUE(fake.activations().empty());
        EXPECT_TRUE(pm.setActiveScheme(kScheme));
        ASSERT_EQ(fake.activations().size(), 1u);
        EXPECT_TRUE(fake.activations()[0] == kScheme);

        EXPECT_FALSE(setTimerResolution(1, true));
        fake.setGrantedTimerResolution(5000);
        EXPECT_EQ(setTimerResolution(1, true), 5000u);
        // Of the two equal requests, the one refused before a resolution was set is not in the
        // list.
        EXPECT_EQ(fake.timerRequests(), std::vector<uint32_t>{1});
    }
    EXPECT_EQ(powerManagement(), nullptr);
}

}  // namespace
}  // namespace pharnox::plat
