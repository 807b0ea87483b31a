// The option rows of image processing and corrections, automatic exposure,
// sensor modes, cooling and lights, device, settings and network transport
// settings, and lens and motors. Nearly every row hands its value to one
// setter of the parameter object or one transport operation; the rows that
// decide more (frame-buffer depth, settings save, heartbeat, vendor
// switches, user sets, cooler target range) say so beside them. The
// dispatcher of options.cpp walks these rows after its own.
#include <algorithm>
#include <array>
#include <cstring>

#include "camera/lens_controller.h"
#include "camera/option_row.h"
#include "camera/pipe_access.h"
#include "params/implcfg.h"
#include "params/pl_base.h"
#include "pipeline/pl_pipe.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"

namespace pharnox {

// The camera-object fields these rows own.
struct OptionFields {
    // Returned by reference so that putDumpCfg can write the camera's field through it, while the
    // read side of the row fetches the same byte. heartbeatMode below works the same way for the
    // gige timeout row.
    static uint8_t& dumpAtStop(BaseImpl& b) { return b.dumpAtStop_; }
    static uint32_t& heartbeatMode(BaseImpl& b) { return b.heartbeatMode_; }
    // The frame counter row asks this in its readCheck, so usbPacketCount is meant to run only on
    // a camera that has the USB part; any other camera answers E_NOTIMPL.
    static bool usbPart(const BaseImpl& b) { return b.usb_ != nullptr; }
    static uint32_t usbRequestTimeouts(BaseImpl& b) { return b.usbRequestTimeouts(); }
    static uint32_t usbPacketCount(BaseImpl& b) { return b.usbPacketCount(); }
};

namespace {

// Fills the leading %s of the traces written by the put-side checks and setters here. putIsp is
// the exception and traces under its own tag.
constexpr char kPutOptionTag[] = "putOption";

// Model flag bits besides the parameter object's (params/pl_base.h).
constexpr unsigned kFlagHdrGain = 35;
// These are bit numbers and not masks: they go to c.flag(), which tests one bit of the model
// flags. kNetworkMask, in contrast, is ANDed with modelFlags() as it stands. Several numbers lie
// above 31, so an int or 32-bit shift could not stand in for c.flag().
constexpr unsigned kFlagConversionGain = 26;
constexpr unsigned kFlagFrameMemory = 25;
constexpr unsigned kFlagTecSwitch = 7;
constexpr unsigned kFlagFocusMotor = 37;
constexpr unsigned kFlagHeartbeat = 42;
constexpr unsigned kFlagCgHdr = 56;

// Transport feature bits besides the parameter object's.
constexpr unsigned kFeatureReload = 0;
// Feature bits are tested with c.feature() and belong to a different set than the model flags. The
// same number can occur in both: 25 is kFlagFrameMemory for modelBit but kFeatureMechanicalShutter
// for featureBit, so a constant passed to the wrong template compiles and tests an unrelated
// property.
constexpr unsigned kFeatureFpncHw = 15;
constexpr unsigned kFeatureZeroOffset = 22;
constexpr unsigned kFeatureMechanicalShutter = 25;

// The LUT flag that applies the application's linear table.
constexpr uint8_t kLutLinear = 0x04;

// Bounds two things: the number of motors that may be set (1 to 20), and the index part of a motor
// position option, where the comparison is inclusive and 20 itself passes.
constexpr int32_t kMaxMotors = 20;
constexpr int32_t kMotorPosMax = 702;

// Each instantiation is an ordinary function, so a row can name a bit test directly as its gate or
// getGate without writing a lambda for every bit. The bit is fixed at compile time.
template <unsigned Bit> bool modelBit(const OptionCall& c) { return c.flag(Bit); }
template <unsigned Bit> bool featureBit(const OptionCall& c) { return c.feature(Bit); }
// The mask may cover several model bits; one of them being set is enough. The network rows use
// this for both gate and getGate, so on other cameras they can be neither set nor read.
bool network(const OptionCall& c) { return (c.camera.modelFlags() & kNetworkMask) != 0; }

// Serves as readCheck for rows that can be set but not read. Such rows leave .read empty, so the
// refusal has to come from the check.
HRESULT refuse(const OptionCall&) { return E_INVALIDARG; }

// Reads of a value of the settings block: E_UNEXPECTED without a pipeline
// object. The automatic-exposure part is read under the AE mutex, the image
// part under the image settings' lock.
template <typename Fn> HRESULT readPipe(const OptionCall& c, int32_t* out, Fn&& value)
{
    // The callback takes auto* so that one body compiles for whatever pipeline type onPipe hands
    // over. When onPipe returns without calling it, *out keeps the caller's value.
    return onPipe(&c.params, [&](auto* pipe) {
        // A local block is put together from two separately guarded parts, and value() then looks
        // only at this copy. The getter therefore runs outside both locks and cannot hold up the
        // pipeline.
        PlParam p;
        {
            // The inner scope releases the AE mutex before the image lock is taken. This function
            // thus never holds both at once, and no lock order between them has to be kept here.
            std::lock_guard<std::mutex> lock(pipe->aeMutex);
            // Assigning through the base-class reference overwrites only the automatic-exposure
            // part of p. Without the cast the statement would address the whole PlParam instead of
            // this one slice.
            static_cast<PlAeParam&>(p) = pipe->param;
        }
        // The lambda returns the image part by value, so the copy is complete before read() gives
        // up its lock. Returning a reference would let the assignment run unguarded.
        static_cast<PlImageParam&>(p) = c.params.image().read([](const PlImageState& s) { return s.param; });
        *out = int32_t(value(static_cast<const PlParam&>(p)));
        return S_OK;
    });
}

// The int64_t parameter takes signed and unsigned 32-bit fields alike; the store then keeps the
// low 32 bits. A field of 0xFFFFFFFF therefore reads as -1, and a packed word whose top bit is set
// reads as a negative number with the same bit pattern.
HRESULT writeValue(int32_t* out, int64_t value)
{
    *out = int32_t(value);
    return S_OK;
}

// ---- Processing and corrections -------------------------------------------------

// Pseudo colour ends: the value only while its set bit (31) is on.
HRESULT readPseudo(const OptionCall& c, bool end, int32_t* out)
{
    // Tested first so that a missing pipeline gives E_UNEXPECTED and stays distinct from a colour
    // that was never set, which gives E_NOTIMPL below.
    if (!c.params.hasPipeline())
        return E_UNEXPECTED;
    // The flag is captured and the choice made inside the callback, so only the wanted field is
    // copied out under the image lock.
    const uint32_t v =
        c.params.image().read([end](const PlImageState& s) { return end ? s.param.PseudoEnd : s.param.PseudoStart; });
    // Bit 31 marks the colour as set, and only the low 24 bits are handed out. A stored 0x80FF0000
    // reads as 0xFF0000, while a stored 0x00FF0000 gives E_NOTIMPL. The mark itself never reaches
    // the caller.
    if ((v & 0x80000000u) == 0)
        return E_NOTIMPL;
    *out = int32_t(v & 0xFFFFFF);
    return S_OK;
}

// Used as getGate by the colour rows, and also as the gate of continuous white balance. The other
// colour rows leave the set side to their check function, which answers a mono camera with S_FALSE
// instead of a refusal.
bool colour(const OptionCall& c) { return !c.flag(kFlagMono); }

// The colour matrix and white-balance gain switches: nothing to switch on a
// mono camera; any non-zero value is on.
HRESULT checkColourSwitch(const OptionCall& c, int32_t& v)
{
    // S_FALSE is a success code, so an application that sets colour switches on every camera sees
    // no error on a mono one.
    if (c.flag(kFlagMono))
        return S_FALSE;
    // v is a reference, so the reduced value is what the row's apply later receives. The reduction
    // must come before the uint8_t cast there: 256 would otherwise be cut to 0 and turn the switch
    // off, whereas here it becomes 1.
    v = v != 0 ? 1 : 0;
    return S_OK;
}

HRESULT putLinear(const OptionCall& c, int32_t v)
{
    // Reads the current flags, changes one bit and writes the rest back, so the other LUT flags
    // survive. With flags 0x01, switching on gives 0x05; switching off from 0x05 gives 0x01 again.
    // The cast is needed because the bit operations are carried out in int.
    const uint8_t flags = c.params.GetLutFlags();
    return c.params.SetLutFlags(uint8_t(v != 0 ? flags | kLutLinear : flags & ~kLutLinear));
}

// A model whose defCurve is 0 offers no curve option at all: the row uses this for setting as well
// as reading.
bool curves(const OptionCall& c) { return c.model().priv.defCurve != 0; }

// Demosaic methods of Kind: 0 video and still together, 1 video, 2 still.
// Mono cameras have nothing to demosaic. The setter judges the method; a
// value beyond a byte must not wrap onto one.
HRESULT checkDemosaic(const OptionCall& c, int32_t& v)
{
    if (c.flag(kFlagMono))
        return S_FALSE;
    // The upper limit is that of the uint8_t cast in putDemosaic. Without it 256 would arrive
    // there as method 0 and 257 as method 1.
    return v >= 0 && v <= UINT8_MAX ? S_OK : E_INVALIDARG;
}

// Kind is a template argument so that each of the three demosaic rows gets its own plain function.
// The same Kind must be used for a row's current and apply functions, else the value compared is
// not the value that gets set.
template <uint32_t Kind> int64_t currentDemosaic(const OptionCall& c)
{
    int32_t method = 0;
    // Only an exact S_OK counts; any other result gives -1. Since checkDemosaic lets no negative
    // value through, -1 can never equal a requested method, and a failed read is not mistaken for
    // an unchanged setting.
    return c.params.GetDemosaic(Kind, &method) == S_OK ? method : -1;
}

template <uint32_t Kind> HRESULT putDemosaic(const OptionCall& c, int32_t v)
{
    // Mind the argument order: SetDemosaic takes the method first and the kind second, while
    // GetDemosaic takes the kind first. Both are integers, so swapping them would compile.
    return c.params.SetDemosaic(uint8_t(v), Kind);
}

template <uint32_t Kind> HRESULT readDemosaic(const OptionCall& c, int32_t* out)
{
    return c.params.GetDemosaic(Kind, out);
}

// One method for both only on models that take still images; the others
// have only the video method.
HRESULT readDemosaicBoth(const OptionCall& c, int32_t* out)
{
    // Only the read makes this choice. The row's current and apply functions use kind 0 whatever
    // v2.still says.
    return c.params.GetDemosaic(c.model().v2.still != 0 ? 0 : 1, out);
}

HRESULT readAwbContinuous(const OptionCall& c, int32_t* out)
{
    // Goes to the image state directly instead of through readPipe, because it needs neither the
    // automatic-exposure part nor the AE mutex, and because the pipeline itself is asked whether
    // it is mono.
    return onPipe(&c.params, [&](auto* pipe) {
        if (pipe->isMono())
            return E_NOTIMPL;
        *out = c.params.image().read([](const PlImageState& s) { return s.param.AwbContinuous; });
        return S_OK;
    });
}

bool zeroOffset(const OptionCall& c)
{
    // Either source is enough: the model table can grant the option, or the transport can report
    // it as a feature.
    return c.model().priv.zeroOffset != 0 || c.feature(kFeatureZeroOffset);
}

// Black level in device units: the stored level needs no second sending.
HRESULT checkDeviceBlackLevel(const OptionCall& c, int32_t& v)
{
    // The shortcut needs both the model flag and an equal stored level. Without the flag the
    // answer is S_OK even for an equal value, so the request goes on to PutBlackLevel and that
    // setter decides the result.
    return c.flag(kFlagBlackLevel) && c.params.blackLevel_ == v ? S_FALSE : S_OK;
}

// ---- Automatic exposure --------------------------------------------------------------

HRESULT checkAePolicy(const OptionCall& c, int32_t& v)
{
    // Without a gain range only the exposure-time policy exists.
    if (c.model().priv.gainMin >= c.model().priv.gainMax)
        return v == 0 ? S_OK : E_INVALIDARG;
    // With a gain range, policies 0 to 3 pass. The branch above uses >=, so a model whose gainMin
    // equals gainMax, for example 100 and 100, counts as having no range and takes only 0.
    return v >= 0 && v <= 3 ? S_OK : E_INVALIDARG;
}

int64_t currentAePolicy(const OptionCall& c)
{
    // Mirrors the test in checkAePolicy. A model without a gain range reports 0, the one value
    // that check accepts there, without asking the parameter object.
    if (c.model().priv.gainMin >= c.model().priv.gainMax)
        return 0;
    uint8_t policy = 0;
    // Any success code is accepted here. -1 lies outside the policies 0 to 3, so a failed read
    // cannot look like one of them.
    return c.params.GetAePolicy(&policy) >= 0 ? policy : -1;
}

int64_t currentOverPolicy(const OptionCall& c)
{
    int32_t policy = 0;
    // The row accepts 0 to 1000, so -1 is free to stand for a failed read and matches no request.
    return c.params.GetOverPolicy(&policy) >= 0 ? policy : -1;
}

// ---- Sensor modes ----------------------------------------------------------------------

HRESULT checkCg(const OptionCall& c, int32_t& v)
{
    // Value 2 exists only on models with one of the two HDR flags; the others take 0 and 1. Either
    // way the value fits the uint8_t cast in the row.
    const int32_t max = c.flag(kFlagHdrGain) || c.flag(kFlagCgHdr) ? 2 : 1;
    return v >= 0 && v <= max ? S_OK : E_INVALIDARG;
}

HRESULT checkOverclock(const OptionCall& c, int32_t& v)
{
    // The limit comes from the transport and not from the model table. As it is held in a uint8_t,
    // any value that passes the test below is at most 255 and survives the row's cast to uint8_t
    // unchanged. A limit of 0 never gets this far, since the row's gate asks for a non-zero one.
    const uint8_t max = c.transport.GetOverclockMax();
    if (v < 0 || v > max) {
        PHARNOX_TRACE("%s: overclock, out of range, %d, [0, %hhu]", kPutOptionTag, v, max);
        return E_INVALIDARG;
    }
    return S_OK;
}

// -1 stands for the model's default mode.
HRESULT checkCds(const OptionCall& c, int32_t& v)
{
    // Replaced in the caller's value, so everything after the check sees the real mode. With
    // defCds 2 a request of -1 is applied as 2; left alone, it would be cast to 255 in the row.
    // The replacement comes before the range test, so the default has to lie within 0 to maxCds as
    // well.
    if (v == -1)
        v = c.model().priv.defCds;
    return v >= 0 && v <= c.model().priv.maxCds ? S_OK : E_INVALIDARG;
}

HRESULT checkVoltageBias(const OptionCall& c, int32_t& v)
{
    const ModelPrivate& p = c.model().priv;
    // Both ends are allowed values. Unlike most ranges here the lower end comes from the model too
    // and need not be 0: with limits 10 and 200, a request of 0 is refused although it would be
    // the natural "off".
    if (v < p.voltageBiasMin || v > p.voltageBiasMax) {
        PHARNOX_TRACE("%s: voltage bias, out of range, %d, [%hu, %hu]", kPutOptionTag, v, p.voltageBiasMin, p.voltageBiasMax);
        return E_INVALIDARG;
    }
    return S_OK;
}

HRESULT checkAntiBlooming(const OptionCall& c, int32_t& v)
{
    // The upper end is inclusive. A model with antiBloomingMax 0 does not reach this test, because
    // the row's gate already turns it away.
    return v >= 0 && v <= c.model().priv.antiBloomingMax ? S_OK : E_INVALIDARG;
}

bool hdr(const OptionCall& c)
{
    // The transport feature is required in every case; on top of it the camera needs either the
    // gain flag or an HDR format. The flag alone is not enough.
    return (c.flag(kFlagHdrGain) || c.params.HasHdrFormat()) && c.feature(kFeatureHdr);
}

bool lowPowerTime(const OptionCall& c) { return c.model().priv.lowPowerTime != 0; }

HRESULT laneReadable(const OptionCall& c)
{
    // Called with no place for a result, only to learn whether the answer is E_NOTIMPL. Every
    // other result, failures included, counts as readable, so that readLane can report the real
    // error itself.
    return c.params.GetLane(nullptr) == E_NOTIMPL ? E_NOTIMPL : S_OK;
}

HRESULT readLane(const OptionCall& c, int32_t* out)
{
    // Starts from the caller's value and not from 0, so GetLane receives whatever the caller
    // placed there. The result goes back only on success; a failed read leaves *out as it was.
    uint32_t word = uint32_t(*out);
    const HRESULT hr = c.params.GetLane(&word);
    if (hr >= 0)
        *out = int32_t(word);
    return hr;
}

// ---- Cooling, heating and lights ---------------------------------------------------------

HRESULT readTecTarget(const OptionCall& c, int32_t* out)
{
    // The getter wants a 16-bit signed variable, so it cannot write into *out directly. Widening
    // afterwards keeps the sign: a target of -100, which is -10.0 degrees, arrives as -100 and not
    // as 65436.
    int16_t target = 0;
    const HRESULT hr = c.camera.get_TECTarget(&target);
    if (hr >= 0)
        *out = target;
    return hr;
}

// A device that stopped answering its requests is not asked for a reading.
HRESULT tecVoltageReadable(const OptionCall& c)
{
    // Any non-zero count of timed-out requests makes the row answer E_UNEXPECTED. As this is the
    // readCheck, readTecVoltage need not repeat the test.
    return OptionFields::usbRequestTimeouts(c.camera) != 0 ? E_UNEXPECTED : S_OK;
}

HRESULT readTecVoltage(const OptionCall& c, int32_t* out)
{
    // The reading comes from the device, so a camera that is not yet open is opened first; if that
    // fails, its error is returned and the transport is not asked.
    if (const HRESULT hr = c.camera.LazyOpen(); hr < 0)
        return hr;
    const HRESULT reading = c.transport.GetTecVoltage();
    // GetTecVoltage returns the reading and its errors in one number, so the order of these tests
    // matters. A bare -1 is turned into E_FAIL; any other negative value is already an error code
    // and passes through; zero and above is the voltage. With the tests swapped, -1 would reach
    // the caller as an odd HRESULT.
    if (reading == -1)
        return E_FAIL;
    if (reading < 0)
        return reading;
    *out = reading;
    return S_OK;
}

// Within the model's cooler-voltage range: minimum low half, maximum high.
HRESULT checkTecVoltageMax(const OptionCall& c, int32_t& v)
{
    const uint32_t range = c.model().priv.tecVoltageRange;
    // For a range word of 0x00780014 this gives low 0x14 = 20 and high 0x78 = 120. Both ends are
    // allowed, so 120 passes and 121 is refused.
    const uint32_t low = range & 0xFFFF, high = range >> 16;
    if (v < 0 || uint32_t(v) < low || uint32_t(v) > high) {
        PHARNOX_TRACE("%s: tec voltage max, out of range, %u, [%u, %u]", kPutOptionTag, uint32_t(v), low, high);
        return E_INVALIDARG;
    }
    return S_OK;
}

// The global limits count while set (not below -273.0 degrees), else the
// model's own apply.
HRESULT readTecTargetRange(const OptionCall& c, int32_t* out)
{
    const DllCfgSettings& g = dllCfg();
    // Each end is chosen on its own, so a global minimum can be combined with the model's maximum
    // and the other way round.
    const int32_t low = g.MinTecTarget >= kTecTargetMin ? int32_t(g.MinTecTarget) : c.model().priv.tecTargetMin;
    const int32_t high = g.MaxTecTarget >= kTecTargetMin ? int32_t(g.MaxTecTarget) : c.model().priv.tecTargetMax;
    // Packs the maximum into the high half and the minimum into the low half, both as 16-bit two's
    // complement. For -500 and 400 the halves are 0xFE0C and 0x0190, giving 0x0190FE0C. The
    // uint16_t casts matter: without the one on low, the sign bits of -500 would fill the high
    // half with ones and destroy the maximum.
    return writeValue(out, int64_t((uint32_t(uint16_t(high)) << 16) | uint16_t(low)));
}

// Heat and light source: a running camera that has the level already is
// left alone; otherwise the device is opened first.
template <HRESULT (PlBase::*Set)(uint16_t), uint16_t PlBase::*Stored>
HRESULT putLevel(const OptionCall& c, int32_t v)
{
    // The comparison counts only while the camera runs. A stopped one goes on to the setter even
    // when the stored level is equal, since the stored number alone does not show that the device
    // has it.
    if (c.camera.started() && c.params.*Stored == v)
        return S_FALSE;
    if (const HRESULT hr = c.camera.LazyOpen(); hr < 0)
        return hr;
    // Setter and stored field are both template arguments and must belong together; a row that
    // pairs SetHeat with another field would compare against the wrong level. The cast loses
    // nothing, because the rows' checks have already limited v to the model's maximum.
    return (c.params.*Set)(uint16_t(v));
}

// ---- Device and settings -------------------------------------------------------------------

HRESULT checkDdrDepth(const OptionCall&, int32_t& v)
{
    // The three values -1, 0 and 1 pass. The parameter object keeps them unsigned, so -1 is stored
    // as 0xFFFFFFFF; the row converts it back to int32_t for both current and read, and the caller
    // sees -1 again.
    return v >= -1 && v <= 1 ? S_OK : E_INVALIDARG;
}

// A stopped camera takes the new depth at its next start, which the S_FALSE
// tells.
HRESULT putDdrDepth(const OptionCall& c, int32_t v)
{
    // Stored before anything else, for two reasons: a stopped camera has to remember it, and
    // SetDdrRealtime is given no value and so depends on the field being up to date.
    c.params.ddrDepth_ = uint32_t(v);
    if (!c.camera.started())
        return S_FALSE;
    return c.camera.SetDdrRealtime();
}

HRESULT putFactory(const OptionCall& c, int32_t v)
{
    // Only 0 triggers the reset to the factory preset. Any other number is refused before anything
    // is touched.
    if (v != 0)
        return E_INVALIDARG;
    // The thread test comes before the preset, so a call from a wrong thread fails with no setting
    // changed.
    if (const HRESULT hr = c.camera.CheckWrongThread(); hr < 0)
        return hr;
    return c.camera.ApplyPreset(-1);
}

HRESULT putDeviceReset(const OptionCall& c, int32_t)
{
    // The value is ignored: setting this option to anything resets the device. The camera is
    // opened first, and a failure to open is returned in place of the reset's result.
    if (const HRESULT hr = c.camera.LazyOpen(); hr < 0)
        return hr;
    return c.transport.bDeviceReset();
}

HRESULT putReload(const OptionCall& c, int32_t)
{
    // In contrast to the device reset, a closed camera is not opened for this. The request ends in
    // E_UNEXPECTED, and only an already open transport is told to reload.
    if (c.transport.GetOpenFlag() == 0) {
        PHARNOX_TRACE("%s: reload, unexpected", kPutOptionTag);
        return E_UNEXPECTED;
    }
    return c.transport.bReload();
}

bool cfgSavable(const OptionCall& c)
{
    // The null test must stay on the left, since source() is called through the same pointer. Used
    // for setting and reading, so a camera without a settings object refuses both.
    return c.camera.cfg() != nullptr && c.camera.cfg()->source() != 0;
}

// -1 saves now; 0 and 1 switch the save at stop.
HRESULT checkDumpCfg(const OptionCall&, int32_t& v)
{
    return v >= -1 && v <= 1 ? S_OK : E_INVALIDARG;
}

HRESULT putDumpCfg(const OptionCall& c, int32_t v)
{
    // The current settings are copied into the settings object before it is dumped; in the other
    // order the dump would hold older values. This branch returns early and leaves the
    // save-at-stop switch as it was.
    if (v == -1) {
        c.camera.saveSettingsToCfg();
        return c.camera.dumpCfg();
    }
    // A reference, so the assignment below changes the camera's own field. A plain uint8_t here
    // would compile and lose the switch.
    uint8_t& atStop = OptionFields::dumpAtStop(c.camera);
    // checkDumpCfg and the branch above leave only 0 and 1 at this point. Repeating the present
    // state returns S_FALSE, which is still a success code.
    if (atStop == v)
        return S_FALSE;
    atStop = uint8_t(v);
    return S_OK;
}

HRESULT checkHeartbeat(const OptionCall&, int32_t& v)
{
    // Zero is allowed apart from the range, and the gap between is closed: 50 is refused, 100 and
    // 10000 pass. A plain minimum and maximum in the row could not express this, hence a check
    // function.
    if (v == 0 || (v >= 100 && v <= 10000))
        return S_OK;
    PHARNOX_TRACE("%s: heartbeat, out of range, %d", kPutOptionTag, v);
    return E_INVALIDARG;
}

HRESULT readHeartbeat(const OptionCall& c, int32_t* out)
{
    // Read into a local first, so *out changes only when the transport delivered a period.
    uint32_t period = 0;
    const HRESULT hr = c.transport.GetHeartbeat(&period);
    if (hr >= 0)
        *out = int32_t(period);
    return hr;
}

// The network transport's named settings.
template <const char* Key> HRESULT putNamed(const OptionCall& c, int32_t v)
{
    // Key is a template argument, so the put and read functions of one setting are built from the
    // same array and cannot drift apart in spelling. The range limits stand in the rows; nothing
    // is checked here.
    return c.transport.PutByName(Key, nullptr, v);
}
template <const char* Key> HRESULT readNamed(const OptionCall& c, int32_t* out)
{
    return c.transport.QueryByName(Key, out, 0);
}
// Named arrays are needed because a string literal cannot be a template argument. The text is what
// the transport looks the setting up by at run time, so a misspelt key would still compile.
constexpr char kGvcpTimeout[] = "gvcptimeout";
constexpr char kGvcpRetry[] = "gvcpretry";
constexpr char kGvspWaitPercent[] = "gvspwaitpercent";
constexpr char kGvspLost[] = "gvsplost";
constexpr char kGvcpLost[] = "gvcplost";

// The vendor switches reach the network transport as a 16-byte record
// whose first word says on or off.
template <uint32_t On, uint32_t Off> HRESULT putVendorSwitch(const OptionCall& c, int32_t v)
{
    // Off has a non-zero code of its own, so it is sent as a command and not as an empty record.
    // For switch 1, any non-zero v sends 0x20000 and zero sends 0x10000; the other three words
    // stay 0.
    std::array<uint32_t, 4> record{v != 0 ? On : Off, 0, 0, 0};
    // The record travels as raw bytes through a char pointer, so its length of 16 must be passed
    // along. It contains zero bytes, on a little-endian machine from the very first one, and would
    // look like an empty string to anything that searched for a terminator.
    return c.camera.set_Name("vendor", reinterpret_cast<const char*>(record.data()), int32_t(sizeof record));
}

// A transport that reports no user sets hides the whole option, both saving through put and
// loading through read.
bool userSets(const OptionCall& c) { return c.transport.GetUserSetCount() != 0; }

// A read that loads the user set whose number the caller placed in the
// value; only while stopped.
HRESULT userSetStopped(const OptionCall& c)
{
    // Guards the loading only. The row has no such test on its set side, so whether saving is
    // possible on a running camera is left to the transport.
    return c.camera.started() ? E_UNEXPECTED : S_OK;
}

HRESULT loadUserSet(const OptionCall& c, int32_t* out)
{
    // Here *out is input: the caller puts, say, 2 there to load set 2. It is passed by value and
    // not written afterwards, so the caller still finds the set number in it.
    return c.transport.bUserSetLoad(uint32_t(*out));
}

// The camera's own image processor: chosen while stopped, kept in the
// settings.
HRESULT putIsp(const OptionCall& c, int32_t v)
{
    static constexpr char kTag[] = "IspEnable";
    // The row has no gate for setting, so the model flag is tested here. The order decides which
    // error wins: a model without the processor answers E_NOTIMPL even while it is running.
    if (!c.flag(kFlagIsp)) {
        PHARNOX_TRACE("%s: notimpl", kTag);
        return E_NOTIMPL;
    }
    if (c.camera.started()) {
        PHARNOX_TRACE("%s: unexpected", kTag);
        return E_UNEXPECTED;
    }
    // Must come before switches() is taken from the pointer. The choice is kept nowhere else, so
    // without a settings object there is nothing to set.
    if (c.camera.cfg() == nullptr)
        return E_NOTIMPL;
    // A reference into the settings object, so the assignment at the end changes the stored switch
    // itself.
    ImplcfgSwitches& s = c.camera.cfg()->switches();
    // The switch is stored unsigned and v is signed; the cast makes both int32_t. An unchanged
    // value ends here with S_FALSE and no write.
    if (int32_t(s.ispenable) == v) {
        PHARNOX_TRACE("%s: sfalse, %d", kTag, v);
        return S_FALSE;
    }
    // The choice is only recorded; no call to the transport or the pipeline is made here.
    s.ispenable = uint32_t(v);
    return S_OK;
}

// Readings a transport may not have: -1 (or 0 for 134) means none.
template <int32_t (Cam::*Get)(), int32_t None> HRESULT readReading(const OptionCall& c, int32_t* out)
{
    // The value meaning "none" differs by reading and is therefore a template argument. A 0 from
    // GetOption129 is a proper reading, while a 0 from GetOption134 gives E_NOTIMPL. In the "none"
    // case *out is left untouched.
    const int32_t v = (c.transport.*Get)();
    if (v == None)
        return E_NOTIMPL;
    *out = v;
    return S_OK;
}

// ---- Lens and motors ---------------------------------------------------------------------

HRESULT putLensState(const OptionCall& c, int32_t v)
{
    AfController* af = c.camera.afController();
    // A camera can have the lens flag and still no controller at this moment. Setting then gives
    // E_UNEXPECTED, while readAfMode answers E_NOTIMPL for the same state.
    if (af == nullptr) {
        PHARNOX_TRACE("%s: lensstate, unexpected", kPutOptionTag);
        return E_UNEXPECTED;
    }
    return AF_Report(af, v);
}

HRESULT readAfMode(const OptionCall& c, int32_t* out)
{
    AfController* af = c.camera.afController();
    // The pointer has to be tested here because the row's getGate looks only at the model flag and
    // not at whether a controller exists.
    if (af == nullptr)
        return E_NOTIMPL;
    *out = af->mode();
    return S_OK;
}

HRESULT putMotorNumber(const OptionCall& c, int32_t v)
{
    // The row's range of 1 to 20 has already removed negative values, so the cast to unsigned
    // cannot produce a huge count.
    return c.params.SetMotorNumber(uint32_t(v));
}

HRESULT checkMotorPos(const OptionCall& c, int32_t& v)
{
    // The motor is chosen by c.index, the position by the value. Index 3 with position 702 passes;
    // position 0 or 703 and index 21 are refused. This test does not look at how many motors are
    // set; that comparison is made for reads in motorIndex.
    return c.index <= uint32_t(kMaxMotors) && v >= 1 && v <= kMotorPosMax ? S_OK : E_INVALIDARG;
}

HRESULT putMotorPos(const OptionCall& c, int32_t v)
{
    return c.params.SetMotorPos(c.index, uint32_t(v));
}

HRESULT motorIndex(const OptionCall& c)
{
    // The second comparison keeps the row's read inside the vector, since operator[] does no
    // checking of its own. With four positions held, index 3 can be read and index 4 gives
    // E_INVALIDARG, although 4 is below kMaxMotors.
    return c.index <= uint32_t(kMaxMotors) && c.index < c.params.motorPositions_.size() ? S_OK : E_INVALIDARG;
}

// ---- The table -------------------------------------------------------------------------

const OptionRow kProcessingRows[] = {
    // Image processing and corrections.
    {.option = 0x15, .name = "blacklevel", .gate = modelBit<kFlagBlackLevel>,
     .current = [](const OptionCall& c) -> int64_t {
         // The result is int64_t so that -1 stays apart from every uint32_t level: a level of
         // 0xFFFFFFFF becomes 4294967295 and not -1.
         uint32_t v = 0;
         return c.params.GetBlackLevel(&v) >= 0 ? int64_t(v) : -1;
     },
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetBlackLevel(uint32_t(v)); },
     .getGate = modelBit<kFlagBlackLevel>,
     .read = [](const OptionCall& c, int32_t* o) {
         // Starts at 0 because *o is written below whatever the result. Most other reads leave the
         // caller's value alone on failure; this one replaces it.
         uint32_t v = 0;
         const HRESULT hr = c.params.GetBlackLevel(&v);
         *o = int32_t(v);
         return hr;
     }},
    {.option = 0x80000015, .name = "blacklevel", .check = checkDeviceBlackLevel,
     .apply = [](const OptionCall& c, int32_t v) { return c.params.PutBlackLevel(uint32_t(v)); },
     .getGate = modelBit<kFlagBlackLevel>,
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, c.params.blackLevel_); }},
    {.option = 0x09, .name = "linear", .apply = putLinear,
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, (c.params.GetLutFlags() & kLutLinear) != 0); }},
    {.option = 0x0A, .name = "curve", .gate = curves, .ranged = true, .min = 0, .max = 2,
     .current = [](const OptionCall& c) -> int64_t { return c.params.GetCurve(); },
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetCurve(v); }, .getGate = curves,
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, c.params.GetCurve()); }},
    {.option = 0x0D, .name = "colormatix", .check = checkColourSwitch,
     .current = [](const OptionCall& c) -> int64_t { return c.params.GetColorMatrixEnable(); },
     .apply = [](const OptionCall& c, int32_t v) {
         // The setter's outcome is not passed on, so the row reports S_OK. v is 0 or 1 by now,
         // because checkColourSwitch has reduced it.
         c.params.SetColorMatrixEnable(uint8_t(v));
         return S_OK;
     },
     .getGate = colour,
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, c.params.GetColorMatrixEnable()); }},
    {.option = 0x0E, .name = "wbgain", .check = checkColourSwitch,
     .current = [](const OptionCall& c) -> int64_t { return c.params.GetWBGainEnable(); },
     .apply = [](const OptionCall& c, int32_t v) {
         c.params.SetWBGainEnable(uint8_t(v));
         return S_OK;
     },
     .getGate = colour,
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, c.params.GetWBGainEnable()); }},
    {.option = 0x12, .name = "demosaic", .check = checkDemosaic, .current = currentDemosaic<0>,
     .apply = putDemosaic<0>, .getGate = colour, .read = readDemosaicBoth},
    {.option = 0x13, .name = "demosaic video", .check = checkDemosaic, .current = currentDemosaic<1>,
     .apply = putDemosaic<1>, .read = readDemosaic<1>},
    {.option = 0x14, .name = "demosaic still", .check = checkDemosaic, .current = currentDemosaic<2>,
     .apply = putDemosaic<2>, .read = readDemosaic<2>},
    {.option = 0x1E, .name = "sharpening",
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetUSM(uint32_t(v), false); },
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, c.params.GetUSM()); }},
    {.option = 0x28, .name = "testpattern",
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetTestPattern(uint32_t(v)); },
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, c.params.testPattern_); }},
    {.option = 0x6C, .name = "awb continuous", .gate = colour,
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetAwbContinuous(v); }, .getGate = colour,
     .read = readAwbContinuous},
    {.option = 0x70, .name = "zero offset", .gate = zeroOffset,
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetZeroOffset(v != 0 ? 1 : 0); },
     .getGate = zeroOffset,
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, c.params.zeroOffsetOn_ != 0); }},
    {.option = 0x35, .name = "denoise", .gate = featureBit<kFeatureDenoise>, .ranged = true, .min = 0, .max = 100,
     .current = [](const OptionCall& c) -> int64_t { return c.params.denoise_; },
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetDenoise(uint8_t(v)); },
     .getGate = featureBit<kFeatureDenoise>,
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, c.params.denoise_); }},
    {.option = 0x40, .name = "defect pixel",
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetDefectEanble(v != 0 ? 1 : 0); },
     .read = [](const OptionCall& c, int32_t* o) {
         // Without a pipeline readPipe fails, and the row then answers 1 with S_OK. An application
         // that reads the option before the pipeline exists therefore gets a value and no error.
         if (readPipe(c, o, [](const PlParam& p) { return (p.PlFlags & kPlDefect) != 0 ? 1 : 0; }) < 0)
             *o = 1;
         return S_OK;
     }},
    {.option = 0x56, .name = "dynamic defect",
     .apply = [](const OptionCall& c, int32_t v) {
         // One option carries two 16-bit numbers: 0x0064000A passes 100 as the first argument and
         // 10 as the second.
         return c.params.SetDynamicDefect(uint16_t(uint32_t(v) >> 16), uint16_t(v));
     },
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, c.params.GetDynamicDefect()); }},
    {.option = 0x63, .name = "pseudo color start",
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetPseudoColor(false, uint32_t(v)); },
     .read = [](const OptionCall& c, int32_t* o) { return readPseudo(c, false, o); }},
    {.option = 0x64, .name = "pseudo color end",
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetPseudoColor(true, uint32_t(v)); },
     .read = [](const OptionCall& c, int32_t* o) { return readPseudo(c, true, o); }},
    {.option = 0x65, .name = "pseudo color enable",
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetPseudoEnable(int8_t(v)); },
     .read = [](const OptionCall& c, int32_t* o) {
         // The int8_t cast matches the one used when setting. A byte of 0xFF reads back as -1 and
         // not as 255.
         return readPipe(c, o, [](const PlParam& p) { return int8_t(p.PseudoEnable); });
     }},
    {.option = 0x89, .name = "black level auto adjust", .gate = featureBit<kFeatureBlacklevelAuto>,
     .current = [](const OptionCall& c) -> int64_t { return c.params.blackLevelAuto_; },
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetBlacklevelAuto(uint8_t(v)); },
     .getGate = featureBit<kFeatureBlacklevelAuto>,
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, c.params.blackLevelAuto_); }},
    {.option = 0x1003, .name = "fpnc hw", .gate = featureBit<kFeatureFpncHw>,
     .apply = [](const OptionCall& c, int32_t v) { return c.transport.bSetFpncHw(uint32_t(v)); },
     .readCheck = [](const OptionCall& c) { return c.feature(kFeatureFpncHw) ? E_INVALIDARG : E_NOTIMPL; }},
    {.option = 0x1005, .name = "defect hw", .gate = featureBit<kFeatureDefectHw>,
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetDefectHW(v != 0 ? 1 : 0); },
     .readCheck = refuse},
    {.option = 0x1006, .name = "defect sw",
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetDefectSW(v != 0 ? 1 : 0); },
     .readCheck = refuse},

    // Automatic exposure.
    {.option = 0x10, .name = "autoexp policy", .check = checkAePolicy, .current = currentAePolicy,
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetAePolicy(uint8_t(v)); },
     .read = [](const OptionCall& c, int32_t* o) { return readPipe(c, o, [](const PlParam& p) { return p.AePolicy; }); }},
    {.option = 0x29, .name = "autoexp threshold", .ranged = true, .min = 2, .max = 15,
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetAeThreshold(uint32_t(v)); },
     .read = [](const OptionCall& c, int32_t* o) { return readPipe(c, o, [](const PlParam& p) { return p.AeThreshold; }); }},
    {.option = 0x4A, .name = "autoexposure percent", .ranged = true, .min = 0, .max = 100,
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetAePercent(uint8_t(v)); },
     .read = [](const OptionCall& c, int32_t* o) { return readPipe(c, o, [](const PlParam& p) { return p.AePercent; }); }},
    {.option = 0x60, .name = "autoexp expotime damp", .ranged = true, .min = 0, .max = 1000,
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetExpoTimeDamp(uint16_t(v)); },
     .read = [](const OptionCall& c, int32_t* o) { return readPipe(c, o, [](const PlParam& p) { return p.ExpoTimeDamp; }); }},
    {.option = 0x61, .name = "autoexp gain damp", .ranged = true, .min = 0, .max = 1000,
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetExpoGainDamp(uint16_t(v)); },
     .read = [](const OptionCall& c, int32_t* o) { return readPipe(c, o, [](const PlParam& p) { return p.ExpoGainDamp; }); }},
    {.option = 0x68, .name = "overexp policy", .ranged = true, .min = 0, .max = 1000, .current = currentOverPolicy,
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetOverPolicy(uint32_t(v)); },
     .read = [](const OptionCall& c, int32_t* o) { return readPipe(c, o, [](const PlParam& p) { return p.Overexposure; }); }},
    {.option = 0x7D, .name = "autoexp thld trigger", .ranged = true, .min = 2, .max = 64,
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetAeThldTrigger(uint32_t(v)); },
     .read = [](const OptionCall& c, int32_t* o) { return readPipe(c, o, [](const PlParam& p) { return p.AeThldTrigger; }); }},

    // Sensor modes.
    {.option = 0x19, .name = "cg", .gate = modelBit<kFlagConversionGain>, .check = checkCg,
     .current = [](const OptionCall& c) -> int64_t { return c.params.GetCG(); },
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetCG(uint8_t(v)); },
     .getGate = modelBit<kFlagConversionGain>,
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, c.params.GetCG()); }},
    {.option = 0x38, .name = "low noise", .gate = modelBit<kFlagLowNoise>,
     .current = [](const OptionCall& c) -> int64_t { return c.params.GetLowNoise() ? 1 : 0; },
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetLowNoise(v != 0 ? 1 : 0, 1); },
     .getGate = modelBit<kFlagLowNoise>,
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, c.params.GetLowNoise() ? 1 : 0); }},
    {.option = 0x3A, .name = "global reset",
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetGlobalReset(v != 0 ? 1 : 0); },
     .getGate = featureBit<kFeatureGlobalReset>,
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, c.params.globalReset_); }},
    {.option = 0x4B, .name = "anti shutter", .gate = featureBit<kFeatureAntiShutter>,
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetAntiShutter(uint8_t(v)); },
     .getGate = featureBit<kFeatureAntiShutter>,
     .read = [](const OptionCall& c, int32_t* o) { return readPipe(c, o, [](const PlParam& p) { return p.AntiShutter; }); }},
    {.option = 0x55, .name = "high fullwel", .gate = modelBit<kFlagHighFullwell>,
     .current = [](const OptionCall& c) -> int64_t { return c.params.highFullwell_; },
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetHighFullwell(uint8_t(v)); },
     .getGate = modelBit<kFlagHighFullwell>,
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, c.params.highFullwell_); }},
    {.option = 0x57, .name = "hdr kb", .gate = hdr,
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetHdrKb(uint32_t(v)); }, .getGate = hdr,
     .read = [](const OptionCall& c, int32_t* o) {
         // The first number goes to the high half, the second to the low: 2 and 5 read as
         // 0x00020005. The cast comes before the shift so that a first number of 0x8000 or more is
         // shifted as unsigned and not into the sign bit of an int.
         return writeValue(o, uint32_t(c.params.hdrK_) << 16 | c.params.hdrB_);
     }},
    {.option = 0x58, .name = "hdr threshold", .gate = hdr,
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetHdrThreshold(uint32_t(v)); }, .getGate = hdr,
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, c.params.hdrThreshold_); }},
    {.option = 0x6F, .name = "low power expotime", .gate = lowPowerTime,
     .current = [](const OptionCall& c) -> int64_t { return c.params.lowPowerTime_; },
     .apply = [](const OptionCall& c, int32_t v) {
         // Only the field is written; no device or pipeline call follows from this row, so it
         // cannot fail.
         c.params.lowPowerTime_ = uint32_t(v);
         return S_OK;
     },
     .getGate = lowPowerTime,
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, c.params.lowPowerTime_); }},
    {.option = 0x1004, .name = "hdr gain",
     .apply = [](const OptionCall& c, int32_t v) {
         // High half first, low half second, both cut to 16 bits. The pair goes straight to the
         // transport and this row keeps no copy, which is why reading it is refused.
         return c.transport.bSetHdrGain(uint16_t(uint32_t(v) >> 16), uint16_t(v));
     },
     .readCheck = refuse},
    {.option = 0x5D, .name = "overclock", .gate = [](const OptionCall& c) { return c.transport.GetOverclockMax() != 0; },
     .check = checkOverclock, .current = [](const OptionCall& c) -> int64_t { return c.params.overclock_; },
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetOverclock(uint8_t(v)); },
     .getGate = [](const OptionCall& c) { return c.transport.GetOverclockMax() != 0; },
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, c.params.overclock_); }},
    {.option = 0x5C, .name = "overclock max",
     .getGate = [](const OptionCall& c) { return c.transport.GetOverclockMax() != 0; },
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, c.transport.GetOverclockMax()); }},
    {.option = 0x5E, .name = "reset sensor",
     .apply = [](const OptionCall& c, int32_t) { return c.transport.bResetSensor(); }, .readCheck = refuse},
    {.option = 0x66, .name = "low powerconsumption", .gate = featureBit<kFeatureLowPower>,
     .current = [](const OptionCall& c) -> int64_t { return c.params.lowPower_; },
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetLowPower(uint8_t(v)); },
     .getGate = featureBit<kFeatureLowPower>,
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, c.params.lowPower_); }},
    {.option = 0x69, .name = "readout", .gate = featureBit<kFeatureReadoutMode>,
     .current = [](const OptionCall& c) -> int64_t { return c.params.readoutMode_; },
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetReadoutMode(uint8_t(v)); },
     .getGate = featureBit<kFeatureReadoutMode>,
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, c.params.readoutMode_); }},
    {.option = 0x6E, .name = "cds", .gate = featureBit<kFeatureCds>, .check = checkCds,
     .current = [](const OptionCall& c) -> int64_t { return c.params.cds_; },
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetCDS(uint8_t(v)); },
     .getGate = featureBit<kFeatureCds>,
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, c.params.cds_); }},
    {.option = 0x8D, .name = "cds max", .getGate = featureBit<kFeatureCds>,
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, c.model().priv.maxCds); }},
    {.option = 0x76, .name = "mechanical shutter", .gate = featureBit<kFeatureMechanicalShutter>,
     .current = [](const OptionCall& c) -> int64_t { return c.params.mechanicalShutter_; },
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetMechanicalShutter(uint8_t(v)); },
     .getGate = featureBit<kFeatureMechanicalShutter>,
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, c.params.mechanicalShutter_); }},
    {.option = 0x7E, .name = "lane", .current = [](const OptionCall& c) -> int64_t { return c.params.lane_; },
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetLane(v); }, .readCheck = laneReadable,
     .read = readLane},
    {.option = 0x7F, .name = "voltage bias", .gate = [](const OptionCall& c) { return c.model().priv.voltageBiasMax != 0; },
     .check = checkVoltageBias, .current = [](const OptionCall& c) -> int64_t { return c.params.voltageBias_; },
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetVoltageBias(uint16_t(v)); },
     .getGate = [](const OptionCall& c) { return c.model().priv.voltageBiasMax != 0; },
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, c.params.voltageBias_); }},
    {.option = 0x80, .name = "voltage bias range",
     .getGate = [](const OptionCall& c) { return c.model().priv.voltageBiasMax != 0; },
     .read = [](const OptionCall& c, int32_t* o) {
         // Maximum in the high half, minimum in the low, the same layout as the cooler ranges.
         // Limits of 10 and 200 read as 0x00C8000A. checkVoltageBias enforces exactly these
         // limits.
         return writeValue(o, (uint32_t(c.model().priv.voltageBiasMax) << 16) | c.model().priv.voltageBiasMin);
     }},
    {.option = 0x8B, .name = "anti blooming", .gate = [](const OptionCall& c) { return c.model().priv.antiBloomingMax != 0; },
     .check = checkAntiBlooming, .current = [](const OptionCall& c) -> int64_t { return c.params.antiBlooming_; },
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetAntiBlooming(uint8_t(v)); },
     .getGate = [](const OptionCall& c) { return c.model().priv.antiBloomingMax != 0; },
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, c.params.antiBlooming_); }},
    {.option = 0x8C, .name = "anti blooming max", .getGate = [](const OptionCall& c) { return c.model().priv.antiBloomingMax != 0; },
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, c.model().priv.antiBloomingMax); }},
    {.option = 0x1001, .name = "digital gain",
     .apply = [](const OptionCall& c, int32_t v) { return c.transport.bSetDigitalGain(uint32_t(v)); },
     .read = [](const OptionCall& c, int32_t* o) { return c.transport.GetDigitalGain(reinterpret_cast<uint32_t*>(o)); }},

    // Cooling, heating and lights.
    {.option = 0x07, .name = "fan", .apply = [](const OptionCall& c, int32_t v) { return c.camera.put_Fan(uint16_t(v)); },
     .getGate = modelBit<kFlagFan>,
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, c.params.fan_); }},
    // Targets are 16-bit tenths of a degree; a wider value must not wrap
    // onto a valid one.
    {.option = 0x0F, .name = "tectarget", .gate = modelBit<kFlagTec>, .ranged = true, .min = INT16_MIN, .max = INT16_MAX,
     .apply = [](const OptionCall& c, int32_t v) { return c.camera.put_TECTarget(int16_t(v)); },
     .getGate = modelBit<kFlagTec>, .read = readTecTarget},
    {.option = 0x20, .name = "tec voltage", .getGate = modelBit<kFlagTec>, .readCheck = tecVoltageReadable,
     .read = readTecVoltage},
    {.option = 0x21, .name = "tec voltage max", .gate = modelBit<kFlagTec>, .check = checkTecVoltageMax,
     .current = [](const OptionCall& c) -> int64_t { return c.params.tecVoltageMax_; },
     .apply = [](const OptionCall& c, int32_t v) { return c.params.bSetTecVoltageMax(uint32_t(v)); },
     .getGate = modelBit<kFlagTec>,
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, c.params.tecVoltageMax_); }},
    {.option = 0x08, .name = "tec", .apply = [](const OptionCall& c, int32_t v) { return c.camera.put_TEC(v); },
     .getGate = modelBit<kFlagTec>,
     .read = [](const OptionCall& c, int32_t* o) {
         // Needs both the model's switch flag and the stored state. A cooled model without the
         // switch flag reads 0 whatever tecOn_ holds.
         return writeValue(o, c.flag(kFlagTecSwitch) && c.params.tecOn_ != 0 ? 1 : 0);
     }},
    {.option = 0x54, .name = "tec voltage range", .apply = [](const OptionCall&, int32_t) { return E_INVALIDARG; },
     .getGate = modelBit<kFlagTec>,
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, c.model().priv.tecVoltageRange); }},
    {.option = 0x6D, .name = "tec target range", .apply = [](const OptionCall&, int32_t) { return E_INVALIDARG; },
     .getGate = modelBit<kFlagTec>, .read = readTecTargetRange},
    {.option = 0x37, .name = "heat", .gate = modelBit<kFlagHeater>,
     .check = [](const OptionCall& c, int32_t& v) {
         // The check limits v before putLevel casts it to uint16_t, so a request such as 65536 is
         // refused here and does not become level 0.
         if (v >= 0 && v <= c.model().priv.heatMax)
             return S_OK;
         PHARNOX_TRACE("%s: heat, out of range, %d, [0, %hu]", kPutOptionTag, v, c.model().priv.heatMax);
         return E_INVALIDARG;
     },
     .apply = putLevel<&PlBase::SetHeat, &PlBase::heat_>, .getGate = modelBit<kFlagHeater>,
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, c.params.heat_); }},
    {.option = 0x36, .name = "heat max", .apply = [](const OptionCall&, int32_t) { return E_INVALIDARG; },
     .getGate = modelBit<kFlagHeater>,
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, c.model().priv.heatMax); }},
    {.option = 0x43, .name = "lightsource", .gate = modelBit<kFlagLightSource>,
     .check = [](const OptionCall& c, int32_t& v) {
         // Works like the heat check, but refuses without a trace.
         return v >= 0 && v <= c.model().priv.lightSourceMax ? S_OK : E_INVALIDARG;
     },
     .apply = putLevel<&PlBase::SetLightSource, &PlBase::lightSource_>, .getGate = modelBit<kFlagLightSource>,
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, c.params.lightSource_); }},
    {.option = 0x42, .name = "lightsource max", .getGate = modelBit<kFlagLightSource>,
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, c.model().priv.lightSourceMax); }},
    {.option = 0x6A, .name = "taillight", .gate = featureBit<kFeatureTaillight>,
     .current = [](const OptionCall& c) -> int64_t { return c.params.taillight_; },
     .apply = [](const OptionCall& c, int32_t v) { return c.params.SetTaillight(uint8_t(v)); },
     .getGate = featureBit<kFeatureTaillight>,
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, c.params.taillight_); }},
    {.option = 0x39, .name = "power",
     .read = [](const OptionCall& c, int32_t* o) { return c.transport.GetPower(reinterpret_cast<uint32_t*>(o)); }},
    {.option = 0x4C, .name = "chamber ht", .read = [](const OptionCall& c, int32_t* o) { return c.transport.GetChamberHT(o); }},
    {.option = 0x4D, .name = "environment ht", .read = [](const OptionCall& c, int32_t* o) { return c.transport.GetEnvHT(o); }},

    // Device, settings and network transport.
    {.option = 0x1C, .name = "ddr depth", .gate = modelBit<kFlagFrameMemory>, .check = checkDdrDepth,
     .current = [](const OptionCall& c) -> int64_t { return int32_t(c.params.ddrDepth_); }, .apply = putDdrDepth,
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, int32_t(c.params.ddrDepth_)); }},
    {.option = 0x1F, .name = "factory", .apply = putFactory, .readCheck = refuse},
    {.option = 0x22, .name = "device reset", .apply = putDeviceReset, .readCheck = refuse},
    {.option = 0x2F, .name = "reload", .gate = featureBit<kFeatureReload>, .apply = putReload,
     .getGate = featureBit<kFeatureReload>, .read = [](const OptionCall&, int32_t*) { return S_OK; }},
    {.option = 0x3F, .name = "dump cfg", .gate = cfgSavable, .check = checkDumpCfg, .apply = putDumpCfg,
     .getGate = cfgSavable,
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, OptionFields::dumpAtStop(c.camera)); }},
    {.option = 0x44, .name = "heartbeat", .gate = modelBit<kFlagHeartbeat>, .check = checkHeartbeat,
     .apply = [](const OptionCall& c, int32_t v) { return c.transport.bSetHeartbeat(uint32_t(v)); },
     .getGate = modelBit<kFlagHeartbeat>, .read = readHeartbeat},
    {.option = 0x5A, .name = "gige timeout", .gate = network, .ranged = true, .min = 0, .max = 2,
     .apply = [](const OptionCall& c, int32_t v) {
         // Stored first because GigeHeartbeat is given no value. If that call fails its error is
         // returned, but the new mode stays in the field and is what a later read shows.
         OptionFields::heartbeatMode(c.camera) = uint32_t(v);
         return c.camera.GigeHeartbeat();
     },
     .getGate = network,
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, OptionFields::heartbeatMode(c.camera)); }},
    {.option = 0x71, .name = "gvcp timeout", .gate = network, .ranged = true, .min = 3, .max = 75,
     .apply = putNamed<kGvcpTimeout>, .getGate = network, .read = readNamed<kGvcpTimeout>},
    {.option = 0x72, .name = "gvcp retry", .gate = network, .ranged = true, .min = 2, .max = 8,
     .apply = putNamed<kGvcpRetry>, .getGate = network, .read = readNamed<kGvcpRetry>},
    {.option = 0x73, .name = "gvsp wait percent", .gate = network, .ranged = true, .min = 0, .max = 100,
     .apply = putNamed<kGvspWaitPercent>, .getGate = network, .read = readNamed<kGvspWaitPercent>},
    {.option = 0x1007, .name = "gvsplost", .gate = network, .ranged = true, .min = 0, .max = 10000,
     .apply = putNamed<kGvspLost>, .getGate = network, .read = readNamed<kGvspLost>},
    {.option = 0x1008, .name = "gvcplost", .gate = network, .ranged = true, .min = 0, .max = 10000,
     .apply = putNamed<kGvcpLost>, .getGate = network, .read = readNamed<kGvcpLost>},
    {.option = 0x100D, .name = "vendor switch 1", .gate = network, .apply = putVendorSwitch<0x20000u, 0x10000u>,
     .readCheck = refuse},
    {.option = 0x100E, .name = "vendor switch 2", .gate = network, .apply = putVendorSwitch<0x2000000u, 0x1000000u>,
     .readCheck = refuse},
    {.option = 0x8A, .name = "user set", .gate = userSets,
     .apply = [](const OptionCall& c, int32_t v) { return c.transport.bUserSetSave(uint32_t(v)); },
     .getGate = userSets, .readCheck = userSetStopped, .read = loadUserSet},
    {.option = 0x5F, .name = "isp", .apply = putIsp, .getGate = modelBit<kFlagIsp>,
     .read = [](const OptionCall& c, int32_t* o) {
         // The row's getGate covers only the model flag, so a missing settings object still has to
         // be caught before switches() is reached.
         return c.camera.cfg() != nullptr ? writeValue(o, c.camera.cfg()->switches().ispenable) : E_NOTIMPL;
     }},
    {.option = 0x47, .name = "usb frame counter",
     .readCheck = [](const OptionCall& c) { return OptionFields::usbPart(c.camera) ? S_OK : E_NOTIMPL; },
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, OptionFields::usbPacketCount(c.camera)); }},
    {.option = 0x81, .name = "reading 129", .read = readReading<&Cam::GetOption129, -1>},
    {.option = 0x82, .name = "reading 130", .read = readReading<&Cam::GetOption130, -1>},
    {.option = 0x83, .name = "reading 131", .read = readReading<&Cam::GetOption131, -1>},
    {.option = 0x86, .name = "reading 134", .read = readReading<&Cam::GetOption134, 0>},

    // Lens, focus, motors.
    {.option = 0x24, .name = "focuspos", .gate = modelBit<kFlagFocusMotor>,
     .apply = [](const OptionCall& c, int32_t v) { return c.transport.bSetFocusPos(v); },
     .getGate = modelBit<kFlagFocusMotor>,
     .read = [](const OptionCall& c, int32_t* o) { return c.transport.GetFocusPos(o); }},
    {.option = 0x25, .name = "afmode", .gate = modelBit<kFlagAutoFocusLens>,
     .apply = [](const OptionCall& c, int32_t v) { return c.camera.put_AFMode(uint32_t(v), 0, 0, 0); },
     .getGate = modelBit<kFlagAutoFocusLens>, .read = readAfMode},
    {.option = 0x6B, .name = "lensstate", .gate = modelBit<kFlagAutoFocusLens>, .apply = putLensState, .readCheck = refuse},
    {.option = 0x62, .name = "motor number", .ranged = true, .min = 1, .max = kMaxMotors, .apply = putMotorNumber,
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, int64_t(c.params.motorPositions_.size())); }},
    {.option = 0x10000000, .name = "motor pos", .check = checkMotorPos, .apply = putMotorPos, .readCheck = motorIndex,
     .read = [](const OptionCall& c, int32_t* o) { return writeValue(o, c.params.motorPositions_[c.index]); }},
};

}  // namespace

// The span points at the constant table above, which has static storage, so callers may keep it
// for the life of the program and own nothing.
std::span<const OptionRow> processingOptionRows()
{
    // The array converts to a span together with its length, so a row added to the table is
    // included without a count to adjust.
    return kProcessingRows;
}

}  // namespace pharnox
