// The camera wrapper's image buffer: a resizable block of bytes that reads as
// zero without the plug-in writing the zeros.
//
// A full-sensor image is tens of megabytes; a vector writes every byte of it
// when it grows, which made Initialize spend half a second on zeros. A block
// of a megabyte or more is mapped from the system instead (fresh pages read
// as zero), in whole huge pages where the system gives them on request, so
// the first frame written into it takes one fault per 2 MiB instead of one
// per page. The plug-in reaches only the public header, so it keeps this
// small mapping of its own. An image does not outlive a change of size:
// growing past the storage lets the old storage go first (back to the
// system, for a mapped one) instead of copying the old image into the new.
#pragma once

#include <cstddef>
#include <cstdint>

class ImageBuffer {
public:
    ImageBuffer() = default;
    ~ImageBuffer() { reset(); }
    ImageBuffer(const ImageBuffer&) = delete;
    ImageBuffer& operator=(const ImageBuffer&) = delete;

    // `bytes` long afterwards; the bytes past the old size read as zero.
    // Throws std::bad_alloc when the memory is not available.
    void resize(size_t bytes);
    // Lets the storage go.
    void reset();

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    uint8_t& operator[](size_t i) { return data_[i]; }
    const uint8_t& operator[](size_t i) const { return data_[i]; }
    uint8_t* begin() { return data_; }
    uint8_t* end() { return data_ + size_; }
    const uint8_t* begin() const { return data_; }
    const uint8_t* end() const { return data_ + size_; }
    uint8_t& front() { return data_[0]; }
    uint8_t& back() { return data_[size_ - 1]; }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    // The whole mapping of a mapped block (0: data_ came from calloc).
    void* mapping_ = nullptr;
    size_t mappedBytes_ = 0;
};
