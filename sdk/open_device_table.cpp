// The process-wide table of shared USB device handles.
#include "sdk/open_device_table.h"

#include <atomic>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include "platform/win_error.h"
#include "sdk/log.h"

namespace pharnox {
namespace {

// The opener is installed from the load hook, which can run before this
// file's namespace-scope objects are constructed: keep it in an object built
// on first use, never destroyed (threads may open devices during exit).
struct InstalledOpener {
    std::mutex mutex;
    DeviceOpener opener;  // guarded by mutex
};

InstalledOpener& installed()
{
    static InstalledOpener* slot = new InstalledOpener;
    return *slot;
}

DeviceOpenResult openThroughInstalled(const std::string& path)
{
    DeviceOpener opener;
    {
        std::lock_guard lock(installed().mutex);
        opener = installed().opener;
    }
    if (!opener) {
        DeviceOpenResult none;
        none.error = plat::kErrorFileNotFound;
        return none;
    }
    return opener(path);
}

std::atomic<OpenDeviceTable*> processTable{nullptr};

}  // namespace

namespace detail {

struct DeviceEntry {
    std::unique_ptr<OpenedDevice> device;
    uint32_t lastError = 0;   // 0 in a stored entry
    uint8_t shareable = 0;
    uint16_t refCount = 0;
};

struct DeviceTableState {
    explicit DeviceTableState(DeviceOpener o) : opener(std::move(o)) {}

    DeviceOpenResult open(const std::string& path) const
    {
        return opener ? opener(path) : openThroughInstalled(path);
    }

    // Gives one reference back; the last one closes the device.
    void release(const OpenedDevice* device)
    {
        std::lock_guard lock(mutex);
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->second.device.get() != device)
                continue;
            if (it->second.refCount < 2)
                entries.erase(it);
            else
                --it->second.refCount;
            return;
        }
    }

    const DeviceOpener opener;
    mutable std::mutex mutex;
    // Guarded by mutex: path -> entry, ordered by plain byte comparison.
    std::map<std::string, DeviceEntry, std::less<>> entries;
};

}  // namespace detail

void installDeviceOpener(DeviceOpener opener)
{
    std::lock_guard lock(installed().mutex);
    installed().opener = std::move(opener);
}

DeviceLease::~DeviceLease()
{
    release();
}

DeviceLease::DeviceLease(DeviceLease&& other) noexcept
    : state_(std::move(other.state_)),
      device_(std::exchange(other.device_, nullptr)),
      lastError_(other.lastError_),
      shareable_(other.shareable_),
      refCount_(other.refCount_)
{
}

DeviceLease& DeviceLease::operator=(DeviceLease&& other) noexcept
{
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
        device_ = std::exchange(other.device_, nullptr);
        lastError_ = other.lastError_;
        shareable_ = other.shareable_;
        refCount_ = other.refCount_;
    }
    return *this;
}

void DeviceLease::release()
{
    if (device_ != nullptr && state_)
        state_->release(device_);
    device_ = nullptr;
    state_.reset();
}

OpenDeviceTable::OpenDeviceTable(DeviceOpener opener)
    : state_(std::make_shared<detail::DeviceTableState>(std::move(opener)))
{
}

// Holders keep the state alive; their devices close when they let go.
OpenDeviceTable::~OpenDeviceTable() = default;

DeviceLease OpenDeviceTable::acquire(std::string_view path, bool shareable)
{
    static constexpr char kTag[] = "acquire";
    PHARNOX_LOG_VERBOSE("%s: %ls, trivial = %d", kTag, std::string(path).c_str(), shareable ? 1 : 0);

    DeviceLease lease;
    lease.shareable_ = shareable ? 1 : 0;
    std::lock_guard lock(state_->mutex);

    auto it = state_->entries.find(path);
    if (it != state_->entries.end()) {
        detail::DeviceEntry& e = it->second;
        // An exclusive holder is already there; a full count would wrap and
        // let the next release close a device others still use.
        if ((!shareable && e.shareable == 0) || e.refCount == std::numeric_limits<uint16_t>::max()) {
            PHARNOX_LOG_VERBOSE("%s: busy", kTag);
            lease.lastError_ = plat::kErrorBusy;
            lease.shareable_ = 0;
            return lease;
        }
        ++e.refCount;
        if (!shareable)
            e.shareable = 0;
        PHARNOX_LOG_VERBOSE("%s: handle = %p, ref = %hu", kTag, static_cast<void*>(e.device.get()), e.refCount);
        lease.state_ = state_;
        lease.device_ = e.device.get();
        lease.shareable_ = e.shareable;
        lease.refCount_ = e.refCount;
        return lease;
    }

    std::string key(path);
    DeviceOpenResult opened = state_->open(key);
    if (!opened.device) {
        // An opener that fails without saying why still must not look like success.
        const uint32_t error = opened.error != 0 ? opened.error : plat::kErrorGenFailure;
        if (opened.failedStep == DeviceOpenStep::Initialize)
            PHARNOX_LOG_VERBOSE("%s: errno = %u, initialize", kTag, error);
        else
            PHARNOX_LOG_VERBOSE("%s: errno = %u, createfile", kTag, error);
        lease.lastError_ = error;
        lease.refCount_ = 1;
        return lease;
    }

    OpenedDevice* device = opened.device.get();
    PHARNOX_LOG_VERBOSE("%s: ok, handle = %p", kTag, static_cast<void*>(device));
    detail::DeviceEntry entry;
    entry.device = std::move(opened.device);
    entry.shareable = shareable ? 1 : 0;
    entry.refCount = 1;
    state_->entries.emplace(std::move(key), std::move(entry));

    lease.state_ = state_;
    lease.device_ = device;
    lease.refCount_ = 1;
    return lease;
}

bool OpenDeviceTable::isBusy(std::string_view path) const
{
    std::lock_guard lock(state_->mutex);
    auto it = state_->entries.find(path);
    return it != state_->entries.end() && it->second.shareable == 0;
}

std::optional<DeviceEntryInfo> OpenDeviceTable::find(std::string_view path) const
{
    std::lock_guard lock(state_->mutex);
    auto it = state_->entries.find(path);
    if (it == state_->entries.end())
        return std::nullopt;
    return DeviceEntryInfo{it->second.device.get(), it->second.shareable, it->second.refCount};
}

size_t OpenDeviceTable::size() const
{
    std::lock_guard lock(state_->mutex);
    return state_->entries.size();
}

OpenDeviceTable* openDeviceTable()
{
    return processTable.load(std::memory_order_acquire);
}

void createOpenDeviceTable()
{
    if (processTable.load(std::memory_order_acquire) != nullptr)
        return;
    auto table = std::make_unique<OpenDeviceTable>();
    OpenDeviceTable* expected = nullptr;
    if (processTable.compare_exchange_strong(expected, table.get(), std::memory_order_acq_rel))
        table.release();
}

void destroyOpenDeviceTable()
{
    delete processTable.exchange(nullptr, std::memory_order_acq_rel);
}

}  // namespace pharnox
