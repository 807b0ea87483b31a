// Border fill of the own demosaic methods.
#include "imaging/demosaic_border.h"

#include "imaging/demosaic_layout.h"

namespace pharnox {

template <typename T>
void DemosaicBorder(uint8_t phase, const uint8_t* phaseTable, const T* raw, T* out, int32_t width, int32_t height,
                    uint8_t bitdepth, uint8_t comp, uint8_t upsidedown)
{
    if (width < 4 || height < 4)
        return;
    const int max = sampleMax<T>(bitdepth);
    const OutputImage<T> image(out, width, height, comp, upsidedown != 0);
    const uint8_t* table = phaseTable + 4 * (phase & 3);
    auto channelAt = [table](int x, int y) { return table[2 * (x & 1) + (y & 1)]; };

    auto fill = [&](int x, int y) {
        int sum[3] = {0, 0, 0};
        int count[3] = {0, 0, 0};
        for (int dy = -1; dy <= 1; ++dy) {
            const int ny = y + dy;
            if (ny < 0 || ny >= height)
                continue;
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = x + dx;
                if ((dx == 0 && dy == 0) || nx < 0 || nx >= width)
                    continue;
                const int k = channelAt(nx, ny);
                if (k < 3) {
                    sum[k] += raw[std::ptrdiff_t(ny) * width + nx];
                    ++count[k];
                }
            }
        }
        T* px = image.pixel(x, y);
        const int own = channelAt(x, y);
        for (int k = 0; k < 3; ++k) {
            if (k == own) {
                px[k] = raw[std::ptrdiff_t(y) * width + x];
            } else if (count[k] > 0) {
                const int mean = int(double(sum[k]) / double(count[k]));
                px[k] = T(mean > max ? max : mean);
            }
        }
    };

    for (int y : {0, 1, height - 2, height - 1})
        for (int x = 0; x < width; ++x)
            fill(x, y);
    for (int y = 2; y < height - 2; ++y)
        for (int x : {0, 1, width - 2, width - 1})
            fill(x, y);
}

template void DemosaicBorder<uint8_t>(uint8_t, const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t, uint8_t,
                                      uint8_t, uint8_t);
template void DemosaicBorder<uint16_t>(uint8_t, const uint8_t*, const uint16_t*, uint16_t*, int32_t, int32_t,
                                       uint8_t, uint8_t, uint8_t);

}  // namespace pharnox
