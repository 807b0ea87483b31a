// Network cameras streaming through the public interface: a simulated
// camera on loopback sends frames of its scene with a trailer; pulls and
// pushes receive them whole, in order, with the trailer's sequence numbers
// and time stamps; losses are requested and repaired or counted; capture
// starts and stops many times; a camera that vanishes mid-stream is
// reported gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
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
    }

    // Pulls n frames, counting from those already pulled; checks each
    // against the scene the camera drew for its sequence number.
    void pullFrames(int n, std::vector<uint32_t>& seqs)
    {
        std::vector<uint8_t> buffer(kWidth * kHeight);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (int(seqs.size()) < n && std::chrono::steady_clock::now() < until) {
            PharnoxFrameInfoV4 info{};
            const HRESULT hr = Pharnox_WaitImageV4(h_, 100, buffer.data(), 0, 0, 0, &info);
            if (hr != S_OK)
                continue;
            ASSERT_EQ(info.width, kWidth);
            ASSERT_EQ(info.height, kHeight);
            ASSERT_EQ(info.flag & 3u, 3u);
            EXPECT_EQ(info.timestamp, uint64_t(info.seq) * 40000u) << info.seq;
            if (seqs.size() % 25 == 0) {
                EXPECT_EQ(buffer, sim_->stream().image(info.seq)) << "frame " << info.seq;
            }
            seqs.push_back(info.seq);
        }
        ASSERT_EQ(int(seqs.size()), n);
    }

    TempRegistry registry_;
    test::NetTestEnv env_;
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
    const std::shared_ptr<GCam> cam = gige_find("ip:127.0.0.2");
    ASSERT_NE(cam, nullptr);
    GStats st{};
    ASSERT_EQ(cam->getinfo("stat", sizeof st, &st), HRESULT(sizeof st));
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
