// The device interface of the microscope host at version 73: the classes
// through which the host drives a camera or a state device, and the callback
// object through which a device reaches the host. The host calls these
// through their virtual-function tables, so each class lists its functions
// in the host's order with the host's argument and return types, including
// the ones this plug-in never implements itself; a change here is a change
// of interface version.
#pragma once

#include <string>

#include "DeviceUtils.h"
#include "ImageMetadata.h"
#include "MMDeviceConstants.h"

// The host refuses a module whose devices were built for another version.
#define DEVICE_INTERFACE_VERSION 73

// The module handle the host keeps with each device (a dlopen handle).
typedef void* HDEVMODULE;

class ImgBuffer;

namespace MM {

class Core;
class AutoFocus;
class Hub;
class ImageProcessor;
class SignalIO;

// A point on the host's monotonic clock, in whole microseconds. It crosses
// the interface by value, so it holds exactly one 64-bit count.
class MMTime {
public:
    MMTime() = default;
    // Fractions of a microsecond are dropped.
    explicit MMTime(double microseconds) : us_(static_cast<long long>(microseconds)) {}

    static MMTime fromUs(long long microseconds)
    {
        MMTime t;
        t.us_ = microseconds;
        return t;
    }
    static MMTime fromMs(double milliseconds) { return MMTime(milliseconds * 1000.0); }

    double getUsec() const { return static_cast<double>(us_); }
    double getMsec() const { return us_ / 1000.0; }

    MMTime operator+(const MMTime& other) const { return fromUs(us_ + other.us_); }
    MMTime operator-(const MMTime& other) const { return fromUs(us_ - other.us_); }
    bool operator==(const MMTime& other) const { return us_ == other.us_; }
    bool operator!=(const MMTime& other) const { return us_ != other.us_; }
    bool operator<(const MMTime& other) const { return us_ < other.us_; }
    bool operator>(const MMTime& other) const { return us_ > other.us_; }
    bool operator<=(const MMTime& other) const { return us_ <= other.us_; }
    bool operator>=(const MMTime& other) const { return us_ >= other.us_; }

private:
    long long us_ = 0;
};

// What the host asks of every device. Texts go into host buffers of
// MaxStrLength bytes. No exception may leave any of these functions.
class Device {
public:
    Device() = default;
    virtual ~Device() = default;

    // Properties by name.
    virtual unsigned GetNumberOfProperties() const = 0;
    virtual int GetProperty(const char* name, char* value) const = 0;
    virtual int SetProperty(const char* name, const char* value) = 0;
    virtual bool HasProperty(const char* name) const = 0;
    virtual bool GetPropertyName(unsigned index, char* name) const = 0;
    virtual int GetPropertyReadOnly(const char* name, bool& readOnly) const = 0;
    virtual int GetPropertyInitStatus(const char* name, bool& preInit) const = 0;
    virtual int HasPropertyLimits(const char* name, bool& hasLimits) const = 0;
    virtual int GetPropertyLowerLimit(const char* name, double& lower) const = 0;
    virtual int GetPropertyUpperLimit(const char* name, double& upper) const = 0;
    virtual int GetPropertyType(const char* name, MM::PropertyType& type) const = 0;
    virtual unsigned GetNumberOfPropertyValues(const char* name) const = 0;
    virtual bool GetPropertyValueAt(const char* name, unsigned index, char* value) const = 0;

    // Property values the device steps through on hardware triggers.
    virtual int IsPropertySequenceable(const char* name, bool& sequenceable) const = 0;
    virtual int GetPropertySequenceMaxLength(const char* name, long& length) const = 0;
    virtual int StartPropertySequence(const char* name) = 0;
    virtual int StopPropertySequence(const char* name) = 0;
    virtual int ClearPropertySequence(const char* name) = 0;
    virtual int AddToPropertySequence(const char* name, const char* value) = 0;
    virtual int SendPropertySequence(const char* name) = 0;

    virtual bool GetErrorText(int code, char* text) const = 0;
    virtual bool Busy() = 0;
    virtual double GetDelayMs() const = 0;
    virtual void SetDelayMs(double delayMs) = 0;
    virtual bool UsesDelay() = 0;

    // Kept by the host for itself.
    virtual HDEVMODULE GetModuleHandle() const = 0;
    virtual void SetModuleHandle(HDEVMODULE module) = 0;
    virtual void SetLabel(const char* label) = 0;
    virtual void GetLabel(char* label) const = 0;
    virtual void SetModuleName(const char* name) = 0;
    virtual void GetModuleName(char* name) const = 0;
    virtual void SetDescription(const char* description) = 0;
    virtual void GetDescription(char* description) const = 0;

    virtual int Initialize() = 0;
    // May run more than once; the host deletes the device afterwards.
    virtual int Shutdown() = 0;

    virtual DeviceType GetType() const = 0;
    virtual void GetName(char* name) const = 0;
    virtual void SetCallback(Core* core) = 0;

    virtual bool SupportsDeviceDetection() = 0;
    virtual DeviceDetectionStatus DetectDevice() = 0;

    // The hub a peripheral belongs to.
    virtual void SetParentID(const char* parentId) = 0;
    virtual void GetParentID(char* parentId) const = 0;
};

// A camera: snaps an image into a buffer of its own, or streams a sequence
// into the host's image buffer through the core callbacks.
class Camera : public Device {
public:
    Camera() = default;
    ~Camera() override = default;

    DeviceType GetType() const override { return CameraDevice; }

    virtual int SnapImage() = 0;
    // Valid until the next snap or a setting that changes the image.
    virtual const unsigned char* GetImageBuffer() = 0;
    virtual const unsigned char* GetImageBuffer(unsigned channel) = 0;
    virtual const unsigned int* GetImageBufferAsRGB32() = 0;
    // 1 for grey images, 4 for colour (blue, green, red, unused).
    virtual unsigned GetNumberOfComponents() const = 0;
    virtual int GetComponentName(unsigned component, char* name) = 0;
    virtual unsigned GetNumberOfChannels() const = 0;
    virtual int GetChannelName(unsigned channel, char* name) = 0;
    virtual long GetImageBufferSize() const = 0;
    virtual unsigned GetImageWidth() const = 0;
    virtual unsigned GetImageHeight() const = 0;
    virtual unsigned GetImageBytesPerPixel() const = 0;
    virtual unsigned GetBitDepth() const = 0;
    virtual double GetPixelSizeUm() const = 0;
    virtual int GetBinning() const = 0;
    virtual int SetBinning(int binning) = 0;
    virtual void SetExposure(double ms) = 0;
    virtual double GetExposure() const = 0;
    virtual int SetROI(unsigned x, unsigned y, unsigned width, unsigned height) = 0;
    virtual int GetROI(unsigned& x, unsigned& y, unsigned& width, unsigned& height) = 0;
    virtual int ClearROI() = 0;
    virtual bool SupportsMultiROI() = 0;
    virtual bool IsMultiROISet() = 0;
    virtual int GetMultiROICount(unsigned& count) = 0;
    virtual int SetMultiROI(const unsigned* xs, const unsigned* ys, const unsigned* widths, const unsigned* heights,
                            unsigned count) = 0;
    virtual int GetMultiROI(unsigned* xs, unsigned* ys, unsigned* widths, unsigned* heights, unsigned* count) = 0;
    virtual int StartSequenceAcquisition(long count, double intervalMs, bool stopOnOverflow) = 0;
    virtual int StartSequenceAcquisition(double intervalMs) = 0;
    virtual int StopSequenceAcquisition() = 0;
    // The host's spelling.
    virtual int PrepareSequenceAcqusition() = 0;
    virtual bool IsCapturing() = 0;
    // The device's own metadata tags, serialized; the host adds them to
    // every image the device inserts.
    virtual void GetTags(char* serializedMetadata) = 0;
    virtual void AddTag(const char* key, const char* deviceLabel, const char* value) = 0;
    virtual void RemoveTag(const char* key) = 0;
    virtual int IsExposureSequenceable(bool& sequenceable) const = 0;
    virtual int GetExposureSequenceMaxLength(long& length) const = 0;
    virtual int StartExposureSequence() = 0;
    virtual int StopExposureSequence() = 0;
    virtual int ClearExposureSequence() = 0;
    virtual int AddToExposureSequence(double ms) = 0;
    virtual int SendExposureSequence() const = 0;
};

// A state device: a number of positions, one current, each with a label.
class State : public Device {
public:
    State() = default;
    ~State() override = default;

    DeviceType GetType() const override { return StateDevice; }

    virtual int SetPosition(long position) = 0;
    virtual int SetPosition(const char* label) = 0;
    virtual int GetPosition(long& position) const = 0;
    virtual int GetPosition(char* label) const = 0;
    virtual int GetPositionLabel(long position, char* label) const = 0;
    virtual int GetLabelPosition(const char* label, long& position) const = 0;
    virtual int SetPositionLabel(long position, const char* label) = 0;
    virtual unsigned long GetNumberOfPositions() const = 0;
    virtual int SetGateOpen(bool open = true) = 0;
    virtual int GetGateOpen(bool& open) = 0;
};

// What the host offers its devices. Only the host implements it; a device
// calls what it needs and leaves the rest alone (several entries are kept
// only so that the ones after them stay where the host put them).
class Core {
public:
    Core() = default;
    virtual ~Core() = default;

    virtual int LogMessage(const Device* caller, const char* text, bool debugOnly) const = 0;
    virtual Device* GetDevice(const Device* caller, const char* label) = 0;
    virtual int GetDeviceProperty(const char* device, const char* name, char* value) = 0;
    virtual int SetDeviceProperty(const char* device, const char* name, const char* value) = 0;
    virtual void GetLoadedDeviceOfType(const Device* caller, MM::DeviceType type, char* name,
                                       const unsigned int index) = 0;
    virtual int SetSerialProperties(const char* port, const char* answerTimeout, const char* baudRate,
                                    const char* delayBetweenCharsMs, const char* handshaking, const char* parity,
                                    const char* stopBits) = 0;
    virtual int SetSerialCommand(const Device* caller, const char* port, const char* command, const char* term) = 0;
    virtual int GetSerialAnswer(const Device* caller, const char* port, unsigned long length, char* answer,
                                const char* term) = 0;
    virtual int WriteToSerial(const Device* caller, const char* port, const unsigned char* data,
                              unsigned long length) = 0;
    virtual int ReadFromSerial(const Device* caller, const char* port, unsigned char* data, unsigned long length,
                               unsigned long& read) = 0;
    virtual int PurgeSerial(const Device* caller, const char* port) = 0;
    virtual MM::PortType GetSerialPortType(const char* port) const = 0;

    virtual int OnPropertiesChanged(const Device* caller) = 0;
    virtual int OnPropertyChanged(const Device* caller, const char* name, const char* value) = 0;
    virtual int OnStagePositionChanged(const Device* caller, double position) = 0;
    virtual int OnXYStagePositionChanged(const Device* caller, double x, double y) = 0;
    virtual int OnExposureChanged(const Device* caller, double ms) = 0;
    virtual int OnSLMExposureChanged(const Device* caller, double ms) = 0;
    virtual int OnMagnifierChanged(const Device* caller) = 0;

    virtual unsigned long GetClockTicksUs(const Device* caller) = 0;
    virtual MM::MMTime GetCurrentMMTime() = 0;

    // Sequences: a camera asks before it starts, inserts every frame and
    // reports the end.
    virtual int AcqFinished(const Device* caller, int statusCode) = 0;
    virtual int PrepareForAcq(const Device* caller) = 0;
    virtual int InsertImage(const Device* caller, const ImgBuffer& image) = 0;
    // DEVICE_BUFFER_OVERFLOW when the host's image buffer is full: a device
    // that goes on clears it and inserts the frame again with doProcess
    // false.
    virtual int InsertImage(const Device* caller, const unsigned char* buffer, unsigned width, unsigned height,
                            unsigned bytesPerPixel, unsigned components, const char* serializedMetadata,
                            const bool doProcess = true) = 0;
    virtual int InsertImage(const Device* caller, const unsigned char* buffer, unsigned width, unsigned height,
                            unsigned bytesPerPixel, const Metadata* metadata = nullptr,
                            const bool doProcess = true) = 0;
    virtual int InsertImage(const Device* caller, const unsigned char* buffer, unsigned width, unsigned height,
                            unsigned bytesPerPixel, const char* serializedMetadata, const bool doProcess = true) = 0;
    virtual void ClearImageBuffer(const Device* caller) = 0;
    virtual bool InitializeImageBuffer(unsigned channels, unsigned slices, unsigned int width, unsigned int height,
                                       unsigned int bytesPerPixel) = 0;
    virtual int InsertMultiChannel(const Device* caller, const unsigned char* buffer, unsigned channels,
                                   unsigned width, unsigned height, unsigned bytesPerPixel,
                                   Metadata* metadata = nullptr) = 0;

    virtual const char* GetImage() = 0;
    virtual int GetImageDimensions(int& width, int& height, int& depth) = 0;
    virtual int GetFocusPosition(double& position) = 0;
    virtual int SetFocusPosition(double position) = 0;
    virtual int MoveFocus(double velocity) = 0;
    virtual int SetXYPosition(double x, double y) = 0;
    virtual int GetXYPosition(double& x, double& y) = 0;
    virtual int MoveXYStage(double vx, double vy) = 0;
    virtual int SetExposure(double ms) = 0;
    virtual int GetExposure(double& ms) = 0;
    virtual int SetConfig(const char* group, const char* name) = 0;
    virtual int GetCurrentConfig(const char* group, int length, char* name) = 0;
    virtual int GetChannelConfig(char* name, const unsigned int index) = 0;

    virtual MM::ImageProcessor* GetImageProcessor(const MM::Device* caller) = 0;
    virtual MM::AutoFocus* GetAutoFocus(const MM::Device* caller) = 0;
    virtual MM::Hub* GetParentHub(const MM::Device* caller) const = 0;
    virtual MM::State* GetStateDevice(const MM::Device* caller, const char* name) = 0;
    virtual MM::SignalIO* GetSignalIODevice(const MM::Device* caller, const char* name) = 0;

    virtual void NextPostedError(int& code, char* text, int length, int& textLength) = 0;
    virtual void PostError(const int code, const char* text) = 0;
    virtual void ClearPostedErrors() = 0;
};

}  // namespace MM
