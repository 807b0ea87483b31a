// Whole capture in pull mode: a simulated TAMRIK V3 colour camera, opened
// through the open path, streams a 4096 x 3000 RAW8 window of its full
// resolution as fast as frames are read; the grab thread reads each frame,
// the pipeline thread (with its worker bands) turns it into RGB24, and the
// benchmark thread pulls every announced image. Reported per run: frames per
// second ("fps"), process CPU time per frame ("cpu_ms_per_frame", every
// thread of the process, the simulator's included) split into the
// simulator's share ("sim_ms_per_frame") and the library's
// ("library_ms_per_frame"), the time of one memcpy of the pulled frame
// ("memcpy_ms") and wall time per frame over it ("x_memcpy"). The library's
// share is split further, in CPU milliseconds per frame: each stage the
// pipeline thread ran ("pl_<stage>"; the last stage of a frame also carries
// the hand-over of the image and the unpacking of the next frame), the band
// workers ("pl_workers"), the pull copy on the application's thread
// ("pull") and the rest ("grab_and_other": the grab thread's reads, defect
// correction and exposure, and every other thread). The device
// either renders its frames as it does for the samples (the scene drawn
// once, the frame counter per frame) or sends frames prepared beforehand,
// which measures the library alone. Either way the device also copies each
// frame into the grab thread's read buffers inside the read calls (what a
// real camera's USB controller does without the processor): that copy is
// the simulator's share too, taken as one memcpy of the raw frame. A memcpy of the same frames runs beside
// it as its own benchmark.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "camera/base_impl.h"
#include "camera/events.h"
#include "camera/icam.h"
#include "params/pl_base.h"
#include "pharnox.h"
#include "pipeline/pl_pipe.h"
#include "platform/usb_backend.h"
#include "api/enumeration.h"
#include "api/open.h"
#include "sdk/open_device_table.h"
#include "sim/usb/scene.h"
#include "sim/usb/usb_bus.h"
#include "sim/usb/virtual_camera.h"

namespace pharnox {
namespace {

// Resolution 0 is the full 5440 x 3648 sensor; the window is centred on it
// (left on the model's 8-pixel grid, top on its 4-row grid).
constexpr uint8_t kFullResolution = 0;
constexpr int32_t kFullWidth = 5440;
constexpr int32_t kFullHeight = 3648;
constexpr int32_t kWidth = 4096;
constexpr int32_t kHeight = 3000;
constexpr uint8_t kRaw8 = 0;
constexpr uint32_t kExposureUs = 1000;
constexpr std::size_t kRgb24Bytes = std::size_t(kWidth) * 3 * kHeight;  // rows need no padding

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double cpuSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double threadCpuSeconds()
{
    return cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
}

// Counter names of the pipeline stages, in the order of PlStage.
constexpr std::array<const char*, 29> kStageNames = {
    "pl_callback_f", "pl_ffc_capture", "pl_ffc", "pl_dfc_capture", "pl_dfc", "pl_fpnc_capture",
    "pl_fpnc", "pl_callback_b", "pl_black_balance", "pl_black_level", "pl_awb", "pl_wb_lut",
    "pl_raw_lut", "pl_outlier_raw", "pl_demosaic", "pl_expand_mono", "pl_vignet", "pl_color",
    "pl_tone_lut", "pl_histogram", "pl_histogram_callback", "pl_histogram_v2", "pl_level", "pl_tone_curve",
    "pl_unsharp_mask", "pl_outlier_output", "pl_aux_rect", "pl_narrow", "pl_output"};
static_assert(std::size_t(PlStage::kOutput) + 1 == kStageNames.size());

// CPU time of the pipeline thread by stage, from the stages it reports: a
// stage runs from its report to the next one. Counts only while measuring.
class StageClock {
public:
    void install(PlPipe<uint8_t>* pipe)
    {
        pipe->kernels.stageObserver = [this](PlStage s) { onStage(s); };
    }
    void measure(bool on) { on_.store(on); }
    // The pipeline thread's CPU clock once it has reported a stage.
    bool threadClock(clockid_t& clock) const
    {
        if (!seen_.load())
            return false;
        clock = clock_;
        return true;
    }
    const std::array<double, kStageNames.size()>& seconds() const { return seconds_; }

private:
    void onStage(PlStage s)
    {
        const double now = threadCpuSeconds();
        if (!seen_.load()) {
            pthread_getcpuclockid(pthread_self(), &clock_);
            seen_.store(true);
        }
        if (!on_.load()) {
            open_ = false;
            return;
        }
        if (open_)
            seconds_[std::size_t(current_)] += now - last_;
        current_ = s;
        last_ = now;
        open_ = true;
    }

    std::atomic<bool> on_{false}, seen_{false};
    clockid_t clock_{};
    bool open_ = false;
    PlStage current_ = PlStage::kOutput;
    double last_ = 0;
    std::array<double, kStageNames.size()> seconds_{};
};

// CPU seconds of the pipeline's band workers so far.
double workerCpuSeconds(PlPipe<uint8_t>* pipe)
{
    double sum = 0;
    for (std::thread& t : pipe->workers.threads) {
        clockid_t clock;
        if (t.joinable() && pthread_getcpuclockid(t.native_handle(), &clock) == 0)
            sum += cpuSeconds(clock);
    }
    return sum;
}

// Image-ready events, counted for the pulling thread.
struct Announced {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t images = 0;
    uint64_t errors = 0;  // capture error, device lost, time-outs

    static void onEvent(uint32_t code, void* ctx)
    {
        auto* a = static_cast<Announced*>(ctx);
        std::lock_guard lock(a->mutex);
        if (code == kEvtImage)
            ++a->images;
        else if (code >= kEvtError && code < kEvtExpoStart)
            ++a->errors;
        a->changed.notify_all();
    }
    // Waits until more than `pulled` images were announced; false on an
    // error event or after 10 s.
    bool waitBeyond(uint64_t pulled)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return images > pulled || errors != 0; }) &&
               errors == 0;
    }
};

// The simulated bus as the USB device layer, a TAMRIK V3 on it, and the
// camera opened by its enumerated id; undone in reverse.
class SimCamera {
public:
    SimCamera() : bus_(plat::usbHostServices())
    {
        plat::setUsbRealDevicesEnabledForTest(false);
        plat::setUsbSimBackendForTest(&bus_);
        createOpenDeviceTable();
        device_ = bus_.attach("TAMRIKCV3");
        if (device_ == nullptr)
            return;
        device_->setPacing(sim::Pacing::Free);
        std::vector<PharnoxDeviceV2> list(PHARNOX_MAX_DEVICES);
        const unsigned n = EnumAll(list.data());
        std::string path = device_->path();
        std::transform(path.begin(), path.end(), path.begin(), ::tolower);
        for (unsigned i = 0; i < n && handle_ == nullptr; ++i) {
            std::string id = list[i].id;
            std::transform(id.begin(), id.end(), id.begin(), ::tolower);
            if (id.starts_with(path))
                handle_ = OpenImpl(list[i].id);
        }
    }
    ~SimCamera()
    {
        if (handle_ != nullptr)
            handle_->close();
        destroyOpenDeviceTable();
        plat::setUsbSimBackendForTest(nullptr);
        plat::setUsbRealDevicesEnabledForTest(true);
    }
    SimCamera(const SimCamera&) = delete;
    SimCamera& operator=(const SimCamera&) = delete;

    ICam* handle() const { return handle_; }
    sim::VirtualCamera* device() const { return device_; }

    // RAW8 at full resolution with the centred window. The resolution,
    // format, exposure and ROI setters of the interface are not there yet:
    // the parameter object and the transport take the values directly, as
    // those setters will, and the start writes the window to the device.
    bool configure()
    {
        BaseImpl* object = BaseImpl::fromHandle(handle_);
        PlBase* params = object->params();
        if (params == nullptr || params->pipe8() == nullptr || object->cam() == nullptr)
            return false;
        params->resolution_ = kFullResolution;
        params->pixelFormat_ = kRaw8;
        params->pipe8()->param.ExpoTime = kExposureUs;
        const int32_t left = (kFullWidth - kWidth) / 2;
        const int32_t top = (kFullHeight - kHeight) / 2;
        const CamRect window{left, top, left + kWidth, top + kHeight};
        object->cam()->requestedRoi() = window;
        object->cam()->currentRoi() = window;
        return true;
    }

private:
    sim::UsbBus bus_;
    sim::VirtualCamera* device_ = nullptr;
    ICam* handle_ = nullptr;
};

// Best of three frames rendered by the simulator as it streams (the scene
// already drawn, so each costs its copy and counter), in milliseconds.
double simRenderMs(const sim::SceneSettings& s)
{
    std::vector<uint8_t> frame(s.imageBytes());
    sim::SceneRenderer renderer;
    renderer.render(s, 0, std::span<uint8_t>(frame.data(), frame.size()));
    double best = 1e9;
    for (int i = 1; i <= 3; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        renderer.render(s, uint64_t(i), std::span<uint8_t>(frame.data(), frame.size()));
        benchmark::DoNotOptimize(frame.data());
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// Frames queued ahead of the reads when the device sends prepared frames:
// more than the camera object can hold (front queue, pool, the frames in
// the grab and pipeline threads), so the queue never runs dry.
constexpr int kFramesAhead = 12;

// Arg 0: the device renders every frame as it does for the samples, paced
// by the reads; its share is the render of one frame. Arg 1: the library
// alone: the device sends a frame drawn once, queued by the pulling thread
// one per pulled image, so the simulator's share is only that copy into the
// queue.
void BM_CapturePull_RAW8_RGB24(benchmark::State& state)
{
    const bool prepared = state.range(0) != 0;
    SimCamera camera;
    if (camera.handle() == nullptr || !camera.configure()) {
        state.SkipWithError("simulated camera did not open");
        return;
    }
    ICam* cam = camera.handle();
    sim::VirtualCamera* device = camera.device();
    // Held here, so the pipeline the clock watches stays whatever the start does.
    const std::shared_ptr<PlPipe<uint8_t>> held = BaseImpl::fromHandle(cam)->params()->pipe8();
    PlPipe<uint8_t>* pipe = held.get();
    StageClock stages;
    stages.install(pipe);
    Announced announced;
    StartArgs args;
    args.eventCallback = &Announced::onEvent;
    args.eventContext = &announced;
    if (cam->start(args) != S_OK) {
        state.SkipWithError("start failed");
        return;
    }
    // The window is programmed now: one frame as the device sends it, the
    // trailer after the image left zero.
    const sim::SceneSettings scene = device->sceneSettings();
    std::vector<uint8_t> frame(device->frameBytes());
    if (scene.width != uint32_t(kWidth) || scene.height != uint32_t(kHeight) || frame.size() < scene.imageBytes()) {
        cam->stop(0);
        state.SkipWithError("the device did not take the window");
        return;
    }
    sim::renderScene(scene, 0, std::span<uint8_t>(frame.data(), scene.imageBytes()));
    double feedSeconds = 0;
    // The feed runs on the pulling thread: its CPU time is the simulator's,
    // the rest of that thread's time is the pull's.
    auto feed = [&] {
        const double t0 = threadCpuSeconds();
        device->queueFrame(frame);
        feedSeconds += threadCpuSeconds() - t0;
    };
    if (prepared) {
        for (int i = 0; i < kFramesAhead; ++i)
            feed();
    }

    std::vector<uint8_t> image(kRgb24Bytes);
    uint64_t pulled = 0;
    FrameInfo info{};
    // One image every time the pipeline announces one: the pool never runs
    // dry on the application's account.
    auto pullNext = [&] {
        if (!announced.waitBeyond(pulled))
            return false;
        if (cam->pull_image(image.data(), 0, 24, 0, &info, 0) != S_OK)
            return false;
        ++pulled;
        if (prepared)
            feed();
        return info.width == uint32_t(kWidth) && info.height == uint32_t(kHeight);
    };
    // The first images, untimed: the pipeline's tables and the page tables
    // of every buffer are made here.
    bool ok = pullNext() && pullNext();
    clockid_t pipelineClock{};
    if (ok && !stages.threadClock(pipelineClock)) {
        cam->stop(0);
        state.SkipWithError("the pipeline reported no stage");
        return;
    }
    feedSeconds = 0;
    const uint64_t drawn = device->framesSent();
    stages.measure(true);
    const double cpu0 = processCpuSeconds();
    const double pipeline0 = cpuSeconds(pipelineClock);
    const double workers0 = workerCpuSeconds(pipe);
    const double pull0 = threadCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!ok || !pullNext()) {
            ok = false;
            break;
        }
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = processCpuSeconds() - cpu0;
    const double pipelineCpu = cpuSeconds(pipelineClock) - pipeline0;
    const double workersCpu = workerCpuSeconds(pipe) - workers0;
    const double pullCpu = threadCpuSeconds() - pull0;
    stages.measure(false);
    const bool ranDry = prepared && device->framesSent() != drawn;
    cam->stop(0);
    if (!ok) {
        state.SkipWithError("an image was not delivered as asked");
        return;
    }
    if (ranDry) {
        state.SkipWithError("the queue of prepared frames ran dry");
        return;
    }
    const double frames = double(state.iterations());
    const double copy = bench::memcpySeconds(kRgb24Bytes);
    state.counters["fps"] = frames / wall;
    state.counters["cpu_ms_per_frame"] = cpu * 1000 / frames;
    state.counters["memcpy_ms"] = copy * 1000;
    state.counters["x_memcpy"] = wall / frames / copy;
    const double deliveryMs = bench::memcpySeconds(frame.size()) * 1000;
    const double simMs = (prepared ? feedSeconds * 1000 / frames : simRenderMs(scene)) + deliveryMs;
    state.counters["sim_ms_per_frame"] = simMs;
    state.counters["library_ms_per_frame"] = cpu * 1000 / frames - simMs;
    const double perFrame = 1000 / frames;
    double staged = 0;
    for (std::size_t i = 0; i < kStageNames.size(); ++i) {
        const double s = stages.seconds()[i];
        staged += s;
        if (s > 0)
            state.counters[kStageNames[i]] = s * perFrame;
    }
    // Pipeline-thread time outside any reported stage (before the first
    // stage was seen) goes with the hand-over.
    state.counters["pl_output"] = state.counters["pl_output"] + (pipelineCpu - staged) * perFrame;
    state.counters["pl_workers"] = workersCpu * perFrame;
    const double pullMs = (pullCpu - (prepared ? feedSeconds : 0)) * perFrame;
    state.counters["pull"] = pullMs;
    state.counters["grab_and_other"] = (cpu - pipelineCpu - workersCpu) * perFrame - pullMs - simMs;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRgb24Bytes));
}
BENCHMARK(BM_CapturePull_RAW8_RGB24)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(bench::minTime(3.0));

// The yardstick: the pulled frames copied once each, with their rate.
void BM_Memcpy_RGB24Frames(benchmark::State& state)
{
    bench::memcpyFrames(state, kRgb24Bytes);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Memcpy_RGB24Frames)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace pharnox
