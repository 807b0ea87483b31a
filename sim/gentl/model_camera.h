// A simulated GenICam camera (behind the GenTL producer or a PCIe card)
// named after a simulated USB camera model: the camera fixture's document
// with that model's sensor as the largest width and height, and its pixel
// formats (mono, or its Bayer pattern; 8 bits and its own depth).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "sim/gentl/gentl_camera_xml.h"
#include "sim/usb/device_profile.h"

namespace pharnox::sim {

struct ModelCamera {
    uint32_t width = 0;
    uint32_t height = 0;
    std::string xml;
    // The frame-rate range its registers hold, in tenths of a frame per
    // second (a default camera's: that of a camera of another name).
    uint32_t maxFrameRate = 1000;
    uint32_t minFrameRate = 10;
};

namespace model_camera_detail {

// Replaces the text between begin and end (both kept), or nothing when
// either is missing.
inline void replaceBetween(std::string& text, std::string_view begin, std::string_view end, const std::string& with)
{
    const size_t from = text.find(begin);
    if (from == std::string::npos)
        return;
    const size_t start = from + begin.size();
    const size_t stop = text.find(end, start);
    if (stop != std::string::npos)
        text.replace(start, stop - start, with);
}

// The GenICam pixel-format code of a mono or Bayer name of 8 to 16 bits
// (0: none known).
inline uint32_t formatCode(bool mono, uint8_t phase, uint8_t bits)
{
    if (mono) {
        switch (bits) {
        case 8: return 0x01080001;
        case 10: return 0x01100003;
        case 12: return 0x01100005;
        case 14: return 0x01100025;
        case 16: return 0x01100007;
        default: return 0;
        }
    }
    // GR, RG, GB, BG in the code order of each depth.
    static constexpr uint32_t kBase8 = 0x01080008, kBase10 = 0x0110000C, kBase12 = 0x01100010;
    static constexpr uint8_t kOrder[4] = {2, 1, 3, 0};   // phase 0 GB, 1 RG, 2 BG, 3 GR
    const uint32_t at = kOrder[phase & 3];
    switch (bits) {
    case 8: return kBase8 + at;
    case 10: return kBase10 + at;
    case 12: return kBase12 + at;
    default: return 0;
    }
}

inline std::string formatName(bool mono, uint8_t phase, uint8_t bits)
{
    static constexpr const char* kPatterns[4] = {"GB", "RG", "BG", "GR"};
    return (mono ? std::string("Mono") : std::string("Bayer") + kPatterns[phase & 3]) + std::to_string(bits);
}

}  // namespace model_camera_detail

// The camera of a simulated USB camera model's name; nothing for another
// name or an accessory.
inline std::optional<ModelCamera> modelCamera(std::string_view model)
{
    using namespace model_camera_detail;
    const DeviceProfile* p = findDeviceProfile(model);
    if (p == nullptr || p->fullWidth == 0)
        return std::nullopt;
    ModelCamera c;
    c.width = p->fullWidth;
    c.height = p->fullHeight;
    c.xml = kCameraXml;
    replaceBetween(c.xml, "<Integer Name=\"Width\"><Address>0x201C</Address><Min>16</Min><Max>", "</Max>",
                   std::to_string(c.width));
    replaceBetween(c.xml, "<Integer Name=\"Height\"><Address>0x2020</Address><Min>16</Min><Max>", "</Max>",
                   std::to_string(c.height));
    std::string entries;
    for (uint8_t bits : {uint8_t(8), p->maxBitDepth}) {
        const uint32_t code = formatCode(p->mono, p->bayerPhase, bits);
        if (code == 0 || (bits == p->maxBitDepth && bits == 8 && !entries.empty()))
            continue;
        char value[16];
        std::snprintf(value, sizeof value, "0x%08X", code);
        entries += "\n    <EnumEntry Name=\"" + formatName(p->mono, p->bayerPhase, bits) + "\"><Value>" + value +
                   "</Value></EnumEntry>";
    }
    replaceBetween(c.xml, "<Enumeration Name=\"PixelFormat\"><pValue>PixelFormatReg</pValue>", "\n  </Enumeration>",
                   entries);
    return c;
}

}  // namespace pharnox::sim
