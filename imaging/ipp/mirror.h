// Stand-in for the imaging primitives' in-place mirror of one-, three- and
// four-channel images of 8-bit or 16-bit samples: about the vertical axis
// (each row reversed pixel by pixel) or about both axes (a half turn). Whole
// pixels move, all their channels together; row padding is not touched.
#pragma once

#include <cstdint>

#include "imaging/ipp/ipp_types.h"

namespace pharnox::ipp {

enum Axis : int {
    kAxsVertical = 1,  // left-right
    kAxsBoth = 2,      // left-right and top-bottom
};

// step: signed byte distance between rows. kStsBadArgErr for another axis.
Status mirrorC1IR(uint8_t* image, int step, Size roi, Axis axis);
Status mirrorC3IR(uint8_t* image, int step, Size roi, Axis axis);
Status mirrorC4IR(uint8_t* image, int step, Size roi, Axis axis);
Status mirrorC1IR(uint16_t* image, int step, Size roi, Axis axis);
Status mirrorC3IR(uint16_t* image, int step, Size roi, Axis axis);
Status mirrorC4IR(uint16_t* image, int step, Size roi, Axis axis);

}  // namespace pharnox::ipp
