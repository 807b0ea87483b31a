// PlBase: the defect list that applies to a frame of a resolution.
//
// Kept apart from the model table: both headers declare a resolution-count
// constant of their own.
#include <algorithm>
#include <iterator>
#include <span>

#include "params/defect_image.h"
#include "params/pl_base.h"

namespace pharnox {

namespace {

const DefectList kNoDefects{};

}  // namespace

const DefectList& PlBase::GetDefectList(uint32_t resolution, bool isp)
{
    if (!defects_)
        return kNoDefects;
    const bool skip = skip_ != 0;
    const uint32_t index = defects_->listIndex(resolution, skip);
    // Cameras whose image processor can be switched off shift the image when
    // it is off; the lists follow in adjusted copies.
    if (ispSwitchable_ != 0 && !isp && cam_ != nullptr) {
        IspItemList items{};
        cam_->GetIspList(&items);
        const size_t n = std::min<size_t>(items.count & 0x7FFF, std::size(items.items));
        defects_->AdjustDefectList(resolution, std::span<const uint16_t>(items.items, n), skip);
        if (!defects_->adjusted(index).entries.empty())
            return defects_->adjusted(index);
    }
    return defects_->list(index);
}

}  // namespace pharnox
