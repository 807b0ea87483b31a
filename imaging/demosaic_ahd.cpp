// AHD demosaic: the steps run row by row in a rolling order that gives the
// same values as whole-frame sweeps finished one after the other; only the
// final refinement works in place on the output.
#include "imaging/demosaic_ahd.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>

#include "imaging/demosaic_border.h"
#include "imaging/pixel_format.h"

namespace pharnox {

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

int sampleMax(int bitsPerSample, int bitdepth)
{
    return (1 << std::clamp(bitdepth, 1, bitsPerSample)) - 1;
}

// Row addressing of the whole-frame work buffers.
template <typename T> struct FrameStore {
    const AhdBuffers<T>& b;
    std::ptrdiff_t pitch;  // samples per candidate row
    int w;

    static constexpr bool imageOrder = false;
    T* cand(int k, int y) const { return (k ? b.imageV : b.imageH) + std::ptrdiff_t(y) * pitch; }
    T* ycc(int k, int y) const { return (k ? b.yccV : b.yccH) + std::ptrdiff_t(y) * pitch; }
    T* homo(int k, int y) const { return (k ? b.homoV : b.homoH) + std::ptrdiff_t(y) * w; }
    T* epsL(int y) const { return b.epsL + std::ptrdiff_t(y) * w; }
    T* epsC(int y) const { return b.epsC + std::ptrdiff_t(y) * w; }
};

// Row addressing of a few rows reused in turn: four candidate and colour-space
// rows and three homogeneity rows per direction are live at any time.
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
// homogeneity of row r - 2, selection of row r - 3, refinement of row r - 4.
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
    AhdFrame(const uint8_t* cell, bool redIsSample2, int width, int height, const T* raw, std::ptrdiff_t rawStride,
             T* out0, std::ptrdiff_t outStep, int comp, int max, const Store& store)
        : cell_(cell), red_(redIsSample2 ? 2 : 0), w_(width), h_(height), raw_(raw), rs_(rawStride), out0_(out0),
          os_(outStep), comp_(comp), max_(max), store_(store)
    {
    }

    void run()
    {
        const bool down = store_.imageOrder || os_ > 0;
        dir_ = down ? 1 : -1;
        // Row r of the sweep in image rows; every test below is symmetric
        // under y -> h - 1 - y, so it holds in both directions.
        auto at = [this, down](int r) { return down ? r : h_ - 1 - r; };
        for (int r = 1; r <= h_ + 1; ++r) {
            const int y0 = at(r), y1 = at(r - 1), y2 = at(r - 2), y3 = at(r - 3), y4 = at(r - 4);
            if (y0 == 1 || y0 == h_ - 2)
                ringRow(y0);
            else if (interior(y0))
                greenRow(y0);
            if (interior(y1)) {
                redBlueRow(y1);
                colourSpaceRow(y1);
            }
            if (y2 >= 1 && y2 <= h_ - 2)
                homogeneityRow(y2);
            if (interior(y3))
                comp_ == 4 ? selectRow<4>(y3) : selectRow<3>(y3);
            if (interior(y4))
                comp_ == 4 ? refineRow<4>(y4) : refineRow<3>(y4);
        }
    }

private:
    // Pixels of a row handled per step of the refinement's preparation.
    static constexpr int kChunk = 256;
    // Colour differences of the refinement: 16 bits hold those of 8-bit samples.
    using D = std::conditional_t<sizeof(T) == 1, int16_t, int32_t>;

    bool interior(int y) const { return y >= 2 && y <= h_ - 3; }
    int site(int x, int y) const { return cell_[2 * (x & 1) + (y & 1)]; }
    const T* rawRow(int y) const { return raw_ + std::ptrdiff_t(y) * rs_; }
    T* cand(int k, int x, int y) const { return store_.cand(k, y) + std::ptrdiff_t(x) * kBufComp; }
    T* outRow(int y) const { return out0_ + std::ptrdiff_t(y) * os_; }
    T* outAt(int x, int y) const { return outRow(y) + std::ptrdiff_t(x) * comp_; }
    int clamp(int v) const { return clampSample(v, max_); }

    // The colour-space rows are planar: Y, Cb and Cr of a row each take w_
    // samples in turn, so the homogeneity test reads them contiguously.
    void toYccOf(const T* rgb, T* row, int x) const
    {
        toYcc(int(rgb[red_]), int(rgb[1]), int(rgb[2 - red_]), max_, row + x, row + w_ + x, row + 2 * w_ + x);
    }

    // The ring just outside the interior is read as neighbour data by the
    // colour interpolation, the tolerances and the homogeneity test. It takes
    // the border fill's pixels, so no value of an earlier frame or of fresh
    // memory reaches this frame's result.
    void ringPixel(int x, int y)
    {
        const T* o = outAt(x, y);
        for (int k = 0; k < 2; ++k) {
            T* c = cand(k, x, y);
            c[0] = o[0];
            c[1] = o[1];
            c[2] = o[2];
            toYccOf(c, store_.ycc(k, y), x);
        }
    }

    void ringRow(int y)
    {
        for (int x = 1; x <= w_ - 2; ++x)
            ringPixel(x, y);
    }

    // Each filter term is shifted on its own before the sum. One pass per
    // column parity, so the site is known for the whole pass.
    void greenRow(int y)
    {
        ringPixel(1, y);
        ringPixel(w_ - 2, y);
        const T* r = rawRow(y);
        const T *n1 = r - rs_, *n2 = r - 2 * rs_, *s1 = r + rs_, *s2 = r + 2 * rs_;
        T* gh = store_.cand(0, y) + 1;
        T* gv = store_.cand(1, y) + 1;
        for (int x0 = 2; x0 <= 3; ++x0) {
            const int c = site(x0, y);
            if (c == 1) {
                for (int x = x0; x <= w_ - 3; x += 2)
                    gh[3 * x] = gv[3 * x] = r[x];
            } else if (c == 0 || c == 2) {
                for (int x = x0; x <= w_ - 3; x += 2) {
                    const int centre = r[x] >> 1;
                    gh[3 * x] = T(clamp((r[x - 1] >> 1) + (r[x + 1] >> 1) + centre - (r[x - 2] >> 2) - (r[x + 2] >> 2)));
                    gv[3 * x] = T(clamp((n1[x] >> 1) + (s1[x] >> 1) + centre - (n2[x] >> 2) - (s2[x] >> 2)));
                }
            }
        }
    }

    // Red and blue of candidate k: own colour minus the candidate's green at
    // the neighbours, each difference divided (toward zero) on its own.
    void redBlueRow(int k, int y)
    {
        const T* r = rawRow(y);
        const T *n = r - rs_, *s = r + rs_;
        T* c = store_.cand(k, y);
        const T* cn = store_.cand(k, y - 1) + 1;  // green of the row above
        const T* cs = store_.cand(k, y + 1) + 1;  // and of the row below
        const T* cg = c + 1;
        for (int x0 = 2; x0 <= 3; ++x0) {
            const int site0 = site(x0, y);
            if (site0 == 0 || site0 == 2) {
                const int other = 2 - site0;
                for (int x = x0; x <= w_ - 3; x += 2) {
                    T* px = c + 3 * x;
                    const int g = px[1];
                    px[site0] = r[x];
                    px[other] = T(clamp(g + (int(n[x - 1]) - int(cn[3 * (x - 1)])) / 4 +
                                        (int(n[x + 1]) - int(cn[3 * (x + 1)])) / 4 +
                                        (int(s[x - 1]) - int(cs[3 * (x - 1)])) / 4 +
                                        (int(s[x + 1]) - int(cs[3 * (x + 1)])) / 4));
                }
            } else if (site0 == 1) {
                const int h = site(x0 + 1, y);
                if (h != 0 && h != 2)
                    continue;
                for (int x = x0; x <= w_ - 3; x += 2) {
                    T* px = c + 3 * x;
                    const int g = px[1];
                    px[h] = T(clamp(g + (int(r[x - 1]) - int(cg[3 * (x - 1)])) / 2 +
                                    (int(r[x + 1]) - int(cg[3 * (x + 1)])) / 2));
                    px[2 - h] = T(clamp(g + (int(n[x]) - int(cn[3 * x])) / 2 + (int(s[x]) - int(cs[3 * x])) / 2));
                }
            }
        }
    }

    void redBlueRow(int y)
    {
        redBlueRow(0, y);
        redBlueRow(1, y);
    }

    void colourSpaceRow(int y)
    {
        for (int k = 0; k < 2; ++k) {
            const T* c = store_.cand(k, y);
            T* d = store_.ycc(k, y);
            for (int x = 2; x <= w_ - 3; ++x)
                toYccOf(c + 3 * x, d, x);
        }
    }

    // Tolerances and homogeneity counts of one row; the ring's counts stay 0.
    // The pixel itself always passes; the count is 1 plus the passing
    // neighbours. Squared chroma distances pass the signed 32-bit range at 16
    // bits, so that build holds them in 64 bits.
    void homogeneityRow(int y)
    {
        using Dist = std::conditional_t<sizeof(T) == 1, int32_t, int64_t>;
        constexpr int kMapMax = std::numeric_limits<T>::max();
        T* homoH = store_.homo(0, y);
        T* homoV = store_.homo(1, y);
        std::fill(homoH, homoH + w_, T(0));
        std::fill(homoV, homoV + w_, T(0));
        if (!interior(y))
            return;
        T* __restrict epsLRow = store_.epsL(y);
        T* __restrict epsCRow = store_.epsC(y);
        const std::ptrdiff_t w = w_;
        // Y, Cb and Cr of the rows above (0), at (1) and below (2) the pixel,
        // per candidate, copied piecewise into local rows first: the
        // whole-frame rows lie whole multiples of 4 KiB apart, and reading
        // eighteen of them at once would keep evicting each other from the cache.
        alignas(64) int32_t q[2][3][3][kChunk + 2];
        auto dist = [](int b0, int r0, int b1, int r1) {
            const Dist b = b1 - b0, r = r1 - r0;
            return b * b + r * r;
        };
        for (int x0 = 2; x0 <= w_ - 3; x0 += kChunk) {
            const int n = std::min(kChunk, w_ - 2 - x0);
            for (int k = 0; k < 2; ++k)
                for (int r = 0; r < 3; ++r) {
                    const T* src = store_.ycc(k, y - 1 + r) + (x0 - 1);
                    for (int plane = 0; plane < 3; ++plane)
                        for (int j = 0; j < n + 2; ++j)
                            q[k][r][plane][j] = src[plane * w + j];
                }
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
                const int lum = std::min(std::max(absDiff(hly, hy), absDiff(hry, hy)),
                                         std::max(absDiff(vny, vy), absDiff(vsy, vy)));
                const Dist dhl = dist(hb, hr, hlb, hlr), dhr = dist(hb, hr, hrb, hrr);
                const Dist dhn = dist(hb, hr, hnb, hnr), dhs = dist(hb, hr, hsb, hsr);
                const Dist dvl = dist(vb, vr, vlb, vlr), dvr = dist(vb, vr, vrb, vrr);
                const Dist dvn = dist(vb, vr, vnb, vnr), dvs = dist(vb, vr, vsb, vsr);
                const Dist m = std::min(std::max(dhl, dhr), std::max(dvn, dvs));
                const int64_t root = int64_t(std::sqrt(double(m)));
                const int epsC = int(root < kMapMax ? root : kMapMax);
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
    }

    // Equal 3x3 sums take the vertical candidate.
    template <int kComp> void selectRow(int y)
    {
        const T *hn = store_.homo(0, y - 1), *hc = store_.homo(0, y), *hs = store_.homo(0, y + 1);
        const T *vn = store_.homo(1, y - 1), *vc = store_.homo(1, y), *vs = store_.homo(1, y + 1);
        const T* ch = store_.cand(0, y);
        const T* cv = store_.cand(1, y);
        T* dst = outRow(y);
        for (int x = 2; x <= w_ - 3; ++x) {
            const int sumH = int(hn[x - 1]) + int(hn[x]) + int(hn[x + 1]) + int(hc[x - 1]) + int(hc[x]) +
                             int(hc[x + 1]) + int(hs[x - 1]) + int(hs[x]) + int(hs[x + 1]);
            const int sumV = int(vn[x - 1]) + int(vn[x]) + int(vn[x + 1]) + int(vc[x - 1]) + int(vc[x]) +
                             int(vc[x + 1]) + int(vs[x - 1]) + int(vs[x]) + int(vs[x + 1]);
            const T* src = (sumH > sumV ? ch : cv) + 3 * x;
            T* d = dst + kComp * x;
            d[0] = src[0];
            d[1] = src[1];
            d[2] = src[2];
        }
    }

    // In place: the row refined before (image row y - dir_) and the pixel to
    // the left contribute refined values, the others selected ones. For each
    // piece of the row the order statistics of the known neighbours are found
    // first (independent pixels, so the loop vectorises); the sweep along the
    // row then needs one clamp per median for the left neighbour.
    template <int kComp> void refineRow(int y)
    {
        T* row = outRow(y);
        const T* done = outRow(y - dir_);
        const T* next = outRow(y + dir_);
        // C2 - C1 and C0 - C1 of columns x0 - 1 .. x0 + n of the refined row
        // (u), this row (c) and the next row (d).
        alignas(64) D u2[kChunk + 2], u0[kChunk + 2], c2[kChunk + 2], c0[kChunk + 2], d2[kChunk + 2],
            d0[kChunk + 2];
        alignas(64) D a2[kChunk], a3[kChunk], a4[kChunk];  // C2 - C1 over N8: order statistics 2, 3, 4 of 7
        alignas(64) D b2[kChunk], b3[kChunk], b4[kChunk];  // C0 - C1 likewise
        alignas(64) D e0[kChunk], e1[kChunk], e2[kChunk];  // C1 - C2 over N4: sorted 3
        alignas(64) D f0[kChunk], f1[kChunk], f2[kChunk];  // C1 - C0 likewise
        const T* left = row + kComp;  // pixel 1: border
        int v2 = int(left[2]) - int(left[1]);
        int v0 = int(left[0]) - int(left[1]);
        for (int x0 = 2; x0 <= w_ - 3; x0 += kChunk) {
            const int n = std::min(kChunk, w_ - 2 - x0);
            const std::ptrdiff_t first = std::ptrdiff_t(kComp) * (x0 - 1);
            for (int j = 0; j < n + 2; ++j) {
                const T* u = done + first + kComp * j;
                const T* c = row + first + kComp * j;
                const T* d = next + first + kComp * j;
                u2[j] = D(u[2] - u[1]), u0[j] = D(u[0] - u[1]);
                c2[j] = D(c[2] - c[1]), c0[j] = D(c[0] - c[1]);
                d2[j] = D(d[2] - d[1]), d0[j] = D(d[0] - d[1]);
            }
            for (int i = 0; i < n; ++i) {
                D p2[7] = {u2[i], u2[i + 1], u2[i + 2], c2[i + 2], d2[i], d2[i + 1], d2[i + 2]};
                D p0[7] = {u0[i], u0[i + 1], u0[i + 2], c0[i + 2], d0[i], d0[i + 1], d0[i + 2]};
                middleOfSeven(p2, a2[i], a3[i], a4[i]);
                middleOfSeven(p0, b2[i], b3[i], b4[i]);
                D e[3] = {D(-c2[i + 2]), D(-u2[i + 1]), D(-d2[i + 1])};
                D f[3] = {D(-c0[i + 2]), D(-u0[i + 1]), D(-d0[i + 1])};
                sortPair(e[0], e[1]), sortPair(e[1], e[2]), sortPair(e[0], e[1]);
                sortPair(f[0], f[1]), sortPair(f[1], f[2]), sortPair(f[0], f[1]);
                e0[i] = e[0], e1[i] = e[1], e2[i] = e[2];
                f0[i] = f[0], f1[i] = f[1], f2[i] = f[2];
            }
            T* p = row + kComp * x0;
            for (int i = 0; i < n; ++i, p += kComp) {
                const int c1 = p[1];
                const int r2 = clamp(c1 + (a3[i] + clampTo(v2, a2[i], a4[i])) / 2);
                const int r0 = clamp(c1 + (b3[i] + clampTo(v0, b2[i], b4[i])) / 2);
                const int me = (e1[i] + clampTo(-v2, e0[i], e2[i])) / 2;
                const int mf = (f1[i] + clampTo(-v0, f0[i], f2[i])) / 2;
                const int g = clamp((mf + r2 + r0 + me) / 2);
                p[0] = T(r0);
                p[1] = T(g);
                p[2] = T(r2);
                v2 = r2 - g;
                v0 = r0 - g;
            }
        }
    }

    const uint8_t* cell_;
    int red_;
    int w_, h_;
    const T* raw_;
    std::ptrdiff_t rs_;
    T* out0_;
    std::ptrdiff_t os_;
    int comp_;
    int max_;
    Store store_;
    int dir_ = 1;  // image rows from one refined row to the next
};

template <typename T> bool allocate(std::unique_ptr<T[]>& p, std::size_t n)
{
    if (!p)
        p.reset(new (std::nothrow) T[n]);
    return p != nullptr;
}

}  // namespace

std::size_t ahdImageElements(int maxWidth, int maxHeight, int bytesPerSample)
{
    return imageRowPitch(maxWidth, kBufComp, bytesPerSample) / std::size_t(bytesPerSample) * std::size_t(maxHeight);
}

std::size_t ahdMapElements(int maxWidth, int maxHeight)
{
    return std::size_t(maxWidth) * std::size_t(maxHeight);
}

template <typename T> AhdBuffers<T> ahdBuffers(DemosaicContext<T>& pipeline)
{
    const int w = int(pipeline.MaxWidth), h = int(pipeline.MaxHeight);
    const std::size_t image = ahdImageElements(w, h, int(sizeof(T)));
    const std::size_t map = ahdMapElements(w, h);
    const bool ok = allocate(pipeline.AhdImageH, image) && allocate(pipeline.AhdImageV, image) &&
                    allocate(pipeline.AhdYccH, image) && allocate(pipeline.AhdYccV, image) &&
                    allocate(pipeline.AhdEpsL, map) && allocate(pipeline.AhdEpsC, map) &&
                    allocate(pipeline.AhdHomoH, map) && allocate(pipeline.AhdHomoV, map);
    if (!ok)
        return {};
    return {pipeline.AhdImageH.get(), pipeline.AhdImageV.get(), pipeline.AhdYccH.get(), pipeline.AhdYccV.get(),
            pipeline.AhdEpsL.get(),   pipeline.AhdEpsC.get(),   pipeline.AhdHomoH.get(), pipeline.AhdHomoV.get(),
            w,                        h};
}

template <typename T> void RgbToYCbCr(int r, int g, int b, T* y, T* cb, T* cr, uint8_t bitdepth)
{
    toYcc(r, g, b, sampleMax(int(sizeof(T)) * 8, bitdepth), y, cb, cr);
}

template <typename T>
void ahdInterior(const uint8_t* cell, bool redIsSample2, int width, int height, const T* raw,
                 std::ptrdiff_t rawStride, T* out0, std::ptrdiff_t outStep, int comp, int max,
                 const AhdBuffers<T>& buffers)
{
    if (width < 5 || height < 5 || !buffers.imageH || width > buffers.maxWidth || height > buffers.maxHeight)
        return;
    const FrameStore<T> store{buffers, std::ptrdiff_t(imageRowPitch(width, kBufComp, int(sizeof(T))) / sizeof(T)),
                              width};
    AhdFrame<T, FrameStore<T>>(cell, redIsSample2, width, height, raw, rawStride, out0, outStep, comp, max, store)
        .run();
}

std::size_t ahdRowBufferBytes(int width, int bytesPerSample)
{
    return RowStore<uint8_t>::samples(width) * std::size_t(bytesPerSample);
}

template <typename T>
bool ahdInteriorRolling(const uint8_t* cell, bool redIsSample2, int width, int height, const T* raw,
                        std::ptrdiff_t rawStride, T* out0, std::ptrdiff_t outStep, int comp, int max, void* buffer,
                        std::size_t bufferBytes, bool imageOrder)
{
    if (width < 5 || height < 5)
        return true;
    if (!buffer || bufferBytes < ahdRowBufferBytes(width, int(sizeof(T))) ||
        reinterpret_cast<std::uintptr_t>(buffer) % alignof(T) != 0)
        return false;
    const RowStore<T> store{static_cast<T*>(buffer), width, imageOrder};
    AhdFrame<T, RowStore<T>>(cell, redIsSample2, width, height, raw, rawStride, out0, outStep, comp, max, store)
        .run();
    return true;
}

template <typename T> AhdRows<T> ahdRows(DemosaicContext<T>& pipeline)
{
    const std::size_t samples = ahdRowBufferBytes(int(pipeline.MaxWidth), int(sizeof(T))) / sizeof(T);
    if (!allocate(pipeline.AhdRows, samples))
        return {};
    return {pipeline.AhdRows.get(), samples};
}

template <typename T>
void DemosaicAhd(DemosaicContext<T>& pipeline, uint8_t phase, const uint8_t* table, int32_t width, int32_t height,
                 const T* raw, T* out, uint8_t comp, uint8_t upsidedown)
{
    DemosaicBorder<T>(phase, table, raw, out, width, height, pipeline.bitdepth, comp, upsidedown);
    const AhdRows<T> rows = ahdRows(pipeline);
    // Three colour samples per pixel are written: a grey layout has no room
    // for them. A frame beyond the model's largest gets the border only.
    if (width < 5 || height < 5 || comp < 3 || !rows.data || width > int(pipeline.MaxWidth) ||
        height > int(pipeline.MaxHeight))
        return;
    const int max = sampleMax(int(sizeof(T)) * 8, pipeline.bitdepth);
    const std::ptrdiff_t pitch = std::ptrdiff_t(imageRowPitch(width, comp, int(sizeof(T))) / sizeof(T));
    T* out0 = upsidedown ? out : out + std::ptrdiff_t(height - 1) * pitch;
    // The sweep follows the output's memory order, as the whole-frame form's does.
    ahdInteriorRolling<T>(table + 4 * (phase & 3), pipeline.ColorBGR != 0, width, height, raw, width, out0,
                          upsidedown ? pitch : -pitch, comp, max, rows.data, rows.samples * sizeof(T), false);
}

template AhdRows<uint8_t> ahdRows<uint8_t>(DemosaicContext<uint8_t>&);
template AhdRows<uint16_t> ahdRows<uint16_t>(DemosaicContext<uint16_t>&);
template AhdBuffers<uint8_t> ahdBuffers<uint8_t>(DemosaicContext<uint8_t>&);
template AhdBuffers<uint16_t> ahdBuffers<uint16_t>(DemosaicContext<uint16_t>&);
template void RgbToYCbCr<uint8_t>(int, int, int, uint8_t*, uint8_t*, uint8_t*, uint8_t);
template void RgbToYCbCr<uint16_t>(int, int, int, uint16_t*, uint16_t*, uint16_t*, uint8_t);
template void ahdInterior<uint8_t>(const uint8_t*, bool, int, int, const uint8_t*, std::ptrdiff_t, uint8_t*,
                                   std::ptrdiff_t, int, int, const AhdBuffers<uint8_t>&);
template void ahdInterior<uint16_t>(const uint8_t*, bool, int, int, const uint16_t*, std::ptrdiff_t, uint16_t*,
                                    std::ptrdiff_t, int, int, const AhdBuffers<uint16_t>&);
template bool ahdInteriorRolling<uint8_t>(const uint8_t*, bool, int, int, const uint8_t*, std::ptrdiff_t,
                                          uint8_t*, std::ptrdiff_t, int, int, void*, std::size_t, bool);
template bool ahdInteriorRolling<uint16_t>(const uint8_t*, bool, int, int, const uint16_t*, std::ptrdiff_t,
                                           uint16_t*, std::ptrdiff_t, int, int, void*, std::size_t, bool);
template void DemosaicAhd<uint8_t>(DemosaicContext<uint8_t>&, uint8_t, const uint8_t*, int32_t, int32_t,
                                   const uint8_t*, uint8_t*, uint8_t, uint8_t);
template void DemosaicAhd<uint16_t>(DemosaicContext<uint16_t>&, uint8_t, const uint8_t*, int32_t, int32_t,
                                    const uint16_t*, uint16_t*, uint8_t, uint8_t);

}  // namespace pharnox
