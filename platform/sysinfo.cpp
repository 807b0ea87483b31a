// System information from sysconf, sysfs, procfs, uname and CPUID; the fake.
#include "platform/sysinfo.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <utility>

#include "platform/cpu_features.h"

namespace pharnox::plat {

namespace {

namespace fs = std::filesystem;

// Text made only of blanks comes back empty; that check is needed because substr would throw when
// given npos as its start.
std::string trim(std::string s)
{
    const char* space = " \t\r\n";
    const auto first = s.find_first_not_of(space);
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(space);
    return s.substr(first, last - first + 1);
}

// First line of a small sysfs or procfs file, trimmed; empty when missing.
std::string readLine(const fs::path& path)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line))
        return {};
    return trim(std::move(line));
}

// Accepts "cpu0" or "cpu12" but not "cpufreq", "cpuidle" or a bare "cpu": at least one character
// must follow the prefix, and digits only.
bool isCpuDirectory(const std::string& name)
{
    return name.size() > 3 && name.compare(0, 3, "cpu") == 0 &&
           name.find_first_not_of("0123456789", 3) == std::string::npos;
}

class LinuxSystemInfo final : public SystemInfo {
public:
    uint32_t logicalProcessorCount() override
    {
        // sysconf answers -1 on failure, so the result is kept at 1 or more and callers can divide
        // by it.
        const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
        return n > 0 ? uint32_t(n) : 1;
    }

    uint32_t physicalCoreCount() override
    {
        // One core per distinct (package, core) pair of the online processors.
        std::set<std::pair<std::string, std::string>> cores;
        // With an error code the iterator starts at its end when the directory cannot be opened,
        // so the set stays empty and the answer is 0.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/sys/devices/system/cpu", ec)) {
            if (!isCpuDirectory(entry.path().filename().string()))
                continue;
            const fs::path topology = entry.path() / "topology";
            std::string package = readLine(topology / "physical_package_id");
            std::string core = readLine(topology / "core_id");
            // The set merges hardware threads of one core: eight cpu directories sharing four
            // pairs give 4. The package is part of the key because core ids repeat between
            // packages. A processor without a readable core_id is skipped.
            if (!core.empty())
                cores.emplace(std::move(package), std::move(core));
        }
        return uint32_t(cores.size());
    }

    std::optional<uint64_t> installedMemoryKiB() override
    {
        // The kernel's memory blocks cover the physical memory it found, holes
        // excluded, so their sum is the fitted size rather than what remains
        // after firmware and kernel reservations.
        const std::string blockText = readLine("/sys/devices/system/memory/block_size_bytes");
        if (blockText.empty())
            return std::nullopt;
        unsigned long long blockBytes = 0;
        // The kernel writes the block size in hexadecimal without a prefix, hence %llx.
        if (std::sscanf(blockText.c_str(), "%llx", &blockBytes) != 1 || blockBytes == 0)
            return std::nullopt;
        uint64_t blocks = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/sys/devices/system/memory", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.size() > 6 && name.compare(0, 6, "memory") == 0 &&
                name.find_first_not_of("0123456789", 6) == std::string::npos)
                ++blocks;
        }
        if (blocks == 0)
            return std::nullopt;
        // A block size of 8000000 hex is 128 MiB, or 131072 KiB; 64 such blocks give 8388608 KiB,
        // which is 8 GiB.
        return blocks * (blockBytes / 1024);
    }

    uint64_t totalMemoryBytes() override
    {
        struct sysinfo info{};
        if (::sysinfo(&info) != 0)
            return 0;
        // totalram counts units of mem_unit bytes; widening it before the multiplication keeps the
        // product from overflowing where long has 32 bits.
        return uint64_t(info.totalram) * info.mem_unit;
    }

    std::optional<OsVersion> osVersion() override
    {
        utsname names{};
        if (::uname(&names) != 0)
            return std::nullopt;
        OsVersion v;
        // A release such as "6.8.0-45-generic" gives 6, 8, 0. One number is enough; those that do
        // not parse keep their default of 0.
        if (std::sscanf(names.release, "%u.%u.%u", &v.major, &v.minor, &v.build) < 1)
            return std::nullopt;
        return v;
    }

    std::string processorName() override
    {
        // Leaf 0x80000000 reports the highest extended leaf, so the three brand leaves are read
        // only when all of them exist. Each yields 16 bytes, 48 together, and the zeroed 49th byte
        // ends the string. A blank brand falls through to /proc/cpuinfo.
        if (cpuid(0x80000000)[0] >= 0x80000004) {
            char brand[49] = {};
            for (uint32_t i = 0; i < 3; ++i) {
                const auto regs = cpuid(0x80000002 + i);
                std::memcpy(brand + 16 * i, regs.data(), 16);
            }
            std::string name = trim(brand);
            if (!name.empty())
                return name;
        }
        std::ifstream in("/proc/cpuinfo");
        for (std::string line; std::getline(in, line);) {
            if (line.compare(0, 10, "model name") == 0) {
                const auto colon = line.find(':');
                if (colon != std::string::npos)
                    return trim(line.substr(colon + 1));
            }
        }
        return {};
    }

    BoardNames boardNames() override
    {
        const fs::path dmi = "/sys/class/dmi/id";
        return {readLine(dmi / "sys_vendor"), readLine(dmi / "product_name"), readLine(dmi / "product_family")};
    }

    std::optional<SystemTimes> systemTimes() override
    {
        std::ifstream in("/proc/stat");
        std::string label;
        unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
        if (!(in >> label >> user >> nice >> system >> idle >> iowait >> irq >> softirq) || label != "cpu")
            return std::nullopt;
        const long hz = ::sysconf(_SC_CLK_TCK);
        if (hz <= 0)
            return std::nullopt;
        // At 100 ticks per second one tick is 100000 units.
        const uint64_t unitsPerTick = 10000000 / uint64_t(hz);  // 100-ns units
        SystemTimes t;
        t.idle = (idle + iowait) * unitsPerTick;
        // Idle is added into kernel, so busy time is kernel + user - idle; t.idle must therefore
        // be set first.
        t.kernel = (system + irq + softirq) * unitsPerTick + t.idle;
        t.user = (user + nice) * unitsPerTick;
        return t;
    }
};

std::atomic<SystemInfo*> g_fake{nullptr};

}  // namespace

// The fake is looked up on each call, so a reference obtained while one is installed must not be
// kept past its lifetime.
SystemInfo& systemInfo()
{
    if (SystemInfo* fake = g_fake.load(std::memory_order_acquire))
        return *fake;
    static SystemInfo* machine = new LinuxSystemInfo;  // used during exit too
    return *machine;
}

FakeSystemInfo::FakeSystemInfo()
{
    SystemInfo* expected = nullptr;
    // The exchange succeeds only when no fake is installed. With asserts compiled out, a second
    // fake leaves the first in place.
    const bool installed = g_fake.compare_exchange_strong(expected, this);
    assert(installed && "one FakeSystemInfo at a time");
    (void)installed;
}

FakeSystemInfo::~FakeSystemInfo()
{
    SystemInfo* expected = this;
    // Clears the pointer only if it still names this object, so destroying a fake that was never
    // installed does not remove the active one.
    g_fake.compare_exchange_strong(expected, nullptr);
}

// Both fields change under one lock, so a concurrent read cannot pair new times with an old step.
// Passing nullopt makes later reads report failure.
void FakeSystemInfo::setSystemTimes(std::optional<SystemTimes> times, SystemTimes step)
{
    std::lock_guard lock(mutex_);
    times_ = times;
    step_ = step;
}

std::optional<SystemTimes> FakeSystemInfo::systemTimes()
{
    std::lock_guard lock(mutex_);
    // The copy is taken before the step is added, so the first read returns exactly the times that
    // were set. With a step of idle 50 and kernel 100, successive reads differ by 50 busy units
    // out of 100.
    const std::optional<SystemTimes> now = times_;
    if (times_) {
        times_->idle += step_.idle;
        times_->kernel += step_.kernel;
        times_->user += step_.user;
    }
    return now;
}

}  // namespace pharnox::plat
