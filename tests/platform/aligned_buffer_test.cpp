// Aligned blocks: alignment and size for heap and mapped blocks, zeroed
// blocks that read as zero even where the heap held old bytes, mapped
// blocks that go back to the system when freed, the count of live blocks,
// and the heap's free memory given back from several threads at once, one
// trim at a time.
#include "platform/aligned_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace pharnox::plat {
namespace {

constexpr std::size_t kSizes[] = {1, 255, 4096, 300 * 1024, kSystemBlockBytes - 1, kSystemBlockBytes,
                                  3 * kSystemBlockBytes + 17};

bool allZero(const unsigned char* p, std::size_t n)
{
    return std::all_of(p, p + n, [](unsigned char c) { return c == 0; });
}

TEST(AlignedBuffer, EverySizeIsAlignedWritableAndZeroedOnRequest)
{
    for (const std::size_t bytes : kSizes) {
        SCOPED_TRACE(bytes);
        // Dirty a block of this size first: a zeroed block taken after it
        // may reuse its heap memory and must not show those bytes.
        void* dirty = alignedAlloc(bytes);
        ASSERT_NE(dirty, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(dirty) % kBufferAlignment, 0u);
        std::memset(dirty, 0xA5, bytes);
        alignedFree(dirty);

        auto* zeroed = static_cast<unsigned char*>(alignedAllocZeroed(bytes));
        ASSERT_NE(zeroed, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(zeroed) % kBufferAlignment, 0u);
        EXPECT_TRUE(allZero(zeroed, bytes));
        std::memset(zeroed, 0x5A, bytes);
        alignedFree(zeroed);
    }
    alignedFree(nullptr);
}

TEST(AlignedBuffer, LargeBlocksAreMappedAndGoBackToTheSystemWhenFreed)
{
    const long page = ::sysconf(_SC_PAGESIZE);
    for (const std::size_t bytes : kSizes) {
        SCOPED_TRACE(bytes);
        const std::size_t before = mappedBlockBytes();
        const std::size_t blocks = alignedBlockCount();
        auto* p = static_cast<unsigned char*>(alignedAlloc(bytes));
        ASSERT_NE(p, nullptr);
        const bool large = bytes >= kSystemBlockBytes;
        EXPECT_EQ(mappedBlockBytes() >= before + bytes, large);
        EXPECT_EQ(alignedBlockCount(), blocks + 1);
        std::memset(p, 1, bytes);
        // The block's own pages, whole pages inside it.
        auto* first = reinterpret_cast<unsigned char*>(
            (reinterpret_cast<std::uintptr_t>(p) + std::uintptr_t(page) - 1) & ~std::uintptr_t(page - 1));
        const std::size_t span = bytes > std::size_t(first - p) ? (bytes - std::size_t(first - p)) / page * page : 0;
        std::vector<unsigned char> residency(span / page + 1);
        if (span != 0) {
            EXPECT_EQ(::mincore(first, span, residency.data()), 0);
        }
        alignedFree(p);
        EXPECT_EQ(mappedBlockBytes(), before);
        EXPECT_EQ(alignedBlockCount(), blocks);
        if (large && span != 0) {
            // Unmapped: the range no longer belongs to the process.
            errno = 0;
            EXPECT_EQ(::mincore(first, span, residency.data()), -1);
            EXPECT_EQ(errno, ENOMEM);
        }
    }
}

TEST(AlignedBuffer, OwningBufferFreesItsBlock)
{
    const std::size_t before = mappedBlockBytes();
    {
        AlignedBuffer b(2 * kSystemBlockBytes);
        ASSERT_FALSE(b.empty());
        EXPECT_EQ(b.size(), 2 * kSystemBlockBytes);
        EXPECT_GE(mappedBlockBytes(), before + b.size());
        ASSERT_TRUE(b.allocate(64));
        EXPECT_EQ(mappedBlockBytes(), before);
    }
    EXPECT_EQ(mappedBlockBytes(), before);
}

// Several threads give the heap's free memory back at once, as cameras
// stopping together do; in a process where the C library's heap has served
// nothing yet (this test build's sanitizer brings its own allocator) the
// first of them sets that heap up, and a trim beside it would walk that heap
// half made. The first trim is held until every other thread has come to
// its own: each must wait for it, none trims beside it.
struct TrimRace {
    static constexpr int kThreads = 8;
    static inline TrimRace* current = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;  // threads at their trim, or waiting for another's
    int waited = 0;
    bool holding = false;
    bool held = false;
    int beside = 0;  // trims begun while the first was held in its own

    static void hook(HeapTrimPoint point)
    {
        TrimRace* self = current;
        std::unique_lock lock(self->mutex);
        ++self->arrived;
        self->changed.notify_all();
        if (point == HeapTrimPoint::Waiting) {
            ++self->waited;
            return;
        }
        if (self->holding) {
            ++self->beside;
            return;
        }
        if (self->held)
            return;
        self->held = self->holding = true;
        self->changed.wait_for(lock, std::chrono::seconds(30), [self] { return self->arrived >= kThreads; });
        self->holding = false;
    }
};

TEST(AlignedBuffer, FreeHeapMemoryGoesBackFromSeveralThreadsAtOnce)
{
    TrimRace race;
    TrimRace::current = &race;
    setHeapTrimHookForTest(&TrimRace::hook);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < TrimRace::kThreads; ++i) {
        threads.emplace_back([&] {
            ++ready;
            while (ready.load() < TrimRace::kThreads)
                std::this_thread::yield();
            releaseFreeHeapMemory();
        });
    }
    for (std::thread& t : threads)
        t.join();
    setHeapTrimHookForTest(nullptr);
    TrimRace::current = nullptr;
    EXPECT_EQ(race.beside, 0) << "trims ran beside the first one";
    EXPECT_EQ(race.waited, TrimRace::kThreads - 1);
    // Each trim began in the end.
    EXPECT_EQ(race.arrived, 2 * TrimRace::kThreads - 1);
}

}  // namespace
}  // namespace pharnox::plat
