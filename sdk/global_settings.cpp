// Applying the global settings from either source, key by key in one fixed
// order, with their range rules and trace lines.
#include "sdk/global_settings.h"

#include <strings.h>

#include <boost/property_tree/ptree.hpp>

#include "sdk/cpu_policy.h"
#include "sdk/log.h"
#include "sdk/model_registry.h"
#include "sdk/process_facts.h"
#include "sdk/settings_source.h"

namespace pharnox {

DllCfgSettings& dllCfg()
{
    // Built on first use: start-up reaches it from the load hook, which may run
    // before this file's namespace-scope initialisers. Never destroyed: the
    // library's threads may still read it while the process exits.
    static DllCfgSettings& settings = *new DllCfgSettings;
    return settings;
}

// Assigns into the existing object, so references obtained from dllCfg() stay valid. The log flags
// and Raw2 live outside the record and keep their values.
void resetDllCfgForTest()
{
    dllCfg() = DllCfgSettings{};
}

namespace {

constexpr char kTag[] = "DllCfg";
// The kAny values span the whole type, for keys that have no range rule of their own.
constexpr uint32_t kAnyU = 0xFFFFFFFFu;
constexpr int32_t kAnyLow = INT32_MIN;
constexpr int32_t kAnyHigh = INT32_MAX;

const char* boolText(bool on)
{
    return on ? "true" : "false";
}

// The first argument of updateLogFlags holds the bits to set and the second the bits to clear, as
// the GigeDebug switch in applyAll shows. Levels 3 and 4 are the same; an unlisted number, 0
// included, leaves the flags as they were.
void applyLogLevelNumber(uint32_t level)
{
    switch (level) {
    case 1:
        updateLogFlags(kLogError, 0x8200);
        break;
    case 2:
        updateLogFlags(kLogDebug, 0x8100);
        break;
    case 3:
    case 4:
        updateLogFlags(kLogVerbose, 0x300);
        break;
    case kHiddenLogLevel:
        updateLogFlags(kLogVerbose | kLogExtraTrace, 0x300);
        break;
    default:
        break;
    }
}

// The numeric reading goes first and ends the search even when it matches no level: a LogLevel of
// 7 changes nothing, and the text is not tried.
void applyLogLevel(const CfgSource& src)
{
    if (const auto level = CfgReadUInt(src, "LogLevel", 0, kAnyU)) {
        applyLogLevelNumber(*level);
        return;
    }
    const auto text = CfgReadStr(src, "LogLevel");
    if (!text)
        return;
    // Case does not matter here: "Error" and "ERROR" both give level 1.
    if (strcasecmp(text->c_str(), "error") == 0)
        applyLogLevelNumber(1);
    else if (strcasecmp(text->c_str(), "debug") == 0)
        applyLogLevelNumber(2);
    else if (strcasecmp(text->c_str(), "verbose") == 0)
        applyLogLevelNumber(3);
    else if (strcasecmp(text->c_str(), "0x7a51e3") == 0)
        applyLogLevelNumber(kHiddenLogLevel);
}

// Without a value the field keeps what it had, so the registry pass replaces only the keys it
// holds. The cast narrows for the 16-bit fields, so max must fit the field, as 32767 does for
// GvspBlock. traceFormat must take the tag, the key and the number.
template <typename Field>
void readUInt(const CfgSource& src, const char* key, uint32_t min, uint32_t max, Field& field,
              const char* traceFormat = "%s: %s = %u")
{
    const auto value = CfgReadUInt(src, key, min, max);
    if (!value)
        return;
    field = Field(*value);
    PHARNOX_TRACE(traceFormat, kTag, key, unsigned(*value));
}

template <typename Field>
void readInt(const CfgSource& src, const char* key, int32_t min, int32_t max, Field& field)
{
    const auto value = CfgReadInt(src, key, min, max);
    if (!value)
        return;
    field = *value;
    PHARNOX_TRACE("%s: %s = %d", kTag, key, int(*value));
}

// A template because the targets are both plain bool and RunTimeValue<bool> fields.
template <typename Field>
void readBool(const CfgSource& src, const char* key, Field& field)
{
    const auto value = CfgReadBool(src, key);
    if (!value)
        return;
    field = *value;
    PHARNOX_TRACE("%s: %s = %d", kTag, key, int(*value));
}

// FrontEnd, BackEnd and RealTime have their own lower-case trace lines.
void readCounted(const CfgSource& src, const char* key, uint32_t min, uint32_t max, uint32_t& field,
                 const char* traceFormat)
{
    const auto value = CfgReadUInt(src, key, min, max);
    if (!value)
        return;
    field = *value;
    // Unlike the format of readUInt, this one takes only the tag and the number; the key's name is
    // already in its text.
    PHARNOX_TRACE(traceFormat, kTag, int(*value));
}

// Whole degrees in the source; tenths in the field. Below -273 degC the key
// is ignored. Values whose tenfold does not fit the field are clamped first.
void readTecTarget(const CfgSource& src, const char* key, RunTimeValue<int32_t>* runTime, int32_t* plain)
{
    // Exactly one of runTime and plain must be given: plain is written through whenever runTime is
    // null. A key of -273 gives -2730 and is kept; -274 would give -2740, so the field stays as it
    // was.
    const auto value = CfgReadInt(src, key, kAnyLow, kAnyHigh);
    if (!value || double(*value) * 10.0 < double(kTecTargetMin))
        return;
    // Multiplied in 64 bits so that it cannot overflow: 300000000 gives 3000000000, which is cut
    // to 2147483647.
    const int32_t tenths = int32_t(std::min<int64_t>(int64_t(*value) * 10, kAnyHigh));
    if (runTime)
        runTime->store(tenths);
    else
        *plain = tenths;
    // Shows the whole degrees of the source, not the tenths just stored.
    PHARNOX_TRACE("%s: %s = %d", kTag, key, int(*value));
}

// As with LogLevel, a number is tried before the text, but here the words must match in case:
// "both" is refused. A refused word is logged as an error and the field keeps its value.
void applyEnableDefect(const CfgSource& src, uint8_t& field)
{
    if (const auto value = CfgReadUInt(src, "EnableDefect", 0, kAnyU)) {
        field = uint8_t(*value);
        PHARNOX_TRACE("%s: EnableDefect = %u", kTag, unsigned(field));
        return;
    }
    const auto text = CfgReadStr(src, "EnableDefect");
    if (!text)
        return;
    if (*text == "Hardware")
        field = 1;
    else if (*text == "Software")
        field = 2;
    else if (*text == "Both")
        field = 3;
    else {
        PHARNOX_LOG_ERROR("%s: EnableDefect, bad, %s", kTag, text->c_str());
        return;
    }
    PHARNOX_TRACE("%s: EnableDefect = %u", kTag, unsigned(field));
}

// Only kDisableGuard acts, and it only clears the bit. A different value in the registry therefore
// does not bring back what the ini file turned off.
void applyDisable(const CfgSource& src, const char* key, uint32_t allowedBit)
{
    const auto value = CfgReadUInt(src, key, 0, kAnyU);
    if (!value || *value != kDisableGuard)
        return;
    updateLogFlags(0, allowedBit);
    PHARNOX_TRACE("%s: %s", kTag, key);
}

// Runs once per source, the ini file first and then the registry, on the same record, so the later
// source wins key by key. LogLevel comes first so that the trace lines of the keys after it
// already follow the new level.
void applyAll(const CfgSource& src)
{
    DllCfgSettings& s = dllCfg();

    applyLogLevel(src);
    // Can only switch the detail on: 0 is ignored, so a registry 0 does not undo an ini 1. LogLut
    // works the same way.
    if (const auto v = CfgReadUInt(src, "LogDefect", 0, kAnyU); v && *v != 0) {
        updateLogFlags(kLogDefectDetail, 0);
        PHARNOX_TRACE("%s: LogDefect = %u", kTag, unsigned(*v));
    }
    if (const auto v = CfgReadUInt(src, "LogLut", 0, kAnyU); v && *v != 0) {
        updateLogFlags(kLogLutDetail, 0);
        PHARNOX_TRACE("%s: LogLut = %u", kTag, unsigned(*v));
    }
    readUInt(src, "FrameRateHistogramV2", 0, kAnyU, s.FrameRateHistogramV2);
    if (const auto v = CfgReadBool(src, "CfgEEPROM")) {
        s.CfgEEPROM = *v;
        PHARNOX_TRACE("%s: CfgEEPROM = %s", kTag, boolText(*v));
    }
    // Tests the stored field, not this source's own key, so the registry can supply AddrEEPROM
    // when the ini file turned CfgEEPROM on.
    if (s.CfgEEPROM)
        readUInt(src, "AddrEEPROM", 0, kAnyU, s.AddrEEPROM);
    if (auto v = CfgReadStr(src, "CfgIni")) {
        s.CfgIni = std::move(*v);
        // Printed from the field because the string has just been moved out of v.
        PHARNOX_TRACE("%s: CfgIni = %s", kTag, s.CfgIni.c_str());
    }
    applyDisable(src, "DisableSIMD", kFlagSimdAllowed);
    applyDisable(src, "DisableIPP", kFlagIppAllowed);
    readInt(src, "IspEnable", -1, 1, s.IspEnable);
    if (const auto v = CfgReadInt(src, "CpuLatency", kAnyLow, kAnyHigh))
        s.CpuLatency = *v;
    readUInt(src, "CpuPolicy", 0, 2, s.CpuPolicy);
    // Acts at once instead of being stored, so a true in both sources makes the request twice.
    // False does nothing.
    if (const auto v = CfgReadBool(src, "SetPreciseTimer"); v && *v) {
        PHARNOX_TRACE("%s: SetPreciseTimer = %d", kTag, 1);
        SetPreciseTimer();
    }
    applyEnableDefect(src, s.EnableDefect);
    readBool(src, "ZeroPadding", s.ZeroPadding);
    readBool(src, "AssertRaw", s.AssertRaw);
    readUInt(src, "SlowUsbGrab", 0, kAnyU, s.SlowUsbGrab);
    readCounted(src, "FrontEnd", 2, 1024, s.FrontEnd, "%s: frontend = %d");
    readCounted(src, "BackEnd", 2, 1024, s.BackEnd, "%s: backend = %d");
    readCounted(src, "RealTime", 0, 2, s.RealTime, "%s: realtime = %d");
    readUInt(src, "ThreadPriority", 0, 2, s.ThreadPriority);
    if (const auto v = CfgReadBool(src, "Raw2")) {
        Raw2 = *v ? 1 : 0;
        PHARNOX_TRACE("%s: raw2 = %s", kTag, boolText(*v));
    }
    readBool(src, "IspGamma", s.IspGamma);
    readBool(src, "IspMatrix", s.IspMatrix);
    readBool(src, "IspWB", s.IspWB);
    readBool(src, "PipelineMatrix", s.PipelineMatrix);
    readBool(src, "PipelineWB", s.PipelineWB);
    readBool(src, "ThisMatrix", s.ThisMatrix);
    readBool(src, "TempTint", s.TempTint);
    readBool(src, "VFlip", s.VFlip);
    readBool(src, "HFlip", s.HFlip);
    readBool(src, "TecFan", s.TecFan);
    // The position of the null argument follows the field's type: the first two targets are
    // RunTimeValue fields that GlobalOpton can also change, while DefTecTarget is a plain integer.
    readTecTarget(src, "MinTecTarget", &s.MinTecTarget, nullptr);
    readTecTarget(src, "MaxTecTarget", &s.MaxTecTarget, nullptr);
    readTecTarget(src, "DefTecTarget", nullptr, &s.DefTecTarget);
    readInt(src, "MaxGamma", kMaxGammaLow, kMaxGammaHigh, s.MaxGamma);
    readBool(src, "FlushTriggerSync", s.FlushTriggerSync);
    // Only stored here: start-up scales the block sizes once, after both
    // sources, so an ini value and a registry value never compound.
    if (const auto v = CfgReadUInt(src, "UsbBlockSize", 0, kAnyU))
        s.UsbBlockSize = *v;
    readBool(src, "SupportWifi", s.SupportWifi);
    readBool(src, "PktfldrvRealtime", s.PktfldrvRealtime);
    readBool(src, "GvspCheckPacket", s.GvspCheckPacket);
    readBool(src, "DisableCti", s.DisableCti);
    readBool(src, "ReadMagewell", s.ReadMagewell);
    readBool(src, "GigeBusy", s.GigeBusy);
    readBool(src, "DrvTime", s.DrvTime);
    // The range starts at 2, so a configured value cannot be mistaken for the default 0, which
    // leaves the choice to the network transport. GvcpTimeout, from 3 up, works the same way.
    readUInt(src, "GvcpRetry", 2, 8, s.GvcpRetry, "%s: %s = %hu");
    readUInt(src, "GvcpTimeout", 3, 75, s.GvcpTimeout, "%s: %s = %hu");
    readUInt(src, "GvcpResendTrigger", 0, 10, s.GvcpResendTrigger, "%s: %s = %hu");
    readUInt(src, "GvspWaitPercent", 0, 100, s.GvspWaitPercent, "%s: %s = %hu");
    readUInt(src, "GvcpLost", 0, 10000, s.GvcpLost, "%s: %s = %hu");
    readUInt(src, "GvspLost", 0, 10000, s.GvspLost, "%s: %s = %hu");
    readUInt(src, "GvspBlock", 0, 32767, s.GvspBlock, "%s: %s = %hu");
    readBool(src, "GvspCatchup", s.GvspCatchup);
    readUInt(src, "GvspForwardLost", 10, 50, s.GvspForwardLost, "%s: %s = %hu");
    readInt(src, "GvspTick01ms", kAnyLow, kAnyHigh, s.GvspTick01ms);
    // Works in both directions, unlike LogDefect and LogLut: true sets the bit and false clears
    // it, so a registry false undoes an ini true.
    if (const auto v = CfgReadBool(src, "GigeDebug")) {
        updateLogFlags(*v ? kLogGigeDetail : 0, *v ? 0 : kLogGigeDetail);
        PHARNOX_TRACE("%s: GigeDebug = %d", kTag, int(*v));
    }
}

}  // namespace

void DllCfg(const boost::property_tree::ptree& tree)
{
    applyAll(IniCfgSource(tree));
}

// Must run after DllCfg for registry values to override those of the ini file.
void DllCfgReg(const plat::RegKey& key)
{
    applyAll(RegCfgSource(key));
}

// Takes the final UsbBlockSize, once both sources are applied. 10 and 1000 are still accepted; 9
// and 1001 are ignored without a trace line, and so is 100, which asks for no scaling.
void CfgUsbBlockSize(uint32_t percent)
{
    if (percent == 100 || percent < 10 || percent > 1000)
        return;
    PHARNOX_TRACE("%s: %u", "CfgUsbBlockSize", percent);
    modelRegistry().scaleUsbBlockSizes(percent);
}

}  // namespace pharnox
