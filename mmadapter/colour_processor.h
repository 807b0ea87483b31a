// The colour worker pool: turns interleaved blue-green-red(-x) frames into
// one plane per call (a colour channel, or grey), splitting images above
// 999,999 pixels into bands of whole 64-byte destination blocks, one band
// per worker. Smaller images, and a pool of one, run on the caller's thread.
//
// Thread-safe: conversions are serialized; the workers touch only their own
// band.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

// A queue that many threads push onto and one pops from, waiting.
template <class T>
class WorkQueue {
public:
    void push(T value)
    {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(value));
        }
        ready_.notify_one();
    }
    T pop()
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !items_.empty(); });
        return take();
    }
    // Waits at most `timeout`; nothing when none arrived.
    std::optional<T> pop(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, timeout, [this] { return !items_.empty(); }))
            return std::nullopt;
        return take();
    }

private:
    T take()
    {
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }

    std::mutex mutex_;  // guards items_
    std::condition_variable ready_;
    std::deque<T> items_;
};

class ColourProcessor {
public:
    // One contiguous piece of the destination, in samples.
    struct Band {
        size_t offset = 0;
        size_t size = 0;
    };

    // What a finished job reports: the conversion it belongs to and its
    // worker.
    struct Done {
        uint64_t conversion = 0;
        uint64_t id = 0;
    };

    struct Terminate {};
    template <class S>
    struct Deinterleave {
        uint64_t conversion;
        uint64_t id;
        const S* source;
        size_t sourceLength;
        S* destination;
        size_t count;
        size_t stride;
        size_t channel;
    };
    template <class S>
    struct RGBToMono {
        uint64_t conversion;
        uint64_t id;
        const S* source;
        size_t sourceLength;
        S* destination;
        size_t count;
        size_t stride;
    };
    using Job = std::variant<Terminate, Deinterleave<uint8_t>, Deinterleave<uint16_t>, RGBToMono<uint8_t>,
                             RGBToMono<uint16_t>>;

    static constexpr size_t kLargestUnsplit = 999'999;
    static constexpr std::chrono::milliseconds kReplyTimeout{10'000};

    // count below 1 counts as 1. `replyTimeout`: how long a conversion waits
    // for each worker's reply.
    explicit ColourProcessor(int count, std::chrono::milliseconds replyTimeout = kReplyTimeout);
    // Ends and joins the workers, after any late ones have finished.
    ~ColourProcessor();
    ColourProcessor(const ColourProcessor&) = delete;
    ColourProcessor& operator=(const ColourProcessor&) = delete;

    int workerCount() const { return count_; }
    void setReplyTimeout(std::chrono::milliseconds timeout)
    {
        std::lock_guard lock(conversionMutex_);
        replyTimeout_ = timeout;
    }
    // Worker threads running (0 for a pool of one).
    size_t threadCount() const { return workers_.size(); }

    // destination[i] = source[channel + i * stride], i < count.
    void deinterleave(const uint8_t* source, uint8_t* destination, size_t count, size_t stride, size_t channel);
    void deinterleave(const uint16_t* source, uint16_t* destination, size_t count, size_t stride, size_t channel);
    // destination[i] = G * 0.59 + B * 0.11 + R * 0.3 of pixel i, truncated.
    void rgbToMono(const uint8_t* source, uint8_t* destination, size_t count, size_t stride);
    void rgbToMono(const uint16_t* source, uint16_t* destination, size_t count, size_t stride);

    // Returns once no worker of an earlier, timed-out conversion still
    // writes; before the buffers they write are resized or freed.
    void settle();

    // The bands `count` samples of `bytesPerSample` split into for
    // `workers`.
    static std::vector<Band> bands(size_t count, size_t bytesPerSample, size_t workers);

private:
    template <class S>
    void deinterleaveSamplesOf(const S* source, S* destination, size_t count, size_t stride, size_t channel);
    template <class S>
    void monoSamplesOf(const S* source, S* destination, size_t count, size_t stride);
    template <class MakeJob>
    void run(size_t count, size_t bytesPerSample, const char* failure, MakeJob makeJob);
    void settleLocked();
    void workerLoop(size_t index);

    int count_;
    std::vector<std::shared_ptr<WorkQueue<Job>>> queues_;
    std::shared_ptr<WorkQueue<Done>> completions_ = std::make_shared<WorkQueue<Done>>();
    std::vector<std::thread> workers_;

    std::mutex conversionMutex_;  // guards the fields below, and one conversion at a time
    std::chrono::milliseconds replyTimeout_;
    uint64_t conversion_ = 0;
    // Jobs of timed-out conversions whose reply has not come.
    size_t late_ = 0;
};
