// The byte layout of a PresetRecord: where each device setting lies, the
// little-endian access to its fields, and the 192-byte image of the
// pipeline's settings block (PlParam) at bytes 256..447. Shared by the
// parameter object's preset code; nothing outside params/ uses it.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "params/preset.h"
#include "pipeline/pl_types.h"

namespace pharnox::preset_layout {

// Byte offsets inside a record (little-endian values).
inline constexpr size_t kBlock = 256;           // 192-byte image of PlParam
inline constexpr size_t kBlockSize = 192;
inline constexpr size_t kPixelFormat = 433;     // inside the block image's tail
inline constexpr size_t kMarker = 434;
inline constexpr size_t kSpeed = 448;
inline constexpr size_t kSkip = 449;
inline constexpr size_t kLightFrequency = 450;
inline constexpr size_t kFan = 451;
inline constexpr size_t kTecOn = 452;
inline constexpr size_t kBinning = 453;
inline constexpr size_t kBlackLevel = 454;      // u16
inline constexpr size_t kTecTarget = 456;       // i32
inline constexpr size_t kTriggerTime = 460;     // u32
inline constexpr size_t kVideoTime = 464;       // u32
inline constexpr size_t kAeMaxTime = 468;       // u32
inline constexpr size_t kAeMaxGain = 472;       // u32
inline constexpr size_t kPrecise = 476;         // u32
inline constexpr size_t kBandwidth = 480;
inline constexpr size_t kDenoise = 481;
inline constexpr size_t kHeat = 482;
inline constexpr size_t kModeBits = 483;
inline constexpr size_t kUsmStrength = 484;     // u16
inline constexpr size_t kUsmRadius = 486;
inline constexpr size_t kUsmThreshold = 487;
inline constexpr size_t kLevelRangeMode = 488;  // signed
inline constexpr size_t kLightSource = 489;
inline constexpr size_t kHighFullwell = 490;
inline constexpr size_t kHdrK = 492;            // u16
inline constexpr size_t kHdrB = 494;            // u16
inline constexpr size_t kHdrThreshold = 496;    // u16
inline constexpr size_t kOverclock = 498;
inline constexpr size_t kLowPower = 499;
inline constexpr size_t kReadoutMode = 500;
inline constexpr size_t kCds = 501;
inline constexpr size_t kTriggerCancel = 502;
inline constexpr size_t kBitRange = 503;
inline constexpr size_t kLowPowerTime = 504;    // u32
inline constexpr size_t kTaillightOff = 508;
inline constexpr size_t kLane = 509;
inline constexpr size_t kVoltageBias = 510;     // u16
inline constexpr size_t kAntiBlooming = 512;

inline constexpr uint8_t kFormatMarker = 70;    // 'F': byte 433 holds the pixel format
inline constexpr uint8_t kModeGlobalReset = 0x01;
inline constexpr uint8_t kModeBlacklevelAuto = 0x02;

// Offsets inside the block image. Bytes 177 and 178 of the image are the
// record's pixel format and format marker, so no field covers them; the
// pseudo-colour selector is kept as one signed byte for that reason.
inline constexpr size_t kBlockHz50 = 112;
inline constexpr size_t kBlockFlags = 116;
inline constexpr size_t kBlockPseudoEnable = 176;

static_assert(kBlock + kBlockPseudoEnable + 1 == kPixelFormat);
static_assert(kBlock + kBlockSize == kSpeed);

template <typename T> T loadLe(const uint8_t* p)
{
    if constexpr (std::is_floating_point_v<T>) {
        return std::bit_cast<T>(loadLe<uint64_t>(p));
    } else {
        using U = std::make_unsigned_t<T>;
        U v = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            v = U(v | (U(p[i]) << (8 * i)));
        return T(v);
    }
}

template <typename T> void storeLe(uint8_t* p, T value)
{
    if constexpr (std::is_floating_point_v<T>) {
        storeLe(p, std::bit_cast<uint64_t>(value));
    } else {
        using U = std::make_unsigned_t<T>;
        const U v = U(value);
        for (size_t i = 0; i < sizeof(T); ++i)
            p[i] = uint8_t(v >> (8 * i));
    }
}

template <typename T> T field(const PresetRecord& r, size_t offset)
{
    return loadLe<T>(r.bytes + offset);
}

template <typename T> void setField(PresetRecord& r, size_t offset, T value)
{
    storeLe(r.bytes + offset, value);
}

// Calls fn(offset, member) for every field of the block image but the
// pseudo-colour selector, in image order; one list serves both directions.
template <typename Param, typename Fn> void forEachBlockField(Param& p, Fn&& fn)
{
    fn(0, p.LutFlags);
    fn(1, p.AeTarget);
    fn(2, p.AeGain);
    fn(4, p.AeEnable);
    fn(8, p.ExpoTime);
    fn(12, p.Hue);
    fn(16, p.Saturation);
    fn(20, p.Brightness);
    fn(24, p.Contrast);
    fn(28, p.Gamma);
    fn(32, p.MonochromeEnable);
    fn(33, p.AePercent);
    fn(34, p.VideoDemosaic);
    fn(35, p.StillDemosaic);
    fn(36, p.MirrorDirection);
    fn(37, p.AntiShutter);
    fn(38, p.DefectT1);
    fn(39, p.DefectT2);
    fn(40, p.WhiteBalanceTemp);
    fn(44, p.WhiteBalanceTint);
    fn(48, p.LevelLow);
    fn(52, p.LevelHigh);
    fn(56, p.AERect);
    fn(72, p.AWBRect);
    fn(88, p.VignetEnable);
    fn(90, p.ExpoTimeDamp);
    fn(92, p.Overexposure);
    fn(96, p.VignetAmount);
    fn(104, p.VignetMidPoint);
    fn(kBlockHz50, p.HZ50);
    fn(114, p.ExpoGainDamp);
    fn(kBlockFlags, p.PlFlags);
    fn(120, p.ABBRect);
    fn(136, p.BlackLevel);
    fn(144, p.AePolicy);
    fn(152, p.AeThreshold);
    fn(156, p.AeThldTrigger);
    fn(168, p.PseudoStart);
    fn(172, p.PseudoEnd);
    fn(180, p.AwbContinuous);
}

template <typename T> struct IsStdArray : std::false_type {};
template <typename T, size_t N> struct IsStdArray<std::array<T, N>> : std::true_type {};

// Moves one field of the image at base + offset: out of the block into the
// image when Write is set, else from the image into the block.
template <bool Write> struct BlockCopy {
    std::conditional_t<Write, uint8_t*, const uint8_t*> base;
    template <typename T> void operator()(size_t offset, T& v) const
    {
        if constexpr (std::is_same_v<std::remove_const_t<T>, PlRect>) {
            (*this)(offset, v.left);
            (*this)(offset + 4, v.top);
            (*this)(offset + 8, v.right);
            (*this)(offset + 12, v.bottom);
        } else if constexpr (IsStdArray<std::remove_const_t<T>>::value) {
            for (size_t i = 0; i < v.size(); ++i)
                (*this)(offset + i * sizeof(v[0]), v[i]);
        } else if constexpr (Write) {
            storeLe(base + offset, v);
        } else {
            v = loadLe<T>(base + offset);
        }
    }
};

// Writes the block image; the record's bytes 433 and 434 stay as they are.
inline void writeBlock(PresetRecord& r, const PlParam& p)
{
    uint8_t* image = r.bytes + kBlock;
    forEachBlockField(p, BlockCopy<true>{image});
    image[kBlockPseudoEnable] = uint8_t(int8_t(std::clamp<int32_t>(p.PseudoEnable, INT8_MIN, INT8_MAX)));
}

inline PlParam readBlock(const PresetRecord& r)
{
    PlParam p;
    const uint8_t* image = r.bytes + kBlock;
    forEachBlockField(p, BlockCopy<false>{image});
    p.PseudoEnable = int8_t(image[kBlockPseudoEnable]);
    return p;
}

}  // namespace pharnox::preset_layout
