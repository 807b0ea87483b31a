// The transport interface's state and its shared default bodies: what a
// transport answers for an operation it does not override.
#include "camera/cam.h"

#include <algorithm>

#include "sdk/log.h"

namespace pharnox {

namespace {

// Base behaviour for transports: a subclass overrides the operations its camera supports and
// inherits an answer for the others. Most defaults return E_NOTIMPL, which callers can tell from a
// real failure; hooks without a result do nothing, and list queries come back empty through this
// helper. The class also keeps shared state, namely the model entry, bin factors, delays, regions
// and the event sink. Region state is cleared under geometryMutex_, and events raised by a
// transport leave through bEvtCallback.
template <typename List> List* emptyList(List* list)
{
    // Only the count is reset; old entries stay in the storage, so readers must go by count. A
    // null list is handed back as null.
    if (list != nullptr)
        list->count = 0;
    return list;
}

// A binned size: divided by the factor and made even, the size itself at 1.
uint32_t binnedSize(uint32_t size, uint8_t factor)
{
    // At factor 1 the size is returned as it is, so an odd size stays odd here.
    if (factor <= 1)
        return size;
    // Clearing the lowest bit rounds down to an even number: 1936 binned by 3 gives 645, then 644.
    // A size of 3 binned by 2 gives 1, then 0.
    return (size / factor) & ~1u;
}

}  // namespace

// Stores the pointers without copying what they point to, and the destructor does not free them,
// so the objects must outlive the transport. A null model is accepted: flags and binned sizes then
// read as 0.
Cam::Cam(const CurrentMode* currentMode, const ModelV2* model, Implcfg* cfg)
    : currentMode_(currentMode), model_(model), cfg_(cfg)
{
}

// The subclass part is already destroyed when this body runs, so a virtual call made from here
// would reach the defaults below and not the transport's overrides. Device shutdown therefore
// belongs in the subclass.
Cam::~Cam()
{
    PHARNOX_TRACE("%s", "~Cam");
    // Dropped before the rest, so an event raised later in this destructor would find no sink.
    eventSink_ = nullptr;
    roiList_.clear();
    columnList_.clear();
    rowList_.clear();
}

uint64_t Cam::modelFlags() const
{
    // Without a model no flag is set, so a feature tested through this value reads as absent.
    return model_ != nullptr ? model_->flags : 0;
}

uint64_t Cam::GetFeatures()
{
    // The base answer is bit 16 alone or nothing.
    return modelFlag(56) ? 0x10000u : 0u;
}

void Cam::setBinFactors(uint8_t horizontal, uint8_t vertical)
{
    // A factor of 0 is stored as 1, which means no binning and keeps 0 from ever being kept as a
    // divisor.
    hBin_ = std::max<uint8_t>(horizontal, 1);
    vBin_ = std::max<uint8_t>(vertical, 1);
}

uint32_t Cam::binnedWidth(uint8_t res) const
{
    // The index is checked before the resolution table is touched. A result of 0 means there is no
    // such size, so callers must not divide by it unchecked.
    if (model_ == nullptr || res >= PHARNOX_MAX_RESOLUTIONS)
        return 0;
    // Uses the horizontal factor only: a width of 1920 with hBin_ at 4 gives 480, whatever vBin_
    // is.
    return binnedSize(model_->res[res].width, hBin_);
}

uint32_t Cam::binnedHeight(uint8_t res) const
{
    if (model_ == nullptr || res >= PHARNOX_MAX_RESOLUTIONS)
        return 0;
    // The height follows vBin_ alone, so the two factors may differ and the picture's proportions
    // with them.
    return binnedSize(model_->res[res].height, vBin_);
}

void Cam::ClearRoi()
{
    // Held over the whole reset, so that code taking the same mutex sees either all the old
    // regions or none of them.
    const std::lock_guard<std::mutex> lock(geometryMutex_);
    roiRequested_ = CamRect{};
    roiCurrent_ = CamRect{};
    // The rectangles are cleared before this release store, so a thread that acquires the 0 sees
    // them empty. The lists are cleared after it and depend on the mutex alone.
    roiChanged_.store(0, std::memory_order_release);
    roiList_.clear();
    columnList_.clear();
    rowList_.clear();
}

void Cam::setDelays(uint32_t expoPre, uint32_t expoPost, uint32_t linePre, uint32_t linePost)
{
    // Only records the four values; nothing is sent to the camera from here.
    expoPreDelay_ = expoPre;
    expoPostDelay_ = expoPost;
    linePreDelay_ = linePre;
    linePostDelay_ = linePost;
}

void Cam::bEvtCallback(uint32_t code, uint32_t length, const void* payload)
{
    PHARNOX_TRACE("%s: evt = 0x%x", "bEvtCallback", code);
    // The sink runs on the calling thread, and the payload pointer is passed on as received. With
    // no sink set the event is traced and then dropped.
    if (eventSink_)
        eventSink_(code, length, payload);
}

// ---- Defaults: one, false, nothing, four, empty list ------------------

HRESULT Cam::bEng(FrontBuffer**, uint32_t) { return 1; }
// Both arguments are ignored, including the watch, so this default neither waits nor gives up on
// anything.
bool Cam::bInterruptGrab(bool, const ParkWatch*) { return false; }
// The void hooks have no way to report that nothing happened, so a caller cannot learn from them
// whether the transport acted.
void Cam::bApplyMode(bool) {}
void Cam::bApplyMode2(uint8_t) {}
void Cam::bSetTriggerMode(uint8_t) {}
// Leaves the eight bytes as they were, so the caller must set them beforehand if it reads them
// afterwards.
void Cam::GetLevelRangeAux(const CamRect&, uint8_t[8]) {}
// put_LevelRangeV2 tests windows against this step. At 4, a window from column 8 to 20 passes,
// since 8 and the width 12 are both multiples; one starting at 6 is refused. An override that
// returns 0 makes it refuse every window.
uint16_t Cam::GetLevelRangeStep(int16_t, const CamRect*, const uint16_t*) { return 4; }
IspItemList* Cam::GetIspList(IspItemList* list) { return emptyList(list); }
ByteList* Cam::GetFormatList(uint32_t, ByteList* list) { return emptyList(list); }
ByteList* Cam::GetSupportList(ByteList* list) { return emptyList(list); }
ByteList* Cam::GetLaneList(ByteList* list) { return emptyList(list); }
TextList* Cam::GetBinList(TextList* list) { return emptyList(list); }
TextList* Cam::GetBinMethodList(TextList* list) { return emptyList(list); }

// ---- Default: not implemented -------------------------------------------

HRESULT Cam::bWriteRoiN(const CamRect*, uint32_t, const CamRect&) { return E_NOTIMPL; }
HRESULT Cam::bWriteRoi(const CamRect&) { return E_NOTIMPL; }
// A transport that keeps this default fails to open through bOpen, as E_NOTIMPL is a failure code.
HRESULT Cam::bOpen(const EngineCallbacks&) { return E_NOTIMPL; }
HRESULT Cam::cycle(FrontBuffer**, uint32_t) { return E_NOTIMPL; }
HRESULT Cam::bSetExpoTime(uint32_t, uint32_t) { return E_NOTIMPL; }
HRESULT Cam::bSetExpoGain(uint16_t) { return E_NOTIMPL; }
HRESULT Cam::bSetExpoBoth(uint32_t, uint16_t) { return E_NOTIMPL; }
HRESULT Cam::bSetSpeed(uint16_t, bool) { return E_NOTIMPL; }
HRESULT Cam::bReadDefectN(uint32_t, void*) { return E_NOTIMPL; }
HRESULT Cam::bSoftTrigger(uint16_t) { return E_NOTIMPL; }
HRESULT Cam::RealRoiN(CamRect*, const CamRect*, uint32_t) { return E_NOTIMPL; }
HRESULT Cam::bRwcFlash(uint32_t, uint32_t, uint32_t, void*) { return E_NOTIMPL; }
HRESULT Cam::bSetBinSkipMode(uint32_t) { return E_NOTIMPL; }
HRESULT Cam::bSetHeat(uint16_t) { return E_NOTIMPL; }
HRESULT Cam::bSetTec(uint32_t) { return E_NOTIMPL; }
HRESULT Cam::bSetTecTarget(int32_t) { return E_NOTIMPL; }
// get_TECTarget relies on this exact code to fall back to the kept target. An override that
// returns another error stops the fallback.
HRESULT Cam::GetTecTarget(int32_t*) { return E_NOTIMPL; }
HRESULT Cam::bSetFanSpeed(uint16_t) { return E_NOTIMPL; }
HRESULT Cam::bSetConversionGain(uint8_t) { return E_NOTIMPL; }
HRESULT Cam::bSetBlackLevel(uint16_t) { return E_NOTIMPL; }
// For a cooler that is not switchable, get_Temperature calls this on an open transport; the
// failure reaches its caller unless a recent reading is still kept.
HRESULT Cam::GetSensorTemperature(int16_t*) { return E_NOTIMPL; }
HRESULT Cam::bSetLowNoise(uint8_t) { return E_NOTIMPL; }
HRESULT Cam::bSetHighFullwell(uint8_t) { return E_NOTIMPL; }
HRESULT Cam::bSetPrecise(uint32_t) { return E_NOTIMPL; }
HRESULT Cam::bSetBandwidth(uint32_t, uint8_t) { return E_NOTIMPL; }
HRESULT Cam::bSetSharpen(uint16_t, uint8_t, uint8_t) { return E_NOTIMPL; }
HRESULT Cam::bSetDenoise(uint8_t) { return E_NOTIMPL; }
HRESULT Cam::bReload() { return E_NOTIMPL; }
HRESULT Cam::bSetAePercent(uint8_t) { return E_NOTIMPL; }
HRESULT Cam::bSetAntiShutter(uint8_t) { return E_NOTIMPL; }
HRESULT Cam::bSetExpoPostDelay(uint32_t) { return E_NOTIMPL; }
HRESULT Cam::bSetExpoPreDelay(uint32_t) { return E_NOTIMPL; }
HRESULT Cam::bSetLinePostDelay(uint32_t) { return E_NOTIMPL; }
HRESULT Cam::bSetLinePreDelay(uint32_t) { return E_NOTIMPL; }
HRESULT Cam::GetPower(uint32_t*) { return E_NOTIMPL; }
HRESULT Cam::bSetGlobalReset(uint8_t) { return E_NOTIMPL; }
HRESULT Cam::GetSequencerOnOff(uint8_t*) { return E_NOTIMPL; }
HRESULT Cam::bSetSequencerOnOff(uint8_t) { return E_NOTIMPL; }
HRESULT Cam::bSetSequencerExpoTime(uint32_t, uint32_t) { return E_NOTIMPL; }
HRESULT Cam::bSetSequencerExpoGain(uint32_t, uint16_t) { return E_NOTIMPL; }
HRESULT Cam::GetHeartbeat(uint32_t*) { return E_NOTIMPL; }
HRESULT Cam::bSetHeartbeat(uint32_t) { return E_NOTIMPL; }
HRESULT Cam::bEnableLevelRange(uint8_t) { return E_NOTIMPL; }
HRESULT Cam::bWriteLevelRange(int16_t, const CamRect*, const uint16_t*, const uint16_t*) { return E_NOTIMPL; }
HRESULT Cam::GetChamberHT(int32_t*) { return E_NOTIMPL; }
HRESULT Cam::GetEnvHT(int32_t*) { return E_NOTIMPL; }
// There is no output pointer, so the HRESULT is the only channel for an answer, and callers must
// test for failure first.
HRESULT Cam::GetTecVoltage() { return E_NOTIMPL; }
HRESULT Cam::bWriteTecVoltageMax(uint32_t) { return E_NOTIMPL; }
HRESULT Cam::bSetLightSource(uint16_t) { return E_NOTIMPL; }
HRESULT Cam::bFeedPipe(uint32_t) { return E_NOTIMPL; }
HRESULT Cam::bReadPipe(uint32_t, void*, uint32_t, void*) { return E_NOTIMPL; }
HRESULT Cam::bWritePipe(uint32_t, const void*, uint32_t) { return E_NOTIMPL; }
HRESULT Cam::bWriteUart(const void*, uint16_t) { return E_NOTIMPL; }
HRESULT Cam::bReadUart(void*, uint16_t) { return E_NOTIMPL; }
HRESULT Cam::bST4PlusGuide(uint32_t, uint32_t) { return E_NOTIMPL; }
HRESULT Cam::bSetFocusPos(int32_t) { return E_NOTIMPL; }
HRESULT Cam::GetFocusPos(int32_t*) { return E_NOTIMPL; }
HRESULT Cam::GetDigitalGain(uint32_t*) { return E_NOTIMPL; }
HRESULT Cam::bSetDigitalGain(uint32_t) { return E_NOTIMPL; }
HRESULT Cam::bSetHdrKb(uint16_t, int16_t) { return E_NOTIMPL; }
HRESULT Cam::bSetHdrThreshold(uint16_t) { return E_NOTIMPL; }
HRESULT Cam::bSetHdrGain(uint16_t, uint16_t) { return E_NOTIMPL; }
HRESULT Cam::bSetAdOffset(int16_t) { return E_NOTIMPL; }
HRESULT Cam::bWriteDefect(uint32_t, const void*) { return E_NOTIMPL; }
HRESULT Cam::bSetOverclock(uint8_t) { return E_NOTIMPL; }
HRESULT Cam::bSetBitRange(uint8_t) { return E_NOTIMPL; }
HRESULT Cam::bSetModeSeqTimestamp(uint8_t) { return E_NOTIMPL; }
HRESULT Cam::bResetSensor() { return E_NOTIMPL; }
HRESULT Cam::bResetSeqTimestamp(uint32_t) { return E_NOTIMPL; }
HRESULT Cam::bSetMotorNumber(uint32_t) { return E_NOTIMPL; }
HRESULT Cam::bSetMotorPos(uint32_t, uint32_t) { return E_NOTIMPL; }
HRESULT Cam::bSetSelfTrigger(const SelfTriggerParams*) { return E_NOTIMPL; }
HRESULT Cam::bSetXY(int32_t, int32_t) { return E_NOTIMPL; }
HRESULT Cam::bResetDefect() { return E_NOTIMPL; }
HRESULT Cam::bSetLowPower(uint8_t) { return E_NOTIMPL; }
HRESULT Cam::bWriteReg(uint16_t, uint16_t) { return E_NOTIMPL; }
// The output is not written, so a caller must check the result before using the register value.
HRESULT Cam::bReadReg(uint16_t, uint16_t*) { return E_NOTIMPL; }
HRESULT Cam::bSetDefectHW(uint8_t) { return E_NOTIMPL; }
HRESULT Cam::bSetReadoutMode(uint8_t) { return E_NOTIMPL; }
HRESULT Cam::bSetTaillight(uint8_t) { return E_NOTIMPL; }
HRESULT Cam::GetRoiMode(uint32_t, uint32_t, uint32_t) { return E_NOTIMPL; }
HRESULT Cam::bSetRoiMode(uint32_t, uint32_t, uint32_t) { return E_NOTIMPL; }
HRESULT Cam::bSetFpncHw(uint32_t) { return E_NOTIMPL; }
HRESULT Cam::QueryByName(const char*, void*, int32_t) { return E_NOTIMPL; }
HRESULT Cam::PutByName(const char*, const char*, int32_t) { return E_NOTIMPL; }
HRESULT Cam::bSetCDS(uint8_t) { return E_NOTIMPL; }
HRESULT Cam::bSetZeroOffset(uint8_t) { return E_NOTIMPL; }
HRESULT Cam::bSetTriggerCancelMode(uint8_t) { return E_NOTIMPL; }
HRESULT Cam::bSetMechanicalShutter(uint8_t) { return E_NOTIMPL; }
HRESULT Cam::bSetLineLength(uint32_t) { return E_NOTIMPL; }
HRESULT Cam::GetUptime(uint32_t*) { return E_NOTIMPL; }
HRESULT Cam::bApplyBinning() { return E_NOTIMPL; }
HRESULT Cam::bSetTimedTriggerNum(uint32_t) { return E_NOTIMPL; }
// The array bound in the signature is not enforced: the parameter is a plain pointer, and an
// override has to rely on the caller for nine entries.
HRESULT Cam::bSetTimedTrigger(uint32_t, const uint16_t[9]) { return E_NOTIMPL; }
HRESULT Cam::bSetLane(uint8_t) { return E_NOTIMPL; }
HRESULT Cam::bSetVoltageBias(uint16_t) { return E_NOTIMPL; }
HRESULT Cam::bSetScanDirection(uint8_t) { return E_NOTIMPL; }
HRESULT Cam::GetScanDirection(uint8_t*) { return E_NOTIMPL; }
HRESULT Cam::bSetBlacklevelAuto(uint8_t) { return E_NOTIMPL; }
HRESULT Cam::bUserSetLoad(uint32_t) { return E_NOTIMPL; }
HRESULT Cam::bUserSetSave(uint32_t) { return E_NOTIMPL; }
HRESULT Cam::bSetAntiBlooming(uint8_t) { return E_NOTIMPL; }
HRESULT Cam::bSetDynamicDefect(uint16_t, uint16_t) { return E_NOTIMPL; }
HRESULT Cam::bSetAEMode(uint8_t) { return E_NOTIMPL; }
HRESULT Cam::bSetAETarget(uint16_t) { return E_NOTIMPL; }
HRESULT Cam::bSetAEPolicy(uint8_t) { return E_NOTIMPL; }
// Two arguments of the same type can be swapped without a compile error, so an override should
// take their order from the declaration.
HRESULT Cam::bSetAETime(uint32_t, uint32_t) { return E_NOTIMPL; }
HRESULT Cam::bSetAEGain(uint16_t, uint16_t) { return E_NOTIMPL; }
HRESULT Cam::bSetAEThreshold(uint8_t) { return E_NOTIMPL; }
HRESULT Cam::bSetAEPeak(uint8_t) { return E_NOTIMPL; }
HRESULT Cam::bSetAEDamp(uint16_t, uint16_t) { return E_NOTIMPL; }
HRESULT Cam::bSetAEOverThreshold(uint16_t) { return E_NOTIMPL; }
HRESULT Cam::bSetAEOverPolicy(uint16_t) { return E_NOTIMPL; }
HRESULT Cam::bSetHZ(uint8_t) { return E_NOTIMPL; }

}  // namespace pharnox
