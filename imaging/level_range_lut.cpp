// Level-range LUT builder.
#include "imaging/level_range_lut.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace pharnox {

// Computes four stretched tables into a buffer of its own, then copies them into the context's
// next table set. The rebuild publishes tables and generation together, and as the arithmetic is
// done beforehand, its lock is held only for copying.
template <typename T>
void CalcLevelRangeLut(LutContext<T>& ctx, const uint8_t levelLow[4], const uint8_t levelHigh[4], bool colorBgr)
{
    const unsigned max = ctx.maxValue();
    const int s = ctx.bitdepth - 8;
    const std::size_t n = std::size_t(max) + 1;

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
            // x is in sample units but the range is in 8-bit units, so the quotient is the gain at
            // every depth: at 10 bits with range 50..200, v = 500 gives x = 300 and y = 510. A
            // reversed range makes y negative or zero.
            const double y = x * 255.0 / (hi - lo);
            // The limits are tested before the conversion, because converting a double outside T's
            // range is undefined. The conversion drops the fraction.
            out[v] = y > double(max) ? T(max) : y < 0 ? T(0) : T(y);
        }
    }
    const int firstEntry = colorBgr ? 2 : 0, thirdEntry = colorBgr ? 0 : 2;
    ctx.rebuild([&](LutTables<T>& t) {
        std::copy_n(temp.data() + 3 * n, n, t.GrayLevelLut.data());
        std::copy_n(temp.data() + std::size_t(firstEntry) * n, n, t.ChannelLevelLuts[0].data());
        std::copy_n(temp.data() + 1 * n, n, t.ChannelLevelLuts[1].data());
        std::copy_n(temp.data() + std::size_t(thirdEntry) * n, n, t.ChannelLevelLuts[2].data());
        // Cached table objects of the level stages are keyed by this counter, so they are remade
        // once a frame uses the new set.
        ++t.LevelGeneration;
    });
}

template void CalcLevelRangeLut<uint8_t>(LutContext<uint8_t>&, const uint8_t[4], const uint8_t[4], bool);
template void CalcLevelRangeLut<uint16_t>(LutContext<uint16_t>&, const uint8_t[4], const uint8_t[4], bool);

}  // namespace pharnox
