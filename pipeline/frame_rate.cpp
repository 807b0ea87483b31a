// The frame-rate counter and limiter.
#include "pipeline/frame_rate.h"

#include "platform/clock.h"

namespace pharnox {

void CFrameRate::Reset()
{
    // The counts are cleared under the lock too, so that a Reset racing a
    // Pass on another thread never tears them.
    std::lock_guard<std::mutex> guard(mutex_);
    firstTime_ = 0;
    in_ = 0;
    out_ = 0;
    head_ = 0;
    size_ = 0;
}

void CFrameRate::SetLimit(uint32_t fps)
{
    std::lock_guard<std::mutex> guard(mutex_);
    limit_ = fps;
}

void CFrameRate::append(uint32_t now)
{
    const Sample s{now, in_, out_};
    if (size_ < kCapacity) {
        ring_[(head_ + size_) % kCapacity] = s;
        ++size_;
    } else {
        ring_[head_] = s;
        head_ = (head_ + 1) % kCapacity;
    }
}

void CFrameRate::CountIn(uint32_t now)
{
    if (firstTime_ == 0)
        firstTime_ = now;
    ++in_;
    if (size_ > 0 && now - newest().time < kMergeMs)
        return;
    append(now);
}

void CFrameRate::CountOut(uint32_t now)
{
    ++out_;
    if (size_ > 0 && now - newest().time < kMergeMs)
        return;
    append(now);
}

bool CFrameRate::Check(bool force, uint32_t now) const
{
    if (force || bypass_ != 0 || limit_ == 0 || size_ == 0)
        return true;
    // Two frame periods back: 2 s at 1 fps, 200 ms at 10 fps.
    const uint32_t windowStart = now - 2000 / limit_;
    const Sample* ref = &newest();
    for (uint32_t i = 0; i < size_; ++i) {
        const Sample& s = sample(i);
        // "Later than" by signed distance, so the 32-bit clock may wrap.
        if (int32_t(s.time - windowStart) > 0) {
            ref = &s;
            break;
        }
    }
    const uint64_t elapsed = uint64_t(now - ref->time);
    const uint64_t passed = uint64_t(out_ - ref->out);
    return elapsed * limit_ >= passed * 1000;
}

bool CFrameRate::Pass()
{
    const uint32_t now = plat::steadyMs32();
    std::lock_guard<std::mutex> guard(mutex_);
    CountIn(now);
    const bool allowed = Check(false, now);
    if (allowed)
        CountOut(now);
    return allowed;
}

}  // namespace pharnox
