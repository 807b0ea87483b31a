// A network camera's control channel end to end against the simulated
// camera: sessions, events and notifications, keep-alive, data transfers,
// information by name, and the manager-level MAC and IP commands.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "netcam/gcam_fixture.h"
#include "netcam/wire/gctl.h"
#include "platform/named_event.h"

extern char** environ;

namespace pharnox::net {
namespace {

using sim::net::NetCamera;
using std::chrono::milliseconds;

class GCamTest : public GCamFixture {};

TEST_F(GCamTest, SessionIdsSkipALowByteOfZero)
{
    NetCamera sim(profile(2), kSimAddr2, env_.port());
    auto cam = discover(sim);
    ASSERT_NE(cam, nullptr);
    SessionCounter& counter = mngr_->sessionCounter();
    counter.add(0x1FF - counter.value());
    ASSERT_EQ(open(cam), S_OK);
    EXPECT_EQ(cam->sessionId(), 1);
    EXPECT_EQ(counter.value(), 0x201u);
    EXPECT_EQ(sim.session(), 1);
    // This process holds the session: a second open is busy.
    EXPECT_EQ(cam->open(nullptr, {}, nullptr), kHrBusy);
    EXPECT_EQ(cam->getinfo("busy", 0, nullptr), kHrBusy);
}

TEST_F(GCamTest, OpenAnswersBusyAndAResultByte)
{
    NetCamera sim(profile(2), kSimAddr2, env_.port());
    auto cam = discover(sim);
    ASSERT_NE(cam, nullptr);
    sim.setBusy(true);
    // The fake clock stands still until the answer came: a slow answer on a
    // loaded machine must neither retry the request out nor time it out.
    EXPECT_EQ(drive([&] { return cam->open(nullptr, {}, nullptr); }), kHrBusy);
    EXPECT_EQ(cam->sessionId(), 0);
    EXPECT_EQ(cam->getinfo("busy", 0, nullptr), S_OK);
    // The answered request stays in flight until retried out.
    EXPECT_NE(cam->current(), nullptr);
    for (int ms = 0; ms < 100 && cam->current() != nullptr; ++ms) {
        clock_.advance(1);
        mngr_->pass(0);
    }
    EXPECT_EQ(cam->current(), nullptr);
    // Every copy reached the camera before it stops being busy (a late copy
    // would open a session under the old id).
    EXPECT_TRUE(sim.waitReceived([](const auto& got) { return count(got, 'O', 0) == 4; }, 2000));
    // The camera answered every copy before the wait above saw the last one;
    // answers still unread would be taken as the answer to the next open.
    mngr_->pass(0);

    sim.setBusy(false);
    sim.setOpenAnswer(7);
    uint8_t answer = 0;
    EXPECT_EQ(drive([&] { return cam->open(nullptr, {}, nullptr, &answer); }, 1), S_OK);
    EXPECT_EQ(answer, 7);
    EXPECT_NE(cam->sessionId(), 0);
}

TEST_F(GCamTest, TwoCamerasOpenedAtOnceGetDifferentSessions)
{
    NetCamera simA(profile(2), kSimAddr2, env_.port());
    NetCamera simB(profile(3), kSimAddr3, env_.port());
    auto a = discover(simA);
    auto b = discover(simB);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    auto openB = std::async(std::launch::async, [&] { return b->open(nullptr, {}, nullptr); });
    EXPECT_EQ(open(a), S_OK);
    ASSERT_TRUE(pumpUntil([&] { return openB.wait_for(milliseconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(openB.get(), S_OK);
    EXPECT_NE(a->sessionId(), b->sessionId());
    EXPECT_EQ(simA.session(), a->sessionId());
    EXPECT_EQ(simB.session(), b->sessionId());
}

// Run only as the child of the test below: draws session ids from the
// counter named in the environment and prints them.
TEST(NetSessionIds, DISABLED_ChildDraws)
{
    const char* name = std::getenv("PHARNOX_TEST_SID_NAME");
    ASSERT_NE(name, nullptr);
    SessionCounter counter(name);
    for (int i = 0; i < 100; ++i)
        std::printf("sid %u\n", unsigned(counter.nextSessionId()));
}

TEST(NetSessionIds, TwoProcessesDrawingAtOnceGetDifferentIds)
{
    test::NetTestEnv env;
    const std::string name = netConfig().sidShmName;
    ::setenv("PHARNOX_TEST_SID_NAME", name.c_str(), 1);
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const char* argv[] = {self, "--gtest_filter=NetSessionIds.DISABLED_ChildDraws",
                          "--gtest_also_run_disabled_tests", nullptr};
    int out[2][2];
    pid_t child[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(::pipe(out[i]), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[i][1], 1);
        posix_spawn_file_actions_addclose(&actions, out[i][0]);
        ASSERT_EQ(::posix_spawn(&child[i], self, &actions, nullptr, const_cast<char**>(argv), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[i][1]);
    }
    std::multiset<unsigned> ids;
    for (int i = 0; i < 2; ++i) {
        std::string text;
        char buf[4096];
        long n;
        while ((n = ::read(out[i][0], buf, sizeof buf)) > 0)
            text.append(buf, size_t(n));
        ::close(out[i][0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child[i], &status, 0), child[i]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        for (size_t at = text.find("sid "); at != std::string::npos; at = text.find("sid ", at + 4))
            ids.insert(unsigned(std::strtoul(text.c_str() + at + 4, nullptr, 10)));
    }
    ::unsetenv("PHARNOX_TEST_SID_NAME");
    ASSERT_EQ(ids.size(), 200u);
    EXPECT_EQ(std::set<unsigned>(ids.begin(), ids.end()).size(), 200u);
    EXPECT_EQ(ids.count(0), 0u);
}

TEST_F(GCamTest, TriggerGoesInSeveralCopiesOnlyToACameraThatSequencesCommands)
{
    NetCamera sim(profile(2), kSimAddr2, env_.port());
    NetCamera plain(profile(3), kSimAddr3, env_.port());
    plain.setCmdSeq(false);
    auto cam = discover(sim);
    auto other = discover(plain);
    ASSERT_NE(cam, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(open(cam), S_OK);
    ASSERT_EQ(open(other), S_OK);
    EXPECT_TRUE(cam->cmdseq());
    EXPECT_FALSE(other->cmdseq());
    for (auto* s : {&sim, &plain})
        s->clearReceived();
    EXPECT_EQ(drive([&] { return cam->setpara(kParaTrigger, 1); }), S_OK);
    EXPECT_EQ(drive([&] { return other->setpara(kParaTrigger, 1); }), S_OK);
    // GvcpResendTrigger: 5 copies of one command (the same seq).
    EXPECT_TRUE(sim.waitReceived([](const auto& got) { return count(got, 'P', kParaTrigger) == 5; }, 2000));
    std::set<uint32_t> seqs;
    for (const auto& d : sim.received())
        seqs.insert(d.seq);
    EXPECT_EQ(seqs.size(), 1u);
    EXPECT_EQ(count(plain.received(), 'P', kParaTrigger), 1u);
}

TEST_F(GCamTest, SimulatedControlLossDropsWhatTheCameraSends)
{
    NetCamera sim(profile(2), kSimAddr2, env_.port());
    auto cam = discover(sim);
    ASSERT_NE(cam, nullptr);
    ASSERT_EQ(open(cam), S_OK);
    sim.clearReceived();
    cam->setLost(10000);
    EXPECT_EQ(drive([&] { return cam->setpara(0x3010, 1); }, 1), RPC_E_TIMEOUT);
    EXPECT_EQ(count(sim.received(), 'P', 0x3010), 4u);   // sent, answered, lost on the way back
    cam->setLost(0);
    EXPECT_EQ(drive([&] { return cam->setpara(0x3011, 1); }, 1), S_OK);
}

TEST_F(GCamTest, UnreachableCameraRefusesEveryOpen)
{
    // Under loopback confinement the socket layer answers any other address
    // as an unreachable network before anything is sent: the confinement is
    // set here, whatever the environment says, so the address below is
    // never reached.
    const bool confined = netConfig().loopbackOnly;
    netConfig().loopbackOnly = true;
    GDesc desc;
    desc.head.sid = "far";
    desc.ip = "10.1.2.3";
    desc.body.ctlport = 4000;
    auto adapter = enum_adapter({loopbackAdapter()}, false).front();
    GCam cam(*mngr_, adapter, 16, 1408, desc, nullptr);
    // The control sockets come with the first open, and with them the
    // answer, which holds for the camera's life.
    EXPECT_FALSE(cam.unreachable());
    EXPECT_LT(cam.primarySocket(), 0);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(cam.open(nullptr, {}, nullptr), kHrUnreachable);
    EXPECT_TRUE(cam.unreachable());
    EXPECT_EQ(cam.sessionId(), 0);
    netConfig().loopbackOnly = confined;
}

TEST_F(GCamTest, CloseFlushesLocallySendsCloseAndWaitsForDeliveries)
{
    NetCamera sim(profile(2), kSimAddr2, env_.port());
    auto cam = discover(sim);
    ASSERT_NE(cam, nullptr);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> inside{0};
    std::atomic<bool> callbackDone{false};
    auto sink = [&](uint32_t, uint32_t, const void*) {
        inside.fetch_add(1);
        released.wait();
        callbackDone.store(true);
    };
    ASSERT_EQ(drive([&] { return cam->open(nullptr, {}, sink); }), S_OK);
    sim.clearReceived();

    // An event delivery in progress holds close back until it returns.
    auto delivery = std::async(std::launch::async, [&] { cam->notify(5, 0, nullptr); });
    while (inside.load() == 0)
        std::this_thread::sleep_for(milliseconds(1));
    auto closing = std::async(std::launch::async, [&] {
        cam->close();
        return callbackDone.load();
    });
    ASSERT_TRUE(pumpUntil([&] { return sim.session() == 0 && cam->current() == nullptr && cam->queued() == 0; }));
    EXPECT_EQ(closing.wait_for(milliseconds(30)), std::future_status::timeout);
    release.set_value();
    ASSERT_EQ(closing.wait_for(milliseconds(5000)), std::future_status::ready);
    EXPECT_TRUE(closing.get());
    delivery.get();
    EXPECT_EQ(cam->sessionId(), 0);

    const auto got = sim.received();
    ASSERT_EQ(got.size(), 1u);   // the flush never left the host
    EXPECT_EQ(got[0].type, 'C');
    // Nothing reaches the closed camera's opener any more.
    cam->notify(6, 0, nullptr);
    EXPECT_EQ(inside.load(), 1);
}

TEST_F(GCamTest, EventsAreAcknowledgedAndDeliveredOncePerSession)
{
    NetCamera sim(profile(2), kSimAddr2, env_.port());
    auto cam = discover(sim);
    ASSERT_NE(cam, nullptr);

    // Outside a session: acknowledged, not delivered. (A camera never
    // opened has no control socket to hear it on.)
    EventLog events;
    ASSERT_EQ(open(cam, &events), S_OK);
    drive([&] { cam->close(); });
    sim.clearReceived();
    const std::vector<uint8_t> early = {'Q', 'J', 0, 'E', 9, 0, 0, 0, 0x21, 0, 0, 0};
    cam->onread(early, clock_.nowMs());
    EXPECT_TRUE(sim.waitReceived([](const auto& got) { return !got.empty() && got.back().type == 'A'; }, 2000));
    EXPECT_TRUE(events.get().empty());

    ASSERT_EQ(open(cam, &events), S_OK);
    sim.clearReceived();
    sim.setEventTwice(true);
    ASSERT_TRUE(sim.sendEvent(5));
    ASSERT_TRUE(pumpUntil([&] { return sim.unacknowledged() == 0 && count(sim.received(), 'A', 5) >= 2; }));
    ASSERT_TRUE(sim.sendEvent(6));
    ASSERT_TRUE(pumpUntil([&] { return sim.unacknowledged() == 0; }));
    EXPECT_EQ(events.get(), (std::vector<uint32_t>{5, 6}));

    // The camera restarts (its events count from 1 again); after a reopen
    // its events are delivered.
    drive([&] { cam->close(); });
    sim.restart();
    ASSERT_EQ(open(cam, &events), S_OK);
    ASSERT_TRUE(sim.sendEvent(7));
    ASSERT_TRUE(pumpUntil([&] { return sim.unacknowledged() == 0; }));
    ASSERT_TRUE(pumpUntil([&] { return events.get().size() == 3; }));
    EXPECT_EQ(events.get().back(), 7u);

    // A notified value is read back without asking the camera.
    ASSERT_TRUE(sim.sendNotify(4131, 77));
    ASSERT_TRUE(pumpUntil([&] { return sim.unacknowledged() == 0; }));
    int32_t v = 0;
    EXPECT_EQ(cam->getpara(4131, &v), S_OK);
    EXPECT_EQ(v, 77);
}

TEST_F(GCamTest, KeepAliveEvery500MsOnBothSockets)
{
    NetCamera sim(profile(2), kSimAddr2, env_.port());
    auto cam = discover(sim);
    ASSERT_NE(cam, nullptr);
    ASSERT_EQ(open(cam), S_OK);
    sim.clearReceived();
    auto keepAlives = [&] { return count(sim.received(), 'P', kParaKeepAlive); };
    clock_.advance(500);
    mngr_->pass(0);
    clock_.advance(1);
    mngr_->pass(0);
    ASSERT_TRUE(sim.waitReceived([&](const auto& got) { return count(got, 'P', kParaKeepAlive) == 2; }, 2000));
    const auto got = sim.received();
    int broadcast = 0;
    for (const auto& d : got) {
        ASSERT_EQ(d.bytes.size(), 30u);
        EXPECT_EQ(d.sid, cam->sessionId());
        EXPECT_EQ(d.seq, 0u);
        for (size_t i = 12; i < 30; ++i)
            EXPECT_EQ(d.bytes[i], 0);
        broadcast += d.broadcast ? 1 : 0;
    }
    EXPECT_EQ(broadcast, 1);
    clock_.advance(500);
    mngr_->pass(0);
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_EQ(keepAlives(), 2u);
    clock_.advance(1);
    mngr_->pass(0);
    EXPECT_TRUE(sim.waitReceived([&](const auto& all) { return count(all, 'P', kParaKeepAlive) == 4; }, 2000));
}

TEST_F(GCamTest, LongDataGoesInWaitedChunks)
{
    NetCamera sim(profile(2), kSimAddr2, env_.port());
    auto cam = discover(sim);
    ASSERT_NE(cam, nullptr);
    ASSERT_EQ(open(cam), S_OK);
    std::vector<uint8_t> data(2500);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7);
    const uint32_t para = 0x3100;
    sim.acceptData(para);
    auto put = [&] { return drive([&] { return cam->putdata(para, data.data(), data.size(), 0); }, 1); };

    struct Case {
        unsigned dropAfter, drops;
        HRESULT result;
        std::vector<std::pair<uint8_t, size_t>> arrived;   // index, datagram size
    };
    const Case cases[] = {
        {0, 0, S_OK, {{0, 1038}, {1, 1038}, {2, 466}}},
        {1, 1, S_OK, {{0, 1038}, {1, 1038}, {2, 466}}},     // the second lost once: sent again
        {1, 1000, RPC_E_TIMEOUT, {{0, 1038}}},              // lost always: the first failure
    };
    for (const Case& c : cases) {
        sim.clearReceived();
        sim.dropNext('P', c.drops, c.dropAfter);
        EXPECT_EQ(put(), c.result);
        std::vector<std::pair<uint8_t, size_t>> arrived;
        for (const auto& d : sim.received()) {
            if (d.type == 'P' && d.para == para) {
                EXPECT_EQ(d.bytes[13], 3);
                arrived.emplace_back(d.bytes[12], d.bytes.size());
            }
        }
        EXPECT_EQ(arrived, c.arrived);
        if (c.result == S_OK) {
            EXPECT_EQ(sim.data(para), data);
        }
        sim.dropNext('P', 0);
    }

    // A long block goes whole, in one 1300-byte command.
    sim.clearReceived();
    std::vector<uint8_t> block(data.begin(), data.begin() + 1200);
    EXPECT_EQ(drive([&] { return cam->putdata(kParaLongWrite, block.data(), block.size(), 0); }, 1), S_OK);
    ASSERT_EQ(count(sim.received(), 'P', kParaLongWrite), 1u);
    EXPECT_EQ(sim.received()[0].bytes.size(), 1300u);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), sim.data(kParaLongWrite).begin()));

    // A text whose length its one-byte length field cannot hold is refused.
    EXPECT_EQ(cam->putdata(2, data.data(), 256, 0), E_INVALIDARG);
    EXPECT_EQ(cam->putdata(kParaLongWrite, data.data(), 1281, 0), E_INVALIDARG);
    EXPECT_EQ(drive([&] { return cam->putdata(2, data.data(), 255, 0); }, 1), S_OK);
    EXPECT_EQ(sim.data(2), std::vector<uint8_t>(data.begin(), data.begin() + 255));
}

TEST_F(GCamTest, InformationByName)
{
    NetCamera sim(profile(2), kSimAddr2, env_.port());
    auto cam = discover(sim);
    ASSERT_NE(cam, nullptr);
    char text[64];
    // "127.0.0.1": nine characters and the terminator.
    EXPECT_EQ(cam->getinfo("hostip", 9, text), kHrMoreData);
    EXPECT_EQ(cam->getinfo("hostip", 10, text), 10);
    EXPECT_STREQ(text, "127.0.0.1");
    // "loopback": eight characters.
    EXPECT_EQ(cam->getinfo("nic", 8, text), kHrMoreData);
    EXPECT_EQ(cam->getinfo("nic", 9, text), S_OK);
    EXPECT_STREQ(text, "loopback");
    EXPECT_EQ(cam->getinfo("pci", 0, text), kHrMoreData);
    EXPECT_EQ(cam->getinfo("pci", 1, text), S_OK);
    int32_t v = 0;
    EXPECT_EQ(cam->getinfo("packetsize", sizeof v, &v), S_OK);
    EXPECT_EQ(uint32_t(v), cam->dsize());
    uint8_t stat[64];
    EXPECT_EQ(cam->getinfo("stat", sizeof stat, stat), 64);
    EXPECT_EQ(cam->getinfo("gvsplost", sizeof v, &v), E_UNEXPECTED);
    EXPECT_EQ(cam->getinfo("Hostip", 64, text), E_INVALIDARG);
    // Without a running engine there is nothing to stop.
    EXPECT_EQ(cam->stop(), S_FALSE);
}

TEST_F(GCamTest, MacAndIpCommandsReachOnlyTheAddressedCamera)
{
    NetCamera simA(profile(2), kSimAddr2, env_.port());
    NetCamera simB(profile(3), kSimAddr3, env_.port());
    auto a = discover(simA);
    ASSERT_NE(discover(simB), nullptr);
    ASSERT_NE(a, nullptr);

    GIpConfig c;
    c.mode = 1;
    c.addr1 = 0x7F000009;
    c.addr2 = 0xFF000000;
    c.addr3 = 0x7F000001;
    const auto record = encodeIpConfig(c);
    EXPECT_EQ(drive([&] { return a->putdata(kParaIpConfig, record.data(), record.size(), 0); }, 1), S_OK);
    EXPECT_EQ(simA.ipConfig().addr, 0x7F000009u);
    EXPECT_EQ(simA.ipConfig().addr3, 0x7F000001u);
    EXPECT_EQ(simA.ipConfig().mode, 1);
    EXPECT_EQ(simB.ipConfig().addr, 0u);
    // 12 + 15 bytes, padded to 30, on the discovery port.
    bool seen = false;
    for (const auto& d : simA.received()) {
        if (d.manager && d.para == kParaIpConfig) {
            seen = true;
            ASSERT_EQ(d.bytes.size(), 30u);
            EXPECT_EQ(d.bytes[12], 127);
            EXPECT_EQ(d.bytes[15], 9);
            EXPECT_TRUE(std::equal(d.bytes.begin() + 16, d.bytes.begin() + 22, a->desc().head.mac.begin()));
            EXPECT_EQ(d.bytes[26], 1);
            EXPECT_EQ(d.bytes[27], 0);
        }
    }
    EXPECT_TRUE(seen);

    const uint8_t fresh[6] = {0x02, 0x50, 0x4e, 0x00, 0x00, 0x42};
    EXPECT_EQ(drive([&] { return a->putdata(kParaMacWrite, fresh, sizeof fresh, 0); }, 1), S_OK);
    EXPECT_EQ(simA.profile().mac[5], 0x42);
    EXPECT_EQ(simB.profile().mac[5], 3);
    EXPECT_EQ(a->putdata(kParaIpConfig, record.data(), 48, 0), E_INVALIDARG);
}

TEST(NetGlobalStop, EveryOpenCameraReportsGoneOnce)
{
    test::NetTestEnv env;
    GMngr mngr(nullptr, GMngrOptions{});
    NetCamera simA(GCamFixture::profile(2), kSimAddr2, env.port());
    NetCamera simB(GCamFixture::profile(3), kSimAddr3, env.port());
    std::shared_ptr<GCam> a, b;
    for (int i = 0; i < 2000 && (a == nullptr || b == nullptr); ++i) {
        a = mngr.find("ip:127.0.0.2");
        b = mngr.find("ip:127.0.0.3");
        std::this_thread::sleep_for(milliseconds(5));
    }
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EventLog eventsA, eventsB;
    ASSERT_EQ(a->open(nullptr, {}, eventsA.sink()), S_OK);
    ASSERT_EQ(b->open(nullptr, {}, eventsB.sink()), S_OK);

    // Another process signals the machine-wide stop event, twice.
    plat::NamedEvent other(netConfig().stopEventName);
    ASSERT_TRUE(other.signal());
    for (int i = 0; i < 2000 && (eventsA.get().empty() || eventsB.get().empty()); ++i)
        std::this_thread::sleep_for(milliseconds(5));
    ASSERT_TRUE(other.signal());
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(eventsA.get(), (std::vector<uint32_t>{kEvtGone}));
    EXPECT_EQ(eventsB.get(), (std::vector<uint32_t>{kEvtGone}));
    a->close();
    b->close();
}

}  // namespace
}  // namespace pharnox::net
