// One PCIe card's register channel and the request protocol spoken over it:
// request packets written at a fixed offset, an acknowledge word polled at
// another, the answer read from a third. PciBase is shared by reference
// between the device map, the camera records and open camera objects; it
// owns the channel from discovery until the library unloads.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "genicam/tl_port.h"
#include "platform/device_files.h"
#include "pharnox.h"

namespace pharnox {

// Offsets of the register channel.
inline constexpr uint64_t kPciResponseArea = 0x00000;
inline constexpr uint64_t kPciReadAck = 0x06000;
inline constexpr uint64_t kPciRequestArea = 0x10000;
inline constexpr uint64_t kPciWriteAck = 0x16000;
// The answer area ends at the read acknowledge word and the request area at
// the write acknowledge word: one request moves at most this many bytes.
inline constexpr size_t kPciMaxRead = kPciReadAck - kPciResponseArea - 16;
inline constexpr size_t kPciMaxWrite = kPciWriteAck - kPciRequestArea - 24;
// Driver control codes: version text, flush of the stream channel.
inline constexpr uint32_t kPciIoctlVersion = 0x220004;
inline constexpr uint32_t kPciIoctlFlush = 0x220024;
inline constexpr uint32_t kPciTimeoutMs = 50;
inline constexpr HRESULT kHrTimeout = HRESULT(0x8001011F);

// The 16-bit one's-complement checksum over big-endian words (an odd tail
// padded with a zero byte).
uint16_t PciChecksum(const uint8_t* bytes, size_t n);

// Request packets, all fields big-endian.
struct PciPkt {
    static constexpr size_t kReadBytes = 28;
    // A memory read of length bytes at address with request id.
    static std::array<uint8_t, kReadBytes> read(uint32_t address, uint16_t length, uint16_t id);
    // A memory write: 24 + n bytes written to out (room for kPciMaxWrite + 24).
    static size_t write(uint8_t* out, uint32_t address, const void* data, size_t n, uint16_t id);
    // The vendor stream command (14 start, 12 stop) and the transfer mode.
    static std::array<uint8_t, 28> stream(uint8_t command);
    static std::array<uint8_t, 28> mode(uint8_t link, uint8_t bits, uint32_t tap);
};

// The card's open semaphore (initial count 1): whoever holds it owns the
// card. Taken without waiting by the hot-plug poll, with a deadline by an
// open.
class PciSemaphore {
public:
    bool tryTake();
    // Spins, yields, then sleeps in short steps until the deadline.
    bool take(uint32_t timeoutMs);
    void give() { count_.fetch_add(1, std::memory_order_release); }
    int count() const { return count_.load(std::memory_order_acquire); }

private:
    std::atomic<int> count_{1};
};

class PciBase {
public:
    PciBase(std::string id, std::string path, std::unique_ptr<plat::DeviceFile> user);
    virtual ~PciBase();
    PciBase(const PciBase&) = delete;
    PciBase& operator=(const PciBase&) = delete;

    const std::string& id() const { return id_; }
    const std::string& path() const { return path_; }
    PciSemaphore& semaphore() { return semaphore_; }
    std::mutex& channelMutex() { return channelMutex_; }

    // ---- Unlocked: the caller holds the channel mutex ------------------------
    // The request id (0 to 65535) or a failure.
    HRESULT SendReadRequest(uint32_t address, uint16_t length);
    // 0 once the word at offset reads 0xAAAA and id; kHrTimeout after
    // timeoutMs; a read failure at once.
    HRESULT WaitAck(uint16_t id, uint64_t offset, uint32_t timeoutMs);
    // One memory read into data: the answer's byte count (header included).
    // An answer without all n bytes is 0x800700EA and leaves data untouched.
    HRESULT ReadMem(uint64_t address, void* data, size_t n, uint32_t timeoutMs);
    HRESULT WriteMem(uint64_t address, const void* data, size_t n);

    // ---- Locked: one request under the channel mutex ---------------------------
    HRESULT ReadPort(uint64_t address, void* data, size_t n, uint32_t timeoutMs);
    HRESULT WritePort(uint64_t address, const void* data, size_t n);
    // The vendor packets: the stream command and the transfer mode. They use
    // the request area as every request does, so they take the mutex too.
    HRESULT WriteFPGA(uint8_t command);
    HRESULT WriteMode(uint8_t link, uint8_t bits, uint32_t tap);

    // Ports for node maps: the length is the caller's on success.
    TLPort readPort();
    TLPort writePort();

    // The request counter (tests).
    uint32_t requestCounter() const { return counter_; }
    void setRequestCounterForTest(uint32_t value) { counter_ = value; }

private:
    HRESULT writeRequest(const void* packet, size_t n);
    HRESULT writeVendor(const std::array<uint8_t, 28>& packet);

    const std::string id_;
    const std::string path_;
    const std::unique_ptr<plat::DeviceFile> user_;
    uint32_t counter_ = 0;   // guarded by channelMutex_
    std::mutex channelMutex_;
    PciSemaphore semaphore_;
};

}  // namespace pharnox
