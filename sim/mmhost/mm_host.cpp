// The test host's callbacks and module loading.
#include "sim/mmhost/mm_host.h"

#include <dlfcn.h>

#include <chrono>
#include <stdexcept>

namespace pharnox::sim {

int TestCore::LogMessage(const MM::Device*, const char* text, bool debugOnly) const
{
    std::lock_guard lock(mutex_);
    log_.push_back({text != nullptr ? text : "", debugOnly});
    return DEVICE_OK;
}

MM::MMTime TestCore::GetCurrentMMTime()
{
    std::lock_guard lock(mutex_);
    return MM::MMTime(clockUs_);
}

int TestCore::PrepareForAcq(const MM::Device*)
{
    std::lock_guard lock(mutex_);
    return prepareResult_;
}

int TestCore::AcqFinished(const MM::Device*, int)
{
    std::lock_guard lock(mutex_);
    ++acqFinished_;
    return DEVICE_OK;
}

int TestCore::InsertImage(const MM::Device*, const unsigned char* buffer, unsigned width, unsigned height,
                          unsigned bytesPerPixel, unsigned components, const char* serializedMetadata, bool)
{
    {
        std::lock_guard lock(mutex_);
        if (images_.size() >= capacity_)
            return DEVICE_BUFFER_OVERFLOW;
        InsertedImage image;
        if (buffer != nullptr)
            image.pixels.assign(buffer, buffer + size_t(width) * height * bytesPerPixel);
        image.width = width;
        image.height = height;
        image.bytesPerPixel = bytesPerPixel;
        image.components = components;
        image.metadata = serializedMetadata != nullptr ? serializedMetadata : "";
        images_.push_back(std::move(image));
    }
    inserted_.notify_all();
    return DEVICE_OK;
}

void TestCore::ClearImageBuffer(const MM::Device*)
{
    std::lock_guard lock(mutex_);
    images_.clear();
}

void TestCore::advanceClockUs(double us)
{
    std::lock_guard lock(mutex_);
    clockUs_ += us;
}

void TestCore::failPrepareForAcq(int code)
{
    std::lock_guard lock(mutex_);
    prepareResult_ = code;
}

std::vector<LogLine> TestCore::logLines() const
{
    std::lock_guard lock(mutex_);
    return log_;
}

std::vector<InsertedImage> TestCore::images() const
{
    std::lock_guard lock(mutex_);
    return images_;
}

int TestCore::acqFinishedCount() const
{
    std::lock_guard lock(mutex_);
    return acqFinished_;
}

bool TestCore::waitImages(size_t count, int timeoutMs)
{
    std::unique_lock lock(mutex_);
    return inserted_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return images_.size() >= count; });
}

PluginModule::PluginModule(const std::string& path)
{
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr)
        throw std::runtime_error(std::string("cannot load ") + path + ": " + ::dlerror());
    auto bind = [this](auto& fn, const char* name) { fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(symbol(name)); };
    bind(InitializeModuleData, "InitializeModuleData");
    bind(CreateDevice, "CreateDevice");
    bind(DeleteDevice, "DeleteDevice");
    bind(GetNumberOfDevices, "GetNumberOfDevices");
    bind(GetDeviceName, "GetDeviceName");
    bind(GetDeviceType, "GetDeviceType");
    bind(GetDeviceDescription, "GetDeviceDescription");
    bind(GetModuleVersion, "GetModuleVersion");
    bind(GetDeviceInterfaceVersion, "GetDeviceInterfaceVersion");
}

PluginModule::~PluginModule() { ::dlclose(handle_); }

void* PluginModule::symbol(const char* name) const
{
    void* fn = ::dlsym(handle_, name);
    if (fn == nullptr)
        throw std::runtime_error(std::string("module function missing: ") + name);
    return fn;
}

int setProperty(MM::Device& device, const std::string& name, const std::string& value)
{
    bool readOnly = false;
    if (const int rc = device.GetPropertyReadOnly(name.c_str(), readOnly); rc != DEVICE_OK)
        return rc;
    if (readOnly)
        return DEVICE_INVALID_PROPERTY;
    return device.SetProperty(name.c_str(), value.c_str());
}

std::string getProperty(const MM::Device& device, const std::string& name, int* rc)
{
    char value[MM::MaxStrLength] = {};
    const int result = device.GetProperty(name.c_str(), value);
    if (rc != nullptr)
        *rc = result;
    return value;
}

std::vector<std::string> allowedValues(const MM::Device& device, const std::string& name)
{
    std::vector<std::string> values;
    const unsigned n = device.GetNumberOfPropertyValues(name.c_str());
    for (unsigned i = 0; i < n; ++i) {
        char value[MM::MaxStrLength] = {};
        if (device.GetPropertyValueAt(name.c_str(), i, value))
            values.push_back(value);
    }
    return values;
}

std::string errorText(const MM::Device& device, int code)
{
    char text[MM::MaxStrLength] = {};
    device.GetErrorText(code, text);
    return text;
}

}  // namespace pharnox::sim
