// The auto-focuser against the simulated focuser, through the camera
// object's ZRF: moves and their commands, settings and their limits, the
// temperature and its cache, and the settings block kept in the EEPROM.
#include "usb/zorbel_focuser.h"

#include <gtest/gtest.h>

#include <cstring>

#include "sim/usb/sim_focuser.h"
#include "usb/accessory_fixture.h"

namespace pharnox::testing {
namespace {

using Commands = std::vector<std::pair<uint16_t, uint16_t>>;

// Drives the focuser only through the public ZRF call and checks two results: the (command, value)
// pairs that reached the simulated device, and the settings block left in its EEPROM. Both come
// from request logs or storage that outlive the camera object, so a test can close it, inspect
// them and open again.
class ZorbelTest : public AccessoryTest {
protected:
    // Returns null when the open fails, so callers have to assert on the result before using it.
    // EXPECT is used inside because gtest's ASSERT macros need a function returning void.
    ICam* openFocuser()
    {
        BaseImpl* object = open();
        EXPECT_NE(object, nullptr);
        if (object == nullptr)
            return nullptr;
        EXPECT_EQ(object->openStatus(), S_OK);
        return object->handle();
    }
    // The cast is unchecked: call this only while a ZORBEL is attached.
    sim::SimFocuser& sim() { return *static_cast<sim::SimFocuser*>(device_->accessory()); }
    HRESULT zrf(ICam* h, int32_t action, int32_t value, int32_t* out = nullptr)
    {
        return h->ZRF(action, value, out);
    }
    // Counts since the last clearLog, so clear the log first to look at a single step such as
    // close.
    size_t eepromWrites() const
    {
        size_t n = 0;
        for (const auto& r : device_->requests())
            n += r.setup.request == 0xEE ? 1 : 0;
        return n;
    }
    // A block of the wrong size fails the test but is not copied; the caller then gets a default
    // ZrfParams. Call it after close, which is when changed settings are written.
    ZrfParams storedBlock() const
    {
        const AccCfg stored = storedSettings();
        ZrfParams p;
        EXPECT_EQ(stored.version, 2);
        EXPECT_EQ(stored.block.size(), sizeof p);
        if (stored.block.size() == sizeof p)
            std::memcpy(&p, stored.block.data(), sizeof p);
        return p;
    }
};

TEST_F(ZorbelTest, OpenSendsTheSetUpAndHandsTheSavedPositionBack)
{
    attach("ZORBEL");
    ZrfParams saved;
    saved.position = 1234;
    saved.maxPosition = 70000;  // beyond the motor's range
    saved.reserved = 9;
    saved.reverse = 1;
    storeSettings(2, &saved, sizeof saved);
    ICam* h = openFocuser();
    ASSERT_NE(h, nullptr);
    // The saved values go out after the fixed set-up: reverse as {0x10, 1}, the limit cut from
    // 70000 to 65000, and the position last.
    EXPECT_EQ(commands(), (Commands{{5, 0x50}, {9, 0x14}, {0xFF01, 0}, {0x10, 1}, {8, 65000}, {0xFF00, 1234}}));
    int32_t v = 0;
    EXPECT_EQ(zrf(h, 28, 0, &v), S_OK);
    EXPECT_EQ(v, 65000);
    EXPECT_EQ(zrf(h, 8, 0, &v), S_OK);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(zrf(h, 2, 0, &v), S_OK);
    EXPECT_EQ(v, 1234);
    // Getters accept a null result pointer and answer S_FALSE; the temperature query differs and
    // gives E_POINTER.
    EXPECT_EQ(zrf(h, 28, 0, nullptr), S_FALSE);

    // Ranges applied at load do not count as a change: close writes nothing.
    device_->clearLog();
    close(BaseImpl::fromHandle(h));
    EXPECT_EQ(eepromWrites(), 0u);
}

TEST_F(ZorbelTest, MovesByTheDistanceInTheDirectionTheReverseFlagGives)
{
    attach("ZORBEL");
    ICam* h = openFocuser();
    ASSERT_NE(h, nullptr);
    struct Case {
        int32_t reverse, from, to;
        Commands sent;
    };
    // The distance is always sent as a positive number, with the direction apart: 100 to 50 sends
    // 50 with direction 1, or 0 when reversed. {2, 1} comes last, after distance and direction are
    // set. A move to the current position sends only {2, 0}.
    const Case cases[] = {
        {0, 100, 100, {{2, 0}}},
        {0, 100, 50, {{4, 1}, {3, 50}, {7, 100}, {6, 0}, {2, 1}}},
        {0, 50, 100, {{4, 0}, {3, 50}, {7, 100}, {6, 0}, {2, 1}}},
        {1, 100, 50, {{4, 0}, {3, 50}, {7, 100}, {6, 0}, {2, 1}}},
        {1, 50, 100, {{4, 1}, {3, 50}, {7, 100}, {6, 0}, {2, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.reverse << ": " << c.from << " -> " << c.to);
        EXPECT_EQ(zrf(h, 5, c.reverse), S_OK);
        sim().setPosition(c.from);
        // Cleared after the reverse flag is set, so that its own command is not counted with the
        // move.
        device_->clearLog();
        EXPECT_EQ(zrf(h, 1, c.to), S_OK);
        EXPECT_EQ(commands(), c.sent);
        clock_.advance(1000);
        // The simulated motor ends where it was sent.
        EXPECT_EQ(sim().position(clock_.nowMs()), c.to);
    }
    device_->clearLog();
    // Without saved settings the upper limit is 60000, so 60001 is refused and, like -1, sends
    // nothing.
    EXPECT_EQ(zrf(h, 1, -1), E_INVALIDARG);
    EXPECT_EQ(zrf(h, 1, 60001), E_INVALIDARG);
    EXPECT_TRUE(commands().empty());
}

TEST_F(ZorbelTest, BusyWhileTheMotorTurnsAndHalted)
{
    attach("ZORBEL");
    // The motor covers 1000 steps a second here, so 500 ms into a move to 2000 it is still turning
    // and stands at 500.
    sim().setMotor(65535, 1000);
    ICam* h = openFocuser();
    ASSERT_NE(h, nullptr);
    int32_t busy = -1;
    EXPECT_EQ(zrf(h, 1, 2000), S_OK);
    clock_.advance(500);
    EXPECT_EQ(zrf(h, 22, 0, &busy), S_OK);
    EXPECT_EQ(busy, 1);
    device_->clearLog();
    EXPECT_EQ(zrf(h, 23, 0), S_OK);
    // Halting sets the distance to 0 and then sends {2, 0}.
    EXPECT_EQ(commands(), (Commands{{3, 0}, {2, 0}}));
    EXPECT_EQ(zrf(h, 22, 0, &busy), S_OK);
    EXPECT_EQ(busy, 0);
    int32_t at = 0;
    EXPECT_EQ(zrf(h, 2, 0, &at), S_OK);
    // The clock has not moved since the halt, and the position is where the motor stopped, not the
    // target of 2000.
    EXPECT_EQ(at, 500);
}

TEST_F(ZorbelTest, AFailedPositionReadMovesNothingAndKeepsThePosition)
{
    attach("ZORBEL");
    sim().setPosition(300);
    ICam* h = openFocuser();
    ASSERT_NE(h, nullptr);
    int32_t at = 0;
    ASSERT_EQ(zrf(h, 2, 0, &at), S_OK);
    device_->clearLog();

    sim().failStatus(1, uint16_t(1));
    // A move is a distance from the current position, so without that reading there is nothing
    // correct to send, and the move ends before its first command.
    EXPECT_EQ(zrf(h, 1, 200), E_FAIL);
    EXPECT_TRUE(commands().empty());
    // The failure applies to one read and the move used it up, so it is set again for the query.
    sim().failStatus(1, uint16_t(1));
    at = -5;
    EXPECT_EQ(zrf(h, 2, 0, &at), E_FAIL);
    // The marker -5 survives: on failure the caller's variable is not written.
    EXPECT_EQ(at, -5);
    // The position kept is the one close would store: nothing changed.
    close(BaseImpl::fromHandle(h));
    EXPECT_EQ(eepromWrites(), 0u);
}

TEST_F(ZorbelTest, SettersGettersAndLimits)
{
    attach("ZORBEL");
    ICam* h = openFocuser();
    ASSERT_NE(h, nullptr);
    device_->clearLog();
    struct Case {
        int32_t action, value;
        HRESULT result;
    };
    // S_FALSE means the setting already had that value, as with 60000 for the limit; nothing is
    // sent for it. Out-of-range values and unknown actions give E_INVALIDARG.
    const Case cases[] = {
        {27, 60000, S_FALSE}, {27, 65001, E_INVALIDARG}, {27, -1, E_INVALIDARG},
        {9, 1001, E_INVALIDARG}, {9, -1, E_INVALIDARG}, {9, 100, S_FALSE},
        {11, 5001, E_INVALIDARG}, {11, 1000, S_FALSE}, {15, 256, E_INVALIDARG},
        {7, 1, E_INVALIDARG}, {7, 0, S_FALSE}, {13, 0, S_FALSE},
        {3, -1, E_INVALIDARG}, {3, 60001, E_INVALIDARG},
        {253, 20, E_INVALIDARG}, {4, 0, E_INVALIDARG}, {99, 0, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.action << ", " << c.value);
        int32_t out = 0;
        EXPECT_EQ(zrf(h, c.action, c.value, &out), c.result);
    }
    EXPECT_TRUE(commands().empty());

    struct Limit {
        int32_t query, of, value;
    };
    // 253 asks for the minimum, 254 the maximum and 255 the default of the action passed as value.
    // The setter's number and the getter's both work: 27 and 28 are the same limit.
    for (const Limit l : {Limit{254, 27, 65000}, Limit{255, 28, 60000}, Limit{253, 9, 0}, Limit{254, 12, 5000},
                          Limit{255, 10, 100}, Limit{254, 16, 255}}) {
        // Starts at -1 so that a minimum of 0 has to be really written.
        int32_t out = -1;
        EXPECT_EQ(zrf(h, l.query, l.of, &out), S_OK);
        EXPECT_EQ(out, l.value) << l.query << ", " << l.of;
    }

    EXPECT_EQ(zrf(h, 27, 50000), S_OK);
    EXPECT_EQ(commands(), (Commands{{8, 50000}}));
    // Any non-zero value counts as on: 7 is kept as 1, both in the getter's answer and in the
    // stored block.
    EXPECT_EQ(zrf(h, 13, 7), S_OK);
    int32_t v = 0;
    EXPECT_EQ(zrf(h, 14, 0, &v), S_OK);
    EXPECT_EQ(v, 1);
    // The new limit of 50000 applies to moves at once, though 50001 was allowed before.
    EXPECT_EQ(zrf(h, 1, 50001), E_INVALIDARG);
    EXPECT_EQ(zrf(h, 9, 1000), S_OK);

    // The changed block goes to the EEPROM at close, and comes back at the
    // next open.
    BaseImpl* object = BaseImpl::fromHandle(h);
    // h must not be used after this; the reopened object has a handle of its own.
    close(object);
    const ZrfParams stored = storedBlock();
    EXPECT_EQ(stored.maxPosition, 50000);
    EXPECT_EQ(stored.motion, 1);
    EXPECT_EQ(stored.word12, 1000);
    ICam* again = openFocuser();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(zrf(again, 28, 0, &v), S_OK);
    EXPECT_EQ(v, 50000);
}

TEST_F(ZorbelTest, ThePositionSurvivesAReopen)
{
    attach("ZORBEL");
    ICam* h = openFocuser();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(zrf(h, 1, 4321), S_OK);
    // Long enough for the motor to arrive; the query below would otherwise report a position on
    // the way.
    clock_.advance(10000);
    int32_t at = 0;
    ASSERT_EQ(zrf(h, 2, 0, &at), S_OK);
    ASSERT_EQ(at, 4321);
    close(BaseImpl::fromHandle(h));
    EXPECT_EQ(storedBlock().position, 4321);
    // The device lost its counter (a power cycle); open hands it back.
    sim().setPosition(0);
    device_->clearLog();
    ICam* again = openFocuser();
    ASSERT_NE(again, nullptr);
    // The position is the last command of the open, as in the set-up test, and the device then
    // reports 4321 again instead of 0.
    EXPECT_EQ(commands().back(), (std::pair<uint16_t, uint16_t>{0xFF00, 4321}));
    EXPECT_EQ(zrf(again, 2, 0, &at), S_OK);
    EXPECT_EQ(at, 4321);
}

TEST_F(ZorbelTest, TemperatureFromTheThermistorOrTheDigitalSensor)
{
    attach("ZORBEL");
    ICam* h = openFocuser();
    ASSERT_NE(h, nullptr);
    struct Case {
        bool thermistor;
        uint16_t divider;
        int16_t eighths;
        int32_t tenths;
    };
    // Results are tenths of a degree. A divider of 4075 counts as no thermistor, so the digital
    // sensor answers: 100 eighths are 12.5 degrees, or 125. 1023 eighths are 127.875 degrees, and
    // the rest is cut off to give 1278.
    const Case cases[] = {
        {true, 2047, 0, 250},  {true, 2048, 0, 249},   {true, 100, 0, 800}, {true, 4000, 0, -300},
        {true, 4075, 100, 125}, {false, 0, -80, -100}, {false, 0, 1023, 1278},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.divider << ", " << c.eighths);
        if (c.thermistor)
            sim().setThermistor(c.divider);
        else
            sim().removeThermistor();
        sim().setDigitalTemperature(c.eighths);
        // One millisecond past the 2 s cache, so each case is measured and does not repeat the one
        // before.
        clock_.advance(2001);
        int32_t t = 0;
        EXPECT_EQ(zrf(h, 20, 0, &t), S_OK);
        EXPECT_EQ(t, c.tenths);
    }

    // Within 2 s the cached value answers without a read.
    const int reads = sim().temperatureReads();
    int32_t t = 0;
    clock_.advance(1000);
    EXPECT_EQ(zrf(h, 20, 0, &t), S_OK);
    EXPECT_EQ(sim().temperatureReads(), reads);
    EXPECT_EQ(zrf(h, 20, 0, nullptr), E_POINTER);
}

TEST_F(ZorbelTest, AFailedTemperatureReadIsAFailureAndNotCached)
{
    attach("ZORBEL");
    ICam* h = openFocuser();
    ASSERT_NE(h, nullptr);
    sim().setThermistor(2047);
    // A thermistor reading needs both registers; either one failing fails the query instead of
    // falling back to the digital sensor.
    for (uint16_t reg : {0, 16}) {
        sim().failStatus(1, reg);
        int32_t t = 7;
        EXPECT_EQ(zrf(h, 20, 0, &t), E_FAIL) << reg;
        EXPECT_EQ(t, 7);
    }
    sim().removeThermistor();
    // With the thermistor gone, the digital sensor's register is the one that matters.
    sim().failStatus(1, uint16_t(9));
    int32_t t = 7;
    EXPECT_EQ(zrf(h, 20, 0, &t), E_FAIL);
    // Nothing was cached: the next query reads again and answers.
    EXPECT_EQ(zrf(h, 20, 0, &t), S_OK);
    // The clock never advances in this test, so a result cached from any failed query would still
    // have been valid here and would have been returned.
    EXPECT_EQ(t, 250);
}

TEST_F(ZorbelTest, OtherObjectsAnswerNotImplemented)
{
    attach("FILTERWHEEL");
    BaseImpl* wheel = open();
    ASSERT_NE(wheel, nullptr);
    int32_t v = 0;
    // Action 28 works on a focuser, so the refusal comes from the object's kind and not from the
    // action.
    EXPECT_EQ(wheel->handle()->ZRF(28, 0, &v), E_NOTIMPL);
    attach("ZORBEL");
    BaseImpl* focuser = open();
    ASSERT_NE(focuser, nullptr);
    uint16_t version = 0;
    // The cast holds because this object was opened on a ZORBEL. Calls made for cameras are
    // refused by the focuser in the same way.
    EXPECT_EQ(static_cast<CZORBEL*>(focuser->cam())->GetFpgaVersion(&version), E_NOTIMPL);
}

}  // namespace
}  // namespace pharnox::testing
