// Preset: the preset name, and loading and saving the table through the
// configuration store.
#include "params/preset.h"

#include "params/implcfg.h"
#include "params/preset_blob.h"
#include "platform/text.h"

namespace pharnox {

// Keeps the preset name in two forms and moves the preset table between memory and the
// configuration store. The constructor fixes the name, and PgtLoad and StorePresets pass it to the
// blob code, which checks it or writes it. Without a store, loading reports no blob and saving
// does nothing.
Preset::Preset(Implcfg* cfg, const char* modelName) : presetCfg_(cfg)
{
    std::string name = modelName != nullptr ? modelName : "";
    if (cfg != nullptr && cfg->switches().temptint == 0)
        name += "@WBRGB";
    presetName_ = plat::utf8ToUtf16(name);
    if (presetName_.size() > kPresetKeyNameMax) {
        size_t n = kPresetKeyNameMax;
        // Never keep half of a surrogate pair.
        if (presetName_[n - 1] >= 0xD800 && presetName_[n - 1] <= 0xDBFF)
            --n;
        presetName_.resize(n);
    }
    // Converted back after the cut, so both forms hold the same shortened text.
    presetKey_ = plat::utf16ToUtf8(presetName_);
}

Preset::~Preset() = default;

const char* Preset::blobKey() const
{
    return presetCfg_ != nullptr && presetCfg_->switches().temptint == 0 ? "pgt@WBRGB" : "pgt";
}

int Preset::PgtLoad()
{
    if (presetCfg_ == nullptr)
        return kPgtNoBlob;
    const std::vector<uint8_t> blob = presetCfg_->GetBlob(blobKey());
    return PgtParse(blob.data(), blob.size(), presetName_, presets_);
}

int Preset::StorePresets()
{
    if (presetCfg_ == nullptr)
        return 0;
    if (presets_.empty()) {
        presetCfg_->PutBlob(blobKey(), nullptr, 0);
        return 0;
    }
    const std::vector<uint8_t> blob = PgtPack(presets_, presetName_);
    // A packed table holds at least its header and CRC, so an empty result means memory ran out.
    if (blob.empty())
        return -1;
    presetCfg_->PutBlob(blobKey(), blob.data(), blob.size());
    return 0;
}

}  // namespace pharnox
