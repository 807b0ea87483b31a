// The device part of user presets: the factory record, capturing the live
// settings, bringing a record into the camera's ranges and applying one to
// the pipeline and the device. Record fields are read at their byte offsets
// here, so the layout is checked independently of the code that writes it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "camera/fake_transport.h"
#include "params/cfg_test_env.h"
#include "params/implcfg.h"
#include "params/pl_base.h"
#include "pipeline/pl_pipe.h"
#include "sdk/global_settings.h"
#include "sdk/model_registry.h"
#include "model_flag_bit.h"

namespace pharnox {
namespace {

// Builds the value from the low byte up, so bytes C8 00 at offset 454 read as 200. The width may
// be at most 4, the size of the result. A signed field comes back as its two's-complement pattern,
// which is why the tests compare it with casts such as uint32_t(-100).
uint32_t readLe(const PresetRecord& r, size_t offset, size_t width)
{
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i)
        v |= uint32_t(r.bytes[offset + i]) << (8 * i);
    return v;
}

// Stores only the low width bytes of the value and leaves the neighbouring fields alone: 500 with
// width 2 becomes F4 01. A negative number passed through uint32_t keeps its bit pattern in a
// field of width 4.
void writeLe(PresetRecord& r, size_t offset, size_t width, uint32_t v)
{
    for (size_t i = 0; i < width; ++i)
        r.bytes[offset + i] = uint8_t(v >> (8 * i));
}

// The name fills the first 256 bytes as 16-bit units, low byte first, so "mine" lands in bytes 0,
// 2, 4 and 6. Clearing the field first removes a longer earlier name and supplies the high bytes
// and the terminator, so a name must stay below 128 characters. An empty string leaves a record
// without a name, which LoadPreset refuses.
void setName(PresetRecord& r, const char* name)
{
    std::memset(r.bytes, 0, 256);
    for (size_t i = 0; name[i] != 0; ++i)
        r.bytes[2 * i] = uint8_t(name[i]);
}

// A transport that records every device setting it is sent.
class RecordingTransport : public test::FakeTransport {
public:
    using FakeTransport::FakeTransport;

    // The overrides keep only the main argument of a call and report success. Settings expected in
    // the load order but not overridden here, such as Lane or CDS, enter the same list through the
    // base class, so the order holds across both.
    HRESULT bSetExpoTime(uint32_t us, uint32_t) override { return note("ExpoTime", us); }
    HRESULT bSetExpoGain(uint16_t g) override { return note("ExpoGain", g); }
    HRESULT bSetSpeed(uint16_t level, bool) override { return note("Speed", level); }
    HRESULT bSetBinSkipMode(uint32_t mode) override { return note("BinSkip", mode); }
    HRESULT bSetFanSpeed(uint16_t v) override { return note("Fan", v); }
    HRESULT bSetTec(uint32_t v) override { return note("Tec", v); }
    HRESULT bSetTecTarget(int32_t v) override { return note("TecTarget", uint32_t(v)); }
    HRESULT bSetHeat(uint16_t v) override { return note("Heat", v); }
    HRESULT bSetLightSource(uint16_t v) override { return note("LightSource", v); }
    HRESULT bSetDenoise(uint8_t v) override { return note("Denoise", v); }
    HRESULT bSetAePercent(uint8_t v) override { return note("AePercent", v); }
    HRESULT bSetAntiShutter(uint8_t v) override { return note("AntiShutter", v); }
    HRESULT bSetSharpen(uint16_t s, uint8_t, uint8_t) override { return note("Sharpen", s); }
    HRESULT bSetHdrKb(uint16_t k, int16_t) override { return note("HdrKb", k); }
    HRESULT bSetHdrThreshold(uint16_t v) override { return note("HdrThreshold", v); }
    HRESULT bSetBlackLevel(uint16_t v) override { return note("BlackLevel", v); }
    HRESULT bSetConversionGain(uint8_t v) override { return note("ConversionGain", v); }
    HRESULT bSetTriggerCancelMode(uint8_t v) override { return note("TriggerCancel", v); }
    // The mode is signed, so a request of -1 is recorded as 0xFFFFFFFF. The rectangle and the
    // bounds are not recorded.
    HRESULT bWriteLevelRange(int16_t mode, const CamRect*, const uint16_t*, const uint16_t*) override
    {
        return note("LevelRange", uint32_t(mode));
    }
    HRESULT bSetGlobalReset(uint8_t v) override { return note("GlobalReset", v); }
    HRESULT bSetBlacklevelAuto(uint8_t v) override { return note("BlacklevelAuto", v); }
    HRESULT bSetDefectHW(uint8_t v) override { return note("DefectHW", v); }
    HRESULT bSetBandwidth(uint32_t percent, uint8_t) override { return note("Bandwidth", percent); }
    HRESULT bSetPrecise(uint32_t rate) override { return note("Precise", rate); }
    uint32_t GetMaxPrecise() override { return 100; }

    // Keeps the order of arrival and the repeats, so a setting that is sent twice shows up twice.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const Sent& s : sent)
            out.push_back(s.what);
        return out;
    }

private:
    // Appends to the inherited list, which grows until a test clears it. The result is 0 for
    // whatever value comes in, so no caller takes its failure path because of these overrides.
    HRESULT note(const char* what, uint32_t value)
    {
        sent.push_back({what, value});
        return 0;
    }
};

// A colour CMOS model with every device setting a preset carries: RAW8 and
// RAW12 (12-bit maximum depth), two resolutions, cooling, heater, light
// source, black level, conversion gain, low noise and a hardware level range.
ModelEntry presetModel(uint64_t extraFlags = 0)
{
    ModelEntry e;
    static const char* const kName = "PRESETCAM";
    e.v2.name = kName;
    // Extra flags can only add bits. A test that needs a feature gone clears its bit in model_
    // after make(), as is done for bits 22 and 41.
    e.v2.flags = bit(0) | bit(31) | bit(13) | bit(5) | bit(7) | bit(16) | bit(17) | bit(22) | bit(26) | bit(39) |
                 bit(40) | bit(41) | bit(43) | extraFlags;
    e.v2.preview = 2;
    e.v2.still = 1;
    e.v2.maxspeed = 3;
    e.v2.maxfanspeed = 3;
    // Index 0 is the 64 x 48 frame against which the automatic-exposure rectangle is measured;
    // index 1 serves the cases where formats differ by resolution.
    e.v2.res[0] = {64, 48};
    e.v2.res[1] = {32, 24};
    ModelPrivate& p = e.priv;
    p.expoMin = 100;
    p.expoMax = 8000000;
    p.expoDef = 20000;
    // The depth sets the unit of the black level: at 12 bits one RAW8 step is 1 << (12 - 8) = 16,
    // so the default of 3 is stored as 48 and the limit of 31 as 496.
    p.maxBitDepth = 12;
    p.defPixelFormat = 0;
    p.defSpeed = 2;
    p.defSkip = 1;
    p.defFanSpeed = 2;
    p.defTec = 1;
    p.defBlackLevel = 3;
    // Negative on purpose of the check: the record has to carry the sign through its four bytes at
    // offset 456.
    p.tecTargetDef = -100;
    p.defDenoise = 40;
    p.heatMax = 5;
    p.heatDef = 3;
    p.defBlackLevelAuto = 1;
    p.defSharpening = 300;
    p.lightSourceMax = 200;
    p.defHighFullwell = 1;
    p.defHdrK = 7;
    p.defHdrB = 9;
    p.defHdrThreshold = 11;
    p.defLowPower = 1;
    p.defReadoutMode = 1;
    p.defCds = 4;
    p.defTriggerCancelMode = 1;
    p.defLane = 1;
    // Both ends differ from the default, so the clamp test can tell a value moved to the nearer
    // bound (5 to 10, 95 to 90) from one reset to 50.
    p.voltageBiasMin = 10;
    p.voltageBiasMax = 90;
    p.voltageBiasDef = 50;
    p.antiBloomingMax = 2;
    p.defAntiBlooming = 1;
    return e;
}

// These bits go into the transport's feature word and are separate from the model's flags,
// although both are built with bit(): a number set here says nothing about the same number in
// presetModel.
constexpr uint64_t kAllFeatures = bit(4) | bit(5) | bit(7) | bit(8) | bit(10) | bit(12) | bit(13) | bit(14) |
                                  bit(16) | bit(20) | bit(24) | bit(27) | bit(32);

// Ties a model, a settings store, a parameter object and a recording transport together for one
// camera. The object and the transport hold the address of model_, so a test may change the model
// after make() and both see it. The store and the model are declared before the object that uses
// them, so they are destroyed after it.
class PresetTest : public test::CfgTestEnv {
protected:
    // Builds everything anew and may be called several times in one test, which also undoes
    // earlier changes to model_. With tempTint false the white balance is held as RGB gains; with
    // pipeline false the object stays without a pipeline, and then param() and setParam() must not
    // be called.
    void make(uint64_t extraFlags = 0, bool tempTint = true, bool pipeline = true)
    {
        model_ = presetModel(extraFlags);
        ImplcfgOptions options;
        options.modelName = "PRESETCAM";
        options.tempTint = tempTint;
        // The old object points at the old store, so it has to go before the store is replaced in
        // the next statement.
        pl_.reset();
        cfg_ = std::make_unique<Implcfg>(options, ("json=" + path("cam.json")).c_str());
        ASSERT_EQ(cfg_->source(), 'j');
        pl_ = std::make_unique<PlBase>(&model_, cfg_.get());
        // The transport gets the address of resolution_, so the object must exist first, and a
        // test that writes resolution_ changes the transport's current mode too.
        cam_ = std::make_unique<RecordingTransport>(&model_.v2, &pl_->resolution_);
        cam_->features = kAllFeatures;
        // A preset stores an index into this list, not the lane number: index 2 stands for 4
        // lanes, and with three entries an index of 3 is clamped to 2.
        cam_->lanes = {1, 2, 4};
        cam_->overclockMax = 3;
        pl_->setTransport(cam_.get());
        if (!pipeline)
            return;
        pl_->PLNew(nullptr);
        ASSERT_NE(pl_->pipe8(), nullptr);
    }

    // The whole settings block: the pipeline's automatic-exposure part and
    // the camera's image settings.
    PlParam param() { return settingsBlockOf(pl_->pipe8().get()); }
    // The block is kept in two places, the pipeline and the image state, and param() puts it
    // together from both. Writing only one of them would leave part of the settings at their old
    // values.
    void setParam(const PlParam& block)
    {
        pl_->pipe8()->param = block;
        pl_->image().update([&](PlImageState& s) { s.param = block; });
    }

    bool stored(const std::string& key) { return cfg_->tree()->get_child_optional(key).has_value(); }
    // The property tree throws when the key is missing or is not an integer, so a key that was
    // never written fails the test here; use stored() to check for absence.
    int storedInt(const std::string& key) { return cfg_->tree()->get<int>(key); }

    // Live settings that differ from every factory default.
    void setDistinctState()
    {
        // Without a pipeline there is no block to start from, so a blank one is filled and then
        // dropped; only the members of pl_ and the binning take effect.
        PlParam p = pl_->hasPipeline() ? param() : PlParam{};
        p.AeTarget = 150;
        p.AeGain = 250;
        p.ExpoTime = 30000;
        p.Hue = 30;
        p.Saturation = 200;
        p.Brightness = -40;
        p.Contrast = -20;
        p.Gamma = 150;
        p.AePercent = 60;
        p.AntiShutter = 1;
        p.VignetAmount = 12.5;
        p.VignetMidPoint = 0.2;
        // In units of 1e-7 of the frame, so these are the fractions 0.1, 0.2, 0.3 and 0.4.
        p.AERect = {1000000, 2000000, 3000000, 4000000};
        p.ExpoTimeDamp = 300;
        p.ExpoGainDamp = 400;
        p.AeThreshold = 7;
        p.AeThldTrigger = 33;
        p.BlackLevel = {3, 4, 5};
        p.LevelLow = {1, 2, 3, 4};
        p.LevelHigh = {200, 201, 202, 203};
        p.PseudoEnable = -1;
        // Bit 31 may be set, but bits 24 to 30 must be clear, or ClampPreset turns the colour into
        // 0.
        p.PseudoStart = 0x800000FF;
        p.AwbContinuous = -7;
        p.PlFlags |= kPlCg1;
        if (pl_->hasPipeline())
            setParam(p);
        // The values have to lie inside the ranges ClampPreset enforces, otherwise the round trip
        // would bring back a clamped number: heat 4 of at most 5, USM radius 5 of 1 to 10,
        // overclock 2 of at most 3.
        pl_->pixelFormat_ = 2;
        pl_->speed_ = 1;
        pl_->skip_ = 0;
        pl_->fan_ = 3;
        pl_->tecOn_ = 1;
        // The top bit selects averaging and the low bits give the factor, so this is 3 with
        // averaging.
        cam_->setBinning(0x83);
        // Counted at the model's full 12 bits, whatever the current pixel format.
        pl_->blackLevel_ = 200;
        pl_->tecTarget_ = -50;
        pl_->triggerModeTime_ = 123456;
        pl_->videoModeTime_ = 54321;
        pl_->aeMaxTime_ = 200000;
        pl_->aeMaxGain_ = 300;
        pl_->denoise_ = 70;
        pl_->heat_ = 4;
        pl_->globalReset_ = 1;
        pl_->blackLevelAuto_ = 0;
        pl_->usmStrength_ = 250;
        pl_->usmRadius_ = 5;
        pl_->usmThreshold_ = 9;
        pl_->levelRangeMode_ = 2;
        pl_->lightSource_ = 150;
        pl_->hdrK_ = 100;
        pl_->hdrB_ = 200;
        pl_->hdrThreshold_ = 300;
        pl_->overclock_ = 2;
        pl_->lowPower_ = 0;
        pl_->readoutMode_ = 0;
        pl_->cds_ = 6;
        pl_->triggerCancelMode_ = 0;
        pl_->bitRange_ = 12;
        pl_->taillight_ = 0;
        pl_->lane_ = 2;
        pl_->voltageBias_ = 70;
        pl_->antiBlooming_ = 2;
    }

    // Held by value for the whole test because its address is handed out; make() assigns into it
    // and so keeps that address.
    ModelEntry model_;
    std::unique_ptr<Implcfg> cfg_;
    std::unique_ptr<PlBase> pl_;
    std::unique_ptr<RecordingTransport> cam_;
};

// Checks the complete factory record against offsets written down here. Some values come from the
// model, such as 300 for the USM strength, and others are fixed, such as 100 for gamma.
TEST_F(PresetTest, DefaultRecordHoldsTheFactoryValues)
{
    make();
    PresetRecord r;
    ASSERT_EQ(pl_->DefaultPreset(&r), &r);

    const char kName[] = "default";
    // The bound includes the terminating zero, so the check also fails if the name is longer than
    // "default".
    for (size_t i = 0; i < sizeof kName; ++i)
        EXPECT_EQ(readLe(r, 2 * i, 2), uint32_t(uint8_t(kName[i]))) << i;

    // The widths matter as much as the offsets: a field written too wide would spill into the next
    // one. The automatic black level is the second of the packed mode bits at offset 483, so its
    // default of 1 appears as 2.
    struct Field {
        size_t offset, width;
        uint32_t expect;
        const char* what;
    } fields[] = {
        {257, 1, 120, "AE target"},
        {284, 4, 100, "gamma"},
        {346, 2, 0, "time damping"},
        {368, 1, 2, "light frequency"},
        {370, 2, 0, "gain damping"},
        {408, 4, 5, "AE threshold"},
        {412, 4, 5, "AE threshold trigger"},
        {433, 1, 0, "pixel format"},
        {434, 1, 70, "format marker"},
        {448, 1, 2, "speed"},
        {449, 1, 1, "skip"},
        {450, 1, 2, "light frequency copy"},
        {451, 1, 2, "fan"},
        {452, 1, 1, "TEC on"},
        {453, 1, 1, "binning"},
        {454, 2, 48, "black level: 3 at 12 bits"},
        {456, 4, uint32_t(-100), "TEC target"},
        {460, 4, 5000000, "trigger-mode time"},
        {464, 4, 20000, "video-mode time"},
        {468, 4, 350000, "AE maximum time"},
        {472, 4, 500, "AE maximum gain"},
        {476, 4, 0, "precise frame rate"},
        {480, 1, 0, "bandwidth"},
        {481, 1, 40, "denoise"},
        {482, 1, 3, "heat"},
        {483, 1, 2, "mode bits: black level auto"},
        {484, 2, 300, "USM strength"},
        {486, 1, 2, "USM radius"},
        {487, 1, 0, "USM threshold"},
        {488, 1, 0, "level-range mode"},
        {489, 1, 100, "light source"},
        {490, 1, 1, "high full-well"},
        {492, 2, 7, "HDR K"},
        {494, 2, 9, "HDR B"},
        {496, 2, 11, "HDR threshold"},
        {498, 1, 0, "overclock"},
        {499, 1, 1, "low power"},
        {500, 1, 1, "readout mode"},
        {501, 1, 4, "CDS"},
        {502, 1, 1, "trigger cancel mode"},
        {503, 1, 0, "bit range"},
        {508, 1, 0, "tail light off"},
        {509, 1, 1, "lane"},
        {510, 2, 50, "voltage bias"},
        {512, 1, 1, "anti-blooming"},
    };
    for (const Field& f : fields)
        EXPECT_EQ(readLe(r, f.offset, f.width), f.expect) << f.what;
    // The bytes after the last field must be zero and not left over from whatever the record held
    // before.
    for (size_t i = 513; i < 520; ++i)
        EXPECT_EQ(r.bytes[i], 0) << i;
}

// Runs the full cycle: capture, name, clamp, store, overwrite with the factory preset, load back.
// A field lost or misplaced at any stage comes back as its factory value and fails the comparison.
TEST_F(PresetTest, CaptureClampLoadRestoresTheSettings)
{
    make();
    // Until the camera is ready, settings are stored without being sent, and the check of the
    // sending order below would have nothing to compare.
    pl_->ready_ = 1;
    setDistinctState();
    const PlParam before = param();

    PresetRecord r;
    pl_->CapturePreset(&r);
    // LoadPreset rejects a record with an empty name, so the captured one is named before it is
    // stored.
    setName(r, "mine");
    pl_->ClampPreset(&r, pl_->resolution_);
    pl_->presets().push_back(r);

    // The factory preset overwrites everything first.
    ASSERT_EQ(pl_->LoadPreset(-1), 0);
    // These samples prove that the factory load really replaced the state; otherwise the
    // comparisons further down could pass on values that had never changed.
    EXPECT_EQ(pl_->pixelFormat_, 0);
    EXPECT_EQ(param().AeTarget, 120);
    EXPECT_EQ(pl_->tecTarget_, -100);
    EXPECT_EQ(cam_->binning(), 1);

    // Drops what the factory load sent, so the order checked below belongs to the second load
    // alone.
    cam_->sent.clear();
    ASSERT_EQ(pl_->LoadPreset(0), 0);

    const PlParam p = param();
    EXPECT_EQ(p.AeTarget, before.AeTarget);
    EXPECT_EQ(p.AeGain, before.AeGain);
    EXPECT_EQ(p.ExpoTime, before.ExpoTime);
    EXPECT_EQ(p.Hue, before.Hue);
    EXPECT_EQ(p.Saturation, before.Saturation);
    EXPECT_EQ(p.Brightness, before.Brightness);
    EXPECT_EQ(p.Contrast, before.Contrast);
    EXPECT_EQ(p.Gamma, before.Gamma);
    EXPECT_EQ(p.AePercent, before.AePercent);
    EXPECT_EQ(p.VignetAmount, before.VignetAmount);
    EXPECT_EQ(p.VignetMidPoint, before.VignetMidPoint);
    EXPECT_EQ(p.AERect, before.AERect);
    EXPECT_EQ(p.ExpoTimeDamp, before.ExpoTimeDamp);
    EXPECT_EQ(p.ExpoGainDamp, before.ExpoGainDamp);
    EXPECT_EQ(p.AeThreshold, before.AeThreshold);
    EXPECT_EQ(p.AeThldTrigger, before.AeThldTrigger);
    EXPECT_EQ(p.BlackLevel, before.BlackLevel);
    EXPECT_EQ(p.LevelLow, before.LevelLow);
    EXPECT_EQ(p.LevelHigh, before.LevelHigh);
    EXPECT_EQ(p.PseudoEnable, -1);  // next to the pixel format and marker bytes
    EXPECT_EQ(p.PseudoStart, before.PseudoStart);
    EXPECT_EQ(p.AwbContinuous, before.AwbContinuous);
    EXPECT_EQ(p.PlFlags, before.PlFlags);
    {
        // The exposure state is shared and is read under its mutex, within a scope that releases
        // it before the other checks. Exposure control has to resume from the loaded time and
        // gain, with the loaded limits.
        std::lock_guard<std::mutex> lock(pl_->pipe8()->aeMutex);
        EXPECT_EQ(pl_->pipe8()->ae.appliedTime, 30000u);
        EXPECT_EQ(pl_->pipe8()->ae.appliedGain, 250);
        EXPECT_EQ(pl_->pipe8()->ae.threshold, 7u);
        EXPECT_EQ(pl_->pipe8()->ae.timeMax, 200000u);
        EXPECT_EQ(pl_->pipe8()->ae.gainMax, 300);
    }

    EXPECT_EQ(pl_->pixelFormat_, 2);
    EXPECT_EQ(pl_->speed_, 1);
    EXPECT_EQ(pl_->skip_, 0u);
    EXPECT_EQ(pl_->fan_, 3);
    EXPECT_EQ(pl_->tecOn_, 1u);
    EXPECT_EQ(cam_->binning(), 0x83);
    EXPECT_EQ(pl_->blackLevel_, 200);
    EXPECT_EQ(pl_->tecTarget_, -50);
    EXPECT_EQ(pl_->triggerModeTime_, 123456u);
    EXPECT_EQ(pl_->videoModeTime_, 54321u);
    EXPECT_EQ(pl_->aeMaxTime_, 200000u);
    EXPECT_EQ(pl_->aeMaxGain_, 300);
    EXPECT_EQ(pl_->denoise_, 70);
    EXPECT_EQ(pl_->heat_, 4);
    EXPECT_EQ(pl_->globalReset_, 1);
    EXPECT_EQ(pl_->blackLevelAuto_, 0);
    EXPECT_EQ(pl_->usmStrength_, 250);
    EXPECT_EQ(pl_->usmRadius_, 5);
    EXPECT_EQ(pl_->usmThreshold_, 9);
    EXPECT_EQ(pl_->image().snapshot().UsmRadius, 5u);  // no sharpening in the camera: the pipeline's
    EXPECT_EQ(pl_->levelRangeMode_, 2);
    EXPECT_EQ(pl_->lightSource_, 150);
    EXPECT_EQ(pl_->hdrK_, 100);
    EXPECT_EQ(pl_->hdrB_, 200);
    EXPECT_EQ(pl_->hdrThreshold_, 300);
    EXPECT_EQ(pl_->overclock_, 2);
    EXPECT_EQ(pl_->lowPower_, 0);
    EXPECT_EQ(pl_->readoutMode_, 0);
    EXPECT_EQ(pl_->cds_, 6);
    EXPECT_EQ(pl_->triggerCancelMode_, 0);
    EXPECT_EQ(pl_->bitRange_, 12);
    EXPECT_EQ(pl_->taillight_, 0);
    EXPECT_EQ(pl_->lane_, 2);
    EXPECT_EQ(pl_->voltageBias_, 70);
    EXPECT_EQ(pl_->antiBlooming_, 2);

    // Persisted: the format, and the keys the setters write.
    EXPECT_EQ(storedInt("PixelFormat"), 2);
    EXPECT_EQ(storedInt("AeMaxTime"), 200000);
    EXPECT_EQ(storedInt("Gamma"), 150);
    EXPECT_EQ(storedInt("Lane"), 2);
    EXPECT_EQ(storedInt("VoltageBias"), 70);
    EXPECT_EQ(storedInt("BBG2"), 4);

    // The camera gets the settings in the preset's order; the time and gain
    // go out whole, the lane as the list's value at the index.
    const std::vector<std::string> expectOrder = {
        "DefectHW", "Overclock", "ExpoTime", "ExpoGain", "Speed", "ExpoTime", "Fan", "Tec", "TecTarget", "Heat",
        "LightSource", "Denoise", "AePercent", "AntiShutter", "HdrKb", "HdrThreshold", "BlackLevel",
        "ConversionGain", "LowNoise", "LowPower", "ReadoutMode", "TriggerCancel", "BitRange", "LevelRange",
        "GlobalReset", "BlacklevelAuto", "CDS", "Taillight", "Lane", "AntiBlooming", "VoltageBias",
    };
    // Compares the whole sequence, so an extra, missing or moved setting fails. ExpoTime is
    // expected twice, once before the speed and once after it.
    EXPECT_EQ(cam_->names(), expectOrder);
    // Returns the first value sent under a name. A name that was not sent gives 0xFFFFFFFF, which
    // equals none of the expected values.
    auto sentValue = [&](const char* what) {
        for (const auto& s : cam_->sent) {
            if (s.what == what)
                return s.value;
        }
        return ~0u;
    };
    // The stored index 2 picks the third entry of {1, 2, 4}.
    EXPECT_EQ(sentValue("Lane"), 4u);
    EXPECT_EQ(sentValue("BlackLevel"), 200u >> 4);  // units of RAW8, the format still current
    EXPECT_EQ(sentValue("ConversionGain"), 2u);
    EXPECT_EQ(sentValue("ExpoGain"), 250u);
}

// Starts from a captured record that is already in range and damages one field per case, so a
// wrong result can be traced to a single rule.
TEST_F(PresetTest, ClampBringsEveryFieldIntoRange)
{
    make();
    setDistinctState();
    PresetRecord base;
    pl_->CapturePreset(&base);

    // Out-of-range fields follow two different rules. Some move to the nearest bound, as USM
    // strength 501 to 500 and gamma 19 to 20. Others fall back to a default, as AE threshold 16 to
    // 5 and damping 1001 to 0. Values on a bound, such as 496 or 64, must stay. The case of fan 0
    // relies on the cooler being on in the base record, and level range -2 is a valid signed byte.
    struct Case {
        const char* what;
        size_t offset, width;
        uint32_t in, expect;
    } cases[] = {
        {"binning average 10", 453, 1, 0x8A, 0x88},
        {"binning average 0", 453, 1, 0x80, 0x81},
        {"binning 12", 453, 1, 12, 8},
        {"binning 0", 453, 1, 0, 1},
        {"binning plain sum 2", 453, 1, 0x42, 0x42},
        {"black level above 31 x 16", 454, 2, 500, 496},
        {"black level at the top", 454, 2, 496, 496},
        {"USM radius 0", 486, 1, 0, 1},
        {"USM radius 11", 486, 1, 11, 10},
        {"USM strength 501", 484, 2, 501, 500},
        {"AE target 15", 257, 1, 15, 16},
        {"AE target 221", 257, 1, 221, 220},
        {"gamma 19", 284, 4, 19, 20},
        {"gamma above the global maximum", 284, 4, 5000, uint32_t(dllCfg().MaxGamma.load())},
        {"AE threshold 1", 408, 4, 1, 5},
        {"AE threshold 16", 408, 4, 16, 5},
        {"AE threshold 15", 408, 4, 15, 15},
        {"AE threshold trigger 65", 412, 4, 65, 5},
        {"AE threshold trigger 64", 412, 4, 64, 64},
        {"time damping 1001", 346, 2, 1001, 0},
        {"time damping 1000", 346, 2, 1000, 1000},
        {"gain damping 1001", 370, 2, 1001, 0},
        {"AE policy 7", 400, 1, 7, 1},
        {"dynamic defect 101", 294, 1, 101, 100},
        {"light frequency 5", 368, 1, 5, 2},
        {"pseudo start with bit 24", 424, 4, 0x01000000, 0},
        {"pseudo start with bit 31 only", 424, 4, 0x80FFFFFF, 0x80FFFFFF},
        {"pseudo end with bit 30", 428, 4, 0x40000000, 0},
        {"hue -200", 268, 4, uint32_t(-200), uint32_t(-180)},
        {"saturation 300", 272, 4, 300, 255},
        {"temperature 1000", 296, 4, 1000, 2000},
        {"tint 3000", 300, 4, 3000, 2500},
        {"fan above the model's", 451, 1, 9, 3},
        {"fan 0 with the cooler on", 451, 1, 0, 3},
        {"TEC target below the model's", 456, 4, uint32_t(-900), uint32_t(-500)},
        {"AE maximum time 0", 468, 4, 0, 350000},
        {"AE maximum gain 0", 472, 4, 0, 500},
        {"bandwidth 0", 480, 1, 0, 100},
        {"bandwidth 150", 480, 1, 150, 100},
        {"denoise 101", 481, 1, 101, 100},
        {"heat above the model's", 482, 1, 9, 5},
        {"level range 5", 488, 1, 5, 2},
        {"level range -2", 488, 1, 0xFE, 0xFE},
        {"HDR K 0", 492, 2, 0, 1},
        {"HDR K 30000", 492, 2, 30000, 25500},
        {"HDR threshold 5000", 496, 2, 5000, 4094},
        {"overclock above the transport's", 498, 1, 9, 3},
        {"CDS above the model's", 501, 1, 200, 15},
        {"tail light off 2", 508, 1, 2, 1},
        {"lane at the count", 509, 1, 3, 2},
        {"voltage bias below", 510, 2, 5, 10},
        {"voltage bias above", 510, 2, 95, 90},
        {"anti-blooming above", 512, 1, 7, 2},
        {"speed above the model's", 448, 1, 9, 3},
        {"unsupported pixel format", 433, 1, 4, 0},
        {"pixel format past the table", 433, 1, 25, 0},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, because ClampPreset works in place.
        PresetRecord r = base;
        writeLe(r, c.offset, c.width, c.in);
        pl_->ClampPreset(&r, 0);
        EXPECT_EQ(readLe(r, c.offset, c.width), c.expect) << c.what;
    }
}

TEST_F(PresetTest, ClampFollowsTheModelAndTheTransport)
{
    // Black level: 31 in the units of the model's maximum depth, none
    // without the black-level bit.
    struct Depth {
        // The limit is 31 << (depth - 8), which gives 31, 124 and 496 for 8, 10 and 12 bits.
        uint8_t maxBitDepth;
        bool blackLevel;
        uint32_t expect;
    } depths[] = {{8, true, 31}, {10, true, 124}, {12, true, 496}, {12, false, 0}};
    for (const Depth& d : depths) {
        // Restores the model, so a depth or a cleared flag does not carry over into the next case.
        make();
        model_.priv.maxBitDepth = d.maxBitDepth;
        if (!d.blackLevel)
            model_.v2.flags &= ~bit(22);
        PresetRecord r{};
        // 1000 is above every limit in the table, so the result is the limit itself.
        writeLe(r, 454, 2, 1000);
        pl_->ClampPreset(&r, 0);
        EXPECT_EQ(readLe(r, 454, 2), d.expect) << int(d.maxBitDepth);
    }

    // A format the transport lists as unavailable at the resolution, and
    // settings the transport cannot take.
    make();
    // The outer index is the resolution: nothing is unavailable at 0, and format 2 is unavailable
    // at 1. The same record therefore keeps its format at the first and falls back to 0 at the
    // second.
    cam_->formatLists = {{}, {2}};
    cam_->features = 0;
    cam_->lanes.clear();
    // Bit 41 is the hardware level range; without it the stored mode 2 has to become 0.
    model_.v2.flags &= ~bit(41);
    PresetRecord r{};
    writeLe(r, 433, 1, 2);
    writeLe(r, 499, 1, 1);
    writeLe(r, 504, 4, 777);
    writeLe(r, 501, 1, 3);
    writeLe(r, 508, 1, 1);
    writeLe(r, 509, 1, 2);
    writeLe(r, 488, 1, 2);
    // Copied before the first clamp, so both calls start from the same input.
    PresetRecord atZero = r;
    pl_->ClampPreset(&atZero, 0);
    EXPECT_EQ(atZero.bytes[433], 2);
    pl_->ClampPreset(&r, 1);
    EXPECT_EQ(r.bytes[433], 0);
    // Offset 504 is read at four bytes so that the whole of 777 (09 03 00 00) must be gone, not
    // just its low byte.
    for (size_t offset : {499, 504, 501, 508, 509, 488})
        EXPECT_EQ(readLe(r, offset, offset == 504 ? 4 : 1), 0u) << offset;
}

// Byte 434 holds 70 when byte 433 is to be used as the pixel format. Without that marker the
// format is taken from the word at 372: (0x00021100 >> 16) & 15 = 2.
TEST_F(PresetTest, RecordWithoutMarkerTakesTheFormatFromTheFlagsWord)
{
    make();
    PresetRecord r;
    pl_->CapturePreset(&r);
    setName(r, "old");
    writeLe(r, 372, 4, 0x00021100);  // bits 16..19: RAW12
    writeLe(r, 433, 1, 0);
    writeLe(r, 434, 1, 0);
    pl_->presets().push_back(r);

    // Only the marker differs from the record stored before, and the flags word still says 2.
    // Loading format 0 from this one proves that the byte wins.
    writeLe(r, 434, 1, 70);  // with the marker the byte itself counts
    pl_->presets().push_back(r);

    ASSERT_EQ(pl_->LoadPreset(0), 0);
    EXPECT_EQ(pl_->pixelFormat_, 2);
    EXPECT_EQ(storedInt("PixelFormat"), 2);
    ASSERT_EQ(pl_->LoadPreset(1), 0);
    EXPECT_EQ(pl_->pixelFormat_, 0);
}

TEST_F(PresetTest, FactoryPresetPersistsThePixelFormatUnderTheRightKey)
{
    // With no unavailable formats one key serves all resolutions. As soon as a resolution lists
    // some, the key carries the resolution index, here 1.
    struct Case {
        std::vector<std::vector<uint8_t>> formatLists;
        const char* key;
        const char* otherKey;
    } cases[] = {
        {{}, "PixelFormat", "PixelFormat1"},
        {{{}, {2}}, "PixelFormat1", "PixelFormat"},  // a resolution with unavailable formats
    };
    for (const Case& c : cases) {
        make();
        cam_->formatLists = c.formatLists;
        pl_->resolution_ = 1;
        // Differs from the factory format, so the load has a real change to make and to store.
        pl_->pixelFormat_ = 2;
        ASSERT_EQ(pl_->LoadPreset(-1), 0) << c.key;
        EXPECT_EQ(pl_->pixelFormat_, 0) << c.key;
        EXPECT_EQ(storedInt(c.key), 0) << c.key;
        EXPECT_FALSE(stored(c.otherKey)) << c.key;
    }
}

// LoadPreset must reject a bad request before it touches the settings, the device or the store.
// Index -1 means the factory preset and needs a pipeline as well; other negative indexes are
// errors.
TEST_F(PresetTest, FailedLoadChangesNothing)
{
    struct Case {
        const char* what;
        bool pipeline;
        int32_t index;
        bool named;
    } cases[] = {
        {"no pipeline", false, 0, true},
        {"no pipeline, factory preset", false, -1, true},
        {"record without a name", true, 0, false},
        {"index equal to the count", true, 1, true},
        {"negative index", true, -2, true},
    };
    for (const Case& c : cases) {
        make(0, true, c.pipeline);
        // A ready camera would receive settings at once, so an empty list at the end really means
        // that nothing was sent.
        pl_->ready_ = 1;
        // The stored record holds factory values, so even a partial load would show: the TEC
        // target would go from -50 to -100 and the AE target from 150 to 120.
        setDistinctState();
        PresetRecord r;
        pl_->DefaultPreset(&r);
        if (!c.named)
            setName(r, "");
        pl_->presets().push_back(r);
        const int32_t tecTarget = pl_->tecTarget_;
        const uint8_t binning = cam_->binning();
        // param() needs a pipeline; the 0 is never compared, since the check below has the same
        // condition.
        const uint8_t target = pl_->hasPipeline() ? param().AeTarget : 0;
        cam_->sent.clear();

        EXPECT_EQ(pl_->LoadPreset(c.index), -1) << c.what;
        EXPECT_EQ(pl_->tecTarget_, tecTarget) << c.what;
        EXPECT_EQ(cam_->binning(), binning) << c.what;
        if (pl_->hasPipeline()) {
            EXPECT_EQ(param().AeTarget, target) << c.what;
        }
        EXPECT_TRUE(cam_->sent.empty()) << c.what;
        EXPECT_FALSE(stored("PixelFormat")) << c.what;
    }
}

// In this mode the two fields that otherwise hold temperature and tint carry three white-balance
// gains. The rectangle set in pixels is stored as fractions of the frame: 16 / 64 and 12 / 48 are
// 0.25, or 2500000, and 32 / 64 and 24 / 48 are 0.5, or 5000000.
TEST_F(PresetTest, RgbGainModeCapturesPackedGainsAndRelativeRectangles)
{
    make(0, false);
    PlPipe8* pipe = pl_->pipe8().get();
    pl_->image().update([](PlImageState& st) { st.WbGain = {100, 200, 50}; });
    // Marks the pixel rectangle as set, so the capture derives the stored one from it.
    pipe->aeRectSet = 1;
    pipe->AeRectPx = {16, 12, 32, 24};  // of 64 x 48

    PresetRecord r;
    pl_->CapturePreset(&r);
    EXPECT_EQ(readLe(r, 296, 4), 100u | (200u << 16));  // red low, green high
    EXPECT_EQ(readLe(r, 300, 4), 50u);                  // blue
    EXPECT_EQ(readLe(r, 312, 4), 2500000u);             // AE rectangle, 1e-7 units
    EXPECT_EQ(readLe(r, 316, 4), 2500000u);
    EXPECT_EQ(readLe(r, 320, 4), 5000000u);
    EXPECT_EQ(readLe(r, 324, 4), 5000000u);

    // Loading it gives the pipeline the same gains back.
    setName(r, "rgb");
    pl_->presets().push_back(r);
    // Replaces the gains with neutral ones, so the final comparison passes only if the load
    // unpacks all three again.
    pl_->image().update([](PlImageState& st) { st.WbGain = {128, 128, 128}; });
    ASSERT_EQ(pl_->LoadPreset(0), 0);
    EXPECT_EQ(pl_->image().snapshot().WbGain, (std::array<int32_t, 3>{100, 200, 50}));
}

}  // namespace
}  // namespace pharnox
