// The text form of image metadata that the host reads back.
#include "ImageMetadata.h"

#include <cstdlib>

// Turns a set of tags into line-based text and back. Serialize writes the tag count, then five
// lines per tag: kind, name, device, read-only mark and value. Restore reads them in the same
// order, so the two must change together.
std::vector<std::string> Metadata::GetKeys() const
{
    std::vector<std::string> keys;
    for (const auto& entry : tags_)
        keys.push_back(entry.first);
    return keys;
}

MetadataSingleTag Metadata::GetSingleTag(const char* key) const
{
    const auto it = tags_.find(key);
    if (it == tags_.end())
        throw MetadataKeyError(key);
    return it->second;
}

std::string Metadata::Serialize() const
{
    std::string text = std::to_string(tags_.size()) + "\n";
    for (const auto& entry : tags_) {
        const MetadataSingleTag& tag = entry.second;
        text += "s\n" + tag.GetName() + "\n" + tag.GetDevice() + "\n" + (tag.IsReadOnly() ? "1" : "0") + "\n" +
                tag.GetValue() + "\n";
    }
    return text;
}

bool Metadata::Restore(const char* text)
{
    // Cleared before the null check, so a null text succeeds with no tags.
    tags_.clear();
    if (text == nullptr)
        return true;
    std::istringstream in(text);
    auto line = [&in] {
        std::string s;
        std::getline(in, s);
        return s;
    };
    const long count = std::atol(line().c_str());
    // A count larger than the text holds ends at its end.
    for (long i = 0; i < count && in; ++i) {
        const std::string kind = line();
        const std::string name = line();
        const std::string device = line();
        const bool readOnly = std::atoi(line().c_str()) != 0;
        if (kind == "s") {
            MetadataSingleTag tag(name.c_str(), device.c_str(), readOnly);
            tag.SetValue(line().c_str());
            // A later tag with the same qualified name replaces the earlier one.
            tags_[tag.GetQualifiedName()] = tag;
        } else if (kind == "a") {
            // An "a" entry's lines are counted off and dropped, which keeps the next entry's kind
            // line in step.
            for (long n = std::atol(line().c_str()); n > 0 && in; --n)
                line();
        } else {
            return false;
        }
    }
    return true;
}
