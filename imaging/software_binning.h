// Software binning: shrinks a received raw or RGB888 frame in place by a whole
// factor of 2 to 8 in both directions, each output sample made from f x f
// input samples by a sum (clamped or plain) or an average.
//
// Reentrant: keeps no state and touches only the frame it is given.
#pragma once

#include <cstdint>

namespace pharnox {

// The method byte of the camera's software-binning value.
enum SwBinMethod : uint8_t {
    SwBinSum = 0x00,       // clamped to the format's largest value
    SwBinPlainSum = 0x40,  // modulo the sample width, no clamp
    SwBinAverage = 0x80,   // every other byte averages as well
};

// Size of one dimension after binning by f: floor(n / f) rounded down to an
// even number, so a Bayer frame stays whole 2 x 2 cells.
constexpr uint32_t swBinSize(uint32_t n, uint32_t f)
{
    return 2 * (n / (2 * f));
}

// Bins the w x h frame at data in place (rows without gaps; 16-bit samples
// for raw formats deeper than 8 bits, three bytes per pixel for RGB888) into
// swBinSize(w, f) x swBinSize(h, f) pixels at the start of the buffer; the
// bytes behind the output keep the input's tail. keepBayer: raw samples are
// binned per mosaic position, so the output keeps the input's phase. Factors
// outside 2..8, formats other than the raw ones and RGB888, and frames smaller
// than 2f in either direction are left unchanged.
void SwBin(uint8_t* data, uint32_t w, uint32_t h, uint8_t factor, uint8_t method, uint8_t format, uint8_t keepBayer);

}  // namespace pharnox
