// The four fixed feature-name tables a node map is read with: which features
// the library keeps from a document, and of which kind each must be.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "genicam/tl_node.h"

namespace pharnox {

struct TLFeature {
    std::string_view name;
    TLNodeKind kind;
};

// A view of features in byte-wise name order; lookups are by exact name.
class TLFeatureTable {
public:
    // `sorted` is in byte-wise name order and outlives the table.
    constexpr explicit TLFeatureTable(std::span<const TLFeature> sorted) : sorted_(sorted) {}

    std::optional<TLNodeKind> find(std::string_view name) const;
    size_t size() const { return sorted_.size(); }
    std::span<const TLFeature> features() const { return sorted_; }

private:
    std::span<const TLFeature> sorted_;
};

// Sorted when the library is compiled: constant data, never destroyed, so a
// manager thread still probing a camera while the process exits reads them
// safely.
const TLFeatureTable& TLCamFeatures();    // a remote camera's features, 160
const TLFeatureTable& TLDevFeatures();    // a frame grabber's device module, 4
const TLFeatureTable& TLClDevFeatures();  // a Camera Link grabber's device module, 7
const TLFeatureTable& TLIfFeatures();     // a grabber's interface module, 4

}  // namespace pharnox
