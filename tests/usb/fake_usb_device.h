// A scripted USB device for the transport's unit tests: control transfers go
// to a handler and are recorded; each bulk read takes the next scripted block
// (or stays pending when none is left) so a test states exactly what every
// read of a frame brings.
#pragma once

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/usb_device.h"
#include "sdk/open_device_table.h"
#include "usb/usb_device_opener.h"

namespace pharnox::testing {

class FakeUsbDevice : public plat::UsbDevice {
public:
    struct Control {
        plat::UsbSetupPacket setup;
        std::vector<uint8_t> out;   // data stage of an OUT request
    };
    // One scripted read: completes with error after delivering data (at most
    // the read's length); issueError refuses the read at submission.
    struct Block {
        std::vector<uint8_t> data;
        uint32_t error = 0;
        uint32_t issueError = 0;
    };
    using ControlHandler = std::function<uint32_t(const plat::UsbSetupPacket&, uint8_t*, uint32_t*)>;

    explicit FakeUsbDevice(std::atomic<int>* destroyed = nullptr) : destroyed_(destroyed) {}
    ~FakeUsbDevice() override
    {
        abortPipe(0x81);
        if (destroyed_ != nullptr)
            ++*destroyed_;
    }

    uint16_t bcdDevice = 0x0100;
    uint32_t resetError = 0;
    // Default: success; an IN request gets its full length of zeros, except
    // the announce, which gets the confirming first byte 8.
    ControlHandler onControl;

    uint32_t getDeviceDescriptor(plat::UsbDeviceDescriptor* out) override
    {
        *out = plat::UsbDeviceDescriptor{};
        out->bcdDevice = bcdDevice;
        return 0;
    }
    uint32_t setPipePolicy(uint8_t, plat::UsbPipePolicy, uint32_t) override { return 0; }

    uint32_t controlTransfer(const plat::UsbSetupPacket& setup, uint8_t* data, uint32_t* transferred) override
    {
        {
            std::lock_guard lock(mutex_);
            Control c{setup, {}};
            if (!setup.isIn() && data != nullptr)
                c.out.assign(data, data + setup.length);
            controls_.push_back(std::move(c));
        }
        if (onControl)
            return onControl(setup, data, transferred);
        if (setup.isIn() && data != nullptr) {
            std::memset(data, 0, setup.length);
            if (setup.request == 0x16)
                data[0] = 8;
        }
        if (transferred != nullptr)
            *transferred = setup.isIn() ? setup.length : 0;
        return 0;
    }

    uint32_t readPipe(uint8_t, uint8_t* buffer, uint32_t length, plat::UsbOverlapped* ov) override
    {
        std::lock_guard lock(mutex_);
        ++reads_;
        if (!script_.empty() && script_.front().issueError != 0) {
            const uint32_t e = script_.front().issueError;
            script_.pop_front();
            return e;
        }
        ov->markPending();
        if (script_.empty()) {
            pending_.push_back(ov);
            return plat::kErrorIoPending;
        }
        Block b = std::move(script_.front());
        script_.pop_front();
        const uint32_t n = std::min<uint32_t>(length, uint32_t(b.data.size()));
        if (n != 0)
            std::memcpy(buffer, b.data.data(), n);
        ov->complete(b.error, b.error == 0 ? n : 0);
        return plat::kErrorIoPending;
    }

    uint32_t abortPipe(uint8_t) override
    {
        std::lock_guard lock(mutex_);
        ++aborts_;
        for (plat::UsbOverlapped* ov : pending_)
            ov->complete(plat::kErrorOperationAborted, 0);
        pending_.clear();
        return 0;
    }
    uint32_t resetPipe(uint8_t) override
    {
        std::lock_guard lock(mutex_);
        ++resets_;
        return resetError;
    }
    uint32_t writePipe(uint8_t, const uint8_t*, uint32_t length, uint32_t* transferred) override
    {
        if (transferred != nullptr)
            *transferred = length;
        return 0;
    }

    void pushBlock(Block b)
    {
        std::lock_guard lock(mutex_);
        script_.push_back(std::move(b));
    }
    void pushData(const uint8_t* data, uint32_t n) { pushBlock({std::vector<uint8_t>(data, data + n), 0, 0}); }
    void pushError(uint32_t error) { pushBlock({{}, error, 0}); }

    std::vector<Control> controls() const
    {
        std::lock_guard lock(mutex_);
        return controls_;
    }
    void clearControls()
    {
        std::lock_guard lock(mutex_);
        controls_.clear();
    }
    int aborts() const
    {
        std::lock_guard lock(mutex_);
        return aborts_;
    }
    size_t scriptLeft() const
    {
        std::lock_guard lock(mutex_);
        return script_.size();
    }

private:
    std::atomic<int>* destroyed_;
    mutable std::mutex mutex_;
    // Guarded by mutex_.
    std::vector<Control> controls_;
    std::deque<Block> script_;
    std::vector<plat::UsbOverlapped*> pending_;
    int reads_ = 0;
    int aborts_ = 0;
    int resets_ = 0;
};

// The process's device table for one test, whose opener hands out a new fake
// device for each path opened: the test reaches it through device().
class FakeDeviceTable {
public:
    FakeDeviceTable()
    {
        createOpenDeviceTable();
        installDeviceOpener([this](const std::string& path) {
            DeviceOpenResult r;
            std::lock_guard lock(mutex_);
            if (refuse_ != 0) {
                r.error = refuse_;
                return r;
            }
            auto device = std::make_unique<FakeUsbDevice>(&destroyed_);
            if (prepare_)
                prepare_(path, *device);
            last_ = device.get();
            r.device = std::make_unique<UsbOpenedDevice>(std::move(device));
            return r;
        });
    }
    ~FakeDeviceTable()
    {
        installDeviceOpener({});
        destroyOpenDeviceTable();
    }

    // Called on each new device before it is handed out.
    void onOpen(std::function<void(const std::string&, FakeUsbDevice&)> prepare) { prepare_ = std::move(prepare); }
    // Further opens fail with this platform error (0: they succeed again).
    void refuse(uint32_t error) { refuse_ = error; }
    FakeUsbDevice* device() const { return last_; }
    int destroyed() const { return destroyed_.load(); }

private:
    std::mutex mutex_;
    std::function<void(const std::string&, FakeUsbDevice&)> prepare_;
    uint32_t refuse_ = 0;
    FakeUsbDevice* last_ = nullptr;
    std::atomic<int> destroyed_{0};
};

}  // namespace pharnox::testing
