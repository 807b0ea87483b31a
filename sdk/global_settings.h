// The process-wide settings that tune the library without any call from the
// application: read once at start-up from the ini file beside the library and
// then from the values directly under the local machine's "SYSTEM" registry
// key (registry values override the ini file's). A few of them change at run
// time through the handle-less option and named-value calls.
#pragma once

#include <atomic>
#include <boost/property_tree/ptree_fwd.hpp>
#include <cstdint>
#include <string>

#include "pharnox.h"

namespace pharnox {

namespace plat {
class RegKey;
}

// DisableSIMD / DisableIPP act only when set to exactly this value, so that a
// stray non-zero value in a file never turns the vector code off.
inline constexpr uint32_t kDisableGuard = 0x0D15AB1Eu;

// The LogLevel value (number, or its hexadecimal text) that turns on verbose
// lines together with the extra trace of vendor requests and table builds.
inline constexpr uint32_t kHiddenLogLevel = 0x7a51e3u;

// A cooler target below -273.0 degC counts as unset: the model's own applies.
inline constexpr int32_t kTecTargetUnset = -2733;
inline constexpr int32_t kTecTargetMin = -2730;

inline constexpr int32_t kMaxGammaLow = 180;
inline constexpr int32_t kMaxGammaHigh = 400;

// A setting that run-time calls change while other threads read it: one whole
// relaxed load or store; a reader may see a change late.
template <typename T>
class RunTimeValue {
public:
    constexpr RunTimeValue(T v = T{}) : v_(v) {}
    RunTimeValue(const RunTimeValue& other) : v_(other.load()) {}
    RunTimeValue& operator=(const RunTimeValue& other)
    {
        store(other.load());
        return *this;
    }
    RunTimeValue& operator=(T v)
    {
        store(v);
        return *this;
    }
    T load() const { return v_.load(std::memory_order_relaxed); }
    void store(T v) { v_.store(v, std::memory_order_relaxed); }
    operator T() const { return load(); }

private:
    std::atomic<T> v_;
};

// One field per key, named after it, holding its default until a source sets
// it. Written by start-up before any export runs; the RunTimeValue fields also
// by GlobalOpton and DllWritePtr. The log switches (LogLevel, LogDefect,
// LogLut, DisableSIMD, DisableIPP, GigeDebug) act on LogFlags and Raw2 on the
// process-wide switch of sdk/process_facts.h; they have no field here.
struct DllCfgSettings {
    uint32_t FrameRateHistogramV2 = 0;
    bool CfgEEPROM = false;
    uint32_t AddrEEPROM = 0;
    std::string CfgIni;  // empty: no per-camera ini directory
    int32_t IspEnable = 0;
    int32_t CpuLatency = 0;
    uint32_t CpuPolicy = 1;
    uint8_t EnableDefect = 3;  // 1 hardware, 2 software, 3 both
    bool ZeroPadding = false;
    bool AssertRaw = false;
    uint32_t SlowUsbGrab = 0xFFFFFFFFu;  // ms before each USB block read; all ones: off
    uint32_t FrontEnd = 4;
    uint32_t BackEnd = 3;
    uint32_t RealTime = 0;
    uint32_t ThreadPriority = 1;
    bool IspGamma = true;
    bool IspMatrix = true;
    bool IspWB = true;
    bool PipelineMatrix = true;
    bool PipelineWB = true;
    bool ThisMatrix = true;
    bool TempTint = true;
    bool VFlip = false;
    bool HFlip = false;
    RunTimeValue<bool> TecFan{true};
    // Cooler targets in tenths of a degree Celsius; kTecTargetUnset: unset.
    RunTimeValue<int32_t> MinTecTarget{kTecTargetUnset};
    RunTimeValue<int32_t> MaxTecTarget{kTecTargetUnset};
    int32_t DefTecTarget = kTecTargetUnset;
    RunTimeValue<int32_t> MaxGamma{kMaxGammaLow};
    bool FlushTriggerSync = true;
    // Percentage of every USB model's own transfer block size; applied by
    // CfgUsbBlockSize once both sources are read.
    uint32_t UsbBlockSize = 100;
    RunTimeValue<bool> SupportWifi{false};
    bool PktfldrvRealtime = false;
    bool GvspCheckPacket = false;
    bool DisableCti = false;
    bool ReadMagewell = false;
    bool GigeBusy = false;
    bool DrvTime = false;
    RunTimeValue<uint16_t> GvcpRetry{0};   // 0: the network transport uses 4
    uint16_t GvcpTimeout = 0;  // 0: the network transport uses 15
    uint16_t GvcpResendTrigger = 5;
    uint16_t GvspWaitPercent = 1;
    RunTimeValue<uint16_t> GvcpLost{0};
    RunTimeValue<uint16_t> GvspLost{0};
    uint16_t GvspBlock = 0;
    bool GvspCatchup = true;
    uint16_t GvspForwardLost = 20;
    int32_t GvspTick01ms = 0;  // units of 0.1 ms
};

// The process-wide record.
DllCfgSettings& dllCfg();
// Back to the defaults (tests).
void resetDllCfgForTest();

// Applies the top-level keys of an ini file's tree, in the table's order.
void DllCfg(const boost::property_tree::ptree& tree);
// Applies the values directly under an open registry key, in the same order.
void DllCfgReg(const plat::RegKey& key);

// Scales the transfer block size of every USB model by percent, always from
// the model's own default, so applying it again never compounds.
void CfgUsbBlockSize(uint32_t percent);

// The handle-less form of Pharnox_put_Option.
HRESULT GlobalOpton(uint32_t code, int32_t value);
// The handle-less forms of DllReadPtr and DllWritePtr.
HRESULT GlobalReadNamed(const char* name, int32_t* out);
HRESULT GlobalWriteNamed(const char* name, int32_t value);

}  // namespace pharnox
