// The network camera's transport part against a simulated camera: what each
// one-command slot sends, the gates that send nothing, the slots with more
// logic (trigger, matrix, gamma, UART, registers, temperature) and the
// closed object.
#include <gtest/gtest.h>

#include <functional>

#include "netcam/gimpl_fixture.h"

namespace pharnox::net {
namespace {

using sim::net::profileByName;

// Calls the slots of an open GImpl and compares what the simulated camera received with what
// should have gone out. Each test opens a profile first: with the full one the optional slots
// send, with the plain one they answer E_NOTIMPL. mark() separates the steps of a test, so that
// commands() and received() then show just the traffic since the last mark. Refused arguments,
// absent features and the closed object are told apart by their result codes. Tests of larger
// transfers look at the raw bytes, where the data comes after a 12-byte header.
class GImplTest : public GImplFixture {};

struct SlotCase {
    const char* name;
    std::function<HRESULT(GImpl&)> call;
    Received sent;
};

TEST_F(GImplTest, EachOneCommandSlotSendsItsParaAndValues)
{
    open(fullProfile());
    // wb is signed and bb is not: -5 must arrive as -5, while 0xFFFF must arrive as 65535 and not
    // as -1. The rows capture both by reference, so they have to outlive the loop.
    const int32_t wb[3] = {-5, 6, 7};
    const uint16_t bb[3] = {1, 2, 0xFFFF};
    // Some rows pin arguments that do not travel: bSetSharpen(500, 3, 4) sends 500 alone, and the
    // 77 given to bSetHwEvent appears nowhere. Para 66 serves two slots told apart by value:
    // bResetDefect sends 1, bSetDefectHW(1) sends 2. The 'G' rows are queries and carry four
    // zeros.
    const SlotCase cases[] = {
        {"bDeviceReset", [](GImpl& g) { return g.bDeviceReset(); }, cmd('P', 3, {1, 0, 0, 0})},
        {"bIspEn", [](GImpl& g) { return g.bIspEn(true); }, cmd('P', 61, {1, 0, 0, 0})},
        {"bSetExpoTime", [](GImpl& g) { return g.bSetExpoTime(123456, 0); }, cmd('P', 11, {123456, 0, 0, 0})},
        {"bSetExpoGain", [](GImpl& g) { return g.bSetExpoGain(0xFFFF); }, cmd('P', 12, {0xFFFF, 0, 0, 0})},
        {"bSetExpoBoth", [](GImpl& g) { return g.bSetExpoBoth(5000, 300); }, cmd('P', 47, {5000, 300, 0, 0})},
        {"bReapplyExpo", [](GImpl& g) { return g.bReapplyExpo(); }, cmd('P', 0x10000002, {1, 0, 0, 0})},
        {"bSoftTrigger", [](GImpl& g) { return g.bSoftTrigger(3); }, cmd('P', 8233, {3, 0, 0, 0})},
        {"bSetLedState", [](GImpl& g) { return g.bSetLedState(1, 2, 500); }, cmd('P', 27, {1, 2, 500, 0})},
        {"bSetTec", [](GImpl& g) { return g.bSetTec(1); }, cmd('P', 4125, {1, 0, 0, 0})},
        {"bSetTecTarget", [](GImpl& g) { return g.bSetTecTarget(-150); }, cmd('P', 4126, {-150, 0, 0, 0})},
        {"bSetConversionGain", [](GImpl& g) { return g.bSetConversionGain(2); }, cmd('P', 19, {2, 0, 0, 0})},
        {"bIspSetWB", [&](GImpl& g) { return g.bIspSetWB(wb); }, cmd('P', 48, {-5, 6, 7, 0})},
        {"bIspSetBB", [&](GImpl& g) { return g.bIspSetBB(bb); }, cmd('P', 49, {1, 2, 0xFFFF, 0})},
        // Arguments come as x, width, y, height; the camera takes x, y, w, h.
        {"bIspSetAERect", [](GImpl& g) { return g.bIspSetAERect(10, 200, 20, 100); }, cmd('P', 45, {10, 20, 200, 100})},
        {"bPause", [](GImpl& g) { return g.bPause(1); }, cmd('P', 8, {1, 0, 0, 0})},
        {"bFlush", [](GImpl& g) { return g.bFlush(); }, cmd('P', 42, {1, 0, 0, 0})},
        {"bSetRealTime", [](GImpl& g) { return g.bSetRealTime(2); }, cmd('P', 43, {2, 0, 0, 0})},
        {"bSetSharpen", [](GImpl& g) { return g.bSetSharpen(500, 3, 4); }, cmd('P', 20, {500, 0, 0, 0})},
        {"bSetExpoPostDelay", [](GImpl& g) { return g.bSetExpoPostDelay(7); }, cmd('P', 8272, {7, 0, 0, 0})},
        {"bSetExpoPreDelay", [](GImpl& g) { return g.bSetExpoPreDelay(8); }, cmd('P', 8273, {8, 0, 0, 0})},
        // Kept as the camera expects: both line delays share one para.
        {"bSetLinePostDelay", [](GImpl& g) { return g.bSetLinePostDelay(9); }, cmd('P', 8275, {9, 0, 0, 0})},
        {"bSetLinePreDelay", [](GImpl& g) { return g.bSetLinePreDelay(10); }, cmd('P', 8275, {10, 0, 0, 0})},
        {"bSetSequencerExpoTime", [](GImpl& g) { return g.bSetSequencerExpoTime(2, 999); },
         cmd('P', 8278, {2, 999, 0, 0})},
        {"bSetHwEvent", [](GImpl& g) { return g.bSetHwEvent(0x8001, 1, 77); }, cmd('P', 51, {0x8001, 1, 0, 0})},
        {"bSetLightSource", [](GImpl& g) { return g.bSetLightSource(3); }, cmd('P', 33, {3, 0, 0, 0})},
        {"bSetHdrGain", [](GImpl& g) { return g.bSetHdrGain(11, 12); }, cmd('P', 74, {11, 12, 0, 0})},
        {"bResetSensor", [](GImpl& g) { return g.bResetSensor(); }, cmd('P', 64, {1, 0, 0, 0})},
        {"bSetXY", [](GImpl& g) { return g.bSetXY(-3, 4); }, cmd('P', 65, {-3, 4, 0, 0})},
        {"bResetDefect", [](GImpl& g) { return g.bResetDefect(); }, cmd('P', 66, {1, 0, 0, 0})},
        {"bSetDefectHW", [](GImpl& g) { return g.bSetDefectHW(1); }, cmd('P', 66, {2, 0, 0, 0})},
        {"bWriteReg", [](GImpl& g) { return g.bWriteReg(0x3012, 0xBEEF); }, cmd('P', 68, {0x3012, 0xBEEF, 0, 0})},
        {"bSetLineLength", [](GImpl& g) { return g.bSetLineLength(4400); }, cmd('P', 96, {4400, 0, 0, 0})},
        {"bSetAEGain", [](GImpl& g) { return g.bSetAEGain(100, 400); }, cmd('P', 104, {100, 400, 0, 0})},
        {"bSetHZ", [](GImpl& g) { return g.bSetHZ(1); }, cmd('P', 110, {1, 0, 0, 0})},
        {"GetLineTime", [](GImpl& g) { return HRESULT(g.GetLineTime()); }, cmd('G', 97, {0, 0, 0, 0})},
        {"GetUptime", [](GImpl& g) { uint32_t t; return g.GetUptime(&t); }, cmd('G', 87, {0, 0, 0, 0})},
    };
    for (const SlotCase& c : cases) {
        SCOPED_TRACE(c.name);
        mark();
        // At least 0 rather than S_OK, because GetLineTime returns a plain value that its row
        // casts to HRESULT.
        EXPECT_GE(c.call(g()), 0);
        // Comparing the whole list also catches a slot that sends its command twice or adds
        // another.
        EXPECT_EQ(commands(), std::vector<Received>{c.sent});
    }
    // bSetHdrKb sends both halves, b as 16 bits.
    mark();
    // -1 is cut to its low 16 bits and arrives as 65535, not sign-extended to 32.
    EXPECT_EQ(g().bSetHdrKb(3, -1), S_OK);
    EXPECT_EQ(commands(), (std::vector<Received>{cmd('P', 54, {3, 0, 0, 0}), cmd('P', 55, {0xFFFF, 0, 0, 0})}));
}

TEST_F(GImplTest, MissingCapabilityFlagOrFeatureSendsNothing)
{
    // The plain profile lists no optional capability, flag or I/O line.
    sim::net::NetProfile p = profileByName("mono");
    p.mac[5] = 2;
    open(p);
    uint8_t on = 0;
    int32_t value = 0;
    // The gates differ but the answer must not: E_NOTIMPL, with nothing sent. A slot added here
    // needs a gate that the plain profile fails.
    const std::function<HRESULT()> gated[] = {
        [&] { return g().bSetHeat(1); },                 // capability
        [&] { return g().bSetConversionGain(1); },       // model flag
        [&] { return g().bSetTec(1); },                  // descriptor flag
        [&] { return g().bSetExpoPostDelay(1); },        // feature bit
        [&] { return g().bResetDefect(); },              // feature bit
        [&] { return g().GetSequencerOnOff(&on); },
        [&] { return g().GetChamberHT(&value); },
        [&] { return g().GetHwEvent(1); },
        [&] { return g().bWriteUart("x", 1); },
        [&] { return g().bSetOverclock(1); },
        [&] { return g().bSetPrecise(100); },
        [&] { int16_t t; return g().GetSensorTemperature(&t); },
        [&] { return g().QueryByName("oemid", &value, 4); },
    };
    for (size_t i = 0; i < std::size(gated); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(gated[i](), E_NOTIMPL);
    }
    EXPECT_EQ(g().GetLineTime(), 0u);
    EXPECT_EQ(g().GetFeatures(), 0u);
    EXPECT_TRUE(received().empty());
}

TEST_F(GImplTest, RangesRefuseAndTheClosedObjectAnswersUnexpected)
{
    open(fullProfile());
    // The full profile's capabilities range from 0 to 100.
    EXPECT_EQ(g().bSetConversionGain(101), E_INVALIDARG);
    EXPECT_EQ(g().bSetOverclock(101), E_INVALIDARG);
    EXPECT_EQ(g().GetOverclockMax(), 100);
    EXPECT_TRUE(received().empty());

    // Closing also ends the session on the camera's side. The object can still be called
    // afterwards; slots with a result code then answer E_UNEXPECTED.
    g().bClose();
    EXPECT_EQ(sim_->session(), 0);
    uint16_t reg = 0;
    EXPECT_EQ(g().bSetExpoTime(1000, 0), E_UNEXPECTED);
    EXPECT_EQ(g().bSetHeat(1), E_UNEXPECTED);
    EXPECT_EQ(g().bReadReg(1, &reg), E_UNEXPECTED);
    EXPECT_EQ(g().bRdEEPROM(0, &reg, 2), E_UNEXPECTED);
    EXPECT_EQ(g().PutByName("name", "x", 0), E_UNEXPECTED);
    EXPECT_EQ(g().bIoControl(0, 14, 1, nullptr), E_UNEXPECTED);
    EXPECT_EQ(g().GetExtraBytes(), 0u);
    EXPECT_EQ(g().GetFeatures(), 0u);
}

TEST_F(GImplTest, TriggerModeSendsModeSourceAndMix)
{
    open(fullProfile());
    g().setTriggerMode(2);
    g().setTriggerSource(1);
    g().setTriggerMix(1);
    // The command carries the stored mode, 2, and not the argument, 0. The stored source and mix
    // follow in that order.
    g().bSetTriggerMode(0);
    EXPECT_EQ(commands(), (std::vector<Received>{cmd('P', 8232, {2, 0, 0, 0}), cmd('P', 8286, {1, 0, 0, 0}),
                                                 cmd('P', 8309, {1, 0, 0, 0})}));
    // Software trigger, or no source chosen: no source is sent.
    mark();
    // Source 1 is still stored from the first half, yet mode 1 leaves para 8286 out. The mix is
    // sent even when it is 0.
    g().setTriggerMode(1);
    g().setTriggerMix(0);
    g().bSetTriggerMode(2);
    EXPECT_EQ(commands(), (std::vector<Received>{cmd('P', 8232, {1, 0, 0, 0}), cmd('P', 8309, {0, 0, 0, 0})}));
}

TEST_F(GImplTest, MatrixCoefficientsSaturateInsteadOfWrapping)
{
    open(fullProfile());
    // A coefficient is multiplied by 1023 and cut towards zero: 0.999 gives 1021.977 and so 1021,
    // -0.5 gives -511.5 and so -511. 40.0 gives 40920, too large for int16_t, and is held at
    // 32767; -40.0 is held at -32768. 32.03 and -32.02 land just inside the limits, at 32766 and
    // -32756, and must come through unclamped.
    const double m[9] = {1.0, -0.5, 40.0, -40.0, 0.0, 0.999, 32.03, -32.02, 2.5};
    ASSERT_EQ(g().bIspSetMatrix(m), S_OK);
    const std::vector<Received> got = received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].para, 50u);
    // The header and nine 16-bit values. The test must stop here on a mismatch, because the memcpy
    // below reads 18 bytes from offset 12.
    ASSERT_EQ(got[0].bytes.size(), 12u + 18u);
    int16_t v[9];
    std::memcpy(v, got[0].bytes.data() + 12, sizeof v);
    const int16_t want[9] = {1023, -511, 32767, -32768, 0, 1021, 32766, -32756, 2557};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(v[i], want[i]) << i;
}

// The chunks of a transfer: (index, count, payload length) per datagram.
std::vector<std::array<size_t, 3>> chunks(const std::vector<Received>& got, uint32_t para)
{
    std::vector<std::array<size_t, 3>> out;
    for (const Received& r : got) {
        // Bytes 12 and 13 hold a chunk's index and count, so its payload starts at byte 14. A
        // transfer sent as one command has data in those places, so use this only for chunked
        // ones.
        if (r.para == para)
            out.push_back({r.bytes[12], r.bytes[13], r.bytes.size() - 14});
    }
    return out;
}

TEST_F(GImplTest, GammaAndUartGoAsWaitedChunks)
{
    open(fullProfile());
    std::vector<uint8_t> table(8192);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = uint8_t(i * 7);
    // Every chunk is waited for: the one lost on the way is sent again, and
    // the camera assembles the whole table.
    sim_->dropNext('P', 1, 3);
    // 12 bits mean 4096 entries of two bytes: 8192 bytes, or eight chunks of 1024.
    ASSERT_EQ(g().bIspSetGamma(table.data(), 12), S_OK);
    auto got = chunks(received(), 57);
    // Eight and not nine: the dropped send is not in the record, only its repeat is.
    ASSERT_EQ(got.size(), 8u);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(got[i], (std::array<size_t, 3>{i, 8, 1024}));
    EXPECT_EQ(sim_->data(57), table);

    // Eight bits: one command of 256 bytes.
    mark();
    ASSERT_EQ(g().bIspSetGamma(table.data(), 8), S_OK);
    auto one = received();
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].bytes.size(), 12u + 256u);
    EXPECT_EQ(g().bIspSetGamma(table.data(), 17), E_INVALIDARG);
    EXPECT_EQ(g().bIspSetGamma(nullptr, 8), E_INVALIDARG);

    // UART: 1025 bytes in two chunks, 1024 in one command.
    std::vector<uint8_t> bytes(1025, 0x5A);
    mark();
    // 1025 is the smallest size that splits: a full chunk of 1024 bytes and one byte more.
    EXPECT_EQ(g().bWriteUart(bytes.data(), 1025), S_OK);
    // A short datagram is padded on the wire: the last chunk's length is not
    // seen here.
    const auto uart = chunks(received(), 8303);
    ASSERT_EQ(uart.size(), 2u);
    EXPECT_EQ(uart[0], (std::array<size_t, 3>{0, 2, 1024}));
    EXPECT_EQ(uart[1][0], 1u);
    EXPECT_EQ(uart[1][1], 2u);
    mark();
    EXPECT_EQ(g().bIoUartWrite(bytes.data(), 1024), S_OK);
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(received()[0].bytes.size(), 12u + 1024u);
    EXPECT_EQ(g().bWriteUart(nullptr, 1), E_INVALIDARG);
    // 0x10000 is one more than a 16-bit length can hold. The vector has just 1025 bytes, so the
    // refusal has to come before the buffer is read.
    EXPECT_EQ(g().bIoUartWrite(bytes.data(), 0x10000), E_INVALIDARG);

    sim_->setReplyData(8304, {1, 2, 3});
    uint8_t buffer[2] = {};
    // The return value is the length the camera delivered, 3, although only the 2 bytes that fit
    // are copied. A caller must not take it as the number of bytes in its buffer.
    EXPECT_EQ(g().bReadUart(buffer, 2), 3);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[1], 2);
    EXPECT_EQ(g().bReadUart(buffer, 0), E_INVALIDARG);
}

TEST_F(GImplTest, ChunkedTransferReturnsTheFirstFailure)
{
    open(fullProfile());
    sim_->setStatus(57, int32_t(E_ACCESSDENIED));
    std::vector<uint16_t> table(4096);
    // The table would take eight chunks. The camera refuses the first, so the other seven are not
    // sent and that status becomes the slot's result.
    EXPECT_EQ(g().bIspSetGamma(table.data(), 12), E_ACCESSDENIED);
    EXPECT_EQ(chunks(received(), 57).size(), 1u);
}

TEST_F(GImplTest, RegistersAndTemperature)
{
    open(fullProfile());
    ASSERT_EQ(g().bWriteReg(0x10, 0xABCD), S_OK);
    EXPECT_EQ(sim_->reg(0x10), 0xABCD);
    uint16_t value = 0;
    ASSERT_EQ(g().bReadReg(0x10, &value), S_OK);
    EXPECT_EQ(value, 0xABCD);

    int16_t t = 0;
    // The first two readings sit on either side of the limit: -2730 is refused, -2729 is a valid
    // value.
    for (const auto& [reading, result, out] : {std::tuple{-2730, E_FAIL, int16_t(0)},
                                               std::tuple{-2729, S_OK, int16_t(-2729)},
                                               std::tuple{253, S_OK, int16_t(253)}}) {
        SCOPED_TRACE(reading);
        ASSERT_TRUE(sim_->sendNotify(4131, reading));
        int32_t seen = 0;
        // The notify arrives in its own time, so wait until the cached para holds this very
        // reading; S_OK alone would also accept the value of the round before. The wait ends after
        // about 4 seconds at the least.
        for (int i = 0; i < 2000 && !(cam_->getpara(4131, &seen) == S_OK && seen == reading); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        t = 0;
        EXPECT_EQ(g().GetSensorTemperature(&t), result);
        EXPECT_EQ(t, out);
    }
}

TEST_F(GImplTest, EngineStartsOnceAndStopsOnce)
{
    open(fullProfile());
    FrontBuffer* none[1] = {nullptr};
    EXPECT_EQ(g().bEng(none, 1), S_FALSE);   // made: the engine returns records
    EXPECT_EQ(g().bEng(none, 1), S_FALSE);   // already runs
    EXPECT_EQ(g().cycle(none, 1), S_OK);
    EXPECT_TRUE(g().bInterruptGrab(true, nullptr));
    EXPECT_TRUE(g().bInterruptGrab(false, nullptr));
    EXPECT_EQ(g().bEng(nullptr, 0), S_OK);
    EXPECT_EQ(g().bEng(nullptr, 0), S_FALSE);
    // A grab can be interrupted only while the engine runs: the same call returned true before the
    // stop.
    EXPECT_FALSE(g().bInterruptGrab(true, nullptr));
    // Stopping the engine does not close the camera, so this is still 4 and not the 0 of a closed
    // object.
    EXPECT_EQ(g().GetExtraBytes(), 4u);
}

}  // namespace
}  // namespace pharnox::net
