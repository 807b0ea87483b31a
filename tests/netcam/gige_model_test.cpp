// Model records built from network camera descriptors.
#include <gtest/gtest.h>

#include "netcam/desc_bytes.h"
#include "netcam/gige_model.h"
#include "netcam/wire/gdesc.h"

namespace pharnox::net {
namespace {

using test::DescBytes;

// Builds model records from encoded descriptors and checks when the process-wide registry shares a
// slot, adds one or has none left. Each test edits a DescBytes, decodes it with bodyOf, hands the
// body to gige_model and reads the private fields through entryOf. Slots persist from test to
// test, so the tests use their own model codes and count slots relative to the current size. The
// test that fills the table stands last, because a new model finds no slot after it.
GDescBody bodyOf(const DescBytes& d)
{
    GDesc g;
    const auto bytes = d.bytes();
    // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not compile
    // in a function that returns one.
    EXPECT_TRUE(decodeDesc(bytes, g));
    return g.body;
}

const ModelEntry& entryOf(const ModelV2* v2)
{
    const ModelEntry* e = modelRegistry().entryOf(v2);
    EXPECT_NE(e, nullptr);
    return *e;
}

TEST(GigeModel, OneModelCodeSharesOneSlot)
{
    DescBytes a;
    a.model = "SHARE-1";
    a.oem = "Shown Name";
    const ModelV2* first = gige_model(bodyOf(a));
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->name, "Shown Name");
    EXPECT_STREQ(entryOf(first).priv.modelKey, "SHARE-1");
    EXPECT_EQ(entryOf(first).factory, nullptr);

    // The same descriptor shares the slot; one that reports other values
    // under the same model code never changes it: it gets its own.
    EXPECT_EQ(gige_model(bodyOf(a)), first);
    DescBytes b = a;
    // Each entry holds an id, minimum, maximum and default: 15 with 0, 7, 3 gives maxspeed 7.
    b.paras = {{11, 1, 99, 5}, {12, 100, 200, 150}, {15, 0, 7, 3}};
    const ModelV2* second = gige_model(bodyOf(b));
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->maxspeed, 7u);
    EXPECT_EQ(first->maxspeed, 2u);
    // Asking again must find the second slot, so the lookup compares the reported values and does
    // not stop at the first entry with this code.
    EXPECT_EQ(gige_model(bodyOf(b)), second);

    // Another model code with the same display name gets its own slot, named
    // after its model code when it has no OEM name.
    DescBytes c = a;
    c.model = "SHARE-2";
    EXPECT_NE(gige_model(bodyOf(c)), first);
    c.oem = "";
    c.model = "SHARE-3";
    EXPECT_STREQ(gige_model(bodyOf(c))->name, "SHARE-3");
}

TEST(GigeModel, ListingTakesNoSlotUntilTheModelIsRegistered)
{
    DescBytes d;
    d.model = "LISTED-1";
    d.res[0].width = 640;
    d.res[0].height = 480;
    const size_t used = modelRegistry().size();
    const ListedModel listed = gige_listed_model(bodyOf(d));
    ASSERT_NE(listed.model, nullptr);
    ASSERT_NE(listed.own, nullptr);
    // The model pointer leads into the record that own holds, so keep own for as long as the model
    // is used.
    EXPECT_EQ(listed.model, &listed.own->v2);
    EXPECT_EQ(modelRegistry().size(), used);
    EXPECT_EQ(listed.model->res[0].width, 640u);
    EXPECT_EQ(modelRegistry().entryOf(listed.model), listed.own.get());

    // Once registered (an open), the same descriptor is listed with the slot.
    const ModelV2* slot = gige_model(bodyOf(d));
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(modelRegistry().size(), used + 1);
    const ListedModel again = gige_listed_model(bodyOf(d));
    EXPECT_EQ(again.model, slot);
    // An empty own means the model is the registry's slot and the caller has nothing to keep.
    EXPECT_EQ(again.own, nullptr);
}

TEST(GigeModel, FieldsFromCapabilitiesOrTheirDefaults)
{
    DescBytes d;
    d.model = "FIELDS-1";
    d.paras = {{11, 10, 5000, 20}, {15, 0, 3, 1}};
    d.flags |= 1ull << 17;   // cooler, without a target capability
    const ModelEntry& e = entryOf(gige_model(bodyOf(d)));
    // No gain entry in paras, so minimum, maximum and default all fall back to 100.
    EXPECT_EQ(e.priv.gainMin, 100);
    EXPECT_EQ(e.priv.gainMax, 100);
    EXPECT_EQ(e.priv.gainDef, 100);
    EXPECT_EQ(e.priv.tecTargetDef, 100);
    EXPECT_EQ(e.priv.tecTargetMin, -500);
    EXPECT_EQ(e.priv.tecTargetMax, 400);
    EXPECT_EQ(e.priv.expoMin, 10u);
    EXPECT_EQ(e.priv.expoMax, 5000u);
    EXPECT_EQ(e.v2.maxspeed, 3u);
    EXPECT_EQ(e.priv.defSpeed, 1);
    EXPECT_EQ(e.v2.preview, 1u);
    EXPECT_EQ(e.v2.res[0].width, 1920u);
    EXPECT_EQ(e.priv.deviceValues[2], 3u);
    EXPECT_EQ(e.priv.deviceBlock[0], 0x5A);

    DescBytes fast = d;
    fast.model = "FIELDS-2";
    // This flag overrides entry 15: maximum and default speed become 9 instead of 3 and 1.
    fast.flags |= 1ull << 38;
    const ModelEntry& f = entryOf(gige_model(bodyOf(fast)));
    EXPECT_EQ(f.v2.maxspeed, 9u);
    EXPECT_EQ(f.priv.defSpeed, 9);

    DescBytes cooled = d;
    cooled.model = "FIELDS-3";
    cooled.paras.push_back({0x101E, -300, 200, -100});
    cooled.paras.push_back({0x101F, 10, 50, 20});
    const ModelEntry& c = entryOf(gige_model(bodyOf(cooled)));
    EXPECT_EQ(c.priv.tecTargetDef, -100);
    EXPECT_EQ(c.priv.tecTargetMin, -300);
    EXPECT_EQ(c.priv.tecVoltageMax, 50);
    // The maximum goes in the high 16 bits and the minimum in the low: 50 and 10 give 3276810.
    EXPECT_EQ(c.priv.tecVoltageRange, (50u << 16) | 10u);
}

TEST(GigeModel, MultiRoiCount)
{
    struct Case {
        std::vector<uint16_t> values;
        uint16_t count;
    };
    // The first value counts only when at least four more follow: four values give 185, five give
    // 64. A first value of 300 also ends as 185.
    const Case cases[] = {
        {{}, 185}, {{64, 1, 2, 3}, 185}, {{64, 1, 2, 3, 4}, 64}, {{300, 1, 2, 3, 4}, 185},
    };
    int n = 0;
    for (const Case& c : cases) {
        DescBytes d;
        d.model = "MROI-" + std::to_string(n++);
        d.multiroi = c.values;
        EXPECT_EQ(entryOf(gige_model(bodyOf(d))).priv.multiRoiCount, c.count) << d.model;
    }
}

TEST(GigeModel, HdrFormatsRaiseTheBitDepth)
{
    struct Case {
        std::vector<uint8_t> fmts;
        bool hdr;
    };
    const Case cases[] = {{{15}, true}, {{5, 21}, false}, {{24}, true}, {{29}, false}, {{244}, true}};
    int n = 0;
    for (const Case& c : cases) {
        DescBytes d;
        d.fmts = c.fmts;
        d.model = "HDR-" + std::to_string(n++);
        const GDescBody body = bodyOf(d);
        EXPECT_EQ(hasHdrFormat(body), c.hdr) << d.model;
        EXPECT_EQ(entryOf(gige_model(body)).priv.maxBitDepth, c.hdr ? 16 : 8) << d.model;
    }
}

TEST(GigeModel, FullTableLeavesTheCameraWithoutModel)
{
    RuntimeModel filler;
    filler.resolutions = {{64, 64, 1, 1, 1}};
    filler.previewCount = 1;
    // Starts at the current size because earlier tests may hold slots; the index in the name keeps
    // fillers from sharing one.
    for (size_t i = modelRegistry().size(); i < kModelSlots; ++i) {
        filler.name = "FILL-" + std::to_string(i);
        ASSERT_NE(modelRegistry().registerRuntime(filler, 0).entry, nullptr);
    }
    DescBytes d;
    d.model = "NO-ROOM";
    // The code is new, so no existing slot can answer for it; callers must expect null here.
    EXPECT_EQ(gige_model(bodyOf(d)), nullptr);
}

}  // namespace
}  // namespace pharnox::net
