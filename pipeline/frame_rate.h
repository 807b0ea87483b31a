// CFrameRate: counts frames as they arrive and as they are passed on, keeps a
// short time-stamped history of both counts, and answers whether one more
// frame may be passed on under a frames-per-second limit.
//
// Thread-safe for Pass(), SetLimit() and Reset(). CountIn(), CountOut() and
// Check() expect the caller to hold lock() (or to be the only user).
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

namespace pharnox {

class CFrameRate {
public:
    // 151, not 150: with samples merged below 10 ms apart the ring always
    // covers at least 1.5 s, whatever the frame rate.
    static constexpr uint32_t kCapacity = 151;
    // Frames closer than this to the newest sample join that sample.
    static constexpr uint32_t kMergeMs = 10;

    struct Sample {
        uint32_t time;  // steady clock, ms
        int32_t in;
        uint32_t out;
    };

    CFrameRate() = default;
    CFrameRate(const CFrameRate&) = delete;
    CFrameRate& operator=(const CFrameRate&) = delete;

    void Reset();
    void SetLimit(uint32_t fps);
    void CountIn(uint32_t now);
    void CountOut(uint32_t now);
    bool Check(bool force, uint32_t now) const;
    // Takes the steady time, counts the frame in, and counts it out when the
    // limit lets it through.
    bool Pass();

    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }

    // Readers of the history, under lock().
    uint32_t firstTime() const { return firstTime_; }
    int32_t inCount() const { return in_; }
    uint32_t outCount() const { return out_; }
    uint32_t limit() const { return limit_; }
    uint32_t sampleCount() const { return size_; }
    // i = 0 is the oldest sample.
    const Sample& sample(uint32_t i) const { return ring_[(head_ + i) % kCapacity]; }
    void setBypass(bool on) { bypass_ = on ? 1 : 0; }

private:
    void append(uint32_t now);
    const Sample& newest() const { return sample(size_ - 1); }

    uint32_t firstTime_ = 0;  // 0: no frame yet
    int32_t in_ = 0;
    uint32_t out_ = 0;
    std::mutex mutex_;
    std::array<Sample, kCapacity> ring_{};
    uint32_t head_ = 0;  // index of the oldest sample
    uint32_t size_ = 0;
    uint8_t bypass_ = 0;
    uint32_t limit_ = 0;  // frames per second, 0 = none
};

}  // namespace pharnox
