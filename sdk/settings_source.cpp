// Reading global settings from an ini tree or a registry key.
#include "sdk/settings_source.h"

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "platform/registry.h"

namespace pharnox {

std::optional<int64_t> parseCfgNumber(const std::string& text)
{
    // Without this test an empty text would still fail both conversions; the early return settles
    // it before any pointer into the text is used.
    if (text.empty())
        return std::nullopt;
    const char* first = text.data();
    const char* last = first + text.size();
    int64_t value = 0;
    // Plain decimal goes first, so "010" gives 10. Texts it cannot consume whole fall through:
    // "0x1F" stops at the x and becomes 31 below, and "+010" is refused for its sign and becomes 8
    // there.
    const auto [end, ec] = std::from_chars(first, last, value, 10);
    if (ec == std::errc{} && end == last)
        return value;
    // strtoll reports overflow through errno and does not clear it on success, so a stale value
    // would reject good text. A number beyond 64 bits fails both attempts and gives nullopt.
    errno = 0;
    char* stop = nullptr;
    const long long parsed = std::strtoll(first, &stop, 0);
    if (errno != 0 || stop == first || stop != last)
        return std::nullopt;
    return int64_t(parsed);
}

namespace {

// A top-level leaf of the tree: a section of the same name has children and
// is no key.
const std::string* iniValue(const boost::property_tree::ptree& tree, const char* key)
{
    const auto it = tree.find(key);
    if (it == tree.not_found() || !it->second.empty())
        return nullptr;
    const std::string& data = it->second.data();
    // The pointer leads into the tree, so it holds just as long as the tree is left unchanged. A
    // key with nothing after it counts as missing.
    return data.empty() ? nullptr : &data;
}

}  // namespace

std::optional<int64_t> IniCfgSource::number(const char* key, bool) const
{
    const std::string* value = iniValue(tree_, key);
    return value ? parseCfgNumber(*value) : std::nullopt;
}

std::optional<std::string> IniCfgSource::text(const char* key) const
{
    const std::string* value = iniValue(tree_, key);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

std::optional<int64_t> RegCfgSource::number(const char* key, bool isSigned) const
{
    const std::optional<uint32_t> value = key_.queryDword(key);
    if (!value)
        return std::nullopt;
    // The same 32 bits read two ways: 0xFFFFFFFF becomes -1 when signed and 4294967295 otherwise.
    return isSigned ? int64_t(int32_t(*value)) : int64_t(*value);
}

std::optional<std::string> RegCfgSource::text(const char* key) const
{
    std::optional<std::string> value = key_.queryString(key);
    if (!value || value->empty())
        return std::nullopt;
    return value;
}

std::optional<uint32_t> CfgReadUInt(const CfgSource& src, const char* key, uint32_t min, uint32_t max)
{
    const std::optional<int64_t> value = src.number(key, false);
    if (!value)
        return std::nullopt;
    // Clamping happens in 64 bits before narrowing, so with a range of 0 to 100 an ini value of -5
    // gives 0 instead of wrapping to a huge number. min must not exceed max.
    return uint32_t(std::clamp<int64_t>(*value, min, max));
}

std::optional<int32_t> CfgReadInt(const CfgSource& src, const char* key, int32_t min, int32_t max)
{
    const std::optional<int64_t> value = src.number(key, true);
    if (!value)
        return std::nullopt;
    return int32_t(std::clamp<int64_t>(*value, min, max));
}

std::optional<bool> CfgReadBool(const CfgSource& src, const char* key)
{
    if (const std::optional<int64_t> value = src.number(key, true))
        return *value != 0;
    // Reached when the value is no number. A text such as "yes" gives false, not nullopt, so it
    // switches the setting off.
    if (const std::optional<std::string> text = src.text(key))
        return *text == "true";
    return std::nullopt;
}

std::optional<std::string> CfgReadStr(const CfgSource& src, const char* key)
{
    return src.text(key);
}

}  // namespace pharnox
