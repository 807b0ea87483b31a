// The camera wrapper's image buffer: mapped or allocated zeroed storage.
#include "mmadapter/image_buffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// A request at this limit still takes a whole huge page once rounded: 1 MiB becomes a 2 MiB
// mapping.
constexpr size_t kMappedFrom = size_t(1) << 20;
constexpr size_t kHugePage = size_t(2) << 20;

}  // namespace

void ImageBuffer::resize(size_t bytes)
{
    // Capacity stays when the size shrinks, so bytes past size_ may hold old image data: going
    // 100, 40, 100 clears bytes 40 to 99 again.
    if (bytes <= capacity_) {
        if (bytes > size_)
            std::memset(data_ + size_, 0, bytes - size_);
        size_ = bytes;
        return;
    }
    // Releasing first leaves an empty, consistent buffer if a throw follows.
    reset();
    if (bytes >= kMappedFrom) {
        // Keeps the rounding and the extra page below from wrapping around size_t.
        if (bytes > SIZE_MAX - 2 * kHugePage)
            throw std::bad_alloc();
        // Whole huge pages on a huge-page boundary: map one more and trim.
        const size_t length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        // For 3 MiB, length is 4 MiB and reserved 6 MiB. Rounding start up skips less than 2 MiB,
        // so base + length stays inside the reservation.
        const size_t reserved = length + kHugePage;
        void* raw = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED)
            throw std::bad_alloc();
        auto* start = static_cast<uint8_t*>(raw);
        auto* base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(start) + kHugePage - 1) &
                                                ~uintptr_t(kHugePage - 1));
        if (base != start)
            ::munmap(start, size_t(base - start));
        if (base + length != start + reserved)
            ::munmap(base + length, size_t(start + reserved - (base + length)));
        ::madvise(base, length, MADV_HUGEPAGE);
        mapping_ = base;
        mappedBytes_ = length;
        data_ = base;
    } else {
        // Zero bytes returned early above, so null here means failure.
        data_ = static_cast<uint8_t*>(std::calloc(bytes, 1));
        if (data_ == nullptr)
            throw std::bad_alloc();
    }
    capacity_ = size_ = bytes;
}

void ImageBuffer::reset()
{
    // munmap needs the rounded length, not size_. With nothing held, free(nullptr) does nothing,
    // so repeated calls are harmless.
    if (mapping_ != nullptr)
        ::munmap(mapping_, mappedBytes_);
    else
        std::free(data_);
    data_ = nullptr;
    mapping_ = nullptr;
    size_ = capacity_ = mappedBytes_ = 0;
}
