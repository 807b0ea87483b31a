// The parameter object: construction defaults per model, the supported
// pixel-format walk, the frame size, the first-open restore and the flush.
#include "params/pl_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <memory>
#include <string>

#include "camera/fake_transport.h"
#include "params/cfg_test_env.h"
#include "params/implcfg.h"
#include "sdk/model_registry.h"
#include "model_flag_bit.h"

namespace pharnox {
namespace {

using test::FakeTransport;

// The model bit that makes each pixel format supported (-1: none).
int formatBit(uint8_t f)
{
    // Indexed directly by the format code, so f has to stay below 20; the loops below stop there.
    // Codes 14 to 18 hold -1 because no model bit offers them. For example, code 2 needs bit 13
    // and code 19 needs bit 57.
    constexpr int kBits[20] = {31, 12, 13, 14, 15, 27, 28, 29, 30, 32, 33, 34, 53, 55, -1, -1, -1, -1, -1, 57};
    return kBits[f];
}

TEST(PlBaseConstruction, EveryStaticModelFollowsTheDefaultRules)
{
    ModelRegistry& registry = modelRegistry();
    // Counts the models really compared; without the minimum at the end, a registry whose entries
    // were all skipped would let the test pass having checked nothing.
    size_t checked = 0;
    for (size_t i = 0; i < registry.size(); ++i) {
        const ModelEntry* e = registry.entry(i);
        if (e == nullptr || e->priv.productIds[0] == 0)
            continue;
        SCOPED_TRACE(e->v2.name);
        PlBase pl(e, nullptr);
        const ModelPrivate& p = e->priv;
        const uint64_t flags = e->v2.flags;

        // Pixel format: the model's default when a model bit supports it,
        // else the lowest supported code, else RAW8.
        auto supported = [&](uint8_t f) { return formatBit(f) >= 0 && (flags & bit(formatBit(f))) != 0; };
        uint8_t expectFormat = 0;
        // The range check has to come first, since supported() reads the 20-entry bit table. A
        // default of 14 passes it but has no model bit, so it falls through to the search in the
        // else branch.
        if (p.defPixelFormat < 20 && supported(p.defPixelFormat)) {
            expectFormat = p.defPixelFormat;
        } else {
            for (uint8_t f = 0; f < 20; ++f) {
                if (supported(f)) {
                    expectFormat = f;
                    break;
                }
            }
        }
        EXPECT_EQ(pl.pixelFormat_, expectFormat);
        uint8_t count = 0;
        for (uint8_t f = 0; f < 20; ++f) {
            EXPECT_EQ(pl.supported_[f] != 0, supported(f)) << int(f);
            count += supported(f) ? 1 : 0;
        }
        EXPECT_EQ(pl.supportedCount_, count);

        const ExposureLimits limits = p.exposureTable != nullptr ? p.exposureTable[p.defResolution]
                                                                 : ExposureLimits{p.expoMin, p.expoMax, p.expoDef};
        EXPECT_EQ(pl.aeMaxTime_, std::min<uint32_t>(350000, limits.max));
        EXPECT_EQ(pl.aeMinTime_, limits.min);
        EXPECT_EQ(pl.videoModeTime_, limits.def);
        EXPECT_EQ(pl.triggerModeTime_, std::min<uint32_t>(limits.max, 5000000));

        if ((flags & bit(22)) != 0) {
            // Scales the black level from 8-bit units to the model's deepest sample width: at 12
            // bits k is 1 << 4 = 16, so 10 becomes 160. Up to 8 bits k stays 1, because below 8
            // the shift count would be out of range.
            const uint32_t k = p.maxBitDepth > 8 ? 1u << (p.maxBitDepth - 8) : 1;
            EXPECT_EQ(pl.blackLevel_, p.defBlackLevel * k);
        } else {
            EXPECT_EQ(pl.blackLevel_, 0);
        }
        EXPECT_EQ(pl.aeMaxGain_, std::min<uint16_t>(500, p.gainMax));
        EXPECT_EQ(pl.aeMinGain_, std::min<uint16_t>(100, p.gainMin));
        EXPECT_EQ(pl.lightSource_, p.lightSourceMax >> 1);
        ++checked;
    }
    EXPECT_GE(checked, 12u);
}

// A model of our own: one resolution of 100 x 80, RAW8 and RAW12, no
// per-resolution exposure table.
ModelEntry testModel(uint64_t flags)
{
    // Callers keep the returned entry in a variable that outlives the PlBase, which is given its
    // address; tests that edit the model after construction rely on the object reading it through
    // that pointer.
    ModelEntry e;
    static const char* const kName = "TESTCAM";
    e.v2.name = kName;
    e.v2.flags = flags;
    e.v2.preview = 1;
    e.v2.still = 1;
    e.v2.maxspeed = 3;
    e.v2.maxfanspeed = 2;
    e.v2.res[0] = {100, 80};
    e.priv.expoMin = 100;
    e.priv.expoMax = 8000000;
    e.priv.expoDef = 20000;
    e.priv.maxBitDepth = 12;
    e.priv.defBlackLevel = 10;
    e.priv.defPixelFormat = 0;
    return e;
}

TEST(PlBaseConstruction, SingleRangeModelAndUnsupportedDefaultFormat)
{
    ModelEntry e = testModel(bit(13) | bit(15) | bit(22));  // RAW12, RAW16, black level
    e.priv.defPixelFormat = 0;                               // RAW8: not offered
    PlBase pl(&e, nullptr);
    EXPECT_EQ(pl.pixelFormat_, 2);  // lowest supported: RAW12
    EXPECT_EQ(pl.aeMaxTime_, 350000u);
    EXPECT_EQ(pl.triggerModeTime_, 5000000u);
    EXPECT_EQ(pl.videoModeTime_, 20000u);
    EXPECT_EQ(pl.blackLevel_, 160);  // 10 in 8-bit units at 12 bits

    ModelEntry small = testModel(bit(31));
    small.priv.expoMax = 200000;
    PlBase pl2(&small, nullptr);
    EXPECT_EQ(pl2.aeMaxTime_, 200000u);
    EXPECT_EQ(pl2.triggerModeTime_, 200000u);
    EXPECT_EQ(pl2.blackLevel_, 0);  // no black-level bit

    ModelEntry none = testModel(0);
    PlBase pl3(&none, nullptr);
    EXPECT_EQ(pl3.pixelFormat_, 0);
    EXPECT_EQ(pl3.supportedCount_, 0);
}

// Expected sizes are width x height x bits / 8 plus the trailer: 4000 x 3000 x 12 / 8 = 18000000,
// plus 100. One RAW10PACK pixel takes 2 bytes, rounded up to 16 before the trailer of 7 makes 23.
// The RAW8 frame of 100 bytes plus 5 stays at 105, so the rounding does not reach that format.
TEST(PlBaseFrameBytes, SizesByFormatRoiAndTrailer)
{
    ModelEntry e = testModel(bit(31));
    PlBase pl(&e, nullptr);
    struct Case {
        uint8_t format;
        uint32_t w, h, trailer;
        bool crop;
        uint32_t expect;
    } cases[] = {
        {12, 4000, 3000, 100, false, 18000100},  // RAW12PACK
        {19, 1, 1, 7, false, 23},                // RAW10PACK: 10/8 rounded up to 16
        {19, 4, 1, 0, false, 16},
        {8, 10, 10, 0, false, 300},  // RGB888
        {7, 10, 10, 0, false, 300},  // YUV444
        {0, 10, 10, 5, false, 105},  // RAW8
        {9, 10, 10, 0, false, 100},  // GMCY8
        {1, 10, 10, 0, false, 200},  // RAW10
        {11, 10, 10, 0, false, 200}, // UYVY
        {6, 10, 10, 0, false, 200},  // VUYY
        {5, 10, 10, 0, false, 100},  // YUV411: 8 bits
        {4, 100, 100, 0, true, 16},  // RAW16, ROI 4 x 2
    };
    for (const Case& c : cases) {
        FrontBuffer node{};
        node.pixelFormat = c.format;
        node.trailer = c.trailer;
        node.crop = c.crop ? 1 : 0;
        // Each case carries this rectangle, left 2, top 3, right 6, bottom 5, but only the one
        // with crop set may use it: 4 x 2 pixels at 2 bytes give 16. Ignoring the flag would
        // shrink the 10 x 10 cases to 8 pixels.
        node.roi[0] = 2;
        node.roi[1] = 3;
        node.roi[2] = 6;
        node.roi[3] = 5;
        EXPECT_EQ(pl.CalcFrameBytes(node, c.w, c.h), c.expect) << int(c.format);
    }
}

class PlBaseRestore : public test::CfgTestEnv {
protected:
    // Can be called again within a test to start over. The order matters: PlBase takes the
    // addresses of the model and the configuration, FakeTransport takes the address of a field of
    // PlBase, and setTransport() then links back to the camera. It returns void because ASSERT_EQ
    // needs that.
    void make(uint64_t flags)
    {
        model_ = testModel(flags);
        ImplcfgOptions options;
        options.modelName = "TESTCAM";
        cfg_ = std::make_unique<Implcfg>(options, ("json=" + path("cam.json")).c_str());
        ASSERT_EQ(cfg_->source(), 'j');
        pl_ = std::make_unique<PlBase>(&model_, cfg_.get());
        cam_ = std::make_unique<FakeTransport>(&model_.v2, &pl_->resolution_);
        pl_->setTransport(cam_.get());
    }

    bool stored(const char* key) { return cfg_->tree()->get_child_optional(key).has_value(); }

    // Members are destroyed from the last up: cam_, which points into pl_, goes first, then pl_,
    // then the configuration and the model it was given.
    ModelEntry model_;
    std::unique_ptr<Implcfg> cfg_;
    std::unique_ptr<PlBase> pl_;
    std::unique_ptr<FakeTransport> cam_;
};

// The low bits hold the factor, the 0x80 and 0x40 bits the method. 0x8F keeps method 0x80 but its
// factor 15 falls back to 1, giving 0x81, while 0x48 passes with factor 8. 0xC2 has both method
// bits set and loses them, leaving 2. An absent key or a 0 gives 1.
TEST_F(PlBaseRestore, BinningKeepsItsMethodAndAValidFactor)
{
    struct Case {
        int stored;  // -1: absent
        uint8_t expect;
    } cases[] = {
        {0x82, 0x82}, {0x8F, 0x81}, {0, 1}, {0x42, 0x42}, {0x48, 0x48}, {0x09, 1}, {0x03, 3}, {-1, 1}, {0xC2, 2},
    };
    for (const Case& c : cases) {
        make(bit(31));
        if (c.stored >= 0)
            cfg_->PutInt("Binning", c.stored);
        pl_->PlbFirstOpen2();
        EXPECT_EQ(cam_->binning(), c.expect) << c.stored;
    }
}

TEST_F(PlBaseRestore, PlainSumBinningSurvivesFlushAndReopen)
{
    make(bit(31));
    // Set on the camera, not on the parameter object: FlushCfg() has to fetch the current binning
    // from the transport.
    cam_->setBinning(0x42);
    pl_->FlushCfg();
    // The second object shares the model and configuration with the first but has a transport of
    // its own, so 0x42 can reach cam2 only through the stored key.
    PlBase again(&model_, cfg_.get());
    FakeTransport cam2(&model_.v2, &again.resolution_);
    again.setTransport(&cam2);
    again.PlbFirstOpen2();
    EXPECT_EQ(cam2.binning(), 0x42);
}

TEST_F(PlBaseRestore, DeviceSettingsTakeStoredValuesWithinTheirRanges)
{
    make(bit(31) | bit(13));
    cam_->features = (1u << 14) | (1u << 27) | (1u << 13) | (1u << 4);
    cam_->overclockMax = 3;
    cam_->lanes = {1, 2, 4};
    cfg_->PutUShort("HdrThreshold", 5000);
    cfg_->PutUShort("HdrK", 300);
    cfg_->PutUChar("Overclock", 2);
    cfg_->PutUChar("Lane", 3);  // the lane count: the last lane
    cfg_->PutUChar("ReadoutMode", 1);
    cfg_->PutUChar("Taillight", 0);
    cfg_->PutUShort("UsmStrength", 900);
    pl_->bitRange_ = 5;  // "BitRange" is absent: stays
    pl_->PlbFirstOpen2();
    EXPECT_EQ(pl_->hdrThreshold_, 4094);
    EXPECT_EQ(pl_->hdrK_, 300);
    EXPECT_EQ(pl_->overclock_, 2);
    EXPECT_EQ(pl_->bitRange_, 5);
    EXPECT_EQ(pl_->lane_, 2);
    EXPECT_EQ(pl_->usmStrength_, 500);
    EXPECT_EQ(pl_->readoutMode_, 1);
    EXPECT_EQ(pl_->taillight_, 0);
    // A USB-style transport gets only the two settings sent at once.
    ASSERT_EQ(cam_->sent.size(), 2u);
    EXPECT_EQ(cam_->sent[0].what, "ReadoutMode");
    EXPECT_EQ(cam_->sent[1].what, "Taillight");
}

TEST_F(PlBaseRestore, ModeTimesIgnoreStoredValuesOutsideTheRange)
{
    make(bit(31) | bit(19));
    // 50 is under testModel()'s minimum of 100. The time stays at the constructed default of 20000
    // instead of being raised to 100, unlike HdrThreshold in the test above, which is limited to
    // the end of its range.
    cfg_->PutUInt("VideoModeTime", 50);           // below the minimum: ignored
    cfg_->PutUInt("TriggerModeTime", 3000000);   // inside: taken
    pl_->PlbFirstOpen2();
    EXPECT_EQ(pl_->videoModeTime_, 20000u);
    EXPECT_EQ(pl_->triggerModeTime_, 3000000u);
}

TEST_F(PlBaseRestore, PixelFormatIsTakenOnlyWhenSupportedAndAvailable)
{
    make(bit(31) | bit(13));  // RAW8, RAW12
    cfg_->PutUChar("PixelFormat", 2);
    pl_->PlbFirstOpen2();
    EXPECT_EQ(pl_->pixelFormat_, 2);

    make(bit(31) | bit(13));
    cfg_->PutUChar("PixelFormat", 4);  // RAW16: not supported
    pl_->PlbFirstOpen2();
    EXPECT_EQ(pl_->pixelFormat_, 0);

    // A transport with per-resolution lists reads "PixelFormat0" and refuses
    // a format its list marks unavailable.
    make(bit(31) | bit(13));
    // Both keys hold 2 and the model has the bit for RAW12, so whichever key were read, only this
    // list can turn the format down.
    cam_->formatLists = {{2}};
    cfg_->PutUChar("PixelFormat", 2);
    cfg_->PutUChar("PixelFormat0", 2);
    pl_->PlbFirstOpen2();
    EXPECT_EQ(pl_->pixelFormat_, 0);
}

TEST_F(PlBaseRestore, OwnEngineTransportsGetTheRestoredDeviceSettings)
{
    make(bit(31) | bit(45) | bit(40));
    // Edited after make() has built the object, which works because PlBase reads the limit through
    // the model pointer during the restore.
    model_.priv.antiBloomingMax = 2;
    cam_->features = (1u << 20) | (1u << 23);
    cam_->lanes = {1, 2, 4};
    cfg_->PutUChar("Lane", 1);
    pl_->PlbFirstOpen2();
    std::vector<std::string> order;
    for (const auto& s : cam_->sent)
        order.push_back(s.what);
    EXPECT_EQ(order, (std::vector<std::string>{"LowNoise", "CDS", "SeqTimestamp", "Lane", "AntiBlooming"}));
    EXPECT_EQ(cam_->sent[3].value, 2u);  // the lane list's entry at index 1
}

// Each case pairs model bits with transport features and names keys that must and must not appear.
// Bit 38 brings Bandwidth in the second case, while the third adds bit 51 to it and the key stays
// out.
TEST_F(PlBaseRestore, FlushWritesExactlyTheKeysOfTheModelAndTransport)
{
    struct Case {
        uint64_t flags;
        uint32_t features;
        std::vector<const char*> present;
        std::vector<const char*> absent;
    } cases[] = {
        {bit(31) | bit(16) | bit(17) | bit(22), 1u << 13,
         {"Binning", "FrameRate", "Fan", "TEC", "TECTarget", "BlackLevel", "ReadoutMode"},
         {"Skip", "Bandwidth", "Heat", "LightSource", "HighFullwell", "LowPower", "LowPowerTime"}},
        {bit(31) | bit(5) | bit(38) | bit(39) | bit(43) | bit(11), 1u << 12,
         {"Binning", "Skip", "FrameRate", "Bandwidth", "Heat", "LightSource", "HighFullwell", "LowPower"},
         {"Fan", "TEC", "BlackLevel", "ReadoutMode", "LowPowerTime"}},
        {bit(31) | bit(38) | bit(51), 0, {"Binning", "FrameRate"}, {"Bandwidth"}},
    };
    for (const Case& c : cases) {
        make(c.flags);
        cam_->features = c.features;
        pl_->FlushCfg();
        for (const char* key : c.present)
            EXPECT_TRUE(stored(key)) << key;
        for (const char* key : c.absent)
            EXPECT_FALSE(stored(key)) << key;
    }
}

TEST(PlBaseFirstOpen1, TransportFormatsIspListAndDefectRead)
{
    ModelEntry e = testModel(bit(31) | bit(18));
    e.priv.defPixelFormat = 14;  // HDR8HL: only the transport can offer it
    PlBase pl(&e, nullptr);
    FakeTransport cam(&e.v2, &pl.resolution_);
    pl.setTransport(&cam);
    EXPECT_FALSE(pl.HasHdrFormat());
    // No model bit offers code 14, so construction fell back to RAW8; PlbFirstOpen1() returns to
    // the model's default once the transport has listed it.
    EXPECT_EQ(pl.pixelFormat_, 0);
    cam.supportList = {0, 14, 30};  // 30: not a format, ignored
    cam.ispItems = {0, 5};
    pl.PlbFirstOpen1();
    EXPECT_TRUE(pl.HasHdrFormat());
    EXPECT_EQ(pl.supportedCount_, 2);  // RAW8 not counted twice
    EXPECT_EQ(pl.pixelFormat_, 14);
    EXPECT_EQ(pl.ispSwitchable_, 1);
    EXPECT_EQ(cam.defectReads, 1);
    EXPECT_FALSE(pl.defectMapRead());
    EXPECT_EQ(pl.InitDefect(), E_FAIL);  // no table: tried again

    cam.ispItems = {0, 0};
    pl.PlbFirstOpen1();
    EXPECT_EQ(pl.ispSwitchable_, 0);
}

// node.crop needs a requested ROI that is not empty and does not cover the 100 x 80 frame.
// node.windowed needs that crop and also a current window that is neither empty nor the whole
// frame; the second case has a small window but no crop, and stays at 0.
TEST(PlBaseFrameNode, CropAndWindowFollowTheTransportRectangles)
{
    ModelEntry e = testModel(bit(31));
    PlBase pl(&e, nullptr);
    FakeTransport cam(&e.v2, &pl.resolution_);
    pl.setTransport(&cam);
    uint8_t buffer[16];
    struct Case {
        CamRect roi;
        CamRect window;
        uint8_t crop, windowed;
    } cases[] = {
        {{0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0},
        {{0, 0, 100, 80}, {10, 10, 20, 20}, 0, 0},  // covers the frame
        {{10, 10, 50, 50}, {0, 0, 0, 0}, 1, 0},
        {{10, 10, 50, 50}, {8, 8, 52, 52}, 1, 1},
        {{10, 10, 50, 50}, {0, 0, 100, 80}, 1, 0},
    };
    for (const Case& c : cases) {
        cam.requestedRoi() = c.roi;
        cam.currentRoi() = c.window;
        cam.setBinning(0x42);
        FrontBuffer node{};
        node.buffer = buffer;
        // Data pointer, trailer and sequence number start out with stale values, as in a reused
        // node, so the checks below fail if InitFrameNode() leaves one of them alone.
        node.data = buffer + 4;
        node.trailer = 9;
        node.info.seq = 7;
        pl.pixelFormat_ = 0;
        pl.InitFrameNode(&node);
        EXPECT_EQ(node.crop, c.crop);
        EXPECT_EQ(node.windowed, c.windowed);
        EXPECT_EQ(node.data, buffer);
        EXPECT_EQ(node.trailer, 0u);
        EXPECT_EQ(node.info.seq, 0u);
        EXPECT_EQ(node.binFactor, 2);
        EXPECT_EQ(node.binMethod, 0x40);
        EXPECT_EQ(node.roi[2], uint32_t(c.roi.right));
    }
}

}  // namespace
}  // namespace pharnox
