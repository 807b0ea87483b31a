// PlSettings: what the pipeline needs of the camera's configuration store,
// as an interface so the pipeline never depends on the store itself. The
// per-camera store (params/implcfg.h) implements it; its typed getters and
// putters have exactly these signatures.
//
// Getters return the default when the key is missing and clamp a stored
// value to [min, max]; the two-argument forms do not clamp.
#pragma once

#include <cstdint>
#include <string_view>

namespace pharnox {

class PlSettings {
public:
    virtual ~PlSettings() = default;

    virtual uint32_t GetUInt(std::string_view key, uint32_t def) = 0;
    virtual uint32_t GetUIntRange(std::string_view key, uint32_t def, uint32_t min, uint32_t max) = 0;
    virtual int32_t GetInt(std::string_view key, int32_t def, int32_t min, int32_t max) = 0;
    virtual int32_t GetIntDef(std::string_view key, int32_t def) = 0;
    virtual uint16_t GetUShort(std::string_view key, uint16_t def, uint16_t min, uint16_t max) = 0;
    virtual uint8_t GetUChar(std::string_view key, uint8_t def, uint8_t min, uint8_t max) = 0;
    // "PseudoEnable" through its own rules (range -1..26).
    virtual int16_t GetPseudoEnable() = 0;

    virtual void PutUInt(std::string_view key, uint32_t value) = 0;
    virtual void PutInt(std::string_view key, int32_t value) = 0;
    virtual void PutUShort(std::string_view key, uint16_t value) = 0;
    virtual void PutUChar(std::string_view key, uint8_t value) = 0;
    virtual void PutPseudoEnable(int16_t value) = 0;

    // The switches of this open: white balance as temperature and tint (true)
    // or as RGB gains; the default of automatic exposure (item "ae"); the
    // expert item "god".
    virtual bool tempTintMode() const = 0;
    virtual uint8_t aeDefault() const = 0;
    virtual bool godMode() const = 0;
};

}  // namespace pharnox
