// Event delivery of the camera object: the dispatch order (extended
// callback, then the callback thread, then the plain callback or window
// message), the callback thread's order and end, the pipeline and transport
// notifications, and the hardware-event thread over a scripted pipe.
#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "camera/events.h"
#include "camera/hw_event_message.h"
#include "camera/lens_controller.h"
#include "camera/pull_test_camera.h"
#include "platform/window_message.h"

namespace pharnox {
namespace {

using test::PullTestCamera;
using test::pullTestModel;
using test::ScriptedPipeTransport;

// Records delivered events with their thread, and lets a test wait for n.
struct Recorder {
    // One delivery. The plain callback gets no payload, so its entries have length 0 and an empty
    // payload.
    struct Entry {
        uint32_t code;
        std::thread::id thread;
        uint32_t length;
        std::vector<uint8_t> payload;
    };
    // Guards entries, which the test's thread, the callback thread and the hardware-event thread
    // may touch in the same run.
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<Entry> entries;
    std::vector<std::string> calls;  // application callbacks other than events

    void add(uint32_t code, const void* payload = nullptr, uint32_t length = 0)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto* p = static_cast<const uint8_t*>(payload);
        // The bytes are copied here, so a test can check them after the raiser's buffer is gone. A
        // null pointer gives an empty vector whatever length says.
        entries.push_back({code, std::this_thread::get_id(), length,
                           p != nullptr ? std::vector<uint8_t>(p, p + length) : std::vector<uint8_t>{}});
        cond.notify_all();
    }
    // Blocks until at least n entries exist. There is no time-out: an event that never comes hangs
    // the test rather than failing it.
    void waitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        cond.wait(lock, [&] { return entries.size() >= n; });
    }
    // Returns a copy made under the lock, so a test can compare the codes while a delivery thread
    // is still running.
    std::vector<uint32_t> codes()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<uint32_t> out;
        for (const Entry& e : entries)
            out.push_back(e.code);
        return out;
    }
};

// The context must be the Recorder itself, as run() sets it; the cast has no check.
void plainEvent(uint32_t code, void* ctx)
{
    static_cast<Recorder*>(ctx)->add(code);
}
void extendedEvent(uint32_t code, const void* payload, uint32_t length, void* ctx)
{
    static_cast<Recorder*>(ctx)->add(code, payload, length);
}

// Drives a PullTestCamera without a real start: make() builds it for a set of model flags, run()
// sets the callbacks and starts the threads those flags call for, and TearDown() stops and closes
// it. Scripted pipe data has to be pushed between make() and run(), as the event thread may read
// as soon as it starts.
class Events : public ::testing::Test {
protected:
    // Does not release an earlier camera: a test that calls it twice must tear down in between.
    // model_ is filled first because the camera is built from its address.
    void make(uint64_t flags)
    {
        model_ = pullTestModel(flags, 8, 4);
        camera_ = new PullTestCamera(&model_, new Implcfg(ImplcfgOptions{}, nullptr));
    }
    void TearDown() override
    {
        if (camera_ != nullptr) {
            // The order matters: the running flags fall first, then the events wake the threads,
            // then the joins wait for them. A thread woken while its flag was still set could go
            // back to waiting, and the join would hang.
            camera_->grabRunning_ = 0;
            camera_->eventRunning_ = 0;
            if (camera_->callbackEvent_)
                camera_->callbackEvent_->set();
            camera_->abortEvent_->set();
            camera_->joinCallbackThread();
            camera_->joinEventThread();
            // Closed only after both joins, since the threads work on the camera. The camera is
            // given up through close(), not delete.
            camera_->close();
        }
        // The poster's context can be a local of the test that set it, so it must not outlive that
        // test.
        plat::setWindowMessagePoster(nullptr, nullptr);
    }
    // What start and startStep set up for a run with these callbacks.
    void run(EventCallback plain, EventCallbackEx extended)
    {
        camera_->eventCallback_ = plain;
        camera_->eventCallbackEx_ = extended;
        camera_->eventContext_ = &recorder_;
        // The flags are set and the abort event reset before any thread starts; otherwise a new
        // thread could see a stopped run and end at once.
        camera_->grabRunning_ = 1;
        camera_->eventRunning_ = 1;
        camera_->abortEvent_->reset();
        camera_->SetCallbacks();
        // Not negative is enough: S_FALSE, which is 1, means that this model needs no such thread.
        ASSERT_GE(camera_->startCallbackThread(), 0);
        ASSERT_GE(camera_->startEventThread(), 0);
    }

    // Model flag bits. kNetwork brings the callback thread; kHwEvents brings the hardware-event
    // thread, but only with hwEvent_ set as well; kFocusEvents makes that thread read its packets
    // as focus positions.
    static constexpr uint64_t kNetwork = 1ull << 45;
    static constexpr uint64_t kHwEvents = 1ull << 42;
    static constexpr uint64_t kFocusEvents = 1ull << 37;

    ModelEntry model_;
    PullTestCamera* camera_ = nullptr;
    Recorder recorder_;
};

TEST_F(Events, ExtendedCallbackComesFirstOnTheRaisingThreadWithItsPayload)
{
    make(kNetwork);  // a network camera: the callback thread is on by default
    run(&plainEvent, &extendedEvent);
    const uint8_t payload[] = {7, 8, 9};
    camera_->EvtCallback(0x21, sizeof payload, payload);
    // Read without waiting or locking: the extended callback has already run when EvtCallback
    // returns.
    ASSERT_EQ(recorder_.entries.size(), 1u);
    EXPECT_EQ(recorder_.entries[0].code, 0x21u);
    EXPECT_EQ(recorder_.entries[0].thread, std::this_thread::get_id());
    EXPECT_EQ(recorder_.entries[0].payload, (std::vector<uint8_t>{7, 8, 9}));
}

TEST_F(Events, NetworkLensReportsReachTheLensControllerAndTheApplication)
{
    static constexpr uint64_t kAutoFocusLens = 1ull << 23;
    // The motion report (motor at 3000, still) and the focus statistic
    // (sum 5000, weight 10, sequence 7) as a network camera sends them:
    // the payload after the event code.
    const uint8_t motion[] = {0x0B, 0xB8, 0, 0, 0};
    const uint8_t statistic[] = {0x88, 0x13, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 7, 0, 0, 0};
    for (const bool network : {true, false}) {
        SCOPED_TRACE(network ? "network" : "usb");
        make((network ? kNetwork : 0) | kAutoFocusLens);
        run(nullptr, &extendedEvent);
        // An idle controller: it never reaches the camera.
        camera_->af_ = new AfController(network, camera_);
        camera_->EvtCallback(kHwEventMotion, sizeof motion, motion);
        camera_->EvtCallback(kHwEventFocusStat, sizeof statistic, statistic);
        const auto report = camera_->af_->pendingMotionReport();
        const auto latest = camera_->af_->latestStatistic();
        if (network) {
            // The stored report is the event code 3 followed by the five payload bytes as they
            // came. The statistic is kept as sum over weight, 5000 / 10 = 500.0, with its sequence
            // number 7.
            EXPECT_EQ(report, (std::array<uint8_t, 6>{3, 0x0B, 0xB8, 0, 0, 0}));
            EXPECT_EQ(latest, (std::pair<double, int32_t>{500.0, 7}));
        } else {
            // Without a receive engine of its own the camera's lens reports
            // come from the hardware-event pipe, not as events.
            EXPECT_EQ(report, (std::array<uint8_t, 6>{}));
            EXPECT_EQ(latest.second, 0);
        }
        // Either way the application hears both codes.
        EXPECT_EQ(recorder_.codes(), (std::vector<uint32_t>{3, 4}));
        // Each round needs a camera of its own, so this one is ended by hand. The null pointer
        // then keeps the fixture's own TearDown from closing it a second time after the last
        // round.
        TearDown();
        camera_ = nullptr;
        recorder_.entries.clear();
    }
}

TEST_F(Events, CallbackThreadDeliversInOrderOnItsOwnThread)
{
    make(kNetwork);
    run(&plainEvent, nullptr);
    std::vector<uint32_t> raised;
    // Forty different codes, so that a lost, doubled or swapped one shows in the comparison.
    for (uint32_t code = 1; code <= 40; ++code) {
        camera_->EvtCallback(code);
        raised.push_back(code);
    }
    // EvtCallback only hands the code over here, so the test has to wait for the thread to deliver
    // it.
    recorder_.waitFor(40);
    EXPECT_EQ(recorder_.codes(), raised);
    for (const Recorder::Entry& e : recorder_.entries)
        EXPECT_NE(e.thread, std::this_thread::get_id());

    // A code raised once the stop has begun is dropped with the thread.
    camera_->grabRunning_ = 0;
    // The flag is already down when 99 is raised. The thread is then woken and joined before the
    // count is read, so a late delivery would still be seen as a 41st entry.
    camera_->EvtCallback(99);
    camera_->callbackEvent_->set();
    camera_->joinCallbackThread();
    EXPECT_EQ(recorder_.codes().size(), 40u);
}

TEST_F(Events, PlainCallbackRunsOnTheRaisingThreadWithoutACallbackThread)
{
    // With neither flag there is no callback thread, so the plain callback runs inside EvtCallback
    // and the codes can be read straight away.
    make(0);
    run(&plainEvent, nullptr);
    camera_->EvtCallback(kEvtImage);
    camera_->EvtCallback(kEvtStillImage);
    ASSERT_EQ(recorder_.codes(), (std::vector<uint32_t>{kEvtImage, kEvtStillImage}));
    EXPECT_EQ(recorder_.entries[0].thread, std::this_thread::get_id());

    camera_->eventCallback_ = nullptr;
    camera_->EvtCallback(kEvtImage);  // nobody listens: nothing happens
    EXPECT_EQ(recorder_.codes().size(), 2u);
}

TEST_F(Events, WindowMessagesReachTheRegisteredPoster)
{
    struct Post {
        uint64_t window;
        uint32_t message;
        uint64_t wParam;
        int64_t lParam;
    };
    std::vector<Post> posts;
    // The lambda captures nothing, as it is passed as a plain function; posts reaches it through
    // the context pointer.
    plat::setWindowMessagePoster(
        [](void* ctx, uint64_t window, uint32_t message, uint64_t wParam, int64_t lParam) {
            static_cast<std::vector<Post>*>(ctx)->push_back({window, message, wParam, lParam});
            return 1;
        },
        &posts);
    make(0);
    // Set by hand instead of through run(), which would make the recorder the context.
    // HWND_CALLBACK needs the camera there, and the cast to BaseImpl comes before the pointer
    // loses its type, because a base's address can differ from the whole object's.
    camera_->eventCallback_ = &BaseImpl::HWND_CALLBACK;
    camera_->eventContext_ = static_cast<BaseImpl*>(camera_);
    camera_->hwnd_ = 0x1234;
    camera_->message_ = 0x8001;
    camera_->EvtCallback(kEvtImage);
    camera_->EvtCallback(kEvtNoFrameTimeout);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].window, 0x1234u);
    EXPECT_EQ(posts[0].message, 0x8001u);
    // The event code travels as wParam, and lParam stays 0.
    EXPECT_EQ(posts[0].wParam, kEvtImage);
    EXPECT_EQ(posts[0].lParam, 0);
    EXPECT_EQ(posts[1].wParam, kEvtNoFrameTimeout);
}

TEST_F(Events, PipelineNotificationsRaiseTheirEventBeforeTheApplicationCallback)
{
    make(0);
    run(&plainEvent, nullptr);
    // The callbacks record marks from 0xF001 up, or the temperature itself, to stand apart from
    // the event codes. Some marks include an argument to prove it arrived: gains[0] = 1 gives
    // 0xF006 + 1 = 0xF007, and levels[2] = 2 gives 0xF008 + 2 = 0xF00A.
    camera_->expoCallback_ = [](void* ctx) { static_cast<Recorder*>(ctx)->add(0xF001); };
    camera_->expoContext_ = &recorder_;
    camera_->chromeCallback_ = [](void* ctx) { static_cast<Recorder*>(ctx)->add(0xF003); };
    camera_->chromeContext_ = &recorder_;
    camera_->awbOnceCallback_ = [](int32_t temp, int32_t, void* ctx) { static_cast<Recorder*>(ctx)->add(uint32_t(temp)); };
    camera_->awbOnceContext_ = &recorder_;
    camera_->awbInitCallback_ = [](const int32_t g[3], void* ctx) { static_cast<Recorder*>(ctx)->add(0xF006 + uint32_t(g[0])); };
    camera_->awbInitContext_ = &recorder_;
    camera_->abbOnceCallback_ = [](const uint16_t l[3], void* ctx) { static_cast<Recorder*>(ctx)->add(0xF008 + l[2]); };
    camera_->abbOnceContext_ = &recorder_;

    ImplCallback* sink = camera_;
    const int32_t gains[3] = {1, 2, 3};
    const uint16_t levels[3] = {0, 0, 2};
    sink->ExpoChanged();
    sink->TempTintChanged(6503, 1000);
    sink->WbGainChanged(gains);
    sink->ChromeChanged();
    sink->BlackChanged(levels);
    sink->FfcDone();
    sink->DfcDone();
    sink->FpncDone();
    // The plain forms handed to the pipeline reach the same operations.
    OnWbTempTint(5000, 900, sink);
    OnWbGain(gains, sink);
    OnBlackBalance(levels, sink);
    // Each event code comes just before its callback's mark, as in 0x1, 0xF001. The temperature
    // and tint change has no event code, so 6503 and 5000 stand alone; the three correction
    // notices have no callback here and leave just 0x9, 0xA and 0xF.
    EXPECT_EQ(recorder_.codes(), (std::vector<uint32_t>{0x1, 0xF001, 6503, 0x6, 0xF007, 0x3, 0xF003, 0x8, 0xF00A, 0x9,
                                                         0xA, 0xF, 5000, 0x6, 0xF007, 0x8, 0xF00A}));
}

TEST_F(Events, SetCallbacksBindsParameterObjectAndTransport)
{
    make(0);
    run(&plainEvent, nullptr);
    // Set after run() has already bound the notifiers, so the 0xF001 below also shows that the
    // callback is looked up when the notifier fires, not when it is bound. No chrome callback is
    // set, hence 0x3 alone.
    camera_->expoCallback_ = [](void* ctx) { static_cast<Recorder*>(ctx)->add(0xF001); };
    camera_->expoContext_ = &recorder_;
    camera_->params_.expoNotifier_();
    camera_->params_.colorNotifier_();
    camera_->params_.ffcNotifier_();
    camera_->params_.dfcNotifier_();
    camera_->params_.fpncNotifier_();
    camera_->params_.eventSink_(kEvtAutoExpoStable);
    camera_->transport_.bEvtCallback(kEvtRoiWritten);
    EXPECT_EQ(recorder_.codes(),
              (std::vector<uint32_t>{0x1, 0xF001, 0x3, 0x9, 0xA, 0xF, kEvtAutoExpoStable, kEvtRoiWritten}));
}

TEST_F(Events, HardwareEventThreadDeliversScriptedEventsAndStopsCleanly)
{
    make(kHwEvents);
    // The model flag alone does not start the thread; this has to be set before run().
    camera_->hwEvent_ = 1;
    ScriptedPipeTransport& pipe = camera_->transport_;
    pipe.push({0, {1, 0x10, 0, 0, 0}});         // exposure started
    pipe.push({0, {2, 0x20, 0, 0, 0}});         // exposure ended
    pipe.push({0, {255}});                      // filler
    pipe.push({E_UNEXPECTED, {}});              // a failed read is retried
    pipe.push({0, {3}});                        // ready for a trigger
    pipe.push({0, {5, 1, 2}});                  // unknown: dropped
    pipe.push({0, {4}});                        // trigger in
    pipe.push({0, {238}});
    run(&plainEvent, nullptr);
    // Eight reads are scripted but five events are due: the filler, the failed read and the
    // unknown code 5 raise none.
    recorder_.waitFor(5);
    EXPECT_EQ(recorder_.codes(), (std::vector<uint32_t>{kEvtExpoStart, kEvtExpoStop, kEvtTriggerAllow, kEvtTriggerIn,
                                                         kEvtDevice238}));

    // The read now blocks on the empty pipe; the stop's abort wakes it.
    camera_->grabRunning_ = 0;
    camera_->eventRunning_ = 0;
    camera_->abortEvent_->set();
    camera_->joinEventThread();
    // One entry for the whole run, although a read failed on the way.
    EXPECT_EQ(pipe.feeds, (std::vector<uint32_t>{kHwEventPipe}));
    EXPECT_EQ(recorder_.codes().size(), 5u);
    EXPECT_EQ(pipe.lastPipe, kHwEventPipe);
}

TEST_F(Events, HardwareEventThreadEndsOnAnInvalidPipe)
{
    make(kHwEvents);
    camera_->hwEvent_ = 1;
    camera_->transport_.push({0, {1, 0, 0, 0, 0}});
    // Unlike E_UNEXPECTED, which is retried, this result ends the thread's loop.
    camera_->transport_.push({E_INVALIDARG, {}});
    camera_->transport_.push({0, {2, 0, 0, 0, 0}});  // never read
    run(&plainEvent, nullptr);
    // The thread ends by itself: the join returns without a stop.
    camera_->joinEventThread();
    // No waitFor is needed after the join: whatever the thread delivered is already recorded. The
    // exposure end queued behind the error must be absent.
    EXPECT_EQ(recorder_.codes(), (std::vector<uint32_t>{kEvtExpoStart}));
}

TEST_F(Events, FocusEventsReportOnlyAChangedPosition)
{
    make(kHwEvents | kFocusEvents);
    camera_->hwEvent_ = 1;
    ScriptedPipeTransport& pipe = camera_->transport_;
    // With the focus flag the first byte is not taken as an event code: 1 here is no exposure
    // start, and 9 below changes nothing. The position follows low byte first, so 0x34 0x12 is
    // 0x1234 and the third packet is 0x1235.
    pipe.push({0, {1, 0x34, 0x12}});
    pipe.push({0, {9, 0x34, 0x12}});  // same position: no event
    pipe.push({0, {1, 0x35, 0x12}});
    run(&plainEvent, nullptr);
    recorder_.waitFor(2);
    EXPECT_EQ(recorder_.codes(), (std::vector<uint32_t>{kEvtFocusPos, kEvtFocusPos}));
    camera_->eventRunning_ = 0;
    camera_->abortEvent_->set();
    camera_->joinEventThread();
    // Read after the join, since the event thread is what updates it.
    EXPECT_EQ(camera_->focusPosition_, 0x1235);
}

TEST_F(Events, NoThreadsWithoutTheirConditions)
{
    make(0);  // neither network nor hardware events
    camera_->hwEvent_ = 1;
    // A listener and hwEvent_ are both set, so the missing model flags are what keeps the threads
    // from starting.
    camera_->eventCallback_ = &plainEvent;
    EXPECT_EQ(camera_->startCallbackThread(), S_FALSE);
    EXPECT_EQ(camera_->startEventThread(), S_FALSE);
    // Joining a thread that was never started must return at once; TearDown relies on this for
    // models without threads.
    camera_->joinCallbackThread();
    camera_->joinEventThread();
}

}  // namespace
}  // namespace pharnox
