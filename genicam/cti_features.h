// The feature writers of a GenICam camera object: a call's view of the
// camera's node map and, behind a frame grabber, the grabber's device node
// map; the mirrored integer and enumeration writes that keep the two in
// step; the camera-only switch, command, block and read operations; and the
// GenICam name of a pixel format.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "genicam/tl_cam_xml.h"
#include "genicam/tl_port.h"
#include "genicam/tl_xml.h"
#include "pharnox.h"

namespace pharnox {

// What one operation works with; each call takes its own references, so a
// close on another thread cannot free a node map under it.
struct TLAccess {
    std::shared_ptr<const TLCamXml> remote;   // null after close
    TLPort remoteRead;
    TLPort remoteWrite;
    // The grabber's device node map; null when there is none (or nothing is
    // to be mirrored, as on a camera without a grabber).
    std::shared_ptr<const TLXml> local;
    TLPort localRead;
    TLPort localWrite;
    // Log what the grabber answers after a mirrored write.
    bool readBack = false;
};

// Writes value at the camera feature's register plus offset, then at the
// grabber's counterpart ("Width" -> "Width" or "CLPixelWidth"). A camera
// write that fails, or a feature the camera lacks, leaves the grabber
// untouched; a missing counterpart is no failure; a failed mirror write
// fails the call although the camera was written. T: uint8_t, uint16_t,
// uint32_t, int32_t or uint64_t.
template <typename T>
HRESULT put_integral(const TLAccess& a, std::string_view name, T value, uint64_t offset = 0);

// Selects an enumeration entry by its exact name on the camera, then on the
// grabber's counterpart. "PixelFormat" on a camera that offers fewer than
// two formats is written to the grabber only. The result is the last
// write's, 0 when none was made.
HRESULT put_enum(const TLAccess& a, std::string_view name, std::string_view entry);

// Camera-only switches: the low byte as it is, or 1 for any non-zero value.
HRESULT writeBool(const TLAccess& a, std::string_view name, uint32_t value);
HRESULT writeSwitch(const TLAccess& a, std::string_view name, uint32_t value);
HRESULT writeCommand(const TLAccess& a, std::string_view name);
HRESULT writeData(const TLAccess& a, std::string_view name, const void* data, size_t length);
// The 32-bit value of a camera feature; E_POINTER for a null out.
HRESULT get_integral(const TLAccess& a, std::string_view name, uint32_t* out, uint64_t offset = 0);

// The camera's PixelFormat entry for a library pixel-format code and
// colour-filter phase (0 GB, 1 RG, 2 BG, 3 GR, 4 mono); null when the format
// has no GenICam name.
const char* GenICamFormatName(uint32_t format, uint32_t phase);

// The Camera Link tap configuration a grabber needs for taps of bits each:
// "BASE_2T8" up to 24 bits in all, "MEDIUM_..." up to 48, "FULL_..." up to
// 64, "DECA_..." above.
std::string CLTapConfiguration(uint32_t taps, uint32_t bits);

}  // namespace pharnox
