// The stream channel's datagrams and the frame trailer: start packet bytes,
// lost requests, the length rule that separates image and trailer, and the
// decoding of trailer fields from the end of a frame.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "camera/frame_node.h"
#include "netcam/frame_trailer.h"
#include "netcam/wire/gvsp.h"

namespace pharnox::net {
namespace {

// Copies through memcpy, so p needs no alignment, but four bytes must be readable there. The value
// comes out in the host's byte order.
uint32_t u32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

TEST(StreamWire, MtuCodeByPayloadSize)
{
    // The sizes sit in pairs on both sides of each threshold, such as 8832 and 8831. The codes
    // don't fall or rise with size: 8000 to 8799 gives 0, between the ranges for 3 and 4.
    const struct {
        uint32_t dsize;
        uint8_t code;
    } cases[] = {{9000, 5}, {8832, 5}, {8831, 3}, {8800, 3}, {8799, 0}, {8000, 0}, {7999, 4}, {6400, 4},
                 {6399, 2}, {4000, 2}, {3999, 6}, {3968, 6}, {3967, 1}, {1408, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(mtuCode(c.dsize), c.code) << c.dsize;
}

TEST(StreamWire, StartPacketCarriesGeometryRegionsAndPorts)
{
    const CamRect extra[] = {{0, 0, 64, 32}, {128, 0, 192, 32}};
    const uint16_t ports[] = {0x1234, 0x2345, 0x3456};
    StartFields f;
    f.sid = 7;
    f.resolution = 1;
    f.wide = true;
    f.mtu = mtuCode(8832);
    f.format = 2;
    f.roi = {16, 8, 656, 488};
    f.extra = extra;
    f.ports = ports;
    const std::vector<uint8_t> p = encodeStart(f);
    // Values go low byte first. The main region is sent as origin and size: 656 - 16 = 640 is
    // 0x80, 2 and 488 - 8 = 480 is 0xE0, 1. The extra regions keep their four edges, and the ports
    // come last.
    const std::vector<uint8_t> want = {'Q', 'J', 7, 'S', 1, 1, 5, 2, 16, 0, 8, 0, 0x80, 2, 0xE0, 1, 0, 2,
                                       0,   0,   0, 0,   64, 0, 32, 0, 128, 0, 0, 0, 192, 0, 32, 0,
                                       0x34, 0x12, 0x45, 0x23, 0x56, 0x34};
    EXPECT_EQ(p, want);
}

TEST(StreamWire, StartPacketRefusesRegionsBeyondItsBuffer)
{
    // 185 rectangles fill 1498 bytes; with the three ports 184 is the most.
    const uint16_t ports[] = {1, 2, 3};
    // Eighteen bytes come before the rectangles, each rectangle takes 8 and each port 2. So 184
    // with ports need 18 + 1472 + 6 = 1496 bytes and fit, while 185 with ports need 1504 and are
    // refused with an empty packet.
    for (const auto& [count, withPorts, fits] :
         {std::tuple{185u, false, true}, {186u, false, false}, {184u, true, true}, {185u, true, false}}) {
        std::vector<CamRect> rects(count, CamRect{0, 0, 16, 16});
        StartFields f;
        f.extra = rects;
        if (withPorts)
            f.ports = ports;
        EXPECT_EQ(!encodeStart(f).empty(), fits) << count << " " << withPorts;
    }
}

TEST(StreamWire, LostRequestForms)
{
    const auto single = encodeLost(3, 42, 5, 9);
    EXPECT_EQ(single[3], 'L');
    EXPECT_EQ(u32(&single[4]), 42u);
    EXPECT_EQ(u32(&single[8]), 5u);
    EXPECT_EQ(u32(&single[12]), 9u);

    const LostRun runs[] = {{1, 2}, {10, 20}};
    const auto range = encodeLostRange(3, 42, runs);
    EXPECT_EQ(u32(&range[4]), 42u);
    EXPECT_EQ(u32(&range[8]), 1u);
    EXPECT_EQ(u32(&range[12]), 2u);
    EXPECT_EQ(u32(&range[16]), 10u);
    EXPECT_EQ(u32(&range[20]), 20u);
    // Run i takes the eight bytes from 8 + 8 * i, so two runs end at byte 24. Every later word
    // must be all ones, which keeps unused slots distinct from a run starting at 0.
    for (size_t at = 24; at < kLostRangeBytes; at += 4)
        EXPECT_EQ(u32(&range[at]), 0xFFFFFFFFu) << at;
}

TEST(FrameTrailer, LengthRuleSeparatesImageAndTrailer)
{
    constexpr uint32_t kImage = 640 * 480;
    const struct {
        int64_t received;   // relative to the image
        uint32_t trailer;   // 0 with result 0: refused
        bool accepted;
    } cases[] = {{64, 64, true}, {100, 100, true}, {0, 0, true}, {8192, 8192, true}, {8193, 0, false}, {-1, 0, false}};
    for (const auto& c : cases) {
        // Preset to a value no case expects, so an accepted length that leaves the trailer size
        // unwritten fails, even where the right size is 0.
        uint32_t trailer = 12345;
        // The sum is made in signed 64 bits so that the -1 case becomes 307199, one byte short of
        // the image.
        const uint32_t received = uint32_t(int64_t(kImage) + c.received);
        const uint32_t got = fix_extrabytes(kImage, received, &trailer);
        EXPECT_EQ(got, c.accepted ? received : 0u) << c.received;
        if (c.accepted) {
            EXPECT_EQ(trailer, c.trailer) << c.received;
        }
    }
}

class ParseTrailerTest : public ::testing::Test {
protected:
    // A frame of 100 image bytes and a 64-byte trailer.
    std::vector<uint8_t> frame = std::vector<uint8_t>(164, 0);
    FrameInfo info{};
    // fromEnd is the distance from the frame's end to the value's first byte, as in the field
    // tables. It must be at least n, or the copy runs past the frame.
    void put(uint32_t fromEnd, const void* v, size_t n) { std::memcpy(frame.data() + frame.size() - fromEnd, v, n); }
};

TEST_F(ParseTrailerTest, SequenceFromTheLastBytesAndTimeStampByClock)
{
    const uint32_t seq = 77;
    const uint64_t counter = 5000000;
    put(4, &seq, 4);
    put(12, &counter, 8);
    // Each entry is a field id and its distance from the end. The counter is divided by the last
    // argument: 5000000 / 1000.0 = 5000.
    const GFrameField fields[] = {{0, 4}, {1, 12}};
    ParseTrailer(info, fields, frame.data(), uint32_t(frame.size()), 64, 1000.0);
    EXPECT_EQ(info.seq, 77u);
    EXPECT_EQ(info.ts, 5000u);
    EXPECT_EQ(info.flag, kFrameInfoSeq | kFrameInfoTimestamp);
}

TEST_F(ParseTrailerTest, FieldsOutsideTheTrailerAreSkipped)
{
    std::memset(frame.data(), 0xAB, frame.size());
    // Offsets past this frame's trailer, narrower than the value, or not
    // positive: nothing read, no flag.
    const GFrameField fields[] = {{0, 65}, {0, 3}, {7, 4}, {2, -4}, {6, 0}, {13, 40}};
    ParseTrailer(info, fields, frame.data(), uint32_t(frame.size()), 64, 1.0);
    EXPECT_EQ(info.flag, 0u);
    EXPECT_EQ(info.seq, 0u);
    EXPECT_EQ(info.fv, 0u);
}

TEST_F(ParseTrailerTest, EachFieldLandsWithItsFlag)
{
    std::vector<GFrameField> fields;
    for (uint16_t id = 0; id <= 12; ++id)
        fields.push_back({id, int16_t(64 - 4 * id)});
    // Fields start 4 bytes apart, so the eight-byte values of ids 1, 7 and 11 overlap their
    // successors. Ascending order lets each successor overwrite the zero upper half; descending
    // order would wipe it out. The overlapped values themselves are not checked below.
    for (uint16_t id = 0; id <= 12; ++id) {
        const uint64_t v = 0x0100 + id;
        put(64 - 4 * id, &v, id == 1 || id == 7 || id == 11 ? 8 : (id == 3 || id == 4 ? 2 : 4));
    }
    ParseTrailer(info, fields, frame.data(), uint32_t(frame.size()), 64, 1.0);
    EXPECT_EQ(info.seq, 0x100u);
    EXPECT_EQ(info.expotime, 0x102u);
    EXPECT_EQ(info.expogain, 0x103u);
    EXPECT_EQ(info.value34, 0x104);
    EXPECT_EQ(info.value24, 0x105);
    EXPECT_EQ(info.lum, 0x106u);
    EXPECT_EQ(info.priv[0], 0x108);
    EXPECT_EQ(info.priv[1], 0x109);
    EXPECT_EQ(info.value68, 0x10C);
    EXPECT_EQ(info.flag, kFrameInfoSeq | kFrameInfoTimestamp | kFrameInfoExpoTime | kFrameInfoGain |
                             kFrameInfoValue34 | kFrameInfoValue24 | kFrameInfoLum | kFrameInfoValues56);
}

TEST_F(ParseTrailerTest, TimeStampQuotientSaturates)
{
    const uint64_t big = UINT64_MAX;
    put(8, &big, 8);
    const GFrameField fields[] = {{1, 8}};
    ParseTrailer(info, fields, frame.data(), uint32_t(frame.size()), 64, 0.5);
    EXPECT_EQ(info.ts, UINT64_MAX);
    // info is cleared first so the saturated result can't carry over. As a double, UINT64_MAX
    // rounds up to 2^64, hence the + 1 after the integer division.
    ParseTrailer(info = {}, fields, frame.data(), uint32_t(frame.size()), 64, 2.0);
    EXPECT_EQ(info.ts, UINT64_MAX / 2 + 1);   // 2^63: converted exactly
}

}  // namespace
}  // namespace pharnox::net
