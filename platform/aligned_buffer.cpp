// Aligned blocks: large ones mapped from the system for themselves, small
// ones from the heap; each carries a header just before its first byte
// saying which, so that one free serves both.
#include "platform/aligned_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace pharnox::plat {

namespace {

// Just before every block's first byte.
struct BlockHeader {
    void* base;          // what the system or the heap gave
    std::size_t mapped;  // length of the mapping; 0 for a heap block
};

std::atomic<std::size_t> gMappedBytes{0};
std::atomic<std::size_t> gBlocks{0};
std::atomic<HeapTrimHook> gTrimHook{nullptr};

void reportTrim(HeapTrimPoint point)
{
    if (HeapTrimHook hook = gTrimHook.load(std::memory_order_acquire))
        hook(point);
}

constexpr std::size_t kHugePageBytes = std::size_t(2) << 20;

std::size_t pageBytes()
{
    static const std::size_t page = [] {
        const long p = ::sysconf(_SC_PAGESIZE);
        return p > 0 ? std::size_t(p) : std::size_t(4096);
    }();
    return page;
}

BlockHeader* headerOf(void* p)
{
    return reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(p) - sizeof(BlockHeader));
}

// The block begins one page into its mapping (page alignment covers every
// alignment asked for here); the header sits at the end of that first page.
// The mapping is whole huge pages, on a huge-page boundary, with huge pages
// asked for where the system offers them on request: a frame is written
// whole, and one fault per 2 MiB instead of one per page makes the first
// touch of a fresh block many times cheaper (at most one huge page more
// than the block needs becomes resident).
void* mapBlock(std::size_t bytes)
{
    const std::size_t page = pageBytes();
    if (bytes > SIZE_MAX - 2 * kHugePageBytes)
        return nullptr;
    const std::size_t length = (bytes + page + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    // Room to move the start to a huge-page boundary; the rest is unmapped.
    const std::size_t reserved = length + kHugePageBytes;
    void* raw = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    auto* start = static_cast<unsigned char*>(raw);
    auto* base = reinterpret_cast<unsigned char*>(
        (reinterpret_cast<std::uintptr_t>(start) + kHugePageBytes - 1) & ~std::uintptr_t(kHugePageBytes - 1));
    if (base != start)
        ::munmap(start, std::size_t(base - start));
    if (base + length != start + reserved)
        ::munmap(base + length, std::size_t(start + reserved - (base + length)));
    ::madvise(base, length, MADV_HUGEPAGE);
    void* p = base + page;
    *headerOf(p) = BlockHeader{base, length};
    gMappedBytes.fetch_add(length, std::memory_order_relaxed);
    return p;
}

}  // namespace

void* alignedAlloc(std::size_t bytes, std::size_t alignment)
{
    if (alignment < sizeof(BlockHeader))
        alignment = sizeof(BlockHeader);
    if ((alignment & (alignment - 1)) != 0)
        return nullptr;
    void* p = nullptr;
    if (bytes >= kSystemBlockBytes && alignment <= pageBytes()) {
        p = mapBlock(bytes);
    } else if (bytes <= SIZE_MAX - alignment) {
        void* base = nullptr;
        if (::posix_memalign(&base, alignment, bytes + alignment) == 0) {
            p = static_cast<unsigned char*>(base) + alignment;
            *headerOf(p) = BlockHeader{base, 0};
        }
    }
    if (p != nullptr)
        gBlocks.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void* alignedAllocZeroed(std::size_t bytes)
{
    void* p = alignedAlloc(bytes);
    if (p != nullptr && headerOf(p)->mapped == 0)
        std::memset(p, 0, bytes);
    return p;
}

void alignedFree(void* p)
{
    if (p == nullptr)
        return;
    gBlocks.fetch_sub(1, std::memory_order_relaxed);
    const BlockHeader h = *headerOf(p);
    if (h.mapped == 0) {
        std::free(h.base);
        return;
    }
    gMappedBytes.fetch_sub(h.mapped, std::memory_order_relaxed);
    ::munmap(h.base, h.mapped);
}

void releaseFreeHeapMemory()
{
#if defined(__GLIBC__)
    // One trim at a time. Two at once gain nothing, and where the C
    // library's heap has not served an allocation yet (a build whose
    // sanitizer brings its own allocator), the first trim sets that heap up
    // lazily: a second one beside it walks it half made.
    static std::mutex trimming;
    std::unique_lock<std::mutex> lock(trimming, std::try_to_lock);
    if (!lock.owns_lock()) {
        reportTrim(HeapTrimPoint::Waiting);
        lock.lock();
    }
    reportTrim(HeapTrimPoint::Trimming);
    ::malloc_trim(0);
#endif
}

std::size_t mappedBlockBytes()
{
    return gMappedBytes.load(std::memory_order_relaxed);
}

std::size_t alignedBlockCount()
{
    return gBlocks.load(std::memory_order_relaxed);
}

void setHeapTrimHookForTest(HeapTrimHook hook)
{
    gTrimHook.store(hook, std::memory_order_release);
}

}  // namespace pharnox::plat
