// Bit-depth flips while capturing, through the exported interface: a
// simulated TAMRIK V3 colour camera at its full 5440 x 3648 sensor streams
// in pull mode (an application thread pulls every image it is told of)
// while the benchmark thread flips PHARNOX_OPTION_BITDEPTH between 8 bits
// and the deepest format, PHARNOX_FLIPS times (default 6); each flip
// restarts the capture and rebuilds the pipeline. BitDepthFlip/setters:0
// flips alone, BitDepthFlip/setters:2 with two threads calling image setters
// in a loop all the while (put_Contrast, put_BlackBalance, put_Gamma,
// put_LevelRange, get_Contrast), as a user dragging two sliders would.
//
// Reported: the mean and longest flip ("flip_mean_ms", "flip_max_ms"), the
// flips that returned ("flips"), the setter calls per second of all setter
// threads ("setter_calls_per_s") and the mean flip over one memcpy of the
// output frame ("x_memcpy"). A flip that has not returned after 120 s stops
// the setters so that the run ends; "setters_stopped" then says 1 and the
// run reports an error.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "pharnox.h"
#include "sdk/open_device_table.h"

namespace pharnox {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kGiveUp = std::chrono::seconds(120);
constexpr int32_t kFullWidth = 5440;
constexpr int32_t kFullHeight = 3648;

double msSince(Clock::time_point t0, Clock::time_point t1)
{
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

unsigned flipCount()
{
    if (bench::smokeRun())
        return 1;
    const char* v = std::getenv("PHARNOX_FLIPS");
    const unsigned n = v != nullptr ? unsigned(std::strtoul(v, nullptr, 10)) : 0;
    return n != 0 ? n : 6;
}

// The simulated camera, attached once per process; its id, empty when it
// was not listed.
std::string cameraId()
{
    static const std::string id = [] {
        ::setenv("PHARNOX_SIM", "TAMRIKCV3", 1);
        // What the shared library's start-up does, for this program that
        // links the library's code directly.
        createOpenDeviceTable();
        std::vector<PharnoxDeviceV2> list(PHARNOX_MAX_DEVICES);
        const unsigned n = Pharnox_EnumV2(list.data());
        for (unsigned k = 0; k < n; ++k)
            if (std::string(list[k].displayname).find("PHARNOXAC") != std::string::npos)
                return std::string(list[k].id);
        return std::string();
    }();
    return id;
}

// Pulls every image the camera announces, on a thread of its own, as an
// application would.
class Puller {
public:
    explicit Puller(HPharnox h) : h_(h), buffer_(size_t(kFullWidth) * kFullHeight * 8), thread_([this] { run(); }) {}
    ~Puller()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    static void onEvent(uint32_t code, void* ctx)
    {
        auto* self = static_cast<Puller*>(ctx);
        if (code != PHARNOX_EVENT_IMAGE)
            return;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            ++self->announced_;
        }
        self->changed_.notify_all();
    }
    // Waits (up to 20 s) for an image announced after this call.
    bool nextImage()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const uint64_t before = announced_;
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return announced_ > before; });
    }

private:
    void run()
    {
        uint64_t pulled = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return done_ || announced_ > pulled; });
                if (done_)
                    return;
                pulled = announced_;
            }
            PharnoxFrameInfoV4 info{};
            while (Pharnox_PullImageV4(h_, buffer_.data(), 0, 0, 0, &info) == S_OK) {
            }
        }
    }

    HPharnox h_;
    std::vector<uint8_t> buffer_;
    std::mutex mutex_;  // guards the two below
    std::condition_variable changed_;
    uint64_t announced_ = 0;
    bool done_ = false;
    std::thread thread_;
};

// A slider-dragging thread: image setters and a getter in a loop until told
// to stop.
void dragSliders(HPharnox h, unsigned seed, const std::atomic<bool>& stop, std::atomic<uint64_t>& calls)
{
    for (unsigned i = seed; !stop.load(std::memory_order_relaxed); ++i) {
        Pharnox_put_Contrast(h, int32_t(i % 100) - 50);
        const uint16_t level[3] = {uint16_t(i % 8), uint16_t(i % 8), uint16_t(i % 8)};
        Pharnox_put_BlackBalance(h, level);
        Pharnox_put_Gamma(h, int32_t(80 + i % 60));
        const uint16_t low[4] = {uint16_t(i % 10), uint16_t(i % 10), uint16_t(i % 10), uint16_t(i % 10)};
        const uint16_t high[4] = {uint16_t(255 - i % 10), uint16_t(255 - i % 10), uint16_t(255 - i % 10),
                                  uint16_t(255 - i % 10)};
        Pharnox_put_LevelRange(h, low, high);
        int32_t contrast = 0;
        Pharnox_get_Contrast(h, &contrast);
        calls.fetch_add(5, std::memory_order_relaxed);
    }
}

void BitDepthFlip(benchmark::State& state)
{
    const std::string id = cameraId();
    if (id.empty()) {
        state.SkipWithError("camera not listed");
        return;
    }
    const int setterThreads = int(state.range(0));
    const unsigned flips = flipCount();
    HPharnox h = Pharnox_Open(id.c_str());
    if (h == nullptr) {
        state.SkipWithError("open failed");
        return;
    }
    // Automatic exposure off: the simulated camera draws its scene anew for
    // every exposure it is given.
    Pharnox_put_AutoExpoEnable(h, 0);
    std::vector<double> times;
    std::atomic<uint64_t> calls{0};
    bool stopped = false, flowing = true;
    double setterSeconds = 0;
    {
        Puller puller(h);
        if (FAILED(Pharnox_StartPullModeWithCallback(h, &Puller::onEvent, &puller)) || !puller.nextImage()) {
            Pharnox_Stop(h);
            Pharnox_Close(h);
            state.SkipWithError("no image after the start");
            return;
        }
        int32_t depth = 0;
        Pharnox_get_Option(h, PHARNOX_OPTION_BITDEPTH, &depth);
        for (auto _ : state) {
            std::atomic<bool> stop{false};
            std::vector<std::thread> setters;
            const auto settersFrom = Clock::now();
            for (int t = 0; t < setterThreads; ++t)
                setters.emplace_back(dragSliders, h, unsigned(t) * 37, std::cref(stop), std::ref(calls));
            // Stops the setters when a flip has not returned in time.
            std::mutex watchMutex;
            std::condition_variable watchChanged;
            bool flipping = false, watchDone = false;
            Clock::time_point flipFrom;
            std::thread watchdog([&] {
                std::unique_lock<std::mutex> lock(watchMutex);
                while (!watchDone) {
                    if (flipping && Clock::now() - flipFrom >= kGiveUp) {
                        stop = true;
                        stopped = true;
                        return;
                    }
                    if (flipping)
                        watchChanged.wait_until(lock, flipFrom + kGiveUp);
                    else
                        watchChanged.wait(lock);
                }
            });
            for (unsigned f = 0; f < flips; ++f) {
                depth = depth != 0 ? 0 : 1;
                {
                    std::lock_guard<std::mutex> lock(watchMutex);
                    flipping = true;
                    flipFrom = Clock::now();
                }
                watchChanged.notify_all();
                const HRESULT hr = Pharnox_put_Option(h, PHARNOX_OPTION_BITDEPTH, depth);
                const auto end = Clock::now();
                {
                    std::lock_guard<std::mutex> lock(watchMutex);
                    flipping = false;
                }
                watchChanged.notify_all();
                if (FAILED(hr))
                    break;
                times.push_back(msSince(flipFrom, end));
                // The next flip comes once the capture runs again.
                flowing = flowing && puller.nextImage();
            }
            {
                std::lock_guard<std::mutex> lock(watchMutex);
                watchDone = true;
            }
            watchChanged.notify_all();
            watchdog.join();
            stop = true;
            for (std::thread& t : setters)
                t.join();
            setterSeconds += std::chrono::duration<double>(Clock::now() - settersFrom).count();
        }
        Pharnox_Stop(h);
    }
    Pharnox_Close(h);

    double sum = 0, longest = 0;
    for (double t : times) {
        sum += t;
        longest = std::max(longest, t);
    }
    const double mean = times.empty() ? 0 : sum / double(times.size());
    state.SetIterationTime(mean / 1000.0);
    state.counters["flip_mean_ms"] = mean;
    state.counters["flip_max_ms"] = longest;
    state.counters["flips"] = double(times.size());
    state.counters["setter_calls_per_s"] = setterSeconds > 0 ? double(calls.load()) / setterSeconds : 0;
    state.counters["setters_stopped"] = stopped ? 1 : 0;
    const double copy = bench::memcpySeconds(size_t(kFullWidth) * kFullHeight * 3) * 1000.0;
    state.counters["memcpy_ms"] = copy;
    state.counters["x_memcpy"] = mean / copy;
    if (times.size() != flips)
        state.SkipWithError("a flip failed");
    else if (stopped)
        state.SkipWithError("a flip waited for the setters to stop");
    else if (!flowing)
        state.SkipWithError("no image after a flip");
}

BENCHMARK(BitDepthFlip)
    ->ArgName("setters")
    ->Arg(0)
    ->Arg(2)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pharnox
