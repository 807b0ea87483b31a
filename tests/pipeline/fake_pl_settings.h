// A settings store for pipeline tests: numbers by key, with the clamping
// rules of the camera's store.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "pipeline/pl_settings.h"

namespace pharnox::test {

// Keeps settings as 64-bit integers in one public map, so a test can plant a value by key and
// later look at what was written. Reads with a range clamp the stored value, and an absent key
// yields the caller's default unclamped; reads without a range just cast. Writes store the value
// as given, so limits apply when it is read back. The mode answers come from plain fields beside
// the map.
class FakePlSettings : public PlSettings {
public:
    // The transparent comparator lets find() search by string_view without building a string.
    std::map<std::string, int64_t, std::less<>> values;
    bool tempTint = true;
    uint8_t ae = 1;
    bool god = false;

    std::optional<int64_t> find(std::string_view key) const
    {
        auto it = values.find(key);
        return it == values.end() ? std::nullopt : std::optional<int64_t>(it->second);
    }
    template <typename T> T get(std::string_view key, T def, int64_t min, int64_t max) const
    {
        const auto v = find(key);
        return v ? T(std::clamp<int64_t>(*v, min, max)) : def;
    }

    uint32_t GetUInt(std::string_view key, uint32_t def) override
    {
        const auto v = find(key);
        // A cast without limits wraps: a stored -1 reads as 4294967295.
        return v ? uint32_t(*v) : def;
    }
    uint32_t GetUIntRange(std::string_view key, uint32_t def, uint32_t min, uint32_t max) override
    {
        return get<uint32_t>(key, def, min, max);
    }
    int32_t GetInt(std::string_view key, int32_t def, int32_t min, int32_t max) override
    {
        return get<int32_t>(key, def, min, max);
    }
    int32_t GetIntDef(std::string_view key, int32_t def) override
    {
        const auto v = find(key);
        return v ? int32_t(*v) : def;
    }
    uint16_t GetUShort(std::string_view key, uint16_t def, uint16_t min, uint16_t max) override
    {
        return get<uint16_t>(key, def, min, max);
    }
    uint8_t GetUChar(std::string_view key, uint8_t def, uint8_t min, uint8_t max) override
    {
        return get<uint8_t>(key, def, min, max);
    }
    // Clamped to -1..26, with 0 when nothing was stored.
    int16_t GetPseudoEnable() override { return get<int16_t>("PseudoEnable", 0, -1, 26); }

    void PutUInt(std::string_view key, uint32_t value) override { values[std::string(key)] = value; }
    void PutInt(std::string_view key, int32_t value) override { values[std::string(key)] = value; }
    void PutUShort(std::string_view key, uint16_t value) override { values[std::string(key)] = value; }
    void PutUChar(std::string_view key, uint8_t value) override { values[std::string(key)] = value; }
    void PutPseudoEnable(int16_t value) override { values["PseudoEnable"] = value; }

    bool tempTintMode() const override { return tempTint; }
    uint8_t aeDefault() const override { return ae; }
    bool godMode() const override { return god; }
};

}  // namespace pharnox::test
