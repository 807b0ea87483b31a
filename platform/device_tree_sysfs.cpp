// The device tree over sysfs. A USB device node is an entry of
// "bus/usb/devices" without ':' (interfaces have one); a node's parent is
// the directory above it in its real path under "devices", up to the top of
// that tree. Ids and names are built from the kernel's attributes the way
// the configuration manager words them: "USB\VID_xxxx&PID_xxxx\<entry>",
// "PCI\VEN_...", and "ACPI\<id>" from a firmware node. Disabling a USB node
// writes "0" to its "authorized" attribute: the kernel unbinds its drivers
// and drops its configuration while the node stays listed, as a disabled
// node does; enabling writes "1". Both need the right to write the
// attribute (root, or a udev rule).
//
// A caller's instance id only selects among the ids built from the listing:
// no part of it ever becomes a path.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <mutex>

#include "platform/device_tree.h"
#include "platform/text.h"

namespace pharnox::plat {

namespace {

namespace fs = std::filesystem;

// Attributes are short; anything longer is not one of the texts asked for.
constexpr size_t kMaxAttribute = 4096;

bool readAttribute(const fs::path& file, std::string* out)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[kMaxAttribute];
    ssize_t n;
    do {
        n = ::read(fd, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n < 0)
        return false;
    std::string_view text(buf, size_t(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r' || text.back() == '\t'))
        text.remove_suffix(1);
    out->assign(text);
    return true;
}

// A hexadecimal attribute ("0547", "0x8086") of at most max.
bool readHex(const fs::path& file, uint32_t max, uint32_t* out)
{
    std::string text;
    if (!readAttribute(file, &text))
        return false;
    std::string_view digits = text;
    if (digits.starts_with("0x") || digits.starts_with("0X"))
        digits.remove_prefix(2);
    if (digits.empty() || digits.size() > 8)
        return false;
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (ec != std::errc() || end != digits.data() + digits.size() || value > max)
        return false;
    *out = value;
    return true;
}

uint32_t writeAttribute(const fs::path& file, const char* text)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return crFromErrno(errno);
    const size_t length = std::char_traits<char>::length(text);
    ssize_t n;
    do {
        n = ::write(fd, text, length);
    } while (n < 0 && errno == EINTR);
    const int error = n < 0 ? errno : 0;
    ::close(fd);
    if (n < 0)
        return crFromErrno(error);
    return size_t(n) == length ? kCrSuccess : kCrFailure;
}

std::string printed(const char* format, uint32_t a, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0, uint32_t e = 0)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, format, a, b, c, d, e);
    return buf;
}

// "USB\VID_xxxx&PID_xxxx" of a USB device directory; false when it is none.
bool usbIds(const fs::path& dir, std::string* ids, uint32_t* revision)
{
    uint32_t vid = 0, pid = 0;
    if (dir.filename().string().find(':') != std::string::npos || !readHex(dir / "idVendor", 0xFFFF, &vid) ||
        !readHex(dir / "idProduct", 0xFFFF, &pid))
        return false;
    *ids = printed("USB\\VID_%04X&PID_%04X", vid, pid);
    if (revision != nullptr && !readHex(dir / "bcdDevice", 0xFFFF, revision))
        return false;
    return true;
}

class SysfsTree final : public DeviceTreeBackend {
public:
    explicit SysfsTree(fs::path root) : root_(std::move(root)) {}

    uint32_t presentIds(std::vector<std::string>* ids) override
    {
        for (const auto& [id, path] : listUsb())
            ids->push_back(id);
        return kCrSuccess;
    }

    uint32_t locate(std::string_view instanceId, DevNode* node) override
    {
        for (const auto& [id, path] : listUsb()) {
            if (!equalsNoCase(id, instanceId))
                continue;
            std::error_code ec;
            const fs::path real = fs::canonical(path, ec);
            if (ec)
                return kCrNoSuchDevNode;
            *node = intern(real);
            return kCrSuccess;
        }
        return kCrNoSuchDevNode;
    }

    uint32_t property(DevNode node, DevProp key, std::string* text) override
    {
        fs::path dir;
        if (!pathOf(node, &dir))
            return kCrInvalidDevNode;
        switch (key) {
        case DevProp::InstanceId:
        case DevProp::HardwareIds: {
            std::string id;
            if (!hardwareId(dir, key == DevProp::InstanceId, &id))
                return kCrNoSuchValue;
            *text = key == DevProp::InstanceId ? id + "\\" + dir.filename().string() : id;
            return kCrSuccess;
        }
        case DevProp::FriendlyName:
            return readAttribute(dir / "product", text) ? kCrSuccess : kCrNoSuchValue;
        case DevProp::DeviceDescription:
            // The kernel's own name of the device: every node has one.
            *text = dir.filename().string();
            return kCrSuccess;
        case DevProp::Manufacturer:
            return readAttribute(dir / "manufacturer", text) ? kCrSuccess : kCrNoSuchValue;
        case DevProp::DriverProvider: {
            std::error_code ec;
            const fs::path driver = fs::read_symlink(dir / "driver", ec);
            if (ec || driver.filename().empty())
                return kCrNoSuchValue;
            *text = driver.filename().string();
            return kCrSuccess;
        }
        case DevProp::DriverVersion:
            return readAttribute(dir / "driver" / "module" / "version", text) ? kCrSuccess : kCrNoSuchValue;
        }
        return kCrNoSuchValue;
    }

    // The kernel keeps no driver dates.
    uint32_t driverDate(DevNode node, uint64_t*) override
    {
        fs::path dir;
        return pathOf(node, &dir) ? kCrNoSuchValue : kCrInvalidDevNode;
    }

    uint32_t parent(DevNode node, DevNode* parent) override
    {
        fs::path dir;
        if (!pathOf(node, &dir))
            return kCrInvalidDevNode;
        std::error_code ec;
        const fs::path top = fs::canonical(root_ / "devices", ec);
        if (ec)
            return kCrNoSuchDevNode;
        const fs::path up = dir.parent_path();
        // Only directories strictly below "devices" are nodes.
        const fs::path rel = up.lexically_relative(top);
        if (rel.empty() || rel == "." || *rel.begin() == "..")
            return kCrNoSuchDevNode;
        *parent = intern(up);
        return kCrSuccess;
    }

    uint32_t disable(DevNode node) override { return authorize(node, "0"); }
    uint32_t enable(DevNode node) override { return authorize(node, "1"); }

private:
    // (instance id, listing path) of every USB device the kernel lists.
    std::vector<std::pair<std::string, fs::path>> listUsb() const
    {
        std::vector<std::pair<std::string, fs::path>> out;
        std::error_code ec;
        for (fs::directory_iterator it(root_ / "bus" / "usb" / "devices", ec), end; !ec && it != end;
             it.increment(ec)) {
            std::string ids;
            if (usbIds(it->path(), &ids, nullptr))
                out.emplace_back(ids + "\\" + it->path().filename().string(), it->path());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // The first hardware id; for the instance id the same words, which the
    // caller ends with the node's name.
    static bool hardwareId(const fs::path& dir, bool instance, std::string* id)
    {
        uint32_t revision = 0;
        if (usbIds(dir, id, instance ? nullptr : &revision)) {
            if (!instance)
                *id += printed("&REV_%04X", revision);
            return true;
        }
        uint32_t ven = 0, dev = 0, subVen = 0, subDev = 0, rev = 0;
        if (readHex(dir / "vendor", 0xFFFF, &ven) && readHex(dir / "device", 0xFFFF, &dev) &&
            readHex(dir / "subsystem_vendor", 0xFFFF, &subVen) && readHex(dir / "subsystem_device", 0xFFFF, &subDev) &&
            readHex(dir / "revision", 0xFF, &rev)) {
            *id = printed("PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X", ven, dev, subDev, subVen, rev);
            return true;
        }
        std::string hid;
        if (readAttribute(dir / "firmware_node" / "hid", &hid) && !hid.empty()) {
            *id = "ACPI\\" + hid;
            return true;
        }
        return false;
    }

    uint32_t authorize(DevNode node, const char* value)
    {
        fs::path dir;
        if (!pathOf(node, &dir))
            return kCrInvalidDevNode;
        return writeAttribute(dir / "authorized", value);
    }

    DevNode intern(const fs::path& path)
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find(nodes_.begin(), nodes_.end(), path);
        if (it != nodes_.end())
            return DevNode(it - nodes_.begin()) + 1;
        nodes_.push_back(path);
        return DevNode(nodes_.size());
    }

    bool pathOf(DevNode node, fs::path* out) const
    {
        std::lock_guard lock(mutex_);
        if (node == 0 || node > nodes_.size())
            return false;
        *out = nodes_[node - 1];
        return true;
    }

    const fs::path root_;
    mutable std::mutex mutex_;
    std::vector<fs::path> nodes_;  // guarded by mutex_; node n is nodes_[n - 1]
};

}  // namespace

std::unique_ptr<DeviceTreeBackend> makeSysfsDeviceTree(std::filesystem::path root)
{
    return std::make_unique<SysfsTree>(std::move(root));
}

}  // namespace pharnox::plat
