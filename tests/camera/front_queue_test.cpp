// The front queue: per-start records and their sizes, the free and ready
// lists, drop-older and latest-only delivery, hand-back to a transport that
// recycles records itself, and a producer and a consumer running at once.
#include "camera/front_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "camera/fake_transport.h"
#include "platform/aligned_buffer.h"

namespace pharnox {
namespace {

using test::FakeTransport;

// Moves records through the queue by hand and checks where each one ends up. A record is taken
// from the free list, filled, queued as ready, popped, and then returned by PushFree or GiveBack;
// init_frontbuffer must run before any of this and builds the records anew. Dropping older records
// either refills the free list or, when the transport feeds the queue, goes through the fake's
// cycle log. Most tests run on one thread so that the counts are exact, and the last one puts two
// threads on the same queue.
ModelEntry queueModel(uint64_t flags, uint32_t frameBufferSize)
{
    ModelEntry e;
    static const char* const kName = "QUEUECAM";
    e.v2.name = kName;
    e.v2.flags = flags;
    e.v2.preview = 2;
    e.v2.res[0] = {100, 80};
    e.v2.res[1] = {50, 40};
    e.priv.frameBufferSize = frameBufferSize;
    return e;
}

class FrontQueue : public ::testing::Test {
protected:
    void SetUp() override { build(queueModel(1ull << 31, 64)); }

    void build(const ModelEntry& model)
    {
        // The queue and the transport both take addresses inside model_, so it is assigned first.
        // On a rebuild the old queue is replaced while the old transport it points to still
        // exists.
        model_ = model;
        queue_ = std::make_unique<FrontBufferImpl>(&model_, nullptr);
        cam_ = std::make_unique<FakeTransport>(&model_.v2, &mode_);
        queue_->setCam(cam_.get());
    }

    // Takes n records and queues them in order.
    std::vector<FrontBuffer*> queueRecords(int n)
    {
        std::vector<FrontBuffer*> records;
        for (int i = 0; i < n; ++i) {
            // A null argument asks for any free record; a pointer asks for that one.
            FrontBuffer* node = queue_->TakeFree(nullptr);
            EXPECT_NE(node, nullptr);
            node->info.seq = uint32_t(i);
            queue_->Queue(node, false);
            records.push_back(node);
        }
        return records;
    }

    CurrentMode mode_{0};
    ModelEntry model_;
    std::unique_ptr<FrontBufferImpl> queue_;
    std::unique_ptr<FakeTransport> cam_;
};

TEST_F(FrontQueue, RecordSizeFollowsTransportModelAndResolution)
{
    // The full-size default: (8000 + 8192) * 2 = 32384 bytes. A model that states exactly this
    // shrinks with the resolution, at 50 x 40 to (2000 + 8192) * 2 = 20384, while a size matching
    // no default, such as 123456, is kept.
    const uint32_t raw16Default = (100 * 80 + 8192) * 2;
    struct Case {
        uint64_t flags;
        uint32_t s;
        uint32_t res;
        uint8_t format;
        uint32_t expect;
    } cases[] = {
        {1ull << 45, 0, 0, 4, (100 * 80 + 8192) * 2},                 // own engine, RAW16
        {1ull << 51, 0, 1, 0, 50 * 40 + 8192},                        // frame grabber, RAW8
        {1ull << 15, raw16Default, 1, 4, (50 * 40 + 8192) * 2},       // resolution-0 default shrinks
        {1ull << 15, raw16Default, 1, 0, 50 * 40 + 8192},             // ... by the format's bytes
        {1ull << 15, 123456, 1, 4, 123456},                           // own size: kept
        {1ull << 31, 100 * 80 + 8192, 1, 0, 50 * 40 + 8192},          // 8-bit default
        {1ull << 31, 100 * 80 + 8192, 0, 0, 100 * 80 + 8192},
        {1ull << 30, (100 * 80 + 8192) * 3, 1, 8, (50 * 40 + 8192) * 3},  // RGB888
    };
    for (const Case& c : cases) {
        build(queueModel(c.flags, c.s));
        EXPECT_EQ(queue_->frameBytes(c.res, c.format), c.expect) << std::hex << c.flags;
    }
}

TEST_F(FrontQueue, CountStaysWithinTheSlotsAndEveryRecordHasABuffer)
{
    queue_->setFrontEnd(6);
    queue_->init_frontbuffer(0, 0, 2);
    // The third argument adds to the front-end count: 6 + 2 = 8. Below, 1024 + 40 is cut to 1024.
    EXPECT_EQ(queue_->count(), 8);
    EXPECT_EQ(queue_->freeCount(), 8);

    queue_->setFrontEnd(1024);
    queue_->init_frontbuffer(0, 0, 40);
    EXPECT_EQ(queue_->count(), 1024);
    EXPECT_EQ(queue_->freeCount(), 1024);
    for (int i = 0; i < queue_->count(); ++i)
        EXPECT_NE(queue_->slots()[i].buffer, nullptr) << i;
    queue_->fini_frontbuffer();
    EXPECT_EQ(queue_->count(), 0);
    EXPECT_EQ(queue_->freeCount(), 0);
}

// The allocator hook is a plain function with no state of its own, so the counter is global and
// the test must reset it.
std::atomic<int> gAllocations{0};
void* failFourthAllocation(std::size_t bytes)
{
    // fetch_add returns the value before the addition, so 3 marks the fourth call. A fifth would
    // succeed, so ending with 3 records shows that building stops at the first failure.
    if (gAllocations.fetch_add(1) == 3)
        return nullptr;
    return plat::alignedAlloc(bytes);
}

TEST_F(FrontQueue, AllocationFailureLeavesOnlyTheRecordsThatGotMemory)
{
    gAllocations = 0;
    queue_->setAllocatorForTest(failFourthAllocation);
    queue_->setFrontEnd(6);
    queue_->init_frontbuffer(0, 0, 0);
    EXPECT_EQ(queue_->count(), 3);
    EXPECT_EQ(queue_->freeCount(), 3);
    for (int i = 0; i < 3; ++i) {
        FrontBuffer* node = queue_->TakeFree(nullptr);
        ASSERT_NE(node, nullptr);
        EXPECT_NE(node->buffer, nullptr);
        EXPECT_EQ(node->pixelFormat, kNoPixelFormat);
    }
    EXPECT_EQ(queue_->TakeFree(nullptr), nullptr);
}

TEST_F(FrontQueue, DropOlderLeavesOnlyTheNewRecordReady)
{
    queue_->init_frontbuffer(0, 0, 0);
    queueRecords(2);
    const int freeBefore = queue_->freeCount();
    FrontBuffer* node = queue_->TakeFree(nullptr);
    node->info.seq = 99;
    queue_->Queue(node, true);
    EXPECT_EQ(queue_->readyCount(), 1);
    // Two records were free: taking one leaves 1, and the two older ready records come back,
    // giving 3.
    EXPECT_EQ(queue_->freeCount(), freeBefore - 1 + 2);
    EXPECT_EQ(queue_->PopReady(), node);
    EXPECT_TRUE(cam_->cycleCalls.empty());
}

TEST_F(FrontQueue, PopLatestReturnsTheNewestAndFreesTheRest)
{
    queue_->init_frontbuffer(0, 0, 0);
    std::vector<FrontBuffer*> ready = queueRecords(3);
    // Four records in all, three of them queued.
    EXPECT_EQ(queue_->freeCount(), 1);
    EXPECT_EQ(queue_->PopLatest(), ready[2]);
    // The two older records joined the free one; the newest stays with the caller.
    EXPECT_EQ(queue_->freeCount(), 3);
    EXPECT_EQ(queue_->readyCount(), 0);
    EXPECT_EQ(queue_->PopLatest(), nullptr);

    ready = queueRecords(1);
    EXPECT_EQ(queue_->PopLatest(), ready[0]);
    EXPECT_EQ(queue_->freeCount(), 2);  // one ready: nothing freed
}

TEST_F(FrontQueue, TransportFedQueueHandsDroppedRecordsBackInOneCall)
{
    queue_->init_frontbuffer(0, 0, 0);
    queue_->setTransportFed(true);
    std::vector<FrontBuffer*> ready = queueRecords(3);
    EXPECT_EQ(queue_->PopLatest(), ready[2]);
    ASSERT_EQ(cam_->cycleCalls.size(), 1u);
    // Dropped records go back oldest first.
    EXPECT_EQ(cam_->cycleCalls[0], (std::vector<FrontBuffer*>{ready[0], ready[1]}));

    ready = queueRecords(2);
    FrontBuffer* node = queue_->TakeFree(nullptr);
    queue_->Queue(node, true);
    ASSERT_EQ(cam_->cycleCalls.size(), 2u);
    EXPECT_EQ(cam_->cycleCalls[1].size(), 2u);

    // A single returned record also goes through cycle when the transport feeds the queue.
    queue_->GiveBack(queue_->PopReady());
    EXPECT_EQ(cam_->cycleCalls.size(), 3u);
}

TEST_F(FrontQueue, PushFreeReusesInTurnUpToFourAndTheWarmRecordBeyond)
{
    // With 4 a returned record goes behind the others, so the next take gets a different one. With
    // 5 it is handed out again at once.
    for (uint32_t frontEnd : {4u, 5u}) {
        queue_->setFrontEnd(frontEnd);
        queue_->init_frontbuffer(0, 0, 0);
        FrontBuffer* first = queue_->TakeFree(nullptr);
        FrontBuffer* second = queue_->TakeFree(nullptr);
        queue_->PushFree(first);
        FrontBuffer* next = queue_->TakeFree(nullptr);
        if (frontEnd > 4)
            EXPECT_EQ(next, first);
        else
            EXPECT_NE(next, first);
        queue_->PushFree(second);
        queue_->PushFree(next);
    }
}

TEST_F(FrontQueue, OnlyFreeRecordsOfThisStartAreTakenOrTakenBack)
{
    queue_->init_frontbuffer(0, 0, 0);
    FrontBuffer* taken = queue_->TakeFree(nullptr);
    EXPECT_EQ(queue_->TakeFree(taken), nullptr);  // not on the free list
    FrontBuffer* named = &queue_->slots()[2];
    EXPECT_EQ(queue_->TakeFree(named), named);

    FrontBuffer stranger{};
    const int before = queue_->freeCount();
    queue_->PushFree(&stranger);
    queue_->GiveBack(&stranger);
    // This slot lies in the array but beyond the records of this start, so being inside the array
    // is not enough to be accepted.
    queue_->PushFree(&queue_->slots()[kFrontBufferSlots - 1]);
    EXPECT_EQ(queue_->freeCount(), before);

    // A record given back wakes a producer waiting for one.
    queue_->freeEvent().reset();
    queue_->GiveBack(taken);
    EXPECT_EQ(queue_->freeEvent().wait(0), plat::WaitResult::Signalled);
}

// One producer (grab thread or receive engine) and one consumer (pipeline
// thread) at once: every frame arrives once, in order, and no record is lost.
TEST_F(FrontQueue, ProducerAndConsumerRunConcurrently)
{
    for (bool latest : {false, true}) {
        // Only 4 records carry 3000 frames, so both sides keep running into an empty list.
        queue_->setFrontEnd(4);
        queue_->init_frontbuffer(0, 0, 0);
        constexpr uint32_t kFrames = 3000;
        std::atomic<bool> done{false};

        std::thread producer([&] {
            for (uint32_t seq = 1; seq <= kFrames; ++seq) {
                FrontBuffer* node;
                // The event is only a hint: the list is tried again after every wake-up or after
                // 100 ms.
                while ((node = queue_->TakeFree(nullptr)) == nullptr)
                    queue_->freeEvent().wait(100);
                // The record is filled before Queue, because from then on the consumer may own it.
                node->info.seq = seq;
                node->data[0] = uint8_t(seq);
                queue_->Queue(node, latest);
            }
            // Set before the event, so a consumer woken by it finds done already true.
            done = true;
            queue_->readyEvent().set();
        });

        uint32_t last = 0;
        uint32_t received = 0;
        for (;;) {
            FrontBuffer* node = latest ? queue_->PopLatest() : queue_->PopReady();
            if (node == nullptr) {
                // done is read before the count. Once it is true nothing more is queued, so an
                // empty list is final. In the opposite order frames could arrive between the two
                // reads and be missed.
                if (done && queue_->readyCount() == 0)
                    break;
                queue_->readyEvent().wait(100);
                continue;
            }
            // Latest-only delivery may skip frames, for example from 5 to 9, but must not go back
            // or repeat.
            EXPECT_GT(node->info.seq, last);
            if (!latest) {
                EXPECT_EQ(node->info.seq, last + 1);
            }
            EXPECT_EQ(node->data[0], uint8_t(node->info.seq));
            last = node->info.seq;
            ++received;
            queue_->PushFree(node);
        }
        producer.join();
        // Holds for latest-only too, since nothing newer can replace the last frame.
        EXPECT_EQ(last, kFrames);
        if (!latest) {
            EXPECT_EQ(received, kFrames);
        }
        // Both threads are done with their records, so any that is not free again was lost.
        EXPECT_EQ(queue_->freeCount(), queue_->count());
    }
}

}  // namespace
}  // namespace pharnox
