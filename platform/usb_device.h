// WinUSB-shaped access to USB devices: device-interface enumeration with
// Windows-shaped paths, exclusive open by path, the device descriptor, pipe
// policies, synchronous control transfers, overlapped bulk IN reads that
// complete in submission order, pipe abort and reset, and synchronous bulk
// OUT. Results are the original platform's error numbers
// (platform/win_error.h): 0 is success.
//
// Real devices are reached through libusb-1.0; a simulated bus
// (platform/usb_backend.h) joins when PHARNOX_SIM names devices or a test
// installs one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_error.h"

namespace pharnox::plat {

class Event;

// The USB device interface class every device path of this layer ends with.
inline constexpr char kUsbDeviceInterfaceGuid[] = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

// What a read that is still running answers when asked without waiting.
inline constexpr uint32_t kErrorIoIncomplete = 996;

// bmRequestType of the vendor requests to the device.
inline constexpr uint8_t kUsbVendorIn = 0xC0;
inline constexpr uint8_t kUsbVendorOut = 0x40;

// The 8-byte setup packet of a control transfer; length is the data stage.
// Bit 7 of requestType gives the direction (set: device to host).
struct UsbSetupPacket {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;

    bool isIn() const { return (requestType & 0x80) != 0; }
};

// The standard 18-byte device descriptor.
inline constexpr size_t kUsbDeviceDescriptorSize = 18;
struct UsbDeviceDescriptor {
    uint8_t length = 18;
    uint8_t descriptorType = 1;
    uint16_t bcdUsb = 0;
    uint8_t deviceClass = 0;
    uint8_t deviceSubClass = 0;
    uint8_t deviceProtocol = 0;
    uint8_t maxPacketSize0 = 0;
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    uint16_t bcdDevice = 0;  // the device revision
    uint8_t manufacturerIndex = 0;
    uint8_t productIndex = 0;
    uint8_t serialNumberIndex = 0;
    uint8_t numConfigurations = 0;
};
// Wire form (little-endian words) and back; parsing needs all 18 bytes.
void encodeUsbDeviceDescriptor(const UsbDeviceDescriptor& d, std::span<uint8_t, kUsbDeviceDescriptorSize> out);
bool decodeUsbDeviceDescriptor(std::span<const uint8_t> bytes, UsbDeviceDescriptor* out);

// Pipe policies the library sets. TransferTimeout (milliseconds, 0 = none)
// on pipe 0 bounds every control transfer; RawIo on an IN pipe sends reads
// to the device as they are, which is how every read behaves here.
enum class UsbPipePolicy { TransferTimeout, RawIo };

// The record of one overlapped read (the OVERLAPPED of the original
// platform). The caller owns it and the read's buffer; both must stay alive
// until the read has completed, which abortPipe() or closing the device
// brings about. Submitting resets the attached manual-reset event; the
// completion stores the error and the byte count, then sets the event.
class UsbOverlapped {
public:
    UsbOverlapped() = default;
    UsbOverlapped(const UsbOverlapped&) = delete;
    UsbOverlapped& operator=(const UsbOverlapped&) = delete;

    // Clears the record and attaches the event signalled at completion.
    void prepare(Event* event);
    Event* event() const { return event_; }

    // The read's outcome: kErrorIoIncomplete while it runs (wait false), else
    // its error (0 success, 995 aborted, ...) with the bytes it delivered.
    // With wait true, blocks on the event until the read has completed.
    uint32_t result(uint32_t* transferred, bool wait) const;
    bool completed() const { return error_.load(std::memory_order_acquire) != kErrorIoPending; }

    // For back ends: marks the read submitted (the event is reset) and later
    // completed (the event is set). Each submission completes exactly once.
    void markPending();
    void complete(uint32_t error, uint32_t transferred);

private:
    Event* event_ = nullptr;
    std::atomic<uint32_t> transferred_{0};
    std::atomic<uint32_t> error_{0};
};

// One open device: the WinUSB interface handle of this system, held
// exclusively until the object is destroyed. Thread-safe: control transfers
// may come from any thread while one reader owns each IN pipe. Destruction
// aborts the reads still pending and waits until each has completed.
class UsbDevice {
public:
    virtual ~UsbDevice() = default;

    virtual uint32_t getDeviceDescriptor(UsbDeviceDescriptor* out) = 0;
    virtual uint32_t setPipePolicy(uint8_t pipe, UsbPipePolicy policy, uint32_t value) = 0;

    // Synchronous. An IN transfer may deliver fewer bytes than asked; the
    // count comes back in transferred (may be null). Errors: 121 time-out,
    // 31 stall or device failure, 22 or 31 once the device is gone.
    virtual uint32_t controlTransfer(const UsbSetupPacket& setup, uint8_t* data, uint32_t* transferred) = 0;

    // Starts a read of up to length bytes on IN pipe (0x80 | endpoint).
    // Returns 997 (pending) or 0 (already complete); the outcome is in the
    // overlapped record either way. Anything else is an error, and then the
    // read was never started. Reads queued on one pipe complete in the order
    // they were submitted; a read ends when length bytes have arrived or at a
    // short or zero-length packet (zero bytes is success).
    virtual uint32_t readPipe(uint8_t pipe, uint8_t* buffer, uint32_t length, UsbOverlapped* overlapped) = 0;

    // Ends every pending read of the pipe with 995.
    virtual uint32_t abortPipe(uint8_t pipe) = 0;
    // Clears a halt of the pipe; a device that is gone answers 22 or 31.
    virtual uint32_t resetPipe(uint8_t pipe) = 0;
    // Synchronous bulk OUT write.
    virtual uint32_t writePipe(uint8_t pipe, const uint8_t* data, uint32_t length, uint32_t* transferred) = 0;
};

// Paths of the present devices that offer the given interface class (GUID
// text in braces, any case): "\\?\usb#vid_xxxx&pid_yyyy#<instance>#{guid}",
// lower-case hex. Never fails: a back end that cannot answer adds nothing.
std::vector<std::string> enumerateUsbDeviceInterfaces(std::string_view interfaceGuid);

// Opens the device of an interface path (with or without its "#{guid}"
// tail) for exclusive use. 2: no such device; 5: held by someone else
// (this process or another); other errors as the back end reports them.
uint32_t openUsbDevice(std::string_view path, std::unique_ptr<UsbDevice>* out);

}  // namespace pharnox::plat
