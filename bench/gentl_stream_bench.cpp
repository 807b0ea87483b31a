// GenTL stream hand-off: frames from the simulated producer through the
// stream engine into a real front queue and back, at 64x64 and 4096x3000
// RAW8. The producer writes only a header into each buffer (a grabber fills
// them by DMA), so what is measured is the engine's and the queue's work per
// frame: frames per second, CPU time per frame, and the wall time per frame
// against a memcpy of the frame ("x_memcpy"; the aim is below 0.1 for the
// large frame).
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <string>

#include "bench/bench_support.h"
#include "sim/gentl/gentl_sim.h"
#include "tests/genicam/gentl_host.h"
#include "tests/genicam/gentl_producers.h"

namespace pharnox {
namespace {

double cpuSeconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Waits of 100 ms for the next frame before the run is given up.
constexpr int kFrameWaits = 100;

void GentlHandOff(benchmark::State& state)
{
    const auto width = uint32_t(state.range(0));
    const auto height = uint32_t(state.range(1));
    test::ProducerDir dir;
    const std::string path = dir.install("full", "bench.cti");
    test::Producer sim(path);
    sim->addInterface("if0", "CXP");
    // A model name per size: the model table keys models by name.
    sim->addDevice("if0", test::camSpec("d0", "BENCH" + std::to_string(width), "SN1"));
    sim->poke(sim::GentlPortKind::Remote, "d0", 0x2004,
              {uint8_t(width), uint8_t(width >> 8), 0, 0, uint8_t(height), uint8_t(height >> 8), 0, 0});
    {
        test::ControlledCamera camera;
        if (!camera.open(path, "d0")) {
            state.SkipWithError("no camera");
            return;
        }
        test::Host& host = camera.host();
        const uint32_t bytes = host.queue().slots()[0].size;
        CtiEng eng(camera.cam(), host, host.queue().slots(), 4);
        if (eng.status() != S_OK) {
            state.SkipWithError("engine did not start");
            return;
        }
        eng.run();
        const double cpuStart = cpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        for (auto _ : state) {
            // The producer fills a queued buffer at once: ten seconds
            // without a frame is a fault, not a slow machine.
            FrontBuffer* node = host.queue().PopReady();
            for (int waits = 0; node == nullptr && waits < kFrameWaits; ++waits) {
                host.queue().readyEvent().wait(100);
                node = host.queue().PopReady();
            }
            if (node == nullptr) {
                state.SkipWithError("no frame");
                break;
            }
            camera.recycle(eng, node);
        }
        if (state.error_occurred())
            return;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        const double frames = double(state.iterations());
        state.counters["frames_per_s"] = frames / wall;
        state.counters["cpu_us_per_frame"] = (cpuSeconds() - cpuStart) * 1e6 / frames;
        bench::reportMemcpyRatio(state, wall, std::min<size_t>(bytes, size_t(width) * height));
    }
}
BENCHMARK(GentlHandOff)->Args({64, 64})->Args({4096, 3000})->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace pharnox
