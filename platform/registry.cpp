// File-backed registry store: one directory per key, one file per value.
#include "platform/registry.h"

#include "platform/file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pharnox::plat {

namespace {

// A value file: magic, type and data length (little-endian), then the data.
// The length lets a reader reject a file cut short by a crash.
constexpr char kMagic[4] = {'P', 'N', 'X', 'R'};
constexpr std::size_t kHeaderSize = 12;
constexpr const char* kValueSuffix = ".v";

std::mutex gRootMutex;
std::optional<std::string> gRootOverride;  // guarded by gRootMutex

void putLe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t getLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Turns a key component or value name into one safe file name: ASCII letters
// folded to lower case (names compare without regard to case), letters,
// digits, '_', '-', ' ' and bytes of multi-byte characters kept, everything
// else (including '.', '/', '%' and control characters) written as %XX. The
// result never contains '.' or '/', so it can be neither "." nor ".." nor
// leave its directory, and never collides with the suffixed value files or
// the dot-prefixed temporary files.
std::string encodeName(std::string_view name)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 'A' && c <= 'Z') {
            out += char(c - 'A' + 'a');
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                   c == ' ' || c >= 0x80) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// The directory of a key: root, hive, then each non-empty component of the
// backslash path, encoded. Empty when there is no root.
std::string keyDirectory(RegHive hive, std::string_view path)
{
    const std::string root = registryRoot();
    if (root.empty())
        return {};
    std::string dir = root;
    dir += hive == RegHive::LocalMachine ? "/hklm" : "/hkcu";
    while (!path.empty()) {
        const std::size_t cut = path.find('\\');
        const std::string_view part = path.substr(0, cut);
        if (!part.empty()) {
            dir += '/';
            dir += encodeName(part);
        }
        if (cut == std::string_view::npos)
            break;
        path.remove_prefix(cut + 1);
    }
    return dir;
}

bool isDirectory(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string registryRoot()
{
    {
        std::lock_guard lock(gRootMutex);
        if (gRootOverride)
            return *gRootOverride;
    }
    std::error_code ec;
    if (const char* env = std::getenv("PHARNOX_REGISTRY"); env && *env) {
        const std::filesystem::path p = std::filesystem::absolute(env, ec);
        return ec ? std::string{} : p.lexically_normal().string();
    }
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the convention says.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        return std::string(xdg) + "/pharnox/registry";
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::string(home) + "/.config/pharnox/registry";
    struct passwd pw;
    struct passwd* found = nullptr;
    char buf[4096];
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return std::string(found->pw_dir) + "/.config/pharnox/registry";
    return {};
}

void setRegistryRootForTest(const std::string& root)
{
    std::lock_guard lock(gRootMutex);
    gRootOverride = root;
}

void resetRegistryRootForTest()
{
    std::lock_guard lock(gRootMutex);
    gRootOverride.reset();
}

std::optional<RegKey> RegKey::open(RegHive hive, std::string_view path)
{
    std::string dir = keyDirectory(hive, path);
    if (dir.empty() || !isDirectory(dir))
        return std::nullopt;
    return RegKey(std::move(dir), false);
}

std::optional<RegKey> RegKey::create(RegHive hive, std::string_view path)
{
    std::string dir = keyDirectory(hive, path);
    if (dir.empty())
        return std::nullopt;
    // Several processes may create the same key at once; an existing
    // directory is success.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!isDirectory(dir))
        return std::nullopt;
    return RegKey(std::move(dir), true);
}

std::string RegKey::valuePath(std::string_view name) const
{
    return dir_ + '/' + encodeName(name) + kValueSuffix;
}

std::optional<RegValue> RegKey::query(std::string_view name) const
{
    const int fd = ::open(valuePath(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    std::vector<uint8_t> bytes;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= off_t(kHeaderSize);
    if (ok) {
        bytes.resize(std::size_t(st.st_size));
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t r = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            got += std::size_t(r);
        }
        ok = got == bytes.size();
    }
    ::close(fd);
    if (!ok || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0 ||
        getLe32(bytes.data() + 8) != bytes.size() - kHeaderSize)
        return std::nullopt;
    RegValue v;
    v.type = getLe32(bytes.data() + 4);
    v.data.assign(bytes.begin() + kHeaderSize, bytes.end());
    return v;
}

std::optional<uint32_t> RegKey::queryDword(std::string_view name) const
{
    const auto v = query(name);
    if (!v || v->type != REG_DWORD || v->data.size() != 4)
        return std::nullopt;
    return getLe32(v->data.data());
}

std::optional<std::string> RegKey::queryString(std::string_view name) const
{
    const auto v = query(name);
    if (!v || v->type != REG_SZ)
        return std::nullopt;
    // Text ends at the first null character; a value written without one
    // ends with its data.
    std::string text(v->data.begin(), v->data.end());
    if (const std::size_t nul = text.find('\0'); nul != std::string::npos)
        text.resize(nul);
    return text;
}

bool RegKey::setDword(std::string_view name, uint32_t value)
{
    uint8_t bytes[4];
    putLe32(bytes, value);
    return setValue(name, REG_DWORD, bytes, sizeof bytes);
}

bool RegKey::setString(std::string_view name, std::string_view text)
{
    std::string data(text);
    data += '\0';  // stored with its terminator, as the text form is read back
    return setValue(name, REG_SZ, data.data(), data.size());
}

bool RegKey::setBinary(std::string_view name, const void* data, std::size_t size)
{
    return setValue(name, REG_BINARY, data, size);
}

bool RegKey::setValue(std::string_view name, uint32_t type, const void* data, std::size_t size)
{
    if (!writable_ || (size > 0 && !data) || size > UINT32_MAX - kHeaderSize)
        return false;
    std::vector<uint8_t> bytes(kHeaderSize + size);
    std::memcpy(bytes.data(), kMagic, sizeof kMagic);
    putLe32(bytes.data() + 4, type);
    putLe32(bytes.data() + 8, uint32_t(size));
    if (size > 0)
        std::memcpy(bytes.data() + kHeaderSize, data, size);

    // A reader opens either the old file or the new one, never a partial
    // one; a link placed where a value belongs is replaced, never followed
    // out of the store.
    return replaceFile(valuePath(name), bytes.data(), bytes.size(), LinkPolicy::Replace);
}

bool RegKey::deleteValue(std::string_view name)
{
    return writable_ && ::unlink(valuePath(name).c_str()) == 0;
}

}  // namespace pharnox::plat
