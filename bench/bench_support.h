// What every benchmark here shares: the processor switches the library's
// start-up turns on (set by the shared main before any benchmark runs, so
// kernels take the paths an application gets), and the memcpy yardstick
// each measurement is reported against ("x_memcpy": time per iteration
// over the time of one memcpy of the same bytes).
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>

namespace pharnox::bench {

// As start-up does: the logical processor count (which sizes the pipeline's
// worker bands) and the SIMD-allowed and IPP-allowed bits of LogFlags.
void applyStartupSwitches();

// Seconds of one memcpy of `bytes` between two aligned buffers, the best of
// several runs; measured once per size in a process.
double memcpySeconds(std::size_t bytes);

// Counter "x_memcpy" from the seconds all iterations took, and the bytes
// processed.
void reportMemcpyRatio(benchmark::State& state, double totalSeconds, std::size_t bytes);

// Runs body once untimed (caches, page tables and work buffers warm up),
// then once per iteration on the steady clock, and reports as
// reportMemcpyRatio.
template <typename Body> void runTimed(benchmark::State& state, std::size_t bytes, Body body)
{
    body();
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        body();
        benchmark::ClobberMemory();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    reportMemcpyRatio(state, total, bytes);
}

// A benchmark body of its own for the yardstick: one memcpy of `bytes` per
// iteration, with the bytes processed.
void memcpyFrames(benchmark::State& state, std::size_t bytes);

}  // namespace pharnox::bench
