// Hue/saturation matrix builder.
#include "imaging/hue_saturation.h"

#include <cmath>
#include <cstddef>
#include <functional>

namespace pharnox {

namespace {

template <typename T>
void buildHueSat(LutTables<T>& t, const std::array<double, 9>& k, int32_t hue, int32_t saturation)
{
    const double theta = (hue * 3.141592653589793) / 180;
    const double s = saturation * 0.0078125;
    const double sn = std::sin(theta), cs = std::cos(theta);

    std::array<double, 9>& m = t.HueSatMatrix;
    m[0] = (s * 0.701 * cs + 0.299) + s * 0.16774 * sn;
    m[1] = s * 0.329309 * sn + (0.587 - s * 0.587 * cs);
    m[2] = (0.114 - s * 0.114 * cs) - s * 0.497049 * sn;
    m[3] = (0.299 - s * 0.299 * cs) - s * 0.328113 * sn;
    m[4] = (s * 0.413 * cs + 0.587) + s * 0.035467 * sn;
    m[5] = s * 0.292646 * sn + (0.114 - s * 0.114 * cs);
    m[6] = s * 1.249547 * sn + (0.299 - s * 0.299 * cs);
    m[7] = (0.587 - s * 0.587 * cs) - s * 1.046339 * sn;
    m[8] = (s * 0.886 * cs + 0.114) - s * 0.203207 * sn;

    // A wild colour matrix must not overflow the products: in the 8-bit build
    // three products of 255 and a coefficient stay within 32 bits, in the
    // 16-bit build the coefficient itself does.
    constexpr double kLimit = sizeof(T) == 1 ? 2147483647.0 / (3 * 255) : 2147483647.0;
    for (int r = 0; r < 3; ++r) {
        for (int i = 0; i < 3; ++i) {
            double q = ((m[3 * r] * k[i] + m[3 * r + 1] * k[3 + i]) + m[3 * r + 2] * k[6 + i]) * 16384.0;
            if (!(q > -kLimit))
                q = -kLimit;
            else if (q > kLimit)
                q = kLimit;
            t.HueSatCoef[3 * r + i] = int32_t(q);
        }
    }

    using Product = typename LutTables<T>::Product;
    constexpr std::size_t n = LutTables<T>::kEntries;
    // Every entry of the sample range, so that a sample above the bit depth
    // still reads a product (its result is clamped like any other).
    for (int j = 0; j < 9; ++j) {
        Product* table = t.HueSatTables.data() + std::size_t(j) * n;
        const Product q = t.HueSatCoef[j];
        for (std::size_t v = 0; v < n; ++v)
            table[v] = Product(v) * q;
    }
}

}  // namespace

template <typename T> void CalcHueSatMatrix(LutContext<T>& ctx, const LutParams& params, const IspCallbacks& cb)
{
    const LutTablesPtr<T> published = ctx.rebuild(
        [&](LutTables<T>& t) { buildHueSat(t, params.ColorMatrix, params.Hue, params.Saturation); });

    if (ctx.ModelFlags & kLutModelIspProcessing) {
        if (!cb.colorMatrix)
            throw std::bad_function_call();
        double matrix[9];
        for (int j = 0; j < 9; ++j)
            matrix[j] = published->HueSatCoef[j] * (1.0 / 16384.0);
        cb.colorMatrix(matrix, cb.context);
    }
}

template void CalcHueSatMatrix<uint8_t>(LutContext<uint8_t>&, const LutParams&, const IspCallbacks&);
template void CalcHueSatMatrix<uint16_t>(LutContext<uint16_t>&, const LutParams&, const IspCallbacks&);

}  // namespace pharnox
