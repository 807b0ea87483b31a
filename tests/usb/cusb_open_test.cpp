// Device handles through the shared table, and the open and close request
// sequences, against scripted devices.
#include <gtest/gtest.h>

#include <vector>

#include "platform/clock.h"
#include "platform/win_error.h"
#include "sdk/open_device_table.h"
#include "usb/cusb.h"
#include "usb/fake_usb_device.h"
#include "usb/usb_test_models.h"

namespace pharnox {
namespace {

using testing::FakeDeviceTable;
using testing::FakeUsbDevice;

// The same device in two spellings. Objects are opened with the short path, while the device table
// files the entry under the path with the interface class GUID appended, so lookups need
// kTablePath.
constexpr char kOpenPath[] = "\\\\?\\usb#vid_0547&pid_7002#fake2";
constexpr char kTablePath[] = "\\\\?\\usb#vid_0547&pid_7002#fake2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
constexpr char kBootPath[] = "\\\\?\\usb#vid_04b4&pid_00e1#fake3";

// The requests a device received, as (direction, code, value, index, length).
struct Req {
    // The first field is the USB request type byte: 0xC0 is a vendor request that reads from the
    // device, 0x40 one that writes to it. The defaulted comparison lets whole request lists be
    // compared at once.
    uint8_t type, request;
    uint16_t value, index, length;
    bool operator==(const Req&) const = default;
};
std::vector<Req> requestsOf(const FakeUsbDevice& d)
{
    std::vector<Req> out;
    for (const auto& c : d.controls())
        out.push_back({c.setup.requestType, c.setup.request, c.setup.value, c.setup.index, c.setup.length});
    return out;
}

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of Req. It prints a
// mismatch in hex, as the expected lists are written.
void PrintTo(const Req& r, std::ostream* os)
{
    *os << std::hex << "{" << int(r.type) << ", " << int(r.request) << ", " << r.value << ", " << r.index << ", "
        << r.length << "}";
}

class CUsbOpen : public ::testing::Test {
protected:
    FakeDeviceTable table_;
    // Each camera object in these tests gets a pointer to this one mode.
    CurrentMode mode_{0};
};

TEST_F(CUsbOpen, SecondExclusiveHolderIsBusyAndTheFirstKeepsWorking)
{
    const ModelV2* model = testing::testModel("UsbOpenCamera", 0, 4096, 1);
    CUsb first(&mode_, 1, model, nullptr, kOpenPath);
    CUsb second(&mode_, 1, model, nullptr, kOpenPath);
    // An object built with a model asks for the device exclusively; the path-only constructor used
    // in the next test gives a shareable one.
    EXPECT_EQ(first.shareable(), 0);
    ASSERT_EQ(first.bOpenUSB(true), 0);
    // 0x800700AA is the Windows busy error, 170, as an HRESULT.
    EXPECT_EQ(second.bOpenUSB(true), HRESULT(0x800700AA));
    EXPECT_FALSE(second.hasHandle());

    auto entry = openDeviceTable()->find(kTablePath);
    ASSERT_TRUE(entry.has_value());
    // The refused open must not have raised the count; otherwise the first holder's release would
    // leave the device open.
    EXPECT_EQ(entry->refCount, 1);
    EXPECT_EQ(entry->shareable, 0);
    EXPECT_EQ(first.bWriteReg(0x10, 1), 0);
    EXPECT_EQ(table_.destroyed(), 0);
}

TEST_F(CUsbOpen, LastReleaseClosesTheDeviceOnce)
{
    const ModelV2* model = testing::testModel("UsbOpenCamera", 0, 4096, 1);
    auto camera = std::make_unique<CUsb>(&mode_, 1, model, nullptr, kOpenPath);
    ASSERT_EQ(camera->bOpenUSB(true), 0);
    {
        // A one-shot reader joins the exclusive holder and leaves the count as it was.
        CUsb reader(&mode_, kOpenPath);
        EXPECT_EQ(reader.shareable(), 1);
        // NewHandle takes a handle without the open sequence, and it succeeds even though the
        // entry belongs to an exclusive holder. Leaving the block destroys the reader, which takes
        // the count from 2 back to 1.
        ASSERT_EQ(reader.NewHandle(), 0);
        EXPECT_EQ(openDeviceTable()->find(kTablePath)->refCount, 2);
    }
    EXPECT_EQ(openDeviceTable()->find(kTablePath)->refCount, 1);
    EXPECT_EQ(table_.destroyed(), 0);
    // Destroying the object is enough to release the handle; no CloseUSB call comes first. The
    // count reaches 0, so the device is closed and its entry removed.
    camera.reset();
    EXPECT_EQ(table_.destroyed(), 1);
    EXPECT_FALSE(openDeviceTable()->find(kTablePath).has_value());

    // A later open makes a new entry.
    CUsb again(&mode_, 1, model, nullptr, kOpenPath);
    ASSERT_EQ(again.bOpenUSB(true), 0);
    EXPECT_EQ(openDeviceTable()->size(), 1u);
}

TEST_F(CUsbOpen, PathErrorsAndRefusedOpens)
{
    struct Case {
        const char* path;
        uint32_t refuse;
        HRESULT expected;
    };
    // Path faults are listed first, then errors from the system's open. Most error codes pass
    // through as HRESULTs, 31 becoming 0x8007001F, but access denied is reported as busy, since
    // another holder is the usual cause.
    const Case cases[] = {
        {"", 0, E_FAIL},
        {"\\\\?\\usb#nothing#here", 0, HRESULT(0x80070002)},
        {"garbage", 0, HRESULT(0x80070002)},
        {"1-11c2", 0, HRESULT(0x80070002)},   // the older driver's id: no such driver here
        {kOpenPath, plat::kErrorAccessDenied, HRESULT(0x800700AA)},
        {kOpenPath, plat::kErrorFileNotFound, HRESULT(0x80070002)},
        {kOpenPath, plat::kErrorGenFailure, HRESULT(0x8007001F)},
    };
    for (const Case& c : cases) {
        table_.refuse(c.refuse);
        CUsb cam(&mode_, 1, nullptr, nullptr, c.path);
        EXPECT_EQ(cam.bOpenUSB(true), c.expected) << c.path << " " << c.refuse;
        EXPECT_FALSE(cam.hasHandle());
    }
    table_.refuse(0);
    // None of the failed opens may leave an entry, or a later open of the same path would find a
    // device nobody holds.
    EXPECT_EQ(openDeviceTable()->size(), 0u);
}

TEST_F(CUsbOpen, OpenAndCloseSequencesFollowTheDeviceKind)
{
    struct Case {
        const char* name;
        const char* path;
        uint16_t revision;
        uint64_t flags;
        std::vector<Req> open;
        std::vector<Req> close;
    };
    // A high revision or flag bit 58 selects the new start: 0x16, then 0x87, and 0x88 on close.
    // Legacy devices get 0x01 with values 1, 0, 1 instead. On close, request 0x17 is a write at
    // revision 0x0010 but a two-byte read at 0x0004. The boot loader gets no requests either way.
    const Case cases[] = {
        {"new start", kOpenPath, 0x0100, 0,
         {{0xC0, 0x16, 0, 0, 2}, {0x40, 0x87, 0, 0, 0}},
         {{0x40, 0x88, 0, 0, 0}}},
        {"new start by flag", kOpenPath, 0x0004, 1ull << 58,
         {{0xC0, 0x16, 0, 0, 2}, {0x40, 0x87, 0, 0, 0}},
         {{0x40, 0x88, 0, 0, 0}}},
        {"legacy", kOpenPath, 0x0010, 0,
         {{0xC0, 0x16, 0, 0, 2}, {0x40, 0x01, 1, 0x0F, 0}, {0x40, 0x01, 0, 0x0F, 0}, {0x40, 0x01, 1, 0x0F, 0}},
         {{0x40, 0x01, 0, 0x0F, 0}, {0x40, 0x17, 0, 0, 0}}},
        {"legacy below revision 5", kOpenPath, 0x0004, 0,
         {{0xC0, 0x16, 0, 0, 2}, {0x40, 0x01, 1, 0x0F, 0}, {0x40, 0x01, 0, 0x0F, 0}, {0x40, 0x01, 1, 0x0F, 0}},
         {{0x40, 0x01, 0, 0x0F, 0}, {0xC0, 0x17, 0, 0, 2}}},
        {"boot loader", kBootPath, 0x0001, 0, {}, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The revision has to be in place as the device is opened, because the open chooses its
        // sequence by it.
        table_.onOpen([&](const std::string&, FakeUsbDevice& d) { d.bcdDevice = c.revision; });
        const ModelV2* model =
            testing::testModel("UsbSequence" + std::to_string(n++), c.flags, 4096, 1);
        auto cam = std::make_unique<CUsb>(&mode_, 1, model, nullptr, c.path);
        ASSERT_EQ(cam->bOpenUSB(true), 0);
        FakeUsbDevice* dev = table_.device();
        auto opened = requestsOf(*dev);
        if (!opened.empty()) {
            // The first request carries the object's session number, which the table of cases
            // cannot know. It is checked here and then zeroed so that the rest compares exactly.
            EXPECT_EQ(opened[0].value, cam->session());
            opened[0].value = 0;
        }
        EXPECT_EQ(opened, c.open);
        dev->clearControls();
        // bOpenUSB does not record its own success; the caller does. Without this, CloseUSB would
        // send nothing, as the next test shows.
        cam->setOpenStatus(0);
        cam->CloseUSB();
        EXPECT_EQ(requestsOf(*dev), c.close);
        if (!cam->isBootLoader()) {
            EXPECT_EQ(cam->openStatus(), E_UNEXPECTED);
        }
        // Closed once: a second close sends nothing.
        dev->clearControls();
        // The first close set the status to E_UNEXPECTED, so the object no longer counts as open.
        cam->CloseUSB();
        EXPECT_TRUE(dev->controls().empty());
    }
}

TEST_F(CUsbOpen, ClosingAnObjectThatNeverOpenedSendsNothing)
{
    const ModelV2* model = testing::testModel("UsbOpenCamera", 0, 4096, 1);
    CUsb cam(&mode_, 1, model, nullptr, kOpenPath);
    ASSERT_EQ(cam.bOpenUSB(true), 0);
    table_.device()->clearControls();
    // The caller never recorded a successful open.
    cam.CloseUSB();
    EXPECT_TRUE(table_.device()->controls().empty());
}

TEST_F(CUsbOpen, DeviceThatNeverConfirmsIsDeniedAfterTwoSeconds)
{
    // Virtual time lets the two seconds of waiting pass at once.
    plat::FakeClock clock;
    table_.onOpen([](const std::string&, FakeUsbDevice& d) {
        d.onControl = [](const plat::UsbSetupPacket& s, uint8_t* data, uint32_t* n) -> uint32_t {
            if (s.isIn()) {
                // Each read succeeds as a transfer but returns an answer that does not confirm the
                // session, so the open fails by running out of time and not by a USB error.
                data[0] = 7;
                *n = s.length;
            }
            return 0;
        };
    });
    const ModelV2* model = testing::testModel("UsbOpenCamera", 0, 4096, 1);
    CUsb cam(&mode_, 1, model, nullptr, kOpenPath);
    const int64_t start = clock.nowMs();
    EXPECT_EQ(cam.bOpenUSB(true), E_ACCESSDENIED);
    EXPECT_GE(clock.nowMs() - start, 2000);
    // The upper bound leaves room for the last wait to run past the limit.
    EXPECT_LT(clock.nowMs() - start, 2400);
    // The failed open gave the device back.
    EXPECT_FALSE(cam.hasHandle());
    EXPECT_EQ(openDeviceTable()->size(), 0u);
}

TEST_F(CUsbOpen, FailedAnnounceIsReturnedAtOnce)
{
    table_.onOpen([](const std::string&, FakeUsbDevice& d) {
        // 31 is the Windows general failure code, which the open must hand back as 0x8007001F.
        d.onControl = [](const plat::UsbSetupPacket&, uint8_t*, uint32_t*) -> uint32_t { return 31; };
    });
    const ModelV2* model = testing::testModel("UsbOpenCamera", 0, 4096, 1);
    CUsb cam(&mode_, 1, model, nullptr, kOpenPath);
    EXPECT_EQ(cam.bOpenUSB(true), HRESULT(0x8007001F));
    // A count of one shows that the failed request was not repeated.
    EXPECT_EQ(cam.vendorTimeouts(), 1u);
    EXPECT_FALSE(cam.hasHandle());
}

TEST_F(CUsbOpen, FeatureBitFollowsTheProtocolLevel)
{
    const ModelV2* model = testing::testModel("UsbOpenCamera", 0, 4096, 1);
    CUsb cam(&mode_, 1, model, nullptr, kOpenPath);
    // The bit appears from level 56 on, so 55 and 56 test both sides of the limit. No open is
    // needed for it.
    cam.setProtocolLevel(55);
    EXPECT_EQ(cam.GetFeatures() & 0x20000, 0u);
    cam.setProtocolLevel(56);
    EXPECT_EQ(cam.GetFeatures() & 0x20000, 0x20000u);
}

}  // namespace
}  // namespace pharnox
