// The run-time changes of global settings without a camera: the handle-less
// option codes and the named values of DllReadPtr and DllWritePtr.
#include <cstring>

#include "sdk/global_settings.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

constexpr char kGlobalOptionTag[] = "GlobalOpton";

// Largest defect map a camera may hold, in bytes and in pixels.
constexpr int32_t kMaxDefectSize = 0x400000;
constexpr int32_t kMaxDefectPixel = 0xFFFFF;

constexpr uint32_t kMaxLost = 10000;

// Both bounds are allowed: 180 and 400 are stored, 179 and 401 return E_INVALIDARG and leave the
// old value in place.
HRESULT putMaxGamma(int32_t value)
{
    if (value < kMaxGammaLow || value > kMaxGammaHigh) {
        PHARNOX_TRACE("%s: MaxGamma, out of range, %d, [%d, %d]", kGlobalOptionTag, value, kMaxGammaLow, kMaxGammaHigh);
        return E_INVALIDARG;
    }
    dllCfg().MaxGamma = value;
    PHARNOX_TRACE("%s: MaxGamma = %d", kGlobalOptionTag, value);
    return S_OK;
}

// The value is stored as it comes, in tenths of a degree: -100 means -10.0 degC. The MinTecTarget
// key of the ini file and registry takes whole degrees instead, and readTecTarget multiplies them
// by ten.
HRESULT putMinTecTarget(int32_t value)
{
    dllCfg().MinTecTarget = value;
    PHARNOX_TRACE("%s: MinTecTarget = %d", kGlobalOptionTag, value);
    return S_OK;
}

HRESULT putTecFan(int32_t value)
{
    dllCfg().TecFan = value != 0;
    PHARNOX_TRACE("%s: TecFan = %d", kGlobalOptionTag, value);
    return S_OK;
}

// The format is a parameter because it holds the field's name; it must take the tag and then one
// %hu.
HRESULT putLost(RunTimeValue<uint16_t>& field, const char* format, int32_t value)
{
    // The unsigned cast lets one comparison reject negatives too: -1 becomes 4294967295, above
    // 10000. What passes fits in 16 bits, so the narrowing below loses nothing.
    if (uint32_t(value) > kMaxLost)
        return E_INVALIDARG;
    field = uint16_t(value);
    PHARNOX_TRACE(format, kGlobalOptionTag, uint16_t(value));
    return S_OK;
}

}  // namespace

// An unknown code changes nothing and returns E_INVALIDARG. Codes 0x1009, 0x100C and 0x100F share
// their setters with GlobalWriteNamed, so a rule changed in a setter holds for both ways in.
HRESULT GlobalOpton(uint32_t code, int32_t value)
{
    DllCfgSettings& s = dllCfg();
    switch (code) {
    case 0x1007:
        return putLost(s.GvspLost, "%s: GvspLost = %hu", value);
    case 0x1008:
        return putLost(s.GvcpLost, "%s: GvcpLost = %hu", value);
    case 0x1009:
        return putMinTecTarget(value);
    case 0x100A:
        s.MaxTecTarget = value;
        PHARNOX_TRACE("%s: MaxTecTarget = %d", kGlobalOptionTag, value);
        return S_OK;
    case 0x100B:
        s.SupportWifi = value != 0;
        PHARNOX_TRACE("%s: SupportWifi = %d", kGlobalOptionTag, value);
        return S_OK;
    case 0x100C:
        return putMaxGamma(value);
    case 0x100F:
        return putTecFan(value);
    default:
        return E_INVALIDARG;
    }
}

// Names are matched exactly, in lower case. On an error *out is left untouched. The two defect
// limits are constants; the other names read the live settings.
HRESULT GlobalReadNamed(const char* name, int32_t* out)
{
    if (!name || !out)
        return E_POINTER;
    if (std::strcmp(name, "maxdefectsize") == 0)
        *out = kMaxDefectSize;
    else if (std::strcmp(name, "maxdefectpixel") == 0)
        *out = kMaxDefectPixel;
    else if (std::strcmp(name, "mintectarget") == 0)
        *out = dllCfg().MinTecTarget;
    else if (std::strcmp(name, "maxgamma") == 0)
        *out = dllCfg().MaxGamma;
    else
        return E_INVALIDARG;
    return S_OK;
}

HRESULT GlobalWriteNamed(const char* name, int32_t value)
{
    if (!name)
        return E_POINTER;
    if (std::strcmp(name, "mintectarget") == 0)
        return putMinTecTarget(value);
    if (std::strcmp(name, "maxgamma") == 0)
        return putMaxGamma(value);
    if (std::strcmp(name, "tecfan") == 0)
        return putTecFan(value);
    return E_INVALIDARG;
}

}  // namespace pharnox
