// PCIe register channel and stream channel against the simulated card: one
// register read (request, acknowledge poll, answer), the download of a
// 256 KiB zipped camera description in 1 KiB pieces, and the read of whole
// 4096x3000 RAW8 frames from the stream channel (the card writes only a
// header into each, as DMA would fill the rest), each against a memcpy of
// the bytes it moves ("x_memcpy"; the aim for the frames is at most 1.5).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "genicam/pcie_base.h"
#include "genicam/pcie_mngr.h"
#include "platform/device_files.h"
#include "sim/pcie/pcie_card.h"

namespace pharnox {
namespace {

using sim::pcie::CardSpec;
using sim::pcie::SimPcieBus;

// A card on its own bus, installed as the device-file back end.
struct Card {
    explicit Card(const CardSpec& spec)
    {
        bus.addCard(sim::pcie::cardPath(0), spec);
        plat::setDeviceFileBackendForTest(&bus);
        uint32_t error = 0;
        base = std::make_shared<PciBase>("bench", sim::pcie::cardPath(0),
                                         plat::openDeviceFile(sim::pcie::cardPath(0) + "\\user", &error));
    }
    ~Card() { plat::setDeviceFileBackendForTest(nullptr); }
    SimPcieBus bus;
    std::shared_ptr<PciBase> base;
};

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void RegisterRead(benchmark::State& state)
{
    Card card{CardSpec{}};
    uint32_t value = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (FAILED(card.base->ReadPort(0x2004, &value, sizeof value, kPciTimeoutMs))) {
            state.SkipWithError("read failed");
            return;
        }
        benchmark::DoNotOptimize(value);
    }
    bench::reportMemcpyRatio(state, seconds(std::chrono::steady_clock::now() - start), sizeof value);
}
BENCHMARK(RegisterRead)->Unit(benchmark::kMicrosecond);

void DescriptionDownload(benchmark::State& state)
{
    CardSpec spec;
    spec.model = "PNX-BENCH";
    // A 256 KiB document: the download and unpacking are measured, whatever
    // the parser then makes of it.
    spec.xml = std::string("<?xml version=\"1.0\"?><!--") + std::string(256 * 1024, 'x') + "-->";
    Card card{spec};
    const size_t bytes = spec.xml.size();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        PciCam cam(card.base);
        benchmark::DoNotOptimize(cam.model());
    }
    bench::reportMemcpyRatio(state, seconds(std::chrono::steady_clock::now() - start), bytes);
}
BENCHMARK(DescriptionDownload)->Unit(benchmark::kMillisecond);

void StreamFrames(benchmark::State& state)
{
    constexpr uint32_t kWidth = 4096;
    constexpr uint32_t kHeight = 3000;
    CardSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    Card card{spec};
    uint32_t error = 0;
    auto stream = plat::openDeviceFile(sim::pcie::cardPath(0) + "\\c2h_0", &error);
    if (!stream || FAILED(card.base->WriteFPGA(14))) {
        state.SkipWithError("stream did not start");
        return;
    }
    const size_t bytes = size_t(kWidth) * kHeight;
    std::vector<uint8_t> frame(bytes + 8192);
    bench::runTimed(state, bytes, [&] {
        const plat::FileIo io = stream->read(frame.data(), frame.size());
        benchmark::DoNotOptimize(io.bytes);
    });
    state.SetBytesProcessed(int64_t(bytes) * bench::rounds());
    (void)card.base->WriteFPGA(12);
}
PHARNOX_FRAME_BENCHMARK(StreamFrames);

}  // namespace
}  // namespace pharnox
