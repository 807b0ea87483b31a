// The shared part of the benchmarks: start-up's processor switches, the
// memcpy yardstick, and the main every benchmark program runs.
#include "bench/bench_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "imaging/pixel_format.h"
#include "platform/aligned_buffer.h"
#include "platform/sysinfo.h"
#include "sdk/global_settings.h"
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

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double secondsOf(const std::function<void()>& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The yardstick's buffers, one pair per size, kept for the process.
struct CopyPair {
    plat::AlignedBuffer src, dst;
};
CopyPair& copyPair(std::size_t bytes)
{
    static std::map<std::size_t, std::unique_ptr<CopyPair>> pairs;
    auto& p = pairs[bytes];
    if (!p)
        p = std::make_unique<CopyPair>(CopyPair{filledBuffer(bytes, 1), filledBuffer(bytes, 2)});
    return *p;
}

// 0..1 colour of the scene at (x, y) of a width x height frame.
void sceneColour(int x, int y, int width, int height, double rgb[3])
{
    const double u = double(x) / width, v = double(y) / height;
    rgb[0] = 0.15 + 0.7 * u;
    rgb[1] = 0.2 + 0.6 * v;
    rgb[2] = 0.85 - 0.35 * (u + v);
    // Rings around a point in the upper left: spacing falls with the radius
    // squared, so every frequency up to the pixel pitch appears.
    const double rx = x - width * 0.25, ry = y - height * 0.3;
    const double r2 = rx * rx + ry * ry, ring = height * 0.22;
    if (r2 < ring * ring && (int64_t(r2 / 400.0) & 1)) {
        rgb[0] *= 0.3, rgb[1] *= 0.3, rgb[2] *= 0.3;
    }
    // Solid discs of strong colours.
    static constexpr double kDiscs[5][6] = {
        {0.62, 0.25, 0.09, 0.9, 0.1, 0.1}, {0.75, 0.3, 0.07, 0.1, 0.8, 0.2}, {0.88, 0.28, 0.1, 0.15, 0.2, 0.9},
        {0.6, 0.7, 0.12, 0.95, 0.9, 0.2},  {0.82, 0.72, 0.08, 0.9, 0.4, 0.8}};
    for (const auto& d : kDiscs) {
        const double dx = x - d[0] * width, dy = y - d[1] * height, r = d[2] * height;
        if (dx * dx + dy * dy < r * r) {
            rgb[0] = d[3], rgb[1] = d[4], rgb[2] = d[5];
        }
    }
    // Bars of falling width along the bottom, and text-like blocks above them.
    if (v > 0.85) {
        const int period = 2 + (x * 14 / width);
        if ((x / period) & 1)
            rgb[0] = rgb[1] = rgb[2] = 0.05;
        else
            rgb[0] = rgb[1] = rgb[2] = 0.95;
    } else if (v > 0.55 && u < 0.45) {
        const uint32_t cell = uint32_t(x / 3) * 2654435761u ^ uint32_t(y / 4) * 40503u;
        if ((y / 4) % 5 != 4 && (cell >> 13) % 3 == 0)
            rgb[0] = rgb[1] = rgb[2] = 0.08;
    }
}

// A 0..1 scene value to a sample with about 1 % sensor noise.
struct Sensor {
    double max;
    uint32_t noise;
    template <typename T> T sample(double v)
    {
        noise = noise * 1664525u + 1013904223u;
        const double n = (double(noise >> 24) - 127.5) / 127.5 * 0.01;
        return T(std::clamp(v + n, 0.0, 1.0) * max + 0.5);
    }
};

}  // namespace

template <typename T> std::vector<T> bayerScene(int width, int height, int bitdepth)
{
    std::vector<T> raw(std::size_t(width) * std::size_t(height));
    Sensor sensor{double((1 << bitdepth) - 1), 12345};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double rgb[3];
            sceneColour(x, y, width, height, rgb);
            // RGGB: red at even rows and columns, blue at odd ones.
            const int c = (y & 1) == 0 ? ((x & 1) == 0 ? 0 : 1) : ((x & 1) == 0 ? 1 : 2);
            raw[std::size_t(y) * std::size_t(width) + std::size_t(x)] = sensor.sample<T>(rgb[c]);
        }
    return raw;
}

template <typename T> std::vector<T> colourScene(int width, int height, int comp, int bitdepth)
{
    const std::size_t pitch = imageRowPitch(width, comp, int(sizeof(T))) / sizeof(T);
    std::vector<T> image(pitch * std::size_t(height), 0);
    Sensor sensor{double((1 << bitdepth) - 1), 54321};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double rgb[3];
            sceneColour(x, y, width, height, rgb);
            T* p = image.data() + std::size_t(y) * pitch + std::size_t(x) * std::size_t(comp);
            for (int c = 0; c < std::min(comp, 3); ++c)
                p[c] = sensor.sample<T>(rgb[c]);
        }
    return image;
}

template std::vector<uint8_t> bayerScene<uint8_t>(int, int, int);
template std::vector<uint16_t> bayerScene<uint16_t>(int, int, int);
template std::vector<uint8_t> colourScene<uint8_t>(int, int, int, int);
template std::vector<uint16_t> colourScene<uint16_t>(int, int, int, int);

void runRounds(benchmark::State& state, std::size_t bytes, const std::function<void()>& body,
               const std::function<void()>& prepare)
{
    CopyPair& copy = copyPair(bytes);
    const std::function<void()> memcpyOnce = [&] {
        std::memcpy(copy.dst.data(), copy.src.data(), bytes);
        benchmark::DoNotOptimize(copy.dst.data());
    };
    if (!smokeRun()) {
        prepare();
        body();
    }
    std::vector<double> bodies, copies, ratios;
    for (auto _ : state) {
        for (int r = 0; r < rounds(); ++r) {
            prepare();
            const double c = secondsOf(memcpyOnce);
            const double b = secondsOf(body);
            copies.push_back(c);
            bodies.push_back(b);
            ratios.push_back(b / c);
        }
        state.SetIterationTime(median(bodies));
    }
    if (bodies.empty())
        return;
    state.counters["ms"] = median(bodies) * 1000;
    state.counters["memcpy_ms"] = median(copies) * 1000;
    state.counters["x_memcpy"] = median(ratios);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

bool smokeRun()
{
    static const bool smoke = [] {
        const char* v = std::getenv("PHARNOX_BENCH_SMOKE");
        return v != nullptr && v[0] != '\0' && std::strcmp(v, "0") != 0;
    }();
    return smoke;
}

int rounds()
{
    return smokeRun() ? 1 : kRounds;
}

double minTime(double seconds)
{
    // Google Benchmark takes no 0 here; anything shorter than one iteration
    // stops after the first.
    return smokeRun() ? 1e-9 : seconds;
}

int64_t iterations(int64_t n)
{
    return smokeRun() ? 1 : n;
}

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

namespace {

// The display reporter the command line asks for, noting every run that
// reported an error (SkipWithError): such a benchmark measured nothing, and
// its program must fail rather than print one line among the figures.
class ErrorNotingReporter : public benchmark::BenchmarkReporter {
public:
    ErrorNotingReporter() : display_(benchmark::CreateDefaultDisplayReporter()) {}

    bool ReportContext(const Context& context) override { return display_->ReportContext(context); }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            failed_ = failed_ || run.error_occurred;
        display_->ReportRuns(runs);
    }
    void Finalize() override { display_->Finalize(); }
    bool failed() const { return failed_; }

private:
    benchmark::BenchmarkReporter* display_;   // the library keeps it for the process
    bool failed_ = false;
};

}  // namespace

// Exits with 1 when a benchmark reported an error.
int main(int argc, char** argv)
{
    pharnox::bench::applyStartupSwitches();
    // A smoke run: the least measuring time, ahead of the command line's own
    // flags, which win.
    std::vector<char*> args(argv, argv + argc);
    char smokeTime[] = "--benchmark_min_time=0";
    if (pharnox::bench::smokeRun())
        args.insert(args.begin() + 1, smokeTime);
    int count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    ErrorNotingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.failed() ? 1 : 0;
}
