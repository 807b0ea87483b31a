// What every benchmark here shares: the processor switches the library's
// start-up turns on (set by the shared main before any benchmark runs, so
// kernels take the paths an application gets), the memcpy yardstick each
// measurement is reported against ("x_memcpy"), and the rendered scene the
// image kernels work on. The shared main exits with 1 when a benchmark
// reported an error.
//
// Frame kernels are measured in rounds: each round times one memcpy of the
// yardstick's bytes and then the kernel, back to back, so both see the same
// load on a shared machine; the figures are the medians over the rounds.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace pharnox::bench {

// As start-up does: the logical processor count (which sizes the pipeline's
// worker bands) and the SIMD-allowed and IPP-allowed bits of LogFlags.
void applyStartupSwitches();

// Seconds of one memcpy of `bytes` between two aligned buffers, the best of
// several runs; measured once per size in a process.
double memcpySeconds(std::size_t bytes);

// Counter "x_memcpy" from the seconds all iterations took, and the bytes
// processed (the yardstick measured once per process: for benchmarks that
// are not frame kernels).
void reportMemcpyRatio(benchmark::State& state, double totalSeconds, std::size_t bytes);

// A smoke run (PHARNOX_BENCH_SMOKE=1, as CI runs every benchmark): each
// benchmark does the least work it accepts (one round, one iteration, one
// start or cycle), only to show that it builds, runs and reports no error;
// its figures mean nothing. The shared main then sets the minimum measuring
// time to 0, so that benchmarks without their own run one iteration.
bool smokeRun();

// Rounds per measurement: 21, 1 in a smoke run.
inline constexpr int kRounds = 21;
int rounds();

// A benchmark's own minimum measuring time: seconds, or the least Google
// Benchmark accepts (one iteration) in a smoke run.
double minTime(double seconds);
// A benchmark's own iteration count: n, or 1 in a smoke run.
int64_t iterations(int64_t n);

// Runs body once untimed (caches, page tables and work buffers warm up), then
// rounds() rounds of: prepare() untimed, a memcpy of `bytes` timed, body()
// timed; a smoke run skips the warm-up. Reports the median body time as the iteration time (for benchmarks
// with UseManualTime) and the counters "ms" (median body), "memcpy_ms"
// (median memcpy) and "x_memcpy" (median of each round's body over memcpy).
void runRounds(benchmark::State& state, std::size_t bytes, const std::function<void()>& body,
               const std::function<void()>& prepare);

template <typename Body> void runTimed(benchmark::State& state, std::size_t bytes, Body body)
{
    runRounds(state, bytes, std::function<void()>(body), [] {});
}

// A frame kernel's registration: one iteration of rounds() rounds, reported in
// milliseconds by its median.
#define PHARNOX_FRAME_BENCHMARK(fn) BENCHMARK(fn)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)

// A rendered colour scene, independent of any sample grid: smooth colour
// ramps, solid discs with sharp rims, rings whose spacing shrinks towards
// their centre, fine bars and blocks of small text-like detail, with a
// little sensor noise. Values 0 .. 2^bitdepth - 1.
// The scene as a Bayer mosaic of phase RGGB, width x height samples.
template <typename T> std::vector<T> bayerScene(int width, int height, int bitdepth);
// The scene as an image of comp samples (R, G, B and a fourth of 0) per
// pixel at the kernel row pitch (rows padded to 4 bytes).
template <typename T> std::vector<T> colourScene(int width, int height, int comp, int bitdepth);

// count samples drawn evenly from 0 .. maxValue, the same for a seed.
template <typename T> std::vector<T> randomSamples(std::size_t count, uint32_t maxValue, uint32_t seed)
{
    std::vector<T> v(count);
    std::mt19937 rng(seed);
    for (auto& x : v)
        x = T(rng() % (maxValue + 1));
    return v;
}


// A benchmark body of its own for the yardstick: one memcpy of `bytes` per
// iteration, with the bytes processed.
void memcpyFrames(benchmark::State& state, std::size_t bytes);

}  // namespace pharnox::bench
