// A hostile peer on the camera's network segment, on loopback: forged
// discovery replies (poisoned model records, floods of cameras and model
// names, replies from another address), forged stream datagrams from the
// camera's own stream address (another session's id, numbers far outside
// the window) and a camera that vanishes. Each attack runs against a
// simulated camera, which must still be listed, open with its own geometry
// and stream its own frames; descriptors and model slots stay bounded, and
// pulls fail at once after the camera is reported gone.
#include <gtest/gtest.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "netcam/geng.h"
#include "netcam/gige_model.h"
#include "netcam/gimpl_fixture.h"
#include "netcam/gmngr.h"
#include "pharnox.h"
#include "platform/udp_socket.h"
#include "sdk/model_registry.h"
#include "sim/net/net_profile.h"
#include "tests/camera/callback_stop.h"
#include "tests/hang_guard.h"

namespace pharnox::net {
namespace {

using sim::net::NetCamera;
using sim::net::NetProfile;

constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 240;
constexpr uint32_t kCameraAddr = 0x7F000002;
constexpr uint32_t kForgerAddr = 0x7F000009;
constexpr int32_t kOptRaw = 0x04;
constexpr char kGenuineId[] = "~02504e000002~1";

NetProfile genuineProfile()
{
    NetProfile p = sim::net::profileByName("mono");
    p.mac[5] = 2;
    p.model = "SIMNET-HOSTILE";
    p.resolutions = {{kWidth, kHeight, 60, 1, 1}};
    return p;
}

// A forged reply: the profile's descriptor, as if a camera of that MAC
// answered.
std::vector<uint8_t> reply(const NetProfile& p)
{
    std::vector<uint8_t> d = {'Q', 'J', 0, 'B'};
    const auto body = sim::net::encodeDescriptor(p, 4000, 4001);
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

size_t openDescriptors()
{
    size_t n = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr)
            ++n;
        ::closedir(dir);
    }
    return n;
}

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

bool listed(const char* id)
{
    PharnoxDeviceV2 arr[PHARNOX_MAX_DEVICES] = {};
    const unsigned n = Pharnox_EnumV2(arr);
    for (unsigned i = 0; i < n; ++i)
        if (std::strcmp(arr[i].id, id) == 0)
            return true;
    return false;
}

struct Events {
    std::mutex mutex;
    std::vector<uint32_t> codes;
    std::chrono::steady_clock::time_point gone;
    static void callback(unsigned code, void* ctx)
    {
        auto* self = static_cast<Events*>(ctx);
        std::lock_guard lock(self->mutex);
        if (code == PHARNOX_EVENT_DISCONNECTED && self->count(code) == 0)
            self->gone = std::chrono::steady_clock::now();
        self->codes.push_back(code);
    }
    size_t count(uint32_t code) const { return size_t(std::count(codes.begin(), codes.end(), code)); }
    size_t countLocked(uint32_t code)
    {
        std::lock_guard lock(mutex);
        return count(code);
    }
};

class HostilePeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        camera_ = std::make_unique<NetCamera>(genuineProfile(), kCameraAddr, env_.port());
        ASSERT_TRUE(camera_->ok());
        resetGigeForTest();
        ASSERT_EQ(Pharnox_GigeEnable(nullptr, nullptr), 0);
        ASSERT_TRUE(waitUntil([] { return gigeManager() != nullptr && !gigeManager()->adapters().empty(); }, 10));
        adapter_ = gigeManager()->adapters().front();
        ASSERT_TRUE(plat::localEndpoint(adapter_->socket.load(), &manager_));
        forger_.reset(plat::udpSocket(nullptr));
        ASSERT_TRUE(forger_.isValid());
        ASSERT_EQ(plat::bindSocket(forger_.get(), {kForgerAddr, 0}), 0);
    }
    void TearDown() override
    {
        if (h_ != nullptr)
            Pharnox_Close(h_);
        gige_fini();
        camera_.reset();
    }

    // Sends forged replies, waiting (bounded) until the manager has read
    // them, so that a burst is handled rather than dropped by the socket.
    void forge(const std::vector<std::vector<uint8_t>>& replies)
    {
        constexpr size_t kBurst = 32;
        for (size_t at = 0; at < replies.size(); at += kBurst) {
            const int before = adapter_->recvCount.load();
            const size_t n = std::min(kBurst, replies.size() - at);
            for (size_t i = 0; i < n; ++i)
                plat::sendTo(forger_.get(), replies[at + i].data(), replies[at + i].size(), manager_);
            waitUntil([&] { return adapter_->recvCount.load() - before >= int(n); }, 5);
        }
    }

    void openGenuine()
    {
        ASSERT_TRUE(waitUntil([] { return listed(kGenuineId); }, 10));
        h_ = Pharnox_Open(kGenuineId);
        ASSERT_NE(h_, nullptr);
        ASSERT_EQ(Pharnox_put_Option(h_, kOptRaw, 1), S_OK);
    }

    // Pulls n frames; each must be the camera's own frame of its sequence
    // number, whole.
    void pullOwnFrames(int n, std::vector<uint32_t>& seqs, const std::function<void()>& meanwhile = {})
    {
        std::vector<uint8_t> buffer(kWidth * kHeight);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const size_t start = seqs.size();
        while (seqs.size() < start + size_t(n) && std::chrono::steady_clock::now() < until) {
            if (meanwhile)
                meanwhile();
            PharnoxFrameInfoV4 info{};
            if (Pharnox_WaitImageV4(h_, 100, buffer.data(), 0, 0, 0, &info) != S_OK)
                continue;
            ASSERT_EQ(info.width, kWidth);
            ASSERT_EQ(info.height, kHeight);
            ASSERT_EQ(buffer, camera_->stream().image(info.seq)) << "frame " << info.seq;
            if (!seqs.empty()) {
                EXPECT_GT(info.seq, seqs.back());
            }
            seqs.push_back(info.seq);
        }
        ASSERT_EQ(seqs.size(), start + size_t(n));
    }

    TempRegistry registry_;
    test::NetTestEnv env_;
    test::PatientCommands patient_;
    std::unique_ptr<NetCamera> camera_;
    std::shared_ptr<GAdapter> adapter_;
    plat::Ipv4Endpoint manager_;
    plat::UniqueSocket forger_;
    HPharnox h_ = nullptr;
    Events events_;
};

TEST_F(HostilePeer, PoisonedModelRecordsLeaveTheGenuineCameraItsOwnGeometry)
{
    // Three cameras under the genuine one's model code with a huge
    // geometry; one of them even took a table slot (as if once opened).
    std::vector<std::vector<uint8_t>> forged;
    for (uint8_t i = 0; i < 3; ++i) {
        NetProfile p = genuineProfile();
        p.mac[5] = uint8_t(0x40 + i);
        p.resolutions = {{65536, 32768, 1, 1, 1}};
        forged.push_back(reply(p));
        if (i == 0) {
            GDesc desc;
            const auto body = sim::net::encodeDescriptor(p, 4000, 4001);
            ASSERT_TRUE(decodeDesc(body, desc));
            ASSERT_NE(gige_model(desc.body), nullptr);
        }
    }
    forge(forged);
    openGenuine();
    int32_t width = 0, height = 0;
    ASSERT_EQ(Pharnox_get_Size(h_, &width, &height), S_OK);
    EXPECT_EQ(width, int32_t(kWidth));
    EXPECT_EQ(height, int32_t(kHeight));
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h_, &Events::callback, &events_), S_OK);
    std::vector<uint32_t> seqs;
    pullOwnFrames(5, seqs);

    // The forged cameras are listed with their own records, the genuine
    // one with its own.
    PharnoxDeviceV2 arr[PHARNOX_MAX_DEVICES] = {};
    const unsigned n = Pharnox_EnumV2(arr);
    unsigned huge = 0;
    for (unsigned i = 0; i < n; ++i) {
        ASSERT_NE(arr[i].model, nullptr);
        if (std::strcmp(arr[i].id, kGenuineId) == 0) {
            EXPECT_EQ(arr[i].model->res[0].width, kWidth);
        } else {
            huge += arr[i].model->res[0].width == 65536 ? 1 : 0;
        }
    }
    EXPECT_EQ(huge, 3u);
}

TEST_F(HostilePeer, FloodsOfCamerasAndModelNamesStayWithinTheirBounds)
{
    ASSERT_TRUE(waitUntil([] { return listed(kGenuineId); }, 10));
    const size_t slots = modelRegistry().size();
    const size_t fds = openDescriptors();
    // 3,000 model names, then 5,000 cameras of one model.
    std::vector<std::vector<uint8_t>> forged;
    for (uint32_t i = 0; i < 8000; ++i) {
        NetProfile p = genuineProfile();
        p.mac = {0x02, 0x66, uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i), 0x01};
        p.model = i < 3000 ? "FORGED-" + std::to_string(i) : "FORGED-CAMERA";
        forged.push_back(reply(p));
    }
    size_t most = 0;
    for (size_t at = 0; at < forged.size(); at += 500) {
        forge({forged.begin() + at, forged.begin() + std::min(at + 500, forged.size())});
        most = std::max(most, gigeManager()->cameraCount());
        EXPECT_LE(openDescriptors(), fds + 8) << "after " << at + 500;
    }
    std::printf("flood: %zu replies, at most %zu cameras kept (bound %zu), %zu descriptors (%zu before), "
                "%zu model slots (%zu before)\n",
                forged.size(), most, kCamerasPerAdapter, openDescriptors(), fds, modelRegistry().size(), slots);
    EXPECT_LE(most, kCamerasPerAdapter);
    EXPECT_EQ(modelRegistry().size(), slots);

    // The genuine camera answers every second: listed again at once, then
    // opened and streaming.
    openGenuine();
    EXPECT_LE(modelRegistry().size(), slots + 1);   // its own slot, unless an earlier test took it
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h_, &Events::callback, &events_), S_OK);
    std::vector<uint32_t> seqs;
    pullOwnFrames(5, seqs);
    // An open camera is never given up for a newcomer.
    forge({forged.begin() + 3000, forged.begin() + 3600});
    EXPECT_TRUE(listed(kGenuineId));
    pullOwnFrames(5, seqs);
}

TEST_F(HostilePeer, RepliesFromAnotherAddressDoNotMoveTheCamera)
{
    ASSERT_TRUE(waitUntil([] { return listed(kGenuineId); }, 10));
    const std::shared_ptr<GCam> cam = gige_find(kGenuineId);
    ASSERT_NE(cam, nullptr);
    // The genuine descriptor, sent from the forger's address.
    std::vector<std::vector<uint8_t>> forged(20, reply(genuineProfile()));
    forge(forged);
    EXPECT_EQ(gige_find(kGenuineId), cam);
    EXPECT_EQ(cam->ip(), "127.0.0.2");
    openGenuine();
}

TEST_F(HostilePeer, ForgedStreamDatagramsNeverReachADeliveredFrame)
{
    openGenuine();
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h_, &Events::callback, &events_), S_OK);
    std::vector<uint32_t> seqs;
    pullOwnFrames(3, seqs);
    const std::shared_ptr<GCam> cam = gige_find(kGenuineId);
    ASSERT_NE(cam, nullptr);
    const uint8_t sid = cam->sessionId();
    const plat::Ipv4Endpoint host = cam->streamEndpoint(0);
    ASSERT_NE(host.port, 0);

    // The forger sends from the camera's own stream address and port (the
    // source address a peer on the segment can forge), and hears nothing.
    plat::UniqueSocket spoof(plat::udpSocket(nullptr));
    const int one = 1;
    ::setsockopt(spoof.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ASSERT_EQ(plat::bindSocket(spoof.get(), {kCameraAddr, camera_->streamport()}), 0);
    ASSERT_EQ(plat::connectSocket(spoof.get(), {0x7F0000FE, 9}), 0);
    const uint32_t tot = (kWidth * kHeight + 64 + 1407) / 1408;
    auto send = [&](uint8_t s, uint8_t type, uint32_t fno, uint32_t pno, size_t payload) {
        std::vector<uint8_t> d(16 + payload, 0xEE);
        d[0] = 'Q';
        d[1] = 'J';
        d[2] = s;
        d[3] = type;
        std::memcpy(&d[4], &fno, 4);
        std::memcpy(&d[8], &pno, 4);
        std::memcpy(&d[12], &tot, 4);
        const sockaddr_in to{AF_INET, htons(host.port), {htonl(host.addr)}, {}};
        ::sendto(spoof.get(), d.data(), type == 'd' ? d.size() : 12, 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
    };
    unsigned rounds = 0;
    auto attack = [&] {
        // Another session's packets of the frames about to come, its drop
        // reports, and this session's numbers far from the camera's.
        const uint32_t next = camera_->stream().lastFrame() + 1;
        const uint8_t other = uint8_t(sid + 1 == 0 ? 1 : sid + 1);
        for (uint32_t f = next; f < next + 3; ++f)
            for (uint32_t p = 0; p < tot; p += 7)
                send(other, 'd', f, p, 1408);
        send(other, 'D', next + 2, 0, 0);
        send(sid, 'd', next + 100000, 0, 1408);
        for (int i = 0; i < 10; ++i)
            send(sid, 'D', next + 1000000 + uint32_t(i), 0, 0);
        ++rounds;
    };
    pullOwnFrames(40, seqs, attack);
    GStats st{};
    ASSERT_EQ(cam->getinfo("stat", sizeof st, &st), HRESULT(sizeof st));
    std::printf("stream: %u attack rounds, %zu frames pulled, all the camera's own; discarded %u\n", rounds,
                seqs.size(), st.discard);
    EXPECT_GT(st.discard, 0u);
}

TEST_F(HostilePeer, PullsFailAtOnceAfterTheCameraIsReportedGone)
{
    openGenuine();
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h_, &Events::callback, &events_), S_OK);
    std::vector<uint32_t> seqs;
    pullOwnFrames(5, seqs);
    camera_->vanish();
    ASSERT_TRUE(waitUntil([&] { return events_.countLocked(PHARNOX_EVENT_DISCONNECTED) != 0; }, 20));
    // A pull with a long wait fails instead of waiting for frames that never
    // come. The time is reported, not asserted: a loaded machine may stretch
    // it.
    std::vector<uint8_t> buffer(kWidth * kHeight);
    PharnoxFrameInfoV4 info{};
    HRESULT hr = S_OK;
    for (int i = 0; i < 20 && hr == S_OK; ++i)   // frames already pulled-ready may come first
        hr = Pharnox_WaitImageV4(h_, 5000, buffer.data(), 0, 0, 0, &info);
    const auto failed = std::chrono::steady_clock::now();
    EXPECT_EQ(hr, E_UNEXPECTED);
    std::chrono::steady_clock::time_point gone;
    {
        std::lock_guard lock(events_.mutex);
        gone = events_.gone;
    }
    std::printf("disconnect: pull failed 0x%08x, %lld ms after the disconnect event\n", unsigned(hr),
                (long long)std::chrono::duration_cast<std::chrono::milliseconds>(failed - gone).count());
    EXPECT_EQ(events_.countLocked(PHARNOX_EVENT_DISCONNECTED), 1u);
    EXPECT_EQ(Pharnox_Stop(h_), S_OK);
}

// The camera vanishes while it streams; the liveness check reports it gone,
// on the manager's thread (callback thread off) or through the callback
// thread (on), and the callback stops or closes the camera.
class CallbackOnLostNetCamera : public HostilePeer,
                                public ::testing::WithParamInterface<std::tuple<bool, test::FromCallback>> {};

TEST_P(CallbackOnLostNetCamera, StopEndsCaptureAndCloseIsRefused)
{
    const auto [callbackThread, action] = GetParam();
    openGenuine();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GE(Pharnox_put_Option(h_, PHARNOX_OPTION_CALLBACK_THREAD, callbackThread ? 1 : 0), 0);
    const test::ErrorLog log;
    test::CallbackCall call(h_, action, PHARNOX_EVENT_DISCONNECTED);
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h_, &test::CallbackCall::onEvent, &call), S_OK);
    std::vector<uint32_t> seqs;
    pullOwnFrames(2, seqs);
    camera_->vanish();
    test::expectCallbackContract(h_, call, log);
}

INSTANTIATE_TEST_SUITE_P(Net, CallbackOnLostNetCamera,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(test::FromCallback::Stop, test::FromCallback::Close)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "CallbackThread" : "ManagerThread") +
                                    test::callbackActionName(std::get<1>(info.param));
                         });

// A stop from the image event's callback (the callback thread's, or the
// pipeline thread's with that thread off); the camera then starts again
// and streams its own frames.
class CallbackOnNetImage : public HostilePeer, public ::testing::WithParamInterface<bool> {};

TEST_P(CallbackOnNetImage, StopThenTheCameraStreamsAgain)
{
    openGenuine();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GE(Pharnox_put_Option(h_, PHARNOX_OPTION_CALLBACK_THREAD, GetParam() ? 1 : 0), 0);
    test::CallbackCall call(h_, test::FromCallback::Stop, PHARNOX_EVENT_IMAGE);
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h_, &test::CallbackCall::onEvent, &call), S_OK);
    ASSERT_TRUE(call.waitReturned());
    EXPECT_EQ(call.answer(), S_OK);
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h_, &Events::callback, &events_), S_OK);
    std::vector<uint32_t> seqs;
    pullOwnFrames(3, seqs);
    EXPECT_EQ(events_.countLocked(PHARNOX_EVENT_DISCONNECTED), 0u);
}

INSTANTIATE_TEST_SUITE_P(Net, CallbackOnNetImage, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "CallbackThread" : "PipelineThread"); });

// A stop from the first image's callback (the callback thread's or the
// pipeline thread's image event in pull mode, the pipeline thread's data
// callback in push mode), then a start as soon as it has returned.
class StopFromNetImageCallback : public HostilePeer,
                                 public ::testing::WithParamInterface<std::tuple<bool, test::CaptureMode>> {};

TEST_P(StopFromNetImageCallback, ThenAStartAtOnceDeliversOnOneThread)
{
    const auto [callbackThread, mode] = GetParam();
    openGenuine();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GE(Pharnox_put_Option(h_, PHARNOX_OPTION_CALLBACK_THREAD, callbackThread ? 1 : 0), 0);
    test::StopThenStartAtOnce cycle(h_, size_t(kWidth) * kHeight * 2);
    cycle.run(mode);
}

INSTANTIATE_TEST_SUITE_P(Net, StopFromNetImageCallback,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(test::CaptureMode::Pull, test::CaptureMode::Push)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "CallbackThread" : "PipelineThread") +
                                    test::captureModeName(std::get<1>(info.param));
                         });

// The receive thread calls the application for a frame it hands over (the
// exposure change automatic exposure makes: the exposure callback, or the
// extended event callback's exposure event), with the callback thread on or
// off (either way the call comes on the receive thread). It stops capture,
// or pauses beside the application's own stop.
class NetTransportCall
    : public HostilePeer,
      public ::testing::WithParamInterface<std::tuple<test::TransportSource, bool, test::TransportCall>> {};

TEST_P(NetTransportCall, AStopThereEndsCaptureAndAPauseBesideAStopAnswersBusy)
{
    const auto [source, callbackThread, call] = GetParam();
    const test::HangGuard guard(std::chrono::seconds(120), "NetTransportCall, a call from the receive thread");
    openGenuine();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(Pharnox_put_Option(h_, kOptRaw, 0), S_OK);
    ASSERT_GE(Pharnox_put_Option(h_, PHARNOX_OPTION_CALLBACK_THREAD, callbackThread ? 1 : 0), 0);
    test::FromTransportThread(h_, size_t(kWidth) * kHeight * 8).run(source, call);
}

INSTANTIATE_TEST_SUITE_P(Net, NetTransportCall,
                         ::testing::Combine(::testing::Values(test::TransportSource::ExpoCallback,
                                                              test::TransportSource::ExposureEvent),
                                            ::testing::Bool(),
                                            ::testing::Values(test::TransportCall::Stop,
                                                              test::TransportCall::PauseBesideStop)),
                         [](const auto& info) {
                             return std::string(test::transportSourceName(std::get<0>(info.param))) +
                                    (std::get<1>(info.param) ? "CallbackThread" : "PipelineThread") +
                                    test::transportCallName(std::get<2>(info.param));
                         });

// Push mode: the data callback stops capture, then reads again what it was
// handed.
class NetDataThroughStop : public HostilePeer, public ::testing::WithParamInterface<test::Output> {};

TEST_P(NetDataThroughStop, StaysValidUntilTheCallbackReturns)
{
    openGenuine();
    ASSERT_FALSE(HasFatalFailure());
    test::DataThroughStop(h_).run(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Net, NetDataThroughStop, ::testing::Values(test::Output::Processed, test::Output::Raw),
                         [](const auto& info) { return std::string(test::outputName(info.param)); });

}  // namespace
}  // namespace pharnox::net
