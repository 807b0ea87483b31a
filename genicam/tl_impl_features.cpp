// The GenICam camera object's feature operations: settings that become
// feature writes through the slot table, and the reads.
#include <algorithm>
#include <optional>

#include "genicam/tl_impl.h"
#include "genicam/tl_register.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

// Turns camera settings into accesses to named features. Most setters hand a slot id and up to two
// values to slot(), which gathers the facts its gate needs and passes them to writeSlot. Settings
// made of a data block, an enumeration entry or a plain switch skip the slot table and write their
// feature by name. Single values are read through readInto, or through valueOr where the result
// itself is the return value, while name lists, lanes and counts come straight from the node map.
// Access is fetched anew for each operation, so a closed camera shows up as a missing node map.
constexpr unsigned kFlagConversionGain = 26;
constexpr unsigned kFlagHdr = 35;
// Model flag 56 reports the feature word's defect-reset bit.
constexpr unsigned kFlagResetDefect = 56;
constexpr uint64_t kFeatureResetDefect = 0x10000;
// A reading at or below absolute zero is the sensor's "no value".
constexpr int32_t kNoTemperature = -2730;

}  // namespace

HRESULT TLImpl::readInto(const char* feature, uint32_t* out) const
{
    return get_integral(access(), feature, out);
}

uint32_t TLImpl::valueOr(const char* feature, std::optional<uint32_t> fallback) const
{
    uint32_t v = 0;
    const HRESULT hr = readInto(feature, &v);
    if (SUCCEEDED(hr))
        return v;
    // Without a fallback the failure code travels in the value itself: E_FAIL arrives as
    // 0x80004005, so such callers must tell it apart by the set top bit.
    return fallback ? *fallback : uint32_t(hr);
}

HRESULT TLImpl::slot(CamSlot s, uint64_t value, uint64_t value2, uint64_t offset)
{
    // Both calls are virtual, so a derived class that overrides either one also changes which
    // slots pass their gate.
    const TLGateFacts facts{GetFeatures(), GetUserSetCount()};
    return writeSlot(access(), facts, s, value, value2, offset);
}

uint64_t TLImpl::GetFeatures()
{
    // The model's bit is worked out first because it holds even without a node map.
    const uint64_t model = ((camFlags() >> kFlagResetDefect) & 1) != 0 ? kFeatureResetDefect : 0;
    const std::shared_ptr<const TLCamXml> xml = access().remote;
    if (!xml)
        return model;
    // The bits are merged with OR, so the model can add the defect-reset bit but cannot clear one
    // the node map reports.
    return xml->featurebits() | model;
}

HRESULT TLImpl::bDeviceReset() { return slot(CamSlot::DeviceReset, 0); }
HRESULT TLImpl::bIspEn(bool on) { return slot(CamSlot::IspEn, on ? 1 : 0); }
// The flags argument is not used; the time goes to the slot in microseconds, unscaled.
HRESULT TLImpl::bSetExpoTime(uint32_t us, uint32_t) { return slot(CamSlot::SetExpoTime, us); }
HRESULT TLImpl::bSetExpoGain(uint16_t percent) { return slot(CamSlot::SetExpoGain, percent); }

uint32_t TLImpl::bReadDefect(std::vector<uint8_t>*)
{
    return 0;
}

void TLImpl::bSetTriggerMode(uint8_t)
{
    // The previous mode is not used: the value written comes from the object's present state, so
    // that state must be updated before this call. Nothing is returned, so a failure shows only in
    // the trace, and the second write is tried even when the first failed.
    const TLAccess a = access();
    HRESULT hr = writeBool(a, "TriggerMode", GetOpenFlag() != 0 ? 1 : 0);
    if (FAILED(hr))
        PHARNOX_TRACE("%s: TriggerMode, hr = 0x%08x", "bSetTriggerMode", unsigned(hr));
    hr = writeBool(a, "SoftwareTriggerAlwaysEnable", triggerMix());
    if (FAILED(hr))
        PHARNOX_TRACE("%s: SoftwareTriggerAlwaysEnable, hr = 0x%08x", "bSetTriggerMode", unsigned(hr));
}

HRESULT TLImpl::bSoftTrigger(uint16_t count) { return slot(CamSlot::SoftTrigger, count); }

HRESULT TLImpl::bSetLedState(uint16_t index, uint16_t state, uint16_t period)
{
    // The 16-bit arguments are widened to three 32-bit words, so the feature receives 12 bytes in
    // the order index, state, period.
    const uint32_t block[3] = {index, state, period};
    return writeData(access(), "Led", block, sizeof block);
}

HRESULT TLImpl::bSetHeat(uint16_t level) { return slot(CamSlot::SetHeat, level); }
HRESULT TLImpl::bSetTec(uint32_t on) { return slot(CamSlot::SetTec, on); }
// The cast to 32 bits stops sign extension into the 64-bit slot value: -100 is passed as
// 0xFFFFFF9C with the upper half zero.
HRESULT TLImpl::bSetTecTarget(int32_t target) { return slot(CamSlot::SetTecTarget, uint32_t(target)); }
HRESULT TLImpl::bSetFanSpeed(uint16_t speed) { return slot(CamSlot::SetFanSpeed, speed); }

HRESULT TLImpl::bSetConversionGain(uint8_t gain)
{
    // Either model flag admits the call; the HDR flag also decides what a gain above 1 means.
    const bool hdr = Cam::modelFlag(kFlagHdr);
    if (!hdr && !Cam::modelFlag(kFlagConversionGain))
        return E_NOTIMPL;
    // Gain 2 selects "HDR" on a model with the HDR flag and "MCG" on one with only the
    // conversion-gain flag. Higher values behave like 2.
    const char* entry = gain == 0 ? "LCG" : gain == 1 ? "HCG" : hdr ? "HDR" : "MCG";
    return put_enum(access(), "ConversionGain", entry);
}

HRESULT TLImpl::bSetBlackLevel(uint16_t level) { return slot(CamSlot::SetBlackLevel, level); }

HRESULT TLImpl::GetSensorTemperature(int16_t* tenthsCelsius)
{
    uint32_t raw = 0;
    const HRESULT hr = readInto("SensorTemperature", &raw);
    if (FAILED(hr))
        return hr;
    // The register is read as unsigned, so the cast restores the sign: 0xFFFFF556 becomes -2730,
    // which is -273.0 degrees and is rejected.
    const auto value = int32_t(raw);
    if (value <= kNoTemperature)
        return E_FAIL;
    // The pointer is tested only after the read, so a failed read or a missing value is reported
    // ahead of E_POINTER.
    if (tenthsCelsius == nullptr)
        return E_POINTER;
    *tenthsCelsius = int16_t(value);
    return S_OK;
}

// The camera follows the pipeline's low-noise switch (the model's default
// before a pipeline exists); the argument is not used.
HRESULT TLImpl::bSetLowNoise(uint8_t) { return slot(CamSlot::SetLowNoise, GetLowNoise() ? 1 : 0); }

// The 12 bytes are the three 32-bit gains, passed on as the caller laid them out.
HRESULT TLImpl::bIspSetWB(const int32_t gains[3]) { return writeData(access(), "WhiteBalance", gains, 12); }
HRESULT TLImpl::bIspSetBB(const uint16_t levels[3])
{
    // The levels are widened first: the feature is written as three 32-bit words, while the
    // caller's array holds 16-bit ones.
    const uint32_t block[3] = {levels[0], levels[1], levels[2]};
    return writeData(access(), "BlackBalance", block, sizeof block);
}
HRESULT TLImpl::bIspSetMatrix(const double matrix[9])
{
    int16_t block[9];
    // Each coefficient becomes fixed point with 10 fraction bits, cut toward zero: 1.0 gives 1024
    // and -0.5 gives -512. Coefficients must lie from -32 to just below 32 to fit the 16-bit
    // entry.
    for (int i = 0; i < 9; ++i)
        block[i] = int16_t(matrix[i] * 1024);
    return writeData(access(), "Matrix", block, sizeof block);
}

namespace {

HRESULT writeRect(const TLAccess& a, const char* feature, uint16_t x, uint16_t width, uint16_t y, uint16_t height)
{
    // The block order is x, width, y, height, not x, y, width, height. The parameters share one
    // type, so the compiler would not notice a swap.
    const uint32_t block[4] = {x, width, y, height};
    return writeData(a, feature, block, sizeof block);
}

}  // namespace

HRESULT TLImpl::bIspSetAWBRect(uint16_t x, uint16_t w, uint16_t y, uint16_t h) { return writeRect(access(), "AwbRect", x, w, y, h); }
HRESULT TLImpl::bIspSetAERect(uint16_t x, uint16_t w, uint16_t y, uint16_t h) { return writeRect(access(), "AeRect", x, w, y, h); }
HRESULT TLImpl::bIspSetABBRect(uint16_t x, uint16_t w, uint16_t y, uint16_t h) { return writeRect(access(), "AbbRect", x, w, y, h); }

HRESULT TLImpl::bIspSetGamma(const void* table, uint8_t bitDepth)
{
    // The length is two bytes for each of 2^bitDepth entries: depth 8 sends 512 bytes and depth 12
    // sends 8192. Depths above 16 are treated as 16, or 131072 bytes. The table must hold that
    // many bytes.
    return writeData(access(), "Gamma", table, size_t(2) << std::min<uint8_t>(bitDepth, 16));
}

HRESULT TLImpl::bPause(uint8_t pause) { return slot(CamSlot::Pause, pause); }
HRESULT TLImpl::bFlush() { return slot(CamSlot::Flush, 0); }
HRESULT TLImpl::bSetRealTime(uint8_t mode) { return slot(CamSlot::SetRealTime, mode); }

// With a fallback of 0, a failed read gives a rate of 0 and not an error code, unlike GetLineTime.
uint32_t TLImpl::GetMaxPrecise() { return valueOr("MaxFrameRate", 0); }
uint32_t TLImpl::GetMinPrecise() { return valueOr("MinFrameRate", 0); }

HRESULT TLImpl::bSetPrecise(uint32_t rate) { return slot(CamSlot::SetPrecise, rate); }

// The strength scales to the camera's range, the model's maximum at 500.
HRESULT TLImpl::bSetSharpen(uint16_t strength, uint8_t, uint8_t)
{
    // Multiplying before dividing keeps the precision: a scale of 255 at strength 250 gives 127.
    // Without a model entry the scale is 0, and so is the value written. Radius and threshold are
    // not used.
    const uint32_t max = modelEntry() != nullptr ? modelEntry()->priv.sharpeningScale : 0;
    return slot(CamSlot::SetSharpen, max * strength / 500);
}

HRESULT TLImpl::bSetDenoise(uint8_t level)
{
    // Level 0 goes to the enable switch alone and leaves the stored strength untouched.
    if (level == 0)
        return writeBool(access(), "DenoiseEnable", 0);
    const uint32_t max = modelEntry() != nullptr ? modelEntry()->priv.denoiseScale : 0;
    // The level is a percentage of the model's scale: 50 on a scale of 255 gives 127. The slot's
    // second value is a constant 1 here.
    return slot(CamSlot::SetDenoise, max * level / 100, 1);
}

HRESULT TLImpl::bSetAePercent(uint8_t percent) { return slot(CamSlot::SetAePercent, percent); }
HRESULT TLImpl::bSetAntiShutter(uint8_t mode) { return slot(CamSlot::SetAntiShutter, mode); }
// The delays need a feature bit that a GenICam camera never reports.
HRESULT TLImpl::bSetExpoPostDelay(uint32_t) { return E_NOTIMPL; }
HRESULT TLImpl::bSetExpoPreDelay(uint32_t) { return E_NOTIMPL; }
HRESULT TLImpl::bSetLinePostDelay(uint32_t) { return E_NOTIMPL; }
HRESULT TLImpl::bSetLinePreDelay(uint32_t) { return E_NOTIMPL; }

HRESULT TLImpl::GetPower(uint32_t* out) { return readInto("Power", out); }
HRESULT TLImpl::bSetGlobalReset(uint8_t on) { return slot(CamSlot::SetGlobalReset, on); }

HRESULT TLImpl::GetSequencerOnOff(uint8_t* out)
{
    // The value is read into a local, so the caller's byte stays unchanged on failure, and any
    // nonzero mode is reported as 1.
    uint32_t v = 0;
    const HRESULT hr = readInto("SequencerMode", &v);
    if (FAILED(hr))
        return hr;
    if (out == nullptr)
        return E_POINTER;
    *out = v != 0 ? 1 : 0;
    return hr;
}

HRESULT TLImpl::bSetSequencerOnOff(uint8_t on) { return slot(CamSlot::SetSequencerOnOff, on); }
HRESULT TLImpl::bSetSequencerNumber(uint32_t steps) { return slot(CamSlot::SetSequencerNumber, steps); }

// Step i's register lies i x SequencerInc past the feature's own.
HRESULT TLImpl::bSetSequencerExpoTime(uint32_t step, uint32_t us)
{
    // The increment comes from the node map, so without one no offset can be formed and the call
    // ends before the slot's gate is tested.
    const std::shared_ptr<const TLCamXml> xml = access().remote;
    if (!xml)
        return E_UNEXPECTED;
    // Step 3 with an increment of 8 gives offset 24, and step 0 gives the feature's own register.
    // The step is widened first so that the product is formed in 64 bits.
    return slot(CamSlot::SetSequencerExpoTime, us, 0, uint64_t(step) * xml->sequencerInc());
}

HRESULT TLImpl::bSetSequencerExpoGain(uint32_t step, uint16_t gain)
{
    const std::shared_ptr<const TLCamXml> xml = access().remote;
    if (!xml)
        return E_UNEXPECTED;
    // The offset is formed as for the exposure time, so both settings of a step use the same
    // increment.
    return slot(CamSlot::SetSequencerExpoGain, gain, 0, uint64_t(step) * xml->sequencerInc());
}

HRESULT TLImpl::bSetTestPattern(uint32_t pattern) { return slot(CamSlot::SetTestPattern, pattern); }

// The 32 bits are stored as they come, so a negative temperature keeps its sign. C++ allows an
// int32_t to be accessed through its unsigned counterpart.
HRESULT TLImpl::GetChamberHT(int32_t* out) { return readInto("ChamberHT", reinterpret_cast<uint32_t*>(out)); }
HRESULT TLImpl::GetEnvHT(int32_t* out) { return readInto("EnvHT", reinterpret_cast<uint32_t*>(out)); }

HRESULT TLImpl::GetTecVoltage()
{
    uint32_t v = 0;
    // The return value carries the voltage itself. A failed read and a negative reading both
    // become 0, so the result never looks like a failure code.
    return SUCCEEDED(readInto("TecVoltage", &v)) && int32_t(v) >= 0 ? HRESULT(v) : 0;
}

HRESULT TLImpl::bWriteTecVoltageMax(uint32_t limit) { return slot(CamSlot::WriteTecVoltageMax, limit); }
HRESULT TLImpl::bSetLightSource(uint16_t type) { return slot(CamSlot::SetLightSource, type); }
// The signed b is passed as its 16-bit pattern: -1 becomes 0xFFFF and is not sign-extended over
// the 64-bit value.
HRESULT TLImpl::bSetHdrKb(uint16_t k, int16_t b) { return slot(CamSlot::SetHdrKb, k, uint16_t(b)); }
HRESULT TLImpl::bSetHdrThreshold(uint16_t threshold) { return slot(CamSlot::SetHdrThreshold, threshold); }
HRESULT TLImpl::bSetOverclock(uint8_t value) { return slot(CamSlot::SetOverclock, value); }
HRESULT TLImpl::bSetBitRange(uint8_t value) { return slot(CamSlot::SetBitRange, value); }

uint8_t TLImpl::GetOverclockMax()
{
    // The local access must outlive the node pointer, because the node belongs to the map it
    // references.
    const TLAccess a = access();
    const TLNode* node = a.remote ? a.remote->findNode("OverClock") : nullptr;
    // The limit is taken from the node's integer description, cut to 8 bits; without a map or node
    // it is 0.
    return node != nullptr ? uint8_t(node->integer.max) : 0;
}

HRESULT TLImpl::bResetDefect() { return slot(CamSlot::ResetDefect, 0); }

HRESULT TLImpl::bSetLowPower(uint8_t mode) { return slot(CamSlot::SetLowPower, mode); }
HRESULT TLImpl::bSetDefectHW(uint8_t on) { return slot(CamSlot::SetDefectHW, on); }

HRESULT TLImpl::bSetReadoutMode(uint8_t mode)
{
    // Any nonzero mode selects "ITR", so only 0 gives "IWR".
    return put_enum(access(), "ReadoutMode", mode != 0 ? "ITR" : "IWR");
}

HRESULT TLImpl::bSetTaillight(uint8_t on) { return slot(CamSlot::SetTaillight, on); }
HRESULT TLImpl::bSetFpncHw(uint32_t value) { return slot(CamSlot::SetFpncHw, value); }
HRESULT TLImpl::bSetCDS(uint8_t mode) { return slot(CamSlot::SetCDS, mode); }
HRESULT TLImpl::bSetMechanicalShutter(uint8_t mode) { return slot(CamSlot::SetMechanicalShutter, mode); }

// The value, or the read's failure code.
uint32_t TLImpl::GetLineTime() { return valueOr("LineTime", std::nullopt); }
uint32_t TLImpl::GetLineLength() { return valueOr("LineLength", std::nullopt); }

HRESULT TLImpl::bSetLineLength(uint32_t length) { return slot(CamSlot::SetLineLength, length); }

HRESULT TLImpl::GetUptime(uint32_t* out) { return readInto("Uptime", out); }

uint32_t TLImpl::GetActualExpoTime(uint32_t us)
{
    const TLAccess a = access();
    // The node is looked up first so that a camera without the feature gets no write, and the
    // requested time is returned unchanged.
    if (!a.remote || !a.remote->hasNode("ActualExposureTime"))
        return us;
    uint32_t actual = 0;
    // The request must be written before the answer is read from the same feature, since an
    // earlier read could not reflect it. A failed write skips the read, and either failure returns
    // the requested time.
    if (FAILED(put_integral<uint32_t>(a, "ActualExposureTime", us)) ||
        FAILED(get_integral(a, "ActualExposureTime", &actual)))
        return us;
    return actual;
}

namespace {

TextList* copyNames(TextList* list, const std::vector<std::string>* names)
{
    if (list == nullptr)
        return nullptr;
    // The count is capped at the list's fixed array, so surplus names are dropped; a null vector
    // gives an empty list.
    const size_t n = names != nullptr ? std::min(names->size(), std::size(list->items)) : 0;
    for (size_t i = 0; i < n; ++i)
        list->items[i] = (*names)[i].c_str();
    list->count = uint16_t(n);
    return list;
}

}  // namespace

// The texts live in the camera's node map, which this object holds until
// it closes.
TextList* TLImpl::GetBinList(TextList* list)
{
    const std::shared_ptr<const TLCamXml> xml = access().remote;
    return copyNames(list, xml ? &xml->binningNames() : nullptr);
}

TextList* TLImpl::GetBinMethodList(TextList* list)
{
    // This local reference ends with the call, so the returned names depend on the object's own
    // hold on the node map, as in GetBinList.
    const std::shared_ptr<const TLCamXml> xml = access().remote;
    return copyNames(list, xml ? &xml->binningModeNames() : nullptr);
}

HRESULT TLImpl::bSetLane(uint8_t lanes) { return slot(CamSlot::SetLane, lanes); }

ByteList* TLImpl::GetLaneList(ByteList* list)
{
    if (list == nullptr)
        return nullptr;
    // The count is cleared before the node map is looked for, so a closed camera yields a valid
    // empty list.
    list->count = 0;
    const std::shared_ptr<const TLCamXml> xml = access().remote;
    if (!xml)
        return list;
    const std::vector<uint8_t> lanes = xml->lanes();
    const size_t n = std::min(lanes.size(), std::size(list->items));
    // The lane numbers are copied by value, so unlike the binning names they stay usable after the
    // camera closes.
    std::copy_n(lanes.begin(), n, list->items);
    list->count = uint16_t(n);
    return list;
}

HRESULT TLImpl::bSetVoltageBias(uint16_t bias) { return slot(CamSlot::SetVoltageBias, bias); }
HRESULT TLImpl::bSetScanDirection(uint8_t direction) { return slot(CamSlot::SetScanDirection, direction); }

HRESULT TLImpl::GetScanDirection(uint8_t* out)
{
    // The pointer is tested before the read here, so a null one causes no camera access. On a
    // failed read the caller's byte is left as it was.
    if (out == nullptr)
        return E_POINTER;
    uint32_t v = 0;
    const HRESULT hr = readInto("ScanDirection", &v);
    if (SUCCEEDED(hr))
        *out = uint8_t(v);
    return hr;
}

HRESULT TLImpl::bSetBlacklevelAuto(uint8_t on) { return slot(CamSlot::SetBlacklevelAuto, on); }

uint32_t TLImpl::GetUserSetCount()
{
    const std::shared_ptr<const TLCamXml> xml = access().remote;
    // slot() takes this count as one of its gate facts, so a closed camera presents 0 user sets
    // there.
    return xml ? xml->usersets() : 0;
}

HRESULT TLImpl::bUserSetLoad(uint32_t set) { return slot(CamSlot::UserSetLoad, set); }
HRESULT TLImpl::bUserSetSave(uint32_t set) { return slot(CamSlot::UserSetSave, set); }

HRESULT TLImpl::bSetAntiBlooming(uint8_t on) { return slot(CamSlot::SetAntiBlooming, on); }
// Both thresholds go out in one slot write, t1 as the first value and t2 as the second.
HRESULT TLImpl::bSetDynamicDefect(uint16_t t1, uint16_t t2) { return slot(CamSlot::SetDynamicDefect, t1, t2); }
HRESULT TLImpl::bSetAEMode(uint8_t mode) { return slot(CamSlot::SetAEMode, mode); }
HRESULT TLImpl::bSetAETarget(uint16_t target) { return slot(CamSlot::SetAETarget, target); }
HRESULT TLImpl::bSetAEPolicy(uint8_t policy) { return slot(CamSlot::SetAEPolicy, policy); }
// The lower limit is the slot's first value and the upper the second, as in bSetAEGain. Neither
// setter compares the two, so the caller keeps them in order.
HRESULT TLImpl::bSetAETime(uint32_t minUs, uint32_t maxUs) { return slot(CamSlot::SetAETime, minUs, maxUs); }
HRESULT TLImpl::bSetAEGain(uint16_t minGain, uint16_t maxGain) { return slot(CamSlot::SetAEGain, minGain, maxGain); }
HRESULT TLImpl::bSetAEThreshold(uint8_t threshold) { return slot(CamSlot::SetAEThreshold, threshold); }
HRESULT TLImpl::bSetAEPeak(uint8_t peak) { return slot(CamSlot::SetAEPeak, peak); }
// The time damping is the first value and the gain damping the second; both have the same type, so
// a swap would still compile.
HRESULT TLImpl::bSetAEDamp(uint16_t time, uint16_t gain) { return slot(CamSlot::SetAEDamp, time, gain); }
HRESULT TLImpl::bSetAEOverThreshold(uint16_t threshold) { return slot(CamSlot::SetAEOverThreshold, threshold); }
HRESULT TLImpl::bSetAEOverPolicy(uint16_t policy) { return slot(CamSlot::SetAEOverPolicy, policy); }
HRESULT TLImpl::bSetHZ(uint8_t code) { return slot(CamSlot::SetHZ, code); }

}  // namespace pharnox
