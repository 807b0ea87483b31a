// Real HID devices through hidapi's hidraw flavour. hidapi 0.13 has no
// output-report call: an output report goes out as a write whose first
// byte is the report id, which hidraw sends as that report.
#include "platform/hid_hidapi.h"

#include <hidapi/hidapi.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace pharnox::plat {

namespace {

class HidapiDevice final : public HidDevice {
public:
    explicit HidapiDevice(hid_device* device) : device_(device) {}
    ~HidapiDevice() override { hid_close(device_); }
    HidapiDevice(const HidapiDevice&) = delete;
    HidapiDevice& operator=(const HidapiDevice&) = delete;

    bool setOutputReport(std::span<const uint8_t> report) override
    {
        if (report.empty())
            return false;
        return hid_write(device_, report.data(), report.size()) == int(report.size());
    }

    bool getInputReport(std::span<uint8_t> report) override
    {
        if (report.empty())
            return false;
        return hid_get_input_report(device_, report.data(), report.size()) > 0;
    }

private:
    hid_device* device_;
};

class HidapiBackend final : public HidBackend {
public:
    void enumerate(std::vector<HidDeviceInfo>* out) override
    {
        std::lock_guard lock(mutex_);
        hid_device_info* list = hid_enumerate(0, 0);
        for (const hid_device_info* d = list; d != nullptr; d = d->next) {
            if (d->path != nullptr)
                out->push_back({d->path, d->vendor_id, d->product_id});
        }
        hid_free_enumeration(list);
    }

    uint32_t open(std::string_view path, std::unique_ptr<HidDevice>* out) override
    {
        const std::string p(path);
        errno = 0;
        hid_device* device = nullptr;
        {
            std::lock_guard lock(mutex_);
            device = hid_open_path(p.c_str());
        }
        if (device == nullptr) {
            // hidraw opens the node read-write; its errno tells the cases apart.
            if (errno == ENOENT || errno == ENODEV || errno == ENXIO)
                return 2;
            if (errno == EBUSY)
                return 32;
            return 5;
        }
        *out = std::make_unique<HidapiDevice>(device);
        return 0;
    }

private:
    // hidapi's enumeration and open share library state it does not guard.
    std::mutex mutex_;
};

}  // namespace

HidBackend* hidapiBackend()
{
    // Never destroyed: hid_exit() would race with devices still open at exit.
    static HidBackend* backend = hid_init() == 0 ? new HidapiBackend : nullptr;
    return backend;
}

}  // namespace pharnox::plat
