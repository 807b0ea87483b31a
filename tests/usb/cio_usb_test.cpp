// I/O lines end to end: each set code's 0xEC write read back through its
// 0xEA mirror, read-only and unsupported codes, the tick conversions of
// trigger delay and strobe times, GPIO direction, user pulses and the UART.
#include <gtest/gtest.h>

#include <vector>

#include "camera/io_control_table.h"
#include "usb/cio_usb.h"
#include "usb/sim_cusb_fixture.h"

namespace pharnox {
namespace {

using testing::SimCUsbTest;
using Writes = std::vector<std::pair<uint16_t, uint16_t>>;

// The I/O object sits on the opened simulated camera: a test drives io_ and then looks in camera_
// for the register writes that arrived.
class CIoUsbTest : public SimCUsbTest {
protected:
    void SetUp() override
    {
        open(testing::kNewDevice);
        io_ = std::make_unique<CIoUsb>(cam_.get());
        // 125 ticks per microsecond, so the tests below expect a delay of 10 us as 1250 ticks and
        // one of 8 us as 1000.
        io_->setClockFactor(125);
    }

    HRESULT set(uint32_t line, uint32_t type, int32_t value) { return io_->bIoControl(line, type, value, nullptr); }
    int32_t get(uint32_t line, uint32_t type, HRESULT expected = 0)
    {
        // A marker value: when the call leaves the output alone it comes back unchanged, so a test
        // can tell an unwritten result from a reading of 0.
        int32_t out = -12345;
        EXPECT_EQ(io_->bIoControl(line, type, 0, &out), expected) << "line " << line << " type " << type;
        return out;
    }

    // Built from a raw pointer to the base fixture's cam_. As a member of the derived class it is
    // destroyed before the base's members are.
    std::unique_ptr<CIoUsb> io_;
};

TEST_F(CIoUsbTest, SetCodesWriteTheirRegisterAndReadCodesTheMirror)
{
    struct Case {
        uint32_t line;
        uint32_t code;
        int32_t value;
        uint16_t reg;
        uint16_t written;
    };
    const Case cases[] = {
        {0, 10, 3, 0xEC02, 3},     {0, 12, 250, 0xEC0B, 250}, {2, 12, 300, 0xEC0D, 300}, {3, 12, 9, 0xEC0F, 9},
        {0, 14, 2, 0xEC01, 2},     {0, 18, 40, 0xEC03, 40},   {0, 20, 2, 0xEC07, 2},     {0, 22, 77, 0xEC08, 77},
        {0, 30, 1, 0xEC09, 1},     {1, 32, 4, 0xEC19, 4},     {2, 32, 3, 0xEC1A, 3},     {3, 32, 5, 0xEC1B, 5},
        {0, 40, 6, 0xEC23, 6},     {0, 42, 1, 0xEC56, 1},     {0, 44, 4, 0xEC55, 4},     {0, 46, 1, 0xEC57, 1},
        {0, 48, 1, 0xEC61, 1},     {0, 50, 1600, 0xEC67, 1600}, {0, 52, 16384, 0xEC68, 16384},
        {0, 54, 1, 0xEC77, 1},     {0, 56, 65535, 0xEC37, 65535},
    };
    for (const Case& c : cases) {
        // An ASSERT because the next check dereferences the result; a code without a table entry
        // has to end the test here.
        ASSERT_NE(findIoControlType(c.code), nullptr) << c.code;
        EXPECT_TRUE(ioValueInRange(*findIoControlType(c.code), c.value)) << c.code;
        EXPECT_EQ(set(c.line, c.code, c.value), 0) << c.code;
        EXPECT_EQ(camera_->boardRegister(c.reg), c.written) << c.code;
        EXPECT_EQ(get(c.line, c.code - 1), c.value) << c.code;
    }
}

TEST_F(CIoUsbTest, ComposedSetCodes)
{
    // The UART enable clears the GPIO direction first; the line mode writes
    // a pair of complementary registers.
    camera_->setBoardRegister(0xEC04, 3);
    EXPECT_EQ(set(0, 42, 1), 0);
    EXPECT_EQ(boardWrites(), (Writes{{0xEC04, 0}, {0xEC56, 1}}));
    camera_->clearLog();
    EXPECT_EQ(set(0, 46, 0), 0);
    EXPECT_EQ(boardWrites(), (Writes{{0xEC57, 0}, {0xEC59, 1}}));

    // Output inverter bits are kept per line and read back inverted.
    camera_->clearLog();
    EXPECT_EQ(set(2, 8, 1), 0);
    EXPECT_EQ(camera_->boardRegister(0xEC22), 1 + 4);
    EXPECT_EQ(get(2, 7), 1);
    EXPECT_EQ(get(1, 7), 0);
    EXPECT_EQ(get(0, 7), 0);

    camera_->clearLog();
    // One call makes a whole pulse, low, high, low, although the value passed is 0. The order of
    // the three writes is part of the check.
    EXPECT_EQ(set(0, 24, 0), 0);
    EXPECT_EQ(boardWrites(), (Writes{{0xEC27, 0}, {0xEC27, 1}, {0xEC27, 0}}));
    camera_->clearLog();
    EXPECT_EQ(set(1, 58, 1), 0);
    EXPECT_EQ(boardWrites(), (Writes{{0xEC70, 1}}));
    // Code 58 has no working read partner: 57 is refused and the output keeps its marker.
    EXPECT_EQ(get(1, 57, E_NOTIMPL), -12345);
}

TEST_F(CIoUsbTest, ReadOnlyAndUnsupportedCodes)
{
    camera_->setBoardRegister(0xEA4B, 0b101);
    camera_->setBoardRegister(0xEA80, 11);
    camera_->setBoardRegister(0xEA81, 12);
    camera_->setBoardRegister(0xEA82, 13);
    camera_->setBoardRegister(0xEA83, 21);
    camera_->setBoardRegister(0xEA84, 22);
    camera_->setBoardRegister(0xEA85, 23);
    camera_->setBoardRegister(0xEA86, 99);
    struct Case {
        uint32_t line;
        uint32_t code;
        HRESULT hr;
        int32_t out;  // -12345: untouched
    };
    const Case cases[] = {
        {0, 1, 0, 1},  {1, 1, 0, 2},  {2, 1, 0, 1},  {3, 1, 0, 2},  {4, 1, 0, 1},
        {0, 3, 0, 0},  {1, 3, 0, 1},  {2, 3, 0, 0},  {3, 3, 0, 1},
        {0, 5, 0, 5},  {1, 5, 0, 5},  {2, 5, 0, 2},  {3, 5, 0, 2},  {4, 5, 0, 0},
        {0, 59, 0, 1}, {2, 59, 0, 0}, {3, 59, 0, 1}, {1, 59, E_INVALIDARG, -12345},
        {0, 67, 0, 11}, {1, 67, 0, 13}, {2, 67, 0, 12}, {3, 67, 0, 13}, {4, 67, 0, 0},
        {0, 69, 0, 21}, {1, 69, 0, 0},  {2, 69, 0, 22}, {3, 69, 0, 23},
        {0, 71, 0, 99},
        {0, 2, E_NOTIMPL, -12345},  {0, 23, E_NOTIMPL, -12345}, {0, 60, E_NOTIMPL, -12345},
        {0, 68, E_NOTIMPL, -12345}, {0, 72, E_NOTIMPL, -12345}, {0, 73, E_NOTIMPL, -12345},
        {0, 6, E_NOTIMPL, -12345},  {0, 26, E_NOTIMPL, -12345}, {0, 28, E_NOTIMPL, -12345},
        {0, 25, E_NOTIMPL, -12345}, {0, 27, E_NOTIMPL, -12345},
    };
    for (const Case& c : cases) {
        int32_t out = -12345;
        // Odd codes read and get an output pointer; even codes set and get null. A refused read
        // must also leave the marker in place.
        EXPECT_EQ(io_->bIoControl(c.line, c.code, 0, (c.code & 1) ? &out : nullptr), c.hr)
            << "line " << c.line << " code " << c.code;
        EXPECT_EQ(out, c.out) << "line " << c.line << " code " << c.code;
    }
    // A read code that works with an output pointer is refused without one.
    EXPECT_EQ(io_->bIoControl(0, 71, 0, nullptr), E_POINTER);
}

TEST_F(CIoUsbTest, BidirectionalLinesReportTheirDirection)
{
    io_->setBidirectional(true);
    camera_->setBoardRegister(0xEA04, 0b10);
    EXPECT_EQ(get(2, 1), 3);
    EXPECT_EQ(get(3, 1), 3);
    EXPECT_EQ(get(2, 3), 0);
    EXPECT_EQ(get(3, 3), 1);

    // Setting one line keeps the other's bit.
    EXPECT_EQ(set(2, 4, 1), 0);
    EXPECT_EQ(camera_->boardRegister(0xEC04), 0b11);
    camera_->setBoardRegister(0xEA04, 0b01);
    EXPECT_EQ(set(3, 4, 1), 0);
    EXPECT_EQ(camera_->boardRegister(0xEC04), 0b11);

    // Lines without a direction bit answer S_FALSE and write nothing.
    camera_->clearLog();
    EXPECT_EQ(set(0, 4, 1), S_FALSE);
    EXPECT_TRUE(camera_->requests().empty());
}

TEST_F(CIoUsbTest, TriggerDelayGoesToTheSlotOfTheTriggerSource)
{
    // Source 3 follows the counter source: 1 selects slot B.
    EXPECT_EQ(set(0, 14, 3), 0);
    EXPECT_EQ(set(0, 20, 1), 0);
    camera_->clearLog();
    EXPECT_EQ(set(4, 16, 10), 0);
    EXPECT_EQ(io_->triggerDelaySlot(1), 1250u);
    // A change to one slot sends all four, each as a high word followed by a low word. Slot 1 is
    // the pair 0xEC13 and 0xEC14, and 1250 fits in the low word.
    EXPECT_EQ(boardWrites(), (Writes{{0xEC11, 0}, {0xEC12, 0}, {0xEC13, 0}, {0xEC14, 1250}, {0xEC15, 0}, {0xEC16, 0},
                                     {0xEC17, 0}, {0xEC18, 0}}));
    EXPECT_EQ(get(4, 15), 10);

    struct Case {
        int32_t source;
        uint32_t selectorCode;  // counter (20) or PWM (30) source, 0: none
        int32_t selector;
        int slot;
    };
    // Sources 0, 1, 2 and 5 name a slot directly. Source 4 goes by the PWM source and source 3 by
    // the counter source, so these two rows set a selector as well.
    const Case cases[] = {{0, 0, 0, 0}, {1, 0, 0, 1}, {2, 0, 0, 2}, {5, 0, 0, 3}, {4, 30, 2, 2}, {3, 20, 0, 0}};
    uint32_t us = 100;
    for (const Case& c : cases) {
        EXPECT_EQ(set(0, 14, c.source), 0);
        if (c.selectorCode != 0) {
            EXPECT_EQ(set(0, c.selectorCode, c.selector), 0);
        }
        // A new delay for each row, so a value left in a slot by an earlier row cannot pass. The
        // first row uses 137 us, or 17125 ticks.
        us += 37;
        EXPECT_EQ(set(0, 16, int32_t(us)), 0);
        EXPECT_EQ(io_->triggerDelaySlot(c.slot), us * 125) << c.source;
        EXPECT_EQ(get(0, 15), int32_t(us)) << c.source;
    }
    // A counter source without a slot stores nothing and reads 0.
    EXPECT_EQ(set(0, 14, 3), 0);
    EXPECT_EQ(set(0, 20, 3), 0);
    // The set below still returns 0, so comparing the slots before and after is what shows that
    // the value was dropped.
    const uint32_t slots[4] = {io_->triggerDelaySlot(0), io_->triggerDelaySlot(1), io_->triggerDelaySlot(2),
                               io_->triggerDelaySlot(3)};
    EXPECT_EQ(set(0, 16, 50), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(io_->triggerDelaySlot(i), slots[i]);
    EXPECT_EQ(get(0, 15), 0);
}

TEST_F(CIoUsbTest, StrobeTimesInTicks)
{
    // Mode clear: the alternate pair is zeroed and the delay written.
    EXPECT_EQ(set(1, 36, 8), 0);
    // 8 us is 1000 ticks. Both register pairs are written each time, the unused one with zeros, so
    // no old delay stays behind when the mode changes.
    EXPECT_EQ(boardWrites(), (Writes{{0xEC20, 0}, {0xEC21, 0}, {0xEC1C, 0}, {0xEC1D, 1000}}));
    EXPECT_EQ(get(1, 35), 8);

    camera_->clearLog();
    EXPECT_EQ(set(1, 34, 1), 0);
    EXPECT_EQ(get(1, 33), 1);
    EXPECT_EQ(set(1, 36, 8), 0);
    // The log was cleared before the mode was set, yet it holds just the four delay writes:
    // changing the mode sends no register write by itself. The delay now lands in the other pair.
    EXPECT_EQ(boardWrites(), (Writes{{0xEC20, 0}, {0xEC21, 1000}, {0xEC1C, 0}, {0xEC1D, 0}}));
    EXPECT_EQ(get(1, 35), 8);

    camera_->clearLog();
    EXPECT_EQ(set(1, 38, 1000000), 0);
    // 1000000 us times 125 is 125000000 ticks, or 0x07735940, sent as high word and low word.
    EXPECT_EQ(boardWrites(), (Writes{{0xEC1E, 0x0773}, {0xEC1F, 0x5940}}));
    EXPECT_EQ(get(1, 37), 1000000);

    // Read back rounds to the nearest microsecond.
    io_->setClockFactor(3);
    camera_->setBoardRegister(0xEA1E, 0);
    camera_->setBoardRegister(0xEA1F, 5);
    // 5 ticks at 3 per microsecond are 1.67 us; cutting off the fraction would give 1.
    EXPECT_EQ(get(1, 37), 2);
}

TEST_F(CIoUsbTest, UserPulsesAreStoredPerLine)
{
    EXPECT_EQ(set(2, 62, 77), 0);
    EXPECT_EQ(set(3, 64, 5), 0);
    EXPECT_EQ(set(1, 66, 9), 0);
    EXPECT_EQ(boardWrites(), (Writes{{0xEC78, 77}, {0xEC7C, 5}, {0xEC77, 9}}));
    EXPECT_EQ(get(2, 61), 77);
    EXPECT_EQ(get(3, 63), 5);
    EXPECT_EQ(get(1, 65), 9);
    EXPECT_EQ(get(1, 61), 0);

    camera_->clearLog();
    EXPECT_EQ(set(0, 62, 5), E_INVALIDARG);
    EXPECT_EQ(get(0, 61), 0);
    EXPECT_EQ(set(0, 32, 1), E_INVALIDARG);
    EXPECT_EQ(set(0, 18, 0), E_INVALIDARG);
    EXPECT_EQ(set(0, 22, 0), E_INVALIDARG);
    EXPECT_TRUE(camera_->requests().empty());
}

TEST_F(CIoUsbTest, ReadFailuresPassedOnOnlyWhereTheTableSays)
{
    // A fault is queued for each read in turn. 0x8007001F is the Windows general failure error,
    // 31, as an HRESULT.
    camera_->addControlFault({0x0A, sim::ControlFault::Kind::Stall, 0, 2});
    get(0, 13, HRESULT(0x8007001F));
    camera_->addControlFault({0x0A, sim::ControlFault::Kind::Stall, 0, 2});
    // The same stall is hidden for code 17: the call succeeds and the value reads 0.
    EXPECT_EQ(get(0, 17), 0);
    camera_->addControlFault({0x0A, sim::ControlFault::Kind::Stall, 0, 2});
    get(0, 59, HRESULT(0x8007001F));
}

TEST_F(CIoUsbTest, UartThroughRegisters)
{
    const uint8_t bytes[3] = {'x', 'y', 'z'};
    EXPECT_EQ(io_->bIoUartWrite(bytes, 3), 3);
    // One register write per byte, in order, all to the same register.
    EXPECT_EQ(boardWrites(), (Writes{{0xEC58, 'x'}, {0xEC58, 'y'}, {0xEC58, 'z'}}));
    EXPECT_EQ(camera_->uartSent(), (std::vector<uint8_t>{'x', 'y', 'z'}));
    camera_->setBoardRegister(0xEA60, 0x4142);
    uint16_t word = 0;
    // The result counts bytes, not words: one 16-bit register read delivers two.
    EXPECT_EQ(io_->bIoUartRead(&word), 2);
    EXPECT_EQ(word, 0x4142);

    // The source set through the I/O object must also show in the camera object.
    EXPECT_EQ(io_->bSetTriggerSource(2), 0);
    EXPECT_EQ(cam_->triggerSource(), 2);
}

}  // namespace
}  // namespace pharnox
