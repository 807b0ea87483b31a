// The frame numbers a network stream accepts: a window around the newest
// number the camera itself sent or reported, so that one forged datagram
// far ahead (or far behind) cannot end delivery or slip into a frame. The
// window moves with the camera, follows the wrap of its 32-bit count and
// its restart from 1 after a flush, and takes a camera that really jumped
// once nothing inside the window has come for a second.
#pragma once

#include <cstdint>

namespace pharnox::net {

class FrameWindow {
public:
    // Frames a number may lie ahead of, or behind, the newest one. A camera
    // is held by the host's credit to a few frames beyond its last report;
    // a report after frames it dropped while the host stalled lies past the
    // reports it sent meanwhile, which arrive before it.
    static constexpr uint32_t kAhead = 1024;
    static constexpr uint32_t kBehind = 1024;
    // 100-microsecond ticks with only numbers outside the window before a
    // report outside it becomes the new reference.
    static constexpr uint64_t kResyncTicks = 10000;

    enum class Verdict {
        Accept,    // in the window
        Refuse,    // outside: drop the datagram
        Restart,   // the count started again (wrap, restart after a flush,
                   // or a camera that jumped): what the engine held of the
                   // old count is given up, then the number is taken
    };

    // A frame number of a data datagram (report false) or of a status
    // report ('A', 'D'). now: ticks.
    Verdict check(uint32_t fno, bool report, uint64_t now);
    // After a flush the camera may count from 1 again.
    void flushed() { flushed_ = true; }

    bool established() const { return have_; }
    uint32_t newest() const { return newest_; }

private:
    bool have_ = false;
    uint32_t newest_ = 0;
    bool flushed_ = false;
    bool refusing_ = false;        // the last number was refused
    uint64_t refusingSince_ = 0;   // the first refusal of this run
};

}  // namespace pharnox::net
