// The stand-alone guide port: one process-wide guide device, found without
// opening a camera, that guide pulses go to. It is either a USB camera with
// an ST4 port, held only as a device handle (shareable with a camera object
// that has the same camera open), or the HID guide bridge.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hid_device.h"

namespace pharnox {

class CUsb;

// Thread-safe: one mutex guards the held device, so a pulse never meets a
// disconnect halfway.
class St4GuidePort {
public:
    St4GuidePort();
    ~St4GuidePort();
    St4GuidePort(const St4GuidePort&) = delete;
    St4GuidePort& operator=(const St4GuidePort&) = delete;

    // The ids of the present cameras whose model has an ST4 port, in
    // enumeration order.
    using St4Cameras = std::function<std::vector<std::string>()>;

    // on: keeps what is held (1), else takes the first of those cameras
    // whose handle opens, else the first guide bridge listed if it opens
    // (1), else nothing (0). Off: lets the device go (1).
    int32_t connect(bool on, const St4Cameras& cameras);
    // The camera's result, 1 or 0 for whether the bridge took the report,
    // 0 with nothing connected. A pulse the device cannot carry (direction
    // above 4, a time too long) is E_INVALIDARG, nothing sent.
    int32_t pulse(uint32_t direction, uint32_t duration);
    // 1 while a pulse runs, else 0 (also when the device cannot be asked).
    int32_t state();

private:
    bool connectBridgeLocked();

    std::mutex mutex_;
    // Guarded by mutex_; at most one is set.
    std::unique_ptr<CUsb> camera_;
    std::unique_ptr<plat::HidDevice> bridge_;
};

// The process's port.
St4GuidePort& st4GuidePort();

}  // namespace pharnox
