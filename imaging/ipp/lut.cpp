// Lookup-table stand-in: the table object is a small header followed by one
// dense table per channel over the whole sample range (256 or 65,536
// entries), so applying it is one load per sample.
#include "imaging/ipp/lut.h"

#include <cstddef>
#include <cstring>

#include "imaging/lut_rows.h"

namespace pharnox::ipp {

// Builds and applies lookup tables that live in one block allocated by the caller. lutGetSize
// gives the block's size, lutInit expands each channel's levels and values into a dense table
// behind the header, and the apply entries check the header against their own sample type and
// channel count before replacing samples in place. A table covers every value its sample type can
// hold, so lookups need no range check. Applying only reads the block, so it can be shared between
// calls on different images.
struct LutSpec {
    uint32_t magic;
    int32_t dataType;
    int32_t channels;
    Size roi;
    // Dense tables follow at kTablesOffset, channel after channel.
};

namespace {

constexpr uint32_t kSpecMagic = 0x4C555453;  // "STUL"
// lutGetSize and tablesOf both rely on this offset. It is even, so 16-bit tables are aligned
// whenever the block is, and the header may grow up to it without moving them.
constexpr std::size_t kTablesOffset = 64;
static_assert(sizeof(LutSpec) <= kTablesOffset);

// Anything other than the 8-bit type counts as 16-bit here, so the type has to be validated first.
std::size_t rangeOf(DataType type)
{
    return type == kDataType8u ? 256 : 65536;
}

bool validType(DataType type)
{
    return type == kDataType8u || type == kDataType16u;
}

bool validChannels(int channels)
{
    return channels == 1 || channels == 3 || channels == 4;
}

// The result is typed, so offsets added to it count entries and not bytes.
template <typename T> T* tablesOf(LutSpec* spec)
{
    return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(spec) + kTablesOffset);
}
template <typename T> const T* tablesOf(const LutSpec* spec)
{
    return reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(spec) + kTablesOffset);
}

// n levels bound n - 1 intervals, and only that many values are read. Levels 0, 128, 256 with
// values 0, 255 send samples 0 to 127 to 0 and samples 128 to 255 to 255.
template <typename T>
void fillTable(T* table, const int32_t* values, const int32_t* levels, int n)
{
    constexpr std::size_t kRange = sizeof(T) == 1 ? 256 : 65536;
    // Starting from the identity is what lets samples outside every interval pass through
    // unchanged.
    for (std::size_t v = 0; v < kRange; ++v)
        table[v] = T(v);
    // Interval k covers [levels[k], levels[k + 1]); values outside the sample
    // range are left out, and what falls outside every interval keeps its value.
    for (int k = 0; k + 1 < n; ++k) {
        const int64_t lo = levels[k] < 0 ? 0 : levels[k];
        // The upper level is exclusive, so reaching sample 255 takes a level of 256. An interval
        // wholly outside the range ends up with lo at or above hi and writes nothing.
        const int64_t hi = levels[k + 1] > int64_t(kRange) ? int64_t(kRange) : levels[k + 1];
        for (int64_t v = lo; v < hi; ++v)
            table[v] = T(values[k]);
    }
}

template <typename T, int kChannels> Status apply(T* srcDst, int step, Size roi, const LutSpec* spec)
{
    if (!srcDst || !spec)
        return kStsNullPtrErr;
    if (roi.width < 1 || roi.height < 1)
        return kStsSizeErr;
    const DataType type = sizeof(T) == 1 ? kDataType8u : kDataType16u;
    // The tables are read as T with a fixed channel count, so a set-up made for another type or
    // count would be indexed wrongly, possibly past its end.
    if (spec->magic != kSpecMagic || spec->dataType != type || spec->channels != kChannels)
        return kStsBadArgErr;
    // Only top-down images are accepted here. The row size is computed in size_t, so a large width
    // does not overflow an int.
    if (step < 0 || std::size_t(step) < std::size_t(roi.width) * kChannels * sizeof(T))
        return kStsStepErr;

    constexpr std::size_t kRange = sizeof(T) == 1 ? 256 : 65536;
    const T* t = tablesOf<T>(spec);
    if constexpr (sizeof(T) == 1 && kChannels != 4) {
        const uint8_t* const tables[3] = {t, t + kRange, t + 2 * kRange};
        // When the row helper returns false, the loop below processes the image from its first
        // row, so a refused call must have left the samples unchanged.
        if (applyLutRows8(tables, kChannels, roi.width, roi.height, srcDst, std::size_t(step)))
            return kStsNoErr;
    }
    for (int y = 0; y < roi.height; ++y) {
        T* p = reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(srcDst) + std::ptrdiff_t(y) * step);
        if constexpr (kChannels == 1) {
            for (int x = 0; x < roi.width; ++x)
                p[x] = t[p[x]];
        } else {
            for (int x = 0; x < roi.width; ++x, p += kChannels) {
                p[0] = t[p[0]];
                p[1] = t[kRange + p[1]];
                // Each channel's table starts a full range after the previous one: a third-channel
                // value of 5 reads entry 517 for 8-bit samples and 131077 for 16-bit.
                p[2] = t[2 * kRange + p[2]];
                if constexpr (kChannels == 4)
                    p[3] = t[3 * kRange + p[3]];
            }
        }
    }
    return kStsNoErr;
}

}  // namespace

Status lutGetSize(LutInterpolation interpolation, DataType dataType, int channels, Size roi, const int* nLevels,
                  int* specSize)
{
    if (!specSize || !nLevels)
        return kStsNullPtrErr;
    *specSize = 0;
    if (interpolation != kLutNearest || !validType(dataType) || !validChannels(channels))
        return kStsBadArgErr;
    if (roi.width < 1 || roi.height < 1)
        return kStsSizeErr;
    const int range = int(rangeOf(dataType));
    // Two levels make the smallest interval, and range + 1 levels are enough to give each sample
    // value its own: 257 for 8-bit.
    for (int c = 0; c < channels; ++c)
        if (nLevels[c] < 2 || nLevels[c] > range + 1)
            return kStsBadArgErr;
    // Three 8-bit channels take 64 + 3 x 256 = 832 bytes; four 16-bit channels take 64 + 4 x
    // 131072 = 524352.
    const std::size_t sampleBytes = dataType == kDataType8u ? 1 : 2;
    *specSize = int(kTablesOffset + std::size_t(channels) * rangeOf(dataType) * sampleBytes);
    return kStsNoErr;
}

Status lutInit(LutInterpolation interpolation, DataType dataType, int channels, Size roi,
               const int32_t* const* values, const int32_t* const* levels, const int* nLevels, LutSpec* spec)
{
    int size = 0;
    // Running the size query again applies the same checks to the shape and the level counts,
    // which makes the loops over nLevels below valid.
    const Status sizeStatus = lutGetSize(interpolation, dataType, channels, roi, nLevels, &size);
    if (sizeStatus != kStsNoErr)
        return sizeStatus;
    if (!values || !levels || !spec)
        return kStsNullPtrErr;
    // All channels are checked before the block is touched, so a failure leaves an earlier set-up
    // usable.
    for (int c = 0; c < channels; ++c) {
        if (!values[c] || !levels[c])
            return kStsNullPtrErr;
        // Levels must rise strictly, which keeps the intervals from being empty or overlapping, so
        // the order of filling does not matter.
        for (int k = 0; k + 1 < nLevels[c]; ++k)
            if (levels[c][k] >= levels[c][k + 1])
                return kStsBadArgErr;
    }
    // Clears the header and the gap up to the tables, so those bytes do not depend on what the
    // block held before.
    std::memset(spec, 0, kTablesOffset);
    spec->magic = kSpecMagic;
    spec->dataType = dataType;
    spec->channels = channels;
    spec->roi = roi;
    const std::size_t range = rangeOf(dataType);
    for (int c = 0; c < channels; ++c) {
        if (dataType == kDataType8u)
            fillTable(tablesOf<uint8_t>(spec) + std::size_t(c) * range, values[c], levels[c], nLevels[c]);
        else
            fillTable(tablesOf<uint16_t>(spec) + std::size_t(c) * range, values[c], levels[c], nLevels[c]);
    }
    return kStsNoErr;
}

// This and the entries below fix the sample type and channel count at compile time; a set-up built
// for a different pair gives kStsBadArgErr.
Status lutApplyC1IR(uint8_t* srcDst, int step, Size roi, const LutSpec* spec)
{
    return apply<uint8_t, 1>(srcDst, step, roi, spec);
}
Status lutApplyC3IR(uint8_t* srcDst, int step, Size roi, const LutSpec* spec)
{
    return apply<uint8_t, 3>(srcDst, step, roi, spec);
}
Status lutApplyC4IR(uint8_t* srcDst, int step, Size roi, const LutSpec* spec)
{
    return apply<uint8_t, 4>(srcDst, step, roi, spec);
}
Status lutApplyC1IR(uint16_t* srcDst, int step, Size roi, const LutSpec* spec)
{
    return apply<uint16_t, 1>(srcDst, step, roi, spec);
}
Status lutApplyC3IR(uint16_t* srcDst, int step, Size roi, const LutSpec* spec)
{
    return apply<uint16_t, 3>(srcDst, step, roi, spec);
}
Status lutApplyC4IR(uint16_t* srcDst, int step, Size roi, const LutSpec* spec)
{
    return apply<uint16_t, 4>(srcDst, step, roi, spec);
}

}  // namespace pharnox::ipp
