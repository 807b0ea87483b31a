// The command queue of an open camera against the simulated camera, on the
// fake clock: the waiter's limit and the retransmissions, coalescing,
// completion from replies, and the local flush.
#include <cstring>

#include "netcam/gcam_fixture.h"
#include "netcam/wire/gctl.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"

namespace pharnox::net {
namespace {

using sim::net::NetCamera;
using std::chrono::milliseconds;

// Puts commands into an open camera's queue and watches their order, their sends and the results
// their waiters get. A blocking call runs beside the test through later(), while the test thread
// advances the clock and calls pass(), which does the sending. Where timing or order counts, a
// test first waits until the command is queued, or the pass would find nothing to send. drive()
// and pumpUntil() serve where exact times do not matter. SetUp gives each test a newly discovered,
// open camera.
class GQueueTest : public GCamFixture {
protected:
    void SetUp() override
    {
        GCamFixture::SetUp();
        sim_ = std::make_unique<NetCamera>(profile(2), kSimAddr2, env_.port());
        ASSERT_TRUE(sim_->ok());
        cam_ = discover(*sim_);
        ASSERT_NE(cam_, nullptr);
        ASSERT_EQ(open(cam_), S_OK);
    }
    void TearDown() override
    {
        // Calls started by later() reach cam_ through the fixture, so they are settled before it
        // is released.
        settleCalls();
        cam_.reset();
        sim_.reset();
        GCamFixture::TearDown();
    }

    std::shared_ptr<GCmd> command(uint32_t para, int32_t value)
    {
        auto cmd = std::make_shared<GCmd>();
        cmd->para = para;
        cmd->vals[0] = value;
        return cmd;
    }

    std::unique_ptr<NetCamera> sim_;
    std::shared_ptr<GCam> cam_;
};

TEST_F(GQueueTest, SilentCameraTimesOutAfterTheRetriesWithinTheWaitingLimit)
{
    struct Case {
        bool lenient;
        int limitMs;
        size_t sends;
    };
    // The strict case sends four times and gives up at 60 ms; its waiter holds on for another 15
    // ms, which makes 75.
    for (const Case c : {Case{false, 75, 4}, Case{true, 255, 8}}) {
        const uint32_t saved = logFlags();
        if (c.lenient)
            updateLogFlags(kFlagMinimalOpen, 0);
        sim_->setSilent(true);
        sim_->clearReceived();
        const uint32_t para = c.lenient ? 0x3001 : 0x3000;
        auto& waiter = later([&] { return cam_->setpara(para, 5); });
        // The clock has not moved yet, so the waiter's limit and the first send count from the
        // same moment.
        ASSERT_TRUE(queuedReach(*cam_, 1));
        mngr_->pass(0);   // first transmission
        for (int ms = 1; ms < c.limitMs; ++ms) {
            clock_.advance(1);
            mngr_->pass(0);
        }
        // 74 or 254 ms have passed, one short of the limit. The 50 ms here are real time, which
        // the fake clock does not see.
        EXPECT_EQ(waiter.wait_for(milliseconds(50)), std::future_status::timeout) << c.limitMs;
        // No pass follows: the waiter's limit depends on the clock alone and does not need the
        // manager.
        clock_.advance(1);
        ASSERT_EQ(waiter.wait_for(milliseconds(5000)), std::future_status::ready);
        EXPECT_EQ(waiter.get(), RPC_E_TIMEOUT);
        EXPECT_TRUE(sim_->waitReceived([&](const auto& got) { return count(got, 'P', para) >= c.sends; }, 2000));
        std::this_thread::sleep_for(milliseconds(20));
        EXPECT_EQ(count(sim_->received(), 'P', para), c.sends);
        LogFlags.store(saved);
        sim_->setSilent(false);
    }
}

TEST_F(GQueueTest, UnwaitedSettingsAreSupersededButWaitedOnesNeverDropped)
{
    auto& first = later([&] { return cam_->setpara(11, 1); });
    ASSERT_TRUE(queuedReach(*cam_, 1));
    // Nobody waits for these, so each replaces the one before it and only 4 is left behind para
    // 11.
    for (int v : {2, 3, 4})
        cam_->put(command(12, v), false, 0);
    auto q = cam_->queuedCommands();
    EXPECT_EQ(q.size(), 2u);
    EXPECT_EQ(q.back()->para, 12u);
    EXPECT_EQ(q.back()->vals[0], 4);

    auto& waited = later([&] { return cam_->setpara(12, 10); });
    // The waited 10 takes the place of the unwaited 4, so the length stays 2 and cannot show its
    // arrival. A non-null result marks a command with a waiter.
    for (int i = 0; i < 2000 && cam_->queuedCommands().back()->result == nullptr; ++i)
        std::this_thread::sleep_for(milliseconds(1));
    // 20 may not replace the waited 10 and goes behind it; 21 then replaces 20.
    for (int v : {20, 21})
        cam_->put(command(12, v), false, 0);
    q = cam_->queuedCommands();
    EXPECT_EQ(q.size(), 3u);
    if (q.size() == 3) {
        EXPECT_EQ(q[1]->vals[0], 10);
        EXPECT_NE(q[1]->result, nullptr);
        EXPECT_EQ(q[2]->vals[0], 21);
    }

    ASSERT_TRUE(pumpUntil([&] { return first.wait_for(milliseconds(0)) == std::future_status::ready &&
                                       waited.wait_for(milliseconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(first.get(), S_OK);
    EXPECT_EQ(waited.get(), S_OK);
    ASSERT_TRUE(pumpUntil([&] { return count(sim_->received(), 'P', 12) == 2; }));
    std::vector<int32_t> sent;
    for (const auto& d : sim_->received()) {
        if (d.type == 'P' && d.para == 12)
            sent.push_back(int32_t(d.bytes[12] | d.bytes[13] << 8));
    }
    EXPECT_EQ(sent, (std::vector<int32_t>{10, 21}));
    EXPECT_EQ(sim_->value(12), 21);
}

TEST_F(GQueueTest, RepliesCompleteTheCommandInFlight)
{
    // A status reply's status is the result.
    sim_->setStatus(0x3002, int32_t(0x80070057));
    EXPECT_EQ(drive([&] { return cam_->setpara(0x3002, 1); }), HRESULT(0x80070057));

    // A reply of the wrong size for its para leaves the output as it was.
    sim_->setReplyData(kParaBlock, std::vector<uint8_t>(1000, 1));
    std::vector<uint8_t> out = {9, 9};
    const int32_t zero[4] = {};
    // The result is still S_OK: the reply ends the command, and only its data is discarded, 1000
    // bytes where 1028 were asked for.
    EXPECT_EQ(drive([&] { return cam_->get(kParaBlock, zero, out, 1028, 0); }), S_OK);
    EXPECT_EQ(out, (std::vector<uint8_t>{9, 9}));

    // A notify para's 28-byte reply answers the query and fills the cache.
    sim_->setValue(34, 1234);
    int32_t value = 0;
    EXPECT_EQ(drive([&] { return cam_->queryint(34, 0, &value); }), S_OK);
    EXPECT_EQ(value, 1234);
    value = 0;
    // No pass is driven here, so the value comes from the cache that the query filled.
    EXPECT_EQ(cam_->getpara(34, &value), S_OK);
    EXPECT_EQ(value, 1234);
    EXPECT_EQ(cam_->getpara(4131, &value), E_INVALIDARG);
}

TEST_F(GQueueTest, AReplyWithAnotherSeqChangesNothing)
{
    sim_->setSilent(true);
    auto& waiter = later([&] { return cam_->setpara(0x3003, 1); });
    ASSERT_TRUE(queuedReach(*cam_, 1));
    mngr_->pass(0);
    const auto inFlight = cam_->current();
    ASSERT_NE(inFlight, nullptr);
    auto reply = [&](uint32_t seq) {
        // A bare 12-byte reply: the session id in byte 2, the seq at 4 and the para at 8. Only the
        // seq differs between the two calls below.
        std::vector<uint8_t> r = {'Q', 'J', cam_->sessionId(), 'R', 0, 0, 0, 0, 0, 0, 0, 0};
        std::memcpy(&r[4], &seq, 4);
        const uint32_t para = 0x3003;
        std::memcpy(&r[8], &para, 4);
        return r;
    };
    cam_->onread(reply(inFlight->seq + 1), clock_.nowMs());
    EXPECT_EQ(cam_->current(), inFlight);
    EXPECT_EQ(waiter.wait_for(milliseconds(30)), std::future_status::timeout);
    cam_->onread(reply(inFlight->seq), clock_.nowMs());
    EXPECT_EQ(cam_->current(), nullptr);
    ASSERT_EQ(waiter.wait_for(milliseconds(5000)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), S_OK);
}

TEST_F(GQueueTest, LocalFlushEndsEveryQueuedWaiterAtOnce)
{
    sim_->setSilent(true);
    sim_->clearReceived();
    auto& inFlight = later([&] { return cam_->setpara(0x3004, 1); });
    ASSERT_TRUE(queuedReach(*cam_, 1));
    mngr_->pass(0);
    auto& flush = later([&] { return cam_->put(command(kParaFlush, 0), true, 0); });
    // Still 1 and not 2, because the command in flight no longer counts as queued. Waiting after
    // each call fixes the order: flush, b, c.
    ASSERT_TRUE(queuedReach(*cam_, 1));
    auto& b = later([&] { return cam_->setpara(0x3005, 1); });
    ASSERT_TRUE(queuedReach(*cam_, 2));
    auto& c = later([&] { return cam_->setpara(0x3006, 1); });
    ASSERT_TRUE(queuedReach(*cam_, 3));

    // The command in flight is given up after its four sends (60 ms); the
    // flush comes next and ends the two behind it long before their limit.
    for (int ms = 0; ms < 60; ++ms) {
        clock_.advance(1);
        mngr_->pass(0);
    }
    ASSERT_EQ(flush.wait_for(milliseconds(5000)), std::future_status::ready);
    EXPECT_EQ(flush.get(), S_OK);
    ASSERT_EQ(b.wait_for(milliseconds(5000)), std::future_status::ready);
    ASSERT_EQ(c.wait_for(milliseconds(5000)), std::future_status::ready);
    EXPECT_EQ(b.get(), RPC_E_TIMEOUT);
    EXPECT_EQ(c.get(), RPC_E_TIMEOUT);
    // Giving up the sends does not wake this waiter. It runs to its own limit, 60 + 15 = 75 ms.
    EXPECT_EQ(inFlight.wait_for(milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(cam_->queued(), 0u);
    clock_.advance(15);
    EXPECT_EQ(inFlight.get(), RPC_E_TIMEOUT);
    const auto got = sim_->received();
    EXPECT_EQ(count(got, 'P', 0x3005) + count(got, 'P', 0x3006) + count(got, 'P', kParaFlush), 0u);
}

TEST_F(GQueueTest, LocalParasSetTheQueueAndAreReadBack)
{
    // The retry para writes this process-wide setting, so the old value is kept and put back for
    // other tests.
    const uint16_t savedRetry = dllCfg().GvcpRetry.load();
    EXPECT_EQ(drive([&] { return cam_->setpara(kParaSetTimeout, 40); }), S_OK);
    EXPECT_EQ(cam_->timeout(), 40);
    EXPECT_EQ(drive([&] { return cam_->setpara(kParaSetRetry, 6); }), S_OK);
    EXPECT_EQ(cam_->retry(), 4);   // this queue keeps its own
    int32_t v = 0;
    EXPECT_EQ(cam_->getpara(kParaSetRetry, &v), S_OK);
    EXPECT_EQ(v, 6);
    EXPECT_EQ(drive([&] { return cam_->setpara(kParaSetLost, 25); }), S_OK);
    EXPECT_EQ(cam_->getpara(kParaSetLost, &v), S_OK);
    EXPECT_EQ(v, 25);
    EXPECT_EQ(cam_->getpara(0x20000009, &v), E_INVALIDARG);
    dllCfg().GvcpRetry.store(savedRetry);
    cam_->setLost(0);
    // None of them reached the camera.
    for (const auto& d : sim_->received())
        EXPECT_LT(d.para, kParaLocal);
}

}  // namespace
}  // namespace pharnox::net
