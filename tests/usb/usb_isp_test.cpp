// The camera-side processor, device settings, region writes and level range
// end to end: the plain register values the simulated camera receives.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "usb/sim_cusb_fixture.h"

namespace pharnox {
namespace {

using testing::SimCUsbTest;
using Writes = std::vector<std::pair<uint16_t, uint16_t>>;

// Calls the processor and device setters of a CUsb and compares what reaches the simulated camera,
// either as decoded register writes from boardWrites() or as raw requests picked by code. Writes
// are compared in order, so a setter that swaps two registers fails even when the values are
// right. The log grows with each call, which is why tests clear it between steps. The constants
// are bit positions for bit(); position 41 needs the 64-bit flag word.
constexpr unsigned kFlagEvenRoi = 3;
constexpr unsigned kFlagMono = 4;
constexpr unsigned kFlagLevelRange = 41;

class UsbIsp : public SimCUsbTest {};

TEST_F(UsbIsp, ColourMatrixCoefficientsAreScaledBy1023TowardZero)
{
    open(testing::kNewDevice);
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(cam_->bIspSetMatrix(identity), 0);
    Writes expected;
    // The nine registers lie 0x200 apart, from 0x6000 to 0x7000, and k = 0, 4 and 8 are the
    // diagonal of the matrix.
    for (int k = 0; k < 9; ++k)
        expected.emplace_back(uint16_t(0x6000 + 0x200 * k), (k % 4 == 0) ? 1023 : 0);
    EXPECT_EQ(boardWrites(), expected);

    camera_->clearLog();
    // -0.5 gives -511.5, sent as -511; a coefficient beyond 16 bits is held
    // at the edge instead of being converted out of range.
    const double odd[9] = {-0.5, 0.9999, 1e9, -1e9, 0, 0, 0, 0, 0};
    EXPECT_EQ(cam_->bIspSetMatrix(odd), 0);
    const Writes got = boardWrites();
    ASSERT_EQ(got.size(), 9u);
    // The log holds unsigned words, so -511 appears as 0xFE01 and is cast back. The next value
    // shows truncation: 0.9999 * 1023 is 1022.9 and goes out as 1022.
    EXPECT_EQ(int16_t(got[0].second), -511);
    EXPECT_EQ(int16_t(got[1].second), 1022);
    EXPECT_EQ(int16_t(got[2].second), 32767);
    EXPECT_EQ(int16_t(got[3].second), -32768);
}

TEST_F(UsbIsp, GammaTablesGoOutInBlocksOf1024Entries)
{
    open(testing::kNewDevice);
    struct Case {
        uint8_t depth;
        std::vector<uint16_t> indexes;
    };
    std::vector<uint16_t> deep;
    for (uint16_t i = 0; i < 64; ++i)
        deep.push_back(uint16_t(0x2200 + i));
    // A block's index depends on the depth. Depth 12 has 4096 entries in 4 blocks with indexes
    // 0x200 apart, while depth 16 has 65536 entries in 64 blocks with consecutive indexes 0x2200
    // to 0x223F.
    const Case cases[] = {{8, {0x2200}}, {12, {0x2200, 0x2400, 0x2600, 0x2800}}, {16, deep}};
    for (const Case& c : cases) {
        camera_->clearLog();
        // Exactly 2^depth entries on the heap, so a read past the table is
        // caught by the address sanitizer.
        std::vector<uint16_t> table(size_t(1) << c.depth);
        // At depth 8 the values run from 1 to 766, never 0, so real entries cannot be mistaken for
        // the 768 zeros that fill the block.
        for (size_t i = 0; i < table.size(); ++i)
            table[i] = uint16_t(i * 3 + 1);
        EXPECT_EQ(cam_->bIspSetGamma(table.data(), c.depth), 0);
        const auto sent = requestsOf(0xD9);
        ASSERT_EQ(sent.size(), c.indexes.size()) << int(c.depth);
        for (size_t r = 0; r < sent.size(); ++r) {
            EXPECT_EQ(sent[r].setup.index, c.indexes[r]);
            EXPECT_EQ(sent[r].setup.value, 0);
            ASSERT_EQ(sent[r].outData.size(), 2048u);
            // Entries of the table, then zeros where a short table ends.
            for (size_t e = 0; e < 1024; ++e) {
                const size_t i = r * 1024 + e;
                // Entries travel low byte first, two bytes each, which makes 2048 bytes a block.
                const uint16_t v = uint16_t(sent[r].outData[2 * e] | sent[r].outData[2 * e + 1] << 8);
                ASSERT_EQ(v, i < table.size() ? table[i] : 0) << int(c.depth) << " " << i;
            }
        }
    }
    EXPECT_EQ(cam_->bIspSetGamma(nullptr, 8), E_POINTER);
    // Four entries are enough only because the depth is refused before the table is read.
    std::vector<uint16_t> table(4);
    EXPECT_EQ(cam_->bIspSetGamma(table.data(), 17), E_INVALIDARG);
}

TEST_F(UsbIsp, WhiteBalanceAndStatisticsWindows)
{
    open(testing::kNewDevice);
    // The third gain does not fit a register; only its low 16 bits, 0x2345, go out.
    const int32_t gains[3] = {256, 300, 0x12345};
    EXPECT_EQ(cam_->bIspSetWB(gains), 0);
    EXPECT_EQ(boardWrites(), (Writes{{0xD400, 256}, {0xD600, 300}, {0xD800, 0x2345}}));

    // Up to protocol level 50 the windows are keyed single writes.
    camera_->clearLog();
    cam_->setProtocolLevel(50);
    // The first pair of arguments is divided by 4 and the second is sent as given: 40 and 400
    // become 10 and 100, while 10 and 300 stay. The writes alternate between the pairs.
    EXPECT_EQ(cam_->bIspSetAERect(40, 400, 10, 300), 0);
    EXPECT_EQ(boardWrites(), (Writes{{0x7200, 10}, {0x7400, 10}, {0x7600, 100}, {0x7800, 300}}));
    EXPECT_TRUE(requestsOf(0xDA).empty());

    // Later levels send them as one bulk request of 16 bytes.
    camera_->clearLog();
    cam_->setProtocolLevel(51);
    // Four register and value pairs of 4 bytes make the 16 bytes. The simulated camera unpacks
    // them into its register log, so boardWrites() sees them just like single writes.
    EXPECT_EQ(cam_->bIspSetAWBRect(8, 16, 2, 4), 0);
    ASSERT_EQ(requestsOf(0xDA).size(), 1u);
    EXPECT_EQ(requestsOf(0xDA)[0].setup.length, 16);
    EXPECT_EQ(boardWrites(), (Writes{{0x3200, 2}, {0x3400, 2}, {0x3600, 4}, {0x3800, 4}}));
}

TEST_F(UsbIsp, PauseNeedsANewStartDevice)
{
    open(testing::kOldDevice);
    // S_FALSE is a success code, so a caller that checks only for failure will not notice that
    // nothing was paused.
    EXPECT_EQ(cam_->bPause(1), S_FALSE);
    EXPECT_TRUE(requestsOf(0x89).empty());
}

TEST_F(UsbIsp, PauseAndFlushOnANewDevice)
{
    open(testing::kNewDevice);
    EXPECT_EQ(cam_->bPause(1), 0);
    ASSERT_EQ(requestsOf(0x89).size(), 1u);
    EXPECT_EQ(requestsOf(0x89)[0].setup.value, 1);
    EXPECT_EQ(requestsOf(0x89)[0].setup.index, 1);

    camera_->clearLog();
    EXPECT_EQ(cam_->bFlush(), 0);
    // The flush raises 0xB200 and lowers it again, with one 0x2A request besides; leaving out the
    // second write would leave the register at 1.
    EXPECT_EQ(boardWrites(), (Writes{{0xB200, 1}, {0xB200, 0}}));
    EXPECT_EQ(requestsOf(0x2A).size(), 1u);

    // A failing flush request still ends the pulse, and its failure counts.
    camera_->clearLog();
    // The fault has to hit twice, because the request layer repeats a failed transfer once and a
    // single stall would be hidden by the retry.
    camera_->addControlFault({0x2A, sim::ControlFault::Kind::Stall, 0, 2});
    // This is the HRESULT form of Win32 error 31, ERROR_GEN_FAILURE.
    EXPECT_EQ(cam_->bFlush(), HRESULT(0x8007001F));
    EXPECT_EQ(boardWrites(), (Writes{{0xB200, 1}, {0xB200, 0}}));
}

TEST_F(UsbIsp, DeviceSettingRegisters)
{
    open(testing::kNewDevice);
    struct Case {
        const char* what;
        std::function<HRESULT(CUsb&)> call;
        Writes writes;
    };
    // Several rows pin a conversion. Sequencer number 4 is sent as 3, counting from 0; the offset
    // -3 becomes 0xFFFD in two's complement; the times are split into 16-bit halves, 0x12345 into
    // 1 and 0x2345. The halves of the first time go out high then low, those of the second low
    // then high. A dynamic defect setting of 0, 0 is a switch-off and writes one register, while
    // any other pair here writes three.
    const Case cases[] = {
        {"ispen", [](CUsb& c) { return c.bIspEn(true); }, {{0xF200, 1}}},
        {"matrix on", [](CUsb& c) { return c.IspEnMatrix(); }, {{0xF800, 1}}},
        {"wb on", [](CUsb& c) { return c.IspEnWB(); }, {{0xFC00, 1}}},
        {"realtime", [](CUsb& c) { return c.bSetRealTime(2); }, {{0xB000, 2}}},
        {"pattern", [](CUsb& c) { return c.bSetTestPattern(3); }, {{0x1C00, 3}}},
        {"hdr threshold", [](CUsb& c) { return c.bSetHdrThreshold(900); }, {{0x1F0E, 900}}},
        {"hdr kb", [](CUsb& c) { return c.bSetHdrKb(100, -3); }, {{0x1F0C, 128}, {0x1F0D, 0xFFFD}}},
        {"readout", [](CUsb& c) { return c.bSetReadoutMode(2); }, {{0x2F03, 2}}},
        {"sequencer", [](CUsb& c) { return c.bSetSequencerNumber(4); }, {{0xEC51, 3}}},
        {"defect off", [](CUsb& c) { return c.bSetDynamicDefect(0, 0); }, {{0x6100, 0}}},
        {"defect 0 5", [](CUsb& c) { return c.bSetDynamicDefect(0, 5); }, {{0x6100, 1}, {0x6300, 0}, {0x6500, 5}}},
        {"defect 3 7", [](CUsb& c) { return c.bSetDynamicDefect(3, 7); }, {{0x6100, 1}, {0x6300, 3333}, {0x6500, 7}}},
        {"reload video", [](CUsb& c) { return c.bReload(); }, {{0xB400, 0}}},
        {"ae mode", [](CUsb& c) { return c.bSetAEMode(1); }, {{0x5B01, 1}}},
        {"ae time", [](CUsb& c) { return c.bSetAETime(0x12345, 0x6789A); },
         {{0x5B09, 1}, {0x5B08, 0x2345}, {0x5B0B, 0x789A}, {0x5B0C, 6}}},
        {"ae gain", [](CUsb& c) { return c.bSetAEGain(100, 500); }, {{0x5B0E, 100}, {0x5B10, 500}}},
        {"ae damp", [](CUsb& c) { return c.bSetAEDamp(3, 4); }, {{0x5B16, 3}, {0x5B17, 4}}},
        {"hz 1", [](CUsb& c) { return c.bSetHZ(1); }, {{0x5B06, 1}, {0x5B07, 0}}},
        {"hz 0", [](CUsb& c) { return c.bSetHZ(0); }, {{0x5B06, 0}, {0x5B07, 1}}},
    };
    for (const Case& c : cases) {
        // The same camera serves every row, so the log must be emptied or the earlier rows' writes
        // would be compared too.
        camera_->clearLog();
        EXPECT_EQ(c.call(*cam_), 0) << c.what;
        EXPECT_EQ(boardWrites(), c.writes) << c.what;
    }
    camera_->clearLog();
    // In trigger mode the reload ends with a second write of 1, where the video mode row above
    // stops after the 0.
    cam_->setTriggerMode(1);
    EXPECT_EQ(cam_->bReload(), 0);
    EXPECT_EQ(boardWrites(), (Writes{{0xB400, 0}, {0xB400, 1}}));
    // Numbers start at 1, so 0 has no zero-based value to send.
    EXPECT_EQ(cam_->bSetSequencerNumber(0), E_INVALIDARG);
}

TEST_F(UsbIsp, DeviceStateQueries)
{
    open(testing::kNewDevice);
    camera_->setBoardRegister(0xEA50, 3);
    uint8_t on = 0;
    EXPECT_EQ(cam_->GetSequencerOnOff(&on), 0);
    // The register holds 3 but the answer is 1: the caller gets a plain on or off, not the
    // register value.
    EXPECT_EQ(on, 1);

    EXPECT_EQ(cam_->bSetHwEvent(0xF002, 1, 0), 0);
    EXPECT_TRUE(camera_->hwEventEnabled(0xF002));
    EXPECT_EQ(cam_->GetHwEvent(0xF002), 1);
    // Enabling one event must leave its neighbour off.
    EXPECT_EQ(cam_->GetHwEvent(0xF001), 0);

    EXPECT_EQ(cam_->bSetHeartbeat(0x1234), 0);
    uint32_t period = 0;
    EXPECT_EQ(cam_->GetHeartbeat(&period), 0);
    EXPECT_EQ(period, 0x1234u);

    EXPECT_EQ(cam_->bSetLedState(2, 1, 500), 0);
    ASSERT_EQ(requestsOf(0xED).size(), 1u);
    EXPECT_EQ(requestsOf(0xED)[0].setup.value, 500);
    // The first argument goes into the high byte of the index and the second into the low byte,
    // giving 0x0201.
    EXPECT_EQ(requestsOf(0xED)[0].setup.index, 2 * 256 + 1);
}

TEST_F(UsbIsp, RealRoiAlignsOnlyForModelsThatAskForIt)
{
    open(testing::kNewDevice, pharnox::bit(kFlagEvenRoi));
    CamRect out;
    // The rectangle only grows: left and top go down to even numbers, 1 and 3 to 0 and 2, and
    // right and bottom go up, 5 and 7 to 6 and 8. Even edges stay put.
    EXPECT_EQ(*cam_->RealRoi(&out, CamRect{1, 3, 5, 7}), (CamRect{0, 2, 6, 8}));
    EXPECT_EQ(*cam_->RealRoi(&out, CamRect{2, 4, 6, 8}), (CamRect{2, 4, 6, 8}));
}

TEST_F(UsbIsp, RealRoiIsTheFullFrameWithoutAlignment)
{
    open(testing::kNewDevice);
    // Starts with values that differ from the expected default rectangle, so a result left
    // unwritten would show.
    CamRect out{9, 9, 9, 9};
    EXPECT_EQ(*cam_->RealRoi(&out, CamRect{1, 3, 5, 7}), CamRect{});
}

TEST_F(UsbIsp, RoiWriteBracketsTheLevelRangeAndRaisesItsEvent)
{
    open(testing::kNewDevice, pharnox::bit(kFlagMono) | pharnox::bit(kFlagLevelRange));
    // Without a sink the write still goes out.
    EXPECT_EQ(cam_->bWriteRoi(CamRect{0, 0, 64, 64}), 0);
    std::vector<uint32_t> events;
    cam_->setEventSink([&](uint32_t code, uint32_t length, const void*) {
        // Only codes are collected, so the comparisons below check both which event is raised and
        // how often.
        events.push_back(code);
        EXPECT_EQ(length, 0u);
    });
    camera_->clearLog();
    cam_->requestedRoi() = CamRect{5, 10, 103, 60};
    EXPECT_EQ(cam_->bWriteRoi(CamRect{5, 10, 103, 60}), 0);
    EXPECT_EQ(events, std::vector<uint32_t>{kEvtRoiWritten});
    const auto bulk = requestsOf(0xDA);
    ASSERT_EQ(bulk.size(), 3u);
    // Low byte first, this is register 0x4000 set to 0; the last request sets it to 1. The 68
    // bytes between them are the level range block, so it is sent while that register is 0.
    EXPECT_EQ(bulk[0].outData, (std::vector<uint8_t>{0x00, 0x40, 0, 0}));
    EXPECT_EQ(bulk[2].outData, (std::vector<uint8_t>{0x00, 0x40, 1, 0}));
    ASSERT_EQ(bulk[1].outData.size(), 68u);

    const CamRect rects[2] = {{0, 0, 8, 8}, {8, 8, 16, 16}};
    events.clear();
    EXPECT_EQ(cam_->bWriteRoiN(rects, 2, CamRect{0, 0, 16, 16}), 0);
    // One event covers the whole call, not one for each rectangle.
    EXPECT_EQ(events, std::vector<uint32_t>{kEvtRoiWritten});
}

TEST_F(UsbIsp, LevelRangeOfAMonoModel)
{
    open(testing::kNewDevice, pharnox::bit(kFlagMono));
    const uint16_t low[4] = {1, 2, 3, 40};
    const uint16_t high[4] = {5, 6, 7, 800};
    const CamRect rect{5, 10, 103, 60};
    // A mono model uses the fourth level of each array, 40 and 800, for all four channels; the
    // other three are ignored.
    EXPECT_EQ(cam_->bWriteLevelRange(2, &rect, low, high), 0);
    const auto bulk = requestsOf(0xDA);
    ASSERT_EQ(bulk.size(), 1u);
    ASSERT_EQ(bulk[0].outData.size(), 68u);
    // The 17 pairs of 4 bytes fill the 68-byte request, and their order is part of the check.
    const uint16_t regs[17] = {0x4E00, 0x4A00, 0x4A00, 0x4A00, 0x4A00, 0x4C00, 0x4C00, 0x4C00, 0x4C00,
                               0x3C00, 0x3E00, 0x3800, 0x3A00, 0x4400, 0x4200, 0x4800, 0x4600};
    // Left and right move inward to multiples of 4.
    const uint16_t values[17] = {2, 40, 40, 40, 40, 800, 800, 800, 800, 8, 10, 92, 50, 0, 0, 0, 0};
    for (int i = 0; i < 17; ++i) {
        const uint8_t* p = bulk[0].outData.data() + 4 * i;
        EXPECT_EQ(uint16_t(p[0] | p[1] << 8), regs[i]) << i;
        EXPECT_EQ(uint16_t(p[2] | p[3] << 8), values[i]) << i;
    }
}

TEST_F(UsbIsp, LevelRangeOfTheWholeFrameWithoutLevels)
{
    open(testing::kNewDevice);
    // Null pointers are accepted here: no rectangle means the full frame, and no levels are
    // needed.
    EXPECT_EQ(cam_->bWriteLevelRange(-1, nullptr, nullptr, nullptr), 0);
    const auto bulk = requestsOf(0xDA);
    ASSERT_EQ(bulk.size(), 1u);
    const uint8_t* p = bulk[0].outData.data();
    // Colour models carry no register map; the window is the full 640 x 480.
    EXPECT_EQ(uint16_t(p[0] | p[1] << 8), 0);
    // The mode -1 is sent as 0xFFFF in the first pair.
    EXPECT_EQ(uint16_t(p[2] | p[3] << 8), 0xFFFF);
    // Pairs 11 and 12 hold width and height, as in the mono test; the value starts 2 bytes into
    // its pair.
    EXPECT_EQ(uint16_t(p[4 * 11 + 2] | p[4 * 11 + 3] << 8), 640);
    EXPECT_EQ(uint16_t(p[4 * 12 + 2] | p[4 * 12 + 3] << 8), 480);
}

}  // namespace
}  // namespace pharnox
