// Network cameras opened through the public interface: by key, address,
// serial number, name, index and as the first camera; one session at a
// time; many open and close cycles; and the entry points that act on a
// camera by its id (busy, identity, name).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "netcam/gimpl_fixture.h"
#include "netcam/wire/gctl.h"
#include "pharnox.h"

namespace pharnox::net {
namespace {

using sim::net::NetCamera;

class GigeOpen : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::net::NetProfile p = GImplFixture::fullProfile();
        p.sn = "SN-0042";
        p.name = "bench1";
        sim_ = std::make_unique<NetCamera>(p, 0x7F000002, env_.port());
        ASSERT_TRUE(sim_->ok());
        id_ = enableAndListOne();
        ASSERT_FALSE(id_.empty());
    }
    void TearDown() override
    {
        gige_fini();
        sim_.reset();
        test::expectNoSimFaults();
    }

    // The close requests the camera received.
    size_t closes() const
    {
        size_t n = 0;
        for (const auto& d : sim_->received())
            n += d.type == 'C' ? 1 : 0;
        return n;
    }

    TempRegistry registry_;
    test::NetTestEnv env_;
    test::PatientCommands patient_;
    std::unique_ptr<NetCamera> sim_;
    std::string id_;
};

TEST_F(GigeOpen, EveryIdFormOpensOneSessionAtATime)
{
    for (const std::string& id : {id_, std::string("ip:127.0.0.2"), std::string("sn:SN-0042"),
                                 std::string("name:bench1")}) {
        SCOPED_TRACE(id);
        HPharnox h = Pharnox_Open(id.c_str());
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(DllIsBusy(id_.c_str()), kHrBusy);
        EXPECT_NE(sim_->session(), 0);
        // A second open finds the camera taken; the first keeps its session.
        EXPECT_EQ(Pharnox_Open(id.c_str()), nullptr);
        EXPECT_NE(sim_->session(), 0);
        ASSERT_TRUE(sim_->sendNotify(4131, 253));
        int16_t t = 0;
        for (int i = 0; i < 2000 && !(Pharnox_get_Temperature(h, &t) == S_OK && t == 253); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(t, 253);
        Pharnox_Close(h);
        EXPECT_EQ(DllIsBusy(id_.c_str()), S_OK);
        EXPECT_EQ(sim_->session(), 0);
    }
    const std::function<HPharnox()> opens[] = {[] { return Pharnox_OpenByIndex(0); },
                                               [] { return Pharnox_Open(nullptr); }, [] { return Pharnox_Open(""); }};
    for (const auto& open : opens) {
        HPharnox h = open();
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(DllIsBusy(id_.c_str()), kHrBusy);
        Pharnox_Close(h);
    }
    EXPECT_EQ(Pharnox_OpenByIndex(1), nullptr);
    EXPECT_EQ(DllIsBusy("ip:127.0.0.9"), E_INVALIDARG);
    // Nothing is sent to an address discovery did not report.
    sim_->clearReceived();
    EXPECT_EQ(Pharnox_Open("ip:127.0.0.9"), nullptr);
    EXPECT_EQ(Pharnox_Open("sn:nosuch"), nullptr);
    EXPECT_TRUE(sim_->received().empty());
}

TEST_F(GigeOpen, ManyOpenCloseCyclesEachEndTheirSession)
{
    sim_->clearReceived();
    constexpr int kCycles = 200;
    for (int i = 0; i < kCycles; ++i) {
        HPharnox h = Pharnox_Open(id_.c_str());
        ASSERT_NE(h, nullptr) << i;
        Pharnox_Close(h);
        ASSERT_EQ(sim_->session(), 0) << i;
    }
    // A close whose answer came late is sent again.
    EXPECT_GE(closes(), size_t(kCycles));
}

TEST_F(GigeOpen, CameraStillOpenAtShutdownClosesLater)
{
    HPharnox h = Pharnox_Open(id_.c_str());
    ASSERT_NE(h, nullptr);
    sim_->clearReceived();
    // The library lets go of the network side while the camera is open: the
    // camera keeps the manager and goes on working until it closes.
    gige_fini();
    EXPECT_EQ(gigeManager(), nullptr);
    EXPECT_EQ(Pharnox_put_ExpoTime(h, 20000), S_OK);
    Pharnox_Close(h);
    EXPECT_EQ(sim_->session(), 0);
    EXPECT_GE(closes(), 1u);
}

TEST_F(GigeOpen, IdentityWritesAndReads)
{
    // The IP configuration: a broadcast carrying the camera's MAC.
    GIpConfig c;
    c.mode = 1;
    c.addr1 = 0x7F000005;
    c.addr3 = 0x7F000001;
    const auto record = encodeIpConfig(c);
    ASSERT_EQ(DllGigeWriteId(id_.c_str(), "ip", 49, record.data()), S_OK);
    const sim::net::SimIpConfig got = sim_->ipConfig();
    EXPECT_EQ(got.addr, 0x7F000005u);
    EXPECT_EQ(got.addr3, 0x7F000001u);
    EXPECT_EQ(got.mode, 1);
    bool broadcast = false;
    for (const auto& d : sim_->received())
        broadcast = broadcast || (d.manager && d.para == 1);
    EXPECT_TRUE(broadcast);

    const uint8_t fresh[6] = {0x02, 0x50, 0x4e, 0x00, 0x00, 0x77};
    ASSERT_EQ(DllGigeWriteId(id_.c_str(), "mac", 6, fresh), S_OK);
    EXPECT_EQ(sim_->profile().mac[5], 0x77);

    EXPECT_EQ(DllGigeWriteId(id_.c_str(), "mac", 5, fresh), E_INVALIDARG);
    EXPECT_EQ(DllGigeWriteId(id_.c_str(), "ip", 48, record.data()), E_INVALIDARG);
    EXPECT_EQ(DllGigeWriteId(id_.c_str(), "ip", 49, nullptr), E_POINTER);
    EXPECT_EQ(DllGigeWriteId(id_.c_str(), "gw", 6, fresh), E_INVALIDARG);
    EXPECT_EQ(DllGigeWriteId("ip:127.0.0.9", "mac", 6, fresh), E_INVALIDARG);

    uint8_t out[64] = {};
    ASSERT_EQ(DllGigeReadId(id_.c_str(), "ip", 64, out), 49);
    GIpConfig read;
    ASSERT_TRUE(decodeIpConfig({out, 49}, read));
    EXPECT_EQ(read.addr1, 0x7F000002u);   // where discovery found it, host order
    EXPECT_EQ(DllGigeReadId(id_.c_str(), "mac", 6, out), 6);
    EXPECT_EQ(out[5], 2);   // the descriptor discovery delivered
    EXPECT_EQ(DllGigeReadId(id_.c_str(), "mac", 5, out), E_INVALIDARG);
    EXPECT_EQ(DllGigeReadId(id_.c_str(), "ip", 48, out), E_INVALIDARG);
    EXPECT_EQ(DllGigeReadId(id_.c_str(), "ip", 49, nullptr), E_POINTER);
}

TEST_F(GigeOpen, EepromReadThatGetsNothingSaysSo)
{
    HPharnox h = Pharnox_Open(id_.c_str());
    ASSERT_NE(h, nullptr);
    sim_->setEeprom(0, std::vector<uint8_t>(2048, 0x5A));
    sim_->setEepromReadable(0);
    std::vector<uint8_t> buffer(1024, 0xEE);
    EXPECT_EQ(Pharnox_read_EEPROM(h, 0, buffer.data(), 1024), 0);
    EXPECT_EQ(buffer, std::vector<uint8_t>(1024, 0xEE));
    sim_->setEepromReadable(2048);
    EXPECT_EQ(Pharnox_read_EEPROM(h, 0, buffer.data(), 1024), 1024);
    EXPECT_EQ(buffer, std::vector<uint8_t>(1024, 0x5A));
    Pharnox_Close(h);
}

TEST_F(GigeOpen, NameWrittenByIdOpensWritesAndCloses)
{
    ASSERT_EQ(Pharnox_put_Name(id_.c_str(), "Microscope 3"), S_OK);
    const std::vector<uint8_t> name = sim_->data(2);
    EXPECT_EQ(std::string(name.begin(), name.end()), "Microscope 3");
    EXPECT_EQ(sim_->session(), 0);
    EXPECT_EQ(Pharnox_put_Name("ip:127.0.0.9", "x"), E_INVALIDARG);
}

}  // namespace
}  // namespace pharnox::net
