// The configuration store's construction, the per-open items of the camera
// id, and the typed reads and writes by key.
#include "params/implcfg.h"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <locale>

#include <boost/property_tree/ptree.hpp>

#include "params/cfg_blob.h"
#include "params/implcfg_tree.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

// Limit in bytes; parseParam ignores the parameter text beyond it.
constexpr std::size_t kMaxParamLength = 4095;
constexpr int32_t kLongMax = 10000000;

// A signed decimal integer from the leading characters of text; 0 when there
// are none. Values beyond 32 bits saturate.
int32_t leadingInt(std::string_view text)
{
    // strtoll needs a terminating null, which a string_view does not promise, hence the copy.
    const std::string copy(text);
    const long long value = std::strtoll(copy.c_str(), nullptr, 10);
    if (value > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// "true", "false", or a signed decimal integer that is true when not 0.
uint8_t boolValue(std::string_view text)
{
    if (text == "true")
        return 1;
    if (text == "false")
        return 0;
    // Text without a leading number counts as 0, so "yes" is false, while "2" and "-1" are true.
    const std::string copy(text);
    return std::strtoll(copy.c_str(), nullptr, 10) != 0 ? 1 : 0;
}

// A floating-point number cut to an integer, independent of the locale;
// 0 when the text does not start with a number or the number is negative,
// saturated above 32 bits.
uint32_t truncatedNumber(std::string_view text)
{
    // from_chars accepts neither leading blanks nor a plus sign, so both are removed first.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // Written as a negation so that NaN, which fails every comparison, also gives 0.
    if (result.ec != std::errc() || !(value >= 0))
        return 0;
    // Must come before the cast, since converting a double outside the target's range is
    // undefined. Below it the fraction is dropped: "99.9" gives 99.
    if (value >= 4294967295.0)
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(value);
}

const char* trueFalse(uint8_t value)
{
    return value ? "true" : "false";
}

template <typename T>
T clampTo(T value, T min, T max)
{
    if (value < min)
        return min;
    if (value > max)
        return max;
    return value;
}

// Stands in as the clamp argument of readValue for reads that take a stored value as it is.
template <typename T>
T unchanged(T value)
{
    return value;
}

}  // namespace

Implcfg::Implcfg(const ImplcfgOptions& options, const char* param) : modelName_(options.modelName)
{
    // The global options go in first so that the items of the camera id, parsed below, can
    // override them.
    switches_.temptint = options.tempTint ? 1 : 0;
    switches_.tecfan = options.tecFan ? 1 : 0;
    switches_.gigebusy = options.gigeBusy ? 1 : 0;
    switches_.ispenable = static_cast<uint32_t>(options.ispEnable);
    switches_.cpulatency = options.cpuLatency;

    // Runs before openBackEnd so that source_ and location_ already hold the choice made in the
    // camera id.
    if (param && *param)
        parseParam(param);
    // A minimal open keeps every camera off its stored settings.
    if (logFlags() & kFlagMinimalOpen)
        return;
    openBackEnd(options);
}

// Defined here, where the property tree is a complete type; the header only forward-declares it,
// and unique_ptr needs the full type to delete it.
Implcfg::~Implcfg() = default;

// Splits the text at ';' and each item at '='. For example, "json=a;;wb=rgb" selects the JSON back
// end at "a", skips the empty item and sets temptint to 0.
void Implcfg::parseParam(const char* param)
{
    std::string_view text(param);
    if (text.size() > kMaxParamLength)
        text = text.substr(0, kMaxParamLength);

    while (!text.empty()) {
        const std::size_t end = text.find(';');
        const std::string_view item = text.substr(0, end);
        // The last item has no ';' after it, so the rest becomes empty and the loop ends.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (item.empty())
            continue;
        const std::size_t eq = item.find('=');
        if (eq == std::string_view::npos) {
            // A bare word can only select a back end; parseItem ignores every other key that has
            // no value.
            parseItem(item, {}, 1);
            continue;
        }
        const std::string_view value = item.substr(eq + 1);
        if (value.find('=') != std::string_view::npos)
            continue;  // three parts or more
        parseItem(item.substr(0, eq), value, 2);
    }
}

void Implcfg::parseItem(std::string_view key, std::string_view value, std::size_t parts)
{
    char backEnd = 0;
    if (key == "eeprom")
        backEnd = 'e';
    else if (key == "ini")
        backEnd = 'i';
    else if (key == "json")
        backEnd = 'j';
    else if (key == "registry")
        backEnd = 'r';
    if (backEnd) {
        // Later back-end items replace earlier ones, but the location changes only when a value is
        // given: "json=a;ini" ends as source 'i' with location "a".
        source_ = backEnd;
        if (parts == 2 && !value.empty())
            location_ = std::string(value);
        PHARNOX_TRACE("%s: %c, %s", "parse", source_, location_.c_str());
        return;
    }
    if (parts != 2)
        return;

    // Any other value leaves the setting from the global option in place.
    if (key == "wb") {
        if (value == "temptint")
            switches_.temptint = 1;
        else if (value == "rgb")
            switches_.temptint = 0;
        PHARNOX_TRACE("%s: temptint = %s", "parse", trueFalse(switches_.temptint));
    } else if (key == "ae") {
        switches_.ae = boolValue(value);
    } else if (key == "god") {
        // The value is not looked at, so the presence of "god=" with any text sets the switch.
        // disableaf works the same way.
        switches_.god = 1;
    } else if (key == "disableaf") {
        switches_.disableaf = 1;
    } else if (key == "tecfan") {
        switches_.tecfan = boolValue(value);
    } else if (key == "usbblocksize") {
        const uint32_t n = truncatedNumber(value);
        // A value out of range is ignored, not clamped: 5 or 2000 leaves the percentage as it was.
        // The trace shows both the value in force and the one parsed.
        if (n >= 10 && n <= 1000)
            switches_.usbblocksize = n;
        PHARNOX_TRACE("%s: usbblocksize = %u, %u", "parse", switches_.usbblocksize, n);
    } else if (key == "cpulatency") {
        switches_.cpulatency = leadingInt(value);
        PHARNOX_TRACE("%s: cpulatency = %d", "parse", switches_.cpulatency);
    } else if (key == "gigebusy") {
        switches_.gigebusy = boolValue(value);
        PHARNOX_TRACE("%s: gigebusy = %s", "parse", trueFalse(switches_.gigebusy));
    }
}

// Gives no value when there is no tree or when neither the tree nor the registry has a usable
// entry. The callers then supply their default, which never passes through clamp.
template <typename T, typename Clamp>
std::optional<T> Implcfg::readValue(std::string_view key, Clamp clamp)
{
    if (!tree_)
        return std::nullopt;
    const Tree::path_type path = treePath(key);
    std::lock_guard<std::mutex> lock(treeMutex_);
    // The result is empty both for a missing key and for text that does not convert to T, so
    // either case goes on to the registry. Clamping here affects the returned value only; the tree
    // keeps its text.
    if (const auto value = tree_->get_optional<T>(path, numberTranslator<T>()))
        return clamp(*value);
    if (regkey_) {
        if (const auto dword = regkey_->queryDword(key)) {
            // Only the low bits the type holds count; the result is kept in
            // the tree so later reads and saves see it.
            const T value = clamp(static_cast<T>(*dword));
            tree_->put(path, value, numberTranslator<T>());
            return value;
        }
    }
    return std::nullopt;
}

// Changes only the tree in memory; the back end sees the value when one of the dump calls saves
// it.
template <typename T>
void Implcfg::putValue(std::string_view key, T value)
{
    if (!tree_)
        return;
    const Tree::path_type path = treePath(key);
    std::lock_guard<std::mutex> lock(treeMutex_);
    tree_->put(path, value, numberTranslator<T>());
}

uint32_t Implcfg::GetUInt(std::string_view key, uint32_t def)
{
    return readValue<uint32_t>(key, unchanged<uint32_t>).value_or(def);
}

uint32_t Implcfg::GetUIntRange(std::string_view key, uint32_t def, uint32_t min, uint32_t max)
{
    return readValue<uint32_t>(key, [=](uint32_t v) { return clampTo(v, min, max); }).value_or(def);
}

uint32_t Implcfg::GetULong(std::string_view key, uint32_t def, uint32_t min, uint32_t max)
{
    return GetUIntRange(key, def, min, max);
}

int32_t Implcfg::GetInt(std::string_view key, int32_t def, int32_t min, int32_t max)
{
    return readValue<int32_t>(key, [=](int32_t v) { return clampTo(v, min, max); }).value_or(def);
}

int32_t Implcfg::GetIntDef(std::string_view key, int32_t def)
{
    return readValue<int32_t>(key, unchanged<int32_t>).value_or(def);
}

int32_t Implcfg::GetLong(std::string_view key, int32_t def)
{
    // A stored negative number reads as 0, and one above the limit as kLongMax.
    return readValue<int32_t>(key, [](int32_t v) { return clampTo(v, 0, kLongMax); }).value_or(def);
}

uint16_t Implcfg::GetUShort(std::string_view key, uint16_t def, uint16_t min, uint16_t max)
{
    return readValue<uint16_t>(key, [=](uint16_t v) { return clampTo(v, min, max); }).value_or(def);
}

uint8_t Implcfg::GetUChar(std::string_view key, uint8_t def, uint8_t min, uint8_t max)
{
    return readValue<uint8_t>(key, [=](uint8_t v) { return clampTo(v, min, max); }).value_or(def);
}

uint8_t Implcfg::GetUCharKey(std::string_view key)
{
    // A missing key and a stored 0 look the same to the caller.
    return readValue<uint8_t>(key, unchanged<uint8_t>).value_or(0);
}

int16_t Implcfg::GetPseudoEnable()
{
    // Stored values are forced into -1 to 26, so 40 reads as 26; a missing key gives 0.
    return readValue<int16_t>("PseudoEnable", [](int16_t v) { return clampTo<int16_t>(v, -1, 26); })
        .value_or(0);
}

// On false, out keeps its value, so the caller can preset it and tell a missing key from a stored
// one.
bool Implcfg::TryGetInt(std::string_view key, int32_t& out)
{
    const auto value = readValue<int32_t>(key, unchanged<int32_t>);
    if (!value)
        return false;
    out = *value;
    return true;
}

bool Implcfg::TryGetUIntRange(std::string_view key, uint32_t& out, uint32_t min, uint32_t max)
{
    // Read unclamped so that a value out of range can be refused instead of pulled to the nearest
    // limit. out is then left alone.
    const auto value = readValue<uint32_t>(key, unchanged<uint32_t>);
    if (!value || *value < min || *value > max)
        return false;
    out = *value;
    return true;
}

bool Implcfg::GetAeMaxGain(uint16_t& out)
{
    const auto value = readValue<uint16_t>("AeMaxGain", unchanged<uint16_t>);
    // Accepts 100 to 5000 inclusive; anything else is reported as absent and leaves out unchanged.
    if (!value || *value < 100 || *value > 5000)
        return false;
    out = *value;
    return true;
}

// The Put calls store values as given, without the range checks of the matching reads. They differ
// only in the type that reaches putValue.
void Implcfg::PutUInt(std::string_view key, uint32_t value)
{
    putValue(key, value);
}

void Implcfg::PutULong(std::string_view key, uint32_t value)
{
    putValue(key, value);
}

void Implcfg::PutInt(std::string_view key, int32_t value)
{
    putValue(key, value);
}

void Implcfg::PutLong(std::string_view key, int32_t value)
{
    putValue(key, value);
}

void Implcfg::PutUShort(std::string_view key, uint16_t value)
{
    putValue(key, value);
}

void Implcfg::PutUChar(std::string_view key, uint8_t value)
{
    putValue(key, value);
}

void Implcfg::PutPseudoEnable(int16_t value)
{
    putValue<int16_t>("PseudoEnable", value);
}

// Blobs are kept in the tree as encoded text, so they can share it with the plain settings. An
// empty result can mean no tree, no entry or an empty value.
std::vector<uint8_t> Implcfg::GetBlob(std::string_view key)
{
    if (!tree_)
        return {};
    const Tree::path_type path = treePath(key);
    std::lock_guard<std::mutex> lock(treeMutex_);
    if (const auto text = tree_->get_optional<std::string>(path))
        return decodeBlob(*text);
    if (regkey_) {
        if (auto value = regkey_->query(key)) {
            // The encoded copy must go into the tree before the next line moves the bytes out.
            tree_->put(path, encodeBlob(value->data.data(), value->data.size()));
            return std::move(value->data);
        }
    }
    return {};
}

void Implcfg::PutBlob(std::string_view key, const void* data, std::size_t size)
{
    if (!tree_)
        return;
    const Tree::path_type path = treePath(key);
    // With size 0 the caller's pointer is not passed on. Encoding is done before the lock is
    // taken, to keep the locked part short.
    std::string text = encodeBlob(size ? data : nullptr, size);
    std::lock_guard<std::mutex> lock(treeMutex_);
    tree_->put(path, std::move(text));
}

uint32_t Implcfg::GetPrecise(uint32_t& value, uint32_t resolution, uint8_t pixelFormat)
{
    // to_string writes the 8-bit format as a decimal number, not as a character. Format 1 with
    // resolution 12 and format 11 with resolution 2 both give "Precise112".
    const std::string key = "Precise" + std::to_string(pixelFormat) + std::to_string(resolution);
    // On entry value is the default; on return it holds the stored setting, or is unchanged if
    // there is none.
    value = GetUInt(key, value);
    return value;
}

void Implcfg::PutPrecise(uint32_t value, uint32_t resolution, uint8_t pixelFormat)
{
    // Must build the name exactly as GetPrecise does, or saved values would no longer be found.
    PutUInt("Precise" + std::to_string(pixelFormat) + std::to_string(resolution), value);
}

void Implcfg::PutLevelRange(uint16_t mode, const uint16_t* low, const uint16_t* high)
{
    // The mode is stored even when an array is null; the limits already in the tree then stay.
    PutUShort("LevelRange", mode);
    if (!low || !high)
        return;
    uint32_t packedLow = 0;
    uint32_t packedHigh = 0;
    for (unsigned i = 0; i < 4; ++i) {
        // Packs the low 8 bits of each value, the first in the lowest byte: 16, 0, 0, 255 gives
        // 0xFF000010. The cast to unsigned keeps the shift by 24 out of the sign bit.
        packedLow |= uint32_t(low[i] & 0xFF) << (8 * i);
        packedHigh |= uint32_t(high[i] & 0xFF) << (8 * i);
    }
    // Stored as signed text, so a fourth value of 128 or more shows as a negative number:
    // 0xFF000010 becomes -16777200. A reader must cast back to unsigned before unpacking.
    PutInt("LevelRangeLow", static_cast<int32_t>(packedLow));
    PutInt("LevelRangeHigh", static_cast<int32_t>(packedHigh));
}

}  // namespace pharnox
