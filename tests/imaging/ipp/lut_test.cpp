// The LUT primitive stand-in: nearest-level mapping, its own copy of the
// table, and the refusals that leave the image alone.
#include "imaging/ipp/lut.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "platform/aligned_buffer.h"

namespace pharnox::ipp {
namespace {

// Owns the memory a table object is built in. get() only views that memory, so its pointer should
// be fetched again after each make().
struct Spec {
    plat::AlignedBuffer buffer;
    LutSpec* get() { return reinterpret_cast<LutSpec*>(buffer.data()); }
};

// levels 0..n-1 (or the given ones), values from `values`, on `channels` channels.
Status make(Spec& spec, DataType type, int channels, const std::vector<int32_t>& values,
            const std::vector<int32_t>& levels, Size roi = {4, 2})
{
    const int n = int(levels.size());
    const int counts[4] = {n, n, n, n};
    int size = 0;
    // The size is asked for first, then the memory is allocated and the table built in place. A
    // refusal here returns before the buffer is touched.
    const Status s = lutGetSize(kLutNearest, type, channels, roi, counts, &size);
    if (s != kStsNoErr)
        return s;
    spec.buffer.allocate(size_t(size));
    // The fourth channel uses the levels as its values, so a sample equal to a level maps to
    // itself and that channel stays unchanged.
    const int32_t* v[4] = {values.data(), values.data(), values.data(), levels.data()};
    const int32_t* l[4] = {levels.data(), levels.data(), levels.data(), levels.data()};
    return lutInit(kLutNearest, type, channels, roi, v, l, counts, spec.get());
}

// n consecutive integers starting at from.
std::vector<int32_t> ramp(int n, int from = 0)
{
    std::vector<int32_t> r(static_cast<size_t>(n));
    std::iota(r.begin(), r.end(), from);
    return r;
}

TEST(LutPrimitiveTest, NearestLevelMapping)
{
    // 256 levels: the last interval ends at 255, which then passes unchanged;
    // 257 levels map 255 as well.
    std::vector<int32_t> values(257, 9);
    // One Spec serves all three tables, each make() replacing the one before.
    Spec spec;
    // n levels bound n - 1 intervals. With levels 0 to 255 the last is [254, 255), so 254 becomes
    // 9 and 255 lies outside.
    ASSERT_EQ(make(spec, kDataType8u, 1, values, ramp(256)), kStsNoErr);
    uint8_t img[8] = {0, 1, 128, 254, 255, 255, 3, 4};
    ASSERT_EQ(lutApplyC1IR(img, 4, Size{4, 2}, spec.get()), kStsNoErr);
    EXPECT_EQ(img[3], 9);
    EXPECT_EQ(img[4], 255);

    ASSERT_EQ(make(spec, kDataType8u, 1, values, ramp(257)), kStsNoErr);
    // Works on the output of the first pass, where img[4] is still 255. Level 256 now closes the
    // interval [255, 256), so it becomes 9.
    ASSERT_EQ(lutApplyC1IR(img, 4, Size{4, 2}, spec.get()), kStsNoErr);
    EXPECT_EQ(img[4], 9);

    // Coarse levels: [10, 20) -> 1, [20, 30) -> 2; below 10 and from 30 up unchanged.
    const std::vector<int32_t> coarse = {10, 20, 30};
    // The last value belongs to the closing level 30, which starts no interval, so the 0 is never
    // written.
    const std::vector<int32_t> coarseValues = {1, 2, 0};
    ASSERT_EQ(make(spec, kDataType16u, 1, coarseValues, coarse), kStsNoErr);
    uint16_t wide[8] = {9, 10, 19, 20, 29, 30, 65535, 0};
    ASSERT_EQ(lutApplyC1IR(wide, 8, Size{4, 2}, spec.get()), kStsNoErr);
    EXPECT_EQ(std::vector<uint16_t>(wide, wide + 8), (std::vector<uint16_t>{9, 1, 1, 2, 2, 30, 65535, 0}));
}

TEST(LutPrimitiveTest, FourChannelsAndOwnCopyOfTheTable)
{
    // Value i + 1 for level i, so a mapped sample rises by one. The levels reach 4096 so that 4095
    // is covered as well.
    std::vector<int32_t> values = ramp(4097, 1);
    Spec spec;
    ASSERT_EQ(make(spec, kDataType16u, 4, values, ramp(4097)), kStsNoErr);
    values.assign(values.size(), 0);  // the table object does not follow the caller's array
    uint16_t px[8] = {0, 1, 4095, 7, 100, 200, 300, 65535};
    ASSERT_EQ(lutApplyC4IR(px, 16, Size{2, 1}, spec.get()), kStsNoErr);
    // In each pixel three samples rise by one and the fourth keeps its value, 7 and 65535.
    EXPECT_EQ(std::vector<uint16_t>(px, px + 8), (std::vector<uint16_t>{1, 2, 4096, 7, 101, 201, 301, 65535}));
}

TEST(LutPrimitiveTest, RefusalsLeaveTheImage)
{
    Spec spec;
    const int counts[4] = {257, 257, 257, 257};
    // Starts at -1 to show that a refused request sets the size to 0.
    int size = -1;
    EXPECT_EQ(lutGetSize(kLutNearest, kDataType8u, 3, Size{0, 4}, counts, &size), kStsSizeErr);
    EXPECT_EQ(size, 0);
    // Two channels are refused; the tables here are made for 1, 3 or 4.
    EXPECT_EQ(lutGetSize(kLutNearest, kDataType8u, 2, Size{4, 4}, counts, &size), kStsBadArgErr);
    // 257 levels are the most an 8-bit table takes, enough to cover 0 to 255.
    const int tooMany[1] = {258};
    EXPECT_EQ(lutGetSize(kLutNearest, kDataType8u, 1, Size{4, 4}, tooMany, &size), kStsBadArgErr);
    // This refusal comes from lutInit, as lutGetSize is given only the counts and not the levels.
    EXPECT_EQ(make(spec, kDataType8u, 1, {1, 2, 3}, {0, 5, 5}), kStsBadArgErr);  // levels must rise

    // A valid table that maps every 8-bit sample to 0, so any write by a refused call would show
    // in the first sample.
    ASSERT_EQ(make(spec, kDataType8u, 3, std::vector<int32_t>(257, 0), ramp(257)), kStsNoErr);
    uint8_t img[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(lutApplyC4IR(img, 12, Size{3, 1}, spec.get()), kStsBadArgErr);  // channel count
    uint16_t wide[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(lutApplyC3IR(wide, 12, Size{2, 1}, spec.get()), kStsBadArgErr);  // data type
    // Two pixels of three bytes need a step of at least 6.
    EXPECT_EQ(lutApplyC3IR(img, 5, Size{2, 1}, spec.get()), kStsStepErr);
    EXPECT_EQ(img[0], 1);
    EXPECT_EQ(wide[0], 1);
}

}  // namespace
}  // namespace pharnox::ipp
