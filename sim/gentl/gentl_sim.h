// The control surface of the simulated GenTL producer. A test loads the
// producer file with dlopen (the same path the library loads, so both reach
// one instance), calls the control entry and drives the returned object:
// interfaces, devices that come and go, port contents, faults per function
// and call, and what the stream does with the buffers it is lent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pharnox::sim {

enum class GentlPortKind { Interface, DeviceModule, Remote };

struct GentlDeviceSpec {
    std::string id;          // the producer's device id
    std::string model;       // DeviceModelName and ClsName
    std::string serial;      // DeviceID
    std::string userName;    // DeviceUserID
    uint32_t width = 64;
    uint32_t height = 64;
    bool heldElsewhere = false;  // held by another process from the start
    // The camera's document; empty: the camera fixture. A document of its
    // own keeps the fixture's register layout for what the generator reads
    // (gentl_docs.h).
    std::string xml;
};

// What the stream's generator does wrong, from the next frame on.
struct GentlStreamFaults {
    bool neverDeliver = false;     // keeps every buffer it takes
    bool foreignPointer = false;   // posts a private pointer it was never lent
    bool nullHandle = false;       // posts a null buffer handle
    bool repeatPointer = false;    // posts every buffer twice
    uint32_t incompleteEvery = 0;  // flags every n-th buffer incomplete (0: none)
    // EventGetData waits until a buffer is posted or EventKill ends the
    // wait, whatever time-out it was given.
    bool waitIgnoresTimeout = false;
    bool fullRender = false;       // writes every byte, not only the header
    uint32_t intervalUs = 0;       // between frames (0: as fast as buffers come back)
};

struct GentlWrite {
    GentlPortKind kind;
    std::string owner;   // interface or device id
    uint64_t address;
    std::vector<uint8_t> bytes;
};

// Thread-safe; every call takes the producer's lock.
class GentlSim {
public:
    // Back to no interface, no device, no fault, counts cleared.
    virtual void reset() = 0;
    virtual void addInterface(const std::string& id, const std::string& tltype) = 0;
    // Listed from the interface's next device-list update.
    virtual void addDevice(const std::string& iface, const GentlDeviceSpec& spec) = 0;
    // Unlisted from the next update; a stream of it fails at once.
    virtual void removeDevice(const std::string& id) = 0;
    // Held exclusively by another process: every open answers -1004.
    virtual void holdElsewhere(const std::string& id, bool held) = 0;

    // The call-th call (from 1; 0 every call) of function returns code.
    virtual void failCall(const std::string& function, uint32_t call, int32_t code) = 0;
    // The call-th call (0 every call) of function reports size bytes done.
    virtual void reportSize(const std::string& function, uint32_t call, size_t size) = 0;
    virtual uint32_t calls(const std::string& function) const = 0;
    // A lying producer: the count function (TLGetNumInterfaces,
    // IFGetNumDevices) reports instead of the true one.
    virtual void reportCount(const std::string& function, uint32_t count) = 0;
    // A producer whose function never returns: calls of it block until
    // hang is cleared (EventGetData: whatever its time-out, and EventKill
    // does not end the wait).
    virtual void hangCall(const std::string& function, bool hang) = 0;
    // The call-th call (from 1; 0 every call) of function succeeds without
    // the handle it should give (DSAnnounceBuffer: a null buffer handle).
    virtual void nullHandle(const std::string& function, uint32_t call) = 0;
    // Every call in order, with its main arguments ("DSQueueBuffer 0x...").
    virtual std::vector<std::string> callLog() const = 0;

    virtual void setUrl(GentlPortKind kind, const std::string& owner, const std::string& url) = 0;
    virtual void poke(GentlPortKind kind, const std::string& owner, uint64_t address,
                      const std::vector<uint8_t>& bytes) = 0;
    virtual std::vector<GentlWrite> writes() const = 0;
    // The handle a test hands to the library's port functions.
    virtual void* portHandle(GentlPortKind kind, const std::string& owner) = 0;

    virtual void setPayloadSize(uint64_t bytes) = 0;
    virtual void setStreamFaults(const GentlStreamFaults& faults) = 0;
    // Frames the generator has posted.
    virtual uint64_t framesPosted() const = 0;
    virtual bool generatorRunning() const = 0;

protected:
    ~GentlSim() = default;
};

// The producer's control entry.
using GentlSimEntry = GentlSim* (*)();
inline constexpr char kGentlSimEntry[] = "pharnox_gentl_sim";

}  // namespace pharnox::sim
