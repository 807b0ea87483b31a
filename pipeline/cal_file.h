// The calibration file (CalFile) in which any of the three calibration maps
// is saved and loaded, the pipeline's export and import of it, and FfcFile,
// which makes a flat-field file from frames without a camera.
//
// Layout, little-endian, no gaps: 16-byte kind identifier (a GUID in its
// in-memory layout), i32 width, i32 height, u8 bit depth of the pipeline that
// wrote it, then 1 or 3 planes of width x height samples: gains u32
// (flat field), dark levels of the build's sample size (dark field), offsets
// i32 (fixed pattern). Bytes after the last plane are not read.
//
// Export and import run on the application's thread; an import reads the
// whole file before it replaces anything, so a file that fails leaves the
// map, its valid flag and the hot-pixel list as they were.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pharnox.h"
#include "pipeline/calibration_state.h"
#include "pipeline/pl_pipe.h"

namespace pharnox {

inline constexpr std::size_t kCalFileHeaderBytes = 25;
using CalFileId = std::array<uint8_t, 16>;

struct CalFileHeader {
    CalFileId id{};
    int32_t width = 0;
    int32_t height = 0;
    uint8_t bitdepth = 0;
};

const CalFileId& calFileId(CalibKindId kind);
void encodeCalFileHeader(const CalFileHeader& h, uint8_t* out);
CalFileHeader decodeCalFileHeader(const uint8_t* in);

// Planes a pipeline of this pixel format keeps: 1 for raw and GMCY formats,
// 3 for RGB888 and the YUV formats, 0 for formats without calibration.
uint8_t calibPlanesOf(uint8_t format);

// width, height: the current calibration frame size. Export: S_OK;
// E_UNEXPECTED without a valid map or for a size other than the map's own;
// E_INVALIDARG when the file cannot be created; E_FAIL when it could not be
// written whole. Import: S_OK when no map was valid before (the kind's
// completion callback is then called), S_FALSE over a valid map;
// E_UNEXPECTED for a pixel format without calibration planes; E_INVALIDARG
// for every file problem.
template <typename T>
HRESULT PL_CalExport(PlPipe<T>* pipe, CalibKindId kind, const char* path, int32_t width, int32_t height);
template <typename T>
HRESULT PL_CalImport(PlPipe<T>* pipe, CalibKindId kind, const char* path, int32_t width, int32_t height);

template <typename T> HRESULT PL_FfcExport(PlPipe<T>* pipe, const char* path, int32_t w, int32_t h)
{
    return PL_CalExport(pipe, CalibKindId::kFfc, path, w, h);
}
template <typename T> HRESULT PL_DfcExport(PlPipe<T>* pipe, const char* path, int32_t w, int32_t h)
{
    return PL_CalExport(pipe, CalibKindId::kDfc, path, w, h);
}
template <typename T> HRESULT PL_FpncExport(PlPipe<T>* pipe, const char* path, int32_t w, int32_t h)
{
    return PL_CalExport(pipe, CalibKindId::kFpnc, path, w, h);
}
template <typename T> HRESULT PL_FfcImport(PlPipe<T>* pipe, const char* path, int32_t w, int32_t h)
{
    return PL_CalImport(pipe, CalibKindId::kFfc, path, w, h);
}
template <typename T> HRESULT PL_DfcImport(PlPipe<T>* pipe, const char* path, int32_t w, int32_t h)
{
    return PL_CalImport(pipe, CalibKindId::kDfc, path, w, h);
}
template <typename T> HRESULT PL_FpncImport(PlPipe<T>* pipe, const char* path, int32_t w, int32_t h)
{
    return PL_CalImport(pipe, CalibKindId::kFpnc, path, w, h);
}

// Bayer FourCCs FfcFile knows; any other value means a frame without pattern.
inline constexpr int32_t kFourCCRggb = 0x42474752;
inline constexpr int32_t kFourCCGrbg = 0x47425247;
inline constexpr int32_t kFourCCGbrg = 0x47524247;
inline constexpr int32_t kFourCCBggr = 0x52474742;

// A flat-field file from count frames of width x height samples (one byte
// each up to 8 bits, else u16), gains per Bayer colour class (or over the
// whole frame without pattern). E_INVALIDARG for missing or dark frames, a
// bit depth of 0 or above 16, or a file that cannot be created; E_FAIL when
// it could not be written whole; E_OUTOFMEMORY.
HRESULT FfcFile(const void* const* frames, uint32_t count, uint32_t width, uint32_t height, int32_t fourcc,
                uint8_t bitdepth, const char* path);

}  // namespace pharnox
