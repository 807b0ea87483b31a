// Base classes that answer the host's generic questions for a device: its
// properties, error texts, label and host callback, and, for cameras and
// state devices, what every device of that kind offers before it adds its
// own. A device derives from the base of its kind and implements the rest.
// Thread-bound, like the host's calls: only the metadata tags of a camera
// are also used from the thread that inserts its frames.
#pragma once

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "DeviceUtils.h"
#include "ImageMetadata.h"
#include "MMDevice.h"
#include "ModuleInterface.h"
#include "Property.h"

// T: the device interface (MM::Camera, MM::State); U: the device class.
template <class T, class U>
class CDeviceBase : public T {
public:
    using CPropertyAction = MM::Action<U>;

    unsigned GetNumberOfProperties() const override { return properties_.Size(); }
    // Runs the property's action first; a failing action's code is the
    // result.
    int GetProperty(const char* name, char* value) const override
    {
        // The text goes through a local string, so the host's buffer is written only on success
        // and CopyLimitedString cuts it to the host's limit.
        std::string text;
        const int rc = properties_.Get(name, text);
        if (rc == DEVICE_OK)
            CDeviceUtils::CopyLimitedString(value, text.c_str());
        return rc;
    }
    // Converts the property's text with strtol, which stops at the first character that does not
    // fit: "12.7" gives 12, and text without a leading number gives 0 with DEVICE_OK. On a failing
    // code, value keeps what it had. This overload is not const, so const methods have to use the
    // text one.
    int GetProperty(const char* name, long& value)
    {
        std::string text;
        const int rc = properties_.Get(name, text);
        if (rc == DEVICE_OK)
            value = std::strtol(text.c_str(), nullptr, 10);
        return rc;
    }
    int GetProperty(const char* name, double& value)
    {
        std::string text;
        const int rc = properties_.Get(name, text);
        // As with the long overload, a failed read leaves value alone and text that is not a
        // number reads as 0.
        if (rc == DEVICE_OK)
            value = std::strtod(text.c_str(), nullptr);
        return rc;
    }
    int SetProperty(const char* name, const char* value) override { return properties_.Set(name, value); }
    bool HasProperty(const char* name) const override { return properties_.Find(name) != nullptr; }
    bool GetPropertyName(unsigned index, char* name) const override
    {
        std::string text;
        if (!properties_.NameAt(index, text))
            return false;
        CDeviceUtils::CopyLimitedString(name, text.c_str());
        return true;
    }
    int GetPropertyReadOnly(const char* name, bool& readOnly) const override
    {
        // The lambda writes through the reference only when the property exists, so an unknown
        // name returns DEVICE_INVALID_PROPERTY and leaves the caller's variable as it was. The
        // other queries built on withProperty behave the same way.
        return withProperty(name, [&](MM::Property& p) { readOnly = p.GetReadOnly(); });
    }
    int GetPropertyInitStatus(const char* name, bool& preInit) const override
    {
        return withProperty(name, [&](MM::Property& p) { preInit = p.GetInitStatus(); });
    }
    int HasPropertyLimits(const char* name, bool& hasLimits) const override
    {
        return withProperty(name, [&](MM::Property& p) { hasLimits = p.HasLimits(); });
    }
    int GetPropertyLowerLimit(const char* name, double& lower) const override
    {
        return withProperty(name, [&](MM::Property& p) { lower = p.GetLowerLimit(); });
    }
    int GetPropertyUpperLimit(const char* name, double& upper) const override
    {
        return withProperty(name, [&](MM::Property& p) { upper = p.GetUpperLimit(); });
    }
    int GetPropertyType(const char* name, MM::PropertyType& type) const override
    {
        return withProperty(name, [&](MM::Property& p) { type = p.GetType(); });
    }
    unsigned GetNumberOfPropertyValues(const char* name) const override
    {
        const MM::Property* property = properties_.Find(name);
        // 0 stands both for an unknown name and for a property without a list of values;
        // HasProperty tells the two apart.
        return property != nullptr ? unsigned(property->AllowedValues().size()) : 0;
    }
    bool GetPropertyValueAt(const char* name, unsigned index, char* value) const override
    {
        const MM::Property* property = properties_.Find(name);
        // The range check has to come before std::next, which must not step past the end of the
        // values. With three values, index 2 is the last one accepted.
        if (property == nullptr || index >= property->AllowedValues().size())
            return false;
        CDeviceUtils::CopyLimitedString(value, std::next(property->AllowedValues().begin(), index)->c_str());
        return true;
    }

    // No property of this kit runs as a hardware-triggered sequence.
    int IsPropertySequenceable(const char* name, bool& sequenceable) const override
    {
        // The lookup is there for the return code: a known property answers false with DEVICE_OK,
        // an unknown one gives DEVICE_INVALID_PROPERTY.
        return withProperty(name, [&](MM::Property&) { sequenceable = false; });
    }
    // The length argument is left unwritten, since no property gets as far as having one.
    int GetPropertySequenceMaxLength(const char* name, long&) const override { return notSequenceable(name); }
    int StartPropertySequence(const char* name) override { return notSequenceable(name); }
    int StopPropertySequence(const char* name) override { return notSequenceable(name); }
    int ClearPropertySequence(const char* name) override { return notSequenceable(name); }
    int AddToPropertySequence(const char* name, const char*) override { return notSequenceable(name); }
    int SendPropertySequence(const char* name) override { return notSequenceable(name); }

    // A code without a registered text still gets one, and false.
    bool GetErrorText(int code, char* text) const override
    {
        const auto it = errorTexts_.find(code);
        if (it != errorTexts_.end()) {
            CDeviceUtils::CopyLimitedString(text, it->second.c_str());
            return true;
        }
        // The longest result, for the lowest 32-bit code, is "Error code -2147483648
        // (0x80000000)", 35 characters, so 64 bytes are enough. Code 10 gives "Error code 10
        // (0xa)"; the cast to unsigned shows a negative code as its bit pattern.
        char unknown[64];
        std::snprintf(unknown, sizeof unknown, "Error code %d (0x%x)", code, unsigned(code));
        CDeviceUtils::CopyLimitedString(text, unknown);
        return false;
    }

    bool Busy() override { return false; }
    // The host waits this long after a change instead of asking Busy, when
    // the device uses delays (this kit's devices do not).
    double GetDelayMs() const override { return delayMs_; }
    void SetDelayMs(double delayMs) override { delayMs_ = delayMs; }
    bool UsesDelay() override { return false; }

    HDEVMODULE GetModuleHandle() const override { return module_; }
    void SetModuleHandle(HDEVMODULE module) override { module_ = module; }
    // A null text is stored as empty, because assigning a null pointer to a std::string is
    // undefined. The module name, description and parent setters below follow the same rule.
    void SetLabel(const char* label) override { label_ = label != nullptr ? label : ""; }
    void GetLabel(char* label) const override { CDeviceUtils::CopyLimitedString(label, label_.c_str()); }
    void SetModuleName(const char* name) override { moduleName_ = name != nullptr ? name : ""; }
    void GetModuleName(char* name) const override { CDeviceUtils::CopyLimitedString(name, moduleName_.c_str()); }
    void SetDescription(const char* description) override { description_ = description != nullptr ? description : ""; }
    void GetDescription(char* description) const override
    {
        CDeviceUtils::CopyLimitedString(description, description_.c_str());
    }
    // The host object is borrowed: it is kept as a plain pointer and not deleted here. Passing
    // null puts the device back in the state without a host, which LogMessage and GetCurrentMMTime
    // check for.
    void SetCallback(MM::Core* core) override { core_ = core; }

    bool SupportsDeviceDetection() override { return false; }
    MM::DeviceDetectionStatus DetectDevice() override { return MM::Unimplemented; }
    void SetParentID(const char* parentId) override { parentId_ = parentId != nullptr ? parentId : ""; }
    void GetParentID(char* parentId) const override { CDeviceUtils::CopyLimitedString(parentId, parentId_.c_str()); }

    // The action, when given, belongs to the property from here on (also
    // when the property cannot be made).
    int CreateProperty(const char* name, const char* value, MM::PropertyType type, bool readOnly,
                       MM::ActionFunctor* action = nullptr, bool preInit = false)
    {
        return properties_.Create(name, value, type, readOnly, action, preInit);
    }
    int SetPropertyLimits(const char* name, double lower, double upper)
    {
        MM::Property* property = properties_.Find(name);
        if (property == nullptr)
            return DEVICE_INVALID_PROPERTY;
        // Two different failures: the name is unknown (above), or the property itself turned the
        // limits down.
        return property->SetLimits(lower, upper) ? DEVICE_OK : DEVICE_INVALID_PROPERTY_LIMTS;
    }
    int SetAllowedValues(const char* name, std::vector<std::string>& values)
    {
        MM::Property* property = properties_.Find(name);
        if (property == nullptr)
            return DEVICE_INVALID_PROPERTY;
        // Clearing first makes this a replacement instead of an addition; an empty vector
        // therefore leaves the property with no listed values. AddAllowedValue below adds to the
        // list that is already there.
        property->ClearAllowedValues();
        for (const std::string& v : values)
            property->AddAllowedValue(v);
        return DEVICE_OK;
    }
    int ClearAllowedValues(const char* name)
    {
        MM::Property* property = properties_.Find(name);
        if (property == nullptr)
            return DEVICE_INVALID_PROPERTY;
        property->ClearAllowedValues();
        return DEVICE_OK;
    }
    int AddAllowedValue(const char* name, const char* value)
    {
        MM::Property* property = properties_.Find(name);
        if (property == nullptr)
            return DEVICE_INVALID_PROPERTY;
        property->AddAllowedValue(value != nullptr ? value : "");
        return DEVICE_OK;
    }

protected:
    // These texts are registered before the constructor of the derived device runs, so a device
    // can replace one by calling SetErrorText with the same code. Codes without an entry fall back
    // to the numeric text in GetErrorText.
    CDeviceBase()
    {
        SetErrorText(DEVICE_ERR, "Unknown error in the device");
        SetErrorText(DEVICE_INVALID_PROPERTY, "No property of that name");
        SetErrorText(DEVICE_INVALID_PROPERTY_VALUE, "Value not allowed for this property");
        SetErrorText(DEVICE_DUPLICATE_PROPERTY, "A property of that name exists already");
        SetErrorText(DEVICE_INVALID_PROPERTY_TYPE, "Wrong property type");
        SetErrorText(DEVICE_UNKNOWN_LABEL, "No position has that label");
        SetErrorText(DEVICE_UNSUPPORTED_COMMAND, "Unsupported device command");
        SetErrorText(DEVICE_UNKNOWN_POSITION, "No such position");
        SetErrorText(DEVICE_NO_CALLBACK_REGISTERED, "The device has no host callback");
        SetErrorText(DEVICE_BUFFER_OVERFLOW, "The host's image buffer is full");
        SetErrorText(DEVICE_NONEXISTENT_CHANNEL, "No such channel");
        SetErrorText(DEVICE_INVALID_PROPERTY_LIMTS, "Limits not valid for this property");
        SetErrorText(DEVICE_CAMERA_BUSY_ACQUIRING,
                     "Camera is busy acquiring images.  Stop camera activity before changing this property");
        SetErrorText(DEVICE_PROPERTY_NOT_SEQUENCEABLE, "This property cannot run as a sequence");
    }
    // Protected, so a device cannot be deleted through a pointer to this template; deletion goes
    // through the interface, whose destructor is virtual, or through the device's own class.
    ~CDeviceBase() override = default;

    // Assigning through the map's index operator replaces an earlier text for the same code; the
    // last call wins.
    void SetErrorText(int code, const char* text) { errorTexts_[code] = text != nullptr ? text : ""; }

    // To the host's log; DEVICE_NO_CALLBACK_REGISTERED without a host.
    int LogMessage(const char* text, bool debugOnly = false) const
    {
        // Passes this as the caller, so the host can tell which device wrote the line.
        return core_ != nullptr ? core_->LogMessage(this, text, debugOnly) : DEVICE_NO_CALLBACK_REGISTERED;
    }
    int LogMessage(const std::string& text, bool debugOnly = false) const
    {
        return LogMessage(text.c_str(), debugOnly);
    }

    // Null until the host has called SetCallback, so it is still null while constructors run. A
    // device that calls through it directly has to check it first, as the helpers here do.
    MM::Core* GetCoreCallback() const { return core_; }
    // The host's clock; 0 without a host.
    MM::MMTime GetCurrentMMTime() { return core_ != nullptr ? core_->GetCurrentMMTime() : MM::MMTime(); }

private:
    template <class F>
    int withProperty(const char* name, F&& f) const
    {
        // Looks the property up once and hands it to f. Whatever f does, the result is DEVICE_OK,
        // so an f that can fail needs its own way to report it. Being const, this serves the
        // host's const queries, though f gets a property it may change.
        MM::Property* property = properties_.Find(name);
        if (property == nullptr)
            return DEVICE_INVALID_PROPERTY;
        f(*property);
        return DEVICE_OK;
    }
    int notSequenceable(const char* name) const
    {
        // The name is checked first, so a mistyped name is reported as unknown and not as a
        // property that cannot run in a sequence.
        return properties_.Find(name) != nullptr ? DEVICE_PROPERTY_NOT_SEQUENCEABLE : DEVICE_INVALID_PROPERTY;
    }

    MM::PropertyCollection properties_;
    std::map<int, std::string> errorTexts_;
    // Not owned; see SetCallback.
    MM::Core* core_ = nullptr;
    HDEVMODULE module_ = nullptr;
    std::string label_;
    std::string moduleName_;
    std::string description_;
    std::string parentId_;
    // Only stored and handed back: with UsesDelay false, nothing in this class acts on it.
    double delayMs_ = 0.0;
};

// A camera: the four transpose properties the host reads, one grey
// component, one channel, metadata tags, and no multi-region or exposure
// sequences. The kit runs no acquisition of its own: the camera implements
// snaps and both kinds of sequence itself.
template <class U>
class CCameraBase : public CDeviceBase<MM::Camera, U> {
public:
    using MM::Camera::GetImageBuffer;
    using MM::Camera::StartSequenceAcquisition;

    // The binning factor itself, so 2 at binning 2; no physical sensor pitch enters into it.
    double GetPixelSizeUm() const override { return this->GetBinning(); }
    // A camera that delivers colour has to override this together with GetComponentName, which
    // accepts component 0 only.
    unsigned GetNumberOfComponents() const override { return 1; }
    int GetComponentName(unsigned component, char* name) override
    {
        if (component > 0)
            return DEVICE_NONEXISTENT_CHANNEL;
        CDeviceUtils::CopyLimitedString(name, "Grayscale");
        return DEVICE_OK;
    }
    unsigned GetNumberOfChannels() const override { return 1; }
    // The channel number is ignored: every channel gets an empty name and DEVICE_OK.
    int GetChannelName(unsigned, char* name) override
    {
        CDeviceUtils::CopyLimitedString(name, "");
        return DEVICE_OK;
    }
    // A camera of one channel has the same image under every channel number.
    const unsigned char* GetImageBuffer(unsigned) override
    {
        // GetNumberOfChannels is virtual. A camera that overrides it to return 2 gets null here
        // for every channel, including channel 0, until it overrides this function as well.
        return GetNumberOfChannels() == 1 ? GetImageBuffer() : nullptr;
    }
    const unsigned int* GetImageBufferAsRGB32() override { return nullptr; }

    // Live mode: a sequence without end.
    int StartSequenceAcquisition(double intervalMs) override
    {
        // Calls the overload with three arguments, which the concrete camera implements. The using
        // declaration above keeps that overload visible, since declaring this one would otherwise
        // hide it. LONG_MAX is the frame count, and false asks the camera not to stop on overflow.
        return StartSequenceAcquisition(LONG_MAX, intervalMs, false);
    }
    int PrepareSequenceAcqusition() override { return DEVICE_OK; }

    void GetTags(char* serializedMetadata) override
    {
        // The serialized text is cut to the host's buffer size like any other text, so a large set
        // of tags can lose its end.
        CDeviceUtils::CopyLimitedString(serializedMetadata, tags_.Serialize().c_str());
    }
    void AddTag(const char* key, const char* deviceLabel, const char* value) override
    {
        // A null key or label is dropped without a report, because PutTag takes std::string and
        // building one from null is undefined. The tag is stored under its qualified name: key
        // "Gain" with label "Cam" becomes "Cam-Gain", while label "_" keeps plain "Gain".
        if (key != nullptr && deviceLabel != nullptr)
            tags_.PutTag(key, deviceLabel, value != nullptr ? value : "");
    }
    void RemoveTag(const char* key) override
    {
        // Erases by the qualified name, so a tag added as "Gain" for "Cam" is removed with
        // "Cam-Gain". A key that is not held changes nothing.
        if (key != nullptr)
            tags_.RemoveTag(key);
    }

    bool SupportsMultiROI() override { return false; }
    bool IsMultiROISet() override { return false; }
    // Fits SupportsMultiROI returning false: the multi-region calls refuse and leave their output
    // arguments unwritten.
    int GetMultiROICount(unsigned&) override { return DEVICE_UNSUPPORTED_COMMAND; }
    int SetMultiROI(const unsigned*, const unsigned*, const unsigned*, const unsigned*, unsigned) override
    {
        return DEVICE_UNSUPPORTED_COMMAND;
    }
    int GetMultiROI(unsigned*, unsigned*, unsigned*, unsigned*, unsigned*) override
    {
        return DEVICE_UNSUPPORTED_COMMAND;
    }
    // IsExposureSequenceable is not answered in this class, so each concrete camera has to
    // implement it. To match these refusals it should report false.
    int GetExposureSequenceMaxLength(long&) const override { return DEVICE_UNSUPPORTED_COMMAND; }
    int StartExposureSequence() override { return DEVICE_UNSUPPORTED_COMMAND; }
    int StopExposureSequence() override { return DEVICE_UNSUPPORTED_COMMAND; }
    int ClearExposureSequence() override { return DEVICE_UNSUPPORTED_COMMAND; }
    int AddToExposureSequence(double) override { return DEVICE_UNSUPPORTED_COMMAND; }
    int SendExposureSequence() const override { return DEVICE_UNSUPPORTED_COMMAND; }

protected:
    // Runs before the derived camera's constructor, so the four properties exist by the time the
    // camera adds its own.
    CCameraBase()
    {
        std::vector<std::string> offOn{"0", "1"};
        for (const char* name : {"TransposeXY", "TransposeMirrorX", "TransposeMirrorY", "TransposeCorrection"}) {
            // Created without an action, so no camera code runs when one of these changes. They
            // are writable integers that start at "0", with "0" and "1" as the listed values.
            this->CreateProperty(name, "0", MM::Integer, false);
            this->SetAllowedValues(name, offOn);
        }
    }

private:
    Metadata tags_;
};

// A state device: positions read and written through its "State" property,
// each position with at most one label; the "Label" property's action
// (OnLabel) translates labels to positions.
template <class U>
class CStateDeviceBase : public CDeviceBase<MM::State, U> {
public:
    int SetPosition(long position) override
    {
        // Every move goes through the property, so the device's own "State" action is the one
        // place that drives the hardware. The device has to create "State" before a position can
        // be set or read.
        return this->SetProperty("State", std::to_string(position).c_str());
    }
    int SetPosition(const char* label) override
    {
        long position = 0;
        // The label is resolved before anything moves, so an unknown one returns
        // DEVICE_UNKNOWN_LABEL and leaves the position alone.
        if (const int rc = GetLabelPosition(label, position); rc != DEVICE_OK)
            return rc;
        return SetPosition(position);
    }
    int GetPosition(long& position) const override
    {
        // Sized for CopyLimitedString, which may fill MM::MaxStrLength bytes. The text form is
        // needed here because the GetProperty overload for long is not const and this method is.
        char text[MM::MaxStrLength];
        if (const int rc = this->GetProperty("State", text); rc != DEVICE_OK)
            return rc;
        position = std::strtol(text, nullptr, 10);
        return DEVICE_OK;
    }
    int GetPosition(char* label) const override
    {
        long position = 0;
        if (const int rc = GetPosition(position); rc != DEVICE_OK)
            return rc;
        // Fails with DEVICE_UNKNOWN_POSITION when the current position has no label, even though
        // the position itself was read.
        return GetPositionLabel(position, label);
    }
    int GetPositionLabel(long position, char* label) const override
    {
        // The map is keyed by label, so finding a position takes a scan. At most one entry can
        // match, because SetPositionLabel removes the position's earlier label before it adds one.
        for (const auto& [text, pos] : labels_) {
            if (pos == position) {
                CDeviceUtils::CopyLimitedString(label, text.c_str());
                return DEVICE_OK;
            }
        }
        return DEVICE_UNKNOWN_POSITION;
    }
    int GetLabelPosition(const char* label, long& position) const override
    {
        // A null label is looked up as the empty text, which normally ends in
        // DEVICE_UNKNOWN_LABEL.
        const auto it = labels_.find(label != nullptr ? label : "");
        if (it == labels_.end())
            return DEVICE_UNKNOWN_LABEL;
        position = it->second;
        return DEVICE_OK;
    }
    // Replaces the position's label and takes the label from any other
    // position. When "Label" exists already, its allowed values become the
    // labels.
    int SetPositionLabel(long position, const char* label) override
    {
        if (label == nullptr)
            return DEVICE_INVALID_INPUT_PARAM;
        // One pass removes both conflicts. With "A" at 0 and "B" at 1, giving position 1 the label
        // "A" erases both entries and leaves only "A" at 1, so position 0 has no label afterwards.
        // erase returns the next entry, which keeps the iterator valid while the map shrinks.
        for (auto it = labels_.begin(); it != labels_.end();) {
            if (it->second == position || it->first == label)
                it = labels_.erase(it);
            else
                ++it;
        }
        // The position is not compared with GetNumberOfPositions; the caller has to pass one that
        // exists.
        labels_[label] = position;
        std::vector<std::string> texts;
        for (const auto& entry : labels_)
            texts.push_back(entry.first);
        // The result is ignored on purpose, as "Label" may not exist yet. Labels given before it
        // is created do not reach its allowed values until the next call here, or until the device
        // sets them itself. The texts arrive in the map's sorted order, not in order of position.
        this->SetAllowedValues("Label", texts);
        return DEVICE_OK;
    }
    // Closing the gate moves nothing by itself: the position is applied
    // again, and the device decides what a closed gate means.
    int SetGateOpen(bool open) override
    {
        // The gate starts open, so a first call with true does nothing and does not apply the
        // position again.
        if (gateOpen_ == open)
            return DEVICE_OK;
        // Stored before the position is applied, so a "State" action that asks GetGateOpen during
        // SetPosition below already sees the new state.
        gateOpen_ = open;
        long position = 0;
        if (const int rc = GetPosition(position); rc != DEVICE_OK)
            return rc;
        return SetPosition(position);
    }
    int GetGateOpen(bool& open) override
    {
        open = gateOpen_;
        return DEVICE_OK;
    }

    // Meant as the action of the "Label" property. Reading it turns the current position into its
    // label; writing it goes by way of SetPosition and GetLabelPosition to a new "State" value.
    // Labels and positions therefore cannot drift apart, since only "State" holds the position.
    int OnLabel(MM::PropertyBase* property, MM::ActionType kind)
    {
        if (kind == MM::BeforeGet) {
            char label[MM::MaxStrLength];
            // Returning the code makes a read of "Label" fail when the position has no label,
            // instead of showing an outdated one.
            if (const int rc = GetPosition(label); rc != DEVICE_OK)
                return rc;
            property->Set(label);
        } else if (kind == MM::AfterSet) {
            std::string label;
            // By now the property holds the newly written text. An unknown label comes back as
            // DEVICE_UNKNOWN_LABEL without a move.
            property->Get(label);
            return SetPosition(label.c_str());
        }
        // Other kinds of action need nothing here and count as success.
        return DEVICE_OK;
    }

private:
    bool gateOpen_ = true;
    // Keyed by label, so a label cannot stand for two positions. That a position has no more than
    // one label is not enforced by the map; SetPositionLabel, the only writer, sees to it.
    std::map<std::string, long> labels_;
};
