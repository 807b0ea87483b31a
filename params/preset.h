// Preset: the user-preset part of a camera's parameter object, the
// configuration store it saves to, the key its table is saved under, and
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

// Key names hold at most this many characters (the record of 64 with its
// terminator).
inline constexpr size_t kPresetKeyNameMax = 63;

class Preset {
public:
    // modelName: the model's display name; the key gets "@WBRGB" appended
    // when the store keeps white balance as RGB gains.
    Preset(Implcfg* cfg, const char* modelName);
    ~Preset();
    Preset(const Preset&) = delete;
    Preset& operator=(const Preset&) = delete;

    const std::string& presetKeyName() const { return presetKey_; }
    std::vector<PresetRecord>& presets() { return presets_; }

protected:
    Implcfg* const presetCfg_;

private:
    std::string presetKey_;
    std::vector<PresetRecord> presets_;
};

}  // namespace pharnox
