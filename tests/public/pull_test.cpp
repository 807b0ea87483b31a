// Pull mode through the public interface: the simulated colour camera,
// started with an event callback, pulled at each bit depth the pulls offer
// for its RGB24 output and at each kind of row pitch. Every image shows the
// scene in the right colours and fills exactly its rows, and the frame
// numbers of consecutive images count up by one.
#include <cstring>

#include "sim_camera.h"

namespace pharnox_public {
namespace {

constexpr int kImagesPerCase = 50;
constexpr uint8_t kUntouched = 0xA5;
// Bytes past the last row that no pull may write.
constexpr size_t kGuardBytes = 256;
// The explicit pitch exceeds the row by an odd amount, so no row after the
// first starts on an aligned address.
constexpr int32_t kExtraPitch = 13;

// What a pull does in the tests below: the bit depth and row pitch asked for.
struct PullCase {
    int32_t bits;         // 0: the output's own depth
    uint32_t bytesPerPixel;
    int32_t pitch;        // 0 rows padded to 4 bytes, -1 packed rows, else this
};

class PullTest : public SimCameraTest {
protected:
    // Pulls kImagesPerCase images for each case, one per image event: every
    // event announces an image that a pull without waiting gets at once.
    // Appends each image's frame number to `numbers`; `whileReady` runs
    // before every tenth pull, while an image is known to be ready.
    template <typename WhileReady>
    void pullCases(const std::vector<PullCase>& cases, std::vector<uint32_t>& numbers, WhileReady whileReady)
    {
        uint32_t announced = 0, pulled = 0;
        for (const PullCase& c : cases) {
            const std::string what = "bits " + std::to_string(c.bits) + ", pitch " + std::to_string(c.pitch);
            const size_t row = size_t(kLiveWidth) * c.bytesPerPixel;
            // The frame width is a multiple of 4, so padded and packed rows
            // are the same length for this camera.
            const size_t stride = c.pitch > 0 ? size_t(c.pitch) : row;
            std::vector<uint8_t> buffer(stride * kLiveHeight + kGuardBytes, kUntouched);
            for (int n = 0; n < kImagesPerCase; ++n) {
                if (pulled == announced) {
                    ASSERT_TRUE(events_.waitImages(announced)) << what << ": no image event after " << n;
                    announced = events_.images();
                }
                if (n % 10 == 5)
                    whileReady();
                PharnoxFrameInfoV4 info{};
                ASSERT_EQ(Pharnox_PullImageV4(h_, buffer.data(), 0, c.bits, c.pitch, &info), S_OK) << what;
                ++pulled;
                ASSERT_EQ(info.width, kLiveWidth) << what;
                ASSERT_EQ(info.height, kLiveHeight) << what;
                // The camera's frames carry no sequence number.
                EXPECT_EQ(info.flag & PHARNOX_FRAMEINFO_FLAG_SEQ, 0u) << what;

                const ImageView image{buffer.data(), info.width, info.height, stride, c.bytesPerPixel};
                numbers.push_back(image.counter());
                const std::string frame = what + ", frame " + std::to_string(numbers.back());
                if (c.bytesPerPixel == 1)
                    expectScene(image, frame, {false, false, true});  // the first byte of each pixel, blue
                else
                    expectScene(image, frame);
                expectOnlyPixelsWritten(buffer, c, stride, frame);
            }
        }
    }

    // The pixels' bytes and nothing else: padding between rows and the bytes
    // after the image keep their fill, and a 32-bit pixel's fourth byte is 0.
    static void expectOnlyPixelsWritten(const std::vector<uint8_t>& buffer, const PullCase& c, size_t stride,
                                        const std::string& what)
    {
        const size_t row = size_t(kLiveWidth) * c.bytesPerPixel;
        size_t badPadding = 0, badFourth = 0;
        for (uint32_t y = 0; y < kLiveHeight; ++y) {
            const uint8_t* r = buffer.data() + y * stride;
            for (size_t i = row; i < stride; ++i)
                badPadding += r[i] != kUntouched;
            if (c.bytesPerPixel == 4 && y % 16 == 0) {
                for (size_t x = 3; x < row; x += 4)
                    badFourth += r[x] != 0;
            }
        }
        size_t badGuard = 0;
        for (size_t i = stride * kLiveHeight; i < buffer.size(); ++i)
            badGuard += buffer[i] != kUntouched;
        EXPECT_EQ(badPadding, 0u) << what;
        EXPECT_EQ(badFourth, 0u) << what;
        EXPECT_EQ(badGuard, 0u) << what;
    }

    void startWithoutDrops()
    {
        ASSERT_NO_FATAL_FAILURE(open());
        // Real-time mode (off by default) would let newer frames replace
        // older ones. Off, nothing is dropped however slowly images are
        // pulled: the pipeline waits for a free pull-pool record, the grab
        // for a free frame buffer, and the camera sends a frame only when a
        // read waits for one. So the frame numbers must run without gaps.
        int32_t realTime = -1;
        ASSERT_EQ(Pharnox_get_RealTime(h_, &realTime), S_OK);
        ASSERT_EQ(realTime, 0);
        ASSERT_NO_FATAL_FAILURE(startPull());
    }

    static void expectConsecutive(const std::vector<uint32_t>& numbers)
    {
        for (size_t i = 1; i < numbers.size(); ++i)
            EXPECT_EQ(numbers[i], numbers[i - 1] + 1) << "image " << i;
    }
};

TEST_F(PullTest, Rgb24AtEachPitch)
{
    ASSERT_NO_FATAL_FAILURE(startWithoutDrops());
    std::vector<uint32_t> numbers;
    const std::vector<PullCase> cases = {
        {24, 3, 0},
        {24, 3, -1},
        {24, 3, int32_t(kLiveWidth * 3) + kExtraPitch},
        {0, 3, 0},  // the output's own depth
    };
    // Depths that need a 48-bit or 16-bit output, and a pitch shorter than a
    // row, are refused without taking the image: the next pull gets it, so
    // the count runs on without a gap.
    std::vector<uint8_t> scratch(size_t(kLiveWidth) * kLiveHeight * 8);
    ASSERT_NO_FATAL_FAILURE(pullCases(cases, numbers, [&] {
        for (const int32_t bits : {48, 16, 64, 12})
            EXPECT_EQ(Pharnox_PullImageV4(h_, scratch.data(), 0, bits, 0, nullptr), E_INVALIDARG) << bits;
        EXPECT_EQ(Pharnox_PullImageV4(h_, scratch.data(), 0, 24, int32_t(kLiveWidth * 3) - 1, nullptr),
                  E_INVALIDARG);
    }));
    Pharnox_Stop(h_);
    expectConsecutive(numbers);
    expectNoErrorEvents();
}

TEST_F(PullTest, Rgb32AtEachPitch)
{
    ASSERT_NO_FATAL_FAILURE(startWithoutDrops());
    std::vector<uint32_t> numbers;
    ASSERT_NO_FATAL_FAILURE(
        pullCases({{32, 4, 0}, {32, 4, -1}, {32, 4, int32_t(kLiveWidth * 4) + kExtraPitch}}, numbers, [] {}));
    Pharnox_Stop(h_);
    expectConsecutive(numbers);
    expectNoErrorEvents();
}

TEST_F(PullTest, Grey8AtEachPitch)
{
    ASSERT_NO_FATAL_FAILURE(startWithoutDrops());
    std::vector<uint32_t> numbers;
    ASSERT_NO_FATAL_FAILURE(
        pullCases({{8, 1, 0}, {8, 1, -1}, {8, 1, int32_t(kLiveWidth) + kExtraPitch}}, numbers, [] {}));
    Pharnox_Stop(h_);
    expectConsecutive(numbers);
    expectNoErrorEvents();
}

// A pull without a buffer tells the oldest image's size and leaves it
// queued; after stop every pull is refused.
TEST_F(PullTest, SizeQueryLeavesTheImageAndStopEndsPulling)
{
    ASSERT_NO_FATAL_FAILURE(startWithoutDrops());
    ASSERT_TRUE(events_.waitImages(0));
    PharnoxFrameInfoV4 peek{};
    ASSERT_EQ(Pharnox_PullImageV4(h_, nullptr, 0, 24, 0, &peek), S_OK);
    EXPECT_EQ(peek.width, kLiveWidth);
    EXPECT_EQ(peek.height, kLiveHeight);
    std::vector<uint8_t> buffer(size_t(kLiveWidth) * kLiveHeight * 3);
    uint32_t first = 0, second = 0;
    ASSERT_EQ(Pharnox_PullImageV4(h_, buffer.data(), 0, 24, 0, nullptr), S_OK);
    first = ImageView{buffer.data(), kLiveWidth, kLiveHeight, kLiveWidth * 3, 3}.counter();
    ASSERT_EQ(Pharnox_WaitImageV4(h_, 20000, buffer.data(), 0, 24, 0, nullptr), S_OK);
    second = ImageView{buffer.data(), kLiveWidth, kLiveHeight, kLiveWidth * 3, 3}.counter();
    EXPECT_EQ(second, first + 1);

    ASSERT_EQ(Pharnox_Stop(h_), S_OK);
    EXPECT_EQ(Pharnox_PullImageV4(h_, buffer.data(), 0, 24, 0, nullptr), E_UNEXPECTED);
    EXPECT_EQ(Pharnox_PullImageV4(h_, nullptr, 0, 24, 0, &peek), E_UNEXPECTED);
}

}  // namespace
}  // namespace pharnox_public
