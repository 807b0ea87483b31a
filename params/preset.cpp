// Preset: the preset key name and the table's lifetime.
#include "params/preset.h"

#include "params/implcfg.h"

namespace pharnox {

Preset::Preset(Implcfg* cfg, const char* modelName) : presetCfg_(cfg)
{
    presetKey_ = modelName != nullptr ? modelName : "";
    if (cfg != nullptr && cfg->switches().temptint == 0)
        presetKey_ += "@WBRGB";
    if (presetKey_.size() > kPresetKeyNameMax)
        presetKey_.resize(kPresetKeyNameMax);
}

Preset::~Preset() = default;

}  // namespace pharnox
