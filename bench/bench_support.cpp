// The shared part of the benchmarks: start-up's processor switches, the
// memcpy yardstick, and the main every benchmark program runs.
#include "bench/bench_support.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/aligned_buffer.h"
#include "platform/sysinfo.h"
#include "sdk/log.h"
#include "sdk/process_facts.h"

namespace pharnox::bench {

namespace {

plat::AlignedBuffer filledBuffer(std::size_t bytes, uint8_t seed)
{
    plat::AlignedBuffer b(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        b.data()[i] = uint8_t(i * 31 + seed);
    return b;
}

}  // namespace

void applyStartupSwitches()
{
    ProcessorCount = plat::systemInfo().logicalProcessorCount();
    updateLogFlags(kFlagSimdAllowed | kFlagIppAllowed, 0);
}

double memcpySeconds(std::size_t bytes)
{
    static std::map<std::size_t, double> measured;
    const auto it = measured.find(bytes);
    if (it != measured.end())
        return it->second;
    plat::AlignedBuffer src = filledBuffer(bytes, 1);
    plat::AlignedBuffer dst = filledBuffer(bytes, 2);
    double best = 1e9;
    for (int i = 0; i < 10; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    measured.emplace(bytes, best);
    return best;
}

void reportMemcpyRatio(benchmark::State& state, double totalSeconds, std::size_t bytes)
{
    if (state.iterations() == 0)
        return;
    state.counters["x_memcpy"] = totalSeconds / double(state.iterations()) / memcpySeconds(bytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void memcpyFrames(benchmark::State& state, std::size_t bytes)
{
    plat::AlignedBuffer src = filledBuffer(bytes, 1);
    plat::AlignedBuffer dst = filledBuffer(bytes, 2);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

}  // namespace pharnox::bench

int main(int argc, char** argv)
{
    pharnox::bench::applyStartupSwitches();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
