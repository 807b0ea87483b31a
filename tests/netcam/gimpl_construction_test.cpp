// What a network camera's parameter object takes from the camera's
// descriptor when the transport part is built: the light-source and
// black-level defaults, the model values and block, and the camera's name.
#include <gtest/gtest.h>

#include <string>

#include "netcam/gmngr.h"
#include "netcam/impl_g.h"
#include "netcam/net_test_env.h"
#include "model_flag_bit.h"

namespace pharnox::net {
namespace {

// The transport part and parameter object over a camera known only by its
// descriptor (a manager without threads; nothing goes on the network).
struct Built {
    Built(GDesc desc, uint64_t flags)
    {
        entry.v2.flags = flags;
        GMngrOptions o;
        o.startThreads = false;
        mngr = std::make_unique<GMngr>(nullptr, o);
        cam = std::make_shared<GCam>(*mngr, std::make_shared<GAdapter>(), 36, 1408, std::move(desc), nullptr);
        transport = std::make_unique<GImpl>(cam, &entry, nullptr);
        params = std::make_unique<GPl>(*transport, &entry, nullptr);
        transport->attachParams(*params);
    }

    ModelEntry entry;
    std::unique_ptr<GMngr> mngr;
    std::shared_ptr<GCam> cam;
    std::unique_ptr<GImpl> transport;
    std::unique_ptr<GPl> params;
};

GDesc withDefaults(int32_t blackLevel, int32_t lightSource)
{
    GDesc d;
    d.body.paras = {{18, 0, 255, blackLevel}, {33, 0, 3, lightSource}};
    return d;
}

TEST(GImplConstruction, BlackLevelDefaultScalesToTheDeepestFormat)
{
    // The camera states its default in 8-bit units; the first matching
    // depth flag picks the factor.
    struct Case {
        uint64_t depthFlags;
        uint16_t expected;
    };
    const Case cases[] = {
        {0, 10},
        {bit(12), 40},
        {bit(57), 40},
        {bit(55), 80},
        {bit(13), 160},
        {bit(53), 160},
        {bit(14), 640},
        {bit(15), 2560},
        {bit(15) | bit(12), 2560},
    };
    test::NetTestEnv env;
    for (const Case& c : cases) {
        Built b(withDefaults(10, 2), bit(22) | c.depthFlags);
        EXPECT_EQ(b.params->blackLevel_, c.expected) << std::hex << c.depthFlags;
    }
    // Without the flag the parameter object keeps its own default.
    Built plain(withDefaults(10, 2), bit(15));
    EXPECT_EQ(plain.params->blackLevel_, 0);
    // A default that would not fit 16 bits stays at the largest level.
    Built large(withDefaults(300, 2), bit(22) | bit(15));
    EXPECT_EQ(large.params->blackLevel_, 0xFFFF);
}

TEST(GImplConstruction, LightSourceDefaultNeedsTheFlagAndTheCapability)
{
    test::NetTestEnv env;
    EXPECT_EQ(Built(withDefaults(0, 2), bit(43)).params->lightSource_, 2);
    EXPECT_EQ(Built(withDefaults(0, 2), 0).params->lightSource_, 0);
    GDesc without;
    EXPECT_EQ(Built(without, bit(43)).params->lightSource_, 0);
}

TEST(GImplConstruction, ModelValuesBlockAndNameComeFromTheDescriptor)
{
    test::NetTestEnv env;
    GDesc d;
    d.body.mval = {0x1234, 0, 0xFFFF};
    for (size_t i = 0; i < d.body.mblock.size(); ++i)
        d.body.mblock[i] = uint8_t(i * 7 + 1);
    d.head.name = "bench 3";
    Built b(d, 0);
    EXPECT_EQ(b.params->modelValues_, d.body.mval);
    EXPECT_EQ(b.params->modelBlock_, d.body.mblock);
    EXPECT_STREQ(b.params->cameraName_.data(), "bench 3");
    EXPECT_EQ(b.params->cameraNameLength_, 7);
}

TEST(GImplConstruction, NameFieldTakesOneToThirtyOneCharacters)
{
    test::NetTestEnv env;
    struct Case {
        size_t length;
        bool kept;
    };
    for (const Case c : {Case{0, false}, Case{1, true}, Case{31, true}, Case{32, false}, Case{200, false}}) {
        GDesc d;
        d.head.name = std::string(c.length, 'n');
        Built b(d, 0);
        EXPECT_EQ(b.params->cameraNameLength_, c.kept ? c.length : 0) << c.length;
        EXPECT_EQ(std::string(b.params->cameraName_.data()), c.kept ? d.head.name : std::string()) << c.length;
        // Always terminated inside the field.
        EXPECT_EQ(b.params->cameraName_.back(), '\0');
    }
}

}  // namespace
}  // namespace pharnox::net
