// The configuration store's back ends: choosing one at construction, loading
// INI and JSON files, and saving to files and to the registry.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// Boost's JSON parser still includes boost/bind.hpp, which warns about its
// global placeholders unless told to keep them; nothing here uses them.
#ifndef BOOST_BIND_GLOBAL_PLACEHOLDERS
#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#endif
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "params/cfg_blob.h"
#include "params/implcfg.h"
#include "params/implcfg_tree.h"
#include "platform/file.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

constexpr std::size_t kMaxKeyPathLength = 255;

// Boost's JSON reader descends once per nesting level on the call stack; a
// document nested deeper than this is refused before it is parsed. Settings
// are at most two levels deep.
constexpr std::size_t kMaxJsonDepth = 64;

// True when no array or object in the JSON text (well-formed or not) is
// nested deeper than limit; brackets inside strings do not count.
bool jsonDepthWithin(std::string_view text, std::size_t limit)
{
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

// Replaces the file with the text; a failure leaves the old file whole and
// is logged.
bool writeWholeFile(const char* tag, const std::string& path, const std::string& text)
{
    int error = 0;
    if (plat::replaceFile(path, text.data(), text.size(), plat::LinkPolicy::Follow, &error))
        return true;
    PHARNOX_LOG_ERROR("%s: %s not saved, %s", tag, path.c_str(), std::strerror(error));
    return false;
}

bool isJsonName(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    const std::string_view ext = std::string_view(name).substr(dot);
    if (ext.size() != 5)
        return false;
    static constexpr char kJson[] = ".json";
    for (std::size_t i = 0; i < ext.size(); ++i) {
        char c = ext[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != kJson[i])
            return false;
    }
    return true;
}

}  // namespace

std::string safeNameComponent(std::string_view name)
{
    std::string safe(name);
    for (char& c : safe) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F)
            c = '_';
    }
    for (std::size_t pos = safe.find(".."); pos != std::string::npos; pos = safe.find("..", pos))
        safe.replace(pos, 2, "__");
    return safe;
}

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool hasLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// Why an INI file cannot give this name back as written, or null: the
// reader trims blanks around names, splits a line at its first '=', takes
// a line starting with ';' or '#' as a comment and one starting with '[' as a
// section, and ends a section name at ']'.
const char* iniNameFault(std::string_view name, bool section)
{
    if (name.empty())
        return "empty name";
    if (hasLineBreak(name))
        return "line break";
    if (isBlank(name.front()) || isBlank(name.back()))
        return "surrounding blanks";
    if (section)
        return name.find(']') != std::string_view::npos ? "']' in a section name" : nullptr;
    if (name.find('=') != std::string_view::npos)
        return "'='";
    if (name.front() == ';' || name.front() == '#' || name.front() == '[')
        return "leading ';', '#' or '['";
    return nullptr;
}

// Refuses a tree whose INI text would read back as other keys or values,
// rather than let the file change them silently.
void checkIniNames(const boost::property_tree::ptree& tree)
{
    for (const auto& [name, entry] : tree) {
        const bool section = !entry.empty();
        if (const char* fault = iniNameFault(name, section))
            throw boost::property_tree::ptree_error("INI cannot hold the name \"" + name + "\": " + fault);
        for (const auto& [key, value] : entry) {
            if (const char* fault = iniNameFault(key, false))
                throw boost::property_tree::ptree_error("INI cannot hold the key \"" + name + "." + key +
                                                        "\": " + fault);
            if (hasLineBreak(value.data()))
                throw boost::property_tree::ptree_error("INI cannot hold the value of \"" + name + "." + key +
                                                        "\": line break");
        }
        if (!section && hasLineBreak(entry.data()))
            throw boost::property_tree::ptree_error("INI cannot hold the value of \"" + name + "\": line break");
    }
}

// True for well-formed UTF-8: no stray continuation byte, no cut or
// overlong sequence, no surrogate, nothing past U+10FFFF.
bool isUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t n = 0;
        uint32_t cp = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (text.size() - i <= n)
            return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (cc & 0x3F);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

// JSON text is UTF-8: a name or value that is not would make a file the
// reader refuses, and the store would lose every setting with it.
void checkJsonText(const boost::property_tree::ptree& tree)
{
    if (!isUtf8(tree.data()))
        throw boost::property_tree::ptree_error("JSON cannot hold a value that is not UTF-8");
    for (const auto& [name, entry] : tree) {
        if (!isUtf8(name))
            throw boost::property_tree::ptree_error("JSON cannot hold a name that is not UTF-8");
        checkJsonText(entry);
    }
}

}  // namespace

std::string treeText(const boost::property_tree::ptree& tree, char kind)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    if (kind == 'j') {
        checkJsonText(tree);
        boost::property_tree::write_json(out, tree, true);
    } else {
        checkIniNames(tree);
        boost::property_tree::write_ini(out, tree);
    }
    return out.str();
}

void Implcfg::openBackEnd(const ImplcfgOptions& options)
{
    if (!source_) {
        if (options.cfgEeprom) {
            source_ = 'e';
            location_ = options.addrEeprom ? std::to_string(options.addrEeprom) : std::string();
        } else if (!options.cfgIni.empty()) {
            // The display name may come from a device; it names one file in
            // the configured directory and nothing else.
            std::string path;
            try {
                path = (std::filesystem::path(options.cfgIni) / (safeNameComponent(modelName_) + ".ini")).string();
            } catch (const std::exception&) {
                path.clear();
            }
            if (!path.empty()) {
                source_ = 'i';
                location_ = path;
                PHARNOX_TRACE("%s: %s", "Implcfg", location_.c_str());
            }
        }
    }

    switch (source_) {
    case 'e':
        PHARNOX_TRACE("%s: %c, %s", "Implcfg", source_, location_.c_str());
        tree_ = std::make_unique<Tree>();
        break;
    case 'i':
    case 'j':
        PHARNOX_TRACE("%s: %c, %s", "Implcfg", source_, location_.c_str());
        if (!location_.empty()) {
            tree_ = std::make_unique<Tree>();
            if (!CfgFile(location_, source_, *tree_)) {
                // Running on defaults is fine; writing them over the user's
                // file is not.
                loadFailed_ = true;
                PHARNOX_LOG_ERROR("%s: %s not loaded, it will not be overwritten", "Implcfg", location_.c_str());
            }
        }
        break;
    case 'r': {
        PHARNOX_TRACE("%s: %c, %s", "Implcfg", source_, location_.c_str());
        std::string keyPath = location_;
        if (keyPath.empty()) {
            const std::string app = options.appName.empty() ? std::string("capi") : options.appName;
            keyPath = "Software\\PharNox\\" + safeNameComponent(app) + "\\" + safeNameComponent(modelName_);
            if (keyPath.size() > kMaxKeyPathLength)
                keyPath.resize(kMaxKeyPathLength);
        }
        regkey_ = plat::RegKey::create(plat::RegHive::CurrentUser, keyPath);
        if (regkey_)
            tree_ = std::make_unique<Tree>();
        break;
    }
    default:
        break;
    }
}

bool Implcfg::CfgFile(const std::string& path, char kind, Tree& tree)
{
    // A missing file is a first start: the first save creates it. Anything
    // else there that cannot be read is not ours to replace.
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found)
        return true;
    if (status.type() != std::filesystem::file_type::regular)
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    if (length < 0) {
        PHARNOX_LOG_ERROR("%s: bad file length, %s", "CfgFile", path.c_str());
        return false;
    }
    if (static_cast<std::uintmax_t>(length) > kMaxSettingsTextSize) {
        PHARNOX_TRACE("%s: %lld bytes, refused, %s", "CfgFile", static_cast<long long>(length), path.c_str());
        return false;
    }
    in.seekg(0, std::ios::beg);
    std::string text(static_cast<std::size_t>(length), '\0');
    in.read(text.data(), length);
    if (in.gcount() != length)
        return false;
    return CfgStr(text, kind, tree);
}

bool Implcfg::CfgStr(std::string_view text, char kind, Tree& tree)
{
    if (text.size() > kMaxSettingsTextSize || (kind == 'j' && !jsonDepthWithin(text, kMaxJsonDepth))) {
        PHARNOX_TRACE("%s: %zu bytes, too large or nested too deep, refused", "CfgStr", text.size());
        tree = Tree();
        return false;
    }
    if (logWanted(kTraceMask)) {
        std::string shown(text);
        for (char& c : shown) {
            if (c == '\t' || c == '\n' || c == '\r')
                c = ' ';
        }
        LogPrintf("%s: %s", "CfgStr", shown.c_str());
    }
    if (text.empty())
        return true;
    try {
        std::istringstream in{std::string(text)};
        Tree parsed;
        if (kind == 'j')
            boost::property_tree::read_json(in, parsed);
        else
            boost::property_tree::read_ini(in, parsed);
        tree.swap(parsed);
        PHARNOX_TRACE("%s: ok", "CfgStr");
        return true;
    } catch (const boost::property_tree::ptree_error& e) {
        PHARNOX_TRACE("%s: ex = %s", "CfgStr", e.what());
        tree = Tree();
        return false;
    }
}

HRESULT Implcfg::dump(EepromPort* cam)
{
    PHARNOX_TRACE("%s: %c, %s", "dump", source_, location_.c_str());
    if (!tree_)
        return E_INVALIDARG;
    if (source_ == 'e')
        return cam ? dump_to_eeprom(*cam, 0xFFFFFFFFu) : E_INVALIDARG;
    if (regkey_) {
        dump_to_registry();
        return S_OK;
    }
    if (location_.empty() || (source_ != 'i' && source_ != 'j'))
        return E_INVALIDARG;
    if (loadFailed_) {
        PHARNOX_LOG_ERROR("%s: %s was not loaded, not overwritten", "dump", location_.c_str());
        return E_INVALIDARG;
    }
    std::string text;
    try {
        // Formed in memory first: a tree the form cannot hold must not cost
        // the file its old content.
        std::lock_guard<std::mutex> lock(treeMutex_);
        text = treeText(*tree_, source_);
    } catch (const boost::property_tree::ptree_error& e) {
        PHARNOX_LOG_ERROR("%s: ex = %s", "dump", e.what());
        return E_INVALIDARG;
    }
    if (!writeWholeFile("dump", location_, text))
        return E_INVALIDARG;
    return S_OK;
}

HRESULT Implcfg::dump_to_file(const std::string& name)
{
    PHARNOX_TRACE("%s: %s", "dump_to_file", name.c_str());
    if (!tree_)
        return E_FAIL;
    std::string text;
    try {
        std::lock_guard<std::mutex> lock(treeMutex_);
        text = treeText(*tree_, isJsonName(name) ? 'j' : 'i');
    } catch (const boost::property_tree::ptree_error& e) {
        PHARNOX_LOG_ERROR("%s: ex = %s", "dump_to_file", e.what());
        return E_FAIL;
    }
    if (!writeWholeFile("dump_to_file", name, text))
        return E_FAIL;
    return S_OK;
}

void Implcfg::dump_to_registry()
{
    if (!tree_ || !regkey_)
        return;
    std::lock_guard<std::mutex> lock(treeMutex_);
    for (const auto& [key, entry] : *tree_) {
        const std::string& value = entry.data();
        if (key.empty() || value.empty())
            continue;
        if (value.front() == 'x') {
            const std::vector<uint8_t> blob = decodeBlob(value);
            regkey_->setBinary(key, blob.data(), blob.size());
            continue;
        }
        // Negative decimal text wraps to its two's complement.
        if (const auto number = entry.get_value_optional<uint32_t>(numberTranslator<uint32_t>()))
            regkey_->setDword(key, *number);
    }
}

}  // namespace pharnox
