// BaseImpl: access by key string instead of by numbered operation. The
// capability questions and model defaults (query_Caps), the named values the
// camera object reads and writes itself (query_Name, set_Name: grab
// statistics, the AD offset record, raw defect and register access, format
// and ISP lists), the integers of the per-camera settings store by dotted
// key, and the version texts built on query_Name. Keys the camera object
// does not know go unchanged to the transport, which extends the set.
//
// Runs on the caller's thread and takes no lock of the camera object; the
// transport serialises its own device access.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "camera/base_impl.h"
#include "camera/cam.h"
#include "params/defect_image.h"
#include "params/implcfg.h"
#include "params/pl_base.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

// Transport feature bits the capability keys report.
constexpr unsigned kFeatureTriggerMix = 1;
constexpr unsigned kFeatureCpuLut = 2;
constexpr unsigned kFeatureUsm = 3;
constexpr unsigned kFeatureLoopTrigger = 6;

// The AD offset record in the camera's EEPROM: "$1A", n data bytes, "#2D",
// zero padding to 20 bytes.
constexpr uint32_t kAdOffsetAddress = 72;
constexpr uint32_t kAdOffsetRecordSize = 20;
// Three head bytes, 14 data bytes and three tail bytes fill the 20-byte record exactly, so this
// limit has to move together with the record size and the markers.
constexpr uint32_t kAdOffsetMaxData = 14;
constexpr uint8_t kAdOffsetHead[3] = {'$', '1', 'A'};
constexpr uint8_t kAdOffsetTail[3] = {'#', '2', 'D'};

// Callers of "stat" must supply this many bytes, although the six counters fill only the first 24.
constexpr uint32_t kStatRecordSize = 64;
// The model's code text is copied into a buffer of this size.
constexpr size_t kClassTextSize = 64;

// ERROR_BAD_FORMAT as an HRESULT: the record's markers do not match.
constexpr HRESULT kBadRecord = HRESULT(0x80070017u);

// The match is exact and case-sensitive, so "defCDS" and "defcds" are different keys. Neither
// pointer may be null, which is why the callers test the key first.
bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// Takes a bit number and asks the transport for its feature word on each call; nothing is cached
// here.
bool feature(Cam& cam, unsigned bit) { return ((cam.GetFeatures() >> bit) & 1) != 0; }

// Frames n data bytes between the two markers and writes the whole record in one go. With n = 2
// the head takes bytes 0 to 2, the data 3 and 4, the tail 5 to 7, and bytes 8 to 19 are zero.
HRESULT writeAdOffset(Cam& cam, const void* data, uint32_t n)
{
    static constexpr char kTag[] = "GWrAdOffset";
    // This check must stay ahead of the copies: with more than 14 data bytes the tail would run
    // past the end of the record.
    if (n > kAdOffsetMaxData) {
        PHARNOX_LOG_ERROR("%s: too long, must not excceed %u", kTag, kAdOffsetMaxData);
        return E_INVALIDARG;
    }
    // All 20 bytes are written, so starting from zero also clears what a longer earlier record
    // left behind.
    uint8_t record[kAdOffsetRecordSize] = {};
    std::memcpy(record, kAdOffsetHead, sizeof kAdOffsetHead);
    if (n != 0)
        std::memcpy(record + 3, data, n);
    // The tail follows the data directly. The length is not stored anywhere in the record, so a
    // reader has to know it.
    std::memcpy(record + 3 + n, kAdOffsetTail, sizeof kAdOffsetTail);
    const HRESULT hr = cam.bWrEEPROM(kAdOffsetAddress, record, sizeof record);
    PHARNOX_TRACE("%s: write eeprom, hr = 0x%08x", kTag, unsigned(hr));
    return hr;
}

// The length is checked before the device is asked: a longer record would
// reach past the 20 bytes read.
HRESULT readAdOffset(Cam& cam, void* out, uint32_t n)
{
    static constexpr char kTag[] = "GRdAdOffset";
    if (n > kAdOffsetMaxData)
        return E_INVALIDARG;
    uint8_t record[kAdOffsetRecordSize] = {};
    const HRESULT hr = cam.bRdEEPROM(kAdOffsetAddress, record, sizeof record);
    if (hr < 0) {
        PHARNOX_LOG_ERROR("%s: read eeprom, hr = 0x%08x", kTag, unsigned(hr));
        return hr;
    }
    // The tail is looked for where a record of n bytes would have it. A record written with 2
    // bytes but read with n = 4 fails, since its tail sits at byte 5 and not at byte 7.
    if (std::memcmp(record, kAdOffsetHead, 3) != 0 || std::memcmp(record + 3 + n, kAdOffsetTail, 3) != 0) {
        PHARNOX_LOG_ERROR("%s: crc err", kTag);
        return kBadRecord;
    }
    // The caller's buffer is filled only after both markers matched, so it stays untouched on
    // every failure.
    if (n != 0)
        std::memcpy(out, record + 3, n);
    return S_OK;
}

}  // namespace

// Looks the key up in a table and returns the answer as the result itself, so there is no output
// buffer. The integer argument is ignored.
HRESULT BaseImpl::query_Caps(const char* key, int32_t)
{
    const ModelEntry* m = modelEntry();
    Cam* c = cam();
    // The table's functions use the camera, model and settings without testing them, so all of
    // these must be present before the lookup starts.
    if (key == nullptr || m == nullptr || c == nullptr || params_ == nullptr)
        return E_INVALIDARG;
    const ModelPrivate& p = m->priv;
    const bool noBandwidth = (modelFlags() & kFrameGrabberMask) != 0;
    // Keys in the order they are matched; the first match answers.
    struct Cap {
        const char* key;
        // A plain function pointer: the lambdas in the table may not capture anything, and
        // whatever an answer needs has to come in through these parameters.
        HRESULT (*answer)(BaseImpl& self, Cam& cam, const ModelPrivate& p, bool noBandwidth);
    };
    // Built once at compile time and shared by all cameras, so a row must take its state from the
    // arguments. A new key needs only a new row.
    static constexpr Cap kCaps[] = {
        {"triggermix", [](BaseImpl&, Cam& c, const ModelPrivate&, bool) { return HRESULT(feature(c, kFeatureTriggerMix)); }},
        {"nosupportbandwidth", [](BaseImpl&, Cam&, const ModelPrivate&, bool nb) { return HRESULT(nb); }},
        {"supportbandwidth", [](BaseImpl&, Cam&, const ModelPrivate&, bool nb) { return HRESULT(!nb); }},
        {"issupportgain", [](BaseImpl&, Cam&, const ModelPrivate& p, bool) { return HRESULT(p.gainMin < p.gainMax); }},
        {"islooptriggersupport", [](BaseImpl&, Cam& c, const ModelPrivate&, bool) { return HRESULT(feature(c, kFeatureLoopTrigger)); }},
        {"supportenisp", [](BaseImpl&, Cam& c, const ModelPrivate&, bool) {
             // The list starts out empty, so a transport that fills in nothing yields "no".
             IspItemList list{};
             c.GetIspList(&list);
             // The top bit of the count is not part of the number: 0x8003 means three entries, and
             // 0x8000 means none.
             return HRESULT((list.count & 0x7FFF) != 0);
         }},
        {"usm", [](BaseImpl&, Cam& c, const ModelPrivate&, bool) { return HRESULT(feature(c, kFeatureUsm)); }},
        {"usecpulut", [](BaseImpl&, Cam& c, const ModelPrivate&, bool) { return HRESULT(feature(c, kFeatureCpuLut)); }},
        {"is2630", [](BaseImpl& s, Cam&, const ModelPrivate&, bool) { return HRESULT(s.params()->Is2630()); }},
        {"defres", [](BaseImpl&, Cam&, const ModelPrivate& p, bool) { return HRESULT(p.defResolution); }},
        {"defpixelformat", [](BaseImpl&, Cam&, const ModelPrivate& p, bool) { return HRESULT(p.defPixelFormat); }},
        {"deflownoise", [](BaseImpl&, Cam&, const ModelPrivate& p, bool) { return HRESULT(p.defLowNoise != 0); }},
        {"defhighfullwell", [](BaseImpl&, Cam&, const ModelPrivate& p, bool) { return HRESULT(p.defHighFullwell); }},
        {"deflowpower", [](BaseImpl&, Cam&, const ModelPrivate& p, bool) { return HRESULT(p.defLowPower != 0); }},
        {"lowpowertime", [](BaseImpl&, Cam&, const ModelPrivate& p, bool) { return HRESULT(p.lowPowerTime); }},
        {"deftec", [](BaseImpl&, Cam&, const ModelPrivate& p, bool) { return HRESULT(p.defTec != 0); }},
        {"defskip", [](BaseImpl&, Cam&, const ModelPrivate& p, bool) { return HRESULT(p.defSkip != 0); }},
        {"defdenoise", [](BaseImpl&, Cam&, const ModelPrivate& p, bool) { return HRESULT(p.defDenoise); }},
        {"defcg", [](BaseImpl&, Cam&, const ModelPrivate& p, bool) { return HRESULT(p.defConversionGain); }},
        {"defspeed", [](BaseImpl&, Cam&, const ModelPrivate& p, bool) { return HRESULT(p.defSpeed); }},
        {"defAntiShutter", [](BaseImpl&, Cam&, const ModelPrivate& p, bool) { return HRESULT(p.defAntiShutter); }},
        {"defReadout", [](BaseImpl&, Cam&, const ModelPrivate& p, bool) { return HRESULT(p.defReadoutMode); }},
        {"deftriggercancelmode", [](BaseImpl&, Cam&, const ModelPrivate& p, bool) { return HRESULT(p.defTriggerCancelMode); }},
        {"defusm", [](BaseImpl&, Cam&, const ModelPrivate& p, bool) { return HRESULT(p.defSharpening); }},
        {"deffanspeed", [](BaseImpl&, Cam&, const ModelPrivate& p, bool) { return HRESULT(p.defFanSpeed); }},
        {"defHdrK", [](BaseImpl& s, Cam&, const ModelPrivate&, bool) { return HRESULT(s.params()->hdrKDefault_); }},
        {"defHdrB", [](BaseImpl& s, Cam&, const ModelPrivate&, bool) { return HRESULT(s.params()->hdrBDefault_); }},
        {"defHdrThreshold", [](BaseImpl& s, Cam&, const ModelPrivate&, bool) { return HRESULT(s.params()->hdrThresholdDefault_); }},
        {"deftectarget", [](BaseImpl&, Cam&, const ModelPrivate& p, bool) {
             // A library-wide target at or above the lowest allowed one overrides the model's
             // default; a smaller value counts as not set.
             const int32_t global = dllCfg().DefTecTarget;
             return HRESULT(global >= kTecTargetMin ? global : p.tecTargetDef);
         }},
        {"defCDS", [](BaseImpl&, Cam&, const ModelPrivate& p, bool) { return HRESULT(p.defCds); }},
        {"maxCDS", [](BaseImpl&, Cam&, const ModelPrivate& p, bool) { return HRESULT(p.maxCds); }},
        {"defAntiBlooming", [](BaseImpl&, Cam&, const ModelPrivate& p, bool) { return HRESULT(p.defAntiBlooming); }},
        {"defectnum", [](BaseImpl&, Cam&, const ModelPrivate& p, bool) { return HRESULT(p.resolutionModeCount); }},
        {"isepf", [](BaseImpl& s, Cam&, const ModelPrivate&, bool) { return HRESULT(s.params()->IsEpf()); }},
        {"voltagebiasdef", [](BaseImpl& s, Cam&, const ModelPrivate& p, bool) {
             // A maximum of 0 marks a model without voltage bias, which is reported as not
             // implemented so that it can't be mistaken for a default of 0.
             return p.voltageBiasMax != 0 ? HRESULT(s.params()->voltageBiasDefault_) : E_NOTIMPL;
         }},
    };
    for (const Cap& cap : kCaps) {
        if (same(key, cap.key))
            return cap.answer(*this, *c, p, noBandwidth);
    }
    // Unlike query_Name, an unknown key is refused here and not passed to the transport.
    return E_INVALIDARG;
}

// "~defect" writes one 32-bit count per resolution mode, 0 for a mode
// without a list; the caller's buffer holds 4 x "defectnum" bytes.
HRESULT BaseImpl::query_Name(const char* key, void* out, int32_t argument)
{
    Cam* c = cam();
    const ModelEntry* m = modelEntry();
    if (key == nullptr || c == nullptr || m == nullptr)
        return E_INVALIDARG;
    // Several keys below read params_, so without it every key goes straight to the transport.
    if (params_ == nullptr)
        return c->QueryByName(key, out, argument);
    const uint32_t arg = uint32_t(argument);
    // Some keys use only the low byte of the argument, as a data length ("adoffset") or as a pixel
    // format ("checkepf", "epf").
    const uint8_t low = uint8_t(arg & 0xFF);
    // May be null, because keys such as "checkepf" answer through the result alone. Each branch
    // that writes therefore tests out itself.
    auto* bytes = static_cast<uint8_t*>(out);

    if (same(key, "cls")) {
        if (out == nullptr)
            return E_POINTER;
        const char* text = m->priv.classText != nullptr ? m->priv.classText : "";
        // Longer text is cut to 63 characters, which leaves room for the terminator; the caller's
        // buffer needs up to 64 bytes.
        const size_t n = std::min(std::strlen(text), kClassTextSize - 1);
        std::memcpy(bytes, text, n);
        bytes[n] = 0;
        return S_OK;
    }
    if (same(key, "stat")) {
        if (out == nullptr)
            return E_POINTER;
        // Without the USB object the counts kept here don't apply, and the transport supplies its
        // own answer.
        if (usb_ == nullptr)
            return c->QueryByName(key, out, argument);
        // The order is the layout callers read: six 32-bit values at byte offsets 0, 4, 8, 12, 16
        // and 20.
        const uint32_t counters[6] = {grabOk_, grabRetry_, grabErr_, sequenceGap_, usbRetryCount(), usbBadPacketCount()};
        // Clears the entire record first, so the 40 bytes after the counters read as zero.
        std::memset(bytes, 0, kStatRecordSize);
        std::memcpy(bytes, counters, sizeof counters);
        return S_OK;
    }
    if (same(key, "colormatrix")) {
        if (out == nullptr)
            return E_POINTER;
        // Copies the model's whole matrix. No size is passed in, so the caller's buffer must be at
        // least as large as that array.
        std::memcpy(out, m->priv.colorMatrix, sizeof m->priv.colorMatrix);
        return S_OK;
    }
    if (same(key, "wbgain")) {
        if (out == nullptr)
            return E_POINTER;
        std::memcpy(out, m->priv.wbGain, sizeof m->priv.wbGain);
        return S_OK;
    }
    if (same(key, "triggertimeout")) {
        if (out == nullptr)
            return E_POINTER;
        // Three consecutive 32-bit values, 12 bytes in the caller's buffer.
        const uint32_t values[3] = {m->priv.triggerSyncFactor, m->priv.triggerSyncAddend, m->priv.triggerTimeout3};
        std::memcpy(out, values, sizeof values);
        return S_OK;
    }
    if (same(key, "fpgaversion")) {
        if (out == nullptr)
            return E_POINTER;
        if (usb_ == nullptr)
            return c->QueryByName(key, out, argument);
        uint16_t word = 0;
        const HRESULT hr = usbFpgaVersion(&word);
        // The high byte comes before the dot and the low byte after it, so 0x0102 reads "1.2". The
        // longest text, "255.255", fits well within 16 bytes. On failure nothing is written.
        if (hr >= 0)
            std::snprintf(static_cast<char*>(out), 16, "%hu.%hu", uint16_t(word >> 8), uint16_t(word & 0xFF));
        return hr;
    }
    if (same(key, "productiondate")) {
        if (out == nullptr)
            return E_POINTER;
        // For network models the serial number isn't used; the transport is asked for the date.
        if ((modelFlags() & kNetworkMask) != 0)
            return c->QueryByName(key, out, argument);
        // A valid serial number carries the date as YYMMDD from its third
        // character on (the validation read it there).
        const char* sn = params_->serialNumber();
        // The length test comes before the copy, which reads characters at offsets 2 to 7.
        if (std::strlen(sn) < 9)
            return E_NOTIMPL;
        // The century is fixed as "20". With six digits and the terminator, 9 bytes are written.
        bytes[0] = '2';
        bytes[1] = '0';
        std::memcpy(bytes + 2, sn + 2, 6);
        bytes[8] = 0;
        return S_OK;
    }
    if (same(key, "adoffset")) {
        if (out == nullptr)
            return E_POINTER;
        return readAdOffset(*c, out, low);
    }
    if (same(key, "fpga")) {
        if (out == nullptr)
            return E_POINTER;
        // The low 16 bits of the argument are the register address, and out must have room for one
        // 16-bit word.
        return c->bReadReg(uint16_t(arg & 0xFFFF), static_cast<uint16_t*>(out));
    }
    if (same(key, "defect")) {
        if (out == nullptr)
            return E_POINTER;
        return c->bReadDefectN(arg, out);
    }
    if (same(key, "~defect")) {
        if (out == nullptr)
            return E_POINTER;
        const uint32_t modes = m->priv.resolutionModeCount;
        for (uint32_t i = 0; i < modes; ++i) {
            uint32_t count = 0;
            // Modes beyond the available slots, and cameras without defect data, report 0. A
            // negative count is raised to 0 before it becomes unsigned.
            if (params_->defects_ && i < kDefectListSlots)
                count = uint32_t(std::max(params_->defects_->list(i).count, 0));
            // Copied bytewise, so the caller's buffer needs no particular alignment.
            std::memcpy(bytes + 4 * i, &count, sizeof count);
        }
        return S_OK;
    }
    // Answers 1 or 0 as the result, for the current resolution, and leaves out unused.
    if (same(key, "checkepf"))
        return params_->checkepf(low, params_->resolution_) ? 1 : 0;
    if (same(key, "epf")) {
        ByteList list{};
        c->GetFormatList(low, &list);
        // Limits the copy to the size of the local array, whatever count the transport reports.
        const uint16_t n = std::min<uint16_t>(list.count, sizeof list.items);
        // Emptiness is tested before the pointer, so a camera without formats answers E_NOTIMPL
        // even when out is null.
        if (n == 0)
            return E_NOTIMPL;
        if (out == nullptr)
            return E_POINTER;
        std::memcpy(out, list.items, n);
        // The positive result is the number of formats copied, one byte each.
        return n;
    }
    if (same(key, "ispoffset")) {
        IspItemList list{};
        c->GetIspList(&list);
        // The top bit is masked off as for "supportenisp", and at most 32 entries are taken. A
        // count of 0x8005 gives 5 entries, hence 10 bytes copied and a result of 5.
        const uint16_t n = std::min<uint16_t>(list.count & 0x7FFF, 32);
        if (n == 0)
            return E_NOTIMPL;
        if (out == nullptr)
            return E_POINTER;
        std::memcpy(out, list.items, n * sizeof(uint16_t));
        return n;
    }
    return c->QueryByName(key, out, argument);
}

// The text parameter is raw bytes for most keys, not necessarily a terminated string; its layout
// and the meaning of value depend on the key.
HRESULT BaseImpl::set_Name(const char* key, const char* text, int32_t value)
{
    Cam* c = cam();
    if (key == nullptr || c == nullptr)
        return E_INVALIDARG;
    const uint32_t arg = uint32_t(value);
    if (same(key, "framerate")) {
        // This key switches the bypass on for any non-zero value and off for 0; it does not set a
        // rate.
        setBypass(arg != 0);
        return S_OK;
    }
    // Both keys store the EEPROM record. Only "~adoffset" may go on to hand the offset to the
    // camera as well.
    const bool adOffset = same(key, "adoffset");
    if (adOffset || same(key, "~adoffset")) {
        if (text == nullptr)
            return E_POINTER;
        // The low byte of the value is the data length; writeAdOffset refuses more than 14.
        const HRESULT hr = writeAdOffset(*c, text, arg & 0xFF);
        // A failed write is answered as such, never as S_OK.
        if (adOffset || hr < 0)
            return hr;
        // Only data of exactly two bytes can be read as one 16-bit offset; for other lengths the
        // stored record is the whole effect.
        if (arg != 2)
            return S_OK;
        int16_t word = 0;
        // Copied because the caller's bytes may not be aligned for a 16-bit read. The machine's
        // own byte order applies.
        std::memcpy(&word, text, sizeof word);
        return c->bSetAdOffset(word);
    }
    if (same(key, "defect")) {
        if (text == nullptr)
            return E_POINTER;
        return c->bWriteDefect(arg, text);
    }
    if (same(key, "fpga")) {
        if (text == nullptr)
            return E_POINTER;
        // The caller passes four bytes: the first word is the register address, the second the
        // value to write. The value parameter plays no part.
        uint16_t words[2] = {};
        std::memcpy(words, text, sizeof words);
        return c->bWriteReg(words[0], words[1]);
    }
    return c->PutByName(key, text, value);
}

// Forwards to the device with any non-zero switch reduced to 1. The event id is not checked here,
// whereas option 0x04000000 accepts only listed types.
HRESULT BaseImpl::SetHwEvent(uint16_t id, uint8_t on, uint32_t argument)
{
    Cam* c = cam();
    if (c == nullptr)
        return E_NOTIMPL;
    return c->bSetHwEvent(id, on != 0 ? 1 : 0, argument);
}

HRESULT BaseImpl::get_CfgInt(const char* key, int32_t* value)
{
    if (cfg() == nullptr)
        return E_UNEXPECTED;
    if (key == nullptr || value == nullptr)
        return E_POINTER;
    // A key that TryGetInt does not deliver is reported as E_NOTIMPL, so callers can tell it from
    // a stored 0.
    return cfg()->TryGetInt(key, *value) ? S_OK : E_NOTIMPL;
}

// Stores under any non-null key without checking the name or the value's range.
HRESULT BaseImpl::put_CfgInt(const char* key, int32_t value)
{
    if (cfg() == nullptr)
        return E_UNEXPECTED;
    if (key == nullptr)
        return E_POINTER;
    cfg()->PutInt(key, value);
    return S_OK;
}

// ---- Version texts ----------------------------------------------------------

HRESULT BaseImpl::get_FwVersion(char version[16])
{
    // query_Name has no branch of its own for this key, so the transport fills the buffer. The
    // null test has to happen here, before the pointer is passed on.
    return version != nullptr ? query_Name("fwversion", version, 0) : E_POINTER;
}

HRESULT BaseImpl::get_HwVersion(char version[16])
{
    return version != nullptr ? query_Name("hwversion", version, 0) : E_POINTER;
}

HRESULT BaseImpl::get_ProductionDate(char date[10])
{
    // The 10-byte buffer leaves one byte spare after the 8 digits and terminator that the
    // serial-number path writes.
    return date != nullptr ? query_Name("productiondate", date, 0) : E_POINTER;
}

HRESULT BaseImpl::get_FpgaVersion(char version[16])
{
    // With a USB object the text is built in query_Name from the version word; otherwise the
    // transport provides it.
    return version != nullptr ? query_Name("fpgaversion", version, 0) : E_POINTER;
}

// The transport answers the revision number itself.
HRESULT BaseImpl::get_Revision(uint16_t* revision)
{
    if (revision == nullptr)
        return E_POINTER;
    *revision = uint16_t(query_Name("revision", nullptr, 0));
    return S_OK;
}

}  // namespace pharnox
