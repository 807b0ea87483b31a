// The feature rows of the GenICam transport operations and their walker.
#include "genicam/cti_slots.h"

#include <algorithm>

#include "sdk/log.h"

namespace pharnox {

namespace {

using W = TLWriter;
using D = TLWidth;
using S = CamSlot;

// The width matters to integral steps alone: writeStep hands Bool and Switch a 32-bit value and
// Command none, so the widths filled in by the next three helpers do not change what is written.
constexpr TLStep integral(const char* f, D d) { return {f, W::Integral, d}; }
constexpr TLStep boolean(const char* f) { return {f, W::Bool, D::U8}; }
// By the writers' contract, a value of 0x100 turns a Switch feature on but gives a Bool feature 0,
// its low byte. Choose the helper by what callers may pass.
constexpr TLStep onOff(const char* f) { return {f, W::Switch, D::U8}; }
constexpr TLStep command(const char* f) { return {f, W::Command, D::U32}; }

// A slot must appear once, since slotRow returns the first match; the order of the rows has no
// other effect. An empty second step makes a single-feature row, and an omitted gate is
// TLGate::None. Within a row the order counts: UserSetSelector is written before UserSetLoad or
// UserSetSave, so the command acts on the chosen set.
constexpr TLSlotRow kRows[] = {
    {S::DeviceReset, command("DeviceReset"), {}},
    {S::IspEn, boolean("ISP"), {}},
    {S::SetExpoTime, integral("ExposureTime", D::U32), {}},
    {S::SetExpoGain, integral("Gain", D::U16), {}},
    {S::SoftTrigger, integral("BurstCounter", D::U16), command("SoftwareTrigger")},
    {S::SetHeat, integral("Heat", D::U16), {}},
    {S::SetTec, onOff("TECEnable"), {}},
    {S::SetTecTarget, integral("TECTarget", D::S32), {}},
    {S::SetFanSpeed, integral("Fan", D::U16), {}},
    {S::SetBlackLevel, integral("BlackLevel", D::U16), {}},
    {S::SetLowNoise, boolean("LowNoise"), {}},
    {S::Pause, integral("Pause", D::S32), {}},
    {S::Flush, command("Flush"), {}},
    {S::SetRealTime, boolean("RealTime"), {}},
    {S::SetPrecise, integral("AcquisitionFrameRate", D::U32), {}},
    {S::SetSharpen, integral("Sharpen", D::U32), {}},
    {S::SetDenoise, integral("DenoiseLevel", D::U32), boolean("DenoiseEnable")},
    {S::SetAePercent, integral("HwPercent", D::U8), {}},
    {S::SetAntiShutter, onOff("AntiShutter"), {}},
    {S::SetGlobalReset, onOff("GlobalReset"), {}},
    {S::SetSequencerOnOff, integral("SequencerMode", D::S32), {}},
    {S::SetSequencerNumber, integral("SequencerNumber", D::U32), {}},
    {S::SetSequencerExpoTime, integral("SequencerExposureTime", D::U32), {}},
    {S::SetSequencerExpoGain, integral("SequencerGain", D::U32), {}},
    {S::SetTestPattern, integral("TestPattern", D::S32), {}},
    {S::WriteTecVoltageMax, integral("TecVoltage", D::U32), {}},
    {S::SetLightSource, integral("LightSource", D::U16), {}},
    {S::SetHdrKb, integral("HdrK", D::U16), integral("HdrB", D::U16)},
    {S::SetHdrThreshold, integral("HdrThreshold", D::U16), {}},
    {S::SetOverclock, integral("OverClock", D::U8), {}},
    {S::SetBitRange, integral("BitRange", D::U8), {}},
    {S::ResetDefect, command("ResetDefect"), {}, TLGate::ResetDefect},
    {S::SetLowPower, boolean("LowPower"), {}},
    {S::SetDefectHW, boolean("DPCEnable"), {}},
    {S::SetTaillight, onOff("TailLight"), {}},
    {S::SetFpncHw, integral("FPNCEnable", D::S32), {}},
    {S::SetCDS, onOff("CDS"), {}},
    {S::SetMechanicalShutter, onOff("MechanicalShutter"), {}},
    {S::SetLineLength, integral("LineLength", D::U32), {}},
    {S::SetLane, integral("Lane", D::U8), {}},
    {S::SetVoltageBias, integral("VoltageBias", D::U16), {}},
    {S::SetScanDirection, integral("ScanDirection", D::S32), {}},
    {S::SetBlacklevelAuto, onOff("BlacklevelAutoadjust"), {}},
    {S::UserSetLoad, integral("UserSetSelector", D::U32), command("UserSetLoad"), TLGate::UserSet},
    {S::UserSetSave, integral("UserSetSelector", D::U32), command("UserSetSave"), TLGate::UserSet},
    {S::SetAntiBlooming, integral("AntiBlooming", D::U8), {}},
    {S::SetDynamicDefect, integral("DynamicDefectT1", D::S32), integral("DynamicDefectT2", D::S32)},
    {S::SetAEMode, integral("AEMode", D::U8), {}},
    {S::SetAETarget, integral("AETarget", D::U16), {}},
    {S::SetAEPolicy, integral("AEPolicy", D::U8), {}},
    {S::SetAETime, integral("AETimeMin", D::U32), integral("AETimeMax", D::U32)},
    {S::SetAEGain, integral("AEGainMin", D::U16), integral("AEGainMax", D::U16)},
    {S::SetAEThreshold, integral("AEThreshold", D::U8), {}},
    {S::SetAEPeak, integral("AEPeak", D::U8), {}},
    {S::SetAEDamp, integral("AEDampTime", D::U16), integral("AEDamoGain", D::U16)},
    {S::SetAEOverThreshold, integral("AEOverThreshold", D::U16), {}},
    {S::SetAEOverPolicy, integral("AEOverPolicy", D::U16), {}},
    {S::SetHZ, integral("HZ", D::U8), {}},
};

// The cast picks the instantiation of put_integral and silently drops higher bits: 0x12345 for a
// U16 step is written as 0x2345. Range checks are up to the caller.
HRESULT writeIntegral(const TLAccess& a, const TLStep& s, uint64_t v, uint64_t offset)
{
    switch (s.width) {
    case D::U8:
        return put_integral<uint8_t>(a, s.feature, uint8_t(v), offset);
    case D::U16:
        return put_integral<uint16_t>(a, s.feature, uint16_t(v), offset);
    case D::U32:
        return put_integral<uint32_t>(a, s.feature, uint32_t(v), offset);
    case D::S32:
        // Going through uint32_t keeps the low 32 bits as a two's-complement pattern, so a
        // caller's 0xFFFFFFFF arrives as -1.
        return put_integral<int32_t>(a, s.feature, int32_t(uint32_t(v)), offset);
    case D::U64:
        return put_integral<uint64_t>(a, s.feature, v, offset);
    }
    // Each enumerator returns above, so this answers just a width value outside the enum.
    return E_INVALIDARG;
}

constexpr uint64_t kFeatureResetDefect = 0x10000;

// Tests facts the caller has gathered and does no port access itself. The value is the one meant
// for the row's first step.
HRESULT checkGate(TLGate gate, const TLGateFacts& facts, uint64_t value)
{
    switch (gate) {
    case TLGate::None:
        break;
    case TLGate::ResetDefect:
        return (facts.features & kFeatureResetDefect) != 0 ? S_OK : E_NOTIMPL;
    case TLGate::UserSet:
        // With three user sets, 0 to 2 pass and 3 is refused; with none, all values are. The
        // comparison is made in 64 bits before the step narrows the value, so 0x100000000 is
        // refused instead of wrapping to set 0.
        return value < facts.userSets ? S_OK : E_INVALIDARG;
    }
    return S_OK;
}

// The offset reaches integral steps only; the other writers work on the feature by name and ignore
// it.
HRESULT writeStep(const TLAccess& a, const TLStep& s, uint64_t v, uint64_t offset)
{
    switch (s.writer) {
    case W::Integral:
        return writeIntegral(a, s, v, offset);
    case W::Bool:
        return writeBool(a, s.feature, uint32_t(v));
    case W::Switch:
        return writeSwitch(a, s.feature, uint32_t(v));
    case W::Command:
        return writeCommand(a, s.feature);
    // An empty step succeeds without writing. writeSlot stops before an empty second step, and no
    // row has an empty first one.
    case W::None:
        break;
    }
    return S_OK;
}

}  // namespace

// The view is over a static constant array, so it and the pointers from slotRow stay valid and
// need no release.
std::span<const TLSlotRow> slotTable()
{
    return kRows;
}

const TLSlotRow* slotRow(CamSlot slot)
{
    const auto it = std::find_if(std::begin(kRows), std::end(kRows), [slot](const TLSlotRow& r) { return r.slot == slot; });
    return it != std::end(kRows) ? &*it : nullptr;
}

HRESULT writeSlot(const TLAccess& a, const TLGateFacts& facts, CamSlot slot, uint64_t value, uint64_t value2,
                  uint64_t offset)
{
    const TLSlotRow* row = slotRow(slot);
    if (row == nullptr)
        return E_NOTIMPL;
    // The gate comes before the remote check, so a closed gate's answer wins: ResetDefect without
    // its feature bit gives E_NOTIMPL even when there is no remote.
    if (const HRESULT gate = checkGate(row->gate, facts, value); FAILED(gate))
        return gate;
    if (!a.remote)
        return E_UNEXPECTED;
    const HRESULT hr = writeStep(a, row->first, value, offset);
    // A single-feature row ends here with its writer's own result. On failure the second feature
    // is left alone.
    if (FAILED(hr) || row->second.writer == W::None)
        return hr;
    // Both steps share one offset. A failure here does not undo the first write. Since value2
    // defaults to 0, SetDenoise called with a level alone writes DenoiseEnable as 0.
    return writeStep(a, row->second, value2, offset);
}

}  // namespace pharnox
