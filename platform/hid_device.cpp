// The HID layer's routing: a test's back end, else the HID devices of the
// simulated bus in use, else hidapi, which is reached only when neither
// is there and real devices are not hidden.
#include "platform/hid_device.h"

#include <mutex>

#include "platform/hid_hidapi.h"
#include "platform/usb_backend.h"

namespace pharnox::plat {

namespace {

struct Route {
    std::mutex mutex;
    HidBackend* testBackend = nullptr;  // guarded by mutex
};

Route& route()
{
    static Route* r = new Route;  // used until the process ends
    return *r;
}

HidBackend* activeBackend()
{
    {
        Route& r = route();
        std::lock_guard lock(r.mutex);
        if (r.testBackend != nullptr)
            return r.testBackend;
    }
    if (UsbBackend* sim = usbSimBackend())
        return sim->hidDevices();
    if (!usbRealDevicesEnabled())
        return nullptr;
    return hidapiBackend();
}

}  // namespace

std::vector<HidDeviceInfo> enumerateHidDevices()
{
    std::vector<HidDeviceInfo> devices;
    if (HidBackend* backend = activeBackend())
        backend->enumerate(&devices);
    return devices;
}

uint32_t openHidDevice(std::string_view path, std::unique_ptr<HidDevice>* out)
{
    out->reset();
    HidBackend* backend = activeBackend();
    if (backend == nullptr)
        return 2;
    return backend->open(path, out);
}

void setHidBackendForTest(HidBackend* backend)
{
    Route& r = route();
    std::lock_guard lock(r.mutex);
    r.testBackend = backend;
}

}  // namespace pharnox::plat
