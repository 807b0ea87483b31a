// Start and stop of a capture, through the exported interface, on one
// simulated camera of each kind: four USB models (TAMRIK V3 colour at
// 5440 x 3648, TAMZEL V2, VESDORM at 8176 x 5616, PELSOT V4), a network
// camera (the "colour" profile, over loopback), a GenTL camera behind the
// simulated producer and a PCIe camera on the simulated card, attached
// through PHARNOX_SIM as an application would get them; the network camera
// runs in a process of its own (pharnox_netsim), as a real one would.
//
// StartStop/<model>, in rounds (PHARNOX_START_ROUNDS, default 5), each on a
// freshly opened camera; medians of: open ("open_ms"), the pull-mode start
// call ("start_ms"), the first image-ready event after the start returned
// ("first_ms"), the time to the second one ("frame_ms", the camera's frame
// time), stop ("stop_ms"), a push-mode start on the same camera
// ("push_start_ms") and its first delivered frame after the start returned
// ("push_first_ms"), and close ("close_ms"). "x_memcpy" is the pull start
// over one memcpy of the output frame.
//
// Cycles/<model>: on one open camera, PHARNOX_START_CYCLES (default 100)
// cycles of pull start, first image pulled, stop; the process's resident
// memory after the first cycle ("rss_first_MB") and after the last
// ("rss_last_MB"), the growth in percent ("rss_growth_pct"), how much of it
// the heap holds in use ("heap_growth_MB"), the library's frame-sized blocks
// still mapped after the last stop ("mapped_MB") and the median cycle
// ("cycle_ms"). Plugin/TAMRIKCV3: the microscope-host plug-in's camera
// device over a colour TAMRIK V3 (one with a factory record, which gives it
// the serial number the plug-in lists it by) at its full sensor, through the test
// host: Initialize ("init_ms"), the first snap after it ("first_snap_ms"),
// a second ("snap_ms") and the exposure ("exposure_ms"): the host waits
// exposure + 1 s for a snap. The memory figures are one camera's only in a process
// of its own (--benchmark_filter=Cycles/<model>/, as scripts/bench runs it).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "mmadapter/camera_list.h"
#include "mmadapter/mm_pharnox.h"
#include "netcam/net_config.h"
#include "platform/aligned_buffer.h"
#include "pharnox.h"
#include "sdk/open_device_table.h"
#include "sim/mmhost/mm_host.h"
#include "sim/net/net_profile.h"
#include "sim/net/net_sim_process.h"
#include "tests/netcam/net_test_env.h"

namespace pharnox {
namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0, Clock::time_point t1)
{
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

unsigned envCount(const char* name, unsigned fallback)
{
    const char* v = std::getenv(name);
    const unsigned n = v != nullptr ? unsigned(std::strtoul(v, nullptr, 10)) : 0;
    return n != 0 ? n : fallback;
}

// Resident memory of the process in megabytes.
double residentMB()
{
    std::ifstream f("/proc/self/statm");
    unsigned long long pages = 0, resident = 0;
    f >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Bytes the heap has handed out and not taken back, in megabytes.
double heapInUseMB()
{
    const struct mallinfo2 m = ::mallinfo2();
    return double(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

// The simulated cameras, each found by what its list entry shows.
struct Model {
    const char* name;      // benchmark name
    const char* simItem;   // PHARNOX_SIM item; nullptr: served by pharnox_netsim
    const char* idPrefix;  // "" for USB, else the transport's id prefix
    const char* display;   // a part of the display name
};
constexpr Model kModels[] = {
    {"TAMRIKCV3", "TAMRIKCV3", "", "PHARNOXAC"}, {"TAMZELMV2", "TAMZELMV2", "", "PHARNOXBM"},
    {"VESDORM", "VESDORM", "", "PHARNOXCM"},     {"PELSOTMV4", "PELSOTMV4", "", "PHARNOXFM"},
    {"net_colour", nullptr, "", "SimNet-Colour"},  {"gentl", "PX2600P@gentl", "^", ""},
    {"pcie", "PNX-PCIE@pcie", "|", ""},
};

// Attaches every simulated camera once per process and enables the
// transports that find them; ids by model, empty when one was not listed.
class Fleet {
public:
    static Fleet& get()
    {
        static Fleet fleet;
        return fleet;
    }
    std::string id(const Model& m)
    {
        for (int i = 0; i < 100; ++i) {
            std::vector<PharnoxDeviceV2> list(PHARNOX_MAX_DEVICES);
            const unsigned n = Pharnox_EnumV2(list.data());
            for (unsigned k = 0; k < n; ++k) {
                const std::string id = list[k].id, name = list[k].displayname;
                const bool prefixed = *m.idPrefix != '\0' && id.rfind(m.idPrefix, 0) == 0;
                const bool usbOrNet = *m.idPrefix == '\0' && name.find(m.display) != std::string::npos &&
                                      id[0] != '^' && id[0] != '|';
                if (prefixed || usbOrNet)
                    return id;
            }
            // Network, GenTL and PCIe cameras appear after their transport's
            // first discovery round.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return {};
    }

private:
    Fleet()
    {
        std::string items;
        for (const Model& m : kModels)
            if (m.simItem != nullptr)
                items += std::string(items.empty() ? "" : ",") + m.simItem;
        ::setenv("PHARNOX_SIM", items.c_str(), 1);
        // What the shared library's start-up does, for this program that
        // links the library's code directly.
        createOpenDeviceTable();
        // The network camera in a process of its own, so that the figures
        // are the library's: in this process the simulator's stream thread
        // keeps up to 16 sent frames of 1.3 MB for resends, from malloc, and
        // its heap arena stays at the most it ever held (malloc_trim leaves
        // a thread arena's top alone), so the resident memory rose with
        // that high-water mark over the cycles.
        net::netConfig().loopbackMtu = sim::net::profileByName(kNetProfile).mtu;
        netsim_ = std::make_unique<sim::net::NetSimProcess>(PHARNOX_NETSIM_PATH, netEnv_.port(),
                                                             std::vector<std::string>{kNetProfile});
        Pharnox_GigeEnable(nullptr, nullptr);
        Pharnox_PciEnable(nullptr, nullptr);
        const std::string producer = std::string(PHARNOX_GENTL_SIM_DIR) + "/pharnox_gentl_full.cti";
        const char* producers[] = {producer.c_str(), nullptr};
        Pharnox_CtiEnable(nullptr, nullptr, producers);
    }
    static constexpr char kNetProfile[] = "colour";
    // Network cameras on loopback only, on a discovery port of this run, with
    // the longest command limits (set before the network transport starts).
    test::NetTestEnv netEnv_;
    test::PatientCommands patient_;
    std::unique_ptr<sim::net::NetSimProcess> netsim_;
};

// Image-ready events (pull mode) and delivered frames (push mode), each
// time-stamped where the library's thread reports it.
struct Arrivals {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Clock::time_point> times;
    uint32_t errors = 0;

    void reset()
    {
        std::lock_guard lock(mutex);
        times.clear();
        errors = 0;
    }
    void note()
    {
        const auto now = Clock::now();
        std::lock_guard lock(mutex);
        times.push_back(now);
        cv.notify_all();
    }
    static void onEvent(uint32_t code, void* ctx)
    {
        auto* a = static_cast<Arrivals*>(ctx);
        if (code == PHARNOX_EVENT_IMAGE) {
            a->note();
        } else if (code == PHARNOX_EVENT_ERROR || code == PHARNOX_EVENT_DISCONNECTED) {
            std::lock_guard lock(a->mutex);
            ++a->errors;
            a->cv.notify_all();
        }
    }
    static void onFrame(const void* data, const PharnoxFrameInfoV4*, int32_t, void* ctx)
    {
        if (data != nullptr)
            static_cast<Arrivals*>(ctx)->note();
    }
    // The time of the n-th arrival (1-based); false after an error or 20 s.
    bool wait(size_t n, Clock::time_point* at)
    {
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return times.size() >= n || errors != 0; }) ||
            errors != 0)
            return false;
        *at = times[n - 1];
        return true;
    }
};

// Output frame bytes of an open camera: RGB24 for colour, 8 bits for mono.
size_t outputBytes(HPharnox h, bool mono)
{
    int32_t w = 0, hgt = 0;
    Pharnox_get_Size(h, &w, &hgt);
    return size_t(std::max(w, 1)) * size_t(std::max(hgt, 1)) * (mono ? 1 : 3);
}

bool isMono(const std::string& id)
{
    std::vector<PharnoxDeviceV2> list(PHARNOX_MAX_DEVICES);
    const unsigned n = Pharnox_EnumV2(list.data());
    for (unsigned k = 0; k < n; ++k)
        if (id == list[k].id && list[k].model != nullptr)
            return (list[k].model->flags & PHARNOX_FLAG_MONO) != 0;
    return false;
}

// Automatic exposure off: a simulated USB camera draws its scene anew for
// every exposure it is given (a second and more at full resolution), which
// would show as the library's first frame.
void holdExposure(HPharnox h)
{
    Pharnox_put_AutoExpoEnable(h, 0);
}

// Pulls the oldest image at its natural depth into a buffer that fits any.
bool pullOne(HPharnox h, std::vector<uint8_t>& buffer)
{
    PharnoxFrameInfoV4 info{};
    return Pharnox_PullImageV4(h, buffer.data(), 0, 0, 0, &info) == S_OK;
}

void StartStop(benchmark::State& state, const Model& model)
{
    const std::string id = Fleet::get().id(model);
    if (id.empty()) {
        state.SkipWithError("camera not listed");
        return;
    }
    const bool mono = isMono(id);
    const unsigned rounds = envCount("PHARNOX_START_ROUNDS", bench::smokeRun() ? 1 : 5);
    std::vector<double> open, start, first, frame, stop, pushStart, pushFirst, close;
    size_t bytes = 1;
    std::vector<uint8_t> buffer;
    Arrivals arrivals;
    for (auto _ : state) {
        for (unsigned r = 0; r < rounds; ++r) {
            auto t0 = Clock::now();
            HPharnox h = Pharnox_Open(id.c_str());
            auto t1 = Clock::now();
            if (h == nullptr) {
                state.SkipWithError("open failed");
                return;
            }
            open.push_back(msSince(t0, t1));
            holdExposure(h);
            bytes = outputBytes(h, mono);
            // Touched once, outside the measured calls.
            if (buffer.size() < bytes * 8 / (mono ? 1 : 3) + 65536)
                buffer.assign(bytes * 8 / (mono ? 1 : 3) + 65536, 0);

            arrivals.reset();
            t0 = Clock::now();
            HRESULT hr = Pharnox_StartPullModeWithCallback(h, &Arrivals::onEvent, &arrivals);
            t1 = Clock::now();
            Clock::time_point a1, a2;
            bool ok = SUCCEEDED(hr) && arrivals.wait(1, &a1) && pullOne(h, buffer) && arrivals.wait(2, &a2) &&
                      pullOne(h, buffer);
            start.push_back(msSince(t0, t1));
            if (ok) {
                first.push_back(msSince(t1, std::max(a1, t1)));
                frame.push_back(msSince(a1, a2));
            }
            t0 = Clock::now();
            Pharnox_Stop(h);
            stop.push_back(msSince(t0, Clock::now()));

            arrivals.reset();
            t0 = Clock::now();
            hr = Pharnox_StartPushModeV4(h, &Arrivals::onFrame, &arrivals, nullptr, nullptr);
            t1 = Clock::now();
            ok = ok && SUCCEEDED(hr) && arrivals.wait(1, &a1);
            if (ok) {
                pushStart.push_back(msSince(t0, t1));
                pushFirst.push_back(msSince(t1, std::max(a1, t1)));
            }
            Pharnox_Stop(h);
            t0 = Clock::now();
            Pharnox_Close(h);
            close.push_back(msSince(t0, Clock::now()));
            if (!ok) {
                state.SkipWithError("no frame after the start");
                return;
            }
        }
    }
    const double startMs = median(start);
    state.SetIterationTime(startMs / 1000.0);
    state.counters["open_ms"] = median(open);
    state.counters["start_ms"] = startMs;
    state.counters["first_ms"] = median(first);
    state.counters["frame_ms"] = median(frame);
    state.counters["stop_ms"] = median(stop);
    state.counters["push_start_ms"] = median(pushStart);
    state.counters["push_first_ms"] = median(pushFirst);
    state.counters["close_ms"] = median(close);
    const double copy = bench::memcpySeconds(bytes) * 1000.0;
    state.counters["memcpy_ms"] = copy;
    state.counters["x_memcpy"] = startMs / copy;
}

void Cycles(benchmark::State& state, const Model& model)
{
    const std::string id = Fleet::get().id(model);
    if (id.empty()) {
        state.SkipWithError("camera not listed");
        return;
    }
    const bool mono = isMono(id);
    const unsigned cycles = envCount("PHARNOX_START_CYCLES", bench::smokeRun() ? 1 : 100);
    HPharnox h = Pharnox_Open(id.c_str());
    if (h == nullptr) {
        state.SkipWithError("open failed");
        return;
    }
    holdExposure(h);
    const size_t bytes = outputBytes(h, mono);
    std::vector<uint8_t> buffer(bytes * 8 / (mono ? 1 : 3) + 65536);
    Arrivals arrivals;
    std::vector<double> cycle;
    double rssFirst = 0, rssLast = 0, heapFirst = 0, heapLast = 0;
    for (auto _ : state) {
        for (unsigned i = 0; i < cycles; ++i) {
            arrivals.reset();
            const auto t0 = Clock::now();
            Clock::time_point a1;
            const bool ok = SUCCEEDED(Pharnox_StartPullModeWithCallback(h, &Arrivals::onEvent, &arrivals)) &&
                            arrivals.wait(1, &a1) && pullOne(h, buffer);
            Pharnox_Stop(h);
            cycle.push_back(msSince(t0, Clock::now()));
            if (!ok) {
                state.SkipWithError("no frame after the start");
                break;
            }
            (i == 0 ? rssFirst : rssLast) = residentMB();
            (i == 0 ? heapFirst : heapLast) = heapInUseMB();
        }
    }
    Pharnox_Close(h);
    const double cycleMs = median(cycle);
    state.SetIterationTime(cycleMs / 1000.0);
    state.counters["cycles"] = double(cycle.size());
    state.counters["cycle_ms"] = cycleMs;
    state.counters["rss_first_MB"] = rssFirst;
    state.counters["rss_last_MB"] = rssLast;
    state.counters["rss_growth_pct"] = rssFirst > 0 ? (rssLast - rssFirst) * 100.0 / rssFirst : 0;
    state.counters["heap_growth_MB"] = heapLast - heapFirst;
    state.counters["mapped_MB"] = double(plat::mappedBlockBytes()) / (1024.0 * 1024.0);
    const double copy = bench::memcpySeconds(bytes) * 1000.0;
    state.counters["memcpy_ms"] = copy;
    state.counters["x_memcpy"] = cycleMs / copy;
}

// One plug-in session over the camera with this serial number: Initialize,
// two snaps, Shutdown; the snaps' results (0: an image) and the times.
std::string pluginErrorText(const MMPharNox& device, int code)
{
    std::vector<char> text(MM::MaxStrLength, '\0');
    device.GetErrorText(code, text.data());
    return text.data();
}

struct PluginTimes {
    double init = 0, firstSnap = 0, snap = 0, exposure = 0;
    int initResult = -1, firstResult = -1, secondResult = -1;
    std::string error;
};
PluginTimes pluginSession(const std::string& serial)
{
    PluginTimes t;
    sim::TestCore core(16);
    MMPharNox device;
    device.SetCallback(&core);
    device.SetLabel("Cam");
    if (device.SetProperty("Camera ID", serial.c_str()) != 0) {
        t.error = "camera not offered";
        return t;
    }
    auto t0 = Clock::now();
    t.initResult = device.Initialize();
    t.init = msSince(t0, Clock::now());
    if (t.initResult != 0) {
        t.error = pluginErrorText(device, t.initResult);
        return t;
    }
    t.exposure = device.GetExposure();
    t0 = Clock::now();
    t.firstResult = device.SnapImage();
    t.firstSnap = msSince(t0, Clock::now());
    t0 = Clock::now();
    t.secondResult = device.SnapImage();
    t.snap = msSince(t0, Clock::now());
    if (t.firstResult != 0 || t.secondResult != 0)
        t.error = pluginErrorText(device, t.firstResult != 0 ? t.firstResult : t.secondResult);
    device.Shutdown();
    return t;
}

void Plugin(benchmark::State& state, const Model& model)
{
    if (Fleet::get().id(model).empty()) {
        state.SkipWithError("camera not listed");
        return;
    }
    std::string serial;
    for (const CameraListEntry& entry : listCameras())
        if (std::string(entry.device.displayname).find(model.display) != std::string::npos)
            serial = entry.cameraId;
    PluginTimes t;
    for (auto _ : state) {
        // The first session only warms the simulator up (it draws its scene
        // once for the settings the plug-in gives it); the second is
        // measured.
        pluginSession(serial);
        t = pluginSession(serial);
    }
    state.counters["init_ms"] = t.init;
    state.counters["first_snap_ms"] = t.firstSnap;
    state.counters["snap_ms"] = t.snap;
    state.counters["exposure_ms"] = t.exposure;
    if (!t.error.empty()) {
        std::fprintf(stderr, "plug-in: %s (Initialize %.0f ms, snaps %.0f and %.0f ms, exposure %.0f ms)\n",
                     t.error.c_str(), t.init, t.firstSnap, t.snap, t.exposure);
        state.SkipWithError("plug-in session failed");
        return;
    }
    state.SetIterationTime(t.firstSnap / 1000.0);
    const double copy = bench::memcpySeconds(size_t(5440) * 3648 * 4) * 1000.0;
    state.counters["memcpy_ms"] = copy;
    state.counters["x_memcpy"] = t.firstSnap / copy;
}

int registerAll()
{
    for (const Model& m : kModels)
        benchmark::RegisterBenchmark((std::string("StartStop/") + m.name).c_str(),
                                     [&m](benchmark::State& s) { StartStop(s, m); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    for (const Model& m : kModels)
        benchmark::RegisterBenchmark((std::string("Cycles/") + m.name).c_str(),
                                     [&m](benchmark::State& s) { Cycles(s, m); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Plugin/TAMRIKCV3", [](benchmark::State& s) { Plugin(s, kModels[0]); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    return 0;
}
const int registered = registerAll();

}  // namespace
}  // namespace pharnox
