// The AHD method's row steps, shared by the generic build (demosaic_ahd.cpp)
// and the AVX2 and AVX-512 builds (demosaic_ahd_avx2.cpp,
// demosaic_ahd_avx512.cpp). Everything here has internal linkage, so each
// file that includes it gets its own copy compiled for its own instruction
// set, and no copy can replace another at link time. No build uses FMA:
// every product is rounded on its own, so all give the same values. Both files are compiled
// without errno from square roots and without trapping floating-point
// compares (see imaging/CMakeLists.txt): the roots never see a negative
// value and no compare sees a NaN, and the loops vectorise only so.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "imaging/demosaic_ahd.h"
#include "imaging/pixel_format.h"

namespace pharnox {

// What one frame of the method works on (see ahdInterior).
template <typename T> struct AhdJob {
    const uint8_t* cell;
    bool redIsSample2;
    int width, height;
    const T* raw;
    std::ptrdiff_t rawStride;
    T* out0;
    std::ptrdiff_t outStep;
    int comp;
    int max;
};

// The AVX2 build of a frame on whole-frame buffers or on rolling rows; to be
// called only when the processor has AVX2.
namespace ahd_avx2 {
void runFrame(const AhdJob<uint8_t>& job, const AhdBuffers<uint8_t>& buffers);
void runFrame(const AhdJob<uint16_t>& job, const AhdBuffers<uint16_t>& buffers);
void runRolling(const AhdJob<uint8_t>& job, uint8_t* rows, bool imageOrder);
void runRolling(const AhdJob<uint16_t>& job, uint16_t* rows, bool imageOrder);
}  // namespace ahd_avx2

// The same for AVX-512 with AVX-512BW.
namespace ahd_avx512 {
void runFrame(const AhdJob<uint8_t>& job, const AhdBuffers<uint8_t>& buffers);
void runFrame(const AhdJob<uint16_t>& job, const AhdBuffers<uint16_t>& buffers);
void runRolling(const AhdJob<uint8_t>& job, uint8_t* rows, bool imageOrder);
void runRolling(const AhdJob<uint16_t>& job, uint16_t* rows, bool imageOrder);
}  // namespace ahd_avx512

namespace {
// Candidate and colour-space images always hold three samples per pixel.
constexpr int kBufComp = 3;

inline int clampSample(int v, int max)
{
    return v < 0 ? 0 : (v > max ? max : v);
}

inline int absDiff(int a, int b)
{
    return a > b ? a - b : b - a;
}

// Refinement medians. The values of the neighbours other than the pixel to
// the left are known before a row is refined; the left one is the pixel just
// refined. With the known values sorted, the sum of the two middle values of
// all of them follows from the left value by one clamp: of eight values (seven
// known, k0 <= .. <= k6) it is k3 + clamp(v, k2, k4); of four (three known)
// it is k1 + clamp(v, k0, k2).
template <typename D> inline void sortPair(D& a, D& b)
{
    const D lo = a < b ? a : b;
    b = a < b ? b : a;
    a = lo;
}

// Square roots and the smaller of two, defined here so that they take this
// file's code generation and inline into the loops (the standard library's
// would be called, which stops the loops from vectorising).
inline float sqrtOf(float v)
{
    return __builtin_sqrtf(v);
}

inline double sqrtOf(double v)
{
    return __builtin_sqrt(v);
}

template <typename V> inline V minOf(V a, V b)
{
    return b < a ? b : a;
}

template <typename V> inline V maxOf(V a, V b)
{
    return a < b ? b : a;
}

inline int clampTo(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// Order statistics 2, 3 and 4 of seven values (a pruned sorting network).
template <typename D> inline void middleOfSeven(D* v, D& k2, D& k3, D& k4)
{
    sortPair(v[0], v[6]), sortPair(v[2], v[3]), sortPair(v[4], v[5]);
    sortPair(v[0], v[2]), sortPair(v[1], v[4]), sortPair(v[3], v[6]);
    sortPair(v[0], v[1]), sortPair(v[2], v[5]), sortPair(v[3], v[4]);
    sortPair(v[1], v[2]), sortPair(v[4], v[6]);
    sortPair(v[2], v[3]), sortPair(v[4], v[5]);
    sortPair(v[1], v[2]), sortPair(v[3], v[4]);
    k2 = v[2];
    k3 = v[3];
    k4 = v[4];
}

template <typename T> inline void yccStore(double v, int max, T* dst)
{
    *dst = v > double(max) ? T(max) : (v < 0.0 ? T(0) : T(v));
}

// The coefficients are the studio-range BT.601 ones divided by 255; the
// grouping of the sums is part of the result.
template <typename T> inline void toYcc(int r, int g, int b, int max, T* y, T* cb, T* cr)
{
    const double k = double(max / 255);
    const double R = r, G = g, B = b;
    yccStore((G * 0.5041294117647058 + R * 0.2567882352941176) + B * 0.09790588235294118 + 16.0 * k, max, y);
    yccStore((R * (-0.1482235294117647) - G * 0.2909921568627451) + B * 0.4392156862745098 + 128.0 * k, max, cb);
    yccStore((R * 0.4392156862745098 - G * 0.36778823529411764) - B * 0.07142745098039215 + 128.0 * k, max, cr);
}

// The row loops of the steps, columns 2 .. end - 1, as functions of their own
// (kept out of line, where their restrict qualifiers are sure to hold) so
// that the compiler knows their rows do not overlap and vectorises them.
// Candidate rows hold pixel x's sample at kStep * x of the sample's plane.
// Every column is computed as both site kinds and the site picks one.

// Green of both candidates: each filter term is shifted on its own before the sum.
template <typename T, int kStep>
[[gnu::noinline]] void ahdGreenRun(const T* __restrict r, std::ptrdiff_t rs, T* __restrict gh, T* __restrict gv, int end, int greenX,
                 int max)
{
    const T *n1 = r - rs, *n2 = r - 2 * rs, *s1 = r + rs, *s2 = r + 2 * rs;
    for (int x = 2; x < end; ++x) {
        const int own = r[x];
        const int centre = own >> 1;
        const int h = clampSample((r[x - 1] >> 1) + (r[x + 1] >> 1) + centre - (r[x - 2] >> 2) - (r[x + 2] >> 2), max);
        const int v = clampSample((n1[x] >> 1) + (s1[x] >> 1) + centre - (n2[x] >> 2) - (s2[x] >> 2), max);
        const bool green = (x & 1) == greenX;
        gh[kStep * x] = T(green ? own : h);
        gv[kStep * x] = T(green ? own : v);
    }
}

// Red and blue of one candidate from its green g (gn above, gs below): own
// colour minus the candidate's green at the neighbours, each difference
// divided (toward zero) on its own.
template <typename T, int kStep>
[[gnu::noinline]] void ahdRedBlueRun(const T* __restrict r, std::ptrdiff_t rs, const T* __restrict g, const T* __restrict gn,
                   const T* __restrict gs, T* __restrict own, T* __restrict other, int end, int greenX, int max)
{
    const T *n = r - rs, *s = r + rs;
    for (int x = 2; x < end; ++x) {
        const int gx = g[kStep * x];
        const int sampled = r[x];
        const int diagonal = clampSample(gx + (int(n[x - 1]) - int(gn[kStep * (x - 1)])) / 4 +
                                             (int(n[x + 1]) - int(gn[kStep * (x + 1)])) / 4 +
                                             (int(s[x - 1]) - int(gs[kStep * (x - 1)])) / 4 +
                                             (int(s[x + 1]) - int(gs[kStep * (x + 1)])) / 4,
                                         max);
        const int horizontal = clampSample(
            gx + (int(r[x - 1]) - int(g[kStep * (x - 1)])) / 2 + (int(r[x + 1]) - int(g[kStep * (x + 1)])) / 2, max);
        const int vertical =
            clampSample(gx + (int(n[x]) - int(gn[kStep * x])) / 2 + (int(s[x]) - int(gs[kStep * x])) / 2, max);
        // Picked by mask: a choice would let the compiler move each value's
        // loads into a branch of its own, which stops the loop vectorising.
        const int green = -int((x & 1) == greenX);
        own[kStep * x] = T((horizontal & green) | (sampled & ~green));
        other[kStep * x] = T((vertical & green) | (diagonal & ~green));
    }
}

// One candidate's row to planar YCbCr.
template <typename T, int kStep>
[[gnu::noinline]] void ahdColourSpaceRun(const T* __restrict red, const T* __restrict green, const T* __restrict blue, T* __restrict y,
                       T* __restrict cb, T* __restrict cr, int end, int max)
{
    for (int x = 2; x < end; ++x)
        toYcc(int(red[kStep * x]), int(green[kStep * x]), int(blue[kStep * x]), max, y + x, cb + x, cr + x);
}

// The selection: the candidate with the larger 3x3 homogeneity sum, the
// vertical one where they are equal.
template <typename T, int kStep, int kComp>
[[gnu::noinline]] void ahdSelectRun(const T* __restrict hn, const T* __restrict hc, const T* __restrict hs, const T* __restrict vn,
                  const T* __restrict vc, const T* __restrict vs, const T* __restrict h0, const T* __restrict h1,
                  const T* __restrict h2, const T* __restrict v0, const T* __restrict v1, const T* __restrict v2,
                  T* __restrict dst, int end)
{
    for (int x = 2; x < end; ++x) {
        const int sumH = int(hn[x - 1]) + int(hn[x]) + int(hn[x + 1]) + int(hc[x - 1]) + int(hc[x]) +
                         int(hc[x + 1]) + int(hs[x - 1]) + int(hs[x]) + int(hs[x + 1]);
        const int sumV = int(vn[x - 1]) + int(vn[x]) + int(vn[x + 1]) + int(vc[x - 1]) + int(vc[x]) +
                         int(vc[x + 1]) + int(vs[x - 1]) + int(vs[x]) + int(vs[x + 1]);
        const int horizontal = -int(sumH > sumV);  // a mask, as in ahdRedBlueRun
        const std::ptrdiff_t i = std::ptrdiff_t(kStep) * x;
        T* d = dst + kComp * x;
        d[0] = T((h0[i] & horizontal) | (v0[i] & ~horizontal));
        d[1] = T((h1[i] & horizontal) | (v1[i] & ~horizontal));
        d[2] = T((h2[i] & horizontal) | (v2[i] & ~horizontal));
    }
}

// Row addressing of the whole-frame work buffers. Their candidate rows hold
// three samples per pixel.
template <typename T> struct FrameStore {
    const AhdBuffers<T>& b;
    std::ptrdiff_t pitch;  // samples per candidate row
    int w;

    static constexpr bool imageOrder = false;
    static constexpr int kStep = 3;  // samples from one candidate pixel to the next
    std::ptrdiff_t planeStride() const { return 1; }
    T* cand(int k, int y) const { return (k ? b.imageV : b.imageH) + std::ptrdiff_t(y) * pitch; }
    T* ycc(int k, int y) const { return (k ? b.yccV : b.yccH) + std::ptrdiff_t(y) * pitch; }
    T* homo(int k, int y) const { return (k ? b.homoV : b.homoH) + std::ptrdiff_t(y) * w; }
    T* epsL(int y) const { return b.epsL + std::ptrdiff_t(y) * w; }
    T* epsC(int y) const { return b.epsC + std::ptrdiff_t(y) * w; }
};

// Row addressing of a few rows reused in turn: four candidate and colour-space
// rows and three homogeneity rows per direction are live at any time. Their
// candidate rows are planar (red, green, blue each w samples in turn), so
// every step reads and writes them contiguously.
template <typename T> struct RowStore {
    static constexpr int kCandRows = 4, kYccRows = 4, kHomoRows = 3;
    T* base;
    int w;
    // The sweep runs top to bottom in image rows; else in the output's memory order.
    bool imageOrder;

    static std::size_t samples(int width)
    {
        return std::size_t(width) * (2 * 3 * (kCandRows + kYccRows) + 2 * kHomoRows + 2);
    }
    static constexpr int kStep = 1;
    std::ptrdiff_t planeStride() const { return w; }
    std::ptrdiff_t row3() const { return std::ptrdiff_t(3) * w; }
    T* cand(int k, int y) const { return base + (k * kCandRows + y % kCandRows) * row3(); }
    T* ycc(int k, int y) const { return base + (2 * kCandRows + k * kYccRows + y % kYccRows) * row3(); }
    T* homo(int k, int y) const
    {
        return base + 2 * (kCandRows + kYccRows) * row3() + std::ptrdiff_t(k * kHomoRows + y % kHomoRows) * w;
    }
    T* epsL(int) const { return base + 2 * (kCandRows + kYccRows) * row3() + std::ptrdiff_t(2 * kHomoRows) * w; }
    T* epsC(int) const { return epsL(0) + w; }
};

// One frame of the method. Every step works on one row and reads only rows
// that earlier steps have finished, so the rows can be produced in a rolling
// order: green of row r, red and blue (and colour space) of row r - 1,
// homogeneity of row r - 2, selection of row r - 3, refinement of row r - 4
// (two rows at a time: r - 5 and r - 4 every other step).
// The refinement runs in place and sees the refined values of the row before
// it in its sweep. With whole-frame buffers that sweep follows the output's
// memory order (top to bottom for top-down output, bottom to top otherwise),
// and the whole rolling order runs in that direction: all steps before the
// refinement only read rows that are already finished, in either direction.
// Rolling rows are reused by row number modulo their count, which works in
// either direction; their sweep runs top to bottom in image order or, like
// the whole-frame one, in memory order.
template <typename T, typename Store> class AhdFrame {
public:
    AhdFrame(const AhdJob<T>& job, const Store& store) : j_(job), red_(job.redIsSample2 ? 2 : 0), store_(store) {}

    void run()
    {
        const bool down = store_.imageOrder || j_.outStep > 0;
        dir_ = down ? 1 : -1;
        // Row r of the sweep in image rows; every test below is symmetric
        // under y -> h - 1 - y, so it holds in both directions.
        auto at = [this, down](int r) { return down ? r : j_.height - 1 - r; };
        for (int r = 1; r <= j_.height + 1; ++r) {
            const int y0 = at(r), y1 = at(r - 1), y2 = at(r - 2), y3 = at(r - 3), y4 = at(r - 4);
            if (y0 == 1 || y0 == j_.height - 2)
                ringRow(y0);
            else if (interior(y0))
                greenRow(y0);
            if (interior(y1)) {
                redBlueRow(y1);
                colourSpaceRow(y1);
            }
            if (y2 >= 1 && y2 <= j_.height - 2)
                homogeneityRow(y2);
            if (interior(y3))
                j_.comp == 4 ? selectRow<4>(y3) : selectRow<3>(y3);
            // Rows are refined in pairs of sweep rows 2 and 3, 4 and 5, ...:
            // the pair's first row waits one step for the second's next row.
            const int q = r - 4;
            if (!interior(y4))
                continue;
            if ((q - 2) % 2 == 1)
                j_.comp == 4 ? refinePair<4>(at(q - 1)) : refinePair<3>(at(q - 1));
            else if (q == j_.height - 3)
                j_.comp == 4 ? refineRow<4>(y4) : refineRow<3>(y4);
        }
    }

private:
    // Pixels of a row handled per step of the refinement's preparation.
    static constexpr int kChunk = 256;
    // Colour differences of the refinement: 16 bits hold those of 8-bit samples.
    using D = std::conditional_t<sizeof(T) == 1, int16_t, int32_t>;

    bool interior(int y) const { return y >= 2 && y <= j_.height - 3; }
    int site(int x, int y) const { return j_.cell[2 * (x & 1) + (y & 1)]; }
    const T* rawRow(int y) const { return j_.raw + std::ptrdiff_t(y) * j_.rawStride; }
    static constexpr int kStep = Store::kStep;
    // Sample s (0 .. 2) of pixel 0 of candidate k's row y; pixel x is kStep * x further.
    T* candPlane(int k, int y, int s) const { return store_.cand(k, y) + s * store_.planeStride(); }
    // Column parity of the green sites of row y (Bayer rows have one).
    int greenParity(int y) const { return site(0, y) == 1 ? 0 : 1; }
    T* outRow(int y) const { return j_.out0 + std::ptrdiff_t(y) * j_.outStep; }
    T* outAt(int x, int y) const { return outRow(y) + std::ptrdiff_t(x) * j_.comp; }
    int clamp(int v) const { return clampSample(v, j_.max); }

    // The colour-space rows are planar: Y, Cb and Cr of a row each take j_.width
    // samples in turn, so the homogeneity test reads them contiguously.
    void toYccOf(const T* rgb, T* row, int x) const
    {
        toYcc(int(rgb[red_]), int(rgb[1]), int(rgb[2 - red_]), j_.max, row + x, row + j_.width + x, row + 2 * j_.width + x);
    }

    // The ring just outside the interior is read as neighbour data by the
    // colour interpolation, the tolerances and the homogeneity test. It takes
    // the border fill's pixels, so no value of an earlier frame or of fresh
    // memory reaches this frame's result.
    void ringPixel(int x, int y)
    {
        const T* o = outAt(x, y);
        for (int k = 0; k < 2; ++k) {
            for (int c = 0; c < 3; ++c)
                candPlane(k, y, c)[kStep * x] = o[c];
            toYccOf(o, store_.ycc(k, y), x);
        }
    }

    void ringRow(int y)
    {
        for (int x = 1; x <= j_.width - 2; ++x)
            ringPixel(x, y);
    }

    void greenRow(int y)
    {
        ringPixel(1, y);
        ringPixel(j_.width - 2, y);
        ahdGreenRun<T, kStep>(rawRow(y), j_.rawStride, candPlane(0, y, 1), candPlane(1, y, 1), j_.width - 2, greenParity(y), j_.max);
    }

    // A row's non-green sites sample one colour (own): they keep it and get
    // the other from the diagonals; its green sites get own from left and
    // right and the other from above and below.
    void redBlueRow(int k, int y)
    {
        const int greenX = greenParity(y);
        const int own = site(1 - greenX, y);
        ahdRedBlueRun<T, kStep>(rawRow(y), j_.rawStride, candPlane(k, y, 1), candPlane(k, y - 1, 1), candPlane(k, y + 1, 1),
                                candPlane(k, y, own), candPlane(k, y, 2 - own), j_.width - 2, greenX, j_.max);
    }

    void redBlueRow(int y)
    {
        redBlueRow(0, y);
        redBlueRow(1, y);
    }

    void colourSpaceRow(int y)
    {
        for (int k = 0; k < 2; ++k) {
            if (red_ == 2)
                colourSpaceRun<2>(k, y);
            else
                colourSpaceRun<0>(k, y);
        }
    }

    template <int kRed> void colourSpaceRun(int k, int y) const
    {
        T* d = store_.ycc(k, y);
        ahdColourSpaceRun<T, kStep>(candPlane(k, y, kRed), candPlane(k, y, 1), candPlane(k, y, 2 - kRed), d, d + j_.width,
                                    d + 2 * std::ptrdiff_t(j_.width), j_.width - 2, j_.max);
    }

    // Y, Cb and Cr of the rows above (0), at (1) and below (2) a piece of a
    // row, per candidate, with one column more on each side.
    using HomogeneityRows = int32_t[2][3][3][kChunk + 2];

    // Tolerances and homogeneity counts of one row; the ring's counts stay 0.
    // The pixel itself always passes; the count is 1 plus the passing
    // neighbours. Squared chroma distances of differences below 2^14 stay
    // far below 2^31; of 16-bit values they pass the signed 32-bit range, and
    // doubles hold them exactly (they stay below 2^34) and vectorise where
    // 64-bit integers do not. Each piece takes the narrow form when its
    // values allow it (16-bit frames mostly hold fewer bits). The chroma
    // tolerance is the integer part of the square root of such a distance:
    // single precision finds it exactly below 2^17 (every 8-bit distance)
    // and to within one below 2^29, where one integer check each way makes
    // it exact; double precision finds it far beyond 2^34.
    void homogeneityRow(int y)
    {
        T* homoH = store_.homo(0, y);
        T* homoV = store_.homo(1, y);
        std::fill(homoH, homoH + j_.width, T(0));
        std::fill(homoV, homoV + j_.width, T(0));
        if (!interior(y))
            return;
        const std::ptrdiff_t w = j_.width;
        // Copied piecewise into local rows first: the whole-frame rows lie
        // whole multiples of 4 KiB apart, and reading eighteen of them at once
        // would keep evicting each other from the cache.
        alignas(64) HomogeneityRows q;
        for (int x0 = 2; x0 <= j_.width - 3; x0 += kChunk) {
            const int n = minOf(kChunk, j_.width - 2 - x0);
            for (int k = 0; k < 2; ++k)
                for (int r = 0; r < 3; ++r) {
                    const T* src = store_.ycc(k, y - 1 + r) + (x0 - 1);
                    for (int plane = 0; plane < 3; ++plane)
                        for (int j = 0; j < n + 2; ++j)
                            q[k][r][plane][j] = src[plane * w + j];
                }
            if constexpr (sizeof(T) == 1)
                homogeneityPiece<int32_t, float, false>(q, y, x0, n);
            else if (j_.max < kNarrow || chromaSpan(q, n + 2) < kNarrow)
                homogeneityPiece<int32_t, float, true>(q, y, x0, n);
            else
                homogeneityPiece<double, double, false>(q, y, x0, n);
        }
    }

    // Chroma differences below kNarrow take 32-bit distances.
    static constexpr int kNarrow = 1 << 14;

    // The wider of the Cb and the Cr spans (largest less smallest value) over
    // the first `columns` values of every local row.
    static int chromaSpan(const HomogeneityRows& q, int columns)
    {
        int span = 0;
        for (int plane = 1; plane < 3; ++plane) {
            int lo = std::numeric_limits<int>::max(), hi = 0;
            for (int k = 0; k < 2; ++k)
                for (int r = 0; r < 3; ++r)
                    for (int j = 0; j < columns; ++j) {
                        lo = minOf(lo, q[k][r][plane][j]);
                        hi = maxOf(hi, q[k][r][plane][j]);
                    }
            span = maxOf(span, hi - lo);
        }
        return span;
    }

    // Columns x0 .. x0 + n - 1 of row y, distances in Dist, roots in Root.
    // Kept out of line, where its restrict qualifiers are sure to hold.
    template <typename Dist, typename Root, bool kCheckRoot>
    [[gnu::noinline]] void homogeneityPiece(const HomogeneityRows& q, int y, int x0, int n)
    {
        constexpr int kMapMax = std::numeric_limits<T>::max();
        T* __restrict homoH = store_.homo(0, y);
        T* __restrict homoV = store_.homo(1, y);
        T* __restrict epsLRow = store_.epsL(y);
        T* __restrict epsCRow = store_.epsC(y);
        auto dist = [](int b0, int r0, int b1, int r1) {
            const Dist b = Dist(b1 - b0), r = Dist(r1 - r0);
            return b * b + r * r;
        };
        for (int i = 0; i < n; ++i) {
            const int j = i + 1, x = x0 + i;
            const int hy = q[0][1][0][j], hb = q[0][1][1][j], hr = q[0][1][2][j];
            const int vy = q[1][1][0][j], vb = q[1][1][1][j], vr = q[1][1][2][j];
            // The neighbours of the pixel in each candidate: left, right, above, below.
            const int hly = q[0][1][0][j - 1], hlb = q[0][1][1][j - 1], hlr = q[0][1][2][j - 1];
            const int hry = q[0][1][0][j + 1], hrb = q[0][1][1][j + 1], hrr = q[0][1][2][j + 1];
            const int hny = q[0][0][0][j], hnb = q[0][0][1][j], hnr = q[0][0][2][j];
            const int hsy = q[0][2][0][j], hsb = q[0][2][1][j], hsr = q[0][2][2][j];
            const int vly = q[1][1][0][j - 1], vlb = q[1][1][1][j - 1], vlr = q[1][1][2][j - 1];
            const int vry = q[1][1][0][j + 1], vrb = q[1][1][1][j + 1], vrr = q[1][1][2][j + 1];
            const int vny = q[1][0][0][j], vnb = q[1][0][1][j], vnr = q[1][0][2][j];
            const int vsy = q[1][2][0][j], vsb = q[1][2][1][j], vsr = q[1][2][2][j];
            const int lum = minOf(maxOf(absDiff(hly, hy), absDiff(hry, hy)),
                                     maxOf(absDiff(vny, vy), absDiff(vsy, vy)));
            const Dist dhl = dist(hb, hr, hlb, hlr), dhr = dist(hb, hr, hrb, hrr);
            const Dist dhn = dist(hb, hr, hnb, hnr), dhs = dist(hb, hr, hsb, hsr);
            const Dist dvl = dist(vb, vr, vlb, vlr), dvr = dist(vb, vr, vrb, vrr);
            const Dist dvn = dist(vb, vr, vnb, vnr), dvs = dist(vb, vr, vsb, vsr);
            const Dist m = minOf(maxOf(dhl, dhr), maxOf(dvn, dvs));
            int epsC = int(minOf(sqrtOf(Root(m)), Root(kMapMax)));
            if constexpr (kCheckRoot) {
                epsC += int((epsC + 1) * (epsC + 1) <= m);
                epsC -= int(epsC * epsC > m);
            }
            epsLRow[x] = T(lum);
            epsCRow[x] = T(epsC);
            const Dist epsC2 = Dist(epsC) * Dist(epsC);
            homoH[x] = T(1 + (int(absDiff(hsy, hy) <= lum) & int(dhs <= epsC2)) +
                         (int(absDiff(hny, hy) <= lum) & int(dhn <= epsC2)) +
                         (int(absDiff(hry, hy) <= lum) & int(dhr <= epsC2)) +
                         (int(absDiff(hly, hy) <= lum) & int(dhl <= epsC2)));
            homoV[x] = T(1 + (int(absDiff(vsy, vy) <= lum) & int(dvs <= epsC2)) +
                         (int(absDiff(vny, vy) <= lum) & int(dvn <= epsC2)) +
                         (int(absDiff(vry, vy) <= lum) & int(dvr <= epsC2)) +
                         (int(absDiff(vly, vy) <= lum) & int(dvl <= epsC2)));
        }
    }

    template <int kComp> void selectRow(int y)
    {
        const T* h[3] = {store_.homo(0, y - 1), store_.homo(0, y), store_.homo(0, y + 1)};
        const T* v[3] = {store_.homo(1, y - 1), store_.homo(1, y), store_.homo(1, y + 1)};
        ahdSelectRun<T, kStep, kComp>(h[0], h[1], h[2], v[0], v[1], v[2], candPlane(0, y, 0), candPlane(0, y, 1),
                                      candPlane(0, y, 2), candPlane(1, y, 0), candPlane(1, y, 1), candPlane(1, y, 2),
                                      outRow(y), j_.width - 2);
    }

    // In place: the row refined before (image row y - dir_) and the pixel to
    // the left contribute refined values, the others selected ones. For each
    // piece of the row the order statistics of the known neighbours are found
    // first (independent pixels, so the loop vectorises); the sweep along the
    // row then needs one clamp per median for the left neighbour.
    template <int kComp> class RowRefine {
    public:
        RowRefine(T* row, const T* done, const T* next, int max) : row_(row), done_(done), next_(next), max_(max)
        {
            const T* left = row + kComp;  // pixel 1: border
            v2_ = int(left[2]) - int(left[1]);
            v0_ = int(left[0]) - int(left[1]);
        }

        // The order statistics of columns x0 .. x0 + n - 1.
        void prepare(int x0, int n)
        {
            // C2 - C1 and C0 - C1 of columns x0 - 1 .. x0 + n of the refined
            // row (u), this row (c) and the next row (d).
            alignas(64) D u2[kChunk + 2], u0[kChunk + 2], c2[kChunk + 2], c0[kChunk + 2], d2[kChunk + 2],
                d0[kChunk + 2];
            const std::ptrdiff_t first = std::ptrdiff_t(kComp) * (x0 - 1);
            for (int j = 0; j < n + 2; ++j) {
                const T* u = done_ + first + kComp * j;
                const T* c = row_ + first + kComp * j;
                const T* d = next_ + first + kComp * j;
                u2[j] = D(u[2] - u[1]), u0[j] = D(u[0] - u[1]);
                c2[j] = D(c[2] - c[1]), c0[j] = D(c[0] - c[1]);
                d2[j] = D(d[2] - d[1]), d0[j] = D(d[0] - d[1]);
            }
            for (int i = 0; i < n; ++i) {
                D p2[7] = {u2[i], u2[i + 1], u2[i + 2], c2[i + 2], d2[i], d2[i + 1], d2[i + 2]};
                D p0[7] = {u0[i], u0[i + 1], u0[i + 2], c0[i + 2], d0[i], d0[i + 1], d0[i + 2]};
                middleOfSeven(p2, a2_[i], a3_[i], a4_[i]);
                middleOfSeven(p0, b2_[i], b3_[i], b4_[i]);
                D e[3] = {D(-c2[i + 2]), D(-u2[i + 1]), D(-d2[i + 1])};
                D f[3] = {D(-c0[i + 2]), D(-u0[i + 1]), D(-d0[i + 1])};
                sortPair(e[0], e[1]), sortPair(e[1], e[2]), sortPair(e[0], e[1]);
                sortPair(f[0], f[1]), sortPair(f[1], f[2]), sortPair(f[0], f[1]);
                e0_[i] = e[0], e1_[i] = e[1], e2_[i] = e[2];
                f0_[i] = f[0], f1_[i] = f[1], f2_[i] = f[2];
            }
            x0_ = x0;
        }

        // Refines pixel x0 + i of the prepared piece.
        [[gnu::always_inline]] void step(int i)
        {
            T* p = row_ + std::ptrdiff_t(kComp) * (x0_ + i);
            const int c1 = p[1];
            const int r2 = clampSample(c1 + (a3_[i] + clampTo(v2_, a2_[i], a4_[i])) / 2, max_);
            const int r0 = clampSample(c1 + (b3_[i] + clampTo(v0_, b2_[i], b4_[i])) / 2, max_);
            const int me = (e1_[i] + clampTo(-v2_, e0_[i], e2_[i])) / 2;
            const int mf = (f1_[i] + clampTo(-v0_, f0_[i], f2_[i])) / 2;
            const int g = clampSample((mf + r2 + r0 + me) / 2, max_);
            p[0] = T(r0);
            p[1] = T(g);
            p[2] = T(r2);
            v2_ = r2 - g;
            v0_ = r0 - g;
        }

    private:
        T* row_;
        const T* done_;
        const T* next_;
        int max_;
        int v2_, v0_;  // the left neighbour's refined differences
        int x0_ = 0;
        alignas(64) D a2_[kChunk], a3_[kChunk], a4_[kChunk];  // C2 - C1 over N8: order statistics 2, 3, 4 of 7
        alignas(64) D b2_[kChunk], b3_[kChunk], b4_[kChunk];  // C0 - C1 likewise
        alignas(64) D e0_[kChunk], e1_[kChunk], e2_[kChunk];  // C1 - C2 over N4: sorted 3
        alignas(64) D f0_[kChunk], f1_[kChunk], f2_[kChunk];  // C1 - C0 likewise
    };

    int chunkCount() const { return (j_.width - 4 + kChunk - 1) / kChunk; }
    int chunkStart(int c) const { return 2 + c * kChunk; }
    int chunkSize(int c) const { return std::min(kChunk, j_.width - 2 - chunkStart(c)); }

    template <int kComp> void refineRow(int y)
    {
        RowRefine<kComp> r(outRow(y), outRow(y - dir_), outRow(y + dir_), j_.max);
        for (int c = 0; c < chunkCount(); ++c) {
            r.prepare(chunkStart(c), chunkSize(c));
            for (int i = 0; i < chunkSize(c); ++i)
                r.step(i);
        }
    }

    // Two rows refined together, y and the next in the sweep (y + dir_): the
    // sweep along a row is one long chain of dependent steps, and two
    // independent chains run side by side. The second row follows two pieces
    // behind, where the first row's refined values it reads (up to one column
    // past its piece) are final, and where it has not yet refined the values
    // the first row reads of it as its next row.
    template <int kComp> void refinePair(int y)
    {
        const int z = y + dir_;
        RowRefine<kComp> a(outRow(y), outRow(y - dir_), outRow(z), j_.max);
        RowRefine<kComp> b(outRow(z), outRow(y), outRow(z + dir_), j_.max);
        constexpr int kLag = 2;
        const int chunks = chunkCount();
        for (int c = 0; c < chunks + kLag; ++c) {
            const int cb = c - kLag;
            const int na = c < chunks ? chunkSize(c) : 0;
            const int nb = cb >= 0 ? chunkSize(cb) : 0;
            if (na > 0)
                a.prepare(chunkStart(c), na);
            if (nb > 0)
                b.prepare(chunkStart(cb), nb);
            const int both = std::min(na, nb);
            for (int i = 0; i < both; ++i) {
                a.step(i);
                b.step(i);
            }
            for (int i = both; i < na; ++i)
                a.step(i);
            for (int i = both; i < nb; ++i)
                b.step(i);
        }
    }

    AhdJob<T> j_;
    int red_;  // sample of red: 0, or 2 in B, G, R order
    Store store_;
    int dir_ = 1;  // image rows from one refined row to the next
};


// One frame on whole-frame buffers (row pitch of the frame's width) or on
// rolling rows (sized by ahdRowBufferBytes).
template <typename T> void ahdRunFrame(const AhdJob<T>& j, const AhdBuffers<T>& buffers)
{
    const FrameStore<T> store{buffers, std::ptrdiff_t(imageRowPitch(j.width, kBufComp, int(sizeof(T))) / sizeof(T)),
                              j.width};
    AhdFrame<T, FrameStore<T>>(j, store).run();
}

template <typename T> void ahdRunRolling(const AhdJob<T>& j, T* rows, bool imageOrder)
{
    const RowStore<T> store{rows, j.width, imageOrder};
    AhdFrame<T, RowStore<T>>(j, store).run();
}

}  // namespace
}  // namespace pharnox
