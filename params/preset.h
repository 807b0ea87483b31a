// Preset: the user-preset part of a camera's parameter object, the
// configuration store it saves to, the name its table is saved under, and
// the table of 520-byte saved parameter sets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pharnox {

class Implcfg;

// One saved parameter set, kept as the image stored in the preset blob.
struct PresetRecord {
    uint8_t bytes[520];
};
static_assert(sizeof(PresetRecord) == 520);

// The preset name holds at most this many UTF-16 code units (a field of 64
// with its terminator).
inline constexpr size_t kPresetKeyNameMax = 63;

// Not thread-safe: the camera object's preset operations run on the
// application's thread, one at a time.
class Preset {
public:
    // modelName: the model's display name; the preset name gets "@WBRGB"
    // appended when the store keeps white balance as RGB gains, so the two
    // white-balance modes keep separate tables.
    Preset(Implcfg* cfg, const char* modelName);
    ~Preset();
    Preset(const Preset&) = delete;
    Preset& operator=(const Preset&) = delete;

    // The preset name as UTF-8 text and as the UTF-16 code units stored.
    const std::string& presetKeyName() const { return presetKey_; }
    const std::u16string& presetName() const { return presetName_; }
    std::vector<PresetRecord>& presets() { return presets_; }

    // Reads the table from the store's blob: 0 loaded, else the blob's
    // failure (-1 none); the table is replaced only on success.
    int PgtLoad();
    // Saves the table into the store's tree under the key of the store's
    // white-balance mode: 0, or -1 when it could not be packed (the store
    // then keeps what it had).
    int StorePresets();

protected:
    Implcfg* const presetCfg_;

private:
    // "pgt" with white balance as temperature and tint, else "pgt@WBRGB".
    const char* blobKey() const;

    std::string presetKey_;
    std::u16string presetName_;
    std::vector<PresetRecord> presets_;
};

}  // namespace pharnox
