// The simulated bus: attaching devices, listing and opening them, the open
// handle that forwards to a device, and the pacing thread.
#include "sim/usb/usb_bus.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace pharnox::sim {

namespace {

constexpr std::string_view kUsb2Suffix = "@usb2";

// The handle of an open virtual device.
class SimDevice final : public plat::UsbDevice {
public:
    explicit SimDevice(VirtualCamera& camera) : camera_(camera) {}
    ~SimDevice() override { camera_.closeHandle(); }

    uint32_t getDeviceDescriptor(plat::UsbDeviceDescriptor* out) override
    {
        if (!camera_.present())
            return plat::kErrorBadCommand;
        plat::UsbDeviceDescriptor d;
        d.bcdUsb = camera_.isUsb2() ? 0x0200 : 0x0300;
        d.maxPacketSize0 = camera_.isUsb2() ? 64 : 9;
        d.idVendor = camera_.profile().vendorId;
        d.idProduct = camera_.productId();
        d.bcdDevice = revision();
        d.numConfigurations = 1;
        *out = d;
        return plat::kErrorSuccess;
    }
    uint32_t setPipePolicy(uint8_t, plat::UsbPipePolicy, uint32_t) override
    {
        return camera_.present() ? plat::kErrorSuccess : plat::kErrorBadCommand;
    }
    uint32_t controlTransfer(const plat::UsbSetupPacket& setup, uint8_t* data, uint32_t* transferred) override
    {
        return camera_.controlTransfer(setup, data, transferred);
    }
    uint32_t readPipe(uint8_t pipe, uint8_t* buffer, uint32_t length, plat::UsbOverlapped* overlapped) override
    {
        return camera_.readPipe(pipe, buffer, length, overlapped);
    }
    uint32_t abortPipe(uint8_t pipe) override { return camera_.abortPipe(pipe); }
    uint32_t resetPipe(uint8_t pipe) override { return camera_.resetPipe(pipe); }
    uint32_t writePipe(uint8_t pipe, const uint8_t* data, uint32_t length, uint32_t* transferred) override
    {
        return camera_.writePipe(pipe, data, length, transferred);
    }

private:
    uint16_t revision() const { return camera_.revision(); }
    VirtualCamera& camera_;
};

}  // namespace

UsbBus::UsbBus(const plat::UsbHostServices& host) : host_(host), pacer_([this] { pacer(); }) {}

UsbBus::~UsbBus()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    pacer_.join();
}

void UsbBus::pacer()
{
    std::unique_lock lock(mutex_);
    while (!stop_) {
        bool waiting = false;
        for (auto& d : devices_)
            waiting = d->pump() || waiting;
        // Timed frames are checked every millisecond while reads wait for
        // them; otherwise the thread idles.
        wake_.wait_for(lock, std::chrono::milliseconds(waiting ? 1 : 20));
    }
}

VirtualCamera* UsbBus::attach(std::string_view modelText)
{
    // Options follow the model name, each behind '@': "usb2" the USB 2 twin,
    // "defects" / "defects3" a factory defect record (body version 4 or 3)
    // with its defective pixels, "cast" a warm light, "flat", "dark" and
    // "fpn" the calibration scenes, "badflash" an update flash whose every
    // read-back differs from what was written.
    const size_t at = modelText.find('@');
    std::string_view options = at == std::string_view::npos ? std::string_view() : modelText.substr(at + 1);
    modelText = modelText.substr(0, at);
    bool usb2 = false, cast = false, badFlash = false;
    char defects = 0;
    SceneVariant variant = SceneVariant::kStandard;
    while (at != std::string_view::npos) {
        const size_t next = options.find('@');
        const std::string_view item = options.substr(0, next);
        if (item == kUsb2Suffix.substr(1))
            usb2 = true;
        else if (item == "defects")
            defects = '4';
        else if (item == "defects3")
            defects = '3';
        else if (item == "cast")
            cast = true;
        else if (item == "flat")
            variant = SceneVariant::kShadedFlat;
        else if (item == "dark")
            variant = SceneVariant::kDarkHotPixels;
        else if (item == "fpn")
            variant = SceneVariant::kFixedOffsets;
        else if (item == "badflash")
            badFlash = true;
        else
            return nullptr;
        if (next == std::string_view::npos)
            break;
        options.remove_prefix(next + 1);
    }
    const DeviceProfile* profile = findDeviceProfile(modelText);
    if (profile == nullptr)
        return nullptr;
    std::lock_guard lock(mutex_);
    auto camera = std::make_unique<VirtualCamera>(host_, *profile, usb2, uint32_t(devices_.size()));
    if (defects != 0)
        camera->setFactoryDefects(defects);
    if (cast)
        camera->setLight(256, 200, 140);
    camera->setSceneVariant(variant);
    if (badFlash)
        camera->corruptFlashReadBacks(-1);
    devices_.push_back(std::move(camera));
    wake_.notify_all();
    return devices_.back().get();
}

std::string unknownSimItemsText(const std::vector<std::string>& unknown)
{
    std::string text = "PHARNOX_SIM: ";
    text += unknown.size() == 1 ? "unknown camera " : "unknown cameras ";
    for (size_t i = 0; i < unknown.size(); ++i) {
        text += i == 0 ? "\"" : ", \"";
        text += unknown[i];
        text += '"';
    }
    text += "; USB cameras: " + deviceProfileNames(false) +
            " (options after a name: @usb2 the USB 2 twin, @defects or @defects3 a factory defect record with "
            "defect lists, @cast a warm light, @flat a shaded flat field, @dark darkness with hot pixels, @fpn a "
            "grey with fixed offsets, @badflash an update flash that reads back wrong); USB accessories: " +
            deviceProfileNames(true) +
            "; network cameras: <profile>@net, the profile mono, colour, full, big or big4, optionally followed by "
            "-v1 .. -v5; GenTL and PCIe cameras: <name>@gentl, <name>@pcie, where a USB camera name gives that "
            "camera's sensor size and pixel formats and any other name a 64 x 64 (GenTL) or 64 x 48 (PCIe) colour "
            "camera";
    return text;
}

std::vector<std::string> UsbBus::attachList(std::string_view list)
{
    std::vector<std::string> unknown;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        std::string_view name = list.substr(0, comma);
        while (!name.empty() && name.front() == ' ')
            name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ')
            name.remove_suffix(1);
        // Network, GenTL and PCIe items belong to the simulators of those
        // transports.
        const bool elsewhere = name.ends_with("@net") || name.ends_with("@gentl") || name.ends_with("@pcie");
        if (!name.empty() && !elsewhere && attach(name) == nullptr)
            unknown.emplace_back(name);
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return unknown;
}

std::vector<VirtualCamera*> UsbBus::devices() const
{
    std::lock_guard lock(mutex_);
    std::vector<VirtualCamera*> out;
    for (auto& d : devices_)
        out.push_back(d.get());
    return out;
}

void UsbBus::enumerate(std::vector<std::string>* paths)
{
    // Boot loaders of cameras that restarted into them come up here, once
    // their start-up time has passed by the host's clock.
    for (VirtualCamera* d : devices()) {
        if (d->takeDueBootLoader(host_.steadyMs()))
            attach("BOOTLOADER");
    }
    for (VirtualCamera* d : devices()) {
        if (d->present())
            paths->push_back(d->path());
    }
}

bool UsbBus::owns(std::string_view path) const
{
    const size_t hash = path.rfind('#');
    return hash != std::string_view::npos && path.substr(hash + 1).starts_with("sim");
}

namespace {
// Device paths compare as Windows compares them: case does not matter.
bool samePath(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}
}  // namespace

uint32_t UsbBus::open(std::string_view path, std::unique_ptr<plat::UsbDevice>* out)
{
    for (VirtualCamera* d : devices()) {
        if (!samePath(d->path(), path))
            continue;
        const uint32_t error = d->openHandle();
        if (error != plat::kErrorSuccess)
            return error;
        *out = std::make_unique<SimDevice>(*d);
        return plat::kErrorSuccess;
    }
    return plat::kErrorFileNotFound;
}

}  // namespace pharnox::sim

namespace {
// The bus the library loaded; lives until the process ends, as the library
// does.
std::atomic<pharnox::sim::UsbBus*> loadedBus{nullptr};
}  // namespace

// The entry the device layer looks up after loading this library.
extern "C" __attribute__((visibility("default"))) pharnox::plat::UsbBackend* pharnox_sim_usb_bus(
    const pharnox::plat::UsbHostServices* host, const char* spec)
{
    if (host == nullptr || host->version < 1 || host->steadyMs == nullptr || host->completeRead == nullptr ||
        host->markPending == nullptr)
        return nullptr;
    try {
        static pharnox::sim::UsbBus* bus = new pharnox::sim::UsbBus(*host);
        loadedBus.store(bus);
        const std::vector<std::string> unknown =
            spec != nullptr ? bus->attachList(spec) : std::vector<std::string>{};
        if (!unknown.empty()) {
            // Standard error for whoever set the variable; the library's log
            // through the host for the record.
            const std::string text = pharnox::sim::unknownSimItemsText(unknown);
            std::fprintf(stderr, "%s\n", text.c_str());
            if (host->version >= 2 && host->report != nullptr)
                host->report(text.c_str());
        }
        return bus;
    } catch (...) {
        return nullptr;
    }
}

// For tests that reach the cameras through the public header alone: what
// the boards of the loaded bus found wrong in the host's programming, one
// line each ("<device path>: <fault>"), as much as fits into buffer (always
// terminated when size is not 0). Returns the full text's length.
extern "C" __attribute__((visibility("default"))) size_t pharnox_sim_usb_faults(char* buffer, size_t size)
{
    std::string text;
    try {
        if (pharnox::sim::UsbBus* bus = loadedBus.load()) {
            for (pharnox::sim::VirtualCamera* camera : bus->devices())
                for (const std::string& fault : camera->programmingFaults())
                    text += camera->path() + ": " + fault + "\n";
        }
    } catch (...) {
        text = "fault list not readable\n";
    }
    if (buffer != nullptr && size != 0) {
        const size_t n = std::min(size - 1, text.size());
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return text.size();
}

// For tests that reach the cameras through the public header alone: an edge
// on the trigger input of the loaded bus's camera whose device path is
// `path` (the camera id of its device record; case does not matter).
// Returns 1 when such a camera took the edge, else 0.
extern "C" __attribute__((visibility("default"))) int pharnox_sim_usb_external_edge(const char* path)
{
    try {
        pharnox::sim::UsbBus* bus = loadedBus.load();
        if (bus == nullptr || path == nullptr)
            return 0;
        for (pharnox::sim::VirtualCamera* camera : bus->devices()) {
            if (pharnox::sim::samePath(camera->path(), path)) {
                camera->externalTrigger();
                return 1;
            }
        }
    } catch (...) {
    }
    return 0;
}
