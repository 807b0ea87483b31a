// IspStat placement and black balance, in the 8-bit and 16-bit builds.
#include "pipeline/black_balance.h"

#include <algorithm>

#include "imaging/pixel_format.h"
#include "sdk/log.h"

namespace pharnox {
namespace {

// Turns a rectangle of a raw, RGB or mono frame into three black levels, and subtracts such levels
// from raw and RGB samples. A measurement first moves the rectangle into the frame's own
// coordinates and clips it. It then takes the camera's sums from the trailer behind the samples,
// or adds up the samples itself. The integer means go into the settings and the current frame's
// parameters and, when the camera applies black level, out through a callback. The trailer is
// located with the size before binning, so the scaling is done only on the software path.
int64_t readLe64(const uint8_t* p)
{
    uint64_t v = 0;
    // Going from the highest address down leaves the first byte in bits 0 to 7: 34 12 and six
    // zeros give 0x1234. Reading single bytes needs no alignment, and the trailer of an 8-bit
    // frame with an odd number of samples starts at an odd offset.
    for (int b = 7; b >= 0; --b)
        v = (v << 8) | p[b];
    return int64_t(v);
}

// n / f rounded toward zero, then down to even.
int32_t binDown(int32_t n, uint32_t f)
{
    // The cast keeps the division signed; with an unsigned divisor a negative n would turn into a
    // huge positive value.
    const int32_t q = n / int32_t(f);
    // Even results keep a binned edge on the boundary of a 2 x 2 cell. With f = 2, 103 gives 51
    // and then 50, while 100 gives 50 at once.
    return (q & 1) ? q - 1 : q;
}

// The measuring rectangle of a frame, in the frame's own coordinates, and the
// frame size; false (after the log line for a region) when nothing is left.
struct Measure {
    // Half-open: right and bottom lie one past the last sample, as the loops and area() expect.
    PlRect rc;
    int32_t width;
    int32_t height;
};

template <typename T>
bool measureRect(const PlPipe<T>* pipe, const PlRect& rect, const PlRect* roi, const char* tag, Measure* m)
{
    PlRect rc = rect;
    m->width = pipe->width;
    m->height = pipe->height;
    // A region has to contain the whole rectangle; a partial overlap is refused, not clipped. With
    // roi [100, 50, 500, 350] the rectangle [200, 100, 300, 200] becomes [100, 50, 200, 150] in a
    // 400 x 300 frame, and one that starts at left 90 fails.
    if (roi) {
        if (rc.left < roi->left || rc.right > roi->right || rc.top < roi->top || rc.bottom > roi->bottom) {
            PHARNOX_TRACE("%s: bad rc, ae = [%d, %d, %d, %d], roi = [%d, %d, %d, %d]", tag, rc.left, rc.top, rc.right,
                          rc.bottom, roi->left, roi->top, roi->right, roi->bottom);
            return false;
        }
        rc.left -= roi->left;
        rc.right -= roi->left;
        rc.top -= roi->top;
        rc.bottom -= roi->top;
        m->width = roi->right - roi->left;
        m->height = roi->bottom - roi->top;
    }
    // Without a region this is the step that bounds the rectangle, so the sample loops stay inside
    // the buffer. A rectangle that is reversed or wholly outside ends with left >= right or top >=
    // bottom and gives false.
    rc.left = std::max(rc.left, 0);
    rc.right = std::min(rc.right, m->width);
    rc.top = std::max(rc.top, 0);
    rc.bottom = std::min(rc.bottom, m->height);
    m->rc = rc;
    return rc.left < rc.right && rc.top < rc.bottom;
}

// Call it after measureRect, while rectangle and size are still in unbinned samples. A narrow
// rectangle can vanish here: columns 10 to 13 with f = 4 become 2 to 2. The count is then 0, which
// levelOf turns into level 0.
void binMeasure(Measure* m, uint32_t f)
{
    // A factor of 1 must not reach binDown, which would cut a width of 101 to 100 and shift every
    // later row. The test also keeps 0 out of the division.
    if (f <= 1)
        return;
    m->rc = {binDown(m->rc.left, f), binDown(m->rc.top, f), binDown(m->rc.right, f), binDown(m->rc.bottom, f)};
    m->width = binDown(m->width, f);
    m->height = binDown(m->height, f);
}

// Needs a rectangle that measureRect accepted: its differences are not negative, and binDown keeps
// the order of the edges. Widening before the product avoids a 32-bit overflow.
uint64_t area(const PlRect& rc)
{
    return uint64_t(rc.right - rc.left) * uint64_t(rc.bottom - rc.top);
}

uint16_t levelOf(double sum, uint64_t count, uint32_t max)
{
    // The camera's sums are signed, so a negative one can arrive here. The negated comparison
    // catches it, and NaN as well, before a cast that would be undefined for them.
    if (count == 0 || !(sum > 0))
        return 0;
    const double mean = sum / double(count);
    // The limit is tested before the cast, since converting a double outside the range of uint16_t
    // is undefined. A sum of 1000 over 64 samples is 15.625 and gives level 15.
    return mean >= double(max) ? uint16_t(max) : uint16_t(mean);
}

// A measured black balance becomes the camera's setting and, for the rest
// of the frame that measured it, the frame's own.
template <typename T> void storeBlackLevels(PlPipe<T>* pipe, const std::array<uint16_t, 3>& levels)
{
    pipe->settings->update([&](PlImageState& s) { s.param.BlackLevel = levels; });
    pipe->frame.param.BlackLevel = levels;
}

}  // namespace

// Needs 72 readable bytes at p: the last value, abb[2], starts at 48 + 16 = 64 and ends at byte
// 71.
IspStat IspStat::read(const uint8_t* p)
{
    IspStat s{};
    for (int c = 0; c < 3; ++c) {
        s.ae[c] = readLe64(p + kAeOffset + 8 * c);
        s.awb[c] = readLe64(p + kAwbOffset + 8 * c);
        s.abb[c] = readLe64(p + kAbbOffset + 8 * c);
    }
    return s;
}

template <typename T> std::size_t IspStatOffset(int32_t width, int32_t height, uint8_t format)
{
    // Negative sizes count as 0, and the product is formed in size_t so that large frames do not
    // overflow 32 bits.
    const std::size_t pixels = std::size_t(std::max(width, 0)) * std::size_t(std::max(height, 0));
    switch (format) {
    case kFormatRaw12Pack:
        // Packed frames have a size independent of T and end on a multiple of 16 bytes. 100
        // samples of 12 bits take 150 bytes, so the trailer starts at 160; at 10 bits they take
        // 125 and it starts at 128.
        return (pixels * 3 / 2 + 15) & ~std::size_t(15);
    case kFormatRaw10Pack:
        return (pixels * 10 / 8 + 15) & ~std::size_t(15);
    case kFormatRgb888:
        return pixels * 3 * sizeof(T);
    case kFormatYuv411:
    case kFormatVuyy:
    case kFormatYuv444:
    case kFormatUyvy:
        return pixels * 2 * sizeof(T);
    default:
        return pixels * sizeof(T);
    }
}

template <typename T>
void BlackBalanceFromMeans(PlPipe<T>* pipe, const double sums[3], const uint64_t counts[3])
{
    // Camera sums are outside input: a level never leaves the sample range.
    std::array<uint16_t, 3> levels;
    for (int c = 0; c < 3; ++c)
        levels[c] = levelOf(sums[c], counts[c], pipe->sampleMax());
    storeBlackLevels(pipe, levels);
    // The pointer refers to a local array, so it is valid only during the call.
    if (pipe->caps.blackLevelByCamera)
        pipe->callbacks.ispBlackLevels(levels.data());
}

template <typename T>
bool MeasureRawChannels(const PlPipe<T>* pipe, const T* raw, const PlRect* roi, uint32_t binning, uint8_t phase,
                        const PlRect& rect, const char* tag, const IspBlock block, ChannelSums* out)
{
    // Nothing is written to out until the rectangle has passed, so after false it still holds what
    // the caller put there.
    Measure m;
    if (!measureRect(pipe, rect, roi, tag, &m))
        return false;
    double* sums = out->sums;
    uint64_t* counts = out->counts;
    for (int c = 0; c < 3; ++c) {
        sums[c] = 0;
        counts[c] = 0;
    }
    if (block) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(raw);
        // The offset is in bytes, hence the byte pointer instead of T. It is computed while m
        // still has the unbinned size.
        const IspStat s = IspStat::read(bytes + IspStatOffset<T>(m.width, m.height, pipe->format));
        for (int c = 0; c < 3; ++c) {
            // block is a pointer to member, so the same loop serves the AE, AWB and ABB sums. The
            // trailer holds no counts; each channel gets the area of the rectangle.
            sums[c] = double((s.*block)[c]);
            counts[c] = area(m.rc);
        }
        PHARNOX_TRACE("%s: isp, %.1f, %.1f, %.1f", tag, sums[0], sums[1], sums[2]);
    } else {
        binMeasure(&m, binning);
        // Channel index of the table to red, green, blue.
        const bool bgr = pipe->ColorBGR != 0;
        // Each phase has four entries, indexed by row parity plus twice the column parity: row 1,
        // column 0 reads entry 1, and row 0, column 1 reads entry 2. The mask keeps the phase
        // within the table.
        const uint8_t* table = pipe->PhaseChannelTable.data() + 4 * (phase & 3);
        for (int32_t y = m.rc.top; y < m.rc.bottom; ++y) {
            const int32_t row = y;
            const T* line = raw + std::size_t(row) * std::size_t(m.width);
            for (int32_t x = m.rc.left; x < m.rc.right; ++x) {
                const int k = table[(row & 1) + 2 * (x & 1)];
                // With ColorBGR set the table counts from blue, so 2 - k swaps 0 and 2 and leaves
                // green at 1. The results are thus in red, green, blue order either way.
                const int c = bgr ? 2 - k : k;
                // A double adds integers exactly up to 2^53, which 16-bit samples reach only after
                // more than 10^11 additions.
                sums[c] += line[x];
                ++counts[c];
            }
        }
        PHARNOX_TRACE("%s: software, %.1f, %.1f, %.1f", tag, sums[0], sums[1], sums[2]);
    }
    return true;
}

bool MeasureBmpChannels(const PlPipe<uint8_t>* pipe, const uint8_t* rgb, const PlRect* roi, uint32_t binning,
                        const uint8_t* stat, const PlRect& rect, const char* tag, const IspBlock block,
                        ChannelSums* out)
{
    Measure m;
    if (!measureRect(pipe, rect, roi, tag, &m))
        return false;
    double* sums = out->sums;
    uint64_t* counts = out->counts;
    for (int c = 0; c < 3; ++c) {
        sums[c] = 0;
        counts[c] = 0;
    }
    if (block) {
        // The trailer is looked up behind stat, not rgb, because its offset follows the pipeline's
        // pixel format and not the layout of the RGB image.
        const IspStat s = IspStat::read(stat + IspStatOffset<uint8_t>(m.width, m.height, pipe->format));
        for (int c = 0; c < 3; ++c) {
            sums[c] = double((s.*block)[c]);
            counts[c] = area(m.rc);
        }
        PHARNOX_TRACE("%s: isp, %.1f, %.1f, %.1f", tag, sums[0], sums[1], sums[2]);
    } else {
        binMeasure(&m, binning);
        const int comp = pipe->comp;
        // The pitch comes from the binned width, so it has to follow binMeasure.
        const std::size_t pitch = imageRowPitch(m.width, comp, 1);
        const int red = pipe->ColorBGR ? 2 : 0, blue = pipe->ColorBGR ? 0 : 2;
        for (int32_t y = m.rc.top; y < m.rc.bottom; ++y) {
            const uint8_t* line = rgb + std::size_t(y) * pitch;
            for (int32_t x = m.rc.left; x < m.rc.right; ++x) {
                const uint8_t* px = line + std::size_t(x) * comp;
                sums[0] += px[red];
                sums[1] += px[1];
                sums[2] += px[blue];
            }
        }
        // Every pixel carries all three colours, so each channel has the full area as its count,
        // unlike in a raw frame.
        counts[0] = counts[1] = counts[2] = area(m.rc);
        PHARNOX_TRACE("%s: software, %.1f, %.1f, %.1f", tag, sums[0], sums[1], sums[2]);
    }
    return true;
}

template <typename T> bool BBInitRaw(PlPipe<T>* pipe, const T* raw, const PlRect* roi, uint32_t binning, uint8_t phase)
{
    ChannelSums m;
    // The capability flag that selects the camera's sums here also makes BlackBalanceFromMeans
    // send the levels to the camera.
    if (!MeasureRawChannels(pipe, raw, roi, binning, phase, measuringRect(pipe, 2), "BBInitRaw",
                            pipe->caps.blackLevelByCamera ? &IspStat::abb : nullptr, &m))
        return false;
    BlackBalanceFromMeans(pipe, m.sums, m.counts);
    return true;
}

bool BBInitBmp(PlPipe<uint8_t>* pipe, const uint8_t* rgb, const PlRect* roi, uint32_t binning, const uint8_t* stat)
{
    ChannelSums m;
    if (!MeasureBmpChannels(pipe, rgb, roi, binning, stat, measuringRect(pipe, 2), "BBInitBmp",
                            pipe->caps.blackLevelByCamera ? &IspStat::abb : nullptr, &m))
        return false;
    BlackBalanceFromMeans(pipe, m.sums, m.counts);
    return true;
}

template <typename T> bool BBInitMono(PlPipe<T>* pipe, const T* mono, const PlRect* roi, uint32_t binning)
{
    Measure m;
    if (!measureRect(pipe, measuringRect(pipe, 2), roi, "BBInitMono", &m))
        return false;
    double sum = 0;
    uint64_t count = 0;
    if (pipe->caps.blackLevelByCamera) {
        // The first sum of the ABB block: the rectangle the count is taken from.
        const auto* bytes = reinterpret_cast<const uint8_t*>(mono);
        sum = double(IspStat::read(bytes + IspStatOffset<T>(m.width, m.height, pipe->format)).abb[0]);
        count = area(m.rc);
        PHARNOX_TRACE("%s: isp, %.1f", "BBInitMono", sum);
    } else {
        binMeasure(&m, binning);
        for (int32_t y = m.rc.top; y < m.rc.bottom; ++y) {
            const T* line = mono + std::size_t(y) * std::size_t(m.width);
            for (int32_t x = m.rc.left; x < m.rc.right; ++x)
                sum += line[x];
        }
        count = area(m.rc);
        PHARNOX_TRACE("%s: software, %.1f", "BBInitMono", sum);
    }
    const uint16_t level = levelOf(sum, count, pipe->sampleMax());
    // One mean fills all three entries, so the settings and the callback keep the same form as for
    // colour frames.
    const std::array<uint16_t, 3> levels{level, level, level};
    storeBlackLevels(pipe, levels);
    if (pipe->caps.blackLevelByCamera)
        pipe->callbacks.ispBlackLevels(levels.data());
    return true;
}

template <typename T>
void SubBlackBalanceRaw(uint8_t phase, const uint16_t levels[3], int32_t width, int32_t height, T* raw)
{
    if ((levels[0] | levels[1] | levels[2]) == 0 || width <= 0 || height <= 0)
        return;
    // Red, green, blue order: channel index = colour index.
    constexpr PhaseChannelTable kTable = makePhaseChannelTable(false);
    const uint8_t* table = kTable.data() + 4 * (phase & 3);
    // The levels are laid out once by row and column parity, so the pixel loop needs no table.
    // Each level has to fit T: in the 8-bit build 300 would become 44.
    T level[4];
    for (int i = 0; i < 4; ++i)
        level[i] = T(levels[table[i]]);
    for (int32_t y = 0; y < height; ++y) {
        T* line = raw + std::size_t(y) * std::size_t(width);
        // Row parity picks the pair: odd rows use entries 1 and 3, even rows 0 and 2.
        const T even = level[y & 1], odd = level[(y & 1) + 2];
        for (int32_t x = 0; x < width; ++x) {
            const T l = (x & 1) ? odd : even;
            // Comparing first prevents wrap-around: a byte of 10 less a level of 16 would become
            // 250 instead of 0.
            line[x] = line[x] > l ? T(line[x] - l) : T(0);
        }
    }
}

template <typename T>
void SubBlackBalanceRgb(const uint16_t levels[3], int32_t width, int32_t height, T* rgb, int comp, bool colorBgr)
{
    if ((levels[0] | levels[1] | levels[2]) == 0 || width <= 0 || height <= 0)
        return;
    T level[3];
    // The levels are moved to the positions of the samples in a pixel: red 5, green 6, blue 7
    // become 7, 6, 5 when blue comes first.
    level[colorBgr ? 2 : 0] = T(levels[0]);
    level[1] = T(levels[1]);
    level[colorBgr ? 0 : 2] = T(levels[2]);
    // imageRowPitch returns bytes, while line steps in samples. Five 16-bit pixels of 3 components
    // take 30 bytes, padded to 32, so the step is 16.
    const std::size_t pitch = imageRowPitch(width, comp, int(sizeof(T))) / sizeof(T);
    for (int32_t y = 0; y < height; ++y) {
        T* line = rgb + std::size_t(y) * pitch;
        for (int32_t x = 0; x < width; ++x) {
            T* px = line + std::size_t(x) * std::size_t(comp);
            // Only the first three components change; a fourth one keeps its value.
            for (int c = 0; c < 3; ++c)
                px[c] = px[c] > level[c] ? T(px[c] - level[c]) : T(0);
        }
    }
}

// The template bodies are in a .cpp, so other files can link only against the instances named
// here. A new template declared in the header needs its line too.
#define PHARNOX_BB_INSTANTIATE(T)                                                                        \
    template std::size_t IspStatOffset<T>(int32_t, int32_t, uint8_t);                                   \
    template bool BBInitRaw<T>(PlPipe<T>*, const T*, const PlRect*, uint32_t, uint8_t);                 \
    template bool MeasureRawChannels<T>(const PlPipe<T>*, const T*, const PlRect*, uint32_t, uint8_t,   \
                                        const PlRect&, const char*, IspBlock, ChannelSums*);            \
    template bool BBInitMono<T>(PlPipe<T>*, const T*, const PlRect*, uint32_t);                         \
    template void BlackBalanceFromMeans<T>(PlPipe<T>*, const double[3], const uint64_t[3]);             \
    template void SubBlackBalanceRaw<T>(uint8_t, const uint16_t[3], int32_t, int32_t, T*);              \
    template void SubBlackBalanceRgb<T>(const uint16_t[3], int32_t, int32_t, T*, int, bool);

PHARNOX_BB_INSTANTIATE(uint8_t)
PHARNOX_BB_INSTANTIATE(uint16_t)

}  // namespace pharnox
