// Network stream reception: a simulated 4096 x 3000 RAW8 camera in a process
// of its own streams jumbo datagrams (8800-byte payloads) over loopback to
// the socket engines, one receive socket and thread (GEng1) and four
// (GEng4); frames are taken raw in push mode. Reported: frames per second,
// the receive threads' CPU time per frame (reception, reassembly, the
// trailer and the hand-off to the camera object: what the camera costs the
// host per frame), the whole receiving process's CPU per frame beside it,
// datagrams per receive call, and the receive threads' CPU per frame
// against a memcpy of the frame ("x_memcpy"; the aim is at most 4). The
// camera's own work (drawing and sending) is in its process and counts in
// neither figure.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "bench/bench_support.h"
#include "netcam/gcam.h"
#include "netcam/geng.h"
#include "netcam/gmngr.h"
#include "netcam/net_config.h"
#include "pharnox.h"
#include "sim/net/net_sim_process.h"
#include "tests/netcam/net_test_env.h"

namespace pharnox {
namespace {

constexpr uint32_t kWidth = 4096, kHeight = 3000;
// Frames before the measurement: enough for every frame record to have
// been written once, so first-touch page faults stay out of the figures.
constexpr uint32_t kWarmUpFrames = 40;

double processCpuSeconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Page faults of the receiving process so far: memory touched for the
// first time while measuring would show here.
double processPageFaults()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_minflt + u.ru_majflt);
}

// Frames pushed, waited for without spinning: the waiting thread must cost
// the process nothing while frames arrive.
struct NetBenchPushed {
    std::mutex mutex;
    std::condition_variable cv;
    uint32_t frames = 0;
    static void callback(const void*, const PharnoxFrameInfoV4*, int32_t, void* ctx)
    {
        auto* self = static_cast<NetBenchPushed*>(ctx);
        std::lock_guard lock(self->mutex);
        ++self->frames;
        self->cv.notify_all();
    }
    uint32_t count()
    {
        std::lock_guard lock(mutex);
        return frames;
    }
    bool waitFor(uint32_t n)
    {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(60), [&] { return frames >= n; });
    }
};

void NetStream(benchmark::State& state, const char* profile)
{
    // Loopback only, with jumbo frames, on a discovery port held for this
    // run (the cameras and the manager bind it too).
    const test::NetTestEnv env;
    net::netConfig().loopbackMtu = 9000;
    sim::net::NetSimProcess sim(PHARNOX_NETSIM_PATH, env.port(), {profile});
    if (!sim.ok()) {
        state.SkipWithError("no simulator");
        return;
    }
    net::resetGigeForTest();
    const test::PatientCommands patient;
    Pharnox_GigeEnable(nullptr, nullptr);
    PharnoxDeviceV2 arr[PHARNOX_MAX_DEVICES] = {};
    for (int i = 0; i < 2000 && Pharnox_EnumV2(arr) != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    HPharnox h = Pharnox_EnumV2(arr) == 1 ? Pharnox_Open(arr[0].id) : nullptr;
    if (h == nullptr) {
        state.SkipWithError("no camera");
        net::gige_fini();
        return;
    }
    Pharnox_put_Option(h, 0x04, 1);   // raw
    NetBenchPushed pushed;
    if (Pharnox_StartPushModeV4(h, &NetBenchPushed::callback, &pushed, nullptr, nullptr) != S_OK) {
        state.SkipWithError("no start");
        Pharnox_Close(h);
        net::gige_fini();
        return;
    }
    const std::shared_ptr<net::GCam> cam = net::gige_find("ip:127.0.0.2");
    pushed.waitFor(uint32_t(bench::iterations(kWarmUpFrames)));
    net::GStats before{};
    cam->getinfo("stat", sizeof before, &before);
    const uint64_t callsBefore = cam->receiveCalls();
    const uint32_t first = pushed.count();
    const double receiveStart = cam->receiveCpuSeconds();
    const double processStart = processCpuSeconds();
    const double faultsStart = processPageFaults();
    const auto wallStart = std::chrono::steady_clock::now();
    uint32_t target = first;
    for (auto _ : state)
        pushed.waitFor(++target);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double processCpu = processCpuSeconds() - processStart;
    const double faults = processPageFaults() - faultsStart;
    const double receiveCpu = cam->receiveCpuSeconds() - receiveStart;
    net::GStats after{};
    cam->getinfo("stat", sizeof after, &after);
    const uint64_t calls = cam->receiveCalls() - callsBefore;
    const double frames = double(pushed.count() - first);
    Pharnox_Stop(h);
    Pharnox_Close(h);
    net::gige_fini();
    const size_t bytes = size_t(kWidth) * kHeight;
    const double memcpySeconds = bench::memcpySeconds(bytes);
    state.counters["frames_per_s"] = frames / wall;
    state.counters["cpu_ms_per_frame"] = receiveCpu * 1e3 / frames;
    state.counters["process_cpu_ms_per_frame"] = processCpu * 1e3 / frames;
    state.counters["page_faults_per_frame"] = faults / frames;
    state.counters["datagrams_per_call"] = calls != 0 ? double(after.recv - before.recv) / double(calls) : 0.0;
    state.counters["memcpy_ms"] = memcpySeconds * 1e3;
    state.counters["x_memcpy"] = receiveCpu / frames / memcpySeconds;
    state.SetBytesProcessed(int64_t(frames * double(bytes)));
}

void NetStreamOneSocket(benchmark::State& state) { NetStream(state, "big"); }
void NetStreamFourSockets(benchmark::State& state) { NetStream(state, "big4"); }
BENCHMARK(NetStreamOneSocket)->Iterations(bench::iterations(60))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(NetStreamFourSockets)->Iterations(bench::iterations(60))->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace pharnox
