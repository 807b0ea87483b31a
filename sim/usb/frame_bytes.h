// The bytes of a simulated frame: a vector whose growth leaves new bytes
// unwritten, for buffers that the drawing then writes whole. A full-sensor
// frame is tens of megabytes; zeroing it first only to overwrite it at once
// doubles the cost of every first frame.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace pharnox::sim {

// std::allocator, except that value-initialisation without arguments
// (resize, the size constructor) leaves the element default-initialised.
template <typename T> class DefaultInitAllocator : public std::allocator<T> {
public:
    template <typename U> struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    DefaultInitAllocator() = default;
    template <typename U> DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

    template <typename U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <typename U, typename... Args> void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using FrameBytes = std::vector<uint8_t, DefaultInitAllocator<uint8_t>>;

}  // namespace pharnox::sim
