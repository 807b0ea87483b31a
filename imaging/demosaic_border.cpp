// Border fill of the own demosaic methods.
#include "imaging/demosaic_border.h"

#include "imaging/demosaic_layout.h"

namespace pharnox {

namespace {

// The border fill of one pixel (x, y) into px.
template <typename T> class BorderFill {
public:
    // The two low bits of phase pick one of four 4-entry cells in the table. The table and raw
    // pointers are kept, not copied, so both must outlive this object.
    BorderFill(uint8_t phase, const uint8_t* phaseTable, const T* raw, int width, int height, uint8_t bitdepth)
        : table_(phaseTable + 4 * (phase & 3)), raw_(raw), width_(width), height_(height), max_(sampleMax<T>(bitdepth))
    {
    }

    void operator()(int x, int y, T* px) const
    {
        // At most eight neighbours of up to 65535 are added, 524280 in total, so int is wide
        // enough.
        int sum[3] = {0, 0, 0};
        int count[3] = {0, 0, 0};
        for (int dy = -1; dy <= 1; ++dy) {
            const int ny = y + dy;
            if (ny < 0 || ny >= height_)
                continue;
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = x + dx;
                if ((dx == 0 && dy == 0) || nx < 0 || nx >= width_)
                    continue;
                const int k = channelAt(nx, ny);
                // A table entry of 3 or more belongs to no output sample, so that neighbour is
                // left out of the sums.
                if (k < 3) {
                    sum[k] += sample(nx, ny);
                    ++count[k];
                }
            }
        }
        // The table entry serves directly as the index into px, so the red and blue order of the
        // border comes from the table alone.
        const int own = channelAt(x, y);
        for (int k = 0; k < 3; ++k) {
            // A colour with no neighbour inside the image matches neither branch, and its output
            // sample keeps its old value. A fourth sample is never touched either.
            if (k == own) {
                px[k] = T(sample(x, y));
            } else if (count[k] > 0) {
                // Neighbours 10 and 11 give 10.5, stored as 10. The clamp matters when raw samples
                // carry bits above the bit depth, since the mean can then exceed max_.
                const int mean = int(double(sum[k]) / double(count[k]));
                px[k] = T(mean > max_ ? max_ : mean);
            }
        }
    }

    // Calls f(x) for the border pixels of row y.
    template <typename F> void forRow(int y, F f) const
    {
        // The two top and two bottom rows are border over their full width; the rows between give
        // only their four outer columns.
        if (y < 2 || y >= height_ - 2) {
            for (int x = 0; x < width_; ++x)
                f(x);
        } else {
            for (int x : {0, 1, width_ - 2, width_ - 1})
                f(x);
        }
    }

private:
    // Column parity selects the pair and row parity the entry within it: x = 3, y = 2 reads entry
    // 2.
    int channelAt(int x, int y) const { return table_[2 * (x & 1) + (y & 1)]; }
    // Raw rows follow each other without padding, width_ samples apart. The index is widened
    // before the multiplication so that large frames don't overflow int.
    int sample(int x, int y) const { return raw_[std::ptrdiff_t(y) * width_ + x]; }

    const uint8_t* table_;
    const T* raw_;
    int width_, height_;
    int max_;
};

}  // namespace

template <typename T>
void DemosaicBorder(uint8_t phase, const uint8_t* phaseTable, const T* raw, T* out, int32_t width, int32_t height,
                    uint8_t bitdepth, uint8_t comp, uint8_t upsidedown)
{
    // Below 4 the outer column pairs would overlap, and at width 1 width - 2 would be negative.
    if (width < 4 || height < 4)
        return;
    const OutputImage<T> image(out, width, height, comp, upsidedown != 0);
    const BorderFill<T> fill(phase, phaseTable, raw, width, height, bitdepth);
    for (int y = 0; y < height; ++y)
        fill.forRow(y, [&](int x) { fill(x, y, image.pixel(x, y)); });
}

template <typename T>
void DemosaicBorderRows(uint8_t phase, const uint8_t* phaseTable, const T* raw, T* rows, int32_t width,
                        int32_t height, uint8_t bitdepth, uint8_t comp, int32_t yBegin, int32_t yEnd)
{
    if (width < 4 || height < 4)
        return;
    const std::ptrdiff_t pitch = std::ptrdiff_t(outputPitch<T>(width, comp));
    const BorderFill<T> fill(phase, phaseTable, raw, width, height, bitdepth);
    for (int y = yBegin; y < yEnd; ++y) {
        // Only the output is relative to yBegin. Neighbours are still read from the whole raw
        // image, so the first and last rows of a band get the same values as in a full pass. The
        // band must lie within 0 .. height.
        T* row = rows + (y - yBegin) * pitch;
        fill.forRow(y, [&](int x) { fill(x, y, row + std::ptrdiff_t(x) * comp); });
    }
}

template void DemosaicBorder<uint8_t>(uint8_t, const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t, uint8_t,
                                      uint8_t, uint8_t);
template void DemosaicBorder<uint16_t>(uint8_t, const uint8_t*, const uint16_t*, uint16_t*, int32_t, int32_t,
                                       uint8_t, uint8_t, uint8_t);
template void DemosaicBorderRows<uint16_t>(uint8_t, const uint8_t*, const uint16_t*, uint16_t*, int32_t, int32_t,
                                           uint8_t, uint8_t, int32_t, int32_t);

}  // namespace pharnox
