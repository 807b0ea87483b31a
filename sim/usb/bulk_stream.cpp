// Packet-level serving of queued reads from the current frame.
#include "sim/usb/bulk_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace pharnox::sim {

void BulkStream::submit(uint8_t* buffer, uint32_t length, plat::UsbOverlapped* overlapped, uint32_t failWith)
{
    host_.markPending(overlapped);
    reads_.push_back({buffer, length, 0, overlapped, failWith});
}

void BulkStream::startFrame(FrameBytes frame, uint32_t maxPacket,
                            std::optional<std::pair<uint32_t, uint32_t>> shortBlock)
{
    frame_ = std::move(frame);
    pos_ = 0;
    active_ = true;
    zlpDue_ = false;
    maxPacket_ = maxPacket;
    readsInFrame_ = 0;
    shortBlock_ = shortBlock;
}

void BulkStream::dropFrame()
{
    active_ = false;
    zlpDue_ = false;
    pos_ = 0;
}

FrameBytes BulkStream::takeSpentFrame()
{
    if (active_)
        return {};
    return std::exchange(frame_, {});
}

void BulkStream::completeFront(uint32_t error)
{
    Read r = reads_.front();
    reads_.pop_front();
    host_.completeRead(r.overlapped, error, r.got);
}

void BulkStream::serve()
{
    while (!reads_.empty()) {
        Read& r = reads_.front();
        if (r.failWith != 0) {
            completeFront(r.failWith);
            continue;
        }
        if (!active_)
            return;
        if (zlpDue_) {
            // The zero-length packet that ends a frame of whole packets.
            dropFrame();
            completeFront(0);
            continue;
        }
        // A short block: this read of the frame ends early, and so does the
        // frame.
        if (shortBlock_ && shortBlock_->first == readsInFrame_) {
            const uint32_t n = uint32_t(std::min<size_t>({shortBlock_->second, r.length, frame_.size() - pos_}));
            std::memcpy(r.buffer, frame_.data() + pos_, n);
            r.got = n;
            dropFrame();
            completeFront(0);
            continue;
        }
        bool frameEnds = false;
        uint32_t error = 0;
        while (r.got < r.length) {
            const uint32_t packet = uint32_t(std::min<size_t>(maxPacket_, frame_.size() - pos_));
            if (r.got + packet > r.length) {
                // The device sends more than the read can take: an overflow,
                // which costs the frame.
                const uint32_t n = r.length - r.got;
                std::memcpy(r.buffer + r.got, frame_.data() + pos_, n);
                r.got += n;
                error = plat::kErrorGenFailure;
                frameEnds = true;
                break;
            }
            if (packet != 0)
                std::memcpy(r.buffer + r.got, frame_.data() + pos_, packet);
            r.got += packet;
            pos_ += packet;
            if (packet < maxPacket_) {  // short or zero-length packet
                frameEnds = true;
                break;
            }
            if (pos_ == frame_.size()) {
                // Whole packets to the end: a zero-length packet follows; it
                // ends this read unless the read is already full.
                if (r.got < r.length)
                    frameEnds = true;
                else
                    zlpDue_ = true;
                break;
            }
        }
        ++readsInFrame_;
        if (frameEnds)
            dropFrame();
        completeFront(error);
    }
}

void BulkStream::failAll(uint32_t error)
{
    while (!reads_.empty())
        completeFront(error);
}

}  // namespace pharnox::sim
