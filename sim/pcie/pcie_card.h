// A simulated PCIe camera card: the register channel ("\user") that answers
// the library's request packets from a register space holding the camera's
// description and the registers of the GenICam camera fixture, and the
// stream channel ("\c2h_0") that yields one whole frame per read once the
// stream command arrived (in trigger mode, one per software trigger's frame,
// as the simulated GenTL camera does). The packet codec here is written
// apart from the library's, so a fault in one is not mirrored by the other.
//
// SimPcieBus is the device-file back end the library uses in place of the
// card's driver: tests install it directly; PHARNOX_SIM "<profile>@pcie"
// items start one from libpharnox_sim.so.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device_file_backend.h"
#include "sim/gentl/soft_trigger.h"

namespace pharnox::sim::pcie {

inline constexpr uint64_t kManifestPointer = 0x01D0;
inline constexpr uint64_t kResponseArea = 0x0;
inline constexpr uint64_t kReadAck = 0x6000;
inline constexpr uint64_t kRequestArea = 0x10000;
inline constexpr uint64_t kWriteAck = 0x16000;
inline constexpr uint32_t kIoctlVersion = 0x220004;
inline constexpr uint32_t kIoctlFlush = 0x220024;

// What a register-channel answer read does wrong.
enum class AnswerFault { None, Short, Zero, Fail };
// What a stream read does wrong.
enum class FrameFault { None, Short, Zero, Fail, Gone };   // Gone: the card was removed

struct CardSpec {
    std::string model = "PNX-PCIE";   // DeviceModelName and ClsName
    std::string serial = "PCIE0001";
    std::string userName;
    uint32_t width = 64;
    uint32_t height = 48;
    std::string xml;                  // empty: the camera fixture
    bool plainXml = false;            // the file is the text itself, not a zip
    std::vector<uint8_t> file;        // non-empty: served as the file instead
    uint64_t manifestAddress = 0x8000;
    uint64_t fileAddress = 0x100000;
    int64_t sizeField = -1;           // the manifest's size field (-1: the file's)
};

struct VendorPacket {
    std::vector<uint8_t> bytes;
};

class SimPcieCard {
public:
    explicit SimPcieCard(const CardSpec& spec);

    // ---- Knobs ------------------------------------------------------------
    void setPresent(bool present) { present_ = present; }   // absent: no acks
    void setAckDelayMs(uint32_t ms) { ackDelayMs_ = ms; }
    void setWrongAckIds(bool wrong) { wrongAckIds_ = wrong; }
    void setAnswerFault(AnswerFault f) { answerFault_ = f; }
    void setFrameFault(FrameFault f) { frameFault_ = f; }
    void setStreamOpenFails(bool fails) { streamOpenFails_ = fails; }
    void setFrameIntervalMs(uint32_t ms) { frameIntervalMs_ = ms; }
    void setVersionText(const std::string& text);
    // Unreadable: reads within the description file are never acknowledged.
    void setFileReadable(bool readable) { fileReadable_ = readable; }

    // ---- What happened ------------------------------------------------------
    uint32_t requests() const { return requests_; }
    uint32_t badChecksums() const { return badChecksums_; }
    std::vector<VendorPacket> vendorPackets() const;
    // Every memory write: (address, bytes).
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> writes() const;
    uint32_t reg32(uint64_t address) const;   // little-endian, as the camera keeps them
    void poke(uint64_t address, const void* data, size_t n);
    bool streaming() const { return streaming_; }
    uint32_t flushes() const { return flushes_; }
    uint64_t framesRead() const { return frames_; }
    bool streamOpen() const { return streamOpen_; }
    // The bytes one frame has at the programmed size and format.
    size_t frameBytes() const;

    // ---- Channels (the bus calls these) ---------------------------------------
    int64_t userWrite(uint64_t offset, const void* data, size_t n);
    int64_t userRead(uint64_t offset, void* data, size_t n);
    int64_t control(uint32_t code, void* out, size_t outLength);
    int openStream();
    void closeStream();
    int64_t streamRead(void* data, size_t n);

private:
    using Clock = std::chrono::steady_clock;
    void request(const uint8_t* p, size_t n);
    void ack(uint64_t at, uint16_t id);
    void readMemory(uint64_t address, void* data, size_t n) const;
    uint32_t reg32Locked(uint64_t address) const;
    void serveDescription(const CardSpec& spec);

    mutable std::mutex mutex_;
    std::condition_variable streamWake_;
    std::map<uint64_t, uint8_t> memory_;   // sparse; unset bytes read as zero
    SoftTrigger trigger_;                  // frames software triggers release
    std::vector<uint8_t> file_;            // the description file, at fileAddress_
    uint64_t fileAddress_ = 0;
    uint8_t response_[0x6000] = {};
    struct Ack {
        uint32_t word = 0;
        Clock::time_point visible{};
    } readAck_, writeAck_;
    std::vector<VendorPacket> vendor_;
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> writes_;
    std::string version_ = "pnxdma 1.0.0";
    std::atomic<bool> present_{true};
    std::atomic<bool> fileReadable_{true};
    std::atomic<uint32_t> ackDelayMs_{0};
    std::atomic<bool> wrongAckIds_{false};
    std::atomic<AnswerFault> answerFault_{AnswerFault::None};
    std::atomic<FrameFault> frameFault_{FrameFault::None};
    std::atomic<bool> streamOpenFails_{false};
    std::atomic<uint32_t> frameIntervalMs_{0};
    std::atomic<uint32_t> requests_{0};
    std::atomic<uint32_t> badChecksums_{0};
    std::atomic<bool> streaming_{false};
    std::atomic<bool> streamOpen_{false};
    std::atomic<uint32_t> flushes_{0};
    std::atomic<uint64_t> frames_{0};
    Clock::time_point nextFrame_{};
};

class SimPcieBus final : public plat::DeviceFileBackend {
public:
    SimPcieBus() = default;
    // Registers a card under path exactly as given (its interface path,
    // without a channel suffix) and lists it from now on.
    SimPcieCard& addCard(const std::string& path, const CardSpec& spec = {});
    // Listed or not; an unlisted card's files still open while it exists.
    void setListed(const std::string& path, bool listed);
    SimPcieCard* card(const std::string& path);

    void enumerate(std::string_view guid, std::vector<std::string>* paths) override;
    int open(std::string_view path, std::unique_ptr<plat::DeviceChannel>* out) override;

private:
    struct Entry {
        std::string path;
        std::unique_ptr<SimPcieCard> card;
        bool listed = true;
    };
    std::mutex mutex_;
    std::vector<Entry> cards_;
};

// The interface path a simulated card gets from a number: the form the
// driver publishes, "\\?\pci#ven_1e5a&dev_c0de&subsys_0000abcd&rev_01#4&nnnn&0&0008#{guid}".
std::string cardPath(uint32_t n);

}  // namespace pharnox::sim::pcie
