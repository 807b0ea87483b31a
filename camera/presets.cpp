// BaseImpl: the user-preset table (IPreset) and applying a preset, which
// rebuilds a running capture where the preset's pixel format or the
// factory geometry asks for it, and the factory defaults that follow the
// factory preset.
#include <cstdint>
#include <cstring>
#include <string>

#include "camera/base_impl.h"
#include "camera/cam.h"
#include "params/implcfg.h"
#include "params/pl_base.h"
#include "params/preset_blob.h"
#include "platform/text.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

constexpr uint32_t kEvtFactory = 0x8001;
// Tested with != 0, so a model with either trigger kind qualifies. The shifts are 64-bit so that a
// flag number of 32 or more still lands in the mask.
constexpr uint64_t kTriggerFlags = (1ull << kFlagTriggerSoftware) | (1ull << kFlagTriggerExternal);
// A record's name field: 128 UTF-16 code units with the terminator.
constexpr size_t kRecordNameUnits = 127;
constexpr size_t kPresetNameBytes = 64;

// Preset codes.
constexpr HRESULT kNoPipeline = -1;
// Same value as kNoPipeline: a caller tells them apart by the method called, SavePreset for that
// one and UpdatePreset for this.
constexpr HRESULT kBadIndex = -1;
constexpr HRESULT kEmptyName = -2;
constexpr HRESULT kNameUsed = -3;

// Reads little-endian code units up to the first zero: bytes 0x2D, 0x4E give 0x4E2D. A field
// without a terminator ends after 128 units, so the read stays inside the 256-byte field.
std::u16string recordName(const PresetRecord& r)
{
    std::u16string name;
    for (size_t i = 0; i <= kRecordNameUnits; ++i) {
        const char16_t c = char16_t(r.bytes[2 * i] | r.bytes[2 * i + 1] << 8);
        if (c == 0)
            break;
        name.push_back(c);
    }
    return name;
}

// Clears the whole field first, so no tail of a longer earlier name survives, then stores the low
// byte before the high one, as recordName reads them. At most 127 units are copied, which leaves
// the last one zero as the terminator.
void setRecordName(PresetRecord& r, const std::u16string& name)
{
    std::memset(r.bytes, 0, 2 * (kRecordNameUnits + 1));
    for (size_t i = 0; i < name.size() && i < kRecordNameUnits; ++i) {
        r.bytes[2 * i] = uint8_t(name[i]);
        r.bytes[2 * i + 1] = uint8_t(name[i] >> 8);
    }
}

}  // namespace

// ---- The table ----------------------------------------------------------------------

HRESULT BaseImpl::get_PresetNumber()
{
    return params_ != nullptr ? HRESULT(params_->presets().size()) : 0;
}

HRESULT BaseImpl::get_PresetName(char name[64])
{
    if (name == nullptr)
        return E_POINTER;
    // The conditional yields a temporary string, which the const reference keeps alive to the end
    // of the method. Without params the caller gets an empty name, not an error.
    const std::string& text = params_ != nullptr ? params_->presetKeyName() : std::string();
    // The text is limited to 63 bytes so that the terminator still fits in the caller's 64.
    const size_t n = plat::utf8Prefix(text, kPresetNameBytes - 1).size();
    std::memcpy(name, text.data(), n);
    name[n] = '\0';
    return S_OK;
}

// The caller's buffer must have room for a whole PresetRecord, since the untyped pointer carries
// no size to check.
HRESULT BaseImpl::get_Preset(uint32_t index, void* record)
{
    if (record == nullptr)
        return E_POINTER;
    if (params_ == nullptr)
        return E_UNEXPECTED;
    params_->CopyPreset(index, static_cast<PresetRecord*>(record));
    return S_OK;
}

// Captures the current settings under a new name, appends them to the table and stores it. The
// refusals all come before the append, so a rejected name leaves the table as it was.
HRESULT BaseImpl::SavePreset(const char* name)
{
    if (name == nullptr)
        return E_POINTER;
    if (params_ == nullptr || !params_->hasPipeline())
        return kNoPipeline;
    // The limit counts UTF-16 units, not characters: 127 ASCII letters fit, but 64 characters
    // outside the basic plane take 128 units and are refused.
    const std::u16string wide = plat::utf8ToUtf16(name);
    // Text that is not UTF-8, or longer than the record's name field.
    if ((wide.empty() && name[0] != '\0') || wide.size() > kRecordNameUnits)
        return E_INVALIDARG;
    PresetRecord record;
    params_->CapturePreset(&record);
    // Written after the capture, so the record's name is the caller's whatever the capture put
    // there.
    setRecordName(record, wide);
    if (wide.empty())
        return kEmptyName;
    std::vector<PresetRecord>& table = params_->presets();
    for (const PresetRecord& r : table) {
        // An exact comparison of code units: names that differ in case alone count as different.
        if (recordName(r) == wide)
            return kNameUsed;
    }
    table.push_back(record);
    return params_->StorePresets();
}

HRESULT BaseImpl::UpdatePreset(uint32_t index)
{
    if (params_ == nullptr)
        return E_UNEXPECTED;
    PresetRecord record;
    params_->CapturePreset(&record);
    std::vector<PresetRecord>& table = params_->presets();
    if (index >= table.size())
        return kBadIndex;
    // The settings are replaced but the name stays: the first 256 bytes of the stored record are
    // copied over the fresh capture before it takes the slot.
    std::memcpy(record.bytes, table[index].bytes, 2 * (kRecordNameUnits + 1));
    table[index] = record;
    return params_->StorePresets();
}

// Replaces the whole table and stores it. A count of 0 empties the table, and records may then be
// null; otherwise it must point to count packed PresetRecord entries.
HRESULT BaseImpl::put_Presets(const void* records, uint32_t count)
{
    if (params_ == nullptr)
        return E_UNEXPECTED;
    if (count != 0 && records == nullptr)
        return E_POINTER;
    std::vector<PresetRecord>& table = params_->presets();
    table.clear();
    if (count != 0) {
        ResizePresets(table, count);
        std::memcpy(table.data(), records, uint64_t(count) * sizeof(PresetRecord));
    }
    return params_->StorePresets();
}

// ---- Applying a preset ------------------------------------------------------------------

void BaseImpl::rebuildNeeded(int32_t index, bool* full, bool* reinit)
{
    Cam& c = *cam();
    *full = false;
    *reinit = false;
    // Index -1 is the factory preset. It alone can ask for a full stop, when the resolution is not
    // the model's default or either binning factor is above 1.
    if (index == -1)
        *full = params_->resolution_ != modelEntry()->priv.defResolution || c.hBin() > 1 || c.vBin() > 1;
    if (*full)
        return;
    // The preset's own format decides, so capture never runs on buffers
    // sized for another one.
    if (params_->pixelFormat_ != params_->PresetFormat(index)) {
        *reinit = true;
        return;
    }
    const CamRect& roi = c.currentRoi();
    // An all-zero rectangle means no region is set. Otherwise a region smaller than the binned
    // frame in either direction asks for a restart: 640x480 within 1920x1080 does, one covering
    // the full 1920x1080 does not.
    const bool roiSet = roi.left != 0 || roi.top != 0 || roi.right != 0 || roi.bottom != 0;
    *reinit = roiSet && (uint32_t(roi.right - roi.left) < c.binnedWidth() ||
                         uint32_t(roi.bottom - roi.top) < c.binnedHeight());
}

// Decides how much of a running capture to stop, stops it, loads the preset, then restarts by the
// route that matches the stop. The wrong-thread and busy refusals come before the load, so they
// leave the parameters unchanged.
HRESULT BaseImpl::ApplyPreset(int32_t index)
{
    static constexpr char kTag[] = "ApplyPreset";
    if (cam() == nullptr || params_ == nullptr || modelEntry() == nullptr)
        return E_UNEXPECTED;
    // Option 31 arrives here holding the lifecycle lock already.
    const LifecycleLock lock = lockLifecycle();
    if (!lock.owns_lock() && !holdsLifecycle())
        return lifecycleRefused(kTag);
    Cam& c = *cam();
    const uint8_t triggerMode = c.GetOpenFlag();
    // Format and trigger mode are read before the load, because the restart below needs the values
    // from before it.
    const uint8_t oldFormat = params_->pixelFormat_;
    const bool running = started();

    bool full = false, reinit = false;
    rebuildNeeded(index, &full, &reinit);
    if (running && (full || reinit)) {
        if (const HRESULT hr = CheckWrongThread(); hr < 0)
            return hr;
    }
    PHARNOX_TRACE("%s: %d, started = %d, full = %d, reinit = %d", kTag, int(index), int(running), int(full),
                  int(reinit));
    if (running && (full || reinit)) {
        const CaptureParked parked(*this);
        if (parked.refused())
            return kBusy;
        // The kind of stop fixes the kind of restart: stopLocked pairs with restartStopped,
        // stopStep with restartAround.
        if (full)
            stopLocked(0);
        else
            stopStep();
    }

    const HRESULT loaded = params_->LoadPreset(index);
    if (loaded < 0) {
        // Capture runs again as it did before the failed load.
        HRESULT hr = S_OK;
        if (running && full)
            hr = restartStopped();
        else if (running && reinit)
            hr = restartAround([](bool) {});
        // The load error is what the caller gets; a failure of the restart shows up in the log
        // alone.
        PHARNOX_LOG_ERROR("%s: load, hr = %d, restart = 0x%08x", kTag, int(loaded), uint32_t(hr));
        return loaded;
    }

    if (!running) {
        if (index == -1)
            FactoryDefaults();
        return 0;
    }
    // No index test is needed here, since rebuildNeeded sets full for index -1 alone.
    if (full) {
        FactoryDefaults();
        const HRESULT hr = restartStopped();
        return hr < 0 ? hr : 0;
    }
    if (!reinit)
        return 0;
    // The changes are made inside the callback, so they fall within the restart and not on a
    // capture that is already running again.
    const HRESULT hr = restartAround([&](bool) {
        if (index == -1) {
            FactoryDefaults();
            c.setRoiChanged();
        }
        params_->PresetPixelFormat(oldFormat);
    });
    if (hr < 0)
        return hr;
    if (index == -1) {
        // FactoryDefaults set the trigger mode to 0 for these models, so the mode read at the
        // start is put back once the restart has succeeded.
        if ((modelFlags() & kTriggerFlags) != 0)
            PlBase::sequence(params_, [&] { c.bSetTriggerMode(triggerMode); });
        SetDdrRealtime();
    }
    return 0;
}

// Needs a camera, params and model entry, which ApplyPreset checks, and runs with the lifecycle
// lock held, as ApplyPreset calls it. The event is raised last, after the settings are in place.
void BaseImpl::FactoryDefaults()
{
    Cam& c = *cam();
    const ModelEntry& model = *modelEntry();
    params_->ddrDepth_ = 0;
    putESizeLocked(model.priv.defResolution);
    if (model.v2.still > 0)
        stillResolution_ = 0;
    c.ClearRoi();
    c.setBinning(1);
    TextList bins{};
    c.GetBinList(&bins);
    // The top bit of the 16-bit range is masked off, so a count of 0x8000 is treated as an empty
    // list and the bin settings are left alone.
    if ((bins.count & 0x7FFF) != 0) {
        c.setBinIndex(0);
        c.setBinFactors(1, 1);
        c.setBinMethodIndex(0);
    }
    // Each correction's data is discarded.
    params_->SetFfcStatus(int32_t(0xFFFFFFFF));
    params_->SetDfcStatus(int32_t(0xFFFFFFFF));
    params_->SetFpncStatus(int32_t(0xFFFFFFFF));
    if ((modelFlags() & kTriggerFlags) != 0) {
        c.setTriggerMode(0);
        if (cfg() != nullptr && cfg()->tree() != nullptr)
            params_->SetExpoTime(params_->videoModeTime_);
    }
    EvtCallback(kEvtFactory);
}

}  // namespace pharnox
