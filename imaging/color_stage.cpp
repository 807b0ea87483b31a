// Colour-stage dispatcher and kernels (camera-processed, monochrome, tone LUT
// only, matrix only, matrix and tone LUT), one template per sample type with
// the channel order and the pixel size as parameters.
#include "imaging/color_stage.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "imaging/pixel_format.h"

namespace pharnox {

namespace {

// Recolours one band of pixels in place with a single kernel picked from the settings.
// ApplyColor() asks chooseKernel() for the kernel, then turns the pixel size and, through
// runColor(), the channel order into template parameters, so that ColorBand's loops use constant
// sample offsets. ColorStageCost() asks the same chooseKernel(), which keeps its figure tied to
// the kernel that would run. Context, tables and settings are only read; the band's samples are
// all that is written.
enum class ColorKernel { kIsp, kMono, kLutOnly, kMatrix, kMatrixLut };

template <typename T, int kComp, bool kBgr> class ColorBand {
public:
    static constexpr int kR = kBgr ? 2 : 0;
    static constexpr int kB = kBgr ? 0 : 2;
    using Product = typename LutContext<T>::Product;

    ColorBand(const LutContext<T>& ctx, const LutTables<T>& tables, const LutParams& params, T* band, int width,
              int rows)
        : ctx_(ctx), tables_(tables), params_(params), band_(band), width_(width), rows_(rows), max_(ctx.maxValue()),
          pitch_(imageRowPitch(width, kComp, sizeof(T)))
    {
    }

    void run(ColorKernel kernel)
    {
        switch (kernel) {
        case ColorKernel::kIsp:
            isp();
            break;
        case ColorKernel::kMono:
            mono();
            break;
        case ColorKernel::kLutOnly:
            lutOnly();
            break;
        case ColorKernel::kMatrix:
            matrix<false>();
            break;
        case ColorKernel::kMatrixLut:
            matrix<true>();
            break;
        }
    }

private:
    // Sample stores may alias anything (8-bit samples are bytes), so every
    // loop works on local copies of the pointers and sizes it needs.
    template <typename F> void forEachPixel(F f) const
    {
        // The pitch is in bytes, hence the byte pointer. Widening y first keeps the offset from
        // overflowing int on large images.
        unsigned char* base = reinterpret_cast<unsigned char*>(band_);
        const std::size_t pitch = pitch_;
        const int width = width_, rows = rows_;
        for (int y = 0; y < rows; ++y) {
            T* p = reinterpret_cast<T*>(base + std::size_t(y) * pitch);
            for (int x = 0; x < width; ++x, p += kComp)
                f(p);
        }
    }

    // trunc((W_R[r] + W_G[g]) + W_B[b]), never negative.
    struct Luma {
        const double* wr;
        const double* wg;
        const double* wb;
        // The weighted samples are looked up, not multiplied. Keep the bracketed order: another
        // order of floating-point additions can round differently and change the truncated result.
        int32_t operator()(const T* p) const { return int32_t((wr[p[kR]] + wg[p[1]]) + wb[p[kB]]); }
    };
    Luma lumaOf() const
    {
        return Luma{ctx_.LumaWeights[0].data(), ctx_.LumaWeights[1].data(), ctx_.LumaWeights[2].data()};
    }

    // Only MonochromeEnable and cpulut matter here; hue, saturation and the colour matrix are not
    // applied. With both clear the band stays as it is.
    void isp()
    {
        const bool mono = params_.MonochromeEnable != 0;
        const T* lut = tables_.ToneLut.data();
        const Luma luma = lumaOf();
        const unsigned max = max_;
        if (mono && ctx_.cpulut) {
            forEachPixel([=](T* p) { p[0] = p[1] = p[2] = lut[std::min(unsigned(luma(p)), max)]; });
        } else if (mono) {
            forEachPixel([=](T* p) { p[0] = p[1] = p[2] = T(std::min(unsigned(luma(p)), max)); });
        } else if (ctx_.cpulut) {
            lutOnly();
        }
    }

    void mono()
    {
        const T* lut = tables_.ToneLut.data();
        const Luma luma = lumaOf();
        const unsigned max = max_;
        if (params_.Hue != 0 || params_.Saturation != 128) {
            // All three samples equal the luma at this point, so a matrix row reduces to luma
            // times the sum of its coefficients. The first row serves all three outputs, which
            // keeps the pixel grey.
            const std::array<double, 9>& m = tables_.HueSatMatrix;
            const double rowSum = (m[0] + m[1]) + m[2];
            const double dmax = double(max);
            forEachPixel([=](T* p) {
                const double w = double(luma(p)) * rowSum;
                // Clamped while still a double, because converting a negative or too large value
                // to unsigned is undefined. With max 255, luma 200 and a row sum of 1.5 give 300,
                // so index 255.
                const unsigned index = w > dmax ? max : w < 0 ? 0 : unsigned(w);
                p[0] = p[1] = p[2] = lut[index];
            });
        } else {
            forEachPixel([=](T* p) { p[0] = p[1] = p[2] = lut[std::min(unsigned(luma(p)), max)]; });
        }
    }

    void lutOnly()
    {
        const T* lut = tables_.ToneLut.data();
        // The samples index the LUT unclamped, so it needs an entry for every value the band can
        // hold.
        forEachPixel([=](T* p) {
            p[0] = lut[p[0]];
            p[1] = lut[p[1]];
            p[2] = lut[p[2]];
        });
    }

    // S = T[r][0][R] + T[r][1][G] + T[r][2][B]; o = S >> 14 (toward minus
    // infinity), clamped to 0..max; through ToneLut when kLut.
    template <bool kLut> void matrix()
    {
        constexpr std::size_t n = LutContext<T>::kEntries;
        // Nine tables of n products lie end to end, the one for output r and input c at (3 * r +
        // c) * n, in R, G, B order whatever the pixel order. A sample of n or more would read into
        // the next table.
        const Product* t = tables_.HueSatTables.data();
        const T* lut = tables_.ToneLut.data();
        const Product max = Product(max_);
        auto row = [=](const Product* tr, unsigned rv, unsigned gv, unsigned bv) -> T {
            const Product s = tr[rv] + tr[n + gv] + tr[2 * n + bv];
            // The products carry 14 fraction bits: s = 1638400 gives 100. A sum of -1 shifts to -1
            // and is caught by the s < 0 test, so the LUT index stays within 0..max.
            Product o = s >> 14;
            if (o > max)
                o = max;
            else if (s < 0)
                o = 0;
            if constexpr (kLut)
                return lut[o];
            else
                return T(o);
        };
        forEachPixel([=](T* p) {
            // All three samples are read before any is written, since each output depends on all
            // of them.
            const unsigned rv = p[kR], gv = p[1], bv = p[kB];
            const T r = row(t, rv, gv, bv);
            const T g = row(t + 3 * n, rv, gv, bv);
            const T b = row(t + 6 * n, rv, gv, bv);
            p[kR] = r;
            p[1] = g;
            p[kB] = b;
        });
    }

    const LutContext<T>& ctx_;
    const LutTables<T>& tables_;
    const LutParams& params_;
    T* band_;
    int width_;
    int rows_;
    unsigned max_;
    std::size_t pitch_;
};

template <typename T, int kComp>
void runColor(const LutContext<T>& ctx, const LutTables<T>& tables, const LutParams& params, ColorKernel kernel,
              T* band, int width, int rows)
{
    if (ctx.ColorBGR)
        ColorBand<T, kComp, true>(ctx, tables, params, band, width, rows).run(kernel);
    else
        ColorBand<T, kComp, false>(ctx, tables, params, band, width, rows).run(kernel);
}

// The kernel that gives the stage's result most cheaply; none when the stage
// leaves the image as it is.
template <typename T>
std::optional<ColorKernel> chooseKernel(const LutContext<T>& ctx, const LutParams& params, bool pipelineMatrix)
{
    // Clearing pipelineMatrix also switches off the monochrome and tone LUT work, not just the
    // matrix.
    if (!pipelineMatrix || (ctx.comp != 3 && ctx.comp != 4))
        return std::nullopt;
    if (ctx.ModelFlags & kLutModelIspProcessing)
        return ColorKernel::kIsp;
    // Tested before the tone and matrix settings because mono() applies the tone LUT and the hue
    // and saturation scaling itself.
    if (params.MonochromeEnable)
        return ColorKernel::kMono;
    // Contrast 0, Gamma 100 and Brightness 0 are neutral, as are Hue 0 and Saturation 128 below.
    // Gamma 120 with the rest neutral gives kLutOnly.
    const bool lut = params.Contrast != 0 || params.Gamma != 100 || params.Brightness != 0;
    const bool matrix = params.ColorMatrixOn || params.Hue != 0 || params.Saturation != 128;
    if (lut && matrix)
        return ColorKernel::kMatrixLut;
    if (lut)
        return ColorKernel::kLutOnly;
    if (matrix)
        return ColorKernel::kMatrix;
    return std::nullopt;
}

}  // namespace

template <typename T>
void ApplyColor(const LutContext<T>& ctx, const LutTables<T>& tables, const LutParams& params, bool pipelineMatrix,
                T* band, int width, int rows)
{
    const std::optional<ColorKernel> kernel = chooseKernel(ctx, params, pipelineMatrix);
    if (!kernel || width < 1 || rows < 1)
        return;
    // chooseKernel() has already ruled out pixel sizes other than 3 and 4, so the else branch
    // means 3.
    if (ctx.comp == 4)
        runColor<T, 4>(ctx, tables, params, *kernel, band, width, rows);
    else
        runColor<T, 3>(ctx, tables, params, *kernel, band, width, rows);
}

template <typename T> int ColorStageCost(const LutContext<T>& ctx, const LutParams& params, bool pipelineMatrix)
{
    const std::optional<ColorKernel> kernel = chooseKernel(ctx, params, pipelineMatrix);
    if (!kernel)
        return 0;
    switch (*kernel) {
    case ColorKernel::kIsp:
    case ColorKernel::kLutOnly:
        return 1;
    case ColorKernel::kMono:
        return 2;
    case ColorKernel::kMatrix:
        return 3;
    case ColorKernel::kMatrixLut:
        return 4;
    }
    return 0;
}

// The template bodies are visible only here, so a further sample type needs its own instantiation
// or callers fail to link.
template void ApplyColor<uint8_t>(const LutContext<uint8_t>&, const LutTables<uint8_t>&, const LutParams&, bool,
                                  uint8_t*, int, int);
template void ApplyColor<uint16_t>(const LutContext<uint16_t>&, const LutTables<uint16_t>&, const LutParams&, bool,
                                   uint16_t*, int, int);
template int ColorStageCost<uint8_t>(const LutContext<uint8_t>&, const LutParams&, bool);
template int ColorStageCost<uint16_t>(const LutContext<uint16_t>&, const LutParams&, bool);

}  // namespace pharnox
