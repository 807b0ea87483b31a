// Network cameras streaming through the public interface: a simulated
// camera on loopback sends frames of its scene with a trailer; pulls and
// pushes receive them whole, in order, with the trailer's sequence numbers
// and time stamps; losses are requested and repaired or counted; capture
// starts and stops many times; a camera that vanishes mid-stream is
// reported gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "netcam/gimpl_fixture.h"
#include "netcam/geng.h"
#include "pharnox.h"

namespace pharnox::net {
namespace {

using sim::net::NetCamera;
using sim::net::NetProfile;
using sim::net::StreamKnobs;

constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 240;
constexpr int32_t kOptRaw = 0x04;

NetProfile smallProfile(bool fourSockets)
{
    NetProfile p = sim::net::profileByName("mono");
    // Model records are process-wide, by model name: a name of its own keeps
    // this camera's resolutions apart from other tests' cameras.
    p.model = fourSockets ? "SIMNET-S4" : "SIMNET-S1";
    p.resolutions = {{kWidth, kHeight, 60, 1, 1}, {160, 120, 120, 2, 1}};
    if (fourSockets)
        p.flags |= 1ull << 48;
    return p;
}

// Events the camera raised, counted by code.
struct Events {
    std::mutex mutex;
    std::vector<uint32_t> codes;
    std::atomic<uint32_t> images{0};
    static void callback(unsigned code, void* ctx)
    {
        auto* self = static_cast<Events*>(ctx);
        if (code == PHARNOX_EVENT_IMAGE)
            self->images.fetch_add(1);
        std::lock_guard lock(self->mutex);
        self->codes.push_back(code);
    }
    size_t count(uint32_t code)
    {
        std::lock_guard lock(mutex);
        return size_t(std::count(codes.begin(), codes.end(), code));
    }
};

// What the push callback received, each frame compared with the camera's
// scene as it arrives: the bytes the camera object handed on are the bytes
// the camera sent.
struct Pushed {
    NetCamera* sim = nullptr;
    uint32_t width = kWidth;
    std::mutex mutex;
    std::vector<uint32_t> seqs;
    std::atomic<uint32_t> count{0};
    std::atomic<uint32_t> wrong{0};
    static void callback(const void* data, const PharnoxFrameInfoV4* info, int32_t, void* ctx)
    {
        auto* self = static_cast<Pushed*>(ctx);
        const std::vector<uint8_t> want = self->sim->stream().image(info->seq);
        const bool right = info->width == self->width && (info->flag & 3u) == 3u &&
                           info->timestamp == uint64_t(info->seq) * 40000u &&
                           std::memcmp(data, want.data(), want.size()) == 0;
        if (!right)
            self->wrong.fetch_add(1);
        std::lock_guard lock(self->mutex);
        self->seqs.push_back(info->seq);
        self->count.store(uint32_t(self->seqs.size()));
    }
    std::vector<uint32_t> taken()
    {
        std::lock_guard lock(mutex);
        return seqs;
    }
};

bool waitUntil(const std::function<bool()>& pred, unsigned seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class GigeStream : public ::testing::Test {
protected:
    void open(const NetProfile& p)
    {
        sim_ = std::make_unique<NetCamera>(p, 0x7F000002, env_.port());
        ASSERT_TRUE(sim_->ok());
        const std::string id = enableAndListOne();
        ASSERT_FALSE(id.empty());
        h_ = Pharnox_Open(id.c_str());
        ASSERT_NE(h_, nullptr);
        ASSERT_EQ(Pharnox_put_Option(h_, kOptRaw, 1), S_OK);
    }
    void TearDown() override
    {
        if (h_ != nullptr)
            Pharnox_Close(h_);
        gige_fini();
        sim_.reset();
        test::expectNoSimFaults();
    }

    // Pulls n frames, counting from those already pulled; checks each
    // against the scene the camera drew for its sequence number.
    void pullFrames(int n, std::vector<uint32_t>& seqs, uint32_t sampleBytes = 1)
    {
        pullFrom(h_, *sim_, kWidth, kHeight, n, seqs, sampleBytes);
    }

    static void pullFrom(HPharnox h, NetCamera& sim, uint32_t width, uint32_t height, int n,
                         std::vector<uint32_t>& seqs, uint32_t sampleBytes = 1)
    {
        std::vector<uint8_t> buffer(width * height * sampleBytes);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (int(seqs.size()) < n && std::chrono::steady_clock::now() < until) {
            PharnoxFrameInfoV4 info{};
            const HRESULT hr = Pharnox_WaitImageV4(h, 100, buffer.data(), 0, 0, 0, &info);
            if (hr != S_OK)
                continue;
            ASSERT_EQ(info.width, width);
            ASSERT_EQ(info.height, height);
            ASSERT_EQ(info.flag & 3u, 3u);
            EXPECT_EQ(info.timestamp, uint64_t(info.seq) * 40000u) << info.seq;
            if (seqs.size() % 25 == 0) {
                EXPECT_EQ(buffer, sim.stream().image(info.seq)) << "frame " << info.seq;
            }
            seqs.push_back(info.seq);
        }
        ASSERT_EQ(int(seqs.size()), n);
    }

    GStats stats()
    {
        GStats st{};
        const std::shared_ptr<GCam> cam = gige_find("ip:127.0.0.2");
        EXPECT_NE(cam, nullptr);
        if (cam != nullptr) {
            EXPECT_EQ(cam->getinfo("stat", sizeof st, &st), HRESULT(sizeof st));
        }
        return st;
    }

    TempRegistry registry_;
    test::NetTestEnv env_;
    test::PatientCommands patient_;
    std::unique_ptr<NetCamera> sim_;
    HPharnox h_ = nullptr;
    Events events_;
};

TEST_F(GigeStream, PullsConsecutiveFramesOfTheSceneOverOneAndFourSockets)
{
    for (bool four : {false, true}) {
        SCOPED_TRACE(four ? "four sockets" : "one socket");
        open(smallProfile(four));
        ASSERT_EQ(Pharnox_StartPullModeWithCallback(h_, &Events::callback, &events_), S_OK);
        std::vector<uint32_t> seqs;
        pullFrames(200, seqs);
        // Pulled at the camera's pace with credit for every free record:
        // no frame is skipped.
        for (size_t i = 1; i < seqs.size(); ++i)
            EXPECT_EQ(seqs[i], seqs[i - 1] + 1) << i;
        EXPECT_EQ(Pharnox_Stop(h_), S_OK);
        Pharnox_Close(h_);
        h_ = nullptr;
        gige_fini();
        sim_.reset();
    }
}

// The deepest format the camera offers (12 bits, in 16-bit words): the
// start asks for it with its wide-sample mark, and the frames come out as
// the camera drew them, two bytes a sample.
TEST_F(GigeStream, TwelveBitFramesArriveInSixteenBitWords)
{
    open(smallProfile(false));
    ASSERT_EQ(Pharnox_put_Option(h_, PHARNOX_OPTION_BITDEPTH, 1), S_OK);
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h_, &Events::callback, &events_), S_OK);
    std::vector<uint32_t> seqs;
    pullFrames(50, seqs, 2);
    ASSERT_EQ(seqs.size(), 50u);
    std::vector<uint8_t> frame(kWidth * kHeight * 2);
    PharnoxFrameInfoV4 info{};
    ASSERT_TRUE(waitUntil([&] { return Pharnox_WaitImageV4(h_, 100, frame.data(), 0, 0, 0, &info) == S_OK; }, 30));
    EXPECT_EQ(frame, sim_->stream().image(info.seq));
    // Samples above 8 bits, none above 12.
    uint16_t top = 0;
    for (size_t i = 0; i < frame.size(); i += 2)
        top = std::max<uint16_t>(top, uint16_t(frame[i] | frame[i + 1] << 8));
    EXPECT_GT(top, 0xFF);
    EXPECT_LE(top, 0xFFF);
    EXPECT_EQ(Pharnox_Stop(h_), S_OK);
}

TEST_F(GigeStream, PushDeliversEveryFrameOfTheSceneOverOneAndFourSockets)
{
    for (bool four : {false, true}) {
        SCOPED_TRACE(four ? "four sockets" : "one socket");
        open(smallProfile(four));
        Pushed pushed;
        pushed.sim = sim_.get();
        ASSERT_EQ(Pharnox_StartPushModeV4(h_, &Pushed::callback, &pushed, &Events::callback, &events_), S_OK);
        EXPECT_TRUE(waitUntil([&] { return pushed.count.load() >= 200; }, 60));
        EXPECT_EQ(Pharnox_Stop(h_), S_OK);
        const std::vector<uint32_t> seqs = pushed.taken();
        ASSERT_GE(seqs.size(), 200u);
        EXPECT_EQ(pushed.wrong.load(), 0u);
        // Pushed as they come, with credit for every record back: none
        // skipped.
        for (size_t i = 1; i < seqs.size(); ++i)
            EXPECT_EQ(seqs[i], seqs[i - 1] + 1) << i;
        Pharnox_Close(h_);
        h_ = nullptr;
        gige_fini();
        sim_.reset();
    }
}

TEST_F(GigeStream, EveryFrameSentIsDeliveredWholeOrCountedAsLost)
{
    open(smallProfile(false));
    constexpr uint32_t kFrames = 300;
    StreamKnobs k;
    k.lossPerMille = 100;
    k.reorderPerMille = 50;
    k.duplicatePerMille = 50;
    k.fps = 100;   // long enough for the liveness check to turn loss counting on
    k.frames = kFrames;
    sim_->stream().setKnobs(k);
    Pushed pushed;
    pushed.sim = sim_.get();
    ASSERT_EQ(Pharnox_StartPushModeV4(h_, &Pushed::callback, &pushed, &Events::callback, &events_), S_OK);
    const std::shared_ptr<GCam> cam = gige_find("ip:127.0.0.2");
    ASSERT_NE(cam, nullptr);
    // The camera stops after its last frame and keeps reporting it: every
    // frame ends delivered or given up.
    EXPECT_TRUE(waitUntil([&] { return pushed.count.load() + cam->framesGivenUp() >= kFrames; }, 60));
    const uint64_t givenUp = cam->framesGivenUp();
    const GStats st = stats();
    const std::vector<uint32_t> seqs = pushed.taken();
    EXPECT_EQ(Pharnox_Stop(h_), S_OK);

    EXPECT_EQ(sim_->stream().lastFrame(), kFrames);
    EXPECT_EQ(seqs.size() + givenUp, kFrames);
    EXPECT_EQ(st.totalframe, seqs.size());
    EXPECT_EQ(pushed.wrong.load(), 0u);
    // The sequence numbers show exactly the frames counted as lost.
    uint64_t gaps = 0;
    uint32_t previous = 0;
    for (uint32_t seq : seqs) {
        ASSERT_GT(seq, previous);
        gaps += seq - previous - 1;
        previous = seq;
    }
    gaps += kFrames - previous;
    EXPECT_EQ(gaps, givenUp);
    EXPECT_GT(st.backwardlost, 0u);
    EXPECT_GT(st.forwardlost, 0u);
    EXPECT_GT(st.duplicated, 0u);
}

TEST_F(GigeStream, SimulatedStreamLossDiscardsByRate)
{
    open(smallProfile(false));
    constexpr int32_t kOptGvspLost = 0x1007;
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h_, &Events::callback, &events_), S_OK);
    std::vector<uint32_t> seqs;
    pullFrames(1, seqs);

    // 10000 in 10000: nothing gets through, though datagrams keep coming
    // (the camera, out of credit, still reports every 500 ms; kept shorter
    // than the liveness limit, as its reports are discarded too).
    ASSERT_EQ(Pharnox_put_Option(h_, kOptGvspLost, 10000), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const GStats before = stats();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const GStats after = stats();
    EXPECT_EQ(after.totalframe, before.totalframe);
    EXPECT_GT(after.recv, before.recv);

    // 100 in 10000: about one datagram in a hundred is lost and asked for
    // again.
    ASSERT_EQ(Pharnox_put_Option(h_, kOptGvspLost, 100), S_OK);
    const uint32_t from = sim_->stream().lastFrame();
    sim_->stream().clearRequests();
    seqs.clear();
    pullFrames(200, seqs);
    const uint32_t to = sim_->stream().lastFrame();
    const uint64_t tot = (kWidth * kHeight + sim_->profile().extrabytes + 1407) / 1408;
    uint64_t asked = 0;
    for (const auto& r : sim_->stream().requests()) {
        uint32_t fno, first, last;
        if (r.type != 'L' || r.bytes.size() < 16)
            continue;
        std::memcpy(&fno, &r.bytes[4], 4);
        std::memcpy(&first, &r.bytes[8], 4);
        std::memcpy(&last, &r.bytes[12], 4);
        if (fno > from + 1)
            asked += last - first + 1;
    }
    const uint64_t sent = (to - from - 1) * tot;
    EXPECT_GT(asked * 1000, sent * 2) << asked << " of " << sent;
    EXPECT_LT(asked * 1000, sent * 40) << asked << " of " << sent;
    EXPECT_EQ(Pharnox_Stop(h_), S_OK);
}

TEST_F(GigeStream, TwoCamerasStreamTogetherEachItsOwnScene)
{
    NetProfile a = smallProfile(false);
    NetProfile b = smallProfile(false);
    b.model = "SIMNET-S2";
    b.mac[5] = 0x02;
    b.resolutions = {{kWidth / 2, kHeight / 2, 60, 1, 1}};
    open(a);
    NetCamera simB(b, 0x7F000003, env_.port());
    ASSERT_TRUE(simB.ok());
    PharnoxDeviceV2 arr[PHARNOX_MAX_DEVICES] = {};
    ASSERT_TRUE(waitUntil([&] { return Pharnox_EnumV2(arr) == 2; }, 10));
    HPharnox hb = Pharnox_Open("ip:127.0.0.3");
    ASSERT_NE(hb, nullptr);
    ASSERT_EQ(Pharnox_put_Option(hb, kOptRaw, 1), S_OK);
    Events eventsB;
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h_, &Events::callback, &events_), S_OK);
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(hb, &Events::callback, &eventsB), S_OK);
    std::vector<uint32_t> seqsA, seqsB;
    std::thread other([&] { pullFrom(hb, simB, kWidth / 2, kHeight / 2, 100, seqsB); });
    pullFrames(100, seqsA);
    other.join();
    EXPECT_EQ(Pharnox_Stop(hb), S_OK);
    EXPECT_EQ(Pharnox_Stop(h_), S_OK);
    Pharnox_Close(hb);
    for (const auto* seqs : {&seqsA, &seqsB}) {
        for (size_t i = 1; i < seqs->size(); ++i)
            EXPECT_EQ((*seqs)[i], (*seqs)[i - 1] + 1) << i;
    }
}

TEST_F(GigeStream, LostReorderedAndDuplicatedDatagramsAreRepaired)
{
    open(smallProfile(false));
    StreamKnobs k;
    k.lossPerMille = 100;
    k.reorderPerMille = 50;
    k.duplicatePerMille = 50;
    k.fps = 40;   // long enough for the liveness check to turn loss counting on
    sim_->stream().setKnobs(k);
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h_, &Events::callback, &events_), S_OK);
    std::vector<uint32_t> seqs;
    pullFrames(100, seqs);
    for (size_t i = 1; i < seqs.size(); ++i)
        EXPECT_GT(seqs[i], seqs[i - 1]) << i;
    const GStats st = stats();
    EXPECT_GT(st.backwardlost + st.forwardlost, 0u);
    EXPECT_GT(st.duplicated, 0u);
    EXPECT_GE(st.totalframe, 100u);
    EXPECT_EQ(Pharnox_Stop(h_), S_OK);
}

TEST_F(GigeStream, ManyStartsAndStopsEndEveryThread)
{
    open(smallProfile(true));
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(Pharnox_StartPullModeWithCallback(h_, &Events::callback, &events_), S_OK) << i;
        ASSERT_EQ(Pharnox_Stop(h_), S_OK) << i;
    }
    std::vector<uint32_t> seqs;
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h_, &Events::callback, &events_), S_OK);
    pullFrames(5, seqs);
}

TEST_F(GigeStream, VanishedCameraIsReportedGoneOnce)
{
    open(smallProfile(false));
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h_, &Events::callback, &events_), S_OK);
    std::vector<uint32_t> seqs;
    pullFrames(10, seqs);
    // Streaming from the first moment on: never taken for silence.
    EXPECT_EQ(events_.count(0x81), 0u);
    sim_->vanish();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (events_.count(0x81) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(events_.count(0x81), 1u);
    EXPECT_LE(events_.count(0x80000001), 1u);
    EXPECT_EQ(Pharnox_Stop(h_), S_OK);
}

}  // namespace
}  // namespace pharnox::net
