// BaseImpl: the read-only answers about the model and its current mode (raw
// FourCC and bits, the header that describes a raw image, pixel size,
// per-resolution frame rate, focus-motor record) and the real-time mode
// switch.
#include "camera/base_impl.h"
#include "camera/cam.h"
#include "imaging/pixel_format.h"
#include "params/pl_base.h"
#include "pipeline/image_measures.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

// Bit numbers for modelFlag(), not masks. This one decides whether put_RealTime also calls
// SetDdrRealtime on a running camera.
constexpr unsigned kFlagFrameMemory = 25;
constexpr unsigned kFlagFocusMotor = 37;
// A resolution whose frame-rate field is 0 reports this rate.
constexpr uint32_t kDefaultFrameRate = 25;

}  // namespace

uint32_t BaseImpl::rawFourCC(uint8_t format, uint32_t x, uint32_t y) const
{
    // A result of 0 means no code. The format check also keeps out-of-range values away from the
    // format lookup.
    if (format >= kPixelFormatCount || params_ == nullptr)
        return 0;
    // The colour phase is taken at (x, y), so a region starting on another column or row may get a
    // different code for the same format.
    return formatFourCC(format, BayerPhaseAt(params_->bayerPhase_, x, y), modelFlag(kFlagMono));
}

BITMAPINFOHEADER BaseImpl::rawImageHeader(uint8_t format, uint32_t width, uint32_t height, uint32_t x,
                                          uint32_t y) const
{
    const bool known = format < kPixelFormatCount;
    BITMAPINFOHEADER header{};
    header.biSize = 40;
    header.biPlanes = 1;
    header.biWidth = int32_t(width);
    header.biHeight = int32_t(height);
    header.biBitCount = known ? FormatPixelBits[format] : 8;
    header.biCompression = rawFourCC(format, x, y);
    // Rows are packed without padding, and an unknown format counts as one byte per pixel: 1001 x
    // 10 gives 10010.
    header.biSizeImage = uint32_t(uint64_t(known ? FormatPixelBytes[format] : 1) * width * height);
    return header;
}

uint32_t BaseImpl::RawFourCC(int32_t x, int32_t y) const
{
    return params_ != nullptr ? rawFourCC(params_->pixelFormat_, uint32_t(x), uint32_t(y)) : 0;
}

HRESULT BaseImpl::get_RawFormat(uint32_t* fourCC, uint32_t* bitsPerPixel)
{
    const uint32_t code = RawFourCC(0, 0);
    // A non-zero code proves that params_ exists and the format is in range, which the table
    // lookup below relies on.
    if (code == 0)
        return E_UNEXPECTED;
    if (fourCC != nullptr)
        *fourCC = code;
    if (bitsPerPixel != nullptr)
        *bitsPerPixel = FormatPixelBits[params_->pixelFormat_];
    return S_OK;
}

// The model's pixel pitch scaled by the resolution's ratio and the current
// bin factors, in single precision and in that order.
HRESULT BaseImpl::get_PixelSize(uint32_t index, float* x, float* y)
{
    const ModelEntry* m = modelEntry();
    if (m == nullptr || cam() == nullptr || index >= m->v2.preview || index >= kMaxResolutions)
        return E_INVALIDARG;
    if (x == nullptr && y == nullptr)
        return E_POINTER;
    uint32_t num = 1, den = 1;
    if (m->priv.resolutionSource != nullptr) {
        num = m->priv.resolutionSource[index].ratioNum;
        den = m->priv.resolutionSource[index].ratioDen;
    }
    // A ratio with a zero in either part counts as 1:1, so the divisions below never divide by
    // zero.
    if (num == 0 || den == 0)
        num = den = 1;
    // For example, a pitch of 2.5 with ratio 3:2 and a bin factor of 2 gives 2.5 * 3 * 2 / 2 =
    // 7.5.
    if (x != nullptr)
        *x = m->v2.pixelwidth * float(num) * float(cam()->hBin()) / float(den);
    if (y != nullptr)
        *y = m->v2.pixelheight * float(num) * float(cam()->vBin()) / float(den);
    return S_OK;
}

HRESULT BaseImpl::get_ResFrameRateN(uint32_t index)
{
    const ModelEntry* m = modelEntry();
    if (m == nullptr || m->priv.resolutionSource == nullptr || m->v2.preview == 0)
        return HRESULT(kDefaultFrameRate);
    // An index past the last resolution is not refused but answered with the rate of resolution 0.
    // The rate itself is the return value.
    if (index >= m->v2.preview)
        index = 0;
    const uint32_t rate = m->priv.resolutionSource[index].frameRate;
    return HRESULT(rate != 0 ? rate : kDefaultFrameRate);
}

HRESULT BaseImpl::get_ResFrameRate()
{
    return get_ResFrameRateN(params_ != nullptr ? params_->resolution_.load() : 0u);
}

HRESULT BaseImpl::get_FocusMotor(void* info)
{
    if (!modelFlag(kFlagFocusMotor) || params_ == nullptr)
        return E_NOTIMPL;
    if (info == nullptr)
        return E_POINTER;
    // The untyped pointer must refer to a whole StreamInfo owned by the caller.
    params_->GetStreamInfo(static_cast<StreamInfo*>(info));
    return S_OK;
}

HRESULT BaseImpl::put_RealTime(int32_t mode)
{
    PHARNOX_TRACE("%s: %d", "put_RealTime", mode);
    if (mode < -2 || mode > 2)
        return E_INVALIDARG;
    if (params_ == nullptr)
        return E_NOTIMPL;
    // An unchanged mode ends here, so neither the settings nor the device is touched.
    if (params_->realTime_.load() == mode)
        return S_FALSE;
    params_->SetRealTime(mode);
    // The mode is stored first because SetDdrRealtime is given no mode. A stopped camera, or one
    // without the flag, just keeps the stored value.
    if (modelFlag(kFlagFrameMemory) && started() && cam() != nullptr)
        return SetDdrRealtime();
    return S_OK;
}

}  // namespace pharnox
