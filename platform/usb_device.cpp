// The USB device layer's front: descriptor wire form, overlapped records,
// and the routing of enumeration and open between the libusb back end and
// the simulated bus, which is loaded on first use when PHARNOX_SIM asks.
#include "platform/usb_device.h"

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/module.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/usb_backend.h"
#include "platform/usb_libusb.h"

namespace pharnox::plat {

namespace {

// Routes USB enumeration and open to a simulated bus first and then to libusb, and holds the parts
// both share: the descriptor's wire form, the overlapped read record and the services lent to a
// simulator. Back ends deal in paths without the GUID tail, so enumeration adds it and open strips
// it. The choice of back ends lives in one process-wide record under a mutex, and reported lines
// in another with its own mutex, so a simulator can report while it is being loaded.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// A path without its "#{guid}" tail (only the device interface class's).
std::string_view stripGuidTail(std::string_view path)
{
    // In a path that has no tail, the last "#" stands before the instance; what follows it is not
    // the GUID, and the path comes back whole.
    const size_t hash = path.rfind('#');
    if (hash != std::string_view::npos && equalsNoCase(path.substr(hash + 1), kUsbDeviceInterfaceGuid))
        return path.substr(0, hash);
    return path;
}

int64_t hostSteadyMs() { return steadyMs64(); }
void hostCompleteRead(UsbOverlapped* ov, uint32_t error, uint32_t transferred) { ov->complete(error, transferred); }
void hostMarkPending(UsbOverlapped* ov) { ov->markPending(); }

// Reported lines wait here until enumeration, which can log, takes them:
// this layer has no log of its own.
struct Reports {
    std::mutex mutex;
    std::vector<std::string> lines;  // guarded by mutex
};
Reports& reports()
{
    static Reports* r = new Reports;  // a loaded simulator may report until the process ends
    return *r;
}
void hostReport(const char* line)
{
    if (line == nullptr)
        return;
    Reports& r = reports();
    std::lock_guard lock(r.mutex);
    // Copies the text, so the back end may reuse its buffer once the call returns.
    r.lines.emplace_back(line);
}

struct Backends {
    std::mutex mutex;
    // Guarded by mutex.
    UsbBackend* testSim = nullptr;
    // Null both before the first attempt and after a failed one; simTried tells the two apart.
    UsbBackend* loadedSim = nullptr;
    bool simTried = false;
    bool realEnabled = true;
};

Backends& backends()
{
    // Never destroyed: a loaded simulator keeps threads and devices until
    // the process ends, and its library must outlive them.
    static Backends* b = new Backends;
    return *b;
}

// Loads the simulator named by PHARNOX_SIM once; the library stays loaded.
UsbBackend* loadSimulator()
{
    // Runs with the Backends mutex held by simBackend(). The entry function must therefore not
    // come back through usbSimBackend() or usbRealDevicesEnabled(), which would lock the same
    // mutex again; the services it is handed do not take it.
    const char* spec = std::getenv("PHARNOX_SIM");
    if (spec == nullptr || *spec == '\0')
        return nullptr;
    SharedLibrary lib = loadBesideModule(kUsbSimLibrary);
    if (!lib) {
        hostReport("PHARNOX_SIM: simulator library not found");
        return nullptr;
    }
    auto entry = lib.function<UsbSimEntryFn>(kUsbSimEntry);
    UsbBackend* bus = entry ? entry(&usbHostServices(), spec) : nullptr;
    if (bus == nullptr) {
        hostReport("PHARNOX_SIM: simulator did not start");
        return nullptr;
    }
    // Reached only once a bus exists. The bus's code lies in the library, so unloading it would
    // leave the returned pointer unusable.
    lib.keepLoaded();
    return bus;
}

UsbBackend* simBackend()
{
    Backends& b = backends();
    std::lock_guard lock(b.mutex);
    // Checked before the load, so a test's bus does not use up the single attempt.
    if (b.testSim != nullptr)
        return b.testSim;
    if (!b.simTried) {
        // Set before the attempt and never cleared: a simulator that fails to load is not tried
        // again in this process, and its report is made once.
        b.simTried = true;
        b.loadedSim = loadSimulator();
    }
    return b.loadedSim;
}

UsbBackend* realBackend()
{
    {
        // The lock ends with this block, so the first libusbBackend() call, which initialises
        // libusb, runs without holding up other users of the record.
        Backends& b = backends();
        std::lock_guard lock(b.mutex);
        if (!b.realEnabled)
            return nullptr;
    }
    return libusbBackend();
}

}  // namespace

void encodeUsbDeviceDescriptor(const UsbDeviceDescriptor& d, std::span<uint8_t, kUsbDeviceDescriptorSize> out)
{
    // Low byte first: 0x1234 at offset 8 puts 0x34 in byte 8 and 0x12 in byte 9.
    auto put16 = [&](size_t at, uint16_t v) {
        out[at] = uint8_t(v);
        out[at + 1] = uint8_t(v >> 8);
    };
    out[0] = d.length;
    out[1] = d.descriptorType;
    put16(2, d.bcdUsb);
    out[4] = d.deviceClass;
    out[5] = d.deviceSubClass;
    out[6] = d.deviceProtocol;
    out[7] = d.maxPacketSize0;
    put16(8, d.idVendor);
    put16(10, d.idProduct);
    put16(12, d.bcdDevice);
    out[14] = d.manufacturerIndex;
    out[15] = d.productIndex;
    out[16] = d.serialNumberIndex;
    out[17] = d.numConfigurations;
}

bool decodeUsbDeviceDescriptor(std::span<const uint8_t> b, UsbDeviceDescriptor* out)
{
    // A descriptor that claims more than 18 bytes is accepted, but only the first 18 are read and
    // out->length keeps the claimed size. On failure *out is untouched.
    if (b.size() < kUsbDeviceDescriptorSize || b[0] < kUsbDeviceDescriptorSize || b[1] != 1)
        return false;
    out->length = b[0];
    out->descriptorType = b[1];
    out->bcdUsb = le16(&b[2]);
    out->deviceClass = b[4];
    out->deviceSubClass = b[5];
    out->deviceProtocol = b[6];
    out->maxPacketSize0 = b[7];
    out->idVendor = le16(&b[8]);
    out->idProduct = le16(&b[10]);
    out->bcdDevice = le16(&b[12]);
    out->manufacturerIndex = b[14];
    out->productIndex = b[15];
    out->serialNumberIndex = b[16];
    out->numConfigurations = b[17];
    return true;
}

void UsbOverlapped::prepare(Event* event)
{
    // The record only borrows the event. With the error at 0 it counts as completed, so result()
    // on a prepared but unsubmitted record returns success and zero bytes at once.
    event_ = event;
    transferred_.store(0, std::memory_order_relaxed);
    error_.store(0, std::memory_order_release);
}

void UsbOverlapped::markPending()
{
    // Has to run before the read is submitted. A fast completion could otherwise set the event
    // first, and the reset here would wipe that signal and leave a waiter blocked.
    transferred_.store(0, std::memory_order_relaxed);
    error_.store(kErrorIoPending, std::memory_order_release);
    if (event_ != nullptr)
        event_->reset();
}

void UsbOverlapped::complete(uint32_t error, uint32_t transferred)
{
    // A completion never reports "still pending".
    if (error == kErrorIoPending)
        error = kErrorGenFailure;
    // The count goes in before the error. The release store below pairs with the acquire load in
    // completed() and result(), so whoever sees the final error also sees its count.
    transferred_.store(transferred, std::memory_order_relaxed);
    error_.store(error, std::memory_order_release);
    if (event_ != nullptr)
        event_->set();
}

uint32_t UsbOverlapped::result(uint32_t* transferred, bool wait) const
{
    // The record decides, not the event: after each wake the error is checked again. Without an
    // event, waiting is a loop that yields. A return of kErrorIoIncomplete leaves *transferred as
    // it was.
    while (!completed()) {
        if (!wait)
            return kErrorIoIncomplete;
        if (event_ != nullptr)
            event_->wait(kInfinite);
        else
            std::this_thread::yield();
    }
    const uint32_t error = error_.load(std::memory_order_acquire);
    if (transferred != nullptr)
        *transferred = transferred_.load(std::memory_order_relaxed);
    return error;
}

const UsbHostServices& usbHostServices()
{
    static const UsbHostServices services{2, &hostSteadyMs, &hostCompleteRead, &hostMarkPending, &hostReport};
    return services;
}

std::vector<std::string> takeUsbBackendReports()
{
    Reports& r = reports();
    std::lock_guard lock(r.mutex);
    // Moves the lines out under the lock, so each one is handed over once.
    return std::exchange(r.lines, {});
}

UsbBackend* usbSimBackend()
{
    return simBackend();
}

bool usbRealDevicesEnabled()
{
    Backends& b = backends();
    std::lock_guard lock(b.mutex);
    return b.realEnabled;
}

void setUsbSimBackendForTest(UsbBackend* backend)
{
    Backends& b = backends();
    std::lock_guard lock(b.mutex);
    // A bus that was already loaded is kept, and passing null brings it back.
    b.testSim = backend;
}

void setUsbRealDevicesEnabledForTest(bool enabled)
{
    Backends& b = backends();
    std::lock_guard lock(b.mutex);
    b.realEnabled = enabled;
}

std::vector<std::string> enumerateUsbDeviceInterfaces(std::string_view interfaceGuid)
{
    std::vector<std::string> paths;
    if (!equalsNoCase(interfaceGuid, kUsbDeviceInterfaceGuid))
        return paths;
    if (UsbBackend* sim = simBackend())
        sim->enumerate(&paths);
    if (UsbBackend* real = realBackend())
        real->enumerate(&paths);
    for (std::string& p : paths) {
        p += '#';
        p += kUsbDeviceInterfaceGuid;
    }
    return paths;
}

uint32_t openUsbDevice(std::string_view path, std::unique_ptr<UsbDevice>* out)
{
    // Closes any device the caller still holds in *out before opening. Reopening the same path
    // through the same pointer thus does not meet its own exclusive hold, and each failure leaves
    // *out null.
    out->reset();
    const std::string_view plain = stripGuidTail(path);
    // The first back end that owns the path has the last word: if its device is absent, its error
    // is returned and the next one is not asked.
    if (UsbBackend* sim = simBackend(); sim != nullptr && sim->owns(plain))
        return sim->open(plain, out);
    if (UsbBackend* real = realBackend(); real != nullptr && real->owns(plain))
        return real->open(plain, out);
    return kErrorFileNotFound;
}

}  // namespace pharnox::plat
