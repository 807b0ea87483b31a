// Tests of the model registry: the static descriptors, their derived fields,
// descriptor completion, run-time registration and block-size scaling.
#include "sdk/model_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sdk/model_table.h"

namespace pharnox {
namespace {

// The public record is a plain C struct; compare it field by field.
void expectSameV2(const ModelV2& a, const ModelV2& b)
{
    EXPECT_STREQ(a.name, b.name);
    EXPECT_EQ(a.flags, b.flags);
    EXPECT_EQ(a.maxspeed, b.maxspeed);
    EXPECT_EQ(a.preview, b.preview);
    EXPECT_EQ(a.still, b.still);
    EXPECT_EQ(a.maxfanspeed, b.maxfanspeed);
    EXPECT_EQ(a.iolines, b.iolines);
    EXPECT_EQ(a.pixelwidth, b.pixelwidth);
    EXPECT_EQ(a.pixelheight, b.pixelheight);
    // All slots are compared, including those past the preview count, so leftovers in unused slots
    // count as a difference.
    for (size_t i = 0; i < kMaxResolutions; ++i) {
        EXPECT_EQ(a.res[i].width, b.res[i].width) << i;
        EXPECT_EQ(a.res[i].height, b.res[i].height) << i;
    }
}

void expectV1MatchesV2(const ModelEntry& e)
{
    // EXPECT_EQ on two char pointers compares addresses: both records must point at the same name
    // text, not at equal copies. The older record's flags are the low 32 bits of the newer one's.
    EXPECT_EQ(e.v1.name, e.v2.name);
    EXPECT_EQ(e.v1.flags, static_cast<uint32_t>(e.v2.flags));
    EXPECT_EQ(e.v1.maxspeed, e.v2.maxspeed);
    EXPECT_EQ(e.v1.preview, e.v2.preview);
    EXPECT_EQ(e.v1.still, e.v2.still);
    // The bytes can be compared directly because both records hold their resolutions as the same
    // width and height pairs.
    EXPECT_EQ(0, std::memcmp(e.v1.res, e.v2.res, sizeof e.v1.res));
}

class ModelRegistryTest : public ::testing::Test {
protected:
    // Each test gets a registry of its own, so slot numbers and sizes start from the 28 static
    // entries whatever another test has registered.
    std::unique_ptr<ModelRegistry> registry_ = std::make_unique<ModelRegistry>();
};

TEST(ModelRecordLayout, PublicRecordsHaveTheirFixedOffsets)
{
    // The checks run at compile time; the test body only reports success. Sixteen resolutions of 8
    // bytes take 128 bytes: from offset 44 they end at 172, which the 8-byte alignment pads to
    // 176, and in the older record they run from 24 to 152.
    static_assert(sizeof(ModelV2) == 176);
    static_assert(offsetof(ModelV2, flags) == 8);
    static_assert(offsetof(ModelV2, maxspeed) == 16);
    static_assert(offsetof(ModelV2, iolines) == 32);
    static_assert(offsetof(ModelV2, pixelwidth) == 36);
    static_assert(offsetof(ModelV2, res) == 44);
    static_assert(sizeof(ModelV1) == 152);
    static_assert(offsetof(ModelV1, flags) == 8);
    static_assert(offsetof(ModelV1, still) == 20);
    static_assert(offsetof(ModelV1, res) == 24);
    static_assert(sizeof(PharnoxDeviceV2) == 136);
    SUCCEED();
}

TEST_F(ModelRegistryTest, ListsTheStaticDescriptorsInOrderThenNull)
{
    // The order is part of the contract for this file, since other tests address entries by
    // number. Entries 0 to 3 are accessories; from 4 on, an even entry is a USB 3 model and the
    // next odd one its USB 2.0 twin.
    const char* const expected[] = {
        "LEDLightSource", "FwUpdater", "PHARNOX-FOCUSER", "PHARNOX-FILTERWHEEL",
        "PHARNOXAC", "PHARNOXAC(USB2.0)", "PHARNOXAC", "PHARNOXAC(USB2.0)",
        "PHARNOXAM", "PHARNOXAM(USB2.0)", "PHARNOXAM", "PHARNOXAM(USB2.0)",
        "PHARNOXBM", "PHARNOXBM(USB2.0)", "PHARNOXCM", "PHARNOXCM(USB2.0)",
        "PHARNOXCM", "PHARNOXCM(USB2.0)", "PHARNOXDM", "PHARNOXDM(USB2.0)",
        "PHARNOXDM", "PHARNOXDM(USB2.0)", "PHARNOXEM", "PHARNOXEM(USB2.0)",
        "PHARNOXEM", "PHARNOXEM(USB2.0)", "PHARNOXFM", "PHARNOXFM(USB2.0)",
    };
    // Display names repeat, for example at 4 and 6, so the class text is what tells such entries
    // apart. Both twins of a pair carry the same class text.
    const char* const classes[] = {
        "LEDLIGHTSOURCE", "FwUpdater", "ZORBEL", "FILTERWHEEL", "TAMRIKCV3", "TAMRIKCV3", "TAMRIKCV5", "TAMRIKCV5",
        "TAMRIKMV3", "TAMRIKMV3", "TAMRIKMV5", "TAMRIKMV5", "TAMZELMV2", "TAMZELMV2", "VESDORM", "VESDORM",
        "VESDORMV4", "VESDORMV4", "PELVANM", "PELVANM", "PELVANMV4", "PELVANMV4", "PELMIRMV4", "PELMIRMV4",
        "PELMIRMV5", "PELMIRMV5", "PELSOTMV4", "PELSOTMV4",
    };
    const ModelV2* const* list = registry_->list();
    ASSERT_EQ(registry_->size(), 28u);
    for (size_t i = 0; i < 28; ++i) {
        ASSERT_NE(list[i], nullptr) << i;
        EXPECT_STREQ(list[i]->name, expected[i]) << i;
        // The list points into the entries themselves, not at copies. That lets a public record
        // handed to a caller be traced back to its entry by address.
        EXPECT_EQ(list[i], &registry_->entry(i)->v2);
        EXPECT_STREQ(registry_->entry(i)->priv.classText, classes[i]) << i;
    }
    EXPECT_EQ(list[28], nullptr);
    EXPECT_EQ(registry_->entry(28), nullptr);
}

TEST_F(ModelRegistryTest, Usb2TwinDiffersOnlyInNamePidFlagBitAndBlockSize)
{
    // The loop starts after the four accessories and steps over pairs, so i is the USB 3 model and
    // i + 1 its twin.
    for (size_t i = 4; i < 28; i += 2) {
        SCOPED_TRACE(registry_->entry(i)->v2.name);
        const ModelEntry& usb3 = *registry_->entry(i);
        const ModelEntry& usb2 = *registry_->entry(i + 1);

        EXPECT_EQ(std::string(usb2.v2.name), std::string(usb3.v2.name) + "(USB2.0)");
        EXPECT_TRUE(usb3.v2.flags & PHARNOX_FLAG_USB30);
        EXPECT_FALSE(usb3.v2.flags & PHARNOX_FLAG_USB30_OVER_USB20);
        // The whole flag word is compared, so the twin may swap these two bits but differ in no
        // other.
        EXPECT_EQ(usb2.v2.flags, (usb3.v2.flags & ~PHARNOX_FLAG_USB30) | PHARNOX_FLAG_USB30_OVER_USB20);
        EXPECT_NE(usb2.priv.productIds[0], usb3.priv.productIds[0]);
        EXPECT_EQ(usb3.priv.usbBlockSize, 524288u);
        EXPECT_EQ(usb2.priv.usbBlockSize, 262144u);
        EXPECT_EQ(usb2.factory, usb3.factory);

        // Everything else equal: patch the stated differences and compare.
        ModelEntry patched = usb2;
        // The changes go into a copy, and usb2 itself stays as the registry holds it for the check
        // of its older record below. A new field that differs between twins will fail the
        // comparison until it is patched here too.
        patched.v2.name = usb3.v2.name;
        patched.v2.flags = usb3.v2.flags;
        patched.priv.productIds[0] = usb3.priv.productIds[0];
        patched.priv.usbBlockSize = usb3.priv.usbBlockSize;
        expectSameV2(patched.v2, usb3.v2);
        EXPECT_TRUE(patched.priv == usb3.priv);
        expectV1MatchesV2(usb2);
    }
}

TEST_F(ModelRegistryTest, CameraDerivedFieldsFollowTheirFlags)
{
    // class, frame-buffer size, max width, max height, max bit depth, modes
    struct Row {
        const char* cls;
        uint32_t frameBuffer;
        uint32_t maxW, maxH;
        uint8_t depth;
        uint32_t modes;
    };
    // These models need two bytes per pixel plus 16384 bytes: 1920 x 1200 x 2 + 16384 gives
    // 4624384 for TAMZELMV2.
    const Row rows[] = {
        {"TAMRIKCV3", 5440u * 3648 * 2 + 16384, 5440, 3648, 12, 4},
        {"TAMZELMV2", 1920u * 1200 * 2 + 16384, 1920, 1200, 12, 1},
        {"VESDORM", 8176u * 5616 * 2 + 16384, 8176, 5616, 14, 4},
        {"VESDORMV4", 4128u * 2808 * 2 + 16384, 4128, 2808, 14, 4},
        {"PELVANM", 8256u * 5616 * 2 + 16384, 8256, 5616, 12, 4},
        // The largest width and the largest height come from different entries.
        {"PELVANMV4", 8256u * 5616 * 2 + 16384, 8256, 5616, 12, 8},
        {"PELMIRMV4", 6224u * 4168 * 2 + 16384, 6224, 4168, 16, 3},
        {"PELSOTMV4", 1600u * 1100 * 2 + 16384, 1600, 1100, 12, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.cls);
        // Twins share the class text, so the search stops at the first hit, which is the USB 3
        // entry of the pair.
        const ModelEntry* e = nullptr;
        for (size_t i = 0; i < registry_->size(); ++i) {
            if (std::string(registry_->entry(i)->priv.classText) == r.cls) {
                e = registry_->entry(i);
                break;
            }
        }
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->priv.frameBufferSize, r.frameBuffer);
        EXPECT_EQ(e->priv.maxWidth, r.maxW);
        EXPECT_EQ(e->priv.maxHeight, r.maxH);
        EXPECT_EQ(e->priv.maxBitDepth, r.depth);
        EXPECT_EQ(e->priv.resolutionModeCount, r.modes);
        for (uint32_t k = 0; k < e->v2.preview; ++k) {
            EXPECT_EQ(e->v2.res[k].width, e->priv.resolutionSource[k].width);
            EXPECT_EQ(e->v2.res[k].height, e->priv.resolutionSource[k].height);
        }
        // Slots past the preview count must be zero; the bitwise OR is zero only if both width and
        // height are.
        for (size_t k = e->v2.preview; k < kMaxResolutions; ++k)
            EXPECT_EQ(e->v2.res[k].width | e->v2.res[k].height, 0u);
        // DDR memory implies a frame buffer in the camera.
        if (e->v2.flags & PHARNOX_FLAG_DDR) {
            EXPECT_TRUE(e->v2.flags & PHARNOX_FLAG_FRAME_BUFFER);
        }
        expectV1MatchesV2(*e);
    }
}

TEST_F(ModelRegistryTest, PerClassValuesAndDefaults)
{
    const ModelEntry& colour = *registry_->entry(4);   // TAMRIKCV3
    EXPECT_EQ(colour.priv.bayerPhase, 1);
    EXPECT_EQ(colour.priv.wbGain[0], 256);
    // Elements 0 and 8 lie on the diagonal of a 3 x 3 matrix and element 1 beside it, so these
    // three values fit the identity.
    EXPECT_EQ(colour.priv.colorMatrix[0], 1.0);
    EXPECT_EQ(colour.priv.colorMatrix[1], 0.0);
    EXPECT_EQ(colour.priv.colorMatrix[8], 1.0);
    EXPECT_EQ(colour.priv.defTec, 0);
    EXPECT_EQ(colour.priv.defSpeed, 3);
    EXPECT_EQ(colour.priv.defFanSpeed, 2);
    EXPECT_EQ(colour.priv.expoMin, 264u);
    EXPECT_EQ(colour.priv.expoMax, 1000000000u);
    EXPECT_FLOAT_EQ(colour.v2.pixelwidth, 2.4f);

    // Looked up by product id, so this part does not depend on the entry's place in the table.
    const ModelEntry& pelmir = *registry_->findByProductId(0x11C2);
    EXPECT_STREQ(pelmir.priv.classText, "PELMIRMV4");
    EXPECT_EQ(pelmir.priv.bayerPhase, 4);
    EXPECT_EQ(pelmir.priv.wbGain[0], 0);
    EXPECT_EQ(pelmir.priv.defTec, 1);
    EXPECT_EQ(pelmir.priv.tecVoltageMax, 61);
    // The same 61 stands in the low and the high 16 bits, which makes 3997757 as one number.
    EXPECT_EQ(pelmir.priv.tecVoltageRange, 61u | (61u << 16));
    EXPECT_EQ(pelmir.priv.tecTargetDef, 200);
    EXPECT_EQ(pelmir.priv.tecTargetMin, -500);
    EXPECT_EQ(pelmir.priv.heatMax, 4);
    EXPECT_EQ(pelmir.priv.heatDef, 2);
    EXPECT_EQ(pelmir.priv.defBlackLevel, 3);
    EXPECT_EQ(pelmir.priv.defConversionGain, 1);
    EXPECT_EQ(pelmir.priv.gainMax, 10000);
    EXPECT_EQ(pelmir.priv.expoMax, 3600000000u);
    EXPECT_EQ(pelmir.priv.triggerSyncAddend, 4000);
    EXPECT_EQ(pelmir.priv.maxCds, 15);
    EXPECT_EQ(pelmir.v2.iolines, 4u);
    EXPECT_EQ(pelmir.v2.maxspeed, 9u);

    const ModelEntry& vesdorm = *registry_->findByProductId(0x0F76);
    EXPECT_EQ(vesdorm.priv.tecTargetDef, 100);
    EXPECT_EQ(vesdorm.priv.gainMax, 16000);
}

TEST_F(ModelRegistryTest, AccessoriesKeepDefaultsAndHaveNoLowFlags)
{
    for (size_t i = 0; i < 4; ++i) {
        const ModelEntry& e = *registry_->entry(i);
        SCOPED_TRACE(e.v2.name);
        EXPECT_NE(e.v2.flags & kAccessoryMask, 0u);
        // The accessory bits lie above bit 31, so narrowing the flags to 32 bits for the older
        // record leaves nothing of them.
        EXPECT_EQ(e.v1.flags, 0u);
        EXPECT_EQ(e.v2.preview, 0u);
        EXPECT_EQ(e.priv.frameBufferSize, 0u);
        EXPECT_EQ(e.priv.usbBlockSize, 0u);
        EXPECT_EQ(e.priv.maxBitDepth, 0);
        // A default record given just the entry's ids and class text must equal the entry's
        // private part. Completion therefore may not write derived values into an accessory.
        ModelPrivate defaults;
        defaults.productIds[0] = e.priv.productIds[0];
        defaults.productIds[1] = e.priv.productIds[1];
        defaults.classText = e.priv.classText;
        EXPECT_TRUE(defaults == e.priv);
    }
    // The firmware updater answers both of its product ids.
    EXPECT_EQ(registry_->findByProductId(0x158E), registry_->entry(1));
    EXPECT_EQ(registry_->findByProductId(0x00E1), registry_->entry(1));
}

TEST_F(ModelRegistryTest, LookUps)
{
    // Id 0 finds nothing, so a zero in an unused id field cannot turn into a match.
    EXPECT_EQ(registry_->findByProductId(0), nullptr);
    EXPECT_EQ(registry_->findByProductId(0x0F0C), registry_->entry(5));
    EXPECT_EQ(registry_->findByProductId(0xC618), registry_->entry(25));
    EXPECT_EQ(registry_->findByProductId(0x1234), nullptr);
    // Two models share a display name; the first one in table order wins.
    EXPECT_EQ(registry_->findByName("PHARNOXAC"), registry_->entry(4));
    EXPECT_EQ(registry_->findByName("nothing"), nullptr);
    EXPECT_EQ(registry_->entryOf(&registry_->entry(17)->v2), registry_->entry(17));
    // A record from outside the registry must give null, even though it has the right type and is
    // a valid object.
    ModelV2 foreign{};
    EXPECT_EQ(registry_->entryOf(&foreign), nullptr);
}

TEST(UsbVendor, AcceptedIds)
{
    struct Case {
        uint16_t vid, pid;
        bool ok;
    };
    // Product 0x1234 is in no static entry, yet vendor 0x16D0 accepts it, so this check does not
    // ask the table. Vendor 0x04B4 takes 0x00E1 but not 0x00E2, and product 0 is refused even for
    // a vendor that is otherwise accepted.
    const Case cases[] = {
        {0x0547, 0x0F0B, true}, {0x16D0, 0x1234, true}, {0x04B4, 0x00E1, true}, {0x04B4, 0x00E2, false},
        {0x1234, 0x0F0B, false}, {0, 0x0F0B, false},    {0x0547, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(usbVendorAccepted(c.vid, c.pid), c.ok) << std::hex << c.vid << ":" << c.pid;
}

// Completion of hand-made descriptors: the cases no static model covers.
TEST(CompleteModel, DerivedFieldsAndImpliedBits)
{
    // The largest width, 2000, and the largest height, 500, come from different entries. Sizes are
    // therefore reckoned from 2000 x 500, an area that none of the three has.
    static constexpr ResolutionSource kRes[] = {{1000, 500, 0, 1, 1}, {2000, 100, 0, 1, 1}, {640, 480, 0, 1, 1}};
    struct Case {
        const char* what;
        uint64_t flags;
        uint8_t f;
        uint32_t frameBuffer;
        uint8_t depth;
        uint64_t addedBits;
        uint32_t modes;
        uint32_t block;
    };
    const uint32_t px = 2000 * 500;
    // With 1000000 pixels, one byte each gives 1008192, two bytes 2016384 and three bytes 3024576;
    // the 8192 extra pixels are multiplied too. RGB888 together with RAW16 takes three bytes but a
    // depth of 16. Three previews make 3 modes, or 5 with the bin/skip flag. With f set, the depth
    // becomes 16 and the HDR gain flag no longer adds the plain gain flag.
    const Case cases[] = {
        {"YUV444 three bytes", PHARNOX_FLAG_YUV444, 0, (px + 8192) * 3, 8, 0, 3, 262144},
        {"RGB888 three bytes", PHARNOX_FLAG_RGB888 | PHARNOX_FLAG_RAW16, 0, (px + 8192) * 3, 16, 0, 3, 262144},
        {"RAW8 only", PHARNOX_FLAG_RAW8, 0, px + 8192, 8, 0, 3, 262144},
        {"UYVY two bytes", PHARNOX_FLAG_UYVY, 0, px * 2 + 16384, 8, 0, 3, 262144},
        {"RAW10PACK", PHARNOX_FLAG_RAW10PACK, 0, px * 2 + 16384, 10, 0, 3, 262144},
        {"RAW11", PHARNOX_FLAG_RAW11, 0, px + 8192, 11, 0, 3, 262144},
        {"GMCY12", PHARNOX_FLAG_GMCY12, 0, px * 2 + 16384, 12, 0, 3, 262144},
        {"f forces 16 bits", PHARNOX_FLAG_RAW8, 1, px + 8192, 16, 0, 3, 262144},
        {"bin/skip modes", PHARNOX_FLAG_BINSKIP | PHARNOX_FLAG_USB30, 0, px + 8192, 8, 0, 5, 524288},
        {"DDR implies frame buffer", PHARNOX_FLAG_DDR, 0, px + 8192, 8, PHARNOX_FLAG_FRAME_BUFFER, 3, 262144},
        {"HDR gain implies gain", PHARNOX_FLAG_CONVERSION_GAIN_HDR, 0, px + 8192, 8, PHARNOX_FLAG_CONVERSION_GAIN, 3,
         262144},
        {"HDR gain with f", PHARNOX_FLAG_CONVERSION_GAIN_HDR, 1, px + 8192, 16, 0, 3, 262144},
        {"CCD implies global shutter", PHARNOX_FLAG_CCD_INTERLACED, 0, px + 8192, 8, PHARNOX_FLAG_GLOBAL_SHUTTER, 3,
         262144},
        {"network camera: no block size", PHARNOX_FLAG_NETCAM | PHARNOX_FLAG_USB30, 0, px + 8192, 8, 0, 3, 0},
        {"frame grabber: no block size", PHARNOX_FLAG_FRAMEGRABBER, 0, px + 8192, 8, 0, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh entry for each case is needed because completion keeps a frame-buffer size that
        // is already set; a reused entry would carry over the first case's size.
        ModelEntry e;
        e.v2.name = "X";
        e.v2.flags = c.flags;
        e.v2.preview = 3;
        e.v2.still = 1;
        e.priv.resolutionSource = kRes;
        completeModel(e, c.f);
        EXPECT_EQ(e.priv.maxWidth, 2000u);
        EXPECT_EQ(e.priv.maxHeight, 500u);
        EXPECT_EQ(e.priv.frameBufferSize, c.frameBuffer);
        EXPECT_EQ(e.priv.maxBitDepth, c.depth);
        // An exact comparison: the implied bit must be added, and the flags given must otherwise
        // stay as they were.
        EXPECT_EQ(e.v2.flags, c.flags | c.addedBits);
        EXPECT_EQ(e.priv.resolutionModeCount, c.modes);
        EXPECT_EQ(e.priv.usbBlockSize, c.block);
        expectV1MatchesV2(e);
    }
}

TEST(CompleteModel, KeepsSizesAlreadySetAndSmallUsb3Widths)
{
    static constexpr ResolutionSource kRes[] = {{1023, 768, 0, 1, 1}};
    ModelEntry e;
    e.v2.flags = PHARNOX_FLAG_USB30;
    e.v2.preview = 1;
    e.priv.resolutionSource = kRes;
    // 77 is no size that completion could reach from 1023 x 768, so finding it afterwards shows
    // that a preset value is kept.
    e.priv.frameBufferSize = 77;
    completeModel(e, 0);
    EXPECT_EQ(e.priv.frameBufferSize, 77u);
    // A USB 3 model narrower than 1024 pixels reads in small blocks.
    EXPECT_EQ(e.priv.usbBlockSize, 262144u);
}

TEST(CompleteModel, GuardsAgainstOversizedInput)
{
    // More preview resolutions than the record holds, a size that wraps 32
    // bits, and bin/skip modes without any resolution.
    std::vector<ResolutionSource> res(20, ResolutionSource{70000, 70000, 0, 1, 1});
    ModelEntry e;
    e.v2.flags = PHARNOX_FLAG_RAW16;
    e.v2.preview = 20;
    e.v2.still = 20;
    e.priv.resolutionSource = res.data();
    completeModel(e, 0);
    // The counts are cut from 20 to the 16 slots of the public record; copying 20 would run past
    // its end.
    EXPECT_EQ(e.v2.preview, 16u);
    EXPECT_EQ(e.v2.still, 16u);
    // 70000 x 70000 x 2 + 16384 is 9800016384, more than 32 bits hold. The size stops at the
    // largest 32-bit value instead of wrapping round to a small buffer.
    EXPECT_EQ(e.priv.frameBufferSize, 0xFFFFFFFFu);

    // There are no previews and no resolution source here, so completion has to manage without
    // reading a first resolution.
    ModelEntry empty;
    empty.v2.flags = PHARNOX_FLAG_BINSKIP;
    completeModel(empty, 0);
    EXPECT_EQ(empty.priv.resolutionModeCount, 0u);
}

RuntimeModel networkModel(const std::string& name)
{
    RuntimeModel m;
    m.name = name;
    m.classText = "NET";
    // DDR is given without the frame-buffer flag, so completion has a bit to add that the
    // registration test can look for.
    m.flags = PHARNOX_FLAG_NETCAM | PHARNOX_FLAG_RAW12 | PHARNOX_FLAG_DDR;
    m.maxSpeed = 2;
    m.previewCount = 2;
    m.stillCount = 1;
    m.pixelWidth = 3.45f;
    m.pixelHeight = 3.45f;
    m.resolutions = {{2448, 2048, 20, 1, 1}, {1224, 1024, 40, 2, 1}};
    // A marker value: it shows that private values set by the caller reach the registered entry
    // instead of the defaults.
    m.priv.gainMax = 1234;
    return m;
}

// Named "<prefix><number>", for the tests that register many.
RuntimeModel networkModel(const char* prefix, size_t number)
{
    // Equal arguments give equal records. A test can therefore call this again with a number used
    // before, or spell the name out as with M100, and reach the slot that is already there.
    std::string name = prefix;
    name += std::to_string(number);
    return networkModel(name);
}

TEST_F(ModelRegistryTest, RuntimeRegistrationFillsTheNextSlotOnce)
{
    RuntimeModel m = networkModel("NETCAM-A");
    // One exposure record for two resolutions, so registration has to fill in the second.
    m.exposures = {{10, 1000, 100}};
    const auto first = registry_->registerRuntime(m, 0);
    ASSERT_NE(first.entry, nullptr);
    EXPECT_TRUE(first.created);
    EXPECT_EQ(registry_->size(), 29u);
    // The new entry takes slot 28, directly after the static ones, and the null that ends the list
    // moves to 29.
    EXPECT_EQ(registry_->entry(28), first.entry);
    EXPECT_EQ(registry_->list()[28], &first.entry->v2);
    EXPECT_EQ(registry_->list()[29], nullptr);

    const ModelEntry& e = *first.entry;
    EXPECT_STREQ(e.v2.name, "NETCAM-A");
    EXPECT_STREQ(e.priv.classText, "NET");
    // Registration leaves the factory null; a runtime entry does not take one over from the static
    // models.
    EXPECT_EQ(e.factory, nullptr);
    EXPECT_EQ(e.v2.flags, m.flags | PHARNOX_FLAG_FRAME_BUFFER);
    EXPECT_EQ(e.v2.res[1].width, 1224u);
    EXPECT_EQ(e.priv.resolutionSource[1].frameRate, 40u);
    // 2448 x 2048 at two bytes is 10027008, and the 16384 extra bytes make it 10043392.
    EXPECT_EQ(e.priv.frameBufferSize, 2448u * 2048 * 2 + 16384);
    EXPECT_EQ(e.priv.usbBlockSize, 0u);
    EXPECT_EQ(e.priv.maxBitDepth, 12);
    EXPECT_EQ(e.priv.gainMax, 1234);
    // The missing exposure record of the second resolution takes the single limits.
    ASSERT_NE(e.priv.exposureTable, nullptr);
    EXPECT_EQ(e.priv.exposureTable[0].max, 1000u);
    EXPECT_EQ(e.priv.exposureTable[1].max, m.priv.expoMax);
    expectV1MatchesV2(e);

    // The same record again reuses the slot.
    RuntimeModel same = networkModel("NETCAM-A");
    same.exposures = {{10, 1000, 100}};
    const auto second = registry_->registerRuntime(same, 0);
    EXPECT_EQ(second.entry, first.entry);
    EXPECT_FALSE(second.created);
    // The look-up by record finds the slot without adding one, as the unchanged size below
    // confirms.
    EXPECT_EQ(registry_->findRuntime(same, 0), first.entry);
    EXPECT_EQ(registry_->size(), 29u);
    // The same name with other values (or another HDR flag) never changes
    // the completed slot: it gets one of its own.
    RuntimeModel other = same;
    other.maxSpeed = 7;
    const auto third = registry_->registerRuntime(other, 0);
    EXPECT_TRUE(third.created);
    EXPECT_NE(third.entry, first.entry);
    EXPECT_EQ(third.entry->v2.maxspeed, 7u);
    EXPECT_EQ(first.entry->v2.maxspeed, 2u);
    // The second argument is part of a slot's identity: the same record with 1 instead of 0 gets a
    // slot of its own. Together with the one for the other speed, that takes the size from 29 to
    // 31.
    EXPECT_NE(registry_->registerRuntime(same, 1).entry, first.entry);
    EXPECT_EQ(registry_->size(), 31u);

    // A built-in (USB) model of the same name is never handed out: the
    // network camera gets a slot of its own.
    const auto usbName = registry_->registerRuntime(networkModel("PHARNOXBM"), 0);
    EXPECT_TRUE(usbName.created);
    // Entry 12 is the static PHARNOXBM. Two entries now carry that name, and a look-up by name
    // gives the one that comes first in the table.
    EXPECT_NE(usbName.entry, registry_->entry(12));
    EXPECT_STREQ(usbName.entry->v2.name, "PHARNOXBM");

    // Found by the key the caller chose, not by the display name.
    RuntimeModel keyed = networkModel("Shown Name");
    keyed.key = "CODE-7";
    const auto byKey = registry_->registerRuntime(keyed, 0);
    ASSERT_TRUE(byKey.created);
    EXPECT_STREQ(byKey.entry->priv.modelKey, "CODE-7");
    // The key does not stand for the record by itself. Key and name both equal gives the same
    // slot; a different name under the same key, or a different key under the same name, gives
    // another.
    RuntimeModel sameKey = networkModel("Shown Name");
    sameKey.key = "CODE-7";
    EXPECT_EQ(registry_->registerRuntime(sameKey, 0).entry, byKey.entry);
    RuntimeModel otherName = networkModel("Other Name");
    otherName.key = "CODE-7";
    EXPECT_NE(registry_->registerRuntime(otherName, 0).entry, byKey.entry);   // another record
    RuntimeModel sameName = networkModel("Shown Name");
    sameName.key = "CODE-8";
    EXPECT_NE(registry_->registerRuntime(sameName, 0).entry, byKey.entry);
    // A record without a name is refused with a null entry, not stored.
    EXPECT_EQ(registry_->registerRuntime(networkModel(""), 0).entry, nullptr);
}

TEST_F(ModelRegistryTest, StandaloneRecordsStayOutsideTheTableAndOutliveTheirHolders)
{
    const size_t used = registry_->size();
    StandaloneModel own = registry_->standalone(networkModel("LISTED-ONLY"), 0);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(registry_->size(), used);
    // A look-up of registered records does not see a standalone one, although entryOf finds it by
    // address further down.
    EXPECT_EQ(registry_->findRuntime(networkModel("LISTED-ONLY"), 0), nullptr);
    EXPECT_STREQ(own->v2.name, "LISTED-ONLY");
    EXPECT_EQ(own->v2.res[1].width, 1224u);
    EXPECT_EQ(own->priv.frameBufferSize, 2448u * 2048 * 2 + 16384);
    EXPECT_EQ(registry_->entryOf(&own->v2), own.get());
    EXPECT_EQ(registry_->standalone(networkModel(""), 0), nullptr);
    // While a holder exists, asking again for an equal record returns the same object, not a
    // second copy.
    EXPECT_EQ(registry_->standalone(networkModel("LISTED-ONLY"), 0), own);   // one per record

    // Let go, it is still found (an enumeration may still point at it)
    // until kStandaloneKept newer records were let go.
    const ModelV2* v2 = &own->v2;
    own.reset();
    EXPECT_NE(registry_->entryOf(v2), nullptr);
    StandaloneModel held = registry_->standalone(networkModel("HELD"), 0);
    // The bound is inclusive and makes kStandaloneKept + 1 records, enough to push out the one let
    // go before. The numbers keep the records different, since equal ones would share one object
    // and count once. Each handle is dropped at once, which lets its record go.
    for (size_t i = 0; i <= ModelRegistry::kStandaloneKept; ++i)
        (void)registry_->standalone(networkModel("R", i), 0);
    EXPECT_EQ(registry_->entryOf(v2), nullptr);
    // HELD is older than all the R records but still has a holder, so it does not fall under the
    // limit for records let go.
    EXPECT_EQ(registry_->entryOf(&held->v2), held.get());
    EXPECT_EQ(registry_->size(), used);
}

TEST_F(ModelRegistryTest, FullTableRefusesAndStaysNullTerminated)
{
    // Starts from the present size, because the static entries already take up part of
    // kModelSlots.
    for (size_t i = registry_->size(); i < kModelSlots; ++i)
        ASSERT_TRUE(registry_->registerRuntime(networkModel("M", i), 0).created) << i;
    EXPECT_EQ(registry_->size(), kModelSlots);
    const auto refused = registry_->registerRuntime(networkModel("one too many"), 0);
    EXPECT_EQ(refused.entry, nullptr);
    EXPECT_FALSE(refused.created);
    EXPECT_NE(registry_->list()[kModelSlots - 1], nullptr);
    // The last slot is in use and the null stands one past it, so the list needs room for
    // kModelSlots + 1 pointers.
    EXPECT_EQ(registry_->list()[kModelSlots], nullptr);
    // An existing name is still found.
    EXPECT_NE(registry_->registerRuntime(networkModel("M100"), 0).entry, nullptr);
}

TEST_F(ModelRegistryTest, ConcurrentRegistrationGivesEachNameOneCompleteSlot)
{
    constexpr int kThreads = 6;
    constexpr int kNames = 40;
    // Counts the six writers and the reading main thread, so all of them set off together once the
    // last has arrived.
    std::barrier start(kThreads + 1);
    // Sized in full beforehand. Each thread writes to its own inner vector and nothing is resized
    // while they run, so no lock is needed.
    std::vector<std::vector<const ModelEntry*>> seen(kThreads, std::vector<const ModelEntry*>(kNames));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int k = 0; k < kNames; ++k) {
                // Every thread registers every name, in a different order.
                const int n = (k + t * 7) % kNames;
                seen[t][n] = registry_->registerRuntime(networkModel("N", size_t(n)), 0).entry;
            }
        });
    }
    // A reader walks the list while the writers fill it: every listed
    // record is complete.
    start.arrive_and_wait();
    for (int round = 0; round < 200; ++round) {
        // The size is read before the entries. The registry must thus count an entry only after it
        // is complete, or a reader could meet a null name or an unfilled older record.
        const size_t n = registry_->size();
        for (size_t i = 0; i < n; ++i) {
            const ModelEntry* e = registry_->entry(i);
            ASSERT_NE(e, nullptr);
            ASSERT_NE(e->v2.name, nullptr);
            // Entries from 28 on come from networkModel, which has two previews. The older
            // record's copy of that count shows whether completion had finished.
            if (i >= 28) {
                ASSERT_EQ(e->v1.preview, 2u);
            }
        }
    }
    // The joins have to come before the results are read: they are what makes the writers' stores
    // to seen visible here.
    for (std::thread& th : threads)
        th.join();

    // Six threads make 240 calls but leave 40 new slots, so the size is 68.
    EXPECT_EQ(registry_->size(), 28u + kNames);
    for (int n = 0; n < kNames; ++n) {
        const ModelEntry* e = registry_->findByName("N" + std::to_string(n));
        ASSERT_NE(e, nullptr);
        for (int t = 0; t < kThreads; ++t)
            EXPECT_EQ(seen[t][n], e) << "thread " << t << " name " << n;
    }
}

TEST(ScaledBlockSize, RoundsUpToTheUnit)
{
    struct Case {
        uint32_t base, percent, unit, expected;
    };
    // 33 percent of 524288 is 173015.04, or 168.96 units of 1024; rounded up to 169 units that is
    // 173056. A small size rises to one whole unit, as 10 bytes do to 512, while 0 stays 0 because
    // it means that there is no block size.
    const Case cases[] = {
        {524288, 50, 1024, 262144},  {262144, 50, 512, 131072},   {524288, 33, 1024, 173056},
        {262144, 33, 512, 86528},    {524288, 1000, 1024, 5242880}, {524288, 100, 1024, 524288},
        {0, 50, 1024, 0},            {100, 10, 512, 512},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scaledBlockSize(c.base, c.percent, c.unit), c.expected) << c.base << " " << c.percent;
}

TEST_F(ModelRegistryTest, UsbBlockSizeScalesUsbModelsOnceFromTheirOwnSize)
{
    const ModelEntry* net = registry_->registerRuntime(networkModel("NET"), 0).entry;
    RuntimeModel usbLike = networkModel("USBLIKE");
    // Assigning replaces all the flags and so drops the network flag. With a width of 2448 the
    // model then gets the large USB 3 block.
    usbLike.flags = PHARNOX_FLAG_USB30;
    const ModelEntry* usb = registry_->registerRuntime(usbLike, 0).entry;
    ASSERT_EQ(usb->priv.usbBlockSize, 524288u);

    // 9 and 1001 lie outside the accepted range; both are refused and the sizes stay as they were.
    EXPECT_FALSE(registry_->scaleUsbBlockSizes(9));
    EXPECT_FALSE(registry_->scaleUsbBlockSizes(1001));
    EXPECT_EQ(registry_->entry(4)->priv.usbBlockSize, 524288u);

    // A percentage applies to static and runtime USB models alike, and to both twins: 524288
    // becomes 262144 and 262144 becomes 131072.
    EXPECT_TRUE(registry_->scaleUsbBlockSizes(50));
    EXPECT_EQ(registry_->entry(4)->priv.usbBlockSize, 262144u);
    EXPECT_EQ(registry_->entry(5)->priv.usbBlockSize, 131072u);
    EXPECT_EQ(usb->priv.usbBlockSize, 262144u);
    EXPECT_EQ(net->priv.usbBlockSize, 0u);
    EXPECT_EQ(registry_->entry(0)->priv.usbBlockSize, 0u);   // accessory: nothing to scale

    // A second source replaces the first instead of compounding it.
    EXPECT_TRUE(registry_->scaleUsbBlockSizes(50));
    EXPECT_EQ(registry_->entry(4)->priv.usbBlockSize, 262144u);
    // Reckoned from the model's own size, 524288 x 2 is 1048576. Compounding on the halved size
    // would give 524288.
    EXPECT_TRUE(registry_->scaleUsbBlockSizes(200));
    EXPECT_EQ(registry_->entry(4)->priv.usbBlockSize, 1048576u);
    // False does not mean refused here: 100 percent puts the models' own sizes back. A caller
    // cannot take false as a sign that nothing has changed, as it was with 9 and 1001.
    EXPECT_FALSE(registry_->scaleUsbBlockSizes(100));
    EXPECT_EQ(registry_->entry(4)->priv.usbBlockSize, 524288u);
    EXPECT_EQ(registry_->entry(5)->priv.usbBlockSize, 262144u);
}

ICam* fakeFactory(const char*, Implcfg*, const ModelV2*)
{
    // These tests compare its address and have no use for the result.
    return nullptr;
}

TEST_F(ModelRegistryTest, BindFactorySetsBothTwinsOfAClass)
{
    // Binding goes by the whole class text, so VESDORM reaches entries 14 and 15 but not
    // VESDORMV4, which merely begins with it. A class that no entry has gives false.
    EXPECT_TRUE(registry_->bindFactory("VESDORM", &fakeFactory));
    EXPECT_EQ(registry_->entry(14)->factory, &fakeFactory);
    EXPECT_EQ(registry_->entry(15)->factory, &fakeFactory);
    EXPECT_EQ(registry_->entry(16)->factory, nullptr);   // VESDORMV4 is another class
    EXPECT_FALSE(registry_->bindFactory("NOSUCH", &fakeFactory));
}

TEST(ModelRegistryProcess, IsOneObject)
{
    EXPECT_EQ(&modelRegistry(), &modelRegistry());
    // A lower bound, not an exact count: this object is shared by the whole process, so anything
    // run earlier may have added entries to it.
    EXPECT_GE(modelRegistry().size(), 28u);
}

// A discovery thread may still be registering a camera while the process
// exits: the process's registry stays readable after exit() has destroyed
// the static objects made before it, as well as those made after.
TEST(ModelRegistryDeathTest, StaysReadableWhileTheProcessExits)
{
    // In this style the child process starts the test program afresh and runs this test alone. The
    // registry's first use then falls inside the statement below, even if another test has used it
    // in the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Code 7 can come only from the exit handler, and only if the look-up there still works; 8
    // means that it failed. The value given to std::exit is replaced, because the handler ends the
    // process through _Exit, which runs no further handlers.
    EXPECT_EXIT(
        {
            // Registered before the registry's first use: it runs after
            // anything that use leaves to be destroyed at exit.
            std::atexit([] { std::_Exit(modelRegistry().findByName("PHARNOXAC") != nullptr ? 7 : 8); });
            std::exit(modelRegistry().findByName("PHARNOXAC") != nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace pharnox
