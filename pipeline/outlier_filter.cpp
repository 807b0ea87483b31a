// The outlier filter's six members over one template, and its setter.
#include "pipeline/outlier_filter.h"

#include <algorithm>
#include <cstddef>

#include "sdk/log.h"

namespace pharnox {
namespace {

// Insertion sort of the at most eight neighbour values (std::sort's
// introsort is more machinery than eight elements need).
template <typename T> void sortFew(T* values, int n)
{
    // Each value slides left past the larger ones before it: 5, 3, 4 becomes 3, 5, 4 and then 3,
    // 4, 5. With n of 0 or 1 the loop does not run.
    for (int i = 1; i < n; ++i) {
        const T v = values[i];
        int j = i;
        for (; j > 0 && values[j - 1] > v; --j)
            values[j] = values[j - 1];
        values[j] = v;
    }
}

// pitch: samples from one row to the next; stride: samples a pixel;
// channels: how many of them are filtered.
template <typename T>
void filter(T* image, int width, int height, std::size_t pitch, int stride, int channels, uint8_t t1, uint8_t t2)
{
    // This also turns away zero and negative sizes, so the pitch a caller computed from such a
    // width is never used.
    if ((t1 == 0 && t2 == 0) || width < 3 || height < 3)
        return;
    // t1 0 would divide by zero: no neighbour is bright then.
    const double brightScale = t1 != 0 ? double(t1) / 100.0 : 0.0;
    // The outermost rows and columns are never replaced, but they still serve as neighbours of
    // pixels further in.
    for (int y = 1; y <= height - 2; ++y) {
        for (int x = 1; x <= width - 2; ++x) {
            // Each channel is judged against the same channel of its neighbours, so one sample of
            // a pixel can be replaced while the others stay.
            for (int c = 0; c < channels; ++c) {
                T* px = image + std::size_t(y) * pitch + std::size_t(x) * std::size_t(stride) + std::size_t(c);
                const double h = double(*px);
                T values[8];
                // k counts the neighbours inside the image. The pixel is replaced only if bright
                // or dark reaches k; with 5 bright and 3 dark of 8 it stays.
                int k = 0, bright = 0, dark = 0;
                // Steps of two stay on the same colour of a Bayer mosaic. An inner pixel has 8
                // neighbours; pixel (1, 1) of a large image has 3, as row and column -1 fall
                // outside; the centre of a 3 x 3 image has none.
                for (int dy = -2; dy <= 2; dy += 2) {
                    const int ny = y + dy;
                    if (ny < 0 || ny >= height)
                        continue;
                    for (int dx = -2; dx <= 2; dx += 2) {
                        const int nx = x + dx;
                        if ((dx == 0 && dy == 0) || nx < 0 || nx >= width)
                            continue;
                        const T v =
                            image[std::size_t(ny) * pitch + std::size_t(nx) * std::size_t(stride) + std::size_t(c)];
                        values[k++] = v;
                        // With t1 and t2 both 50 and h 100, a neighbour above 200 is bright and
                        // one below 50 is dark. With h 0 and t1 set, any neighbour above 0 counts
                        // as bright.
                        if (t1 != 0 && double(v) > h / brightScale)
                            ++bright;
                        else if (double(v) < h * double(t2) / 100.0)
                            ++dark;
                    }
                }
                // With no neighbour at all there is nothing to compare with.
                if (k == 0 || (bright != k && dark != k))
                    continue;
                // The median needs sorted values. An odd count takes the middle one, such as index
                // 1 of 3; an even count averages the middle two, indexes 3 and 4 of 8, rounding
                // down, so 10 and 13 give 11.
                sortFew(values, k);
                *px = (k & 1) ? values[k / 2] : T((unsigned(values[k / 2 - 1]) + unsigned(values[k / 2])) >> 1);
            }
        }
    }
}

// The pitch is counted in samples, not bytes. Six pixels of three samples are 18 samples: 8-bit
// rows grow to 20, while 16-bit rows stay at 18, which is already 36 bytes.
template <typename T> std::size_t paddedPitch(int width, int comp)
{
    const std::size_t samples = std::size_t(width) * std::size_t(comp);
    return sizeof(T) == 1 ? (samples + 3) & ~std::size_t(3) : (samples + 1) & ~std::size_t(1);
}

}  // namespace

void OutlierFilter(uint8_t* image, int width, int height, uint8_t t1, uint8_t t2)
{
    // The max keeps a negative width from becoming a huge unsigned pitch; filter then returns
    // because of the width itself.
    filter(image, width, height, std::size_t(std::max(width, 0)), 1, 1, t1, t2);
}

void OutlierFilter(uint16_t* image, int width, int height, uint8_t t1, uint8_t t2)
{
    filter(image, width, height, std::size_t(std::max(width, 0)), 1, 1, t1, t2);
}

void OutlierFilterRgb24(uint8_t* image, int width, int height, uint8_t t1, uint8_t t2)
{
    if (width > 0)
        filter(image, width, height, paddedPitch<uint8_t>(width, 3), 3, 3, t1, t2);
}

void OutlierFilterRgb48(uint16_t* image, int width, int height, uint8_t t1, uint8_t t2)
{
    if (width > 0)
        filter(image, width, height, paddedPitch<uint16_t>(width, 3), 3, 3, t1, t2);
}

void OutlierFilterRgb32(uint8_t* image, int width, int height, uint8_t t1, uint8_t t2)
{
    // Four samples a pixel already fill a multiple of 4 bytes, so the pitch needs no rounding.
    if (width > 0)
        filter(image, width, height, std::size_t(width) * 4, 4, 3, t1, t2);
}

void OutlierFilterRgb64(uint16_t* image, int width, int height, uint8_t t1, uint8_t t2)
{
    if (width > 0)
        filter(image, width, height, std::size_t(width) * 4, 4, 3, t1, t2);
}

template <typename T> HRESULT PL_SetDynamicDefect(PlPipe<T>* pipe, uint16_t t1, uint16_t t2)
{
    // The check runs on the full 16-bit values, before they are narrowed to bytes; 256 would
    // otherwise be stored as 0.
    if (t1 > 100 || t2 > 100) {
        PHARNOX_LOG_ERROR("%s: out of range, %hu, %hu", "SetDynamicDefect", t1, t2);
        return E_INVALIDARG;
    }
    // Comparing and storing under one lock keeps the two thresholds a matching pair for any frame
    // that copies the settings.
    const bool changed = pipe->settings->update([&](PlImageState& s) {
        PlImageParam& p = s.param;
        if (p.DefectT1 == t1 && p.DefectT2 == t2)
            return false;
        p.DefectT1 = uint8_t(t1);
        p.DefectT2 = uint8_t(t2);
        return true;
    });
    if (!changed) {
        PHARNOX_TRACE("%s: sfalse, %hu, %hu", "PL_SetDynamicDefect", t1, t2);
        return S_FALSE;
    }
    PHARNOX_TRACE("%s: %hu, %hu", "PL_SetDynamicDefect", t1, t2);
    return S_OK;
}

// The template's body is visible only in this source file, so both sample types are instantiated
// here for callers elsewhere to link.
template HRESULT PL_SetDynamicDefect<uint8_t>(PlPipe<uint8_t>*, uint16_t, uint16_t);
template HRESULT PL_SetDynamicDefect<uint16_t>(PlPipe<uint16_t>*, uint16_t, uint16_t);

}  // namespace pharnox
