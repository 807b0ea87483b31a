// The library's one log: the flag word that says which lines are wanted, and
// the printf-style log call. Callers test the flags before formatting, through
// the PHARNOX_LOG_* macros.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "pharnox.h"

namespace pharnox {

// Process-wide flag word; read and changed from many threads, so atomic
// (relaxed order: a reader may see a change late, which is harmless).
extern std::atomic<uint32_t> LogFlags;

inline constexpr uint32_t kLogError = 0x100;
inline constexpr uint32_t kLogDebug = 0x200;
inline constexpr uint32_t kLogDefectDetail = 0x400;
inline constexpr uint32_t kLogGigeDetail = 0x800;
inline constexpr uint32_t kLogLutDetail = 0x1000;
inline constexpr uint32_t kFlagIppAllowed = 0x2000;
inline constexpr uint32_t kFlagSimdAllowed = 0x4000;
inline constexpr uint32_t kLogVerbose = 0x8000;
inline constexpr uint32_t kLogExtraTrace = 0x10000;
inline constexpr uint32_t kLogLocalTime = 0x20000;
inline constexpr uint32_t kFlagMinimalOpen = 0x80000;
inline constexpr uint32_t kFlagIpp2 = 0x100000;

// How log lines spell a switch.
inline const char* trueFalse(bool on)
{
    return on ? "true" : "false";
}

// Trace lines, failure lines, per-packet and per-frame detail.
inline constexpr uint32_t kTraceMask = 0x8200;
inline constexpr uint32_t kErrorMask = 0x8300;
inline constexpr uint32_t kVerboseMask = 0x8000;

inline uint32_t logFlags()
{
    return LogFlags.load(std::memory_order_relaxed);
}
inline bool logWanted(uint32_t mask)
{
    return (logFlags() & mask) != 0;
}
// LogFlags = setBits | (LogFlags & ~clearBits), as one atomic step; returns
// the new word.
uint32_t updateLogFlags(uint32_t setBits, uint32_t clearBits);

// Trace lines wanted (any bit of 0x8200); failure lines wanted (0x8300).
bool LogDebugOn();
bool LogErrorOn();

// Formats (at most 2048 bytes) and writes one line to the log file, or to the
// debugger output when no log file is open. Writes whatever it is given: the
// caller decides whether the line is wanted. "%ls"/"%hs" take UTF-8 text.
void LogPrintf(const char* format, ...);
void LogVPrintf(const char* format, va_list args);
// Writes an already formatted text through the same sink.
void LogWrite(const char* text);

// Writes one line to the open log file with one write call: the time since
// the log file was opened (or, with LogFlags bit 0x20000, the local date and
// wall-clock time), the thread id, the text and "\r\n".
void LogFileWrite(const char* text);

// Looks for an existing log file beside the module: the module path with its
// extension replaced by "log", or by one to three of the letters a (append),
// g (extra trace), l (local-time stamps) followed by "log". The first that
// opens is used for the rest of the process and turns on the verbose level.
void LogFileFind(const char* modulePath);
// Tries one name; false when it does not exist or does not open.
bool LogFileOpen(const char* modulePath, const char* letters);
// Opens (creating or truncating) an application-chosen log file, with
// local-time stamps. S_OK, or E_UNEXPECTED when a log file is already open,
// E_INVALIDARG / E_ACCESSDENIED / E_FAIL for a failed open.
HRESULT LogFileCreate(const char* path);
// Whether a log file is open.
bool LogFileIsOpen();
// Closes the log file and forgets it (tests).
void resetLogFileForTest();

// The start-up system report: library, executable, computer, processor,
// memory, operating system, architecture and, when asked, the local time.
void LogSysReport(bool withTime);

}  // namespace pharnox

#define PHARNOX_LOG_IF(mask, ...)                         \
    do {                                                  \
        if (::pharnox::logWanted(mask))                   \
            ::pharnox::LogPrintf(__VA_ARGS__);            \
    } while (0)

// Trace lines (debug or verbose level).
#define PHARNOX_TRACE(...) PHARNOX_LOG_IF(::pharnox::kTraceMask, __VA_ARGS__)
// Failure lines (error, debug or verbose level).
#define PHARNOX_LOG_ERROR(...) PHARNOX_LOG_IF(::pharnox::kErrorMask, __VA_ARGS__)
// Per-packet and per-frame detail.
#define PHARNOX_LOG_VERBOSE(...) PHARNOX_LOG_IF(::pharnox::kVerboseMask, __VA_ARGS__)
