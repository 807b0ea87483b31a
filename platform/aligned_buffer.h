// Aligned allocation: the owning buffer type used for frame and scratch memory.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace pharnox::plat {

// Buffers handed to vector kernels and the imaging primitives are aligned to 256 bytes.
inline constexpr std::size_t kBufferAlignment = 256;

// Returns null when the memory is not available; free with alignedFree.
inline void* alignedAlloc(std::size_t bytes, std::size_t alignment = kBufferAlignment)
{
    void* p = nullptr;
    if (posix_memalign(&p, alignment, bytes ? bytes : 1) != 0)
        return nullptr;
    return p;
}

inline void alignedFree(void* p)
{
    std::free(p);
}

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
