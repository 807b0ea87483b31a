// BaseImpl: the numbered options behind put_Option and get_Option. A code is
// first sorted into the option it names (plain code, extended code, indexed
// code with its index, or the device-unit black level); codes that name no
// option are refused with E_INVALIDARG. The option rows below are walked by
// one dispatcher each way: a write runs the row's gate, range, value check,
// compare, stopped-only or restart step and apply, in that order; a read
// runs the row's gate, then its value. Options whose row is not built
// answer E_NOTIMPL.
//
// Runs on the caller's thread under the camera object's lifecycle lock; the
// options that stop and restart the capture around their change refuse
// calls from the camera object's own worker threads (CheckWrongThread).
#include <algorithm>
#include <cstdint>
#include <thread>

#include "camera/base_impl.h"
#include "camera/cam.h"
#include "camera/filter_wheel.h"
#include "camera/option_row.h"
#include "camera/lens_controller.h"
#include "imaging/pixel_format.h"
#include "params/implcfg.h"
#include "params/pl_base.h"
#include "pipeline/pl_pipe.h"
#include "sdk/process_facts.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

constexpr char kPutTag[] = "putOption";
constexpr char kAccessoryTag[] = "putAccessoryOption";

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

}  // namespace

// The camera-object fields options own, reached by the rows below.
struct OptionAccess {
    static uint32_t& noFrameTimeout(BaseImpl& b) { return b.noFrameTimeout_; }
    static uint8_t& histogramFlag(BaseImpl& b) { return b.histogramFlag_; }
    static uint8_t& callbackThread(BaseImpl& b) { return b.useCallbackThread_; }
    static uint8_t& hwEvent(BaseImpl& b) { return b.hwEvent_; }
    static int32_t triggerCredit(BaseImpl& b) { return b.triggerCredit_.load(); }
    static HRESULT flush(BaseImpl& b, uint32_t flags) { return b.flushLocked(flags); }
    static void applyWorkerPriority(BaseImpl& b) { b.applyWorkerPriority(); }
    // Pull-mode records holding an image that waits to be pulled.
    static uint32_t backBuffersInUse(BaseImpl& b)
    {
        std::lock_guard<std::mutex> lock(b.poolMutex_);
        return uint32_t(b.readyFrames_.size());
    }
};

namespace {

// The thread test of every option that restarts capture.
HRESULT restartRefusal(const OptionCall& call)
{
    const HRESULT hr = call.camera.CheckWrongThread();
    if (hr < 0)
        return hr;
    return call.locked ? S_OK : BaseImpl::kBusy;
}

constexpr unsigned kFlagHwEvents = 42;
constexpr unsigned kFeatureDelays = 9;
constexpr unsigned kFeatureSequencer = 28;
constexpr unsigned kFeatureTimedTrigger = 31;

// ---- Capture and delivery ------------------------------------------------------

HRESULT checkNoFrameTimeout(const OptionCall&, int32_t& v)
{
    return v == 0 || v == 1 || v >= 500 ? S_OK : E_INVALIDARG;
}

// Raw output: 0 processed, 1 raw, -1 raw in its second form.
int64_t currentRaw(const OptionCall& c)
{
    const ImplcfgSwitches& s = c.camera.cfg()->switches();
    return s.raw == 0 ? 0 : (s.rawneg != 0 ? -1 : 1);
}

HRESULT checkRaw(const OptionCall&, int32_t& v)
{
    v = std::clamp(v, -1, 1);
    if (v == 1 && Raw2 != 0)
        v = -1;
    return S_OK;
}

HRESULT putRaw(const OptionCall& c, int32_t v)
{
    ImplcfgSwitches& s = c.camera.cfg()->switches();
    // Between the two raw forms only the form changes, also while running;
    // switching raw on or off reshapes the output, which a start sets up.
    if (!(s.raw != 0 && v != 0) && c.camera.started()) {
        PHARNOX_TRACE("%s: raw, unexpected", kPutTag);
        return E_UNEXPECTED;
    }
    s.raw = v != 0 ? 1 : 0;
    s.rawneg = v < 0 ? 1 : 0;
    return S_OK;
}

// Event hardware: type 0 is the event thread's switch, the others the
// device's event sources.
constexpr uint32_t kHwEventTypes[] = {0x4000, 0x4001, 0x4002, 0x4003, 0x4004, 0xF001};

bool hwEventType(uint32_t type)
{
    return type == 0 || std::find(std::begin(kHwEventTypes), std::end(kHwEventTypes), type) != std::end(kHwEventTypes);
}

HRESULT putHwEvent(const OptionCall& c, int32_t v)
{
    if (!hwEventType(c.index))
        return E_INVALIDARG;
    if (c.index == 0) {
        if (c.camera.started()) {
            PHARNOX_TRACE("%s: event hardware, unexpected", kPutTag);
            return E_UNEXPECTED;
        }
        OptionAccess::hwEvent(c.camera) = v != 0 ? 1 : 0;
        return S_OK;
    }
    return c.transport.bSetHwEvent(uint16_t(c.index), v != 0 ? 1 : 0, 0);
}

HRESULT readHwEvent(const OptionCall& c, int32_t* out)
{
    if (c.index == 0) {
        *out = OptionAccess::hwEvent(c.camera);
        return S_OK;
    }
    const HRESULT hr = c.transport.GetHwEvent(uint16_t(c.index));
    if (hr < 0)
        return hr;
    *out = hr != 0 ? 1 : 0;
    return S_OK;
}

// ---- Output format and geometry ------------------------------------------------

bool deeperThan8(const OptionCall& c)
{
    return c.model().priv.maxBitDepth > 8;
}

constexpr const char* kOutputNames[] = {"rgb24", "rgb48", "rgb32", "gray8", "gray16", "rgb64"};

HRESULT checkRgb(const OptionCall& c, int32_t& v)
{
    if ((v == 1 || v == 4 || v == 5) && !deeperThan8(c))
        return E_NOTIMPL;
    if ((v == 3 || v == 4) && !c.flag(kFlagMono))
        return E_NOTIMPL;
    return S_OK;
}

// The software binning byte: factor in the low nibble, method above it.
HRESULT CheckBinning(const OptionCall& c, int32_t& v)
{
    const uint32_t factor = uint32_t(v) & 0x0F;
    const uint32_t method = uint32_t(v) & 0xF0;
    if (factor == 1) {
        v = 1;
        return S_OK;
    }
    if (factor < 2 || factor > 8)
        return E_INVALIDARG;
    switch (method) {
    case 0x00:
        v = int32_t(factor);
        return S_OK;
    case 0x80:
        v &= 0xFF;
        return S_OK;
    case 0x40:
        if (!c.camera.rawOutput())
            return E_NOTIMPL;
        v &= 0xFF;
        return S_OK;
    default:
        return E_INVALIDARG;
    }
}

uint32_t pipelineFlags(const OptionCall& c)
{
    return c.params.hasPipeline() ? c.params.imageFlags() : 0;
}

HRESULT readRotate(const OptionCall& c, int32_t* out)
{
    if (!c.params.hasPipeline())
        return E_UNEXPECTED;
    const uint32_t f = pipelineFlags(c);
    *out = (f & kPlRotate90) != 0 ? 90 : (f & kPlRotate180) != 0 ? 180 : (f & kPlRotate270) != 0 ? 270 : 0;
    return S_OK;
}

// Option 24: a turn that swaps width and height changes the frame size, so
// a running capture restarts around it; other turns apply at once.
HRESULT putRotate(const OptionCall& call, int32_t value)
{
    if (value != 0 && value != 90 && value != 180 && value != 270) {
        PHARNOX_TRACE("%s: rotate, invalidarg, %d", kPutTag, value);
        return E_INVALIDARG;
    }
    int32_t current = -1;  // unknown without a pipeline
    if (readRotate(call, &current) < 0)
        current = -1;
    const auto sideways = [](int32_t degrees) { return degrees == 90 || degrees == 270; };
    HRESULT applied = S_OK;
    if (sideways(value) != sideways(current)) {
        if (const HRESULT refused = restartRefusal(call); refused < 0)
            return refused;
        const HRESULT hr = call.camera.restartAround([&](bool) { applied = call.params.SetRotate(value); });
        if (applied < 0)
            return applied;
        if (hr < 0)
            return hr;
    } else if (applied = call.params.SetRotate(value); applied < 0) {
        return applied;
    }
    PHARNOX_TRACE("%s: rotate, ok", kPutTag);
    return S_OK;
}

// ---- Pixel format and bit depth ---------------------------------------------------

HRESULT applyPixelFormat(const OptionCall& c, int32_t v)
{
    // Inside a restart only the worker threads are stopped: the device keeps
    // streaming and the camera stays started, so the new pipeline is built
    // and the device's mode set up again here, at once (the restart then
    // writes the region again). A stopped camera keeps the format for its
    // next start, which sets the device up (frame grabbers take it at once).
    c.params.PutPixelFormat(uint8_t(v), c.camera.started());
    return S_OK;
}

// Option 26: a format the camera offers. While running it must also be
// offered at the current resolution, as the restarted stream uses it at
// once; a stopped camera settles the format at its next start.
HRESULT checkPixelFormat(const OptionCall& c, int32_t& v)
{
    const uint8_t f = uint8_t(v);
    if (c.params.supported_[f] == 0) {
        PHARNOX_TRACE("%s: pixel format, not support, %d(%s)", kPutTag, v, PixelFormatNames[f]);
        return E_NOTIMPL;
    }
    if (c.params.supportedCount_ < 2)
        return S_FALSE;  // nothing to switch between
    if (c.camera.started() && !c.params.checkepf(f, c.params.resolution_)) {
        PHARNOX_TRACE("%s: checkepf failed, pixelformat = %s, res = %hhu", kPutTag, PixelFormatNames[f],
                      c.params.resolution_.load());
        return E_NOTIMPL;
    }
    return S_OK;
}

// Option 6: 0 asks for 8-bit data, anything else for the deepest raw format
// the camera offers at the current resolution. The value becomes the
// chosen format, which the write then compares and applies.
struct DepthCandidate {
    unsigned bit;
    uint8_t format;
};
constexpr DepthCandidate kDeepestFirst[] = {{15, 4}, {14, 3}, {13, 2}, {53, 12}, {33, 10}, {55, 13}, {12, 1}, {57, 19}};
constexpr unsigned kFlagRaw8 = 31;
constexpr unsigned kFlagGmcy8 = 32;

HRESULT selectBitDepth(const OptionCall& c, int32_t& v)
{
    if (v == 0) {
        if (!c.flag(kFlagRaw8) && !c.flag(kFlagGmcy8))
            return E_INVALIDARG;
        v = c.flag(kFlagRaw8) ? 0 : 9;
        return S_OK;
    }
    for (const DepthCandidate& d : kDeepestFirst) {
        if (c.flag(d.bit) && c.params.checkepf(d.format, c.params.resolution_)) {
            v = d.format;
            return S_OK;
        }
    }
    return E_INVALIDARG;
}

int64_t currentPixelFormat(const OptionCall& c)
{
    return c.params.pixelFormat_;
}

// Option 42: 0 RGB, anything else BGR; a pipeline takes it at once, a new
// one from the stored byte.
HRESULT checkByteOrder(const OptionCall&, int32_t& v)
{
    v = v != 0 ? 1 : 0;
    return S_OK;
}

HRESULT applyByteOrder(const OptionCall& c, int32_t v)
{
    PHARNOX_TRACE("%s: %d", "SetByteOrder", v);
    c.params.SetByteOrder(uint8_t(v));
    return S_OK;
}

// ---- Trigger mode ---------------------------------------------------------------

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
        if (!ioLines || !call.feature(kFeatureTriggerMix)) {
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

// ---- Delays, timed triggers, sequencer ---------------------------------------------

// Exposure and line delays: which of the transport's four kept values.
enum Delay { kExpoPre, kExpoPost, kLinePre, kLinePost };

template <Delay D> HRESULT putDelay(const OptionCall& c, int32_t v)
{
    Cam& t = c.transport;
    const uint32_t u = uint32_t(v);
    HRESULT hr;
    switch (D) {
    case kExpoPre: hr = t.bSetExpoPreDelay(u); break;
    case kExpoPost: hr = t.bSetExpoPostDelay(u); break;
    case kLinePre: hr = t.bSetLinePreDelay(u); break;
    default: hr = t.bSetLinePostDelay(u); break;
    }
    if (hr >= 0) {
        uint32_t d[4] = {t.expoPreDelay(), t.expoPostDelay(), t.linePreDelay(), t.linePostDelay()};
        d[D] = u;
        t.setDelays(d[0], d[1], d[2], d[3]);
    }
    return hr;
}

template <Delay D> HRESULT readDelay(const OptionCall& c, int32_t* out)
{
    const Cam& t = c.transport;
    const uint32_t d[4] = {t.expoPreDelay(), t.expoPostDelay(), t.linePreDelay(), t.linePostDelay()};
    *out = int32_t(d[D]);
    return S_OK;
}

bool timedTriggerReadable(const OptionCall& c)
{
    return c.feature(kFeatureSeqTimestamp) || c.feature(kFeatureSeqTimestampMode);
}

HRESULT timedTriggerIndex(const OptionCall& c)
{
    return c.index < c.params.timedTriggerTimes_.size() ? S_OK : E_INVALIDARG;
}

// Only the low half of an entry is written; the high half is cleared.
// An index outside the list stores nothing.
HRESULT putTimedTriggerLow(const OptionCall& c, int32_t v)
{
    if (c.index >= c.params.timedTriggerTimes_.size())
        return E_INVALIDARG;
    c.params.timedTriggerTimes_[c.index] = uint32_t(v);
    return S_OK;
}

// Sent when the camera is ready; before that the start sends the stored mode.
HRESULT putModeSeqTimestamp(const OptionCall& c, int32_t v)
{
    PHARNOX_TRACE("%s: %hhu", "SetModeSeqTimestamp", uint8_t(v));
    c.params.seqTimestampMode_ = uint8_t(v);
    return c.params.ready_ != 0 ? c.transport.bSetModeSeqTimestamp(uint8_t(v)) : S_FALSE;
}

template <unsigned Shift> HRESULT readTimedTrigger(const OptionCall& c, int32_t* out)
{
    *out = int32_t(uint32_t(c.params.timedTriggerTimes_[c.index] >> Shift));
    return S_OK;
}

HRESULT readSequencerOnOff(const OptionCall& c, int32_t* out)
{
    uint8_t on = 0;
    const HRESULT hr = c.transport.GetSequencerOnOff(&on);
    if (hr < 0)
        return hr;
    *out = on != 0 ? 1 : 0;
    return S_OK;
}

HRESULT readScanDirection(const OptionCall& c, int32_t* out)
{
    uint8_t direction = 0;
    const HRESULT hr = c.transport.GetScanDirection(&direction);
    *out = direction;
    return hr;
}

bool preciseGate(const OptionCall& c)
{
    return c.flag(kFlagPreciseFrameRate);
}

// Precise frame rate: the range is the device's, known only from the
// transport.
HRESULT checkPrecise(const OptionCall& c, int32_t& v)
{
    const uint32_t reported = c.transport.GetMinPrecise();
    const int64_t min = reported != 0 ? reported : 1;
    const int64_t max = c.params.GetPreciseMax();
    if (v < min || v > max) {
        PHARNOX_TRACE("%s: precise framerate, out of range, %d, [%lld, %lld]", kPutTag, v, (long long)min,
                      (long long)max);
        return E_INVALIDARG;
    }
    return S_OK;
}

// Options 45 and 46 put the speed under the precise frame rate and
// bandwidth from here on.
HRESULT putPrecise(const OptionCall& c, int32_t v)
{
    const PlBase::SettingsLock settings = c.params.lockSettings();
    c.params.bandwidthSpeed_ = 1;
    return c.params.SetPreciseLoose(uint32_t(v));
}

HRESULT putBandwidth(const OptionCall& c, int32_t v)
{
    const PlBase::SettingsLock settings = c.params.lockSettings();
    c.params.bandwidthSpeed_ = 1;
    return c.params.SetBandwidthLoose(uint8_t(v));
}

bool bandwidthGate(const OptionCall& c)
{
    return preciseGate(c) && (c.camera.modelFlags() & kFrameGrabberMask) == 0;
}

HRESULT runningOnly(const OptionCall& c)
{
    return c.camera.started() ? S_OK : E_UNEXPECTED;
}

// Low byte 1 on with data, 2 data only, 0 none; while a calibration
// capture runs, its progress in the higher bytes.
template <CalibKindId K> HRESULT readCalibStatus(const OptionCall& c, int32_t* out)
{
    if (!c.params.hasPipeline())
        return E_UNEXPECTED;
    *out = int32_t(c.params.GetCalibStatus(K));
    return S_OK;
}

// ---- Sequencer steps ---------------------------------------------------------------

constexpr uint32_t kSequencerStepMax = 255;

bool sequencerGate(const OptionCall& c)
{
    return c.feature(kFeatureSequencer);
}

bool sequencerGainGate(const OptionCall& c)
{
    return c.params.gainRange() && sequencerGate(c);
}

HRESULT checkSequencerTime(const OptionCall& c, int32_t& v)
{
    const bool inRange = v >= 0 && uint32_t(v) >= c.params.expoMin_ && uint32_t(v) <= c.params.expoMax_;
    return c.index <= kSequencerStepMax && inRange ? S_OK : E_INVALIDARG;
}

HRESULT checkSequencerGain(const OptionCall& c, int32_t& v)
{
    if (c.index > kSequencerStepMax) {
        PHARNOX_TRACE("%s: sequencer expogain, index out of range, %u", kPutTag, c.index);
        return E_INVALIDARG;
    }
    const ModelPrivate& m = c.model().priv;
    if (v < m.gainMin || v > m.gainMax) {
        PHARNOX_TRACE("%s: sequencer expogain, out of range, %u, [%hu, %hu]", kPutTag, uint32_t(v), m.gainMin,
                      m.gainMax);
        return E_INVALIDARG;
    }
    return S_OK;
}

HRESULT putSequencerTime(const OptionCall& c, int32_t v)
{
    return c.index == 0 ? c.params.SetExpoTime(uint32_t(v)) : c.params.SetSequencerExpotime(c.index, uint32_t(v));
}

HRESULT putSequencerGain(const OptionCall& c, int32_t v)
{
    return c.index == 0 ? c.camera.put_ExpoAGain(uint16_t(v)) : c.params.SetSequencerExpogain(c.index, uint16_t(v));
}

HRESULT sequencerStepReadable(const OptionCall& c)
{
    return c.index <= kSequencerStepMax ? S_OK : E_INVALIDARG;
}

// Step 0 reads the pipeline's exposure; the others their kept entry.
template <bool Gain> HRESULT readSequencerStep(const OptionCall& c, int32_t* out)
{
    if (c.index == 0) {
        return c.params.onPipe([&](auto* pipe) {
            std::lock_guard<std::mutex> lock(pipe->aeMutex);
            *out = Gain ? int32_t(pipe->param.AeGain) : int32_t(pipe->param.ExpoTime);
            return S_OK;
        });
    }
    const size_t i = c.index - 1;
    const size_t n = Gain ? c.params.sequencerGains_.size() : c.params.sequencerTimes_.size();
    if (i >= n)
        return E_INVALIDARG;
    *out = Gain ? int32_t(c.params.sequencerGains_[i]) : int32_t(c.params.sequencerTimes_[i]);
    return S_OK;
}

// ---- Auto-focus state ------------------------------------------------------------

bool autoFocusLens(const OptionCall& c) { return c.flag(kFlagAutoFocusLens); }

HRESULT afControllerPresent(const OptionCall& c)
{
    return c.camera.afController() != nullptr ? S_OK : E_NOTIMPL;
}

// ---- The table ------------------------------------------------------------------------

template <typename T> constexpr int32_t i32(T v) { return int32_t(v); }

const OptionRow kOptionRows[] = {
    // Capture and delivery.
    {.option = 0x01, .name = "noframe timeout", .check = checkNoFrameTimeout,
     .current = [](const OptionCall& c) -> int64_t { return OptionAccess::noFrameTimeout(c.camera); },
     .apply = [](const OptionCall& c, int32_t v) { OptionAccess::noFrameTimeout(c.camera) = uint32_t(v); return S_OK; },
     .read = [](const OptionCall& c, int32_t* o) { *o = i32(OptionAccess::noFrameTimeout(c.camera)); return S_OK; }},
    {.option = 0x02, .name = "thread priority", .ranged = true, .min = 0, .max = 3,
     .current = [](const OptionCall& c) -> int64_t { return c.params.threadPriority_; },
     .apply = [](const OptionCall& c, int32_t v) {
         c.params.SetPriority(v);
         OptionAccess::applyWorkerPriority(c.camera);
         return S_OK;
     },
     .read = [](const OptionCall& c, int32_t* o) { *o = c.params.threadPriority_; return S_OK; }},
    {.option = 0x04, .name = "raw", .check = checkRaw, .current = currentRaw, .apply = putRaw,
     .read = [](const OptionCall& c, int32_t* o) { *o = i32(currentRaw(c)); return S_OK; }},
    {.option = 0x05, .name = "histogram",
     .apply = [](const OptionCall& c, int32_t v) { OptionAccess::histogramFlag(c.camera) = v != 0; return S_OK; },
     .read = [](const OptionCall& c, int32_t* o) { *o = OptionAccess::histogramFlag(c.camera); return S_OK; }},
    {.option = 0x11, .name = "framerate", .ranged = true, .min = 0, .max = 63,
     .apply = [](const OptionCall& c, int32_t v) { c.camera.CFrameRate::SetLimit(uint32_t(v)); return S_OK; },
     .read = [](const OptionCall& c, int32_t* o) {
         auto lock = c.camera.CFrameRate::lock();
         *o = i32(c.camera.CFrameRate::limit());
         return S_OK;
     }},
    {.option = 0x16, .name = "multithread",
     .current = [](const OptionCall& c) -> int64_t { return c.params.multithread_ != 0 ? 1 : 0; },
     .running = WhenRunning::StoppedOnly,
     .apply = [](const OptionCall& c, int32_t v) { c.params.multithread_ = v != 0 ? 1 : 0; return S_OK; },
     .read = [](const OptionCall& c, int32_t* o) { *o = c.params.multithread_; return S_OK; }},
    {.option = 0x2B, .name = "nopacket timeout", .ranged = true, .min = 500, .max = INT32_MAX,
     .current = [](const OptionCall& c) -> int64_t { return c.transport.noPacketTimeout(); },
     .apply = [](const OptionCall& c, int32_t v) { c.transport.setNoPacketTimeout(v); return S_OK; },
     .read = [](const OptionCall& c, int32_t* o) { *o = c.transport.noPacketTimeout(); return S_OK; }},
    {.option = 0x30, .name = "callback thread",
     .current = [](const OptionCall& c) -> int64_t { return OptionAccess::callbackThread(c.camera); },
     .running = WhenRunning::StoppedOnly,
     .apply = [](const OptionCall& c, int32_t v) { OptionAccess::callbackThread(c.camera) = uint8_t(v); return S_OK; },
     .read = [](const OptionCall& c, int32_t* o) { *o = OptionAccess::callbackThread(c.camera); return S_OK; }},
    {.option = 0x31, .name = "frontend deque length", .ranged = true, .min = 2, .max = 1024,
     .current = [](const OptionCall& c) -> int64_t { return c.camera.frontEnd(); },
     .running = WhenRunning::StoppedOnly,
     .apply = [](const OptionCall& c, int32_t v) { c.camera.setFrontEnd(uint32_t(v)); return S_OK; },
     .read = [](const OptionCall& c, int32_t* o) { *o = i32(c.camera.frontEnd()); return S_OK; }},
    {.option = 0x41, .name = "backend deque length", .ranged = true, .min = 2, .max = 1024,
     .current = [](const OptionCall& c) -> int64_t { return c.camera.backEnd(); },
     .running = WhenRunning::StoppedOnly,
     .apply = [](const OptionCall& c, int32_t v) { c.camera.setBackEnd(uint32_t(v)); return S_OK; },
     .read = [](const OptionCall& c, int32_t* o) { *o = i32(c.camera.backEnd()); return S_OK; }},
    {.option = 0x3D, .name = "flush",
     .check = [](const OptionCall&, int32_t& v) { return (v & 3) != 0 ? S_OK : E_INVALIDARG; },
     .apply = [](const OptionCall& c, int32_t v) { return OptionAccess::flush(c.camera, uint32_t(v) & 3); },
     .readCheck = [](const OptionCall&) { return E_INVALIDARG; }},
    {.option = 0x3E, .name = "frame backlog",
     .read = [](const OptionCall& c, int32_t* o) {
         auto lock = c.camera.CFrameRate::lock();
         const int64_t backlog = int64_t(c.camera.CFrameRate::inCount()) - c.camera.CFrameRate::outCount();
         *o = backlog > 0 ? i32(backlog) : 0;
         return S_OK;
     }},
    {.option = 0x46, .name = "back buffers in use",
     .read = [](const OptionCall& c, int32_t* o) { *o = i32(OptionAccess::backBuffersInUse(c.camera)); return S_OK; }},
    {.option = 0x45, .name = "trigger credit",
     .read = [](const OptionCall& c, int32_t* o) { *o = OptionAccess::triggerCredit(c.camera); return S_OK; }},
    {.option = 0x84, .name = "front overflow",
     .read = [](const OptionCall& c, int32_t* o) { *o = i32(c.camera.frontOverflow()); return S_OK; }},
    {.option = 0x85, .name = "back overflow",
     .read = [](const OptionCall& c, int32_t* o) { *o = i32(c.camera.backOverflow()); return S_OK; }},
    {.option = 0x78, .name = "zero padding",
     .current = [](const OptionCall& c) -> int64_t { return c.params.zeroPadding_; },
     .apply = [](const OptionCall& c, int32_t v) { c.params.zeroPadding_ = uint8_t(v); return S_OK; },
     .read = [](const OptionCall& c, int32_t* o) { *o = c.params.zeroPadding_; return S_OK; }},
    {.option = 0x04000000, .name = "event hardware",
     .gate = [](const OptionCall& c) { return c.flag(kFlagHwEvents); }, .apply = putHwEvent,
     .getGate = [](const OptionCall& c) { return c.flag(kFlagHwEvents); },
     .readCheck = [](const OptionCall& c) { return hwEventType(c.index) ? S_OK : E_INVALIDARG; },
     .read = readHwEvent},

    // Output format and geometry.
    {.option = 0x06, .name = "bitdepth", .gate = deeperThan8, .check = selectBitDepth, .current = currentPixelFormat,
     .running = WhenRunning::Restart, .apply = applyPixelFormat, .getGate = deeperThan8,
     .read = [](const OptionCall& c, int32_t* o) {
         const uint8_t f = c.params.pixelFormat_;
         *o = f < kPixelFormatCount && FormatBitDepth[f] > 8 ? 1 : 0;
         return S_OK;
     }},
    {.option = 0x0C, .name = "rgb", .ranged = true, .min = 0, .max = 5, .check = checkRgb,
     .current = [](const OptionCall& c) -> int64_t { return c.params.outputFormat_; },
     .running = WhenRunning::StoppedOnly,
     .apply = [](const OptionCall& c, int32_t v) {
         PHARNOX_TRACE("%s: rgb = %d(%s)", kPutTag, v, kOutputNames[v]);
         c.params.SetRGB(uint32_t(v));
         return S_OK;
     },
     .read = [](const OptionCall& c, int32_t* o) { *o = i32(c.params.outputFormat_); return S_OK; }},
    {.option = 0x17, .name = "binning", .check = CheckBinning,
     .current = [](const OptionCall& c) -> int64_t { return c.transport.binning(); },
     .running = WhenRunning::Restart,
     .apply = [](const OptionCall& c, int32_t v) { c.transport.setBinning(uint8_t(v)); return S_OK; },
     .read = [](const OptionCall& c, int32_t* o) { *o = c.transport.binning(); return S_OK; }},
    {.option = 0x18, .name = "rotate", .apply = putRotate, .read = readRotate},
    {.option = 0x1A, .name = "pixel format", .ranged = true, .min = 0, .max = int64_t(kPixelFormatCount) - 1,
     .check = checkPixelFormat, .current = currentPixelFormat, .running = WhenRunning::Restart,
     .apply = applyPixelFormat,
     .read = [](const OptionCall& c, int32_t* o) { *o = c.params.pixelFormat_; return S_OK; }},
    {.option = 0x23, .name = "upside down",
     .current = [](const OptionCall& c) -> int64_t { return c.params.upsideDown_; },
     .running = WhenRunning::StoppedOnly,
     .apply = [](const OptionCall& c, int32_t v) { c.params.upsideDown_ = uint8_t(v); return S_OK; },
     .read = [](const OptionCall& c, int32_t* o) { *o = c.params.upsideDown_; return S_OK; }},
    {.option = 0x2A, .name = "byteorder", .check = checkByteOrder,
     .current = [](const OptionCall& c) -> int64_t { return c.params.GetByteOrder(); },
     .running = WhenRunning::Restart, .apply = applyByteOrder,
     .read = [](const OptionCall& c, int32_t* o) { *o = c.params.GetByteOrder(); return S_OK; }},
    {.option = 0x7A, .name = "bitrange", .gate = [](const OptionCall& c) { return c.feature(kFeatureBitRange); },
     .ranged = true, .min = 0, .max = 8, .current = [](const OptionCall& c) -> int64_t { return c.params.bitRange_; },
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetBitRange(uint8_t(v)); },
     .getGate = [](const OptionCall& c) { return c.feature(kFeatureBitRange); },
     .read = [](const OptionCall& c, int32_t* o) { *o = c.params.bitRange_; return S_OK; }},

    // Calibrated corrections: each status is the pipeline's.
    {.option = 0x1B, .name = "ffc status",
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetFfcStatus(v); },
     .read = readCalibStatus<CalibKindId::kFfc>},
    {.option = 0x1D, .name = "dfc status",
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetDfcStatus(v); },
     .read = readCalibStatus<CalibKindId::kDfc>},
    {.option = 0x67, .name = "fpnc status",
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetFpncStatus(v); },
     .read = readCalibStatus<CalibKindId::kFpnc>},

    // Auto focus (its mode and the lens state are with the processing options).
    {.option = 0x27, .name = "af state", .getGate = autoFocusLens, .readCheck = afControllerPresent,
     .read = [](const OptionCall& c, int32_t* o) { *o = c.camera.afController()->result(); return S_OK; }},

    // Trigger, timing and sequencer.
    {.option = kOptionTrigger, .name = "trigger", .apply = putTrigger, .read = readTrigger},
    {.option = 0x2D, .name = "precise framerate", .gate = preciseGate, .check = checkPrecise,
     .current = [](const OptionCall& c) -> int64_t { return c.params.precise_; }, .apply = putPrecise,
     .getGate = preciseGate,
     .read = [](const OptionCall& c, int32_t* o) { *o = i32(c.params.precise_); return S_OK; }},
    {.option = 0x2E, .name = "bandwidth", .gate = bandwidthGate, .ranged = true, .min = 1, .max = 100,
     .current = [](const OptionCall& c) -> int64_t { return c.params.bandwidth_; }, .apply = putBandwidth,
     .getGate = bandwidthGate,
     .read = [](const OptionCall& c, int32_t* o) { *o = c.params.bandwidth_; return S_OK; }},
    {.option = 0x2C, .name = "maximum precise framerate", .getGate = preciseGate, .readCheck = runningOnly,
     .read = [](const OptionCall& c, int32_t* o) { *o = i32(c.params.GetPreciseMax()); return S_OK; }},
    {.option = 0x32, .name = "minimum precise framerate", .getGate = preciseGate, .readCheck = runningOnly,
     .read = [](const OptionCall& c, int32_t* o) {
         const uint32_t min = c.transport.GetMinPrecise();
         *o = i32(min == 0 ? 1 : min);
         return S_OK;
     }},
    {.option = 0x4E, .name = "exposure pre delay", .gate = [](const OptionCall& c) { return c.feature(kFeatureDelays); },
     .apply = putDelay<kExpoPre>, .getGate = [](const OptionCall& c) { return c.feature(kFeatureDelays); },
     .read = readDelay<kExpoPre>},
    {.option = 0x4F, .name = "exposure post delay", .gate = [](const OptionCall& c) { return c.feature(kFeatureDelays); },
     .apply = putDelay<kExpoPost>, .getGate = [](const OptionCall& c) { return c.feature(kFeatureDelays); },
     .read = readDelay<kExpoPost>},
    {.option = 0x52, .name = "line pre delay", .gate = [](const OptionCall& c) { return c.feature(kFeatureDelays); },
     .apply = putDelay<kLinePre>, .getGate = [](const OptionCall& c) { return c.feature(kFeatureDelays); },
     .read = readDelay<kLinePre>},
    {.option = 0x53, .name = "line post delay", .gate = [](const OptionCall& c) { return c.feature(kFeatureDelays); },
     .apply = putDelay<kLinePost>, .getGate = [](const OptionCall& c) { return c.feature(kFeatureDelays); },
     .read = readDelay<kLinePost>},
    {.option = 0x51, .name = "autoexpo trigger",
     .current = [](const OptionCall& c) -> int64_t { return c.params.aeInTrigger_; },
     .apply = [](const OptionCall& c, int32_t v) { c.params.aeInTrigger_ = uint8_t(v); return S_OK; },
     .read = [](const OptionCall& c, int32_t* o) { *o = c.params.aeInTrigger_; return S_OK; }},
    {.option = 0x75, .name = "trigger cancel mode", .gate = [](const OptionCall& c) { return c.feature(24); },
     .current = [](const OptionCall& c) -> int64_t { return c.params.triggerCancelMode_; },
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetTriggerCancelMode(uint8_t(v)); },
     .getGate = [](const OptionCall& c) { return c.feature(24); },
     .read = [](const OptionCall& c, int32_t* o) { *o = c.params.triggerCancelMode_; return S_OK; }},
    {.option = 0x7B, .name = "mode seq timestamp", .gate = timedTriggerReadable,
     .current = [](const OptionCall& c) -> int64_t { return c.params.seqTimestampMode_; },
     .apply = putModeSeqTimestamp, .getGate = timedTriggerReadable,
     .read = [](const OptionCall& c, int32_t* o) { *o = c.params.seqTimestampMode_; return S_OK; }},
    {.option = 0x7C, .name = "timed trigger num",
     .gate = [](const OptionCall& c) { return c.feature(kFeatureTimedTrigger); },
     .check = [](const OptionCall&, int32_t& v) { return v >= 0 ? S_OK : E_INVALIDARG; },
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetTimedTriggerNum(uint32_t(v)); },
     .getGate = timedTriggerReadable,
     .read = [](const OptionCall& c, int32_t* o) { *o = i32(c.params.timedTriggerTimes_.size()); return S_OK; }},
    {.option = 0x20000000, .name = "timed trigger low",
     .gate = [](const OptionCall& c) { return c.feature(kFeatureTimedTrigger); }, .apply = putTimedTriggerLow,
     .getGate = timedTriggerReadable, .readCheck = timedTriggerIndex, .read = readTimedTrigger<0>},
    {.option = 0x40000000, .name = "timed trigger high",
     .gate = [](const OptionCall& c) { return c.feature(kFeatureTimedTrigger); },
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetTimedTriggerHigh(c.index, uint32_t(v)); },
     .getGate = timedTriggerReadable,
     .readCheck = timedTriggerIndex, .read = readTimedTrigger<32>},
    {.option = 0x74, .name = "reset seq timestamp",
     .gate = [](const OptionCall& c) { return c.feature(kFeatureSeqTimestamp); },
     .apply = [](const OptionCall& c, int32_t v) { return c.transport.bResetSeqTimestamp(uint32_t(v)); },
     .readCheck = [](const OptionCall& c) { return c.feature(kFeatureSeqTimestamp) ? E_NOTIMPL : E_INVALIDARG; }},
    {.option = 0x87, .name = "line length",
     .current = [](const OptionCall& c) -> int64_t { return c.transport.GetLineLength(); },
     .running = WhenRunning::RunningOnly,
     .apply = [](const OptionCall& c, int32_t v) { return c.transport.bSetLineLength(uint32_t(v)); },
     .getGate = [](const OptionCall& c) { return c.transport.GetLineLength() != 0; },
     .read = [](const OptionCall& c, int32_t* o) { *o = i32(c.transport.GetLineLength()); return S_OK; }},
    {.option = 0x88, .name = "scan direction",
     .apply = [](const OptionCall& c, int32_t v) { return c.transport.bSetScanDirection(uint8_t(v)); },
     .read = readScanDirection},
    {.option = 0x77, .name = "line time", .getGate = [](const OptionCall& c) { return c.transport.GetLineTime() != 0; },
     .read = [](const OptionCall& c, int32_t* o) { *o = i32(c.transport.GetLineTime()); return S_OK; }},
    {.option = 0x33, .name = "sequencer onoff",
     .gate = [](const OptionCall& c) { return c.feature(kFeatureSequencer); },
     .apply = [](const OptionCall& c, int32_t v) { return c.transport.bSetSequencerOnOff(v != 0 ? 1 : 0); },
     .getGate = [](const OptionCall& c) { return c.feature(kFeatureSequencer); }, .read = readSequencerOnOff},
    // Sequencer: step count, then each step's exposure time and gain (step 0 is the main exposure).
    {.option = 0x34, .name = "sequencer number", .gate = sequencerGate, .ranged = true, .min = 1, .max = 255,
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetSequencerNumber(uint32_t(v)); },
     .getGate = sequencerGate,
     .read = [](const OptionCall& c, int32_t* o) { *o = i32(c.params.sequencerTimes_.size() + 1); return S_OK; }},
    {.option = 0x01000000, .name = "sequencer expotime", .gate = sequencerGate, .check = checkSequencerTime,
     .apply = putSequencerTime, .getGate = sequencerGate, .readCheck = sequencerStepReadable,
     .read = readSequencerStep<false>},
    {.option = 0x02000000, .name = "sequencer expogain", .gate = sequencerGainGate, .check = checkSequencerGain,
     .apply = putSequencerGain, .getGate = sequencerGainGate, .readCheck = sequencerStepReadable,
     .read = readSequencerStep<true>},
};

const OptionRow* findRow(uint32_t option)
{
    for (const OptionRow& row : captureOptionRows()) {
        if (row.option == option)
            return &row;
    }
    for (const OptionRow& row : processingOptionRows()) {
        if (row.option == option)
            return &row;
    }
    return nullptr;
}

// The walk of a write: gate, range, check, compare, stopped-only or
// restart, apply.
HRESULT putRow(const OptionRow& row, const OptionCall& call, int32_t value)
{
    if (row.apply == nullptr)
        return E_NOTIMPL;
    if (row.gate != nullptr && !row.gate(call)) {
        PHARNOX_TRACE("%s: %s, notimpl", kPutTag, row.name);
        return E_NOTIMPL;
    }
    if (row.ranged && (value < row.min || value > row.max)) {
        PHARNOX_TRACE("%s: %s, out of range, %d, [%lld, %lld]", kPutTag, row.name, value, (long long)row.min,
                      (long long)row.max);
        return E_INVALIDARG;
    }
    if (row.check != nullptr) {
        if (const HRESULT hr = row.check(call, value); hr != S_OK) {
            PHARNOX_TRACE("%s: %s, %s, %d", kPutTag, row.name,
                          hr == S_FALSE ? "sfalse" : hr == E_NOTIMPL ? "notimpl" : "invalidarg", value);
            return hr;
        }
    }
    if (row.current != nullptr && row.current(call) == value) {
        PHARNOX_TRACE("%s: %s, sfalse, %d", kPutTag, row.name, value);
        return S_FALSE;
    }
    const bool running = call.camera.started();
    switch (row.running) {
    case WhenRunning::StoppedOnly:
    case WhenRunning::RunningOnly:
        if (running == (row.running == WhenRunning::StoppedOnly)) {
            PHARNOX_TRACE("%s: %s, unexpected", kPutTag, row.name);
            return E_UNEXPECTED;
        }
        break;
    case WhenRunning::Restart: {
        if (const HRESULT refused = restartRefusal(call); refused < 0)
            return refused;
        HRESULT applied = S_OK;
        const HRESULT hr = call.camera.restartAround([&](bool) { applied = row.apply(call, value); });
        if (applied < 0)
            return applied;
        if (hr < 0)
            return hr;
        PHARNOX_TRACE("%s: %s, ok", kPutTag, row.name);
        return S_OK;
    }
    case WhenRunning::Any:
        break;
    }
    const HRESULT hr = row.apply(call, value);
    if (hr >= 0)
        PHARNOX_TRACE("%s: %s = %d", kPutTag, row.name, value);
    return hr;
}

}  // namespace

std::span<const OptionRow> captureOptionRows()
{
    return kOptionRows;
}

// Accessories answer only the filter wheel's slot count (72) and position (73).
HRESULT BaseImpl::putAccessoryOption(uint32_t code, int32_t value)
{
    IFilterWheel* wheel = filterWheel();
    if (wheel == nullptr || (code != 72 && code != 73))
        return E_NOTIMPL;
    if (code == 72) {
        PHARNOX_TRACE("%s: slot = %d", kAccessoryTag, value);
        return wheel->SetSlot(value);
    }
    PHARNOX_TRACE("%s: position = %d", kAccessoryTag, value);
    return wheel->SetPosition(value);
}

HRESULT BaseImpl::getAccessoryOption(uint32_t code, int32_t* value)
{
    IFilterWheel* wheel = filterWheel();
    if (wheel == nullptr || (code != 72 && code != 73))
        return E_NOTIMPL;
    if (value == nullptr)
        return E_POINTER;
    // Failures come back as results below the values: below 0 for the
    // count, below -1 (the wheel is turning) for the position.
    const int32_t got = code == 72 ? wheel->GetSlot() : wheel->GetPosition();
    if (got < (code == 72 ? 0 : -1))
        return got;
    *value = got;
    return S_OK;
}

HRESULT BaseImpl::put_Option(uint32_t code, int32_t value)
{
    if (isAccessory())
        return putAccessoryOption(code, value);
    const OptionCode parts = classifyOption(code);
    if (parts.form == CodeForm::Unknown || listed(kNoOption, code) || listed(kReadOnly, code)) {
        PHARNOX_TRACE("%s: invalidarg, 0x%08x", kPutTag, code);
        return E_INVALIDARG;
    }
    const OptionRow* row = findRow(parts.option);
    if (row == nullptr || row->apply == nullptr || cam() == nullptr || params_ == nullptr || modelEntry() == nullptr)
        return E_NOTIMPL;
    // Options that restart capture do so under the lifecycle lock. A
    // capture thread only tries it (the stop under way may be joining it).
    const bool worker = callingThread().own();
    const LifecycleLock lock = lockLifecycle();
    if (!lock.owns_lock() && (!worker || params_->holdsRebuildGate()))
        return lifecycleRefused(kPutTag);
    return putRow(*row, OptionCall{*this, *cam(), *params_, parts.index, lock.owns_lock()}, value);
}

HRESULT BaseImpl::get_Option(uint32_t code, int32_t* value)
{
    Cam* c = cam();
    // Answered before any option row, on accessories as well.
    switch (code) {
    case 59:
        if (value == nullptr)
            return E_POINTER;
        *value = c != nullptr ? c->openStatus() : E_UNEXPECTED;
        return S_OK;
    case 91:
        return c != nullptr ? c->GetEEPROMSize() : E_NOTIMPL;
    case 121: {
        if (c == nullptr || ((c->GetFeatures() >> 26) & 1) == 0)
            return E_NOTIMPL;
        if (value == nullptr)
            return E_POINTER;
        uint32_t uptime = 0;
        const HRESULT hr = c->GetUptime(&uptime);
        *value = int32_t(uptime);
        return hr;
    }
    case 0x1002:
        return configRestored() ? S_OK : E_NOTIMPL;
    default:
        break;
    }
    if (isAccessory())
        return getAccessoryOption(code, value);
    const OptionCode parts = classifyOption(code);
    if (parts.form == CodeForm::Unknown || listed(kNoOption, code))
        return E_INVALIDARG;
    const OptionRow* row = findRow(parts.option);
    if (row == nullptr || (row->read == nullptr && row->readCheck == nullptr) || c == nullptr ||
        params_ == nullptr || modelEntry() == nullptr)
        return E_NOTIMPL;
    const OptionCall call{*this, *c, *params_, parts.index, true};
    if (row->getGate != nullptr && !row->getGate(call))
        return E_NOTIMPL;
    if (row->readCheck != nullptr) {
        if (const HRESULT hr = row->readCheck(call); hr < 0)
            return hr;
    }
    if (row->read == nullptr)
        return E_NOTIMPL;
    if (value == nullptr)
        return E_POINTER;
    return row->read(call, value);
}

}  // namespace pharnox
