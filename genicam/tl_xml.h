// A GenICam node map reduced to the features one feature-name table knows:
// parsed once from the document text, read-only afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "genicam/tl_features.h"
#include "genicam/tl_node.h"
#include "pharnox.h"

namespace pharnox {

// Bounds on what a device may hand us: the document (plain or unzipped), its
// element count, and the register length of a text feature.
inline constexpr size_t kMaxXmlBytes = 16u << 20;
inline constexpr size_t kMaxXmlElements = 500000;
inline constexpr uint32_t kMaxStringLength = 4096;

// Immutable after construction, so any thread holding a reference may read
// it without a lock.
class TLXml {
public:
    using NodeMap = std::map<std::string, TLNode, std::less<>>;

    // Parses at once; never throws. status() tells the outcome: 0 parsed,
    // E_FAIL when the text is no usable document (malformed, too large, too
    // many elements, no "RegisterDescription").
    TLXml(std::string_view xml, const TLFeatureTable& names);
    virtual ~TLXml();
    TLXml(const TLXml&) = delete;
    TLXml& operator=(const TLXml&) = delete;

    HRESULT status() const { return status_; }
    size_t nodeCount() const { return nodes_.size(); }
    const NodeMap& nodes() const { return nodes_; }
    const TLFeatureTable& names() const { return *names_; }

    // The node of exactly that name, or null.
    const TLNode* findNode(std::string_view name) const;
    bool hasNode(std::string_view name) const { return findNode(name) != nullptr; }
    // text itself when a node has exactly that name, else the first node name
    // (byte-wise order) that contains text; null when none does. Finds a
    // grabber's counterpart of a camera feature ("CLPixelFormat" for
    // "PixelFormat").
    const std::string* matchNode(std::string_view text) const;

protected:
    HRESULT status_ = E_FAIL;

private:
    class Walker;

    const TLFeatureTable* names_;
    NodeMap nodes_;
};

}  // namespace pharnox
