// libusb-1.0 back end: enumeration, exclusive open with interface 0 claimed,
// synchronous control and bulk OUT transfers, asynchronous bulk IN reads
// completed by one event-handling thread, cancel for abort and clear-halt for
// reset.
#include "platform/usb_libusb.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace pharnox::plat {

namespace {

// Reaches real USB devices through libusb: a process-wide backend lists and opens them, and each
// open device runs its own transfers. Control and bulk OUT calls block their caller, while a bulk
// IN read is submitted, entered in the device's in-flight map and finished by a callback on the
// backend's event thread, started at the first successful open. The callback takes the read out of
// the map and completes its overlapped record. A device refers back to its backend, which must
// outlive it, and on destruction it drains its reads before it closes the handle and gives up its
// name.
constexpr char kInstancePrefix[] = "lu-";

// "\\?\usb#vid_xxxx&pid_yyyy#lu-<bus>-<ports>" of a device, or empty.
std::string instanceOf(libusb_device* dev)
{
    // USB allows at most seven ports on the way to a device, so eight entries are enough. Ports 2
    // and 4 on bus 1 give "lu-1-2.4"; a device without port numbers, such as a root hub, gives
    // "lu-1-0".
    uint8_t ports[8];
    const int n = libusb_get_port_numbers(dev, ports, sizeof ports);
    if (n < 0)
        return {};
    std::string s = kInstancePrefix + std::to_string(libusb_get_bus_number(dev)) + "-";
    if (n == 0)
        s += "0";
    for (int i = 0; i < n; ++i) {
        if (i != 0)
            s += '.';
        s += std::to_string(ports[i]);
    }
    return s;
}

std::string pathOf(uint16_t vid, uint16_t pid, const std::string& instance)
{
    // The text takes 26 characters and its terminator, since %04x of a 16-bit value is exactly
    // four digits.
    char head[32];
    std::snprintf(head, sizeof head, "\\\\?\\usb#vid_%04x&pid_%04x#", vid, pid);
    return head + instance;
}

class LibusbBackend;

// One open device. Reads in flight are kept per transfer; the event thread
// completes them.
class LibusbDevice final : public UsbDevice {
public:
    LibusbDevice(LibusbBackend& owner, libusb_device_handle* handle, std::string instance)
        : owner_(owner), handle_(handle), instance_(std::move(instance))
    {
    }
    ~LibusbDevice() override;

    uint32_t getDeviceDescriptor(UsbDeviceDescriptor* out) override;
    uint32_t setPipePolicy(uint8_t pipe, UsbPipePolicy policy, uint32_t value) override;
    uint32_t controlTransfer(const UsbSetupPacket& setup, uint8_t* data, uint32_t* transferred) override;
    uint32_t readPipe(uint8_t pipe, uint8_t* buffer, uint32_t length, UsbOverlapped* overlapped) override;
    uint32_t abortPipe(uint8_t pipe) override;
    uint32_t resetPipe(uint8_t pipe) override;
    uint32_t writePipe(uint8_t pipe, const uint8_t* data, uint32_t length, uint32_t* transferred) override;

private:
    static void LIBUSB_CALL onTransfer(libusb_transfer* transfer);
    uint32_t timeoutOf(uint8_t pipe);

    // Used by the destructor, so the backend must still exist then.
    LibusbBackend& owner_;
    libusb_device_handle* const handle_;
    const std::string instance_;

    std::mutex mutex_;
    // Guarded by mutex_: reads in flight and the pipe time-outs (ms).
    std::map<libusb_transfer*, UsbOverlapped*> inFlight_;
    // A pipe without an entry has no time-out; timeoutOf() answers 0, which libusb also takes as
    // unlimited.
    std::map<uint8_t, uint32_t> timeouts_;
    std::condition_variable drained_;
};

class LibusbBackend final : public UsbBackend {
public:
    explicit LibusbBackend(libusb_context* ctx) : ctx_(ctx) {}
    ~LibusbBackend() override
    {
        if (thread_.joinable()) {
            // The thread must be joined before libusb_exit(), since it handles events on the same
            // context. The interrupt wakes it early; without it the loop would notice stop_ only
            // after its wait of up to 100 ms.
            stop_ = true;
            libusb_interrupt_event_handler(ctx_);
            thread_.join();
        }
        libusb_exit(ctx_);
    }

    void enumerate(std::vector<std::string>* paths) override
    {
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(ctx_, &list);
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device_descriptor d;
            // A device that cannot be described or located is skipped and the rest are still
            // listed. If the listing itself fails, n is negative and the loop does not run.
            if (libusb_get_device_descriptor(list[i], &d) != 0)
                continue;
            const std::string instance = instanceOf(list[i]);
            if (!instance.empty())
                paths->push_back(pathOf(d.idVendor, d.idProduct, instance));
        }
        // The 1 also drops the list's reference to each device.
        if (n >= 0)
            libusb_free_device_list(list, 1);
    }

    bool owns(std::string_view path) const override
    {
        // Expects the path without its GUID tail; with the tail, the last "#" would stand before
        // the GUID and the prefix would not match. Only the form is checked, so a device that has
        // been unplugged is still owned, and open() then answers kErrorFileNotFound.
        const size_t hash = path.rfind('#');
        return hash != std::string_view::npos && path.substr(hash + 1).starts_with(kInstancePrefix);
    }

    uint32_t open(std::string_view path, std::unique_ptr<UsbDevice>* out) override
    {
        const std::string wanted(path);
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(ctx_, &list);
        libusb_device* found = nullptr;
        std::string instance;
        for (ssize_t i = 0; i < n && found == nullptr; ++i) {
            libusb_device_descriptor d;
            if (libusb_get_device_descriptor(list[i], &d) != 0)
                continue;
            const std::string inst = instanceOf(list[i]);
            const std::string p = pathOf(d.idVendor, d.idProduct, inst);
            // The whole path is compared, ids included, so another model plugged into the same
            // port does not match an old path.
            if (!inst.empty() && p.size() == wanted.size() &&
                std::equal(p.begin(), p.end(), wanted.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                })) {
                // The extra reference keeps the device alive when the list is freed below. Each
                // way out after this point has to drop it.
                found = libusb_ref_device(list[i]);
                instance = inst;
            }
        }
        if (n >= 0)
            libusb_free_device_list(list, 1);
        if (found == nullptr)
            return kErrorFileNotFound;

        {
            std::lock_guard lock(mutex_);
            // Answers a second open in this process before libusb is asked. Other processes are
            // kept out by the interface claim further down.
            if (openInstances_.count(instance) != 0) {
                libusb_unref_device(found);
                return kErrorAccessDenied;
            }
        }
        libusb_device_handle* handle = nullptr;
        int rc = libusb_open(found, &handle);
        // The open handle holds its own reference, so this one can go whether or not the open
        // worked.
        libusb_unref_device(found);
        if (rc != 0)
            return win32FromLibusbError(rc);
        // Has to come before the claim, which then detaches a kernel driver bound to the
        // interface; releasing the interface attaches it again. The result is ignored because some
        // platforms do not support this, and the claim below still decides.
        libusb_set_auto_detach_kernel_driver(handle, 1);
        rc = libusb_claim_interface(handle, 0);
        if (rc != 0) {
            // No device object exists yet to close the handle, so it is closed here. A claim held
            // elsewhere gives LIBUSB_ERROR_BUSY, which becomes kErrorAccessDenied.
            libusb_close(handle);
            return win32FromLibusbError(rc);
        }
        {
            std::lock_guard lock(mutex_);
            openInstances_.insert(instance);
        }
        // Must run before the device is handed out: its reads are completed by this thread.
        startEventThread();
        *out = std::make_unique<LibusbDevice>(*this, handle, instance);
        return kErrorSuccess;
    }

    void released(const std::string& instance)
    {
        std::lock_guard lock(mutex_);
        openInstances_.erase(instance);
    }

private:
    void startEventThread()
    {
        // Later opens find the thread running and start no second one.
        std::call_once(threadOnce_, [this] {
            thread_ = std::thread([this] {
                while (!stop_) {
                    // Bounds each wait to 100 ms, so stop_ is looked at regularly even when no
                    // transfer ends.
                    timeval tv{0, 100000};
                    libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
                }
            });
        });
    }

    libusb_context* const ctx_;
    std::mutex mutex_;
    // Guarded by mutex_: instances held open by this process.
    std::set<std::string> openInstances_;
    std::once_flag threadOnce_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

LibusbDevice::~LibusbDevice()
{
    std::unique_lock lock(mutex_);
    // Cancelling only asks for the end; the map empties as the event thread runs onTransfer() for
    // each read.
    for (auto& [transfer, ov] : inFlight_)
        libusb_cancel_transfer(transfer);
    // The wait gives up mutex_, which onTransfer() needs to remove its entry. Closing the handle
    // with reads still in flight would leave libusb writing to the callers' buffers.
    drained_.wait(lock, [this] { return inFlight_.empty(); });
    lock.unlock();
    // The name is given up last. If released() came first, another open() could pass the check and
    // then fail on the interface still claimed here.
    libusb_release_interface(handle_, 0);
    libusb_close(handle_);
    owner_.released(instance_);
}

uint32_t LibusbDevice::timeoutOf(uint8_t pipe)
{
    std::lock_guard lock(mutex_);
    auto it = timeouts_.find(pipe);
    return it == timeouts_.end() ? 0 : it->second;
}

uint32_t LibusbDevice::getDeviceDescriptor(UsbDeviceDescriptor* out)
{
    // libusb answers this from the descriptor it has cached, with the words already in host order,
    // so no byte swapping is needed.
    libusb_device_descriptor d;
    const int rc = libusb_get_device_descriptor(libusb_get_device(handle_), &d);
    if (rc != 0)
        return win32FromLibusbError(rc);
    out->length = d.bLength;
    out->descriptorType = d.bDescriptorType;
    out->bcdUsb = d.bcdUSB;
    out->deviceClass = d.bDeviceClass;
    out->deviceSubClass = d.bDeviceSubClass;
    out->deviceProtocol = d.bDeviceProtocol;
    out->maxPacketSize0 = d.bMaxPacketSize0;
    out->idVendor = d.idVendor;
    out->idProduct = d.idProduct;
    out->bcdDevice = d.bcdDevice;
    out->manufacturerIndex = d.iManufacturer;
    out->productIndex = d.iProduct;
    out->serialNumberIndex = d.iSerialNumber;
    out->numConfigurations = d.bNumConfigurations;
    return kErrorSuccess;
}

uint32_t LibusbDevice::setPipePolicy(uint8_t pipe, UsbPipePolicy policy, uint32_t value)
{
    if (policy == UsbPipePolicy::TransferTimeout) {
        std::lock_guard lock(mutex_);
        // Applies to transfers started afterwards; a read in flight keeps the time-out it was
        // submitted with.
        timeouts_[pipe] = value;
    }
    // Reads already go to the device as they are (the RawIo behaviour).
    return kErrorSuccess;
}

uint32_t LibusbDevice::controlTransfer(const UsbSetupPacket& setup, uint8_t* data, uint32_t* transferred)
{
    if (transferred != nullptr)
        *transferred = 0;
    // A request without a data stage may pass null. The check comes after the count is zeroed, so
    // a refused call also reports zero bytes.
    if (setup.length != 0 && data == nullptr)
        return kErrorInvalidParameter;
    const int rc = libusb_control_transfer(handle_, setup.requestType, setup.request, setup.value, setup.index,
                                           data, setup.length, timeoutOf(0));
    // A result of zero or more is the number of data bytes moved, which may be fewer than
    // setup.length for an IN transfer.
    if (rc < 0)
        return win32FromLibusbError(rc);
    if (transferred != nullptr)
        *transferred = uint32_t(rc);
    return kErrorSuccess;
}

void LIBUSB_CALL LibusbDevice::onTransfer(libusb_transfer* transfer)
{
    auto* self = static_cast<LibusbDevice*>(transfer->user_data);
    const uint32_t error = win32FromLibusbTransferStatus(transfer->status);
    const uint32_t count = transfer->actual_length > 0 ? uint32_t(transfer->actual_length) : 0;
    // Held until the function returns, so the destructor cannot see the map empty and destroy the
    // device before the record is completed and the notification sent.
    std::lock_guard lock(self->mutex_);
    // The entry is there because readPipe() inserts it before submitting and removes it itself
    // only when the submission fails, in which case this callback does not run.
    auto it = self->inFlight_.find(transfer);
    UsbOverlapped* ov = it->second;
    self->inFlight_.erase(it);
    libusb_free_transfer(transfer);
    ov->complete(error, count);
    self->drained_.notify_all();
}

uint32_t LibusbDevice::readPipe(uint8_t pipe, uint8_t* buffer, uint32_t length, UsbOverlapped* overlapped)
{
    // Only IN pipes, those with bit 7 set such as 0x81, can be read. libusb takes the length as an
    // int, hence the upper limit.
    if ((pipe & 0x80) == 0 || overlapped == nullptr || (length != 0 && buffer == nullptr) || length > INT32_MAX)
        return kErrorInvalidParameter;
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (transfer == nullptr)
        return kErrorNotEnoughMemory;
    // Fetched before the lock below: timeoutOf() takes the same mutex, which is not recursive.
    const uint32_t timeout = timeoutOf(pipe);
    libusb_fill_bulk_transfer(transfer, handle_, pipe, buffer, int(length), &LibusbDevice::onTransfer, this,
                              timeout);
    // Held across the submission, so a read that ends at once waits in onTransfer() until this
    // function is done with the map, and abortPipe() sees the read either not at all or fully
    // submitted.
    std::lock_guard lock(mutex_);
    overlapped->markPending();
    inFlight_[transfer] = overlapped;
    const int rc = libusb_submit_transfer(transfer);
    if (rc != 0) {
        inFlight_.erase(transfer);
        libusb_free_transfer(transfer);
        const uint32_t error = win32FromLibusbError(rc);
        // No callback follows a failed submission, so the record is completed here; otherwise it
        // would stay pending and a waiter would never wake.
        overlapped->complete(error, 0);
        return error;
    }
    return kErrorIoPending;
}

uint32_t LibusbDevice::abortPipe(uint8_t pipe)
{
    std::lock_guard lock(mutex_);
    for (auto& [transfer, ov] : inFlight_) {
        // The endpoint carries the direction bit as pipe does, so 0x81 does not touch endpoint 1
        // OUT. The lock keeps onTransfer() from freeing a transfer while it is being cancelled.
        // The call returns before the reads have ended; their records report that later.
        if (transfer->endpoint == pipe)
            libusb_cancel_transfer(transfer);
    }
    return kErrorSuccess;
}

uint32_t LibusbDevice::resetPipe(uint8_t pipe)
{
    const int rc = libusb_clear_halt(handle_, pipe);
    return rc == 0 ? kErrorSuccess : win32FromLibusbError(rc);
}

uint32_t LibusbDevice::writePipe(uint8_t pipe, const uint8_t* data, uint32_t length, uint32_t* transferred)
{
    if (transferred != nullptr)
        *transferred = 0;
    if ((pipe & 0x80) != 0 || (length != 0 && data == nullptr) || length > INT32_MAX)
        return kErrorInvalidParameter;
    int done = 0;
    // libusb takes a non-const buffer for both directions; OUT only reads it.
    const int rc = libusb_bulk_transfer(handle_, pipe, const_cast<uint8_t*>(data), int(length), &done,
                                        timeoutOf(pipe));
    // Set on failure too, because a write that times out may already have sent part of the data.
    if (transferred != nullptr)
        *transferred = done > 0 ? uint32_t(done) : 0;
    return rc == 0 ? kErrorSuccess : win32FromLibusbError(rc);
}

}  // namespace

uint32_t win32FromLibusbError(int error)
{
    switch (error) {
    case LIBUSB_SUCCESS:
        return kErrorSuccess;
    case LIBUSB_ERROR_TIMEOUT:
        return kErrorSemTimeout;
    case LIBUSB_ERROR_NO_DEVICE:
        return kErrorBadCommand;
    // Missing permission and an interface claimed by someone else give the same answer, the one
    // open() also uses for a device this process already holds.
    case LIBUSB_ERROR_ACCESS:
    case LIBUSB_ERROR_BUSY:
        return kErrorAccessDenied;
    case LIBUSB_ERROR_NOT_FOUND:
        return kErrorFileNotFound;
    case LIBUSB_ERROR_INVALID_PARAM:
        return kErrorInvalidParameter;
    case LIBUSB_ERROR_NO_MEM:
        return kErrorNotEnoughMemory;
    case LIBUSB_ERROR_INTERRUPTED:
        return kErrorOperationAborted;
    // A stalled endpoint, LIBUSB_ERROR_PIPE, ends up here with the general I/O errors.
    default:
        return kErrorGenFailure;
    }
}

uint32_t win32FromLibusbTransferStatus(int status)
{
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
        return kErrorSuccess;
    // This is how reads ended by abortPipe() or by the destructor report themselves.
    case LIBUSB_TRANSFER_CANCELLED:
        return kErrorOperationAborted;
    case LIBUSB_TRANSFER_TIMED_OUT:
        return kErrorSemTimeout;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return kErrorBadCommand;
    default:  // stall, overflow, error
        return kErrorGenFailure;
    }
}

UsbBackend* libusbBackend()
{
    // Initialised once, even with several first callers. A failed libusb_init() is remembered as
    // null, so later calls do not try again. The backend is never deleted, so devices can refer to
    // it until the process ends.
    static LibusbBackend* backend = []() -> LibusbBackend* {
        libusb_context* ctx = nullptr;
        if (libusb_init(&ctx) != 0)
            return nullptr;
        return new LibusbBackend(ctx);
    }();
    return backend;
}

}  // namespace pharnox::plat
