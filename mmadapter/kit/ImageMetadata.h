// Image metadata: named text tags that travel with every image a camera
// inserts into the host's buffer. Crossing the interface they are one text,
// in the layout the host reads back: the number of tags, then per tag its
// kind ("s", one value), name, device label, read-only flag and value, each
// on a line of its own.
#pragma once

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "MMDeviceConstants.h"

class MetadataKeyError : public std::runtime_error {
public:
    explicit MetadataKeyError(const std::string& key) : std::runtime_error("Undefined metadata key: " + key) {}
};

// One tag. Its key is its name when it belongs to no device (label "_"),
// else "<device label>-<name>".
class MetadataSingleTag {
public:
    MetadataSingleTag() = default;
    MetadataSingleTag(const char* name, const char* device, bool readOnly)
        : name_(name), device_(device), readOnly_(readOnly)
    {
    }

    const std::string& GetName() const { return name_; }
    const std::string& GetDevice() const { return device_; }
    const std::string& GetValue() const { return value_; }
    bool IsReadOnly() const { return readOnly_; }
    void SetValue(const char* value) { value_ = value; }
    std::string GetQualifiedName() const { return device_ == "_" ? name_ : device_ + "-" + name_; }

private:
    std::string name_;
    std::string device_;
    bool readOnly_ = false;
    std::string value_;
};

class Metadata {
public:
    // Replaces a tag of the same key; the value is written as a stream
    // writes it.
    template <class T>
    void PutTag(std::string key, std::string deviceLabel, T value)
    {
        std::ostringstream text;
        text << value;
        MetadataSingleTag tag(key.c_str(), deviceLabel.c_str(), true);
        tag.SetValue(text.str().c_str());
        tags_[tag.GetQualifiedName()] = tag;
    }
    template <class T>
    void PutImageTag(std::string key, T value)
    {
        PutTag(std::move(key), "_", value);
    }

    void RemoveTag(const char* key) { tags_.erase(key); }
    bool HasTag(const char* key) const { return tags_.count(key) != 0; }
    std::vector<std::string> GetKeys() const;
    // Throws MetadataKeyError for a key it does not hold.
    MetadataSingleTag GetSingleTag(const char* key) const;
    void Clear() { tags_.clear(); }

    std::string Serialize() const;
    // Replaces every tag with those of `text`; false on a tag kind it does
    // not know. Lists of values ("a") are read past and not kept.
    bool Restore(const char* text);

private:
    std::map<std::string, MetadataSingleTag> tags_;
};
