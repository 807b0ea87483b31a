// A minimal microscope host for tests: loads a device module, calls its
// module functions, reaches device properties by text as the host does, and
// offers the host's callbacks to devices while recording what they do: log
// lines, inserted images (into a bounded buffer that overflows as the
// host's does), acquisition start and end, under a clock the test moves.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "mmadapter/kit/MMDevice.h"

namespace pharnox::sim {

struct InsertedImage {
    std::vector<uint8_t> pixels;
    unsigned width = 0;
    unsigned height = 0;
    unsigned bytesPerPixel = 0;
    unsigned components = 0;
    std::string metadata;
};

struct LogLine {
    std::string text;
    bool debugOnly = false;
};

// Thread-safe: devices call it from their acquisition threads.
class TestCore final : public MM::Core {
public:
    explicit TestCore(size_t imageCapacity = 16) : capacity_(imageCapacity) {}

    int LogMessage(const MM::Device* caller, const char* text, bool debugOnly) const override;
    MM::MMTime GetCurrentMMTime() override;
    int PrepareForAcq(const MM::Device* caller) override;
    int AcqFinished(const MM::Device* caller, int statusCode) override;
    int InsertImage(const MM::Device* caller, const unsigned char* buffer, unsigned width, unsigned height,
                    unsigned bytesPerPixel, unsigned components, const char* serializedMetadata,
                    bool doProcess = true) override;
    void ClearImageBuffer(const MM::Device* caller) override;

    // Test side.
    void advanceClockUs(double us);
    void failPrepareForAcq(int code);  // 0: succeed again
    std::vector<LogLine> logLines() const;
    std::vector<InsertedImage> images() const;
    int acqFinishedCount() const;
    // Waits (at most timeoutMs) until `count` images were inserted since the
    // last clear; false on time-out.
    bool waitImages(size_t count, int timeoutMs);

private:
    mutable std::mutex mutex_;
    std::condition_variable inserted_;
    size_t capacity_;
    std::vector<InsertedImage> images_;  // guarded by mutex_
    mutable std::vector<LogLine> log_;
    double clockUs_ = 0.0;
    int prepareResult_ = 0;
    int acqFinished_ = 0;
};

// A loaded device module and its module functions. Throws
// std::runtime_error when it cannot be loaded or lacks one of them.
class PluginModule {
public:
    explicit PluginModule(const std::string& path);
    ~PluginModule();
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;

    void* symbol(const char* name) const;

    void (*InitializeModuleData)() = nullptr;
    MM::Device* (*CreateDevice)(const char*) = nullptr;
    void (*DeleteDevice)(MM::Device*) = nullptr;
    unsigned (*GetNumberOfDevices)() = nullptr;
    bool (*GetDeviceName)(unsigned, char*, unsigned) = nullptr;
    bool (*GetDeviceType)(const char*, int*) = nullptr;
    bool (*GetDeviceDescription)(const char*, char*, unsigned) = nullptr;
    long (*GetModuleVersion)() = nullptr;
    long (*GetDeviceInterfaceVersion)() = nullptr;

private:
    void* handle_ = nullptr;
};

// Property access by text, as the host's core does it: a read-only property
// is not written.
int setProperty(MM::Device& device, const std::string& name, const std::string& value);
// The value, or the error code in *rc (0 on success).
std::string getProperty(const MM::Device& device, const std::string& name, int* rc = nullptr);
std::vector<std::string> allowedValues(const MM::Device& device, const std::string& name);
std::string errorText(const MM::Device& device, int code);

}  // namespace pharnox::sim
