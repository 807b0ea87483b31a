// Events that an application's own call raises while it holds the camera's
// locks (a calibration import, a calibration discard, the factory preset, a
// region change while capturing) come on the calling thread only once the
// call has let go of them, before it returns. So the event callback may wait
// for another application thread's setter while a rebuild waits, set another
// camera that sets this one from its own callback, or rebuild this very
// camera, and every call returns.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/open.h"
#include "camera/base_impl.h"
#include "params/pl_base.h"
#include "pharnox.h"
#include "pipeline/cal_file.h"
#include "pipeline/pl_pipe.h"
#include "platform/file.h"
#include "sdk/open_device_table.h"
#include "tests/camera/callback_stop.h"
#include "tests/camera/sim_camera_id.h"
#include "tests/sdk/temp_dir.h"
#include "tests/hang_guard.h"
#include "tests/sim/usb/sim_fixture.h"

namespace pharnox {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kSmallest = 3;  // 1824 x 1216
// An application's wait in its callback: long enough for one rebuild and a
// setter on a loaded machine, short of a test's time-out.
constexpr auto kPatience = 10s;

// The calls that raise an event while they hold a lock, each with the event
// its callback waits for.
enum class Raise { FfcImport, DfcImport, FpncImport, FfcDiscard, DfcDiscard, FpncDiscard, FactoryPreset, RoiWhileCapturing };
// What the callback does.
enum class Then { WaitsForASetterBesideARebuild, SetsTheOtherCameraBesideRebuilds, RebuildsThisCamera };

const char* raiseName(Raise r)
{
    static const char* const kNames[] = {"FfcImport",  "DfcImport",  "FpncImport",    "FfcDiscard",
                                         "DfcDiscard", "FpncDiscard", "FactoryPreset", "RoiWhileCapturing"};
    return kNames[int(r)];
}

const char* thenName(Then t)
{
    static const char* const kNames[] = {"WaitsForASetter", "SetsTheOtherCamera", "RebuildsThisCamera"};
    return kNames[int(t)];
}

CalibKindId kindOf(Raise r)
{
    switch (r) {
    case Raise::DfcImport:
    case Raise::DfcDiscard:
        return CalibKindId::kDfc;
    case Raise::FpncImport:
    case Raise::FpncDiscard:
        return CalibKindId::kFpnc;
    default:
        return CalibKindId::kFfc;
    }
}

uint32_t eventOf(Raise r)
{
    if (r == Raise::FactoryPreset)
        return PHARNOX_EVENT_FACTORY;
    const CalibKindId kind = kindOf(r);
    return kind == CalibKindId::kFfc ? PHARNOX_EVENT_FFC : kind == CalibKindId::kDfc ? PHARNOX_EVENT_DFC
                                                                                      : PHARNOX_EVENT_FPNC;
}

// Waits until pred holds or kPatience has passed; pred's value.
template <typename Pred> bool waitFor(std::mutex& m, std::condition_variable& cv, Pred pred)
{
    std::unique_lock lock(m);
    return cv.wait_for(lock, kPatience, pred);
}

// One simulated TAMRIK V3 colour camera, capturing in pull mode at its
// smallest resolution, its event callback armed for one event code.
struct Camera {
    ICam* object = nullptr;
    HPharnox h = nullptr;
    std::atomic<uint32_t> armedFor{0};
    std::function<void()> onEvent;  // run once, on the first armed event
    std::atomic<bool> armed{false};
    std::atomic<int> fired{0};

    static void callback(uint32_t code, void* ctx)
    {
        auto* self = static_cast<Camera*>(ctx);
        if (code != self->armedFor || !self->armed.exchange(false))
            return;
        self->onEvent();
        ++self->fired;
    }
    PlBase* params() const { return BaseImpl::fromHandle(object)->params(); }
};

class CameraCalls : public sim::SimBusTest {
protected:
    CameraCalls() { createOpenDeviceTable(); }
    ~CameraCalls() override
    {
        for (Camera* c : {&first_, &second_}) {
            if (c->object != nullptr)
                c->object->close();
        }
        destroyOpenDeviceTable();
    }

    void open(Camera& c)
    {
        sim::VirtualCamera* device = bus_.attach("TAMRIKCV3");
        ASSERT_NE(device, nullptr);
        const std::string id = test::enumeratedId(*device);
        ASSERT_FALSE(id.empty());
        c.object = OpenImpl(id.c_str());
        ASSERT_NE(c.object, nullptr);
        c.h = reinterpret_cast<HPharnox>(c.object);
        ASSERT_EQ(Pharnox_put_eSize(c.h, kSmallest), S_OK);
        ASSERT_GE(Pharnox_put_AutoExpoEnable(c.h, 0), 0);
        ASSERT_GE(Pharnox_put_ExpoTime(c.h, 2000), 0);
        ASSERT_GE(Pharnox_put_Option(c.h, PHARNOX_OPTION_BITDEPTH, 0), 0);
        ASSERT_EQ(Pharnox_StartPullModeWithCallback(c.h, &Camera::callback, &c), S_OK);
    }

    // A calibration file of kind that fits the camera's pipeline as it is.
    std::string calibrationFile(Camera& c, CalibKindId kind)
    {
        PlBase* params = c.params();
        int32_t width = 0, height = 0;
        params->GetCalibSize(&width, &height);
        uint8_t depth = 0, planes = 0;
        params->withPipe([&](auto* pipe) {
            depth = pipe->bitdepth;
            planes = calibPlanesOf(pipe->format);
        });
        const size_t sampleBytes = kind == CalibKindId::kDfc ? (depth > 8 ? 2 : 1) : 4;
        std::vector<uint8_t> bytes(kCalFileHeaderBytes + size_t(planes) * size_t(width) * size_t(height) * sampleBytes);
        encodeCalFileHeader({calFileId(kind), width, height, depth}, bytes.data());
        const std::string path = dir_.path(std::to_string(int(kind)) + (&c == &first_ ? "a" : "b"));
        EXPECT_TRUE(plat::replaceFile(path.c_str(), bytes.data(), bytes.size(), plat::LinkPolicy::Follow, nullptr));
        return path;
    }

    HRESULT import(Camera& c, CalibKindId kind)
    {
        const std::string path = calibrationFile(c, kind);
        switch (kind) {
        case CalibKindId::kFfc:
            return Pharnox_FfcImport(c.h, path.c_str());
        case CalibKindId::kDfc:
            return Pharnox_DfcImport(c.h, path.c_str());
        default:
            return Pharnox_FpncImport(c.h, path.c_str());
        }
    }

    // What raise needs done before it (with the callback not armed yet).
    void prepare(Camera& c, Raise raise)
    {
        if (raise == Raise::FfcDiscard || raise == Raise::DfcDiscard || raise == Raise::FpncDiscard ||
            raise == Raise::RoiWhileCapturing) {
            ASSERT_EQ(import(c, kindOf(raise)), S_OK);
        }
        c.armedFor = eventOf(raise);
    }

    // The call that raises the event; its answer.
    HRESULT raise(Camera& c, Raise raise)
    {
        switch (raise) {
        case Raise::FfcImport:
        case Raise::DfcImport:
        case Raise::FpncImport:
            return import(c, kindOf(raise));
        case Raise::FfcDiscard:
            return Pharnox_put_Option(c.h, PHARNOX_OPTION_FFC_STATUS, -1);
        case Raise::DfcDiscard:
            return Pharnox_put_Option(c.h, PHARNOX_OPTION_DFC_STATUS, -1);
        case Raise::FpncDiscard:
            return Pharnox_put_Option(c.h, PHARNOX_OPTION_FPNC_STATUS, -1);
        case Raise::FactoryPreset:
            return Pharnox_put_Option(c.h, PHARNOX_OPTION_FACTORY, 0);
        case Raise::RoiWhileCapturing:
            return Pharnox_put_Roi(c.h, 16, 16, 320, 240);
        }
        return E_FAIL;
    }

    // An application thread's setters: one through the image settings, one
    // through an option; both answers must be successes. From inside a
    // callback the option does not wait for a restart of that camera under
    // way (the restart may be joining a thread that waits for this one):
    // it answers busy then.
    static void set(HPharnox h, bool fromCallback = false)
    {
        EXPECT_GE(Pharnox_put_Contrast(h, 20), 0);
        const HRESULT option = Pharnox_put_Option(h, PHARNOX_OPTION_LINEAR, 0);
        if (fromCallback)
            EXPECT_TRUE(option >= 0 || option == HRESULT(0x800700AA)) << std::hex << uint32_t(option);
        else
            EXPECT_GE(option, 0);
    }

    test::TempDir dir_;
    Camera first_, second_;
};

// A thread inside the camera's rebuild gate, as a setter is, cannot take the
// lifecycle lock (a rebuild holding it may wait for that very gate): a call
// that would restart or rebuild capture there answers RPC_E_WRONG_THREAD,
// logged, and leaves the setting as it was; a stop there ends capture and a
// library thread finishes it, which the next start waits for.
TEST_F(CameraCalls, FromInsideTheRebuildGateARebuildIsRefusedAndAStopIsFinishedElsewhere)
{
    open(first_);
    ASSERT_FALSE(HasFatalFailure());
    HRESULT rebuilt = E_FAIL, reloaded = E_FAIL, stopped = E_FAIL;
    {
        const test::ErrorLog log;
        EXPECT_EQ(first_.params()->onPipe([&](auto*) {
            rebuilt = Pharnox_put_Option(first_.h, PHARNOX_OPTION_BITDEPTH, 1);
            reloaded = DllResetDefect(first_.h);
            stopped = Pharnox_Stop(first_.h);
            return S_OK;
        }),
                  S_OK);
        EXPECT_TRUE(log.has("putOption: wrong thread, inside the rebuild gate")) << log.text();
        EXPECT_TRUE(log.has("reset_Defect: wrong thread, inside the rebuild gate")) << log.text();
    }
    EXPECT_EQ(rebuilt, RPC_E_WRONG_THREAD);
    EXPECT_EQ(reloaded, RPC_E_WRONG_THREAD);
    int32_t depth = -1;
    EXPECT_EQ(Pharnox_get_Option(first_.h, PHARNOX_OPTION_BITDEPTH, &depth), S_OK);
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(stopped, S_OK);
    EXPECT_EQ(Pharnox_StartPullModeWithCallback(first_.h, &Camera::callback, &first_), S_OK);
    EXPECT_EQ(Pharnox_put_Option(first_.h, PHARNOX_OPTION_BITDEPTH, 1), S_OK);
}

// A close from a callback that the application's own call raised on its
// thread (once that call let go of its locks, or with none held) would wait
// for that very call: it is refused and logged, and the handle stays the
// camera's until a thread of the application's closes it.
TEST_F(CameraCalls, ACloseFromTheCallbackOfTheApplicationsOwnCallIsRefused)
{
    const test::HangGuard guard(std::chrono::seconds(120),
                                "ACloseFromTheCallbackOfTheApplicationsOwnCallIsRefused, a close waits for the very "
                                "call that raised its callback");
    open(first_);
    ASSERT_FALSE(HasFatalFailure());
    const struct {
        const char* call;
        uint32_t event;
        std::function<HRESULT()> raise;
    } rows[] = {
        {"a calibration import", PHARNOX_EVENT_FFC, [&] { return import(first_, CalibKindId::kFfc); }},
        {"a colour-mode change", PHARNOX_EVENT_CHROME, [&] { return Pharnox_put_Chrome(first_.h, 1); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.call);
        const test::ErrorLog log;
        first_.armedFor = row.event;
        first_.onEvent = [&] { Pharnox_Close(first_.h); };
        first_.armed = true;
        EXPECT_GE(row.raise(), 0);
        EXPECT_TRUE(log.has("close: refused, called from a callback")) << log.text();
        int32_t depth = -1;
        EXPECT_EQ(Pharnox_get_Option(first_.h, PHARNOX_OPTION_BITDEPTH, &depth), S_OK);
    }
    EXPECT_EQ(first_.fired.load(), 2);
}

// The exposure event and the exposure callback that a call raises under
// the camera's locks (a bit-depth change re-sends the exposure while it
// restarts capture in push mode) come on the calling thread, in the order
// raised, once the call has let go of them: a call there that takes the
// camera's lifecycle lock goes in.
TEST_F(CameraCalls, TheExposureEventAndCallbackOfACallComeInOrderOnceItHoldsNoLock)
{
    open(first_);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(Pharnox_Stop(first_.h), S_OK);
    struct Seen {
        HPharnox h = nullptr;
        std::thread::id app;
        std::vector<std::string> calls;  // on the application's thread, with a flush's answer
        static void note(void* ctx, const char* what)
        {
            auto* self = static_cast<Seen*>(ctx);
            if (std::this_thread::get_id() != self->app)
                return;
            self->calls.push_back(std::string(what) + (Pharnox_Flush(self->h) >= 0 ? " free" : " under a lock"));
        }
        static void onEvent(uint32_t code, void* ctx)
        {
            if (code == PHARNOX_EVENT_EXPOSURE)
                note(ctx, "event");
        }
        static void onExpo(void* ctx) { note(ctx, "callback"); }
        static void onData(const void*, const PharnoxFrameInfoV4*, int32_t, void*) {}
    } seen;
    seen.h = first_.h;
    seen.app = std::this_thread::get_id();
    ASSERT_EQ(Pharnox_StartPushModeV4(first_.h, &Seen::onData, nullptr, &Seen::onEvent, &seen), S_OK);
    ASSERT_EQ(Pharnox_put_ExpoCallback(first_.h, &Seen::onExpo, &seen), S_OK);
    seen.calls.clear();
    ASSERT_EQ(Pharnox_put_Option(first_.h, PHARNOX_OPTION_BITDEPTH, 1), S_OK);
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"event free", "callback free"}));
    EXPECT_EQ(Pharnox_Stop(first_.h), S_OK);
}

class EventsInCalls : public CameraCalls, public ::testing::WithParamInterface<std::tuple<Raise, Then>> {};

TEST_P(EventsInCalls, ComeOnceTheCallHasLetGoOfItsLocks)
{
    const auto [what, then] = GetParam();
    open(first_);
    ASSERT_FALSE(HasFatalFailure());
    prepare(first_, what);
    ASSERT_FALSE(HasFatalFailure());

    std::mutex m;
    std::condition_variable cv;
    // Started by the callbacks, joined at the end.
    std::vector<std::thread> threads;
    auto startThread = [&](std::function<void()> body) {
        const std::lock_guard lock(m);
        threads.emplace_back(std::move(body));
    };

    if (then == Then::WaitsForASetterBesideARebuild) {
        // The callback has a rebuild begin, lets it queue for the camera's
        // locks, then waits for another thread's setters: they return once
        // that one rebuild is done, unless the callback itself holds what
        // the rebuild waits for.
        bool setterReturned = false;
        bool waitEnded = false;
        first_.onEvent = [&] {
            startThread([&] { EXPECT_EQ(Pharnox_put_Option(first_.h, PHARNOX_OPTION_BITDEPTH, 1), S_OK); });
            std::this_thread::sleep_for(200ms);
            startThread([&] {
                set(first_.h);
                const std::lock_guard lock(m);
                setterReturned = true;
                cv.notify_all();
            });
            waitEnded = waitFor(m, cv, [&] { return setterReturned; });
        };
        first_.armed = true;
        EXPECT_GE(raise(first_, what), 0);
        EXPECT_TRUE(waitEnded) << "the setter was held until the callback gave up waiting for it";
    } else if (then == Then::SetsTheOtherCameraBesideRebuilds) {
        // Two cameras raise their events at once; each callback, once both
        // have come, has both cameras begin a rebuild and then sets the
        // other camera. No thread waits on another of the application's.
        open(second_);
        ASSERT_FALSE(HasFatalFailure());
        prepare(second_, what);
        ASSERT_FALSE(HasFatalFailure());
        int inside = 0;
        bool bothInside = true;
        auto onEvent = [&](Camera& self, Camera& other) {
            return [&] {
                {
                    std::unique_lock lock(m);
                    ++inside;
                    cv.notify_all();
                    if (!cv.wait_for(lock, kPatience, [&] { return inside == 2; }))
                        bothInside = false;
                }
                startThread([&] { EXPECT_EQ(Pharnox_put_Option(self.h, PHARNOX_OPTION_BITDEPTH, 1), S_OK); });
                std::this_thread::sleep_for(200ms);
                set(other.h, true);
            };
        };
        first_.onEvent = onEvent(first_, second_);
        second_.onEvent = onEvent(second_, first_);
        first_.armed = second_.armed = true;
        std::thread other([&] { EXPECT_GE(raise(second_, what), 0); });
        EXPECT_GE(raise(first_, what), 0);
        other.join();
        EXPECT_TRUE(bothInside);
        EXPECT_EQ(second_.fired.load(), 1);
    } else {
        // The callback rebuilds the camera (a deeper sample), while a thread
        // of the application's that alone writes the automatic-exposure
        // target reads back each value it wrote. It begins with the
        // callback: the call that raised the event may set the target too
        // (the factory preset does).
        std::atomic<bool> go{false}, done{false};
        std::atomic<int> lost{0}, written{0};
        // Until n more writes have been made.
        auto writes = [&](int n) {
            const auto until = std::chrono::steady_clock::now() + kPatience;
            const int before = written.load();
            while (written.load() < before + n && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
        };
        std::thread target([&] {
            while (!go.load() && !done.load())
                std::this_thread::yield();
            for (uint16_t v = 16; !done.load(); v = uint16_t(v % 200 + 17)) {
                if (Pharnox_put_AutoExpoTarget(first_.h, v) < 0)
                    continue;
                uint16_t back = 0;
                ++written;
                if (Pharnox_get_AutoExpoTarget(first_.h, &back) != S_OK || back != v)
                    ++lost;
            }
        });
        HRESULT rebuilt = E_FAIL;
        int32_t depth = -1;
        first_.onEvent = [&] {
            go = true;
            writes(10);
            rebuilt = Pharnox_put_Option(first_.h, PHARNOX_OPTION_BITDEPTH, 1);
            Pharnox_get_Option(first_.h, PHARNOX_OPTION_BITDEPTH, &depth);
        };
        {
            const test::ErrorLog log;
            first_.armed = true;
            EXPECT_GE(raise(first_, what), 0);
            writes(10);
            done = true;
            target.join();
            EXPECT_FALSE(log.has("exclusive asked while held shared")) << log.text();
        }
        EXPECT_EQ(rebuilt, S_OK);
        EXPECT_EQ(depth, 1);
        EXPECT_EQ(lost.load(), 0) << "of " << written.load();
    }
    // The event came on the thread of the call that raised it, before the
    // call returned.
    EXPECT_EQ(first_.fired.load(), 1);
    std::vector<std::thread> started;
    {
        const std::lock_guard lock(m);
        started.swap(threads);
    }
    for (std::thread& t : started)
        t.join();
}

INSTANTIATE_TEST_SUITE_P(
    Camera, EventsInCalls,
    ::testing::Combine(::testing::Values(Raise::FfcImport, Raise::DfcImport, Raise::FpncImport, Raise::FfcDiscard,
                                         Raise::DfcDiscard, Raise::FpncDiscard, Raise::FactoryPreset,
                                         Raise::RoiWhileCapturing),
                       ::testing::Values(Then::WaitsForASetterBesideARebuild, Then::SetsTheOtherCameraBesideRebuilds,
                                         Then::RebuildsThisCamera)),
    [](const auto& info) {
        return std::string(raiseName(std::get<0>(info.param))) + thenName(std::get<1>(info.param));
    });

}  // namespace
}  // namespace pharnox
