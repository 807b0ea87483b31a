// What the threads of the many-threads program share with each other and
// with the library's callbacks: the faults found, the geometry images are
// taken in, the hand-over between the start-and-stop thread and the
// geometry thread, the one-shot balances under way, and the callbacks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <map>
#include <mutex>
#include <string>

#include "pharnox.h"

namespace pharnox_many_threads {

// Bytes per pixel of each output format (PHARNOX_OPTION_RGB 0 to 5).
constexpr std::array<uint32_t, 6> kFormatBytes = {3, 6, 4, 1, 2, 8};

// What went wrong, from any thread (the library's callbacks too): how often
// each kind of fault came, with the first example of it.
class Failures {
public:
    void add(const std::string& kind, const std::string& example = {})
    {
        std::lock_guard lock(mutex_);
        Entry& e = entries_[kind];
        if (e.times++ == 0)
            e.example = example;
    }
    // Records an answer that is not one of `allowed`; true when it is.
    bool answer(const std::string& call, HRESULT hr, std::initializer_list<HRESULT> allowed)
    {
        if (std::find(allowed.begin(), allowed.end(), hr) != allowed.end())
            return true;
        char text[32];
        std::snprintf(text, sizeof text, " answered 0x%08x", unsigned(hr));
        add(call + text);
        return false;
    }
    void report()
    {
        std::lock_guard lock(mutex_);
        for (const auto& [kind, e] : entries_)
            ADD_FAILURE() << kind << " (" << e.times << " times)" << (e.example.empty() ? "" : ", first: ")
                          << e.example;
    }

private:
    struct Entry {
        int times = 0;
        std::string example;
    };
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;  // guarded by mutex_
};

// The preview size and output format the images of a capture are taken in,
// as the geometry thread last set them, published under a sequence number
// that is odd while a change is under way. A reader takes a snapshot before
// its call and trusts it for an image the call returned only when no change
// began or ended meanwhile: the camera is stopped for each change, and a
// stop drops the images not yet pulled.
class Geometry {
public:
    struct Snapshot {
        uint32_t seq = 1;
        int32_t width = 0, height = 0, format = 0;
    };
    void beginChange() { ++seq_; }
    void set(int32_t width, int32_t height, int32_t format)
    {
        width_ = width;
        height_ = height;
        format_ = format;
    }
    void endChange() { ++seq_; }
    Snapshot read() const
    {
        Snapshot s;
        s.seq = seq_;
        s.width = width_;
        s.height = height_;
        s.format = format_;
        return s;
    }
    bool unchangedSince(const Snapshot& s) const { return s.seq % 2 == 0 && seq_ == s.seq; }

private:
    std::atomic<uint32_t> seq_{0};
    std::atomic<int32_t> width_{0}, height_{0}, format_{0};
};

// An image fits the preview size it was taken in (a region of interest
// makes it smaller, with an even width and height); "" when it does, else
// what is wrong.
inline std::string misfit(uint32_t width, uint32_t height, const Geometry::Snapshot& g)
{
    if (width >= 8 && height >= 8 && width <= uint32_t(g.width) && height <= uint32_t(g.height) && width % 2 == 0 &&
        height % 2 == 0)
        return {};
    char text[96];
    std::snprintf(text, sizeof text, "%u x %u taken at %d x %d", width, height, g.width, g.height);
    return text;
}

// Lets the geometry thread act while the start-and-stop thread holds the
// capture where it wants it: stopped (after a stop, before the next start)
// or running (after a start, before the next stop).
class HandOff {
public:
    enum class Phase { Stopped, Running };

    // Geometry thread: waits for the capture to be in `phase` and held
    // there until release(); false once the run is over.
    bool acquire(Phase phase)
    {
        std::unique_lock lock(mutex_);
        wanted_ = phase;
        asking_ = true;
        changed_.wait(lock, [&] { return granted_ || over_; });
        asking_ = false;
        return granted_;
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        granted_ = false;
        changed_.notify_all();
    }
    // Start-and-stop thread, with the capture in `phase`: when the geometry
    // thread waits for that, lets it act and waits until it is done.
    void offer(Phase phase)
    {
        std::unique_lock lock(mutex_);
        if (!asking_ || wanted_ != phase || over_)
            return;
        granted_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !granted_; });
    }
    void end()
    {
        std::lock_guard lock(mutex_);
        over_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Phase wanted_ = Phase::Stopped;  // guarded by mutex_, as the three below
    bool asking_ = false;
    bool granted_ = false;
    bool over_ = false;
};

// A one-shot balance's requests and the results it delivered. A value the
// one-shot writes reads back as set only if none was on its way when it was
// set and none came before it was read.
class OneShot {
public:
    static constexpr uint32_t kOnItsWay = std::numeric_limits<uint32_t>::max();

    // Counts the request before it is made, so that its result cannot come
    // first; a refused request is taken back. One thread makes requests.
    template <typename Call> HRESULT request(Call call)
    {
        ++asked_;
        const HRESULT hr = call();
        if (hr != S_OK)
            --asked_;
        return hr;
    }
    void delivered() { ++done_; }
    // The results so far, or kOnItsWay while one may still come.
    uint32_t settled() const
    {
        const uint32_t asked = asked_, done = done_;
        return done >= asked ? done : kOnItsWay;
    }
    bool stillSettled(uint32_t before) const { return before != kOnItsWay && done_ == before; }

private:
    std::atomic<uint32_t> asked_{0}, done_{0};
};

// What the callbacks see; they run on the library's threads.
struct Receiver {
    std::atomic<uint32_t> images{0};
    std::atomic<uint32_t> stills{0};
    std::atomic<uint32_t> frames{0};
    std::atomic<uint32_t> framesFitted{0};  // pushed images checked against their size
    std::atomic<uint32_t> errors{0};
    std::atomic<uint32_t> lastError{0};  // the last error event's code (0: an empty frame)
    std::atomic<uint32_t> histograms{0}, processCalls{0}, demosaicCalls{0}, chromeCalls{0};
    OneShot whiteBalance, levelRange;
    std::mutex imageMutex;
    std::condition_variable imageCame;
    uint32_t imagesCome = 0;  // guarded by imageMutex
    HPharnox h = nullptr;
    bool mono = false;
    const Geometry* geometry = nullptr;
    Failures* failures = nullptr;
    // Stills come at the still resolution, which may be larger than the
    // preview size they are taken at.
    int32_t stillWidth = 0, stillHeight = 0;

    static Receiver& of(void* ctx) { return *static_cast<Receiver*>(ctx); }

    // Waits until an image comes (pushed, or announced for a pull) or
    // `limit` has passed.
    void waitForImage(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(imageMutex);
        const uint32_t seen = imagesCome;
        imageCame.wait_for(lock, limit, [&] { return imagesCome != seen; });
    }
    uint32_t imagesSoFar()
    {
        std::lock_guard lock(imageMutex);
        return imagesCome;
    }
    // Waits until `count` images have come in all; false after `limit`.
    bool waitForImages(uint32_t count, std::chrono::milliseconds limit)
    {
        std::unique_lock lock(imageMutex);
        return imageCame.wait_for(lock, limit, [&] { return imagesCome >= count; });
    }
    void imageHasCome()
    {
        {
            std::lock_guard lock(imageMutex);
            ++imagesCome;
        }
        imageCame.notify_all();
    }

    static void onEvent(uint32_t code, void* ctx)
    {
        Receiver& self = of(ctx);
        if (code == PHARNOX_EVENT_IMAGE) {
            ++self.images;
            self.imageHasCome();
        } else if (code == PHARNOX_EVENT_STILLIMAGE)
            ++self.stills;
        else if (code == PHARNOX_EVENT_LEVELRANGE)
            self.levelRange.delivered();
        else if (code >= 0x80 && code < 0x4000) {
            self.lastError = code;
            ++self.errors;
        }
    }
    // Push mode: the image must fit the size it was taken in and hold all
    // of its bytes; also asks the size the application would size its
    // buffers from, on the pipeline thread.
    static void onFrame(const void* data, const PharnoxFrameInfoV4* info, int32_t still, void* ctx)
    {
        Receiver& self = of(ctx);
        if (data == nullptr || info == nullptr) {
            ++self.errors;
            return;
        }
        ++self.frames;
        self.imageHasCome();
        Geometry::Snapshot g = self.geometry->read();
        if (self.geometry->unchangedSince(g)) {
            ++self.framesFitted;
            if (still != 0) {
                g.width = std::max(g.width, self.stillWidth);
                g.height = std::max(g.height, self.stillHeight);
            }
            if (const std::string wrong = misfit(info->width, info->height, g); !wrong.empty()) {
                self.failures->add("a pushed image does not fit its preview size", wrong);
            } else {
                // Rows padded to 4 bytes; the last byte must be the image's.
                const uint32_t bytes = kFormatBytes[size_t(g.format)];
                const size_t row = size_t(info->width) * bytes;
                const size_t pitch = (row + 3) / 4 * 4;
                const auto* p = static_cast<const uint8_t*>(data);
                volatile uint8_t touched = p[0];
                touched = p[pitch * (info->height - 1) + row - 1];
                (void)touched;
            }
        }
        int32_t w = 0, h = 0;
        Pharnox_get_FinalSize(self.h, &w, &h);
    }

    static void onHistogram(const float* luma, const float* red, const float* green, const float* blue, void* ctx)
    {
        Receiver& self = of(ctx);
        ++self.histograms;
        for (const float* bins : {luma, red, green, blue}) {
            if (bins == nullptr) {
                self.failures->add("a histogram without one of its blocks");
                return;
            }
            for (int i = 0; i < 256; ++i) {
                if (!std::isfinite(bins[i]) || bins[i] < 0) {
                    self.failures->add("a histogram bin is not a share", std::to_string(bins[i]));
                    return;
                }
            }
        }
    }
    static void onHistogramV2(const uint32_t* bins, uint32_t depth, void* ctx)
    {
        Receiver& self = of(ctx);
        ++self.histograms;
        const uint32_t bits = depth & 0x7FFF;
        if (bins == nullptr || bits < 8 || bits > 16) {
            self.failures->add("a whole-number histogram of no depth", std::to_string(depth));
            return;
        }
        const size_t n = size_t((depth & 0x8000) != 0 ? 1 : 3) << bits;
        volatile uint32_t last = bins[n - 1];
        (void)last;
    }
    static void onTempTint(int32_t temp, int32_t tint, void* ctx)
    {
        Receiver& self = of(ctx);
        if (temp < 2000 || temp > 15000 || tint < 200 || tint > 2500)
            self.failures->add("white balance gave a temperature or tint out of range",
                               std::to_string(temp) + ", " + std::to_string(tint));
        self.whiteBalance.delivered();
    }
    static void onWbGains(const int32_t gain[3], void* ctx)
    {
        Receiver& self = of(ctx);
        for (int c = 0; c < 3; ++c) {
            if (gain[c] < -127 || gain[c] > 127)
                self.failures->add("white balance gave a gain out of range", std::to_string(gain[c]));
        }
        self.whiteBalance.delivered();
    }
    static void onBlackLevels(const uint16_t level[3], void* ctx)
    {
        Receiver& self = of(ctx);
        if (self.mono && (level[0] != level[1] || level[1] != level[2]))
            self.failures->add("black balance gave a mono camera three levels");
    }
    static void onProcess(char stage, uint8_t still, uint32_t fourcc, int32_t width, int32_t height, void* data,
                          uint8_t format, void* ctx)
    {
        Receiver& self = of(ctx);
        (void)still, (void)fourcc, (void)format;
        ++self.processCalls;
        if ((stage != 'F' && stage != 'B' && stage != 'D') || width <= 0 || height <= 0 || data == nullptr)
            self.failures->add("a process callback of no stage or image", std::string(1, stage));
    }
    // Leaves the output as it is: the images' content is not looked at.
    static void onDemosaic(uint32_t fourcc, int32_t width, int32_t height, void* input, void* output,
                           uint8_t bitdepth, void* ctx)
    {
        Receiver& self = of(ctx);
        (void)fourcc;
        ++self.demosaicCalls;
        if (width <= 0 || height <= 0 || input == nullptr || output == nullptr || bitdepth < 8 || bitdepth > 16)
            self.failures->add("a demosaic callback of no image", std::to_string(bitdepth));
    }
    static void onChrome(void* ctx) { ++of(ctx).chromeCalls; }
};

}  // namespace pharnox_many_threads
