// AHD demosaic: whole-frame sweeps over the interior, each finished before the
// next starts; only the final refinement works in place on the output.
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

// Branch-free compare-exchange: the refinement's data gives no pattern to predict.
inline void sortPair(int& a, int& b)
{
    const int d = b - a;
    const int m = d & (d >> 31);  // d when b < a, else 0
    a += m;
    b -= m;
}

// Mean of the two middle values of eight, rounded toward zero (sorting network).
inline int median8(int* d)
{
    sortPair(d[0], d[2]), sortPair(d[1], d[3]), sortPair(d[4], d[6]), sortPair(d[5], d[7]);
    sortPair(d[0], d[4]), sortPair(d[1], d[5]), sortPair(d[2], d[6]), sortPair(d[3], d[7]);
    sortPair(d[0], d[1]), sortPair(d[2], d[3]), sortPair(d[4], d[5]), sortPair(d[6], d[7]);
    sortPair(d[2], d[4]), sortPair(d[3], d[5]);
    sortPair(d[1], d[4]), sortPair(d[3], d[6]);
    sortPair(d[1], d[2]), sortPair(d[3], d[4]), sortPair(d[5], d[6]);
    return (d[3] + d[4]) / 2;
}

// Mean of the two middle values of four, rounded toward zero.
inline int median4(int* d)
{
    sortPair(d[0], d[1]), sortPair(d[2], d[3]);
    sortPair(d[0], d[2]), sortPair(d[1], d[3]);
    sortPair(d[1], d[2]);
    return (d[1] + d[2]) / 2;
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

// Squared chroma distances: at 16 bits they pass the signed 32-bit range, so
// that build holds them in 64 bits; 8-bit distances stay below 2 x 255^2.
template <typename T> using Distance = std::conditional_t<sizeof(T) == 1, int32_t, int64_t>;

template <typename T> inline Distance<T> chromaDistance(const T* p, const T* q)
{
    const Distance<T> dcb = Distance<T>(p[1]) - Distance<T>(q[1]);
    const Distance<T> dcr = Distance<T>(p[2]) - Distance<T>(q[2]);
    return dcb * dcb + dcr * dcr;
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

    static constexpr bool kRolling = false;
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
    static constexpr bool kRolling = true;
    T* base;
    int w;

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
// homogeneity of row r - 2, selection of row r - 3.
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
        for (int r = 1; r <= h_ + 1; ++r) {
            if (r == 1 || r == h_ - 2)
                ringRow(r);
            else if (interior(r))
                greenRow(r);
            if (interior(r - 1)) {
                redBlueRow(r - 1);
                colourSpaceRow(r - 1);
            }
            if (r - 2 >= 1 && r - 2 <= h_ - 2)
                homogeneityRow(r - 2);
            if (interior(r - 3))
                selectRow(r - 3);
            // With rolling rows the refinement follows the selection one row
            // behind, top to bottom; with whole-frame buffers it runs afterwards
            // in the output's memory order.
            if (Store::kRolling && interior(r - 4))
                refineRow(r - 4);
        }
        if (!Store::kRolling) {
            for (int n = 2; n <= h_ - 3; ++n)
                refineRow(os_ > 0 ? n : h_ - 1 - n);
        }
    }

private:
    bool interior(int y) const { return y >= 2 && y <= h_ - 3; }
    int site(int x, int y) const { return cell_[2 * (x & 1) + (y & 1)]; }
    int raw(int x, int y) const { return int(raw_[std::ptrdiff_t(y) * rs_ + x]); }
    T* cand(int k, int x, int y) const { return store_.cand(k, y) + std::ptrdiff_t(x) * kBufComp; }
    T* ycc(int k, int x, int y) const { return store_.ycc(k, y) + std::ptrdiff_t(x) * kBufComp; }
    T* outAt(int x, int y) const { return out0_ + std::ptrdiff_t(y) * os_ + std::ptrdiff_t(x) * comp_; }

    void toYccOf(const T* rgb, T* dst) const
    {
        toYcc(int(rgb[red_]), int(rgb[1]), int(rgb[2 - red_]), max_, dst, dst + 1, dst + 2);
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
            toYccOf(c, ycc(k, x, y));
        }
    }

    void ringRow(int y)
    {
        for (int x = 1; x <= w_ - 2; ++x)
            ringPixel(x, y);
    }

    // Each filter term is shifted on its own before the sum.
    void greenRow(int y)
    {
        ringPixel(1, y);
        ringPixel(w_ - 2, y);
        for (int x = 2; x <= w_ - 3; ++x) {
            const int c = site(x, y);
            T* gh = cand(0, x, y) + 1;
            T* gv = cand(1, x, y) + 1;
            if (c == 1) {
                *gh = *gv = T(raw(x, y));
            } else if (c == 0 || c == 2) {
                const int centre = raw(x, y) >> 1;
                *gh = T(clampSample(
                    (raw(x - 1, y) >> 1) + (raw(x + 1, y) >> 1) + centre - (raw(x - 2, y) >> 2) - (raw(x + 2, y) >> 2),
                    max_));
                *gv = T(clampSample(
                    (raw(x, y - 1) >> 1) + (raw(x, y + 1) >> 1) + centre - (raw(x, y - 2) >> 2) - (raw(x, y + 2) >> 2),
                    max_));
            }
        }
    }

    // trunc((raw(p) - G_K(p)) / divisor) for a neighbour p in candidate k.
    int difference(int k, int x, int y, int divisor) const { return (raw(x, y) - int(cand(k, x, y)[1])) / divisor; }

    void redBlue(int k, int x, int y, int c) const
    {
        T* px = cand(k, x, y);
        const int g = int(px[1]);
        if (c == 0 || c == 2) {
            px[c] = T(raw(x, y));
            px[2 - c] = T(clampSample(g + difference(k, x - 1, y - 1, 4) + difference(k, x + 1, y - 1, 4) +
                                          difference(k, x - 1, y + 1, 4) + difference(k, x + 1, y + 1, 4),
                                      max_));
        } else if (c == 1) {
            const int n = site(x + 1, y);
            if (n != 0 && n != 2)
                return;
            px[n] = T(clampSample(g + difference(k, x - 1, y, 2) + difference(k, x + 1, y, 2), max_));
            px[2 - n] = T(clampSample(g + difference(k, x, y - 1, 2) + difference(k, x, y + 1, 2), max_));
        }
    }

    void redBlueRow(int y)
    {
        for (int x = 2; x <= w_ - 3; ++x) {
            const int c = site(x, y);
            redBlue(0, x, y, c);
            redBlue(1, x, y, c);
        }
    }

    void colourSpaceRow(int y)
    {
        for (int x = 2; x <= w_ - 3; ++x) {
            toYccOf(cand(0, x, y), ycc(0, x, y));
            toYccOf(cand(1, x, y), ycc(1, x, y));
        }
    }

    // The pixel itself always passes; the count is 1 plus the passing
    // neighbours. Both tests are always evaluated: no data-dependent branch.
    static int passes(const T* centre, const T* p, int epsL, Distance<T> epsC2)
    {
        return int(absDiff(p[0], centre[0]) <= epsL) & int(chromaDistance(p, centre) <= epsC2);
    }
    static int homogeneous(const T* centre, const T* a, const T* b, int epsL, Distance<T> epsC2)
    {
        return 1 + passes(centre, a, epsL, epsC2) + passes(centre, b, epsL, epsC2);
    }

    // Tolerances and homogeneity counts of one row; the ring's counts stay 0.
    void homogeneityRow(int y)
    {
        constexpr int64_t kMapMax = std::numeric_limits<T>::max();
        T* homoH = store_.homo(0, y);
        T* homoV = store_.homo(1, y);
        std::fill(homoH, homoH + w_, T(0));
        std::fill(homoV, homoV + w_, T(0));
        if (!interior(y))
            return;
        T* epsLRow = store_.epsL(y);
        T* epsCRow = store_.epsC(y);
        for (int x = 2; x <= w_ - 3; ++x) {
            const T* yh = ycc(0, x, y);
            const T* yv = ycc(1, x, y);
            const T* left = ycc(0, x - 1, y);
            const T* right = ycc(0, x + 1, y);
            const T* up = ycc(1, x, y - 1);
            const T* down = ycc(1, x, y + 1);
            const int lum = std::min(std::max(absDiff(left[0], yh[0]), absDiff(right[0], yh[0])),
                                     std::max(absDiff(up[0], yv[0]), absDiff(down[0], yv[0])));
            const Distance<T> m = std::min(std::max(chromaDistance(left, yh), chromaDistance(right, yh)),
                                           std::max(chromaDistance(up, yv), chromaDistance(down, yv)));
            epsLRow[x] = T(lum);
            epsCRow[x] = T(std::min(int64_t(std::sqrt(double(m))), kMapMax));

            const int epsL = epsLRow[x];
            const Distance<T> epsC2 = Distance<T>(epsCRow[x]) * Distance<T>(epsCRow[x]);
            for (int k = 0; k < 2; ++k) {
                const T* c = ycc(k, x, y);
                const int count = homogeneous(c, ycc(k, x, y + 1), ycc(k, x, y - 1), epsL, epsC2) +
                                  homogeneous(c, ycc(k, x + 1, y), ycc(k, x - 1, y), epsL, epsC2) - 1;
                (k ? homoV : homoH)[x] = T(count);
            }
        }
    }

    int windowSum(int k, int x, int y) const
    {
        int sum = 0;
        for (int row = y - 1; row <= y + 1; ++row) {
            const T* h = store_.homo(k, row);
            sum += int(h[x - 1]) + int(h[x]) + int(h[x + 1]);
        }
        return sum;
    }

    // Equal sums take the vertical candidate.
    void selectRow(int y)
    {
        for (int x = 2; x <= w_ - 3; ++x) {
            const T* src = windowSum(0, x, y) > windowSum(1, x, y) ? cand(0, x, y) : cand(1, x, y);
            T* dst = outAt(x, y);
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
        }
    }

    // In place: the row refined before and the pixel to the left contribute
    // refined values, the others selected ones.
    void refineRow(int y)
    {
        for (int x = 2; x <= w_ - 3; ++x) {
            T* p = outAt(x, y);
            const T* n8[8] = {p - os_ - comp_, p - os_,         p - os_ + comp_, p - comp_,
                              p + comp_,       p + os_ - comp_, p + os_,         p + os_ + comp_};
            const T* n4[4] = {p - comp_, p + comp_, p - os_, p + os_};
            const int c1 = int(p[1]);
            int d[8];
            for (int j = 0; j < 8; ++j)
                d[j] = int(n8[j][2]) - int(n8[j][1]);
            const int c2 = clampSample(c1 + median8(d), max_);
            for (int j = 0; j < 8; ++j)
                d[j] = int(n8[j][0]) - int(n8[j][1]);
            const int c0 = clampSample(c1 + median8(d), max_);
            int e[4], f[4];
            for (int j = 0; j < 4; ++j) {
                e[j] = int(n4[j][1]) - int(n4[j][2]);
                f[j] = int(n4[j][1]) - int(n4[j][0]);
            }
            const int g = clampSample((median4(f) + c2 + c0 + median4(e)) / 2, max_);
            p[0] = T(c0);
            p[1] = T(g);
            p[2] = T(c2);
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
                        std::size_t bufferBytes)
{
    if (width < 5 || height < 5)
        return true;
    if (!buffer || bufferBytes < ahdRowBufferBytes(width, int(sizeof(T))) ||
        reinterpret_cast<std::uintptr_t>(buffer) % alignof(T) != 0)
        return false;
    const RowStore<T> store{static_cast<T*>(buffer), width};
    AhdFrame<T, RowStore<T>>(cell, redIsSample2, width, height, raw, rawStride, out0, outStep, comp, max, store)
        .run();
    return true;
}

template <typename T>
void DemosaicAhd(DemosaicContext<T>& pipeline, uint8_t phase, const uint8_t* table, int32_t width, int32_t height,
                 const T* raw, T* out, uint8_t comp, uint8_t upsidedown)
{
    DemosaicBorder<T>(phase, table, raw, out, width, height, pipeline.bitdepth, comp, upsidedown);
    const AhdBuffers<T> buffers = ahdBuffers(pipeline);
    // Three colour samples per pixel are written: a grey layout has no room for them.
    if (width < 5 || height < 5 || comp < 3)
        return;
    const int max = sampleMax(int(sizeof(T)) * 8, pipeline.bitdepth);
    const std::ptrdiff_t pitch = std::ptrdiff_t(imageRowPitch(width, comp, int(sizeof(T))) / sizeof(T));
    T* out0 = upsidedown ? out : out + std::ptrdiff_t(height - 1) * pitch;
    ahdInterior<T>(table + 4 * (phase & 3), pipeline.ColorBGR != 0, width, height, raw, width, out0,
                   upsidedown ? pitch : -pitch, comp, max, buffers);
}

template AhdBuffers<uint8_t> ahdBuffers<uint8_t>(DemosaicContext<uint8_t>&);
template AhdBuffers<uint16_t> ahdBuffers<uint16_t>(DemosaicContext<uint16_t>&);
template void RgbToYCbCr<uint8_t>(int, int, int, uint8_t*, uint8_t*, uint8_t*, uint8_t);
template void RgbToYCbCr<uint16_t>(int, int, int, uint16_t*, uint16_t*, uint16_t*, uint8_t);
template void ahdInterior<uint8_t>(const uint8_t*, bool, int, int, const uint8_t*, std::ptrdiff_t, uint8_t*,
                                   std::ptrdiff_t, int, int, const AhdBuffers<uint8_t>&);
template void ahdInterior<uint16_t>(const uint8_t*, bool, int, int, const uint16_t*, std::ptrdiff_t, uint16_t*,
                                    std::ptrdiff_t, int, int, const AhdBuffers<uint16_t>&);
template bool ahdInteriorRolling<uint8_t>(const uint8_t*, bool, int, int, const uint8_t*, std::ptrdiff_t,
                                          uint8_t*, std::ptrdiff_t, int, int, void*, std::size_t);
template bool ahdInteriorRolling<uint16_t>(const uint8_t*, bool, int, int, const uint16_t*, std::ptrdiff_t,
                                           uint16_t*, std::ptrdiff_t, int, int, void*, std::size_t);
template void DemosaicAhd<uint8_t>(DemosaicContext<uint8_t>&, uint8_t, const uint8_t*, int32_t, int32_t,
                                   const uint8_t*, uint8_t*, uint8_t, uint8_t);
template void DemosaicAhd<uint16_t>(DemosaicContext<uint16_t>&, uint8_t, const uint8_t*, int32_t, int32_t,
                                    const uint16_t*, uint16_t*, uint8_t, uint8_t);

}  // namespace pharnox
