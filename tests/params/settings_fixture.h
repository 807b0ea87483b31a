// A parameter object over a recording transport, for the tests of its
// setters: a colour CMOS model with a gain range and one 64 x 48
// resolution, a json-backed store in a temporary directory, and an 8-bit
// pipeline. Every camera request the setters make is logged in order; a
// request named in failNext fails once.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <boost/property_tree/ptree.hpp>
#include <memory>
#include <string>
#include <vector>

#include "camera/fake_transport.h"
#include "params/cfg_test_env.h"
#include "params/implcfg.h"
#include "params/pl_base.h"
#include "pipeline/pl_pipe.h"
#include "sdk/model_registry.h"

namespace pharnox::test {

// Plays the camera for setter tests: the overridden requests pass through note, which appends a
// name and one number to sent and then returns 0, or E_FAIL when failNext holds that name.
// SettingsTest::make builds the model, the store, the PlBase and this transport, in that order
// because each is given pointers to earlier ones. A test calls make, then ready, which marks the
// camera as taking requests and empties the log, then a setter, and reads names() or values().
class SettingsTransport : public FakeTransport {
public:
    using FakeTransport::FakeTransport;

    HRESULT bSetExpoTime(uint32_t us, uint32_t) override { return note("ExpoTime", us); }
    HRESULT bSetExpoGain(uint16_t g) override { return note("ExpoGain", g); }
    // Only the time is logged; a test cannot see the gain from this entry.
    HRESULT bSetExpoBoth(uint32_t us, uint16_t) override { return note("ExpoBoth", us); }
    // The sequencer entries log the step, not the time or gain set for it.
    HRESULT bSetSequencerExpoTime(uint32_t step, uint32_t) override { return note("SeqTime", step); }
    HRESULT bSetSequencerExpoGain(uint32_t step, uint16_t) override { return note("SeqGain", step); }
    HRESULT bSetFanSpeed(uint16_t v) override { return note("Fan", v); }
    HRESULT bSetTec(uint32_t v) override { return note("Tec", v); }
    // A negative target is logged modulo 2^32: -100 reads as 4294967196.
    HRESULT bSetTecTarget(int32_t v) override { return note("TecTarget", uint32_t(v)); }
    HRESULT bSetBandwidth(uint32_t percent, uint8_t) override { return note("Bandwidth", percent); }
    HRESULT bSetPrecise(uint32_t rate) override { return note("Precise", rate); }
    HRESULT bSetHdrThreshold(uint16_t v) override { return note("HdrThreshold", v); }
    HRESULT bSetHighFullwell(uint8_t v) override { return note("HighFullwell", v); }
    HRESULT bWriteLevelRange(int16_t mode, const CamRect*, const uint16_t*, const uint16_t*) override
    {
        return note("LevelRange", uint32_t(mode));
    }
    HRESULT bIspSetWB(const int32_t[3]) override { return note("IspWB", 0); }
    HRESULT bIspSetBB(const uint16_t[3]) override { return note("IspBB", 0); }
    HRESULT bIspSetMatrix(const double[9]) override { return note("IspMatrix", 0); }
    HRESULT bIspSetGamma(const void*, uint8_t depth) override { return note("IspGamma", depth); }
    // Packs two of the four arguments into one number: x = 3 and y = 2 give 131075.
    HRESULT bIspSetAERect(uint16_t x, uint16_t, uint16_t y, uint16_t) override { return note("AERect", y << 16 | x); }
    HRESULT bSetAEPeak(uint8_t v) override { return note("AEPeak", v); }
    HRESULT bSetSequencerNumber(uint32_t n) override { return note("SeqNumber", n); }
    HRESULT bSetMotorNumber(uint32_t n) override { return note("MotorNumber", n); }
    HRESULT bSetMotorPos(uint32_t index, uint32_t) override { return note("MotorPos", index); }
    HRESULT bSetTimedTriggerNum(uint32_t n) override { return note("TimedNum", n); }
    HRESULT bSetTimedTrigger(uint32_t index, const uint16_t time[9]) override
    {
        // The log has room for the index only, so the nine time values are kept here until the
        // next such request overwrites them.
        std::copy(time, time + 9, lastTimedTrigger.begin());
        return note("Timed", index);
    }
    HRESULT bSetSelfTrigger(const SelfTriggerParams*) override { return note("SelfTrigger", 0); }
    // Returns nothing, so a failure asked for under this name is used up without the caller seeing
    // it.
    void bApplyMode(bool deep) override { note("ApplyMode", deep ? 1 : 0); }
    void bApplyMode2(uint8_t previous) override { note("ApplyMode2", previous); }
    HRESULT bSetBlackLevel(uint16_t v) override { return note("BlackLevel", v); }
    // The precision limits come from fields a test may change, and asking for them leaves no log
    // entry.
    uint32_t GetMaxPrecise() override { return maxPrecise; }
    uint32_t GetMinPrecise() override { return minPrecise; }

    // Names of the requests since the last clear.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const Sent& s : sent)
            out.push_back(s.what);
        return out;
    }
    // The values of the requests named what, in order.
    std::vector<uint32_t> values(const std::string& what) const
    {
        std::vector<uint32_t> out;
        for (const Sent& s : sent)
            if (s.what == what)
                out.push_back(s.value);
        return out;
    }

    // Must match the logged name exactly, such as "ExpoTime".
    std::string failNext;
    std::array<uint16_t, 9> lastTimedTrigger{};
    uint32_t maxPrecise = 100;
    uint32_t minPrecise = 1;

private:
    HRESULT note(const char* what, uint32_t value)
    {
        // Logged before the failure check, so a request that fails still appears in the log.
        sent.push_back({what, value});
        if (failNext == what) {
            failNext.clear();
            return E_FAIL;
        }
        return 0;
    }
};

inline constexpr uint64_t bitOf(unsigned n)
{
    // The 64-bit constant allows bits above 31; n must stay below 64.
    return 1ull << n;
}

class SettingsTest : public CfgTestEnv {
protected:
    // A colour CMOS camera, RAW8, with the extra model flags given.
    void make(uint64_t flags = 0, uint64_t features = 0, const std::string& items = "")
    {
        model_ = ModelEntry{};
        static const char* const kName = "SETCAM";
        model_.v2.name = kName;
        model_.v2.flags = bitOf(0) | bitOf(31) | flags;
        model_.v2.preview = 1;
        model_.v2.still = 1;
        model_.v2.maxspeed = 3;
        model_.v2.maxfanspeed = 3;
        model_.v2.res[0] = {64, 48};
        ModelPrivate& p = model_.priv;
        p.expoMin = 100;
        p.expoMax = 8000000;
        p.expoDef = 20000;
        p.maxBitDepth = 8;
        p.gainMin = 100;
        p.gainMax = 5000;
        p.defHdrThreshold = 11;
        ImplcfgOptions options;
        options.modelName = kName;
        options.tempTint = true;
        // The old PlBase was given a raw pointer to the old store, so it goes before cfg_ is
        // replaced.
        pl_.reset();
        // items is appended as it is and must bring its own separator, as in ";wb=rgb".
        cfg_ = std::make_unique<Implcfg>(options, ("json=" + path("cam.json") + items).c_str());
        pl_ = std::make_unique<PlBase>(&model_, cfg_.get());
        // Takes the address of pl_->resolution_, so pl_ has to exist by now.
        cam_ = std::make_unique<SettingsTransport>(&model_.v2, &pl_->resolution_);
        cam_->features = features;
        pl_->setTransport(cam_.get());
        pl_->PLNew(nullptr);
        // A failed ASSERT leaves only make, not the test that called it.
        ASSERT_NE(pl_->pipe8(), nullptr);
    }

    // The camera takes requests from now on.
    void ready()
    {
        pl_->ready_ = 1;
        // Drops whatever the setup itself sent, so the log starts with the setter under test.
        cam_->sent.clear();
    }

    PlPipe8& pipe() { return *pl_->pipe8(); }
    // The camera's image settings as they are now.
    PlImageParam image() { return pl_->image().snapshot().param; }
    // Tells only whether the key exists; storedInt throws when it is absent or not a number.
    bool stored(const std::string& key) { return cfg_->tree()->get_child_optional(key).has_value(); }
    int storedInt(const std::string& key) { return cfg_->tree()->get<int>(key); }

    // Members are destroyed from the last to the first, so pl_ goes before the store and the model
    // it points to.
    ModelEntry model_;
    std::unique_ptr<Implcfg> cfg_;
    std::unique_ptr<PlBase> pl_;
    std::unique_ptr<SettingsTransport> cam_;
};

}  // namespace pharnox::test
