// The packet-driver engine: the driver check by version, the bind record's
// bytes, the engine alone over an in-process driver that fails what it must
// survive (bind, report requests, reports of an unknown type or record,
// buffer returns, the driver-time control), and streaming through the
// public interface over a driver of each version, with buffer returns on
// the channels the version allows, options passed to the driver, its fatal
// status reported, a failed bind refused, a silent camera found out, a
// record used again the moment it comes back claimed and a report of a
// record in use refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "camera/icam.h"
#include "netcam/gdrv.h"
#include "netcam/gimpl_fixture.h"
#include "netcam/impl_g.h"
#include "netcam/net_test_env.h"
#include "netcam/pktfl_test_driver.h"
#include "netcam/sim_faults.h"
#include "netcam/sock.h"
#include "pharnox.h"
#include "platform/debug_output.h"
#include "platform/win_error.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"

namespace pharnox::net {
namespace {

using pktfl::Version;
using test::PktflTestDriver;

TEST(PktflBind, RecordCarriesAddressesHeadersAndEveryBuffer)
{
    pktfl::BindInput in;
    in.maxnum = 96;
    in.hdrsel = 1;
    in.hsize = 18;
    in.dsize = 1408;
    in.gsize = 18 + 1408 + 64;
    in.waitPercent = 100;
    in.sid = 0x5A;
    in.adapterMac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    in.cameraMac = {0x02, 0x66, 0x77, 0x88, 0x99, 0xAA};
    in.cameraIp = 0x7F000002;
    in.hostIp = 0x7F000001;
    in.cameraPort = 0x1234;
    in.hostPort = 0xABCD;
    in.event = 0x1122334455667788;
    in.reportArea = 0x0102030405060708;
    in.fsize = 0x00100000;
    in.buffers = {{0xA0, 0xB0}, {0xA1, 0xB1}};
    const std::vector<uint8_t> r = pktfl::encodeBind(in);
    ASSERT_EQ(r.size(), 200u + 2 * 64);

    const std::vector<uint8_t> head = {
        96, 0, 0, 0, 1, 0, 0, 0, 18, 0, 0, 0, 0x80, 0x05, 0, 0,   // maxnum, hdrsel, hsize, dsize
        0x92, 0x05, 0, 0, 0xD2, 0x05, 0, 0, 100, 0, 0, 0, 0x5A};  // packet size, gsize, wait percent, sid
    EXPECT_TRUE(std::equal(head.begin(), head.end(), r.begin()));
    const std::vector<uint8_t> addresses = {
        0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x02, 0x66, 0x77, 0x88, 0x99, 0xAA,   // MACs
        0x08, 0x00, 0, 0, 127, 0, 0, 2, 127, 0, 0, 1, 0x12, 0x34, 0xAB, 0xCD,     // type, IPs, ports
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x08, 0x00,   // Ethernet
        0x45, 0, 0, 58, 0, 0, 0, 0, 64, 17, 0xFB, 0xB2, 127, 0, 0, 1, 255, 255, 255, 255,   // IPv4
        0xAB, 0xCD, 0x12, 0x34, 0, 38, 0, 0};                                               // UDP
    EXPECT_TRUE(std::equal(addresses.begin(), addresses.end(), r.begin() + 40));
    const std::vector<uint8_t> tail = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x08, 0x07, 0x06, 0x05,
                                       0x04, 0x03, 0x02, 0x01, 0, 0, 0x10, 0, 2, 0, 0, 0};
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), r.begin() + 112));
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(r[176 + 64 * i], 0xA0 + i) << i;
        EXPECT_EQ(r[192 + 64 * i], 0xB0 + i) << i;
    }
    // Everything else is zero.
    size_t nonzero = 0;
    for (uint8_t b : r)
        nonzero += b != 0;
    EXPECT_EQ(nonzero, 84u);

    // A multi-stream camera's record begins with the ports of receive
    // sockets 1..3 and the basket count, in network order.
    in.multiStream = true;
    in.ports = {0x0102, 0x0304, 0x0506};
    const std::vector<uint8_t> m = pktfl::encodeBind(in);
    ASSERT_EQ(m.size(), r.size() + 8);
    EXPECT_EQ(std::vector<uint8_t>(m.begin(), m.begin() + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0, 4}));
    EXPECT_TRUE(std::equal(r.begin(), r.end(), m.begin() + 8));
}

TEST(PktflCheck, DriverServesOnlyWhenPresentFoundAndNewEnough)
{
    struct Case {
        bool present;
        Version version;
        uint32_t findError;
        bool multiStream;
        bool serves;
    };
    const Case cases[] = {
        {false, {}, 0, false, false},
        {true, {4, 2, 0}, 0, true, false},   // multi-stream needs major 5
        {true, {5, 0, 1}, 0, true, true},
        {true, {2, 0, 0}, 0, false, true},
        {true, {1, 9, 9}, 0, false, false},
        {true, {5, 1, 7}, pktfl::kErrorNotFound, false, false},   // not bound to this adapter
        {true, {5, 1, 7}, plat::kErrorBusy, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.version.major << ", " << c.findError << ", " << c.multiStream);
        std::unique_ptr<PktflTestDriver> driver;
        if (c.present)
            driver = std::make_unique<PktflTestDriver>(PktflTestDriver::Config{c.version, c.findError, 0});
        Version v;
        const auto dev = chkdrv({2, 0, 0, 0, 0, 1}, c.multiStream, true, &v);
        EXPECT_EQ(dev != nullptr, c.serves);
        if (dev != nullptr) {
            EXPECT_EQ(v.major, c.version.major);
            EXPECT_EQ(v.build, c.version.build);
        }
    }
}

// The engine alone: records of the test's own, the camera's stream
// endpoint a socket of the test's, and the frames and events the engine
// hands on recorded as the camera object would take them.
class GDrvEngine : public ::testing::Test {
protected:
    static constexpr unsigned kRecords = 4;
    static constexpr uint32_t kBytes = 4096;

    void SetUp() override
    {
        camera_.reset(socknew({0x7F000001, 0}, false));
        ASSERT_TRUE(camera_.isValid());
        ASSERT_TRUE(plat::localEndpoint(camera_.get(), &cameraEp_));
        for (unsigned i = 0; i < kRecords; ++i) {
            nodes_[i].buffer = nodes_[i].data = memory_[i].data();
            nodes_[i].size = kBytes;
        }
    }
    void TearDown() override
    {
        engine_.reset();
        driver_.reset();
    }

    void make(Version version, uint32_t bindError = 0)
    {
        // One driver at a time holds the device name.
        engine_.reset();
        driver_.reset();
        driver_ = std::make_unique<PktflTestDriver>(PktflTestDriver::Config{version, 0, bindError});
        Version found;
        auto dev = chkdrv({2, 0, 0, 0, 0, 1}, false, true, &found);
        ASSERT_NE(dev, nullptr);
        EngCamera c;
        c.sid = 5;
        c.sidText = "test";
        c.ip = "127.0.0.1";
        c.adapter = {0x7F000001, 0};
        c.stream = cameraEp_;
        c.dsize = 1408;
        EngStart start;
        start.width = 64;
        start.height = 32;
        start.fbnum = kRecords;
        for (FrontBuffer& n : nodes_)
            start.buffers.push_back(&n);
        EngHost host;
        host.frame = [this](FrontBuffer* n, uint32_t length, int claim) {
            std::lock_guard lock(mutex_);
            handed_.push_back({unsigned(n - nodes_.data()), n->fno, length, claim});
        };
        host.event = [this](uint32_t code) {
            std::lock_guard lock(mutex_);
            events_.push_back(code);
        };
        engine_ = std::make_unique<GDrv>(std::move(c), start, std::move(host), std::move(dev), found);
    }

    struct Handed {
        unsigned record;
        uint32_t fno, length;
        int claim;
        bool operator==(const Handed&) const = default;
    };
    std::vector<Handed> handed()
    {
        std::lock_guard lock(mutex_);
        return handed_;
    }
    // Waits until n frames were handed on (real time, generous).
    bool handedReach(size_t n)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (handed().size() < n) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    unsigned returned() const
    {
        const auto r = driver_->returns();
        return r[0] + r[1] + r[2] + r[3];
    }

    test::NetTestEnv env_;
    plat::UniqueSocket camera_;
    plat::Ipv4Endpoint cameraEp_;
    std::array<FrontBuffer, kRecords> nodes_{};
    std::array<std::vector<uint8_t>, kRecords> memory_{std::vector<uint8_t>(kBytes), std::vector<uint8_t>(kBytes),
                                                      std::vector<uint8_t>(kBytes), std::vector<uint8_t>(kBytes)};
    std::unique_ptr<PktflTestDriver> driver_;
    std::unique_ptr<GDrv> engine_;
    std::mutex mutex_;
    std::vector<Handed> handed_;
    std::vector<uint32_t> events_;
};

TEST_F(GDrvEngine, FailedBindLeavesTheEngineUnusedWithTheDriversError)
{
    for (const uint32_t err : {pktfl::kErrorNotFound, uint32_t(plat::kErrorGenFailure)}) {
        SCOPED_TRACE(err);
        make({5, 1, 7}, err);
        EXPECT_EQ(engine_->status(), HRESULT_FROM_WIN32(err));
        // The device is let go: nothing reaches the driver any more.
        FrontBuffer* first = &nodes_[0];
        EXPECT_EQ(engine_->cycle(&first, 1), S_OK);
        EXPECT_EQ(engine_->liveness(), 0u);
        uint8_t block[32] = {};
        EXPECT_EQ(engine_->info("drvtime", sizeof block, block), E_NOTIMPL);
        EXPECT_EQ(driver_->reportRequests(), 0u);
        EXPECT_EQ(returned(), 0u);
        engine_.reset();
    }
}

TEST_F(GDrvEngine, FailedRequestsUnknownReportsAndForeignRecordsAreSurvived)
{
    make({5, 1, 7});
    ASSERT_EQ(engine_->status(), S_OK);
    // Three failed report requests: each is tried again after the wait.
    driver_->failReports(3, plat::kErrorGenFailure);
    driver_->reportFrame(0, 1, 100);
    ASSERT_TRUE(handedReach(1));
    EXPECT_GE(driver_->reportRequests(), 4u);

    pktfl::Report unknown{};
    unknown.type = 7;
    unknown.value = 2;
    driver_->queueReport(unknown);
    // A frame in a record the engine never bound: not touched, not handed on.
    pktfl::Report foreign{};
    foreign.type = pktfl::kReportFrame;
    foreign.value = 3;
    foreign.length = 100;
    foreign.node = 0x1000;
    foreign.cookie = 2;
    driver_->queueReport(foreign);
    driver_->reportFrame(1, 4, 200);
    ASSERT_TRUE(handedReach(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(handed(), (std::vector<Handed>{{0, 1, 100, 1}, {1, 4, 200, 1}}));
    EXPECT_EQ(nodes_[1].driverCookie, 1u);
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(events_.empty());
}

TEST_F(GDrvEngine, ReturnsStopAtTheFirstFailureAndFourCallersUseFourChannels)
{
    make({5, 1, 7});
    ASSERT_EQ(engine_->status(), S_OK);
    for (uint32_t i = 0; i < kRecords; ++i)
        driver_->reportFrame(i, i + 1, 100);
    ASSERT_TRUE(handedReach(kRecords));

    // The first return fails: its error comes back and the second record
    // is not returned either.
    FrontBuffer* two[2] = {&nodes_[0], &nodes_[1]};
    driver_->failReturns(1, plat::kErrorGenFailure);
    EXPECT_EQ(engine_->cycle(two, 2), HRESULT_FROM_WIN32(plat::kErrorGenFailure));
    EXPECT_EQ(returned(), 0u);
    EXPECT_EQ(engine_->cycle(two, 2), S_OK);
    EXPECT_EQ(returned(), 2u);

    // Four callers at once, each held inside the driver until all four are:
    // each took a channel of its own.
    driver_->reportFrame(0, 5, 100);
    driver_->reportFrame(1, 6, 100);
    ASSERT_TRUE(handedReach(kRecords + 2));
    const auto before = driver_->returns();
    driver_->holdReturns(kRecords);
    std::vector<std::thread> callers;
    std::array<HRESULT, kRecords> results{};
    for (unsigned i = 0; i < kRecords; ++i) {
        callers.emplace_back([&, i] {
            FrontBuffer* one = &nodes_[i];
            results[i] = engine_->cycle(&one, 1);
        });
    }
    for (std::thread& t : callers)
        t.join();
    driver_->holdReturns(0);
    EXPECT_EQ(results, (std::array<HRESULT, kRecords>{}));
    const auto after = driver_->returns();
    for (unsigned c = 0; c < 4; ++c)
        EXPECT_EQ(after[c] - before[c], 1u) << "channel " << c;
}

TEST_F(GDrvEngine, DriverTimeIsReadAndItsOptionPassedOn)
{
    make({5, 1, 7});
    ASSERT_EQ(engine_->status(), S_OK);
    uint8_t block[32] = {};
    ASSERT_EQ(engine_->info("drvtime", sizeof block, block), HRESULT(sizeof block));
    uint64_t id = 0, time = 0;
    std::memcpy(&id, block, 8);
    std::memcpy(&time, block + 8, 8);
    EXPECT_EQ(id, 0x40000007u);
    EXPECT_NE(time, 0u);
    EXPECT_EQ(engine_->info("drvtime", sizeof block - 1, block), HRESULT_FROM_WIN32(plat::kErrorMoreData));
    driver_->failDriverTime(true);
    EXPECT_EQ(engine_->info("drvtime", sizeof block, block), E_NOTIMPL);

    engine_->setOption(0x40000007, 1);
    const auto puts = driver_->puts();
    EXPECT_EQ(puts.back(), (std::pair<uint32_t, uint32_t>{0x40000007, 1}));
}

struct Counted {
    std::mutex mutex;
    std::vector<uint32_t> codes;
    static void callback(unsigned code, void* ctx)
    {
        auto* self = static_cast<Counted*>(ctx);
        std::lock_guard lock(self->mutex);
        self->codes.push_back(code);
    }
    size_t count(uint32_t code)
    {
        std::lock_guard lock(mutex);
        return size_t(std::count(codes.begin(), codes.end(), code));
    }
};

class GDrvStream : public ::testing::Test {
protected:
    static constexpr uint32_t kWidth = 320, kHeight = 240;

    void open(Version version, bool multiStream, uint32_t bindError = 0)
    {
        driver_ = std::make_unique<PktflTestDriver>(PktflTestDriver::Config{version, 0, bindError});
        sim::net::NetProfile p = sim::net::profileByName("mono");
        // Model records are process-wide by name: this camera's own sizes.
        p.model = multiStream ? "SIMNET-D4" : "SIMNET-D1";
        p.resolutions = {{kWidth, kHeight, 60, 1, 1}};
        if (multiStream)
            p.flags |= 1ull << 48;
        sim_ = std::make_unique<sim::net::NetCamera>(p, 0x7F000002, env_.port());
        ASSERT_TRUE(sim_->ok());
        const std::string id = enableAndListOne();
        ASSERT_FALSE(id.empty());
        h_ = Pharnox_Open(id.c_str());
        ASSERT_NE(h_, nullptr);
        ASSERT_EQ(Pharnox_put_Option(h_, 0x04, 1), S_OK);   // raw frames
        cam_ = gige_find("ip:127.0.0.2");
        ASSERT_NE(cam_, nullptr);
    }
    void close()
    {
        cam_.reset();
        if (h_ != nullptr)
            Pharnox_Close(h_);
        h_ = nullptr;
        gige_fini();
        sim_.reset();
        driver_.reset();
    }
    void TearDown() override
    {
        close();
        test::expectNoSimFaults();
    }

    void pull(int n)
    {
        std::vector<uint8_t> buffer(kWidth * kHeight);
        int got = 0;
        uint32_t last = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (got < n && std::chrono::steady_clock::now() < until) {
            PharnoxFrameInfoV4 info{};
            if (Pharnox_WaitImageV4(h_, 100, buffer.data(), 0, 0, 0, &info) != S_OK)
                continue;
            ASSERT_EQ(info.flag & 3u, 3u);
            EXPECT_GT(info.seq, last);
            last = info.seq;
            if (got % 10 == 0) {
                EXPECT_EQ(buffer, sim_->stream().image(info.seq)) << info.seq;
            }
            ++got;
        }
        // What tells a driver that keeps records for good from a camera
        // found gone.
        ASSERT_EQ(got, n) << "frames reported by the driver " << driver_->framesReported() << ", claims refused "
                          << transport().refusedClaims() << ", lost-camera events " << events_.count(0x81);
    }

    GImpl& transport() { return dynamic_cast<ImplG*>(reinterpret_cast<ICam*>(h_))->transport(); }
    unsigned returned() const
    {
        const auto r = driver_->returns();
        return r[0] + r[1] + r[2] + r[3];
    }

    TempRegistry registry_;
    test::NetTestEnv env_;
    test::PatientCommands patient_;
    std::unique_ptr<PktflTestDriver> driver_;
    std::unique_ptr<sim::net::NetCamera> sim_;
    std::shared_ptr<GCam> cam_;
    HPharnox h_ = nullptr;
    Counted events_;
};

TEST_F(GDrvStream, FramesReachAPullOverEveryDriverVersion)
{
    struct Case {
        Version version;
        bool multiStream;
        uint32_t bind, report;
    };
    const Case cases[] = {
        {{3, 0, 2}, false, 0x170020, 0x170027},
        {{4, 1, 0}, false, 0x170020, 0x170027},
        {{5, 1, 7}, false, 0x17003C, 0x17003B},
        {{5, 1, 7}, true, 0x17003C, 0x17003B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.version.major << (c.multiStream ? " multi" : " single"));
        open(c.version, c.multiStream);
        ASSERT_EQ(Pharnox_StartPullModeWithCallback(h_, &Counted::callback, &events_), S_OK);
        // More frames than records: each came back through a return channel
        // at the version's cycle slots.
        pull(30);
        EXPECT_EQ(driver_->bindCode(), c.bind);
        EXPECT_EQ(driver_->reportCode(), c.report);
        const auto returns = driver_->returns();
        EXPECT_GT(returns[0], 0u);
        if (c.version.major <= 3) {
            EXPECT_EQ(returns[1] + returns[2] + returns[3], 0u);
        }
        char text[32] = {};
        EXPECT_GT(cam_->getinfo("pktfldrv", sizeof text, text), 0);
        EXPECT_STREQ(text, (std::to_string(c.version.major) + "." + std::to_string(c.version.minor) + "." +
                            std::to_string(c.version.build))
                               .c_str());
        uint32_t api = 0;
        EXPECT_EQ(cam_->getinfo("pktflapi", sizeof api, &api), HRESULT(sizeof api));
        EXPECT_EQ(api, c.version.major);
        // The socket engines' receive endpoint is the one bound.
        const std::vector<uint8_t> record = driver_->bindRecord();
        const size_t at = c.multiStream ? 8 : 0;
        ASSERT_GE(record.size(), at + 200);
        EXPECT_EQ(uint16_t(record[at + 66] << 8 | record[at + 67]), cam_->streamEndpoint(0).port);
        EXPECT_EQ(Pharnox_Stop(h_), S_OK);
        close();
    }
}

TEST_F(GDrvStream, OptionsPassToTheDriverExceptFlushAndPriority)
{
    open({5, 1, 7}, false);
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h_, &Counted::callback, &events_), S_OK);
    pull(2);
    const auto before = driver_->puts();
    // Bound with the forward-lost limit and the progress stride.
    EXPECT_NE(std::find_if(before.begin(), before.end(), [](auto p) { return p.first == 0x40000005; }),
              before.end());
    EXPECT_NE(std::find_if(before.begin(), before.end(), [](auto p) { return p.first == 0x40000006; }),
              before.end());
    EXPECT_EQ(cam_->setpara(0x40000008, 2), S_OK);
    EXPECT_EQ(cam_->setpara(0x40000003, 1), S_OK);
    EXPECT_EQ(cam_->setpara(0x40000003, 0), S_OK);
    EXPECT_EQ(cam_->setpara(0x40000002, 1), S_OK);
    // The flush is put by the driver loop's next turn, with 0.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<std::pair<uint32_t, uint32_t>> puts;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        puts = driver_->puts();
    } while (puts.size() < before.size() + 3 && std::chrono::steady_clock::now() < until);
    const std::vector<std::pair<uint32_t, uint32_t>> added(puts.begin() + before.size(), puts.end());
    EXPECT_EQ(added, (std::vector<std::pair<uint32_t, uint32_t>>{{0x40000003, 1}, {0x40000003, 0}, {0x40000002, 0}}));
    pull(2);
    EXPECT_EQ(Pharnox_Stop(h_), S_OK);
}

TEST_F(GDrvStream, FatalDriverStatusIsReportedOnce)
{
    open({5, 1, 7}, false);
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h_, &Counted::callback, &events_), S_OK);
    pull(1);
    driver_->queueStatus(0xC00002B6);
    driver_->queueStatus(0xC0000001);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (events_.count(0x80000001) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(events_.count(0x80000001), 1u);
    EXPECT_EQ(Pharnox_Stop(h_), S_OK);
}

TEST_F(GDrvStream, FailedBindFailsTheStartWithTheDriversError)
{
    open({5, 1, 7}, false, plat::kErrorGenFailure);
    EXPECT_EQ(Pharnox_StartPullModeWithCallback(h_, &Counted::callback, &events_),
              HRESULT_FROM_WIN32(plat::kErrorGenFailure));
    EXPECT_FALSE(cam_->streaming());
}

TEST_F(GDrvStream, DriverTimeSettingTurnsTheOptionOnAtStart)
{
    const bool saved = dllCfg().DrvTime;
    dllCfg().DrvTime = true;
    open({5, 1, 7}, false);
    const HRESULT hr = Pharnox_StartPullModeWithCallback(h_, &Counted::callback, &events_);
    dllCfg().DrvTime = saved;
    ASSERT_EQ(hr, S_OK);
    pull(1);
    const auto puts = driver_->puts();
    EXPECT_NE(std::find(puts.begin(), puts.end(), std::pair<uint32_t, uint32_t>{0x40000007, 1}), puts.end());
    char block[32] = {};
    EXPECT_EQ(cam_->getinfo("drvtime", sizeof block, block), HRESULT(sizeof block));
    EXPECT_EQ(Pharnox_Stop(h_), S_OK);
}

TEST_F(GDrvStream, CameraWhoseAcknowledgementsStopIsReportedGoneOnce)
{
    open({5, 1, 7}, false);
    // Frames still arrive (the driver grants credit as records come back),
    // but the camera's acknowledgement count never moves.
    sim::net::StreamKnobs k;
    k.noAck = true;
    sim_->stream().setKnobs(k);
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h_, &Counted::callback, &events_), S_OK);
    pull(2);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (events_.count(0x81) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(events_.count(0x81), 1u);
    EXPECT_GE(driver_->livenessRequests(), 1u);
    EXPECT_EQ(Pharnox_Stop(h_), S_OK);
}

// A record goes on the free list before it goes back to the driver, so a
// driver may fill it again the moment it has it, before the return has
// even completed: the engine's claim of it succeeds, and as long as the
// driver reports only records it was given back no claim is refused.
TEST_F(GDrvStream, RecordFilledAgainTheMomentItComesBackIsClaimed)
{
    open({5, 1, 7}, false);
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h_, &Counted::callback, &events_), S_OK);
    pull(3);
    const unsigned before = returned();
    driver_->reuseReturned(true);
    // Each pull returns the record it read, which comes back at once with
    // a frame; the stream runs on these alone.
    std::vector<uint8_t> buffer(kWidth * kHeight);
    int got = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (got < 20 && std::chrono::steady_clock::now() < until) {
        if (Pharnox_WaitImageV4(h_, 100, buffer.data(), 0, 0, 0, nullptr) == S_OK)
            ++got;
    }
    driver_->reuseReturned(false);
    EXPECT_EQ(got, 20);
    EXPECT_GE(returned() - before, 20u);
    EXPECT_EQ(transport().refusedClaims(), 0u);
    EXPECT_EQ(Pharnox_Stop(h_), S_OK);
}

// A driver that reports a record it was not given back: the record is the
// camera object's (a raw frame waiting to be pulled). The claim is refused,
// logged at error level with the record and counted; the record goes back
// to the driver only when the pull frees it, once, and the stream goes on.
TEST_F(GDrvStream, ReportOfARecordInUseIsRefusedAndTheRecordReturnsWhenFreed)
{
    struct ErrorLines {
        const uint32_t saved = logFlags();
        ErrorLines() { updateLogFlags(kLogError, 0); }
        ~ErrorLines() { LogFlags.store(saved); }
    } errorLines;
    plat::DebugOutputCapture capture;
    open({5, 1, 7}, false);
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h_, &Counted::callback, &events_), S_OK);
    pull(3);
    // A raw frame waits in its record until pulled; nothing returns one
    // while no pull runs.
    PharnoxFrameInfoV4 waiting{};
    ASSERT_EQ(Pharnox_WaitImageV4(h_, 10000, nullptr, 0, 0, 0, &waiting), S_OK);
    const unsigned before = returned();
    FrontBuffer* const held = driver_->reportHeld();
    ASSERT_NE(held, nullptr);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (transport().refusedClaims() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(transport().refusedClaims(), 1u);
    EXPECT_EQ(returned(), before);
    pull(20);   // the frames waiting, intact, and new ones in every record
    EXPECT_EQ(Pharnox_Stop(h_), S_OK);

    char ptr[32];
    std::snprintf(ptr, sizeof ptr, "ptr = %p,", static_cast<void*>(held));
    int refusedLines = 0;
    for (const std::string& line : capture.lines()) {
        if (line.find("onframe: not free") != std::string::npos) {
            ++refusedLines;
            EXPECT_NE(line.find(ptr), std::string::npos) << line;
        }
        // The driver refuses a record it already has: the camera object
        // would log the failed return.
        EXPECT_EQ(line.find("cycle: c = "), std::string::npos) << line;
    }
    EXPECT_EQ(refusedLines, 1);
}

}  // namespace
}  // namespace pharnox::net
