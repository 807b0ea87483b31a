// BaseImpl: the numbered options behind put_Option and get_Option. A code is
// first sorted into the option it names (plain code, extended code, indexed
// code with its index, or the device-unit black level); codes that name no
// option are refused with E_INVALIDARG. The option rows below are walked by
// one dispatcher each way; the trigger mode is the row built so far, and
// every other option answers E_NOTIMPL until its row is added.
//
// Runs on the caller's thread under the camera object's lifecycle lock; the
// options that stop and restart the capture around their change refuse
// calls from the camera object's own worker threads (CheckWrongThread).
#include <cstdint>
#include <thread>

#include "camera/base_impl.h"
#include "camera/cam.h"
#include "params/pl_base.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

constexpr char kPutTag[] = "putOption";

// The forms a 32-bit option code takes.
enum class CodeForm { Unknown, Plain, Extended, Indexed, DeviceBlackLevel };

struct OptionCode {
    CodeForm form = CodeForm::Unknown;
    uint32_t option = 0;  // the code itself; for indexed codes its top byte alone
    uint32_t index = 0;   // the low 24 bits of an indexed code, else 0
};

constexpr uint32_t kLastPlain = 141;
constexpr uint32_t kFirstExtended = 0x1001;
constexpr uint32_t kLastExtended = 0x100E;
constexpr uint32_t kDeviceBlackLevel = 0x80000015u;
// Top bytes of the indexed codes: sequencer exposure and gain, event
// hardware, motor position, timed trigger low and high.
constexpr uint32_t kIndexedTops[] = {0x01000000u, 0x02000000u, 0x04000000u,
                                     0x10000000u, 0x20000000u, 0x40000000u};

// The device black level is recognised before the top byte is looked at;
// a code with any other non-zero top byte is the top byte's option or none.
OptionCode classifyOption(uint32_t code)
{
    if (code == kDeviceBlackLevel)
        return {CodeForm::DeviceBlackLevel, code, 0};
    const uint32_t top = code & 0xFF000000u;
    if (top != 0) {
        for (const uint32_t t : kIndexedTops) {
            if (top == t)
                return {CodeForm::Indexed, top, code & 0x00FFFFFFu};
        }
        return {};
    }
    if (code >= 1 && code <= kLastPlain)
        return {CodeForm::Plain, code, 0};
    if (code >= kFirstExtended && code <= kLastExtended)
        return {CodeForm::Extended, code, 0};
    return {};
}

// Codes inside the ranges above that name no option: plain codes without an
// option, and the extended codes that exist only without a camera handle.
constexpr uint32_t kNoOption[] = {3, 38, 60, 89, 0x1009, 0x100A, 0x100B, 0x100C};
// Codes that can be read but not written: the four get_Option answers
// itself (open status, EEPROM size, uptime, 0x1002) and two read-only values.
constexpr uint32_t kReadOnly[] = {59, 91, 121, 0x1002, 140, 141};

template <size_t N> bool listed(const uint32_t (&codes)[N], uint32_t code)
{
    for (const uint32_t c : codes) {
        if (c == code)
            return true;
    }
    return false;
}

// ---- Rows -------------------------------------------------------------------------

// What an option's row works with. locked: the caller holds the lifecycle
// lock; a worker thread that found it taken (a start or stop under way) may
// still change plain values but never restart capture.
struct OptionCall {
    BaseImpl& camera;
    Cam& transport;
    uint32_t index;
    bool locked;
};

using PutFn = HRESULT (*)(const OptionCall& call, int32_t value);
// Stage 1 of a read: false when the option does not exist on this camera.
using GateFn = bool (*)(const OptionCall& call);
// Stage 2 of a read: the value (out is never null here).
using ReadFn = HRESULT (*)(const OptionCall& call, int32_t* out);

struct OptionRow {
    uint32_t option;
    PutFn put;
    GateFn gate;  // null: every camera has the option
    ReadFn read;
};

// ERROR_BUSY as an HRESULT: a start or stop is under way.
constexpr HRESULT kBusy = HRESULT(0x800700AAu);

// The thread test of every option that restarts capture.
HRESULT restartRefusal(const OptionCall& call)
{
    const HRESULT hr = call.camera.CheckWrongThread();
    if (hr < 0)
        return hr;
    return call.locked ? S_OK : kBusy;
}

// Option 11, trigger mode: 0 video, 1 software, 2 external, 3 external with
// software triggers mixed in (kept as mode 2 with the mix flag), 4 the fourth
// mode of self-triggering models.
constexpr uint32_t kOptionTrigger = 0x0B;
constexpr uint8_t kModeSoftware = 1;
constexpr uint8_t kModeExternal = 2;
constexpr uint8_t kModeMixed = 3;
constexpr uint8_t kModeFourth = 4;
constexpr unsigned kFlagFourthTriggerMode = 54;
constexpr unsigned kFeatureTriggerMix = 1;

HRESULT putTrigger(const OptionCall& call, int32_t value)
{
    BaseImpl& self = call.camera;
    Cam& c = call.transport;
    if (value < 0 || value > kModeFourth || (value == kModeFourth && !self.modelFlag(kFlagFourthTriggerMode))) {
        PHARNOX_TRACE("%s: trigger, invalidarg, %d", kPutTag, value);
        return E_INVALIDARG;
    }
    uint8_t mode = uint8_t(value);
    uint8_t mix = 0;
    if (mode == kModeMixed) {
        const bool ioLines = self.modelEntry() != nullptr && self.modelEntry()->v2.iolines != 0;
        if (!ioLines || ((c.GetFeatures() >> kFeatureTriggerMix) & 1) == 0) {
            PHARNOX_TRACE("%s: trigger, mix not support", kPutTag);
            return E_NOTIMPL;
        }
        mode = kModeExternal;
        mix = 1;
    }
    const bool software = self.modelFlag(kFlagTriggerSoftware);
    const bool external = self.modelFlag(kFlagTriggerExternal);
    if (!software && !external) {
        // Without trigger hardware the frames are gated by the camera object.
        if (mode == kModeExternal) {
            PHARNOX_TRACE("%s: trigger, external not support", kPutTag);
            return E_NOTIMPL;
        }
        PHARNOX_TRACE("%s: simulated trigger", kPutTag);
    } else if (mode == kModeSoftware && !software) {
        PHARNOX_TRACE("%s: trigger, software not support", kPutTag);
        return E_NOTIMPL;
    } else if (mode == kModeExternal && !external) {
        PHARNOX_TRACE("%s: trigger, external not support", kPutTag);
        return E_NOTIMPL;
    }
    if (c.GetOpenFlag() == mode && (mode != kModeExternal || c.triggerMix() == mix)) {
        PHARNOX_TRACE("%s: trigger, sfalse, %d", kPutTag, value);
        return S_FALSE;
    }
    if (const HRESULT refused = restartRefusal(call); refused < 0)
        return refused;

    const uint8_t previous = c.GetOpenFlag();
    const HRESULT hr = self.restartAround([&](bool running) {
        self.CFrameRate::Reset();
        c.setTriggerMode(mode);
        c.setTriggerMix(mix);
        self.SetDdrRealtime();
        // The new mode is stored already; the transport is told which one
        // it leaves.
        if (running)
            c.bSetTriggerMode(previous);
    });
    if (hr < 0)
        return hr;
    PHARNOX_TRACE("%s: trigger, ok", kPutTag);
    return S_OK;
}

HRESULT readTrigger(const OptionCall& call, int32_t* out)
{
    const uint8_t mode = call.transport.GetOpenFlag();
    *out = mode == kModeExternal && call.transport.triggerMix() != 0 ? kModeMixed : mode;
    return S_OK;
}

constexpr OptionRow kOptionRows[] = {
    {kOptionTrigger, putTrigger, nullptr, readTrigger},
};

const OptionRow* findRow(uint32_t option)
{
    for (const OptionRow& row : kOptionRows) {
        if (row.option == option)
            return &row;
    }
    return nullptr;
}

}  // namespace

HRESULT BaseImpl::put_Option(uint32_t code, int32_t value)
{
    // Accessories have options of their own; none is built.
    if (isAccessory())
        return E_NOTIMPL;
    const OptionCode parts = classifyOption(code);
    if (parts.form == CodeForm::Unknown || listed(kNoOption, code) || listed(kReadOnly, code)) {
        PHARNOX_TRACE("%s: invalidarg, 0x%08x", kPutTag, code);
        return E_INVALIDARG;
    }
    const OptionRow* row = findRow(parts.option);
    if (row == nullptr || row->put == nullptr || cam() == nullptr)
        return E_NOTIMPL;
    // Options that restart capture do so under the lifecycle lock. A
    // capture thread only tries it (the stop under way may be joining it).
    const bool worker = onWorkerThread() || cam()->onReceiveThread();
    const LifecycleLock lock = lockLifecycle();
    if (!lock.owns_lock() && !worker)
        return lifecycleRefused(kPutTag);
    return row->put(OptionCall{*this, *cam(), parts.index, lock.owns_lock()}, value);
}

HRESULT BaseImpl::get_Option(uint32_t code, int32_t* value)
{
    if (isAccessory())
        return E_NOTIMPL;
    const OptionCode parts = classifyOption(code);
    if (parts.form == CodeForm::Unknown || listed(kNoOption, code))
        return E_INVALIDARG;
    const OptionRow* row = findRow(parts.option);
    if (row == nullptr || row->read == nullptr || cam() == nullptr)
        return E_NOTIMPL;
    const OptionCall call{*this, *cam(), parts.index, true};
    if (row->gate != nullptr && !row->gate(call))
        return E_NOTIMPL;
    if (value == nullptr)
        return E_POINTER;
    return row->read(call, value);
}

}  // namespace pharnox
