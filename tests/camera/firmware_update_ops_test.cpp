// The firmware-update steps and the raw vendor request: on a simulated
// TAMRIK V3 the update memory is written and read in 64-byte pieces at a
// running offset, a busy or stalled status is told apart, and the reboot
// waits before it is sent; on a transport without USB the erase polls its
// status within the device's time-out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/open.h"
#include "camera/base_impl.h"
#include "camera/icam.h"
#include "camera/stream_test_camera.h"
#include "platform/clock.h"
#include "sdk/open_device_table.h"
#include "sim/usb/sim_fixture.h"
#include "sim/usb/virtual_camera.h"
#include "tests/camera/sim_camera_id.h"

namespace pharnox {
namespace {

// Drives the update interface of an opened camera and checks both its answers and the traffic
// behind them. UpdateOps opens a simulated device, empties its request log and lets a test filter
// what arrived by request code, so setup values, order and counts can be compared. FlashErase goes
// without the simulated bus: its transport logs each flash call and answers from fixed values plus
// one scripted status. Where waiting matters, a fake clock stands in for real time, so the waits
// can be measured exactly.
class UpdateOps : public sim::SimBusTest {
protected:
    UpdateOps() { createOpenDeviceTable(); }
    ~UpdateOps() override
    {
        // The handle is closed while the device table still exists. It is null when a test ends
        // before open() has succeeded.
        if (handle_ != nullptr)
            handle_->close();
        destroyOpenDeviceTable();
    }

    // Uses EXPECT rather than ASSERT because a gtest ASSERT can only return from a void function.
    IUpdate* open()
    {
        camera_ = bus_.attach("TAMRIKCV3");
        EXPECT_NE(camera_, nullptr);
        handle_ = OpenImpl(test::enumeratedId(*camera_).c_str());
        EXPECT_NE(handle_, nullptr);
        void* update = nullptr;
        EXPECT_EQ(handle_->QueryInterface(IID_IUpdate, &update), S_OK);
        // Opening sends requests of its own; clearing the log here lets the tests count from zero.
        camera_->clearLog();
        return static_cast<IUpdate*>(update);
    }

    // The update requests the device received, in order.
    std::vector<sim::LoggedRequest> sent(uint8_t request) const
    {
        std::vector<sim::LoggedRequest> out;
        for (const sim::LoggedRequest& r : camera_->requests()) {
            if (r.setup.request == request)
                out.push_back(r);
        }
        return out;
    }

    sim::VirtualCamera* camera_ = nullptr;
    ICam* handle_ = nullptr;
};

TEST_F(UpdateOps, WriteAndReadMoveSixtyFourBytePiecesAtARunningOffset)
{
    IUpdate* update = open();
    // 130 bytes split into 64 + 64 + 2, so the short last piece is covered too.
    std::vector<uint8_t> data(130);
    // Since 7 is odd, the byte pattern repeats only after 256 bytes. All 130 values differ, and a
    // piece stored at the wrong offset cannot compare equal.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7 + 1);
    // Success is the number of bytes moved, not S_OK.
    EXPECT_EQ(update->fw_Write(130, data.data()), 130);
    const auto writes = sent(0x29);
    ASSERT_EQ(writes.size(), 3u);
    const uint16_t offsets[3] = {0, 64, 128};
    const uint16_t lengths[3] = {64, 64, 2};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(writes[i].setup.value, offsets[i]);
        EXPECT_EQ(writes[i].setup.index, 0);
        EXPECT_EQ(writes[i].setup.length, lengths[i]);
    }
    EXPECT_EQ(camera_->updateMemory(0, 130), data);

    std::vector<uint8_t> back(130);
    EXPECT_EQ(update->fw_Read(130, back.data()), 130);
    EXPECT_EQ(back, data);
}

TEST_F(UpdateOps, ReadPastSixtyFourKibibytesCarriesTheUpperBitsInTheIndex)
{
    IUpdate* update = open();
    // The last 64-byte piece starts at offset 0x10000, which splits into index 1 for the upper
    // bits and value 0 for the lower 16.
    std::vector<uint8_t> back(0x10000 + 64);
    EXPECT_EQ(update->fw_Read(uint32_t(back.size()), back.data()), HRESULT(back.size()));
    const auto reads = sent(0x28);
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads.back().setup.index, 1);
    EXPECT_EQ(reads.back().setup.value, 0);
}

TEST_F(UpdateOps, WriteThatWouldWrapItsOffsetSendsNothing)
{
    IUpdate* update = open();
    // 70000 is more than the 65536 offsets a 16-bit value can hold. The length is refused before
    // the first piece, so the update memory is not left half written.
    std::vector<uint8_t> data(70000);
    EXPECT_EQ(update->fw_Write(uint32_t(data.size()), data.data()), E_INVALIDARG);
    EXPECT_TRUE(sent(0x29).empty());
}

TEST_F(UpdateOps, StatusTellsBusyFromAFailedRequest)
{
    IUpdate* update = open();
    EXPECT_EQ(update->fw_ReqStatus(0), S_OK);
    camera_->setUpdateStatus(1);
    EXPECT_EQ(update->fw_ReqStatus(0), E_PENDING);
    // Stalled twice: the request and the one retry of its data stage.
    camera_->addControlFault({.request = 0x34, .kind = sim::ControlFault::Kind::Stall, .count = 2});
    const HRESULT stalled = update->fw_ReqStatus(0);
    // E_PENDING is itself negative, so the sign alone would not tell a failed request from a busy
    // device.
    EXPECT_LT(stalled, 0);
    EXPECT_NE(stalled, E_PENDING);
}

TEST_F(UpdateOps, RebootWaitsThirtyMillisecondsThenSendsItsRequest)
{
    IUpdate* update = open();
    plat::FakeClock clock;
    const int64_t before = plat::steadyMs64();
    EXPECT_EQ(update->fw_Reboot(), S_OK);
    EXPECT_EQ(plat::steadyMs64() - before, 30);
    EXPECT_EQ(sent(0xFE).size(), 1u);
    EXPECT_EQ(update->fw_SetMode(2), S_OK);
    ASSERT_EQ(sent(0x35).size(), 1u);
    EXPECT_EQ(sent(0x35)[0].setup.index, 2);
}

TEST_F(UpdateOps, VendorRequestKeysValueAndIndexOnlyWhenAsked)
{
    open();
    EXPECT_EQ(handle_->VendorRequest(0, 0x30, 0, 0x12, 0x34, nullptr, 0, nullptr), S_OK);
    auto resets = sent(0x30);
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0].setup.index, 0x12);
    EXPECT_EQ(resets[0].setup.value, 0x34);
    EXPECT_EQ(handle_->VendorRequest(1, 0x30, 0, 0x12, 0x34, nullptr, 0, nullptr), S_OK);
    resets = sent(0x30);
    ASSERT_EQ(resets.size(), 2u);
    // XOR with the same key on both sides cancels out: (0x12 ^ k) ^ (0x34 ^ k) = 0x12 ^ 0x34 =
    // 0x26. The test therefore needs no knowledge of k, and the next check shows that k is not
    // zero.
    EXPECT_EQ(resets[1].setup.index ^ resets[1].setup.value, 0x12 ^ 0x34);  // one key on both
    EXPECT_NE(resets[1].setup.index, 0x12);
}

// A transport whose flash reports a status a test scripts.
class FlashTransport final : public test::FakeTransport {
public:
    using FakeTransport::FakeTransport;
    // The call is logged before it is answered, so refused or failing actions appear as well.
    // Action 1 gives the sector size and action 84 the time-out in milliseconds. The status action
    // is matched by its low byte alone, which lets its upper bits carry a number as the erase
    // actions do.
    HRESULT bRwcFlash(uint32_t action, uint32_t address, uint32_t length, void*) override
    {
        calls.push_back({action, address, length});
        if (action == 1)
            return 4096;
        if (action == 84)
            return 500;
        if ((action & 0xFF) == 3)
            return status;
        return S_OK;
    }
    struct Call {
        uint32_t action, address, length;
    };
    std::vector<Call> calls;
    HRESULT status = 0;
};

class FlashParams final : public PlBase {
public:
    using PlBase::PlBase;
};

using FlashCamera = test::StreamTestCamera<FlashParams, FlashTransport>;

class FlashErase : public test::StreamCameraTest<FlashCamera> {
protected:
    // The camera keeps using model_ by address, so the record is filled first. Close the previous
    // camera before calling this again, since cam_ is overwritten.
    FlashCamera& make()
    {
        model_ = test::streamTestModel("FLASHCAM", 64, 48);
        cam_ = new FlashCamera(&model_);
        return *cam_;
    }
};

TEST_F(FlashErase, SectorEraseUsesTheSectorSizeAndEndsWhenIdle)
{
    FlashCamera& cam = make();
    EXPECT_EQ(cam.fw_Erase(2, 3), S_OK);
    // calls[0] asked for the sector size. The erase follows with the first argument in its top
    // byte, 2 << 24 | 6, and sector 3 turned into byte address 12288.
    ASSERT_GE(cam.transport_.calls.size(), 2u);
    EXPECT_EQ(cam.transport_.calls[1].action, 0x02000006u);
    EXPECT_EQ(cam.transport_.calls[1].address, 3u * 4096);
    EXPECT_EQ(cam.transport_.calls[1].length, 4096u);
    // The USB-only steps are not there.
    EXPECT_EQ(cam.fw_Write(4, "abcd"), E_NOTIMPL);
    EXPECT_EQ(cam.fw_Reboot(), E_NOTIMPL);
    EXPECT_EQ(cam.VendorRequest(0, 1, 0, 0, 0, nullptr, 0, nullptr), E_NOTIMPL);
}

TEST_F(FlashErase, StatusStuckBusyEndsInATimeOut)
{
    plat::FakeClock clock;
    // Both a time-out error and a positive status count as still busy, so neither may end the
    // polling early.
    for (const HRESULT stuck : {RPC_E_TIMEOUT, HRESULT(1)}) {
        FlashCamera& cam = make();
        cam.transport_.status = stuck;
        const int64_t before = plat::steadyMs64();
        EXPECT_EQ(cam.fw_Erase(255, 0), RPC_E_TIMEOUT);
        // With 255 the erase is the very first call; no sector size is asked for.
        EXPECT_EQ(cam.transport_.calls[0].action, 0xFF000006u);
        // Given the device's 500 ms, polled every 100 ms.
        EXPECT_GT(plat::steadyMs64() - before, 500);
        EXPECT_LE(plat::steadyMs64() - before, 700);
        cam_->close();
        cam_ = nullptr;
    }
}

}  // namespace
}  // namespace pharnox
