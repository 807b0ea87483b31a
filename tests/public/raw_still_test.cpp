// Still images in raw and in processed output, through pharnox.h alone, on
// USB, network, GenTL and PCIe cameras.
//
// A snap (Pharnox_Snap or Pharnox_SnapR) with and without a region, in pull
// and in push mode, brings its still within a bound, at the size its frame
// information or bitmap header says, and live frames go on after it.
//
// The bitmap header a version-1 data callback is handed with a raw still
// describes the raw buffer: the format's bits per sample, its FourCC, and
// bytes per sample x width x height, which the callback reads whole (the
// address sanitizer's build finds a header larger than its buffer). A raw
// still at the live resolution comes as the live frames do, binned by
// PHARNOX_OPTION_BINNING; one at another still resolution is that
// resolution's whole frame, unbinned. Raw samples are never turned.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "../hang_guard.h"
#include "listed_camera.h"
#include "pharnox.h"

namespace pharnox_public {
namespace {

using Transport = ListedCamera::Transport;

// A still or a frame on a loaded machine, with the sanitizer's build.
constexpr uint32_t kWaitMs = 10000;
// Each case's whole run.
constexpr std::chrono::seconds kCaseBound{400};

struct Rect {
    uint32_t x, y, width, height;
};

struct CameraCase {
    ListedCamera camera;
    uint32_t resolution;  // the live resolution the rows stream at, the camera's smallest
    Rect region;          // a small region inside it
    int32_t otherStill;   // another still resolution, -1 when the camera has none
};

// PHARNOX_SIM for this program (tests/public/CMakeLists.txt).
const CameraCase kCameras[] = {
    {{"TAMZELMV2", Transport::Usb, "PHARNOXBM"}, 0, {64, 48, 128, 96}, -1},
    {{"TAMRIKCV3", Transport::Usb, "PHARNOXAC"}, 3, {64, 48, 128, 96}, 2},
    {{"PELSOTMV4", Transport::Usb, "PHARNOXFM"}, 0, {64, 48, 128, 96}, -1},
    {{"SMALLCAM_gentl", Transport::Gentl, nullptr}, 0, {16, 8, 32, 24}, -1},
    {{"SMALLCAM_pcie", Transport::Pcie, nullptr}, 0, {16, 8, 32, 24}, -1},
    {{"colour_net", Transport::Net, nullptr}, 0, {64, 48, 128, 96}, -1},
};

// What a version-1 data callback was handed, and what the pull-mode event
// callback was told. One for the handle's life: an event callback stays
// with the handle after its capture (a region set while stopped is
// announced to it).
struct Deliveries {
    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by mutex.
    uint32_t live = 0, stills = 0, ends = 0;
    BITMAPINFOHEADER liveHeader{}, stillHeader{};
    std::vector<uint32_t> events;
    std::atomic<uint32_t> checksum{0};

    // Forgets the last capture's deliveries.
    void reset()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        live = stills = ends = 0;
        liveHeader = stillHeader = BITMAPINFOHEADER{};
        events.clear();
    }

    static void onData(const void* data, const BITMAPINFOHEADER* header, int32_t snap, void* ctx)
    {
        auto* self = static_cast<Deliveries*>(ctx);
        if (data == nullptr || header == nullptr) {
            // Capture ended on a failure.
            const std::lock_guard<std::mutex> lock(self->mutex);
            ++self->ends;
            self->changed.notify_all();
            return;
        }
        if (snap != 0) {
            // Every byte the header speaks of is read.
            const auto* bytes = static_cast<const uint8_t*>(data);
            uint32_t sum = 0;
            for (uint32_t i = 0; i < header->biSizeImage; ++i)
                sum += bytes[i];
            self->checksum += sum;
        }
        const std::lock_guard<std::mutex> lock(self->mutex);
        (snap != 0 ? self->stillHeader : self->liveHeader) = *header;
        ++(snap != 0 ? self->stills : self->live);
        self->changed.notify_all();
    }
    static void onEvent(uint32_t code, void* ctx)
    {
        auto* self = static_cast<Deliveries*>(ctx);
        const std::lock_guard<std::mutex> lock(self->mutex);
        self->events.push_back(code);
        self->changed.notify_all();
    }

    // Waits for pred (called under the lock) up to the bound.
    template <typename Pred> bool waitFor(Pred pred)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return pred(); });
    }
    // Runs read under the lock.
    template <typename Read> void inspect(Read read)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        read();
    }
    bool errorEvent()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        for (const uint32_t e : events)
            if (e == PHARNOX_EVENT_ERROR || e == PHARNOX_EVENT_DISCONNECTED)
                return true;
        return false;
    }
};

// The camera's raw format as Pharnox_get_RawFormat() names it.
struct RawFormat {
    uint32_t fourCC = 0, bits = 0;
    uint32_t bytesPerSample() const { return bits > 8 ? 2 : 1; }
};

// Size of one dimension binned by f in the library: whole 2 x 2 cells.
uint32_t binned(uint32_t n, uint32_t f)
{
    return f > 1 ? 2 * (n / (2 * f)) : n;
}

// A header that describes a raw image of width x height samples, or a
// processed one.
void expectDescribes(const BITMAPINFOHEADER& h, bool raw, uint32_t width, uint32_t height, const RawFormat& format)
{
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, int32_t(width));
    EXPECT_EQ(h.biHeight, int32_t(height));
    if (raw) {
        EXPECT_EQ(h.biBitCount, format.bits) << "bits per sample of the raw format";
        EXPECT_EQ(h.biCompression, format.fourCC) << "the raw format's FourCC";
        EXPECT_EQ(h.biSizeImage, format.bytesPerSample() * width * height) << "bytes of the raw buffer";
    } else {
        EXPECT_EQ(h.biCompression, 0u);
        EXPECT_EQ(h.biSizeImage, (width * h.biBitCount + 31) / 32 * 4 * height) << "rows padded to 4 bytes";
    }
}

class StillCase : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        const CameraCase& c = kCameras[GetParam()];
        h_ = openListedCamera(c.camera, PHARNOX_GENTL_SIM_DIR);
        ASSERT_NE(h_, nullptr);
        ASSERT_TRUE(SUCCEEDED(Pharnox_put_eSize(h_, c.resolution)));
        int32_t w = 0, h = 0;
        ASSERT_EQ(Pharnox_get_Size(h_, &w, &h), S_OK);
        live_ = {0, 0, uint32_t(w), uint32_t(h)};
        buffer_.resize(size_t(live_.width) * live_.height * 8);
    }
    void TearDown() override
    {
        if (h_ != nullptr) {
            Pharnox_Stop(h_);
            Pharnox_Close(h_);
        }
    }

    RawFormat rawFormat()
    {
        RawFormat f;
        EXPECT_EQ(Pharnox_get_RawFormat(h_, &f.fourCC, &f.bits), S_OK);
        return f;
    }
    // Sets the options the rows vary (the camera may keep them from an
    // earlier case of the program's whole run).
    void setOptions(int32_t raw, int32_t binning, int32_t deepest, int32_t rotate)
    {
        ASSERT_TRUE(SUCCEEDED(Pharnox_put_Option(h_, PHARNOX_OPTION_RAW, raw)));
        ASSERT_TRUE(SUCCEEDED(Pharnox_put_Option(h_, PHARNOX_OPTION_BINNING, binning)));
        ASSERT_TRUE(SUCCEEDED(Pharnox_put_Option(h_, PHARNOX_OPTION_BITDEPTH, deepest)));
        ASSERT_TRUE(SUCCEEDED(Pharnox_put_Option(h_, PHARNOX_OPTION_ROTATE, rotate)));
    }

    // Stops the row's capture however the row ends.
    struct StopAtEnd {
        HPharnox h;
        ~StopAtEnd() { Pharnox_Stop(h); }
    };

    Deliveries d_;  // outlives the handle
    HPharnox h_ = nullptr;
    Rect live_{};
    std::vector<uint8_t> buffer_;
};

struct OutputCase {
    const char* name;
    int32_t raw;  // PHARNOX_OPTION_RAW
};
constexpr OutputCase kOutputs[] = {{"raw output", 1}, {"processed output", 0}};
constexpr bool kRegionOrNot[] = {true, false};
struct SnapCase {
    const char* name;
    bool raw;  // Pharnox_SnapR
};
constexpr SnapCase kSnaps[] = {{"Snap", false}, {"SnapR", true}};
constexpr bool kPushOrPull[] = {false, true};

class RawStill : public StillCase {
protected:
    // One row, with the output and region set: a live frame, the snap, the
    // still of the region's size within the bound, and live frames after it.
    void stillRow(const Rect& r, bool rawOutput, const SnapCase& snap, bool push, const RawFormat& format)
    {
        const uint32_t resolution = kCameras[GetParam()].resolution;
        Deliveries& d = d_;
        d.reset();
        ASSERT_EQ(push ? Pharnox_StartPushMode(h_, &Deliveries::onData, &d)
                       : Pharnox_StartPullModeWithCallback(h_, &Deliveries::onEvent, &d),
                  S_OK);
        const StopAtEnd stop{h_};
        PharnoxFrameInfoV4 info{};
        if (push)
            ASSERT_TRUE(d.waitFor([&] { return d.live > 0; })) << "no live frame";
        else
            ASSERT_EQ(Pharnox_WaitImageV4(h_, kWaitMs, buffer_.data(), 0, 0, -1, &info), S_OK);

        const HRESULT hr = snap.raw ? Pharnox_SnapR(h_, resolution, 1) : Pharnox_Snap(h_, resolution);
        ASSERT_EQ(hr, S_OK) << std::hex << hr;
        if (push) {
            uint32_t liveAtStill = 0;
            ASSERT_TRUE(d.waitFor([&] {
                liveAtStill = d.live;
                return d.stills > 0 || d.ends > 0;
            })) << "no still";
            d.inspect([&] {
                ASSERT_EQ(d.stills, 1u) << "capture ended instead";
                expectDescribes(d.stillHeader, rawOutput || snap.raw, r.width, r.height, format);
            });
            EXPECT_TRUE(d.waitFor([&] { return d.live >= liveAtStill + 2 || d.ends > 0; }));
            d.inspect([&] {
                EXPECT_EQ(d.ends, 0u) << "capture ended after the still";
                EXPECT_EQ(d.liveHeader.biWidth, int32_t(r.width));
                EXPECT_EQ(d.liveHeader.biHeight, int32_t(r.height));
            });
            return;
        }
        info = {};
        const HRESULT still = Pharnox_WaitImageV4(h_, kWaitMs, buffer_.data(), 1, 0, -1, &info);
        ASSERT_EQ(still, S_OK) << "the still, 0x" << std::hex << still;
        EXPECT_NE(info.flag & PHARNOX_FRAMEINFO_FLAG_STILL, 0u);
        EXPECT_EQ(info.width, r.width);
        EXPECT_EQ(info.height, r.height);
        for (int i = 0; i < 2; ++i) {
            info = {};
            const HRESULT next = Pharnox_WaitImageV4(h_, kWaitMs, buffer_.data(), 0, 0, -1, &info);
            ASSERT_EQ(next, S_OK) << "a live frame after the still, 0x" << std::hex << next;
            EXPECT_EQ(info.width, r.width);
            EXPECT_EQ(info.height, r.height);
        }
        EXPECT_FALSE(d.errorEvent());
    }
};

// {raw, processed} output x {region, whole sensor} x {Snap, SnapR} x {pull,
// push}: the still comes within the bound at its size, and live frames of
// the live size follow it.
TEST_P(RawStill, ComesWithItsSizeAndLiveFramesFollow)
{
    const pharnox::test::HangGuard guard(kCaseBound, "the raw still rows");
    const CameraCase& c = kCameras[GetParam()];
    for (const OutputCase& output : kOutputs) {
        ASSERT_NO_FATAL_FAILURE(setOptions(output.raw, 1, 0, 0));
        const RawFormat format = rawFormat();
        for (const bool withRegion : kRegionOrNot) {
            const Rect r = withRegion ? c.region : live_;
            ASSERT_TRUE(SUCCEEDED(withRegion ? Pharnox_put_Roi(h_, r.x, r.y, r.width, r.height)
                                             : Pharnox_put_Roi(h_, 0, 0, 0, 0)));
            for (const SnapCase& snap : kSnaps) {
                for (const bool push : kPushOrPull) {
                    SCOPED_TRACE(std::string(c.camera.label) + ", " + output.name + ", " +
                                 (withRegion ? "region" : "whole sensor") + ", " + snap.name + ", " +
                                 (push ? "push" : "pull"));
                    stillRow(r, output.raw != 0, snap, push, format);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachTransport, RawStill, ::testing::Range(0, int(std::size(kCameras))),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(kCameras[info.param].camera.label);
                         });

// A raw still from Pharnox_SnapR, handed to a version-1 data callback: at
// the live resolution (from the stream), binned, at the deepest format,
// turned, and at another still resolution where the camera has one.
struct HeaderRow {
    const char* name;
    int32_t raw;         // PHARNOX_OPTION_RAW
    bool otherStill;     // at the camera's other still resolution
    int32_t binning;     // PHARNOX_OPTION_BINNING
    bool deepest;        // PHARNOX_OPTION_BITDEPTH 1
    int32_t rotate;      // PHARNOX_OPTION_ROTATE
};
constexpr HeaderRow kHeaderRows[] = {
    {"from the stream", 0, false, 1, false, 0},
    {"from the stream, binned by 2", 0, false, 2, false, 0},
    {"from the stream in raw output, binned by 3", 1, false, 3, false, 0},
    {"from the stream at the deepest format", 0, false, 1, true, 0},
    {"from the stream in raw output, turned by 90", 1, false, 1, false, 90},
    {"at another resolution", 0, true, 1, false, 0},
    {"at another resolution, binned by 2", 0, true, 2, false, 0},
    {"at another resolution in raw output, binned by 3 and turned by 90", 1, true, 3, false, 90},
};

class RawStillHeader : public StillCase {
protected:
    // One row: a live frame, then a raw still from Pharnox_SnapR at
    // resolution, whose header must describe a width x height raw image.
    void headerRow(const HeaderRow& row, uint32_t resolution, uint32_t width, uint32_t height)
    {
        ASSERT_NO_FATAL_FAILURE(setOptions(row.raw, row.binning, row.deepest ? 1 : 0, row.rotate));
        const RawFormat format = rawFormat();
        ASSERT_EQ(format.bits > 8, row.deepest);
        Deliveries& d = d_;
        d.reset();
        ASSERT_EQ(Pharnox_StartPushMode(h_, &Deliveries::onData, &d), S_OK);
        const StopAtEnd stop{h_};
        ASSERT_TRUE(d.waitFor([&] { return d.live > 0; })) << "no live frame";
        ASSERT_EQ(Pharnox_SnapR(h_, resolution, 1), S_OK);
        ASSERT_TRUE(d.waitFor([&] { return d.stills > 0 || d.ends > 0; })) << "no still";
        d.inspect([&] {
            ASSERT_EQ(d.stills, 1u) << "capture ended instead";
            expectDescribes(d.stillHeader, true, width, height, format);
            // In raw output a still from the stream is one of the live frames.
            if (row.raw != 0 && !row.otherStill)
                expectDescribes(d.liveHeader, true, width, height, format);
        });
    }
};

TEST_P(RawStillHeader, DescribesTheRawBuffer)
{
    const pharnox::test::HangGuard guard(kCaseBound, "the raw still header rows");
    const CameraCase& c = kCameras[GetParam()];
    for (const HeaderRow& row : kHeaderRows) {
        if (row.otherStill && c.otherStill < 0)
            continue;
        SCOPED_TRACE(std::string(c.camera.label) + ", " + row.name);
        if (row.otherStill) {
            int32_t w = 0, h = 0;
            ASSERT_EQ(Pharnox_get_StillResolution(h_, uint32_t(c.otherStill), &w, &h), S_OK);
            headerRow(row, uint32_t(c.otherStill), uint32_t(w), uint32_t(h));
        } else {
            const uint32_t factor = uint32_t(row.binning);
            headerRow(row, c.resolution, binned(live_.width, factor), binned(live_.height, factor));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachTransport, RawStillHeader, ::testing::Range(0, int(std::size(kCameras))),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(kCameras[info.param].camera.label);
                         });

}  // namespace
}  // namespace pharnox_public
