// The simulated models. Ids and chip ids are those each model class checks
// at open; the register map is the one its board generation uses.
#include "sim/usb/device_profile.h"

#include <array>

namespace pharnox::sim {

namespace {

constexpr uint16_t kVendor = 0x0547;
constexpr uint16_t kLegacyRevision = 0x0020;
constexpr uint16_t kNewRevision = 0x0100;

// Board generations: single-register boards with the run register 0x0A00,
// and bulk-programmed boards with the run register 0x0100.
constexpr DeviceProfile firstGen(const char* text, uint16_t pid3, uint16_t pid2, uint16_t chipReg, uint16_t chip,
                                 uint16_t versionReg, bool mono, uint8_t depth, uint16_t w, uint16_t h,
                                 uint16_t widthUnit, uint16_t clock, uint16_t trailer)
{
    return {text, kVendor, pid3, pid2, kLegacyRevision, chipReg, chip, versionReg, 0x0102, mono, 1, depth, w, h,
            0xA200, widthUnit, 0xA400, 0x0200, 0x0A00, 0x4000, 0x5000, 0x8000, clock, trailer, 100, 0};
}

constexpr DeviceProfile laterGen(const char* text, uint16_t pid3, uint16_t pid2, uint16_t chip, uint16_t versionReg,
                                 bool mono, uint8_t depth, uint16_t w, uint16_t h, uint16_t clock,
                                 uint16_t ticksPerUs, uint8_t protocol = 0)
{
    return {text, kVendor, pid3, pid2, kNewRevision, 0xFF00, chip, versionReg, 0x0102, mono, 1, depth, w, h,
            0x0800, 4, 0x0900, 0x0200, 0x0100, 0x0500, 0x0600, 0x0700, clock, 68, ticksPerUs, protocol};
}

// The accessories: no picture. The LED source answers its chip id and
// version through the accessory read, the firmware updater (and the
// boot-loader device of the camera hardware) through keyed register reads.
constexpr DeviceProfile accessory(const char* text, uint16_t vendor, uint16_t pid, uint16_t chipReg, uint16_t chip,
                                  uint16_t versionReg, uint16_t version)
{
    return {text, vendor, pid, pid, kNewRevision, chipReg, chip, versionReg, version, true, 1, 8, 0, 0,
            0x0800, 4, 0x0900, 0x0200, 0x0100, 0, 0, 0, 0, 0, 0, 0};
}

// The models with an ST4 guide port.
constexpr DeviceProfile withSt4(DeviceProfile p)
{
    p.st4Port = true;
    return p;
}

// A camera's resolution count, for its factory record.
constexpr DeviceProfile lists(uint8_t n, DeviceProfile p)
{
    p.factoryLists = n;
    return p;
}

constexpr std::array kProfiles{
    accessory("LEDLIGHTSOURCE", kVendor, 0x14D4, 0xFFFF, 0x326A, 0xFEFF, 0x0105),
    accessory("FwUpdater", kVendor, 0x158E, 0xFF00, 0x331B, 0xFE00, 0x0203),
    accessory("BOOTLOADER", 0x04B4, 0x00E1, 0, 0, 0, 0),
    accessory("ZORBEL", kVendor, 0x12C5, 0, 0, 0, 0),
    accessory("FILTERWHEEL", kVendor, 0x12C6, 0, 0, 0, 0),
    lists(4, withSt4(firstGen("TAMRIKCV3", 0x0F0B, 0x0F0C, 0xFFFF, 0x183C, 0xFEFF, false, 12, 5440, 3648, 4, 48, 20))),
    lists(4, withSt4(firstGen("TAMRIKMV3", 0x0F11, 0x0F64, 0xFFFF, 0x183C, 0xFEFF, true, 12, 5440, 3648, 4, 48, 20))),
    lists(4, withSt4(laterGen("TAMRIKCV5", 0x11E4, 0x11E5, 0x183A, 0xFE00, false, 12, 5440, 3648, 49, 180))),
    lists(4, withSt4(laterGen("TAMRIKMV5", 0x11E8, 0x11E9, 0x183A, 0xFE00, true, 12, 5440, 3648, 49, 180))),
    lists(1, withSt4(firstGen("TAMZELMV2", 0x0E08, 0x0F08, 0xFFFF, 0x230B, 0xFEFF, true, 12, 1920, 1200, 8, 75, 4))),
    lists(4, firstGen("VESDORM", 0x0F76, 0x0F77, 0xFFFF, 0x294A, 0xFEFF, true, 14, 8176, 5616, 4, 60, 68)),
    lists(4, laterGen("VESDORMV4", 0x11C6, 0x11C7, 0x294A, 0xFEFF, true, 14, 4128, 2808, 48, 180)),
    lists(4, firstGen("PELVANM", 0x1013, 0x1014, 0xFFFF, 0x492A, 0xFEFF, true, 12, 8256, 5616, 4, 20, 68)),
    lists(8, laterGen("PELVANMV4", 0x11C8, 0x11C9, 0x492A, 0xFE00, true, 12, 8256, 5616, 50, 100)),
    lists(3, laterGen("PELMIRMV4", 0x11C2, 0x11C3, 0x1291, 0xFE00, true, 16, 6224, 4168, 72, 180)),
    lists(4, laterGen("PELMIRMV5", 0xC617, 0xC618, 0x1291, 0xFE00, true, 16, 6224, 4168, 72, 180)),
    lists(1, laterGen("PELSOTMV4", 0x12C8, 0x12C9, 0x432A, 0xFE00, true, 12, 1600, 1100, 50, 100, 56)),
};

}  // namespace

const DeviceProfile* findDeviceProfile(std::string_view modelText)
{
    for (const DeviceProfile& p : kProfiles) {
        if (modelText == p.modelText)
            return &p;
    }
    return nullptr;
}

std::string deviceProfileNames(bool accessories)
{
    std::string names;
    for (const DeviceProfile& p : kProfiles) {
        // Accessories draw no picture.
        if ((p.fullWidth == 0) != accessories)
            continue;
        if (!names.empty())
            names += ", ";
        names += p.modelText;
    }
    return names;
}

}  // namespace pharnox::sim
