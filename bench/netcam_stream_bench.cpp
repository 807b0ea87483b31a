// Network stream reception: a simulated 4096 x 3000 RAW8 camera in a process
// of its own streams jumbo datagrams (8800-byte payloads) over loopback to
// the socket engines, one receive socket and thread (GEng1) and four
// (GEng4); frames are taken raw in push mode. Reported: frames per second,
// this process's CPU time per frame (reception, reassembly, the trailer and
// the hand-off up to the push callback), datagrams per receive call, and
// the CPU per frame against a memcpy of the frame ("x_memcpy"; the aim is
// at most 4).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "bench/bench_support.h"
#include "netcam/geng.h"
#include "netcam/gcam.h"
#include "netcam/gmngr.h"
#include "netcam/net_config.h"
#include "pharnox.h"
#include "platform/udp_socket.h"

extern char** environ;

namespace pharnox {
namespace {

constexpr uint32_t kWidth = 4096, kHeight = 3000;

double cpuSeconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The simulator process: started with its discovery port and profile,
// ended when its standard input closes.
class SimProcess {
public:
    SimProcess(uint16_t port, const char* profile)
    {
        int toChild[2], fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        posix_spawn_file_actions_addclose(&actions, toChild[1]);
        posix_spawn_file_actions_addclose(&actions, fromChild[0]);
        const std::string p = std::to_string(port);
        const char* argv[] = {PHARNOX_NETSIM_PATH, p.c_str(), profile, nullptr};
        const bool spawned =
            ::posix_spawn(&pid_, PHARNOX_NETSIM_PATH, &actions, nullptr, const_cast<char**>(argv), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        stdin_ = toChild[1];
        char ready[6] = {};
        ok_ = spawned && ::read(fromChild[0], ready, 5) == 5 && std::string(ready) == "ready";
        ::close(fromChild[0]);
    }
    ~SimProcess()
    {
        if (stdin_ >= 0)
            ::close(stdin_);
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
    }
    bool ok() const { return ok_; }

private:
    pid_t pid_ = 0;
    int stdin_ = -1;
    bool ok_ = false;
};

struct Pushed {
    std::atomic<uint32_t> frames{0};
    static void callback(const void*, const PharnoxFrameInfoV4*, int32_t, void* ctx)
    {
        static_cast<Pushed*>(ctx)->frames.fetch_add(1);
    }
};

void waitFrames(const Pushed& pushed, uint32_t n)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pushed.frames.load() < n && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void NetStream(benchmark::State& state, const char* profile)
{
    // Loopback only, with jumbo frames, on a discovery port of this run.
    net::NetConfig& c = net::netConfig();
    c.loopbackOnly = true;
    c.loopbackMtu = 9000;
    // The port is held for this run; the cameras and the manager bind it too.
    plat::UniqueSocket hold(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    ::setsockopt(hold.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    plat::Ipv4Endpoint any{0, 0};
    plat::bindSocket(hold.get(), any);
    plat::localEndpoint(hold.get(), &any);
    c.discoveryPort = any.port;
    SimProcess sim(any.port, profile);
    if (!sim.ok()) {
        state.SkipWithError("no simulator");
        return;
    }
    net::resetGigeForTest();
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
    Pushed pushed;
    if (Pharnox_StartPushModeV4(h, &Pushed::callback, &pushed, nullptr, nullptr) != S_OK) {
        state.SkipWithError("no start");
        Pharnox_Close(h);
        net::gige_fini();
        return;
    }
    const std::shared_ptr<net::GCam> cam = net::gige_find("ip:127.0.0.2");
    waitFrames(pushed, 5);   // warm up
    net::GStats before{};
    cam->getinfo("stat", sizeof before, &before);
    const uint64_t callsBefore = cam->receiveCalls();
    const uint32_t first = pushed.frames.load();
    const double cpuStart = cpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    uint32_t target = first;
    for (auto _ : state)
        waitFrames(pushed, ++target);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double cpu = cpuSeconds() - cpuStart;
    net::GStats after{};
    cam->getinfo("stat", sizeof after, &after);
    const uint64_t calls = cam->receiveCalls() - callsBefore;
    const double frames = double(pushed.frames.load() - first);
    Pharnox_Stop(h);
    Pharnox_Close(h);
    net::gige_fini();
    const size_t bytes = size_t(kWidth) * kHeight;
    state.counters["frames_per_s"] = frames / wall;
    state.counters["cpu_ms_per_frame"] = cpu * 1e3 / frames;
    state.counters["datagrams_per_call"] = calls != 0 ? double(after.recv - before.recv) / double(calls) : 0.0;
    state.counters["memcpy_ms"] = bench::memcpySeconds(bytes) * 1e3;
    state.counters["x_memcpy"] = cpu / frames / bench::memcpySeconds(bytes);
    state.SetBytesProcessed(int64_t(frames * double(bytes)));
}

void NetStreamOneSocket(benchmark::State& state) { NetStream(state, "big"); }
void NetStreamFourSockets(benchmark::State& state) { NetStream(state, "big4"); }
BENCHMARK(NetStreamOneSocket)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(NetStreamFourSockets)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace pharnox
