// Level-range LUT builder.
#include "imaging/level_range_lut.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace pharnox {

template <typename T>
void CalcLevelRangeLut(LutContext<T>& ctx, const uint8_t levelLow[4], const uint8_t levelHigh[4])
{
    const unsigned max = ctx.maxValue();
    const int s = ctx.bitdepth - 8;
    const std::size_t n = std::size_t(max) + 1;

    // Built aside and copied over, so a band running meanwhile sees each
    // table change in one short copy rather than entry by entry.
    std::vector<T> temp(4 * n);
    for (int k = 3; k >= 0; --k) {
        const int lo = levelLow[k], hi = levelHigh[k];
        T* out = temp.data() + std::size_t(k) * n;
        for (unsigned v = 0; v <= max; ++v) {
            int32_t x = int32_t(v) - (lo << s);
            if (x < 1)
                x = 0;
            if (hi == lo) {
                // 255 / 0: the range is a step at low (0/0 at the step itself).
                out[v] = x > 0 ? T(max) : T(0);
                continue;
            }
            const double y = x * 255.0 / (hi - lo);
            out[v] = y > double(max) ? T(max) : y < 0 ? T(0) : T(y);
        }
    }
    const bool bgr = ctx.ColorBGR != 0;
    const int firstEntry = bgr ? 2 : 0, thirdEntry = bgr ? 0 : 2;
    std::copy_n(temp.data() + 3 * n, n, ctx.GrayLevelLut.data());
    std::copy_n(temp.data() + std::size_t(firstEntry) * n, n, ctx.ChannelLevelLuts[0].data());
    std::copy_n(temp.data() + 1 * n, n, ctx.ChannelLevelLuts[1].data());
    std::copy_n(temp.data() + std::size_t(thirdEntry) * n, n, ctx.ChannelLevelLuts[2].data());
    bumpGeneration(ctx.LevelGeneration);
}

template void CalcLevelRangeLut<uint8_t>(LutContext<uint8_t>&, const uint8_t[4], const uint8_t[4]);
template void CalcLevelRangeLut<uint16_t>(LutContext<uint16_t>&, const uint8_t[4], const uint8_t[4]);

}  // namespace pharnox
