// The four fixed feature-name tables a node map is read with: which features
// the library keeps from a document, and of which kind each must be.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "genicam/tl_node.h"

namespace pharnox {

struct TLFeature {
    std::string_view name;
    TLNodeKind kind;
};

// Read-only after construction; lookups are by exact, byte-wise ordered name.
class TLFeatureTable {
public:
    explicit TLFeatureTable(std::span<const TLFeature> features);

    std::optional<TLNodeKind> find(std::string_view name) const;
    size_t size() const { return sorted_.size(); }
    // In byte-wise name order.
    std::span<const TLFeature> features() const { return sorted_; }

private:
    std::vector<TLFeature> sorted_;
};

// Built on first use (a namespace-scope initialiser might run after the
// library's load hook); thread-safe.
const TLFeatureTable& TLCamFeatures();    // a remote camera's features, 160
const TLFeatureTable& TLDevFeatures();    // a frame grabber's device module, 4
const TLFeatureTable& TLClDevFeatures();  // a Camera Link grabber's device module, 7
const TLFeatureTable& TLIfFeatures();     // a grabber's interface module, 4

}  // namespace pharnox
