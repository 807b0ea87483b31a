// Aligned allocation: the owning buffer type used for frame and scratch memory.
//
// Blocks of kSystemBlockBytes and more (frames, pools, work images) are
// mapped from the system for themselves and unmapped when freed: their
// memory goes back to the system at once, whatever the C library's heap
// would keep, and their pages are fresh and read as zero until written, so
// taking one costs no touch of its memory. Smaller blocks come from the heap.
#pragma once

#include <cstddef>
#include <memory>

namespace pharnox::plat {

// Buffers handed to vector kernels and the imaging primitives are aligned to 256 bytes.
inline constexpr std::size_t kBufferAlignment = 256;

// From this size on a block is mapped from the system.
inline constexpr std::size_t kSystemBlockBytes = std::size_t(1) << 20;

// Returns null when the memory is not available; free with alignedFree.
// The contents are undefined (a mapped block reads as zero).
void* alignedAlloc(std::size_t bytes, std::size_t alignment = kBufferAlignment);

// As alignedAlloc, every byte 0. A mapped block is not written: its pages
// come from the system zeroed when first touched.
void* alignedAllocZeroed(std::size_t bytes);

// Frees a block of alignedAlloc or alignedAllocZeroed (null is ignored); a
// mapped block is returned to the system.
void alignedFree(void* p);

// Gives the heap's free memory back to the system (what smaller blocks,
// freed, leave behind in it). For the end of a capture, off every frame's
// path: it walks the whole heap. One thread at a time trims.
void releaseFreeHeapMemory();

// Bytes of mapped blocks currently held by the process (for tests and
// diagnostics).
std::size_t mappedBlockBytes();
// Blocks of alignedAlloc and alignedAllocZeroed not yet freed, heap and
// mapped alike (for tests and diagnostics).
std::size_t alignedBlockCount();

// For tests of the trims' order: releaseFreeHeapMemory reports to a hook
// (null: none) that it waits because another thread trims, and that it is
// about to trim; the hook may hold the thread there.
enum class HeapTrimPoint { Waiting, Trimming };
using HeapTrimHook = void (*)(HeapTrimPoint point);
void setHeapTrimHookForTest(HeapTrimHook hook);

struct AlignedFree {
    void operator()(void* p) const { alignedFree(p); }
};

// An owned, aligned, uninitialised block of bytes.
class AlignedBuffer {
public:
    AlignedBuffer() = default;
    explicit AlignedBuffer(std::size_t bytes) { allocate(bytes); }

    // Replaces the block; false (and empty) when the memory is not available.
    bool allocate(std::size_t bytes)
    {
        data_.reset(static_cast<unsigned char*>(alignedAlloc(bytes)));
        size_ = data_ ? bytes : 0;
        return data_ != nullptr;
    }
    void reset()
    {
        data_.reset();
        size_ = 0;
    }

    unsigned char* data() { return data_.get(); }
    const unsigned char* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    template <typename T> T* as() { return reinterpret_cast<T*>(data_.get()); }
    template <typename T> const T* as() const { return reinterpret_cast<const T*>(data_.get()); }

private:
    std::unique_ptr<unsigned char, AlignedFree> data_;
    std::size_t size_ = 0;
};

}  // namespace pharnox::plat
