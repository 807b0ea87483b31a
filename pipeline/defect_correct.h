// Defect-pixel correction from the camera's stored defect map: the stored
// list of a resolution turned into frame-relative items once per geometry
// (CalDefect, kept in the pipeline's caches), then applied in place to every
// received frame and still (ApplyDefectItems).
//
// Thread use: the receiving thread (video frames), the pipeline thread
// (stills) and the control thread (PL_DefectClear); the caches' mutex keeps
// them apart.
#pragma once

#include <cstdint>

#include "pipeline/defect_cache.h"
#include "pipeline/pl_pipe.h"

namespace pharnox {

// Builds slot for a width x height frame (or the region roi of it, null for
// the whole frame) with neighbour distance d, unless it was built for that
// geometry already. Returns the slot, or null when it holds no items.
DefectCache* CalDefect(DefectCache& slot, const DefectSource& list, int32_t width, int32_t height,
                       const PlRect* roi, int32_t d);

// The slot's items applied in place to a frame of width x height samples
// (the region's size when roi is given).
template <typename T> void ApplyDefectItems(const DefectCache& slot, int32_t width, int32_t height, T* frame,
                                            int32_t d);
void ApplyDefectItemsYuv(const DefectCache& slot, int32_t width, int32_t height, uint8_t* frame);
void ApplyDefectItemsRgb(const DefectCache& slot, int32_t width, int32_t height, uint8_t* frame);

// Repairs the listed pixels of a frame of the pipeline's format in place,
// when defect correction is on globally and in the pipeline.
template <typename T>
void PL_DefectCorrect(PlPipe<T>* pipe, const DefectSource& list, int32_t width, int32_t height, T* data,
                      const PlRect* roi);

// Frees every cache; the next frame builds them for its geometry.
template <typename T> void PL_DefectClear(PlPipe<T>* pipe);

}  // namespace pharnox
