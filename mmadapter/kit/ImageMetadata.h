// Image metadata as the host receives it with every inserted image: named
// text tags, serialized to one text ("name\tvalue" lines, in name order).
#pragma once

#include <map>
#include <string>

class Metadata {
public:
    void PutImageTag(const std::string& name, const std::string& value) { tags_[name] = value; }
    void RemoveTag(const std::string& name) { tags_.erase(name); }
    bool HasTag(const std::string& name) const { return tags_.count(name) != 0; }
    const std::map<std::string, std::string>& Tags() const { return tags_; }

    std::string Serialize() const
    {
        std::string out;
        for (const auto& [name, value] : tags_)
            out += name + '\t' + value + '\n';
        return out;
    }
    // The inverse of Serialize; lines without a tab are skipped.
    bool Restore(const std::string& text)
    {
        tags_.clear();
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(start, end - start);
            if (const size_t tab = line.find('\t'); tab != std::string::npos)
                tags_[line.substr(0, tab)] = line.substr(tab + 1);
            start = end + 1;
        }
        return true;
    }

private:
    std::map<std::string, std::string> tags_;
};
