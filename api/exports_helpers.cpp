// Exports without a camera handle: fixed texts and values, the application
// name, pixel-format and lens names, image helpers on a caller's buffer,
// colour-temperature conversions, the flat-field file builder, firmware
// update.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "pipeline/cal_file.h"
#include "pipeline/color_temperature.h"
#include "pipeline/debayer.h"
#include "pipeline/image_measures.h"
#include "pipeline/pixel_conversions.h"
#include "api/app_name.h"
#include "api/camera_id.h"
#include "api/export_wrapper.h"
#include "api/firmware_update.h"
#include "imaging/pixel_format.h"
#include "pipeline/white_balance.h"
#include "sdk/lens_table.h"

using namespace pharnox;

namespace {

// Serves C callers that have no open camera: most functions return constants, check arguments and
// then call a pipeline routine, or convert pixels directly. The application name is the only
// mutable state; DllAppName writes it and ApplicationName reads it, both under one mutex. Most
// work that may throw runs inside a guard or a local catch, so that exceptions do not cross the C
// boundary. The flash-block writer is the exception to the handle-free rule and goes through
// handleExport.
constexpr char kPrefix[] = "Pharnox";
// Returned by three exports, which therefore hand out the same pointer.
constexpr char kProductName[] = "PharNox";

// Default automatic-exposure time (microseconds) and gain (percent).
constexpr int32_t kDefAeTime = 350000;
// 500 percent is five times gain; the time above is 350 ms.
constexpr uint16_t kDefAeGain = 500;
constexpr int32_t kAfStep = 5;

// The first character lands in the lowest byte: 'Y','U','Y','2' gives 0x32595559. The casts
// through uint8_t keep a negative char from spreading its sign bits over the other bytes.
constexpr uint32_t fourCc(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

std::mutex appNameMutex;
std::string appName;  // guarded by appNameMutex

// Grey input copied to R, G and B. Samples up to 8 bits are bytes; 9 to 15
// bits are 16-bit words; wider input and other pixel sizes write nothing.
void greyToRgb(int32_t width, int32_t height, const void* input, void* output, uint8_t bits, uint8_t pixelBits)
{
    if (width <= 0 || height <= 0 || bits >= 16)
        return;
    // Decides the input layout as well: 8 bits reads bytes, 9 bits reads 16-bit words.
    const bool wide = bits > 8;
    if (!wide && pixelBits != 24 && pixelBits != 32)
        return;
    if (wide && pixelBits != 24 && pixelBits != 32 && pixelBits != 48 && pixelBits != 64)
        return;
    const size_t w = size_t(width);
    // Rows of 24 and 48 bits are padded to a multiple of 4 bytes; 32 and 64 need no padding. For a
    // width of 5 at 24 bits, (120 + 31) / 32 * 4 gives 16 bytes for 15 bytes of pixels. The output
    // buffer must hold height times this pitch.
    const size_t pitch = (pixelBits == 24 || pixelBits == 48) ? (w * pixelBits + 31) / 32 * 4 : w * pixelBits / 8;
    auto* out = static_cast<uint8_t*>(output);
    for (size_t y = 0; y < size_t(height); ++y) {
        uint8_t* row = out + y * pitch;
        for (size_t x = 0; x < w; ++x) {
            if (!wide) {
                // Input rows are packed without padding, so the index uses w and not the output
                // pitch.
                const uint8_t v = static_cast<const uint8_t*>(input)[y * w + x];
                uint8_t* p = row + x * (pixelBits / 8);
                p[0] = p[1] = p[2] = v;
                // The fourth byte is written as 0, so a reader that treats it as alpha sees a
                // transparent pixel.
                if (pixelBits == 32)
                    p[3] = 0;
                continue;
            }
            const uint16_t v = static_cast<const uint16_t*>(input)[y * w + x];
            if (pixelBits <= 32) {
                // Keeps the top 8 of the valid bits: with 12 bits, 4095 >> 4 gives 255 and 2048 >>
                // 4 gives 128.
                const auto b = uint8_t(v >> (bits - 8));
                uint8_t* p = row + x * (pixelBits / 8);
                p[0] = p[1] = p[2] = b;
                if (pixelBits == 32)
                    p[3] = 0;
            } else {
                // Samples keep their value and are not stretched to 16 bits, so a 12-bit 4095
                // stays 4095.
                uint16_t px[4] = {v, v, v, 0};
                // Copies 6 bytes for 48-bit pixels, leaving out the zero word, and all 8 for
                // 64-bit ones.
                std::memcpy(row + x * (pixelBits / 8), px, pixelBits / 8);
            }
        }
    }
}

}  // namespace

namespace pharnox {

// Returns a copy made while the lock is held, so the caller's string stays valid when DllAppName
// later replaces the name.
std::string ApplicationName()
{
    std::lock_guard lock(appNameMutex);
    return appName;
}

}  // namespace pharnox

// The text has static storage; callers must not free it.
PHARNOX_API const char* PHARNOX_CALL DllPrefix(void) { return kPrefix; }
PHARNOX_API const char* PHARNOX_CALL DllCamName(void) { return kProductName; }
PHARNOX_API const char* PHARNOX_CALL DllCompany(void) { return kProductName; }
PHARNOX_API const char* PHARNOX_CALL DllMmgrName(void) { return kProductName; }

// Null or empty clears the name.
PHARNOX_API void PHARNOX_CALL DllAppName(const char* name)
{
    guardedExportVoid("DllAppName", [&] {
        std::lock_guard lock(appNameMutex);
        // The assignment copies the characters, so the caller may release its buffer after the
        // call. The null test matters because a std::string cannot be assigned from a null
        // pointer.
        appName = name != nullptr ? name : "";
    });
}

// Either pointer may be null to skip that value; the result is S_OK even when both are.
PHARNOX_API HRESULT PHARNOX_CALL DllGetDefAE(int32_t* timeUs, uint16_t* gain)
{
    if (timeUs != nullptr)
        *timeUs = kDefAeTime;
    if (gain != nullptr)
        *gain = kDefAeGain;
    return S_OK;
}

PHARNOX_API int32_t PHARNOX_CALL DllAfStep(void) { return kAfStep; }

// Null for an index outside the table.
PHARNOX_API const char* PHARNOX_CALL Pharnox_get_PixelFormatName(int32_t index)
{
    return GetPixelFormatName(index);
}

PHARNOX_API const char* PHARNOX_CALL DllLensName(int32_t id)
{
    // The id is cut to 16 bits before the lookup, so 65541 searches for 5. An id without a record
    // yields null.
    const LensRecord* lens = findLens(uint16_t(id));
    return lens != nullptr ? lens->name : nullptr;
}

PHARNOX_API void PHARNOX_CALL Pharnox_deBayerV2(uint32_t fourcc, int32_t width, int32_t height, const void* input, void* output,
                                              uint8_t bits, uint8_t pixelBits)
{
    // Null buffers and empty sizes return silently, as there is no result to report them with. The
    // fourcc then picks the converter; the YUYV branch does not use bits or pixelBits, while the
    // other two depend on them.
    guardedExportVoid("Api_deBayerV2", [&] {
        if (input == nullptr || output == nullptr || width <= 0 || height <= 0)
            return;
        if (fourcc == fourCc('Y', 'U', 'Y', '2') || fourcc == fourCc('Y', 'U', 'Y', 'V'))
            UyvyToRgb(static_cast<const uint8_t*>(input), static_cast<uint8_t*>(output), width, height);
        else if (fourcc == fourCc('M', 'O', 'N', 'O') || fourcc == fourCc('Y', 'Y', 'Y', 'Y'))
            greyToRgb(width, height, input, output, bits, pixelBits);
        else
            DeBayer(fourcc, width, height, input, output, bits, pixelBits);
    });
}

PHARNOX_API void PHARNOX_CALL Pharnox_deBayer(uint32_t fourcc, int32_t width, int32_t height, const void* input, void* output,
                                            uint8_t bits)
{
    // The older form is fixed to 24-bit output.
    Pharnox_deBayerV2(fourcc, width, height, input, output, bits, 24);
}

// The focus measure over the central fifth of the image.
PHARNOX_API double PHARNOX_CALL Pharnox_calc_ClarityFactor(const void* data, int32_t bits, uint32_t width, uint32_t height)
{
    // Integer division: a 1000 x 800 image gives a 200 x 160 window at 400, 320.
    const uint32_t w = width / 5;
    const uint32_t h = height / 5;
    return Pharnox_calc_ClarityFactorV2(data, bits, width, height, (width - w) / 2, (height - h) / 2, w, h);
}

PHARNOX_API double PHARNOX_CALL Pharnox_calc_ClarityFactorV2(const void* data, int32_t bits, uint32_t width, uint32_t height, uint32_t x,
                                                           uint32_t y, uint32_t w, uint32_t h)
{
    // A double leaves no room for an error code, so a throw is logged and reported as 0.0, which a
    // caller cannot tell from a measured 0.0.
    try {
        return CalcClarityFactor(data, bits, int32_t(width), int32_t(height), int32_t(x), int32_t(y), int32_t(w), int32_t(h));
    } catch (...) {
        // The older export delegates here, so both share this tag.
        PHARNOX_LOG_ERROR("%s: exception", "Api_calc_ClarityFactor");
        return 0.0;
    }
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_TempTint2Gain(int32_t temp, int32_t tint, int32_t gain[3])
{
    if (gain == nullptr)
        return E_POINTER;
    TempTintToGain(temp, tint, gain);
    return S_OK;
}

// A gain of 0 or below has no temperature: refused before any division.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_Gain2TempTint(const int32_t gain[3], int32_t* temp, int32_t* tint)
{
    if (gain == nullptr || temp == nullptr || tint == nullptr)
        return E_POINTER;
    if (gain[0] <= 0 || gain[1] <= 0 || gain[2] <= 0)
        return E_INVALIDARG;
    // A failed conversion gives the same E_INVALIDARG as a non-positive gain.
    return GainToTempTint(gain, temp, tint) ? S_OK : E_INVALIDARG;
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_FfcFile(const void* const* frames, uint32_t count, uint32_t width,
                                               uint32_t height, int32_t fourcc, uint8_t bits, const char* file)
{
    // Comes before the argument check, so refused calls are traced too.
    if (logWanted(kTraceMask))
        ApiLogArgs("Api_FfcFile", "%p, %u, %u, %u, %u, %s", traceArg(frames), count, width, height, unsigned(bits),
                   traceArg(file));
    if (frames == nullptr || file == nullptr || count == 0 || width == 0 || height == 0 || bits == 0)
        return E_INVALIDARG;
    return guardedExport("Api_FfcFile", [&] { return FfcFile(frames, count, width, height, fourcc, bits, file); });
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_Update(const char* camId, const char* file, PharnoxProgressCallback fn, void* ctx)
{
    return guardedExport("Api_Update", [&] {
        if (camId == nullptr || file == nullptr)
            return E_POINTER;
        // Must follow the null test, since it reads the first character of both strings.
        if (camId[0] == '\0' || file[0] == '\0')
            return E_INVALIDARG;
        // Kept in a local so that the c_str pointers below stay valid until fw_Update returns.
        const std::string id = NormalizeCamId(camId);
        if (logWanted(kTraceMask))
            ApiLogArgs("Api_Update", "%ls, %ls, %p, %p", id.c_str(), file, traceArg(fn), ctx);
        return fw_Update(id.c_str(), file, fn, ctx);
    });
}

// flag: non-zero skips the read-back (the device reloads the image); number:
// the target; value1, value2: the address and the block size.
PHARNOX_API HRESULT PHARNOX_CALL DllWriteFlashBlock(HPharnox h, int32_t flag, uint32_t number, const void* data, uint32_t length,
                                                  uint32_t value1, uint32_t value2)
{
    // camOf(h) is evaluated inside the lambda, so it runs only when handleExport invokes it.
    return handleExport("DllWriteFlashBlock", h, [&] {
        return WriteFlashBlock(camOf(h), flag, number, data, length, value1, value2);
    });
}

// 1: nothing to correct (or no usable image); 0: corrected in place.
PHARNOX_API int32_t PHARNOX_CALL DllAwbOnce(void* image, int32_t width, int32_t height, int32_t left, int32_t top, int32_t right,
                                          int32_t bottom, int32_t bits)
{
    try {
        return AwbOnceImage(image, width, height, left, top, right, bottom, bits);
    } catch (...) {
        // An exception is reported as 1, the same answer as for an image left alone.
        PHARNOX_LOG_ERROR("%s: exception", "DllAwbOnce");
        return 1;
    }
}
