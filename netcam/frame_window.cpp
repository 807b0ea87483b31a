// The window of frame numbers a network stream accepts.
#include "netcam/frame_window.h"

namespace pharnox::net {

FrameWindow::Verdict FrameWindow::check(uint32_t fno, bool report, uint64_t now)
{
    // 0 is the report of a camera that has sent nothing yet; it is behind
    // every frame, so it changes nothing.
    if (fno == 0)
        return Verdict::Accept;
    if (!have_) {
        have_ = true;
        newest_ = fno;
        refusing_ = false;
        return Verdict::Accept;
    }
    // Distance in the camera's 32-bit count, across its wrap.
    const int64_t d = int64_t(int32_t(fno - newest_));
    if (d >= -int64_t(kBehind) && d <= int64_t(kAhead)) {
        refusing_ = false;
        if (d <= 0)
            return Verdict::Accept;
        const bool wrapped = fno < newest_;
        newest_ = fno;
        flushed_ = false;
        return wrapped ? Verdict::Restart : Verdict::Accept;
    }
    // A camera that counts from 1 again after a flush.
    if (flushed_ && fno <= kAhead && fno < newest_) {
        flushed_ = false;
        newest_ = fno;
        refusing_ = false;
        return Verdict::Restart;
    }
    if (!refusing_) {
        refusing_ = true;
        refusingSince_ = now;
        return Verdict::Refuse;
    }
    // Nothing but numbers outside the window for a while: the camera itself
    // moved (a reboot, lost reports). Its report is the new reference.
    if (report && now >= refusingSince_ + kResyncTicks) {
        newest_ = fno;
        flushed_ = false;
        refusing_ = false;
        return Verdict::Restart;
    }
    return Verdict::Refuse;
}

}  // namespace pharnox::net
