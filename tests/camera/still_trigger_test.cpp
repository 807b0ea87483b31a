// Still images, software triggers and synchronous triggers against a camera
// whose device reads are scripted: snap requests served by the still grab
// (resolution switched once around all images, the end right after a single
// grab), still buffers sized for the resolution asked for, the snap and
// trigger refusals, trigger credits, and trigger_sync delivering, cancelled
// by stop or by trigger(0), and running out (a fake clock for the time-out).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "camera/still_image.h"
#include "camera/stream_test_camera.h"
#include "pipeline/pl_pipe.h"
#include "platform/clock.h"

namespace pharnox {
namespace {

constexpr uint32_t kLiveW = 64, kLiveH = 48;
constexpr uint32_t kBigW = 128, kBigH = 96;
constexpr uint32_t kSmallW = 32, kSmallH = 24;

ModelEntry stillModel(uint32_t stills, uint64_t extraFlags = 0)
{
    ModelEntry e = test::streamTestModel("STILLCAM", kLiveW, kLiveH);
    e.v2.flags |= extraFlags;
    e.v2.preview = 3;
    e.v2.still = stills;
    e.v2.res[1] = {kBigW, kBigH};
    e.v2.res[2] = {kSmallW, kSmallH};
    e.priv.frameBufferSize = kBigW * kBigH + 8192;
    return e;
}

// Device reads: a frame each time while streaming, else an empty read that
// blocks for a millisecond (or until cancelled), as a waiting device does.
class StreamParams final : public PlBase {
public:
    using PlBase::PlBase;
    int DevGrabFrame(FrontBuffer* node, uint32_t, uint32_t, plat::Event* cancel) override
    {
        if (streaming.load()) {
            node->info.flag |= kFrameInfoSeq;
            node->info.seq = ++seq;
            return 1;
        }
        if (cancel != nullptr)
            cancel->wait(1);
        return 0;
    }
    std::atomic<bool> streaming{true};
    std::atomic<uint32_t> seq{0};
};

class SoftTriggerTransport final : public test::FakeTransport {
public:
    using FakeTransport::FakeTransport;
    // trigger_sync's own trigger and the application's trigger(0) that
    // cancels it may arrive together, as they may at a device.
    HRESULT bSoftTrigger(uint16_t count) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        softTriggers.push_back(count);
        return S_OK;
    }
    // Each region written, with the resolution the sensor was at.
    HRESULT bWriteRoi(const CamRect& rect) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        roiWrites.push_back({rect, currentResolution()});
        return S_OK;
    }
    struct RoiWrite {
        CamRect rect;
        uint8_t resolution;
    };
    std::mutex mutex;
    std::vector<uint16_t> softTriggers;
    std::vector<RoiWrite> roiWrites;
};

// What happened, in order: still-resolution switches, still grabs and the
// application's events.
struct Journal {
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<std::string> lines;
    std::vector<FrameInfo> infos;
    void add(std::string s)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(std::move(s));
        cond.notify_all();
    }
    size_t count(const std::string& s)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return size_t(std::count(lines.begin(), lines.end(), s));
    }
    template <typename Pred> bool waitFor(Pred pred)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cond.wait_for(lock, std::chrono::seconds(20), [&] { return pred(lines); });
    }
};

class StillCamera final : public test::StreamTestCamera<StreamParams, SoftTriggerTransport> {
public:
    StillCamera(const ModelEntry* model, Journal* journal) : StreamTestCamera(model), journal_(journal) {}
    void PrepareStillResolution(uint8_t resolution, uint8_t entering, uint8_t) override
    {
        // As a transport that restarts its sensor for the still does: the
        // current resolution follows.
        if (followSwitch)
            params_.resolution_ = resolution;
        journal_->add("res " + std::to_string(resolution) + (entering != 0 ? " enter" : " leave"));
    }
    // Unless told, what a transport answers that does not say.
    bool grabsStills() const override { return grabs.value_or(BaseImpl::grabsStills()); }
    // Writes the whole processed still (or the raw one, a byte a pixel), so
    // a buffer that is too small is caught by the address sanitizer. A held
    // grab waits for the stop. Unless told it has still reads, what a
    // transport without them does.
    void GrabStillFrame(StillFrameResult* result, void* processed, void* raw, uint8_t process, int32_t bits,
                        plat::Event* abort, uint8_t resolution) override
    {
        if (grabs != true) {
            BaseImpl::GrabStillFrame(result, processed, raw, process, bits, abort, resolution);
            return;
        }
        if (holdGrab) {
            journal_->add("grab held");
            abort->wait(plat::kInfinite);
            result->result = 0;
            return;
        }
        const PharnoxResolution& r = modelEntry()->v2.res[resolution];
        const uint64_t bytes = processed != nullptr ? (uint64_t(r.width) * uint32_t(bits) + 31) / 32 * 4 * r.height
                                                    : uint64_t(r.width) * r.height;
        std::memset(processed != nullptr ? processed : raw, 0x5A, size_t(bytes));
        result->result = grabResult.load();
        result->pixelFormat = params_.pixelFormat_;
        result->info.width = r.width;
        result->info.height = r.height;
        {
            std::lock_guard<std::mutex> lock(buffersMutex);
            buffers.push_back(processed);
        }
        journal_->add("grab " + std::to_string(resolution));
    }
    void setStillResolution(uint8_t r) { stillResolution_ = r; }
    PlAeParam& pipeParam() { return params_.pipe8() != nullptr ? params_.pipe8()->param : params_.pipe16()->param; }

    Journal* journal_;
    std::optional<bool> grabs = true;
    bool followSwitch = false;
    bool holdGrab = false;
    std::atomic<int32_t> grabResult{1};
    std::mutex buffersMutex;
    std::vector<void*> buffers;
};

// Polls a condition that no callback announces, for up to 20 s.
template <typename Pred> bool eventually(Pred pred)
{
    for (int i = 0; i < 20000; ++i) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

void onEvent(uint32_t code, void* ctx)
{
    static_cast<Journal*>(ctx)->add("evt " + std::to_string(code));
}

void onDataV2(const void* data, const PharnoxFrameInfoV2* info, int32_t snap, void* ctx)
{
    auto* j = static_cast<Journal*>(ctx);
    if (data == nullptr || snap == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(j->mutex);
        FrameInfo whole{};
        std::memcpy(&whole, info, sizeof *info);
        j->infos.push_back(whole);
    }
    j->add("still");
}

class StillTrigger : public test::StreamCameraTest<StillCamera> {
protected:
    void make(uint32_t stills = 3, uint64_t flags = 0)
    {
        model_ = stillModel(stills, flags);
        cam_ = new StillCamera(&model_, &journal_);
    }
    StartArgs pullArgs() { return test::pullStart(&onEvent, &journal_); }
    StartArgs pushArgs() { return test::pushStart(&StartArgs::pushCallbackV2, &onDataV2, &onEvent, &journal_); }
    // The journal without the live-image events.
    std::vector<std::string> stillJournal()
    {
        std::lock_guard<std::mutex> lock(journal_.mutex);
        std::vector<std::string> out;
        for (const std::string& s : journal_.lines)
            if (s != "evt 4")
                out.push_back(s);
        return out;
    }

    Journal journal_;
};

TEST(StillSizes, BufferFitsEitherOrientationAndEveryRawFormat)
{
    struct Case {
        uint32_t w, h, bits;
        uint64_t bytes;
    } cases[] = {
        {128, 96, 24, 128 * 96 * 8},       // 8 bytes a pixel is the larger
        {100, 3, 64, 800 * 3},             // padded rows, both equal
        {3, 101, 8, 101 * 8 * 3},          // 8 bytes a pixel again; padded rows are smaller
        {65535, 65535, 64, 65535ull * 65535 * 8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stillBufferBytes(c.w, c.h, c.bits), c.bytes) << c.w << "x" << c.h << "@" << c.bits;
}

TEST(StillSizes, TriggerSyncTimeoutConvertsMicrosecondsToMilliseconds)
{
    struct Case {
        uint32_t us;
        uint16_t factor, addend;
        uint32_t ms;
    } cases[] = {
        {20000, 100, 1000, 1020},           // e + A with e in milliseconds
        {1000000, 102, 4000, 5020},         // the default entry: 1 s exposure
        {499, 100, 0, 0},                   // rounds to the nearest millisecond
        {500, 100, 0, 1},
        {0xFFFFFFFFu, 0xFFFF, 0xFFFF, 2814772352u},  // the largest product still fits
    };
    for (const Case& c : cases)
        EXPECT_EQ(triggerSyncTimeoutMs(c.us, c.factor, c.addend), c.ms) << c.us;
}

TEST_F(StillTrigger, SnapRefusals)
{
    make(3);
    EXPECT_EQ(cam_->snap(1, 1, 0, 0), E_UNEXPECTED);  // not started
    ASSERT_EQ(cam_->start(pullArgs()), S_OK);
    EXPECT_EQ(cam_->snap(1, 0, 0, 0), E_INVALIDARG);
    EXPECT_EQ(cam_->snap(3, 1, 0, 0), E_INVALIDARG);
    EXPECT_EQ(cam_->snap(0x100, 1, 0, 0), E_INVALIDARG);
    cam_->stop(0);
    cam_->transport_.setTriggerMode(1);
    ASSERT_EQ(cam_->start(pullArgs()), S_OK);
    EXPECT_EQ(cam_->snap(1, 1, 0, 0), E_UNEXPECTED);
    cam_->stop(0);
}

TEST_F(StillTrigger, SnapAtAnotherResolutionWithoutStillsIsNotImplemented)
{
    make(0);
    ASSERT_EQ(cam_->start(pullArgs()), S_OK);
    EXPECT_EQ(cam_->snap(1, 1, 0, 0), E_NOTIMPL);
    cam_->stop(0);
}

// Which stills the live frames serve and which need reads of their own: only
// on a camera with an image processor, when the request wants it in another
// state than the live frames have it, whatever the output. Where the
// transport has no reads for stills, or does not say (a transport has none
// unless it says so), that snap is refused and capture goes on.
TEST_F(StillTrigger, StillsAtTheLiveResolutionComeFromTheStreamUnlessTheProcessorMustChange)
{
    enum class Way { kStream, kGrab, kRefused };
    constexpr std::nullopt_t kUnsaid = std::nullopt;
    struct Case {
        const char* name;
        bool processor;            // the camera has an image processor
        bool leftOut;              // it reports items a raw still can do without
        int32_t rawOutput;         // option 4
        uint8_t rawStill;          // snap's raw flag
        std::optional<bool> grabs;  // the transport reads stills of its own
        Way way;
    } cases[] = {
        {"raw output, processed still", false, false, 1, 0, true, Way::kStream},
        {"raw output, raw still", false, false, 1, 1, true, Way::kStream},
        {"raw output, no still reads", false, false, 1, 0, false, Way::kStream},
        {"processed output, raw still", false, false, 0, 1, false, Way::kStream},
        {"processor, raw output, raw still", true, true, 1, 1, false, Way::kStream},
        {"processor, processed output, processed still", true, true, 0, 0, false, Way::kStream},
        {"processor, raw output, processed still", true, true, 1, 0, true, Way::kGrab},
        {"processor, raw output, processed still, no still reads", true, true, 1, 0, false, Way::kRefused},
        {"processor, raw output, processed still, still reads unsaid", true, true, 1, 0, kUnsaid, Way::kRefused},
        {"processor, processed output, raw still", true, true, 0, 1, true, Way::kGrab},
        {"processor, processed output, raw still, no still reads", true, true, 0, 1, false, Way::kRefused},
        {"processor kept, raw output, raw still", true, false, 1, 1, true, Way::kGrab},
    };
    for (const Case& c : cases) {
        make(3, c.processor ? 1ull << 18 : 0);
        cam_->grabs = c.grabs;
        if (c.leftOut)
            cam_->transport_.ispItems = {1, 2};
        ASSERT_TRUE(SUCCEEDED(cam_->put_Option(4, c.rawOutput))) << c.name;
        ASSERT_EQ(cam_->start(pushArgs()), S_OK) << c.name;
        const HRESULT hr = cam_->snap(0, 1, c.rawStill, 0);
        if (c.way == Way::kRefused) {
            EXPECT_EQ(hr, E_NOTIMPL) << c.name;
            const uint32_t before = cam_->params_.seq.load();
            EXPECT_TRUE(eventually([&] { return cam_->params_.seq.load() > before + 2; })) << c.name;
        } else {
            EXPECT_EQ(hr, S_OK) << c.name;
            EXPECT_TRUE(journal_.waitFor([](const std::vector<std::string>& l) {
                return std::count(l.begin(), l.end(), "still") == 1;
            })) << c.name;
        }
        cam_->stop(0);
        EXPECT_EQ(journal_.count("grab 0"), c.way == Way::kGrab ? 1u : 0u) << c.name;
        EXPECT_EQ(journal_.count("evt 128"), 0u) << c.name;
        EXPECT_GE(cam_->grabState(), 0) << c.name;
        cam_->close();
        cam_ = nullptr;
        journal_.lines.clear();
    }
}

// The still resolution is entered once before all grabs and left once after
// them; a single grab leaves it before its image is delivered.
TEST_F(StillTrigger, SnapNSwitchesTheResolutionOnceAroundItsGrabs)
{
    struct Case {
        uint32_t count;
        std::vector<std::string> journal;
    } cases[] = {
        {3, {"res 1 enter", "grab 1", "evt 5", "grab 1", "evt 5", "grab 1", "evt 5", "res 0 leave"}},
        {1, {"res 1 enter", "grab 1", "res 0 leave", "evt 5"}},
    };
    for (const Case& c : cases) {
        make(3);
        ASSERT_EQ(cam_->start(pullArgs()), S_OK);
        {
            std::lock_guard<std::mutex> lock(journal_.mutex);
            journal_.lines.clear();
        }
        ASSERT_EQ(cam_->snap(1, c.count, 0, 0), S_OK);
        ASSERT_TRUE(journal_.waitFor([&](const std::vector<std::string>& l) {
            return std::count(l.begin(), l.end(), "res 0 leave") == 1 &&
                   size_t(std::count(l.begin(), l.end(), "evt 5")) == c.count;
        }));
        EXPECT_EQ(stillJournal(), c.journal) << c.count;

        std::vector<uint8_t> image(kBigW * kBigH * 3);
        for (uint32_t i = 0; i < c.count; ++i) {
            FrameInfo info{};
            ASSERT_EQ(cam_->pull_stillimage(image.data(), 24, 0, &info, 0), S_OK) << i;
            EXPECT_EQ(info.width, kBigW);
            EXPECT_EQ(info.height, kBigH);
            EXPECT_EQ(image[0], 0x5A);
        }
        EXPECT_EQ(cam_->pull_stillimage(image.data(), 24, 0, nullptr, 0), E_PENDING);
        // Live images go on after the still grab: one read after it arrives.
        const uint32_t before = cam_->params_.seq.load();
        std::vector<uint8_t> live(kLiveW * kLiveH * 3);
        FrameInfo info{};
        for (int i = 0; i < 1000 && info.seq <= before; ++i)
            ASSERT_EQ(cam_->pull_image(live.data(), 0, 24, 0, &info, 20000), S_OK);
        EXPECT_GT(info.seq, before);
        cam_->stop(0);
        cam_->close();
        cam_ = nullptr;
        journal_.lines.clear();
    }
}

TEST_F(StillTrigger, CurrentStillSizeIndexUsesTheStillResolution)
{
    make(3);
    cam_->setStillResolution(2);
    ASSERT_EQ(cam_->start(pullArgs()), S_OK);
    ASSERT_EQ(cam_->snap(0xEEEEEEEEu, 1, 0, 0), S_OK);
    ASSERT_TRUE(journal_.waitFor(
        [](const std::vector<std::string>& l) { return std::count(l.begin(), l.end(), "evt 5") == 1; }));
    EXPECT_EQ(journal_.count("grab 2"), 1u);
    cam_->stop(0);
}

// While a still grab has the sensor at a larger resolution, the geometry
// calls still speak of the live one: its size, and a region checked and
// turned upside down in its frame. The region reaches the device after the
// still, inside the live frame.
TEST_F(StillTrigger, RegionSetDuringAStillAtAnotherResolutionIsTheLiveOnes)
{
    struct Case {
        const char* name;
        uint8_t upsideDown;
        uint32_t x, y, w, h;
        HRESULT expected;
        CamRect written;  // device rows counted from the top
    } cases[] = {
        {"turned in the live frame", 1, 0, 0, 32, 24, S_OK, {0, 24, 32, 48}},
        {"not turned", 0, 8, 16, 32, 24, S_OK, {8, 16, 40, 40}},
        {"fits the still's frame only", 0, 0, 40, 32, 40, E_INVALIDARG, {}},
    };
    for (const Case& c : cases) {
        make(3);
        cam_->followSwitch = true;
        cam_->holdGrab = true;
        cam_->params_.upsideDown_ = c.upsideDown;
        ASSERT_EQ(cam_->start(pullArgs()), S_OK) << c.name;
        ASSERT_EQ(cam_->snap(1, 1, 0, 0), S_OK) << c.name;
        ASSERT_TRUE(journal_.waitFor([](const std::vector<std::string>& l) {
            return std::count(l.begin(), l.end(), "grab held") == 1;
        })) << c.name;

        uint32_t index = 9;
        int32_t width = 0, height = 0;
        EXPECT_EQ(cam_->get_eSize(&index), S_OK);
        EXPECT_EQ(cam_->get_Size(&width, &height), S_OK);
        EXPECT_EQ(index, 0u) << c.name;
        EXPECT_EQ(width, int32_t(kLiveW)) << c.name;
        EXPECT_EQ(height, int32_t(kLiveH)) << c.name;

        // An accepted region restarts the capture, which ends the held grab.
        EXPECT_EQ(cam_->put_Roi(c.x, c.y, c.w, c.h), c.expected) << c.name;
        cam_->stop(0);
        EXPECT_EQ(cam_->params_.resolution_.load(), 0) << c.name;
        {
            std::lock_guard<std::mutex> lock(cam_->transport_.mutex);
            std::vector<std::vector<int32_t>> written, want;
            for (const SoftTriggerTransport::RoiWrite& w : cam_->transport_.roiWrites) {
                EXPECT_EQ(w.resolution, 0) << c.name;
                written.push_back({w.rect.left, w.rect.top, w.rect.right, w.rect.bottom});
            }
            if (c.expected == S_OK)
                want.push_back({c.written.left, c.written.top, c.written.right, c.written.bottom});
            EXPECT_EQ(written, want) << c.name;
        }
        uint32_t x = 1, y = 1, w = 1, h = 1;
        EXPECT_EQ(cam_->get_Roi(&x, &y, &w, &h), S_OK);
        if (c.expected == S_OK)
            EXPECT_EQ(std::vector<uint32_t>({x, y, w, h}), std::vector<uint32_t>({c.x, c.y, c.w, c.h})) << c.name;
        else
            EXPECT_EQ(std::vector<uint32_t>({x, y, w, h}), std::vector<uint32_t>({0, 0, kLiveW, kLiveH})) << c.name;
        cam_->close();
        cam_ = nullptr;
        journal_.lines.clear();
    }
}

// An application that only snaps never pulls the live images: the pipeline
// waits for a free live record, and a snap must still be served.
TEST_F(StillTrigger, SnapIsServedWhileNoLiveImageIsPulled)
{
    make(3);
    ASSERT_EQ(cam_->start(pullArgs()), S_OK);
    ASSERT_TRUE(eventually([&] { return cam_->backOverflow() != 0; }));
    ASSERT_EQ(cam_->snap(1, 1, 0, 0), S_OK);
    ASSERT_TRUE(journal_.waitFor(
        [](const std::vector<std::string>& l) { return std::count(l.begin(), l.end(), "evt 5") == 1; }));
    std::vector<uint8_t> image(kBigW * kBigH * 3);
    EXPECT_EQ(cam_->pull_stillimage(image.data(), 24, 0, nullptr, 0), S_OK);
    cam_->stop(0);
}

// A buffer made for a small still is not reused for a larger one, and a
// still grab that fails delivers nothing and stops the capture.
TEST_F(StillTrigger, StillBuffersFollowTheResolutionAndFailuresStopCapture)
{
    make(3);
    ASSERT_EQ(cam_->start(pushArgs()), S_OK);
    ASSERT_EQ(cam_->snap(2, 1, 0, 0), S_OK);
    ASSERT_EQ(cam_->snap(1, 1, 0, 0), S_OK);
    ASSERT_EQ(cam_->snap(2, 1, 0, 0), S_OK);
    ASSERT_TRUE(journal_.waitFor(
        [](const std::vector<std::string>& l) { return std::count(l.begin(), l.end(), "still") == 3; }));
    {
        std::lock_guard<std::mutex> lock(cam_->buffersMutex);
        ASSERT_EQ(cam_->buffers.size(), 3u);
        EXPECT_NE(cam_->buffers[0], cam_->buffers[1]);
        EXPECT_EQ(cam_->buffers[1], cam_->buffers[2]);  // big enough for the small still
    }
    {
        std::lock_guard<std::mutex> lock(journal_.mutex);
        EXPECT_EQ(journal_.infos[0].width, kSmallW);
        EXPECT_EQ(journal_.infos[1].width, kBigW);
    }
    cam_->grabResult = -1;
    ASSERT_EQ(cam_->snap(1, 2, 0, 0), S_OK);
    ASSERT_TRUE(journal_.waitFor(
        [](const std::vector<std::string>& l) { return std::count(l.begin(), l.end(), "evt 128") == 1; }));
    EXPECT_EQ(journal_.count("still"), 3u);
    EXPECT_EQ(journal_.count("grab 1"), 2u);  // the second image is not tried
    EXPECT_EQ(journal_.count("res 0 leave"), 4u);
    EXPECT_EQ(cam_->grabState(), -1);
    cam_->stop(0);
}

// Push mode: the data callback of a still grabbed at another resolution
// stops capture, then reads the still again; it stays the callback's until
// it returns, and once the grab has given it back after that stop it goes
// with the camera (the leak check of the sanitizer's build).
struct StillThroughStop {
    StillCamera* cam = nullptr;
    std::atomic<int> calls{0};
    std::mutex mutex;
    std::condition_variable cond;
    bool returned = false, same = false;
    HRESULT answer = E_FAIL;

    static void onData(const void* data, const PharnoxFrameInfoV2* info, int32_t snap, void* ctx)
    {
        auto* self = static_cast<StillThroughStop*>(ctx);
        if (data == nullptr || info == nullptr || snap == 0 || self->calls.fetch_add(1) != 0)
            return;
        const auto* bytes = static_cast<const uint8_t*>(data);
        const std::vector<uint8_t> copy(bytes, bytes + size_t(info->width) * info->height * 3);
        const HRESULT hr = self->cam->stop(0);
        const bool unchanged = std::equal(copy.begin(), copy.end(), bytes);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->answer = hr;
        self->same = unchanged;
        self->returned = true;
        self->cond.notify_all();
    }
    static void onEvent(uint32_t, void*) {}
};

TEST_F(StillTrigger, AStopFromAStillsDataCallbackLeavesItValidAndTheCameraFreesIt)
{
    make(3);
    StillThroughStop probe;
    probe.cam = cam_;
    ASSERT_EQ(cam_->start(test::pushStart(&StartArgs::pushCallbackV2, &StillThroughStop::onData,
                                          &StillThroughStop::onEvent, &probe)),
              S_OK);
    ASSERT_EQ(cam_->snap(1, 1, 0, 0), S_OK);
    {
        std::unique_lock<std::mutex> lock(probe.mutex);
        ASSERT_TRUE(probe.cond.wait_for(lock, std::chrono::seconds(20), [&] { return probe.returned; }));
        EXPECT_EQ(probe.answer, S_OK);
        EXPECT_TRUE(probe.same);
    }
    EXPECT_EQ(cam_->stop(0), S_OK);
    EXPECT_FALSE(cam_->started());
}

TEST_F(StillTrigger, TurnedPipelineSwapsTheSizeOfAVersion2Still)
{
    make(3);
    // Turned before the start: the pipeline thread reads the flags of every frame.
    cam_->params_.setImageFlags(kPlRotate90, kPlRotate90);
    ASSERT_EQ(cam_->start(pushArgs()), S_OK);
    ASSERT_EQ(cam_->snap(1, 1, 0, 0), S_OK);
    ASSERT_TRUE(journal_.waitFor(
        [](const std::vector<std::string>& l) { return std::count(l.begin(), l.end(), "still") == 1; }));
    cam_->stop(0);
    std::lock_guard<std::mutex> lock(journal_.mutex);
    EXPECT_EQ(journal_.infos[0].width, kBigH);
    EXPECT_EQ(journal_.infos[0].height, kBigW);
}

TEST_F(StillTrigger, TriggerRefusals)
{
    struct Case {
        const char* name;
        uint64_t flags;
        uint8_t mode, source, mix;
        bool start;
        uint16_t count;
        HRESULT expected;
    } cases[] = {
        {"not started", 0, 1, 5, 0, false, 1, E_UNEXPECTED},
        {"video mode", 0, 0, 5, 0, true, 1, E_UNEXPECTED},
        {"external from a line", 0, 2, 0, 0, true, 1, E_UNEXPECTED},
        {"external with software mixed in", 0, 2, 0, 1, true, 1, S_OK},
        {"external with software source", 0, 2, 5, 0, true, 1, S_OK},
        {"single trigger, two", 1ull << 21, 1, 5, 0, true, 2, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        make(3, c.flags);
        cam_->transport_.setTriggerMode(c.mode);
        cam_->transport_.setTriggerSource(c.source);
        cam_->transport_.setTriggerMix(c.mix);
        if (c.start) {
            ASSERT_EQ(cam_->start(pullArgs()), S_OK) << c.name;
        }
        EXPECT_EQ(cam_->trigger(c.count), c.expected) << c.name;
        cam_->stop(0);
        cam_->close();
        cam_ = nullptr;
    }
}

TEST_F(StillTrigger, SoftwareTriggerGivesOneFramePerCreditAndUnlimitedUntilZero)
{
    make(3);
    cam_->transport_.setTriggerMode(1);
    // Push mode: nothing waits to be pulled, so the reads are never held up.
    ASSERT_EQ(cam_->start(pushArgs()), S_OK);
    ASSERT_EQ(cam_->trigger(2), S_OK);
    ASSERT_TRUE(eventually([&] { return cam_->params_.seq.load() == 2; }));
    // Both credits spent: the grab thread waits for the next trigger.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(cam_->params_.seq.load(), 2u);
    ASSERT_EQ(cam_->trigger(0xFFFF), S_OK);
    ASSERT_TRUE(eventually([&] { return cam_->params_.seq.load() > 20; }));
    ASSERT_EQ(cam_->trigger(0), S_OK);
    cam_->stop(0);
}

TEST_F(StillTrigger, HardwareCountingModelPassesTheCountToTheDevice)
{
    make(3, 1ull << 19);
    cam_->transport_.setTriggerMode(1);
    ASSERT_EQ(cam_->start(pullArgs()), S_OK);
    EXPECT_EQ(cam_->trigger(7), S_OK);
    EXPECT_EQ(cam_->transport_.softTriggers, std::vector<uint16_t>{7});
    cam_->stop(0);
}

TEST_F(StillTrigger, TriggerSyncPullsTheTriggeredFrame)
{
    make(3);
    cam_->transport_.setTriggerMode(1);
    ASSERT_EQ(cam_->start(pullArgs()), S_OK);
    std::vector<uint8_t> image(kLiveW * kLiveH * 3);
    FrameInfo info{};
    EXPECT_EQ(cam_->trigger_sync(0xFFFFFFFFu, image.data(), 24, 0, &info), S_OK);
    EXPECT_EQ(info.seq, 1u);
    EXPECT_EQ(info.width, kLiveW);
    EXPECT_EQ(cam_->trigger_sync(0xFFFFFFFFu, image.data(), 24, 0, &info), S_OK);
    EXPECT_EQ(info.seq, 2u);
    // A synchronous wait takes the frame: no image event is raised for it.
    EXPECT_EQ(journal_.count("evt 4"), 0u);
    cam_->stop(0);
}

TEST_F(StillTrigger, TriggerSyncRefusals)
{
    make(3);
    uint8_t byte = 0;
    cam_->transport_.setTriggerMode(1);
    EXPECT_EQ(cam_->trigger_sync(0, &byte, 24, 0, nullptr), E_UNEXPECTED);  // not started
    ASSERT_EQ(cam_->start(pushArgs()), S_OK);
    EXPECT_EQ(cam_->trigger_sync(0, nullptr, 24, 0, nullptr), E_POINTER);
    EXPECT_EQ(cam_->trigger_sync(0, &byte, 24, 0, nullptr), E_UNEXPECTED);  // push mode
    cam_->stop(0);
    cam_->transport_.setTriggerMode(0);
    ASSERT_EQ(cam_->start(pullArgs()), S_OK);
    EXPECT_EQ(cam_->trigger_sync(0, &byte, 24, 0, nullptr), E_UNEXPECTED);  // video mode
    cam_->stop(0);
}

// Waits (with a deadline) until a trigger_sync is waiting for its frame.
bool waitPending(StillCamera* cam)
{
    return eventually([cam] {
        std::lock_guard<std::mutex> lock(cam->triggerMutex);
        return cam->triggerPending == 1;
    });
}

TEST_F(StillTrigger, TriggerSyncIsCancelledByStopAndByTriggerZero)
{
    for (const bool byStop : {true, false}) {
        make(3, byStop ? 0 : 1ull << 19);
        cam_->params_.streaming = false;
        cam_->transport_.setTriggerMode(1);
        ASSERT_EQ(cam_->start(pullArgs()), S_OK);
        std::vector<uint8_t> image(kLiveW * kLiveH * 3);
        auto waiting = std::async(std::launch::async,
                                  [&] { return cam_->trigger_sync(0xFFFFFFFFu, image.data(), 24, 0, nullptr); });
        ASSERT_TRUE(waitPending(cam_));
        if (byStop)
            cam_->stop(0);
        else
            EXPECT_EQ(cam_->trigger(0), S_OK);
        EXPECT_EQ(waiting.get(), PHARNOX_E_CANCELLED) << byStop;
        cam_->stop(0);
        cam_->close();
        cam_ = nullptr;
    }
}

TEST_F(StillTrigger, TriggerSyncTimesOutAfterTheExposureInMillisecondsPlusTheAddend)
{
    make(3);
    model_.priv.triggerSyncFactor = 100;
    model_.priv.triggerSyncAddend = 1000;
    cam_->params_.streaming = false;
    cam_->transport_.setTriggerMode(1);
    ASSERT_EQ(cam_->start(pullArgs()), S_OK);
    cam_->pipeParam().ExpoTime = 20000;  // 20 ms: the wait is 1020 ms
    plat::FakeClock clock;
    std::vector<uint8_t> image(kLiveW * kLiveH * 3);
    auto waiting =
        std::async(std::launch::async, [&] { return cam_->trigger_sync(0, image.data(), 24, 0, nullptr); });
    ASSERT_TRUE(waitPending(cam_));
    // Device time moves on in 5 ms steps until the wait gives up; a wait
    // that took the exposure as milliseconds would need 21 s of it.
    const int64_t start = clock.nowMs();
    while (waiting.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
           clock.nowMs() - start < 60000)
        clock.advance(5);
    const int64_t waited = clock.nowMs() - start;
    EXPECT_GE(waited, 1020);
    EXPECT_LT(waited, 5000);
    EXPECT_EQ(waiting.get(), RPC_E_TIMEOUT);
    cam_->stop(0);
}

}  // namespace
}  // namespace pharnox
