// The samples of pulled and pushed images, through pharnox.h alone, on a
// colour and a mono USB camera and a mono network camera, all of which
// render the simulated scene and have samples deeper than 8 bits:
//
// - PHARNOX_OPTION_ZERO_PADDING moves raw samples of 9 to 15 bits to the top
//   of their 16 bits, in live raw images and in raw stills taken from the
//   stream, and leaves every processed image as it is, at each depth and in
//   each output format;
// - at 8-bit samples (PHARNOX_OPTION_BITDEPTH 0) an output format of 16-bit
//   samples carries the image of its 8-bit kind, each value in the low byte
//   of a sample: rgb48 that of rgb24, rgb64 that of rgb32, gray16 that of
//   gray8; pulled and pushed, over the whole frame and a region an odd
//   number of pixel pairs wide (also binned and turned by a quarter), with
//   the depth set before the start or while the camera captures.
//
// Images of two runs are compared apart from the frame counter the scene
// draws over the bottom rows of each image, which differs between frames,
// and the few rows above it that demosaic mixes with it (the columns along
// either side of a turned image).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "../hang_guard.h"
#include "listed_camera.h"
#include "pharnox.h"
#include "sim_camera.h"

// A namespace of its own: the program builds its sources as one unit.
namespace pharnox_public::output_samples {
namespace {

using Transport = ListedCamera::Transport;

// A full frame of the sanitised build on a loaded machine.
constexpr uint32_t kWaitMs = 20000;
// Each case's whole run.
constexpr std::chrono::seconds kCaseBound{500};
constexpr uint32_t kReferenceExposureUs = 10000;  // the USB scene as drawn
constexpr uint32_t kLiveResolution = 0xFFFFFFFFu;  // a still at the live resolution
// Rows left out at the bottom of a compared image.
constexpr uint32_t kCounterBand = kCounterRows + 4;

// PHARNOX_SIM of this program (tests/public/CMakeLists.txt).
const ListedCamera kCameras[] = {
    {"TAMRIKCV3", Transport::Usb, "PHARNOXAC"},
    {"TAMRIKMV3", Transport::Usb, "PHARNOXAM"},
    {"mono_net", Transport::Net, nullptr},
};

// Bytes of a pixel of each output format (PHARNOX_OPTION_RGB 0 to 5).
constexpr uint32_t kPixelBytes[] = {3, 6, 4, 1, 2, 8};

enum class Delivery { Pull, Push };

struct Rect {
    uint32_t x, y, width, height;
};

// An image with its rows side by side, without padding.
struct Image {
    uint32_t width = 0, height = 0, pixelBytes = 0;
    std::vector<uint8_t> bytes;
    bool turned = false;  // by a quarter: the counter band lies along a side

    size_t rowBytes() const { return size_t(width) * pixelBytes; }
    // Whether the byte at `i` lies outside the counter band (either side's
    // columns of a turned image).
    bool compared(size_t i) const
    {
        if (!turned)
            return i / rowBytes() + kCounterBand < height;
        const size_t x = i % rowBytes() / pixelBytes;
        return x >= kCounterBand && x + kCounterBand < width;
    }
};

// Push mode's receiver: the first image since the last reset, copied on the
// pipeline thread (the data is valid only during the call). It outlives the
// camera, whose callbacks may come until the stop.
class Pushed {
public:
    static void onFrame(const void* data, const PharnoxFrameInfoV4* info, int32_t still, void* ctx)
    {
        auto& self = *static_cast<Pushed*>(ctx);
        if (data == nullptr || info == nullptr || still != 0)
            return;
        const std::lock_guard<std::mutex> lock(self.mutex_);
        if (!self.image_.bytes.empty())
            return;
        Image& image = self.image_;
        image.width = info->width;
        image.height = info->height;
        image.pixelBytes = self.pixelBytes_;
        // Processed rows come padded to 4 bytes.
        const size_t pitch = (image.rowBytes() + 3) / 4 * 4;
        image.bytes.resize(image.rowBytes() * image.height);
        for (uint32_t y = 0; y < image.height; ++y)
            std::memcpy(image.bytes.data() + y * image.rowBytes(), static_cast<const uint8_t*>(data) + y * pitch,
                        image.rowBytes());
        self.came_.notify_all();
    }
    void reset(uint32_t pixelBytes)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        image_ = {};
        pixelBytes_ = pixelBytes;
    }
    Image wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        came_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return !image_.bytes.empty(); });
        return image_;
    }

private:
    std::mutex mutex_;  // guards the two below
    Image image_;
    uint32_t pixelBytes_ = 0;
    std::condition_variable came_;
};

class OutputSamples : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("PHARNOX_SIM"), nullptr) << "run through ctest, which sets PHARNOX_SIM";
        const ListedCamera& c = kCameras[GetParam()];
        h_ = openListedCamera(c, PHARNOX_GENTL_SIM_DIR);
        ASSERT_NE(h_, nullptr);
        mono_ = Pharnox_get_MonoMode(h_) == S_OK;
        ASSERT_GT(Pharnox_get_MaxBitDepth(h_), 8);
        ASSERT_EQ(Pharnox_put_AutoExpoEnable(h_, 0), S_OK);
        // The smallest resolution keeps the sanitised build quick.
        const HRESULT n = Pharnox_get_ResolutionNumber(h_);
        ASSERT_GT(n, 0);
        uint32_t smallest = 0;
        int32_t w = 0, h = 0;
        for (uint32_t i = 0; i < uint32_t(n); ++i) {
            int32_t rw = 0, rh = 0;
            ASSERT_EQ(Pharnox_get_Resolution(h_, i, &rw, &rh), S_OK);
            if (i == 0 || int64_t(rw) * rh < int64_t(w) * h)
                smallest = i, w = rw, h = rh;
        }
        ASSERT_EQ(Pharnox_put_eSize(h_, smallest), S_OK);
        full_ = {0, 0, uint32_t(w), uint32_t(h)};
        if (c.transport == Transport::Usb) {
            ASSERT_EQ(Pharnox_put_ExpoTime(h_, kReferenceExposureUs), S_OK);
        }
    }
    void TearDown() override
    {
        if (h_ != nullptr) {
            Pharnox_Stop(h_);
            Pharnox_Close(h_);
        }
    }

    void set(uint32_t option, int32_t value)
    {
        const HRESULT hr = Pharnox_put_Option(h_, option, value);
        EXPECT_TRUE(SUCCEEDED(hr)) << "option 0x" << std::hex << option << " = " << std::dec << value << ": 0x"
                                   << std::hex << uint32_t(hr);
    }
    // The region (the whole frame for full_), software binning and turn of
    // the images that follow.
    void setGeometry(const Rect& r, int32_t binning, int32_t rotate)
    {
        const bool whole = r.width == full_.width && r.height == full_.height;
        ASSERT_TRUE(SUCCEEDED(whole ? Pharnox_put_Roi(h_, 0, 0, 0, 0) : Pharnox_put_Roi(h_, r.x, r.y, r.width, r.height)));
        set(PHARNOX_OPTION_BINNING, binning);
        set(PHARNOX_OPTION_ROTATE, rotate);
        // A binned side is the side / factor, rounded down to an even number.
        const uint32_t w = r.width / uint32_t(binning) & ~1u, h = r.height / uint32_t(binning) & ~1u;
        turned_ = rotate % 180 != 0;
        imageWidth_ = turned_ ? h : w;
        imageHeight_ = turned_ ? w : h;
    }
    // A region an odd number of pixel pairs wide, across the middle of the
    // frame: patches over its upper rows, the ramp over its lower ones. Its
    // rows of 8-bit colour are padded, and so are they turned and binned by 2.
    Rect oddRegion() const
    {
        return {full_.width / 8 / 16 * 16 + 2, full_.height / 2 - 122, full_.width / 2 / 16 * 16 + 2, 244};
    }
    // The bits a raw sample has now.
    uint32_t rawBits()
    {
        uint32_t fourCC = 0, bits = 0;
        EXPECT_EQ(Pharnox_get_RawFormat(h_, &fourCC, &bits), S_OK);
        return bits;
    }

    HRESULT start(Delivery delivery, uint32_t pixelBytes)
    {
        if (delivery == Delivery::Pull)
            return Pharnox_StartPullModeWithCallback(h_, nullptr, nullptr);
        pushed_.reset(pixelBytes);
        return Pharnox_StartPushModeV4(h_, &Pushed::onFrame, &pushed_, nullptr, nullptr);
    }
    // The next image of the region, `pixelBytes` a pixel (`still`: the next
    // still, pulled); empty after a failure.
    Image next(Delivery delivery, uint32_t pixelBytes, bool still = false)
    {
        Image image;
        if (delivery == Delivery::Push) {
            image = pushed_.wait();
        } else {
            std::vector<uint8_t> buffer(size_t(imageWidth_) * imageHeight_ * pixelBytes);
            PharnoxFrameInfoV4 info{};
            const HRESULT hr = Pharnox_WaitImageV4(h_, kWaitMs, buffer.data(), still ? 1 : 0, 0, -1, &info);
            if (hr != S_OK) {
                ADD_FAILURE() << "no " << (still ? "still" : "image") << ", 0x" << std::hex << uint32_t(hr);
                return {};
            }
            image = {info.width, info.height, pixelBytes, std::move(buffer)};
        }
        image.turned = turned_;
        if (image.width != imageWidth_ || image.height != imageHeight_) {
            ADD_FAILURE() << (image.bytes.empty() ? "no image: " : "an image of ") << image.width << " x "
                          << image.height << " where " << imageWidth_ << " x " << imageHeight_ << " belongs";
            return {};
        }
        return image;
    }
    // One run: a start, the first image of `pixelBytes` a pixel (and a raw
    // still from the stream of `stillBytes` a sample, when not 0), a stop.
    Image capture(Delivery delivery, uint32_t pixelBytes, Image* still = nullptr, uint32_t stillBytes = 0)
    {
        if (start(delivery, pixelBytes) != S_OK) {
            ADD_FAILURE() << "start";
            return {};
        }
        Image image = next(delivery, pixelBytes);
        if (still != nullptr) {
            EXPECT_EQ(Pharnox_SnapR(h_, kLiveResolution, 1), S_OK);
            *still = next(delivery, stillBytes, true);
        }
        EXPECT_EQ(Pharnox_Stop(h_), S_OK);
        return image;
    }

    HPharnox h_ = nullptr;
    bool mono_ = false;
    Rect full_{};
    uint32_t imageWidth_ = 0, imageHeight_ = 0;  // of the images setGeometry asked for
    bool turned_ = false;
    Pushed pushed_;
};

// The images of two runs are the same above the counter band.
void expectSameImage(const Image& a, const Image& b, const std::string& what)
{
    ASSERT_FALSE(a.bytes.empty() || b.bytes.empty()) << what;
    ASSERT_EQ(a.bytes.size(), b.bytes.size()) << what;
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < a.bytes.size(); ++i) {
        if (a.compared(i) && a.bytes[i] != b.bytes[i] && differing++ == 0)
            first = i;
    }
    EXPECT_EQ(differing, 0u) << what << ": " << differing << " bytes differ, the first in row "
                             << first / a.rowBytes() << " (" << int(a.bytes[first]) << " and " << int(b.bytes[first])
                             << ")";
}

// `aligned` holds raw samples of `bits` bits shifted to the top of their
// 16 bits (every sample, the counter band's too), `plain` the same samples
// unshifted; 8- and 16-bit samples are left as they are.
void expectAligned(const Image& plain, const Image& aligned, uint32_t bits, const std::string& what)
{
    ASSERT_FALSE(plain.bytes.empty() || aligned.bytes.empty()) << what;
    if (bits <= 8 || bits >= 16) {
        expectSameImage(plain, aligned, what);
        return;
    }
    const uint32_t shift = 16 - bits;
    ASSERT_EQ(aligned.pixelBytes, 2u);
    auto sample = [](const Image& image, size_t i) { return uint32_t(image.bytes[2 * i] | image.bytes[2 * i + 1] << 8); };
    size_t unaligned = 0, differing = 0, deep = 0;
    for (size_t i = 0; i < aligned.bytes.size() / 2; ++i) {
        const uint32_t v = sample(aligned, i);
        unaligned += (v & ((1u << shift) - 1)) != 0;
        deep += (v >> 8) != 0;
        if (plain.compared(2 * i))
            differing += v != sample(plain, i) << shift;
    }
    EXPECT_EQ(unaligned, 0u) << what << ": samples with their low " << shift << " bits set";
    EXPECT_EQ(differing, 0u) << what << ": samples that are not those of the unpadded image shifted by " << shift;
    EXPECT_GT(deep, 0u) << what << ": no sample above 8 bits";
}

// Processed images in every output format the camera offers, at 8 bits and
// at its deepest samples, are the same with zero padding on and off; raw
// images and a raw still from the stream at the deepest samples come
// shifted to the top of their 16 bits with it on.
TEST_P(OutputSamples, ZeroPaddingShiftsRawSamplesAndLeavesProcessedImages)
{
    const pharnox::test::HangGuard guard(kCaseBound, "the zero padding rows");
    ASSERT_NO_FATAL_FAILURE(setGeometry(full_, 1, 0));
    std::vector<int32_t> formats = {0, 1, 2, 5};
    if (mono_)
        formats.insert(formats.end(), {3, 4});
    for (const int32_t depth : {0, 1}) {
        set(PHARNOX_OPTION_BITDEPTH, depth);
        const uint32_t bits = rawBits();
        const uint32_t rawBytes = bits > 8 ? 2 : 1;
        set(PHARNOX_OPTION_RAW, 0);
        for (const int32_t format : formats) {
            const std::string what = std::to_string(bits) + " bits, format " + std::to_string(format);
            SCOPED_TRACE(what);
            set(PHARNOX_OPTION_RGB, format);
            Image stills[2];
            Image images[2];
            for (const int32_t padding : {0, 1}) {
                set(PHARNOX_OPTION_ZERO_PADDING, padding);
                // One raw still at each depth, in one of the formats.
                const bool snap = format == 0;
                images[padding] = capture(Delivery::Pull, kPixelBytes[format], snap ? &stills[padding] : nullptr,
                                          rawBytes);
            }
            expectSameImage(images[0], images[1], "processed, zero padding off and on");
            if (format == 0)
                expectAligned(stills[0], stills[1], bits, "raw still from the stream");
        }
        set(PHARNOX_OPTION_RAW, 1);
        Image raw[2];
        for (const int32_t padding : {0, 1}) {
            set(PHARNOX_OPTION_ZERO_PADDING, padding);
            raw[padding] = capture(Delivery::Pull, rawBytes);
        }
        expectAligned(raw[0], raw[1], bits, std::to_string(bits) + " bits, raw");
    }
    set(PHARNOX_OPTION_RAW, 0);
    set(PHARNOX_OPTION_ZERO_PADDING, 0);
}

// A 16-bit output format and the 8-bit one it is compared with.
struct FormatPair {
    int32_t wide, narrow;
    bool monoOnly;
};
constexpr FormatPair kFormatPairs[] = {{1, 0, false}, {5, 2, false}, {4, 3, true}};

// How an image at 8-bit samples in a 16-bit format is taken.
struct WideRun {
    const char* name;
    bool region;      // the odd region, else the whole frame
    Delivery delivery;
    bool whileCapturing;  // the depth drops to 8 bits while capturing, else before the start
    int32_t binning;      // PHARNOX_OPTION_BINNING
    int32_t rotate;       // PHARNOX_OPTION_ROTATE
};
constexpr WideRun kWideRuns[] = {
    {"whole frame, pull, depth before the start", false, Delivery::Pull, false, 1, 0},
    {"whole frame, push, depth while capturing", false, Delivery::Push, true, 1, 0},
    {"odd region, push, depth before the start", true, Delivery::Push, false, 1, 0},
    {"odd region, pull, depth while capturing", true, Delivery::Pull, true, 1, 0},
    {"odd region binned by 2 and turned by 90, pull", true, Delivery::Pull, false, 2, 90},
};

// At 8-bit samples rgb48, rgb64 and gray16 (mono) images are those of rgb24,
// rgb32 and gray8, each sample's value in its low byte.
TEST_P(OutputSamples, SixteenBitFormatsAtEightBitSamplesCarryTheEightBitImage)
{
    const pharnox::test::HangGuard guard(kCaseBound, "the 16-bit formats at 8-bit samples");
    for (const FormatPair& pair : kFormatPairs) {
        if (pair.monoOnly && !mono_)
            continue;
        for (const WideRun& run : kWideRuns) {
            SCOPED_TRACE(std::string("format ") + std::to_string(pair.wide) + ", " + run.name);
            ASSERT_NO_FATAL_FAILURE(setGeometry(run.region ? oddRegion() : full_, run.binning, run.rotate));
            set(PHARNOX_OPTION_BITDEPTH, 0);
            set(PHARNOX_OPTION_RGB, pair.narrow);
            const Image narrow = capture(Delivery::Pull, kPixelBytes[pair.narrow]);
            set(PHARNOX_OPTION_RGB, pair.wide);
            set(PHARNOX_OPTION_BITDEPTH, run.whileCapturing ? 1 : 0);
            const uint32_t bytes = kPixelBytes[pair.wide];
            ASSERT_EQ(start(run.delivery, bytes), S_OK);
            if (run.whileCapturing) {
                ASSERT_FALSE(next(run.delivery, bytes).bytes.empty()) << "an image at the deepest samples";
                set(PHARNOX_OPTION_BITDEPTH, 0);
                if (run.delivery == Delivery::Push)
                    pushed_.reset(bytes);
            }
            const Image wide = next(run.delivery, bytes);
            EXPECT_EQ(Pharnox_Stop(h_), S_OK);
            ASSERT_FALSE(wide.bytes.empty() || narrow.bytes.empty());
            ASSERT_EQ(wide.bytes.size(), 2 * narrow.bytes.size());
            size_t highSet = 0, differing = 0, first = 0;
            for (size_t i = 0; i < narrow.bytes.size(); ++i) {
                highSet += wide.bytes[2 * i + 1] != 0;
                if (narrow.compared(i) && wide.bytes[2 * i] != narrow.bytes[i] && differing++ == 0)
                    first = i;
            }
            EXPECT_EQ(highSet, 0u) << "samples above 8 bits, of " << narrow.bytes.size();
            EXPECT_EQ(differing, 0u) << "samples that differ from the 8-bit format's, the first in row "
                                     << first / narrow.rowBytes() << " at byte " << first % narrow.rowBytes()
                                     << ": " << int(wide.bytes[2 * first]) << " for " << int(narrow.bytes[first]);
        }
    }
    set(PHARNOX_OPTION_RGB, 0);
    ASSERT_NO_FATAL_FAILURE(setGeometry(full_, 1, 0));
}

INSTANTIATE_TEST_SUITE_P(Cameras, OutputSamples, ::testing::Range(0, int(std::size(kCameras))),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(kCameras[info.param].label); });

}  // namespace
}  // namespace pharnox_public::output_samples
