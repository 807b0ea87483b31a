// The outlier filter (dynamic defect correction): a pixel that stands out
// from all its same-colour neighbours two pixels away, all much brighter or
// all much darker, takes their median. It needs no calibration; two
// percentage thresholds judge every frame anew.
//
// Reentrant: each call touches only the image it is given.
#pragma once

#include <cstdint>

#include "pharnox.h"
#include "pipeline/pl_pipe.h"

namespace pharnox {

// A neighbour of a pixel of value h is bright when it exceeds h / (t1 / 100)
// and dark when it is not bright and below h x t2 / 100; t1 0 makes none
// bright, t2 0 none dark. Each member works in place, visits rows and columns
// 1 .. n - 2 in row order (a pixel visited later sees earlier replacements)
// and does nothing when both thresholds are 0 or the image has fewer than 3
// rows or columns. A pixel with no neighbour inside the image keeps its value.
//
// Raw or mono frames: width x height samples without row padding.
void OutlierFilter(uint8_t* image, int width, int height, uint8_t t1, uint8_t t2);
void OutlierFilter(uint16_t* image, int width, int height, uint8_t t1, uint8_t t2);
// Output images, rows padded to a multiple of 4 bytes: three samples a pixel,
// all three filtered.
void OutlierFilterRgb24(uint8_t* image, int width, int height, uint8_t t1, uint8_t t2);
void OutlierFilterRgb48(uint16_t* image, int width, int height, uint8_t t1, uint8_t t2);
// Four samples a pixel: the first three filtered, the fourth left alone.
void OutlierFilterRgb32(uint8_t* image, int width, int height, uint8_t t1, uint8_t t2);
void OutlierFilterRgb64(uint16_t* image, int width, int height, uint8_t t1, uint8_t t2);

// Stores both thresholds. E_INVALIDARG when either is above 100, S_FALSE when
// both equal the current ones. Takes effect from the next frame.
template <typename T> HRESULT PL_SetDynamicDefect(PlPipe<T>* pipe, uint16_t t1, uint16_t t2);

}  // namespace pharnox
