// What the host reads from a device, as it reads it: properties by text
// (the value or the result code, the allowed values as the device lists
// them), the text the device gives an error code, and the tags of a
// serialized metadata text.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "MMDevice.h"

namespace mmadapter_test {

inline int setProperty(MM::Device& device, const std::string& name, const std::string& value)
{
    return device.SetProperty(name.c_str(), value.c_str());
}

// The value, or the error code in *rc (0 on success).
inline std::string getProperty(const MM::Device& device, const std::string& name, int* rc = nullptr)
{
    std::vector<char> value(MM::MaxStrLength, '\0');
    const int result = device.GetProperty(name.c_str(), value.data());
    if (rc != nullptr)
        *rc = result;
    return value.data();
}

inline std::vector<std::string> allowedValues(const MM::Device& device, const std::string& name)
{
    std::vector<std::string> values;
    const unsigned n = device.GetNumberOfPropertyValues(name.c_str());
    for (unsigned i = 0; i < n; ++i) {
        std::vector<char> value(MM::MaxStrLength, '\0');
        if (device.GetPropertyValueAt(name.c_str(), i, value.data()))
            values.push_back(value.data());
    }
    return values;
}

inline std::string errorText(const MM::Device& device, int code)
{
    std::vector<char> text(MM::MaxStrLength, '\0');
    device.GetErrorText(code, text.data());
    return text.data();
}

// Every property name, in the order the device lists them.
inline std::vector<std::string> propertyNames(const MM::Device& device)
{
    std::vector<std::string> names;
    for (unsigned i = 0; i < device.GetNumberOfProperties(); ++i) {
        std::vector<char> name(MM::MaxStrLength, '\0');
        if (device.GetPropertyName(i, name.data()))
            names.push_back(name.data());
    }
    return names;
}

// Tag key -> value.
inline std::map<std::string, std::string> metadataTags(const std::string& serialized)
{
    Metadata metadata;
    metadata.Restore(serialized.c_str());
    std::map<std::string, std::string> tags;
    for (const std::string& key : metadata.GetKeys())
        tags[key] = metadata.GetSingleTag(key.c_str()).GetValue();
    return tags;
}

}  // namespace mmadapter_test
