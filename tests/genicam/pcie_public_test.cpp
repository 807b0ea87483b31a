// A PCIe camera through the exported interface: enable the transport on a
// simulated card, find the camera in the device list, open it by its id,
// set the exposure, capture in pull mode at two formats and a region, and
// open and close it many times; plus the engine's behaviour on a faulty
// stream channel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api/export_wrapper.h"
#include "camera/base_impl.h"
#include "genicam/pcie_impl.h"
#include "genicam/pcie_mngr.h"
#include "pharnox.h"
#include "platform/device_files.h"
#include "sim/gentl/gentl_docs.h"
#include "sim/pcie/pcie_card.h"
#include "tests/camera/callback_stop.h"
#include "tests/hang_guard.h"
#include "tests/genicam/cti_camera.h"
#include "tests/genicam/library_trigger.h"

namespace pharnox {
namespace {

using sim::GentlFrameHeader;
using sim::pcie::CardSpec;
using sim::pcie::FrameFault;
using sim::pcie::SimPcieBus;
using sim::pcie::SimPcieCard;

// Drives a simulated PCIe card through the exported functions and, further down, through the
// engine part inside an open camera. PciePublicTest installs the simulated bus, starts the manager
// and runs one polling pass by hand, so that the camera is known before a test opens it by id.
// PcieEngineTest adds an open handle and reaches the PciImpl behind it. Results are checked from
// both ends: what the library returns, and what the card recorded as register writes, vendor
// packets and flushes. The later suites let application callbacks stop or close the camera from
// the library's own threads.
constexpr uint32_t kWidth = 256;
constexpr uint32_t kHeight = 128;
constexpr uint32_t kOptionRaw = 0x04;
constexpr uint32_t kOptionPixelFormat = 0x1A;
constexpr uint32_t kOptionPreciseFrameRate = 0x2D;

void ignoreEvent(uint32_t, void*) {}

// The device file backend, the poll interval and the manager outlive a single test, while bus_ is
// a member of the fixture. TearDown therefore has to undo what SetUp installed before the fixture
// is destroyed.
class PciePublicTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The backend goes in before Pharnox_PciEnable, so that the manager looks for cards on the
        // simulated bus from its first pass.
        plat::setDeviceFileBackendForTest(&bus_);
        setPciPollIntervalForTest(0);
        CardSpec spec;
        spec.model = "PNX-P2";
        spec.serial = "P2SN";
        spec.userName = "bench";
        spec.width = kWidth;
        spec.height = kHeight;
        spec.xml = test::cameraDoc();
        card_ = &bus_.addCard(sim::pcie::cardPath(7), spec);
        // Frame rates in tenths of a frame per second.
        const uint32_t rates[2] = {1000, 10};
        // 1000 is a maximum of 100 frames per second and 10 a minimum of 1, so the 300 the tests
        // set later, 30 frames per second, lies within the range.
        card_->poke(test::kMaxFrameRate, &rates[0], 4);
        card_->poke(test::kMinFrameRate, &rates[1], 4);
        ASSERT_EQ(Pharnox_PciEnable(nullptr, nullptr), S_OK);
        ASSERT_NE(pciManager(), nullptr);
        // Runs a pass on this thread, so the card is in the device list when SetUp returns and no
        // test has to wait for it.
        pciManager()->pollOnce();
        id_ = "|" + PciDeviceId(sim::pcie::cardPath(7));
    }
    void TearDown() override
    {
        // The manager goes first, while the bus it works on is still installed. Only then is the
        // backend taken out, before bus_ itself is destroyed.
        resetPciForTest();
        setPciPollIntervalForTest(3000);
        plat::setDeviceFileBackendForTest(nullptr);
    }
    // The call is not told how large the buffer is, so the caller must size it for the largest
    // frame the current settings can give. False covers a timeout and other failures alike.
    bool pull(HPharnox h, std::vector<uint8_t>& buffer, PharnoxFrameInfoV4& info, uint32_t waitMs = 5000)
    {
        return Pharnox_WaitImageV4(h, waitMs, buffer.data(), 0, 0, 0, &info) == S_OK;
    }
    // mark is the number of writes recorded before the step under test. Starting there keeps an
    // earlier write of the same value from passing for the new one.
    bool wrote(size_t mark, uint64_t address, uint32_t value) const
    {
        const auto all = card_->writes();
        for (size_t i = mark; i < all.size(); ++i) {
            // Zeroed for each write, because a write shorter than four bytes fills only part of
            // it.
            uint32_t v = 0;
            std::memcpy(&v, all[i].second.data(), std::min<size_t>(4, all[i].second.size()));
            if (all[i].first == address && v == value)
                return true;
        }
        return false;
    }
    // Pulls n images; their headers count on without a gap.
    void pullRun(HPharnox h, int n, uint32_t width, uint32_t height)
    {
        // Room for two bytes per pixel at full size plus 4096 spare: 256 * 128 * 2 + 4096 = 69632
        // bytes. A region needs less.
        std::vector<uint8_t> buffer(size_t(kWidth) * kHeight * 2 + 4096);
        uint32_t last = 0;
        for (int i = 0; i < n; ++i) {
            PharnoxFrameInfoV4 info{};
            // In a helper, ASSERT leaves only pullRun; the calling test goes on with its next
            // line.
            ASSERT_TRUE(pull(h, buffer, info)) << i;
            EXPECT_EQ(info.width, width);
            EXPECT_EQ(info.height, height);
            GentlFrameHeader header{};
            // Raw output must be on, since the header is read from the start of the image data. It
            // is what the card itself sent, so comparing its width checks the card's setting and
            // not just the library's frame info.
            std::memcpy(&header, buffer.data(), sizeof header);
            EXPECT_EQ(header.width, width);
            // The first header sets the starting number, as the card need not begin at a known
            // one. last is updated even after a mismatch, so one gap is reported once.
            if (i > 0) {
                EXPECT_EQ(header.frame, last + 1) << i;
            }
            last = header.frame;
        }
    }

    SimPcieBus bus_;
    // Points to the card that bus_ holds; not owned here.
    SimPcieCard* card_ = nullptr;
    std::string id_;
};

// A camera without a trigger of its own keeps streaming in software
// trigger mode: its frames reach the library on the engine's read thread,
// and only those the triggers ask for are passed on.
TEST_F(PciePublicTest, ACameraWithoutATriggerIsTriggeredByTheLibrary)
{
    CardSpec spec;
    // A model name of its own: a model record is made once per name.
    spec.model = "PNX-P2U";
    spec.serial = "P2SNU";
    spec.width = kWidth;
    spec.height = kHeight;
    spec.xml = test::untriggeredCameraDoc();
    SimPcieCard& card = bus_.addCard(sim::pcie::cardPath(8), spec);
    const uint32_t rates[2] = {1000, 10};
    card.poke(test::kMaxFrameRate, &rates[0], 4);
    card.poke(test::kMinFrameRate, &rates[1], 4);
    // The manager started in SetUp has made its pass without the card at path 8. A fresh one is
    // started, and its first pass covers both cards.
    resetPciForTest();
    ASSERT_EQ(Pharnox_PciEnable(nullptr, nullptr), S_OK);
    pciManager()->pollOnce();
    HPharnox h = Pharnox_Open(("|" + PciDeviceId(sim::pcie::cardPath(8))).c_str());
    ASSERT_NE(h, nullptr);
    std::vector<uint8_t> buffer(size_t(kWidth) * kHeight * 2 + 4096);
    test::expectTriggeredByTheLibrary(h, buffer);
    Pharnox_Close(h);
}

TEST_F(PciePublicTest, ListedOpenedConfiguredAndStreamed)
{
    // Pharnox_EnumV2 takes no array length, so the list needs room for the maximum number of
    // devices.
    std::vector<PharnoxDeviceV2> list(PHARNOX_MAX_DEVICES);
    const unsigned n = Pharnox_EnumV2(list.data());
    bool listed = false;
    // The display name is the model, although the card also has the user name "bench".
    for (unsigned i = 0; i < n; ++i)
        listed = listed || (std::string(list[i].id) == id_ && std::string(list[i].displayname) == "PNX-P2");
    ASSERT_TRUE(listed);
    EXPECT_EQ(DllIsBusy(id_.c_str()), E_NOTIMPL);

    HPharnox h = Pharnox_Open(id_.c_str());
    ASSERT_NE(h, nullptr);
    // The camera's timing needs a frame rate before an exposure reaches it.
    ASSERT_EQ(Pharnox_put_Option(h, kOptionPreciseFrameRate, 300), S_OK);
    // Raw output: each image starts with the card's frame header.
    ASSERT_EQ(Pharnox_put_Option(h, kOptionRaw, 1), S_OK);
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h, ignoreEvent, nullptr), S_OK);
    EXPECT_TRUE(card_->streaming());
    // Taken after the start, so that only writes caused by the exposure call count.
    size_t mark = card_->writes().size();
    EXPECT_EQ(Pharnox_put_ExpoTime(h, 20000), S_OK);
    // The exposure reaches the register as the number given to the call, 20000, without scaling.
    EXPECT_TRUE(wrote(mark, 0x2050, 20000));
    pullRun(h, 100, kWidth, kHeight);
    ASSERT_EQ(Pharnox_Stop(h), S_OK);
    EXPECT_FALSE(card_->streaming());
    const auto vendor = card_->vendorPackets();
    // Guards the indexes below, which count back from the end: with fewer than three packets,
    // size() - 3 would wrap around.
    ASSERT_GE(vendor.size(), 3u);
    EXPECT_EQ(vendor[vendor.size() - 3].bytes[16], 0x04);   // transfer mode
    EXPECT_EQ(vendor[vendor.size() - 2].bytes[11], 14);     // start
    EXPECT_EQ(vendor.back().bytes[11], 12);                 // stop

    // The second format: the camera is told before the stream starts.
    mark = card_->writes().size();
    ASSERT_EQ(Pharnox_put_Option(h, kOptionPixelFormat, 2), S_OK);   // RAW12
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h, ignoreEvent, nullptr), S_OK);
    // 0x01100011 is the value the camera's document gives its BayerRG12 entry: the library's
    // format 2 is translated through the document's enumeration.
    EXPECT_TRUE(wrote(mark, 0x2018, 0x01100011));
    pullRun(h, 20, kWidth, kHeight);
    ASSERT_EQ(Pharnox_Stop(h), S_OK);

    // A region: the camera is told, and the frames follow it.
    mark = card_->writes().size();
    // The region is set while capture is stopped. Of its four numbers the checks below follow the
    // size: 128 goes to 0x201C and 64 to 0x2020.
    ASSERT_EQ(Pharnox_put_Roi(h, 32, 16, 128, 64), S_OK);
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h, ignoreEvent, nullptr), S_OK);
    EXPECT_TRUE(wrote(mark, 0x201C, 128));
    EXPECT_TRUE(wrote(mark, 0x2020, 64));
    pullRun(h, 20, 128, 64);
    ASSERT_EQ(Pharnox_Stop(h), S_OK);
    Pharnox_Close(h);
    // The semaphore stands for the right to the card: 1 when it is free, 0 while a camera object
    // holds it.
    EXPECT_EQ(pcicam_find(id_.c_str())->base()->semaphore().count(), 1);
}

TEST_F(PciePublicTest, NameAndSerialByIdWithoutOpeningAndOnTheOpenCamera)
{
    // The same card by three kinds of id: the listed one, its serial number and its user name.
    // Both queries run before the camera is opened, and the name they return is the user name, not
    // the model.
    for (const std::string& id : {id_, std::string("sn:P2SN"), std::string("name:bench")}) {
        char name[64] = {};
        char sn[32] = {};
        EXPECT_EQ(Pharnox_get_Name(id.c_str(), name), S_OK) << id;
        EXPECT_STREQ(name, "bench") << id;
        EXPECT_EQ(Pharnox_query_SerialNumber(id.c_str(), sn), S_OK) << id;
        EXPECT_STREQ(sn, "P2SN") << id;
    }
    HPharnox h = Pharnox_Open("sn:P2SN");
    ASSERT_NE(h, nullptr);
    char sn[32] = {};
    EXPECT_EQ(Pharnox_get_SerialNumber(h, sn), S_OK);
    EXPECT_STREQ(sn, "P2SN");
    Pharnox_Close(h);
}

TEST_F(PciePublicTest, ManyOpensAndClosesGiveTheCardBack)
{
    // If a close failed to give the card back, the next open would find it taken and return null,
    // so the round that leaked shows up in the message.
    for (int i = 0; i < 200; ++i) {
        HPharnox h = Pharnox_Open(id_.c_str());
        ASSERT_NE(h, nullptr) << i;
        Pharnox_Close(h);
    }
    // Exactly 1 also rules out a card given back twice, which the loop alone would not notice.
    EXPECT_EQ(pcicam_find(id_.c_str())->base()->semaphore().count(), 1);
}

TEST_F(PciePublicTest, SecondOpenWaitsAndFailsWithoutFreeingTheFirst)
{
    HPharnox first = Pharnox_Open(id_.c_str());
    ASSERT_NE(first, nullptr);
    // The second open is expected to wait for the card before it gives up; an answer in under 2.9
    // seconds would mean that it did not wait.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Pharnox_Open(id_.c_str()), nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
    // The failed object's close must not have handed the card back.
    const auto cam = pcicam_find(id_.c_str());
    EXPECT_EQ(cam->base()->semaphore().count(), 0);
    // Only the holder's close raises the count from 0 to 1.
    Pharnox_Close(first);
    EXPECT_EQ(cam->base()->semaphore().count(), 1);
    const auto again = std::chrono::steady_clock::now();
    HPharnox second = Pharnox_Open(id_.c_str());
    EXPECT_NE(second, nullptr);
    // With the card free the open must not use up the waiting time, so one second is a generous
    // limit.
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::seconds(1));
    Pharnox_Close(second);
}

TEST_F(PciePublicTest, CameraWithoutDescriptionDoesNotOpen)
{
    CardSpec broken;
    // A size of 0 leaves the card without a description to load.
    broken.sizeField = 0;
    bus_.addCard(sim::pcie::cardPath(8), broken);
    resetPciForTest();
    ASSERT_EQ(Pharnox_PciEnable(nullptr, nullptr), S_OK);
    pciManager()->pollOnce();
    const std::string id = "|" + PciDeviceId(sim::pcie::cardPath(8));
    // The card is still found by its id, so the null below comes from the open itself and not from
    // the lookup. The last line covers an id that is not found.
    ASSERT_TRUE(pcicam_find(id.c_str()));
    EXPECT_EQ(Pharnox_Open(id.c_str()), nullptr);
    EXPECT_EQ(Pharnox_Open("|unknown"), nullptr);
}

TEST_F(PciePublicTest, OneFormatAndOneBinningLeaveOnlyTheRegion)
{
    CardSpec spec;
    spec.model = "PNX-P1";   // a model record of its own
    spec.width = kWidth;
    spec.height = kHeight;
    // An empty replacement removes an entry. The text includes indentation and line end, so the
    // whole line goes, leaving one pixel format and one binning.
    spec.xml = test::cameraDoc({
        {"    <EnumEntry Name=\"BayerRG12\"><Value>0x01100011</Value></EnumEntry>\n", ""},
        {"    <EnumEntry Name=\"BayerRG12Packed\"><Value>0x010C002B</Value></EnumEntry>\n", ""},
        {"    <EnumEntry Name=\"BayerRG10Packed\"><Value>0x010C0027</Value></EnumEntry>\n", ""},
        {"    <EnumEntry Name=\"2x2\"><Value>0x22</Value></EnumEntry>\n", ""},
        {"    <EnumEntry Name=\"3x3\"><Value>0x33</Value></EnumEntry>\n", ""},
    });
    SimPcieCard& card = bus_.addCard(sim::pcie::cardPath(9), spec);
    resetPciForTest();
    ASSERT_EQ(Pharnox_PciEnable(nullptr, nullptr), S_OK);
    pciManager()->pollOnce();
    HPharnox h = Pharnox_Open(("|" + PciDeviceId(sim::pcie::cardPath(9))).c_str());
    ASSERT_NE(h, nullptr);
    bool format = false, binning = false, width = false;
    // Goes through all writes the card has recorded, those of the open included. With a single
    // choice there is nothing to select, so 0x2018 (format) and 0x202C (binning) stay untouched
    // while the width at 0x201C is still written.
    for (const auto& [address, bytes] : card.writes()) {
        format = format || address == 0x2018;
        binning = binning || address == 0x202C;
        width = width || address == 0x201C;
    }
    EXPECT_FALSE(format);
    EXPECT_FALSE(binning);
    EXPECT_TRUE(width);
    Pharnox_Close(h);
}

// ---- The engine on its own -------------------------------------------------------------

class PcieEngineTest : public PciePublicTest {
protected:
    // Opens the camera once the base has listed it, then goes from the handle through the camera
    // object to its PCIe part. The static_cast is unchecked and holds because id_ names a PCIe
    // card. part_ belongs to the camera object and must not be used after the handle is closed.
    void SetUp() override
    {
        PciePublicTest::SetUp();
        handle_ = Pharnox_Open(id_.c_str());
        ASSERT_NE(handle_, nullptr);
        part_ = &static_cast<ImplPci*>(BaseImpl::fromHandle(camOf(handle_)))->part();
    }
    // The camera is closed before the base drops the manager and the bus under it. The null check
    // matters because gtest runs TearDown even when an ASSERT in SetUp failed.
    void TearDown() override
    {
        if (handle_ != nullptr)
            Pharnox_Close(handle_);
        PciePublicTest::TearDown();
    }
    HPharnox handle_ = nullptr;
    PciImpl* part_ = nullptr;
};

TEST(PciModeBitsTest, FollowsTheFormat)
{
    // The argument is the library's format number and the result is the depth put into the mode
    // packet: format 12 gives the 12 that ModePacketWithoutTapFeatures finds in byte 18.
    EXPECT_EQ(PciModeBits(12), 12);   // RAW12PACK
    EXPECT_EQ(PciModeBits(17), 16);   // HDR12HL
    EXPECT_EQ(PciModeBits(11), 12);   // UYVY
}

TEST_F(PcieEngineTest, UnopenableStreamSendsStopButNoStart)
{
    // Set after the fixture has opened the camera, so the open succeeds and only the start of the
    // stream fails.
    card_->setStreamOpenFails(true);
    FrontBuffer* none = nullptr;
    FrontBuffer dummy{};
    none = &dummy;
    const size_t before = card_->vendorPackets().size();
    // Win32 error 5 is "access denied"; as an HRESULT it is 0x80070005.
    EXPECT_EQ(part_->bEng(&none, 1), HRESULT_FROM_WIN32(5));
    EXPECT_EQ(part_->bEng(&none, 1), HRESULT_FROM_WIN32(5));   // the same engine, no second try
    // Neither attempt sent a packet: mode and start packets go out only once the stream channel is
    // open.
    EXPECT_EQ(card_->vendorPackets().size(), before);
    part_->StopStream();
    const auto vendor = card_->vendorPackets();
    // One new packet, and its byte 11 is 12, the stop code. The stop is sent even though no start
    // went before it.
    ASSERT_EQ(vendor.size(), before + 1);
    EXPECT_EQ(vendor.back().bytes[11], 12);
}

TEST_F(PcieEngineTest, ModePacketWithoutTapFeatures)
{
    FrontBuffer dummy{};
    FrontBuffer* nodes = &dummy;
    ASSERT_EQ(Pharnox_put_Option(handle_, kOptionPixelFormat, 12), S_OK);   // RAW12PACK
    // Not reading: every front record is taken, so the engine only waits.
    EXPECT_EQ(part_->bEng(&nodes, 1), 28);
    const auto vendor = card_->vendorPackets();
    ASSERT_GE(vendor.size(), 2u);
    // The start packet is sent last, so the mode packet is the one before it.
    const auto& mode = vendor[vendor.size() - 2].bytes;
    EXPECT_EQ(mode[16], 0x04);
    EXPECT_EQ(mode[17], 0);    // link
    EXPECT_EQ(mode[18], 12);   // bits
    // The remaining mode bytes, 19 to 27, stay zero when the camera's document names no tap
    // features.
    for (int i = 19; i < 28; ++i)
        EXPECT_EQ(mode[i], 0) << i;
    // A flush while streaming reaches the driver before the camera's command.
    EXPECT_EQ(card_->flushes(), 0u);
    // The call fails for want of a camera command, yet the flush count rises from 0 to 1: the
    // driver's part is done first and is not undone.
    EXPECT_EQ(part_->bFlush(), E_NOTIMPL);   // the camera has no "Flush"
    EXPECT_EQ(card_->flushes(), 1u);
    part_->StopStream();
}

TEST_F(PcieEngineTest, OneEnginePerStart)
{
    FrontBuffer dummy{};
    FrontBuffer* nodes = &dummy;
    EXPECT_EQ(part_->bEng(&nodes, 1), 28);
    // Holding the engine lets the second call be compared with it: the same object must still be
    // in place, not a new one.
    std::shared_ptr<PciEng> first = part_->engine();
    EXPECT_EQ(part_->bEng(&nodes, 1), 28);
    EXPECT_EQ(part_->engine(), first);
    size_t starts = 0;
    // Two calls of bEng, but only one packet with the start code 14 in byte 11.
    for (const auto& p : card_->vendorPackets())
        starts += p.bytes[11] == 14 ? 1 : 0;
    EXPECT_EQ(starts, 1u);
    // Gives up the test's own reference, so that the call below can let go of the last one and end
    // the engine.
    first.reset();
    // No records and a count of 0 mean stop: the engine is dropped and the card stops streaming.
    EXPECT_EQ(part_->bEng(nullptr, 0), S_OK);
    EXPECT_FALSE(part_->engine());
    EXPECT_FALSE(card_->streaming());
}

TEST_F(PcieEngineTest, ShortAndEmptyReadsAreNotFrames)
{
    ASSERT_EQ(Pharnox_put_Option(handle_, kOptionRaw, 1), S_OK);
    for (const FrameFault f : {FrameFault::Short, FrameFault::Zero}) {
        // Set before the start, so that no whole frame can slip through ahead of the fault.
        card_->setFrameFault(f);
        ASSERT_EQ(Pharnox_StartPullModeWithCallback(handle_, ignoreEvent, nullptr), S_OK);
        std::vector<uint8_t> buffer(size_t(kWidth) * kHeight * 2 + 4096);
        PharnoxFrameInfoV4 info{};
        EXPECT_FALSE(pull(handle_, buffer, info, 300));
        const std::shared_ptr<PciEng> eng = part_->engine();
        ASSERT_TRUE(eng);
        // A short read counts as a dropped frame. For an empty read the test asks only that
        // nothing is delivered.
        if (f == FrameFault::Short) {
            EXPECT_GT(eng->dropped(), 0u);
        }
        EXPECT_EQ(eng->delivered(), 0u);
        ASSERT_EQ(Pharnox_Stop(handle_), S_OK);
    }
}

TEST_F(PcieEngineTest, ARemovedCardIsReportedGoneAndEndsThePulls)
{
    struct Gone {
        // Atomic, because the callback runs on a library thread while the test polls the count.
        std::atomic<int> count{0};
        static void callback(unsigned code, void* ctx)
        {
            if (code == PHARNOX_EVENT_DISCONNECTED)
                static_cast<Gone*>(ctx)->count.fetch_add(1);
        }
    } gone;
    ASSERT_EQ(Pharnox_put_Option(handle_, kOptionRaw, 1), S_OK);
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(handle_, &Gone::callback, &gone), S_OK);
    std::vector<uint8_t> buffer(size_t(kWidth) * kHeight * 2 + 4096);
    PharnoxFrameInfoV4 info{};
    // One whole frame first, so that the card is lost from a stream known to be running.
    ASSERT_TRUE(pull(handle_, buffer, info, 5000));
    card_->setFrameFault(FrameFault::Gone);
    // Every read now fails at once: the engine reports the card gone once and
    // stops reading instead of spinning, and pulls fail instead of waiting.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (gone.count.load() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(gone.count.load(), 1);
    // The answer has to be E_UNEXPECTED, which tells a lost camera from a wait that merely ran
    // out.
    EXPECT_EQ(Pharnox_WaitImageV4(handle_, 5000, buffer.data(), 0, 0, 0, &info), E_UNEXPECTED);
    const std::shared_ptr<PciEng> eng = part_->engine();
    ASSERT_TRUE(eng);
    // The event may come just before the read loop ends, so the end of reading is waited for
    // separately.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (eng->reading() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(eng->reading());
    // Checked again after the reading has ended, when the read thread can no longer add a second
    // report.
    EXPECT_EQ(gone.count.load(), 1);
    EXPECT_EQ(Pharnox_Stop(handle_), S_OK);
    // The card works again before TearDown closes the camera.
    card_->setFrameFault(FrameFault::None);
}

TEST_F(PcieEngineTest, QueriesAndCycleOfACard)
{
    char text[64] = {};
    // These keys are not implemented for a PCIe camera. The null buffer below gets the same
    // answer, so the key is refused whatever the buffer is.
    for (const char* key : {"ctipath", "vendor", "tltype"})
        EXPECT_EQ(part_->QueryByName(key, text, sizeof text), E_NOTIMPL) << key;
    EXPECT_EQ(part_->QueryByName("ctipath", nullptr, 0), E_NOTIMPL);
    EXPECT_EQ(part_->QueryByName("hwversion", text, sizeof text), S_OK);
    EXPECT_STREQ(text, "HW1");
    EXPECT_EQ(part_->cycle(nullptr, 0), E_NOTIMPL);
}

// The card gone while it streams: the read thread reports it, and the
// lost-camera event's callback, on that thread, stops or closes the camera.
class CallbackOnLostPcieCamera : public PcieEngineTest, public ::testing::WithParamInterface<test::FromCallback> {};

TEST_P(CallbackOnLostPcieCamera, StopEndsCaptureAndCloseIsRefused)
{
    ASSERT_EQ(Pharnox_put_Option(handle_, kOptionPreciseFrameRate, 300), S_OK);
    ASSERT_EQ(Pharnox_put_Option(handle_, kOptionRaw, 1), S_OK);
    const test::ErrorLog log;
    // Carries out the chosen action when the lost-camera event arrives. It is handed over as the
    // callback's context, so it has to live as long as capture may call it.
    test::CallbackCall call(handle_, GetParam(), PHARNOX_EVENT_DISCONNECTED);
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(handle_, &test::CallbackCall::onEvent, &call), S_OK);
    std::vector<uint8_t> buffer(size_t(kWidth) * kHeight * 2 + 4096);
    PharnoxFrameInfoV4 info{};
    // Waits for a first frame, so that the fault below hits a running stream.
    ASSERT_TRUE(pull(handle_, buffer, info));
    card_->setFrameFault(FrameFault::Gone);
    test::expectCallbackContract(handle_, call, log);
    card_->setFrameFault(FrameFault::None);
}

// The last argument names each case after its action, so a test filter or a failure message shows
// the action instead of an index.
INSTANTIATE_TEST_SUITE_P(Pcie, CallbackOnLostPcieCamera,
                         ::testing::Values(test::FromCallback::Stop, test::FromCallback::Close),
                         [](const auto& info) { return std::string(test::callbackActionName(info.param)); });

// A stop from the image event's callback (on the pipeline thread, while the
// read thread hands frames over); the camera then starts again and streams.
TEST_F(PcieEngineTest, CallbackOnImageStopsThenTheCameraStreamsAgain)
{
    ASSERT_EQ(Pharnox_put_Option(handle_, kOptionPreciseFrameRate, 300), S_OK);
    ASSERT_EQ(Pharnox_put_Option(handle_, kOptionRaw, 1), S_OK);
    test::CallbackCall call(handle_, test::FromCallback::Stop, PHARNOX_EVENT_IMAGE);
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(handle_, &test::CallbackCall::onEvent, &call), S_OK);
    // The new start has to wait until the callback has returned, or it would run into a stop still
    // under way on the pipeline thread.
    ASSERT_TRUE(call.waitReturned());
    EXPECT_EQ(call.answer(), S_OK);
    // Starts with a plain callback, so that images of the second run do not reach the recorded
    // call again.
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(handle_, ignoreEvent, nullptr), S_OK);
    pullRun(handle_, 3, kWidth, kHeight);
    EXPECT_EQ(Pharnox_Stop(handle_), S_OK);
}

// A stop from the first image's callback, then a start as soon as it has
// returned (pipeline thread, pull and push mode).
class PcieStopFromImageCallback : public PcieEngineTest, public ::testing::WithParamInterface<test::CaptureMode> {};

TEST_P(PcieStopFromImageCallback, ThenAStartAtOnceDeliversOnOneThread)
{
    ASSERT_EQ(Pharnox_put_Option(handle_, kOptionPreciseFrameRate, 300), S_OK);
    ASSERT_EQ(Pharnox_put_Option(handle_, kOptionRaw, 1), S_OK);
    // The buffer size allows two bytes per pixel plus 4096, as for the other raw pulls of this
    // file.
    test::StopThenStartAtOnce cycle(handle_, size_t(kWidth) * kHeight * 2 + 4096);
    cycle.run(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Pcie, PcieStopFromImageCallback,
                         ::testing::Values(test::CaptureMode::Pull, test::CaptureMode::Push),
                         [](const auto& info) { return std::string(test::captureModeName(info.param)); });

// The read thread calls the application: the lost-camera event, as the
// card goes. It stops capture, or pauses beside the application's own stop.
class PcieTransportCall : public PcieEngineTest, public ::testing::WithParamInterface<test::TransportCall> {};

TEST_P(PcieTransportCall, AStopThereEndsCaptureAndAPauseBesideAStopAnswersBusy)
{
    // A stop called on the read thread could end up waiting for that same thread. The guard puts a
    // limit of 120 seconds on such a hang.
    const test::HangGuard guard(std::chrono::seconds(120), "PcieTransportCall, a call from the read thread");
    ASSERT_EQ(Pharnox_put_Option(handle_, kOptionPreciseFrameRate, 300), S_OK);
    // Raw output is not switched on here, and the buffer allows 8 bytes per pixel: 256 * 128 * 8 +
    // 4096 = 266240. The lambda is how the helper makes the camera go, which brings the event on
    // the read thread.
    test::FromTransportThread(handle_, size_t(kWidth) * kHeight * 8 + 4096)
        .run(test::TransportSource::LostCamera, GetParam(), [&] { card_->setFrameFault(FrameFault::Gone); });
    card_->setFrameFault(FrameFault::None);
}

INSTANTIATE_TEST_SUITE_P(Pcie, PcieTransportCall,
                         ::testing::Values(test::TransportCall::Stop, test::TransportCall::PauseBesideStop),
                         [](const auto& info) { return std::string(test::transportCallName(info.param)); });

// Push mode: the data callback stops capture, then reads again what it was
// handed.
class PcieDataThroughStop : public PcieEngineTest, public ::testing::WithParamInterface<test::Output> {};

TEST_P(PcieDataThroughStop, StaysValidUntilTheCallbackReturns)
{
    // 300 is 30 frames per second. The raw option is left to the helper, which gets the kind of
    // output as its parameter.
    ASSERT_EQ(Pharnox_put_Option(handle_, kOptionPreciseFrameRate, 300), S_OK);
    test::DataThroughStop(handle_).run(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Pcie, PcieDataThroughStop, ::testing::Values(test::Output::Processed, test::Output::Raw),
                         [](const auto& info) { return std::string(test::outputName(info.param)); });

}  // namespace
}  // namespace pharnox
