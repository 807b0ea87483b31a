// The LED light source and the firmware-updater device against their
// simulated peers: the chip-id poll, its time limit and the minimal-open
// flag, the boot-loader device, the version word.
#include "usb/led_light_source.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/debug_output.h"
#include "sdk/log.h"
#include "usb/accessory_fixture.h"

namespace pharnox::testing {
namespace {

// Opens simulated accessories and checks the open status, the version word and the requests that
// reached the device. Each test attaches a peer, sets any fault on it, and only then opens it,
// because the chip-id poll runs inside the open. Afterwards the helpers count logged requests by
// code and read the version through the opened object. The tests also steer the code through the
// global LogFlags, which outlives a single test.
class VersionedAccessoryTest : public AccessoryTest {
protected:
    // A minimal-open flag left set would let a later test's open accept a wrong chip id, so the
    // flags go back to 0 even when an assertion ends the test early.
    ~VersionedAccessoryTest() override { LogFlags.store(0); }

    size_t requestsOf(uint8_t code) const
    {
        const auto all = device_->requests();
        return size_t(std::count_if(all.begin(), all.end(), [&](const auto& r) { return r.setup.request == code; }));
    }
    // The cast is unchecked, so the object's cam must be a CVersionedAccessory. Starting from
    // 0xDEAD exposes a call that reports S_OK without writing a version.
    uint16_t version(BaseImpl* object)
    {
        uint16_t v = 0xDEAD;
        EXPECT_EQ(static_cast<CVersionedAccessory*>(object->cam())->GetFpgaVersion(&v), S_OK);
        return v;
    }
};

TEST_F(VersionedAccessoryTest, LedSourceChecksItsChipIdAndReadsItsVersion)
{
    attach("LEDLIGHTSOURCE");
    BaseImpl* object = open();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->openStatus(), S_OK);
    EXPECT_EQ(version(object), 0x0105);
    EXPECT_EQ(object->start(StartArgs{}), S_FALSE);
    EXPECT_TRUE(object->workersJoined());
    // Drops the requests made by the open, so the count below covers the LED call alone.
    device_->clearLog();
    EXPECT_EQ(object->cam()->bSetLedState(0, 1, 0), S_OK);
    EXPECT_EQ(requestsOf(0xED), 1u);
}

TEST_F(VersionedAccessoryTest, LedSourceWithABadStatusFailsAfterTheTimeLimit)
{
    LogFlags.store(kLogError);
    attach("LEDLIGHTSOURCE");
    device_->accessory()->failStatus(-1);
    plat::DebugOutputCapture capture;
    const int64_t begin = clock_.nowMs();
    BaseImpl* object = open();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->openStatus(), HRESULT(0x8007001F));
    EXPECT_GE(clock_.nowMs() - begin, 2000);
    EXPECT_LT(clock_.nowMs() - begin, 2200);
    const auto lines = capture.lines();
    const auto errLines = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("bReadFPGA: err, 0x32") != std::string::npos;
    });
    // One error line per request: no failed read goes unlogged. At least 19 reads within roughly
    // 2000 ms means about one every 105 ms or faster.
    EXPECT_EQ(size_t(errLines), requestsOf(0x0C));
    EXPECT_GE(errLines, 19);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("OpenUSB: chipid timeout") != std::string::npos; }),
              1);
}

TEST_F(VersionedAccessoryTest, MinimalOpenLeavesThePollAfterOneRead)
{
    LogFlags.store(kFlagMinimalOpen);
    attach("LEDLIGHTSOURCE");
    device_->setChipId(0x1111);
    BaseImpl* led = open();
    ASSERT_NE(led, nullptr);
    EXPECT_EQ(led->openStatus(), S_OK);
    EXPECT_EQ(requestsOf(0x0C), 2u);  // the chip id once, then the version
    EXPECT_EQ(version(led), 0x0105);

    attach("FwUpdater");
    device_->setChipId(0x1111);
    BaseImpl* updater = open();
    ASSERT_NE(updater, nullptr);
    EXPECT_EQ(updater->openStatus(), S_OK);
    // Chip id and version are two reads, at two requests each: 4.
    EXPECT_EQ(requestsOf(0x0A), 4u);  // each keyed read asks twice
    EXPECT_EQ(version(updater), 0x0203);
}

TEST_F(VersionedAccessoryTest, UpdaterPollsItsChipId)
{
    attach("FwUpdater");
    BaseImpl* object = open();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->openStatus(), S_OK);
    EXPECT_EQ(version(object), 0x0203);

    attach("FwUpdater");
    device_->setChipId(0x1111);
    BaseImpl* wrong = open();
    ASSERT_NE(wrong, nullptr);
    EXPECT_EQ(wrong->openStatus(), HRESULT(0x8007001F));
}

TEST_F(VersionedAccessoryTest, BootLoaderOpensWithoutARegisterRequest)
{
    attach("BOOTLOADER");
    BaseImpl* object = open();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->openStatus(), S_OK);
    EXPECT_EQ(requestsOf(0x0A) + requestsOf(0x0B) + requestsOf(0x0C), 0u);
    EXPECT_EQ(version(object), 0);
}

}  // namespace
}  // namespace pharnox::testing
