// Base classes that give a device its property store, error texts, host log
// and, for state devices, position labels; a device derives from the one of
// its kind and adds its own operations.
#pragma once

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mmadapter/kit/ImageMetadata.h"
#include "mmadapter/kit/MMDevice.h"

namespace MM {

// An action that calls a member function of the device.
template <class U>
class Action final : public ActionFunctor {
public:
    using Method = int (U::*)(PropertyBase*, ActionType);
    Action(U* object, Method method) : object_(object), method_(method) {}
    int Execute(PropertyBase* property, ActionType kind) override { return (object_->*method_)(property, kind); }

private:
    U* object_;
    Method method_;
};

}  // namespace MM

namespace mmkit {

// Copies text into a host buffer of MM::MaxStrLength bytes, cut to fit.
inline void copyToHost(char* out, const std::string& text)
{
    if (out == nullptr)
        return;
    const size_t n = std::min<size_t>(text.size(), MM::MaxStrLength - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace mmkit

// T: the device interface (MM::Device, MM::State, ...); U: the device class.
template <class T, class U>
class CDeviceBase : public T {
public:
    using CPropertyAction = MM::Action<U>;

    unsigned GetNumberOfProperties() const override { return properties_.Size(); }

    // Runs the property's action (BeforeGet) first; its error is the result.
    int GetProperty(const char* name, char* value) const override
    {
        MM::Property* property = properties_.Find(name != nullptr ? name : "");
        if (property == nullptr)
            return DEVICE_INVALID_PROPERTY;
        if (const int rc = property->Apply(MM::BeforeGet); rc != DEVICE_OK)
            return rc;
        std::string text;
        property->Get(text);
        mmkit::copyToHost(value, text);
        return DEVICE_OK;
    }
    int GetProperty(const char* name, long& value) const
    {
        char text[MM::MaxStrLength];
        if (const int rc = GetProperty(name, text); rc != DEVICE_OK)
            return rc;
        return properties_.Find(name)->Get(value) ? DEVICE_OK : DEVICE_INVALID_PROPERTY_TYPE;
    }
    int GetProperty(const char* name, double& value) const
    {
        char text[MM::MaxStrLength];
        if (const int rc = GetProperty(name, text); rc != DEVICE_OK)
            return rc;
        return properties_.Find(name)->Get(value) ? DEVICE_OK : DEVICE_INVALID_PROPERTY_TYPE;
    }

    // Checks the value against the allowed values or limits, stores it and
    // runs the property's action (AfterSet).
    int SetProperty(const char* name, const char* value) override
    {
        MM::Property* property = properties_.Find(name != nullptr ? name : "");
        if (property == nullptr)
            return DEVICE_INVALID_PROPERTY;
        const std::string text = value != nullptr ? value : "";
        if (!property->IsAllowed(text) || !property->Set(text.c_str()))
            return DEVICE_INVALID_PROPERTY_VALUE;
        return property->Apply(MM::AfterSet);
    }

    bool HasProperty(const char* name) const override { return properties_.Find(name != nullptr ? name : "") != nullptr; }
    bool GetPropertyName(unsigned index, char* name) const override
    {
        const MM::Property* property = properties_.At(index);
        if (property == nullptr)
            return false;
        mmkit::copyToHost(name, property->GetName());
        return true;
    }
    int GetPropertyReadOnly(const char* name, bool& readOnly) const override
    {
        return withProperty(name, [&](const MM::Property& p) { readOnly = p.IsReadOnly(); });
    }
    int GetPropertyInitStatus(const char* name, bool& preInit) const override
    {
        return withProperty(name, [&](const MM::Property& p) { preInit = p.IsPreInit(); });
    }
    int GetPropertyType(const char* name, MM::PropertyType& type) const override
    {
        return withProperty(name, [&](const MM::Property& p) { type = p.GetType(); });
    }
    int HasPropertyLimits(const char* name, bool& hasLimits) const override
    {
        return withProperty(name, [&](const MM::Property& p) { hasLimits = p.HasLimits(); });
    }
    int GetPropertyLowerLimit(const char* name, double& limit) const override
    {
        return withProperty(name, [&](const MM::Property& p) { limit = p.LowerLimit(); });
    }
    int GetPropertyUpperLimit(const char* name, double& limit) const override
    {
        return withProperty(name, [&](const MM::Property& p) { limit = p.UpperLimit(); });
    }
    unsigned GetNumberOfPropertyValues(const char* name) const override
    {
        const MM::Property* property = properties_.Find(name != nullptr ? name : "");
        return property != nullptr ? unsigned(property->AllowedValues().size()) : 0;
    }
    bool GetPropertyValueAt(const char* name, unsigned index, char* value) const override
    {
        const MM::Property* property = properties_.Find(name != nullptr ? name : "");
        if (property == nullptr || index >= property->AllowedValues().size())
            return false;
        mmkit::copyToHost(value, *std::next(property->AllowedValues().begin(), index));
        return true;
    }

    bool GetErrorText(int code, char* text) const override
    {
        const auto it = errorTexts_.find(code);
        if (it == errorTexts_.end())
            return false;
        mmkit::copyToHost(text, it->second);
        return true;
    }

    bool Busy() override { return false; }
    void SetCallback(MM::Core* core) override { core_ = core; }
    void SetLabel(const char* label) override { label_ = label != nullptr ? label : ""; }
    void GetLabel(char* label) const override { mmkit::copyToHost(label, label_); }

    // The action, when given, belongs to the property from here on (also
    // when the property cannot be made).
    int CreateProperty(const char* name, const char* value, MM::PropertyType type, bool readOnly,
                       MM::ActionFunctor* action = nullptr, bool preInit = false)
    {
        return properties_.Create(name, value, type, readOnly, action, preInit);
    }
    int AddAllowedValue(const char* name, const char* value)
    {
        MM::Property* property = properties_.Find(name != nullptr ? name : "");
        if (property == nullptr)
            return DEVICE_INVALID_PROPERTY;
        property->AddAllowedValue(value != nullptr ? value : "");
        return DEVICE_OK;
    }
    int SetAllowedValues(const char* name, const std::vector<std::string>& values)
    {
        MM::Property* property = properties_.Find(name != nullptr ? name : "");
        if (property == nullptr)
            return DEVICE_INVALID_PROPERTY;
        property->ClearAllowedValues();
        for (const std::string& v : values)
            property->AddAllowedValue(v);
        return DEVICE_OK;
    }
    int SetPropertyLimits(const char* name, double lower, double upper)
    {
        MM::Property* property = properties_.Find(name != nullptr ? name : "");
        if (property == nullptr)
            return DEVICE_INVALID_PROPERTY;
        return property->SetLimits(lower, upper) ? DEVICE_OK : DEVICE_INVALID_PROPERTY_TYPE;
    }

    void SetErrorText(int code, const char* text) { errorTexts_[code] = text != nullptr ? text : ""; }

    int LogMessage(const std::string& text, bool debugOnly = false) const
    {
        return core_ != nullptr ? core_->LogMessage(this, text.c_str(), debugOnly) : DEVICE_OK;
    }
    MM::Core* GetCoreCallback() const { return core_; }
    // Host time; 0 without a host.
    MM::MMTime GetCurrentMMTime() { return core_ != nullptr ? core_->GetCurrentMMTime() : MM::MMTime(); }

protected:
    CDeviceBase()
    {
        SetErrorText(DEVICE_ERR, "Unknown error in the device");
        SetErrorText(DEVICE_INVALID_PROPERTY, "Invalid property name encountered");
        SetErrorText(DEVICE_INVALID_PROPERTY_VALUE, "Invalid property value");
        SetErrorText(DEVICE_UNKNOWN_LABEL, "Label not defined");
        SetErrorText(DEVICE_UNSUPPORTED_COMMAND, "Unsupported device command");
        SetErrorText(DEVICE_BUFFER_OVERFLOW, "Circular buffer overflow");
        SetErrorText(DEVICE_CAMERA_BUSY_ACQUIRING,
                     "Camera is busy acquiring images.  Stop camera activity before changing this property");
    }

private:
    template <class F>
    int withProperty(const char* name, F&& f) const
    {
        const MM::Property* property = properties_.Find(name != nullptr ? name : "");
        if (property == nullptr)
            return DEVICE_INVALID_PROPERTY;
        f(*property);
        return DEVICE_OK;
    }

    // Reads run the properties' actions, which may store a fresh value.
    mutable MM::PropertyCollection properties_;
    std::map<int, std::string> errorTexts_;
    MM::Core* core_ = nullptr;
    std::string label_;
};

// A state device: positions 0 to GetNumberOfPositions() - 1 read and written
// through the "State" property, each with a label; the "Label" property's
// action (OnLabel) translates labels to positions.
template <class U>
class CStateDeviceBase : public CDeviceBase<MM::State, U> {
public:
    using Base = CDeviceBase<MM::State, U>;

    int SetPosition(long position) override
    {
        return this->SetProperty("State", std::to_string(position).c_str());
    }
    int GetPosition(long& position) const override { return Base::GetProperty("State", position); }
    int SetPosition(const char* label) override
    {
        long position = 0;
        if (const int rc = GetLabelPosition(label, position); rc != DEVICE_OK)
            return rc;
        return SetPosition(position);
    }
    int GetPosition(char* label) const override
    {
        long position = 0;
        if (const int rc = GetPosition(position); rc != DEVICE_OK)
            return rc;
        return GetPositionLabel(position, label);
    }
    int GetPositionLabel(long position, char* label) const override
    {
        const auto it = labels_.find(position);
        if (it == labels_.end())
            return DEVICE_UNKNOWN_POSITION;
        mmkit::copyToHost(label, it->second);
        return DEVICE_OK;
    }
    // Also offers the label as a value of "Label" when that exists already.
    int SetPositionLabel(long position, const char* label) override
    {
        if (position < 0 || label == nullptr)
            return DEVICE_UNKNOWN_POSITION;
        labels_[position] = label;
        if (this->HasProperty("Label"))
            this->AddAllowedValue("Label", label);
        return DEVICE_OK;
    }
    int GetLabelPosition(const char* label, long& position) const override
    {
        for (const auto& [pos, text] : labels_) {
            if (label != nullptr && text == label) {
                position = pos;
                return DEVICE_OK;
            }
        }
        return DEVICE_UNKNOWN_LABEL;
    }

    int OnLabel(MM::PropertyBase* property, MM::ActionType kind)
    {
        if (kind == MM::BeforeGet) {
            long position = 0;
            if (const int rc = GetPosition(position); rc != DEVICE_OK)
                return rc;
            char label[MM::MaxStrLength];
            if (const int rc = GetPositionLabel(position, label); rc != DEVICE_OK)
                return rc;
            property->Set(label);
        } else if (kind == MM::AfterSet) {
            std::string label;
            property->Get(label);
            return SetPosition(label.c_str());
        }
        return DEVICE_OK;
    }

private:
    std::map<long, std::string> labels_;
};

// A camera: the transpose properties the host reads, metadata tags, one
// component ("Grayscale") and no multi-ROI or exposure sequences unless the
// camera says otherwise. Sequences are the camera's own: the kit's sequence
// thread is never started, only stopped and freed with the camera.
template <class U>
class CCameraBase : public CDeviceBase<MM::Camera, U> {
public:
    ~CCameraBase() override
    {
        if (thread_ != nullptr)
            thread_->Stop();
    }

    using MM::Camera::GetImageBuffer;
    const unsigned char* GetImageBuffer(unsigned channel) override
    {
        return channel == 0 ? GetImageBuffer() : nullptr;
    }
    unsigned GetNumberOfComponents() const override { return 1; }
    int GetComponentName(unsigned component, char* name) override
    {
        if (component != 0)
            return DEVICE_NONEXISTENT_CHANNEL;
        mmkit::copyToHost(name, "Grayscale");
        return DEVICE_OK;
    }
    unsigned GetNumberOfChannels() const override { return 1; }
    int GetChannelName(unsigned channel, char* name) override
    {
        if (channel != 0)
            return DEVICE_NONEXISTENT_CHANNEL;
        mmkit::copyToHost(name, "");
        return DEVICE_OK;
    }
    int PrepareSequenceAcqusition() override { return DEVICE_OK; }

    bool SupportsMultiROI() override { return false; }
    bool IsMultiROISet() override { return false; }
    int GetMultiROICount(unsigned& count) override
    {
        count = 0;
        return DEVICE_UNSUPPORTED_COMMAND;
    }
    int SetMultiROI(const unsigned*, const unsigned*, const unsigned*, const unsigned*, unsigned) override
    {
        return DEVICE_UNSUPPORTED_COMMAND;
    }
    int GetMultiROI(unsigned*, unsigned*, unsigned*, unsigned*, unsigned*) override
    {
        return DEVICE_UNSUPPORTED_COMMAND;
    }
    int IsExposureSequenceable(bool& sequenceable) const override
    {
        sequenceable = false;
        return DEVICE_OK;
    }
    int GetExposureSequenceMaxLength(long&) const override { return DEVICE_UNSUPPORTED_COMMAND; }
    int StartExposureSequence() override { return DEVICE_UNSUPPORTED_COMMAND; }
    int StopExposureSequence() override { return DEVICE_UNSUPPORTED_COMMAND; }
    int ClearExposureSequence() override { return DEVICE_UNSUPPORTED_COMMAND; }
    int AddToExposureSequence(double) override { return DEVICE_UNSUPPORTED_COMMAND; }
    int SendExposureSequence() const override { return DEVICE_UNSUPPORTED_COMMAND; }

    // Metadata tags sent with every image. A tag of device "_" is named by
    // its key alone, any other "<device>-<key>".
    void AddTag(const char* key, const char* deviceLabel, const char* value)
    {
        if (key != nullptr)
            tags_.PutImageTag(tagName(key, deviceLabel), value != nullptr ? value : "");
    }
    void RemoveTag(const char* key)
    {
        if (key != nullptr)
            tags_.RemoveTag(key);
    }
    const Metadata& Tags() const { return tags_; }

protected:
    CCameraBase() : thread_(std::make_unique<SequenceThread>())
    {
        for (const char* name : {"TransposeXY", "TransposeMirrorX", "TransposeMirrorY", "TransposeCorrection"}) {
            this->CreateProperty(name, "0", MM::Integer, false);
            this->AddAllowedValue(name, "0");
            this->AddAllowedValue(name, "1");
        }
    }

private:
    // Stands for the kit's own sequence loop, which this camera never runs.
    class SequenceThread {
    public:
        void Stop() { stop_ = true; }

    private:
        bool stop_ = false;
    };

    static std::string tagName(const char* key, const char* deviceLabel)
    {
        if (deviceLabel == nullptr || std::strcmp(deviceLabel, "_") == 0)
            return key;
        return std::string(deviceLabel) + "-" + key;
    }

    std::unique_ptr<SequenceThread> thread_;
    Metadata tags_;
};
