// The frame endpoint of a virtual device at packet level: reads queued on
// bulk IN 0x81 are filled in submission order from the current frame, sent
// as packets of the endpoint's maximum size. A read ends when it is full or
// at a short packet; a frame that is a whole number of packets ends with a
// zero-length packet, which ends the read in progress or, when that read was
// just filled, the next one with 0 bytes.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "platform/usb_backend.h"
#include "sim/usb/frame_bytes.h"

namespace pharnox::sim {

// Not thread-safe: its owner's lock guards it.
class BulkStream {
public:
    explicit BulkStream(const plat::UsbHostServices& host) : host_(host) {}

    // Queues a read. A non-zero failWith ends it with that error when it
    // reaches the front, without taking data.
    void submit(uint8_t* buffer, uint32_t length, plat::UsbOverlapped* overlapped, uint32_t failWith = 0);
    bool hasPendingReads() const { return !reads_.empty(); }
    size_t pendingReads() const { return reads_.size(); }

    // Starts sending a frame (the previous one must be finished). With a
    // short block, read number blockIndex of the frame ends after bytes and
    // the rest of the frame is dropped.
    void startFrame(FrameBytes frame, uint32_t maxPacket,
                    std::optional<std::pair<uint32_t, uint32_t>> shortBlock = std::nullopt);
    bool frameActive() const { return active_; }
    // Drops the rest of the current frame.
    void dropFrame();
    // The buffer of the last finished frame (empty while a frame is being
    // sent), so the next frame can reuse its pages instead of faulting in
    // new ones at every frame.
    FrameBytes takeSpentFrame();

    // Fills and completes reads from the current frame, and completes reads
    // marked to fail, until reads or the frame run out.
    void serve();
    // Completes every pending read with this error.
    void failAll(uint32_t error);

private:
    struct Read {
        uint8_t* buffer;
        uint32_t length;
        uint32_t got;
        plat::UsbOverlapped* overlapped;
        uint32_t failWith;
    };
    void completeFront(uint32_t error);

    const plat::UsbHostServices& host_;
    std::deque<Read> reads_;
    FrameBytes frame_;
    size_t pos_ = 0;
    bool active_ = false;
    bool zlpDue_ = false;
    uint32_t maxPacket_ = 1024;
    uint32_t readsInFrame_ = 0;
    std::optional<std::pair<uint32_t, uint32_t>> shortBlock_;
};

}  // namespace pharnox::sim
