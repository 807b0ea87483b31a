// The registry stand-in: a file-backed store of keys and typed values for the
// local-machine and current-user hives.
//
// Keys are backslash paths compared without regard to ASCII letter case; value
// names are arbitrary text (dots included), also compared without regard to
// case. The store lives under one root directory: a programmatic override set
// by tests, else the environment variable PHARNOX_REGISTRY, else
// "pharnox/registry" under $XDG_CONFIG_HOME (or ~/.config).
//
// On disk every key is a directory and every value one file holding its type
// and bytes. Names are encoded so that no key or value name can leave the
// root, and every write replaces the file atomically, so a reader in another
// process sees either the old or the new value, never a mix.
//
// RegKey is thread-compatible: distinct objects may be used from different
// threads; the store itself needs no lock because each write is one rename.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pharnox::plat {

// Value types, with the numbers applications know them by.
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;

enum class RegHive {
    LocalMachine,  // HKEY_LOCAL_MACHINE
    CurrentUser,   // HKEY_CURRENT_USER
};

struct RegValue {
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

// An open key. Obtained from open() (read only) or create() (read and write);
// the key is addressed by its place on disk, fixed when it is opened.
class RegKey {
public:
    // Opens an existing key for reading; nullopt when it does not exist or no
    // store root can be found. An empty path opens the hive itself.
    static std::optional<RegKey> open(RegHive hive, std::string_view path);

    // Opens a key for reading and writing, creating it and its missing
    // parents; nullopt when that fails.
    static std::optional<RegKey> create(RegHive hive, std::string_view path);

    bool writable() const { return writable_; }

    // The value's type and raw bytes, whatever its type; nullopt when missing.
    std::optional<RegValue> query(std::string_view name) const;

    // A REG_DWORD of exactly 4 bytes (little-endian); any other type or size
    // answers nullopt, exactly as a missing value does.
    std::optional<uint32_t> queryDword(std::string_view name) const;

    // A REG_SZ value's text, without its terminating null character; nullopt
    // for a missing value or one of another type.
    std::optional<std::string> queryString(std::string_view name) const;

    // Writes replace the value and its type. They fail on a key opened for
    // reading only, and when the file system refuses.
    bool setDword(std::string_view name, uint32_t value);
    bool setString(std::string_view name, std::string_view text);
    bool setBinary(std::string_view name, const void* data, std::size_t size);
    bool setValue(std::string_view name, uint32_t type, const void* data, std::size_t size);

    // Removes a value; false when it did not exist or the key is read only.
    bool deleteValue(std::string_view name);

private:
    RegKey(std::string dir, bool writable) : dir_(std::move(dir)), writable_(writable) {}

    std::string valuePath(std::string_view name) const;

    std::string dir_;  // the key's directory, absolute
    bool writable_ = false;
};

// The store root in use now: the test override, PHARNOX_REGISTRY, or the
// default under the user's configuration directory. Empty when none of them
// gives a directory (no HOME and no override).
std::string registryRoot();

// Points the store at another root until reset (tests). Keys opened before
// keep the root they were opened under.
void setRegistryRootForTest(const std::string& root);
void resetRegistryRootForTest();

}  // namespace pharnox::plat
