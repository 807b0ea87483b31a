// Exports of the log: the log file, the level, the application's own lines,
// the flag word, and the narrow version text.
#include <cstdarg>

#include "pharnox.h"
#include "api/export_guard.h"
#include "sdk/log.h"
#include "sdk/version.h"

namespace pharnox {

namespace {

// Whether an application line of this level is written now: level 0 always,
// 1 with failure lines on, 2 with trace lines on, any other with verbose on.
bool appLineWanted(unsigned level)
{
    switch (level) {
    case 0:
        return true;
    case 1:
        return logWanted(kErrorMask);
    case 2:
        return logWanted(kTraceMask);
    default:
        return logWanted(kVerboseMask);
    }
}

HRESULT setLevel(unsigned level)
{
    uint32_t want;
    uint32_t clear;
    switch (level) {
    case 0:
        want = 0;
        clear = kErrorMask;
        break;
    case 1:
        want = kLogError;
        clear = kTraceMask;
        break;
    case 2:
        want = kLogDebug;
        clear = kErrorMask;
        break;
    case 3:
    case 4:
        want = kLogVerbose;
        clear = kErrorMask;
        break;
    default:
        return E_INVALIDARG;
    }
    // Already at this level: the level bits (of 0x8300) are exactly the wanted ones.
    uint32_t old = LogFlags.load(std::memory_order_relaxed);
    do {
        if ((old & kErrorMask) == want)
            return S_FALSE;
    } while (!LogFlags.compare_exchange_weak(old, want | (old & ~clear), std::memory_order_relaxed));
    return S_OK;
}

void appLineV(unsigned level, const char* format, va_list args)
{
    if (format && appLineWanted(level))
        LogVPrintf(format, args);
}

void appText(unsigned level, const char* text)
{
    if (text && appLineWanted(level))
        LogWrite(text);
}

}  // namespace

}  // namespace pharnox

using namespace pharnox;

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_log_File(const char* path)
{
    return guardedExport("Pharnox_log_File", [&] { return LogFileCreate(path); });
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_log_Level(unsigned level)
{
    return setLevel(level);
}

PHARNOX_API void PHARNOX_CALL Pharnox_log(unsigned level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    guardedExportVoid("Pharnox_log", [&] { appLineV(level, format, args); });
    va_end(args);
}

PHARNOX_API void PHARNOX_CALL Dlllog(unsigned level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    guardedExportVoid("Dlllog", [&] { appLineV(level, format, args); });
    va_end(args);
}

PHARNOX_API void PHARNOX_CALL Pharnox_log_str(unsigned level, const char* text)
{
    guardedExportVoid("Pharnox_log_str", [&] { appText(level, text); });
}

PHARNOX_API void PHARNOX_CALL Dlllogstr(unsigned level, const char* text)
{
    guardedExportVoid("Dlllogstr", [&] { appText(level, text); });
}

PHARNOX_API uint32_t PHARNOX_CALL DllgetPrivateFlag(void)
{
    return logFlags();
}

PHARNOX_API HRESULT PHARNOX_CALL DllputPrivateFlag(uint32_t setBits, uint32_t clearBits)
{
    updateLogFlags(setBits, clearBits);
    return S_OK;
}

PHARNOX_API const char* PHARNOX_CALL DllVersion(void)
{
    return kVersionText;
}
