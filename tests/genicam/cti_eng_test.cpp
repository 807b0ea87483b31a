// The GenTL stream engine over a real front queue, against the simulated
// producer: buffers lent in node order, frames in order, start failures,
// event errors, stops, and the buffers a producer must not hand back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "genicam/cti_eng.h"
#include "genicam/cti_mngr.h"
#include "platform/debug_output.h"
#include "sdk/log.h"
#include "tests/genicam/gentl_env.h"
#include "tests/genicam/gentl_host.h"
#include "tests/genicam/gentl_producers.h"

namespace pharnox {
namespace {

using test::camSpec;
using test::Host;
using test::Producer;
using test::ProducerDir;

class CtiEngTest : public ::testing::Test {
protected:
    // One camera found by discovery on a producer of this file name and
    // variant, then opened for control as the camera object would.
    void open(const std::string& name = "coaxlink.cti", const std::string& variant = "full")
    {
        path_ = dir_.install(variant, name);
        sim_ = std::make_unique<Producer>(path_);
        sim().addInterface("if0", "CXP");
        sim().addDevice("if0", camSpec("d0", "PX2600C", "SN1"));
        ASSERT_TRUE(camera_.open(path_, "d0"));
        cam_ = camera_.cam();
        host_ = &camera_.host();
    }
    void TearDown() override { eng_.reset(); }
    void startEngine()
    {
        eng_ = std::make_shared<CtiEng>(cam_, *host_, host_->queue().slots(), 4);
        eng_->run();
    }
    sim::GentlSim& sim() { return **sim_; }
    // Takes the next ready frame within a few seconds, or null.
    FrontBuffer* nextFrame()
    {
        FrontBuffer* node = nullptr;
        test::waitUntil([&] { return (node = host_->queue().PopReady()) != nullptr; }, std::chrono::seconds(5));
        return node;
    }
    void recycle(FrontBuffer* node) { camera_.recycle(*eng_, node); }
    static uint32_t frameNumber(const FrontBuffer* node)
    {
        uint32_t n;
        std::memcpy(&n, node->buffer, sizeof n);
        return n;
    }

    ProducerDir dir_;
    std::string path_;
    std::unique_ptr<Producer> sim_;
    test::ControlledCamera camera_;
    std::shared_ptr<CtiCam> cam_;
    Host* host_ = nullptr;
    std::shared_ptr<CtiEng> eng_;
};

TEST_F(CtiEngTest, LendsEveryRecordInOrderAndDeliversFramesInOrder)
{
    open();
    sim().setStreamFaults({.neverDeliver = true});
    startEngine();
    ASSERT_EQ(eng_->status(), S_OK);
    std::vector<std::string> lent;
    for (const std::string& call : sim().callLog())
        if (call.starts_with("DSAnnounceBuffer") || call.starts_with("DSQueueBuffer"))
            lent.push_back(call);
    ASSERT_EQ(lent.size(), 8u);
    for (int i = 0; i < 4; ++i) {
        FrontBuffer& node = host_->queue().slots()[i];
        char announce[96], queue[64];
        std::snprintf(announce, sizeof announce, "DSAnnounceBuffer %u %p", node.size, static_cast<void*>(&node));
        std::snprintf(queue, sizeof queue, "DSQueueBuffer %p", node.tlBuffer);
        EXPECT_EQ(lent[2 * i], announce);
        EXPECT_EQ(lent[2 * i + 1], queue);
    }
}

TEST_F(CtiEngTest, HundredFramesInOrder)
{
    open();
    startEngine();
    ASSERT_EQ(eng_->status(), S_OK);
    for (uint32_t i = 0; i < 100; ++i) {
        FrontBuffer* node = nextFrame();
        ASSERT_NE(node, nullptr) << i;
        EXPECT_EQ(frameNumber(node), i);
        recycle(node);
    }
    EXPECT_GE(host_->raw(), 100);
    EXPECT_EQ(eng_->dropped(), 0u);
    EXPECT_GE(host_->receivedFrames(), 100u);
}

// Each buffer the producer does not take is a failed start, with the
// reason in the log; the buffers lent before it go back with the stream.
TEST_F(CtiEngTest, LendingFailuresStartNothing)
{
    open();
    struct Case {
        const char* function;
        uint32_t call;          // of this start, from 1
        int32_t error;          // 0: succeeds without a handle
        HRESULT status;
        const char* reason;
    };
    const Case cases[] = {
        {"DSAnnounceBuffer", 3, GC_ERR_INVALID_BUFFER, E_INVALIDARG, "CtiEng: DSAnnounceBuffer, err = -1013"},
        {"DSAnnounceBuffer", 2, 0, E_FAIL, "CtiEng: DSAnnounceBuffer, no handle"},
        {"DSQueueBuffer", 2, GC_ERR_IO, HRESULT(0x8007001F), "CtiEng: DSQueueBuffer, err = -1010"},
    };
    const uint32_t savedFlags = LogFlags.load();
    LogFlags.store(kLogDebug);
    for (const Case& c : cases) {
        plat::DebugOutputCapture capture;
        const uint32_t call = sim().calls(c.function) + c.call;
        if (c.error != 0)
            sim().failCall(c.function, call, c.error);
        else
            sim().nullHandle(c.function, call);
        const uint32_t closes = sim().calls("DSClose");
        startEngine();
        EXPECT_EQ(eng_->status(), c.status) << c.reason;
        EXPECT_EQ(eng_->thread(), nullptr);
        EXPECT_EQ(sim().calls("DSStartAcquisition"), 0u);
        EXPECT_EQ(sim().calls(c.function), call);
        eng_.reset();
        EXPECT_EQ(sim().calls("DSClose"), closes + 1);
        bool logged = false;
        for (const std::string& line : capture.lines())
            logged = logged || line.find(c.reason) != std::string::npos;
        EXPECT_TRUE(logged) << c.reason;
    }
    LogFlags.store(savedFlags);
}

TEST_F(CtiEngTest, TimeoutsWaitAndAnotherErrorEndsTheThreadWithOneEvent)
{
    open();
    sim().setStreamFaults({.neverDeliver = true});
    startEngine();
    ASSERT_EQ(eng_->status(), S_OK);
    ASSERT_TRUE(test::waitUntil([&] { return sim().calls("EventGetData") >= 3; }));
    EXPECT_TRUE(host_->events().empty());
    sim().failCall("EventGetData", 0, GC_ERR_IO);
    ASSERT_TRUE(test::waitUntil([&] { return !host_->events().empty(); }));
    const uint32_t calls = sim().calls("EventGetData");
    EXPECT_EQ(host_->events(), std::vector<uint32_t>{0x81});
    // The thread has left its loop: no further wait.
    eng_->pauseGate().Pause();
    EXPECT_EQ(sim().calls("EventGetData"), calls);
}

TEST_F(CtiEngTest, StopsPromptlyParkedOrWithBuffersNeverDelivered)
{
    open();
    sim().setStreamFaults({.neverDeliver = true});
    startEngine();
    ASSERT_EQ(eng_->status(), S_OK);
    auto begin = std::chrono::steady_clock::now();
    eng_.reset();
    // One 20 ms event wait at most, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(500));
    EXPECT_FALSE(sim().generatorRunning());

    startEngine();
    eng_->pauseGate().Pause();
    eng_->pauseGate().WaitPaused();
    begin = std::chrono::steady_clock::now();
    eng_.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(500));
}

TEST_F(CtiEngTest, PayloadCheckOfTheMatroxClass)
{
    open("Matrox.CoaXPress.cti");
    sim().setPayloadSize(host_->queue().slots()[0].size + 1);
    startEngine();
    EXPECT_LT(eng_->status(), 0);
    EXPECT_EQ(sim().calls("DSAnnounceBuffer"), 0u);
    eng_.reset();
    sim().setPayloadSize(host_->queue().slots()[0].size);
    startEngine();
    EXPECT_EQ(eng_->status(), S_OK);
}

// A buffer the producer names under the handle it was lent with, but with
// another record or size, goes back to it: the stream keeps all its buffers.
// A handle never lent is dropped, with a log line; so is a buffer posted
// twice, whose record is already taken.
TEST_F(CtiEngTest, BuffersNamedOtherwiseGoBackAndForeignOnesAreDropped)
{
    open();
    sim().setStreamFaults({.foreignPointer = true});
    startEngine();
    // Three times as many events as buffers: each came back to the producer.
    ASSERT_TRUE(test::waitUntil([&] { return eng_->dropped() >= 12; }));
    EXPECT_EQ(host_->queue().readyCount(), 0);
    sim().setStreamFaults({});
    for (uint32_t i = 0; i < 8; ++i) {
        FrontBuffer* node = nextFrame();
        ASSERT_NE(node, nullptr) << i;
        recycle(node);
    }
    eng_.reset();
    host_->queue().init_frontbuffer(0, 0, 4);   // the frames that came meanwhile go

    const uint32_t savedFlags = LogFlags.load();
    LogFlags.store(kLogDebug);
    {
        plat::DebugOutputCapture capture;
        sim().setStreamFaults({.nullHandle = true});
        startEngine();
        ASSERT_TRUE(test::waitUntil([&] { return eng_->dropped() >= 4; }));
        EXPECT_EQ(host_->queue().readyCount(), 0);
        eng_.reset();
        bool logged = false;
        for (const std::string& line : capture.lines())
            logged = logged || line.find("loop: foreign buffer, ") != std::string::npos;
        EXPECT_TRUE(logged);
    }
    LogFlags.store(savedFlags);

    sim().setStreamFaults({.repeatPointer = true});
    const uint32_t received = host_->receivedFrames();
    startEngine();
    // Each of the 4 buffers once; its repeat finds the record taken.
    ASSERT_TRUE(test::waitUntil([&] { return eng_->dropped() >= 4; }));
    EXPECT_EQ(host_->queue().readyCount(), 4);
    EXPECT_EQ(host_->receivedFrames() - received, 8u);
}

TEST_F(CtiEngTest, IncompleteBuffersWithTheBufferQuery)
{
    open("coaxlink.cti", "info");
    sim().setStreamFaults({.incompleteEvery = 2});
    startEngine();
    for (uint32_t i = 0; i < 10; ++i) {
        FrontBuffer* node = nextFrame();
        ASSERT_NE(node, nullptr);
        // Every second buffer was incomplete: re-queued, never delivered.
        EXPECT_EQ(frameNumber(node) % 2, 0u);
        recycle(node);
    }
    EXPECT_GE(eng_->dropped(), 9u);
}

TEST_F(CtiEngTest, IncompleteBuffersWithoutTheBufferQueryAreDelivered)
{
    open();
    sim().setStreamFaults({.incompleteEvery = 2});
    startEngine();
    for (uint32_t i = 0; i < 10; ++i) {
        FrontBuffer* node = nextFrame();
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(frameNumber(node), i);
        recycle(node);
    }
}

}  // namespace
}  // namespace pharnox
