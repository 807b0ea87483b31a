// PciEng: the receive engine of one streaming PCIe camera. It opens the
// card's stream channel, tells the card the transfer mode, starts the
// card's stream and runs one read thread: each read of the channel is one
// whole frame, read straight into a free front record.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "camera/engine_callbacks.h"
#include "camera/frame_node.h"
#include "camera/join_thread.h"
#include "camera/pause_gate.h"
#include "platform/device_files.h"
#include "pharnox.h"

namespace pharnox {

class PciCam;
class PciImpl;

// The transfer mode's bits per pixel of a pixel-format code (0 to 19).
uint8_t PciModeBits(uint8_t pixelFormat);

class PciEng : public SelfThreaded {
public:
    // Runs the start; status() tells the outcome. The read thread starts
    // with run(), once the owner holds the engine.
    PciEng(std::shared_ptr<PciCam> cam, PciImpl& owner, EngineCallbacks callbacks);
    // Stops the thread, sends the stop command (always) and closes the
    // stream channel.
    ~PciEng();
    // Starts the read thread after a successful start (once). Throws
    // std::system_error when it cannot be created.
    void run();
    PciEng(const PciEng&) = delete;
    PciEng& operator=(const PciEng&) = delete;

    // Negative when the start failed, else the start command's byte count.
    HRESULT status() const { return status_; }
    CPause& pauseGate() { return pause_; }
    const ThreadHolder& thread() const { return thread_; }
    // 0 normal, 1 above normal, 2 highest, 3 time-critical; taken by the read
    // thread before its next read.
    void SetPriority(int32_t priority);
    // Stops and joins the read thread: after it no front record is
    // touched, whoever still holds the engine. On the thread itself it only
    // stops the gate; the thread leaves its loop once back.
    void StopThread();
    // Tells the driver to drop what its stream channel holds.
    void flush();
    // Reads handed back unfilled because they did not hold a whole frame.
    uint32_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
    uint32_t delivered() const { return delivered_.load(std::memory_order_relaxed); }
    // Whether the read thread is still in its loop (it leaves it for a stop
    // or a card that is gone).
    bool reading() const { return reading_.load(); }

private:
    void writeMode();
    void loop();

    PciImpl& owner_;
    std::shared_ptr<PciCam> cam_;
    EngineCallbacks callbacks_;
    HRESULT status_ = S_OK;
    std::unique_ptr<plat::DeviceFile> stream_;
    CPause pause_;
    std::atomic<int32_t> priority_{-1};
    std::atomic<uint32_t> dropped_{0};
    std::atomic<uint32_t> delivered_{0};
    std::atomic<bool> reading_{false};
};

}  // namespace pharnox
