// The process-wide table of shared USB device handles: one entry per opened
// device interface path, held by any number of shared holders or joined by
// one exclusive holder, closed when the last holder lets go. The device open
// itself goes through an installable opener, so the table knows nothing of
// how a device is reached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pharnox {

// A USB device opened for the library: the device file opened for overlapped
// read and write without sharing, and the WinUSB-like interface set up on
// it. Destroying the object frees the interface and closes the file.
class OpenedDevice {
public:
    virtual ~OpenedDevice() = default;
};

// The step of an open that failed.
enum class DeviceOpenStep { CreateFile, Initialize };

struct DeviceOpenResult {
    std::unique_ptr<OpenedDevice> device;   // null when the open failed
    uint32_t error = 0;                     // platform error of the failed step
    DeviceOpenStep failedStep = DeviceOpenStep::CreateFile;
};

// Opens the device at a device interface path. Called with the table's lock
// held, so it must not reach back into the table.
using DeviceOpener = std::function<DeviceOpenResult(const std::string& path)>;

// Installs the process-wide opener (the USB device layer's). Until one is
// installed, or after an empty one, no device can be found: every open
// fails with the platform's file-not-found error 2.
void installDeviceOpener(DeviceOpener opener);

namespace detail {
struct DeviceTableState;
}

// One holder's reference to a device of the table, with the entry's values
// as the acquire left them. Releasing it, or destroying it, gives the
// reference back; the last one closes the device. Move-only, thread-bound
// (one holder), and it keeps the table's entries alive even past the
// table's own destruction.
class DeviceLease {
public:
    DeviceLease() = default;
    ~DeviceLease();
    DeviceLease(DeviceLease&& other) noexcept;
    DeviceLease& operator=(DeviceLease&& other) noexcept;
    DeviceLease(const DeviceLease&) = delete;
    DeviceLease& operator=(const DeviceLease&) = delete;

    // The device; null when the acquire failed or after release().
    OpenedDevice* device() const { return device_; }
    explicit operator bool() const { return device_ != nullptr; }
    // Platform error of a failed acquire (170 busy, or the open's error).
    uint32_t lastError() const { return lastError_; }
    // The entry's shareable flag and reference count right after the acquire.
    uint8_t shareable() const { return shareable_; }
    uint16_t refCount() const { return refCount_; }

    void release();

private:
    friend class OpenDeviceTable;

    std::shared_ptr<detail::DeviceTableState> state_;
    OpenedDevice* device_ = nullptr;
    uint32_t lastError_ = 0;
    uint8_t shareable_ = 0;
    uint16_t refCount_ = 0;
};

// A copy of one entry.
struct DeviceEntryInfo {
    const OpenedDevice* device;
    uint8_t shareable;   // 1 while only shared holders hold it
    uint16_t refCount;
};

// Thread-safe: every operation holds the table's one mutex, which is held for
// the map update and the open or close of one device only.
class OpenDeviceTable {
public:
    // An empty opener means the process-wide installed one.
    explicit OpenDeviceTable(DeviceOpener opener = {});
    ~OpenDeviceTable();
    OpenDeviceTable(const OpenDeviceTable&) = delete;
    OpenDeviceTable& operator=(const OpenDeviceTable&) = delete;

    // Takes or joins the device at path. Shared: joins any entry. Exclusive:
    // joins an entry only while no exclusive holder has it (and marks it
    // exclusive), else fails with error 170. A path without an entry is
    // opened; a failed open stores nothing and hands back its error.
    DeviceLease acquire(std::string_view path, bool shareable);

    // An entry exists for path and an exclusive holder holds it.
    bool isBusy(std::string_view path) const;
    std::optional<DeviceEntryInfo> find(std::string_view path) const;
    size_t size() const;

private:
    std::shared_ptr<detail::DeviceTableState> state_;
};

// The process-wide table: created by start-up, destroyed by shut-down, null
// outside that span. Entries still held at destruction are not closed.
OpenDeviceTable* openDeviceTable();
void createOpenDeviceTable();
void destroyOpenDeviceTable();

}  // namespace pharnox
