// Checks of several regions of interest read at once, shared by the
// transports whose devices take them: one row or one column of rectangles
// merged into one combined rectangle (network, GenTL and PCIe transports),
// and the grid of column and row spans a frame grabber is programmed with.
#pragma once

#include <cstdint>
#include <vector>

#include "camera/cam.h"

namespace pharnox {

// The rectangles must form one row or one column: along an axis where they
// do not all share r[0]'s span, each must start and end on a multiple of
// the position step and span a multiple of the size step, and must not
// overlap an earlier one; out grows by each one's size from what the caller
// set. n = 0 leaves out untouched. E_INVALIDARG names the failed check in
// the log.
HRESULT CalcRoiN(CamRect* out, const CamRect* r, uint32_t n, uint32_t xStep, uint32_t yStep, uint32_t widthStep,
                 uint32_t heightStep);

// Splits n rectangles, row by row, into the column spans of the first row
// and the row spans of the first column; every rectangle must sit on that
// grid (E_INVALIDARG otherwise). n = 0 gives two empty lists.
HRESULT GenTLRoiN(const CamRect* r, uint32_t n, std::vector<CamSpan>& cols, std::vector<CamSpan>& rows);

}  // namespace pharnox
