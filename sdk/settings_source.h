// The two places global settings come from, behind one reader interface: the
// top level of an ini file's tree, and the values of an open registry key.
// The typed readers (number, signed, switch, text) build on it.
#pragma once

#include <boost/property_tree/ptree_fwd.hpp>
#include <cstdint>
#include <optional>
#include <string>

namespace pharnox {

namespace plat {
class RegKey;
}

class CfgSource {
public:
    virtual ~CfgSource() = default;
    // The value as a number: ini text that is a decimal number or else a whole
    // C integer text; a registry REG_DWORD of 4 bytes, taken as signed 32-bit
    // when isSigned. Missing, empty or not convertible: nullopt.
    virtual std::optional<int64_t> number(const char* key, bool isSigned) const = 0;
    // The value as text: ini text; registry REG_SZ without its terminating
    // null. Missing or empty: nullopt.
    virtual std::optional<std::string> text(const char* key) const = 0;
};

// Keys before any section header of an ini file (keys in sections are not seen).
class IniCfgSource final : public CfgSource {
public:
    explicit IniCfgSource(const boost::property_tree::ptree& tree) : tree_(tree) {}
    std::optional<int64_t> number(const char* key, bool isSigned) const override;
    std::optional<std::string> text(const char* key) const override;

private:
    const boost::property_tree::ptree& tree_;
};

// Values directly under an open registry key (not its subkeys).
class RegCfgSource final : public CfgSource {
public:
    explicit RegCfgSource(const plat::RegKey& key) : key_(key) {}
    std::optional<int64_t> number(const char* key, bool isSigned) const override;
    std::optional<std::string> text(const char* key) const override;

private:
    const plat::RegKey& key_;
};

// Ini number text: a plain decimal number, else a C integer text (decimal,
// "0x" hexadecimal, leading-0 octal) consumed whole. nullopt otherwise.
std::optional<int64_t> parseCfgNumber(const std::string& text);

// Typed readers: nullopt leaves the setting unchanged.
std::optional<uint32_t> CfgReadUInt(const CfgSource& src, const char* key, uint32_t min, uint32_t max);
std::optional<int32_t> CfgReadInt(const CfgSource& src, const char* key, int32_t min, int32_t max);
// A number (non-zero = on), else a text: on only when exactly "true".
std::optional<bool> CfgReadBool(const CfgSource& src, const char* key);
std::optional<std::string> CfgReadStr(const CfgSource& src, const char* key);

}  // namespace pharnox
