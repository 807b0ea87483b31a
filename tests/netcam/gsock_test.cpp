// The socket stream engine against a stand-in camera socket on loopback:
// datagrams are handed to the engine as if received, and what the engine
// sends back (start packet, lost requests, acknowledgements) is read from
// the stand-in. Frame records come from a small pool standing in for the
// camera object.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "camera/frame_node.h"
#include "netcam/geng.h"
#include "netcam/net_test_env.h"
#include "netcam/sock.h"
#include "platform/udp_socket.h"
#include "sdk/app_calls.h"

namespace pharnox::net {
namespace {

uint32_t u32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Frame records and what the engine handed back.
class Pool {
public:
    explicit Pool(size_t count, size_t bytes) : nodes_(count), mem_(count, std::vector<uint8_t>(bytes))
    {
        for (size_t i = 0; i < count; ++i) {
            nodes_[i].buffer = nodes_[i].data = mem_[i].data();
            nodes_[i].size = uint32_t(bytes);
            free_.push_back(&nodes_[i]);
        }
    }
    EngineCallbacks callbacks()
    {
        EngineCallbacks cb;
        cb.BackCount = [this] {
            std::lock_guard lock(mutex_);
            return int(free_.size());
        };
        cb.get_front = [this](FrontBuffer*) -> FrontBuffer* {
            std::lock_guard lock(mutex_);
            if (free_.empty())
                return nullptr;
            FrontBuffer* n = free_.front();
            free_.pop_front();
            n->trailer = 0;
            return n;
        };
        return cb;
    }
    void frame(FrontBuffer* node, uint32_t length)
    {
        std::lock_guard lock(mutex_);
        handed_.push_back({node->fno, length, length != 0 ? std::vector<uint8_t>(node->data, node->data + length)
                                                           : std::vector<uint8_t>{}});
        free_.push_back(node);
    }
    struct Handed {
        uint32_t fno;
        uint32_t length;
        std::vector<uint8_t> bytes;
    };
    std::vector<Handed> handed()
    {
        std::lock_guard lock(mutex_);
        return handed_;
    }
    void clearHanded()
    {
        std::lock_guard lock(mutex_);
        handed_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<FrontBuffer> nodes_;
    std::vector<std::vector<uint8_t>> mem_;
    std::deque<FrontBuffer*> free_;
    std::vector<Handed> handed_;
};

class GSockTest : public ::testing::Test {
protected:
    static constexpr uint32_t kDsize = 1408;
    static constexpr uint32_t kTrailer = 64;

    void SetUp() override
    {
        camera_.reset(socknew({0x7F000001, 0}, false));
        ASSERT_TRUE(camera_.isValid());
        ASSERT_TRUE(plat::localEndpoint(camera_.get(), &cameraEp_));
    }

    // An engine for frames of width x height bytes (plus the trailer).
    std::unique_ptr<GSock> make(unsigned threads, uint32_t width, uint32_t height, uint32_t waitPercent = 1,
                                uint32_t dsize = kDsize)
    {
        image_ = width * height;
        EngCamera c;
        c.sid = 5;
        c.sidText = "test";
        c.ip = "127.0.0.1";
        c.adapter = {0x7F000001, 0};
        c.stream = cameraEp_;
        c.dsize = dsize;
        c.extrabytes = kTrailer;
        c.multiStream = threads == 4;
        c.rangeLost = threads == 4;
        EngStart s;
        s.width = width;
        s.height = height;
        s.waitPercent = waitPercent;
        s.fbnum = 8;
        EngHost host;
        host.callbacks = pool_.callbacks();
        host.frame = [this](FrontBuffer* n, uint32_t len, int) {
            pool_.frame(n, len);
            if (len != 0 && onFrame_)
                onFrame_();
        };
        host.imageBytes = [this](const FrontBuffer*) { return image_; };
        host.event = [this](uint32_t code) {
            std::lock_guard lock(eventMutex_);
            events_.push_back(code);
        };
        auto e = std::make_unique<GSock>(std::move(c), s, std::move(host), threads);
        EXPECT_EQ(e->status(), S_OK);
        return e;
    }

    // Parks the engine's receive threads for good, for tests that inject
    // datagrams and then look at what was handed back. A receive call plans
    // where the next packets of a held frame will land and keeps that frame
    // from completing until the call ends, so beside a running thread an
    // injected frame may be handed back later, by that thread.
    void park(GSock& e) { ASSERT_TRUE(e.interrupt_grab(true, nullptr)); }

    // A data datagram of frame fno: packet pno of tot, its payload filled
    // with the packet number.
    std::vector<uint8_t> data(uint32_t fno, uint32_t pno, uint32_t tot, uint32_t payload = kDsize)
    {
        std::vector<uint8_t> d(16 + payload, uint8_t(pno));
        d[0] = 'Q';
        d[1] = 'J';
        d[2] = 5;
        d[3] = 'd';
        std::memcpy(&d[4], &fno, 4);
        std::memcpy(&d[8], &pno, 4);
        std::memcpy(&d[12], &tot, 4);
        return d;
    }
    std::vector<uint8_t> status(uint8_t type, uint32_t value)
    {
        std::vector<uint8_t> d = {'Q', 'J', 5, type, 0, 0, 0, 0};
        std::memcpy(&d[4], &value, 4);
        return d;
    }

    // Everything the engine sent to the camera within ms, by type letter.
    std::vector<std::vector<uint8_t>> sent(uint8_t type, unsigned ms = 30)
    {
        std::vector<std::vector<uint8_t>> out;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            uint8_t buf[2000];
            const long n = plat::receiveFrom(camera_.get(), buf, sizeof buf, nullptr);
            if (n < 4) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (buf[3] == type)
                out.emplace_back(buf, buf + n);
        }
        return out;
    }
    void drain() { sent(0, 10); }

    test::NetTestEnv env_;
    plat::UniqueSocket camera_;
    plat::Ipv4Endpoint cameraEp_;
    Pool pool_{8, 1 << 20};
    uint32_t image_ = 0;
    // Run by the host on each whole frame handed over (a receive thread).
    std::function<void()> onFrame_;
    std::mutex eventMutex_;
    std::vector<uint32_t> events_;   // from the receive threads
    std::vector<uint32_t> events()
    {
        std::lock_guard lock(eventMutex_);
        return events_;
    }
};

TEST_F(GSockTest, StartPacketRepeatedWhileSilentWithItsMtuCode)
{
    for (const auto& [dsize, code] : {std::pair{8832u, uint8_t(5)}, {1408u, uint8_t(1)}}) {
        drain();
        auto e = make(1, 64, 32, 1, dsize);
        // Every 5 ms of silence; a loaded machine may stretch the waits.
        const auto starts = sent('S', 200);
        ASSERT_GE(starts.size(), 3u) << dsize;
        EXPECT_EQ(starts[0][6], code);
        EXPECT_EQ(starts[0][2], 5);
        e.reset();
    }
}

TEST_F(GSockTest, OneSocketRequestsTheRunBeforeAGap)
{
    auto e = make(1, 640, 40);   // 25600 + 64 bytes: 19 packets
    drain();
    e->inject(0, data(1, 1, 19));   // packets 0 and 1 never ask
    EXPECT_TRUE(sent('L').empty());
    e->inject(0, data(1, 4, 19));   // 2 and 3 missing, 1 held
    const auto lost = sent('L');
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(u32(&lost[0][4]), 1u);
    EXPECT_EQ(u32(&lost[0][8]), 2u);
    EXPECT_EQ(u32(&lost[0][12]), 3u);
}

TEST_F(GSockTest, FourSocketsAskOnlyForTheSameSocketsPredecessor)
{
    auto e = make(4, 640, 600);   // 273 packets
    const uint32_t tot = (640 * 600 + kTrailer + kDsize - 1) / kDsize;
    drain();
    for (uint32_t p = 0; p < 63; ++p)
        e->inject(0, data(1, p, tot));
    e->inject(1, data(1, 64, tot));   // 63 was sent on socket 0: nothing yet
    EXPECT_TRUE(sent('L').empty());
    e->inject(0, data(1, 256, tot));   // the block after 63's on socket 0
    const auto lost = sent('L');
    ASSERT_EQ(lost.size(), 1u);
    ASSERT_EQ(lost[0].size(), kLostRangeBytes);
    EXPECT_EQ(u32(&lost[0][8]), 63u);
    EXPECT_EQ(u32(&lost[0][12]), 63u);
    for (size_t at = 16; at < kLostRangeBytes; at += 4)
        EXPECT_EQ(u32(&lost[0][at]), 0xFFFFFFFFu) << at;
}

TEST_F(GSockTest, FramesAssembleInOrderAndAcknowledgementsNeverPassLastFrame)
{
    auto e = make(1, 64, 32);   // 2112 bytes: 2 packets
    park(*e);
    e->inject(0, status('A', 3));
    EXPECT_EQ(e->lastfno(), 3u);
    for (uint32_t f = 4; f <= 6; ++f) {
        e->inject(0, data(f, 1, 2, 2112 - kDsize));
        e->inject(0, data(f, 0, 2));
    }
    const auto handed = pool_.handed();
    ASSERT_EQ(handed.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(handed[i].fno, 4 + i);
        EXPECT_EQ(handed[i].length, 2112u);
        EXPECT_EQ(handed[i].bytes[0], 0);
        EXPECT_EQ(handed[i].bytes[kDsize], 1);
    }
    for (const auto& a : sent('A'))
        EXPECT_LE(u32(&a[4]), 6u);
    EXPECT_EQ(e->ackfno(), 6u);
}

TEST_F(GSockTest, DroppedReportGivesUpEveryFrameUpToIt)
{
    auto e = make(1, 64, 32);
    park(*e);
    for (uint32_t f = 1; f <= 3; ++f)
        e->inject(0, data(f, 0, 2));
    e->inject(0, status('D', 2));
    const auto handed = pool_.handed();
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[0].length + handed[1].length, 0u);
    // Each record handed back names the frame it was taken for.
    EXPECT_EQ(handed[0].fno, 1u);
    EXPECT_EQ(handed[1].fno, 2u);
    EXPECT_EQ(e->lastfno(), 2u);
    e->inject(0, data(3, 1, 2, 2112 - kDsize));
    ASSERT_EQ(pool_.handed().size(), 3u);
    EXPECT_EQ(pool_.handed()[2].length, 2112u);
}

TEST_F(GSockTest, ForeignSessionsAndNumbersOutsideTheWindowNeverReachAFrame)
{
    auto e = make(1, 64, 32);   // 2112 bytes: 2 packets
    park(*e);
    auto foreign = [](std::vector<uint8_t> d) {
        d[2] = 6;
        return d;
    };
    e->inject(0, status('A', 3));
    // Another session's packets of the very frames the camera sends, and
    // its reports, come first; so do this session's numbers far ahead.
    for (uint32_t f = 4; f <= 6; ++f) {
        auto p0 = foreign(data(f, 0, 2));
        std::fill(p0.begin() + 16, p0.end(), uint8_t(0xEE));
        e->inject(0, p0);
        e->inject(0, foreign(data(f, 1, 2, 2112 - kDsize)));
        e->inject(0, foreign(status('D', 0x7FFFFFF0)));
        e->inject(0, data(f + 100000, 0, 2));
        e->inject(0, status('D', 0x7FFFFFF0));
        e->inject(0, status('A', 0x40000000));
        e->inject(0, data(f, 1, 2, 2112 - kDsize));
        e->inject(0, data(f, 0, 2));
    }
    const auto handed = pool_.handed();
    ASSERT_EQ(handed.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(handed[i].fno, 4 + i);
        ASSERT_EQ(handed[i].length, 2112u);
        EXPECT_EQ(handed[i].bytes[0], 0);   // packet 0's own bytes, not 0xEE
        EXPECT_EQ(handed[i].bytes[kDsize], 1);
    }
    EXPECT_EQ(e->lastfno(), 6u);
    EXPECT_EQ(e->refusedCount(), 3u * 6);
}

TEST_F(GSockTest, ADroppedReportAfterAStallStillDropsEverythingUpToIt)
{
    auto e = make(1, 64, 32);
    park(*e);
    e->inject(0, status('A', 1));
    for (uint32_t f = 2; f <= 4; ++f)
        e->inject(0, data(f, 0, 2));
    // The host stalled: the camera's reports climbed meanwhile, far past
    // every frame held, and it dropped what it could not send.
    for (uint32_t r = 500; r <= 5000; r += 500)
        e->inject(0, status('A', r));
    e->inject(0, status('D', 5001));
    const auto handed = pool_.handed();
    ASSERT_EQ(handed.size(), 3u);
    for (const auto& h : handed)
        EXPECT_EQ(h.length, 0u);
    EXPECT_EQ(e->lastfno(), 5001u);
    EXPECT_EQ(e->refusedCount(), 0u);
    e->inject(0, data(5002, 1, 2, 2112 - kDsize));
    e->inject(0, data(5002, 0, 2));
    ASSERT_EQ(pool_.handed().size(), 4u);
    EXPECT_EQ(pool_.handed()[3].length, 2112u);
}

TEST_F(GSockTest, PacketsShorterThanThePayloadSizeAreConcatenated)
{
    // 2112 bytes in two packets of 1000 and 1112 bytes, not 1408 and 704:
    // the frame is still the payloads one after the other, whatever order
    // they came in.
    auto e = make(1, 64, 32);
    park(*e);
    e->inject(0, data(1, 1, 2, 1112));
    e->inject(0, data(1, 0, 2, 1000));
    const auto handed = pool_.handed();
    ASSERT_EQ(handed.size(), 1u);
    ASSERT_EQ(handed[0].length, 2112u);
    std::vector<uint8_t> want(2112, 1);
    std::fill(want.begin(), want.begin() + 1000, uint8_t(0));
    EXPECT_EQ(handed[0].bytes, want);
}

TEST_F(GSockTest, ContradictingPacketCountsAndBadLengthsLoseTheFrameCounted)
{
    auto e = make(1, 64, 32);
    park(*e);
    e->inject(0, data(1, 0, 2));
    e->inject(0, data(1, 1, 3));   // another packet count for the same frame
    EXPECT_TRUE(pool_.handed().empty());
    GStats st{};
    e->stats(&st);
    EXPECT_EQ(st.discard, 1u);
    // A frame far longer than image + trailer: handed back empty, counted as
    // lost, not delivered.
    for (uint32_t p = 0; p < 8; ++p)
        e->inject(0, data(2, p, 8));
    ASSERT_EQ(pool_.handed().size(), 2u);
    EXPECT_EQ(pool_.handed()[1].length, 0u);
    e->stats(&st);
    EXPECT_EQ(st.totalframe, 0u);
    EXPECT_EQ(e->dropbasket(), 2u);   // frame 1 given up, frame 2 refused
}

TEST_F(GSockTest, WaitPercentDecidesWhetherANewerFrameOvertakesAnIncompleteOne)
{
    // 640 x 40 + 64 bytes: 19 packets, the last of 320 bytes. Frame 4 holds
    // 10 packets when frame 6 completes; frame 5 never came.
    for (const uint32_t wp : {1u, 100u}) {
        SCOPED_TRACE(wp);
        auto e = make(1, 640, 40, wp);
        park(*e);
        drain();
        const size_t before = pool_.handed().size();
        e->inject(0, status('A', 3));
        ASSERT_EQ(e->ackfno(), 3u);
        for (uint32_t p = 0; p < 10; ++p)
            e->inject(0, data(4, p, 19));
        for (uint32_t p = 0; p < 19; ++p)
            e->inject(0, data(6, p, 19, p == 18 ? 320 : kDsize));
        const auto handed = pool_.handed();
        const auto lost = sent('L');
        if (wp == 1) {
            // The complete frame goes on; the older one and the missing one
            // are given up and counted.
            ASSERT_EQ(handed.size() - before, 2u);
            EXPECT_EQ(handed[before].fno, 6u);
            EXPECT_EQ(handed[before].length, 640u * 40 + kTrailer);
            EXPECT_EQ(handed[before + 1].length, 0u);
            EXPECT_EQ(e->dropbasket(), 2u);
            EXPECT_TRUE(lost.empty());
        } else {
            // The complete frame waits; the frame that never came is asked
            // for whole.
            EXPECT_EQ(handed.size(), before);
            ASSERT_EQ(lost.size(), 1u);
            EXPECT_EQ(u32(&lost[0][4]), 5u);
            EXPECT_EQ(u32(&lost[0][8]), 0u);
            EXPECT_EQ(u32(&lost[0][12]), 18u);
            EXPECT_EQ(e->pct100lost(), 1u);
        }
    }
}

TEST_F(GSockTest, OversizedDatagramsEndTheStreamOnlyPastTheirLimit)
{
    struct Case {
        uint32_t dsize;
        int normal;
        int oversized;
        std::vector<uint32_t> events;
    };
    const Case cases[] = {
        // Jumbo payloads: over 10 % oversized after 100 datagrams.
        {8832, 100, 20, {0x80000002}},
        {8832, 100, 5, {}},
        // Standard payloads: the first oversized one is a receive error.
        {1408, 0, 1, {0x80000001}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.dsize << ", " << c.oversized);
        {
            std::lock_guard lock(eventMutex_);
            events_.clear();
        }
        auto e = make(1, 64, 32, 1, c.dsize);
        const plat::Ipv4Endpoint to = e->receiveEndpoint(0);
        const std::vector<uint8_t> small = status('x', 0);
        std::vector<uint8_t> big(16 + c.dsize + 64, 0);
        big[0] = 'Q';
        big[1] = 'J';
        for (int i = 0; i < c.normal; ++i)
            ASSERT_GT(plat::sendTo(camera_.get(), small.data(), small.size(), to), 0);
        for (int i = 0; i < c.oversized; ++i)
            ASSERT_GT(plat::sendTo(camera_.get(), big.data(), big.size(), to), 0);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        GStats st{};
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            e->stats(&st);
        } while (st.recv + e->oversizedCount() < uint64_t(c.normal + c.oversized) && events().empty() &&
                 std::chrono::steady_clock::now() < until);
        // A receive thread raises the event after counting the datagram:
        // ending the engine joins it, and with it every event it raised.
        e.reset();
        EXPECT_EQ(events(), c.events);
    }
}

// Datagrams sent over loopback in groups: each group waits in the socket
// while the receive threads are parked, so it arrives in one receive call,
// and the calls after a frame's first one receive payloads straight into
// the frame record. Whatever the order, the frame must come out as the
// payloads in packet order.
class GSockSocketTest : public GSockTest {
protected:
    struct Item {
        char kind;          // 'd' data, 'D' dropped report
        uint32_t fno;
        uint32_t pno = 0;
        uint32_t payload = kDsize;
    };
    using Group = std::vector<Item>;

    static uint8_t patternByte(uint32_t fno, uint32_t pno, uint32_t i) { return uint8_t(fno * 37 + pno * 11 + i); }

    std::vector<uint8_t> datagram(const Item& it, uint32_t tot)
    {
        if (it.kind == 'D')
            return status('D', it.fno);
        std::vector<uint8_t> d = data(it.fno, it.pno, tot, it.payload);
        for (uint32_t i = 0; i < it.payload; ++i)
            d[16 + i] = patternByte(it.fno, it.pno, i);
        return d;
    }

    // Sends every group, each in one receive call per socket; blocks of 64
    // packets go to socket (block mod 4) on a four-socket engine.
    void sendGroups(GSock& e, unsigned threads, uint32_t tot, const std::vector<Group>& groups)
    {
        uint64_t count = 0;
        for (const Group& g : groups) {
            ASSERT_TRUE(e.interrupt_grab(true, nullptr));
            for (const Item& it : g) {
                const unsigned socket = threads == 4 && it.kind == 'd' ? (it.pno / 64) % 4 : 0;
                const std::vector<uint8_t> d = datagram(it, tot);
                ASSERT_GT(plat::sendTo(camera_.get(), d.data(), d.size(), e.receiveEndpoint(socket)), 0);
            }
            ASSERT_TRUE(e.interrupt_grab(false, nullptr));
            count += g.size();
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            GStats st{};
            for (e.stats(&st); st.recv < count && std::chrono::steady_clock::now() < until; e.stats(&st))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_EQ(st.recv, count);
            // A receive thread counts a datagram and handles it under the
            // engine's lock: once the lock is free, the group is handled.
            (void)e.lastfno();
        }
    }

    // The frame the camera meant: packets 0..tot-1 of fno, each with the
    // payload size it was first sent with, one after the other.
    static std::vector<uint8_t> frameOf(uint32_t fno, uint32_t tot, const std::vector<Group>& groups)
    {
        std::vector<uint32_t> size(tot, 0);
        for (const Group& g : groups) {
            for (const Item& it : g) {
                if (it.kind == 'd' && it.fno == fno && size[it.pno] == 0)
                    size[it.pno] = it.payload;
            }
        }
        std::vector<uint8_t> out;
        for (uint32_t p = 0; p < tot; ++p) {
            for (uint32_t i = 0; i < size[p]; ++i)
                out.push_back(patternByte(fno, p, i));
        }
        return out;
    }

    // Packets first..last of frame fno (their default payload sizes).
    static Group run(uint32_t fno, uint32_t first, uint32_t last, uint32_t tot, uint32_t bytes)
    {
        Group g;
        for (uint32_t p = first; p <= last; ++p)
            g.push_back({'d', fno, p, p + 1 < tot ? kDsize : bytes - (tot - 1) * kDsize});
        return g;
    }
    static Group join(std::initializer_list<Group> parts)
    {
        Group g;
        for (const Group& p : parts)
            g.insert(g.end(), p.begin(), p.end());
        return g;
    }
};

TEST_F(GSockSocketTest, FramesComeOutExactWhenPayloadsAreReceivedIntoPlace)
{
    constexpr uint32_t kBytes = 640 * 440 + kTrailer;   // 201 packets, the last 64 bytes
    constexpr uint32_t kTot = (kBytes + kDsize - 1) / kDsize;
    auto frame = [](uint32_t fno) {
        std::vector<Group> g;
        for (uint32_t p = 0; p < kTot; p += 50)
            g.push_back(run(fno, p, std::min(p + 49, kTot - 1), kTot, kBytes));
        return g;
    };
    struct Case {
        const char* name;
        std::vector<Group> groups;
        std::vector<uint32_t> delivered;   // frame numbers, in order
    };
    std::vector<Case> cases;
    {
        Case c{"in order", frame(1), {1, 2}};
        for (const Group& g : frame(2))
            c.groups.push_back(g);
        cases.push_back(c);
    }
    {
        // Swapped neighbours, a late packet, repeats, and the next frame's
        // first packet among this one's: each lands where another was
        // expected.
        Case c{"reordered and repeated", {}, {1, 2}};
        c.groups.push_back(run(1, 0, 49, kTot, kBytes));
        Group g = run(1, 50, 99, kTot, kBytes);
        std::swap(g[3], g[4]);
        std::rotate(g.begin() + 10, g.begin() + 11, g.begin() + 30);
        g.insert(g.begin() + 5, Item{'d', 1, 52});
        g.insert(g.begin() + 20, Item{'d', 2, 0});
        c.groups.push_back(g);
        c.groups.push_back(join({run(1, 100, 120, kTot, kBytes), run(1, 100, 110, kTot, kBytes)}));
        c.groups.push_back(run(1, 121, kTot - 1, kTot, kBytes));
        c.groups.push_back(run(2, 1, 60, kTot, kBytes));
        c.groups.push_back(run(2, 61, kTot - 1, kTot, kBytes));
        cases.push_back(c);
    }
    {
        // One payload short and the last one longer by as much: every later
        // payload, received at its nominal place, moves up.
        Case c{"short payload", {}, {1}};
        c.groups.push_back(run(1, 0, 49, kTot, kBytes));
        Group g = run(1, 50, 99, kTot, kBytes);
        g[10].payload = kDsize - 400;
        c.groups.push_back(g);
        c.groups.push_back(run(1, 100, 149, kTot, kBytes));
        g = run(1, 150, kTot - 1, kTot, kBytes);
        g.back().payload += 400;
        c.groups.push_back(g);
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pool_.clearHanded();
        auto e = make(1, 640, 440);
        sendGroups(*e, 1, kTot, c.groups);
        if (::testing::Test::HasFatalFailure())
            return;
        const auto handed = pool_.handed();
        ASSERT_EQ(handed.size(), c.delivered.size());
        for (size_t i = 0; i < handed.size(); ++i) {
            EXPECT_EQ(handed[i].fno, c.delivered[i]);
            EXPECT_EQ(handed[i].bytes, frameOf(c.delivered[i], kTot, c.groups)) << "frame " << c.delivered[i];
        }
        EXPECT_GT(e->landedCount(), 0u);
    }
}

// A frame handed over may make the camera object call the application
// (automatic exposure's events): the call waits until the receive thread
// has let go of the engine's lock, so an application callback that waits
// for another thread needing that lock (another receive thread) returns.
TEST_F(GSockSocketTest, CallsIntoTheApplicationForAFrameComeOutsideTheEnginesLock)
{
    constexpr uint32_t kBytes = 640 * 440 + kTrailer;
    constexpr uint32_t kTot = (kBytes + kDsize - 1) / kDsize;
    std::unique_ptr<GSock> e;
    std::mutex m;
    std::condition_variable cv;
    bool called = false, lockTaken = false, waitEnded = false, returned = false;
    std::thread other;
    onFrame_ = [&] {
        callApplication([&] {
            std::unique_lock lock(m);
            called = true;
            other = std::thread([&] {
                (void)e->lastfno();
                const std::lock_guard taken(m);
                lockTaken = true;
                cv.notify_all();
            });
            waitEnded = cv.wait_for(lock, std::chrono::seconds(10), [&] { return lockTaken; });
            returned = true;
            cv.notify_all();
        });
    };
    e = make(1, 640, 440);
    sendGroups(*e, 1, kTot, {run(1, 0, kTot - 1, kTot, kBytes)});
    {
        // The call comes on the receive thread once it has let the lock go,
        // which may be after the test saw the frame handled.
        std::unique_lock lock(m);
        cv.wait_for(lock, std::chrono::seconds(30), [&] { return returned; });
    }
    e.reset();
    if (other.joinable())
        other.join();
    EXPECT_TRUE(called);
    EXPECT_TRUE(waitEnded) << "the other thread waited for the engine's lock until the application gave up";
    EXPECT_EQ(pool_.handed().size(), 1u);
}

TEST_F(GSockSocketTest, FrameDroppedWhileReceivedIntoComesBackOnce)
{
    // The camera gives frame 1 up in the middle of a receive call that is
    // writing frame 1's payloads into its record: the record comes back
    // empty exactly once, after the call, and frame 2 is untouched.
    constexpr uint32_t kBytes = 640 * 440 + kTrailer;
    constexpr uint32_t kTot = (kBytes + kDsize - 1) / kDsize;
    auto e = make(1, 640, 440);
    std::vector<Group> groups;
    groups.push_back(run(1, 0, 39, kTot, kBytes));
    groups.push_back(join({run(1, 40, 59, kTot, kBytes), Group{Item{'D', 1}}, run(1, 60, 79, kTot, kBytes)}));
    for (uint32_t p = 0; p < kTot; p += 50)
        groups.push_back(run(2, p, std::min(p + 49, kTot - 1), kTot, kBytes));
    sendGroups(*e, 1, kTot, groups);
    const auto handed = pool_.handed();
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[0].fno, 1u);
    EXPECT_EQ(handed[0].length, 0u);
    EXPECT_EQ(handed[1].fno, 2u);
    EXPECT_EQ(handed[1].bytes, frameOf(2, kTot, groups));
    EXPECT_GT(e->landedCount(), 0u);
    GStats st{};
    e->stats(&st);
    EXPECT_EQ(st.beind, 20u);   // frame 1's packets after the report
}

TEST_F(GSockSocketTest, FourSocketsReceiveTheirBlocksIntoOneRecordTogether)
{
    constexpr uint32_t kBytes = 640 * 600 + kTrailer;   // 273 packets
    constexpr uint32_t kTot = (kBytes + kDsize - 1) / kDsize;
    auto e = make(4, 640, 600);
    std::vector<Group> groups;
    for (uint32_t fno = 1; fno <= 3; ++fno) {
        // Sixteen packets of each socket's current block per call.
        for (uint32_t base = 0; base < kTot; base += 256) {
            for (uint32_t step = 0; step < 64; step += 16) {
                Group g;
                for (uint32_t block = 0; block < 4; ++block) {
                    const uint32_t first = base + block * 64 + step;
                    if (first < kTot)
                        g = join({g, run(fno, first, std::min(first + 15, kTot - 1), kTot, kBytes)});
                }
                if (!g.empty())
                    groups.push_back(g);
            }
        }
    }
    sendGroups(*e, 4, kTot, groups);
    const auto handed = pool_.handed();
    ASSERT_EQ(handed.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(handed[i].fno, i + 1);
        EXPECT_EQ(handed[i].bytes, frameOf(i + 1, kTot, groups)) << "frame " << i + 1;
    }
    EXPECT_GT(e->landedCount(), 0u);
}

TEST_F(GSockTest, ReceiveThreadsParkAndResumeOnTheGate)
{
    auto e = make(4, 64, 32);
    EXPECT_TRUE(e->interrupt_grab(true, nullptr));
    EXPECT_TRUE(e->interrupt_grab(false, nullptr));
}

// The receive threads' gate, parked from a camera's callback: one thread
// parks, the other is inside an application callback (which may wait for
// the caller). The park gives up, and the thread that parked goes on.
TEST(EngGateTest, AWatchedParkGivesUpOnAThreadInACallbackAndLetsTheOthersGo)
{
    EngGate gate(2);
    CallbackCount count;
    std::atomic<bool> release{false};
    std::atomic<int> passes{0};
    std::thread parking([&] {
        while (gate.pass())
            ++passes;
        gate.exited();
    });
    std::thread inCallback([&] {
        ASSERT_TRUE(count.enter(true));
        while (!release)
            std::this_thread::yield();
        count.leave(true);
        while (gate.pass()) {
        }
        gate.exited();
    });
    while (count.inside(true) == 0)
        std::this_thread::yield();
    const ParkWatch watch(count, true, 0);
    EXPECT_FALSE(gate.enter(&watch));
    EXPECT_TRUE(watch.gaveUp());
    const int before = passes.load();
    while (passes.load() < before + 10)
        std::this_thread::yield();  // runs on
    release = true;
    while (count.inside(true) != 0)
        std::this_thread::yield();
    // Out of its callback: both park.
    const ParkWatch next(count, true, 0);
    EXPECT_TRUE(gate.enter(&next));
    gate.stop();
    parking.join();
    inCallback.join();
}

}  // namespace
}  // namespace pharnox::net
