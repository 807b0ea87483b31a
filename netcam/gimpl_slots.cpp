// The network camera's one-command slots: one table row per operation (its
// para, command form and gate), walked by GImpl::run; and the feature word
// the camera's capabilities and flags make.
#include <algorithm>

#include "netcam/gimpl.h"

namespace pharnox::net {

namespace {

// The operand is widened before the shift because the tables use bits above 31, such as bit(42).
constexpr uint64_t bit(unsigned n)
{
    return uint64_t(1) << n;
}

// The same bit that kCapFeatures sets for any of the ids 8272, 8273 and 8275. The delay rows below
// name it, so the two tables have to agree.
constexpr uint64_t kFeatureDelays = 0x200;
// GetFeatures sets this bit from two sources: flag 6 of the descriptor's flags2, or model flag 56.
constexpr uint64_t kFeatureResetDefect = 0x10000;

// The one-command slots, in the transport interface's order.
constexpr SlotRow kSlots[] = {
    {"bDeviceReset", 3, Send::Put},
    {"bIspEn", 61, Send::Put},
    {"bSetExpoTime", 11, Send::Put},
    {"bSetExpoGain", 12, Send::Put},
    {"bSetExpoBoth", 47, Send::Block},
    {"bSetSpeed", 15, Send::Put},
    {"bReapplyExpo", 0x10000002, Send::Put},
    {"bSoftTrigger", 8233, Send::Put},
    {"bSetLedState", 27, Send::Block, 27},
    {"bSetBinSkipMode", 25, Send::Put},
    {"bSetHeat", 32, Send::Put, 32},
    {"bSetTec", 4125, Send::Put, -1, false, 0, bit(17)},
    {"bSetTecTarget", 4126, Send::Put, 4126},
    {"bSetFanSpeed", 4124, Send::Put, 4124},
    {"bSetConversionGain", 19, Send::SetPara, 19, true, bit(26) | bit(35)},
    {"bSetBlackLevel", 18, Send::Put, 18},
    {"bIspSetWB", 48, Send::Block},
    {"bIspSetBB", 49, Send::Block},
    {"bIspSetAWBRect", 44, Send::Block},
    {"bIspSetAERect", 45, Send::Block},
    {"bIspSetABBRect", 46, Send::Block},
    {"bSetSharpen", 20, Send::Put, 20},
    {"bSetDenoise", 21, Send::Put, 21},
    {"bSetAePercent", 24, Send::Put, 24},
    {"bSetAntiShutter", 26, Send::Put, 26},
    {"bSetExpoPostDelay", 8272, Send::Put, -1, false, 0, 0, kFeatureDelays},
    {"bSetExpoPreDelay", 8273, Send::Put, -1, false, 0, 0, kFeatureDelays},
    // The camera has no id of its own for the line post delay: it shares the
    // pre delay's.
    {"bSetLinePostDelay", 8275, Send::Put, -1, false, 0, 0, kFeatureDelays},
    {"bSetLinePreDelay", 8275, Send::Put, -1, false, 0, 0, kFeatureDelays},
    {"GetPower", 34, Send::Get},
    {"bSetGlobalReset", 23, Send::Put, 23},
    {"GetSequencerOnOff", 8276, Send::Get, 8276},
    {"bSetSequencerOnOff", 8276, Send::Put, 8276},
    {"bSetSequencerNumber", 8277, Send::Put, 8276},
    {"bSetSequencerExpoTime", 8278, Send::Block, 8276},
    {"bSetSequencerExpoGain", 8279, Send::Block, 8276},
    {"GetHwEvent", 51, Send::Get, -1, false, bit(42)},
    {"bSetHwEvent", 51, Send::Block, -1, false, bit(42)},
    {"bSetTestPattern", 38, Send::Put, 38},
    {"GetChamberHT", 4132, Send::Get, 4132},
    {"GetEnvHT", 4133, Send::Get, 4133},
    {"GetTecVoltage", 4127, Send::Get},
    {"bWriteTecVoltageMax", 4127, Send::Put, 4127},
    {"bSetLightSource", 33, Send::SetPara, 33, false, bit(43)},
    {"bSetHdrThreshold", 56, Send::Put},
    {"bSetHdrGain", 74, Send::Block, 74},
    {"bSetBitRange", 88, Send::Put},
    {"bSetModeSeqTimestamp", 89, Send::Put},
    {"bResetSensor", 64, Send::Put, 64},
    {"bResetSeqTimestamp", 84, Send::Put, 84},
    {"bSetXY", 65, Send::Block, 65},
    {"bResetDefect", 66, Send::Put, -1, false, 0, 0, kFeatureResetDefect},
    {"bSetLowPower", 67, Send::Put, 67},
    {"bWriteReg", 68, Send::Block},
    {"bSetDefectHW", 66, Send::Put},
    {"bSetReadoutMode", 71, Send::Put, 71},
    {"bSetTaillight", 72, Send::Put, 72},
    {"bSetCDS", 81, Send::Put, 81},
    {"bSetTriggerCancelMode", 85, Send::Put, 85},
    {"bSetMechanicalShutter", 86, Send::Put, 86},
    {"GetLineTime", 97, Send::Get, 97},
    {"GetLineLength", 96, Send::Get, 96},
    {"bSetLineLength", 96, Send::Put, 96},
    {"GetUptime", 87, Send::Get, 87},
    {"bSetLane", 90, Send::Put},
    {"bSetVoltageBias", 91, Send::Put},
    {"bSetAntiBlooming", 95, Send::Put},
    {"bSetDynamicDefect", 98, Send::Block},
    {"bSetAEMode", 100, Send::Put},
    {"bSetAETarget", 101, Send::Put},
    {"bSetAEPolicy", 102, Send::Put},
    {"bSetAETime", 103, Send::Block},
    {"bSetAEGain", 104, Send::Block},
    {"bSetAEThreshold", 105, Send::Put},
    {"bSetAEPeak", 106, Send::Put},
    {"bSetAEDamp", 107, Send::Block},
    {"bSetAEOverThreshold", 108, Send::Put},
    {"bSetAEOverPolicy", 109, Send::Put},
    {"bSetHZ", 110, Send::Put},
};

// The row of a slot; a name missing from the table does not compile.
consteval const SlotRow& row(std::string_view name)
{
    // Runs entirely at compile time, so a slot method pays nothing for the lookup by name. The
    // first match wins, so names in the table must be unique.
    for (const SlotRow& r : kSlots) {
        if (r.name == name)
            return r;
    }
    // Reaching a throw is not a constant expression, and that is what turns an unknown name into a
    // compile error.
    throw "no such slot";
}

// Feature bits set by capabilities: any of the listed ids.
struct CapFeature {
    // A mask, not an index, so one row can set several bits: 0x40800000 sets bits 30 and 23. Bit
    // 23 also has a row of its own, for id 84.
    uint64_t bits;
    // Unused places must be written as -1. Left out, they would be filled with 0, which
    // GetFeatures takes for a real id.
    int32_t caps[3];
};
// Rows are combined with OR, so their order does not matter and two rows may share a bit.
constexpr CapFeature kCapFeatures[] = {
    {0x8, {20, -1, -1}},       {0x10, {72, -1, -1}},      {0x20, {21, -1, -1}},
    {0x80, {24, -1, -1}},      {0x100, {26, -1, -1}},     {0x200, {8272, 8273, 8275}},
    {0x400, {23, -1, -1}},     {0x1000, {67, -1, -1}},    {0x2000, {71, -1, -1}},
    {0x4000, {54, 55, 56}},    {0x80000, {73, -1, -1}},   {0x100000, {81, -1, -1}},
    {0x800000, {84, -1, -1}},  {0x1000000, {85, -1, -1}}, {0x2000000, {86, -1, -1}},
    {0x4000000, {87, -1, -1}}, {0x8000000, {88, -1, -1}}, {0x40800000, {89, -1, -1}},
    {bit(32), {94, -1, -1}},   {bit(33), {98, -1, -1}},   {bit(34), {100, -1, -1}},
};
// Feature bits set by the descriptor's second flag word.
struct Flags2Feature {
    // The mask to set in the feature word, whereas flag below is a bit position in flags2.
    uint64_t bits;
    unsigned flag;
};
// The two numberings are unrelated: a flags2 of 0x50 has flags 4 and 6 set and gives 0x40 |
// 0x10000 = 0x10040.
constexpr Flags2Feature kFlags2Features[] = {
    {0x4, 1}, {0x40, 4}, {0x10000, 6}, {0x20000, 2}, {0x40000, 5},
};

}  // namespace

// Reads a slot as an int32_t and converts it to the caller's type. The caller's variable is
// written only on success, so it keeps its old content when the read fails.
template <typename T> HRESULT GImpl::readSlot(const SlotRow& r, T* out)
{
    // Checked before run, so a null pointer costs no command to the camera.
    if (out == nullptr)
        return E_INVALIDARG;
    int32_t v = 0;
    const HRESULT hr = run(r, 0, 0, 0, 0, &v);
    if (SUCCEEDED(hr))
        *out = T(v);
    return hr;
}

// Built anew on each call from the capabilities, the descriptor and the model flags. Without a
// descriptor no feature is reported. QueryByName tests this word too, for "oemid".
uint64_t GImpl::GetFeatures()
{
    if (desc_ == nullptr)
        return 0;
    uint64_t word = 0;
    for (const CapFeature& f : kCapFeatures) {
        // One listed id is enough. Negative fillers are skipped before hasCap sees them.
        if (std::any_of(std::begin(f.caps), std::end(f.caps), [this](int32_t id) { return id >= 0 && hasCap(id); }))
            word |= f.bits;
    }
    for (const Flags2Feature& f : kFlags2Features) {
        if ((desc_->body.flags2 >> f.flag) & 1)
            word |= f.bits;
    }
    // Sets three bits together, 1, 28 and 29, for any nonzero ioctrol.
    if (desc_->body.ioctrol != 0)
        word |= 0x30000002;
    // The second way to this bit; a model with the flag has it even when flags2 does not.
    if (modelFlag(56))
        word |= kFeatureResetDefect;
    return word;
}

// The slot takes no argument, so a fixed 1 is sent. bReapplyExpo, bResetSensor and bResetDefect do
// the same.
HRESULT GImpl::bDeviceReset() { return run(row("bDeviceReset"), 1); }
HRESULT GImpl::bIspEn(bool on) { return run(row("bIspEn"), on ? 1 : 0); }
// The cast keeps all 32 bits: values from 2^31 up travel as negative numbers with the same
// pattern. The unsigned arguments cast in the methods below behave alike. The second argument is
// not used.
HRESULT GImpl::bSetExpoTime(uint32_t us, uint32_t) { return run(row("bSetExpoTime"), int32_t(us)); }
HRESULT GImpl::bSetExpoGain(uint16_t percent) { return run(row("bSetExpoGain"), percent); }
// A Block row, so time and gain go out together in one command instead of two separate ones.
HRESULT GImpl::bSetExpoBoth(uint32_t us, uint16_t percent) { return run(row("bSetExpoBoth"), int32_t(us), percent); }
// Only the level is sent; the bool has no effect here.
HRESULT GImpl::bSetSpeed(uint16_t level, bool) { return run(row("bSetSpeed"), level); }
HRESULT GImpl::bReapplyExpo() { return run(row("bReapplyExpo"), 1); }
HRESULT GImpl::bSoftTrigger(uint16_t count) { return run(row("bSoftTrigger"), count); }
HRESULT GImpl::bSetLedState(uint16_t index, uint16_t state, uint16_t period)
{
    return run(row("bSetLedState"), index, state, period);
}
HRESULT GImpl::bSetBinSkipMode(uint32_t mode) { return run(row("bSetBinSkipMode"), int32_t(mode)); }
HRESULT GImpl::bSetHeat(uint16_t level) { return run(row("bSetHeat"), level); }
HRESULT GImpl::bSetTec(uint32_t on) { return run(row("bSetTec"), int32_t(on)); }
// Already signed, so a target below zero passes through unchanged.
HRESULT GImpl::bSetTecTarget(int32_t target) { return run(row("bSetTecTarget"), target); }
HRESULT GImpl::bSetFanSpeed(uint16_t speed) { return run(row("bSetFanSpeed"), speed); }
// Its row uses Send::SetPara, not Send::Put as most single-value setters do. bSetLightSource is
// the other one.
HRESULT GImpl::bSetConversionGain(uint8_t gain) { return run(row("bSetConversionGain"), gain); }
HRESULT GImpl::bSetBlackLevel(uint16_t level) { return run(row("bSetBlackLevel"), level); }
HRESULT GImpl::bIspSetWB(const int32_t gains[3])
{
    // The three gains are sent as one block, so all three elements must be readable. Only the
    // pointer itself is checked.
    return gains != nullptr ? run(row("bIspSetWB"), gains[0], gains[1], gains[2]) : E_INVALIDARG;
}
HRESULT GImpl::bIspSetBB(const uint16_t levels[3])
{
    // The unsigned 16-bit levels widen without a sign: 65535 stays 65535.
    return levels != nullptr ? run(row("bIspSetBB"), levels[0], levels[1], levels[2]) : E_INVALIDARG;
}
HRESULT GImpl::bIspSetAWBRect(uint16_t x, uint16_t width, uint16_t y, uint16_t height)
{
    // The order changes here: the arguments come as x, width, y, height, but the block carries x,
    // y, width, height. Arguments 10, 200, 20, 100 are sent as 10, 20, 200, 100.
    return run(row("bIspSetAWBRect"), x, y, width, height);
}
HRESULT GImpl::bIspSetAERect(uint16_t x, uint16_t width, uint16_t y, uint16_t height)
{
    // Reordered in the same way as the white balance rectangle.
    return run(row("bIspSetAERect"), x, y, width, height);
}
HRESULT GImpl::bIspSetABBRect(uint16_t x, uint16_t width, uint16_t y, uint16_t height)
{
    // Reordered like the two rectangles above; keep the three alike.
    return run(row("bIspSetABBRect"), x, y, width, height);
}
// Only the strength reaches the camera; the two further arguments are ignored.
HRESULT GImpl::bSetSharpen(uint16_t strength, uint8_t, uint8_t) { return run(row("bSetSharpen"), strength); }
HRESULT GImpl::bSetDenoise(uint8_t level) { return run(row("bSetDenoise"), level); }
HRESULT GImpl::bSetAePercent(uint8_t percent) { return run(row("bSetAePercent"), percent); }
HRESULT GImpl::bSetAntiShutter(uint8_t mode) { return run(row("bSetAntiShutter"), mode); }
HRESULT GImpl::bSetExpoPostDelay(uint32_t value) { return run(row("bSetExpoPostDelay"), int32_t(value)); }
HRESULT GImpl::bSetExpoPreDelay(uint32_t value) { return run(row("bSetExpoPreDelay"), int32_t(value)); }
// Sends the same para, 8275, as bSetLinePreDelay, so the command does not show which of the two
// was called.
HRESULT GImpl::bSetLinePostDelay(uint32_t value) { return run(row("bSetLinePostDelay"), int32_t(value)); }
HRESULT GImpl::bSetLinePreDelay(uint32_t value) { return run(row("bSetLinePreDelay"), int32_t(value)); }
// Answers through out, with the HRESULT only telling whether the read worked. The other methods
// built on readSlot share this form.
HRESULT GImpl::GetPower(uint32_t* out) { return readSlot(row("GetPower"), out); }
HRESULT GImpl::bSetGlobalReset(uint8_t on) { return run(row("bSetGlobalReset"), on); }
HRESULT GImpl::GetSequencerOnOff(uint8_t* out)
{
    // This check is needed although readSlot has one: readSlot is given the address of v and never
    // sees out.
    if (out == nullptr)
        return E_INVALIDARG;
    int32_t v = 0;
    // Read into a full int32_t first. Narrowed straight to uint8_t, an answer of 256 would turn
    // into 0 and look like off.
    const HRESULT hr = readSlot(row("GetSequencerOnOff"), &v);
    if (SUCCEEDED(hr))
        *out = v != 0 ? 1 : 0;
    return hr;
}
HRESULT GImpl::bSetSequencerOnOff(uint8_t on) { return run(row("bSetSequencerOnOff"), on); }
// The rows of all the sequencer setters carry 8276, the on/off slot's id, next to their own para.
HRESULT GImpl::bSetSequencerNumber(uint32_t steps) { return run(row("bSetSequencerNumber"), int32_t(steps)); }
HRESULT GImpl::bSetSequencerExpoTime(uint32_t step, uint32_t us)
{
    // The step index goes first and its value second, in one block, so each call sets a single
    // step. bSetSequencerExpoGain follows the same order.
    return run(row("bSetSequencerExpoTime"), int32_t(step), int32_t(us));
}
HRESULT GImpl::bSetSequencerExpoGain(uint32_t step, uint16_t gain)
{
    return run(row("bSetSequencerExpoGain"), int32_t(step), gain);
}
// The camera answers 0 for an enabled event.
HRESULT GImpl::GetHwEvent(uint16_t)
{
    int32_t v = 0;
    const HRESULT hr = run(row("GetHwEvent"), 0, 0, 0, 0, &v);
    // Both 1 and 0 are success codes, so a caller must compare the result with 1; testing it with
    // SUCCEEDED would also accept a disabled event.
    return FAILED(hr) ? hr : (v == 0 ? 1 : 0);
}
// Sends id and state on para 51, the one GetHwEvent reads. The third argument is not used.
HRESULT GImpl::bSetHwEvent(uint16_t id, uint8_t on, uint32_t) { return run(row("bSetHwEvent"), id, on); }
HRESULT GImpl::bSetTestPattern(uint32_t pattern) { return run(row("bSetTestPattern"), int32_t(pattern)); }
HRESULT GImpl::GetChamberHT(int32_t* out) { return readSlot(row("GetChamberHT"), out); }
HRESULT GImpl::GetEnvHT(int32_t* out) { return readSlot(row("GetEnvHT"), out); }
// Never fails: no reading is a voltage of 0.
HRESULT GImpl::GetTecVoltage()
{
    int32_t v = 0;
    const HRESULT hr = run(row("GetTecVoltage"), 0, 0, 0, 0, &v);
    // The voltage is the return value itself, and a negative HRESULT means failure, so a negative
    // reading is also turned into 0.
    return FAILED(hr) || v < 0 ? 0 : v;
}
// Writes para 4127, the same one GetTecVoltage reads; the command form tells the limit from the
// reading.
HRESULT GImpl::bWriteTecVoltageMax(uint32_t limit) { return run(row("bWriteTecVoltageMax"), int32_t(limit)); }
HRESULT GImpl::bSetLightSource(uint16_t type) { return run(row("bSetLightSource"), type); }
HRESULT GImpl::bSetHdrThreshold(uint16_t threshold) { return run(row("bSetHdrThreshold"), threshold); }
HRESULT GImpl::bSetHdrGain(uint16_t high, uint16_t low) { return run(row("bSetHdrGain"), high, low); }
HRESULT GImpl::bSetBitRange(uint8_t value) { return run(row("bSetBitRange"), value); }
HRESULT GImpl::bSetModeSeqTimestamp(uint8_t mode) { return run(row("bSetModeSeqTimestamp"), mode); }
HRESULT GImpl::bResetSensor() { return run(row("bResetSensor"), 1); }
HRESULT GImpl::bResetSeqTimestamp(uint32_t value) { return run(row("bResetSeqTimestamp"), int32_t(value)); }
HRESULT GImpl::bSetXY(int32_t x, int32_t y) { return run(row("bSetXY"), x, y); }
// Shares para 66 with bSetDefectHW. The value keeps them apart: 1 here, 0 or 2 there.
HRESULT GImpl::bResetDefect() { return run(row("bResetDefect"), 1); }
HRESULT GImpl::bSetLowPower(uint8_t mode) { return run(row("bSetLowPower"), mode); }
HRESULT GImpl::bWriteReg(uint16_t reg, uint16_t value) { return run(row("bWriteReg"), reg, value); }
// Doubled so that switching on sends 2 and cannot be taken for the 1 of bResetDefect. The argument
// is expected to be 0 or 1.
HRESULT GImpl::bSetDefectHW(uint8_t on) { return run(row("bSetDefectHW"), on * 2); }
HRESULT GImpl::bSetReadoutMode(uint8_t mode) { return run(row("bSetReadoutMode"), mode); }
HRESULT GImpl::bSetTaillight(uint8_t on) { return run(row("bSetTaillight"), on); }
HRESULT GImpl::bSetCDS(uint8_t mode) { return run(row("bSetCDS"), mode); }
HRESULT GImpl::bSetTriggerCancelMode(uint8_t mode) { return run(row("bSetTriggerCancelMode"), mode); }
HRESULT GImpl::bSetMechanicalShutter(uint8_t mode) { return run(row("bSetMechanicalShutter"), mode); }
// The value itself; 0 when it cannot be read.
uint32_t GImpl::GetLineTime()
{
    int32_t v = 0;
    // A real 0 and a failed read look the same to the caller, as they do in GetLineLength.
    return SUCCEEDED(run(row("GetLineTime"), 0, 0, 0, 0, &v)) ? uint32_t(v) : 0;
}
uint32_t GImpl::GetLineLength()
{
    int32_t v = 0;
    // Asks the camera for its value on para 96, unlike lineLength, which computes one from the
    // descriptor.
    return SUCCEEDED(run(row("GetLineLength"), 0, 0, 0, 0, &v)) ? uint32_t(v) : 0;
}
// Writes the para that GetLineLength reads back.
HRESULT GImpl::bSetLineLength(uint32_t length) { return run(row("bSetLineLength"), int32_t(length)); }
HRESULT GImpl::GetUptime(uint32_t* out) { return readSlot(row("GetUptime"), out); }
HRESULT GImpl::bSetLane(uint8_t lanes) { return run(row("bSetLane"), lanes); }
HRESULT GImpl::bSetVoltageBias(uint16_t bias) { return run(row("bSetVoltageBias"), bias); }
HRESULT GImpl::bSetAntiBlooming(uint8_t on) { return run(row("bSetAntiBlooming"), on); }
// Both thresholds travel in one block, t1 first.
HRESULT GImpl::bSetDynamicDefect(uint16_t t1, uint16_t t2) { return run(row("bSetDynamicDefect"), t1, t2); }
HRESULT GImpl::bSetAEMode(uint8_t mode) { return run(row("bSetAEMode"), mode); }
HRESULT GImpl::bSetAETarget(uint16_t target) { return run(row("bSetAETarget"), target); }
HRESULT GImpl::bSetAEPolicy(uint8_t policy) { return run(row("bSetAEPolicy"), policy); }
HRESULT GImpl::bSetAETime(uint32_t minUs, uint32_t maxUs)
{
    // Lower limit first, then the upper, in one block, so the pair changes with a single command.
    // bSetAEGain uses the same order.
    return run(row("bSetAETime"), int32_t(minUs), int32_t(maxUs));
}
HRESULT GImpl::bSetAEGain(uint16_t minGain, uint16_t maxGain) { return run(row("bSetAEGain"), minGain, maxGain); }
HRESULT GImpl::bSetAEThreshold(uint8_t threshold) { return run(row("bSetAEThreshold"), threshold); }
HRESULT GImpl::bSetAEPeak(uint8_t peak) { return run(row("bSetAEPeak"), peak); }
// One block again, with the time's damping before the gain's.
HRESULT GImpl::bSetAEDamp(uint16_t time, uint16_t gain) { return run(row("bSetAEDamp"), time, gain); }
HRESULT GImpl::bSetAEOverThreshold(uint16_t threshold) { return run(row("bSetAEOverThreshold"), threshold); }
HRESULT GImpl::bSetAEOverPolicy(uint16_t policy) { return run(row("bSetAEOverPolicy"), policy); }
// The code is passed on as it is, with no translation or range check here.
HRESULT GImpl::bSetHZ(uint8_t code) { return run(row("bSetHZ"), code); }

}  // namespace pharnox::net
