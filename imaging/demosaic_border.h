// Border fill shared by the own demosaic methods: the two outermost rows and
// columns of the output, from means of the neighbours of each colour.
#pragma once

#include <cstdint>

namespace pharnox {

// Writes samples 0..2 of every pixel in rows 0, 1, height-2, height-1 and
// columns 0, 1, width-2, width-1: a site's own sample unchanged (not clamped),
// each other colour the truncated mean of its neighbours inside the image,
// clamped to the sample maximum. phaseTable is the pipeline's
// PhaseChannelTable. Writes nothing when a side is below 4.
template <typename T>
void DemosaicBorder(uint8_t phase, const uint8_t* phaseTable, const T* raw, T* out, int32_t width, int32_t height,
                    uint8_t bitdepth, uint8_t comp, uint8_t upsidedown);

// The same for image rows yBegin .. yEnd - 1 only, written top-down from
// `rows` (image row yBegin) at the output's row pitch.
template <typename T>
void DemosaicBorderRows(uint8_t phase, const uint8_t* phaseTable, const T* raw, T* rows, int32_t width,
                        int32_t height, uint8_t bitdepth, uint8_t comp, int32_t yBegin, int32_t yEnd);

}  // namespace pharnox
