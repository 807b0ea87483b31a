// Copies between three-channel and four-channel images: the three channels
// into the first three of four (the fourth sample of each destination pixel
// left as it was), and the first three of four into three. Rows run top to
// bottom in both images with signed byte steps; row padding is not touched.
#pragma once

#include <cstdint>

#include "imaging/ipp/ipp_types.h"

namespace pharnox::ipp {

Status copyC3AC4(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Size roi);
Status copyC3AC4(const uint16_t* src, int srcStep, uint16_t* dst, int dstStep, Size roi);

Status copyAC4C3(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Size roi);
Status copyAC4C3(const uint16_t* src, int srcStep, uint16_t* dst, int dstStep, Size roi);

}  // namespace pharnox::ipp
