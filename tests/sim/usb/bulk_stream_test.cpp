// Frame reads on bulk IN 0x81 of a virtual camera through the device layer:
// block completion, order, abort and unplug.
#include <gtest/gtest.h>

#include <array>
#include <numeric>

#include "platform/sync.h"
#include "sim/usb/scene.h"
#include "sim_fixture.h"
#include "usb/wire/register_key.h"

namespace pharnox::sim {
namespace {

// Virtual cameras are read here through overlapped reads on one pipe, and the tests check byte
// counts, contents and error codes. A test opens a camera with the fixture, then either issues
// reads and makes the camera act, or sets the camera up first and lets the reads complete as they
// are issued. Results are collected with zero waits, so the simulated bus has to finish a read
// inside the call that satisfies it. ReadSlots holds the buffers, events and overlapped records
// that must stay in place while reads are pending.
constexpr uint32_t kBlock = 4096;
constexpr uint8_t kPipe = 0x81;

// Four read slots kept in flight, completed in issue order.
class ReadSlots {
public:
    // The buffers get their full size once and are not resized later, so the pointers given to
    // readPipe stay valid while a read is pending.
    explicit ReadSlots(plat::UsbDevice& dev) : dev_(dev)
    {
        for (auto& b : buffers_)
            b.assign(kBlock, 0);
    }
    uint32_t issue(int slot)
    {
        // The event has to be attached before the read is issued, because readPipe may complete
        // the read before it returns.
        slots_[slot].prepare(&events_[slot]);
        // The error code goes back unchanged: kErrorIoPending for a read that waits,
        // kErrorBadCommand once the camera is unplugged.
        return dev_.readPipe(kPipe, buffers_[slot].data(), kBlock, &slots_[slot]);
    }
    // Waits for the slot (reads here complete at once or never).
    bool done(int slot) { return events_[slot].wait(0) == plat::WaitResult::Signalled; }
    // With false the call does not wait, so a read that is still pending reports an error instead
    // of blocking the test.
    uint32_t result(int slot, uint32_t* n) { return slots_[slot].result(n, false); }
    const std::vector<uint8_t>& buffer(int slot) const { return buffers_[slot]; }

private:
    // Borrowed, not owned: issue() must not be called after the test has released the device.
    plat::UsbDevice& dev_;
    // Manual reset keeps an event signalled after done() has seen it. An automatic event would be
    // cleared by the first successful wait.
    std::array<plat::Event, 4> events_{plat::Event(plat::Event::Reset::Manual), plat::Event(plat::Event::Reset::Manual),
                                       plat::Event(plat::Event::Reset::Manual), plat::Event(plat::Event::Reset::Manual)};
    std::array<plat::UsbOverlapped, 4> slots_;
    std::array<std::vector<uint8_t>, 4> buffers_;
};

// Byte i depends only on i and the seed, so a shorter pattern is the start of a longer one with
// the same seed. Seed 2 gives 2, 9, 16 and so on, wrapping at 256; different seeds tell frames
// apart.
std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 7 + seed);
    return v;
}

TEST_F(SimBusTest, FramesCompleteBlockByBlockInSubmissionOrder)
{
    VirtualCamera* cam = nullptr;
    auto dev = attachAndOpen("TAMRIKCV3", &cam);
    ReadSlots reads(*dev);
    struct Case {
        uint32_t frameBytes;
        // Expected byte count of each read the frame completes. Slots beyond this list must stay
        // pending.
        std::vector<uint32_t> blocks;
    };
    // A frame ends with a block shorter than kBlock. 12288 bytes fill three blocks exactly, so a
    // fourth read completes with 0 bytes to mark the end; 4095 bytes are already short and need no
    // such read.
    const std::vector<Case> cases = {
        {3 * kBlock, {kBlock, kBlock, kBlock, 0}},
        {3 * kBlock + 100, {kBlock, kBlock, kBlock, 100}},
        {kBlock - 1, {kBlock - 1}},
        {kBlock + 1024, {kBlock, 1024}},  // whole packets, not whole blocks
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frameBytes);
        // Four reads in flight before the frame exists: none completes.
        for (int s = 0; s < 4; ++s)
            ASSERT_EQ(reads.issue(s), plat::kErrorIoPending);
        for (int s = 0; s < 4; ++s)
            EXPECT_FALSE(reads.done(s));
        const std::vector<uint8_t> frame = pattern(c.frameBytes, uint8_t(c.frameBytes));
        cam->queueFrame(frame);
        std::vector<uint8_t> got;
        for (size_t b = 0; b < c.blocks.size(); ++b) {
            ASSERT_TRUE(reads.done(int(b)));
            uint32_t n = 0;
            ASSERT_EQ(reads.result(int(b), &n), 0u);
            EXPECT_EQ(n, c.blocks[b]) << "block " << b;
            // Only the first n bytes belong to this read; the rest of the buffer may still hold
            // data from an earlier case.
            got.insert(got.end(), reads.buffer(int(b)).begin(), reads.buffer(int(b)).begin() + n);
        }
        EXPECT_EQ(got, frame);
        // The reads past the frame wait for the next one; abort ends them.
        for (size_t s = c.blocks.size(); s < 4; ++s)
            EXPECT_FALSE(reads.done(int(s)));
        // Besides testing the abort, this empties the pipe so that the next case can reuse all
        // four slots. It must also succeed when the frame has used every read.
        ASSERT_EQ(dev->abortPipe(kPipe), 0u);
        for (size_t s = c.blocks.size(); s < 4; ++s) {
            ASSERT_TRUE(reads.done(int(s)));
            // A nonzero start value shows that result() writes the count even when the read
            // failed.
            uint32_t n = 7;
            EXPECT_EQ(reads.result(int(s), &n), plat::kErrorOperationAborted);
            EXPECT_EQ(n, 0u);
        }
    }
}

TEST_F(SimBusTest, AShortBlockEndsItsFrameAndTheNextFrameIsWhole)
{
    VirtualCamera* cam = nullptr;
    auto dev = attachAndOpen("TAMRIKCV3", &cam);
    ReadSlots reads(*dev);
    // Block 1 of the next frame carries 300 bytes instead of 4096. The frame ends there and its
    // remaining bytes are dropped, rather than moving into the following read.
    cam->shortBlockInNextFrame(1, 300);
    cam->queueFrame(pattern(2 * kBlock + 10, 1));
    cam->queueFrame(pattern(2 * kBlock + 10, 2));
    for (int s = 0; s < 4; ++s)
        reads.issue(s);
    // Reads 2 and 3 take the two full blocks of the second frame; its last 10 bytes are left
    // unread.
    const uint32_t expected[4] = {kBlock, 300, kBlock, kBlock};  // then the second frame
    for (int s = 0; s < 4; ++s) {
        uint32_t n = 0;
        ASSERT_EQ(reads.result(s, &n), 0u);
        EXPECT_EQ(n, expected[s]);
    }
    EXPECT_EQ(reads.buffer(2), std::vector<uint8_t>(pattern(kBlock, 2)));
}

TEST_F(SimBusTest, PipeErrorsFailReadsWhileTheDeviceStays)
{
    VirtualCamera* cam = nullptr;
    auto dev = attachAndOpen("TAMRIKCV3", &cam);
    ReadSlots reads(*dev);
    // The two failed reads must not use up the frame: the third read still gets all 100 bytes.
    cam->failReads(2, plat::kErrorGenFailure);
    cam->queueFrame(pattern(100, 3));
    for (int s = 0; s < 3; ++s)
        reads.issue(s);
    uint32_t n = 0;
    EXPECT_EQ(reads.result(0, &n), plat::kErrorGenFailure);
    EXPECT_EQ(reads.result(1, &n), plat::kErrorGenFailure);
    EXPECT_EQ(reads.result(2, &n), 0u);
    EXPECT_EQ(n, 100u);
    EXPECT_EQ(dev->resetPipe(kPipe), 0u);
}

TEST_F(SimBusTest, UnplugFailsPendingReadsResetAndEveryRequest)
{
    VirtualCamera* cam = nullptr;
    auto dev = attachAndOpen("TAMRIKCV3", &cam);
    ReadSlots reads(*dev);
    for (int s = 0; s < 4; ++s)
        reads.issue(s);
    cam->unplug();
    for (int s = 0; s < 4; ++s) {
        ASSERT_TRUE(reads.done(s));
        uint32_t n = 0;
        const uint32_t e = reads.result(s, &n);
        // Either code is accepted for a read that was pending when the camera went away, while new
        // requests below must give kErrorBadCommand.
        EXPECT_TRUE(e == plat::kErrorBadCommand || e == plat::kErrorGenFailure) << e;
    }
    const uint32_t reset = dev->resetPipe(kPipe);
    EXPECT_TRUE(reset == plat::kErrorBadCommand || reset == plat::kErrorGenFailure) << reset;
    uint32_t n = 0;
    EXPECT_EQ(dev->controlTransfer({plat::kUsbVendorOut, 0x87, 0, 0, 0}, nullptr, &n), plat::kErrorBadCommand);
    EXPECT_EQ(reads.issue(0), plat::kErrorBadCommand);
    EXPECT_TRUE(plat::enumerateUsbDeviceInterfaces(plat::kUsbDeviceInterfaceGuid).empty());
    // The handle is released first, so that the failed open means a missing device and not one
    // that is still held.
    dev.reset();
    std::unique_ptr<plat::UsbDevice> again;
    EXPECT_EQ(plat::openUsbDevice(cam->path(), &again), plat::kErrorFileNotFound);
}

TEST_F(SimBusTest, UnplugDuringAReadCatchesTheReadInFlight)
{
    VirtualCamera* cam = nullptr;
    auto dev = attachAndOpen("TAMRIKCV3", &cam);
    ReadSlots reads(*dev);
    cam->queueFrame(pattern(kBlock + 5, 4));
    // The first two reads drain the frame as 4096 and 5 bytes, so the third is pending with no
    // data when the unplug takes effect.
    cam->unplugAfterReads(3);
    for (int s = 0; s < 3; ++s)
        reads.issue(s);
    uint32_t n = 0;
    EXPECT_EQ(reads.result(0, &n), 0u);
    EXPECT_EQ(reads.result(1, &n), 0u);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(reads.result(2, &n), plat::kErrorBadCommand);
}

TEST_F(SimBusTest, ProgrammedFramesCarryTheRenderedSceneAndTrailer)
{
    VirtualCamera* cam = nullptr;
    auto dev = attachAndOpen("TAMRIKCV3", &cam);
    cam->setPacing(Pacing::Free);
    cam->setBlackLevel(16);
    uint8_t reply[2];
    uint32_t n = 0;
    // This hands the camera the session value from which both sides derive the key. It must come
    // before the register writes, which the camera could not decode otherwise.
    ASSERT_EQ(dev->controlTransfer({plat::kUsbVendorIn, 0x16, 0x0101, 0, 2}, reply, &n), 0u);
    const uint16_t key = usb::wire::registerKey(0x0101);
    // Value and register are both XORed with the key, and the camera undoes this with the same
    // XOR. A failed ASSERT leaves only the lambda, so the settings are checked again after the
    // writes.
    auto write = [&](uint16_t reg, uint16_t value) {
        ASSERT_EQ(dev->controlTransfer({plat::kUsbVendorOut, 0x0B, uint16_t(value ^ key), uint16_t(reg ^ key), 0},
                                       nullptr, &n),
                  0u);
    };
    write(0xA200, 16);   // 64 pixels wide
    write(0xA400, 32);   // 32 rows
    write(0x0200, 1);    // high bit depth
    write(0x0A00, 2);    // two frames
    const SceneSettings s = cam->sceneSettings();
    ASSERT_EQ(s.width, 64u);
    ASSERT_EQ(s.bitDepth, 12);
    const uint32_t frameBytes = cam->frameBytes();
    // 64 x 32 samples of two bytes make 4096, and the 20-byte trailer brings the frame to 4116.
    // That exceeds one kBlock, hence the two-block buffer below.
    ASSERT_EQ(frameBytes, 64u * 32 * 2 + 20);

    std::vector<uint8_t> buf(2 * kBlock);
    plat::Event ev(plat::Event::Reset::Manual);
    plat::UsbOverlapped ov;
    for (uint64_t frame = 0; frame < 2; ++frame) {
        ov.prepare(&ev);
        dev->readPipe(kPipe, buf.data(), 2 * kBlock, &ov);
        ASSERT_EQ(ov.result(&n, false), 0u);
        ASSERT_EQ(n, frameBytes);
        std::vector<uint8_t> expected(s.imageBytes());
        renderScene(s, frame, expected);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buf.begin()));
        EXPECT_EQ(buf[s.imageBytes()], frame);  // frame counter in the trailer
    }
    // The run register asked for two; a third read waits.
    ov.prepare(&ev);
    dev->readPipe(kPipe, buf.data(), 2 * kBlock, &ov);
    EXPECT_EQ(ov.result(&n, false), plat::kErrorIoIncomplete);
    // Ends the pending read before the buffer, event and overlapped record it uses go out of
    // scope.
    dev->abortPipe(kPipe);
}

}  // namespace
}  // namespace pharnox::sim
