// Row kernels of the deBayer conversion's interior (plain bilinear means into
// blue, green, red pixels of three samples): the vector forms, which give the
// same values as the scalar loop of the conversion and leave the row's last
// columns to it.
#pragma once

#include <cstdint>

namespace pharnox {

// What the three-sample interior of one row needs: n, c and s are the raw rows
// above, at and below it; the row's even columns hold the colour evenColour
// and its odd ones oddColour (0 blue, 1 green, 2 red; one of them green).
// Pixels from column 2 on go to out (the row's first pixel), three samples
// each. Returns the first column not written; the caller finishes the row up
// to column width - 3.
namespace debayer_avx2 {
int interiorRow(const uint8_t* n, const uint8_t* c, const uint8_t* s, int width, int evenColour, int oddColour,
                uint8_t* out);
int interiorRow(const uint16_t* n, const uint16_t* c, const uint16_t* s, int width, int evenColour, int oddColour,
                uint16_t* out);

// The same for the pipeline's bilinear method (a green site's green is the
// mean of its sample and its upper-left neighbour), three samples a pixel:
// columns 2 .. end - 1 as far as whole steps reach, the first column not
// written returned. evenGreen: the even columns are green sites; rowRed: the
// row's other colour is red; bgr: pixels in B, G, R order, else R, G, B.
int bilinearRow(const uint8_t* n, const uint8_t* c, const uint8_t* s, int end, bool evenGreen, bool rowRed, bool bgr,
                uint8_t* out);
int bilinearRow(const uint16_t* n, const uint16_t* c, const uint16_t* s, int end, bool evenGreen, bool rowRed,
                bool bgr, uint16_t* out);
}  // namespace debayer_avx2

}  // namespace pharnox
