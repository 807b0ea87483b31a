// Log formatting and the sink: the log file when one is open, else the
// debugger output; log-file discovery beside the module.
#include "sdk/log.h"

#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/file.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace pharnox {

std::atomic<uint32_t> LogFlags{0};

namespace {

constexpr std::size_t kLogBufferSize = 2048;
constexpr std::size_t kFileLineSize = 4096;

// The open log file, -1 while none is; once open it stays open until the
// process ends, so writers read the descriptor without a lock.
std::atomic<int> logFd{-1};
// Steady-clock milliseconds when the log file found at start-up was opened.
std::atomic<uint32_t> logStartMs{0};

// Serialises the opening of a log file (start-up discovery, Pharnox_log_File).
std::mutex& openMutex()
{
    static std::mutex m;
    return m;
}

}  // namespace

uint32_t updateLogFlags(uint32_t setBits, uint32_t clearBits)
{
    uint32_t old = LogFlags.load(std::memory_order_relaxed);
    uint32_t next;
    do {
        next = setBits | (old & ~clearBits);
    } while (!LogFlags.compare_exchange_weak(old, next, std::memory_order_relaxed));
    return next;
}

bool LogDebugOn()
{
    return logWanted(kTraceMask);
}

bool LogErrorOn()
{
    return logWanted(kErrorMask);
}

void LogFileWrite(const char* text)
{
    const int fd = logFd.load(std::memory_order_acquire);
    if (fd < 0 || !text)
        return;
    char line[kFileLineSize];
    std::size_t n;
    if (logFlags() & kLogLocalTime) {
        const plat::WallTime t = plat::localTime();
        n = plat::formatText(line, sizeof line - 1, "[%02d%02d %02d:%02d:%02d.%03d][%u]%s", t.month, t.day, t.hour,
                             t.minute, t.second, t.millisecond, plat::currentThreadId(), text);
    } else {
        const uint32_t ms = plat::steadyMs32() - logStartMs.load(std::memory_order_relaxed);
        n = plat::formatText(line, sizeof line - 1, "[%02u:%02u:%02u.%03u][%u]%s", ms / 3600000u, ms / 60000u % 60u,
                             ms / 1000u % 60u, ms % 1000u, plat::currentThreadId(), text);
    }
    // A cut line still ends with its line break (it replaces the terminator,
    // which write does not need).
    line[n++] = '\r';
    line[n++] = '\n';
    plat::writeAll(fd, line, n);  // a failed write loses the line
}

void LogWrite(const char* text)
{
    if (!text)
        return;
    if (logFd.load(std::memory_order_acquire) >= 0) {
        LogFileWrite(text);
        return;
    }
    const uint32_t ms = plat::steadyMs32();
    char line[kLogBufferSize + 64];
    plat::formatText(line, sizeof line, "#:[%u:%02u:%02u.%03u][%u]%s\n", ms / 3600000u, ms / 60000u % 60u,
                     ms / 1000u % 60u, ms % 1000u, plat::currentThreadId(), text);
    plat::debugOutput(line);
}

void LogVPrintf(const char* format, va_list args)
{
    char text[kLogBufferSize];
    plat::formatTextV(text, sizeof text, format, args);
    LogWrite(text);
}

void LogPrintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogVPrintf(format, args);
    va_end(args);
}

bool LogFileOpen(const char* modulePath, const char* letters)
{
    if (!modulePath || !letters)
        return false;
    const std::string path(modulePath);
    const std::size_t ext = plat::extensionStart(path);
    if (ext == std::string::npos)
        return false;
    const std::string name = path.substr(0, ext) + letters + "log";
    const std::string_view l(letters);
    std::lock_guard lock(openMutex());
    if (logFd.load(std::memory_order_relaxed) >= 0 || !plat::fileExists(name))
        return false;
    const bool append = l.find('a') != std::string_view::npos;
    plat::UniqueFd fd =
        plat::openForWrite(name, append ? plat::OpenMode::AppendExisting : plat::OpenMode::TruncateExisting);
    if (!fd)
        return false;
    uint32_t set = kLogVerbose;
    if (l.find('g') != std::string_view::npos)
        set |= kLogExtraTrace;
    if (l.find('l') != std::string_view::npos)
        set |= kLogLocalTime;
    updateLogFlags(set, kLogError | kLogDebug | kLogExtraTrace | kLogLocalTime);
    logStartMs.store(plat::steadyMs32(), std::memory_order_relaxed);
    logFd.store(fd.release(), std::memory_order_release);
    return true;
}

namespace {

// Every ordered selection of distinct letters from pool, one letter more than
// prefix, then (depth permitting) longer ones below each.
bool tryLetters(const char* modulePath, const std::string& prefix, const std::string& pool, std::size_t length)
{
    for (std::size_t i = 0; i < pool.size(); ++i) {
        const std::string letters = prefix + pool[i];
        if (letters.size() == length) {
            if (LogFileOpen(modulePath, letters.c_str()))
                return true;
            continue;
        }
        std::string rest = pool;
        rest.erase(i, 1);
        if (tryLetters(modulePath, letters, rest, length))
            return true;
    }
    return false;
}

}  // namespace

void LogFileFind(const char* modulePath)
{
    if (LogFileOpen(modulePath, ""))
        return;
    // All one-letter names first, then two, then three: a, g, l; ag, al, ga,
    // gl, la, lg; agl, alg, gal, gla, lag, lga.
    for (std::size_t length = 1; length <= 3; ++length) {
        if (tryLetters(modulePath, "", "agl", length))
            return;
    }
}

HRESULT LogFileCreate(const char* path)
{
    if (!path)
        return E_INVALIDARG;
    std::lock_guard lock(openMutex());
    if (logFd.load(std::memory_order_relaxed) >= 0)
        return E_UNEXPECTED;
    int error = 0;
    plat::UniqueFd fd = plat::openForWrite(path, plat::OpenMode::CreateOrTruncate, &error);
    if (!fd)
        return plat::hresultFromOpenError(error);
    updateLogFlags(kLogLocalTime, 0);
    logFd.store(fd.release(), std::memory_order_release);
    return S_OK;
}

bool LogFileIsOpen()
{
    return logFd.load(std::memory_order_acquire) >= 0;
}

void resetLogFileForTest()
{
    std::lock_guard lock(openMutex());
    plat::UniqueFd(logFd.exchange(-1));
}

}  // namespace pharnox
