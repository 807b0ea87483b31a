// The firmware update flow over the camera object's interfaces.
#include "usb/fw_update.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/win_error.h"
#include "sdk/log.h"
#include "usb/cusb.h"
#include "usb/flash_program.h"
#include "usb/fw_package.h"

namespace pharnox {

namespace {

// Writes the images of a firmware package to one camera and checks what was written where the
// route allows it. fwUpdate reads the package, opens the camera and hands both to an UpdateRun,
// which checks model and hardware, then writes sensor, FPGA and firmware in that order. Flash
// images go out block by block through fwWriteVerifiedBlock, while some packages use the
// programming engine or whole-image transfers instead. On the boot-loader route the camera object
// is closed and replaced midway, so cam_, update_ and bootLoader_ must change together. All steps
// feed one Progress, and the object held at the end is closed by the destructor.
constexpr char kTag[] = "fw_Update";

// Targets of the update primitives.
constexpr uint32_t kTargetSensor = 0;
// The FPGA image and the firmware image both go to this target; fw_SetMode(1) is set before the
// FPGA image and fw_SetMode(0) after it.
constexpr uint32_t kTargetFlash = 255;
constexpr uint32_t kTargetProgramming = 4;  // the programming engine's "write the image" action

// A negative value of this option is itself the failure code of the open, and is returned to the
// caller as such.
constexpr uint32_t kOptionOpenStatus = 59;
constexpr unsigned kFlagNetworkFirst = 45;
constexpr unsigned kFlagNetworkLast = 48;
// USB 3.2 cameras take their firmware through the boot loader.
constexpr unsigned kFlagUsb32 = 58;
constexpr unsigned kFlagUsb32OverUsb30 = 59;

constexpr uint32_t kSectorBytes = 0x10000;
// A USB camera addresses its flash with a 16-bit index in 256-byte units and
// erases 8-bit sector numbers of 64 KiB: 16 MiB either way.
constexpr uint32_t kUsbImageLimit = 16u << 20;

constexpr int kWriteAttempts = 5;
constexpr uint32_t kStepMs = 10;
// Applies to each write attempt on its own, not to the whole block or image.
constexpr int64_t kBusyLimitMs = 5000;
constexpr uint32_t kBootLoaderSettleMs = 100;
constexpr uint32_t kRebootMs = 2000;
constexpr uint32_t kReloadSeconds = 60;
constexpr uint32_t kSecondMs = 1000;
constexpr int64_t kBootLoaderWaitMs = 10000;
constexpr double kBootLoaderShare = 5;
// Up to 10 points for erasing and 58 for writing, or all 68 through the programming engine. With
// every image absent the steps give 10 + 68 + 20 = 98, and finish() supplies the rest.
constexpr double kFpgaShare = 68;

constexpr uint16_t kLedBlinkSlow = 1500;
constexpr uint16_t kLedBlinkFast = 500;

const HRESULT kReadBackDiffers = plat::hresultFromWin32(plat::kErrorCrc);
const HRESULT kBootLoaderMissing = plat::hresultFromWin32(plat::kErrorGenFailure);

// The update's one percentage: every step adds its share, every report
// passes the whole part, capped at 100.
class Progress {
    // Shares added in many small steps sum to a hair below their whole.
    static constexpr double kRoundingSlack = 1e-6;

public:
    Progress(PharnoxProgressCallback fn, void* ctx) : fn_(fn), ctx_(ctx) {}
    void set(double value)
    {
        value_ = value;
        report();
    }
    void add(double share)
    {
        value_ += share;
        report();
    }
    void finish()
    {
        // A sum at or past 100 was already reported as 100 through the cap, so it is not sent
        // again.
        if (value_ < 100)
            set(100);
    }
    void report() const
    {
        // Ten additions of 0.1 give 0.9999999999999999, which would floor to 0; the slack lifts it
        // to 1.
        if (fn_ != nullptr)
            fn_(int32_t(std::min(100.0, std::floor(value_ + kRoundingSlack))), ctx_);
    }

private:
    PharnoxProgressCallback fn_;
    void* ctx_;
    double value_ = 0;
};

// A boot-loader device's id: the fixed vendor and product ids in its path.
bool isBootLoaderId(const std::string& id)
{
    unsigned short vid = 0, pid = 0;
    // sscanf matches literal text by case, so the prefix is tried in both spellings. The hex
    // digits themselves may be in either case.
    const bool read = std::sscanf(id.c_str(), "\\\\?\\usb#vid_%04hx&pid_%04hx", &vid, &pid) == 2 ||
                      std::sscanf(id.c_str(), "\\\\?\\USB#VID_%04hx&PID_%04hx", &vid, &pid) == 2;
    return read && vid == kBootLoaderVid && pid == kBootLoaderPid;
}

std::vector<std::string> bootLoaderIds(const FwUpdateHost& host)
{
    std::vector<std::string> ids = host.listDevices();
    std::erase_if(ids, [](const std::string& id) { return !isBootLoaderId(id); });
    return ids;
}

template <typename I>
I* interfaceOf(ICam* cam, const GUID& iid)
{
    // Null when the object lacks the interface; every caller here tests for it.
    void* out = nullptr;
    return SUCCEEDED(cam->QueryInterface(iid, &out)) ? static_cast<I*>(out) : nullptr;
}

// The model name without its first space and its first "(USB2.0)" and
// "(USB3.0)", as package model lists write it.
std::string packageModelName(std::string name)
{
    // "AB 12(USB3.0)" becomes "AB12". Only the first space goes, and package fields cannot contain
    // spaces, so a name with a second space can match only "*".
    for (const char* part : {" ", "(USB2.0)", "(USB3.0)"}) {
        const size_t at = name.find(part);
        if (at != std::string::npos)
            name.erase(at, std::strlen(part));
    }
    return name;
}

// One update on one camera object (replaced by the boot-loader device when
// the firmware goes through it); the object is closed at the end.
class UpdateRun {
public:
    // Takes over cam, which must not be null, and closes it in the destructor. host and package
    // are kept by reference and must outlive the run.
    UpdateRun(const FwUpdateHost& host, const FwPackage& package, ICam* cam, std::string id,
              PharnoxProgressCallback fn, void* ctx)
        : host_(host), package_(package), cam_(cam), openedId_(std::move(id)), progress_(fn, ctx)
    {
    }
    ~UpdateRun()
    {
        // Null after enterBootLoader() closed the camera and no boot loader could be opened in its
        // place.
        if (cam_ != nullptr)
            cam_->close();
    }
    UpdateRun(const UpdateRun&) = delete;
    UpdateRun& operator=(const UpdateRun&) = delete;

    HRESULT run()
    {
        int32_t status = 0;
        // A camera that opened with an error is turned away before any check or write. If the
        // option cannot be read at all, the update goes on.
        if (SUCCEEDED(cam_->get_Option(kOptionOpenStatus, &status)) && status < 0)
            return status;
        if (!modelFits() || !hardwareFits())
            return E_INVALIDARG;
        update_ = interfaceOf<IUpdate>(cam_, IID_IUpdate);
        if (update_ == nullptr)
            return E_NOTIMPL;
        (void)cam_->get_ModelFlags(&flags_);
        bootLoader_ = isBootLoader();
        // The condition for null is the same one that sends writeFirmware() to enterBootLoader().
        // So led_ never points to a camera closed there, and the final put_LEDState below stays
        // valid. Keep the two conditions in step.
        led_ = flag(kFlagUsb32) || flag(kFlagUsb32OverUsb30) || bootLoader_ ? nullptr : cam_;
        const HRESULT hr = writeTargets();
        // Runs after failures too, so the LED does not keep blinking when a write is given up.
        if (led_ != nullptr)
            (void)led_->put_LEDState(0, 0, 0);
        return hr;
    }

private:
    bool flag(unsigned bit) const { return ((flags_ >> bit) & 1) != 0; }
    bool network() const
    {
        for (unsigned bit = kFlagNetworkFirst; bit <= kFlagNetworkLast; ++bit) {
            if (flag(bit))
                return true;
        }
        return false;
    }
    bool isBootLoader() const { return cam_->query_Name("bootloader", nullptr, 0) == 1; }

    bool modelFits() const
    {
        ISerialNumber* serial = interfaceOf<ISerialNumber>(cam_, IID_ISerialNumber);
        char name[64] = {};
        if (serial == nullptr || FAILED(serial->get_ModelName(name)))
            return false;
        // strnlen bounds the copy even if the name fills the buffer without a terminator.
        const std::string wanted = packageModelName(std::string(name, strnlen(name, sizeof name)));
        const bool fits = std::any_of(package_.models.begin(), package_.models.end(),
                                      [&](const std::string& m) { return m == "*" || m == wanted; });
        if (!fits)
            PHARNOX_LOG_ERROR("%s: model %s not in the package", kTag, wanted.c_str());
        return fits;
    }

    bool hardwareFits() const
    {
        const FwPackage& p = package_;
        // Four zeros mean the package sets no range. A boot loader is let through without asking
        // for its hardware version.
        if (isBootLoader() || (p.hwMinMajor | p.hwMinMinor | p.hwMaxMajor | p.hwMaxMinor) == 0)
            return true;
        IVersion* version = interfaceOf<IVersion>(cam_, IID_IVersion);
        char text[16] = {};
        unsigned major = 0, minor = 0;
        if (version == nullptr || FAILED(version->get_HwVersion(text)) ||
            std::sscanf(std::string(text, strnlen(text, sizeof text)).c_str(), "%u.%u", &major, &minor) != 2) {
            PHARNOX_LOG_ERROR("%s: no hardware version", kTag);
            return false;
        }
        // Pairs compare major first, then minor as a number, with both ends included: 1.10 lies
        // inside 1.2 to 2.0, although as text it would sort before 1.2.
        const auto hw = std::make_pair(major, minor);
        const bool fits = std::make_pair(p.hwMinMajor, p.hwMinMinor) <= hw && hw <= std::make_pair(p.hwMaxMajor, p.hwMaxMinor);
        if (!fits)
            PHARNOX_LOG_ERROR("%s: hardware %u.%u outside the package's range", kTag, major, minor);
        return fits;
    }

    void blink(uint16_t periodMs)
    {
        if (led_ != nullptr)
            (void)led_->put_LEDState(0, 2, periodMs);
    }

    HRESULT writeTargets()
    {
        const FwPackage& p = package_;
        // Images the device cannot address are refused before anything is
        // erased, instead of wrapping onto the start of its flash.
        if (!network()) {
            for (const FwImage* image : {&p.sensor, &p.fpga, &p.firmware}) {
                if (image->length > kUsbImageLimit) {
                    PHARNOX_LOG_ERROR("%s: image of %u bytes beyond the device's flash", kTag, image->length);
                    return E_INVALIDARG;
                }
            }
        }
        HRESULT hr = S_OK;
        if (p.sensor.length > 0 && !bootLoader_) {
            // Progress points per byte: erase() and writeImage() multiply it by the bytes they
            // have handled.
            const double w = 10.0 / p.sensor.length;
            if (FAILED(hr = erase(kTargetSensor, p.sensor.length, w)))
                return hr;
            plat::sleepMs(kStepMs);
            if (FAILED(hr = writeImage(false, kTargetSensor, p.image(p.sensor), w)))
                return hr;
        } else {
            // Skipping the sensor still moves progress to 10, so the later steps start from the
            // same place.
            progress_.set(10);
        }

        bool rebootNeeded = false;
        if (p.fpga.length > 0 && !bootLoader_) {
            const std::span<const uint8_t> image = p.image(p.fpga);
            // The programming engine replaces the erase, write and mode switches of the other
            // branch, and no reboot is requested for it.
            if (p.mpfspi) {
                blink(kLedBlinkFast);
                if (FAILED(hr = flashProgram(image)))
                    return hr;
            } else {
                // The 58 points left after the erase share, spread over the image's bytes.
                const double w = (kFpgaShare - 10) / p.fpga.length;
                // The mode has to be set before the erase, since the firmware uses the same target
                // number and only the mode tells the two apart here.
                if (FAILED(hr = update_->fw_SetMode(1)))
                    return hr;
                blink(kLedBlinkSlow);
                if (FAILED(hr = erase(kTargetFlash, p.fpga.length, 10.0 / p.fpga.length)))
                    return hr;
                plat::sleepMs(kStepMs);
                blink(kLedBlinkFast);
                // With the spi flag the image is proven by having the device reload it, where it
                // can, instead of by reading it back.
                if (FAILED(hr = writeImage(p.spi, kTargetFlash, image, w)))
                    return hr;
                if (FAILED(hr = update_->fw_SetMode(0)))
                    return hr;
                rebootNeeded = true;
            }
        } else {
            progress_.add(kFpgaShare);
        }

        const bool firmwareWritten = p.firmware.length > 0;
        if (firmwareWritten) {
            if (FAILED(hr = writeFirmware(p.image(p.firmware))))
                return hr;
        } else {
            progress_.add(20);
        }

        // The reboot waits until the firmware step is over; a device restarting earlier would be
        // away while its firmware is being written.
        if (rebootNeeded) {
            plat::sleepMs(kStepMs);
            (void)update_->fw_Reboot();
            plat::sleepMs(kRebootMs);
        }
        if (firmwareWritten) {
            plat::sleepMs(kStepMs);
            (void)update_->fw_Finish();
        }
        progress_.finish();
        return S_OK;
    }

    // The programming engine reports the percent of each component in
    // turn; the update spreads the FPGA's share over all their frames, and
    // never goes back.
    HRESULT flashProgram(std::span<const uint8_t> image)
    {
        // Lives on this stack frame, so the reports must arrive before fw_Flash returns.
        struct Share {
            Progress* progress;
            uint64_t total;
            uint64_t done = 0;      // frames of the components finished
            int32_t lastPercent = -1;
            uint32_t lastFrames = 0;
            double reached = 0;
        } share{&progress_, FlashProgramFrames(kTargetProgramming, image.data(), image.size())};
        auto report = [](int32_t percent, void* ctx, uint32_t frames) {
            auto* s = static_cast<Share*>(ctx);
            // A falling percent means the next component has begun, so the frames of the previous
            // one are counted as done. The initial -1 keeps the first report from doing so.
            if (percent < s->lastPercent)
                s->done += s->lastFrames;
            s->lastPercent = percent;
            s->lastFrames = frames;
            if (s->total == 0)
                return;
            // With components of 100 and 200 frames, 99 percent of the first gives 100 frames
            // sent, or 68 * 100 / 300 = 22.7 points. The second then starts from done = 100 and
            // ends at 300 frames, the full 68.
            const double sent = double(s->done) + double(percent) * frames / 99.0;
            const double value = std::min(kFpgaShare, kFpgaShare * sent / double(s->total));
            if (value > s->reached) {
                s->progress->add(value - s->reached);
                s->reached = value;
            }
        };
        const HRESULT hr =
            update_->fw_Flash(kTargetProgramming, image.data(), uint32_t(image.size()), report, &share);
        if (FAILED(hr))
            return hr;
        // Adds whatever the reports did not cover, so a success is worth 68 points even when the
        // frame total was 0.
        progress_.add(kFpgaShare - share.reached);
        return hr;
    }

    HRESULT writeFirmware(std::span<const uint8_t> image)
    {
        const FwPackage& p = package_;
        const uint32_t length = uint32_t(image.size());
        // Divides by the length, so the image must not be empty; writeTargets() calls this only
        // for a firmware length above 0.
        const double u = 10.0 / length;
        // The whole image goes out in one call and comes back in one call, without erase or
        // blocks. When both flags are set, gige decides.
        if (p.gige || p.iic) {
            blink(kLedBlinkFast);
            HRESULT hr = p.gige ? cam_->set_Name("enum", reinterpret_cast<const char*>(image.data()), int32_t(length))
                                : update_->fw_Write(length, image.data());
            if (FAILED(hr))
                return hr;
            progress_.add(length * u / 2);
            std::vector<uint8_t> back(length, 0);
            hr = p.gige ? cam_->query_Name("enum", back.data(), int32_t(length)) : update_->fw_Read(length, back.data());
            if (FAILED(hr))
                return hr;
            // A successful read returns the number of bytes, so fewer than asked for means an
            // incomplete read-back.
            if (uint32_t(hr) < length)
                return E_FAIL;
            progress_.add(length * u / 2);
            return std::equal(back.begin(), back.end(), image.begin()) ? S_OK : kReadBackDiffers;
        }
        HRESULT hr = S_OK;
        // Cameras without either USB 3.2 flag are erased and written directly. The others go
        // through the boot loader, where this code sends no erase.
        if (!flag(kFlagUsb32) && !flag(kFlagUsb32OverUsb30) && !bootLoader_) {
            (void)update_->fw_SetMode(0);
            plat::sleepMs(kStepMs);
            if (FAILED(hr = erase(kTargetFlash, length, u)))
                return hr;
            plat::sleepMs(kStepMs);
        } else if (FAILED(hr = enterBootLoader())) {
            return hr;
        }
        blink(kLedBlinkFast);
        if (FAILED(hr = writeImage(false, kTargetFlash, image, u)))
            return hr;
        // Asks the device now open, which after enterBootLoader() is no longer the object the run
        // began with.
        if (isBootLoader())
            return leaveBootLoader();
        return S_OK;
    }

    HRESULT erase(uint32_t target, uint32_t length, double weight)
    {
        // Sector 0 is erased for every device. For a network camera this single request is the
        // whole erase, so the full share is added at once.
        HRESULT hr = update_->fw_Erase(target, 0);
        if (FAILED(hr))
            return hr;
        if (network()) {
            progress_.add(length * weight);
            return S_OK;
        }
        // Rounds up: 65537 bytes need 2 sectors. The 64-bit sum keeps a length near 4 GiB from
        // wrapping. Sector 0 is already done, so the loop starts at 1.
        const uint32_t sectors = uint32_t((uint64_t(length) + kSectorBytes - 1) / kSectorBytes);
        for (uint32_t sector = 1; sector < sectors; ++sector) {
            plat::sleepMs(kStepMs);
            // A sector left unerased would take the image's bits only in part.
            if (FAILED(hr = update_->fw_Erase(target, sector & 0xFF)))
                return hr;
            progress_.add(length * weight / sectors);
        }
        return S_OK;
    }

    HRESULT writeImage(bool reload, uint32_t target, std::span<const uint8_t> image, double weight)
    {
        const bool net = network();
        const uint32_t block = net ? 1024 : bootLoader_ ? 512 : 4096;
        // The address advance per block, in the device's own units. A plain USB camera counts in
        // 256 bytes, so 4096 bytes are 16 units and the third block, at byte 8192, gets address
        // 32. The other two count in bytes, so step equals block.
        const uint32_t step = net ? 1024 : bootLoader_ ? 512 : 16;
        // Without a reload the image is passed over twice, written and then read back, and each
        // pass earns half the share.
        const double k = reload ? 1.0 : 0.5;
        const uint32_t length = uint32_t(image.size());
        for (uint32_t offset = 0, i = 0; offset < length; offset += block, ++i) {
            const uint32_t n = std::min(block, length - offset);
            const HRESULT hr = fwWriteVerifiedBlock(*update_, reload, bootLoader_, target, image.data() + offset, n,
                                                    step * i, block);
            if (FAILED(hr))
                return hr;
            progress_.add(n * weight * k);
        }
        // The boot loader route ends without a read-back, so only half of the write share is
        // added.
        if (bootLoader_) {
            plat::sleepMs(kBootLoaderSettleMs);
            return S_OK;
        }
        if (reload) {
            // Only a device that knows the reload proves the image by
            // loading it; elsewhere the image is read back as without.
            if (SUCCEEDED(cam_->set_Name("reloadflash", nullptr, 0))) {
                // The device gets a fixed 60 seconds to reload, during which progress gains one
                // point in all.
                for (uint32_t s = 0; s < kReloadSeconds; ++s) {
                    plat::sleepMs(kSecondMs);
                    progress_.add(1.0 / kReloadSeconds);
                }
                return S_OK;
            }
            PHARNOX_TRACE("%s: no reload, reading the image back", kTag);
        }
        // One block longer than the image, because every read asks for a full block and the last
        // one may reach past the image's end.
        std::vector<uint8_t> back(size_t(length) + block, 0);
        for (uint32_t offset = 0, i = 0; offset < length; offset += block, ++i) {
            const HRESULT got = update_->fw_ReadBlock(target, back.data() + offset, block, step * i);
            // A negative result is an error and a positive one a byte count; zero bytes also count
            // as a failure.
            if (got < 0)
                return got;
            if (got == 0)
                return E_FAIL;
            plat::sleepMs(kStepMs);
            progress_.add(std::min(block, length - offset) * weight * k);
        }
        // Only the image's own bytes are compared; the padding behind it in the last block is left
        // out.
        return std::equal(image.begin(), image.end(), back.begin()) ? S_OK : kReadBackDiffers;
    }

    // Adds a tenth of the share while more than that remains of it.
    void addTenth(double& left)
    {
        // The share of 5 is given out in steps of 0.5. After nine steps 0.5 is left and further
        // calls do nothing; the caller adds the remainder, so the sum is 5 however long the wait
        // was.
        if (left > kBootLoaderShare / 10) {
            left -= kBootLoaderShare / 10;
            progress_.add(kBootLoaderShare / 10);
        }
    }

    HRESULT enterBootLoader()
    {
        double left = kBootLoaderShare;
        if (!bootLoader_) {
            // Only a boot loader that appears after this camera left is the
            // camera's own; one listed before belongs to another device.
            const std::vector<std::string> before = bootLoaderIds(host_);
            HRESULT hr = cam_->set_Name("bootloader", nullptr, 0);
            if (FAILED(hr))
                return hr;
            // Closed before the wait, and both pointers cleared, so that the destructor does not
            // close the camera again if no boot loader turns up.
            cam_->close();
            cam_ = nullptr;
            update_ = nullptr;
            const int64_t start = plat::steadyMs64();
            while (cam_ == nullptr && plat::steadyMs64() - start < kBootLoaderWaitMs) {
                plat::sleepMs(kSecondMs);
                addTenth(left);
                std::vector<std::string> fresh = bootLoaderIds(host_);
                std::erase_if(fresh, [&](const std::string& id) {
                    return std::find(before.begin(), before.end(), id) != before.end();
                });
                // With two or more new boot loaders there is no telling which one is this camera,
                // so none is opened.
                if (fresh.size() > 1) {
                    PHARNOX_LOG_ERROR("%s: %zu new boot loaders, none written", kTag, fresh.size());
                    return kBootLoaderMissing;
                }
                if (fresh.empty())
                    continue;
                plat::sleepMs(kSecondMs);
                HRESULT openStatus = S_OK;
                cam_ = host_.open(fresh.front(), &openStatus);
                // No object and a failing status ends the update; no object without an error goes
                // back to waiting until the time limit.
                if (cam_ == nullptr) {
                    if (FAILED(openStatus))
                        return openStatus;
                    continue;
                }
                bootLoaderId_ = fresh.front();
                int32_t status = 0;
                // If the status cannot be read, the device still counts as opened and the loop
                // ends; only a negative status refuses it.
                hr = cam_->get_Option(kOptionOpenStatus, &status);
                if (FAILED(hr))
                    break;
                if (status < 0)
                    return status;
            }
            if (cam_ == nullptr) {
                progress_.add(left);
                return kBootLoaderMissing;
            }
            update_ = interfaceOf<IUpdate>(cam_, IID_IUpdate);
            if (update_ == nullptr)
                return E_NOTIMPL;
            // Asked again for the new device, since writeImage() picks its block size and skips
            // the read-back by this flag.
            bootLoader_ = isBootLoader();
        } else {
            // The camera was opened as a boot loader already, so nothing is switched; its id is
            // kept for leaveBootLoader() to watch.
            bootLoaderId_ = openedId_;
        }
        progress_.add(left);
        return S_OK;
    }

    HRESULT leaveBootLoader()
    {
        // The device drops off the bus as it answers, so the request may
        // well report a failure; whether it left shows on the bus.
        const HRESULT hr = cam_->set_Name("rebootloader", nullptr, 0);
        if (FAILED(hr))
            PHARNOX_TRACE("%s: rebootloader, hr = 0x%08x", kTag, unsigned(hr));
        double left = kBootLoaderShare;
        const int64_t start = plat::steadyMs64();
        for (;;) {
            plat::sleepMs(kSecondMs);
            addTenth(left);
            const std::vector<std::string> ids = bootLoaderIds(host_);
            // Success is the id vanishing from a fresh listing. The listing comes before the time
            // check, so a device that left during the last wait is still seen as gone.
            if (std::find(ids.begin(), ids.end(), bootLoaderId_) == ids.end())
                break;
            if (plat::steadyMs64() - start >= kBootLoaderWaitMs) {
                PHARNOX_LOG_ERROR("%s: the boot loader stays", kTag);
                return RPC_E_TIMEOUT;
            }
        }
        plat::sleepMs(kSecondMs);
        progress_.add(left);
        return S_OK;
    }

    const FwUpdateHost& host_;
    const FwPackage& package_;
    ICam* cam_;
    const std::string openedId_;
    IUpdate* update_ = nullptr;
    ICam* led_ = nullptr;
    uint64_t flags_ = 0;
    bool bootLoader_ = false;
    // Set by enterBootLoader() and read by leaveBootLoader(), which must therefore run after it.
    std::string bootLoaderId_;
    Progress progress_;
};

}  // namespace

HRESULT fwWriteVerifiedBlock(IUpdate& update, bool reload, bool bootLoader, uint32_t target, const void* data,
                             uint32_t length, uint32_t address, uint32_t blockSize)
{
    // length may be shorter than a block but not longer, as both the copy and the comparison below
    // work on buffers of blockSize bytes.
    if (blockSize == 0 || length > blockSize)
        return E_INVALIDARG;
    if (length != 0 && data == nullptr)
        return E_POINTER;
    // A short last block is filled up with 0xFF, the usual erased state of flash: 100 bytes in a
    // 4096-byte block are followed by 3996 bytes of 0xFF.
    std::vector<uint8_t> block(blockSize, length < blockSize ? 0xFF : 0);
    if (length != 0)
        std::memcpy(block.data(), data, length);
    std::vector<uint8_t> back(blockSize);
    // Only a read-back that differs or comes up short leads to another attempt; a failed request
    // or a busy time-out returns at once.
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        HRESULT hr = update.fw_ReqMem(target, block.data(), blockSize, address);
        if (FAILED(hr))
            return hr;
        plat::sleepMs(kStepMs);
        // For a boot loader an accepted request is the only confirmation: neither status nor
        // contents are asked for.
        if (bootLoader)
            return S_OK;
        // Busy while the status is not 0; a status request that keeps
        // failing counts as busy, within the same bound.
        const int64_t start = plat::steadyMs64();
        while (update.fw_ReqStatus(target) != S_OK) {
            if (plat::steadyMs64() - start >= kBusyLimitMs) {
                PHARNOX_LOG_ERROR("%s: device busy at 0x%x", kTag, address);
                return RPC_E_TIMEOUT;
            }
            plat::sleepMs(kStepMs);
        }
        // No block is read back here; writeImage() has the device reload the whole image
        // afterwards, or reads it back if that is refused.
        if (reload)
            return S_OK;
        // Cleared before each read, so bytes from an earlier attempt cannot pass for this one's.
        std::fill(back.begin(), back.end(), 0);
        hr = update.fw_ReadBlock(target, back.data(), blockSize, address);
        if (hr < 0)
            return hr;
        if (hr == 0)
            return E_FAIL;
        // Compares length bytes, not blockSize, so the padding does not matter. A count below
        // length is treated like a difference.
        if (uint32_t(hr) >= length && std::memcmp(back.data(), block.data(), length) == 0)
            return S_OK;
        PHARNOX_TRACE("%s: read-back differs at 0x%x, attempt %d", kTag, address, attempt + 1);
    }
    return kReadBackDiffers;
}

HRESULT fwUpdate(const FwUpdateHost& host, const std::string& camId, const char* path,
                 PharnoxProgressCallback progress, void* ctx)
{
    // The package is read and checked before the camera is opened, so a bad file never touches the
    // device. It is declared before run, which refers to it, and so outlives it.
    FwPackage package;
    if (path == nullptr || !package.read(path)) {
        PHARNOX_LOG_ERROR("%s: package not valid", kTag);
        return E_INVALIDARG;
    }
    // A camera that was found but did not open answers with its open
    // status (busy, wrong chip id); one that was not found with
    // E_INVALIDARG.
    HRESULT openStatus = S_OK;
    ICam* cam = host.open(camId, &openStatus);
    if (cam == nullptr)
        return FAILED(openStatus) ? openStatus : E_INVALIDARG;
    // From here the run closes the camera on every way out, so nothing else in this function may
    // close it.
    UpdateRun run(host, package, cam, camId, progress, ctx);
    return run.run();
}

}  // namespace pharnox
