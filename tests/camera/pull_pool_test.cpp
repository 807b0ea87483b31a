// The pull pool and the pull calls of the camera object: pool sizing, the
// pipeline thread's wait for a free record and its wake-up at stop, pulling
// in other depths and pitches, arguments that must not cost an image, waits
// with time-outs, stills, raw output and the real-time replacement.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "camera/pull_format.h"
#include "camera/pull_test_camera.h"
#include "pipeline/pl_types.h"
#include "platform/clock.h"

namespace pharnox {
namespace {

using test::PullTestCamera;
using test::pullTestModel;

// Does nothing with the event, but passing it matters: a run with no event callback is push mode
// and gets no pool. The tests learn what happened from return codes and queue counts instead.
void noEvent(uint32_t, void*) {}

// Fixture for one camera at a time. A test calls make, then run, then delivers and pulls. Settings
// that shape the pool, such as the output format and the raw switch, have to be in place before
// run builds it.
class PullPool : public ::testing::Test {
protected:
    // Overwrites camera_ without closing the camera it held, so a test that calls this twice
    // closes the first one itself. The model is a fixture member because the camera is constructed
    // with its address.
    void make(uint32_t width, uint32_t height, uint64_t flags = 1ull << 31)
    {
        model_ = pullTestModel(flags, width, height);
        camera_ = new PullTestCamera(&model_, new Implcfg(ImplcfgOptions{}, nullptr));
    }
    void TearDown() override
    {
        // Null when make was never called or when the test has already closed its camera and
        // cleared the pointer.
        if (camera_ != nullptr)
            camera_->close();
    }
    // A pull-mode run with a pool of n records.
    void run(uint32_t n, uint32_t outFormat = kOutRgb24)
    {
        // Set ahead of init_backbuffer because the record size follows from the format: an 8 x 6
        // image takes 288 bytes a record in rgb48.
        camera_->params_.outputFormat_ = outFormat;
        camera_->setBackEnd(n);
        // Registers the callback before the pool is built; in the other order init_backbuffer
        // would find push mode and build nothing.
        camera_->runPullMode(&noEvent, nullptr);
        camera_->init_backbuffer();
    }
    // Delivers an rgb24 image whose pixel (x, y) is (x, y, seq).
    void deliverRgb24(uint32_t w, uint32_t h, uint32_t seq)
    {
        // A failed assertion here returns from this helper only; the calling test goes on.
        ASSERT_TRUE(camera_->deliver(w, h, seq, [&](uint8_t* data) {
            const uint64_t row = outFormatRowBytes(kOutRgb24, w);
            // Marks the row padding with a value the small test images never use as a pixel, so
            // padding taken for pixel data shows up in the comparisons.
            std::memset(data, 0xEE, row * h);
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) {
                    data[y * row + 3 * x] = uint8_t(x);
                    data[y * row + 3 * x + 1] = uint8_t(y);
                    data[y * row + 3 * x + 2] = uint8_t(seq);
                }
        }));
    }

    ModelEntry model_;
    PullTestCamera* camera_ = nullptr;
};

TEST_F(PullPool, RecordsHoldTheImageTurnedByNinetyDegrees)
{
    // 2064 x 1386 rgb24: upright rows of 6192 bytes; turned, rows of 4158
    // bytes pad to 4160, which needs 4128 bytes more than upright.
    make(2064, 1386);
    run(2);
    EXPECT_EQ(camera_->BackBufferSize(), 4160u * 2064u);
    PullFrame r;
    ASSERT_TRUE(camera_->pop_backbuffer(&r));
    // The pipeline writes the turned image over the whole record: under the
    // address sanitizer an undersized buffer fails here.
    std::memset(r.data, 0x5A, 4160u * 2064u);
    // The turned size goes into the info because the pull works out its rows from it: 1386 pixels
    // of 3 bytes are 4158, rounded to 4160, and 2064 such rows fill the output vector exactly.
    r.info.width = 1386;
    r.info.height = 2064;
    camera_->push_backbuffer(r, false);
    std::vector<uint8_t> out(4160u * 2064u);
    EXPECT_EQ(camera_->handle()->pull_image(out.data(), 0, 24, 0, nullptr, 0), S_OK);
    // The last byte is padding of the last row. It arrives because source and destination pitch
    // agree and the rows are copied as one block; the vector started as zeros, so 0x5A proves the
    // copy reached the end.
    EXPECT_EQ(out[4160u * 2064u - 1], 0x5A);
}

TEST_F(PullPool, PoolFollowsTheBackEndLengthAndOnlyInPullMode)
{
    make(8, 6);
    camera_->setBackEnd(5);
    camera_->init_backbuffer();  // no event callback: push mode, no pool
    EXPECT_EQ(camera_->freeRecords(), 0u);
    run(5, kOutRgb48);
    EXPECT_EQ(camera_->freeRecords(), 5u);
    // Upright, 6 rows of 48 bytes; turned, 8 rows of 36 bytes. Neither needs padding, so both come
    // to 288.
    EXPECT_EQ(camera_->BackBufferSize(), 8u * 6u * 6u);
}

TEST_F(PullPool, Rgb24PulledAt32BitsHasAZeroFourthByte)
{
    make(5, 2);
    run(3);
    deliverRgb24(5, 2, 7);
    // Filled with 0xFF so that a zero in the fourth byte can only have been written by the pull.
    // Rows are 5 x 4 = 20 bytes, with no padding.
    std::vector<uint8_t> out(20 * 2, 0xFF);
    FrameInfo info{};
    ASSERT_EQ(camera_->handle()->pull_image(out.data(), 0, 32, 0, &info, 0), S_OK);
    EXPECT_EQ(info.width, 5u);
    EXPECT_EQ(info.seq, 7u);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 5; ++x) {
            const uint8_t* p = &out[y * 20 + 4 * x];
            EXPECT_EQ(p[0], x);
            EXPECT_EQ(p[1], y);
            EXPECT_EQ(p[2], 7);
            EXPECT_EQ(p[3], 0);
        }
}

// A run's records are written in full (an RGB24 image fills every byte)
// and freed at its stop; the next run's records, whatever memory they get,
// hold none of those bytes: an RGB32 image leaves its fourth samples
// unwritten, and a pull must show them as 0. Small records (heap memory, as
// here) and frame-sized ones (fresh pages) alike.
TEST_F(PullPool, RecordsOfTheNextRunHoldNoBytesOfTheLast)
{
    for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{64, 48}, {1024, 512}}) {
        SCOPED_TRACE(w);
        make(w, h);
        run(3);
        // All three records are held at the same time, so that each one is overwritten and not the
        // same one three times.
        std::vector<PullFrame> taken(3);
        for (PullFrame& r : taken) {
            ASSERT_TRUE(camera_->pop_backbuffer(&r));
            std::memset(r.data, 0xEE, camera_->BackBufferSize());
        }
        for (const PullFrame& r : taken)
            camera_->push_backbuffer(r, false);
        // The three images are still queued here, never pulled; the pool is freed with them in it.
        camera_->freePool();
        run(3, kOutRgb32);
        // Each record goes to the ready queue after its check, not to the free ones, so the three
        // pops see three different records and none of them has to wait.
        for (int i = 0; i < 3; ++i) {
            PullFrame r;
            ASSERT_TRUE(camera_->pop_backbuffer(&r));
            const uint32_t size = camera_->BackBufferSize();
            EXPECT_EQ(std::count(r.data, r.data + size, 0), std::ptrdiff_t(size)) << "record " << i;
            camera_->push_backbuffer(r, false);
        }
        camera_->close();
        // Keeps TearDown from closing this camera a second time after the last pass.
        camera_ = nullptr;
    }
}

TEST_F(PullPool, PitchZeroRoundsRowsToFourBytesAndMinusOnePacksThem)
{
    make(5, 3);
    run(3);
    struct Case {
        int32_t pitch;
        // Five rgb24 pixels are 15 bytes: pitch 0 rounds them to 16, -1 keeps 15, and 21 is taken
        // as given, leaving 6 bytes after each row.
        uint32_t rowBytes;
    } cases[] = {{0, 16}, {-1, 15}, {21, 21}};
    uint32_t seq = 0;
    for (const Case& c : cases) {
        deliverRgb24(5, 3, ++seq);
        std::vector<uint8_t> out(c.rowBytes * 3, 0xFF);
        ASSERT_EQ(camera_->handle()->pull_image(out.data(), 0, 24, c.pitch, nullptr, 0), S_OK);
        for (uint32_t y = 0; y < 3; ++y) {
            EXPECT_EQ(out[y * c.rowBytes], 0) << c.pitch;              // x = 0
            EXPECT_EQ(out[y * c.rowBytes + 1], y) << c.pitch;
            EXPECT_EQ(out[y * c.rowBytes + 12], 4) << c.pitch;         // x = 4
            EXPECT_EQ(out[y * c.rowBytes + 14], seq) << c.pitch;
        }
    }
    // Three deliveries from a pool of three, and all are free again: each pull returned its
    // record.
    EXPECT_EQ(camera_->freeRecords(), 3u);
}

TEST_F(PullPool, NothingReadyAndPeeksLeaveTheQueueAlone)
{
    make(4, 2);
    run(3);
    std::vector<uint8_t> out(64);
    EXPECT_EQ(camera_->handle()->pull_image(out.data(), 0, 24, 0, nullptr, 0), HRESULT(0x8000000A));
    // A null buffer only peeks, and on an empty queue a peek gives the same code as a real pull.
    EXPECT_EQ(camera_->handle()->pull_image(nullptr, 0, 24, 0, nullptr, 0), HRESULT(0x8000000A));

    deliverRgb24(4, 2, 3);
    FrameInfo info{};
    // With an image queued, the peek fills in the info and leaves the image for the next pull.
    EXPECT_EQ(camera_->handle()->pull_image(nullptr, 0, 24, 0, &info, 0), S_OK);
    EXPECT_EQ(info.seq, 3u);
    EXPECT_EQ(camera_->readyCount(), 1u);
    EXPECT_EQ(camera_->handle()->pull_image(out.data(), 0, 24, 0, nullptr, 0), S_OK);
    EXPECT_EQ(camera_->readyCount(), 0u);
}

TEST_F(PullPool, BadDepthOrPitchLeavesTheImageQueued)
{
    make(5, 2);
    run(3);
    deliverRgb24(5, 2, 9);
    std::vector<uint8_t> out(64);
    struct Case {
        int32_t bits, pitch;
    } bad[] = {{16, 0}, {48, 0}, {12, 0}, {24, 14}, {24, -2}, {32, 19}};
    for (const Case& c : bad) {
        EXPECT_EQ(camera_->handle()->pull_image(out.data(), 0, c.bits, c.pitch, nullptr, 0), E_INVALIDARG)
            << c.bits << " " << c.pitch;
        EXPECT_EQ(camera_->readyCount(), 1u);
    }
    FrameInfo info{};
    // Pitch 15 is the smallest that holds a row, and the image that survived all the refusals is
    // still the one delivered.
    EXPECT_EQ(camera_->handle()->pull_image(out.data(), 0, 24, 15, &info, 0), S_OK);
    EXPECT_EQ(info.seq, 9u);
}

TEST_F(PullPool, CheckBitsAcceptsTheDepthsOfTheOutputFormat)
{
    make(4, 2);
    // bits 0 gives the format's own depth.
    const int32_t natural[] = {24, 48, 32, 8, 16, 64};
    for (uint32_t k = 0; k < 6; ++k) {
        camera_->params_.outputFormat_ = k;
        int32_t bits = 0;
        ASSERT_EQ(camera_->CheckBits(bits), S_OK);
        EXPECT_EQ(bits, natural[k]);
        for (int32_t b : {8, 16, 24, 32, 48, 64, 12, -8}) {
            int32_t in = b;
            // Formats 1, 4 and 5 have two-byte samples and take 16, 48 and 64 bits; the others
            // have one-byte samples and take 8, 24 and 32.
            const bool wide = k == 1 || k == 4 || k == 5;
            const bool ok = (b == 8 || b == 24 || b == 32) ? !wide : (b == 16 || b == 48 || b == 64) ? wide : false;
            EXPECT_EQ(camera_->CheckBits(in), ok ? S_OK : E_INVALIDARG) << "format " << k << " bits " << b;
        }
    }
    // The formats run from 0 to 5, so 6 is the first value past them, and even bits 0 finds no
    // depth for it.
    camera_->params_.outputFormat_ = 6;
    int32_t bits = 0;
    EXPECT_EQ(camera_->CheckBits(bits), E_INVALIDARG);
}

TEST_F(PullPool, WaitTimesOutAfterItsMillisecondsOfRetries)
{
    make(4, 2);
    run(3);
    plat::FakeClock clock;
    const int64_t begin = clock.nowMs();
    std::vector<uint8_t> out(64);
    EXPECT_EQ(camera_->handle()->pull_image(out.data(), 0, 24, 0, nullptr, 100), RPC_E_TIMEOUT);
    // The pull's wait runs on the fake clock, so the elapsed time can be compared exactly and not
    // just within a tolerance.
    EXPECT_EQ(clock.nowMs() - begin, 100);
    EXPECT_EQ(clock.sleptMs(), 100);

    // An image that is there is taken at once.
    deliverRgb24(4, 2, 1);
    EXPECT_EQ(camera_->handle()->pull_image(out.data(), 0, 24, 0, nullptr, 100), S_OK);
    // The total has not moved since the time-out above, so this pull did not sleep at all.
    EXPECT_EQ(clock.sleptMs(), 100);
}

TEST_F(PullPool, PoolOfThreeWithoutConsumerCountsOneOverflowAndTheFirstPullWakesIt)
{
    make(4, 2);
    run(3);
    std::atomic<int> delivered{0};
    // Images 1 to 3 use up the pool; delivering the fourth blocks this thread until the pull below
    // frees a record.
    std::thread pipeline([&] {
        for (uint32_t seq = 1; seq <= 4; ++seq) {
            deliverRgb24(4, 2, seq);
            ++delivered;
        }
    });
    // The fourth image waits for a record; its wait is counted once.
    while (camera_->backOverflow() == 0)
        std::this_thread::yield();
    // Exact, not a race: the overflow is counted only once the fourth delivery waits, which comes
    // after the third increment.
    EXPECT_EQ(delivered.load(), 3);
    std::vector<uint8_t> out(64);
    FrameInfo info{};
    ASSERT_EQ(camera_->handle()->pull_image(out.data(), 0, 24, 0, &info, 0), S_OK);
    EXPECT_EQ(info.seq, 1u);
    pipeline.join();
    EXPECT_EQ(delivered.load(), 4);
    EXPECT_EQ(camera_->backOverflow(), 1u);
    // Images 2, 3 and 4; the fourth went into the record that image 1 gave back.
    EXPECT_EQ(camera_->readyCount(), 3u);
}

TEST_F(PullPool, StopWakesThePipelineWaitingForARecord)
{
    make(4, 2);
    run(1);
    deliverRgb24(4, 2, 1);
    // The only record holds the queued image, so this pop has to wait. The loop below makes sure
    // it is waiting before the gate stops.
    auto waiting = std::async(std::launch::async, [&] {
        PullFrame r;
        return camera_->pop_backbuffer(&r);
    });
    while (camera_->backOverflow() == 0)
        std::this_thread::yield();
    camera_->stopPipelineGate();
    EXPECT_FALSE(waiting.get());
}

TEST_F(PullPool, StopEndsABlockedPullAndLaterPullsAreRefused)
{
    make(4, 2);
    run(3);
    std::vector<uint8_t> out(64);
    auto pulling = std::async(std::launch::async,
                              [&] { return camera_->handle()->pull_image(out.data(), 0, 24, 0, nullptr, 600000); });
    // Nothing waits for the pull to have begun. If the stop comes first, the pull is refused with
    // the same code, so either order passes; the ten-minute time-out means an early return can
    // only come from the stop.
    camera_->stopPipelineGate();
    camera_->useCount_.Drain();
    EXPECT_EQ(pulling.get(), E_UNEXPECTED);
    EXPECT_EQ(camera_->handle()->pull_image(out.data(), 0, 24, 0, nullptr, 0), E_UNEXPECTED);
}

TEST_F(PullPool, RealTimeDeliveryKeepsOnlyTheNewestImage)
{
    make(4, 2);
    run(3);
    for (uint32_t seq = 1; seq <= 3; ++seq) {
        PullFrame r;
        ASSERT_TRUE(camera_->pop_backbuffer(&r));
        r.info.width = 4;
        r.info.height = 2;
        r.info.seq = seq;
        // With true, a new image replaces the one still queued, whose record becomes free again.
        // That is why one is ready and two are free after three deliveries.
        camera_->push_backbuffer(r, true);
    }
    EXPECT_EQ(camera_->readyCount(), 1u);
    EXPECT_EQ(camera_->freeRecords(), 2u);
    FrameInfo info{};
    std::vector<uint8_t> out(64);
    ASSERT_EQ(camera_->handle()->pull_image(out.data(), 0, 24, 0, &info, 0), S_OK);
    EXPECT_EQ(info.seq, 3u);
}

TEST_F(PullPool, StillsGoBackWhereTheyCameFrom)
{
    make(4, 2);
    run(2);
    FrameInfo info{};
    info.width = 4;
    info.height = 2;
    info.flag = kFrameInfoStill;
    // A buffer from outside the pool, pushed with 'S'; the one below is a pool record, pushed with
    // 'B'. The letter decides where the buffer goes once its still is pulled: to stillBuffers or
    // to the free records.
    auto* own = static_cast<uint8_t*>(plat::alignedAlloc(64));
    std::memset(own, 3, 64);
    camera_->PushStillFrame(own, nullptr, info, 0, 'S', 0);
    PullFrame pooled;
    ASSERT_TRUE(camera_->pop_backbuffer(&pooled));
    std::memset(pooled.data, 4, 24);
    camera_->PushStillFrame(pooled.data, nullptr, info, 0, 'B', 0);
    EXPECT_EQ(camera_->freeRecords(), 1u);

    std::vector<uint8_t> out(64);
    // A bad depth costs nothing: the still stays first in line.
    EXPECT_EQ(camera_->handle()->pull_stillimage(out.data(), 16, 0, nullptr, 0), E_INVALIDARG);
    EXPECT_EQ(camera_->stillCount(), 2u);
    // The second argument 1 makes pull_image take a still, from the same queue and in the same
    // order as pull_stillimage. At 8 bits an rgb24 pixel gives its first byte, here 3.
    EXPECT_EQ(camera_->handle()->pull_image(out.data(), 1, 8, 0, nullptr, 0), S_OK);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(camera_->stillBuffers(), std::deque<void*>{own});
    EXPECT_EQ(camera_->freeRecords(), 1u);
    EXPECT_EQ(camera_->handle()->pull_stillimage(out.data(), 8, 0, nullptr, 0), S_OK);
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(camera_->freeRecords(), 2u);
    EXPECT_EQ(camera_->handle()->pull_stillimage(out.data(), 8, 0, nullptr, 0), HRESULT(0x8000000A));
}

TEST_F(PullPool, ResetGivesEveryImageAndFrameRecordBack)
{
    make(4, 2);
    run(3);
    camera_->init_frontbuffer(0, 0, 0);
    // The baseline for the check after the reset, taken while no frame record is out.
    const int32_t frontFree = camera_->freeCount();
    deliverRgb24(4, 2, 1);
    PullFrame still;
    ASSERT_TRUE(camera_->pop_backbuffer(&still));
    camera_->PushStillFrame(still.data, nullptr, FrameInfo{}, 0, 'B', 0);
    FrontBuffer* node = camera_->TakeFree(nullptr);
    ASSERT_NE(node, nullptr);
    camera_->PushStillFrame(nullptr, node, FrameInfo{}, 0, 'N', 1);
    camera_->PushStillFrame(static_cast<uint8_t*>(plat::alignedAlloc(32)), nullptr, FrameInfo{}, 0, 'S', 0);

    // Four things are queued: one image and three stills, held in a pool record, a frame record
    // and a buffer of its own. Only one pool record is free at this point, so finding three
    // afterwards shows that the image and the 'B' still both gave theirs back.
    camera_->reset_backbuffer();
    EXPECT_EQ(camera_->readyCount(), 0u);
    EXPECT_EQ(camera_->stillCount(), 0u);
    EXPECT_EQ(camera_->freeRecords(), 3u);
    EXPECT_EQ(camera_->freeCount(), frontFree);
    camera_->fini_frontbuffer();
}

TEST_F(PullPool, RawOutputPullsTheFrameRecordAtItsOwnDepth)
{
    make(6, 2);
    camera_->cfg()->switches().raw = 1;
    camera_->params_.pixelFormat_ = 1;  // RAW10: two bytes a pixel
    // Comes before run because a raw pool takes its length from the frame records, count(), and
    // not from the 3 passed to run.
    camera_->init_frontbuffer(0, 1, 0);
    const int32_t frontFree = camera_->freeCount();
    run(3);
    EXPECT_EQ(camera_->freeRecords(), size_t(camera_->count()));

    PullFrame r;
    ASSERT_TRUE(camera_->pop_backbuffer(&r));
    // In raw output a record has no memory of its own; the image stays in the frame record
    // attached to it below.
    EXPECT_EQ(r.data, nullptr);
    FrontBuffer* node = camera_->TakeFree(nullptr);
    ASSERT_NE(node, nullptr);
    node->pixelFormat = 1;
    for (uint32_t i = 0; i < 24; ++i)
        node->data[i] = uint8_t(i);
    r.frontBuffer = node;
    r.pixelFormat = 1;
    r.info.width = 6;
    r.info.height = 2;
    camera_->push_backbuffer(r, false);

    std::vector<uint8_t> out(32, 0xFF);
    // A raw row is 6 x 2 = 12 bytes, so pitch 11 is refused and the image stays queued.
    EXPECT_EQ(camera_->handle()->pull_image(out.data(), 0, 24, 11, nullptr, 0), E_INVALIDARG);
    EXPECT_EQ(camera_->readyCount(), 1u);
    // Bits 0 takes the frame's own depth. At pitch 16 the second row starts at byte 16, and bytes
    // 12 to 15 keep the caller's 0xFF.
    ASSERT_EQ(camera_->handle()->pull_image(out.data(), 0, 0, 16, nullptr, 0), S_OK);
    for (uint32_t i = 0; i < 12; ++i) {
        EXPECT_EQ(out[i], i);
        EXPECT_EQ(out[16 + i], 12 + i);
    }
    EXPECT_EQ(out[12], 0xFF);
    EXPECT_EQ(camera_->freeCount(), frontFree);

    // A raw still from the stream: the record carries no format, its frame
    // record does (two bytes a pixel here).
    FrontBuffer* stillNode = camera_->TakeFree(nullptr);
    ASSERT_NE(stillNode, nullptr);
    stillNode->pixelFormat = 4;
    std::memset(stillNode->data, 0x77, 24);
    FrameInfo info{};
    info.width = 6;
    info.height = 2;
    camera_->PushStillFrame(nullptr, stillNode, info, 0, 'N', 0);
    std::fill(out.begin(), out.end(), 0);
    // Pitch -1 packs the two rows into 24 bytes: byte 23 is the last one written and byte 24 keeps
    // its zero.
    ASSERT_EQ(camera_->handle()->pull_stillimage(out.data(), 0, -1, nullptr, 0), S_OK);
    EXPECT_EQ(out[23], 0x77);
    EXPECT_EQ(out[24], 0);
    EXPECT_EQ(camera_->freeCount(), frontFree);
    camera_->fini_frontbuffer();
}

}  // namespace
}  // namespace pharnox
