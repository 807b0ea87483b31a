// Exports of the named values: without a camera handle they read and write
// the global settings that may change at run time.
#include "pharnox.h"
#include "api/export_guard.h"
#include "sdk/global_settings.h"

using namespace pharnox;

// A camera's own named values are reached through its camera object, which
// this library does not build yet: a non-null handle cannot come from an open
// and is refused as not implemented.
PHARNOX_API HRESULT PHARNOX_CALL DllReadPtr(HPharnox h, const char* name, int argument, void* out)
{
    (void)argument;
    return guardedExport("DllReadPtr", [&] {
        if (!name || !out)
            return E_POINTER;
        if (h)
            return E_NOTIMPL;
        return GlobalReadNamed(name, static_cast<int32_t*>(out));
    });
}

PHARNOX_API HRESULT PHARNOX_CALL DllWritePtr(HPharnox h, const char* name, int value, void* pointer)
{
    return guardedExport("DllWritePtr", [&] {
        if (!name)
            return E_POINTER;
        if (h)
            return pointer ? E_NOTIMPL : E_POINTER;
        return GlobalWriteNamed(name, value);
    });
}
