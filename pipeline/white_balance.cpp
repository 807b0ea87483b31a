// White balance in the 8-bit and 16-bit builds.
#include "pipeline/white_balance.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "imaging/pixel_format.h"
#include "imaging/white_balance_lut.h"
#include "pipeline/black_balance.h"
#include "pipeline/color_temperature.h"
#include "pipeline/pl_settings.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"

namespace pharnox {
namespace {

// Balances colour by bringing the mean red and blue of a measured area to its mean green. A
// pipeline frame for which AwbDue answers true is meant to go through WBInitRaw or WBInitBmp, then
// WbGainFromMeans, then ApplyWbResult, which writes the shared settings and the frame's own copy
// and has the tables rebuilt. Measured gains are whole numbers with 256 as 1.0; in RGB mode
// ApplyWbResult rescales them so that the largest becomes 128. The setters write the settings
// without touching the frame copy, which is what NotifyWhiteBalance reports. AwbOnceImage needs no
// pipe and shares none of this state.
constexpr double kTinyMean = 1.0 / 8388608.0;  // 2^-23

// A quotient as a gain: its integer part, or 0 when it is not a finite value
// that fits in 32 bits (a zero mean, an overflow).
int32_t gainOf(double q)
{
    // Written as a negated range test so that NaN, which fails both comparisons, also gives 0.
    if (!(q > -2147483648.0 && q < 2147483648.0))
        return 0;
    return int32_t(q);
}

// The count is cut to 32 bits and wraps after about 49.7 days, so only the difference of two
// readings has a meaning.
uint32_t steadyMs()
{
    using namespace std::chrono;
    return uint32_t(uint64_t(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count()) / 1000000u);
}

template <typename T> std::array<int32_t, 3> gainsOf(PlPipe<T>* pipe)
{
    return pipe->settings->read([](const PlImageState& s) { return s.WbGain; });
}

// Works in two passes: the means come from the clipped rectangle alone, then the whole image is
// rewritten through one table per channel. A return of 1 leaves the image untouched, since every
// such exit comes before the first write.
template <typename T> int32_t awbOnce(T* image, int32_t width, int32_t height, int32_t left, int32_t top,
                                      int32_t right, int32_t bottom, uint32_t maxValue)
{
    // Rows are rounded up to 4 bytes: 5 pixels of 8 bits take 15 bytes and a pitch of 16.
    const std::size_t pitchBytes = (std::size_t(width) * 3 * sizeof(T) + 3) / 4 * 4;
    auto rowAt = [&](int32_t y) {  // y counts from the top; rows are stored bottom-up
        return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(image) + std::size_t(height - 1 - y) * pitchBytes);
    };
    top = std::max(top, 0);
    bottom = std::min(bottom, height);
    left = std::max(left, 0);
    right = std::min(right, width);
    // An empty rectangle stops here, which also keeps the pixel count n below from being zero.
    if (left >= right || top >= bottom)
        return 1;
    double sum[3] = {0, 0, 0};  // blue, green, red
    for (int32_t y = top; y < bottom; ++y) {
        const T* row = rowAt(y);
        for (int32_t x = left; x < right; ++x)
            for (int c = 0; c < 3; ++c)
                sum[c] += row[std::size_t(x) * 3 + c];
    }
    const double n = double(right - left) * double(bottom - top);
    double mR = sum[2] / n;
    const double mG = sum[1] / n, mB = sum[0] / n;
    // A dark red or blue channel gives no usable ratio. The tiny divisor pushes the red ratio out
    // of range: a green mean of 10 gives 2.56e13, which ratio turns into 0, and the image stays as
    // it is.
    if (mR <= kTinyMean || mB <= kTinyMean)
        mR = 1e-10;
    // A ratio beyond 32 bits (a mean of zero) counts as no ratio at all.
    auto ratio = [](double q) -> int64_t { return q > 0 && q < 2147483648.0 ? int64_t(q) : 0; };
    const int64_t u = ratio(mG * 256 / mR);
    if (u <= 0)
        return 1;
    const int64_t v = ratio(mG * 256 / mB);
    // Two ratios of 256 mean that the channels already agree to within the whole-number step.
    if (v <= 0 || (u == 256 && v == 256))
        return 1;
    // Dividing by the smallest of the three keeps every gain at 1.0 or more, so no channel is
    // darkened and full white stays white. Means of red 200, green 100 and blue 100 give u = 128,
    // v = 256 and w = 128: red keeps 1.0, green and blue get 2.0.
    const int64_t w = std::min<int64_t>({u, 256, v});
    const double gains[3] = {double(v) / double(w), 256.0 / double(w), double(u) / double(w)};  // blue, green, red
    std::vector<T> tables[3];
    for (int c = 0; c < 3; ++c) {
        tables[c].resize(std::size_t(maxValue) + 1);
        for (uint32_t i = 0; i <= maxValue; ++i) {
            const double y = double(i) * gains[c];
            // Products are cut to whole numbers and held at the maximum: with gain 2.0 and 255 as
            // the limit, 100 becomes 200 and 200 becomes 255.
            tables[c][i] = y >= double(maxValue) ? T(maxValue) : T(y);
        }
    }
    for (int32_t y = 0; y < height; ++y) {
        T* row = rowAt(y);
        for (int32_t x = 0; x < width; ++x) {
            T* px = row + std::size_t(x) * 3;
            // A 16-bit word can hold more than maxValue when fewer bits are in use; the limit
            // keeps the index inside the table.
            for (int c = 0; c < 3; ++c)
                px[c] = tables[c][std::min<uint32_t>(px[c], maxValue)];
        }
    }
    return 0;
}

}  // namespace

template <typename T> bool AwbDue(PlPipe<T>* pipe)
{
    // The exchange takes and clears the request in one step, so it serves one frame, and several
    // requests made before that frame count as one.
    if (pipe->wbRequest.exchange(0) != 0) {
        pipe->awbCounter.store(0);
        return true;
    }
    const int32_t every = pipe->frame.param.AwbContinuous;
    if (every > 0) {
        const uint32_t now = steadyMs();
        // Unsigned subtraction stays right when the clock wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
        // The interval must be exceeded, not just reached.
        if (now - pipe->awbCounter.load() > uint32_t(every)) {
            pipe->awbCounter.store(now);
            return true;
        }
        return false;
    }
    if (every < 0) {
        // Widened before negating, because the lowest 32-bit value has no positive counterpart in
        // 32 bits.
        const uint32_t n = uint32_t(-int64_t(every));
        // With -3 and a counter at 0, the third, sixth and ninth calls are due.
        return (pipe->awbCounter.fetch_add(1) + 1) % n == 0;
    }
    return false;
}

template <typename T> void PL_RequestAwb(PlPipe<T>* pipe)
{
    pipe->wbRequest.store(1);
}

template <typename T> bool WBInitRaw(PlPipe<T>* pipe, const T* raw, const PlRect* roi, uint32_t binning, uint8_t phase)
{
    ChannelSums m;
    const IspBlock block = (pipe->modelFlags() & kModelIspWb) != 0 ? &IspStat::awb : nullptr;
    // On failure the stored gains, tables and saved keys keep their values.
    if (!MeasureRawChannels(pipe, raw, roi, binning, phase, measuringRect(pipe, 1), "WBInitRaw", block, &m))
        return false;
    WbGainFromMeans(pipe, m.sums, m.counts);
    return true;
}

bool WBInitBmp(PlPipe<uint8_t>* pipe, const uint8_t* rgb, const PlRect* roi, uint32_t binning, const uint8_t* stat)
{
    ChannelSums m;
    const IspBlock block = (pipe->modelFlags() & kModelIspWb) != 0 ? &IspStat::awb : nullptr;
    if (!MeasureBmpChannels(pipe, rgb, roi, binning, stat, measuringRect(pipe, 1), "WBInitBmp", block, &m))
        return false;
    WbGainFromMeans(pipe, m.sums, m.counts);
    return true;
}

template <typename T> void WbGainFromMeans(PlPipe<T>* pipe, const double sums[3], const uint64_t counts[3])
{
    double mean[3];
    // A channel without samples gets mean 0 instead of a division by zero.
    for (int c = 0; c < 3; ++c)
        mean[c] = counts[c] != 0 ? sums[c] / double(counts[c]) : 0.0;
    if (mean[0] <= kTinyMean || mean[2] <= kTinyMean)
        mean[0] = 1e-10;
    const std::array<uint32_t, 3>& factor = pipe->frame.ChannelFactor;
    const double cR = factor[0], cG = factor[1], cB = factor[2];
    // Each mean is weighted by its channel factor, and the 256 in the divisors sets the gain
    // scale. With equal factors, means of 100, 200 and 50 give gains of 512, 256 and 1024.
    const double k = mean[1] * cG / 256 * 256;
    int32_t gains[3] = {gainOf(k / (cR * mean[0] / 256)), 256, gainOf(k / (mean[2] * cB / 256))};
    // One unusable gain resets both, so the result is neutral rather than half corrected.
    if (gains[0] <= 0 || gains[2] <= 0)
        gains[0] = gains[2] = 256;
    ApplyWbResult(pipe, gains);
}

template <typename T> void ApplyWbResult(PlPipe<T>* pipe, const int32_t in[3])
{
    std::array<int32_t, 3> gains{in[0], in[1], in[2]};
    if (pipe->tempTintMode()) {
        int32_t temp = kNeutralTemp, tint = kNeutralTint;
        const bool positive = gains[0] > 0 && gains[1] > 0 && gains[2] > 0;
        // Without a conversion the pair is forced into range and the gains are recomputed from it,
        // so that the stored gains match the stored temperature and tint. Gains that are not all
        // positive skip the conversion and start from the neutral pair.
        if (!positive || !GainToTempTint(gains.data(), &temp, &tint)) {
            temp = std::clamp(temp, 2000, 15000);
            tint = std::clamp(tint, 200, 2500);
            TempTintToGain(temp, tint, gains.data());
        }
        pipe->settings->update([&](PlImageState& s) {
            s.param.WhiteBalanceTemp = temp;
            s.param.WhiteBalanceTint = tint;
            s.WbGain = gains;
        });
        // The frame that measured reports the result it made.
        pipe->frame.param.WhiteBalanceTemp = temp;
        pipe->frame.param.WhiteBalanceTint = tint;
        pipe->frame.WbGain = gains;
        // rebuildTables is handed no gains, so they have to be stored before this call.
        rebuildTables(pipe, kTablesWb);
        if (pipe->Implcfg) {
            pipe->Implcfg->PutInt("WhiteBalanceTemp", temp);
            pipe->Implcfg->PutInt("WhiteBalanceTint", tint);
        }
        return;
    }
    // Equal gains mean neutral whatever their size; even three zeros become 128 here, where the
    // scaling below would leave them 0.
    if (gains[0] == gains[1] && gains[1] == gains[2]) {
        gains = {128, 128, 128};
    } else {
        const int64_t m = std::max({gains[0], gains[1], gains[2]});
        // Scales with rounding so that the largest gain becomes 128 and the others fall below or
        // equal it: 512, 256 and 1024 become 64, 32 and 128.
        for (int32_t& g : gains)
            g = g <= 0 || m <= 0 ? 0 : int32_t(std::min<uint64_t>((uint64_t(g) * 128 + uint64_t(m) / 2) / uint64_t(m), 128));
    }
    pipe->settings->update([&](PlImageState& s) { s.WbGain = gains; });
    pipe->frame.WbGain = gains;
    rebuildTables(pipe, kTablesWb);
    if (pipe->Implcfg) {
        // Keys hold the distance from 128, here -128 to 0, the same form NotifyWhiteBalance
        // reports.
        pipe->Implcfg->PutInt("WBGainR", gains[0] - 128);
        pipe->Implcfg->PutInt("WBGainG", gains[1] - 128);
        pipe->Implcfg->PutInt("WBGainB", gains[2] - 128);
    }
}

// Gains are stored as they come, with no limit applied, and no keys are saved.
template <typename T> void PL_SetWhiteBalanceGain(PlPipe<T>* pipe, const int32_t gains[3])
{
    pipe->settings->update([&](PlImageState& s) { s.WbGain = {gains[0], gains[1], gains[2]}; });
    rebuildTables(pipe, kTablesWb);
}

template <typename T> HRESULT PL_SetWhiteBalanceTempTint(PlPipe<T>* pipe, int32_t temp, int32_t tint)
{
    PHARNOX_TRACE("%s: %d, %d", "PL_SetWhiteBalanceTempTint", temp, tint);
    if (pipe->isMono())
        return E_NOTIMPL;
    std::array<int32_t, 3> gains{};
    TempTintToGain(temp, tint, gains.data());
    // The comparison sits inside the update, next to the write it guards; an unchanged pair skips
    // the table rebuild and the saving of keys.
    const bool changed = pipe->settings->update([&](PlImageState& s) {
        PlImageParam& p = s.param;
        if (p.WhiteBalanceTemp == temp && p.WhiteBalanceTint == tint)
            return false;
        p.WhiteBalanceTemp = temp;
        p.WhiteBalanceTint = tint;
        s.WbGain = gains;
        return true;
    });
    if (!changed)
        return S_FALSE;
    rebuildTables(pipe, kTablesWb);
    if (pipe->Implcfg) {
        pipe->Implcfg->PutInt("WhiteBalanceTemp", temp);
        pipe->Implcfg->PutInt("WhiteBalanceTint", tint);
    }
    return S_OK;
}

template <typename T> void PL_GetWhiteBalanceGain(PlPipe<T>* pipe, int32_t gains[3])
{
    const std::array<int32_t, 3> g = gainsOf(pipe);
    std::copy(g.begin(), g.end(), gains);
}

template <typename T> void NotifyWhiteBalance(PlPipe<T>* pipe)
{
    const PlImageState& f = pipe->frame;
    if (pipe->tempTintMode()) {
        pipe->callbacks.wbTempTint(f.param.WhiteBalanceTemp, f.param.WhiteBalanceTint);
        return;
    }
    const std::array<int32_t, 3>& g = f.WbGain;
    const int32_t report[3] = {g[0] - 128, g[1] - 128, g[2] - 128};
    pipe->callbacks.wbGains(report);
}

template <typename T>
void ApplyWbLutRaw(uint8_t phase, const T* const tables[3], int32_t width, int32_t height, T* raw)
{
    if (width <= 0 || height <= 0)
        return;
    constexpr PhaseChannelTable kTable = makePhaseChannelTable(false);
    // Four entries per phase, indexed by row parity plus 2 for odd columns: phase 1, odd row, odd
    // column reads entry 4 + 1 + 2 = 7.
    const uint8_t* channel = kTable.data() + 4 * (phase & 3);
    for (int32_t y = 0; y < height; ++y) {
        T* line = raw + std::size_t(y) * std::size_t(width);
        const T* even = tables[channel[y & 1]];
        const T* odd = tables[channel[(y & 1) + 2]];
        int32_t x = 0;
        // Samples index the tables unchecked, so each table must reach the highest value a sample
        // can hold.
        for (; x + 3 < width; x += 4) {
            const T a = even[line[x]], b = odd[line[x + 1]], c = even[line[x + 2]], d = odd[line[x + 3]];
            line[x] = a;
            line[x + 1] = b;
            line[x + 2] = c;
            line[x + 3] = d;
        }
        for (; x + 1 < width; x += 2) {
            line[x] = even[line[x]];
            line[x + 1] = odd[line[x + 1]];
        }
        // The steps of 4 and 2 keep x even, so a last single sample belongs to the even column:
        // width 7 runs 0-3, 4-5, then 6.
        if (x < width)
            line[x] = even[line[x]];
    }
}

template <typename T>
void ApplyWbLutRgb(const T* const tables[3], int32_t width, int32_t height, T* rgb, int comp, bool colorBgr)
{
    if (width <= 0 || height <= 0)
        return;
    const T* t[3];
    // Reorders the tables by sample position, so the loop needs no test of colorBgr.
    t[colorBgr ? 2 : 0] = tables[0];
    t[1] = tables[1];
    t[colorBgr ? 0 : 2] = tables[2];
    const std::size_t pitch = imageRowPitch(width, comp, int(sizeof(T))) / sizeof(T);
    for (int32_t y = 0; y < height; ++y) {
        T* line = rgb + std::size_t(y) * pitch;
        for (int32_t x = 0; x < width; ++x) {
            // Only the first three samples of a pixel change; a fourth, when comp is 4, is kept.
            // comp must be at least 3.
            T* px = line + std::size_t(x) * std::size_t(comp);
            px[0] = t[0][px[0]];
            px[1] = t[1][px[1]];
            px[2] = t[2][px[2]];
        }
    }
}

template <typename T> bool wbLutWanted(const PlPipe<T>* pipe, const LutTables<T>& tables)
{
    if (!dllCfg().PipelineWB || (pipe->modelFlags() & kModelIspWb) != 0 || pipe->isMono())
        return false;
    return tables.WbLutOn != 0;
}

int32_t AwbOnceImage(void* image, int32_t width, int32_t height, int32_t left, int32_t top, int32_t right,
                     int32_t bottom, int32_t bits)
{
    if (image == nullptr || width <= 0 || height <= 0 || bits <= 0 || bits > 16)
        return 1;
    // Depths below 8 bits also use 255 as their maximum; above 8 it follows the depth, 4095 for 12
    // bits.
    if (bits <= 8)
        return awbOnce(static_cast<uint8_t*>(image), width, height, left, top, right, bottom, 255);
    return awbOnce(static_cast<uint16_t*>(image), width, height, left, top, right, bottom, (1u << bits) - 1);
}

// The template bodies live in this source file, so other sources can link only to the instances
// listed here; a new template declared in the header needs its line too.
#define PHARNOX_WB_INSTANTIATE(T)                                                                           \
    template bool AwbDue<T>(PlPipe<T>*);                                                                    \
    template void PL_RequestAwb<T>(PlPipe<T>*);                                                             \
    template bool WBInitRaw<T>(PlPipe<T>*, const T*, const PlRect*, uint32_t, uint8_t);                     \
    template void WbGainFromMeans<T>(PlPipe<T>*, const double[3], const uint64_t[3]);                       \
    template void ApplyWbResult<T>(PlPipe<T>*, const int32_t[3]);                                           \
    template void PL_SetWhiteBalanceGain<T>(PlPipe<T>*, const int32_t[3]);                                  \
    template HRESULT PL_SetWhiteBalanceTempTint<T>(PlPipe<T>*, int32_t, int32_t);                            \
    template void PL_GetWhiteBalanceGain<T>(PlPipe<T>*, int32_t[3]);                                        \
    template void NotifyWhiteBalance<T>(PlPipe<T>*);                                                        \
    template void ApplyWbLutRaw<T>(uint8_t, const T* const[3], int32_t, int32_t, T*);                       \
    template void ApplyWbLutRgb<T>(const T* const[3], int32_t, int32_t, T*, int, bool);                     \
    template bool wbLutWanted<T>(const PlPipe<T>*, const LutTables<T>&);

PHARNOX_WB_INSTANTIATE(uint8_t)
PHARNOX_WB_INSTANTIATE(uint16_t)

}  // namespace pharnox
