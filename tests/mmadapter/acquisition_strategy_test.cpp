// The acquisition strategies and their building blocks against the scripted
// library, which delivers frames on a thread of its own: the library calls
// each strategy makes, frame counts, stored stream errors, time-outs, the
// fall-back when the camera refuses a trigger mode, the library's events
// after a strategy switch, a stop beside an event inside the handler, and
// stops from inside the frame callback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mmadapter/acquisition_control.h"
#include "mmadapter/acquisition_strategy.h"
#include "mmadapter/pharnox_base.h"
#include "poll.h"
#include "stub_fixture.h"
#include "tests/hang_guard.h"

namespace {

using mmadapter_test::countCalls;
using mmadapter_test::eventually;
using mmadapter_test::failureOf;
namespace stub = pharnox::stub;
using Clock = std::chrono::steady_clock;

// Counts frames handed to a frame callback.
struct FrameCounter {
    std::atomic<int> frames{0};
    FrameCallback callback()
    {
        return [this](const void*) { ++frames; };
    }
};

class StrategyTest : public mmadapter_test::StubTest {
protected:
    // A camera whose strategy follows `continuousSnap` (trigger mode
    // internal); the call record starts after it is built.
    void open(bool continuousSnap, uint64_t extraFlags = 0)
    {
        camera_.reset();
        if (extraFlags != 0) {
            stub::CameraScript script;
            script.model.name = "STUBMONO";
            script.model.flags = PHARNOX_FLAG_MONO | PHARNOX_FLAG_TRIGGER_SOFTWARE | extraFlags;
            reset(script);
        }
        camera_ = std::make_unique<MonoPharNox>(device_);
        camera_->setContinuousSnap(continuousSnap);
        stub::clearCalls();
    }
    void TearDown() override
    {
        camera_.reset();
        StubTest::TearDown();
    }

    std::unique_ptr<MonoPharNox> camera_;
};

TEST_F(StrategyTest, SoftwareTriggeredSnapPullsOneTriggeredImage)
{
    open(false);
    ASSERT_NE(dynamic_cast<SoftwareTriggeredAcquisition*>(camera_->strategy()), nullptr);
    EXPECT_EQ(stub::option(11), 1);
    camera_->snapImage(2000);
    // The image is looked at, then pulled with rows unpadded, as the
    // host's buffer holds them.
    const std::vector<std::string> expected = {"get_Option(6)", "StartPullModeWithCallback", "Trigger(1)",
                                               "PullImageV3(null)", "PullImageV3(0,8,-1)", "Stop"};
    EXPECT_EQ(stub::calls(), expected);
    EXPECT_EQ(camera_->imageBuffer().front(), 1);  // the first frame's fill
    EXPECT_EQ(camera_->imageBuffer().back(), 1);
    EXPECT_FALSE(camera_->isAcquiring());
    EXPECT_FALSE(stub::capturing());
}

TEST_F(StrategyTest, ContinuousSnapTriggersOneFrameOfTheRunningPushAcquisition)
{
    open(true);
    ASSERT_NE(dynamic_cast<ContinuousSnapAcquisition*>(camera_->strategy()), nullptr);
    EXPECT_TRUE(stub::capturing());
    camera_->snapImage(2000);
    camera_->snapImage(2000);
    EXPECT_EQ(countCalls("Trigger(1)"), 2u);
    EXPECT_EQ(countCalls("StartPushModeV4"), 0u);  // started with the strategy
    EXPECT_EQ(camera_->imageBuffer().front(), 2);
    EXPECT_FALSE(camera_->isAcquiring());

    // After a larger size the buffer (not resized) no longer fits a frame:
    // the snap fails and nothing is written past it.
    camera_->setSizeIndex(1);
    std::fill(camera_->imageBuffer().begin(), camera_->imageBuffer().end(), 0xEE);
    EXPECT_EQ(failureOf([&] { camera_->snapImage(2000); }), "Image size does not match the snap buffer!");
    EXPECT_EQ(camera_->imageBuffer().front(), 0xEE);
    camera_->setSizeIndex(0);
    EXPECT_NO_THROW(camera_->snapImage(2000));
}

TEST_F(StrategyTest, ASoftwareTriggeredSequenceStopsAfterItsCount)
{
    open(false);
    FrameCounter counter;
    camera_->startSequence(counter.callback(), 10, true);
    EXPECT_EQ(countCalls("Trigger(65535)"), 1u);
    ASSERT_TRUE(eventually([] { return !stub::capturing(); }));
    EXPECT_GE(counter.frames.load(), 10);
    // The stream's task stops the library's capture, then tells the end.
    EXPECT_TRUE(eventually([&] { return !camera_->isAcquiring(); }));
    EXPECT_NO_THROW(camera_->stopAcquisition());
    EXPECT_EQ(countCalls("Stop"), 1u);

    // Without dropped frames the camera is triggered exactly that often.
    stub::clearCalls();
    camera_->startSequence(counter.callback(), 10, false);
    EXPECT_EQ(countCalls("Trigger(10)"), 1u);
    ASSERT_TRUE(eventually([] { return !stub::capturing(); }));
    camera_->stopAcquisition();
}

TEST_F(StrategyTest, SingleTriggerCamerasRunFreeForLiveAndGoBackAtStop)
{
    for (const bool continuousSnap : {false, true}) {
        open(continuousSnap, PHARNOX_FLAG_TRIGGER_SINGLE);
        FrameCounter counter;
        camera_->startLive(counter.callback());
        EXPECT_EQ(stub::option(11), 0) << continuousSnap;
        EXPECT_EQ(countCalls("Trigger(65535)"), 0u);
        ASSERT_TRUE(eventually([&] { return counter.frames.load() >= 3; }));
        camera_->stopAcquisition();
        EXPECT_EQ(stub::option(11), 1) << continuousSnap;
        EXPECT_FALSE(camera_->isAcquiring());
        camera_.reset();
    }
}

TEST_F(StrategyTest, ASecondStartIsRefused)
{
    FrameCounter counter;
    open(false);
    camera_->startLive(counter.callback());
    EXPECT_EQ(failureOf([&] { camera_->startLive(counter.callback()); }),
              "Could not start live mode, acquisition is already running!");
    EXPECT_EQ(failureOf([&] { camera_->startSequence(counter.callback(), 5, true); }),
              "Could not start acquisition, acquisition is already running!");
    camera_->stopAcquisition();

    open(true);
    camera_->startLive(counter.callback());
    EXPECT_EQ(failureOf([&] { camera_->startSequence(counter.callback(), 5, true); }),
              "Could not start acquisition, acquisition is already running!");
    EXPECT_EQ(failureOf([&] { camera_->setContinuousSnap(false); }),
              "Can't change continuous snap setting during live/multidimensional acquisition!");
    EXPECT_EQ(failureOf([&] { camera_->setTriggerMode(External); }), "Can't change trigger mode during acquisition");
    camera_->stopAcquisition();
}

TEST_F(StrategyTest, ARefusedTriggerModeFallsBackToSoftwareTriggering)
{
    open(true);
    stub::fail("put_Option(11,2)", E_NOTIMPL);
    EXPECT_EQ(failureOf([&] { camera_->setTriggerMode(External); }), "Failed to set option value!");
    EXPECT_EQ(camera_->getTriggerMode(), Internal);
    EXPECT_FALSE(camera_->getContinuousSnap());
    EXPECT_NE(dynamic_cast<SoftwareTriggeredAcquisition*>(camera_->strategy()), nullptr);
    EXPECT_FALSE(stub::capturing());

    // Trigger mode wins over continuous snap.
    camera_->setContinuousSnap(true);
    camera_->setTriggerMode(Mixed);
    EXPECT_NE(dynamic_cast<MixedAcquisition*>(camera_->strategy()), nullptr);
    EXPECT_EQ(stub::option(11), 3);
    EXPECT_EQ(failureOf([&] { camera_->runAutoWhiteBalance(); }), "no failure");
}

// The library calls the event callback of the last start also after its
// capture stopped, for the exposure and gain changes made next. A new
// strategy that starts no capture of its own leaves it a receiver that
// still exists, whatever the old one ran: the changes and a snap succeed.
TEST_F(StrategyTest, ChangesAfterAStrategySwitchAreAnnouncedToAReceiverThatExists)
{
    struct Case {
        const char* name;
        bool continuousSnap;
        std::function<void(MonoPharNox&)> change;
    };
    const Case cases[] = {
        {"continuous snap turned off", true, [](MonoPharNox& camera) { camera.setContinuousSnap(false); }},
        {"software triggered again after a snap", false,
         [](MonoPharNox& camera) {
             camera.snapImage(2000);
             camera.setContinuousSnap(false);
         }},
        {"fall-back from a refused trigger mode", true,
         [](MonoPharNox& camera) {
             stub::fail("put_Option(11,2)", E_NOTIMPL);
             EXPECT_EQ(failureOf([&] { camera.setTriggerMode(External); }), "Failed to set option value!");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.continuousSnap);
        c.change(*camera_);
        ASSERT_NE(dynamic_cast<SoftwareTriggeredAcquisition*>(camera_->strategy()), nullptr);
        camera_->setExposureUs(5000);
        camera_->setGain(200);
        EXPECT_EQ(failureOf([&] { camera_->snapImage(2000); }), "no failure");
        camera_->setExposureUs(10000);
        EXPECT_FALSE(stub::capturing());
    }
}

TEST_F(StrategyTest, AChangeWhilePausedStopsAndRestartsPushMode)
{
    open(true);
    int changes = 0;
    camera_->strategy()->runWithAcquisitionPaused([&] {
        ++changes;
        EXPECT_FALSE(stub::capturing());
    });
    EXPECT_EQ(stub::calls(), (std::vector<std::string>{"Stop", "StartPushModeV4"}));
    EXPECT_TRUE(stub::capturing());

    open(false);
    camera_->strategy()->runWithAcquisitionPaused([&] { ++changes; });
    EXPECT_TRUE(stub::calls().empty());
    EXPECT_EQ(changes, 2);
}

// A strategy whose pull handler holds each event it is given: until the
// strategy has gone, at most `kHold`, then it writes down the event's code
// in itself on the way out.
class HoldingStrategy final : public AcquisitionStrategy {
public:
    // What the test sees of the held event, outside the strategy.
    struct Hold {
        std::atomic<bool> inside{false}, left{false}, strategyGone{false};
    };
    static constexpr auto kHold = std::chrono::milliseconds(250);

    HoldingStrategy(MonoPharNox& camera, Hold& hold)
        : AcquisitionStrategy(camera.handle(), &camera), control_(handle_, events_), hold_(hold)
    {
    }
    ~HoldingStrategy() override
    {
        try {
            control_.stopIfRunning();
        } catch (...) {
        }
    }
    void start() { control_.startPull(&pullAdapter_); }
    void stop() override { control_.stop(); }
    void onPullEvent(uint32_t code) override
    {
        hold_.inside = true;
        const auto end = Clock::now() + kHold;
        while (!hold_.strategyGone && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lastEvent_ = code;
        hold_.left = true;
    }
    void snap(void*, size_t, int, std::optional<int64_t>) override {}
    void startLive(FrameCallback) override {}
    void startSequence(FrameCallback, uint16_t, bool) override {}
    void autoWhiteBalance() override {}
    bool isAcquiring() override { return control_.isRunning(); }
    void runWithAcquisitionPaused(const std::function<void()>& change) override { change(); }
    void finishEndedStream() override {}

private:
    AcquisitionControl control_;
    Hold& hold_;
    uint32_t lastEvent_ = 0;
};

// An acquisition's stop on one thread, while the library's event is inside
// that acquisition's handler on another: the stop returns only once the
// event has left, so that the handler's owner may go at once. Were the
// handler called outside the relay's lock, the stop would return with the
// event still inside, and the event would go on in a strategy that is gone.
TEST_F(StrategyTest, AStopReturnsOnlyOnceTheEventInsideTheHandlerHasLeft)
{
    const pharnox::test::HangGuard guard(std::chrono::seconds(60), "The stop beside a held event");
    open(false);
    HoldingStrategy::Hold hold;
    auto strategy = std::make_unique<HoldingStrategy>(*camera_, hold);
    strategy->start();
    std::thread library([] { stub::raiseEvent(0x85); });
    mmadapter_test::returnsOrEnd([&] { return hold.inside.load(); }, "The event's way into the handler");
    strategy->stop();
    const bool leftBeforeTheStopReturned = hold.left;
    strategy.reset();
    hold.strategyGone = true;
    library.join();
    EXPECT_TRUE(leftBeforeTheStopReturned);
    EXPECT_TRUE(hold.left);
    EXPECT_FALSE(stub::capturing());
}

// Writes over the stack below the caller, where the frames of calls that
// returned lay.
[[gnu::noinline]] void scribbleOverReturnedFrames()
{
    volatile unsigned char junk[64 * 1024];
    for (volatile unsigned char& b : junk)
        b = 0xA5;
}

// The library answers a one-shot white balance from a later frame, also
// after the strategy gave up waiting for it: the answer must find a
// receiver that still exists.
TEST_F(StrategyTest, AWhiteBalanceAnsweredAfterItsWaitGaveUpFindsItsReceiver)
{
    open(true);
    stub::setFramePeriodMs(0);  // frames wait
    EXPECT_EQ(failureOf([&] { camera_->runAutoWhiteBalance(); }), "Timed out while waiting for image");
    scribbleOverReturnedFrames();
    stub::setFramePeriodMs(1);
    // Frames come one after the other: by the second snap's frame the
    // library has answered the balance.
    camera_->snapImage(10000);
    camera_->snapImage(10000);
    EXPECT_GE(stub::framesDelivered(), 2u);
    // And the next balance waits for its own answer.
    EXPECT_EQ(failureOf([&] { camera_->runAutoWhiteBalance(); }), "no failure");
}

TEST_F(StrategyTest, ExternalTriggerWhiteBalanceIsRefused)
{
    open(true);
    camera_->setTriggerMode(External);
    EXPECT_EQ(stub::option(11), 2);
    stub::clearCalls();
    EXPECT_EQ(failureOf([&] { camera_->runAutoWhiteBalance(); }),
              "Auto white ballance not implemneted in External Trigger mode");
    EXPECT_TRUE(stub::calls().empty());
}

TEST_F(StrategyTest, AnUnplugWhileStreamingIsRaisedByTheNextStop)
{
    for (const bool continuousSnap : {true, false}) {
        open(continuousSnap);
        FrameCounter counter;
        camera_->startLive(counter.callback());
        ASSERT_TRUE(eventually([&] { return counter.frames.load() >= 1; }));
        stub::raiseEvent(0x81);
        EXPECT_EQ(failureOf([&] { camera_->stopAcquisition(); }), "Camera disconnected during asynchronous acquisition");
        EXPECT_FALSE(camera_->isAcquiring()) << continuousSnap;
        // Idle again: a new acquisition starts.
        camera_->startLive(counter.callback());
        camera_->stopAcquisition();
        camera_.reset();
    }
}

TEST_F(StrategyTest, AnUnplugEndsAnExternalTriggerSnapWait)
{
    open(true);
    camera_->setTriggerMode(External);  // no frame comes without a hardware trigger
    std::atomic<bool> done{false};
    std::thread unplug([&] {
        while (!done) {
            stub::raiseEvent(0x81);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const std::string failure = failureOf([&] { camera_->snapImage(1); });
    done = true;
    unplug.join();
    EXPECT_EQ(failure, "Camera disconnected during asynchronous acquisition");
}

TEST_F(StrategyTest, SnapWaitsEndAtTheirTimeOut)
{
    open(true);
    stub::setFramePeriodMs(0);
    EXPECT_EQ(failureOf([&] { camera_->snapImage(20); }), "Timed out while waiting for image");
    EXPECT_FALSE(camera_->isAcquiring());
    open(false);
    stub::setFramePeriodMs(0);
    EXPECT_EQ(failureOf([&] { camera_->snapImage(20); }), "Timed out while waiting for image!");
    EXPECT_FALSE(stub::capturing());
}

TEST_F(StrategyTest, BuildingBlocksRefuseWhatCannotBeDone)
{
    open(false);
    AcquisitionControl control(camera_->handle(), camera_->eventRelay());
    EXPECT_EQ(failureOf([&] { control.trigger(1); }), "Can't send software trigger without a running acquisition!");
    EXPECT_EQ(failureOf([&] { control.stop(); }), "Failed to stop acquisition! Acquisition was not running!");
    EXPECT_TRUE(stub::calls().empty());

    AsynchronousAcquisitionHandler handler;
    handler.prepareSnap(nullptr, 0, 8);
    EXPECT_EQ(failureOf([&] { handler.waitForSnap(0); }), "Timed out while waiting for image");
    EXPECT_FALSE(handler.isActive());

    control.startPush(&handler);
    EXPECT_EQ(failureOf([&] { control.startPush(&handler); }),
              "Failed to start push mode acquisition! Acquisition is already running!");
    EXPECT_EQ(countCalls("StartPushModeV4"), 1u);
    control.stop();
    stub::fail("StartPullModeWithCallback", E_ACCESSDENIED);
    EXPECT_EQ(failureOf([&] { ScopedPullAcquisition pull(camera_->handle(), camera_->eventRelay(), nullptr); }),
              "Failed to start pull mode acquisition! (Pharnox Error Code : E_ACCESSDENIED)");
    EXPECT_FALSE(stub::capturing());

    // A refused push start leaves no delivery task behind.
    stub::fail("StartPushModeV4", E_FAIL);
    FrameCounter counter;
    EXPECT_EQ(failureOf([&] { camera_->startLive(counter.callback()); }),
              "Failed to start push mode acquisition! (Pharnox Error Code : E_FAIL)");
    EXPECT_FALSE(camera_->isAcquiring());
    EXPECT_NO_THROW(camera_->stopAcquisition());
}

// The camera streams on until the stop, but the consumer gets exactly the
// count, and the strategy no longer counts as acquiring.
TEST_F(StrategyTest, AStreamDeliversExactlyItsCountThenEnds)
{
    open(true);
    FrameCounter counter;
    camera_->startSequence(counter.callback(), 3, true);
    ASSERT_TRUE(eventually([&] { return !camera_->isAcquiring(); }));
    const uint32_t delivered = stub::framesDelivered();
    ASSERT_TRUE(eventually([&] { return stub::framesDelivered() >= delivered + 3; }));
    EXPECT_EQ(counter.frames.load(), 3);
    camera_->stopAcquisition();
    EXPECT_FALSE(camera_->isAcquiring());
}

// A consumer that has had enough stops from inside the frame callback, on
// the library's thread that delivers: under either strategy the stop
// returns, no frame reaches the callback after it, and the camera streams
// again.
TEST_F(StrategyTest, AStopFromInsideTheFrameCallbackReturns)
{
    for (const bool continuousSnap : {true, false}) {
        SCOPED_TRACE(continuousSnap ? "continuous snap" : "software triggered");
        open(continuousSnap);
        std::atomic<int> frames{0};
        std::atomic<bool> returned{false};
        std::string failure;
        camera_->startLive([&](const void*) {
            if (frames++ != 0)
                return;
            failure = failureOf([&] { camera_->stopAcquisition(); });
            returned = true;
        });
        mmadapter_test::returnsOrEnd([&] { return returned.load(); }, "The stop from inside the frame callback");
        EXPECT_EQ(failure, "no failure");
        EXPECT_FALSE(camera_->isAcquiring());
        // Push mode runs on for snaps; the software-triggered capture ends.
        EXPECT_TRUE(eventually([&] { return stub::capturing() == continuousSnap; }));
        EXPECT_NO_THROW(camera_->stopAcquisition());

        FrameCounter counter;
        camera_->startSequence(counter.callback(), 3, true);
        ASSERT_TRUE(eventually([&] { return !camera_->isAcquiring(); }));
        EXPECT_EQ(counter.frames.load(), 3);
        camera_->stopAcquisition();
        EXPECT_EQ(frames.load(), 1);
    }
}

// Once a software-triggered stream is stopped from inside the frame
// callback, no stop of the library's waits for that thread: a camera closed
// at once waits itself until the frame has left, instead of freeing what
// the thread still uses on its way out.
TEST_F(StrategyTest, ACameraClosedAfterAStopFromInsideTheCallbackWaitsForThatFrame)
{
    open(false);
    std::atomic<int> frames{0};
    std::atomic<bool> stopped{false};
    camera_->startLive([&](const void*) {
        if (frames++ != 0)
            return;
        camera_->stopAcquisition();
        stopped = true;
        // The close must not get this far before this frame has left;
        // should it, the frame leaves at once, through what is freed.
        eventually([] { return countCalls("Close") != 0; }, 1);
    });
    mmadapter_test::returnsOrEnd([&] { return stopped.load(); }, "The stop from inside the frame callback");
    camera_.reset();
    EXPECT_EQ(frames.load(), 1);
    EXPECT_FALSE(stub::capturing());
}

TEST_F(StrategyTest, AFailedTriggerOrStopLeavesNothingWaiting)
{
    open(true);
    stub::fail("Trigger(1)", E_FAIL);
    EXPECT_EQ(failureOf([&] { camera_->snapImage(2000); }),
              "Failed to send software trigger! (Pharnox Error Code : E_FAIL)");
    EXPECT_FALSE(camera_->isAcquiring());

    // A stop that fails before ending the stream: the camera still goes.
    open(false, PHARNOX_FLAG_TRIGGER_SINGLE);
    FrameCounter counter;
    camera_->startLive(counter.callback());
    stub::fail("put_Option(11,1)", E_FAIL);
    EXPECT_EQ(failureOf([&] { camera_->stopAcquisition(); }), "Failed to set option value!");
    camera_.reset();
    EXPECT_FALSE(stub::capturing());
}

TEST_F(StrategyTest, CamerasComeAndGoWhileFramesArriveOnLibraryThreads)
{
    FrameCounter counter;
    for (int cycle = 0; cycle < 50; ++cycle) {
        open(cycle % 2 == 0);
        camera_->startLive(counter.callback());
        if (cycle % 5 == 0) {
            ASSERT_TRUE(eventually([&] { return counter.frames.load() > cycle; }));
        }
        if (cycle % 3 == 0)
            stub::raiseEvent(0x82);
        try {
            camera_->stopAcquisition();
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "No frame timeout occurred during asynchronous acquisition");
        }
        if (cycle % 7 == 0)
            camera_->startSequence(counter.callback(), 2, true);  // left running for the destructor
    }
    camera_.reset();
    EXPECT_FALSE(stub::capturing());
}

// Two library threads deliver at once: one stops the stream from inside the
// frame callback while the other's frame is still inside it and leaves
// after that stop began. The stop waits for that frame, then returns.
TEST(StreamDeliveryTest, AStopFromInsideOneFrameReturnsOnceAnotherHasLeft)
{
    StreamDelivery stream;
    const char stopper = 1, other = 2;
    std::atomic<bool> otherInside{false}, stopping{false}, stopped{false};
    stream.start(
        [&](const void* data) {
            if (data == &other) {
                otherInside = true;
                eventually([&] { return stopping.load(); });
                // Nothing tells when the stop has begun to wait; were this
                // frame to leave before, the case would show nothing, never
                // fail.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return;
            }
            stopping = true;
            stream.finish();
            stopped = true;
        },
        0xFFFF);
    std::thread otherThread([&] { stream.deliver(&other, nullptr); });
    mmadapter_test::returnsOrEnd([&] { return otherInside.load(); }, "The other frame's delivery");
    std::thread stopperThread([&] { stream.deliver(&stopper, nullptr); });
    mmadapter_test::returnsOrEnd([&] { return stopped.load(); }, "The stop from inside the frame callback");
    stopperThread.join();
    otherThread.join();
    EXPECT_FALSE(stream.hasTask());
}

// The frame that completes a stream's count ends that stream once it has
// left the callback. When that stream was stopped and the next one started
// meanwhile (here from inside that very callback, so that it happens every
// time), the late completion leaves the next stream to its own count.
TEST(StreamDeliveryTest, ALateCompletionOfAnEarlierStreamLeavesTheNextOneOpen)
{
    StreamDelivery stream;
    const char frame = 1;
    int next = 0;
    stream.start(
        [&](const void*) {
            stream.finish();
            stream.start([&](const void*) { ++next; }, 3);
        },
        1);
    stream.deliver(&frame, nullptr);
    EXPECT_FALSE(stream.ended());
    for (int i = 0; i < 4; ++i)
        stream.deliver(&frame, nullptr);
    EXPECT_EQ(next, 3);
    EXPECT_TRUE(eventually([&] { return stream.ended(); }));
    EXPECT_NO_THROW(stream.finish());
}

}  // namespace
