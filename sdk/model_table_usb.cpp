// Constant descriptors of the USB camera models and accessories.
#include "sdk/model_table.h"

namespace pharnox {
namespace {

// Holds the built-in USB descriptors as compile-time constants and hands them out as read-only
// views. Each camera row refers to one of the resolution arrays above it through a span and
// repeats that array's length as its preview count; a compile-time check keeps the two in step.
// Two accessors expose the accessory and camera tables in the order they are written here. There
// is no mutable state, so they can be called at any time and from any thread.
constexpr uint64_t kFlagAutoFocuser = PHARNOX_FLAG_AUTOFOCUSER;
constexpr uint64_t kFlagFilterWheel = PHARNOX_FLAG_FILTERWHEEL;
constexpr uint64_t kFlagLedLightSource = PHARNOX_FLAG_LED_LIGHTSOURCE;

// FwUpdater and LEDLightSource carry the same flag, so the flag alone cannot tell them apart;
// class text and product ids can. Unused id places stay 0, which means none.
constexpr StaticAccessory kAccessories[] = {
    {"LEDLightSource", "LEDLIGHTSOURCE", {0x14D4, 0, 0}, kFlagLedLightSource},
    {"FwUpdater", "FwUpdater", {0x158E, 0x00E1, 0}, kFlagLedLightSource},
    {"PHARNOX-FOCUSER", "ZORBEL", {0x12C5, 0, 0}, kFlagAutoFocuser},
    {"PHARNOX-FILTERWHEEL", "FILTERWHEEL", {0x12C6, 0, 0}, kFlagFilterWheel},
};

// {width, height, frame rate, ratio numerator, ratio denominator}
constexpr ResolutionSource kTamrikRes[] = {
    {5440, 3648, 18, 1, 1},
    {4096, 2160, 40, 1, 1},
    {2736, 1824, 48, 2, 1},
    {1824, 1216, 60, 3, 1},
};
constexpr ResolutionSource kTamzelRes[] = {
    {1920, 1200, 160, 1, 1},
};
// The ratio is stored because it does not follow from the sizes: 4128 is about half of 8176, yet
// that row says 1:1.
constexpr ResolutionSource kVesdormRes[] = {
    {8176, 5616, 8, 1, 1},
    {4128, 2808, 32, 1, 1},
    {2048, 1080, 70, 2, 1},
    {1360, 720, 107, 3, 1},
};
// Shares its model name with the VESDORM rows but starts at 4128x2808, so a name does not
// determine a resolution list.
constexpr ResolutionSource kVesdormV4Res[] = {
    {4128, 2808, 32, 1, 1},
    {4096, 2160, 40, 1, 1},
    {2048, 1080, 60, 2, 1},
    {1360, 720, 95, 3, 1},
};
constexpr ResolutionSource kPelvanRes[] = {
    {8256, 5616, 8, 1, 1},
    {4128, 2808, 30, 2, 1},
    {2048, 1080, 30, 4, 1},
    {1360, 720, 30, 6, 1},
};
// Rows are not sorted by size: width 4080 comes before 7408. Code needing the largest size cannot
// rely on position.
constexpr ResolutionSource kPelvanV4Res[] = {
    {8256, 5616, 8, 1, 1},
    {4080, 2808, 30, 1, 1},
    {7408, 5556, 9, 1, 1},
    {3696, 2778, 36, 1, 1},
    {8176, 4320, 10, 1, 1},
    {4096, 2160, 34, 1, 1},
    {2048, 1080, 64, 2, 1},
    {1360, 720, 87, 3, 1},
};
constexpr ResolutionSource kPelmirV4Res[] = {
    {6224, 4168, 14, 1, 1},
    {3104, 2084, 37, 2, 1},
    {2064, 1386, 110, 3, 1},
};
// Rows 1 and 2 have the same size and ratio and differ only in frame rate, 14 against 37, so width
// and height do not identify a row; its index does.
constexpr ResolutionSource kPelmirV5Res[] = {
    {6224, 4168, 14, 1, 1},
    {3104, 2084, 14, 2, 1},
    {3104, 2084, 37, 2, 1},
    {2064, 1386, 110, 3, 1},
};
constexpr ResolutionSource kPelsotRes[] = {
    {1600, 1100, 98, 1, 1},
};

constexpr uint32_t kExpoMax1e9 = 1000000000u;
// Microseconds. 3600000000 fits in 32 bits only unsigned: a signed 32-bit value ends at
// 2147483647.
constexpr uint32_t kExpoMax3600s = 3600000000u;

// name, twin, class, USB 3 pid, USB 2 pid, flags, speed (max, default),
// preview, still, fan (max, default), I/O lines, pixel, resolutions,
// exposure min/max/default, gain max, colour, cooled, cooler target default,
// heater max/default, black level, conversion gain.
constexpr StaticCameraModel kCameras[] = {
    {"PHARNOXAC", "PHARNOXAC(USB2.0)", "TAMRIKCV3", 0x0F0B, 0x0F0C, 0x83692649ull, 3, 3, 4, 4, 2, 2, 0, 2.4f,
     kTamrikRes, 264, kExpoMax1e9, 10000, 5000, true, false, 100, 0, 0, 0, 0},
    {"PHARNOXAC", "PHARNOXAC(USB2.0)", "TAMRIKCV5", 0x11E4, 0x11E5, 0x83692649ull, 2, 2, 4, 0, 1, 1, 0, 2.4f,
     kTamrikRes, 264, kExpoMax1e9, 10000, 5000, true, false, 100, 0, 0, 0, 0},
    {"PHARNOXAM", "PHARNOXAM(USB2.0)", "TAMRIKMV3", 0x0F11, 0x0F64, 0x83692659ull, 3, 3, 4, 4, 2, 2, 0, 2.4f,
     kTamrikRes, 264, kExpoMax1e9, 10000, 5000, false, false, 100, 0, 0, 1, 0},
    {"PHARNOXAM", "PHARNOXAM(USB2.0)", "TAMRIKMV5", 0x11E8, 0x11E9, 0x83492659ull, 2, 2, 4, 0, 1, 1, 0, 2.4f,
     kTamrikRes, 264, kExpoMax1e9, 10000, 5000, false, false, 100, 0, 0, 1, 0},
    {"PHARNOXBM", "PHARNOXBM(USB2.0)", "TAMZELMV2", 0x0E08, 0x0F08, 0x1081492259ull, 2, 2, 1, 0, 1, 1, 0, 5.86f,
     kTamzelRes, 25, kExpoMax1e9, 10000, 5000, false, false, 100, 0, 0, 1, 0},
    {"PHARNOXCM", "PHARNOXCM(USB2.0)", "VESDORM", 0x0F76, 0x0F77, 0x80876B44D9ull, 2, 2, 4, 0, 1, 1, 0, 4.63f,
     kVesdormRes, 100, kExpoMax1e9, 10000, 16000, false, true, 100, 4, 4, 1, 0},
    {"PHARNOXCM", "PHARNOXCM(USB2.0)", "VESDORMV4", 0x11C6, 0x11C7, 0x80876B44D9ull, 2, 2, 4, 0, 1, 1, 0, 4.63f,
     kVesdormV4Res, 100, kExpoMax1e9, 10000, 16000, false, true, 100, 4, 4, 1, 0},
    {"PHARNOXDM", "PHARNOXDM(USB2.0)", "PELVANM", 0x1013, 0x1014, 0x400831B24D9ull, 2, 2, 4, 0, 1, 1, 4, 2.315f,
     kPelvanRes, 100, kExpoMax1e9, 10000, 4000, false, true, 200, 0, 0, 0, 0},
    {"PHARNOXDM", "PHARNOXDM(USB2.0)", "PELVANMV4", 0x11C8, 0x11C9, 0x480875B24D9ull, 2, 2, 8, 8, 1, 1, 4, 2.315f,
     kPelvanV4Res, 100, kExpoMax3600s, 10000, 5000, false, true, 200, 4, 4, 1, 1},
    {"PHARNOXEM", "PHARNOXEM(USB2.0)", "PELMIRMV4", 0x11C2, 0x11C3, 0x5C0875B84D9ull, 9, 9, 3, 3, 1, 1, 4, 3.76f,
     kPelmirV4Res, 100, kExpoMax3600s, 10000, 10000, false, true, 200, 4, 2, 3, 1},
    {"PHARNOXEM", "PHARNOXEM(USB2.0)", "PELMIRMV5", 0xC617, 0xC618, 0x5C0875B84D9ull, 9, 9, 4, 4, 1, 1, 4, 3.76f,
     kPelmirV5Res, 100, kExpoMax3600s, 10000, 10000, false, true, 200, 4, 2, 3, 1},
    {"PHARNOXFM", "PHARNOXFM(USB2.0)", "PELSOTMV4", 0x12C8, 0x12C9, 0x4D0871B24D9ull, 9, 9, 1, 0, 1, 1, 4, 9.0f,
     kPelsotRes, 6, kExpoMax3600s, 2000, 25000, false, true, 200, 4, 2, 0, 1},
};

// Every preview resolution has its source record.
constexpr bool resolutionsComplete()
{
    // The private record keeps a bare pointer to previewCount records, so a count above the
    // array's length would let readers run past its end. Still count may equal preview count, as
    // for PELVANMV4 with 8 and 8.
    for (const StaticCameraModel& m : kCameras) {
        if (m.resolutions.size() != m.previewCount || m.previewCount > kMaxResolutions || m.stillCount > m.previewCount)
            return false;
    }
    return true;
}
// Evaluated during compilation, so a row whose counts disagree stops the build.
static_assert(resolutionsComplete());

}  // namespace

std::span<const StaticAccessory> staticAccessories()
{
    return kAccessories;
}

// Each row becomes two slots, so 12 rows plus 4 accessories take 28 of the 2048.
std::span<const StaticCameraModel> staticCameraModels()
{
    return kCameras;
}

}  // namespace pharnox
