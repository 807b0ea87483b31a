// The microscope host's callbacks as a test scripts them, for the plug-in's
// in-process tests: what the real host cannot be made to do on cue. Its
// clock moves only when the test moves it, PrepareForAcq fails with the
// code the test chooses, its image buffer overflows after the number of
// images the test allows or refuses every image with the code the test
// chooses (as a host whose buffer is sized for another camera does), it
// holds inserts while the test says (a frame being copied), it runs the
// test's action inside AcqFinished (as the host calls the application
// there), and it records the log lines, inserted images (with the
// inserting camera's own tags, read as the host reads them), the order of
// acquisition starts and ends and the threads that inserted and ended.
// Everything else the host offers answers DEVICE_UNSUPPORTED_COMMAND or
// nothing.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "MMDevice.h"

namespace pharnox::sim {

struct InsertedImage {
    std::vector<uint8_t> pixels;
    unsigned width = 0;
    unsigned height = 0;
    unsigned bytesPerPixel = 0;
    unsigned components = 0;
    // As the camera handed it over.
    std::string metadata;
    // The camera's own tags at the time (MM::Camera::GetTags).
    std::string cameraTags;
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
    unsigned long GetClockTicksUs(const MM::Device* caller) override;
    int PrepareForAcq(const MM::Device* caller) override;
    int AcqFinished(const MM::Device* caller, int statusCode) override;
    int InsertImage(const MM::Device* caller, const unsigned char* buffer, unsigned width, unsigned height,
                    unsigned bytesPerPixel, unsigned components, const char* serializedMetadata,
                    const bool doProcess = true) override;
    int InsertImage(const MM::Device* caller, const unsigned char* buffer, unsigned width, unsigned height,
                    unsigned bytesPerPixel, const char* serializedMetadata, const bool doProcess = true) override;
    void ClearImageBuffer(const MM::Device* caller) override;
    int OnPropertiesChanged(const MM::Device*) override { return DEVICE_OK; }
    int OnPropertyChanged(const MM::Device*, const char*, const char*) override { return DEVICE_OK; }
    int OnExposureChanged(const MM::Device*, double) override { return DEVICE_OK; }

    // Test side.
    void advanceClockUs(double us);
    void failPrepareForAcq(int code);  // 0: succeed again
    void refuseImages(int code);       // 0: take them again
    std::vector<LogLine> logLines() const;
    std::vector<InsertedImage> images() const;
    int acqFinishedCount() const;
    // 'P' for each PrepareForAcq that succeeded and 'F' for each
    // AcqFinished, in the order they came.
    std::string acquisitionEvents() const;
    // The thread of each AcqFinished, in order, and every thread that
    // called InsertImage.
    std::vector<std::thread::id> acqFinishedThreads() const;
    std::set<std::thread::id> insertThreads() const;
    // Waits (at most timeoutMs) until `count` images were inserted since the
    // last clear; false on time-out.
    bool waitImages(size_t count, int timeoutMs);
    // While held, InsertImage waits before it takes the image.
    void holdInserts(bool hold);
    // Waits (at most timeoutMs) until an insert waits; false on time-out.
    bool waitHeldInsert(int timeoutMs);
    // Runs inside every AcqFinished, on its caller's thread (empty: none).
    void onAcqFinished(std::function<void()> action);

    // The rest of what the host offers; no device of the plug-in uses it.
    MM::Device* GetDevice(const MM::Device*, const char*) override { return nullptr; }
    int GetDeviceProperty(const char*, const char*, char*) override { return DEVICE_UNSUPPORTED_COMMAND; }
    int SetDeviceProperty(const char*, const char*, const char*) override { return DEVICE_UNSUPPORTED_COMMAND; }
    void GetLoadedDeviceOfType(const MM::Device*, MM::DeviceType, char* name, const unsigned int) override;
    int SetSerialProperties(const char*, const char*, const char*, const char*, const char*, const char*,
                            const char*) override
    {
        return DEVICE_UNSUPPORTED_COMMAND;
    }
    int SetSerialCommand(const MM::Device*, const char*, const char*, const char*) override
    {
        return DEVICE_UNSUPPORTED_COMMAND;
    }
    int GetSerialAnswer(const MM::Device*, const char*, unsigned long, char*, const char*) override
    {
        return DEVICE_UNSUPPORTED_COMMAND;
    }
    int WriteToSerial(const MM::Device*, const char*, const unsigned char*, unsigned long) override
    {
        return DEVICE_UNSUPPORTED_COMMAND;
    }
    int ReadFromSerial(const MM::Device*, const char*, unsigned char*, unsigned long, unsigned long&) override
    {
        return DEVICE_UNSUPPORTED_COMMAND;
    }
    int PurgeSerial(const MM::Device*, const char*) override { return DEVICE_UNSUPPORTED_COMMAND; }
    MM::PortType GetSerialPortType(const char*) const override { return MM::InvalidPort; }
    int OnStagePositionChanged(const MM::Device*, double) override { return DEVICE_OK; }
    int OnXYStagePositionChanged(const MM::Device*, double, double) override { return DEVICE_OK; }
    int OnSLMExposureChanged(const MM::Device*, double) override { return DEVICE_OK; }
    int OnMagnifierChanged(const MM::Device*) override { return DEVICE_OK; }
    int InsertImage(const MM::Device*, const ImgBuffer&) override { return DEVICE_UNSUPPORTED_COMMAND; }
    int InsertImage(const MM::Device*, const unsigned char*, unsigned, unsigned, unsigned, const Metadata*,
                    const bool) override
    {
        return DEVICE_UNSUPPORTED_COMMAND;
    }
    bool InitializeImageBuffer(unsigned, unsigned, unsigned int, unsigned int, unsigned int) override
    {
        return false;
    }
    int InsertMultiChannel(const MM::Device*, const unsigned char*, unsigned, unsigned, unsigned, unsigned,
                           Metadata*) override
    {
        return DEVICE_UNSUPPORTED_COMMAND;
    }
    const char* GetImage() override { return nullptr; }
    int GetImageDimensions(int&, int&, int&) override { return DEVICE_UNSUPPORTED_COMMAND; }
    int GetFocusPosition(double&) override { return DEVICE_UNSUPPORTED_COMMAND; }
    int SetFocusPosition(double) override { return DEVICE_UNSUPPORTED_COMMAND; }
    int MoveFocus(double) override { return DEVICE_UNSUPPORTED_COMMAND; }
    int SetXYPosition(double, double) override { return DEVICE_UNSUPPORTED_COMMAND; }
    int GetXYPosition(double&, double&) override { return DEVICE_UNSUPPORTED_COMMAND; }
    int MoveXYStage(double, double) override { return DEVICE_UNSUPPORTED_COMMAND; }
    int SetExposure(double) override { return DEVICE_UNSUPPORTED_COMMAND; }
    int GetExposure(double&) override { return DEVICE_UNSUPPORTED_COMMAND; }
    int SetConfig(const char*, const char*) override { return DEVICE_UNSUPPORTED_COMMAND; }
    int GetCurrentConfig(const char*, int, char*) override { return DEVICE_UNSUPPORTED_COMMAND; }
    int GetChannelConfig(char*, const unsigned int) override { return DEVICE_UNSUPPORTED_COMMAND; }
    MM::ImageProcessor* GetImageProcessor(const MM::Device*) override { return nullptr; }
    MM::AutoFocus* GetAutoFocus(const MM::Device*) override { return nullptr; }
    MM::Hub* GetParentHub(const MM::Device*) const override { return nullptr; }
    MM::State* GetStateDevice(const MM::Device*, const char*) override { return nullptr; }
    MM::SignalIO* GetSignalIODevice(const MM::Device*, const char*) override { return nullptr; }
    void NextPostedError(int& code, char* text, int, int& length) override;
    void PostError(const int, const char*) override {}
    void ClearPostedErrors() override {}

private:
    mutable std::mutex mutex_;
    std::condition_variable inserted_;
    // These follow mutex_ and are guarded by it.
    size_t capacity_;
    std::vector<InsertedImage> images_;
    mutable std::vector<LogLine> log_;
    long long clockUs_ = 0;
    int prepareResult_ = 0;
    int refusal_ = 0;
    int acqFinished_ = 0;
    std::string acquisitionEvents_;
    std::vector<std::thread::id> acqFinishedThreads_;
    std::set<std::thread::id> insertThreads_;
    bool holdInserts_ = false;
    size_t heldInserts_ = 0;
    std::condition_variable holdChanged_;
    std::function<void()> acqFinishedAction_;
};

}  // namespace pharnox::sim
