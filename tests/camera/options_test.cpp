// The numbered options of the camera object: which codes name an option at
// all (the rest are refused as bad arguments), and the trigger mode, whose
// accepted values depend on the model's trigger hardware, which compares
// before it acts, re-applies the real-time setting, restarts a running
// capture around the change, and refuses to do so from the camera's own
// worker threads.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera/stream_test_camera.h"
#include "pipeline/pl_pipe.h"
#include "sdk/process_facts.h"

namespace pharnox {
namespace {

constexpr uint32_t kTrigger = 11;
constexpr uint64_t kSoftware = 1ull << 19;
constexpr uint64_t kExternal = 1ull << 20;
constexpr uint64_t kFrameMemory = 1ull << 25;
constexpr uint64_t kFourthMode = 1ull << 54;
constexpr uint64_t kFilterWheel = 1ull << 44;
constexpr uint64_t kFeatureMix = 1ull << 1;

ModelEntry optionModel(uint64_t flags, uint32_t ioLines = 0)
{
    ModelEntry e = test::streamTestModel("OPTCAM", 64, 48);
    e.v2.flags |= flags;
    e.v2.iolines = ioLines;
    return e;
}

// Records what the trigger option tells the device.
class TriggerTransport final : public test::FakeTransport {
public:
    using FakeTransport::FakeTransport;
    void bSetTriggerMode(uint8_t previous) override { leftModes.push_back(previous); }
    HRESULT bSoftTrigger(uint16_t) override { return S_OK; }
    HRESULT bSetRealTime(uint8_t mode) override
    {
        realTime.push_back(mode);
        return 0;
    }
    // Armed: the transport refuses the records of the next run, so a
    // restart fails after its threads were made.
    HRESULT bEng(FrontBuffer** buffers, uint32_t count) override
    {
        if (buffers != nullptr && count != 0)
            ++runs;
        return failRun && buffers != nullptr && count != 0 ? E_FAIL : 1;
    }
    uint32_t GetMinPrecise() override { return 10; }
    uint32_t GetMaxPrecise() override { return 500; }
    HRESULT bSetBandwidth(uint32_t percent, uint8_t) override
    {
        bandwidth = percent;
        return S_OK;
    }
    HRESULT bSetTimedTriggerNum(uint32_t count) override
    {
        timedTriggerCount = count;
        return S_OK;
    }
    HRESULT bSetTimedTrigger(uint32_t index, const uint16_t time[9]) override
    {
        timedTriggers.emplace_back(index, std::vector<uint16_t>(time, time + 9));
        return S_OK;
    }
    std::vector<uint8_t> leftModes;
    std::vector<uint8_t> realTime;
    uint32_t bandwidth = 0;
    uint32_t timedTriggerCount = 0;
    std::vector<std::pair<uint32_t, std::vector<uint16_t>>> timedTriggers;
    bool failRun = false;
    int runs = 0;  // records handed over, one set per capture run
};

// A device that streams in video mode and waits (a millisecond at a time,
// or until cancelled) in a trigger mode, as no trigger comes.
class StreamParams final : public PlBase {
public:
    using PlBase::PlBase;
    int DevGrabFrame(FrontBuffer*, uint32_t, uint32_t, plat::Event* cancel) override
    {
        if (transport != nullptr && transport->GetOpenFlag() == 0)
            return 1;
        if (cancel != nullptr)
            cancel->wait(1);
        return 0;
    }
    const Cam* transport = nullptr;
};

class OptionCamera final : public test::StreamTestCamera<StreamParams, TriggerTransport> {
public:
    explicit OptionCamera(const ModelEntry* model) : StreamTestCamera(model) { params_.transport = &transport_; }
    // Events go through the callback thread, as on network cameras.
    void useCallbackThread() { useCallbackThread_ = 1; }
};

// Image events, and whatever a test does inside the callback on the
// camera's pipeline thread.
struct Events {
    std::mutex mutex;
    std::condition_variable cond;
    int images = 0;
    bool firstTaken = false;
    std::function<void()> onFirstImage;

    // An image counts once the test's action for it is done.
    static void callback(uint32_t code, void* ctx)
    {
        if (code != 4)
            return;
        auto* e = static_cast<Events*>(ctx);
        std::function<void()> first;
        {
            std::lock_guard<std::mutex> lock(e->mutex);
            if (!e->firstTaken) {
                e->firstTaken = true;
                first = e->onFirstImage;
            }
        }
        if (first)
            first();
        {
            std::lock_guard<std::mutex> lock(e->mutex);
            ++e->images;
        }
        e->cond.notify_all();
    }
    int count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return images;
    }
    bool waitBeyond(int seen)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cond.wait_for(lock, std::chrono::seconds(20), [&] { return images > seen; });
    }
};

class Options : public test::StreamCameraTest<OptionCamera> {
protected:
    // without: model flags taken away (the test model offers RAW8).
    OptionCamera& make(uint64_t flags, uint32_t ioLines = 0, uint64_t features = 0, uint8_t maxBitDepth = 8,
                       uint64_t without = 0)
    {
        if (cam_ != nullptr)
            cam_->close();
        model_ = optionModel(flags, ioLines);
        model_.v2.flags &= ~without;
        model_.priv.maxBitDepth = maxBitDepth;
        cam_ = new OptionCamera(&model_);
        cam_->transport_.features = features;
        return *cam_;
    }
    int32_t readTrigger()
    {
        int32_t v = -99;
        EXPECT_EQ(cam_->get_Option(kTrigger, &v), S_OK);
        return v;
    }
    StartArgs pullArgs() { return test::pullStart(&Events::callback, &events_); }
    // Nothing pulls in these tests, so a restart's fresh pull records may all
    // be filled (and announced) before the test looks; a stop empties them,
    // so an image waiting now came after the restart, as does a new
    // announcement.
    bool imageAfterRestart()
    {
        const int seen = events_.count();
        return cam_->pull_image(nullptr, 0, 0, 0, nullptr, 0) == S_OK || events_.waitBeyond(seen);
    }

    // One write and what follows it: the answer, and the value read back
    // (kUnchecked: not compared).
    static constexpr int32_t kUnchecked = INT32_MIN;
    struct Write {
        uint32_t code;
        int32_t value;
        HRESULT hr;
        int32_t readBack;
    };
    void expectWrites(const std::vector<Write>& writes)
    {
        for (const Write& w : writes) {
            SCOPED_TRACE(testing::Message() << w.code << " = " << w.value);
            EXPECT_EQ(cam_->put_Option(w.code, w.value), w.hr);
            int32_t v = -99;
            EXPECT_EQ(cam_->get_Option(w.code, &v), S_OK);
            if (w.readBack != kUnchecked) {
                EXPECT_EQ(v, w.readBack);
            }
        }
    }

    Events events_;
};

// Codes that name no option are bad arguments both ways; options the camera
// lacks answer E_NOTIMPL. The table walks the edges of each form.
TEST_F(Options, CodesThatNameNoOptionAreRefused)
{
    make(kSoftware);
    struct Case {
        uint32_t code;
        HRESULT put, get;
    } cases[] = {
        {0, E_INVALIDARG, E_INVALIDARG},
        {3, E_INVALIDARG, E_INVALIDARG},  // plain codes without an option
        {38, E_INVALIDARG, E_INVALIDARG},
        {60, E_INVALIDARG, E_INVALIDARG},
        {89, E_INVALIDARG, E_INVALIDARG},
        {121, E_INVALIDARG, E_NOTIMPL},  // read-only codes
        {140, E_INVALIDARG, E_NOTIMPL},
        {141, E_INVALIDARG, E_NOTIMPL},
        {142, E_INVALIDARG, E_INVALIDARG},
        {0x1000, E_INVALIDARG, E_INVALIDARG},
        {0x1001, E_NOTIMPL, E_NOTIMPL},
        {0x1002, E_INVALIDARG, E_NOTIMPL},
        {0x1009, E_INVALIDARG, E_INVALIDARG},  // process-wide only
        {0x100C, E_INVALIDARG, E_INVALIDARG},
        {0x100E, E_NOTIMPL, E_INVALIDARG},  // network cameras only; never read
        {0x100F, E_INVALIDARG, E_INVALIDARG},
        {0x00FFFFFF, E_INVALIDARG, E_INVALIDARG},
        {0x01000000, E_NOTIMPL, E_NOTIMPL},  // indexed: the top byte is the option
        {0x40FFFFFF, E_NOTIMPL, E_NOTIMPL},
        {0x0100000B, E_NOTIMPL, E_NOTIMPL},  // an index of 11 is not the trigger mode
        {0x03000000, E_INVALIDARG, E_INVALIDARG},
        {0x80000000, E_INVALIDARG, E_INVALIDARG},
        {0x80000015, E_NOTIMPL, E_NOTIMPL},  // black level in device units
        {0x80000016, E_INVALIDARG, E_INVALIDARG},
        {0xFFFFFFFF, E_INVALIDARG, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        int32_t v = 1234;
        EXPECT_EQ(cam_->put_Option(c.code, 1), c.put) << std::hex << c.code;
        EXPECT_EQ(cam_->get_Option(c.code, &v), c.get) << std::hex << c.code;
        EXPECT_EQ(v, 1234) << std::hex << c.code;
    }
    EXPECT_EQ(readTrigger(), 0);  // none of them reached the trigger mode

    // An accessory has options of its own; none is a camera option.
    make(kFilterWheel);
    int32_t v = 0;
    for (const uint32_t code : {kTrigger, 3u, 0x03000000u}) {
        EXPECT_EQ(cam_->put_Option(code, 1), E_NOTIMPL) << code;
        EXPECT_EQ(cam_->get_Option(code, &v), E_NOTIMPL) << code;
    }
}

// Sequences of writes on one stopped camera each: the answer of every write
// and the mode read back after it.
TEST_F(Options, TriggerModeValuesFollowTheModelsTriggerHardware)
{
    struct Step {
        int32_t value;
        HRESULT hr;
        int32_t readBack;
    };
    struct Case {
        const char* name;
        uint64_t flags;
        uint32_t ioLines;
        uint64_t features;
        std::vector<Step> steps;
    } cases[] = {
        {"software only", kSoftware, 0, 0,
         {{0, S_FALSE, 0}, {1, S_OK, 1}, {1, S_FALSE, 1}, {2, E_NOTIMPL, 1}, {3, E_NOTIMPL, 1},
          {4, E_INVALIDARG, 1}, {5, E_INVALIDARG, 1}, {-1, E_INVALIDARG, 1}, {0, S_OK, 0}}},
        {"external only", kExternal, 2, kFeatureMix, {{1, E_NOTIMPL, 0}, {2, S_OK, 2}, {3, S_OK, 3}}},
        // Mixed is external with the mix flag: switching between the two is
        // a change, and only the flag tells them apart.
        {"both with I/O lines", kSoftware | kExternal, 2, kFeatureMix,
         {{3, S_OK, 3}, {3, S_FALSE, 3}, {2, S_OK, 2}, {2, S_FALSE, 2}, {3, S_OK, 3}, {1, S_OK, 1}}},
        {"mixed needs I/O lines", kSoftware | kExternal, 0, kFeatureMix, {{3, E_NOTIMPL, 0}}},
        {"mixed needs the transport's mix feature", kSoftware | kExternal, 2, 0, {{3, E_NOTIMPL, 0}}},
        {"no trigger hardware", 0, 0, 0,
         {{2, E_NOTIMPL, 0}, {1, S_OK, 1}, {4, E_INVALIDARG, 1}, {0, S_OK, 0}}},
        {"fourth mode", kSoftware | kFourthMode, 0, 0, {{4, S_OK, 4}, {4, S_FALSE, 4}}},
    };
    for (const Case& c : cases) {
        make(c.flags, c.ioLines, c.features);
        for (const Step& s : c.steps) {
            EXPECT_EQ(cam_->put_Option(kTrigger, s.value), s.hr) << c.name << ", " << s.value;
            EXPECT_EQ(readTrigger(), s.readBack) << c.name << ", " << s.value;
        }
        // Stopped: the device hears of the mode only at the next start.
        EXPECT_TRUE(cam_->transport_.leftModes.empty()) << c.name;
    }
    int32_t* none = nullptr;
    EXPECT_EQ(cam_->get_Option(kTrigger, none), E_POINTER);
}

// A camera with frame memory streams in real time only in video mode: the
// change of mode re-applies the setting with the new mode in place.
TEST_F(Options, TriggerModeReappliesTheRealTimeSetting)
{
    make(kSoftware | kFrameMemory);
    cam_->params_.realTime_ = 1;
    ASSERT_EQ(cam_->put_Option(kTrigger, 1), S_OK);
    ASSERT_EQ(cam_->put_Option(kTrigger, 1), S_FALSE);
    ASSERT_EQ(cam_->put_Option(kTrigger, 0), S_OK);
    EXPECT_EQ(cam_->transport_.realTime, (std::vector<uint8_t>{0, 1}));
}

// While running the capture is stopped and started again around the change:
// the device is told the mode it leaves, and frames flow again once video
// mode is back.
TEST_F(Options, TriggerModeRestartsARunningCapture)
{
    make(kSoftware);
    ASSERT_EQ(cam_->start(pullArgs()), S_OK);
    ASSERT_TRUE(events_.waitBeyond(0));

    ASSERT_EQ(cam_->put_Option(kTrigger, 1), S_OK);
    EXPECT_TRUE(cam_->started());
    EXPECT_EQ(readTrigger(), 1);
    EXPECT_EQ(cam_->transport_.leftModes, std::vector<uint8_t>{0});
    EXPECT_EQ(cam_->trigger(1), S_OK);  // the restarted capture is in trigger mode

    ASSERT_EQ(cam_->put_Option(kTrigger, 0), S_OK);
    EXPECT_EQ(cam_->transport_.leftModes, (std::vector<uint8_t>{0, 1}));
    EXPECT_TRUE(imageAfterRestart()) << "no image after the restart in video mode";
    cam_->stop(0);
}

// From the pipeline thread (an application callback) a change that would
// stop and join that very thread is refused and changes nothing; a write of
// the current value still answers S_FALSE, as the compare comes first.
TEST_F(Options, TriggerModeFromTheCamerasOwnThreadIsRefused)
{
    make(kSoftware);
    HRESULT change = S_OK, same = S_OK;
    events_.onFirstImage = [&] {
        change = cam_->put_Option(kTrigger, 1);
        same = cam_->put_Option(kTrigger, 0);
    };
    ASSERT_EQ(cam_->start(pullArgs()), S_OK);
    ASSERT_TRUE(events_.waitBeyond(0));
    cam_->stop(0);
    EXPECT_EQ(change, RPC_E_WRONG_THREAD);
    EXPECT_EQ(same, S_FALSE);
    EXPECT_EQ(readTrigger(), 0);
    EXPECT_TRUE(cam_->transport_.leftModes.empty());
}


// A push callback runs on the pipeline thread and, with the callback thread
// on, an event callback runs on that thread: a restart asked from either
// (trigger mode, pixel format) would join the very thread it runs on. It is
// refused and nothing stops; the same thread may restart once capture has
// stopped.
TEST_F(Options, RestartsFromEitherCallbackThreadAreRefused)
{
    struct Data {
        OptionCamera* cam = nullptr;
        std::mutex mutex;
        std::condition_variable cond;
        bool done = false;
        HRESULT hr = S_OK, formatHr = S_OK;
        int stopsSeen = -1;
        void once()
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (done)
                return;
            hr = cam->put_Option(kTrigger, 1);
            formatHr = cam->put_Option(26, 2);
            stopsSeen = cam->streamStops;
            done = true;
            cond.notify_all();
        }
        static void onData(const void*, const PharnoxFrameInfoV2*, int32_t, void* ctx) { static_cast<Data*>(ctx)->once(); }
        static void onEvent(uint32_t code, void* ctx)
        {
            if (code == 4)
                static_cast<Data*>(ctx)->once();
        }
    };
    for (const bool push : {true, false}) {
        OptionCamera& cam = make(kSoftware | (1ull << 13), 0, 0, 12);  // RAW8 and RAW12
        Data data;
        data.cam = &cam;
        if (!push)
            cam.useCallbackThread();
        const StartArgs args = push ? test::pushStart(&StartArgs::pushCallbackV2, &Data::onData, nullptr, &data)
                                    : test::pullStart(&Data::onEvent, &data);
        ASSERT_EQ(cam.start(args), S_OK);
        {
            std::unique_lock<std::mutex> lock(data.mutex);
            ASSERT_TRUE(data.cond.wait_for(lock, std::chrono::seconds(20), [&] { return data.done; }));
        }
        EXPECT_EQ(data.hr, RPC_E_WRONG_THREAD) << (push ? "push" : "callback thread");
        EXPECT_EQ(data.formatHr, RPC_E_WRONG_THREAD) << (push ? "push" : "callback thread");
        EXPECT_EQ(data.stopsSeen, 0);
        EXPECT_TRUE(cam.started());
        EXPECT_EQ(readTrigger(), 0);
        int32_t format = -1;
        EXPECT_EQ(cam.get_Option(26, &format), S_OK);
        EXPECT_EQ(format, 0);
        EXPECT_EQ(cam.CheckWrongThread(), S_OK);  // an application thread
        cam.stop(0);
    }
}

// A restart whose start fails answers that failure and leaves the object
// stopped, its threads gone, as a failed start does; the new value stays,
// and the camera starts again once the device accepts the run.
TEST_F(Options, AFailingRestartAnswersItsFailureAndStops)
{
    OptionCamera& cam = make(kSoftware);
    ASSERT_EQ(cam.start(pullArgs()), S_OK);
    ASSERT_TRUE(events_.waitBeyond(0));
    cam.transport_.failRun = true;
    EXPECT_EQ(cam.put_Option(kTrigger, 1), E_FAIL);
    EXPECT_FALSE(cam.started());
    EXPECT_TRUE(cam.workersJoined());
    EXPECT_EQ(readTrigger(), 1);
    cam.transport_.failRun = false;
    EXPECT_EQ(cam.start(pullArgs()), S_OK);
    cam.stop(0);
}


// A write of the current value answers S_FALSE for every option that
// compares, before anything is called or stopped.
TEST_F(Options, WritingTheCurrentValueChangesNothing)
{
    make(kSoftware);
    ASSERT_EQ(cam_->put_Option(43, 600), S_OK);
    ASSERT_EQ(cam_->start(pullArgs()), S_OK);
    ASSERT_TRUE(events_.waitBeyond(0));
    for (const uint32_t code : {1u, 2u, 4u, 11u, 12u, 22u, 23u, 26u, 35u, 42u, 43u, 48u, 49u, 65u, 81u, 120u, 135u}) {
        int32_t now = 0;  // the line length, which this transport does not report
        if (code != 135) {
            ASSERT_EQ(cam_->get_Option(code, &now), S_OK) << code;
        }
        EXPECT_EQ(cam_->put_Option(code, now), S_FALSE) << code;
    }
    EXPECT_TRUE(cam_->started());
    EXPECT_TRUE(cam_->transport_.leftModes.empty());
    cam_->stop(0);
}

// Each row's accepted values and what is stored for them, on a stopped
// camera: (code, value written, answer, value read back).
TEST_F(Options, ValuesAreCheckedAndStoredAsTheRowSays)
{
    make(kSoftware);
    // The queue lengths' defaults are the queue's: kUnchecked.
    expectWrites({
        {1, 0, S_FALSE, 0},  {1, 1, S_OK, 1},          {1, 500, S_OK, 500}, {1, 2, E_INVALIDARG, 500},
        {1, 499, E_INVALIDARG, 500}, {1, -1, E_INVALIDARG, 500},
        {17, 0, S_OK, 0},    {17, 63, S_OK, 63},       {17, 64, E_INVALIDARG, 63},
        {4, 5, S_OK, 1},     {4, -7, S_OK, -1},        {4, 0, S_OK, 0},
        {23, 0x23, E_INVALIDARG, 1}, {23, 0x83, S_OK, 0x83}, {23, 0x03, S_OK, 3}, {23, 0x41, S_OK, 1},
        {23, 0x09, E_INVALIDARG, 1}, {23, 0x43, E_NOTIMPL, 1},  // summing needs raw output
        {49, 1, E_INVALIDARG, kUnchecked}, {49, 8, S_OK, 8}, {65, 1025, E_INVALIDARG, kUnchecked},
        {43, 499, E_INVALIDARG, 0},  {43, 500, S_OK, 500},
        {12, 6, E_INVALIDARG, 0},    {12, 1, E_NOTIMPL, 0},  {12, 3, E_NOTIMPL, 0},  // 8-bit colour model
        {12, 2, S_OK, 2},
        {2, 3, S_OK, 3},     {2, 4, E_INVALIDARG, 3},  {2, -1, E_INVALIDARG, 3},
        {22, 0, S_OK, 0},    {22, 5, S_OK, 1},         {42, 0, S_OK, 0},    {42, 7, S_OK, 1},
        {26, 0, S_FALSE, 0}, {26, 4, E_NOTIMPL, 0},    {26, 20, E_INVALIDARG, 0},  // RAW8 only
    });
    // With the process-wide raw2 flag raw output always takes its second form.
    const uint8_t saved = Raw2;
    Raw2 = 1;
    EXPECT_EQ(cam_->put_Option(4, 1), S_OK);
    int32_t v = 0;
    EXPECT_EQ(cam_->get_Option(4, &v), S_OK);
    EXPECT_EQ(v, -1);
    Raw2 = saved;
}

// Stopped-only and running-only rows, and the options that restart a
// running capture: once each, and a failing restart answers its failure.
TEST_F(Options, RunningStateDecidesOrRestarts)
{
    make(kSoftware | (1ull << 42));
    EXPECT_EQ(cam_->put_Option(135, 100), E_UNEXPECTED);         // line length only while running
    EXPECT_EQ(cam_->put_Option(0x04000000 + 0x4005, 1), E_INVALIDARG);
    int32_t v = 0;
    EXPECT_EQ(cam_->get_Option(0x04000000 + 0x4005, &v), E_INVALIDARG);
    EXPECT_EQ(cam_->put_Option(0x04000000, 1), S_OK);
    EXPECT_EQ(cam_->put_Option(0x04000000, 0), S_OK);

    ASSERT_EQ(cam_->start(pullArgs()), S_OK);
    ASSERT_TRUE(events_.waitBeyond(0));
    EXPECT_EQ(cam_->put_Option(0x04000000, 1), E_UNEXPECTED);
    EXPECT_EQ(cam_->put_Option(49, 8), E_UNEXPECTED);
    EXPECT_EQ(cam_->put_Option(4, 1), E_UNEXPECTED);  // raw output on needs a stop
    EXPECT_EQ(cam_->put_Option(22, 0), E_UNEXPECTED);
    EXPECT_EQ(cam_->put_Option(1, 500), S_OK);         // applies at once

    const int seen = events_.count();
    EXPECT_EQ(cam_->put_Option(23, 2), S_OK);
    EXPECT_TRUE(cam_->started());
    EXPECT_TRUE(events_.waitBeyond(seen)) << "no image after the restart";
    cam_->transport_.failRun = true;
    EXPECT_EQ(cam_->put_Option(23, 3), E_FAIL);
    EXPECT_FALSE(cam_->started());
    EXPECT_EQ(cam_->get_Option(23, &v), S_OK);
    EXPECT_EQ(v, 3);  // the new value stays
}

// A turn that swaps width and height restarts a running capture once; one
// that keeps them applies at once.
TEST_F(Options, RotationRestartsOnlyWhenWidthAndHeightSwap)
{
    make(kSoftware);
    int32_t v = -1;
    EXPECT_EQ(cam_->put_Option(24, 45), E_INVALIDARG);
    EXPECT_EQ(cam_->get_Option(24, &v), S_OK);
    EXPECT_EQ(v, 0);
    ASSERT_EQ(cam_->start(pullArgs()), S_OK);
    ASSERT_TRUE(events_.waitBeyond(0));

    struct Step {
        int32_t degrees;
        int restarts;
    };
    for (const Step step : {Step{180, 0}, Step{90, 1}, Step{270, 0}, Step{0, 1}}) {
        SCOPED_TRACE(step.degrees);
        const int runs = cam_->transport_.runs;
        EXPECT_EQ(cam_->put_Option(24, step.degrees), S_OK);
        EXPECT_TRUE(cam_->started());
        EXPECT_EQ(cam_->transport_.runs - runs, step.restarts);
        EXPECT_EQ(cam_->get_Option(24, &v), S_OK);
        EXPECT_EQ(v, step.degrees);
    }
    cam_->stop(0);
}

// Precise frame rate and bandwidth: only on models that take them, inside
// the device's range, and they put the speed under their control.
TEST_F(Options, PreciseFrameRateAndBandwidth)
{
    make(0);
    EXPECT_EQ(cam_->put_Option(45, 200), E_NOTIMPL);
    EXPECT_EQ(cam_->put_Option(46, 50), E_NOTIMPL);
    make(1ull << 38 | 1ull << 51);  // behind a frame grabber: no bandwidth
    EXPECT_EQ(cam_->put_Option(46, 50), E_NOTIMPL);
    EXPECT_EQ(cam_->put_Option(45, 200), S_OK);

    make(1ull << 38);
    struct Case {
        uint32_t option;
        int32_t value;
        HRESULT result;
    };
    for (const Case c : {Case{45, 9, E_INVALIDARG}, Case{45, 501, E_INVALIDARG}, Case{46, 0, E_INVALIDARG},
                         Case{46, 101, E_INVALIDARG}}) {
        SCOPED_TRACE(testing::Message() << c.option << " " << c.value);
        EXPECT_EQ(cam_->put_Option(c.option, c.value), c.result);
    }
    cam_->params_.bandwidthSpeed_ = 0;  // the speed level in charge
    int32_t v = 0;
    EXPECT_EQ(cam_->put_Option(45, 200), S_OK);
    EXPECT_EQ(cam_->params_.bandwidthSpeed_, 1);
    EXPECT_EQ(cam_->get_Option(45, &v), S_OK);
    EXPECT_EQ(v, 200);
    EXPECT_EQ(cam_->put_Option(45, 200), S_FALSE);
    cam_->params_.bandwidthSpeed_ = 0;
    EXPECT_EQ(cam_->put_Option(46, 40), S_OK);
    EXPECT_EQ(cam_->params_.bandwidthSpeed_, 1);
    EXPECT_EQ(cam_->transport_.bandwidth, 40u);
    EXPECT_EQ(cam_->get_Option(46, &v), S_OK);
    EXPECT_EQ(v, 40);
    EXPECT_EQ(cam_->put_Option(46, 40), S_FALSE);
}

// Timed-trigger entries: an index outside the list stores nothing.
TEST_F(Options, TimedTriggerLowInsideTheListOnly)
{
    make(kSoftware, 0, (1ull << 31) | (1ull << 23));
    cam_->params_.timedTriggerTimes_ = {0xAAAAAAAA00000000ull, 5};
    EXPECT_EQ(cam_->put_Option(0x20000000 + 2, 7), E_INVALIDARG);
    EXPECT_EQ(cam_->put_Option(0x20000000 + 0, 7), S_OK);
    EXPECT_EQ(cam_->params_.timedTriggerTimes_, (std::vector<uint64_t>{7, 5}));
    int32_t v = 0;
    EXPECT_EQ(cam_->get_Option(0x40000000 + 1, &v), S_OK);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(cam_->get_Option(0x20000000 + 2, &v), E_INVALIDARG);
    EXPECT_EQ(cam_->get_Option(124, &v), S_OK);
    EXPECT_EQ(v, 2);
}

// The count resizes the list and tells the camera; the high word completes
// an entry, which goes out as a calendar time (years from 2000).
TEST_F(Options, TimedTriggerCountAndHighWordReachTheCamera)
{
    make(kSoftware, 0, (1ull << 31) | (1ull << 23));
    EXPECT_EQ(cam_->put_Option(124, -1), E_INVALIDARG);
    EXPECT_EQ(cam_->put_Option(124, 3), S_OK);
    EXPECT_EQ(cam_->transport_.timedTriggerCount, 3u);
    EXPECT_EQ(cam_->params_.timedTriggerTimes_.size(), 3u);
    // 2001-01-01T00:00:00 UTC in nanoseconds since 1970: 978307200 s.
    const uint64_t ns = 978307200ull * 1000000000ull;
    ASSERT_EQ(cam_->put_Option(0x20000000 + 1, int32_t(uint32_t(ns))), S_OK);
    EXPECT_EQ(cam_->put_Option(0x40000000 + 1, int32_t(uint32_t(ns >> 32))), S_OK);
    EXPECT_EQ(cam_->params_.timedTriggerTimes_[1], ns);
    ASSERT_EQ(cam_->transport_.timedTriggers.size(), 1u);
    EXPECT_EQ(cam_->transport_.timedTriggers[0].first, 1u);
    EXPECT_EQ(cam_->transport_.timedTriggers[0].second, (std::vector<uint16_t>{1, 1, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(cam_->put_Option(0x40000000 + 3, 1), E_INVALIDARG);  // outside the list

    // Without the feature bit neither is written.
    make(kSoftware, 0, 1ull << 23);
    EXPECT_EQ(cam_->put_Option(124, 3), E_NOTIMPL);
    EXPECT_EQ(cam_->put_Option(0x40000000, 1), E_NOTIMPL);
}

// get_Option answers the open status, the EEPROM size (as the result) and
// the uptime itself; a missing feature is E_NOTIMPL even with a null pointer.
TEST_F(Options, ReadOnlyAnswers)
{
    make(kSoftware);
    int32_t v = 0;
    EXPECT_EQ(cam_->get_Option(59, &v), S_OK);
    EXPECT_EQ(v, S_OK);
    EXPECT_EQ(cam_->get_Option(59, nullptr), E_POINTER);
    EXPECT_EQ(cam_->get_Option(91, nullptr), 0);
    EXPECT_EQ(cam_->get_Option(121, nullptr), E_NOTIMPL);
    EXPECT_EQ(cam_->get_Option(0x1002, &v), E_NOTIMPL);
    EXPECT_EQ(cam_->get_Option(6, nullptr), E_NOTIMPL);  // 8-bit model: no bit depth
    EXPECT_EQ(cam_->get_Option(48, nullptr), E_POINTER);
    EXPECT_EQ(cam_->put_Option(48, 1), S_OK);
    EXPECT_EQ(cam_->get_Option(48, &v), S_OK);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(cam_->get_Option(116, &v), E_INVALIDARG);  // no sequencer timestamps
}

// Bit depth picks the deepest raw format the transport offers at the
// current resolution; pixel format takes any format the camera offers.
// Each is compared in terms of the format and read back both ways.
TEST_F(Options, BitDepthAndPixelFormatChooseAmongTheOfferedFormats)
{
    constexpr uint64_t kRaw12 = 1ull << 13, kRaw16 = 1ull << 15;
    struct Step {
        uint32_t option;
        int32_t value;
        std::vector<uint8_t> excluded;  // formats the transport lacks at this resolution
        HRESULT hr;
        int32_t format;
    } steps[] = {
        {6, 1, {}, S_OK, 4},  {6, 5, {}, S_FALSE, 4}, {6, 0, {}, S_OK, 0},
        {6, 1, {4}, S_OK, 2},  // RAW16 not at this resolution
        {26, 4, {}, S_OK, 4},  {26, 4, {}, S_FALSE, 4}, {26, 3, {}, E_NOTIMPL, 4},  // no RAW14
        {26, 20, {}, E_INVALIDARG, 4}, {26, -1, {}, E_INVALIDARG, 4}, {26, 0, {}, S_OK, 0},
    };
    make(kSoftware | kRaw12 | kRaw16, 0, 0, 16);
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.option << " = " << s.value);
        cam_->transport_.formatLists = {s.excluded};
        EXPECT_EQ(cam_->put_Option(s.option, s.value), s.hr);
        int32_t format = -1, deep = -1, depthOption = -1;
        EXPECT_EQ(cam_->get_Option(26, &format), S_OK);
        EXPECT_EQ(format, s.format);
        EXPECT_EQ(cam_->get_BitDepth(&deep), S_OK);
        EXPECT_EQ(cam_->get_Option(6, &depthOption), S_OK);
        EXPECT_EQ(deep, s.format != 0 ? 1 : 0);
        EXPECT_EQ(depthOption, deep);
    }
    EXPECT_EQ(cam_->get_BitDepth(nullptr), E_POINTER);
    EXPECT_EQ(cam_->put_BitDepth(7), S_OK);  // any non-zero flag asks for the deepest
    uint32_t format = 0;
    EXPECT_EQ(cam_->get_PixelFormat(&format), S_OK);
    EXPECT_EQ(format, 4u);
    EXPECT_EQ(cam_->put_PixelFormat(2), S_OK);
    EXPECT_EQ(cam_->get_PixelFormat(&format), S_OK);
    EXPECT_EQ(format, 2u);

    // Without an 8-bit format there is no 8-bit choice; with one format
    // there is nothing to switch.
    make(kSoftware | kRaw16, 0, 0, 16, 1ull << 31);
    EXPECT_EQ(cam_->put_Option(6, 0), E_INVALIDARG);
    EXPECT_EQ(cam_->put_Option(26, 4), S_FALSE);
    // An 8-bit model has no bit-depth option at all.
    make(kSoftware);
    EXPECT_EQ(cam_->put_Option(6, 1), E_NOTIMPL);
    EXPECT_EQ(cam_->put_BitDepth(1), E_NOTIMPL);
}

// While running, a format change restarts the capture once and images
// flow again; a format the transport lacks at this resolution is refused
// before anything stops.
TEST_F(Options, PixelFormatWhileRunningRestartsOnce)
{
    constexpr uint64_t kRaw12 = 1ull << 13;
    make(kSoftware | kRaw12, 0, 0, 12);
    ASSERT_EQ(cam_->start(pullArgs()), S_OK);
    ASSERT_TRUE(events_.waitBeyond(0));
    const int runs = cam_->transport_.runs;
    cam_->transport_.formatLists = {{2}};
    EXPECT_EQ(cam_->put_Option(26, 2), E_NOTIMPL);
    EXPECT_EQ(cam_->transport_.runs, runs);
    cam_->transport_.formatLists = {};
    EXPECT_EQ(cam_->put_Option(26, 2), S_OK);
    EXPECT_EQ(cam_->transport_.runs, runs + 1);
    EXPECT_TRUE(cam_->started());
    int32_t format = -1;
    EXPECT_EQ(cam_->get_Option(26, &format), S_OK);
    EXPECT_EQ(format, 2);
    EXPECT_TRUE(imageAfterRestart()) << "no image after the restart";

    // The byte order restarts too, and the frames that follow take it.
    EXPECT_EQ(cam_->put_Option(42, 0), S_OK);
    EXPECT_EQ(cam_->transport_.runs, runs + 2);
    EXPECT_EQ(cam_->params_.GetByteOrder(), 0);
    EXPECT_TRUE(imageAfterRestart()) << "no image after the restart";
    cam_->stop(0);
    ASSERT_NE(cam_->params_.pipe16(), nullptr);
    EXPECT_EQ(cam_->params_.pipe16()->ColorBGR, 0);
}

// Rows behind a transport feature answer E_NOTIMPL both ways without it;
// with it each compares and stores what it is given, and tells the camera
// once it is ready (before, S_FALSE: kept for the start to send).
TEST_F(Options, FeatureGatedTimingRows)
{
    constexpr uint64_t kCancel = 1ull << 24, kSeq = 1ull << 23, kBitRange = 1ull << 27;
    make(kSoftware);
    int32_t v = 0;
    for (const uint32_t code : {117u, 122u, 123u}) {
        EXPECT_EQ(cam_->put_Option(code, 1), E_NOTIMPL) << std::hex << code;
        EXPECT_EQ(cam_->get_Option(code, &v), E_NOTIMPL) << std::hex << code;
    }
    make(kSoftware, 0, kCancel | kSeq | kBitRange);
    expectWrites({
        {117, 1, S_FALSE, 1}, {117, 0, S_FALSE, 0}, {122, 9, E_INVALIDARG, 0}, {122, 8, S_FALSE, 8},
        {123, 2, S_FALSE, 2},
    });
    EXPECT_TRUE(cam_->transport_.sent.empty());
    cam_->params_.ready_ = 1;
    EXPECT_EQ(cam_->put_Option(122, 8), S_FALSE);  // unchanged: nothing sent
    EXPECT_EQ(cam_->put_Option(122, 3), S_OK);
    EXPECT_EQ(cam_->put_Option(123, 1), S_OK);
    ASSERT_EQ(cam_->transport_.sent.size(), 2u);
    EXPECT_EQ(cam_->transport_.sent[0].what, "BitRange");
    EXPECT_EQ(cam_->transport_.sent[0].value, 3u);
    EXPECT_EQ(cam_->transport_.sent[1].what, "SeqTimestamp");
    EXPECT_EQ(cam_->transport_.sent[1].value, 1u);
}

// The calibration statuses are the pipeline's; the status operations are
// the options, with their own pointer and accessory answers.
TEST_F(Options, CalibrationStatusOptions)
{
    make(kSoftware);
    for (const uint32_t code : {27u, 29u, 103u}) {
        SCOPED_TRACE(code);
        int32_t v = -1;
        EXPECT_EQ(cam_->get_Option(code, &v), S_OK);
        EXPECT_EQ(v, 0);
        EXPECT_EQ(cam_->put_Option(code, 1), E_UNEXPECTED);  // no calibration data yet
        EXPECT_EQ(cam_->put_Option(code, int32_t(0xFF000000u)), E_INVALIDARG);
        EXPECT_EQ(cam_->put_Option(code, int32_t(0xFF000010u)), S_OK);
        EXPECT_EQ(cam_->put_Option(code, 0), S_OK);
    }
    int32_t v = -1;
    EXPECT_EQ(cam_->put_FfcStatus(0), S_OK);
    EXPECT_EQ(cam_->put_DfcStatus(7), E_INVALIDARG);
    EXPECT_EQ(cam_->get_FpncStatus(&v), S_OK);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(cam_->get_DfcStatus(nullptr), E_POINTER);

    make(kFilterWheel);
    EXPECT_EQ(cam_->put_FfcStatus(0), E_NOTIMPL);
    EXPECT_EQ(cam_->get_FfcStatus(&v), E_NOTIMPL);
    EXPECT_EQ(cam_->get_FfcStatus(nullptr), E_POINTER);
}

// Readings that exist only while running: the top precise frame rate, and
// the pull records holding images not yet pulled.
TEST_F(Options, RunningReadings)
{
    make(kSoftware | (1ull << 38));
    int32_t v = -1;
    EXPECT_EQ(cam_->get_Option(44, &v), E_UNEXPECTED);
    EXPECT_EQ(cam_->put_Option(44, 1), E_NOTIMPL);
    EXPECT_EQ(cam_->get_Option(70, &v), S_OK);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(cam_->put_Option(70, 1), E_NOTIMPL);
    ASSERT_EQ(cam_->put_Option(65, 4), S_OK);
    ASSERT_EQ(cam_->start(pullArgs()), S_OK);
    ASSERT_TRUE(events_.waitBeyond(0));
    EXPECT_EQ(cam_->get_Option(44, &v), S_OK);
    EXPECT_EQ(v, int32_t(cam_->params_.GetPreciseMax()));
    EXPECT_EQ(cam_->get_Option(70, &v), S_OK);
    EXPECT_GE(v, 1);  // nothing was pulled
    EXPECT_LE(v, 4);
    cam_->stop(0);
    make(kSoftware);
    EXPECT_EQ(cam_->get_Option(44, &v), E_NOTIMPL);
}

// Thread priority and multithreading are stored for the threads; the
// priority also reaches running threads, which go on without a restart.
TEST_F(Options, ThreadSettings)
{
    make(kSoftware);
    cam_->params_.threadPriority_ = 0;  // whatever the machine's settings say
    ASSERT_EQ(cam_->start(pullArgs()), S_OK);
    ASSERT_TRUE(events_.waitBeyond(0));
    const int runs = cam_->transport_.runs;
    EXPECT_EQ(cam_->put_Option(2, 0), S_FALSE);
    EXPECT_EQ(cam_->put_Option(2, 1), S_OK);
    int32_t v = -1;
    EXPECT_EQ(cam_->get_Option(2, &v), S_OK);
    EXPECT_EQ(v, 1);
    EXPECT_TRUE(cam_->started());
    EXPECT_EQ(cam_->transport_.runs, runs);
    EXPECT_EQ(cam_->put_Option(22, 0), E_UNEXPECTED);
    cam_->stop(0);
    EXPECT_EQ(cam_->put_Option(22, 0), S_OK);
    EXPECT_EQ(cam_->params_.multithread_, 0);
}

}  // namespace
}  // namespace pharnox
