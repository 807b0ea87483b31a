// The hardware-event endpoint of a virtual camera (bulk IN 0x82): messages
// the device produces wait until the host has a read queued, and each read
// takes one message (cut to the read's length).
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "platform/usb_backend.h"

namespace pharnox::sim {

// Not thread-safe: its owner's lock guards it.
class EventPipe {
public:
    explicit EventPipe(const plat::UsbHostServices& host) : host_(host) {}

    void submit(uint8_t* buffer, uint32_t length, plat::UsbOverlapped* overlapped);
    void push(std::vector<uint8_t> message);
    size_t pendingReads() const { return reads_.size(); }
    // Completes every pending read with this error; queued messages stay.
    void failAll(uint32_t error);
    // The host's feed request: the oldest pending read returns at once,
    // with no bytes; false when none was pending.
    bool feed();

private:
    struct Read {
        uint8_t* buffer;
        uint32_t length;
        plat::UsbOverlapped* overlapped;
    };
    void serve();

    const plat::UsbHostServices& host_;
    std::deque<Read> reads_;
    std::deque<std::vector<uint8_t>> messages_;
};

}  // namespace pharnox::sim
