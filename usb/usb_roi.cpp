// Region-of-interest writes of a USB camera and the level-range window that
// cameras measuring their own histogram keep around them.
#include <cstring>
#include <mutex>
#include <boost/endian/conversion.hpp>

#include "sdk/log.h"
#include "usb/cusb.h"

namespace pharnox {

namespace {

// Model flags tested here: the first selects even-aligned regions, the second the mono register
// table and level layout, the third the level-range steps around a region write.
constexpr unsigned kFlagEvenRoi = 3;
constexpr unsigned kFlagMono = 4;
constexpr unsigned kFlagLevelRange = 41;

// Pairs of one level-range write: mode, eight levels, the window, two
// auxiliary words.
constexpr uint32_t kLevelRangePairs = 17;
constexpr uint16_t kRegLevelRangeOn = 0x4000;
// As a signed value this is -1; it reaches the device as 0xFFFF in the first pair.
constexpr int16_t kLevelRangeKeepMode = int16_t(0xFFFF);

// The level-range registers of mono cameras, pair by pair.
constexpr uint16_t kMonoLevelRangeTable[kLevelRangePairs] = {0x4E00, 0x4A00, 0x4A00, 0x4A00, 0x4A00, 0x4C00,
                                                             0x4C00, 0x4C00, 0x4C00, 0x3C00, 0x3E00, 0x3800,
                                                             0x3A00, 0x4400, 0x4200, 0x4800, 0x4600};

// In two's complement v & 1 is 1 for negative odd values too, so this rounds toward minus infinity
// (5 to 4, -3 to -4) and roundUpEven toward plus infinity (5 to 6, -3 to -2).
int32_t roundDownEven(int32_t v) { return v - (v & 1); }
int32_t roundUpEven(int32_t v) { return v + (v & 1); }

}  // namespace

// Widens the region outward to even edges, so the result always contains the request: {3, 5, 100,
// 201} becomes {2, 4, 100, 202}.
CamRect* CUsb::RealRoi(CamRect* out, const CamRect& requested)
{
    if (out == nullptr)
        return nullptr;
    // Without the flag the result is an all-zero rectangle, not a copy of the request.
    if (!modelFlag(kFlagEvenRoi)) {
        *out = CamRect{};
        return out;
    }
    *out = {roundDownEven(requested.left), roundDownEven(requested.top), roundUpEven(requested.right),
            roundUpEven(requested.bottom)};
    return out;
}

HRESULT CUsb::bWriteRoi(const CamRect& rect)
{
    PHARNOX_TRACE("%s: %d, %d, %d, %d", "bWriteRoi", rect.left, rect.top, rect.right, rect.bottom);
    const bool levelRange = modelFlag(kFlagLevelRange);
    // Level range is switched off while the region changes, and comes back on only after its
    // window has been rewritten.
    if (levelRange)
        bEnableLevelRange(0);
    bSetRoi(rect);
    if (levelRange) {
        // With no rectangle given, the window follows roiRequested_, not the rectangle just
        // written. With no levels given, the eight level words go out as 0 beside the keep mode.
        bWriteLevelRange(kLevelRangeKeepMode, nullptr, nullptr, nullptr);
        bEnableLevelRange(1);
    }
    bEvtCallback(kEvtRoiWritten);
    return 0;
}

HRESULT CUsb::bWriteRoiN(const CamRect* rects, uint32_t n, const CamRect& combined)
{
    static constexpr char kTag[] = "bWriteRoiN";
    if (n != 0 && rects == nullptr)
        return E_POINTER;
    PHARNOX_TRACE("%s: real = [%d, %d, %d, %d]", kTag, combined.left, combined.top, combined.right, combined.bottom);
    for (uint32_t i = 0; i < n; ++i)
        PHARNOX_TRACE("%s: %u = [%d, %d, %d, %d]", kTag, i, rects[i].left, rects[i].top, rects[i].right,
                      rects[i].bottom);
    // Same bracket as in bWriteRoi: off, regions, window, on.
    const bool levelRange = modelFlag(kFlagLevelRange);
    if (levelRange)
        bEnableLevelRange(0);
    bSetRoiN(rects, n, combined);
    if (levelRange) {
        bWriteLevelRange(kLevelRangeKeepMode, nullptr, nullptr, nullptr);
        bEnableLevelRange(1);
    }
    bEvtCallback(kEvtRoiWritten);
    return 0;
}

HRESULT CUsb::ReapplyRoi(uint32_t, uint32_t)
{
    // The application's getters and region setters use the rectangle from
    // other threads: copied under the geometry lock, written to the device
    // outside it. The region is in the device again, so it no longer counts
    // as changed; the requested region stays as set (it is what the frames'
    // size and the next start's window follow).
    CamRect current;
    {
        const std::unique_lock<std::mutex> geometry = lockGeometry();
        current = roiCurrent_;
    }
    const HRESULT hr = bWriteRoi(current);
    takeRoiChanged();
    return hr;
}

// The caller must provide room for all 17 entries; the array bound in the parameter is not
// enforced by the language.
HRESULT CUsb::GetDefaultTable(uint16_t table[kLevelRangePairs])
{
    if (table == nullptr)
        return E_POINTER;
    if (modelFlag(kFlagMono))
        std::memcpy(table, kMonoLevelRangeTable, sizeof kMonoLevelRangeTable);
    else
        std::memset(table, 0, sizeof(uint16_t) * kLevelRangePairs);
    return 0;
}

HRESULT CUsb::bEnableLevelRange(uint8_t on)
{
    PHARNOX_TRACE("%s: %d", "bEnableLevelRange", int(on));
    const RegPair pair{kRegLevelRangeOn, on};
    return bWriteRegBulk(sizeof pair, &pair);
}

// Entry i of the register table is paired with entry i of the values, so both must keep one order:
// 0 the mode, 1 to 8 the levels, 9 to 12 the window, 13 to 16 the auxiliary words.
HRESULT CUsb::bWriteLevelRange(int16_t mode, const CamRect* rect, const uint16_t* low, const uint16_t* high)
{
    uint16_t regs[kLevelRangePairs] = {};
    GetDefaultTable(regs);
    uint16_t values[kLevelRangePairs] = {};
    values[0] = uint16_t(mode);
    // Levels count only when both arrays are given, with four entries each; otherwise all eight
    // words stay 0.
    if (low != nullptr && high != nullptr) {
        // The mono table names one register four times for the low level and another four times
        // for the high one, so each group repeats a single value, taken from entry 3.
        if (modelFlag(kFlagMono)) {
            for (int i = 0; i < 4; ++i) {
                values[1 + i] = low[3];
                values[5 + i] = high[3];
            }
        } else {
            // Low and high alternate per channel: channel 2 fills entries 5 and 6.
            for (int c = 0; c < 4; ++c) {
                values[1 + 2 * c] = low[c];
                values[2 + 2 * c] = high[c];
            }
        }
    }

    CamRect r;
    if (rect != nullptr) {
        r = *rect;
    } else {
        // The lock covers only the copy and is released before anything is sent to the device.
        const std::unique_lock<std::mutex> geometry = lockGeometry();
        r = roiRequested_;
    }
    // An all-zero rectangle stands for the whole binned frame.
    if (r == CamRect{})
        r = {0, 0, int32_t(binnedWidth()), int32_t(binnedHeight())};
    const uint16_t step = GetLevelRangeStep(mode, &r, low);
    if (step > 1) {
        const int32_t s = step;
        // Left rounds up and right rounds down, so the window does not grow past the region: with
        // step 8, 5 to 103 becomes 8 to 96. Top and bottom are not aligned.
        r.left = (r.left + s - 1) / s * s;
        r.right = r.right / s * s;
    }
    // The device takes the origin and the size, not the far edges: left 8 and right 96 are sent as
    // 8 and 88.
    values[9] = uint16_t(r.left);
    values[10] = uint16_t(r.top);
    values[11] = uint16_t(r.right - r.left);
    values[12] = uint16_t(r.bottom - r.top);
    uint8_t aux[8] = {};
    GetLevelRangeAux(r, aux);
    // Each auxiliary word is read little-endian but sent high half first: bytes 78 56 34 12 (hex)
    // give 0x12345678, so entry 13 is 0x1234 and entry 14 is 0x5678.
    const uint32_t w0 = boost::endian::load_little_u32(aux);
    const uint32_t w1 = boost::endian::load_little_u32(aux + 4);
    values[13] = uint16_t(w0 >> 16);
    values[14] = uint16_t(w0);
    values[15] = uint16_t(w1 >> 16);
    values[16] = uint16_t(w1);

    RegPair pairs[kLevelRangePairs];
    for (uint32_t i = 0; i < kLevelRangePairs; ++i) {
        pairs[i] = {regs[i], values[i]};
        PHARNOX_LOG_VERBOSE("%s: arr[%u] = %04x, %hu", "bWriteLevelRange", i, regs[i], values[i]);
    }
    // All 17 pairs, 68 bytes, are handed over in one bulk write.
    return bWriteRegBulk(sizeof pairs, pairs);
}

}  // namespace pharnox
