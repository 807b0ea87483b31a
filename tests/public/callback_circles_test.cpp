// Calls that cameras' callbacks make into each other's camera at the same
// moment, through pharnox.h alone: two cameras in pull mode, each with an
// event callback, on USB + USB, GenTL + PCIe and USB + network; A's
// callback stops, pauses, flushes, sets the region of or restarts (a
// binning change) B, while B's callback stops, flushes or sets the region
// of A. And three cameras in a circle: A's callback flushes B, B's stops A,
// C's stops B. No call made inside a callback may wait for a thread that
// is inside one: every call returns, with a success or 0x800700AA (busy),
// a stop with S_OK. A camera a callback stopped delivers no image after
// that stop has returned, and the application starts it again at once:
// the new capture's images come from one thread, so the old one's threads
// were gone. A camera that was not stopped or paused delivers images again
// (a call that answered busy left it running).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "listed_camera.h"
#include "pharnox.h"
#include "../hang_guard.h"

namespace pharnox_public {
namespace {

using namespace std::chrono_literals;

constexpr HRESULT kBusy = HRESULT(0x800700AAu);
// How long a callback's call may take, and waits for images, on a loaded
// machine under a sanitizer.
constexpr auto kBound = 30s;

// PHARNOX_SIM for this program (tests/public/CMakeLists.txt), in this order.
enum class Cam { Usb1, Usb2, Usb3, Net, Gentl, Pcie };
const ListedCamera kCameras[] = {
    {"Usb", ListedCamera::Transport::Usb, "PHARNOXBM"},   {"Usb", ListedCamera::Transport::Usb, "PHARNOXBM"},
    {"Usb", ListedCamera::Transport::Usb, "PHARNOXBM"},   {"Net", ListedCamera::Transport::Net, "SimNet-Colour"},
    {"Gentl", ListedCamera::Transport::Gentl, nullptr}, {"Pcie", ListedCamera::Transport::Pcie, nullptr},
};
constexpr unsigned kNth[] = {0, 1, 2, 0, 0, 0};

enum class Call { Stop, Pause, Flush, Region, Restart };

const char* callName(Call c)
{
    static const char* const kNames[] = {"Stop", "Pause", "Flush", "Region", "Restart"};
    return kNames[int(c)];
}

struct Meeting;
struct Side;
struct Restarted;

// A camera of the program, opened on first use and closed when the
// program ends; its two regions: the one each case starts with (a quarter
// of the smallest resolution, for quick frames), and the one a callback
// sets. It is the event context of every start on it: events that later
// calls raise still go to the last start's callback (on the application's
// thread, which the callback ignores), after its case has ended.
struct Opened {
    HPharnox h = nullptr;
    uint32_t x = 0, y = 0, w = 0, h2 = 0;
    std::thread::id app;
    // Set while the camera is stopped, read by its callbacks (a library
    // thread that completes a stop may raise one at any time).
    std::atomic<Meeting*> meeting{nullptr};
    std::atomic<Side*> side{nullptr};
    std::atomic<Restarted*> restarted{nullptr};
};

// The cameras opened so far; closed once every case has run.
std::map<Cam, Opened>& openedCameras()
{
    static std::map<Cam, Opened> opened;
    return opened;
}

class ClosedAtTheEnd : public ::testing::Environment {
public:
    void TearDown() override
    {
        for (auto& [which, o] : openedCameras()) {
            if (o.h != nullptr)
                Pharnox_Close(o.h);
            o.h = nullptr;
        }
    }
};
const ::testing::Environment* const kClosedAtTheEnd = ::testing::AddGlobalTestEnvironment(new ClosedAtTheEnd);

Opened& camera(Cam which)
{
    Opened& o = openedCameras()[which];
    if (o.h == nullptr) {
        o.app = std::this_thread::get_id();
        o.h = openListedCamera(kCameras[int(which)], PHARNOX_GENTL_SIM_DIR, kNth[int(which)]);
        if (o.h != nullptr) {
            const HRESULT n = Pharnox_get_ResolutionNumber(o.h);
            EXPECT_EQ(Pharnox_put_eSize(o.h, uint32_t(n > 0 ? n - 1 : 0)), S_OK);
            int32_t width = 0, height = 0;
            EXPECT_EQ(Pharnox_get_Size(o.h, &width, &height), S_OK);
            auto even = [](int32_t v) { return uint32_t(v) & ~1u; };
            o.w = std::max(even(width / 4), 8u);
            o.h2 = std::max(even(height / 4), 8u);
            o.x = even(width / 4);
            o.y = even(height / 4);
        }
    }
    return o;
}

// One camera of a case: its callback's call on the other camera, and what
// its callback saw.
struct Side {
    Opened* cam = nullptr;
    Side* target = nullptr;
    Call call = Call::Stop;
    std::atomic<int> images{0};
    std::atomic<bool> stopped{false};      // a callback's stop of this camera has returned
    std::atomic<int> lateImages{0};        // image events once it had
    std::atomic<int> firstCalls{0};
    // The side whose call this one's comes after, and how long it waits
    // for that call to return before it makes its own.
    Side* after = nullptr;
    std::chrono::milliseconds patience{0};
    bool inside = false, returned = false;  // guarded by the case's mutex
    HRESULT answer = E_FAIL;
    std::vector<uint8_t> image = std::vector<uint8_t>(size_t(4) << 20);  // the later images, pulled
};

// The cameras of one case and the moment their callbacks meet.
struct Meeting {
    std::vector<Side*> sides;
    std::mutex mutex;
    std::condition_variable changed;

    template <typename Pred> bool waitFor(Pred pred, std::chrono::nanoseconds bound = kBound)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, bound, pred);
    }
    bool allInside()
    {
        for (Side* s : sides)
            if (!s->inside)
                return false;
        return true;
    }
    bool allReturned()
    {
        for (Side* s : sides)
            if (!s->returned)
                return false;
        return true;
    }
};

HRESULT makeCall(Side& s)
{
    Opened& t = *s.target->cam;
    switch (s.call) {
    case Call::Stop: {
        const HRESULT hr = Pharnox_Stop(t.h);
        if (hr == S_OK)
            s.target->stopped = true;
        return hr;
    }
    case Call::Pause:
        return Pharnox_Pause(t.h, 1);
    case Call::Flush:
        return Pharnox_Flush(t.h);
    case Call::Region:
        return Pharnox_put_Roi(t.h, t.x, t.y, t.w, t.h2);
    case Call::Restart:
        return Pharnox_put_Option(t.h, PHARNOX_OPTION_BINNING, 2);
    }
    return E_FAIL;
}

// A case's camera's event callback: on its first image, once every camera
// of the case is inside its own, it makes its call.
void onCaseEvent(uint32_t code, Side& s, Meeting& m)
{
    if (code != PHARNOX_EVENT_IMAGE)
        return;
    if (s.stopped)
        ++s.lateImages;
    if (s.firstCalls.fetch_add(1) != 0) {
        // Pulled, so that the camera always has room for the next.
        (void)Pharnox_PullImageV4(s.cam->h, s.image.data(), 0, 0, 0, nullptr);
        ++s.images;
        std::lock_guard lock(m.mutex);
        m.changed.notify_all();
        return;
    }
    {
        std::lock_guard lock(m.mutex);
        s.inside = true;
        m.changed.notify_all();
    }
    m.waitFor([&] { return m.allInside(); });
    if (s.after != nullptr)
        m.waitFor([&] { return s.after->returned; }, s.patience);
    const HRESULT answer = makeCall(s);
    std::lock_guard lock(m.mutex);
    s.answer = answer;
    s.returned = true;
    m.changed.notify_all();
}

// The images a camera's new capture delivers, and the threads they come on.
struct Restarted {
    HPharnox h = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    int images = 0;
    std::set<pid_t> threads;
    std::vector<uint8_t> buffer;

    void onEvent(uint32_t code)
    {
        if (code != PHARNOX_EVENT_IMAGE)
            return;
        (void)Pharnox_PullImageV4(h, buffer.data(), 0, 0, 0, nullptr);
        std::lock_guard lock(mutex);
        ++images;
        threads.insert(gettid());
        changed.notify_all();
    }
};

void onEvent(uint32_t code, void* ctx)
{
    auto* c = static_cast<Opened*>(ctx);
    if (std::this_thread::get_id() == c->app)
        return;
    if (Restarted* r = c->restarted.load())
        r->onEvent(code);
    else if (Side* s = c->side.load(); s != nullptr && c->meeting.load() != nullptr)
        onCaseEvent(code, *s, *c->meeting.load());
}

// Runs one case: each side's callback makes its call on its target.
void runMeeting(const std::vector<Side*>& sides)
{
    Meeting meeting;
    meeting.sides = sides;
    // However the case ends, no callback of its runs once the cameras are
    // stopped.
    struct StopAll {
        const std::vector<Side*>& sides;
        ~StopAll()
        {
            for (Side* s : sides) {
                if (s->cam->h != nullptr)
                    Pharnox_Stop(s->cam->h);
                s->cam->meeting = nullptr;
                s->cam->side = nullptr;
                s->cam->restarted = nullptr;
            }
        }
    } stopAll{sides};
    for (Side* s : sides) {
        Opened& o = *s->cam;
        ASSERT_NE(o.h, nullptr);
        // What an earlier case left in the settings registry goes.
        ASSERT_GE(Pharnox_put_Option(o.h, PHARNOX_OPTION_TRIGGER, 0), 0);
        ASSERT_GE(Pharnox_put_Option(o.h, PHARNOX_OPTION_BINNING, 1), 0);
        ASSERT_GE(Pharnox_put_Roi(o.h, 0, 0, o.w, o.h2), 0);
        ASSERT_GE(Pharnox_put_AutoExpoEnable(o.h, 0), 0);
        ASSERT_GE(Pharnox_put_ExpoTime(o.h, 2000), 0);
        o.meeting = &meeting;
        o.side = s;
    }
    for (Side* s : sides)
        ASSERT_EQ(Pharnox_StartPullModeWithCallback(s->cam->h, &onEvent, s->cam), S_OK);
    const bool returned = meeting.waitFor([&] { return meeting.allReturned(); }, 2 * kBound);
    std::string which;
    {
        std::lock_guard lock(meeting.mutex);
        for (Side* s : sides)
            which += std::string(" ") + callName(s->call) + (s->returned ? " returned" : s->inside ? " waits" : " not called");
    }
    ASSERT_TRUE(returned) << "the callbacks' calls did not all return:" << which;

    for (Side* s : sides) {
        SCOPED_TRACE(callName(s->call));
        if (s->call == Call::Stop) {
            EXPECT_EQ(s->answer, S_OK) << std::hex << uint32_t(s->answer);
        } else {
            EXPECT_TRUE(SUCCEEDED(s->answer) || s->answer == kBusy) << std::hex << uint32_t(s->answer);
        }
        // A busy region or restart changed nothing; one that succeeded took effect.
        const Opened& t = *s->target->cam;
        const bool done = s->answer == S_OK;
        if (s->call == Call::Region) {
            uint32_t x = 0, y = 0, w = 0, h = 0;
            EXPECT_EQ(Pharnox_get_Roi(t.h, &x, &y, &w, &h), S_OK);
            EXPECT_EQ(x, done ? t.x : 0u);
            EXPECT_EQ(y, done ? t.y : 0u);
        } else if (s->call == Call::Restart) {
            int32_t binning = 0;
            EXPECT_EQ(Pharnox_get_Option(t.h, PHARNOX_OPTION_BINNING, &binning), S_OK);
            EXPECT_EQ(binning, done ? 2 : 1);
        }
    }
    for (Side* s : sides) {
        Opened& o = *s->cam;
        if (s->stopped) {
            EXPECT_EQ(s->lateImages.load(), 0) << "images after a stop of the camera had returned";
            // Started again at once: the start waits until the threads of
            // the capture the callback stopped are gone.
            Restarted again;
            again.h = o.h;
            again.buffer.resize(s->image.size());
            o.restarted = &again;
            EXPECT_EQ(Pharnox_StartPullModeWithCallback(o.h, &onEvent, &o), S_OK);
            {
                std::unique_lock lock(again.mutex);
                EXPECT_TRUE(again.changed.wait_for(lock, kBound, [&] { return again.images >= 3; }))
                    << again.images << " images after the start";
            }
            EXPECT_EQ(Pharnox_Stop(o.h), S_OK);
            o.restarted = nullptr;
            std::lock_guard lock(again.mutex);
            EXPECT_EQ(again.threads.size(), 1u) << "the new capture's images came from " << again.threads.size()
                                                << " threads";
            continue;
        }
        const bool paused = std::any_of(sides.begin(), sides.end(), [&](Side* other) {
            return other->target == s && other->call == Call::Pause && other->answer == S_OK;
        });
        if (!paused) {
            // Capture goes on: what a busy call parked runs again.
            const int before = s->images.load();
            EXPECT_TRUE(meeting.waitFor([&] { return s->images.load() >= before + 2; })) << "no image after the calls";
        }
        EXPECT_EQ(Pharnox_Stop(o.h), S_OK);
    }
}

enum class Pair { UsbUsb, GentlPcie, UsbNet };

const char* pairName(Pair p)
{
    static const char* const kNames[] = {"UsbUsb", "GentlPcie", "UsbNet"};
    return kNames[int(p)];
}

class CallbackCircles : public ::testing::TestWithParam<std::tuple<Pair, Call, Call>> {};

TEST_P(CallbackCircles, EveryCallFromACallbackReturns)
{
    const auto [pair, onB, onA] = GetParam();
    const pharnox::test::HangGuard guard(120s, std::string("CallbackCircles ") + pairName(pair) + " " +
                                                   callName(onB) + " " + callName(onA) +
                                                   ", a call from a callback waits for good");
    static const std::map<Pair, std::pair<Cam, Cam>> kCams = {
        {Pair::UsbUsb, {Cam::Usb1, Cam::Usb2}},
        {Pair::GentlPcie, {Cam::Gentl, Cam::Pcie}},
        {Pair::UsbNet, {Cam::Usb1, Cam::Net}},
    };
    Side a, b;
    a.cam = &camera(kCams.at(pair).first);
    b.cam = &camera(kCams.at(pair).second);
    a.target = &b;
    a.call = onB;
    b.target = &a;
    b.call = onA;
    runMeeting({&a, &b});
}

INSTANTIATE_TEST_SUITE_P(Cameras, CallbackCircles,
                         ::testing::Combine(::testing::Values(Pair::UsbUsb, Pair::GentlPcie, Pair::UsbNet),
                                            ::testing::Values(Call::Stop, Call::Pause, Call::Flush, Call::Region,
                                                              Call::Restart),
                                            ::testing::Values(Call::Stop, Call::Flush, Call::Region)),
                         [](const auto& info) {
                             return std::string(pairName(std::get<0>(info.param))) + "_AOnB" +
                                    callName(std::get<1>(info.param)) + "_BOnA" + callName(std::get<2>(info.param));
                         });

// A's callback flushes B; C's stops B once that flush has returned, or has
// had a second to take B's lifecycle lock and wait for B's callback; B's
// stops A once C's stop has returned. The stop of B may be left to A's
// flush, which must not complete it on A's thread: B's callback waits
// there for A's.
TEST(CallbackCircle, OfThreeCamerasReturns)
{
    const pharnox::test::HangGuard guard(120s, "CallbackCircle of three cameras, a call from a callback waits for good");
    Side a, b, c;
    a.cam = &camera(Cam::Usb1);
    b.cam = &camera(Cam::Usb2);
    c.cam = &camera(Cam::Usb3);
    a.target = &b;
    a.call = Call::Flush;
    b.target = &a;
    b.call = Call::Stop;
    c.target = &b;
    c.call = Call::Stop;
    c.after = &a;
    c.patience = 1s;
    b.after = &c;
    b.patience = kBound;
    runMeeting({&a, &b, &c});
}

}  // namespace
}  // namespace pharnox_public
