// A simulated TAMRIK V3 colour camera from enumeration to processed images:
// opened by its enumerated id through the open path (with no library
// start-up, so the open itself must bind the USB device layer), streamed in
// pull mode with an event callback, and pulled as RGB24. The simulator's
// scene tells what each image must show: colour patches over the upper
// half, a grey ramp below, and the frame number in black-or-white cells
// along the bottom rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "camera/events.h"
#include "camera/frame_node.h"
#include "pharnox.h"
#include "pipeline/pl_pipe.h"
#include "sim/usb/scene.h"
#include "tests/camera/sim_stream_fixture.h"
#include "usb/wire/tamrik_v3.h"

namespace pharnox {
namespace {

constexpr uint32_t kResolution = 3;  // 1824 x 1216, the smallest
constexpr uint32_t kWidth = 1824;
constexpr uint32_t kHeight = 1216;
// The simulator draws its scene as it is at 10 ms and unity gain.
constexpr uint32_t kExposureUs = 10000;
constexpr int kFrames = 6;

// Image-ready events as the camera object posts them.
struct EventLog {
    std::mutex mutex;
    std::condition_variable changed;
    int images = 0;
    std::vector<uint32_t> others;

    static void onEvent(uint32_t code, void* ctx)
    {
        auto* log = static_cast<EventLog*>(ctx);
        std::lock_guard lock(log->mutex);
        if (code == kEvtImage)
            ++log->images;
        else
            log->others.push_back(code);
        log->changed.notify_all();
    }

    // Waits until more than `seen` images were announced, or `ready` says
    // an image waits anyway (announced while the test was busy elsewhere;
    // with every pool record filled no new announcement would come); false
    // on time-out.
    template <class Ready>
    bool waitImages(int seen, Ready ready)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::unique_lock lock(mutex);
        while (!changed.wait_for(lock, std::chrono::milliseconds(20), [&] { return images > seen; })) {
            lock.unlock();
            const bool waiting = ready();
            lock.lock();
            if (waiting)
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
        }
        return true;
    }
};

// A pulled RGB24 image: rows bottom-up or top-down as the header says,
// blue first, padded to 4 bytes.
struct Rgb24 {
    std::vector<uint8_t> bytes;
    uint32_t width = 0;
    uint32_t height = 0;

    size_t pitch() const { return (size_t(width) * 3 + 3) & ~size_t(3); }
    // The pixel at scene coordinates (x, y), y from the top of the scene.
    std::array<int, 3> rgb(uint32_t x, uint32_t y) const
    {
        const uint8_t* p = bytes.data() + y * pitch() + size_t(x) * 3;
        return {p[2], p[1], p[0]};
    }
    // Mean of a small square around (x, y), away from edges the demosaic blurs.
    std::array<int, 3> mean(uint32_t x, uint32_t y) const
    {
        std::array<int, 3> sum{};
        int n = 0;
        for (uint32_t v = y - 2; v <= y + 2; ++v) {
            for (uint32_t u = x - 2; u <= x + 2; ++u) {
                const auto c = rgb(u, v);
                for (int i = 0; i < 3; ++i)
                    sum[i] += c[i];
                ++n;
            }
        }
        for (int& s : sum)
            s /= n;
        return sum;
    }
    // The frame number of the scene's counter band.
    uint32_t counter() const
    {
        uint32_t value = 0;
        const uint32_t y = height - sim::kSceneCounterRows / 2;
        for (uint32_t cell = 0; cell < 32; ++cell) {
            const auto c = rgb(cell * sim::kSceneCounterCellWidth + sim::kSceneCounterCellWidth / 2, y);
            if (c[0] + c[1] + c[2] > 3 * 128)
                value |= 1u << cell;
        }
        return value;
    }
};

// What a pull answers when no image is ready.
constexpr HRESULT kNothingReady = HRESULT(0x8000000A);

// The scene's red, green and blue patches (centres of the first three sixths
// of the upper half) in their own dominant colour, and the grey ramp at its
// middle about neutral and mid-level.
void checkScene(const Rgb24& image, uint32_t frame)
{
    const uint32_t y = image.height / 4;
    for (int patch = 0; patch < 3; ++patch) {
        const uint32_t x = uint32_t((2 * patch + 1) * image.width / 12);
        const auto c = image.mean(x, y);
        const int other = std::max(c[(patch + 1) % 3], c[(patch + 2) % 3]);
        EXPECT_GT(c[patch], other + 64) << "patch " << patch << ", frame " << frame << ": " << c[0] << ", " << c[1]
                                        << ", " << c[2];
    }
    const auto g = image.mean(image.width / 2, image.height * 3 / 4 - sim::kSceneCounterRows);
    const int lo = std::min({g[0], g[1], g[2]}), hi = std::max({g[0], g[1], g[2]});
    EXPECT_LT(hi - lo, 32) << "grey, frame " << frame << ": " << g[0] << ", " << g[1] << ", " << g[2];
    EXPECT_GT(lo, 40);
    EXPECT_LT(hi, 230);
}

class EndToEndTest : public test::SimStreamTest {
protected:
    // Automatic exposure off: the scene's levels are as drawn at the
    // exposure the test sets.
    void open() { openCamera("TAMRIKCV3", kResolution, sim::Pacing::Timed, ";ae=0"); }
};

TEST_F(EndToEndTest, SimulatedColourCameraStreamsProcessedImages)
{
    open();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(handle_->put_ExpoTime(kExposureUs), S_OK);

    EventLog events;
    ASSERT_EQ(handle_->start(pullArgs(&EventLog::onEvent, &events)), S_OK);

    Rgb24 image;
    image.bytes.resize(size_t(kWidth + 4) * (kHeight + 4) * 4);
    std::vector<uint32_t> numbers;
    int seen = 0;
    while (int(numbers.size()) < kFrames) {
        const auto ready = [&] { return handle_->pull_image(nullptr, 0, 24, 0, nullptr, 0) == S_OK; };
        ASSERT_TRUE(events.waitImages(seen, ready)) << "no image after " << numbers.size() << " frames";
        {
            std::lock_guard lock(events.mutex);
            seen = events.images;
        }
        // Everything ready is pulled, so the pool never overflows.
        for (;;) {
            FrameInfo info{};
            const HRESULT hr = handle_->pull_image(image.bytes.data(), 0, 24, 0, &info, 0);
            if (hr == kNothingReady)
                break;
            ASSERT_EQ(hr, S_OK);
            ASSERT_EQ(info.width, kWidth);
            ASSERT_EQ(info.height, kHeight);
            image.width = info.width;
            image.height = info.height;
            numbers.push_back(image.counter());
            checkScene(image, numbers.back());
        }
    }
    handle_->stop(0);

    for (size_t i = 1; i < numbers.size(); ++i)
        EXPECT_EQ(numbers[i], numbers[i - 1] + 1) << "frame " << i;
    {
        // No error events (0x80 and up: device gone, no frame, bad frame, ...).
        std::lock_guard lock(events.mutex);
        for (const uint32_t code : events.others)
            EXPECT_LT(code, 0x80u) << "event 0x" << std::hex << code;
    }
    closeCamera();
}

// Automatic exposure closes its loop through the simulator, which draws
// its scene brighter with a longer exposure: from 1 ms, switching AE on
// brings the AE rectangle to the target; the exposure the camera was
// programmed with is the one the camera object reports; a one-shot run ends
// with its event and switches itself off; 50 Hz anti-flicker keeps whole
// 10 ms steps.
TEST_F(EndToEndTest, AutomaticExposureBringsTheSceneToTheTarget)
{
    open();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(handle_->put_ExpoTime(1000), S_OK);

    EventLog events;
    ASSERT_EQ(handle_->start(pullArgs(&EventLog::onEvent, &events)), S_OK);

    Rgb24 image;
    image.bytes.resize(size_t(kWidth + 4) * (kHeight + 4) * 4);
    // Pulls everything ready until an image came after `code` was posted
    // (0: any image); false on time-out.
    auto waitEventThenImage = [&](uint32_t code) {
        for (int round = 0; round < 400; ++round) {
            int seen;
            bool posted;
            {
                std::lock_guard lock(events.mutex);
                seen = events.images;
                posted = code == 0 || std::find(events.others.begin(), events.others.end(), code) != events.others.end();
            }
            const auto ready = [&] { return handle_->pull_image(nullptr, 0, 24, 0, nullptr, 0) == S_OK; };
            if (!events.waitImages(seen, ready))
                return false;
            bool pulled = false;
            for (;;) {
                FrameInfo info{};
                if (handle_->pull_image(image.bytes.data(), 0, 24, 0, &info, 0) != S_OK)
                    break;
                image.width = info.width;
                image.height = info.height;
                pulled = true;
            }
            if (posted && pulled)
                return true;
        }
        return false;
    };
    auto clearEvents = [&] {
        std::lock_guard lock(events.mutex);
        events.others.clear();
    };
    // The AE measure: raw samples averaged over the default AE rectangle (the
    // middle fifth each way), one red, two green and one blue per Bayer cell.
    auto aeBrightness = [&] {
        int64_t sum = 0, n = 0;
        for (uint32_t y = image.height * 2 / 5; y < image.height * 3 / 5; y += 2)
            for (uint32_t x = image.width * 2 / 5; x < image.width * 3 / 5; x += 2) {
                const auto c = image.rgb(x, y);
                sum += c[0] + 2 * c[1] + c[2];
                n += 4;
            }
        return int(sum / n);
    };

    ASSERT_TRUE(waitEventThenImage(0));
    const int dark = aeBrightness();
    uint16_t target = 0;
    ASSERT_EQ(handle_->get_AutoExpoTarget(&target), S_OK);
    EXPECT_LT(dark, target / 2) << "1 ms draws the scene at a tenth";

    clearEvents();
    ASSERT_EQ(handle_->put_AutoExpoEnable(1), S_OK);
    ASSERT_TRUE(waitEventThenImage(13)) << "AE stable";
    ASSERT_TRUE(waitEventThenImage(0));
    // The threshold (5) plus the demosaic's and the exposure steps' rounding.
    EXPECT_NEAR(aeBrightness(), int(target), 5 + 4);
    uint32_t real = 0;
    ASSERT_EQ(handle_->get_RealExpoTime(&real), S_OK);
    const uint64_t lineUs = camera_->boardRegister(usb::wire::tamrik_v3::kRegLineLength) /
                            usb::wire::tamrik_v3::kClocksPerUs + 1;
    EXPECT_NEAR(double(camera_->programmedExposureUs()), double(real), double(lineUs));
    EXPECT_GT(real, 5000u);

    // One-shot AE from a dark start ends by itself.
    ASSERT_EQ(handle_->put_AutoExpoEnable(0), S_OK);
    ASSERT_EQ(handle_->put_ExpoTime(1000), S_OK);
    clearEvents();
    ASSERT_EQ(handle_->put_AutoExpoEnable(2), S_OK);
    bool ended = false;
    for (int i = 0; i < 400 && !ended; ++i) {
        ASSERT_TRUE(waitEventThenImage(0));
        std::lock_guard lock(events.mutex);
        for (const uint32_t code : events.others)
            ended = ended || code == 13 || code == 14;
    }
    EXPECT_TRUE(ended);
    int32_t mode = -1;
    ASSERT_EQ(handle_->get_AutoExpoEnable(&mode), S_OK);
    EXPECT_EQ(mode, 0);

    ASSERT_EQ(handle_->put_HZ(1), S_OK);
    ASSERT_EQ(handle_->put_ExpoTime(23000), S_OK);
    ASSERT_EQ(handle_->get_RealExpoTime(&real), S_OK);
    EXPECT_EQ(real % 10000, 0u);
    EXPECT_EQ(real, 20000u);
    handle_->stop(0);
    closeCamera();
}

}  // namespace
}  // namespace pharnox
