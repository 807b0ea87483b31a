// The capture life cycle, the grab thread and the pipeline thread against a
// scripted frame source: start and stop in pull and push mode, repeated
// cycles with every worker joined and the CPU-policy hold released, the
// start refusals, push delivery order, the frame-rate limit, read failures,
// the no-frame time-out and sequence gaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "camera/stream_test_camera.h"
#include "platform/clock.h"
#include "sdk/cpu_policy.h"
#include "sdk/process_facts.h"

namespace pharnox {
namespace {

constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 48;

// The parameter object with a scripted device read: each read takes the next
// scripted result; once the script is empty every read is a frame with the
// next sequence number. A fake clock, when set, moves on by stepMs per read.
class ScriptedParams final : public PlBase {
public:
    using PlBase::PlBase;

    int DevGrabFrame(FrontBuffer* node, uint32_t, uint32_t, plat::Event* cancel) override
    {
        int rc = 1;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!script.empty()) {
                rc = script.front();
                script.pop_front();
            } else if (!streaming) {
                rc = 0;
            }
            if (clock != nullptr)
                clock->advance(stepMs);
            if (rc == 1) {
                node->info.flag |= kFrameInfoSeq;
                node->info.seq = nextSeq;
                nextSeq += seqStep;
            }
        }
        ++reads;
        // An empty read of a real device blocks for a while; so does this one.
        if (rc == 0 && cancel != nullptr)
            cancel->wait(1);
        return rc;
    }

    std::mutex mutex;
    std::deque<int> script;
    bool streaming = true;
    uint32_t nextSeq = 1;
    uint32_t seqStep = 1;
    plat::FakeClock* clock = nullptr;
    int64_t stepMs = 0;
    std::atomic<uint32_t> reads{0};
};

class CaptureCamera final : public test::StreamTestCamera<ScriptedParams> {
public:
    using StreamTestCamera::StreamTestCamera;
    void setNoFrameTimeout(uint32_t ms) { noFrameTimeout_ = ms; }
    bool threadsJoined() const { return !grabThread_ && !pipelineThread_ && !callbackThread_ && !eventThread_; }
};

// What the application's callbacks saw.
struct Seen {
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<uint32_t> events;
    std::vector<uint32_t> seqs;
    std::vector<FrameInfo> infos;
    int emptyData = 0;
    std::vector<std::string> order;  // "data" / "event <code>" in arrival order

    void event(uint32_t code)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(code);
        order.push_back("event " + std::to_string(code));
        cond.notify_all();
    }
    template <typename Pred> bool waitFor(Pred pred)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cond.wait_for(lock, std::chrono::seconds(20), pred);
    }
    size_t count(uint32_t code)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return size_t(std::count(events.begin(), events.end(), code));
    }
};

void onEvent(uint32_t code, void* ctx)
{
    static_cast<Seen*>(ctx)->event(code);
}

void onDataV4(const void* data, const PharnoxFrameInfoV4* info, int32_t, void* ctx)
{
    Seen* s = static_cast<Seen*>(ctx);
    std::lock_guard<std::mutex> lock(s->mutex);
    s->order.push_back("data");
    if (data == nullptr && info == nullptr) {
        ++s->emptyData;
    } else {
        s->seqs.push_back(info->seq);
        FrameInfo whole{};
        std::memcpy(&whole, info, sizeof *info);
        s->infos.push_back(whole);
    }
    s->cond.notify_all();
}

class Capture : public test::StreamCameraTest<CaptureCamera> {
protected:
    void SetUp() override
    {
        model_ = test::streamTestModel("CAPCAM", kWidth, kHeight);
        cam_ = new CaptureCamera(&model_);
    }
    StartArgs pullArgs() { return test::pullStart(&onEvent, &seen_); }
    StartArgs pushArgs() { return test::pushStart(&StartArgs::pushCallbackV4, &onDataV4, &onEvent, &seen_); }

    Seen seen_;
};

TEST_F(Capture, StartStopCyclesJoinEveryThreadAndReleaseTheCpuHold)
{
    const uint32_t savedCount = ProcessorCount;
    ProcessorCount = 2;
    cpuPolicyInit(2);
    for (int i = 0; i < 100; ++i) {
        // Let frames flow: a few reads before each stop. Counted from before
        // the start: in pull mode nobody pulls, so reads end once the queues
        // are full, which may be before the start returns.
        const uint32_t before = cam_->params_.reads.load();
        ASSERT_EQ(cam_->start(i % 2 == 0 ? pullArgs() : pushArgs()), S_OK) << i;
        EXPECT_EQ(cpuPolicyHoldCount(), 1);
        while (cam_->params_.reads.load() < before + 3)
            std::this_thread::yield();
        cam_->stop(0);
        EXPECT_TRUE(cam_->threadsJoined()) << i;
        EXPECT_EQ(cpuPolicyHoldCount(), 0) << i;
        EXPECT_FALSE(cam_->started());
    }
    EXPECT_EQ(cam_->streamStarts, 100);
    EXPECT_EQ(cam_->streamStops, 100);
    cpuPolicyShutdown();
    ProcessorCount = savedCount;
}

TEST_F(Capture, SecondStartIsRefusedAndChangesNothing)
{
    ASSERT_EQ(cam_->start(pullArgs()), S_OK);
    EXPECT_EQ(cam_->start(pushArgs()), E_UNEXPECTED);
    EXPECT_EQ(cam_->streamStarts, 1);
    // Still pull mode: the refused start installed no data callback.
    EXPECT_TRUE(cam_->pullMode());
    cam_->stop(0);
}

TEST_F(Capture, UnsupportedPixelFormatIsRefused)
{
    cam_->transport_.formatLists = {{kFormatRaw8}};
    EXPECT_EQ(cam_->start(pullArgs()), E_NOTIMPL);
    EXPECT_FALSE(cam_->started());
    EXPECT_EQ(cam_->streamStarts, 0);
}

TEST_F(Capture, StartWithoutEventCallbackDropsTheEarlierOne)
{
    ASSERT_EQ(cam_->start(pullArgs()), S_OK);
    cam_->stop(0);
    // Push mode with no event callback: the read error's event 0x85 must not
    // reach the receiver the pull start installed.
    StartArgs a;
    a.pushCallbackV4 = &onDataV4;
    a.userData = &seen_;
    cam_->params_.script = {-3};
    ASSERT_EQ(cam_->start(a), S_OK);
    EXPECT_FALSE(cam_->pullMode());
    // Frames after the failed read show the error has been handled.
    EXPECT_TRUE(seen_.waitFor([&] { return seen_.seqs.size() >= 3; }));
    cam_->stop(0);
    EXPECT_EQ(seen_.count(0x85u), 0u);
}

TEST_F(Capture, PushV4FramesArriveInSequenceOrderWithTheirInfo)
{
    ASSERT_EQ(cam_->start(pushArgs()), S_OK);
    ASSERT_TRUE(seen_.waitFor([&] { return seen_.seqs.size() >= 20; }));
    cam_->stop(0);
    std::lock_guard<std::mutex> lock(seen_.mutex);
    for (size_t i = 1; i < seen_.seqs.size(); ++i)
        EXPECT_LT(seen_.seqs[i - 1], seen_.seqs[i]);
    for (const FrameInfo& info : seen_.infos) {
        EXPECT_EQ(info.width, kWidth);
        EXPECT_EQ(info.height, kHeight);
        EXPECT_NE(info.flag & kFrameInfoSeq, 0u);
    }
}

TEST_F(Capture, FrameRateLimitPassesAboutTheLimitPerSecond)
{
    plat::FakeClock clock;
    cam_->params_.clock = &clock;
    cam_->params_.stepMs = 10;  // 100 frames per second from the device
    cam_->SetLimit(5);
    ASSERT_EQ(cam_->start(pushArgs()), S_OK);
    // Wait until 10 s of device time went by.
    const int64_t start = clock.nowMs();
    while (clock.nowMs() < start + 10000)
        std::this_thread::yield();
    cam_->stop(0);
    const int64_t elapsed = clock.nowMs() - start;
    std::lock_guard<std::mutex> lock(seen_.mutex);
    const double perSecond = double(seen_.seqs.size()) * 1000.0 / double(elapsed);
    EXPECT_GT(perSecond, 3.5);
    EXPECT_LT(perSecond, 6.5);
    cam_->params_.clock = nullptr;
}

TEST_F(Capture, ReadFailureMinus2GivesOneEmptyCallbackThenDeviceLost)
{
    cam_->params_.script = {1, 1, -2};
    cam_->params_.streaming = false;
    ASSERT_EQ(cam_->start(pushArgs()), S_OK);
    // The start's own events come as it returns, possibly after the capture
    // threads' first ones.
    ASSERT_TRUE(seen_.waitFor([&] { return std::count(seen_.events.begin(), seen_.events.end(), 0x81u) != 0; }));
    // The object stays started until the application stops it.
    EXPECT_TRUE(cam_->started());
    EXPECT_EQ(cam_->grabState(), -2);
    // A pause or flush on the ended threads returns instead of waiting.
    EXPECT_EQ(cam_->pause(1), S_OK);
    EXPECT_EQ(cam_->pause(0), S_OK);
    cam_->stop(0);
    std::lock_guard<std::mutex> lock(seen_.mutex);
    EXPECT_EQ(seen_.emptyData, 1);
    const auto lastData = std::find(seen_.order.rbegin(), seen_.order.rend(), "data");
    const auto lost = std::find(seen_.order.rbegin(), seen_.order.rend(), "event 129");
    ASSERT_NE(lastData, seen_.order.rend());
    EXPECT_LT(lost, lastData);  // the event came after the empty data call
    EXPECT_EQ(std::count(seen_.events.begin(), seen_.events.end(), 0x80u), 0);
}

TEST_F(Capture, OtherReadFailuresGiveCaptureError)
{
    cam_->params_.script = {-1};
    cam_->params_.streaming = false;
    ASSERT_EQ(cam_->start(pullArgs()), S_OK);
    ASSERT_TRUE(seen_.waitFor([&] { return std::count(seen_.events.begin(), seen_.events.end(), 0x80u) != 0; }));
    EXPECT_EQ(cam_->Flush(), 0);  // nothing ready; the parked threads are gone
    cam_->stop(0);
}

TEST_F(Capture, ReadResultMinus3RaisesEventAndCaptureGoesOn)
{
    cam_->params_.script = {-3, -3};
    ASSERT_EQ(cam_->start(pullArgs()), S_OK);
    ASSERT_TRUE(seen_.waitFor([&] { return std::count(seen_.events.begin(), seen_.events.end(), 4u) >= 3; }));
    EXPECT_EQ(seen_.count(0x85), 2u);
    EXPECT_GE(cam_->grabState(), 0);
    cam_->stop(0);
    EXPECT_GE(cam_->grabRetry(), 2u);
}

TEST_F(Capture, NoFrameTimeoutRaisesItsEvent)
{
    plat::FakeClock clock;
    cam_->params_.clock = &clock;
    cam_->params_.stepMs = 100;
    cam_->params_.streaming = false;
    cam_->setNoFrameTimeout(500);
    ASSERT_EQ(cam_->start(pullArgs()), S_OK);
    ASSERT_TRUE(seen_.waitFor([&] { return std::count(seen_.events.begin(), seen_.events.end(), 0x82u) >= 2; }));
    cam_->stop(0);
    cam_->params_.clock = nullptr;
}

TEST_F(Capture, SequenceGapHoldsTheLatestGap)
{
    struct Case {
        uint32_t step;
        uint32_t gap;
    } cases[] = {{1, 0}, {4, 3}, {2, 1}};
    for (const Case& c : cases) {
        cam_->params_.nextSeq = 10;
        cam_->params_.seqStep = c.step;
        const uint32_t before = cam_->params_.reads.load();
        ASSERT_EQ(cam_->start(pullArgs()), S_OK);
        while (cam_->params_.reads.load() < before + 3)
            std::this_thread::yield();
        cam_->stop(0);
        EXPECT_EQ(cam_->sequenceGap(), c.gap) << c.step;
    }
}

TEST_F(Capture, PauseAndFlushAnswerByState)
{
    EXPECT_EQ(cam_->pause(1), E_UNEXPECTED);
    EXPECT_EQ(cam_->Flush(), 0);
    ASSERT_EQ(cam_->start(pullArgs()), S_OK);
    EXPECT_EQ(cam_->pause(2), S_FALSE);
    EXPECT_EQ(cam_->pause(0), S_FALSE);
    EXPECT_EQ(cam_->pause(1), S_OK);
    EXPECT_EQ(cam_->pause(1), S_FALSE);
    EXPECT_GE(cam_->Flush(), 0);
    EXPECT_EQ(cam_->pause(0), S_OK);
    cam_->stop(0);
    ASSERT_EQ(cam_->start(pushArgs()), S_OK);
    EXPECT_EQ(cam_->Flush(), 0);  // push mode discards nothing
    cam_->stop(0);
}

TEST(CaptureBuffers, OutputBufferHoldsATurnedImage)
{
    // 34 x 30 rgb24: the turned rows pad more, so the turned image is larger.
    ModelEntry model = test::streamTestModel("CAPCAM", kWidth, kHeight);
    model.v2.res[0] = {34, 30};
    auto* cam = new CaptureCamera(&model);
    cam->params_.outputFormat_ = 0;
    const uint64_t upright = uint64_t((34 * 24 + 31) / 32 * 4) * 30;
    const uint64_t turned = uint64_t((30 * 24 + 31) / 32 * 4) * 34;
    ASSERT_GT(turned, upright);
    EXPECT_GE(cam->OutputBufferSize(), turned);
    cam->close();
}

}  // namespace
}  // namespace pharnox
