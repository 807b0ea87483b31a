// Six application threads share one handle for a while, through the public
// interface alone, on a USB, a network and a GenTL camera: one starts and
// stops (pull and push mode), one flips the trigger mode and triggers, one
// snaps and pulls stills, one pulls images, one changes exposure, region,
// speed, automatic exposure, pauses and flushes, and one asks the camera's
// settings. Every answer must be one its call may give; the camera must
// stream afterwards, and a close under four endless waits must return and
// end each of them with E_UNEXPECTED. Built with ThreadSanitizer this is
// the program that finds data races between those paths.
//
// PHARNOX_MANY_THREADS_SECONDS sets how long the six threads run (2 s by
// default; a soak run gives minutes).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pharnox.h"

namespace pharnox_many_threads {
namespace {

constexpr HRESULT kBusy = HRESULT(0x800700AA);
constexpr uint32_t kForever = 0xFFFFFFFFu;
constexpr int32_t kVideoMode = 0;
constexpr int32_t kSoftwareTrigger = 1;
constexpr int kWaiters = 4;

std::chrono::milliseconds runTime()
{
    const char* text = std::getenv("PHARNOX_MANY_THREADS_SECONDS");
    const double seconds = text != nullptr ? std::atof(text) : 0.0;
    return std::chrono::milliseconds(seconds > 0 ? int64_t(seconds * 1000) : 2000);
}

// One camera the program runs on: how to find it in the device list, and
// which transport to enable first.
struct CameraCase {
    const char* label;
    enum class Transport { Usb, Net, Gentl } transport;
    const char* modelName;  // the model's name, for USB cameras
};

std::ostream& operator<<(std::ostream& out, const CameraCase& c)
{
    return out << c.label;
}

// Waits for the device list to hold a camera `match` accepts; its id.
std::string findCamera(const std::function<bool(const PharnoxDeviceV2&)>& match)
{
    std::vector<PharnoxDeviceV2> devices(PHARNOX_MAX_DEVICES);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        const unsigned n = Pharnox_EnumV2(devices.data());
        for (unsigned i = 0; i < n; ++i) {
            if (match(devices[i]))
                return devices[i].id;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return {};
}

// What the callbacks see; they run on the library's threads.
struct Receiver {
    std::atomic<uint32_t> images{0};
    std::atomic<uint32_t> stills{0};
    std::atomic<uint32_t> frames{0};
    std::atomic<uint32_t> errors{0};
    std::atomic<uint32_t> lastError{0};  // the last error event's code (0: an empty frame)
    HPharnox h = nullptr;

    static void onEvent(uint32_t code, void* ctx)
    {
        auto* self = static_cast<Receiver*>(ctx);
        if (code == PHARNOX_EVENT_IMAGE)
            ++self->images;
        else if (code == PHARNOX_EVENT_STILLIMAGE)
            ++self->stills;
        else if (code >= 0x80 && code < 0x4000) {
            self->lastError = code;
            ++self->errors;
        }
    }
    // Push mode: also asks the size the application would size its
    // buffers from, on the pipeline thread.
    static void onFrame(const void* data, const PharnoxFrameInfoV4* info, int32_t still, void* ctx)
    {
        auto* self = static_cast<Receiver*>(ctx);
        (void)still;
        if (data == nullptr || info == nullptr) {
            ++self->errors;
            return;
        }
        ++self->frames;
        int32_t w = 0, h = 0;
        Pharnox_get_FinalSize(self->h, &w, &h);
    }
};

// One call of the chaos, the answers it may give, and whether any
// non-negative count is also one.
struct Op {
    const char* name;
    std::function<HRESULT(std::mt19937&)> call;
    std::set<HRESULT> answers;
    bool count = false;
};

class ManyThreadsTest : public ::testing::TestWithParam<CameraCase> {
protected:
    void SetUp() override
    {
        // Network cameras only on the loopback adapter.
        ::setenv("PHARNOX_NET_LOOPBACK", "1", 1);
        const CameraCase& c = GetParam();
        if (c.transport == CameraCase::Transport::Net) {
            ASSERT_GE(Pharnox_GigeEnable(nullptr, nullptr), 0);
        } else if (c.transport == CameraCase::Transport::Gentl) {
            const std::string producer = std::string(PHARNOX_GENTL_SIM_DIR) + "/pharnox_gentl_full.cti";
            const char* producers[] = {producer.c_str(), nullptr};
            ASSERT_GE(Pharnox_CtiEnable(nullptr, nullptr, producers), 0);
        }
        id_ = findCamera([&c](const PharnoxDeviceV2& d) {
            switch (c.transport) {
            case CameraCase::Transport::Gentl:
                return d.id[0] == '^';
            case CameraCase::Transport::Net:
                return d.id[0] == '~';
            case CameraCase::Transport::Usb:
                break;
            }
            return d.model != nullptr && std::string(d.model->name) == c.modelName;
        });
        ASSERT_FALSE(id_.empty()) << "no " << c.label << " camera listed";
        h_ = Pharnox_Open(id_.c_str());
        ASSERT_NE(h_, nullptr) << id_;
        receiver_.h = h_;
        // Room for the largest image of any resolution, in 32 bits a pixel
        // and turned (the pulls ask for 24).
        const HRESULT n = Pharnox_get_ResolutionNumber(h_);
        ASSERT_GT(n, 0);
        for (uint32_t i = 0; i < uint32_t(n); ++i) {
            int32_t w = 0, h = 0;
            ASSERT_EQ(Pharnox_get_Resolution(h_, i, &w, &h), S_OK);
            imageBytes_ = std::max(imageBytes_, size_t(w + 4) * size_t(h + 4) * 4);
        }
        uint32_t res = 0;
        ASSERT_EQ(Pharnox_get_eSize(h_, &res), S_OK);
        ASSERT_EQ(Pharnox_get_Resolution(h_, res, &width_, &height_), S_OK);
        Pharnox_get_ExpTimeRange(h_, &minExpo_, &maxExpo_, &defExpo_);
    }
    void TearDown() override
    {
        if (h_ != nullptr) {
            Pharnox_Stop(h_);
            Pharnox_Close(h_);
        }
    }

    HRESULT startPull() { return Pharnox_StartPullModeWithCallback(h_, &Receiver::onEvent, &receiver_); }
    HRESULT startPush()
    {
        return Pharnox_StartPushModeV4(h_, &Receiver::onFrame, &receiver_, &Receiver::onEvent, &receiver_);
    }
    // Exposure values the pulls keep up with: at most 20 ms.
    uint32_t someExposure(std::mt19937& rng) const
    {
        const uint32_t hi = std::max(minExpo_, std::min(maxExpo_, 20000u));
        return minExpo_ + uint32_t(rng() % (uint64_t(hi - minExpo_) + 1));
    }
    // A region inside the live size, or the whole frame (all zero).
    HRESULT someRoi(std::mt19937& rng)
    {
        if (rng() % 4 == 0)
            return Pharnox_put_Roi(h_, 0, 0, 0, 0);
        const uint32_t w = std::max<uint32_t>(64, uint32_t(width_) / (1 + rng() % 4)) & ~15u;
        const uint32_t h = std::max<uint32_t>(64, uint32_t(height_) / (1 + rng() % 4)) & ~15u;
        const uint32_t x = (uint32_t(rng()) % (uint32_t(width_) - w + 1)) & ~15u;
        const uint32_t y = (uint32_t(rng()) % (uint32_t(height_) - h + 1)) & ~15u;
        return Pharnox_put_Roi(h_, x, y, w, h);
    }

    // A measuring rectangle inside the smallest region someRoi sets.
    static PharnoxRect someMeasuringRect(std::mt19937& rng)
    {
        const int32_t left = int32_t(rng() % 32), top = int32_t(rng() % 32);
        return PharnoxRect{left, top, left + 8 + int32_t(rng() % 24), top + 8 + int32_t(rng() % 24)};
    }

    // The six threads' calls; each thread draws from its own list.
    std::vector<std::vector<Op>> roles()
    {
        const std::set<HRESULT> query = {S_OK, S_FALSE, E_NOTIMPL, E_UNEXPECTED};
        const std::set<HRESULT> setting = {S_OK, S_FALSE, E_NOTIMPL, E_INVALIDARG, E_UNEXPECTED, kBusy};
        auto buffer = [this] {
            thread_local std::vector<uint8_t> b;
            b.resize(imageBytes_);
            return b.data();
        };
        return {
            // start and stop, in pull and in push mode, holding the run a moment
            {{"start pull", [this](auto&) { return startPull(); }, {S_OK, E_UNEXPECTED}},
             {"start push", [this](auto&) { return startPush(); }, {S_OK, E_UNEXPECTED}},
             {"run", [](auto& rng) { std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 60)); return S_OK; },
              {S_OK}},
             {"stop", [this](auto&) { return Pharnox_Stop(h_); }, {S_OK}}},
            // the trigger mode and software triggers
            {{"trigger option",
              [this](auto& rng) {
                  return Pharnox_put_Option(h_, PHARNOX_OPTION_TRIGGER, rng() % 3 == 0 ? kVideoMode : kSoftwareTrigger);
              },
              {S_OK, S_FALSE, E_UNEXPECTED, kBusy}},
             // E_NOTIMPL: a camera without a burst count (the simulated
             // GenTL camera) takes no software trigger.
             {"trigger", [this](auto& rng) { return Pharnox_Trigger(h_, uint16_t(1 + rng() % 3)); },
              {S_OK, E_UNEXPECTED, E_INVALIDARG, E_NOTIMPL}}},
            // snaps and still pulls
            {{"snap", [this](auto&) { return Pharnox_Snap(h_, 0xFFFFFFFFu); }, {S_OK, E_UNEXPECTED, E_NOTIMPL}},
             {"snap still size", [this](auto&) { return Pharnox_Snap(h_, 0xEEEEEEEEu); },
              {S_OK, E_UNEXPECTED, E_NOTIMPL, E_INVALIDARG}},
             {"pull still",
              [=, this](auto&) { return Pharnox_PullImageV4(h_, buffer(), 1, 24, 0, nullptr); },
              {S_OK, E_PENDING, E_UNEXPECTED}}},
            // pulls
            {{"wait",
              [=, this](auto& rng) {
                  PharnoxFrameInfoV4 info{};
                  return Pharnox_WaitImageV4(h_, 40, buffer(), 0, 24, int32_t(rng() % 2) - 1, &info);
              },
              {S_OK, RPC_E_TIMEOUT, E_UNEXPECTED}},
             {"pull", [=, this](auto&) { return Pharnox_PullImageV4(h_, buffer(), 0, 24, 0, nullptr); },
              {S_OK, E_PENDING, E_UNEXPECTED}},
             {"peek", [this](auto&) {
                  PharnoxFrameInfoV4 info{};
                  return Pharnox_PullImageV4(h_, nullptr, 0, 24, 0, &info);
              },
              {S_OK, E_PENDING, E_UNEXPECTED}}},
            // settings
            {{"exposure", [this](auto& rng) { return Pharnox_put_ExpoTime(h_, someExposure(rng)); }, setting},
             {"roi", [this](auto& rng) { return someRoi(rng); }, setting},
             {"speed", [this](auto& rng) { return Pharnox_put_Speed(h_, uint16_t(rng() % 3)); }, setting},
             {"pause", [this](auto& rng) { return Pharnox_Pause(h_, int32_t(rng() % 2)); },
              {S_OK, S_FALSE, E_UNEXPECTED, kBusy}},
             {"flush", [this](auto&) { return Pharnox_Flush(h_); }, {kBusy, E_UNEXPECTED}, true},
             {"auto exposure", [this](auto& rng) { return Pharnox_put_AutoExpoEnable(h_, int32_t(rng() % 2)); },
              setting},
             {"auto exposure target",
              [this](auto& rng) { return Pharnox_put_AutoExpoTarget(h_, uint16_t(60 + rng() % 120)); }, setting},
             {"auto exposure rect",
              [this](auto& rng) {
                  const PharnoxRect r = someMeasuringRect(rng);
                  return Pharnox_put_AEAuxRect(h_, &r);
              },
              setting},
             {"white balance rect",
              [this](auto& rng) {
                  const PharnoxRect r = someMeasuringRect(rng);
                  return Pharnox_put_AWBAuxRect(h_, &r);
              },
              setting}},
            // queries
            {{"final size", [this](auto&) { int32_t w, h; return Pharnox_get_FinalSize(h_, &w, &h); }, query},
             {"size", [this](auto&) { int32_t w, h; return Pharnox_get_Size(h_, &w, &h); }, query},
             {"roi?", [this](auto&) { uint32_t x, y, w, h; return Pharnox_get_Roi(h_, &x, &y, &w, &h); }, query},
             {"exposure?", [this](auto&) { uint32_t us; return Pharnox_get_ExpoTime(h_, &us); }, query},
             {"real exposure?", [this](auto&) { uint32_t us; return Pharnox_get_RealExpoTime(h_, &us); }, query},
             {"speed?", [this](auto&) { uint16_t s; return Pharnox_get_Speed(h_, &s); }, query},
             {"auto exposure rect?", [this](auto&) { PharnoxRect r; return Pharnox_get_AEAuxRect(h_, &r); }, query},
             {"trigger?", [this](auto&) { int32_t v; return Pharnox_get_Option(h_, PHARNOX_OPTION_TRIGGER, &v); },
              query},
             {"auto exposure?", [this](auto&) { int32_t v; return Pharnox_get_AutoExpoEnable(h_, &v); }, query},
             {"frame rate?",
              [this](auto&) { uint32_t f, t, n; return Pharnox_get_FrameRate(h_, &f, &t, &n); }, query}},
        };
    }

    // Starts in video mode, pulls one image, stops.
    void expectStreams()
    {
        ASSERT_EQ(Pharnox_put_Roi(h_, 0, 0, 0, 0) >= 0, true);
        ASSERT_GE(Pharnox_put_Option(h_, PHARNOX_OPTION_TRIGGER, kVideoMode), 0);
        Pharnox_put_AutoExpoEnable(h_, 0);
        ASSERT_GE(Pharnox_put_ExpoTime(h_, std::max(minExpo_, std::min(maxExpo_, 10000u))), 0);
        ASSERT_EQ(startPull(), S_OK);
        // A pause outlives the stop of its run: the last one may have left
        // the camera paused.
        const HRESULT resumed = Pharnox_Pause(h_, 0);
        ASSERT_TRUE(resumed == S_OK || resumed == S_FALSE) << std::hex << resumed;
        std::vector<uint8_t> image(imageBytes_);
        PharnoxFrameInfoV4 info{};
        EXPECT_EQ(Pharnox_WaitImageV4(h_, 20000, image.data(), 0, 24, 0, &info), S_OK);
        EXPECT_EQ(Pharnox_Stop(h_), S_OK);
    }

    std::string id_;
    HPharnox h_ = nullptr;
    Receiver receiver_;
    size_t imageBytes_ = 0;
    int32_t width_ = 0, height_ = 0;
    uint32_t minExpo_ = 0, maxExpo_ = 0, defExpo_ = 0;
};

TEST_P(ManyThreadsTest, SixThreadsShareOneHandleThenCloseUnderWaiters)
{
    ASSERT_NE(h_, nullptr);
    const std::vector<std::vector<Op>> work = roles();
    std::atomic<bool> chaos{true};
    std::mutex failuresMutex;
    std::map<std::string, int> failures;  // text, times
    std::vector<std::thread> threads;
    for (size_t t = 0; t < work.size(); ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(uint32_t(t) * 7919u + 1);
            const std::vector<Op>& ops = work[t];
            size_t next = 0;
            while (chaos) {
                // The start-and-stop thread goes round its list in order.
                const Op& op = t == 0 ? ops[next++ % ops.size()] : ops[rng() % ops.size()];
                const HRESULT hr = op.call(rng);
                if (op.answers.count(hr) == 0 && !(op.count && hr >= 0)) {
                    char text[80];
                    std::snprintf(text, sizeof text, "%s answered 0x%08x", op.name, unsigned(hr));
                    std::lock_guard lock(failuresMutex);
                    ++failures[text];
                }
            }
        });
    }
    std::this_thread::sleep_for(runTime());
    chaos = false;
    for (std::thread& t : threads)
        t.join();
    for (const auto& [text, times] : failures)
        ADD_FAILURE() << text << " (" << times << " times)";
    EXPECT_EQ(receiver_.errors.load(), 0u) << "error events or empty frames, the last 0x" << std::hex
                                           << receiver_.lastError.load();
    ASSERT_EQ(Pharnox_Stop(h_), S_OK);
    ASSERT_NO_FATAL_FAILURE(expectStreams());

    // Software trigger mode without a trigger, and paused: the waits never
    // end by themselves, only the close ends them. The pause is needed for
    // the simulated network camera, which streams in trigger mode too: a
    // waiter that took a frame would call again, and a call that begins
    // after the close has begun may find the camera gone. (A frame already
    // on its way when the pause came only makes its waiter wait again.)
    ASSERT_GE(Pharnox_put_Option(h_, PHARNOX_OPTION_TRIGGER, kSoftwareTrigger), 0);
    ASSERT_EQ(startPull(), S_OK);
    const HRESULT paused = Pharnox_Pause(h_, 1);
    ASSERT_TRUE(paused == S_OK || paused == S_FALSE) << std::hex << paused;
    const HPharnox h = h_;
    std::barrier ready(kWaiters + 1);
    std::atomic<int> inside{0};
    std::vector<HRESULT> answers(kWaiters, S_OK);
    std::vector<std::thread> waiters;
    for (int t = 0; t < kWaiters; ++t) {
        waiters.emplace_back([&, t] {
            std::vector<uint8_t> b(imageBytes_);
            ready.arrive_and_wait();
            ++inside;
            HRESULT hr;
            do
                hr = Pharnox_WaitImageV4(h, kForever, b.data(), 0, 24, 0, nullptr);
            while (hr == S_OK);
            answers[size_t(t)] = hr;
        });
    }
    ready.arrive_and_wait();
    // Nothing tells that a call has begun to wait; the waiters have at least
    // reached the call, and a moment lets them enter it.
    while (inside.load() < kWaiters)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto begin = std::chrono::steady_clock::now();
    Pharnox_Close(h);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    for (std::thread& t : waiters)
        t.join();
    h_ = nullptr;
    RecordProperty("close_ms", int(took.count()));
    std::printf("close under %d waiters: %lld ms\n", kWaiters, (long long)took.count());
    for (int t = 0; t < kWaiters; ++t)
        EXPECT_EQ(answers[size_t(t)], E_UNEXPECTED) << "waiter " << t;
}

INSTANTIATE_TEST_SUITE_P(Cameras, ManyThreadsTest,
                         ::testing::Values(CameraCase{"PelsotmUsb", CameraCase::Transport::Usb, "PHARNOXFM"},
                                           CameraCase{"TamzelUsb", CameraCase::Transport::Usb, "PHARNOXBM"},
                                           CameraCase{"FullNet", CameraCase::Transport::Net, nullptr},
                                           CameraCase{"Gentl", CameraCase::Transport::Gentl, nullptr}),
                         [](const ::testing::TestParamInfo<CameraCase>& info) { return info.param.label; });

}  // namespace
}  // namespace pharnox_many_threads
