// The simulated guide bridge and the HID device set that lists and opens it.
#include "sim/hid/hid_bridge.h"

#include <cstdio>

#include "platform/win_error.h"

namespace pharnox::sim {

namespace {

// Turns HID report traffic into pulses on a simulated guide port. The bus owns the bridges and
// finds one by its path; opening claims that bridge and wraps it in a handle that forwards reports
// to it, and destroying the handle gives the claim back. The host's steady clock times both the
// pulse command and the state read. A bridge has its own mutex, which an open takes while holding
// the bus's.
constexpr uint8_t kGuideReportId = 3;
constexpr size_t kGuideReportBytes = 4;
constexpr uint8_t kStateReportId = 5;
constexpr size_t kStateReportBytes = 2;

std::string bridgePath(uint16_t vid, uint16_t pid, uint32_t instance)
{
    char text[64];
    // The longest instance number still fits the buffer. Instance 0 of 10C4/82CD gives
    // \\?\hid#vid_10c4&pid_82cd#simhid0, with the hex digits in lower case.
    std::snprintf(text, sizeof text, "\\\\?\\hid#vid_%04x&pid_%04x#simhid%u", vid, pid, instance);
    return text;
}

// The handle of an open bridge.
class SimHidHandle final : public plat::HidDevice {
public:
    // Made only after openHandle succeeded, since the destructor gives the claim back
    // unconditionally.
    explicit SimHidHandle(SimHidBridge& bridge) : bridge_(bridge) {}
    ~SimHidHandle() override { bridge_.closeHandle(); }
    // A copy would give the claim back while the other handle is still in use.
    SimHidHandle(const SimHidHandle&) = delete;
    SimHidHandle& operator=(const SimHidHandle&) = delete;

    bool setOutputReport(std::span<const uint8_t> report) override { return bridge_.setOutputReport(report); }
    bool getInputReport(std::span<uint8_t> report) override { return bridge_.getInputReport(report); }

private:
    SimHidBridge& bridge_;
};

}  // namespace

SimHidBridge::SimHidBridge(const plat::UsbHostServices& host, uint16_t vendorId, uint16_t productId, uint32_t instance)
    : host_(host), vendorId_(vendorId), productId_(productId), path_(bridgePath(vendorId, productId, instance))
{
}

void SimHidBridge::setOpenable(bool openable)
{
    std::lock_guard lock(mutex_);
    openable_ = openable;
}

void SimHidBridge::setShortWrites(bool shortWrites)
{
    std::lock_guard lock(mutex_);
    shortWrites_ = shortWrites;
}

std::vector<std::vector<uint8_t>> SimHidBridge::outputReports() const
{
    std::lock_guard lock(mutex_);
    return reports_;
}

int SimHidBridge::relay() const
{
    std::lock_guard lock(mutex_);
    return port_.relay();
}

uint32_t SimHidBridge::openHandle()
{
    std::lock_guard lock(mutex_);
    if (!openable_)
        return plat::kErrorAccessDenied;
    // Opened for reading and writing, sharing reads only: a second writer
    // is turned away.
    if (open_)
        return plat::kErrorSharingViolation;
    open_ = true;
    return plat::kErrorSuccess;
}

void SimHidBridge::closeHandle()
{
    std::lock_guard lock(mutex_);
    open_ = false;
}

bool SimHidBridge::setOutputReport(std::span<const uint8_t> report)
{
    std::lock_guard lock(mutex_);
    // The size is tested before the first byte is read, so an empty report is refused.
    if (shortWrites_ || report.size() != kGuideReportBytes || report[0] != kGuideReportId)
        return false;
    // Low byte first: F4 01 in the last two bytes is 0x01F4, 500 ms.
    const uint32_t ms = uint32_t(report[2] | report[3] << 8);
    if (!port_.command(report[1], ms, host_.steadyMs()))
        return false;
    // Recorded after the port accepted the command, so refused reports leave no trace.
    reports_.emplace_back(report.begin(), report.end());
    return true;
}

bool SimHidBridge::getInputReport(std::span<uint8_t> report)
{
    std::lock_guard lock(mutex_);
    // The caller puts the report number in byte 0; of a larger buffer only byte 1 is written.
    if (report.size() < kStateReportBytes || report[0] != kStateReportId)
        return false;
    report[1] = port_.running(host_.steadyMs()) ? 1 : 0;
    return true;
}

SimHidBridge* SimHidBus::attach(uint16_t vendorId, uint16_t productId)
{
    std::lock_guard lock(mutex_);
    // The instance is the count before this device joins, so equal vendor and product ids still
    // get different paths.
    devices_.push_back(std::make_unique<SimHidBridge>(host_, vendorId, productId, uint32_t(devices_.size())));
    return devices_.back().get();
}

void SimHidBus::enumerate(std::vector<plat::HidDeviceInfo>* out)
{
    std::lock_guard lock(mutex_);
    for (const auto& d : devices_)
        out->push_back({d->path(), d->vendorId(), d->productId()});
}

uint32_t SimHidBus::open(std::string_view path, std::unique_ptr<plat::HidDevice>* out)
{
    std::lock_guard lock(mutex_);
    for (const auto& d : devices_) {
        if (d->path() != path)
            continue;
        if (const uint32_t error = d->openHandle(); error != plat::kErrorSuccess)
            return error;
        *out = std::make_unique<SimHidHandle>(*d);
        return plat::kErrorSuccess;
    }
    return plat::kErrorFileNotFound;
}

}  // namespace pharnox::sim
