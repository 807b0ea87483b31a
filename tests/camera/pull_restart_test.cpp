// Pull-mode images across restarts of a simulated TAMRIK V3: a run in RGB24
// fills the pool records' memory with image bytes, then runs in RGB32 at the
// same small (binned) size and at the whole resolution deliver images of the
// right size and content whose fourth samples (which the pipeline never
// writes) are all zero; and a stop gives the pool's frame-sized memory back.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "camera/events.h"
#include "pipeline/pl_types.h"
#include "platform/aligned_buffer.h"
#include "platform/clock.h"
#include "sim/usb/scene.h"
#include "tests/camera/sim_stream_fixture.h"

namespace pharnox {
namespace {

constexpr uint32_t kRestartResolution = 3;  // 1824 x 1216, the smallest
constexpr uint32_t kRestartWidth = 1824;
constexpr uint32_t kRestartHeight = 1216;
// Binned this far, pool records are small enough to come from the heap,
// where a record of a later run may get the very memory of an earlier one.
constexpr uint32_t kRestartBin = 4;
constexpr uint32_t kRestartOptionRgb = 0x0C;
constexpr uint32_t kRestartOptionBinning = 0x17;
constexpr uint32_t kRestartExposureUs = 10000;
constexpr int kRestartImages = 4;  // more than the pool's three records

// Image-ready events, waited for in real time (the fake clock below makes a
// pull's own wait pass at once). The camera goes on announcing images until
// it is stopped, after a run has pulled its last one: the count lives as
// long as the fixture and is reset as each run starts.
struct RestartAnnounced {
    std::mutex mutex;
    std::condition_variable changed;
    int images = 0;

    static void onEvent(uint32_t code, void* ctx)
    {
        auto* a = static_cast<RestartAnnounced*>(ctx);
        std::lock_guard lock(a->mutex);
        if (code == kEvtImage)
            ++a->images;
        a->changed.notify_all();
    }
    void reset()
    {
        std::lock_guard lock(mutex);
        images = 0;
    }
    bool waitBeyond(int seen)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return images > seen; });
    }
};

// The frame number of the scene's counter band in a top-down image of
// `bytesPerPixel` bytes a pixel, blue first, binned by `bin`.
uint32_t restartCounterOf(const std::vector<uint8_t>& image, uint32_t width, uint32_t height, uint32_t bytesPerPixel,
                   uint32_t bin)
{
    const size_t pitch = size_t(width) * bytesPerPixel;
    const uint32_t y = height - (sim::kSceneCounterRows / 2 + bin - 1) / bin;
    const uint32_t cellWidth = sim::kSceneCounterCellWidth / bin;
    uint32_t value = 0;
    for (uint32_t cell = 0; cell < 32; ++cell) {
        const uint32_t x = cell * cellWidth + cellWidth / 2;
        const uint8_t* p = image.data() + y * pitch + size_t(x) * bytesPerPixel;
        if (p[0] + p[1] + p[2] > 3 * 128)
            value |= 1u << cell;
    }
    return value;
}

class PullRestartTest : public test::SimStreamTest {
protected:
    void open()
    {
        openCamera("TAMRIKCV3", kRestartResolution, sim::Pacing::Free, ";ae=0");
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(handle_->put_ExpoTime(kRestartExposureUs), S_OK);
    }

    // Starts in pull mode binned by `bin` and pulls kRestartImages images at
    // `bits` (rows packed): each of the binned size, rising frame numbers,
    // and at 32 bits every fourth byte 0.
    void pullRun(uint32_t bin, int32_t bits)
    {
        ASSERT_GE(handle_->put_Option(kRestartOptionBinning, int32_t(bin)), 0);
        const uint32_t width = kRestartWidth / bin, height = kRestartHeight / bin;
        announced_.reset();
        ASSERT_EQ(handle_->start(pullArgs(&RestartAnnounced::onEvent, &announced_)), S_OK);
        const uint32_t bytesPerPixel = uint32_t(bits) / 8;
        std::vector<uint8_t> image(size_t(width) * height * bytesPerPixel);
        uint32_t last = 0;
        for (int i = 0; i < kRestartImages; ++i) {
            // Dirty the caller's buffer: every byte the pull leaves must show.
            std::memset(image.data(), 0xC3, image.size());
            // Every pull takes the oldest image: one announced beyond those
            // pulled is there.
            ASSERT_TRUE(announced_.waitBeyond(i)) << "no image " << i;
            FrameInfo info{};
            ASSERT_EQ(handle_->pull_image(image.data(), 0, bits, -1, &info, 0), S_OK) << i;
            ASSERT_EQ(info.width, width) << i;
            ASSERT_EQ(info.height, height) << i;
            const uint32_t counter = restartCounterOf(image, width, height, bytesPerPixel, bin);
            if (i > 0) {
                EXPECT_GT(counter, last) << i;
            }
            last = counter;
            if (bits == 32) {
                size_t stale = 0;
                for (size_t k = 3; k < image.size(); k += 4)
                    stale += image[k] != 0 ? 1 : 0;
                EXPECT_EQ(stale, 0u) << "image " << i << ": fourth samples not 0";
            }
        }
    }

    plat::FakeClock clock_;  // the model's pauses pass at once
    RestartAnnounced announced_;
};

TEST_F(PullRestartTest, RestartsAtTheSameAndAnotherSizeDeliverCleanImages)
{
    open();
    ASSERT_FALSE(HasFatalFailure());
    pullRun(kRestartBin, 24);
    handle_->stop(0);
    ASSERT_FALSE(HasFatalFailure());

    // RGB32 at the same size: the records may sit where RGB24 images were.
    ASSERT_EQ(handle_->put_Option(kRestartOptionRgb, int32_t(kOutRgb32)), S_OK);
    pullRun(kRestartBin, 32);
    handle_->stop(0);
    ASSERT_FALSE(HasFatalFailure());

    // The whole resolution: frame-sized records, given back at the stop.
    pullRun(1, 32);
    ASSERT_FALSE(HasFatalFailure());
    const size_t poolBytes = size_t(object_->backEnd()) * object_->BackBufferSize();
    EXPECT_GE(poolBytes, size_t(3) * kRestartWidth * kRestartHeight * 4);
    const size_t running = plat::mappedBlockBytes();
    handle_->stop(0);
    EXPECT_GE(running - plat::mappedBlockBytes(), poolBytes);

    // And binned again: the same at the other size.
    pullRun(kRestartBin, 32);
    handle_->stop(0);
}

}  // namespace
}  // namespace pharnox
