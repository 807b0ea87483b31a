// The network camera's transport part: construction, the command forms and
// gates, the session and stream slots, and the slots that are more than one
// command (trigger, temperature, low noise, matrix, gamma, UART, overclock).
#include "netcam/gimpl.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "netcam/wire/gctl.h"
#include "params/pl_base.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"
#include "sdk/model_registry.h"

namespace pharnox::net {

namespace {

// The extra bytes the camera appends to every frame.
constexpr uint32_t kFrameExtraBytes = 4;
// A temperature at or below absolute zero (0.1 °C) is no reading.
constexpr int32_t kNoTemperature = -2730;
constexpr uint32_t kCapLightSource = 33;
constexpr uint32_t kCapBlackLevel = 18;

}  // namespace

// Both the base class and this object accept a null camera or model. desc_ is taken from gcam_,
// not from cam, which has been moved from by then; this works because the class declares gcam_
// before desc_, so keep that order.
GImpl::GImpl(std::shared_ptr<GCam> cam, const ModelEntry* model, Implcfg* cfg)
    : Cam(nullptr, model != nullptr ? &model->v2 : nullptr, cfg), gcam_(std::move(cam)),
      desc_(gcam_ != nullptr ? &gcam_->desc() : nullptr)
{
}

GImpl::~GImpl()
{
    callbacks_ = {};
}

// The mode record is handed over before the descriptor is looked at, so a camera without a
// descriptor still has a current mode; it just keeps the parameter object's own defaults. Each
// default below needs both its model flag and the listed capability.
void GImpl::attachParams(PlBase& params)
{
    params_ = &params;
    setCurrentMode(&params.resolution_);
    if (desc_ == nullptr)
        return;
    if (modelFlag(43)) {
        if (const GPara* p = cap(kCapLightSource))
            params.lightSource_ = uint16_t(p->def);
    }
    if (modelFlag(22)) {
        if (const GPara* p = cap(kCapBlackLevel)) {
            // The camera states the level in 8-bit units.
            uint32_t scale = 1;
            // The first matching flag wins, and the tests run from the largest scale to the
            // smallest, so a model with several of these flags gets the largest. A default of 10
            // with flag 14 as the highest match becomes 640; 300 with flag 15 would be 76800 and
            // is held at 65535. A negative default counts as 0.
            if (modelFlag(15))
                scale = 256;
            else if (modelFlag(14))
                scale = 64;
            else if (modelFlag(13) || modelFlag(53))
                scale = 16;
            else if (modelFlag(55))
                scale = 8;
            else if (modelFlag(12) || modelFlag(57))
                scale = 4;
            params.blackLevel_ = uint16_t(std::min<uint32_t>(uint32_t(std::max(p->def, 0)) * scale, 0xFFFF));
        }
    }
    params.modelValues_ = desc_->body.mval;
    params.modelBlock_ = desc_->body.mblock;
    // The name field holds 31 characters and a terminator; a longer name is
    // not cut but left out.
    const std::string name = gcam_->name();
    // The strict comparison leaves room for the terminator, which the zero fill supplies because
    // std::string::copy writes none. When the name is empty or too long, the name and length
    // already in params stay as they were.
    if (!name.empty() && name.size() < params.cameraName_.size()) {
        params.cameraName_.fill('\0');
        name.copy(params.cameraName_.data(), name.size());
        params.cameraNameLength_ = uint8_t(name.size());
    }
}

// ---- Command forms ---------------------------------------------------------------

HRESULT GImpl::put(uint32_t para, int32_t value, uint32_t extraMs)
{
    if (gcam_ == nullptr)
        return E_UNEXPECTED;
    auto cmd = std::make_shared<GCmd>();
    cmd->para = para;
    cmd->vals[0] = value;
    return gcam_->put(cmd, true, extraMs);
}

HRESULT GImpl::setpara(uint32_t para, int32_t value)
{
    return gcam_ != nullptr ? gcam_->setpara(para, value) : E_UNEXPECTED;
}

HRESULT GImpl::setblock(uint32_t para, int32_t v0, int32_t v1, int32_t v2, int32_t v3)
{
    if (gcam_ == nullptr)
        return E_UNEXPECTED;
    const int32_t vals[4] = {v0, v1, v2, v3};
    return gcam_->setblock(para, vals);
}

HRESULT GImpl::getpara(uint32_t para, int32_t* value)
{
    return gcam_ != nullptr ? gcam_->getpara(para, value) : E_UNEXPECTED;
}

HRESULT GImpl::queryint(uint32_t para, int32_t arg, int32_t* value)
{
    return gcam_ != nullptr ? gcam_->queryint(para, arg, value) : E_UNEXPECTED;
}

HRESULT GImpl::get(uint32_t para, int32_t v0, int32_t v1, std::vector<uint8_t>& out, uint16_t expected,
                   uint32_t extraMs)
{
    if (gcam_ == nullptr)
        return E_UNEXPECTED;
    // Commands carry four values; a query uses the first two and sends the others as zero.
    const int32_t vals[4] = {v0, v1, 0, 0};
    return gcam_->get(para, vals, out, expected, extraMs);
}

HRESULT GImpl::putdata(uint32_t para, const void* data, size_t length, uint32_t extraMs)
{
    if (gcam_ == nullptr)
        return E_UNEXPECTED;
    return gcam_->putdata(para, static_cast<const uint8_t*>(data), length, extraMs);
}

const GPara* GImpl::cap(int32_t id) const
{
    return desc_ != nullptr ? desc_->body.para(id) : nullptr;
}

bool GImpl::descFlag(unsigned bit) const
{
    return desc_ != nullptr && ((desc_->body.flags >> bit) & 1) != 0;
}

// Tests run from whether the camera is there, through what it offers, to whether the value fits.
// An unsupported slot therefore answers E_NOTIMPL even when the value is bad too, and E_INVALIDARG
// means the slot exists but the value is outside the capability's inclusive range.
HRESULT GImpl::gate(const SlotRow& row, int32_t value)
{
    if (gcam_ == nullptr || desc_ == nullptr)
        return E_UNEXPECTED;
    if (row.modelAny != 0 && (modelFlags() & row.modelAny) == 0)
        return E_NOTIMPL;
    // Here all the row's bits must be present, while the model and feature tests accept any one of
    // theirs. A row with descAll 0 passes without a special case.
    if ((desc_->body.flags & row.descAll) != row.descAll)
        return E_NOTIMPL;
    if (row.feature != 0 && (GetFeatures() & row.feature) == 0)
        return E_NOTIMPL;
    if (row.cap >= 0) {
        const GPara* p = cap(row.cap);
        if (p == nullptr)
            return E_NOTIMPL;
        if (row.range && (value < p->min || value > p->max))
            return E_INVALIDARG;
    }
    return S_OK;
}

// Only v0 is range-checked by the gate; v1 to v3 go to the camera as given, so a caller with
// limits on those must check them first.
HRESULT GImpl::run(const SlotRow& row, int32_t v0, int32_t v1, int32_t v2, int32_t v3, int32_t* out)
{
    const HRESULT hr = gate(row, v0);
    if (hr != S_OK) {
        PHARNOX_TRACE("%s: hr = 0x%08x", row.name.data(), unsigned(hr));
        return hr;
    }
    switch (row.send) {
    case Send::Put:
        return put(row.para, v0);
    case Send::SetPara:
        return setpara(row.para, v0);
    case Send::Block:
        return setblock(row.para, v0, v1, v2, v3);
    case Send::Get: {
        int32_t scratch = 0;
        // A caller that passes no out still gets the command sent and its result code; the value
        // read is dropped.
        return getpara(row.para, out != nullptr ? out : &scratch);
    }
    }
    return E_UNEXPECTED;
}

// The first rule that applies decides: an override from 0 to 100, then 100 for any trigger mode
// other than 0, then 0 in real-time mode, and last the configured percentage capped at 100. The
// initial override of -1 lies outside the range and so means none.
int32_t GImpl::waitPercent() const
{
    if (waitPercentOverride_ >= 0 && waitPercentOverride_ <= 100)
        return waitPercentOverride_;
    if (triggerMode_ != 0)
        return 100;
    const bool realTime = params_ != nullptr && params_->realTime_.load() != 0;
    return realTime ? 0 : std::min<int32_t>(dllCfg().GvspWaitPercent, 100);
}

// ---- Session and stream ----------------------------------------------------------

HRESULT GImpl::bWriteRoi(const CamRect&)
{
    // The rectangle reaches the camera in the next stream start.
    bEvtCallback(kEvtRoiWritten);
    return 0;
}

HRESULT GImpl::bOpen(const EngineCallbacks& callbacks)
{
    if (gcam_ == nullptr)
        return E_UNEXPECTED;
    callbacks_ = callbacks;
    // The sink captures this object by raw pointer, so the object has to stay alive for as long as
    // the camera can still deliver events.
    CamEventSink event = [this](uint32_t code, uint32_t length, const void* payload) {
        bEvtCallback(code, length, payload);
    };
    const HRESULT hr = gcam_->open(settings(), callbacks_, std::move(event));
    // Only a successful open marks the session as this object's own; bClose relies on that to
    // decide whether it may close it.
    session_ = SUCCEEDED(hr);
    return hr;
}

// The session is closed while the camera pointer is still held, and only then are the callbacks
// and the pointer dropped. desc_ points into the camera object, so it must be cleared along with
// gcam_ or it would dangle. A second call finds gcam_ null and returns at once, and later commands
// answer E_UNEXPECTED.
void GImpl::bClose()
{
    if (gcam_ == nullptr)
        return;
    // A camera object whose open failed (the camera was busy) must leave the
    // session of whoever holds it alone.
    if (session_)
        gcam_->close();
    session_ = false;
    callbacks_ = {};
    gcam_.reset();
    desc_ = nullptr;
}

// The argument is the previous mode and is not used; the new one is read from triggerMode_, which
// must be set before the call. The source is sent only for modes above 1 and source numbers below
// 5. As the slot returns nothing, failures of these commands are not reported.
void GImpl::bSetTriggerMode(uint8_t)
{
    put(8232, triggerMode_);
    if (triggerMode_ > 1 && triggerSource_ < 5)
        setpara(8286, triggerSource_);
    put(8309, triggerMix_ != 0 ? 1 : 0);
}

// ---- Slots with more logic -------------------------------------------------------

HRESULT GImpl::GetSensorTemperature(int16_t* tenthsCelsius)
{
    if (gcam_ == nullptr)
        return E_UNEXPECTED;
    if (!descFlag(10))
        return E_NOTIMPL;
    if (tenthsCelsius == nullptr)
        return E_INVALIDARG;
    int32_t value = 0;
    const HRESULT hr = getpara(4131, &value);
    if (FAILED(hr))
        return hr;
    // The reading is in tenths of a degree, so -2730 is -273.0 °C. Such a value makes the call
    // fail and leaves the caller's variable untouched; other values are clamped to 16 bits before
    // they are stored.
    if (value <= kNoTemperature)
        return E_FAIL;
    *tenthsCelsius = int16_t(std::clamp<int32_t>(value, INT16_MIN, INT16_MAX));
    return 0;
}

HRESULT GImpl::bSetLowNoise(uint8_t)
{
    if (gcam_ == nullptr)
        return E_UNEXPECTED;
    if (!descFlag(40))
        return E_NOTIMPL;
    // The state comes from the parameter object, not from the argument, so the parameter object
    // must already hold the new setting. Without a parameter object, low noise is switched off.
    const bool on = params_ != nullptr && params_->GetLowNoise();
    const HRESULT hr = put(22, on ? 1 : 0);
    if (FAILED(hr) || params_ == nullptr)
        return hr;
    // The low-noise format entries carry their own timing.
    if (const GResolution* r = resolution()) {
        // This is reached only after the camera accepted the command, and it runs for switching
        // off as well as on, since the timing in force changes both ways.
        for (const GResFmt& f : r->fmts) {
            if (f.name == "LN")
                params_->ApplyPrecise();
        }
    }
    return hr;
}

HRESULT GImpl::bIspSetMatrix(const double matrix[9])
{
    if (gcam_ == nullptr)
        return E_UNEXPECTED;
    if (matrix == nullptr)
        return E_INVALIDARG;
    uint8_t payload[18];
    for (int i = 0; i < 9; ++i) {
        // Out-of-range coefficients saturate rather than wrap to the other sign.
        const double scaled = std::trunc(matrix[i] * 1023.0);
        // NaN is tested first because clamp would pass it through and converting it to an integer
        // is undefined. A coefficient of 1.0 is sent as 1023, -1.5 as -1534 (-1534.5 with the
        // fraction cut), and 40.0 is held at 32767.
        const int16_t v = std::isnan(scaled) ? int16_t(0) : int16_t(std::clamp(scaled, -32768.0, 32767.0));
        std::memcpy(payload + 2 * i, &v, sizeof v);
    }
    return putdata(50, payload, sizeof payload, 0);
}

HRESULT GImpl::bIspSetGamma(const void* table, uint8_t bitDepth)
{
    if (gcam_ == nullptr)
        return E_UNEXPECTED;
    // The chunk count is one byte: deeper tables cannot be sent.
    if (table == nullptr || bitDepth > 16)
        return E_INVALIDARG;
    // Entries take one byte up to 8 bits and two above: 8 bits gives 256 bytes, 12 bits 8192, and
    // 16 bits 131072, which is 128 chunks of 1024. At 17 bits it would be 256 chunks, one more
    // than a byte can count. The caller's table must hold the full size, as only its pointer is
    // passed.
    const size_t bytes = (size_t(1) << bitDepth) * (bitDepth <= 8 ? 1 : 2);
    return putdata(57, table, bytes, 0);
}

HRESULT GImpl::bPause(uint8_t pause)
{
    if (gcam_ == nullptr)
        return E_UNEXPECTED;
    // The stream engine is told as well as the camera, but only the camera's answer is returned.
    setpara(kOptPause, pause);
    return put(8, pause);
}

HRESULT GImpl::bFlush()
{
    if (gcam_ == nullptr)
        return E_UNEXPECTED;
    setpara(kOptFlush, 0);
    return put(42, 1);
}

HRESULT GImpl::bSetRealTime(uint8_t mode)
{
    if (gcam_ == nullptr)
        return E_UNEXPECTED;
    // The wait percentage is worked out from the parameter object's real-time flag, not from mode,
    // so that flag must be updated before this call or the engine gets the old percentage.
    setpara(kOptWaitPercent, waitPercent());
    return put(43, mode);
}

IspItemList* GImpl::GetIspList(IspItemList* list)
{
    if (list == nullptr)
        return list;
    size_t n = 0;
    if (desc_ != nullptr) {
        n = std::min(desc_->body.ispoffset.size(), std::size(list->items));
        std::copy_n(desc_->body.ispoffset.begin(), n, list->items);
    }
    list->count = uint16_t(n);
    return list;
}

namespace {

// The list is cut to the fixed array of the caller's structure, and a null source gives a count of
// 0. Entries past the count are not cleared, so readers must go by count.
ByteList* copyBytes(const std::vector<uint8_t>* from, ByteList* list)
{
    if (list == nullptr)
        return list;
    const size_t n = from != nullptr ? std::min(from->size(), std::size(list->items)) : 0;
    if (n != 0)
        std::copy_n(from->begin(), n, list->items);
    list->count = uint16_t(n);
    return list;
}

}  // namespace

ByteList* GImpl::GetFormatList(uint32_t resolution, ByteList* list)
{
    // An index past the camera's own resolution list gives an empty list, not an error.
    const bool known = desc_ != nullptr && resolution < desc_->body.reslist.size();
    return copyBytes(known ? &desc_->body.reslist[resolution].rbytes : nullptr, list);
}

ByteList* GImpl::GetSupportList(ByteList* list)
{
    return copyBytes(desc_ != nullptr ? &desc_->body.fmts : nullptr, list);
}

ByteList* GImpl::GetLaneList(ByteList* list)
{
    return copyBytes(desc_ != nullptr ? &desc_->body.lanes : nullptr, list);
}

uint8_t GImpl::GetOverclockMax()
{
    const GPara* p = cap(63);
    return p != nullptr ? uint8_t(p->max) : 0;
}

HRESULT GImpl::bSetOverclock(uint8_t value)
{
    if (gcam_ == nullptr)
        return E_UNEXPECTED;
    const GPara* p = cap(63);
    if (p == nullptr)
        return E_NOTIMPL;
    if (value > p->max)
        return E_INVALIDARG;
    const HRESULT hr = put(63, value);
    if (FAILED(hr))
        return hr;
    // Once the camera has taken the new value, the stored precise rate is set again through the
    // parameter object. Its result does not affect the answer, and a refused command leaves the
    // rate alone.
    if (params_ != nullptr)
        params_->SetPrecise(params_->precise_);
    return 0;
}

// This serves both the camera's UART slot and the I/O-line one, whose length is 32 bits wide, so
// the 0xFFFF limit has to be checked here. Capability 8300 gates reading and writing alike,
// although the commands themselves are 8303 and 8304.
HRESULT GImpl::uartWrite(const void* data, size_t length)
{
    if (gcam_ == nullptr)
        return E_UNEXPECTED;
    if (!hasCap(8300))
        return E_NOTIMPL;
    if (data == nullptr || length > 0xFFFF)
        return E_INVALIDARG;
    return putdata(8303, data, length, 0);
}

HRESULT GImpl::uartRead(void* buffer, size_t length)
{
    if (gcam_ == nullptr)
        return E_UNEXPECTED;
    if (!hasCap(8300))
        return E_NOTIMPL;
    if (buffer == nullptr || length == 0)
        return E_INVALIDARG;
    std::vector<uint8_t> answer;
    const HRESULT hr = get(8304, 0, 0, answer, 0xFFFF, 0);
    if (FAILED(hr))
        return hr;
    std::memcpy(buffer, answer.data(), std::min(answer.size(), length));
    return HRESULT(answer.size());
}

HRESULT GImpl::bWriteUart(const void* data, uint16_t length)
{
    return uartWrite(data, length);
}

HRESULT GImpl::bReadUart(void* buffer, uint16_t length)
{
    return uartRead(buffer, length);
}

// Callers can tell three cases apart: 0 when the capability or frame field 13 is not listed, -1
// when the camera failed to answer, and otherwise the value read.
int32_t GImpl::GetOption134()
{
    if (desc_ == nullptr || !hasCap(92))
        return 0;
    const auto& fields = desc_->body.frameinfo;
    if (std::none_of(fields.begin(), fields.end(), [](const GFrameField& f) { return f.id == 13; }))
        return 0;
    int32_t value = 0;
    return SUCCEEDED(getpara(92, &value)) ? value : -1;
}

uint32_t GImpl::GetExtraBytes()
{
    return gcam_ != nullptr ? kFrameExtraBytes : 0;
}

HRESULT GImpl::bReadReg(uint16_t reg, uint16_t* value)
{
    if (gcam_ == nullptr)
        return E_UNEXPECTED;
    if (value == nullptr)
        return E_INVALIDARG;
    std::vector<uint8_t> answer;
    const HRESULT hr = get(69, reg, 0, answer, 4, 0);
    if (FAILED(hr))
        return hr;
    // The answer must have four bytes although only the first two are the value; a shorter one
    // leaves the caller's variable unchanged.
    if (answer.size() < 4)
        return E_INVALIDARG;
    std::memcpy(value, answer.data(), sizeof *value);
    return hr;
}

HRESULT GImpl::bSetHdrKb(uint16_t k, int16_t b)
{
    if (gcam_ == nullptr)
        return E_UNEXPECTED;
    const HRESULT hr = put(54, k);
    // The cast keeps the 16-bit pattern without sign extension: -1 is sent as 65535. If this
    // second command fails, the camera already has the new k.
    return FAILED(hr) ? hr : put(55, uint16_t(b));
}

}  // namespace pharnox::net
