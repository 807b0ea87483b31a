// Serving queued hardware-event reads from the device's message queue.
#include "sim/usb/event_pipe.h"

#include <algorithm>
#include <cstring>

namespace pharnox::sim {

// Pairs queued host reads with queued device messages, oldest with oldest. Both submit and push
// append to their own deque and then run the same matching loop, so reads and messages do not wait
// side by side. Failing or feeding reads completes them without using up a message.
void EventPipe::submit(uint8_t* buffer, uint32_t length, plat::UsbOverlapped* overlapped)
{
    host_.markPending(overlapped);
    reads_.push_back({buffer, length, overlapped});
    serve();
}

void EventPipe::push(std::vector<uint8_t> message)
{
    messages_.push_back(std::move(message));
    serve();
}

void EventPipe::failAll(uint32_t error)
{
    while (!reads_.empty()) {
        const Read r = reads_.front();
        reads_.pop_front();
        host_.completeRead(r.overlapped, error, 0);
    }
}

bool EventPipe::feed()
{
    if (reads_.empty())
        return false;
    const Read r = reads_.front();
    reads_.pop_front();
    host_.completeRead(r.overlapped, 0, 0);
    return true;
}

void EventPipe::serve()
{
    while (!reads_.empty() && !messages_.empty()) {
        const Read r = reads_.front();
        reads_.pop_front();
        const std::vector<uint8_t> message = std::move(messages_.front());
        messages_.pop_front();
        const uint32_t n = std::min<uint32_t>(r.length, uint32_t(message.size()));
        // An empty message still uses up a read and completes it with 0 bytes; the copy is skipped
        // because data() may then be null.
        if (n != 0)
            std::memcpy(r.buffer, message.data(), n);
        host_.completeRead(r.overlapped, 0, n);
    }
}

}  // namespace pharnox::sim
