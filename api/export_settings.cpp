// Exports of the named values: with a camera handle they reach the camera's
// name-keyed read and write; without one they read and write the global
// settings that may change at run time.
#include "pharnox.h"
#include "api/export_guard.h"
#include "api/export_wrapper.h"
#include "sdk/global_settings.h"

using namespace pharnox;

PHARNOX_API HRESULT PHARNOX_CALL DllReadPtr(HPharnox h, const char* name, int argument, void* out)
{
    if (!name || !out)
        return E_POINTER;
    if (h)
        return camGet("DllReadPtr", h, &ICam::query_Name, name, out, int32_t(argument));
    return guardedExport("DllReadPtr", [&] { return GlobalReadNamed(name, static_cast<int32_t*>(out)); });
}

PHARNOX_API HRESULT PHARNOX_CALL DllWritePtr(HPharnox h, const char* name, int value, void* pointer)
{
    if (!name)
        return E_POINTER;
    if (h) {
        if (!pointer)
            return E_POINTER;
        return camGet("DllWritePtr", h, &ICam::set_Name, name, static_cast<const char*>(pointer), int32_t(value));
    }
    return guardedExport("DllWritePtr", [&] { return GlobalWriteNamed(name, value); });
}
