// The PCIe register protocol and discovery against the simulated card.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "genicam/pcie_base.h"
#include "genicam/pcie_mngr.h"
#include "genicam/tl_register.h"
#include "pharnox.h"
#include "platform/clock.h"
#include "platform/device_files.h"
#include "sim/pcie/pcie_card.h"

namespace pharnox {
namespace {

using sim::pcie::AnswerFault;
using sim::pcie::CardSpec;
using sim::pcie::SimPcieBus;
using sim::pcie::SimPcieCard;

// The "#" belongs to the text: PciDeviceId cuts "#{guid}" as one piece, and only in this
// lower-case spelling.
constexpr char kGuid[] = "#{a8af2540-e35c-458a-b92c-7236b55ec8d9}";

// Builds a device path that PciDeviceId cuts to 22 fixed characters, "1e5a&c0de&0000abcd&01#",
// followed by the instance. The length cases in EnumerationKeepsUsableIdsOnce count on that 22, so
// changing the hardware part here changes which instances fit.
std::string path(const std::string& instance, const std::string& tail = kGuid)
{
    return "\\\\?\\pci#ven_1e5a&dev_c0de&subsys_0000abcd&rev_01#" + instance + tail;
}

// A card description with one change from the default.
template <typename F>
CardSpec spec(F change)
{
    CardSpec s;
    change(s);
    return s;
}

// A bus installed as the device-file back end for one test.
class PcieFixture : public ::testing::Test {
protected:
    // The back end has to be in place before a test opens a file or calls pcicam_init, because
    // both reach the cards through it. With the interval at 0 the tests call pollOnce themselves
    // and can check its result step by step.
    void SetUp() override
    {
        plat::setDeviceFileBackendForTest(&bus_);
        setPciPollIntervalForTest(0);
    }
    // The manager is reset first, while the bus it reaches its cards through is still installed.
    // The back end is a plain pointer to bus_, which dies with the fixture, so it is cleared
    // before the next test can use it.
    void TearDown() override
    {
        resetPciForTest();
        setPciPollIntervalForTest(3000);
        plat::setDeviceFileBackendForTest(nullptr);
    }
    // Opens the card's "user" file and wraps it in a PciBase directly. The register tests
    // therefore need neither pcicam_init nor a poll, and nothing else sends requests on the
    // channel.
    std::shared_ptr<PciBase> open(const std::string& p)
    {
        uint32_t error = 0;
        auto user = plat::openDeviceFile(p + "\\user", &error);
        EXPECT_TRUE(user) << error;
        return std::make_shared<PciBase>(PciDeviceId(p), p, std::move(user));
    }

    SimPcieBus bus_;
};

// Before any other test asks the device-file layer: PHARNOX_SIM's cards come
// from the simulator library, which the layer loads once.
TEST(PcieSimulatorFromEnvironment, ListsTheNamedCards)
{
    ::setenv("PHARNOX_SIM", "PNX-ENV@pcie, other@usb, PNX-ENV2@pcie", 1);
    // Three names are set but only the two marked "@pcie" become paths; the "@usb" entry is
    // skipped and does not leave a gap in the numbering. The list is taken while the variable is
    // still set.
    const std::vector<std::string> paths = plat::enumerateDeviceInterfaces(kPciGuidText);
    ::unsetenv("PHARNOX_SIM");
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], sim::pcie::cardPath(0));
    uint32_t error = 0;
    EXPECT_TRUE(plat::openDeviceFile(paths[1] + "\\user", &error));
}

// ---- Packets --------------------------------------------------------------------

TEST(PciPacket, ReadRequestBytes)
{
    // The arguments are the address, the number of bytes to read and the request id.
    const auto p = PciPkt::read(0x01D0, 4, 1);
    // Header fields are big-endian. Bytes 12-13 hold 12, the size of what follows the 16-byte
    // header; then come id 1, the 8-byte address 0x1D0 and the length 4. Each checksum is the
    // complement of a sum of 16-bit words from byte 8 on: 0x4001 + 0x0800 + 0x000C + 0x0001 =
    // 0x480E gives 0xB7F1 in bytes 2-3, and adding 0x01D0 and 0x0004 gives 0x49E2, so 0xB61D in
    // bytes 4-5.
    const std::vector<uint8_t> want = {0x01, 0x00, 0xB7, 0xF1, 0xB6, 0x1D, 0x00, 0x00, 0x40, 0x01, 0x08, 0x00, 0x00, 0x0C,
                                       0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xD0, 0x00, 0x00, 0x00, 0x04};
    EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.end()), want);
}

TEST(PciPacket, WritesCarryTheirDataAndPadTheChecksum)
{
    uint8_t p[64];
    const uint32_t four = 0x11223344;
    // 28 is the 16-byte header, the 8-byte address and 4 bytes of data.
    ASSERT_EQ(PciPkt::write(p, 0x2000, &four, 4, 7), 28u);
    EXPECT_EQ(p[12], 0);
    EXPECT_EQ(p[13], 12);   // SCD: data + 8
    // The data goes in as it lies in memory, unlike the big-endian fields before it.
    EXPECT_EQ(std::memcmp(p + 24, &four, 4), 0);
    // One byte: 25 bytes sent; the checksum counts a zero pad byte after it.
    const uint8_t one = 0xA5;
    ASSERT_EQ(PciPkt::write(p, 0x2000, &one, 1, 7), 25u);
    // The checksum runs from byte 8 to the end: 25 - 8 = 17 bytes, an odd count, while the sum
    // takes 16-bit words. The eighteenth byte completes the last word and is not part of the
    // packet.
    uint8_t padded[18];
    std::memcpy(padded, p + 8, 17);
    padded[17] = 0;
    EXPECT_EQ(uint16_t(p[4] << 8 | p[5]), PciChecksum(padded, 18));
}

TEST_F(PcieFixture, CardAcceptsWellFormedRequestsOnly)
{
    SimPcieCard& card = bus_.addCard(path("4&1"));
    auto base = open(path("4&1"));
    const uint8_t one = 0x5A;
    ASSERT_EQ(base->WritePort(0x2100, &one, 1), S_OK);
    const uint32_t four = 0xCAFE;
    ASSERT_EQ(base->WritePort(0x2104, &four, 4), S_OK);
    // Only one byte was written, so the other three bytes of the register are masked out.
    EXPECT_EQ(card.reg32(0x2100) & 0xFF, 0x5Au);
    EXPECT_EQ(card.reg32(0x2104), 0xCAFEu);
    EXPECT_EQ(card.badChecksums(), 0u);

    // A flipped checksum bit: refused, never acknowledged.
    auto packet = PciPkt::read(0x01D0, 8, 3);
    // Byte 3 is the low half of the first checksum, so the rest of the request stays well formed
    // and the checksum alone can be the cause of the refusal.
    packet[3] ^= 1;
    uint32_t error = 0;
    auto raw = plat::openDeviceFile(path("4&1") + "\\user", &error);
    // The request is written past PciBase, straight into the request area. The write itself
    // succeeds; the refusal shows only in the card's counter.
    ASSERT_TRUE(raw->writeAt(kPciRequestArea, packet.data(), packet.size()).ok());
    EXPECT_EQ(card.badChecksums(), 1u);
}

TEST_F(PcieFixture, RequestIdWrapsAt16Bits)
{
    bus_.addCard(path("4&1"));
    auto base = open(path("4&1"));
    // The counter is advanced before it is used: 65534 gives id 65535 for the first request and 0
    // for the second.
    base->setRequestCounterForTest(65534);
    // SendReadRequest is called directly here, without ReadPort around it, so the test takes the
    // channel lock itself.
    std::lock_guard lock(base->channelMutex());
    EXPECT_EQ(base->SendReadRequest(0x1D0, 8), 65535);
    EXPECT_EQ(base->SendReadRequest(0x1D0, 8), 0);
}

// ---- Acknowledge and answers ----------------------------------------------------------

TEST_F(PcieFixture, AckTimesOutOnSilenceOrAForeignId)
{
    SimPcieCard& card = bus_.addCard(path("4&1"));
    auto base = open(path("4&1"));
    // The first round has an absent card, the second a present card that acknowledges with wrong
    // ids. Both must look the same to the caller: a time-out.
    for (const bool absent : {true, false}) {
        card.setPresent(!absent);
        card.setWrongAckIds(!absent);
        // A new clock for each round, so that sleptMs counts only the sleeps of that round's read.
        plat::FakeClock clock;
        uint8_t buf[8];
        // The fill pattern shows whether a failed read touched the caller's buffer.
        std::memset(buf, 0xEE, sizeof buf);
        EXPECT_EQ(base->ReadPort(0x1D0, buf, 8, 50), kHrTimeout);
        // Sleeps of a tenth of the time-out: about eleven polls in 50 ms.
        EXPECT_GE(clock.sleptMs(), 50);
        EXPECT_LE(clock.sleptMs(), 55);
        EXPECT_EQ(buf[0], 0xEE);
    }
}

TEST_F(PcieFixture, ShortOrFailedAnswerLeavesTheBufferAlone)
{
    SimPcieCard& card = bus_.addCard(path("4&1"));
    auto base = open(path("4&1"));
    struct Case {
        AnswerFault fault;
        HRESULT hr;
    };
    // Too little data and no data give the same result, while a failed transfer passes on its own
    // Win32 error. In all three cases the first byte of the buffer must still be 1.
    for (const Case c : {Case{AnswerFault::Short, kHrMoreData}, Case{AnswerFault::Zero, kHrMoreData},
                         Case{AnswerFault::Fail, HRESULT_FROM_WIN32(31)}}) {
        card.setAnswerFault(c.fault);
        uint8_t buf[4] = {1, 2, 3, 4};
        EXPECT_EQ(base->ReadPort(0x2004, buf, 4, 50), c.hr);
        EXPECT_EQ(buf[0], 1);
    }
    // Through a node map: the register read fails as a whole.
    card.setAnswerFault(AnswerFault::None);
    uint8_t ok[4] = {};
    // A successful read returns 16 more than the data length, here 20, so callers cannot take the
    // result as the number of bytes they received. The buffer starts with the data itself.
    EXPECT_EQ(base->ReadPort(0x2004, ok, 4, 50), 16 + 4);
    EXPECT_EQ(ok[0], 64);
}

TEST_F(PcieFixture, OversizedAndWideAddressedTransfersAreRefused)
{
    bus_.addCard(path("4&1"));
    auto base = open(path("4&1"));
    std::vector<uint8_t> big(kPciMaxRead + 1);
    // Both limits are inclusive: one byte more is refused, while the exact maximum passes at the
    // end of this test.
    EXPECT_EQ(base->ReadPort(0x2000, big.data(), kPciMaxRead + 1, 50), E_INVALIDARG);
    EXPECT_EQ(base->WritePort(0x2000, big.data(), kPciMaxWrite + 1), E_INVALIDARG);
    // The packet has room for 8 address bytes, but addresses beyond 32 bits are refused. The low
    // half, 0x2000, is readable, so an address cut to 32 bits would have succeeded and been
    // noticed here.
    EXPECT_EQ(base->ReadPort(0x100002000ull, big.data(), 4, 50), E_INVALIDARG);
    EXPECT_GT(base->ReadPort(0x2000, big.data(), kPciMaxRead, 50), 0);
    EXPECT_EQ(base->WritePort(0x3000, big.data(), kPciMaxWrite), S_OK);
}

// ---- Discovery ----------------------------------------------------------------------

TEST(PciDeviceIdTest, CutsTheDriverTexts)
{
    struct Case {
        std::string path;
        std::string id;
    };
    // The cuts are made piece by piece, not by matching the whole path. In the third case the
    // upper-case prefix stays while "dev_" still goes, and in the last one the prefix and the GUID
    // are all there is, which leaves an empty id.
    const Case cases[] = {
        {path("4&1&0&0008"), "1e5a&c0de&0000abcd&01#4&1&0&0008"},
        // Upper case is not the driver's text: kept.
        {path("4&1", "#{A8AF2540-E35C-458A-B92C-7236B55EC8D9}"), "1e5a&c0de&0000abcd&01#4&1#{A8AF2540-E35C-458A-B92C-7236B55EC8D9}"},
        {"\\\\?\\PCI#VEN_1&dev_2", "\\\\?\\PCI#VEN_1&2"},
        {std::string("\\\\?\\pci#ven_") + kGuid, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PciDeviceId(c.path), c.id) << c.path;
}

TEST_F(PcieFixture, EnumerationKeepsUsableIdsOnce)
{
    bus_.addCard(path("4&1"), {});
    // Another path that cuts to the same id: the first card keeps it.
    bus_.addCard(path("4&1dev_"), spec([](CardSpec& s) { s.model = "SECOND"; }));
    bus_.addCard(std::string("\\\\?\\pci#ven_") + kGuid);   // empty id
    bus_.addCard(path(std::string(41, 'a')));   // 22 + 41 = 63 characters: no room with "|"
    bus_.addCard(path(std::string(40, 'b')));   // 62: fits
    // Of the five cards two are usable. A second init is no error; it reports S_FALSE and leaves
    // the manager as it is.
    ASSERT_EQ(pcicam_init({}), S_OK);
    EXPECT_EQ(pcicam_init({}), S_FALSE);
    ASSERT_NE(pciManager(), nullptr);
    EXPECT_EQ(pciManager()->cards(), 2u);
    // The cards known to the manager are listed only once a poll has found them present and read
    // their descriptions.
    pciManager()->pollOnce();
    std::vector<PharnoxDeviceV2> list;
    pcicam_enum(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list[0].id, ("|" + PciDeviceId(path("4&1"))).c_str());
    // The default model name, not "SECOND", shows which of the two colliding cards was kept.
    EXPECT_STREQ(list[0].displayname, "PNX-PCIE");
    EXPECT_EQ(std::strlen(list[1].id), 63u);
}

TEST_F(PcieFixture, PresenceFollowsThePollUnlessTheCardIsHeld)
{
    SimPcieCard& a = bus_.addCard(path("4&1"), spec([](CardSpec& s) { s.serial = "S1"; }));
    SimPcieCard& b = bus_.addCard(path("4&2"), spec([](CardSpec& s) { s.serial = "S2"; }));
    a.setPresent(false);
    b.setPresent(false);
    ASSERT_EQ(pcicam_init({}), S_OK);
    PciMngr& m = *pciManager();
    // Both cards are known but neither answers, so there is no change to report.
    EXPECT_FALSE(m.pollOnce());
    a.setPresent(true);
    b.setPresent(true);
    EXPECT_TRUE(m.pollOnce());   // two arrivals, one change
    EXPECT_FALSE(m.pollOnce());
    const std::string idA = "|" + PciDeviceId(path("4&1"));
    const auto cam = pcicam_find(idA.c_str());
    ASSERT_TRUE(cam);
    // A known camera gives E_NOTIMPL and an unknown id E_INVALIDARG, so the two errors must stay
    // distinct.
    EXPECT_EQ(pcicam_busy(idA.c_str()), E_NOTIMPL);
    EXPECT_EQ(pcicam_busy("|nope"), E_INVALIDARG);
    EXPECT_EQ(pcicam_find("sn:S2")->base()->id(), PciDeviceId(path("4&2")));

    // Held by an open camera: an unplug goes unnoticed until it is given back.
    ASSERT_TRUE(cam->base()->semaphore().tryTake());
    a.setPresent(false);
    EXPECT_FALSE(m.pollOnce());
    EXPECT_TRUE(pcicam_find(idA.c_str()));
    // release takes the bare id, without the "|" that pcicam_find expects. It puts the semaphore
    // back to 1, and the next poll then reports the unplug that was passed over while the camera
    // was held.
    m.release(cam->base()->id());
    EXPECT_EQ(cam->base()->semaphore().count(), 1);
    EXPECT_TRUE(m.pollOnce());
    EXPECT_FALSE(pcicam_find(idA.c_str()));
}

TEST_F(PcieFixture, UnusableDescriptionsAreNotListed)
{
    std::vector<uint8_t> junk(4096, 0x5A);
    // Each description differs from the default in one respect, so each case stands on its own.
    // The cards get the instances "4&1" to "4&6" to keep their ids apart.
    const CardSpec specs[] = {
        spec([](CardSpec& s) { s.sizeField = 0; }),
        spec([](CardSpec& s) { s.sizeField = 0x100000; }),
        spec([](CardSpec& s) { s.plainXml = true; }),
        spec([&](CardSpec& s) { s.file = junk; }),
        spec([](CardSpec& s) { s.manifestAddress = 0x100008000ull; }),
        spec([](CardSpec& s) { s.fileAddress = 0xFFFFF000ull; }),   // the file would run past 32 bits
    };
    uint32_t n = 0;
    for (const CardSpec& s : specs)
        bus_.addCard(path("4&" + std::to_string(++n)), s);
    ASSERT_EQ(pcicam_init({}), S_OK);
    pciManager()->pollOnce();
    std::vector<PharnoxDeviceV2> list;
    pcicam_enum(list);
    EXPECT_TRUE(list.empty());
    // They answered: "|" finds them, but they have no model.
    const auto cam = pcicam_find(("|" + PciDeviceId(path("4&1"))).c_str());
    ASSERT_TRUE(cam);
    EXPECT_FALSE(cam->hasDescription());
}

TEST_F(PcieFixture, AFailedDownloadIsRetriedWhileTheCameraAnswers)
{
    SimPcieCard& card = bus_.addCard(path("4&1"));
    card.setFileReadable(false);
    ASSERT_EQ(pcicam_init({}), S_OK);
    PciMngr& m = *pciManager();
    EXPECT_TRUE(m.pollOnce());   // present, without description
    std::vector<PharnoxDeviceV2> list;
    pcicam_enum(list);
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(m.pollOnce());  // tried again, failed again: nothing to report
    card.setFileReadable(true);
    // Gaining a description counts as a change although the card was present all along; otherwise
    // nobody would be told that the camera can now be listed.
    EXPECT_TRUE(m.pollOnce());
    pcicam_enum(list);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_FALSE(m.pollOnce());  // a described camera is left alone
}

TEST_F(PcieFixture, CamerasOfOneModelShareItsSlot)
{
    const CardSpec shared = spec([](CardSpec& s) {
        s.model = "PNX-SHARED";
        s.serial = "S";
    });
    bus_.addCard(path("4&1"), shared);
    bus_.addCard(path("4&2"), shared);
    ASSERT_EQ(pcicam_init({}), S_OK);
    pciManager()->pollOnce();
    std::vector<PharnoxDeviceV2> list;
    pcicam_enum(list);
    ASSERT_EQ(list.size(), 2u);
    // Two cameras with the same model name must not get a model record each.
    EXPECT_EQ(list[0].model, list[1].model);
    // A serial two cameras share: the smaller id.
    EXPECT_EQ(pcicam_find("sn:S")->base()->id(), PciDeviceId(path("4&1")));
    EXPECT_FALSE(pcicam_find("name:"));
}

TEST_F(PcieFixture, HotplugThreadReportsArrivalOnceToTheFirstEnablesCallback)
{
    SimPcieCard& card = bus_.addCard(path("4&1"));
    card.setPresent(false);
    // Set before the enable call, so that the hotplug thread polls every 20 ms here instead of at
    // the fixture's 0.
    setPciPollIntervalForTest(20);
    std::atomic<int> calls{0};
    std::atomic<int> later{0};
    // One function serves both counters; the context pointer tells whose callback was called. The
    // counters are atomic because the hotplug thread raises them while the test thread reads them.
    const PharnoxHotplugCallback count = [](void* ctx) { ++*static_cast<std::atomic<int>*>(ctx); };
    ASSERT_EQ(Pharnox_PciEnable(count, &calls), S_OK);
    // Later enables change nothing: their callbacks are never called.
    EXPECT_EQ(Pharnox_PciEnable(count, &later), S_FALSE);
    EXPECT_EQ(DllInitPci(count, &later), S_FALSE);
    card.setPresent(true);
    // The thread runs on real time, so the test waits for the camera to show up, for at most five
    // seconds, instead of counting polls.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<PharnoxDeviceV2> list;
    while (list.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        list.clear();
        pcicam_enum(list);
    }
    ASSERT_EQ(list.size(), 1u);
    // About five more polls at 20 ms each, enough for an arrival reported twice to show in the
    // count.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(later.load(), 0);
}

}  // namespace
}  // namespace pharnox
