// The camera object's smaller device operations over a scripted transport:
// the device's format list and the supported pixel formats read one entry
// at a time, the self-trigger settings, the defect-map reset, and the
// complementary-colour conversion of raw frames with its scratch buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "camera/base_impl.h"
#include "camera/fake_transport.h"
#include "imaging/gmcy_to_bayer.h"
#include "imaging/pixel_format.h"
#include "params/implcfg.h"
#include "params/pl_base.h"
#include "sdk/log.h"
#include "model_flag_bit.h"

namespace pharnox {
namespace {

// Each test drives a real camera object with no hardware behind it: OpsCamera joins the BaseImpl
// code to a PlBase parameter object and a transport that counts calls. A test chooses the model's
// flag bits first, since they are fixed when the camera is built, then scripts the transport's
// lists or features, which may change between calls. Results are read from the caller's buffers
// and from the transport's counters. No stream is started, so the conversion test hands its frames
// straight to the camera.
constexpr unsigned kFlagRaw8 = 31, kFlagRaw12 = 13, kFlagGmcy8 = 32, kFlagGmcy12 = 33, kFlagSelfTrigger = 54;
// A bit of the transport's features, not of the model flags above.
constexpr unsigned kFeatureDefectHw = 16;

// One 64 x 48 resolution; the frame buffer allows two bytes a pixel plus 8192 spare, 14336 bytes
// in all.
ModelEntry deviceModel(uint64_t flags)
{
    ModelEntry e;
    static const char* const kName = "OPSCAM";
    e.v2.name = kName;
    e.v2.flags = flags;
    e.v2.preview = 1;
    e.v2.still = 1;
    e.v2.res[0] = {64, 48};
    e.priv.frameBufferSize = 64 * 48 * 2 + 8192;
    return e;
}

class OpsTransport final : public test::FakeTransport {
public:
    using FakeTransport::FakeTransport;
    HRESULT bResetDefect() override
    {
        ++defectResets;
        // Neither S_OK nor a failure code used here, so a test seeing 7 knows the answer came from
        // this call.
        return 7;
    }
    // The settings are not kept here, so a later read-back cannot come from this override.
    HRESULT bSetSelfTrigger(const SelfTriggerParams*) override
    {
        ++selfTriggers;
        return S_OK;
    }
    int defectResets = 0;
    int selfTriggers = 0;
};

class OpsCamera final : public BaseImpl {
public:
    OpsCamera(const ModelEntry* model, Implcfg* cfg)
        : BaseImpl(model, cfg), transport_(&model->v2), params_(model, cfg)
    {
        // The parameter object is not built yet where the transport is.
        transport_.setCurrentMode(&params_.resolution_);
        params_.setTransport(&transport_);
        // The base receives pointers to this object's own members, so they stay valid only as long
        // as the camera does.
        setParts(&transport_, &params_, nullptr);
    }
    HRESULT StartStream(uint8_t, HRESULT) override { return E_NOTIMPL; }
    void StopStream() override {}

    OpsTransport transport_;
    PlBase params_;
};

class DeviceOpsTest : public ::testing::Test {
protected:
    // Cameras are ended through close(), not deleted here. This runs before the fixture's members
    // are destroyed, so every model is still alive while its camera closes.
    void TearDown() override
    {
        for (OpsCamera* c : cameras_)
            c->close();
    }
    OpsCamera* camera(uint64_t flags)
    {
        // Each model has its own heap allocation, so the pointer a camera holds stays valid when
        // the vector grows for a second camera.
        models_.push_back(std::make_unique<ModelEntry>(deviceModel(flags)));
        auto* c = new OpsCamera(models_.back().get(), new Implcfg(ImplcfgOptions{}, nullptr));
        cameras_.push_back(c);
        return c;
    }
    std::vector<std::unique_ptr<ModelEntry>> models_;
    std::vector<OpsCamera*> cameras_;
};

TEST_F(DeviceOpsTest, DeviceFormatListByIndex)
{
    OpsCamera* cam = camera(bit(kFlagRaw8));
    uint8_t v = 0xEE;
    EXPECT_EQ(cam->query_List(-1, &v), E_NOTIMPL);  // the device lists nothing
    cam->transport_.supportList = {0, 2, 12};
    EXPECT_EQ(cam->query_List(0, nullptr), E_POINTER);
    struct Case {
        int8_t index;
        HRESULT hr;
        uint8_t value;  // 0xEE: untouched
    };
    // Index -1 asks for the count, 3 for the list {0, 2, 12}; 0 to 2 select entries, so 2 gives
    // 12. One past the end and every other negative tried are refused without writing.
    const Case cases[] = {{-1, S_OK, 3}, {0, S_OK, 0}, {2, S_OK, 12}, {3, E_INVALIDARG, 0xEE},
                          {-2, E_INVALIDARG, 0xEE}, {-128, E_INVALIDARG, 0xEE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.index));
        // Only one byte is written, whatever the entry.
        uint8_t out[2] = {0xEE, 0xEE};
        EXPECT_EQ(cam->query_List(c.index, out), c.hr);
        EXPECT_EQ(out[0], c.value);
        EXPECT_EQ(out[1], 0xEE);
    }
}

TEST_F(DeviceOpsTest, SupportedPixelFormatsInCodeOrder)
{
    OpsCamera* cam = camera(bit(kFlagRaw8) | bit(kFlagRaw12) | bit(kFlagGmcy12));
    int32_t v = -1;
    EXPECT_EQ(cam->get_PixelFormatSupport(0, nullptr), E_POINTER);
    ASSERT_EQ(cam->get_PixelFormatSupport(-1, &v), S_OK);
    EXPECT_EQ(v, 3);
    // The order does not follow the flag bits: Raw12 has bit 13 and Raw8 bit 31, yet Raw8 comes
    // first.
    const int32_t expected[] = {kFormatRaw8, kFormatRaw12, kFormatGmcy12};
    for (int8_t i = 0; i < 3; ++i) {
        ASSERT_EQ(cam->get_PixelFormatSupport(i, &v), S_OK);
        EXPECT_EQ(v, expected[i]);
    }
    v = -1;
    EXPECT_EQ(cam->get_PixelFormatSupport(3, &v), E_INVALIDARG);
    EXPECT_EQ(cam->get_PixelFormatSupport(-2, &v), E_INVALIDARG);
    EXPECT_EQ(v, -1);
}

TEST_F(DeviceOpsTest, SelfTriggerSettingsReadBackUnchanged)
{
    SelfTriggerFields f{};
    f.width = 16;
    f.height = 16;
    f.threshold[0] = 10;
    f.expoGain = 100;
    f.count[0] = 1;
    f.count[1] = 2;
    SelfTriggerParams settings;
    // Fields are set by name and then copied as bytes, so both structs must share one layout and
    // size.
    std::memcpy(&settings, &f, sizeof settings);

    OpsCamera* plain = camera(bit(kFlagRaw8));
    SelfTriggerParams out{};
    EXPECT_EQ(plain->put_SelfTrigger(&settings), E_NOTIMPL);
    EXPECT_EQ(plain->get_SelfTrigger(&out), E_NOTIMPL);

    OpsCamera* cam = camera(bit(kFlagRaw8) | bit(kFlagSelfTrigger));
    EXPECT_EQ(cam->put_SelfTrigger(nullptr), E_POINTER);
    EXPECT_EQ(cam->get_SelfTrigger(nullptr), E_POINTER);
    ASSERT_EQ(cam->put_SelfTrigger(&settings), S_OK);
    EXPECT_EQ(cam->transport_.selfTriggers, 1);
    // Filled with a pattern first, so the comparison also catches bytes the getter leaves
    // unwritten.
    std::memset(&out, 0x5A, sizeof out);
    ASSERT_EQ(cam->get_SelfTrigger(&out), S_OK);
    EXPECT_EQ(std::memcmp(&out, &settings, sizeof out), 0);
    // A refused record leaves the kept one.
    SelfTriggerFields badFields = f;
    // Only this count differs from the accepted record, so it alone causes the refusal.
    badFields.count[0] = 0;
    SelfTriggerParams bad;
    std::memcpy(&bad, &badFields, sizeof bad);
    EXPECT_EQ(cam->put_SelfTrigger(&bad), E_INVALIDARG);
    ASSERT_EQ(cam->get_SelfTrigger(&out), S_OK);
    EXPECT_EQ(std::memcmp(&out, &settings, sizeof out), 0);
}

TEST_F(DeviceOpsTest, DefectResetReadsTheMapAgainOrResetsTheCamera)
{
    OpsCamera* cam = camera(bit(kFlagRaw8));
    // Counted from here, so any read made while the camera was built does not matter.
    const int reads = cam->transport_.defectReads;
    // The device has no map: the reload reads it and reports none.
    EXPECT_EQ(cam->reset_Defect(), E_FAIL);
    EXPECT_EQ(cam->transport_.defectReads, reads + 1);
    EXPECT_EQ(cam->reset_Defect(), E_FAIL);
    EXPECT_EQ(cam->transport_.defectReads, reads + 2);
    EXPECT_EQ(cam->transport_.defectResets, 0);

    // Set on the live camera: the next reset goes to the transport, returns its 7 and leaves the
    // read count where it was.
    cam->transport_.features = bit(kFeatureDefectHw);
    EXPECT_EQ(cam->reset_Defect(), 7);
    EXPECT_EQ(cam->transport_.defectResets, 1);
    EXPECT_EQ(cam->transport_.defectReads, reads + 2);
}

// The camera converts only on complementary-colour models, through a
// scratch buffer that grows for a frame larger than any before (a still at
// a larger size than the live one) and a wide format only when it is GMCY12.
TEST_F(DeviceOpsTest, ComplementaryColourFramesBecomeBayer)
{
    auto frame8 = [](uint32_t w, uint32_t h) {
        std::vector<uint8_t> v(size_t(w) * h);
        // Values run from 90 to 149 and repeat only after 60 samples, as 37 and 60 share no
        // factor: 90, 127, 104 and so on.
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = uint8_t(90 + (i * 37) % 60);
        return v;
    };
    // The expected frame comes from the library routine writing to a separate buffer, so the loop
    // below checks the camera's in-place handling rather than the colour arithmetic.
    auto expected8 = [](const std::vector<uint8_t>& src, uint32_t w, uint32_t h) {
        std::vector<uint8_t> out(src.size());
        EXPECT_TRUE(GmcyToBayer8(src.data(), out.data(), w, h));
        return out;
    };

    OpsCamera* plain = camera(bit(kFlagRaw8));
    std::vector<uint8_t> data = frame8(8, 8);
    const std::vector<uint8_t> original = data;
    plain->GmcyToBayer(data.data(), 8, 8, kFormatGmcy8);
    EXPECT_EQ(data, original);

    OpsCamera* cam = camera(bit(kFlagGmcy8) | bit(kFlagGmcy12));
    // The pixel counts go 64, 3072, 192, 12610: the buffer must grow, serve a smaller frame while
    // larger than needed, then grow again, past the model's own 64 x 48 and with an odd height.
    for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{8, 8}, {64, 48}, {16, 12}, {130, 97}}) {
        SCOPED_TRACE(::testing::Message() << w << " x " << h);
        std::vector<uint8_t> f = frame8(w, h);
        const std::vector<uint8_t> want = expected8(f, w, h);
        cam->GmcyToBayer(f.data(), w, h, kFormatGmcy8);
        EXPECT_EQ(f, want);
    }
    // Too small to convert: as it was.
    std::vector<uint8_t> narrow = frame8(2, 8);
    const std::vector<uint8_t> narrowBefore = narrow;
    cam->GmcyToBayer(narrow.data(), 2, 8, kFormatGmcy8);
    EXPECT_EQ(narrow, narrowBefore);

    // GMCY12 takes the 16-bit form; another two-byte format is left whole.
    std::vector<uint16_t> wide(size_t(40) * 30);
    // Samples stay between 1000 and 3999, within 12 bits.
    for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = uint16_t(1000 + (i * 131) % 3000);
    std::vector<uint16_t> want(wide.size());
    ASSERT_TRUE(GmcyToBayer16(wide.data(), want.data(), 40, 30));
    // Raw12 works on a copy and is compared before the GMCY12 call, which overwrites the source in
    // place.
    std::vector<uint16_t> raw12 = wide;
    cam->GmcyToBayer(reinterpret_cast<uint8_t*>(raw12.data()), 40, 30, kFormatRaw12);
    EXPECT_EQ(raw12, wide);
    cam->GmcyToBayer(reinterpret_cast<uint8_t*>(wide.data()), 40, 30, kFormatGmcy12);
    EXPECT_EQ(wide, want);
}

}  // namespace
}  // namespace pharnox
