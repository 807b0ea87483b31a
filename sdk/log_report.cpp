// The start-up system report: what library, program and machine the log
// lines that follow came from. Written at every start-up whatever the level.
#include <string>

#include "platform/clock.h"
#include "platform/module.h"
#include "platform/sysinfo.h"
#include "sdk/log.h"
#include "sdk/version.h"

namespace pharnox {

namespace {

// File name and extension of a path.
std::string fileName(const std::string& path)
{
    // A path without a slash is returned whole, and one that ends in a slash gives an empty name,
    // which LogSysReport treats as missing for the executable.
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// In UTF-8 every byte of a character outside ASCII is 128 or more, so testing single bytes is
// enough.
bool isAscii(const std::string& text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 128)
            return false;
    }
    return true;
}

// Without a product name there is no line at all. The family is added only when the text does not
// contain it yet: product "X200 Pro" with family "X200" stays "X200 Pro".
void reportComputer(plat::SystemInfo& info)
{
    const plat::BoardNames board = info.boardNames();
    if (board.product.empty())
        return;
    std::string text;
    if (!board.manufacturer.empty())
        text = board.manufacturer + " ";
    text += board.product;
    if (!board.family.empty() && text.find(board.family) == std::string::npos)
        text += ", " + board.family;
    LogPrintf("computer: %ls", text.c_str());
}

// The installed size is preferred, and the total the system reports stands in for it. Whole GiB
// print as G, the rest as M rounded down: 16777216 KiB gives "16G", 16000000 KiB gives "15625M".
void reportMemory(plat::SystemInfo& info)
{
    constexpr uint64_t kGiBInKiB = 1048576;
    const uint64_t kib = info.installedMemoryKiB().value_or(info.totalMemoryBytes() / 1024);
    if (kib >= kGiBInKiB && kib % kGiBInKiB == 0)
        LogPrintf("mem: %lluG", static_cast<unsigned long long>(kib / kGiBInKiB));
    else
        LogPrintf("mem: %lluM", static_cast<unsigned long long>(kib / 1024));
}

}  // namespace

void LogSysReport(bool withTime)
{
    plat::SystemInfo& info = plat::systemInfo();

    if (const std::string module = plat::ownModulePath(); !module.empty())
        LogPrintf("sdk: %ls%ls, %s", fileName(module).c_str(), "", kBuildText);
    // An executable whose name has characters outside ASCII gets no line.
    if (const std::string exe = fileName(plat::executablePath()); !exe.empty() && isAscii(exe))
        LogPrintf("exe: %ls%ls", exe.c_str(), "");
    reportComputer(info);
    if (const std::string cpu = info.processorName(); !cpu.empty())
        LogPrintf("cpu: %ls", cpu.c_str());
    LogPrintf("cpu: cores = %u, threads = %u", info.physicalCoreCount(), info.logicalProcessorCount());
    reportMemory(info);
    if (const auto os = info.osVersion())
        LogPrintf("os: win, %u.%u.%u", os->major, os->minor, os->build);
    LogPrintf("arch: x64");
    // Log stamps may show elapsed time only; this line ties them to the calendar.
    if (withTime) {
        const plat::WallTime t = plat::localTime();
        LogPrintf("time: %04d%02d%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    }
}

}  // namespace pharnox
