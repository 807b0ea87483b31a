// Loading and saving every image setting of the pipeline through the
// camera's settings store, with the defaults and ranges of each key.
#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "pipeline/pl_pipe.h"
#include "pipeline/pl_settings.h"
#include "sdk/global_settings.h"

namespace pharnox {
namespace {

// Moves the pipeline's settings block between memory and the key-value store. PL_Load starts from
// the current block, overwrites it with stored values limited to the ranges of the model and
// resolution, then publishes it in two steps, first to the pipeline under aeMutex and then to the
// shared image settings, and rebuilds the tables last. PL_Save takes one snapshot and writes it
// back. The helpers give both directions the same key names, and values kept in another form in
// memory, such as gains, rotation and tone curve, must be converted in opposite ways by the two.
std::string keyWithNumber(const char* base, unsigned n)
{
    // The longest result, "ExposureTime" with a ten-digit number, takes 23 bytes with its
    // terminator; snprintf would cut a longer one short rather than overrun.
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s%u", base, n);
    return buf;
}

// "ExposureTime%d" where the model keeps exposure limits per resolution.
template <typename T> std::string exposureKey(const PlPipe<T>* pipe)
{
    // Resolution 2 gives "ExposureTime2". Load and save both build the key here, so each
    // resolution finds its own time again.
    if (pipe->model->priv.exposureTable)
        return keyWithNumber("ExposureTime", pipe->resolution);
    return "ExposureTime";
}

// The constants below fill this by position, so the member order must stay left, top, right,
// bottom.
struct RectKeys {
    const char* left;
    const char* top;
    const char* right;
    const char* bottom;
};
constexpr RectKeys kAeKeys{"AERectLeft", "AERectTop", "AERectRight", "AERectBottom"};
constexpr RectKeys kAwbKeys{"AWBRectLeft", "AWBRectTop", "AWBRectRight", "AWBRectBottom"};
constexpr RectKeys kAbbKeys{"ABBRectLeft", "ABBRectTop", "ABBRectRight", "ABBRectBottom"};

PlRect loadRect(PlSettings& s, const RectKeys& k)
{
    // Each edge falls back separately to the default rectangle, which spans 40% to 60% of the
    // width and height: columns 400 to 600 of an image 1000 wide. Stored edges are not clamped.
    return {s.GetIntDef(k.left, kRelRectDefault.left), s.GetIntDef(k.top, kRelRectDefault.top),
            s.GetIntDef(k.right, kRelRectDefault.right), s.GetIntDef(k.bottom, kRelRectDefault.bottom)};
}

void saveRect(PlSettings& s, const RectKeys& k, const PlRect& r)
{
    s.PutInt(k.left, r.left);
    s.PutInt(k.top, r.top);
    s.PutInt(k.right, r.right);
    s.PutInt(k.bottom, r.bottom);
}

// A colour 0x00BBGGRR; bit 31 marks it as set. Anything in bits 24..30 is not a colour.
uint32_t pseudoColour(uint32_t v)
{
    // 0x80FF0000 is kept with its mark, while 0x01FF0000 becomes 0, which is not set.
    return (v & 0x7F000000u) ? 0 : v;
}

void setFlag(uint32_t& flags, uint32_t bit, bool on)
{
    flags = on ? (flags | bit) : (flags & ~bit);
}

}  // namespace

template <typename T> void PL_Load(PlPipe<T>* pipe)
{
    PlSettings* store = pipe->Implcfg;
    // Without a store the block stays as it is, but the tables are still built at the end.
    if (store) {
        PlSettings& s = *store;
        // The block as it is now, filled from the store, then handed back
        // whole: the automatic-exposure part to this pipeline, the rest to the
        // camera's image settings.
        PlImageState image;
        PlParam p = settingsBlockOf(pipe, &image);
        const ModelEntry& m = *pipe->model;
        const uint64_t flags = m.v2.flags;
        const bool mono = pipe->isMono();
        const bool gainRange = pipe->hasGainRange();

        if (!mono) {
            const uint32_t video = s.GetUInt("VideoDemosaic", 0);
            const uint32_t still = s.GetUInt("StillDemosaic", 0);
            // An unknown method falls back to 0 instead of being clamped to the nearest valid one:
            // 7 gives 0, not 4.
            p.VideoDemosaic = uint8_t(video > 4 ? 0 : video);
            p.StillDemosaic = uint8_t(still > 4 ? 0 : still);
        }
        p.AeEnable = s.GetUIntRange("AutoExposureEnable", s.aeDefault(), 0, 1);
        p.AeTarget = s.GetUChar("AutoExposureTarget", 120, 16, 220);
        const uint8_t percent = s.GetUChar("AePercent", 0, 0, 100);
        // The getter limits the value to 100, and 100 then turns into 0, so the field stays within
        // 0 to 99.
        p.AePercent = percent >= 100 ? 0 : percent;
        if (pipe->caps.antiShutter)
            p.AntiShutter = s.GetUChar("AntiShutterEffect", m.priv.defAntiShutter, 0, 1);
        // The default and range come from pipe->ae, so the exposure limits must be in place before
        // loading.
        p.ExpoTime = s.GetUIntRange(exposureKey(pipe), pipe->ae.expoDef, pipe->ae.expoMin, pipe->ae.expoMax);
        if (gainRange)
            p.AeGain = s.GetUShort("ExposureAGain", m.priv.gainDef, m.priv.gainMin, m.priv.gainMax);
        if (mono) {
            // The key carries the format number, so format 3 reads "BBG3". The level may not
            // exceed the largest sample value and goes into all three channels; PL_Save does not
            // write this key.
            const uint16_t level =
                s.GetUShort(keyWithNumber("BBG", pipe->format), 0, 0, uint16_t(pipe->sampleMax()));
            p.BlackLevel = {level, level, level};
            // Mono models get fixed neutral colour values instead of stored ones, and PL_Save
            // leaves out the matching keys.
            p.WhiteBalanceTemp = 6503;
            p.WhiteBalanceTint = 1000;
            p.Hue = 0;
            p.Saturation = 128;
            p.Brightness = 0;
            p.MonochromeEnable = 1;
            p.AwbContinuous = 0;
        } else {
            if (s.tempTintMode()) {
                p.WhiteBalanceTemp = s.GetInt("WhiteBalanceTemp", 6503, 2000, 15000);
                p.WhiteBalanceTint = s.GetInt("WhiteBalanceTint", 1000, 200, 2500);
            } else {
                // The store keeps gains centred on 0, memory keeps them centred on 128: -127, 0
                // and 127 become 1, 128 and 255. PL_Save subtracts the 128 again.
                image.WbGain[0] = s.GetInt("WBGainR", 0, -127, 127) + 128;
                image.WbGain[1] = s.GetInt("WBGainG", 0, -127, 127) + 128;
                image.WbGain[2] = s.GetInt("WBGainB", 0, -127, 127) + 128;
            }
            p.Hue = s.GetInt("Hue", 0, -180, 180);
            p.Saturation = s.GetInt("Saturation", 128, 0, 255);
            p.Brightness = s.GetInt("Brightness", 0, -255, 255);
            p.MonochromeEnable = s.GetUChar("MonochromeEnable", 0, 0, 1);
            p.AwbContinuous = s.GetIntDef("AwbContinuous", 0);
        }
        p.Contrast = s.GetInt("Contrast", 0, -255, 255);
        // The max keeps the range valid when MaxGamma is configured below 20.
        p.Gamma = s.GetInt("Gamma", 100, 20, std::max<int32_t>(20, dllCfg().MaxGamma));
        p.MirrorDirection = s.GetUChar("MirrorDirection", 0, 0, 3);
        if (gainRange)
            p.AePolicy = s.GetUChar("AePolicy", p.AePolicy, 0, 3);
        // From here several defaults are the block's present values, so a missing key leaves the
        // setting alone, whereas a missing "Contrast" resets it to 0.
        p.AeThreshold = s.GetUIntRange("AeThreshold", p.AeThreshold, 2, 15);
        p.AeThldTrigger = s.GetUIntRange("AeThldTrigger", p.AeThldTrigger, 2, 64);
        p.ExpoTimeDamp = s.GetUShort("ExpoTimeDamp", p.ExpoTimeDamp, 0, 1000);
        p.ExpoGainDamp = s.GetUShort("ExpoGainDamp", p.ExpoGainDamp, 0, 1000);
        p.Overexposure = s.GetUShort("Overexposure", p.Overexposure, 0, 1000);
        p.AERect = loadRect(s, kAeKeys);
        p.AWBRect = loadRect(s, kAwbKeys);
        p.ABBRect = loadRect(s, kAbbKeys);
        p.HZ50 = s.GetUChar("HZ50", p.HZ50, 0, 2);
        setFlag(p.PlFlags, kPlNegative, s.GetUChar("Negative", (p.PlFlags & kPlNegative) ? 1 : 0, 0, 1) != 0);
        if (flags & kModelLowNoise)
            setFlag(p.PlFlags, kPlLowNoise, s.GetUChar("LowNoise", m.priv.defLowNoise ? 1 : 0, 0, 1) != 0);
        if (flags & (kModelCg | kModelCg3)) {
            const uint8_t top = (flags & (kModelCg3 | kModelCg3b)) ? 2 : 1;
            // The model's default is capped as well, because a getter's default need not lie
            // within the range the model offers.
            const uint8_t cg = s.GetUChar("CG", std::min<uint8_t>(m.priv.defConversionGain, top), 0, top);
            // Mode 0 clears both bits, 1 sets kPlCg0 and 2 sets kPlCg1. As the top is at most 2,
            // the two are never set together here.
            setFlag(p.PlFlags, kPlCg0, (cg & 1) != 0);
            setFlag(p.PlFlags, kPlCg1, (cg & 2) != 0);
        }
        const int32_t rotate = s.GetIntDef("Rotate", 0);
        // The old rotation is cleared first, so an angle other than 90, 180 or 270, such as 45,
        // means no rotation.
        p.PlFlags &= ~kPlRotateMask;
        if (rotate == 90)
            p.PlFlags |= kPlRotate90;
        else if (rotate == 180)
            p.PlFlags |= kPlRotate180;
        else if (rotate == 270)
            p.PlFlags |= kPlRotate270;
        // A missing key selects curve 2; only a stored 0 leaves both tone bits clear.
        const uint8_t tone = s.GetUChar("ToneMapping", 2, 0, 2);
        p.PlFlags &= ~(kPlToneMap1 | kPlToneMap2);
        if (tone == 1)
            p.PlFlags |= kPlToneMap1;
        else if (tone == 2)
            p.PlFlags |= kPlToneMap2;
        p.DefectT1 = s.GetUChar("DefectT1", 0, 0, 100);
        p.DefectT2 = s.GetUChar("DefectT2", 0, 0, 100);
        p.PseudoStart = pseudoColour(s.GetUInt("PseudoStart", 0));
        p.PseudoEnd = pseudoColour(s.GetUInt("PseudoEnd", 0));
        p.PseudoEnable = s.GetPseudoEnable();

        {
            // Settings and working state change under one hold of the mutex, so the exposure
            // control cannot pair a new setting with an old applied time, gain or threshold.
            std::lock_guard<std::mutex> guard(pipe->aeMutex);
            pipe->param = p;
            pipe->ae.appliedTime = p.ExpoTime;
            if (gainRange)
                pipe->ae.appliedGain = p.AeGain;
            pipe->ae.threshold = p.AeThreshold;
        }
        // Asked before the update so that the store is not called from inside the settings
        // callback.
        const bool tempTint = s.tempTintMode();
        pipe->settings->update([&](PlImageState& st) {
            if (tempTint) {
                adoptImageBlock(st, p, true);
            } else {
                st.param = p;
                // The RGB gains are not part of PlParam, so assigning the block does not carry
                // them and they are copied separately.
                st.WbGain = image.WbGain;
            }
        });
    }
    // Comes after both parts are published, since the tables have to match the loaded values.
    RebuildTables(pipe);
}

template <typename T> void PL_Save(PlPipe<T>* pipe)
{
    if (!pipe || !pipe->Implcfg)
        return;
    PlSettings& s = *pipe->Implcfg;
    const uint64_t flags = pipe->modelFlags();
    const bool mono = pipe->isMono();
    const bool gainRange = pipe->hasGainRange();
    // One copy of each part: what automatic exposure changes as frames pass
    // under its mutex, the image settings under theirs.
    PlImageState image;
    const PlParam p = settingsBlockOf(pipe, &image);
    const uint8_t aeTarget = p.AeTarget;
    const uint32_t aeEnable = p.AeEnable, expoTime = p.ExpoTime;
    const uint16_t aeGain = p.AeGain;
    const std::array<int32_t, 3>& wbGain = image.WbGain;

    if (!mono) {
        s.PutUChar("VideoDemosaic", p.VideoDemosaic);
        s.PutUChar("StillDemosaic", p.StillDemosaic);
    }
    s.PutUChar("AutoExposureTarget", aeTarget);
    s.PutUInt("AutoExposureEnable", aeEnable);
    s.PutUChar("AePercent", p.AePercent);
    if (pipe->caps.antiShutter)
        s.PutUChar("AntiShutterEffect", p.AntiShutter);
    s.PutUInt(exposureKey(pipe), expoTime);
    if (gainRange)
        s.PutUShort("ExposureAGain", aeGain);
    if (!mono) {
        if (s.tempTintMode()) {
            s.PutInt("WhiteBalanceTemp", p.WhiteBalanceTemp);
            s.PutInt("WhiteBalanceTint", p.WhiteBalanceTint);
        } else {
            s.PutInt("WBGainR", wbGain[0] - 128);
            s.PutInt("WBGainG", wbGain[1] - 128);
            s.PutInt("WBGainB", wbGain[2] - 128);
        }
        s.PutInt("Hue", p.Hue);
        s.PutInt("Saturation", p.Saturation);
        s.PutInt("Brightness", p.Brightness);
        s.PutUChar("MonochromeEnable", p.MonochromeEnable);
        s.PutInt("AwbContinuous", p.AwbContinuous);
    }
    s.PutInt("Contrast", p.Contrast);
    s.PutInt("Gamma", p.Gamma);
    s.PutUChar("MirrorDirection", p.MirrorDirection);
    if (gainRange)
        s.PutUChar("AePolicy", p.AePolicy);
    s.PutUInt("AeThreshold", p.AeThreshold);
    s.PutUInt("AeThldTrigger", p.AeThldTrigger);
    s.PutUShort("ExpoTimeDamp", p.ExpoTimeDamp);
    s.PutUShort("ExpoGainDamp", p.ExpoGainDamp);
    s.PutUShort("Overexposure", p.Overexposure);
    // The measuring rectangles the user set, as the pixels they cover now.
    const RectKeys* rectKeys[3] = {&kAeKeys, mono ? nullptr : &kAwbKeys, &kAbbKeys};
    for (int which = 0; which < 3; ++which) {
        const std::optional<PlRect> px = rectKeys[which] ? userMeasuringRect(pipe, which) : std::nullopt;
        // With no rectangle from the user nothing is written, so the store keeps whatever it holds
        // under those four keys.
        if (!px)
            continue;
        const PlRect rel = RectToRel(pipe, *px);
        {
            // The mutex covers only the field update, not the store calls after it. The pipeline
            // and the store receive the same relative values.
            std::lock_guard<std::mutex> guard(pipe->aeMutex);
            pipe->measuringRectFields(which).rel = rel;
        }
        saveRect(s, *rectKeys[which], rel);
    }
    s.PutUChar("HZ50", p.HZ50);
    s.PutUChar("Negative", (p.PlFlags & kPlNegative) ? 1 : 0);
    if (flags & kModelLowNoise)
        s.PutUChar("LowNoise", (p.PlFlags & kPlLowNoise) ? 1 : 0);
    const uint32_t rot = p.PlFlags & kPlRotateMask;
    // Turns the flag back into the degrees that PL_Load recognises; no flag gives 0.
    s.PutInt("Rotate", (rot & kPlRotate90) ? 90 : (rot & kPlRotate180) ? 180 : (rot & kPlRotate270) ? 270 : 0);
    // kPlToneMap1 is tested first because it wins where both bits are set. Writing 0 for no curve
    // matters, as a missing key would load as curve 2.
    s.PutUChar("ToneMapping", (p.PlFlags & kPlToneMap1) ? 1 : (p.PlFlags & kPlToneMap2) ? 2 : 0);
    if (flags & kModelCg)
        s.PutUChar("CG", uint8_t(((p.PlFlags & kPlCg1) ? 2 : 0) + ((p.PlFlags & kPlCg0) ? 1 : 0)));
    s.PutUChar("DefectT1", p.DefectT1);
    s.PutUChar("DefectT2", p.DefectT2);
    s.PutUInt("PseudoStart", p.PseudoStart);
    s.PutUInt("PseudoEnd", p.PseudoEnd);
    // The narrowing loses nothing for the documented values, -1 to 26.
    s.PutPseudoEnable(int16_t(p.PseudoEnable));
}

// The bodies are visible only in this file, so both sample widths are instantiated here for
// callers elsewhere to link to.
template void PL_Load<uint8_t>(PlPipe<uint8_t>*);
template void PL_Load<uint16_t>(PlPipe<uint16_t>*);
template void PL_Save<uint8_t>(PlPipe<uint8_t>*);
template void PL_Save<uint16_t>(PlPipe<uint16_t>*);

}  // namespace pharnox
