// Vendor requests and the register layer against a scripted device: wire
// forms, retries, error mapping, the time-out counter, chunking and pauses.
#include <gtest/gtest.h>

#include <vector>

#include "platform/clock.h"
#include "platform/win_error.h"
#include "usb/cusb.h"
#include "usb/fake_usb_device.h"
#include "usb/usb_test_models.h"
#include "usb/wire/register_key.h"

namespace pharnox {
namespace {

using testing::FakeDeviceTable;
using testing::FakeUsbDevice;

constexpr char kPath[] = "\\\\?\\usb#vid_0547&pid_7001#fake1";

// Each test that calls open() gets a CUsb on a fresh fake device. table_ is declared before cam_,
// so cam_ is destroyed first and closes its device while the device table still exists.
class CUsbRequests : public ::testing::Test {
protected:
    // The revision has to be set in the onOpen hook, because the fake device is created inside
    // bOpenUSB and the test gets hold of it only afterwards.
    void open(uint16_t revision = 0x0100)
    {
        table_.onOpen([revision](const std::string&, FakeUsbDevice& d) { d.bcdDevice = revision; });
        model_ = testing::testModel("UsbRequestsTest", 0, 4096, 1);
        cam_ = std::make_unique<CUsb>(&mode_, 1, model_, nullptr, kPath);
        ASSERT_EQ(cam_->bOpenUSB(true), 0);
        dev_ = table_.device();
        // Drops the transfers made by the open itself, so a test's first request is controls()[0].
        dev_->clearControls();
    }

    FakeDeviceTable table_;
    CurrentMode mode_{0};
    const ModelV2* model_ = nullptr;
    std::unique_ptr<CUsb> cam_;
    // Not owned: the opened-device entry in the table holds it. A later open() replaces it with a
    // new device.
    FakeUsbDevice* dev_ = nullptr;
};

TEST_F(CUsbRequests, WithoutHandleEveryRequestIsUnexpected)
{
    // Built but never opened, so there is no handle. Both calls must be refused before the device
    // is reached, and even a request that asks to be counted leaves the time-out counter at 0.
    CUsb cam(&mode_, kPath);
    uint8_t b[2];
    EXPECT_EQ(cam.VenReq({1, 0x10, 0, 0}, b, 1, nullptr, true), E_UNEXPECTED);
    EXPECT_EQ(cam.bWriteReg(1, 2), E_UNEXPECTED);
    EXPECT_EQ(cam.vendorTimeouts(), 0u);
}

TEST_F(CUsbRequests, InTransferThatSucceedsOnItsRetryReachesTheCaller)
{
    open();
    int calls = 0;
    dev_->onControl = [&](const plat::UsbSetupPacket& s, uint8_t* data, uint32_t* n) -> uint32_t {
        // The first attempt fails without touching the buffer or the count, so the checked bytes
        // and length can only come from the second attempt: 0xA0 + 0 first and 0xA0 + 3 = 0xA3
        // last.
        if (++calls == 1)
            return plat::kErrorGenFailure;
        for (uint32_t i = 0; i < s.length; ++i)
            data[i] = uint8_t(0xA0 + i);
        *n = s.length;
        return 0;
    };
    uint8_t reply[4] = {0, 0, 0, 0};
    uint32_t got = 0;
    EXPECT_EQ(cam_->VenReq({1, 0x1E, 0, 0}, reply, 4, &got, true), 0);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(reply[0], 0xA0);
    EXPECT_EQ(reply[3], 0xA3);
    // A request that got through in the end is no time-out.
    EXPECT_EQ(cam_->vendorTimeouts(), 0u);
}

TEST_F(CUsbRequests, ErrorsMapToResultsAndCountTimeouts)
{
    open();
    struct Case {
        uint32_t error;
        // Passed as the last argument of VenReq; a failed request adds to the time-out counter
        // only when this is true.
        bool count;
        HRESULT expected;
        uint32_t counted;
    };
    // 0x8007001F is the HRESULT form of Win32 error 31, the general failure. A semaphore time-out
    // is reported as that same result instead of under its own code. Access denied, error 5, keeps
    // its code and is not counted. The counter goes up by one per request, not per attempt: two
    // failed attempts still give 1.
    const Case cases[] = {
        {plat::kErrorSemTimeout, true, HRESULT(0x8007001F), 1},
        {plat::kErrorGenFailure, true, HRESULT(0x8007001F), 1},
        {plat::kErrorGenFailure, false, HRESULT(0x8007001F), 0},
        {plat::kErrorAccessDenied, true, HRESULT(0x80070005), 0},
    };
    for (const Case& c : cases) {
        // All cases share one camera, so the count of the previous case must be cleared first.
        cam_->resetVendorTimeouts();
        int calls = 0;
        dev_->onControl = [&](const plat::UsbSetupPacket&, uint8_t*, uint32_t*) -> uint32_t {
            ++calls;
            return c.error;
        };
        uint8_t b[2];
        EXPECT_EQ(cam_->VenReq({1, 0x2B, 0, 0}, b, 2, nullptr, c.count), c.expected) << c.error;
        EXPECT_EQ(calls, 2) << "a request with data is tried twice";
        EXPECT_EQ(cam_->vendorTimeouts(), c.counted) << c.error;
        // Without data there is nothing to send again.
        calls = 0;
        cam_->VenReq({0, 0x30, 0, 0}, nullptr, 0, nullptr, false);
        EXPECT_EQ(calls, 1);
    }
}

TEST_F(CUsbRequests, RegisterWriteHasADataStageOnlyOnOlderDevices)
{
    // The two revisions sit on either side of the limit: 0x0100 is the first that takes the write
    // without a data stage, 0x00FF the last that does not.
    for (const uint16_t revision : {uint16_t(0x0100), uint16_t(0x00FF)}) {
        SCOPED_TRACE(revision);
        open(revision);
        ASSERT_EQ(cam_->bWriteReg(0x0200, 0x1234), 0);
        const auto controls = dev_->controls();
        ASSERT_EQ(controls.size(), 1u);
        const plat::UsbSetupPacket& s = controls[0].setup;
        const uint16_t key = usb::wire::registerKey(cam_->session());
        EXPECT_EQ(s.request, 0x0B);
        // Index and value are both XORed with the session's key on the wire. XOR undoes itself, so
        // applying the key again gives back the plain register and value whatever the key is.
        EXPECT_EQ(s.index ^ key, 0x0200);
        EXPECT_EQ(s.value ^ key, 0x1234);
        if (revision >= 0x0100) {
            EXPECT_EQ(s.requestType, 0x40);
            EXPECT_EQ(s.length, 0);
        } else {
            // 0xC0 is a vendor request towards the host, so here the write is sent as a one-byte
            // read; 0x40 above is a vendor request towards the device.
            EXPECT_EQ(s.requestType, 0xC0);
            EXPECT_EQ(s.length, 1);
        }
        cam_.reset();
    }
}

TEST_F(CUsbRequests, RegisterReadUsesTheSecondReply)
{
    open();
    int calls = 0;
    dev_->onControl = [&](const plat::UsbSetupPacket& s, uint8_t* data, uint32_t* n) -> uint32_t {
        ++calls;
        // The two replies differ so the result shows which one was used. The high byte comes
        // first: 0x18, 0x3C gives 0x183C, while the first reply would give 0x1122. The request
        // goes out twice even though the first succeeds.
        data[0] = calls == 1 ? 0x11 : 0x18;
        data[1] = calls == 1 ? 0x22 : 0x3C;
        *n = s.length;
        return 0;
    };
    uint16_t value = 0;
    ASSERT_EQ(cam_->bReadReg(0xFFFF, &value), 0);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(value, 0x183C);
    const auto c = dev_->controls();
    const uint16_t key = cam_->registerKey();
    EXPECT_EQ(c[1].setup.request, 0x0A);
    // A read has no value to send, so the field holds 0 XORed with the key, which is the key
    // itself.
    EXPECT_EQ(c[1].setup.value, key);
    EXPECT_EQ(c[1].setup.index, 0xFFFF ^ key);
    EXPECT_EQ(c[1].setup.length, 2);
}

TEST_F(CUsbRequests, BulkWritesAreChunked)
{
    open();
    std::vector<RegPair> pairs(4100 / 4);
    // The last of the 1025 pairs has index 1024, or 0x0400, and its complement 0xFBFF. Sent low
    // byte first, that is the 00 04 FF FB expected below as the second chunk.
    for (size_t i = 0; i < pairs.size(); ++i)
        pairs[i] = {uint16_t(i), uint16_t(~i)};
    ASSERT_EQ(cam_->bWriteRegBulk(4100, pairs.data()), 0);
    std::vector<uint8_t> hw(4100);
    for (size_t i = 0; i < hw.size(); ++i)
        hw[i] = uint8_t(i * 7);
    ASSERT_EQ(cam_->bWriteHwBulk(4100, hw.data()), 0);

    const auto c = dev_->controls();
    ASSERT_EQ(c.size(), 4u);
    struct Expect {
        uint8_t request;
        uint16_t length;
    };
    // The two bulk writes split at different sizes: 4100 bytes go as 4096 + 4 for register pairs,
    // but as 4092 + 8 for the 0x22 request.
    const Expect expect[] = {{0xDA, 4096}, {0xDA, 4}, {0x22, 4092}, {0x22, 8}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(c[i].setup.requestType, 0x40);
        EXPECT_EQ(c[i].setup.request, expect[i].request);
        EXPECT_EQ(c[i].setup.length, expect[i].length);
        EXPECT_EQ(c[i].setup.value, 0);
        EXPECT_EQ(c[i].setup.index, 0);
    }
    // Pairs travel unkeyed, little-endian, in order.
    EXPECT_EQ(c[1].out, (std::vector<uint8_t>{0x00, 0x04, 0xFF, 0xFB}));
    EXPECT_EQ(c[3].out, std::vector<uint8_t>(hw.begin() + 4092, hw.end()));
}

TEST_F(CUsbRequests, ChunkedWriteStopsAtTheFirstFailure)
{
    open();
    int calls = 0;
    dev_->onControl = [&](const plat::UsbSetupPacket&, uint8_t*, uint32_t*) -> uint32_t {
        return ++calls >= 2 ? uint32_t(plat::kErrorAccessDenied) : 0u;
    };
    // Three full chunks, so a write that went on after the failure would show up as extra calls.
    std::vector<uint8_t> hw(3 * 4092);
    EXPECT_EQ(cam_->bWriteHwBulk(uint32_t(hw.size()), hw.data()), HRESULT(0x80070005));
    EXPECT_EQ(calls, 3);   // the first chunk, then the second twice
}

TEST_F(CUsbRequests, RegisterListPausesBeforeTheNextWrite)
{
    open();
    plat::FakeClock clock;
    std::vector<int64_t> writtenAt;
    dev_->onControl = [&](const plat::UsbSetupPacket&, uint8_t*, uint32_t*) -> uint32_t {
        writtenAt.push_back(clock.nowMs());
        return 0;
    };
    const int64_t start = clock.nowMs();
    const RegPair list[] = {{kRegPause, 20}, {0x0100, 1}, {kRegPause, 5}, {0x0200, 2}};
    // The length counts 16-bit values, not pairs: four pairs are 8. Pause entries send nothing, so
    // only two requests reach the handler, and the pauses show as time passed on the fake clock.
    ASSERT_EQ(cam_->bWriteRegList(list, 8), 0);
    ASSERT_EQ(writtenAt.size(), 2u);
    EXPECT_GE(writtenAt[0] - start, 20);
    EXPECT_GE(writtenAt[1] - writtenAt[0], 5);
}

TEST_F(CUsbRequests, FpgaReadNeedsTheValidMark)
{
    open();
    // Captured by reference, so changing it below alters the next reply without a new handler. The
    // third reply byte must be 8 for the read to count as valid.
    uint8_t mark = 8;
    dev_->onControl = [&](const plat::UsbSetupPacket& s, uint8_t* data, uint32_t* n) -> uint32_t {
        data[0] = 0x32;
        data[1] = 0x6A;
        data[2] = mark;
        data[3] = 0;
        *n = s.length;
        return 0;
    };
    uint16_t value = 0;
    ASSERT_EQ(cam_->bReadFPGA(0xFFFF, &value), 0);
    EXPECT_EQ(value, 0x326A);
    mark = 7;
    // A marker value: a failed read must leave the caller's variable as it was.
    value = 0x5555;
    EXPECT_EQ(cam_->bReadFPGA(0xFFFF, &value), E_FAIL);
    EXPECT_EQ(value, 0x5555);
}

TEST_F(CUsbRequests, TemperatureIsElevenBitTwosComplement)
{
    open();
    struct Case {
        uint8_t hi, lo;
        float expected;
    };
    // The top eleven bits of the big-endian word count eighths of a degree. 0xFFE0 is -32 as a
    // signed word; dropping the low five bits gives -1, so -0.125. 0x1900 gives 200 eighths, which
    // is 25.
    const Case cases[] = {{0xFF, 0xE0, -0.125f}, {0x19, 0x00, 25.0f}, {0x00, 0x00, 0.0f}, {0x80, 0x00, -128.0f}};
    for (const Case& c : cases) {
        dev_->onControl = [&](const plat::UsbSetupPacket& s, uint8_t* data, uint32_t* n) -> uint32_t {
            data[0] = c.hi;
            data[1] = c.lo;
            *n = s.length;
            return 0;
        };
        EXPECT_FLOAT_EQ(cam_->ReadTemperature(), c.expected);
    }
    dev_->onControl = [](const plat::UsbSetupPacket&, uint8_t*, uint32_t*) -> uint32_t { return 31; };
    // A failed read is reported in the return value itself, by a number far below the -128 that
    // eleven bits can reach.
    EXPECT_FLOAT_EQ(cam_->ReadTemperature(), -2732.0f);
}

}  // namespace
}  // namespace pharnox
