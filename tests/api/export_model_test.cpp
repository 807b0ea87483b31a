// Tests of the model exports through the public C interface.
#include "pharnox.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(ExportModel, AllModelListsEveryStaticDescriptorThenNull)
{
    const PharnoxModelV2* const* list = Pharnox_all_Model();
    ASSERT_NE(list, nullptr);
    size_t n = 0;
    // Nothing but the null entry tells the length, so the loop stops on it: 28 descriptors fill
    // indexes 0 to 27 and index 28 holds the null.
    while (list[n] != nullptr)
        ++n;
    EXPECT_EQ(n, 28u);
    EXPECT_STREQ(list[0]->name, "LEDLightSource");
    EXPECT_STREQ(list[3]->name, "PHARNOX-FILTERWHEEL");
    EXPECT_STREQ(list[27]->name, "PHARNOXFM(USB2.0)");
    EXPECT_EQ(Pharnox_all_Model(), list);
}

TEST(ExportModel, GetModelChecksVendorThenFindsTheProductId)
{
    struct Case {
        unsigned short vid, pid;
        const char* name;   // null: no model
    };
    // The same product id gives different answers under different vendors: 0x0F0B is found under
    // 0x0547 but not under 0x04B4, which here yields a model for 0x00E1 and none for its neighbour
    // 0x00E2.
    const Case cases[] = {
        {0x0547, 0x0F0B, "PHARNOXAC"},
        {0x16D0, 0x0F0C, "PHARNOXAC(USB2.0)"},
        {0x0547, 0x12C6, "PHARNOX-FILTERWHEEL"},
        {0x04B4, 0x00E1, "FwUpdater"},
        {0x04B4, 0x00E2, nullptr},
        {0x04B4, 0x0F0B, nullptr},
        {0x1234, 0x0F0B, nullptr},
        {0x0547, 0x0000, nullptr},
        {0x0000, 0x0F0B, nullptr},
        {0x0547, 0x7777, nullptr},
    };
    for (const Case& c : cases) {
        const PharnoxModelV2* model = Pharnox_get_Model(c.vid, c.pid);
        if (c.name == nullptr) {
            EXPECT_EQ(model, nullptr) << std::hex << c.vid << ":" << c.pid;
        } else {
            // The assertion ends the test on null, because the next line reads through the
            // pointer.
            ASSERT_NE(model, nullptr) << std::hex << c.vid << ":" << c.pid;
            EXPECT_STREQ(model->name, c.name);
        }
    }
}

}  // namespace
