// Identities and register maps of the simulated camera models: what a
// virtual camera answers to the chip-id and version reads, its ids on the
// bus, and which board registers set its geometry, depth and run state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pharnox::sim {

struct DeviceProfile {
    const char* modelText;     // class text of the model registry
    uint16_t vendorId;
    uint16_t productIdUsb3;
    uint16_t productIdUsb2;
    uint16_t revision;         // bcdDevice
    uint16_t chipIdRegister;
    uint16_t chipId;
    uint16_t versionRegister;
    uint16_t version;
    bool mono;
    uint8_t bayerPhase;        // 0 RGGB, 1 GRBG, 2 GBRG, 3 BGGR (colour only)
    uint8_t maxBitDepth;       // high-bit-depth samples carry this many bits
    uint16_t fullWidth;
    uint16_t fullHeight;
    // Board registers that program a frame.
    uint16_t widthRegister;    // width = value x widthUnit
    uint16_t widthUnit;
    uint16_t heightRegister;
    uint16_t depthRegister;    // non-zero: high bit depth (16-bit samples)
    uint16_t runRegister;      // 0 stop, n frames, 0xFFFF continuous
    uint16_t frameLengthHighRegister;  // lines, high and low word (0: none)
    uint16_t frameLengthLowRegister;
    uint16_t lineLengthRegister;       // line clocks
    uint16_t lineClockPerUs;           // line clocks per microsecond
    uint16_t trailerBytes;     // bytes after the image (68: sequence and time)
    uint16_t trailerTicksPerUs;  // time counter of the 68-byte trailer
    uint8_t protocolLevel;     // answer of request 0x10
    bool st4Port = false;      // 0x81..0x86 drive a guide port
    // Resolutions the factory defect record has a list for (the model's
    // preview resolutions); 0 for the accessories, which carry no record.
    uint8_t factoryLists = 0;
};

// The profile of a model class text, or null.
const DeviceProfile* findDeviceProfile(std::string_view modelText);

// The simulated cameras' (or the accessories') model class texts,
// comma-separated ("TAMRIKCV3, TAMRIKMV3, ...").
std::string deviceProfileNames(bool accessories);

}  // namespace pharnox::sim
