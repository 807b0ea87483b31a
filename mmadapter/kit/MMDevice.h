// The interfaces between the microscope host and a device: the device kinds
// the host drives, and the callbacks the host offers its devices.
#pragma once

#include <string>

#include "mmadapter/kit/MMDeviceConstants.h"
#include "mmadapter/kit/Property.h"

namespace MM {

class Core;

// Host time in microseconds.
class MMTime {
public:
    MMTime() = default;
    explicit MMTime(double us) : us_(us) {}
    double getUsec() const { return us_; }
    double getMsec() const { return us_ / 1000.0; }
    MMTime operator-(const MMTime& other) const { return MMTime(us_ - other.us_); }

private:
    double us_ = 0.0;
};

// Every device. Texts go into host buffers of MaxStrLength bytes; no
// exception may leave any of these calls.
class Device {
public:
    virtual ~Device() = default;

    virtual unsigned GetNumberOfProperties() const = 0;
    virtual int GetProperty(const char* name, char* value) const = 0;
    virtual int SetProperty(const char* name, const char* value) = 0;
    virtual bool HasProperty(const char* name) const = 0;
    virtual bool GetPropertyName(unsigned index, char* name) const = 0;
    virtual int GetPropertyReadOnly(const char* name, bool& readOnly) const = 0;
    virtual int GetPropertyInitStatus(const char* name, bool& preInit) const = 0;
    virtual int GetPropertyType(const char* name, PropertyType& type) const = 0;
    virtual int HasPropertyLimits(const char* name, bool& hasLimits) const = 0;
    virtual int GetPropertyLowerLimit(const char* name, double& limit) const = 0;
    virtual int GetPropertyUpperLimit(const char* name, double& limit) const = 0;
    virtual unsigned GetNumberOfPropertyValues(const char* name) const = 0;
    virtual bool GetPropertyValueAt(const char* name, unsigned index, char* value) const = 0;
    virtual bool GetErrorText(int code, char* text) const = 0;

    virtual bool Busy() = 0;
    virtual int Initialize() = 0;
    virtual int Shutdown() = 0;
    virtual DeviceType GetType() const = 0;
    virtual void GetName(char* name) const = 0;
    virtual void SetCallback(Core* core) = 0;
    // The name the host knows this device by.
    virtual void SetLabel(const char* label) = 0;
    virtual void GetLabel(char* label) const = 0;
};

// A state device: a number of positions, one current, each with a label.
class State : public Device {
public:
    DeviceType GetType() const override { return StateDevice; }
    virtual unsigned long GetNumberOfPositions() const = 0;
    virtual int SetPosition(long position) = 0;
    virtual int GetPosition(long& position) const = 0;
    virtual int SetPosition(const char* label) = 0;
    virtual int GetPosition(char* label) const = 0;
    virtual int GetPositionLabel(long position, char* label) const = 0;
    virtual int SetPositionLabel(long position, const char* label) = 0;
    virtual int GetLabelPosition(const char* label, long& position) const = 0;
};

// A camera: snaps an image into a buffer of its own, or streams a sequence
// into the host's image buffer through the core callbacks.
class Camera : public Device {
public:
    DeviceType GetType() const override { return CameraDevice; }
    virtual int SnapImage() = 0;
    virtual const unsigned char* GetImageBuffer() = 0;
    virtual const unsigned char* GetImageBuffer(unsigned channel) = 0;
    virtual long GetImageBufferSize() const = 0;
    virtual unsigned GetImageWidth() const = 0;
    virtual unsigned GetImageHeight() const = 0;
    virtual unsigned GetImageBytesPerPixel() const = 0;
    virtual unsigned GetBitDepth() const = 0;
    virtual unsigned GetNumberOfComponents() const = 0;
    virtual int GetComponentName(unsigned component, char* name) = 0;
    virtual unsigned GetNumberOfChannels() const = 0;
    virtual int GetChannelName(unsigned channel, char* name) = 0;
    virtual int GetBinning() const = 0;
    virtual int SetBinning(int binning) = 0;
    virtual double GetExposure() const = 0;
    virtual void SetExposure(double ms) = 0;
    virtual int SetROI(unsigned x, unsigned y, unsigned width, unsigned height) = 0;
    virtual int GetROI(unsigned& x, unsigned& y, unsigned& width, unsigned& height) = 0;
    virtual int ClearROI() = 0;
    virtual int StartSequenceAcquisition(long count, double intervalMs, bool stopOnOverflow) = 0;
    virtual int StartSequenceAcquisition(double intervalMs) = 0;
    virtual int StopSequenceAcquisition() = 0;
    virtual int PrepareSequenceAcqusition() = 0;
    virtual bool IsCapturing() = 0;
    virtual bool SupportsMultiROI() = 0;
    virtual bool IsMultiROISet() = 0;
    virtual int GetMultiROICount(unsigned& count) = 0;
    virtual int SetMultiROI(const unsigned* xs, const unsigned* ys, const unsigned* widths, const unsigned* heights,
                            unsigned count) = 0;
    virtual int GetMultiROI(unsigned* xs, unsigned* ys, unsigned* widths, unsigned* heights, unsigned* count) = 0;
    virtual int IsExposureSequenceable(bool& sequenceable) const = 0;
    virtual int GetExposureSequenceMaxLength(long& length) const = 0;
    virtual int StartExposureSequence() = 0;
    virtual int StopExposureSequence() = 0;
    virtual int ClearExposureSequence() = 0;
    virtual int AddToExposureSequence(double ms) = 0;
    virtual int SendExposureSequence() const = 0;
};

// What the host offers its devices.
class Core {
public:
    virtual int LogMessage(const Device* caller, const char* text, bool debugOnly) const = 0;
    virtual MMTime GetCurrentMMTime() = 0;
    virtual int PrepareForAcq(const Device* caller) = 0;
    virtual int AcqFinished(const Device* caller, int statusCode) = 0;
    // DEVICE_BUFFER_OVERFLOW when the host's image buffer is full.
    virtual int InsertImage(const Device* caller, const unsigned char* buffer, unsigned width, unsigned height,
                            unsigned bytesPerPixel, unsigned components, const char* serializedMetadata,
                            bool doProcess = true) = 0;
    virtual void ClearImageBuffer(const Device* caller) = 0;

protected:
    ~Core() = default;
};

}  // namespace MM
