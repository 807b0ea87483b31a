// The stand-alone guide port: picking the guide device, and pulses and
// state on whichever was picked.
#include "usb/st4_guide_port.h"

#include "usb/cusb.h"
#include "usb/st4_pulse.h"

namespace pharnox {

St4GuidePort::St4GuidePort() = default;
St4GuidePort::~St4GuidePort() = default;

int32_t St4GuidePort::connect(bool on, const St4Cameras& cameras)
{
    std::lock_guard lock(mutex_);
    if (!on) {
        if (camera_ != nullptr) {
            camera_->DelHandle();
            camera_.reset();
        } else {
            bridge_.reset();
        }
        return 1;
    }
    if (camera_ != nullptr || bridge_ != nullptr)
        return 1;
    for (const std::string& id : cameras()) {
        auto camera = std::make_unique<CUsb>(nullptr, id.c_str());
        if (SUCCEEDED(camera->NewHandle())) {
            camera_ = std::move(camera);
            return 1;
        }
    }
    return connectBridgeLocked() ? 1 : 0;
}

bool St4GuidePort::connectBridgeLocked()
{
    for (const plat::HidDeviceInfo& d : plat::enumerateHidDevices()) {
        if (d.vendorId != kSt4BridgeVid || d.productId != kSt4BridgePid)
            continue;
        // Only the first bridge listed is tried: one that does not open
        // leaves the port without a device.
        std::unique_ptr<plat::HidDevice> bridge;
        if (plat::openHidDevice(d.path, &bridge) != 0)
            return false;
        bridge_ = std::move(bridge);
        return true;
    }
    return false;
}

int32_t St4GuidePort::pulse(uint32_t direction, uint32_t duration)
{
    std::lock_guard lock(mutex_);
    if (camera_ != nullptr)
        return camera_->bST4PlusGuide(direction, duration);
    if (bridge_ == nullptr)
        return 0;
    if (!st4PulseFits(direction, duration, kSt4BridgeMaxMs))
        return E_INVALIDARG;
    const auto report = st4BridgeReport(direction, duration);
    return bridge_->setOutputReport(report) ? 1 : 0;
}

int32_t St4GuidePort::state()
{
    std::lock_guard lock(mutex_);
    if (camera_ != nullptr)
        return camera_->bST4PlusGuideState() != 0 ? 1 : 0;
    if (bridge_ == nullptr)
        return 0;
    uint8_t report[2] = {kSt4StateReportId, 0};
    return bridge_->getInputReport(report) && report[1] != 0 ? 1 : 0;
}

St4GuidePort& st4GuidePort()
{
    // Never destroyed: a guide device still held at exit stays open rather
    // than being released after the device layer is gone.
    static St4GuidePort* port = new St4GuidePort;
    return *port;
}

}  // namespace pharnox
