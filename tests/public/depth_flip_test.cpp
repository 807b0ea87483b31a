// A bit-depth change while a simulated USB camera captures, through the
// public header alone: with a region set (a small one, one whose width is
// an odd number of pixel pairs, one binned in the library, one a window
// step short of the whole frame) or none, in pull and in push mode, frames
// of the region's size and the new depth come after each change, from 8
// bits to the camera's deepest samples and back. The camera sets its
// sensor's mode up again for the new depth, which on some models programs
// the whole frame; the boards check every write the library sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "pharnox.h"
#include "sim_camera.h"
#include "usb_models_fixture.h"

namespace pharnox_public {
namespace {

// The simulator draws the scene at its reference brightness at 10 ms.
constexpr uint32_t kExposureUs = 10000;
// Frames looked at after each change: the first could be a lucky one.
constexpr int kFramesEach = 2;
// A byte no sample of an 8-bit frame leaves behind it in the buffer.
constexpr uint8_t kUntouched = 0xA5;

// A camera of this program's PHARNOX_SIM list (tests/public/CMakeLists.txt),
// streamed at a resolution that keeps frames small. TAMRIKMV3's third and
// VESDORMV4's second resolution are the sensor binned 3 x 3 and 2 x 2.
struct FlipModel {
    const char* model;        // the PHARNOX_SIM name
    const char* displayName;  // its descriptor's name, to find it by
    uint32_t resolution;
    uint32_t rowStep;         // the rows of its window's grid there
};
constexpr FlipModel kModels[] = {
    {"TAMZELMV2", "PHARNOXBM", 0, 2},
    {"VESDORMV4", "PHARNOXCM", 2, 4},
    {"TAMRIKMV3", "PHARNOXAM", 3, 4},
    {"PELSOTMV4", "PHARNOXFM", 0, 4},
};

enum class Region { Small, OddWidth, Binned, StepShort, Whole };
enum class Delivery { Pull, Push };

// What one frame showed.
struct Seen {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bits = 0;          // the depth its samples carry, 0 when they fit none
    std::string fault;          // what was wrong with it, if anything
};

// The depth a raw frame of width x height samples in `written` bytes shows:
// one byte a sample up to 8 bits (nothing written past them), one word of
// at most `deepBits` bits above, with the scene's bright parts above 8 bits.
uint32_t depthOf(const uint8_t* data, size_t written, uint32_t width, uint32_t height, uint32_t deepBits)
{
    const size_t samples = size_t(width) * height;
    if (written == samples)
        return 8;
    if (written != 2 * samples)
        return 0;
    uint32_t most = 0;
    for (size_t i = 0; i < samples; ++i) {
        const uint32_t v = uint32_t(data[2 * i] | data[2 * i + 1] << 8);
        if (v >> deepBits != 0)
            return 0;
        most = std::max(most, v);
    }
    return most > 255 ? deepBits : 0;
}

// The bytes a pull wrote into a buffer of twice the samples filled with
// kUntouched: all of it, or the first half for one byte a sample.
size_t writtenBytes(const std::vector<uint8_t>& buffer)
{
    const size_t half = buffer.size() / 2;
    for (size_t i = half; i < buffer.size(); ++i) {
        if (buffer[i] != kUntouched)
            return buffer.size();
    }
    return half;
}

// Push mode's receiver: the frames of the run since the last reset, taken
// on the pipeline thread (the data is valid only during the call). It
// outlives the camera, whose callbacks may come until the close.
class PushFrames {
public:
    // The camera's deepest samples, set before the start.
    void setDeepBits(uint32_t bits) { deepBits_ = bits; }

    static void callback(const void* data, const BITMAPINFOHEADER* header, int32_t, void* ctx)
    {
        static_cast<PushFrames*>(ctx)->add(static_cast<const uint8_t*>(data), header);
    }
    void reset()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        seen_.clear();
    }
    // The first `count` frames since the reset, fewer when they did not
    // come within `bound`.
    std::vector<Seen> wait(size_t count, std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.wait_for(lock, bound, [&] { return seen_.size() >= count; });
        return {seen_.begin(), seen_.begin() + std::min(count, seen_.size())};
    }

private:
    void add(const uint8_t* data, const BITMAPINFOHEADER* header)
    {
        Seen s;
        if (data == nullptr || header == nullptr) {
            s.fault = "a callback without an image (capture failed)";
        } else {
            s.width = uint32_t(header->biWidth);
            s.height = uint32_t(header->biHeight);
            const size_t samples = size_t(s.width) * s.height;
            const uint32_t bytesPerSample = header->biBitCount > 8 ? 2 : 1;
            if (header->biSizeImage != samples * bytesPerSample)
                s.fault = "header size " + std::to_string(header->biSizeImage);
            else
                s.bits = depthOf(data, header->biSizeImage, s.width, s.height, deepBits_);
            if (s.bits != 0 && s.bits != header->biBitCount)
                s.fault = "samples of " + std::to_string(s.bits) + " bits under a header of " +
                          std::to_string(header->biBitCount);
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            seen_.push_back(s);
        }
        arrived_.notify_all();
    }

    uint32_t deepBits_ = 16;
    std::mutex mutex_;  // guards seen_
    std::condition_variable arrived_;
    std::vector<Seen> seen_;
};

class DepthFlip : public UsbModelsTest,
                  public ::testing::WithParamInterface<std::tuple<int, Region, Delivery>> {
protected:
    const PharnoxDeviceV2* find(const FlipModel& m)
    {
        all_ = devices();
        for (const PharnoxDeviceV2& d : all_) {
            if (d.model != nullptr && std::string(d.model->name) == m.displayName)
                return &d;
        }
        return nullptr;
    }

    std::vector<PharnoxDeviceV2> all_;
};

TEST_P(DepthFlip, FramesOfTheRegionComeAtTheNewDepthAfterEachChange)
{
    const int index = std::get<0>(GetParam());
    const Region region = std::get<1>(GetParam());
    const Delivery delivery = std::get<2>(GetParam());
    const FlipModel& m = kModels[index];
    const PharnoxDeviceV2* device = find(m);
    ASSERT_NE(device, nullptr) << m.model << " among " << all_.size() << " cameras";
    const PharnoxResolution full = device->model->res[m.resolution];

    // The region asked for and the frame the library delivers from it.
    uint32_t x = 0, y = 0, w = 0, h = 0;
    uint32_t frameW = full.width, frameH = full.height;
    switch (region) {
    case Region::Small:
    case Region::Binned:
        x = 100, y = 200, w = 800, h = 600;
        break;
    case Region::OddWidth:
        // Regions take even numbers only: 401 pixel pairs, on no model's
        // window grid, in rows of no multiple of 4 bytes.
        x = 102, y = 200, w = 802, h = 600;
        break;
    case Region::StepShort:
        w = full.width, h = full.height - m.rowStep;
        break;
    case Region::Whole:
        break;
    }
    if (w != 0)
        frameW = w, frameH = h;
    if (region == Region::Binned)
        frameW /= 2, frameH /= 2;

    PushFrames pushed;
    const OpenCamera camera = open(*device, m.resolution);
    ASSERT_NE(camera, nullptr);
    const auto cam = static_cast<HPharnox>(camera.get());
    const uint32_t deepBits = uint32_t(Pharnox_get_MaxBitDepth(cam));
    ASSERT_GT(deepBits, 8u);
    ASSERT_EQ(Pharnox_put_Option(cam, kRawOption, 1), S_OK);
    ASSERT_EQ(Pharnox_put_ExpoTime(cam, kExposureUs), S_OK);
    ASSERT_TRUE(SUCCEEDED(Pharnox_put_Option(cam, PHARNOX_OPTION_BITDEPTH, 0)));
    if (region == Region::Binned) {
        ASSERT_TRUE(SUCCEEDED(Pharnox_put_Option(cam, PHARNOX_OPTION_BINNING, 2)));
    }
    ASSERT_TRUE(SUCCEEDED(Pharnox_put_Roi(cam, x, y, w, h)));

    pushed.setDeepBits(deepBits);
    if (delivery == Delivery::Pull) {
        ASSERT_EQ(Pharnox_StartPullModeWithCallback(cam, nullptr, nullptr), S_OK);
    } else {
        ASSERT_EQ(Pharnox_StartPushMode(cam, &PushFrames::callback, &pushed), S_OK);
    }

    std::vector<uint8_t> buffer(size_t(frameW) * frameH * 2);
    // The next frames, each of frameW x frameH samples of `bits` bits, within
    // the bound a sanitised build on a busy machine needs; false when not.
    auto expectFrames = [&](uint32_t bits) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        std::vector<Seen> seen;
        if (delivery == Delivery::Push) {
            seen = pushed.wait(kFramesEach, std::chrono::milliseconds(kWaitMs));
        } else {
            for (int i = 0; i < kFramesEach; ++i) {
                std::memset(buffer.data(), kUntouched, buffer.size());
                PharnoxFrameInfoV4 info{};
                const HRESULT hr = Pharnox_WaitImageV4(cam, kWaitMs, buffer.data(), 0, 0, -1, &info);
                if (hr != S_OK) {
                    ADD_FAILURE() << "no frame in " << kWaitMs << " ms, 0x" << std::hex << uint32_t(hr);
                    break;
                }
                Seen s{info.width, info.height, 0, {}};
                if (s.width == frameW && s.height == frameH)
                    s.bits = depthOf(buffer.data(), writtenBytes(buffer), s.width, s.height, deepBits);
                seen.push_back(s);
            }
        }
        EXPECT_EQ(seen.size(), size_t(kFramesEach)) << "frames within " << kWaitMs << " ms";
        for (const Seen& s : seen) {
            EXPECT_EQ(s.fault, "");
            EXPECT_EQ(s.width, frameW);
            EXPECT_EQ(s.height, frameH);
            EXPECT_EQ(s.bits, bits);
        }
        // Every check before this one ends the case when it fails.
        return !::testing::Test::HasFailure();
    };

    ASSERT_TRUE(expectFrames(8));
    for (const int32_t deep : {1, 0}) {
        ASSERT_EQ(Pharnox_put_Option(cam, PHARNOX_OPTION_BITDEPTH, deep), S_OK);
        // The change joined the pipeline thread: what comes now is the new run's.
        pushed.reset();
        ASSERT_TRUE(expectFrames(deep != 0 ? deepBits : 8)) << "after the change to " << (deep != 0 ? "deep" : "8-bit")
                                                            << " samples";
    }
    EXPECT_EQ(Pharnox_Stop(cam), S_OK);
}

const char* regionName(Region r)
{
    switch (r) {
    case Region::Small: return "Region";
    case Region::OddWidth: return "OddWidth";
    case Region::Binned: return "BinnedRegion";
    case Region::StepShort: return "OneStepShort";
    case Region::Whole: return "WholeSensor";
    }
    return "?";
}

INSTANTIATE_TEST_SUITE_P(
    UsbModels, DepthFlip,
    ::testing::Combine(::testing::Range(0, int(std::size(kModels))),
                       ::testing::Values(Region::Small, Region::OddWidth, Region::Binned, Region::StepShort,
                                         Region::Whole),
                       ::testing::Values(Delivery::Pull, Delivery::Push)),
    [](const ::testing::TestParamInfo<DepthFlip::ParamType>& info) {
        return std::string(kModels[std::get<0>(info.param)].model) + "_" + regionName(std::get<1>(info.param)) +
               "_" + (std::get<2>(info.param) == Delivery::Pull ? "Pull" : "Push");
    });

}  // namespace
}  // namespace pharnox_public
