// Eight application threads share one handle for a while, through the
// public interface alone, on USB, network and GenTL cameras: one starts and
// stops (pull and push mode), one flips the trigger mode and triggers, one
// snaps and pulls stills, one pulls images, one changes exposure, region,
// speed, automatic exposure, pauses and flushes, one asks the camera's
// settings, one calls every colour and tone setter and getter (tone tables,
// processing callbacks, histograms and the one-shot balances included), and
// one changes the resolution and the output format between captures and the
// bit depth while the camera captures. Every answer must be one its call
// may give, a value must read back as set while nothing else can have
// written it, and every image must fit the resolution and format it was
// taken in; the camera must stream afterwards, and a close under four
// endless waits must return and end each of them with E_UNEXPECTED. A
// second case runs the colour and tone thread alone while images flow and
// the bit depth changes. Built with ThreadSanitizer this is the program
// that finds data races between those paths; with AddressSanitizer, memory
// that a setter, a getter or a frame reaches after a rebuild freed it.
//
// PHARNOX_MANY_THREADS_SECONDS sets how long the threads of each case run
// (2 s by default; a soak run gives minutes).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "board_faults.h"
#include "listed_camera.h"
#include "many_threads_shared.h"
#include "pharnox.h"

namespace pharnox_many_threads {
namespace {

using pharnox_public::ListedCamera;

constexpr HRESULT kBusy = HRESULT(0x800700AA);
constexpr uint32_t kForever = 0xFFFFFFFFu;
constexpr uint32_t kLiveResolution = 0xFFFFFFFFu;  // a still at the preview resolution
constexpr int32_t kVideoMode = 0;
constexpr int32_t kSoftwareTrigger = 1;
constexpr int kWaiters = 4;
// Images the streaming case waits for, at most how long, and how many
// come between two changes of bit depth. The wait bounds images that stopped
// coming, not their speed: under ThreadSanitizer on two cores shared with
// other work the eight images and their restarts took up to a minute.
constexpr uint32_t kFlowingImages = 8;
constexpr std::chrono::seconds kImagePatience{180};
constexpr int kImagesPerDepth = 3;
// What a pull buffer holds where no image is, and how much of it past an
// image's end a pull must leave alone.
constexpr uint8_t kCanary = 0xA5;
constexpr size_t kCanaryBytes = 64;

std::chrono::milliseconds runTime()
{
    const char* text = std::getenv("PHARNOX_MANY_THREADS_SECONDS");
    const double seconds = text != nullptr ? std::atof(text) : 0.0;
    return std::chrono::milliseconds(seconds > 0 ? int64_t(seconds * 1000) : 2000);
}

// One call of the chaos, the answers it may give, and whether any
// non-negative count is also one. Calls that make several calls check
// their own answers and return S_OK.
struct Op {
    const char* name;
    std::function<HRESULT(std::mt19937&)> call;
    std::set<HRESULT> answers;
    bool count = false;
};

// The colour and tone settings of one value: their range as the header
// gives it, whether mono cameras lack them, whether a value out of range is
// refused, and whether a put of the value already set answers S_FALSE.
struct Scalar {
    const char* name;
    HRESULT (*put)(HPharnox, int32_t);
    HRESULT (*get)(HPharnox, int32_t*);
    int32_t lo, hi;
    bool colourOnly;
    bool refusesOutOfRange;
    bool sameIsSFalse;
};
constexpr Scalar kScalars[] = {
    {"hue", Pharnox_put_Hue, Pharnox_get_Hue, -180, 180, true, true, false},
    {"saturation", Pharnox_put_Saturation, Pharnox_get_Saturation, 0, 255, true, true, false},
    {"brightness", Pharnox_put_Brightness, Pharnox_get_Brightness, -255, 255, true, true, false},
    {"contrast", Pharnox_put_Contrast, Pharnox_get_Contrast, -255, 255, false, true, false},
    {"gamma", Pharnox_put_Gamma, Pharnox_get_Gamma, 20, 180, false, true, false},
    {"chrome", Pharnox_put_Chrome, Pharnox_get_Chrome, 0, 1, true, false, false},
    {"vertical flip", Pharnox_put_VFlip, Pharnox_get_VFlip, 0, 1, false, false, true},
    {"horizontal flip", Pharnox_put_HFlip, Pharnox_get_HFlip, 0, 1, false, false, true},
    {"negative", Pharnox_put_Negative, Pharnox_get_Negative, 0, 1, false, false, false},
    {"vignetting", Pharnox_put_VignetEnable, Pharnox_get_VignetEnable, 0, 1, false, false, false},
    {"vignetting amount", Pharnox_put_VignetAmountInt, Pharnox_get_VignetAmountInt, 0, 100, false, false, false},
    {"vignetting mid-point", Pharnox_put_VignetMidPointInt, Pharnox_get_VignetMidPointInt, 0, 100, false, false,
     false},
};

// A preview resolution the program uses.
struct Resolution {
    uint32_t index;
    int32_t width, height;
};

class ManyThreadsTest : public ::testing::TestWithParam<ListedCamera> {
protected:
    void SetUp() override
    {
        h_ = pharnox_public::openListedCamera(GetParam(), PHARNOX_GENTL_SIM_DIR);
        ASSERT_NE(h_, nullptr);
        mono_ = Pharnox_get_MonoMode(h_) == S_OK;
        deep_ = Pharnox_get_MaxBitDepth(h_) > 8;
        int32_t temp = 0, tint = 0, curve = 0;
        tempTint_ = !mono_ && Pharnox_get_TempTint(h_, &temp, &tint) == S_OK;
        curve_ = Pharnox_get_Option(h_, PHARNOX_OPTION_CURVE, &curve) != E_NOTIMPL;
        receiver_.h = h_;
        receiver_.mono = mono_;
        receiver_.geometry = &geometry_;
        receiver_.failures = &failures_;

        // The two smallest resolutions (or the only one): a resolution change
        // shows at any two, and small images keep the sanitised builds quick.
        const HRESULT n = Pharnox_get_ResolutionNumber(h_);
        ASSERT_GT(n, 0);
        for (uint32_t i = 0; i < uint32_t(n); ++i) {
            Resolution r{i, 0, 0};
            ASSERT_EQ(Pharnox_get_Resolution(h_, i, &r.width, &r.height), S_OK);
            resolutions_.push_back(r);
        }
        std::sort(resolutions_.begin(), resolutions_.end(), [](const Resolution& a, const Resolution& b) {
            return int64_t(a.width) * a.height < int64_t(b.width) * b.height;
        });
        resolutions_.resize(std::min<size_t>(resolutions_.size(), 2));
        ASSERT_GE(Pharnox_put_eSize(h_, resolutions_[0].index), 0);
        // A snap at the still size gives an image of a still resolution,
        // another than the preview's.
        const HRESULT stills = Pharnox_get_StillResolutionNumber(h_);
        for (uint32_t i = 0; stills > 0 && i < uint32_t(stills); ++i) {
            int32_t w = 0, h = 0;
            if (Pharnox_get_StillResolution(h_, i, &w, &h) != S_OK)
                continue;
            receiver_.stillWidth = std::max(receiver_.stillWidth, w);
            receiver_.stillHeight = std::max(receiver_.stillHeight, h);
        }
        width_ = resolutions_[0].width;
        height_ = resolutions_[0].height;
        // Room for the largest image, in the widest output format.
        for (const Resolution& r : resolutions_)
            imageBytes_ = std::max(imageBytes_, size_t(r.width + 4) * size_t(r.height + 4) * 8);
        imageBytes_ = std::max(imageBytes_, size_t(receiver_.stillWidth + 4) * size_t(receiver_.stillHeight + 4) * 8);

        // The output formats the header offers this camera: 16-bit samples
        // on sensors deeper than 8 bits, grey on mono cameras.
        formats_ = {0, 2};
        if (deep_)
            formats_.insert(formats_.end(), {1, 5});
        if (mono_)
            formats_.push_back(3);
        if (mono_ && deep_)
            formats_.push_back(4);
        ASSERT_EQ(Pharnox_get_Option(h_, PHARNOX_OPTION_RGB, &format_), S_OK);
        ASSERT_EQ(Pharnox_get_Option(h_, PHARNOX_OPTION_BITDEPTH, &bitDepth_), deep_ ? S_OK : E_NOTIMPL);
        firstBitDepth_ = bitDepth_;
        geometry_.set(width_, height_, format_);

        for (size_t i = 0; i < std::size(kScalars); ++i) {
            if (!(mono_ && kScalars[i].colourOnly)) {
                ASSERT_EQ(kScalars[i].get(h_, &scalars_[i]), S_OK) << kScalars[i].name;
            }
        }
        int32_t histogram = 0, linear = 0;
        ASSERT_EQ(Pharnox_get_Option(h_, PHARNOX_OPTION_HISTOGRAM, &histogram), S_OK);
        ASSERT_EQ(Pharnox_get_Option(h_, PHARNOX_OPTION_LINEAR, &linear), S_OK);
        histogramOption_ = histogram != 0 ? 1 : 0;
        linearOption_ = linear != 0 ? 1 : 0;
        Pharnox_get_ExpTimeRange(h_, &minExpo_, &maxExpo_, &defExpo_);
    }
    // A write the camera's board refused fails the test that caused it.
    void TearDown() override
    {
        if (h_ != nullptr) {
            Pharnox_Stop(h_);
            Pharnox_Close(h_);
        }
        EXPECT_EQ(pharnox_public::boardFaults(), "");
    }

    HRESULT startPull() { return Pharnox_StartPullModeWithCallback(h_, &Receiver::onEvent, &receiver_); }
    HRESULT startPush()
    {
        return Pharnox_StartPushModeV4(h_, &Receiver::onFrame, &receiver_, &Receiver::onEvent, &receiver_);
    }
    // Start-and-stop thread: a started capture may be handed to the
    // geometry thread until the stop.
    HRESULT noteStart(HRESULT hr)
    {
        capturing_ = capturing_ || hr == S_OK;
        return hr;
    }
    // Exposure values the pulls keep up with: at most 20 ms.
    uint32_t someExposure(std::mt19937& rng) const
    {
        const uint32_t hi = std::max(minExpo_, std::min(maxExpo_, 20000u));
        return minExpo_ + uint32_t(rng() % (uint64_t(hi - minExpo_) + 1));
    }
    // A region inside the smallest resolution, or the whole frame (all zero).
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

    bool answered(const std::string& call, HRESULT hr, std::initializer_list<HRESULT> allowed)
    {
        return failures_.answer(call, hr, allowed);
    }
    // Colour and tone thread: counts the values that could be compared with
    // the ones set.
    bool compared(bool comparable)
    {
        readBacks_ += comparable ? 1 : 0;
        return comparable;
    }
    // Pulls in the output format's own bits, with `rowPitch` 0 or -1, into
    // a buffer of this thread's that holds kCanary wherever no image is.
    // When the geometry did not change from before the pull to after it, the
    // image must fit the preview size it was taken in, and the pull must
    // write nothing past the rows its record gives in that format.
    HRESULT pullFitting(const char* what, bool still, int32_t rowPitch,
                        const std::function<HRESULT(uint8_t*, PharnoxFrameInfoV4*)>& pull)
    {
        thread_local std::vector<uint8_t> buffer;
        if (buffer.size() != imageBytes_)
            buffer.assign(imageBytes_, kCanary);
        PharnoxFrameInfoV4 info{};
        Geometry::Snapshot g = geometry_.read();
        const HRESULT hr = pull(buffer.data(), &info);
        if (hr != S_OK)
            return hr;
        ++pulled_;
        size_t written = buffer.size();
        if (geometry_.unchangedSince(g)) {
            ++pullsFitted_;
            if (still) {
                g.width = std::max(g.width, receiver_.stillWidth);
                g.height = std::max(g.height, receiver_.stillHeight);
            }
            const size_t row = size_t(info.width) * kFormatBytes[size_t(g.format)];
            const size_t pitch = rowPitch == -1 ? row : (row + 3) / 4 * 4;
            if (const std::string wrong = misfit(info.width, info.height, g); !wrong.empty()) {
                failures_.add(std::string("a ") + what + " image does not fit its preview size", wrong);
            } else {
                written = pitch * info.height;
                const auto past = buffer.begin() + ptrdiff_t(written);
                if (std::find_if(past, past + kCanaryBytes, [](uint8_t b) { return b != kCanary; }) !=
                    past + kCanaryBytes)
                    failures_.add(std::string("a ") + what + " image runs past the size its record gives",
                                  std::to_string(info.width) + " x " + std::to_string(info.height) + ", format " +
                                      std::to_string(g.format));
                written += kCanaryBytes;
            }
        }
        std::fill(buffer.begin(), buffer.begin() + ptrdiff_t(written), kCanary);
        return hr;
    }

    // The calls of the threads that came first; each thread draws from its
    // own list.
    std::vector<std::vector<Op>> roles()
    {
        const std::set<HRESULT> query = {S_OK, S_FALSE, E_NOTIMPL, E_UNEXPECTED};
        const std::set<HRESULT> setting = {S_OK, S_FALSE, E_NOTIMPL, E_INVALIDARG, E_UNEXPECTED, kBusy};
        // Holds the capture a moment, every other time until an image has
        // come through (the first one after a start can take a second in a
        // sanitised build), so that images flow while the settings change.
        // Not a network camera's: one that sends nothing for 1.5 s after a
        // start counts as lost, and the simulated one, in this process, can
        // be that slow under a sanitizer on a busy machine.
        auto run = [this](std::mt19937& rng) {
            if (capturing_)
                handOff_.offer(HandOff::Phase::Running);
            if (GetParam().transport != ListedCamera::Transport::Net && rng() % 2 == 0)
                receiver_.waitForImage(std::chrono::seconds(1));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 60));
            return S_OK;
        };
        auto stop = [this](std::mt19937&) {
            const HRESULT hr = Pharnox_Stop(h_);
            capturing_ = false;
            handOff_.offer(HandOff::Phase::Stopped);
            return hr;
        };
        return {
            // start and stop, in pull and in push mode, holding the run a moment
            {{"start pull", [this](auto&) { return noteStart(startPull()); }, {S_OK, E_UNEXPECTED}},
             {"start push", [this](auto&) { return noteStart(startPush()); }, {S_OK, E_UNEXPECTED}},
             {"run", run, {S_OK}},
             {"stop", stop, {S_OK}},
             {"start push", [this](auto&) { return noteStart(startPush()); }, {S_OK, E_UNEXPECTED}},
             {"start pull", [this](auto&) { return noteStart(startPull()); }, {S_OK, E_UNEXPECTED}},
             {"run", run, {S_OK}},
             {"stop", stop, {S_OK}}},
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
            {{"snap", [this](auto&) { return Pharnox_Snap(h_, kLiveResolution); }, {S_OK, E_UNEXPECTED, E_NOTIMPL}},
             {"snap still size", [this](auto&) { return Pharnox_Snap(h_, 0xEEEEEEEEu); },
              {S_OK, E_UNEXPECTED, E_NOTIMPL, E_INVALIDARG}},
             {"pull still",
              [this](auto&) {
                  return pullFitting("still", true, 0, [this](uint8_t* buffer, PharnoxFrameInfoV4* info) {
                      return Pharnox_PullImageV4(h_, buffer, 1, 0, 0, info);
                  });
              },
              {S_OK, E_PENDING, E_UNEXPECTED}}},
            // pulls, in the output format's own bits
            {{"wait",
              [this](auto& rng) {
                  const int32_t pitch = int32_t(rng() % 2) - 1;
                  return pullFitting("waited", false, pitch, [&](uint8_t* buffer, PharnoxFrameInfoV4* info) {
                      return Pharnox_WaitImageV4(h_, 40, buffer, 0, 0, pitch, info);
                  });
              },
              {S_OK, RPC_E_TIMEOUT, E_UNEXPECTED}},
             {"pull",
              [this](auto&) {
                  return pullFitting("pulled", false, 0, [this](uint8_t* buffer, PharnoxFrameInfoV4* info) {
                      return Pharnox_PullImageV4(h_, buffer, 0, 0, 0, info);
                  });
              },
              {S_OK, E_PENDING, E_UNEXPECTED}},
             {"peek", [this](auto&) {
                  PharnoxFrameInfoV4 info{};
                  return Pharnox_PullImageV4(h_, nullptr, 0, 0, 0, &info);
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
            toneCalls(),
        };
    }

    // One thread's calls, drawn at random (or in order) until `go` ends.
    void runCalls(const std::vector<Op>& ops, uint32_t seed, bool inOrder, const std::atomic<bool>& go)
    {
        std::mt19937 rng(seed * 7919u + 1);
        size_t next = 0;
        while (go) {
            const Op& op = inOrder ? ops[next++ % ops.size()] : ops[rng() % ops.size()];
            const HRESULT hr = op.call(rng);
            if (op.answers.count(hr) == 0 && !(op.count && hr >= 0)) {
                char text[32];
                std::snprintf(text, sizeof text, " answered 0x%08x", unsigned(hr));
                failures_.add(op.name + std::string(text));
            }
        }
    }

    // The faults the threads found, what they saw, and no error events.
    void report()
    {
        failures_.report();
        std::printf("%u images pushed (%u checked against their size), %u pulled (%u checked); %u histograms, %u "
                    "process and %u demosaic callbacks; %u values compared with the ones set\n",
                    receiver_.frames.load(), receiver_.framesFitted.load(), pulled_.load(), pullsFitted_.load(),
                    receiver_.histograms.load(), receiver_.processCalls.load(), receiver_.demosaicCalls.load(),
                    readBacks_);
        EXPECT_EQ(receiver_.errors.load(), 0u) << "error events or empty frames, the last 0x" << std::hex
                                               << receiver_.lastError.load();
    }

    // ---- The colour and tone thread ------------------------------------------------
    // It is the only writer of these settings, so each reads back as set,
    // except where a one-shot balance may have written it meanwhile or, for
    // the black-balance rectangle, a resolution change scaled it.

    // A setting of one value, set in range (now and then out of it) and read.
    HRESULT scalarCall(std::mt19937& rng)
    {
        const size_t i = rng() % std::size(kScalars);
        const Scalar& s = kScalars[i];
        const std::string name = s.name;
        int32_t value = 0;
        if (mono_ && s.colourOnly) {
            answered(name, s.put(h_, s.lo), {E_NOTIMPL});
            // A mono camera's images are grey: chrome reads 1.
            const HRESULT read = s.get(h_, &value);
            if (s.put == Pharnox_put_Chrome && answered(name + "?", read, {S_FALSE}) && value != 1)
                failures_.add("a mono camera's chrome does not read 1", std::to_string(value));
            if (s.put != Pharnox_put_Chrome)
                answered(name + "?", read, {E_NOTIMPL});
            return S_OK;
        }
        int32_t& known = scalars_[i];
        const bool outside = s.refusesOutOfRange && rng() % 8 == 0;
        const int32_t want = !outside       ? s.lo + int32_t(rng() % uint32_t(s.hi - s.lo + 1))
                             : rng() % 2 == 0 ? s.lo - 1 - int32_t(rng() % 100)
                                              : s.hi + 1 + int32_t(rng() % 100);
        const HRESULT hr = s.put(h_, want);
        if (outside)
            answered(name + " out of range", hr, {E_INVALIDARG});
        else if (s.sameIsSFalse)
            answered(name, hr, {want == known ? S_FALSE : S_OK});
        else
            answered(name, hr, {S_OK, S_FALSE});
        if (!outside && hr >= 0)
            known = want;
        if (answered(name + "?", s.get(h_, &value), {S_OK}) && compared(true) && value != known)
            failures_.add(name + " does not read back as set",
                          std::to_string(value) + " after " + std::to_string(known));
        return S_OK;
    }

    // White balance in the form the camera's mode takes (temperature and
    // tint, or gains); the other form is refused.
    HRESULT whiteBalanceCall(std::mt19937& rng)
    {
        int32_t temp = 0, tint = 0, gain[3] = {};
        if (mono_ || !tempTint_) {
            answered("temp/tint", Pharnox_put_TempTint(h_, 6503, 1000), {E_NOTIMPL});
            answered("temp/tint?", Pharnox_get_TempTint(h_, &temp, &tint), {E_NOTIMPL});
        }
        if (mono_ || tempTint_) {
            answered("white balance gains", Pharnox_put_WhiteBalanceGain(h_, gain), {E_NOTIMPL});
            answered("white balance gains?", Pharnox_get_WhiteBalanceGain(h_, gain), {E_NOTIMPL});
        }
        if (mono_)
            return S_OK;
        const uint32_t before = receiver_.whiteBalance.settled();
        if (tempTint_) {
            const bool outside = rng() % 8 == 0;
            const int32_t wantTemp = outside ? 15001 + int32_t(rng() % 1000) : 2000 + int32_t(rng() % 13001);
            const int32_t wantTint = 200 + int32_t(rng() % 2301);
            const HRESULT hr = Pharnox_put_TempTint(h_, wantTemp, wantTint);
            if (outside)
                answered("temp/tint out of range", hr, {E_INVALIDARG});
            else
                answered("temp/tint", hr, {S_OK, S_FALSE});
            if (!answered("temp/tint?", Pharnox_get_TempTint(h_, &temp, &tint), {S_OK}))
                return S_OK;
            if (temp < 2000 || temp > 15000 || tint < 200 || tint > 2500)
                failures_.add("temp/tint reads out of range", std::to_string(temp) + ", " + std::to_string(tint));
            else if (!outside && compared(receiver_.whiteBalance.stillSettled(before)) &&
                     (temp != wantTemp || tint != wantTint))
                failures_.add("temp/tint does not read back as set", std::to_string(temp) + ", " +
                                                                         std::to_string(tint) + " after " +
                                                                         std::to_string(wantTemp) + ", " +
                                                                         std::to_string(wantTint));
            return S_OK;
        }
        // Gains beyond +-127 are clamped.
        int32_t want[3];
        for (int32_t& g : want)
            g = int32_t(rng() % 301) - 150;
        answered("white balance gains", Pharnox_put_WhiteBalanceGain(h_, want), {S_OK, S_FALSE});
        if (!answered("white balance gains?", Pharnox_get_WhiteBalanceGain(h_, gain), {S_OK}))
            return S_OK;
        const bool settled = compared(receiver_.whiteBalance.stillSettled(before));
        for (int c = 0; c < 3; ++c) {
            if (settled && gain[c] != std::clamp(want[c], -127, 127))
                failures_.add("a white balance gain does not read back as set",
                              std::to_string(gain[c]) + " after " + std::to_string(want[c]));
        }
        return S_OK;
    }

    // One-shot white and black balance, asked for in every form the header
    // has (E_UNEXPECTED while the camera is not capturing).
    HRESULT oneShotCall(std::mt19937& rng)
    {
        void* ctx = &receiver_;
        const uint32_t which = rng() % 6;
        if (which >= 4) {
            const HRESULT hr = which == 4 ? Pharnox_AbbOnce(h_, &Receiver::onBlackLevels, ctx)
                                          : Pharnox_AbbOnePush(h_, &Receiver::onBlackLevels, ctx);
            answered(which == 4 ? "black balance once" : "black balance one push", hr, {S_OK, E_UNEXPECTED});
            return S_OK;
        }
        static constexpr const char* kNames[] = {"white balance once", "white balance one push",
                                                 "temp/tint init", "white balance init"};
        auto ask = [&] {
            switch (which) {
            case 0:
                return Pharnox_AwbOnce(h_, &Receiver::onTempTint, ctx);
            case 1:
                return Pharnox_AwbOnePush(h_, &Receiver::onTempTint, ctx);
            case 2:
                return Pharnox_put_TempTintInit(h_, &Receiver::onTempTint, ctx);
            default:
                return Pharnox_AwbInit(h_, &Receiver::onWbGains, ctx);
            }
        };
        const bool gainsForm = which == 3;
        if (mono_)
            answered(kNames[which], ask(), {E_NOTIMPL});
        else if (gainsForm == tempTint_)
            answered(kNames[which], ask(), {E_NOTIMPL, E_UNEXPECTED});
        else
            answered(kNames[which], receiver_.whiteBalance.request(ask), {S_OK, E_UNEXPECTED});
        return S_OK;
    }

    // Black levels in range for any bit depth; a mono camera takes three
    // equal ones and keeps them equal. (A bit-depth change rescales them,
    // and the one-shot writes them: not read back as set.)
    HRESULT blackBalanceCall(std::mt19937& rng)
    {
        uint16_t level[3];
        for (uint16_t& l : level)
            l = uint16_t(rng() % 256);
        const bool unequal = mono_ && rng() % 8 == 0 && level[0] != level[1];
        if (mono_ && !unequal)
            level[1] = level[2] = level[0];
        answered(unequal ? "black balance of three levels" : "black balance", Pharnox_put_BlackBalance(h_, level),
                 {unequal ? E_INVALIDARG : S_OK});
        uint16_t now[3] = {};
        if (answered("black balance?", Pharnox_get_BlackBalance(h_, now), {S_OK}) && mono_ &&
            (now[0] != now[1] || now[1] != now[2]))
            failures_.add("a mono camera's black balance reads three levels");
        return S_OK;
    }

    // The level range by hand, in both forms, and automatic.
    HRESULT levelRangeCall(std::mt19937& rng)
    {
        uint16_t low[4], high[4];
        for (int c = 0; c < 4; ++c) {
            low[c] = uint16_t(rng() % 128);
            high[c] = uint16_t(128 + rng() % 128);
        }
        OneShot& automatic = receiver_.levelRange;
        const uint32_t before = automatic.settled();
        uint16_t nowLow[4] = {}, nowHigh[4] = {};
        switch (rng() % 4) {
        case 0:
            answered("level range", Pharnox_put_LevelRange(h_, low, high), {S_OK});
            if (!answered("level range?", Pharnox_get_LevelRange(h_, nowLow, nowHigh), {S_OK}))
                return S_OK;
            break;
        case 1: {
            answered("level range, mode 0", Pharnox_put_LevelRangeV2(h_, 0, nullptr, low, high), {S_OK, S_FALSE});
            uint16_t mode = 0;
            PharnoxRect rect{};
            if (!answered("level range, mode?", Pharnox_get_LevelRangeV2(h_, &mode, &rect, nowLow, nowHigh), {S_OK}))
                return S_OK;
            break;
        }
        case 2:
            answered("level range, mode 1",
                     automatic.request([&] { return Pharnox_put_LevelRangeV2(h_, 1, nullptr, low, high); }), {S_OK});
            return S_OK;
        default:
            answered("automatic level range", automatic.request([&] { return Pharnox_LevelRangeAuto(h_); }),
                     {S_OK, E_UNEXPECTED});
            return S_OK;
        }
        if (compared(automatic.stillSettled(before)) &&
            (!std::equal(low, low + 4, nowLow) || !std::equal(high, high + 4, nowHigh)))
            failures_.add("the level range does not read back as set",
                          std::to_string(nowLow[0]) + "-" + std::to_string(nowHigh[0]) + " after " +
                              std::to_string(low[0]) + "-" + std::to_string(high[0]));
        return S_OK;
    }

    // Histograms of the next image, in both forms, and their switch.
    HRESULT histogramCall(std::mt19937& rng)
    {
        void* ctx = &receiver_;
        switch (rng() % 3) {
        case 0:
            answered("histogram", Pharnox_GetHistogram(h_, &Receiver::onHistogram, ctx), {S_OK, E_UNEXPECTED});
            break;
        case 1:
            answered("whole-number histogram", Pharnox_GetHistogramV2(h_, &Receiver::onHistogramV2, ctx),
                     {S_OK, E_UNEXPECTED});
            break;
        default:
            histogramOption_ = int32_t(rng() % 2);
            expectOption("histogram option", PHARNOX_OPTION_HISTOGRAM, histogramOption_);
            break;
        }
        return S_OK;
    }

    // Sets an option of this thread's alone and reads it back.
    void expectOption(const std::string& name, uint32_t option, int32_t value)
    {
        answered(name, Pharnox_put_Option(h_, option, value), {S_OK, S_FALSE});
        int32_t now = -1;
        if (answered(name + "?", Pharnox_get_Option(h_, option, &now), {S_OK}) && now != value)
            failures_.add(name + " does not read back as set", std::to_string(now) + " after " + std::to_string(value));
    }

    // Linear and curve tables the library must copy: a new pair freed after
    // the call, or this thread's own pair, rewritten after the call (an
    // edit applies only when given again). A library that kept the array
    // would read freed memory (AddressSanitizer) or race with the rewrite
    // (ThreadSanitizer).
    HRESULT toneTableCall(std::mt19937& rng)
    {
        std::vector<uint8_t> fresh8;
        std::vector<uint16_t> fresh16;
        const bool own = rng() % 2 == 0;
        std::vector<uint8_t>& t8 = own ? table8_ : fresh8;
        std::vector<uint16_t>& t16 = own ? table16_ : fresh16;
        t8.resize(256);
        t16.resize(65536);
        const bool inverted = rng() % 2 == 0;
        for (size_t i = 0; i < t8.size(); ++i)
            t8[i] = uint8_t(inverted ? 255 - i : i);
        for (size_t i = 0; i < t16.size(); ++i)
            t16[i] = uint16_t(inverted ? 65535 - i : i);
        switch (rng() % 5) {
        case 0:
            answered("linear table", Pharnox_put_Linear(h_, t8.data(), t16.data()), {S_OK});
            break;
        case 1:
            answered("no linear table", Pharnox_put_Linear(h_, nullptr, nullptr), {S_OK});
            break;
        case 2:
            linearOption_ = int32_t(rng() % 2);
            expectOption("linear option", PHARNOX_OPTION_LINEAR, linearOption_);
            break;
        case 3:
            answered("curve table", Pharnox_put_Curve(h_, t8.data(), t16.data()), {curve_ ? S_OK : E_NOTIMPL});
            break;
        default:
            if (curve_) {
                expectOption("curve option", PHARNOX_OPTION_CURVE, int32_t(rng() % 3));
            } else {
                int32_t v = 0;
                answered("curve option", Pharnox_put_Option(h_, PHARNOX_OPTION_CURVE, 1), {E_NOTIMPL});
                answered("curve option?", Pharnox_get_Option(h_, PHARNOX_OPTION_CURVE, &v), {E_NOTIMPL});
            }
            break;
        }
        std::fill(t8.begin(), t8.end(), uint8_t(rng()));
        std::fill(t16.begin(), t16.end(), uint16_t(rng()));
        return S_OK;
    }

    // A colour matrix near unity, the model's own (null), or one that is not
    // all numbers; the base white-balance gains.
    HRESULT colourMatrixCall(std::mt19937& rng)
    {
        const uint32_t which = rng() % 8;
        if (which == 7) {
            const uint16_t gain[3] = {uint16_t(256 + rng() % 256), uint16_t(256 + rng() % 256),
                                      uint16_t(256 + rng() % 256)};
            answered("base white-balance gains", Pharnox_put_InitWBGain(h_, gain), {mono_ ? E_NOTIMPL : S_OK});
            return S_OK;
        }
        double m[9];
        for (int i = 0; i < 9; ++i)
            m[i] = (i % 4 == 0 ? 1.0 : 0.0) + (int(rng() % 21) - 10) / 100.0;
        if (which == 6) {
            m[rng() % 9] = std::numeric_limits<double>::quiet_NaN();
            answered("colour matrix of no number", Pharnox_put_ColorMatrix(h_, m), {mono_ ? E_NOTIMPL : E_INVALIDARG});
            return S_OK;
        }
        answered("colour matrix", Pharnox_put_ColorMatrix(h_, which < 2 ? nullptr : m), {mono_ ? E_NOTIMPL : S_OK});
        return S_OK;
    }

    // The three measuring rectangles (S_FALSE: the rectangle already was
    // that one). The black-balance one is this thread's alone; a resolution
    // change scales it to the new size.
    HRESULT measuringRectCall(std::mt19937& rng)
    {
        const PharnoxRect want = someMeasuringRect(rng);
        PharnoxRect now{};
        switch (rng() % 3) {
        case 0:
            answered("auto exposure rect", Pharnox_put_AEAuxRect(h_, &want), {S_OK, S_FALSE});
            answered("auto exposure rect?", Pharnox_get_AEAuxRect(h_, &now), {S_OK});
            break;
        case 1:
            answered("white balance rect", Pharnox_put_AWBAuxRect(h_, &want), {mono_ ? E_NOTIMPL : S_OK, S_FALSE});
            answered("white balance rect?", Pharnox_get_AWBAuxRect(h_, &now), {mono_ ? E_NOTIMPL : S_OK});
            break;
        default: {
            const Geometry::Snapshot g = geometry_.read();
            answered("black balance rect", Pharnox_put_ABBAuxRect(h_, &want), {S_OK, S_FALSE});
            if (answered("black balance rect?", Pharnox_get_ABBAuxRect(h_, &now), {S_OK}) &&
                compared(geometry_.unchangedSince(g)) &&
                (now.left != want.left || now.top != want.top || now.right != want.right || now.bottom != want.bottom))
                failures_.add("the black balance rect does not read back as set",
                              std::to_string(now.left) + ", " + std::to_string(now.top) + ", " +
                                  std::to_string(now.right) + ", " + std::to_string(now.bottom) + " after " +
                                  std::to_string(want.left) + ", " + std::to_string(want.top) + ", " +
                                  std::to_string(want.right) + ", " + std::to_string(want.bottom));
            break;
        }
        }
        return S_OK;
    }

    // The processing, demosaic and chrome callbacks on and off.
    HRESULT callbackCall(std::mt19937& rng)
    {
        void* ctx = &receiver_;
        const bool on = rng() % 2 == 0;
        switch (rng() % 3) {
        case 0:
            answered("process callback", Pharnox_put_Process(h_, on ? &Receiver::onProcess : nullptr, ctx), {S_OK});
            break;
        case 1:
            answered("demosaic callback", Pharnox_put_Demosaic(h_, on ? &Receiver::onDemosaic : nullptr, ctx), {S_OK});
            break;
        default:
            answered("chrome callback", Pharnox_put_ChromeCallback(h_, on ? &Receiver::onChrome : nullptr, ctx),
                     {S_OK});
            break;
        }
        return S_OK;
    }

    // The camera's colour or mono mode, and the process mode kept for older
    // applications.
    HRESULT modeCall(std::mt19937&)
    {
        answered("mono mode", Pharnox_get_MonoMode(h_), {mono_ ? S_OK : S_FALSE});
        answered("process mode", Pharnox_put_ProcessMode(h_, 0), {S_OK});
        int mode = -1;
        if (answered("process mode?", Pharnox_get_ProcessMode(h_, &mode), {S_OK}) && mode != 0)
            failures_.add("the process mode does not read 0", std::to_string(mode));
        return S_OK;
    }

    std::vector<Op> toneCalls()
    {
        auto call = [this](HRESULT (ManyThreadsTest::*fn)(std::mt19937&)) {
            return [this, fn](std::mt19937& rng) { return (this->*fn)(rng); };
        };
        return {{"settings of one value", call(&ManyThreadsTest::scalarCall), {S_OK}},
                {"settings of one value", call(&ManyThreadsTest::scalarCall), {S_OK}},
                {"white balance", call(&ManyThreadsTest::whiteBalanceCall), {S_OK}},
                {"one-shot balances", call(&ManyThreadsTest::oneShotCall), {S_OK}},
                {"black balance", call(&ManyThreadsTest::blackBalanceCall), {S_OK}},
                {"level range", call(&ManyThreadsTest::levelRangeCall), {S_OK}},
                {"histograms", call(&ManyThreadsTest::histogramCall), {S_OK}},
                {"tone tables", call(&ManyThreadsTest::toneTableCall), {S_OK}},
                {"colour matrix", call(&ManyThreadsTest::colourMatrixCall), {S_OK}},
                {"measuring rects", call(&ManyThreadsTest::measuringRectCall), {S_OK}},
                {"callbacks", call(&ManyThreadsTest::callbackCall), {S_OK}},
                {"modes", call(&ManyThreadsTest::modeCall), {S_OK}}};
    }

    // ---- The geometry thread -------------------------------------------------------

    // Sets the bit depth (a restart while capturing) and reads it back.
    void flipBitDepth(std::mt19937& rng, const std::string& name)
    {
        const int32_t want = int32_t(rng() % 2);
        const HRESULT hr = Pharnox_put_Option(h_, PHARNOX_OPTION_BITDEPTH, want);
        if (!deep_) {
            answered(name, hr, {E_NOTIMPL});
            return;
        }
        answered(name, hr, {want == bitDepth_ ? S_FALSE : S_OK});
        int32_t now = -1;
        if (answered("bit depth?", Pharnox_get_Option(h_, PHARNOX_OPTION_BITDEPTH, &now), {S_OK}) && now != want)
            failures_.add("the bit depth does not read back as set", std::to_string(now) + " after " +
                                                                         std::to_string(want));
        bitDepth_ = now;
    }

    // Between captures: the other resolution, an output format and a bit
    // depth; while capturing: an output format (refused) and a bit depth;
    // and bit depths at any moment, most of them while capturing.
    void changeGeometry(const std::atomic<bool>& chaos)
    {
        std::mt19937 rng(104729);
        size_t next = 1;
        while (chaos) {
            if (!handOff_.acquire(HandOff::Phase::Stopped))
                return;
            geometry_.beginChange();
            const Resolution& r = resolutions_[next++ % resolutions_.size()];
            uint32_t index = kForever;
            int32_t w = 0, h = 0;
            answered("resolution", Pharnox_put_eSize(h_, r.index), {S_OK});
            answered("resolution?", Pharnox_get_eSize(h_, &index), {S_OK});
            answered("size?", Pharnox_get_Size(h_, &w, &h), {S_OK});
            if (index != r.index || w != r.width || h != r.height)
                failures_.add("the resolution does not read back as set",
                              std::to_string(w) + " x " + std::to_string(h) + " after " + std::to_string(r.width) +
                                  " x " + std::to_string(r.height));
            const int32_t format = formats_[rng() % formats_.size()];
            answered("output format", Pharnox_put_Option(h_, PHARNOX_OPTION_RGB, format),
                     {format == format_ ? S_FALSE : S_OK});
            format_ = format;
            int32_t now = -1;
            if (answered("output format?", Pharnox_get_Option(h_, PHARNOX_OPTION_RGB, &now), {S_OK}) &&
                now != format)
                failures_.add("the output format does not read back as set",
                              std::to_string(now) + " after " + std::to_string(format));
            // The bit depth is the resolution's own.
            Pharnox_get_Option(h_, PHARNOX_OPTION_BITDEPTH, &bitDepth_);
            flipBitDepth(rng, "bit depth, stopped");
            geometry_.set(r.width, r.height, format_);
            geometry_.endChange();
            handOff_.release();

            if (!handOff_.acquire(HandOff::Phase::Running))
                return;
            // Stopped only: refused, and nothing changes.
            geometry_.beginChange();
            const int32_t other = formats_[(std::find(formats_.begin(), formats_.end(), format_) - formats_.begin() +
                                            1 + rng() % (formats_.size() - 1)) %
                                           formats_.size()];
            const HRESULT refused = Pharnox_put_Option(h_, PHARNOX_OPTION_RGB, other);
            answered("output format, capturing", refused, {E_UNEXPECTED});
            if (refused >= 0)
                format_ = other;
            geometry_.set(r.width, r.height, format_);
            geometry_.endChange();
            flipBitDepth(rng, "bit depth, capturing");
            handOff_.release();
            for (uint32_t n = rng() % 3; n > 0; --n)
                flipBitDepth(rng, "bit depth");
        }
    }

    // Starts in video mode, at the first resolution and bit depth and in
    // 24-bit colour (the format the waits after it pull), pulls one image,
    // stops.
    void expectStreams()
    {
        ASSERT_EQ(Pharnox_put_eSize(h_, resolutions_[0].index), S_OK);
        ASSERT_EQ(Pharnox_put_Roi(h_, 0, 0, 0, 0) >= 0, true);
        ASSERT_GE(Pharnox_put_Option(h_, PHARNOX_OPTION_RGB, 0), 0);
        if (deep_) {
            ASSERT_GE(Pharnox_put_Option(h_, PHARNOX_OPTION_BITDEPTH, firstBitDepth_), 0);
        }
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

    HPharnox h_ = nullptr;
    Failures failures_;
    Geometry geometry_;
    HandOff handOff_;
    Receiver receiver_;
    bool mono_ = false, deep_ = false, tempTint_ = false, curve_ = false;
    std::vector<Resolution> resolutions_;  // the smallest first
    size_t imageBytes_ = 0;
    int32_t width_ = 0, height_ = 0;
    uint32_t minExpo_ = 0, maxExpo_ = 0, defExpo_ = 0;
    bool capturing_ = false;  // the start-and-stop thread's
    std::atomic<uint32_t> pulled_{0}, pullsFitted_{0};  // images pulled, and those checked against their size
    // The geometry thread's.
    std::vector<int32_t> formats_;
    int32_t format_ = 0, firstBitDepth_ = 0, bitDepth_ = 0;
    // The colour and tone thread's.
    std::array<int32_t, std::size(kScalars)> scalars_{};
    uint32_t readBacks_ = 0;
    int32_t histogramOption_ = 0, linearOption_ = 0;
    std::vector<uint8_t> table8_;
    std::vector<uint16_t> table16_;
};

TEST_P(ManyThreadsTest, EightThreadsShareOneHandleThenCloseUnderWaiters)
{
    ASSERT_NE(h_, nullptr);
    const std::vector<std::vector<Op>> work = roles();
    std::atomic<bool> chaos{true};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < work.size(); ++t) {
        // The start-and-stop thread goes round its list in order.
        threads.emplace_back([&, t] { runCalls(work[t], uint32_t(t), t == 0, chaos); });
    }
    threads.emplace_back([&] { changeGeometry(chaos); });
    std::this_thread::sleep_for(runTime());
    chaos = false;
    handOff_.end();
    for (std::thread& t : threads)
        t.join();
    report();
    ASSERT_EQ(Pharnox_Stop(h_), S_OK);
    ASSERT_NO_FATAL_FAILURE(expectStreams());

    // Software trigger mode without a trigger, and paused: the waits never
    // end by themselves, only the close ends them. The pause makes sure no
    // frame reaches a waiter whatever a camera does in trigger mode: a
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

// The colour and tone thread again, with images flowing: the camera
// streams in push mode with nothing else in the way but a change of bit
// depth (a restart) after every few images. Each image must fit its size
// and format while the settings and tables the frame path uses change.
TEST_P(ManyThreadsTest, ColourAndToneCallsWhileImagesFlow)
{
    ASSERT_NE(h_, nullptr);
    ASSERT_GE(Pharnox_put_Option(h_, PHARNOX_OPTION_TRIGGER, kVideoMode), 0);
    ASSERT_EQ(startPush(), S_OK);
    std::atomic<bool> flowing{true};
    const std::vector<Op> calls = toneCalls();
    std::thread tone([&] { runCalls(calls, 6, false, flowing); });
    // A restart after every few images, however long they take to come. On
    // a clock it would outrun a slow machine's images (under ThreadSanitizer
    // on two busy cores an image takes seconds, the first after a restart
    // longer) and cut off nearly every run before its first image.
    std::thread depth([&] {
        std::mt19937 rng(104729);
        uint32_t next = kImagesPerDepth;
        while (flowing) {
            if (!receiver_.waitForImages(next, std::chrono::milliseconds(100)))
                continue;
            flipBitDepth(rng, "bit depth, streaming");
            next = receiver_.imagesSoFar() + kImagesPerDepth;
        }
    });
    // As long as the other test runs, and until enough images came.
    const auto begin = std::chrono::steady_clock::now();
    const bool enough = receiver_.waitForImages(kFlowingImages, kImagePatience);
    std::this_thread::sleep_until(begin + runTime());
    flowing = false;
    tone.join();
    depth.join();
    report();
    EXPECT_TRUE(enough) << receiver_.frames.load() << " images in " << kImagePatience.count() << " s";
    EXPECT_EQ(Pharnox_Stop(h_), S_OK);
}

// PHARNOX_SIM for this program (tests/public/CMakeLists.txt); the TAMRIK V3
// cameras and the colour network camera have two or more resolutions and
// samples deeper than 8 bits.
INSTANTIATE_TEST_SUITE_P(
    Cameras, ManyThreadsTest,
    ::testing::Values(ListedCamera{"PelsotmUsb", ListedCamera::Transport::Usb, "PHARNOXFM"},
                      ListedCamera{"TamzelUsb", ListedCamera::Transport::Usb, "PHARNOXBM"},
                      ListedCamera{"TamrikColourUsb", ListedCamera::Transport::Usb, "PHARNOXAC"},
                      ListedCamera{"TamrikMonoUsb", ListedCamera::Transport::Usb, "PHARNOXAM"},
                      ListedCamera{"FullNet", ListedCamera::Transport::Net, "SimNet-Full"},
                      ListedCamera{"ColourNet", ListedCamera::Transport::Net, "SimNet-Colour"},
                      ListedCamera{"Gentl", ListedCamera::Transport::Gentl, nullptr}),
    [](const ::testing::TestParamInfo<ListedCamera>& info) { return info.param.label; });

}  // namespace
}  // namespace pharnox_many_threads
