// What the machine is: processor counts and names, memory, operating-system
// version, board names, and the system-wide processor times that the CPU
// usage measurement samples. A fake with fixed values stands in for tests.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace pharnox::plat {

struct OsVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
};

// The board's maker, product and product family; empty when not known.
struct BoardNames {
    std::string manufacturer;
    std::string product;
    std::string family;
};

// Processor time of all processors since boot, in units of 100 ns. Kernel
// time includes idle time, as the CPU usage formula expects.
struct SystemTimes {
    uint64_t idle = 0;
    uint64_t kernel = 0;
    uint64_t user = 0;
};

class SystemInfo {
public:
    virtual ~SystemInfo() = default;

    virtual uint32_t logicalProcessorCount() = 0;
    // 0 when the topology cannot be read.
    virtual uint32_t physicalCoreCount() = 0;
    // Memory fitted to the machine, in KiB; empty when not known.
    virtual std::optional<uint64_t> installedMemoryKiB() = 0;
    // Memory the operating system manages, in bytes.
    virtual uint64_t totalMemoryBytes() = 0;
    // The kernel's release numbers (major.minor.patch).
    virtual std::optional<OsVersion> osVersion() = 0;
    // The processor's brand text, trimmed; empty when not known.
    virtual std::string processorName() = 0;
    virtual BoardNames boardNames() = 0;
    virtual std::optional<SystemTimes> systemTimes() = 0;
};

// The installed fake, else the machine's own answers. Thread-safe.
SystemInfo& systemInfo();

// Fixed answers for tests; installed while the object lives (one at a time).
// Set the public fields before the code under test runs; systemTimes() may
// change while it runs, and each read adds timesStep to it, so a test can
// make the machine look busy or idle.
class FakeSystemInfo : public SystemInfo {
public:
    FakeSystemInfo();
    ~FakeSystemInfo() override;
    FakeSystemInfo(const FakeSystemInfo&) = delete;
    FakeSystemInfo& operator=(const FakeSystemInfo&) = delete;

    uint32_t logicalProcessors = 8;
    uint32_t physicalCores = 4;
    std::optional<uint64_t> installedKiB = 16ull * 1024 * 1024;
    uint64_t totalBytes = 16ull * 1024 * 1024 * 1024;
    std::optional<OsVersion> version = OsVersion{6, 1, 0};
    std::string processor = "Test Processor 3000";
    BoardNames board{"TestMaker", "TestBoard", "TestFamily"};

    void setSystemTimes(std::optional<SystemTimes> times, SystemTimes step = {});

    uint32_t logicalProcessorCount() override { return logicalProcessors; }
    uint32_t physicalCoreCount() override { return physicalCores; }
    std::optional<uint64_t> installedMemoryKiB() override { return installedKiB; }
    uint64_t totalMemoryBytes() override { return totalBytes; }
    std::optional<OsVersion> osVersion() override { return version; }
    std::string processorName() override { return processor; }
    BoardNames boardNames() override { return board; }
    std::optional<SystemTimes> systemTimes() override;

private:
    std::mutex mutex_;
    // Guarded by mutex_: the next answer of systemTimes() and its increment.
    std::optional<SystemTimes> times_ = SystemTimes{};
    SystemTimes step_;
};

}  // namespace pharnox::plat
