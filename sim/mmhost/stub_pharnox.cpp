// The scripted library: one camera's state under one lock, and a worker
// thread that delivers frames while capture runs. Callbacks are called
// without the lock held.
#include "sim/mmhost/stub_pharnox.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace pharnox::stub {

namespace {

// Answers the camera API from one state object and makes frames on a worker thread. A call on a
// valid handle records its text and takes its result from a scripted failure or a default. A start
// launches the worker, which releases frames by free running, triggers or external firing: push
// mode hands the pixels to the data callback, pull mode signals the event callback and leaves the
// pull call to fill a buffer. State can change while a callback runs, because the mutex is free
// then. Stopping joins the worker, unless the worker itself is asking.
constexpr uint16_t kEndless = 0xFFFF;

// Close only clears `open`, so options, exposure and the rest carry over to the next open; reset()
// puts back the defaults.
struct State {
    CameraScript camera;
    std::vector<std::string> calls;
    // Keyed by a bare function name or by the full recorded text with its arguments.
    std::map<std::string, HRESULT> failures;
    std::map<uint32_t, int32_t> options;
    bool open = false;
    uint32_t exposure = 10000;
    int32_t autoExposure = 1;
    uint32_t sizeIndex = 0;
    // x, y, width, height. A width or height of 0 stands for the whole sensor at the current
    // resolution.
    uint32_t roi[4] = {0, 0, 0, 0};
    // Capture.
    bool capturing = false;
    bool push = false;
    // Kept after a stop, because exposure and gain changes are still announced to it.
    PharnoxEventCallback eventFn = nullptr;
    void* eventCtx = nullptr;
    PharnoxDataCallbackV4 dataFn = nullptr;
    void* dataCtx = nullptr;
    // Frames still owed to the last Trigger call; unused while `endless` is set.
    uint32_t triggers = 0;
    bool endless = false;
    uint32_t delivered = 0;
    uint32_t waiting = 0;  // pull mode: images ready to pull
    int periodMs = 1;
    bool externalFiring = false;
    int32_t temperature = 6503;
    int32_t tint = 1000;
    // A one-shot white balance waiting for the next frame.
    PharnoxTempTintCallback awbFn = nullptr;
    void* awbCtx = nullptr;
    // A width of 0 turns the forced size off; the height is not looked at then.
    uint32_t forcedWidth = 0;
    uint32_t forcedHeight = 0;
};

std::mutex mutex;  // guards state()
std::condition_variable wake;
// Stays joinable after its loop has ended until some other thread joins it.
std::thread worker;
std::atomic<bool> stopWorker{false};

State& state()
{
    static State s;
    return s;
}

// Records the call; answers the failure scripted for it, else `ok`.
HRESULT call(const std::string& text, HRESULT ok = S_OK)
{
    // The full text is looked up before the part ahead of the parenthesis, so a result for
    // "put_Option(4,0)" wins over one for "put_Option". Text without a parenthesis is simply
    // looked up twice.
    State& s = state();
    s.calls.push_back(text);
    auto it = s.failures.find(text);
    if (it == s.failures.end())
        it = s.failures.find(text.substr(0, text.find('(')));
    return it == s.failures.end() ? ok : it->second;
}

// Gives the exact form that scripted failures must match: {11, 1} becomes "(11,1)", without
// spaces. The out.size() test skips the comma before the first value.
std::string args(std::initializer_list<long long> values)
{
    std::string out = "(";
    for (const long long v : values) {
        if (out.size() > 1)
            out += ',';
        out += std::to_string(v);
    }
    return out + ")";
}

bool isMono(const State& s) { return (s.camera.model.flags & PHARNOX_FLAG_MONO) != 0; }

// The handle is the address of the static state, so it has the same value for each open and across
// reset(); valid() relies on `open` to refuse it after a close.
HPharnox theHandle() { return reinterpret_cast<HPharnox>(&state()); }

bool valid(HPharnox h) { return h == theHandle() && state().open; }

std::pair<uint32_t, uint32_t> frameSize(const State& s)
{
    // A forced size is returned as given, without region, resolution, binning or rounding.
    if (s.forcedWidth != 0)
        return {s.forcedWidth, s.forcedHeight};
    uint32_t w = s.roi[2] != 0 ? s.roi[2] : uint32_t(s.camera.sensorWidth) << s.sizeIndex;
    uint32_t h = s.roi[3] != 0 ? s.roi[3] : uint32_t(s.camera.sensorHeight) << s.sizeIndex;
    // Only the low four bits divide the size, and 0 counts as 1. The result is rounded down to
    // even: a width of 1000 with a divisor of 3 gives 333, then 332.
    uint32_t bin = uint32_t(s.options.count(23) ? s.options.at(23) : 1) & 0xF;
    bin = bin == 0 ? 1 : bin;
    return {w / bin / 2 * 2, h / bin / 2 * 2};
}

int32_t optionLocked(uint32_t code)
{
    const auto it = state().options.find(code);
    return it == state().options.end() ? 0 : it->second;
}

// Delivers one frame if one is due; returns false when nothing was due.
bool deliverOne(std::unique_lock<std::mutex>& lock)
{
    State& s = state();
    // With option 11 at 0 frames run freely; at 2 or more they do so while external firing is on.
    // Otherwise a frame needs a pending count or an endless trigger, so external firing has no
    // effect at 1.
    const int32_t trigger = optionLocked(11);
    const bool freeRunning = trigger == 0 || (s.externalFiring && trigger >= 2);
    if (!s.capturing || (!freeRunning && !s.endless && s.triggers == 0))
        return false;
    if (!freeRunning && !s.endless)
        --s.triggers;
    // Starts at 1 for each capture and serves as both sequence number and pixel value. Pixels keep
    // the low 8 bits, so frame 257 is filled with 1.
    ++s.delivered;
    const auto [w, h] = frameSize(s);
    if (s.push) {
        // Eight bytes per pixel, whatever format is set. The buffer is freed when this block ends,
        // so the callback must copy what it wants to keep.
        std::vector<uint8_t> frame(size_t(w) * h * 8, uint8_t(s.delivered));
        PharnoxFrameInfoV4 info{};
        info.width = w;
        info.height = h;
        info.seq = s.delivered;
        // Copied before the unlock, since the state may change once the mutex is free.
        const auto fn = s.dataFn;
        void* ctx = s.dataCtx;
        lock.unlock();
        fn(frame.data(), &info, 0, ctx);
        lock.lock();
    } else {
        // Counted before the event goes out, so a pull from inside the callback finds the image.
        ++s.waiting;
        const auto fn = s.eventFn;
        void* ctx = s.eventCtx;
        lock.unlock();
        if (fn != nullptr)
            fn(4, ctx);
        lock.lock();
    }
    if (const auto awb = s.awbFn) {
        void* ctx = s.awbCtx;
        // Cleared before the call, so the callback runs once per request and may itself ask for
        // another.
        s.awbFn = nullptr;
        const int32_t temperature = s.temperature, tint = s.tint;
        lock.unlock();
        awb(temperature, tint, ctx);
        lock.lock();
    }
    return true;
}

void workerLoop()
{
    std::unique_lock lock(mutex);
    while (!stopWorker) {
        // A period of 0 or less pauses delivery. The period runs from the end of the callbacks,
        // not from their start, and a notify can cut it short, so a new trigger may bring the next
        // frame sooner.
        if (state().periodMs > 0 && deliverOne(lock)) {
            wake.wait_for(lock, std::chrono::milliseconds(state().periodMs));
            continue;
        }
        // Nothing was due. The short time-out also picks up changes made without a notify, such as
        // a new period or option.
        wake.wait_for(lock, std::chrono::milliseconds(5));
    }
}

// As the library: an exposure or gain change goes to the event callback of
// the last start, on the caller's thread and without the lock, whether or
// not that capture still runs.
void announceExposure(std::unique_lock<std::mutex>& lock)
{
    const auto fn = state().eventFn;
    void* ctx = state().eventCtx;
    if (fn == nullptr)
        return;
    lock.unlock();
    fn(PHARNOX_EVENT_EXPOSURE, ctx);
    lock.lock();
}

// Waits for the worker that is left, unless the caller is that worker; the
// thread object changes under the lock only.
void joinWorker(std::unique_lock<std::mutex>& lock)
{
    // A thread cannot join itself, so a callback on the worker returns here with the worker still
    // joinable.
    if (!worker.joinable() || worker.get_id() == std::this_thread::get_id())
        return;
    // Moving the thread out under the lock keeps a second caller from joining it too. The lock
    // must then be released, as the worker needs it to finish; a caller that holds a lock of its
    // own which a callback wants would wait forever.
    std::thread ending = std::move(worker);
    lock.unlock();
    ending.join();
    lock.lock();
}

// As the library, a stop from the worker's own callback does not wait for
// the worker: capture ends as the callback returns, and the next start, stop
// or close on another thread waits for it.
void stopCapture(std::unique_lock<std::mutex>& lock)
{
    State& s = state();
    const bool wasCapturing = s.capturing;
    // Set before the join, so the worker starts no further frame.
    s.capturing = false;
    stopWorker = true;
    wake.notify_all();
    joinWorker(lock);
    // Done after the join, so a callback in flight can still pull its image; images not pulled by
    // then are dropped. A stop while idle skips this and keeps a white balance requested before
    // the start.
    if (wasCapturing) {
        s.waiting = 0;
        s.awbFn = nullptr;
    }
}

HRESULT startCapture(std::unique_lock<std::mutex>& lock, bool push)
{
    State& s = state();
    if (s.capturing)
        return E_UNEXPECTED;
    // After stopping from its own callback the worker is still running that callback, so it cannot
    // be joined, and assigning a new thread to a joinable one would terminate the program.
    if (worker.joinable() && worker.get_id() == std::this_thread::get_id())
        return RPC_E_WRONG_THREAD;
    joinWorker(lock);
    // joinWorker released the lock, so another thread may have started capture in the meantime.
    if (s.capturing)
        return E_UNEXPECTED;
    s.capturing = true;
    s.push = push;
    // Triggers left from an earlier capture must not release frames in this one. The frame period
    // and external firing are kept.
    s.triggers = 0;
    s.endless = false;
    s.delivered = 0;
    // Cleared only after the old worker was joined, which would otherwise miss its stop and run
    // on. The new worker waits for the mutex until the caller lets go of it.
    stopWorker = false;
    worker = std::thread(workerLoop);
    return S_OK;
}

}  // namespace

void reset(const CameraScript& camera)
{
    {
        std::unique_lock lock(mutex);
        // Ends the worker before the state is replaced below, as its loop works on that same
        // object.
        stopCapture(lock);
    }
    std::lock_guard lock(mutex);
    State& s = state();
    // Also forgets the recorded calls, scripted failures and callbacks, and refuses a handle from
    // before until the next open.
    s = State();
    s.camera = camera;
    // A script without a model name gets a monochrome camera with software and external triggers.
    if (s.camera.model.name == nullptr) {
        s.camera.model.name = "STUBMONO";
        s.camera.model.flags = PHARNOX_FLAG_MONO | PHARNOX_FLAG_TRIGGER_SOFTWARE | PHARNOX_FLAG_TRIGGER_EXTERNAL;
        s.camera.model.maxspeed = 2;
        s.camera.model.maxfanspeed = 3;
    }
    // Codes not listed here read as 0 until they are set.
    s.options = {{2, 1}, {4, 0}, {6, 0}, {11, 0}, {23, 1}, {35, 0}};
}

std::vector<std::string> calls()
{
    std::lock_guard lock(mutex);
    return state().calls;
}

void clearCalls()
{
    std::lock_guard lock(mutex);
    state().calls.clear();
}

void fail(const std::string& text, HRESULT result)
{
    std::lock_guard lock(mutex);
    // Holds until reset() or a new result for the same text. A success code works too: with
    // "put_Option" failing, S_OK for "put_Option(4,0)" lets that one call through.
    state().failures[text] = result;
}

int32_t option(uint32_t code)
{
    std::lock_guard lock(mutex);
    return optionLocked(code);
}

void setOption(uint32_t code, int32_t value)
{
    std::lock_guard lock(mutex);
    // Neither recorded as a call nor subject to scripted failures, unlike the exported setter.
    state().options[code] = value;
}

bool capturing()
{
    std::lock_guard lock(mutex);
    return state().capturing;
}

uint32_t framesDelivered()
{
    std::lock_guard lock(mutex);
    // Counts since the last start and keeps its value after a stop.
    return state().delivered;
}

void raiseEvent(uint32_t code)
{
    PharnoxEventCallback fn = nullptr;
    void* ctx = nullptr;
    {
        std::lock_guard lock(mutex);
        // Unlike exposure announcements, these events need a running capture. The callback runs on
        // the caller's thread, after the lock is released.
        if (!state().capturing)
            return;
        fn = state().eventFn;
        ctx = state().eventCtx;
    }
    if (fn != nullptr)
        fn(code, ctx);
}

void setFramePeriodMs(int ms)
{
    std::lock_guard lock(mutex);
    state().periodMs = ms;
}

void setExternalTriggerFiring(bool firing)
{
    std::lock_guard lock(mutex);
    state().externalFiring = firing;
    wake.notify_all();
}

void forceFrameSize(uint32_t width, uint32_t height)
{
    std::lock_guard lock(mutex);
    state().forcedWidth = width;
    state().forcedHeight = height;
}

}  // namespace pharnox::stub

using pharnox::stub::CameraScript;
using namespace pharnox::stub;

// ---- the exported functions ----------------------------------------------------------

#define STUB_GUARD(h)                 \
    std::unique_lock lock(mutex);     \
    State& s = state();               \
    (void)s;                          \
    if (!valid(h))                    \
        return E_INVALIDARG

PHARNOX_API unsigned PHARNOX_CALL Pharnox_EnumV2(PharnoxDeviceV2* arr)
{
    std::lock_guard lock(mutex);
    State& s = state();
    call("EnumV2");
    if (arr != nullptr) {
        // The zero fill and the copy limits of one less than each field keep both strings
        // terminated.
        std::memset(&arr[0], 0, sizeof arr[0]);
        std::strncpy(arr[0].displayname, s.camera.model.name, sizeof arr[0].displayname - 1);
        std::strncpy(arr[0].id, s.camera.id.c_str(), sizeof arr[0].id - 1);
        // Points into the shared state, so the model it shows changes with reset().
        arr[0].model = &s.camera.model;
    }
    return 1;
}

PHARNOX_API HPharnox PHARNOX_CALL Pharnox_Open(const char* camId)
{
    std::lock_guard lock(mutex);
    State& s = state();
    // The call comes first in the test, so refused opens are recorded as well. A camera that is
    // already open gives null until it is closed.
    if (call("Open") < 0 || camId == nullptr || s.camera.id != camId || s.open)
        return nullptr;
    s.open = true;
    return theHandle();
}

PHARNOX_API void PHARNOX_CALL Pharnox_Close(HPharnox h)
{
    std::unique_lock lock(mutex);
    // Recorded before the handle is checked, whereas calls that begin with STUB_GUARD leave no
    // record for an invalid handle.
    call("Close");
    if (!valid(h))
        return;
    // The handle stays valid during the stop, so a callback in flight can still make calls with
    // it.
    stopCapture(lock);
    state().open = false;
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_SerialNumber(HPharnox h, char sn[32])
{
    STUB_GUARD(h);
    std::strncpy(sn, s.camera.serial.c_str(), 31);
    return call("get_SerialNumber");
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Size(HPharnox h, int32_t* width, int32_t* height)
{
    STUB_GUARD(h);
    *width = s.camera.sensorWidth << s.sizeIndex;
    *height = s.camera.sensorHeight << s.sizeIndex;
    return call("get_Size");
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_eSize(HPharnox h, uint32_t* index)
{
    STUB_GUARD(h);
    *index = s.sizeIndex;
    return call("get_eSize");
}

// Two resolutions: the sensor size, and twice it.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_eSize(HPharnox h, uint32_t index)
{
    STUB_GUARD(h);
    // Only 0 and 1 are accepted; the index is a shift, so 1 doubles width and height.
    const HRESULT hr = call("put_eSize" + args({index}), index < 2 ? S_OK : E_INVALIDARG);
    if (hr >= 0) {
        // Another resolution starts with the whole sensor.
        s.sizeIndex = index;
        std::fill(std::begin(s.roi), std::end(s.roi), 0u);
    }
    return hr;
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Resolution(HPharnox h, uint32_t index, int32_t* width, int32_t* height)
{
    STUB_GUARD(h);
    *width = s.camera.sensorWidth << index;
    *height = s.camera.sensorHeight << index;
    return call("get_Resolution" + args({index}), index < 2 ? S_OK : E_INVALIDARG);
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_AutoExpoEnable(HPharnox h, int32_t enable)
{
    STUB_GUARD(h);
    s.autoExposure = enable;
    return call("put_AutoExpoEnable" + args({enable}));
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_ExpoTime(HPharnox h, uint32_t* us)
{
    STUB_GUARD(h);
    *us = s.exposure;
    return call("get_ExpoTime");
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_ExpoTime(HPharnox h, uint32_t us)
{
    STUB_GUARD(h);
    const HRESULT hr = call("put_ExpoTime" + args({us}));
    if (hr >= 0) {
        // Stored before the announcement, so a callback that reads the exposure gets the new
        // value.
        s.exposure = us;
        announceExposure(lock);
    }
    return hr;
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_ExpTimeRange(HPharnox h, uint32_t* minUs, uint32_t* maxUs, uint32_t* defUs)
{
    STUB_GUARD(h);
    *minUs = s.camera.exposureMin;
    *maxUs = s.camera.exposureMax;
    *defUs = 10000;
    return call("get_ExpTimeRange");
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_ExpoAGain(HPharnox h, uint16_t* gain)
{
    STUB_GUARD(h);
    *gain = 100;
    return call("get_ExpoAGain");
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_ExpoAGain(HPharnox h, uint16_t gain)
{
    STUB_GUARD(h);
    const HRESULT hr = call("put_ExpoAGain" + args({gain}));
    // The gain is not stored, and the getter keeps answering 100; the record and this event are
    // what a change leaves behind.
    if (hr >= 0)
        announceExposure(lock);
    return hr;
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_ExpoAGainRange(HPharnox h, uint16_t* minGain, uint16_t* maxGain,
                                                            uint16_t* defGain)
{
    STUB_GUARD(h);
    *minGain = 100;
    *maxGain = 400;
    *defGain = 100;
    return call("get_ExpoAGainRange");
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_MaxBitDepth(HPharnox h)
{
    STUB_GUARD(h);
    // The bit depth travels in the result itself as a non-negative code; a scripted failure takes
    // its place.
    return call("get_MaxBitDepth", s.camera.maxBitDepth);
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Temperature(HPharnox h, int16_t* temperature)
{
    STUB_GUARD(h);
    *temperature = 215;
    return call("get_Temperature");
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Speed(HPharnox h, uint16_t* speed)
{
    STUB_GUARD(h);
    *speed = 1;
    return call("get_Speed");
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Speed(HPharnox h, uint16_t speed)
{
    STUB_GUARD(h);
    return call("put_Speed" + args({speed}));
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_TempTint(HPharnox h, int32_t* temp, int32_t* tint)
{
    STUB_GUARD(h);
    *temp = s.temperature;
    *tint = s.tint;
    return call("get_TempTint", isMono(s) ? E_NOTIMPL : S_OK);
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_TempTint(HPharnox h, int32_t temp, int32_t tint)
{
    STUB_GUARD(h);
    // A monochrome camera refuses this and keeps its old values.
    const HRESULT hr = call("put_TempTint" + args({temp, tint}), isMono(s) ? E_NOTIMPL : S_OK);
    if (hr >= 0) {
        s.temperature = temp;
        s.tint = tint;
    }
    return hr;
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_RealTime(HPharnox h, int32_t value)
{
    STUB_GUARD(h);
    return call("put_RealTime" + args({value}), value >= -2 && value <= 2 ? S_OK : E_INVALIDARG);
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Roi(HPharnox h, uint32_t* x, uint32_t* y, uint32_t* width, uint32_t* height)
{
    STUB_GUARD(h);
    *x = s.roi[0];
    *y = s.roi[1];
    *width = s.roi[2] != 0 ? s.roi[2] : uint32_t(s.camera.sensorWidth) << s.sizeIndex;
    *height = s.roi[3] != 0 ? s.roi[3] : uint32_t(s.camera.sensorHeight) << s.sizeIndex;
    return call("get_Roi");
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Roi(HPharnox h, uint32_t x, uint32_t y, uint32_t width, uint32_t height)
{
    STUB_GUARD(h);
    // The lowest bit of the combined value is set if any of the four is odd: 0, 0, 641, 480 is
    // refused. Zeros are even, so a width and height of 0 pass and select the whole sensor.
    const bool odd = ((x | y | width | height) & 1) != 0;
    const HRESULT hr = call("put_Roi" + args({x, y, width, height}), odd ? E_INVALIDARG : S_OK);
    if (hr >= 0) {
        s.roi[0] = x;
        s.roi[1] = y;
        s.roi[2] = width;
        s.roi[3] = height;
    }
    return hr;
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Option(HPharnox h, uint32_t code, int32_t value)
{
    STUB_GUARD(h);
    const HRESULT hr = call("put_Option" + args({code, value}));
    if (hr >= 0)
        s.options[code] = value;
    return hr;
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Option(HPharnox h, uint32_t code, int32_t* value)
{
    STUB_GUARD(h);
    *value = optionLocked(code);
    return call("get_Option" + args({code}));
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_IoControl(HPharnox h, uint32_t line, uint32_t type, int32_t value, int32_t*)
{
    STUB_GUARD(h);
    return call("IoControl" + args({line, type, value}));
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_StartPullModeWithCallback(HPharnox h, PharnoxEventCallback fn, void* ctx)
{
    STUB_GUARD(h);
    const HRESULT hr = call("StartPullModeWithCallback");
    if (hr < 0)
        return hr;
    s.eventFn = fn;
    s.eventCtx = ctx;
    return startCapture(lock, false);
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_StartPushModeV4(HPharnox h, PharnoxDataCallbackV4 fn, void* ctx,
                                                         PharnoxEventCallback eventFn, void* eventCtx)
{
    STUB_GUARD(h);
    const HRESULT hr = call("StartPushModeV4");
    if (hr < 0)
        return hr;
    s.dataFn = fn;
    s.dataCtx = ctx;
    s.eventFn = eventFn;
    s.eventCtx = eventCtx;
    return startCapture(lock, true);
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_Stop(HPharnox h)
{
    STUB_GUARD(h);
    const HRESULT hr = call("Stop");
    // Capture ends even when a failure is scripted for the call.
    stopCapture(lock);
    return hr;
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_Trigger(HPharnox h, uint16_t count)
{
    STUB_GUARD(h);
    // Refused while no capture runs, unless a result is scripted.
    const HRESULT hr = call("Trigger" + args({count}), s.capturing ? S_OK : E_UNEXPECTED);
    if (hr >= 0) {
        // A new count replaces the old one instead of adding to it: 5 and then 2 leaves 2 frames
        // to come. A count of 0 cancels both pending and endless triggers.
        s.endless = count == kEndless;
        s.triggers = count == kEndless ? 0 : count;
        wake.notify_all();
    }
    return hr;
}

// As the library: rows padded to 4 bytes with row pitch 0 (but for 32 and
// 64 bits per pixel, and raw output, which is never padded), without
// padding with -1, or `rowPitch` bytes apart.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_PullImageV3(HPharnox h, void* buffer, int32_t still, int32_t bits,
                                                     int32_t rowPitch, PharnoxFrameInfoV3* info)
{
    STUB_GUARD(h);
    const std::string text = buffer == nullptr ? "PullImageV3(null)" : "PullImageV3" + args({still, bits, rowPitch});
    const HRESULT hr = call(text, s.waiting > 0 && still == 0 ? S_OK : E_PENDING);
    if (hr < 0)
        return hr;
    const auto [w, h2] = frameSize(s);
    if (info != nullptr) {
        info->width = w;
        info->height = h2;
        info->seq = s.delivered;
    }
    // Without a buffer the call only reports the size and sequence number; the image stays waiting
    // for a real pull.
    if (buffer == nullptr)
        return hr;
    const size_t row = size_t(w) * size_t(bits / 8);
    size_t pitch = row;
    // Rounds the row up to 4 bytes: 642 pixels at 8 bits take 642 bytes and are placed 644 apart.
    // A nonzero option 4 turns the padding off.
    if (rowPitch == 0 && optionLocked(4) == 0 && bits != 32 && bits != 64)
        pitch = (row + 3) / 4 * 4;
    else if (rowPitch > 0)
        pitch = size_t(rowPitch);
    // Checked before the image is counted as taken, so a pull with a bad pitch can be repeated.
    if (rowPitch < -1 || pitch < row)
        return E_INVALIDARG;
    --s.waiting;
    // Only the row's own bytes are written; padding between rows keeps what the caller had there.
    for (uint32_t y = 0; y < h2; ++y)
        std::memset(static_cast<uint8_t*>(buffer) + y * pitch, int(s.delivered & 0xFF), row);
    return hr;
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_AwbOnce(HPharnox h, PharnoxTempTintCallback fn, void* ctx)
{
    STUB_GUARD(h);
    const HRESULT hr = call("AwbOnce");
    if (hr >= 0) {
        // Replaces a request still waiting. The callback runs on the worker thread, after the
        // callback of the next frame.
        s.awbFn = fn;
        s.awbCtx = ctx;
    }
    return hr;
}
