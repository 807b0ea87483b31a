// The per-camera configuration store: the switches of one open, and the
// camera's settings as text in a property tree bound to at most one back end
// (the camera's EEPROM image, an INI or JSON file, or a current-user registry
// key) from which it is filled and to which it is saved on request.
//
// Thread-safe: application threads (setters, saves) and the frame path
// (results of automatic white balance and level range) use one store; every
// access to the tree takes the store's own lock, held for that access only.
// tree() gives the tree for a presence test; its content is reached only
// through the store's calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/property_tree/ptree_fwd.hpp>

#include "pharnox.h"
#include "platform/registry.h"

namespace pharnox {

class EepromPort;

// Settings files are a few kilobytes; a file or text longer than this is
// refused as one that does not parse, before it is read into memory.
inline constexpr std::size_t kMaxSettingsTextSize = std::size_t(4) << 20;

// What the store takes from the global settings and the model when it is
// built. The open path fills it; the store reads nothing global but the log
// flag word.
struct ImplcfgOptions {
    std::string modelName;    // the model's display name (UTF-8)
    bool tempTint = true;     // global TempTint
    bool tecFan = true;       // global TecFan
    bool gigeBusy = false;    // global GigeBusy
    int32_t ispEnable = 0;    // global IspEnable
    int32_t cpuLatency = 0;   // global CpuLatency
    bool cfgEeprom = false;   // global CfgEEPROM
    uint32_t addrEeprom = 0;  // global AddrEEPROM, read only with cfgEeprom
    std::string cfgIni;       // global CfgIni: directory of the per-model INI files, empty for none
    std::string appName;      // the name set with DllAppName; empty stands for "capi"
};

// The switches of one open, set from the globals and the camera id's items.
struct ImplcfgSwitches {
    uint8_t temptint = 1;  // white balance as temperature and tint (1) or RGB gains (0)
    uint8_t ae = 1;        // default of the automatic-exposure switch
    uint8_t tecfan = 1;    // fan coupled to the cooler
    uint8_t raw = 0;       // raw output, set by the raw option
    uint8_t rawneg = 0;    // the raw option's value was negative
    uint8_t god = 0;       // expert switch: some checks are skipped
    uint8_t disableaf = 0; // no auto-focus operations
    uint8_t gigebusy = 0;  // a busy packet driver counts as unavailable
    uint32_t ispenable = 0;
    int32_t cpulatency = 0;
    uint32_t usbblocksize = 100;  // percent of the model's USB block size
};

class Implcfg {
public:
    using Tree = boost::property_tree::ptree;

    // param: the camera id's parameter text (UTF-8), may be null or empty.
    Implcfg(const ImplcfgOptions& options, const char* param);
    ~Implcfg();

    Implcfg(const Implcfg&) = delete;
    Implcfg& operator=(const Implcfg&) = delete;

    ImplcfgSwitches& switches() { return switches_; }
    const ImplcfgSwitches& switches() const { return switches_; }

    // 0 none, 'e' EEPROM, 'i' INI file, 'j' JSON file, 'r' registry.
    char source() const { return source_; }
    const std::string& location() const { return location_; }
    // The settings tree, or null when the store has no back end.
    Tree* tree() { return tree_.get(); }
    const Tree* tree() const { return tree_.get(); }
    bool hasRegistryKey() const { return regkey_.has_value(); }
    // The back-end file was there but could not be read or parsed; the store
    // then never writes over it.
    bool loadFailed() const { return loadFailed_; }

    // Typed reads: the tree first, then a REG_DWORD of the key's name (cached
    // in the tree), else the default, which is returned unclamped.
    uint32_t GetUInt(std::string_view key, uint32_t def);
    uint32_t GetUIntRange(std::string_view key, uint32_t def, uint32_t min, uint32_t max);
    uint32_t GetULong(std::string_view key, uint32_t def, uint32_t min, uint32_t max);
    int32_t GetInt(std::string_view key, int32_t def, int32_t min, int32_t max);
    int32_t GetIntDef(std::string_view key, int32_t def);
    int32_t GetLong(std::string_view key, int32_t def);  // clamped to 0 .. 10,000,000
    uint16_t GetUShort(std::string_view key, uint16_t def, uint16_t min, uint16_t max);
    uint8_t GetUChar(std::string_view key, uint8_t def, uint8_t min, uint8_t max);
    uint8_t GetUCharKey(std::string_view key);
    int16_t GetPseudoEnable();
    bool TryGetInt(std::string_view key, int32_t& out);
    bool TryGetUIntRange(std::string_view key, uint32_t& out, uint32_t min, uint32_t max);
    bool GetAeMaxGain(uint16_t& out);

    // Writes; nothing happens without a tree.
    void PutUInt(std::string_view key, uint32_t value);
    void PutULong(std::string_view key, uint32_t value);
    void PutInt(std::string_view key, int32_t value);
    void PutLong(std::string_view key, int32_t value);
    void PutUShort(std::string_view key, uint16_t value);
    void PutUChar(std::string_view key, uint8_t value);
    void PutPseudoEnable(int16_t value);

    std::vector<uint8_t> GetBlob(std::string_view key);
    void PutBlob(std::string_view key, const void* data, std::size_t size);

    // "Precise" followed by the pixel-format index and the resolution index,
    // with no separator: stored files rely on these names even where two
    // pairs meet in one key.
    uint32_t GetPrecise(uint32_t& value, uint32_t resolution, uint8_t pixelFormat);
    void PutPrecise(uint32_t value, uint32_t resolution, uint8_t pixelFormat);
    // low and high hold four values each; either may be null.
    void PutLevelRange(uint16_t mode, const uint16_t* low, const uint16_t* high);

    // Reads a whole file and parses it into tree ('i' INI, 'j' JSON). False
    // when the file exists but could not be read or parsed.
    static bool CfgFile(const std::string& path, char kind, Tree& tree);
    // Parses text into tree, replacing its content. False on a parse error,
    // which leaves the tree empty; text longer than kMaxSettingsTextSize and
    // JSON nested deeper than 64 levels count as parse errors.
    static bool CfgStr(std::string_view text, char kind, Tree& tree);

    // Fills the tree from the EEPROM image (source 'e' only).
    void init_eeprom(EepromPort& cam);
    // Saves the tree to the back end. cam is needed for source 'e' only.
    HRESULT dump(EepromPort* cam);
    // Writes the tree to a file: JSON when the last extension is ".json" in
    // any case, else INI.
    HRESULT dump_to_file(const std::string& name);
    // Writes the tree as an image at address; 0xFFFFFFFF means the store's
    // own location.
    HRESULT dump_to_eeprom(EepromPort& cam, uint32_t address);
    // Writes the tree's top-level values to the registry key.
    void dump_to_registry();

private:
    void parseParam(const char* param);
    void parseItem(std::string_view key, std::string_view value, std::size_t parts);

    // The read shared by the typed gets; clamp maps the converted value.
    template <typename T, typename Clamp>
    std::optional<T> readValue(std::string_view key, Clamp clamp);
    template <typename T>
    void putValue(std::string_view key, T value);
    void openBackEnd(const ImplcfgOptions& options);

    ImplcfgSwitches switches_;
    std::string modelName_;
    std::string location_;
    char source_ = 0;
    bool loadFailed_ = false;
    // Guards the content of tree_ (the pointer is set once, at construction);
    // a leaf lock, taken around each access to the tree.
    mutable std::mutex treeMutex_;
    std::unique_ptr<Tree> tree_;
    std::optional<plat::RegKey> regkey_;
};

// A name a device reported, made safe to become one file name or one
// registry key component: path separators, ".." and control characters are
// replaced by '_'.
std::string safeNameComponent(std::string_view name);

}  // namespace pharnox
