// Large image copies: every form gives the source's bytes and touches
// nothing past the destination, whatever the alignment of either side.
#include "imaging/stream_copy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/cpu_features.h"
#include "tests/imaging/exact_record.h"

namespace pharnox {
namespace stream_copy_test {

constexpr uint8_t kGuard = 0xA5;

std::vector<uint8_t> patterned(std::size_t n)
{
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 131 + (i >> 9));
    return v;
}

// Copies bytes from src offset to dst offset with copy(), then checks the
// copy and the guard bytes around it.
template <typename Copy> void expectCopied(std::size_t bytes, std::size_t dstOffset, std::size_t srcOffset, Copy copy)
{
    const std::vector<uint8_t> src = patterned(bytes + srcOffset);
    std::vector<uint8_t> dst(bytes + dstOffset + 64, kGuard);
    copy(dst.data() + dstOffset, src.data() + srcOffset, bytes);
    EXPECT_EQ(std::memcmp(dst.data() + dstOffset, src.data() + srcOffset, bytes), 0)
        << bytes << " bytes, offsets " << dstOffset << "/" << srcOffset;
    for (std::size_t i = 0; i < dstOffset; ++i)
        ASSERT_EQ(dst[i], kGuard) << "before the copy, " << i;
    for (std::size_t i = dstOffset + bytes; i < dst.size(); ++i)
        ASSERT_EQ(dst[i], kGuard) << "after the copy, " << i;
}

// The streaming loop itself on small sizes: head before the first 32-byte
// boundary, whole steps, and the tail left to the caller.
TEST(StreamCopy, StreamingFormCopiesHeadStepsAndLeavesTheTail)
{
    if (!plat::detectedCpuFeatures().avx2)
        GTEST_SKIP() << "no AVX2";
    struct Case {
        std::size_t bytes, dstOffset, srcOffset;
    };
    const Case cases[] = {{1, 0, 0},     {127, 0, 0},  {128, 0, 0},   {129, 1, 0},
                          {160, 31, 7},  {4096, 0, 0}, {4099, 5, 13}, {100003, 17, 3}};
    for (const Case& c : cases)
        expectCopied(c.bytes, c.dstOffset, c.srcOffset, [](uint8_t* d, const uint8_t* s, std::size_t n) {
            const std::size_t done = opt_avx2::streamCopy(d, s, n);
            ASSERT_LE(done, n);
            std::memcpy(d + done, s + done, n - done);
        });
}

// The dispatch point in every form, around the size where it starts to stream.
TEST(StreamCopy, EveryFormCopiesLargeImagesExactly)
{
    const std::size_t sizes[] = {kStreamCopyMinBytes - 1, kStreamCopyMinBytes + 77};
    for (test::Form form : test::availableForms()) {
        test::FormScope scope(form);
        for (std::size_t n : sizes)
            expectCopied(n, 3, 1, copyImageBytes);
    }
}

}  // namespace stream_copy_test
}  // namespace pharnox
