// Map builders and frame corrections of the three calibrations.
#include "pipeline/calibration_maps.h"

#include <algorithm>
#include <cmath>

#include "imaging/pixel_kernels.h"
#include "platform/cpu_features.h"

namespace pharnox {
namespace {

// Sum and number of the sites of each colour class, kept as doubles because the builders go on to
// divide them.
struct ClassTotals {
    std::array<double, 3> total{};
    std::array<double, 3> count{};
    // Every class that occurs received light.
    bool lit() const
    {
        // Stays false for an image without pixels, so an empty image counts as unlit and the
        // builders refuse it.
        bool any = false;
        for (int c = 0; c < 3; ++c) {
            // One class without light fails the whole plane, as its mean would be zero and so
            // would the gains made from it. A class with no sites is no obstacle.
            if (count[c] > 0 && !(total[c] > 0))
                return false;
            any = any || count[c] > 0;
        }
        return any;
    }
};

template <typename S> ClassTotals classTotals(SumPlane<S> sum, int width, int height, const SiteClasses& classes)
{
    ClassTotals t;
    const std::size_t w = std::size_t(width);
    for (std::size_t y = 0; y < std::size_t(height); ++y) {
        // Rows follow each other without gaps. The stride is 1 for single-plane sums and 3 for
        // interleaved RGB sums, where sum.p already points at the wanted byte.
        const S* row = sum.p + y * w * sum.stride;
        // Integer totals per class for the row keep the double additions few.
        std::array<uint64_t, 3> rowTotal{};
        std::array<uint64_t, 3> rowCount{};
        for (std::size_t x = 0; x < w; ++x) {
            // The class indexes arrays of three, so the cells of SiteClasses must stay within 0 to
            // 2.
            const uint8_t c = classes.at(x, y);
            rowTotal[c] += row[x * sum.stride];
            ++rowCount[c];
        }
        for (int c = 0; c < 3; ++c) {
            t.total[c] += double(rowTotal[c]);
            t.count[c] += double(rowCount[c]);
        }
    }
    return t;
}

// The site weights of the hot-pixel scan by class.
std::array<double, 3> siteWeights(uint8_t channelRed)
{
    // Class 1 is green. Red, in class 0 or 2, gets 0.299 and the other end keeps the 0.114 of
    // blue: channelRed 2 gives 0.114, 0.587, 0.299.
    std::array<double, 3> w{0.114, 0.587, 0.114};
    w[channelRed == 2 ? 2 : 0] = 0.299;
    return w;
}

}  // namespace

SiteClasses siteClasses(const PhaseChannelTable& table, uint8_t phase)
{
    SiteClasses s;
    // Without a Bayer phase the table is not read and the default classes are returned; the test
    // also keeps the index below in range.
    if (phase >= kPhaseNone)
        return s;
    // The table holds four entries in a row for each phase, one per cell of the 2 x 2 pattern:
    // phase 2 reads entries 8 to 11.
    for (std::size_t i = 0; i < 4; ++i)
        s.cell[i] = table[4 * std::size_t(phase) + i];
    return s;
}

template <typename S>
bool FfcGains(SumPlane<S> sum, int width, int height, const SiteClasses& classes, uint32_t maxGain, uint32_t* gains)
{
    const ClassTotals t = classTotals(sum, width, height, classes);
    if (!t.lit())
        return false;
    std::array<double, 3> scale{};
    // The scale is the class mean times 4096, so gains are fixed-point numbers with 12 fraction
    // bits and 4096 means 1.0. Each class has its own mean, which evens out the light without
    // shifting the colour balance.
    for (int c = 0; c < 3; ++c)
        scale[c] = t.count[c] > 0 ? t.total[c] * 4096.0 / t.count[c] : 0;
    const double limit = double(maxGain);
    const std::size_t w = std::size_t(width);
    for (std::size_t y = 0; y < std::size_t(height); ++y) {
        const S* row = sum.p + y * w * sum.stride;
        uint32_t* out = gains + y * w;
        for (std::size_t x = 0; x < w; ++x) {
            const S s = row[x * sum.stride];
            // A class mean of 1000 and a site sum of 800 give 1000 x 4096 / 800 = 5120, a gain of
            // 1.25. A site that stayed black counts as 1 to avoid dividing by zero.
            const double g = scale[classes.at(x, y)] / double(s > 0 ? s : 1);
            // The limit is tested before the conversion, because converting a double beyond the
            // range of uint32_t is undefined.
            out[x] = g >= limit ? maxGain : uint32_t(g);
        }
    }
    return true;
}

bool FpncOffsets(SumPlane<uint32_t> sum, int width, int height, const SiteClasses& classes, uint32_t n,
                 int32_t* offsets)
{
    if (n == 0)
        return false;
    const ClassTotals t = classTotals(sum, width, height, classes);
    if (!t.lit())
        return false;
    std::array<double, 3> mean{};
    // Dividing by frames and sites gives the mean sample of one frame for the class.
    for (int c = 0; c < 3; ++c)
        mean[c] = t.count[c] > 0 ? t.total[c] / (double(n) * t.count[c]) : 0;
    const std::size_t w = std::size_t(width);
    for (std::size_t y = 0; y < std::size_t(height); ++y) {
        const uint32_t* row = sum.p + y * w * sum.stride;
        int32_t* out = offsets + y * w;
        // The offset is how far the site's average lies above its class mean, cut towards zero: a
        // sum of 205 over 2 frames is 102.5, which against a mean of 100 gives 2. Deviations
        // smaller than one level become 0.
        for (std::size_t x = 0; x < w; ++x)
            out[x] = int32_t(std::trunc(double(row[x * sum.stride]) / double(n) - mean[classes.at(x, y)]));
    }
    return true;
}

template <typename T> bool DarkLevels(SumPlane<uint32_t> sum, std::size_t count, uint32_t n, T* dark)
{
    if (n == 0)
        return false;
    // The integer division rounds down: a sum of 7 over 2 frames gives 3. An average of T samples
    // fits T, provided n is the number of frames summed.
    for (std::size_t i = 0; i < count; ++i)
        dark[i] = T(sum.p[i * sum.stride] / n);
    return true;
}

template <typename T>
bool HotPixelScan(const T* dark, int width, int height, int bitdepth, const SiteClasses& classes, bool colour,
                  uint8_t channelRed, HotPixelList& list)
{
    list.clear();
    // A smaller frame has no interior once the two-pixel border is left out. It yields an empty
    // list and true, which also keeps w - 2 from wrapping below.
    if (width < 5 || height < 5)
        return true;
    // The limits are written for 8-bit samples and scaled up: at 12 bits the shift is 4, so 64
    // becomes 1024 and 16 becomes 256.
    const int shift = std::max(0, bitdepth - 8);
    const std::array<double, 3> weight = colour ? siteWeights(channelRed) : std::array<double, 3>{1, 1, 1};
    const std::size_t w = std::size_t(width);
    // The border matches the reach of HotPixelFix, which for colour needs neighbours two pixels
    // away.
    const std::size_t x0 = 2, x1 = w - 2, y0 = 2, y1 = std::size_t(height) - 2;

    std::array<uint64_t, 3> total{}, count{};
    for (std::size_t y = y0; y < y1; ++y) {
        for (std::size_t x = x0; x < x1; ++x) {
            const uint8_t c = colour ? classes.at(x, y) : 0;
            total[c] += dark[y * w + x];
            ++count[c];
        }
    }
    double weighted = 0;
    for (int c = 0; c < 3; ++c)
        weighted += weight[c] * double(total[c]);
    const double mean = weighted / double((x1 - x0) * (y1 - y0));
    // Returns before anything is listed, so the caller sees that the frame was no dark frame and
    // can keep its former list.
    if (mean > double(64 << shift))
        return false;

    // Each colour against its own level: a uniform dark level lists nothing,
    // whatever the weights of the colours.
    std::array<double, 3> threshold{};
    // The weight scales the class mean but not the margin, so the excess needed depends on the
    // colour. At 8 bits a mono site must lie more than 16 above the mean, a green one more than 16
    // / 0.587, about 27.3.
    for (int c = 0; c < 3; ++c)
        threshold[c] = count[c] > 0 ? weight[c] * double(total[c]) / double(count[c]) + double(16 << shift) : 0;
    for (std::size_t y = y0; y < y1; ++y) {
        for (std::size_t x = x0; x < x1; ++x) {
            const uint8_t c = colour ? classes.at(x, y) : 0;
            if (weight[c] * double(dark[y * w + x]) > threshold[c])
                list.push_back({uint16_t(x), uint16_t(y)});
        }
    }
    return true;
}

template <typename T> void HotPixelFix(int width, int height, T* frame, const HotPixelList& list, bool colour)
{
    // On a Bayer frame the nearest sites of the same colour in the row and the column are two
    // pixels away.
    const std::size_t d = colour ? 2 : 1;
    const std::size_t w = std::size_t(width), h = std::size_t(height);
    for (const HotPixel& p : list) {
        const std::size_t x = p.x, y = p.y;
        // The list may come from a larger frame than this one, so sites whose neighbours would
        // fall outside are passed over.
        if (x < d || y < d || x + d >= w || y + d >= h)
            continue;
        T* v = frame + y * w + x;
        // The offsets are made signed before negation, as they are unsigned otherwise. The hot
        // value itself is left out: neighbours 10, 12, 11 and 12 sum to 45, and 45 >> 2 gives 11.
        // Repair is in place, so a neighbour listed earlier already counts with its repaired
        // value.
        const uint32_t s = uint32_t(v[-std::ptrdiff_t(d * w)]) + v[d * w] + v[-std::ptrdiff_t(d)] + v[d];
        *v = T(s >> 2);
    }
}

namespace {

// The clamps want the vector minimum and maximum of 32-bit integers, which
// SSE2 lacks: the loop is built for newer processors too and picked by the
// processor's features. (Not through load-time resolvers: those run before
// the thread sanitizer's runtime is up.)
template <typename T>
[[gnu::always_inline]] inline void fpncApplyLoop(std::size_t n, T* frame, const int32_t* offsets, int32_t hi)
{
    for (std::size_t i = 0; i < n; ++i) {
        // An imported map may hold any value; beyond a sample's range they all act alike.
        const int32_t off = std::clamp(offsets[i], -65536, 65536);
        // A positive offset darkens the sample and a negative one brightens it: 100 with offset
        // 120 becomes 0, with offset -20 it becomes 120. The limited offset also keeps the 32-bit
        // subtraction from overflowing.
        frame[i] = T(std::clamp(int32_t(frame[i]) - off, 0, hi));
    }
}

// The shared loop is forced inline, so it is compiled with this function's instruction set. As an
// ordinary call it would run the baseline code.
template <typename T>
__attribute__((target("avx2"))) void fpncApplyAvx2(std::size_t n, T* frame, const int32_t* offsets, int32_t hi)
{
    fpncApplyLoop(n, frame, offsets, hi);
}

template <typename T>
__attribute__((target("sse4.1"))) void fpncApplySse41(std::size_t n, T* frame, const int32_t* offsets, int32_t hi)
{
    fpncApplyLoop(n, frame, offsets, hi);
}

template <typename T> void fpncApplyDefault(std::size_t n, T* frame, const int32_t* offsets, int32_t hi)
{
    fpncApplyLoop(n, frame, offsets, hi);
}

}  // namespace

template <typename T> void FpncApply(int width, int height, T* frame, const int32_t* offsets, uint32_t maxValue)
{
    const std::size_t n = std::size_t(width) * std::size_t(height);
    const plat::CpuFeatures& cpu = plat::cpuFeatures();
    // The vector forms, unless the global switch turns vector code off.
    const bool simd = simdAllowedByLogFlags();
    // The widest form is tried first, and a form may run only when the processor has its
    // instructions. The three share one loop and give the same result.
    if (simd && cpu.avx2)
        fpncApplyAvx2(n, frame, offsets, int32_t(maxValue));
    else if (simd && cpu.sse41)
        fpncApplySse41(n, frame, offsets, int32_t(maxValue));
    else
        fpncApplyDefault(n, frame, offsets, int32_t(maxValue));
}

namespace {

// Calls f(byte, plane) for the three colour bytes of every pixel of an RGB frame.
template <typename F> void forEachRgbSample(int width, int height, uint8_t* image, int comp, bool colorBgr, F&& f)
{
    // The image may have padding at the row ends and more than three bytes per pixel; bytes after
    // the third are left alone.
    const std::size_t pitch = imageRowPitch(width, comp, 1);
    const int red = colorBgr ? 2 : 0;
    // The maps are stored red, green, blue whatever the byte order: for BGR, byte 0 reads plane 2
    // and byte 2 plane 0.
    const std::array<int, 3> planeOfByte{red == 0 ? 0 : 2, 1, red == 0 ? 2 : 0};
    for (std::size_t y = 0; y < std::size_t(height); ++y) {
        uint8_t* px = image + y * pitch;
        // The maps have no padding, so their index is counted by width and not by the image's
        // pitch. It is the third argument of f.
        const std::size_t base = y * std::size_t(width);
        for (std::size_t x = 0; x < std::size_t(width); ++x, px += comp) {
            for (int b = 0; b < 3; ++b)
                f(px[b], planeOfByte[std::size_t(b)], base + x);
        }
    }
}

}  // namespace

void FfcApplyRgb(int width, int height, uint8_t* image, int comp, bool colorBgr, const uint32_t* const planes[3])
{
    forEachRgbSample(width, height, image, comp, colorBgr, [&](uint8_t& v, int p, std::size_t i) {
        const uint32_t g = planes[p][i];
        // Gains are limited so that v x gain stays within 32 bits.
        const uint32_t s = uint32_t(v) * g;
        // 0x100000 is 256 x 4096, the first product that no longer fits a byte after the shift.
        // With gain 5120, a value of 200 becomes 250, while 220 would reach 275 and is held at
        // 255.
        v = s < 0x100000 ? uint8_t(s >> 12) : 255;
    });
}

void DfcSubtractRgb(int width, int height, uint8_t* image, int comp, bool colorBgr, const uint8_t* const planes[3])
{
    forEachRgbSample(width, height, image, comp, colorBgr, [&](uint8_t& v, int p, std::size_t i) {
        const uint8_t d = planes[p][i];
        // Held at zero, as 10 - 12 would wrap to 254 in a byte.
        v = v > d ? uint8_t(v - d) : 0;
    });
}

void FpncApplyRgb(int width, int height, uint8_t* image, int comp, bool colorBgr, const int32_t* const planes[3])
{
    forEachRgbSample(width, height, image, comp, colorBgr, [&](uint8_t& v, int p, std::size_t i) {
        // Beyond 256 either way an 8-bit sample ends at 0 or 255 regardless, so the limit changes
        // no result and keeps the subtraction from overflowing.
        const int32_t off = std::clamp(planes[p][i], -256, 256);
        v = uint8_t(std::clamp(int32_t(v) - off, 0, 255));
    });
}

void AddRgbToSums(int width, int height, const uint8_t* image, int comp, uint32_t* sums)
{
    const std::size_t pitch = imageRowPitch(width, comp, 1);
    for (std::size_t y = 0; y < std::size_t(height); ++y) {
        const uint8_t* px = image + y * pitch;
        // Sums are kept in the image's byte order without padding. Which of the three is red is
        // settled later, when the maps are built plane by plane.
        uint32_t* s = sums + 3 * y * std::size_t(width);
        for (std::size_t x = 0; x < std::size_t(width); ++x, px += comp, s += 3) {
            s[0] += px[0];
            s[1] += px[1];
            s[2] += px[2];
        }
    }
}

// The template bodies live in this source, so a further sum or sample type needs its own
// instantiation here.
template bool FfcGains<uint32_t>(SumPlane<uint32_t>, int, int, const SiteClasses&, uint32_t, uint32_t*);
template bool FfcGains<uint64_t>(SumPlane<uint64_t>, int, int, const SiteClasses&, uint32_t, uint32_t*);
template bool DarkLevels<uint8_t>(SumPlane<uint32_t>, std::size_t, uint32_t, uint8_t*);
template bool DarkLevels<uint16_t>(SumPlane<uint32_t>, std::size_t, uint32_t, uint16_t*);
template bool HotPixelScan<uint8_t>(const uint8_t*, int, int, int, const SiteClasses&, bool, uint8_t, HotPixelList&);
template bool HotPixelScan<uint16_t>(const uint16_t*, int, int, int, const SiteClasses&, bool, uint8_t,
                                     HotPixelList&);
template void HotPixelFix<uint8_t>(int, int, uint8_t*, const HotPixelList&, bool);
template void HotPixelFix<uint16_t>(int, int, uint16_t*, const HotPixelList&, bool);
template void FpncApply<uint8_t>(int, int, uint8_t*, const int32_t*, uint32_t);
template void FpncApply<uint16_t>(int, int, uint16_t*, const int32_t*, uint32_t);

}  // namespace pharnox
