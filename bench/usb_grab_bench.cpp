// Frame reading from the simulated bus: one 4 MiB frame per iteration read
// through UsbGrabFrame with four block reads in flight, beside a plain memcpy
// of the same bytes. Both report bytes per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "platform/sync.h"
#include "platform/usb_backend.h"
#include "sdk/model_registry.h"
#include "sdk/open_device_table.h"
#include "sim/usb/usb_bus.h"
#include "usb/cusb.h"
#include "usb/usb_device_opener.h"

namespace pharnox {
namespace {

// Puts a simulated bus behind the process-wide USB hooks, opens a camera on it and alternates
// untimed queueing of a frame with a timed read into a second buffer. The hooks are set before the
// camera is opened and put back after it is gone. The memcpy benchmark moves the same byte count
// as a yardstick.
constexpr uint32_t kFrameBytes = 2048 * 2048;

void UsbGrabFrameFromSimBus(benchmark::State& state)
{
    plat::setUsbRealDevicesEnabledForTest(false);
    sim::UsbBus bus(plat::usbHostServices());
    plat::setUsbSimBackendForTest(&bus);
    createOpenDeviceTable();
    // From here to the matching brace a scope of its own destroys cam before the device table and
    // the simulated backend it was opened through are taken down.
    installDeviceOpener(openUsbDeviceForTable);
    {
        sim::VirtualCamera* device = bus.attach("TAMRIKCV5");
        const ModelEntry* entry = device != nullptr ? modelRegistry().findByProductId(device->productId()) : nullptr;
        if (entry == nullptr) {
            state.SkipWithError("no simulated camera");
        } else {
            CurrentMode mode{0};
            CUsb cam(&mode, 1, &entry->v2, nullptr, device->path().c_str());
            if (cam.bOpenUSB(true) != 0) {
                state.SkipWithError("open failed");
            } else {
                cam.setOpenStatus(0);
                device->setPacing(sim::Pacing::Free);
                std::vector<uint8_t> frame(kFrameBytes);
                // The byte pattern repeats every 256 bytes: i = 37 gives 259, stored as 3.
                for (uint32_t i = 0; i < kFrameBytes; ++i)
                    frame[i] = uint8_t(i * 7);
                std::vector<uint8_t> out(kFrameBytes);
                plat::Event wake(plat::Event::Reset::Manual);
                for (auto _ : state) {
                    // Queueing stays off the clock, so only the read is measured.
                    state.PauseTiming();
                    device->queueFrame(frame);
                    state.ResumeTiming();
                    const int r = cam.UsbGrabFrame(out.data(), &wake, kFrameBytes, 5000);
                    if (r != kGrabFrame) {
                        state.SkipWithError("frame not read");
                        // SkipWithError does not leave the loop by itself.
                        break;
                    }
                    benchmark::DoNotOptimize(out.data());
                }
                state.SetBytesProcessed(int64_t(state.iterations()) * kFrameBytes);
            }
        }
    }
    installDeviceOpener({});
    destroyOpenDeviceTable();
    // The backend pointer is cleared while bus still exists, as bus is a local that dies on
    // return.
    plat::setUsbSimBackendForTest(nullptr);
    plat::setUsbRealDevicesEnabledForTest(true);
}
// Wall time, so that waiting inside the read counts towards the rate.
BENCHMARK(UsbGrabFrameFromSimBus)->Unit(benchmark::kMillisecond)->UseRealTime();

void MemcpySameBytes(benchmark::State& state)
{
    bench::memcpyFrames(state, kFrameBytes);
}
BENCHMARK(MemcpySameBytes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pharnox
