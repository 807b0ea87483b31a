// Edge-directed bilinear colour-filter-array to RGB conversion.
#include "imaging/ipp/cfa_to_rgb.h"

#include <cstddef>
#include <cstdlib>

namespace pharnox::ipp {
namespace {

// Turns a mosaic of one colour sample per pixel into interleaved R, G, B. Both public overloads
// forward to one template, which checks its arguments before writing anything, then visits the
// region row by row, keeping the measured sample and averaging neighbours for the other two. The
// enum values double as sample offsets within an output pixel.
enum : uint8_t { R = 0, G = 1, B = 2 };

// [grid][y & 1][x & 1], the grid naming its cell row by row.
constexpr uint8_t kGridCells[4][2][2] = {
    {{B, G}, {G, R}},  // BGGR
    {{R, G}, {G, B}},  // RGGB
    {{G, B}, {R, G}},  // GBRG
    {{G, R}, {B, G}},  // GRBG
};

// Mirror about the edge pixel: -1 -> 1, n -> n - 2 (n >= 2).
inline int mirror(int i, int n)
{
    // Reflection keeps the parity of the index, so a border neighbour still has the colour the
    // grid predicts: with n = 6, index 6 becomes 4.
    return i < 0 ? -i : i >= n ? 2 * n - 2 - i : i;
}

template <typename T>
Status convert(const T* src, Rect roi, Size size, int srcStep, T* dst, int dstStep, int grid, int interpolation)
{
    if (!src || !dst)
        return kStsNullPtrErr;
    if (roi.width < 2 || roi.height < 2 || roi.x < 0 || roi.y < 0 || roi.x + roi.width > size.width ||
        roi.y + roi.height > size.height)
        return kStsSizeErr;
    if (grid < 0 || grid > 3 || interpolation != 0)
        return kStsBadArgErr;
    // Steps are in bytes and may be negative for bottom-up images, hence the absolute values.
    if (std::abs(srcStep) < int(roi.x + roi.width) * int(sizeof(T)) || std::abs(dstStep) < 3 * roi.width * int(sizeof(T)))
        return kStsStepErr;

    const int w = roi.width, h = roi.height;
    // Rows count from the region's top, so the grid phase is that of the region's first pixel, not
    // the image's.
    auto srcRow = [&](int y) {
        return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(src) + std::ptrdiff_t(roi.y + y) * srcStep) +
               roi.x;
    };
    for (int y = 0; y < h; ++y) {
        const T* n = srcRow(mirror(y - 1, h));
        const T* c = srcRow(y);
        const T* s = srcRow(mirror(y + 1, h));
        T* out = reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(dst) + std::ptrdiff_t(y) * dstStep);
        const uint8_t* cells = kGridCells[grid][y & 1];
        // The non-green colour of the adjacent rows: for RGGB and even y the next row is G, B,
        // giving B.
        const uint8_t vColour = kGridCells[grid][(y + 1) & 1][0] == G ? kGridCells[grid][(y + 1) & 1][1]
                                                                       : kGridCells[grid][(y + 1) & 1][0];
        for (int x = 0; x < w; ++x) {
            const int xm = mirror(x - 1, w), xp = mirror(x + 1, w);
            const unsigned C = c[x], W = c[xm], E = c[xp], N = n[x], S = s[x];
            T* p = out + 3 * std::ptrdiff_t(x);
            const uint8_t site = cells[x & 1];
            if (site == G) {
                const uint8_t hColour = cells[(x + 1) & 1];
                p[G] = T(C);
                p[hColour] = T((W + E + 1) >> 1);
                p[vColour] = T((N + S + 1) >> 1);
            } else {
                const unsigned dh = W > E ? W - E : E - W;
                const unsigned dv = N > S ? N - S : S - N;
                p[site] = T(C);
                // Green follows the direction of smaller difference: W = 10, E = 13, N = 20, S =
                // 40 gives dh = 3, dv = 20 and green 12. A tie averages all four.
                p[G] = T(dh < dv ? (W + E + 1) >> 1 : dv < dh ? (N + S + 1) >> 1 : (W + E + N + S + 2) >> 2);
                // The opposite colour lies only on the diagonals of a red or blue site.
                p[site == R ? B : R] = T((unsigned(n[xm]) + n[xp] + s[xm] + s[xp] + 2) >> 2);
            }
        }
    }
    return kStsNoErr;
}

}  // namespace

Status cfaToRgb(const uint8_t* src, Rect srcRoi, Size srcSize, int srcStep, uint8_t* dst, int dstStep, int grid,
                int interpolation)
{
    return convert(src, srcRoi, srcSize, srcStep, dst, dstStep, grid, interpolation);
}

Status cfaToRgb(const uint16_t* src, Rect srcRoi, Size srcSize, int srcStep, uint16_t* dst, int dstStep, int grid,
                int interpolation)
{
    return convert(src, srcRoi, srcSize, srcStep, dst, dstStep, grid, interpolation);
}

}  // namespace pharnox::ipp
