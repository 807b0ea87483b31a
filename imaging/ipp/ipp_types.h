// Types shared by our stand-ins for the imaging primitives (colour-filter-array
// conversion, VNG and AHD demosaic, channel copies): status codes, sizes,
// regions and the Bayer grid codes, as the demosaic paths pass them.
//
// Conventions of every entry:
//  - steps are signed byte distances from one row to the next, so an image can
//    be written bottom-up by pointing at its last row with a negative step;
//  - every pixel of the destination region is written, borders included, and
//    nothing outside it (no row padding);
//  - all memory is the caller's; nothing is allocated per call.
#pragma once

#include <cstdint>

namespace pharnox::ipp {

enum Status : int {
    kStsNoErr = 0,
    kStsBadArgErr = -5,
    kStsSizeErr = -6,
    kStsNullPtrErr = -8,
    kStsStepErr = -14,
};

struct Size {
    int width;
    int height;
};

struct Rect {
    int x;
    int y;
    int width;
    int height;
};

// A Bayer layout named by its 2x2 cell read row by row.
enum BayerGrid : int32_t {
    kBayerBggr = 0,
    kBayerRggb = 1,
    kBayerGbrg = 2,
    kBayerGrbg = 3,
};

// The sample type a primitive works on.
enum DataType : int {
    kDataType8u = 1,
    kDataType16u = 5,
};

}  // namespace pharnox::ipp
