// The camera wrapper's image buffer: its contents over resizes, and that a
// frame-sized buffer is not written when it is made.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "mmadapter/image_buffer.h"

namespace {

bool allBytes(const ImageBuffer& buffer, size_t from, size_t to, uint8_t value)
{
    return std::all_of(buffer.begin() + from, buffer.begin() + to, [&](uint8_t b) { return b == value; });
}

TEST(ImageBufferTest, ResizesKeepWhatFitsAndNewBytesReadZero)
{
    ImageBuffer buffer;
    EXPECT_TRUE(buffer.empty());
    buffer.resize(4096);
    ASSERT_EQ(buffer.size(), 4096u);
    EXPECT_TRUE(allBytes(buffer, 0, 4096, 0));

    std::fill(buffer.begin(), buffer.end(), uint8_t(0xAB));
    buffer.resize(1000);  // shrinks within the storage: the image stays
    ASSERT_EQ(buffer.size(), 1000u);
    EXPECT_TRUE(allBytes(buffer, 0, 1000, 0xAB));
    buffer.resize(3000);  // grows within it again: the bytes past 1000 are new
    EXPECT_TRUE(allBytes(buffer, 0, 1000, 0xAB));
    EXPECT_TRUE(allBytes(buffer, 1000, 3000, 0));

    buffer.resize(8192);  // past the storage: the old image is let go
    ASSERT_EQ(buffer.size(), 8192u);
    EXPECT_TRUE(allBytes(buffer, 0, 8192, 0));

    buffer.reset();
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(buffer.data(), nullptr);
}

// Initialize sizes the buffers for the whole sensor; writing zeros into
// tens of megabytes took it half a second. Fresh pages stay untouched.
TEST(ImageBufferTest, AFrameSizedBufferIsNotWrittenWhenMade)
{
    constexpr size_t kBytes = size_t(80) << 20;  // 20 megapixels, 4 bytes each
    ImageBuffer buffer;
    buffer.resize(kBytes);
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t first = reinterpret_cast<uintptr_t>(buffer.data()) / page * page;
    const size_t length = reinterpret_cast<uintptr_t>(buffer.data()) + kBytes - first;
    std::vector<unsigned char> resident((length + page - 1) / page);
    ASSERT_EQ(::mincore(reinterpret_cast<void*>(first), length, resident.data()), 0);
    const size_t touched = size_t(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
    EXPECT_LT(touched, resident.size() / 8) << touched << " of " << resident.size() << " pages resident";
    EXPECT_EQ(buffer[kBytes / 2], 0);
}

}  // namespace
