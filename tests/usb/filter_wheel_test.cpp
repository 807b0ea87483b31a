// The filter wheel against the simulated wheel: open and the restored slot
// count, moves and their commands, the status while turning, resets and
// slot-count changes, through the camera object's filter-wheel interface.
#include "usb/filter_wheel.h"

#include <gtest/gtest.h>

#include <cstring>

#include "pharnox.h"
#include "usb/accessory_fixture.h"
#include "camera/filter_wheel.h"
#include "sim/usb/sim_filter_wheel.h"

namespace pharnox::testing {
namespace {

using Commands = std::vector<std::pair<uint16_t, uint16_t>>;

class FilterWheelTest : public AccessoryTest {
protected:
    IFilterWheel* openWheel()
    {
        BaseImpl* object = open();
        EXPECT_NE(object, nullptr);
        if (object == nullptr)
            return nullptr;
        EXPECT_EQ(object->openStatus(), S_OK);
        return object->filterWheel();
    }
    sim::SimFilterWheel& sim() { return *static_cast<sim::SimFilterWheel*>(device_->accessory()); }
    void storeCount(int32_t n) { storeSettings(1, &n, sizeof n); }
};

TEST_F(FilterWheelTest, OpensTwiceAtOnceAndResetsTheWheel)
{
    attach("FILTERWHEEL");
    IFilterWheel* first = openWheel();
    ASSERT_NE(first, nullptr);
    // The stored count is missing: no command 4, the default count stays.
    EXPECT_EQ(commands(), (Commands{{6, 0x105}, {1, 1}, {1, 1}}));
    EXPECT_EQ(first->GetSlot(), 7);
    IFilterWheel* second = openWheel();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);

    BaseImpl* object = BaseImpl::fromHandle(handles_.front());
    uint16_t version = 0;
    EXPECT_EQ(static_cast<CFILTERWHEEL*>(object->cam())->GetFpgaVersion(&version), E_NOTIMPL);
    EXPECT_EQ(object->start(StartArgs{}), S_FALSE);
    EXPECT_TRUE(object->workersJoined());
}

TEST_F(FilterWheelTest, MovesReportsTurningAndSkipsTheSlotAlreadyCommanded)
{
    attach("FILTERWHEEL");
    sim().setMotionMs(500);
    IFilterWheel* wheel = openWheel();
    ASSERT_NE(wheel, nullptr);
    clock_.advance(1000);  // the reset at open has ended
    device_->clearLog();

    EXPECT_EQ(wheel->SetPosition(0x105), S_OK);
    EXPECT_EQ(commands(), (Commands{{3, 1}, {2, 5}}));
    EXPECT_EQ(wheel->GetPosition(), -1);
    clock_.advance(600);
    EXPECT_EQ(wheel->GetPosition(), 5);

    device_->clearLog();
    EXPECT_EQ(wheel->SetPosition(5), S_FALSE);
    EXPECT_EQ(requestCount(), 0u);
    EXPECT_EQ(wheel->SetPosition(7), E_INVALIDARG);
    EXPECT_EQ(requestCount(), 0u);

    // A wheel standing elsewhere than commanded reads -1 too.
    EXPECT_EQ(wheel->SetPosition(2), S_OK);
    clock_.advance(600);
    EXPECT_EQ(wheel->GetPosition(), 2);
    device_->clearLog();
    EXPECT_EQ(wheel->SetPosition(-1), S_OK);
    EXPECT_EQ(commands(), (Commands{{1, 1}, {1, 1}}));
    clock_.advance(600);
    EXPECT_EQ(wheel->GetPosition(), 0);
    // After the reset the recorded slot is 0: a move there sends nothing.
    device_->clearLog();
    EXPECT_EQ(wheel->SetPosition(0), S_FALSE);
    EXPECT_EQ(requestCount(), 0u);
}

TEST_F(FilterWheelTest, StatusWithABadStatusByteFails)
{
    attach("FILTERWHEEL");
    IFilterWheel* wheel = openWheel();
    ASSERT_NE(wheel, nullptr);
    sim().failStatus(1);
    EXPECT_EQ(wheel->GetPosition(), E_FAIL);
}

TEST_F(FilterWheelTest, StoredCountIsRestoredOnlyWhenTheWheelCanHaveIt)
{
    struct Case {
        int32_t stored;
        int32_t opensWith;
        bool restored;
    };
    for (const Case c : {Case{8, 8, true}, Case{5, 5, true}, Case{6, 7, false}, Case{0, 7, false}}) {
        SCOPED_TRACE(c.stored);
        attach("FILTERWHEEL");
        storeCount(c.stored);
        BaseImpl* object = open();
        ASSERT_NE(object, nullptr);
        IFilterWheel* wheel = object->filterWheel();
        ASSERT_NE(wheel, nullptr);
        EXPECT_EQ(wheel->GetSlot(), c.opensWith);
        Commands expected;
        if (c.restored)
            expected.emplace_back(4, uint16_t(c.stored));
        expected.insert(expected.end(), {{6, 0x105}, {1, 1}, {1, 1}});
        EXPECT_EQ(commands(), expected);
        EXPECT_EQ(static_cast<CFILTERWHEEL*>(object->cam())->configRestored(), c.restored);
        close(object);
    }
}

TEST_F(FilterWheelTest, SetSlotStoresTheCountAndRefusesNoSlots)
{
    attach("FILTERWHEEL");
    IFilterWheel* wheel = openWheel();
    ASSERT_NE(wheel, nullptr);

    device_->clearLog();
    EXPECT_EQ(wheel->SetSlot(0), E_INVALIDARG);
    EXPECT_EQ(wheel->SetSlot(-3), E_INVALIDARG);
    EXPECT_EQ(requestCount(), 0u);
    EXPECT_EQ(wheel->GetSlot(), 7);

    // 6 is taken and stored, though the next open does not restore it.
    EXPECT_EQ(wheel->SetSlot(6), S_OK);
    EXPECT_EQ(wheel->GetSlot(), 6);
    EXPECT_EQ(commands(), (Commands{{4, 6}}));
    const AccCfg stored = storedSettings();
    EXPECT_EQ(stored.version, 1);
    ASSERT_EQ(stored.block.size(), 4u);
    int32_t n = 0;
    std::memcpy(&n, stored.block.data(), 4);
    EXPECT_EQ(n, 6);

    EXPECT_EQ(wheel->SetSlot(8), S_OK);
    close(BaseImpl::fromHandle(handles_.front()));
    IFilterWheel* again = openWheel();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetSlot(), 8);
}

// The wheel as applications reach it: option 72 the slot count, 73 the
// position, 0x1002 whether a stored count was restored at open.
TEST_F(FilterWheelTest, OptionsReachTheWheel)
{
    attach("FILTERWHEEL");
    storeCount(8);
    sim().setMotionMs(500);
    ASSERT_NE(openWheel(), nullptr);
    const HPharnox h = reinterpret_cast<HPharnox>(handles_.front());
    clock_.advance(1000);
    int32_t value = 0;
    EXPECT_EQ(Pharnox_get_Option(h, 72, &value), S_OK);
    EXPECT_EQ(value, 8);
    EXPECT_EQ(Pharnox_get_Option(h, 0x1002, nullptr), S_OK);

    device_->clearLog();
    EXPECT_EQ(Pharnox_put_Option(h, 73, 0x105), S_OK);
    EXPECT_EQ(commands(), (Commands{{3, 1}, {2, 5}}));
    EXPECT_EQ(Pharnox_get_Option(h, 73, &value), S_OK);
    EXPECT_EQ(value, -1);
    clock_.advance(600);
    EXPECT_EQ(Pharnox_get_Option(h, 73, &value), S_OK);
    EXPECT_EQ(value, 5);
    device_->clearLog();
    EXPECT_EQ(Pharnox_put_Option(h, 73, 5), S_FALSE);
    EXPECT_EQ(requestCount(), 0u);
    EXPECT_EQ(Pharnox_put_Option(h, 73, -1), S_OK);
    EXPECT_EQ(commands(), (Commands{{1, 1}, {1, 1}}));

    // A status the wheel cannot give comes back as the result.
    sim().failStatus(1);
    value = 123;
    EXPECT_EQ(Pharnox_get_Option(h, 73, &value), E_FAIL);
    EXPECT_EQ(value, 123);

    struct Refused {
        uint32_t option;
        bool put;
        HRESULT result;
    };
    for (const Refused r : {Refused{72, false, E_POINTER}, Refused{73, false, E_POINTER}, Refused{2, true, E_NOTIMPL},
                            Refused{2, false, E_NOTIMPL}, Refused{0x1002, true, E_NOTIMPL}}) {
        SCOPED_TRACE(r.option);
        EXPECT_EQ(r.put ? Pharnox_put_Option(h, r.option, 1) : Pharnox_get_Option(h, r.option, nullptr), r.result);
    }

    // A count set through the option is stored and comes back after reopening.
    EXPECT_EQ(Pharnox_put_Option(h, 72, 5), S_OK);
    close(BaseImpl::fromHandle(handles_.front()));
    ASSERT_NE(openWheel(), nullptr);
    EXPECT_EQ(Pharnox_get_Option(reinterpret_cast<HPharnox>(handles_.front()), 72, &value), S_OK);
    EXPECT_EQ(value, 5);
}

// An accessory without a stored count has restored nothing; another
// accessory has neither option.
TEST_F(FilterWheelTest, OptionsWithoutARestoredCountOrAWheel)
{
    attach("FILTERWHEEL");
    ASSERT_NE(openWheel(), nullptr);
    EXPECT_EQ(Pharnox_get_Option(reinterpret_cast<HPharnox>(handles_.front()), 0x1002, nullptr), E_NOTIMPL);

    attach("LEDLIGHTSOURCE");
    BaseImpl* light = open();
    ASSERT_NE(light, nullptr);
    const HPharnox h = reinterpret_cast<HPharnox>(light->handle());
    int32_t value = 0;
    EXPECT_EQ(Pharnox_put_Option(h, 73, 1), E_NOTIMPL);
    EXPECT_EQ(Pharnox_get_Option(h, 72, &value), E_NOTIMPL);
}

}  // namespace
}  // namespace pharnox::testing
