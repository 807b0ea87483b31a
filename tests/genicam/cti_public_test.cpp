// A GenTL camera through the exported interface: enable the transport on
// the simulated producer, find the camera in the device list, open it by
// its id, set the exposure, capture in pull mode, trigger single frames,
// and open and close it many times.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "pharnox.h"
#include "platform/debug_output.h"
#include "camera/test_seam.h"
#include "sdk/log.h"
#include "tests/camera/callback_stop.h"
#include "tests/hang_guard.h"
#include "tests/genicam/cti_camera.h"
#include "tests/genicam/library_trigger.h"

namespace pharnox {
namespace {

using sim::GentlPortKind;

constexpr uint32_t kWidth = 256;
constexpr uint32_t kHeight = 128;
constexpr uint32_t kOptionRaw = 0x04;
constexpr uint32_t kOptionPreciseFrameRate = 0x2D;
constexpr uint32_t kOptionPixelFormat = 0x1A;

// Counts the lost-camera events (0x81).
void countGone(uint32_t event, void* ctx)
{
    if (event == 0x81)
        ++*static_cast<std::atomic<int>*>(ctx);
}

class CtiPublicTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = dir_.install("full", "coaxlink.cti");
        producer_ = std::make_unique<test::Producer>(path_);
        ASSERT_NO_FATAL_FAILURE(serve("PX2600P", test::cameraDoc()));
    }
    // The producer serves one camera, "^0^d0", of this model and document,
    // and the transport, started on it, lists it. A document that changes
    // the model record needs a model name of its own (a record is made once
    // per name).
    void serve(const char* model, const std::string& xml)
    {
        sim().reset();
        sim().addInterface("if0", "CXP");
        sim::GentlDeviceSpec spec;
        spec.id = "d0";
        spec.model = model;
        spec.serial = "SN1";
        spec.width = kWidth;
        spec.height = kHeight;
        spec.xml = xml;
        sim().addDevice("if0", spec);
        // Frame rates in tenths of a frame per second.
        poke32(test::kMaxFrameRate, 1000);
        poke32(test::kMinFrameRate, 10);
        const char* paths[] = {path_.c_str(), nullptr};
        ASSERT_EQ(Pharnox_CtiEnable(nullptr, nullptr, paths), S_OK);
        ASSERT_TRUE(test::waitPasses(1));
    }
    void TearDown() override { resetCtiForTest(); }

    sim::GentlSim& sim() { return **producer_; }
    void poke32(uint64_t address, uint32_t value)
    {
        std::vector<uint8_t> b(4);
        std::memcpy(b.data(), &value, 4);
        sim().poke(GentlPortKind::Remote, "d0", address, b);
    }
    std::vector<sim::GentlWrite> writesSince(size_t mark)
    {
        const std::vector<sim::GentlWrite> all = sim().writes();
        std::vector<sim::GentlWrite> out;
        for (size_t i = mark; i < all.size(); ++i)
            if (all[i].kind == GentlPortKind::Remote)
                out.push_back(all[i]);
        return out;
    }
    ::testing::AssertionResult wrote(size_t mark, uint64_t address, uint32_t value)
    {
        std::string seen;
        for (const sim::GentlWrite& w : writesSince(mark)) {
            if (w.address == address && test::le32(w.bytes) == value)
                return ::testing::AssertionSuccess();
            seen.append(" ").append(std::to_string(w.address));
            seen.append("=").append(std::to_string(test::le32(w.bytes)));
        }
        return ::testing::AssertionFailure() << "written:" << seen;
    }
    // The camera opened with the frame rate its timing needs; null when
    // either fails.
    HPharnox openTimed()
    {
        HPharnox h = Pharnox_Open("^0^d0");
        if (h != nullptr && Pharnox_put_Option(h, kOptionPreciseFrameRate, 300) != S_OK) {
            Pharnox_Close(h);
            return nullptr;
        }
        return h;
    }
    // Opens the camera, streams until the first image, stops and closes it.
    ::testing::AssertionResult streamsOnce()
    {
        HPharnox h = openTimed();
        if (h == nullptr)
            return ::testing::AssertionFailure() << "not opened";
        std::vector<uint8_t> buffer(size_t(kWidth) * kHeight * 3 + 4096);
        PharnoxFrameInfoV4 info{};
        const HRESULT started = Pharnox_StartPullModeWithCallback(h, nullptr, nullptr);
        const bool pulled = SUCCEEDED(started) && pull(h, buffer, info);
        Pharnox_Stop(h);
        Pharnox_Close(h);
        if (!pulled)
            return ::testing::AssertionFailure() << "start = " << started << ", no image";
        return ::testing::AssertionSuccess();
    }
    // The camera opened and streaming, its lost-camera events counted in
    // gone, once its first image has come; null when a step fails.
    HPharnox streaming(std::atomic<int>& gone)
    {
        HPharnox h = openTimed();
        if (h == nullptr)
            return nullptr;
        std::vector<uint8_t> buffer(size_t(kWidth) * kHeight * 3 + 4096);
        PharnoxFrameInfoV4 info{};
        if (Pharnox_StartPullModeWithCallback(h, countGone, &gone) != S_OK || !pull(h, buffer, info)) {
            Pharnox_Close(h);
            return nullptr;
        }
        return h;
    }
    // Waits for the next image and pulls it raw; its frame number.
    bool pull(HPharnox h, std::vector<uint8_t>& buffer, PharnoxFrameInfoV4& info, uint32_t waitMs = 5000)
    {
        return Pharnox_WaitImageV4(h, waitMs, buffer.data(), 0, 0, 0, &info) == S_OK;
    }

    test::ProducerDir dir_;
    std::string path_;
    std::unique_ptr<test::Producer> producer_;
};

void ignoreEvent(uint32_t, void*) {}

TEST_F(CtiPublicTest, ListedOpenedConfiguredAndStreamed)
{
    std::vector<PharnoxDeviceV2> list(PHARNOX_MAX_DEVICES);
    const unsigned n = Pharnox_EnumV2(list.data());
    bool listed = false;
    for (unsigned i = 0; i < n; ++i)
        listed = listed || std::string(list[i].id) == "^0^d0";
    ASSERT_TRUE(listed);

    HPharnox h = Pharnox_Open("^0^d0");
    ASSERT_NE(h, nullptr);
    // The camera's timing needs a frame rate before an exposure reaches it.
    size_t mark = sim().writes().size();
    ASSERT_EQ(Pharnox_put_Option(h, kOptionPreciseFrameRate, 300), S_OK);
    // Raw output: each image starts with the producer's frame header.
    ASSERT_EQ(Pharnox_put_Option(h, kOptionRaw, 1), S_OK);
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h, ignoreEvent, nullptr), S_OK);
    EXPECT_TRUE(wrote(mark, test::kFrameRate, 300));
    mark = sim().writes().size();
    EXPECT_EQ(Pharnox_put_ExpoTime(h, 20000), S_OK);
    EXPECT_TRUE(wrote(mark, 0x2050, 20000));
    std::vector<uint8_t> buffer(size_t(kWidth) * kHeight * 2 + 4096);
    uint32_t last = 0;
    for (int i = 0; i < 100; ++i) {
        PharnoxFrameInfoV4 info{};
        ASSERT_TRUE(pull(h, buffer, info)) << i;
        EXPECT_EQ(info.width, kWidth);
        EXPECT_EQ(info.height, kHeight);
        sim::GentlFrameHeader header{};
        std::memcpy(&header, buffer.data(), sizeof header);
        if (i > 0) {
            EXPECT_EQ(header.frame, last + 1) << i;
        }
        last = header.frame;
    }
    ASSERT_EQ(Pharnox_Stop(h), S_OK);

    // The second format: the camera is told before the stream starts, and
    // its frames carry it.
    mark = sim().writes().size();
    ASSERT_EQ(Pharnox_put_Option(h, kOptionPixelFormat, 2), S_OK);   // RAW12
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h, ignoreEvent, nullptr), S_OK);
    EXPECT_TRUE(wrote(mark, 0x2018, 0x01100011));
    for (int i = 0; i < 20; ++i) {
        PharnoxFrameInfoV4 info{};
        ASSERT_TRUE(pull(h, buffer, info)) << i;
        sim::GentlFrameHeader header{};
        std::memcpy(&header, buffer.data(), sizeof header);
        EXPECT_EQ(header.pixelFormat, 0x01100011u);
        if (i > 0) {
            EXPECT_EQ(header.frame, last + 1) << i;
        }
        last = header.frame;
    }
    ASSERT_EQ(Pharnox_Stop(h), S_OK);
    ASSERT_EQ(Pharnox_put_Option(h, kOptionPixelFormat, 0), S_OK);

    // A region: the camera is told, and the frames follow it.
    mark = sim().writes().size();
    ASSERT_EQ(Pharnox_put_Roi(h, 32, 16, 128, 64), S_OK);
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h, ignoreEvent, nullptr), S_OK);
    EXPECT_TRUE(wrote(mark, 0x201C, 128));
    EXPECT_TRUE(wrote(mark, 0x2020, 64));
    for (int i = 0; i < 20; ++i) {
        PharnoxFrameInfoV4 info{};
        ASSERT_TRUE(pull(h, buffer, info)) << i;
        EXPECT_EQ(info.width, 128u);
        EXPECT_EQ(info.height, 64u);
    }
    ASSERT_EQ(Pharnox_Stop(h), S_OK);

    // Software trigger: one trigger, one frame.
    ASSERT_EQ(Pharnox_put_Option(h, PHARNOX_OPTION_TRIGGER, 1), S_OK);
    mark = sim().writes().size();
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h, ignoreEvent, nullptr), S_OK);
    EXPECT_TRUE(wrote(mark, 0x204C, 1));   // TriggerMode
    ASSERT_EQ(Pharnox_Trigger(h, 1), S_OK);
    EXPECT_TRUE(wrote(mark, 0x2300, 1));   // BurstCounter
    EXPECT_TRUE(wrote(mark, 0x2048, 1));   // SoftwareTrigger
    PharnoxFrameInfoV4 info{};
    EXPECT_TRUE(pull(h, buffer, info));
    EXPECT_FALSE(pull(h, buffer, info, 300));
    EXPECT_EQ(Pharnox_Stop(h), S_OK);
    Pharnox_Close(h);
}

// A camera without a trigger of its own keeps streaming in software
// trigger mode: its frames reach the library on the producer's thread, and
// only those the triggers ask for are passed on.
TEST_F(CtiPublicTest, ACameraWithoutATriggerIsTriggeredByTheLibrary)
{
    resetCtiForTest();
    ASSERT_NO_FATAL_FAILURE(serve("PX2600U", test::untriggeredCameraDoc()));
    HPharnox h = Pharnox_Open("^0^d0");
    ASSERT_NE(h, nullptr);
    std::vector<uint8_t> buffer(size_t(kWidth) * kHeight * 2 + 4096);
    test::expectTriggeredByTheLibrary(h, buffer);
    Pharnox_Close(h);
}

TEST_F(CtiPublicTest, ManyOpensAndClosesLeaveTheInterfaceFree)
{
    for (int i = 0; i < 200; ++i) {
        HPharnox h = Pharnox_Open("^0^d0");
        ASSERT_NE(h, nullptr) << i;
        Pharnox_Close(h);
    }
    const std::shared_ptr<CtiCam> cam = cticam_find("^0^d0");
    ASSERT_TRUE(cam);
    ASSERT_TRUE(cam->iface()->available.try_acquire());
    EXPECT_FALSE(cam->iface()->available.try_acquire());
    cam->iface()->available.release();
    EXPECT_EQ(DllIsBusy("^0^d0"), E_NOTIMPL);
    EXPECT_EQ(DllIsBusy("^0^none"), E_INVALIDARG);
}

// The library's shutdown while a camera streams: the camera object keeps its
// producer's handles, still delivers, and its later close gives the device
// back to the producer; nothing reaches the destroyed manager.
TEST_F(CtiPublicTest, CameraStillOpenAtShutdownClosesLater)
{
    HPharnox h = openTimed();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h, ignoreEvent, nullptr), S_OK);
    std::vector<uint8_t> buffer(size_t(kWidth) * kHeight * 3 + 4096);
    PharnoxFrameInfoV4 info{};
    ASSERT_TRUE(pull(h, buffer, info));

    resetCtiForTest();
    EXPECT_EQ(Pharnox_Open("^0^d0"), nullptr);
    EXPECT_TRUE(pull(h, buffer, info));
    EXPECT_EQ(Pharnox_put_ExpoTime(h, 20000), S_OK);
    const uint32_t closes = sim().calls("DevClose");
    EXPECT_EQ(Pharnox_Stop(h), S_OK);
    Pharnox_Close(h);
    EXPECT_EQ(sim().calls("DevClose"), closes + 1);
}

// Unplugged while streaming: the application hears it once, stop and close
// still return, the next pass unlists it, and once back it opens and
// streams again.
TEST_F(CtiPublicTest, RemovedWhileStreamingThenAddedAgain)
{
    std::atomic<int> gone{0};
    HPharnox h = streaming(gone);
    ASSERT_NE(h, nullptr);

    sim().removeDevice("d0");
    ASSERT_TRUE(test::waitUntil([&] { return gone.load() > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(gone.load(), 1);
    EXPECT_EQ(Pharnox_Stop(h), S_OK);
    Pharnox_Close(h);
    const uint32_t pass = ctiManager()->modules()[0]->generation();
    ASSERT_TRUE(test::waitPasses(pass + 1));
    EXPECT_FALSE(cticam_find("^0^d0"));

    sim::GentlDeviceSpec spec;
    spec.id = "d0";
    spec.model = "PX2600P";
    spec.serial = "SN1";
    spec.width = kWidth;
    spec.height = kHeight;
    spec.xml = test::cameraDoc();
    sim().addDevice("if0", spec);
    poke32(test::kMaxFrameRate, 1000);
    poke32(test::kMinFrameRate, 10);
    ASSERT_TRUE(test::waitUntil([] { return cticam_find("^0^d0") != nullptr; }));
    EXPECT_TRUE(streamsOnce());
}

// A producer that does not end its event wait at the time-out, only at
// EventKill: the stop ends the wait that way, the thread comes back without
// a lost camera, and the next start streams.
TEST_F(CtiPublicTest, StopEndsAWaitTheProducerHoldsWithEventKill)
{
    HPharnox h = openTimed();
    ASSERT_NE(h, nullptr);
    // Software trigger: no frame comes to end the wait.
    ASSERT_EQ(Pharnox_put_Option(h, PHARNOX_OPTION_TRIGGER, 1), S_OK);
    std::atomic<int> gone{0};
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h, countGone, &gone), S_OK);
    std::vector<uint8_t> buffer(size_t(kWidth) * kHeight * 3 + 4096);
    PharnoxFrameInfoV4 info{};
    ASSERT_EQ(Pharnox_Trigger(h, 1), S_OK);
    ASSERT_TRUE(pull(h, buffer, info));

    sim().setStreamFaults({.waitIgnoresTimeout = true});
    // A wait begun after the fault holds the thread.
    const uint32_t waits = sim().calls("EventGetData");
    ASSERT_TRUE(test::waitUntil([&] { return sim().calls("EventGetData") > waits; }));
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(Pharnox_Stop(h), S_OK);
    std::printf("stop of a wait ended by EventKill: %lld ms\n",
                (long long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                 begin)
                    .count());
    EXPECT_EQ(sim().calls("EventKill"), 1u);
    EXPECT_EQ(gone.load(), 0);

    // The thread is back (a thread left behind would refuse the start).
    sim().setStreamFaults({});
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h, countGone, &gone), S_OK);
    ASSERT_EQ(Pharnox_Trigger(h, 1), S_OK);
    EXPECT_TRUE(pull(h, buffer, info));
    EXPECT_EQ(Pharnox_Stop(h), S_OK);
    Pharnox_Close(h);
    EXPECT_EQ(gone.load(), 0);
}

// A producer whose event wait never returns, EventKill or not: the stop
// returns after its bound and leaves the thread behind; the handle refuses
// a start and its close leaves the device open. Once the producer lets the
// thread go, the thread closes the stream, then the device, and ends; the
// camera opens and streams again.
TEST_F(CtiPublicTest, StopLeavesBehindAThreadTheProducerNeverLetsGo)
{
    const size_t threadsBefore = test::processThreads();
    std::atomic<int> gone{0};
    HPharnox h = streaming(gone);
    ASSERT_NE(h, nullptr);

    sim().hangCall("EventGetData", true);
    const uint32_t waits = sim().calls("EventGetData");
    ASSERT_TRUE(test::waitUntil([&] { return sim().calls("EventGetData") > waits; }));
    const uint32_t savedFlags = LogFlags.load();
    LogFlags.store(kLogError);
    plat::DebugOutputCapture capture;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(Pharnox_Stop(h), S_OK);
    const auto took = std::chrono::steady_clock::now() - begin;
    std::printf("stop of a wait that never returns: %lld ms\n",
                (long long)std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    // Bounded (3 s and what a loaded machine adds), not for ever.
    EXPECT_LT(took, std::chrono::seconds(60));
    EXPECT_EQ(sim().calls("EventKill"), 1u);
    EXPECT_EQ(gone.load(), 0);
    EXPECT_EQ(Pharnox_StartPullModeWithCallback(h, countGone, &gone), HRESULT(0x800700AA));
    const uint32_t deviceCloses = sim().calls("DevClose");
    Pharnox_Close(h);
    EXPECT_EQ(sim().calls("DevClose"), deviceCloses);
    LogFlags.store(savedFlags);
    const char* reasons[] = {"StopThread: the event thread has not come back from the producer for 3000 ms",
                             "bEng: busy, the last capture's thread has not come back from the producer",
                             "bClose: the device stays open until its stream's thread leaves the producer"};
    for (const char* reason : reasons) {
        bool logged = false;
        for (const std::string& line : capture.lines())
            logged = logged || line.find(reason) != std::string::npos;
        EXPECT_TRUE(logged) << reason;
    }

    sim().hangCall("EventGetData", false);
    ASSERT_TRUE(test::waitUntil([&] { return sim().calls("DevClose") > deviceCloses; }));
    const std::vector<std::string> calls = sim().callLog();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "DSClose");
    EXPECT_EQ(calls.back(), "DevClose");
    // Ended before the process exits, which would report a thread still
    // ending as leaked memory.
    EXPECT_TRUE(test::waitUntil([&] { return test::processThreads() <= threadsBefore; }));
    EXPECT_EQ(gone.load(), 0);
    EXPECT_TRUE(streamsOnce());
}

// An honest producer: each stop ends the thread at its next time-out,
// without a lost-camera event, and each start streams again.
TEST_F(CtiPublicTest, StopAndRestartThreeTimesWithoutALostCamera)
{
    HPharnox h = openTimed();
    ASSERT_NE(h, nullptr);
    std::atomic<int> gone{0};
    std::vector<uint8_t> buffer(size_t(kWidth) * kHeight * 3 + 4096);
    for (int run = 0; run < 4; ++run) {
        ASSERT_EQ(Pharnox_StartPullModeWithCallback(h, countGone, &gone), S_OK) << run;
        for (int i = 0; i < 3; ++i) {
            PharnoxFrameInfoV4 info{};
            EXPECT_TRUE(pull(h, buffer, info)) << run;
        }
        EXPECT_EQ(Pharnox_Stop(h), S_OK);
    }
    Pharnox_Close(h);
    EXPECT_EQ(gone.load(), 0);
}

// The camera removed while it streams: the producer's event wait fails,
// and the lost-camera event's callback, on the stream's own thread, stops or
// closes the camera.
class CallbackOnLostGentlCamera : public CtiPublicTest, public ::testing::WithParamInterface<test::FromCallback> {};

TEST_P(CallbackOnLostGentlCamera, StopEndsCaptureAndCloseIsRefused)
{
    HPharnox h = openTimed();
    ASSERT_NE(h, nullptr);
    const test::ErrorLog log;
    test::CallbackCall call(h, GetParam(), PHARNOX_EVENT_DISCONNECTED);
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h, &test::CallbackCall::onEvent, &call), S_OK);
    std::vector<uint8_t> buffer(size_t(kWidth) * kHeight * 3 + 4096);
    PharnoxFrameInfoV4 info{};
    ASSERT_TRUE(pull(h, buffer, info));
    sim().removeDevice("d0");
    test::expectCallbackContract(h, call, log);
    Pharnox_Close(h);
}

INSTANTIATE_TEST_SUITE_P(Gentl, CallbackOnLostGentlCamera,
                         ::testing::Values(test::FromCallback::Stop, test::FromCallback::Close),
                         [](const auto& info) { return std::string(test::callbackActionName(info.param)); });

// The image event's callback stops the camera beside the application's stop
// or close, on the camera opened afresh for each race.
class StopFromCallbackBeside : public CtiPublicTest, public ::testing::WithParamInterface<test::StopBeside> {};

TEST_P(StopFromCallbackBeside, EveryStopAnswersZero)
{
    test::runStopRaces(GetParam(), [&](int) { return openTimed(); });
}

INSTANTIATE_TEST_SUITE_P(Gentl, StopFromCallbackBeside,
                         ::testing::Values(test::StopBeside::ApplicationStop, test::StopBeside::Close,
                                           test::StopBeside::WaitingClose),
                         [](const auto& info) { return std::string(test::stopBesideName(info.param)); });

// The lost-camera event's callback, on the stream's own thread, is still
// running when another thread stops the camera, and runs on past the bound
// after which a stop gives up on a thread inside the producer's wait. The
// stop waits for the callback, as for any capture thread, and then ends the
// thread as usual: it neither ends a producer's wait that is not there nor
// leaves the thread behind (which would also leave the device open at the
// close). The application serialises its calls with a lock of its own,
// which the callback takes too (before it waits) and the stopping thread
// holds across its stop: with no lock of the library's held around the
// callback, the two kinds of lock are never taken in both orders, which
// ThreadSanitizer checks. A stop that never returns ends the program, as
// nothing else could end the capture.
TEST_F(CtiPublicTest, StopFromAnotherThreadWaitsForACallbackStillOnTheStreamsThread)
{
    HPharnox h = openTimed();
    ASSERT_NE(h, nullptr);
    struct Held {
        std::mutex application;
        std::mutex mutex;  // guards the rest
        std::condition_variable changed;
        bool inside = false;
        bool released = false;
        bool stopped = false;
        HRESULT answer = E_FAIL;
    } held;
    auto onEvent = [](uint32_t code, void* ctx) {
        if (code != PHARNOX_EVENT_DISCONNECTED)
            return;
        auto& self = *static_cast<Held*>(ctx);
        {
            const std::lock_guard application(self.application);
        }
        std::unique_lock lock(self.mutex);
        self.inside = true;
        self.changed.notify_all();
        self.changed.wait(lock, [&] { return self.released; });
    };
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h, onEvent, &held), S_OK);
    std::vector<uint8_t> buffer(size_t(kWidth) * kHeight * 3 + 4096);
    PharnoxFrameInfoV4 info{};
    ASSERT_TRUE(pull(h, buffer, info));
    sim().removeDevice("d0");
    {
        std::unique_lock lock(held.mutex);
        ASSERT_TRUE(held.changed.wait_for(lock, std::chrono::seconds(60), [&] { return held.inside; }));
    }

    const test::ErrorLog log;
    const size_t mark = sim().writes().size();
    std::thread stopper([&] {
        HRESULT hr;
        {
            const std::lock_guard application(held.application);
            hr = Pharnox_Stop(h);
        }
        std::lock_guard lock(held.mutex);
        held.answer = hr;
        held.stopped = true;
        held.changed.notify_all();
    });
    // The stream's stop has begun (it tells the camera first); the callback
    // holds on for the bound and a margin from there.
    const bool streamStopping = test::waitUntil([&] { return bool(wrote(mark, 0x2044, 1)); },
                                                std::chrono::seconds(60));
    bool returnedEarly = false;
    {
        std::unique_lock lock(held.mutex);
        if (streamStopping)
            returnedEarly = held.changed.wait_for(lock, std::chrono::milliseconds(kCtiThreadWaitMs + 1000),
                                                  [&] { return held.stopped; });
        held.released = true;
        held.changed.notify_all();
        if (!held.changed.wait_for(lock, std::chrono::seconds(60), [&] { return held.stopped; })) {
            std::fprintf(stderr, "Pharnox_Stop has not returned 60 s after the callback it waits for did\n");
            std::abort();
        }
    }
    stopper.join();
    EXPECT_TRUE(streamStopping) << "AcquisitionStop was not written";
    EXPECT_FALSE(returnedEarly) << "the stop returned while the callback was still running";
    EXPECT_EQ(held.answer, S_OK);
    EXPECT_EQ(sim().calls("EventKill"), 0u);
    EXPECT_FALSE(log.has("has not come back from the producer"));
    const uint32_t deviceCloses = sim().calls("DevClose");
    Pharnox_Close(h);
    EXPECT_EQ(sim().calls("DevClose"), deviceCloses + 1);
}

// A stop from the image event's callback (on the pipeline thread, while the
// stream's thread hands frames over); the camera then starts again and
// streams.
TEST_F(CtiPublicTest, CallbackOnImageStopsThenTheCameraStreamsAgain)
{
    HPharnox h = openTimed();
    ASSERT_NE(h, nullptr);
    test::CallbackCall call(h, test::FromCallback::Stop, PHARNOX_EVENT_IMAGE);
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h, &test::CallbackCall::onEvent, &call), S_OK);
    ASSERT_TRUE(call.waitReturned());
    EXPECT_EQ(call.answer(), S_OK);
    std::atomic<int> gone{0};
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h, countGone, &gone), S_OK);
    std::vector<uint8_t> buffer(size_t(kWidth) * kHeight * 3 + 4096);
    for (int i = 0; i < 3; ++i) {
        PharnoxFrameInfoV4 info{};
        EXPECT_TRUE(pull(h, buffer, info)) << i;
    }
    EXPECT_EQ(Pharnox_Stop(h), S_OK);
    Pharnox_Close(h);
    EXPECT_EQ(gone.load(), 0);
}

// A stop from the first image's callback, then a start as soon as it has
// returned (pipeline thread, pull and push mode, while the stream's thread
// hands frames over).
class CtiStopFromImageCallback : public CtiPublicTest, public ::testing::WithParamInterface<test::CaptureMode> {};

TEST_P(CtiStopFromImageCallback, ThenAStartAtOnceDeliversOnOneThread)
{
    HPharnox h = openTimed();
    ASSERT_NE(h, nullptr);
    {
        test::StopThenStartAtOnce cycle(h, size_t(kWidth) * kHeight * 3 + 4096);
        cycle.run(GetParam());
    }
    Pharnox_Close(h);
}

INSTANTIATE_TEST_SUITE_P(Gentl, CtiStopFromImageCallback,
                         ::testing::Values(test::CaptureMode::Pull, test::CaptureMode::Push),
                         [](const auto& info) { return std::string(test::captureModeName(info.param)); });

// The engine streams from inside the start: frames the pipeline is done
// with before the start has returned go back to the producer too, or it
// would be short of them for the whole run. The seam holds the start there
// until a buffer has come back, or gives up after its bound.
struct HeldStart {
    static inline test::Producer* producer = nullptr;
    static inline std::atomic<bool> requeued{false};
    static void hook(SeamPoint point)
    {
        if (point != SeamPoint::EngineStarted)
            return;
        // Each lent buffer was queued once by the start itself.
        const uint32_t lent = (**producer).calls("DSQueueBuffer");
        requeued = test::waitUntil([&] { return (**producer).calls("DSQueueBuffer") > lent; });
    }
};

TEST_F(CtiPublicTest, FramesDoneWithWhileTheStartRunsGoBackToTheProducer)
{
    HPharnox h = openTimed();
    ASSERT_NE(h, nullptr);
    HeldStart::producer = producer_.get();
    setTestSeam(&HeldStart::hook);
    // Push mode: the pull pool is made only once the start is done.
    const HRESULT started = Pharnox_StartPushModeV4(
        h, [](const void*, const PharnoxFrameInfoV4*, int32_t, void*) {}, nullptr, nullptr, nullptr);
    setTestSeam(nullptr);
    EXPECT_EQ(started, S_OK);
    EXPECT_TRUE(HeldStart::requeued.load());
    EXPECT_EQ(Pharnox_Stop(h), S_OK);
    Pharnox_Close(h);
}

// Named paths that are not producers, an empty list, or none found in the
// variable fail the enable call, with the reason in the log, and leave the
// transport unstarted: a later call naming a good producer starts it in the
// same process.
TEST(CtiEnable, PathsThatAreNotProducersFailAndAGoodOneStartsLater)
{
    test::CtiReset reset;
    test::ProducerDir dir;
    const std::string text = dir.path("text.cti");
    std::ofstream(text) << "not a shared library\n";
    const std::string noEntry = dir.install("noreq", "noentry.cti");
    struct Case {
        std::vector<std::string> paths;
        HRESULT result;
        std::string reason;
    };
    const Case cases[] = {
        {{dir.path("missing.cti")}, HRESULT(0x80070002), "cticam_init: not found, " + dir.path("missing.cti")},
        {{text}, HRESULT(0x800700C1), "cticam_init: not a library, " + text},
        {{noEntry}, HRESULT(0x8007007F), "cticam_init: not a producer, " + noEntry + ", no DevGetPort"},
        // None usable: the first one's reason.
        {{text, dir.path("missing.cti")}, HRESULT(0x800700C1), "cticam_init: not found, " + dir.path("missing.cti")},
        {{}, E_INVALIDARG, "cticam_init: empty producer list"},
        {{""}, E_INVALIDARG, "cticam_init: empty producer list"},
    };
    const uint32_t savedFlags = LogFlags.load();
    LogFlags.store(0x100);  // failure lines
    for (const Case& c : cases) {
        plat::DebugOutputCapture capture;
        std::vector<const char*> paths;
        for (const std::string& p : c.paths)
            paths.push_back(p.c_str());
        paths.push_back(nullptr);
        EXPECT_EQ(Pharnox_CtiEnable(nullptr, nullptr, paths.data()), c.result) << c.reason;
        EXPECT_EQ(ctiManager(), nullptr);
        bool logged = false;
        for (const std::string& line : capture.lines())
            logged = logged || line.find(c.reason) != std::string::npos;
        EXPECT_TRUE(logged) << c.reason;
    }
    LogFlags.store(savedFlags);
    ::unsetenv("GENICAM_GENTL64_PATH");
    EXPECT_EQ(Pharnox_CtiEnable(nullptr, nullptr, nullptr), HRESULT(0x80070002));
    EXPECT_EQ(ctiManager(), nullptr);

    const std::string good = dir.install("full", "coaxlink.cti");
    test::Producer producer(good);
    producer->reset();
    producer->addInterface("if0", "CXP");
    producer->addDevice("if0", test::camSpec("d0", "PX2600P", "SN1"));
    const char* paths[] = {good.c_str(), nullptr};
    ASSERT_EQ(Pharnox_CtiEnable(nullptr, nullptr, paths), S_OK);
    EXPECT_TRUE(test::waitUntil([] { return cticam_find("^0^d0") != nullptr; }));
    EXPECT_EQ(Pharnox_CtiEnable(nullptr, nullptr, paths), S_FALSE);
}

// The stream's thread calls the application: the lost-camera event, as the
// camera is removed. It stops capture, or pauses beside the application's
// own stop.
class CtiTransportCall : public CtiPublicTest, public ::testing::WithParamInterface<test::TransportCall> {};

TEST_P(CtiTransportCall, AStopThereEndsCaptureAndAPauseBesideAStopAnswersBusy)
{
    const test::HangGuard guard(std::chrono::seconds(120), "CtiTransportCall, a call from the stream's thread");
    HPharnox h = openTimed();
    ASSERT_NE(h, nullptr);
    test::FromTransportThread(h, size_t(kWidth) * kHeight * 8 + 4096)
        .run(test::TransportSource::LostCamera, GetParam(), [&] { sim().removeDevice("d0"); });
    Pharnox_Close(h);
}

INSTANTIATE_TEST_SUITE_P(Gentl, CtiTransportCall,
                         ::testing::Values(test::TransportCall::Stop, test::TransportCall::PauseBesideStop),
                         [](const auto& info) { return std::string(test::transportCallName(info.param)); });

// Push mode: the data callback stops capture, then reads again what it was
// handed.
class CtiDataThroughStop : public CtiPublicTest, public ::testing::WithParamInterface<test::Output> {};

TEST_P(CtiDataThroughStop, StaysValidUntilTheCallbackReturns)
{
    HPharnox h = openTimed();
    ASSERT_NE(h, nullptr);
    test::DataThroughStop(h).run(GetParam());
    Pharnox_Close(h);
}

INSTANTIATE_TEST_SUITE_P(Gentl, CtiDataThroughStop, ::testing::Values(test::Output::Processed, test::Output::Raw),
                         [](const auto& info) { return std::string(test::outputName(info.param)); });

}  // namespace
}  // namespace pharnox
