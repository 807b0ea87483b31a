// Images turned by PHARNOX_OPTION_ROTATE, through pharnox.h alone, on USB,
// network and GenTL cameras.
//
// Pharnox_get_FinalSize() names the size of every image a capture delivers,
// pulled or pushed, and every frame information record and bitmap header
// says it: raw images are never turned, processed ones swap their sides at
// 90 and 270 degrees. A processed image turned by a quarter lies in rows of
// the turned width padded to 4 bytes, as a pull at the default row pitch
// lays it out, and the bitmap header of a version-1 data callback counts
// those rows in biSizeImage (the callback here reads every byte it is told
// of). A still at another still resolution is turned as the live images
// are, and its size is the turned one whether it is pulled or pushed.
//
// The simulated USB and network cameras render the same scene in every
// frame but for a frame counter over the bottom rows of each image they
// send: two images are compared away from the edges the counter can turn to.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "../hang_guard.h"
#include "listed_camera.h"
#include "pharnox.h"

namespace pharnox_public {
namespace {

using Transport = ListedCamera::Transport;

// An image or a still on a loaded machine, with the sanitizer's build.
constexpr uint32_t kWaitMs = 20000;
// Each case's whole run.
constexpr std::chrono::seconds kCaseBound{300};
// Columns and rows at each edge of an image left out when two captures are
// compared: the frame counter's rows, wherever a turn takes them.
constexpr uint32_t kCounterMargin = 16;

// PHARNOX_SIM for this program (tests/public/CMakeLists.txt).
const ListedCamera kTamzel{"TAMZELMV2", Transport::Usb, "PHARNOXBM"};
const ListedCamera kNet{"colour_net", Transport::Net, nullptr};
const ListedCamera kGentl{"TAMZELMV2_gentl", Transport::Gentl, nullptr};
const ListedCamera kTamrikColour{"TAMRIKCV3", Transport::Usb, "PHARNOXAC"};
const ListedCamera kTamrikMono{"TAMRIKMV3", Transport::Usb, "PHARNOXAM"};
const ListedCamera kPelmir{"PELMIRMV4", Transport::Usb, "PHARNOXEM"};

struct Rect {
    uint32_t x, y, width, height;
};

uint32_t paddedRow(uint32_t width, uint32_t bits)
{
    return (width * bits + 31) / 32 * 4;
}

bool quarter(int32_t rotate)
{
    return rotate == 90 || rotate == 270;
}

// An image in rows `pitch` bytes apart, `bytesPerPixel` bytes a pixel.
struct Image {
    uint32_t width = 0, height = 0, bytesPerPixel = 0, pitch = 0;
    std::vector<uint8_t> bytes;

    const uint8_t* pixel(uint32_t x, uint32_t y) const
    {
        return bytes.data() + size_t(y) * pitch + size_t(x) * bytesPerPixel;
    }
};

// Whether two images of one size hold the same pixels away from the edges.
void expectSameRows(const Image& got, const Image& want, const char* what)
{
    ASSERT_EQ(got.width, want.width) << what;
    ASSERT_EQ(got.height, want.height) << what;
    ASSERT_EQ(got.pitch, want.pitch) << what;
    ASSERT_GE(got.bytes.size(), size_t(got.pitch) * got.height) << what;
    ASSERT_GE(want.bytes.size(), size_t(want.pitch) * want.height) << what;
    const uint32_t m = kCounterMargin;
    const size_t span = size_t(got.width - 2 * m) * got.bytesPerPixel;
    uint32_t differing = 0, first = 0;
    for (uint32_t y = m; y + m < got.height; ++y) {
        if (std::memcmp(got.pixel(m, y), want.pixel(m, y), span) != 0 && differing++ == 0)
            first = y;
    }
    EXPECT_EQ(differing, 0u) << what << ": rows differ, the first at row " << first;
}

// Whether `turned` is `upright` with its sides swapped: each sample pixel
// of `turned` equals the pixel of `upright` that one of the four mappings
// which swap the axes (a turn either way, each possibly mirrored) gives it.
void expectTurnedOf(const Image& turned, const Image& upright, const char* what)
{
    ASSERT_EQ(turned.width, upright.height) << what;
    ASSERT_EQ(turned.height, upright.width) << what;
    const uint32_t uw = upright.width, uh = upright.height, m = kCounterMargin;
    using Map = std::pair<uint32_t, uint32_t> (*)(uint32_t, uint32_t, uint32_t, uint32_t);
    const Map maps[] = {
        [](uint32_t x, uint32_t y, uint32_t, uint32_t) { return std::make_pair(y, x); },
        [](uint32_t x, uint32_t y, uint32_t w, uint32_t) { return std::make_pair(w - 1 - y, x); },
        [](uint32_t x, uint32_t y, uint32_t, uint32_t h) { return std::make_pair(y, h - 1 - x); },
        [](uint32_t x, uint32_t y, uint32_t w, uint32_t h) { return std::make_pair(w - 1 - y, h - 1 - x); },
    };
    uint32_t bestMisses = UINT32_MAX;
    for (const Map map : maps) {
        uint32_t misses = 0;
        for (uint32_t ty = m; ty + m < turned.height; ty += 37) {
            for (uint32_t tx = m; tx + m < turned.width; tx += 29) {
                const auto [ux, uy] = map(tx, ty, uw, uh);
                misses += std::memcmp(turned.pixel(tx, ty), upright.pixel(ux, uy), upright.bytesPerPixel) != 0;
            }
        }
        bestMisses = std::min(bestMisses, misses);
    }
    EXPECT_EQ(bestMisses, 0u) << what << ": not the upright image with its sides swapped";
}

// The first live image and the first still a data callback of any version
// was handed: their size as the header or the information says, the header
// (version 1), and the image's bytes (rows padded to 4 bytes at `bits`; a
// version-1 callback copies biSizeImage bytes).
class PushLog {
public:
    explicit PushLog(uint32_t bits) : bits_(bits) {}

    struct Delivered {
        bool got = false;
        uint32_t width = 0, height = 0;
        BITMAPINFOHEADER header{};
        std::vector<uint8_t> bytes;
    };

    static void onV1(const void* data, const BITMAPINFOHEADER* header, int32_t snap, void* ctx)
    {
        auto* self = static_cast<PushLog*>(ctx);
        if (data == nullptr || header == nullptr)
            return self->ended();
        self->keep(snap != 0, header->biWidth, header->biHeight, header, data, header->biSizeImage);
    }
    static void onV2(const void* data, const PharnoxFrameInfoV2* info, int32_t snap, void* ctx)
    {
        auto* self = static_cast<PushLog*>(ctx);
        if (data == nullptr || info == nullptr)
            return self->ended();
        self->keep(snap != 0, info->width, info->height, nullptr, data, self->bytesOf(info->width, info->height));
    }
    static void onV4(const void* data, const PharnoxFrameInfoV4* info, int32_t snap, void* ctx)
    {
        auto* self = static_cast<PushLog*>(ctx);
        if (data == nullptr || info == nullptr)
            return self->ended();
        self->keep(snap != 0, info->width, info->height, nullptr, data, self->bytesOf(info->width, info->height));
    }

    // Waits for the first live image (or the first still); false when none
    // came in time or capture ended on a failure.
    bool waitFor(bool still)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                          [&] { return (still ? still_ : live_).got || ends_ > 0; });
        return (still ? still_ : live_).got;
    }
    Delivered taken(bool still)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return still ? still_ : live_;
    }

private:
    uint64_t bytesOf(uint32_t width, uint32_t height) const
    {
        return uint64_t(paddedRow(width, bits_)) * height;
    }
    void keep(bool still, int64_t width, int64_t height, const BITMAPINFOHEADER* header, const void* data,
              uint64_t bytes)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        Delivered& d = still ? still_ : live_;
        if (d.got)
            return;
        d.got = true;
        d.width = uint32_t(width);
        d.height = uint32_t(height);
        if (header != nullptr)
            d.header = *header;
        const auto* p = static_cast<const uint8_t*>(data);
        d.bytes.assign(p, p + bytes);
        changed_.notify_all();
    }
    void ended()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++ends_;
        changed_.notify_all();
    }

    const uint32_t bits_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_.
    Delivered live_, still_;
    uint32_t ends_ = 0;
};

// A pushed image of bits per pixel, in rows padded to 4 bytes.
Image imageOf(const PushLog::Delivered& d, uint32_t bits)
{
    return {d.width, d.height, bits / 8, paddedRow(d.width, bits), d.bytes};
}

class TurnFixture {
protected:
    // Opens the camera at a live resolution with automatic exposure off, so
    // that every capture renders the scene alike, and with the settings the
    // cases vary at their defaults (the camera keeps them from an earlier
    // case of the program's whole run).
    void open(const ListedCamera& camera, uint32_t resolution)
    {
        h_ = openListedCamera(camera, PHARNOX_GENTL_SIM_DIR);
        ASSERT_NE(h_, nullptr);
        ASSERT_TRUE(SUCCEEDED(Pharnox_put_AutoExpoEnable(h_, 0)));
        ASSERT_TRUE(SUCCEEDED(Pharnox_put_eSize(h_, resolution)));
        ASSERT_TRUE(SUCCEEDED(Pharnox_put_Roi(h_, 0, 0, 0, 0)));
        ASSERT_NO_FATAL_FAILURE(setOption(PHARNOX_OPTION_RAW, 0));
        ASSERT_NO_FATAL_FAILURE(setOption(PHARNOX_OPTION_ROTATE, 0));
        ASSERT_NO_FATAL_FAILURE(setOption(PHARNOX_OPTION_RGB, 0));
        if (Pharnox_get_MaxBitDepth(h_) > 8) {
            ASSERT_NO_FATAL_FAILURE(setOption(PHARNOX_OPTION_BITDEPTH, 0));
        }
        int32_t w = 0, h = 0;
        ASSERT_EQ(Pharnox_get_Size(h_, &w, &h), S_OK);
        full_ = {0, 0, uint32_t(w), uint32_t(h)};
        buffer_.resize(size_t(w) * uint32_t(h) * 8 + 4096);
    }
    void close()
    {
        if (h_ != nullptr) {
            Pharnox_Stop(h_);
            Pharnox_Close(h_);
            h_ = nullptr;
        }
    }
    void setRegion(const Rect& r)
    {
        const bool whole = r.width == full_.width && r.height == full_.height;
        const HRESULT hr = whole ? Pharnox_put_Roi(h_, 0, 0, 0, 0) : Pharnox_put_Roi(h_, r.x, r.y, r.width, r.height);
        ASSERT_TRUE(SUCCEEDED(hr));
    }
    void setOption(uint32_t option, int32_t value)
    {
        const HRESULT hr = Pharnox_put_Option(h_, option, value);
        ASSERT_TRUE(SUCCEEDED(hr)) << "option 0x" << std::hex << option << " = " << std::dec << value << ": 0x"
                                   << std::hex << uint32_t(hr);
    }

    // Stops the capture however a row ends.
    struct StopAtEnd {
        HPharnox h;
        ~StopAtEnd() { Pharnox_Stop(h); }
    };

    // Pulls the next image (still or live) at bits and rowPitch 0 into an
    // Image; in pull mode with no event callback. A still from the live
    // stream needs a free record of the pull pool: while it is awaited the
    // live images are pulled too.
    Image pull(bool still, uint32_t bits)
    {
        PharnoxFrameInfoV4 info{};
        HRESULT hr = E_PENDING;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (still && std::chrono::steady_clock::now() < end) {
            hr = Pharnox_PullImageV4(h_, buffer_.data(), 1, int32_t(bits), 0, &info);
            if (hr != E_PENDING)
                break;
            PharnoxFrameInfoV4 live{};
            Pharnox_WaitImageV4(h_, 100, buffer_.data(), 0, int32_t(bits), 0, &live);
        }
        if (!still)
            hr = Pharnox_WaitImageV4(h_, kWaitMs, buffer_.data(), 0, int32_t(bits), 0, &info);
        if (hr != S_OK) {
            ADD_FAILURE() << (still ? "no still" : "no image") << ", 0x" << std::hex << uint32_t(hr);
            return {};
        }
        const uint32_t pitch = paddedRow(info.width, bits);
        const size_t bytes = std::min(buffer_.size(), size_t(pitch) * info.height);
        return {info.width, info.height, bits / 8, pitch, {buffer_.begin(), buffer_.begin() + ptrdiff_t(bytes)}};
    }

    HPharnox h_ = nullptr;
    Rect full_{};
    std::vector<uint8_t> buffer_;
};

// ---- The final size and the size of every image ------------------------------------

struct SizeCase {
    const ListedCamera* camera;
    int32_t raw;  // PHARNOX_OPTION_RAW
    bool region;  // a region, else the whole sensor
};
const SizeCase kSizeCases[] = {
    {&kTamzel, 1, false}, {&kTamzel, 1, true}, {&kTamzel, 0, false}, {&kTamzel, 0, true},
    {&kNet, 1, false},    {&kNet, 1, true},    {&kNet, 0, false},    {&kNet, 0, true},
    {&kGentl, 1, false},  {&kGentl, 1, true},  {&kGentl, 0, false},  {&kGentl, 0, true},
};
constexpr int32_t kRotations[] = {0, 90, 180, 270};

class FinalSize : public TurnFixture, public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(open(*kSizeCases[GetParam()].camera, 0)); }
    void TearDown() override { close(); }

    // Every size the pulls report in pull mode: the size query (a wait with
    // no buffer), and the V4, V2 and V1 pulls.
    void expectPulledSizes(uint32_t width, uint32_t height)
    {
        ASSERT_EQ(Pharnox_StartPullModeWithCallback(h_, nullptr, nullptr), S_OK);
        const StopAtEnd stop{h_};
        PharnoxFrameInfoV4 query{};
        ASSERT_EQ(Pharnox_WaitImageV4(h_, kWaitMs, nullptr, 0, 0, 0, &query), S_OK);
        EXPECT_EQ(query.width, width) << "size query";
        EXPECT_EQ(query.height, height) << "size query";
        PharnoxFrameInfoV4 v4{};
        ASSERT_EQ(Pharnox_WaitImageV4(h_, kWaitMs, buffer_.data(), 0, 0, 0, &v4), S_OK);
        EXPECT_EQ(v4.width, width) << "V4 pull";
        EXPECT_EQ(v4.height, height) << "V4 pull";
        ASSERT_EQ(Pharnox_WaitImageV4(h_, kWaitMs, nullptr, 0, 0, 0, &query), S_OK);
        PharnoxFrameInfoV2 v2{};
        ASSERT_EQ(Pharnox_PullImageV2(h_, buffer_.data(), 0, &v2), S_OK);
        EXPECT_EQ(v2.width, width) << "V2 pull";
        EXPECT_EQ(v2.height, height) << "V2 pull";
        ASSERT_EQ(Pharnox_WaitImageV4(h_, kWaitMs, nullptr, 0, 0, 0, &query), S_OK);
        uint32_t w1 = 0, h1 = 0;
        ASSERT_EQ(Pharnox_PullImage(h_, buffer_.data(), 0, &w1, &h1), S_OK);
        EXPECT_EQ(w1, width) << "V1 pull";
        EXPECT_EQ(h1, height) << "V1 pull";
    }

    // The size of the first image a push-mode data callback of each version
    // is handed.
    void expectPushedSizes(uint32_t width, uint32_t height)
    {
        for (const int version : {1, 2, 4}) {
            SCOPED_TRACE("push V" + std::to_string(version));
            PushLog log(0);
            const HRESULT hr = version == 1   ? Pharnox_StartPushMode(h_, &PushLog::onV1, &log)
                               : version == 2 ? Pharnox_StartPushModeV2(h_, &PushLog::onV2, &log)
                                              : Pharnox_StartPushModeV4(h_, &PushLog::onV4, &log, nullptr, nullptr);
            ASSERT_EQ(hr, S_OK);
            const StopAtEnd stop{h_};
            ASSERT_TRUE(log.waitFor(false)) << "no image";
            ASSERT_EQ(Pharnox_Stop(h_), S_OK);
            const PushLog::Delivered d = log.taken(false);
            EXPECT_EQ(d.width, width);
            EXPECT_EQ(d.height, height);
        }
    }
};

// {raw, processed} x {whole sensor, a region} (the case) x {0, 90, 180,
// 270}: Pharnox_get_FinalSize() gives the image's size, turned only for
// processed output, and every pull and every data callback reports it.
TEST_P(FinalSize, IsTheSizeOfEveryImage)
{
    const pharnox::test::HangGuard guard(kCaseBound, "the final size rows");
    const SizeCase& c = kSizeCases[GetParam()];
    ASSERT_NO_FATAL_FAILURE(setOption(PHARNOX_OPTION_RAW, c.raw));
    // Rows of the width x 3 bytes not a multiple of 4 either way.
    const Rect r = c.region ? Rect{full_.width / 8 / 16 * 16, full_.height / 4 / 2 * 2,
                                   full_.width / 2 / 16 * 16 + 2, full_.height / 2 / 4 * 4 + 2}
                            : full_;
    ASSERT_NO_FATAL_FAILURE(setRegion(r));
    for (const int32_t rotate : kRotations) {
        SCOPED_TRACE(std::string(c.camera->label) + (c.raw != 0 ? ", raw" : ", processed") + ", rotate " +
                     std::to_string(rotate) + ", " + std::to_string(r.width) + " x " + std::to_string(r.height));
        ASSERT_NO_FATAL_FAILURE(setOption(PHARNOX_OPTION_ROTATE, rotate));
        const bool swap = c.raw == 0 && quarter(rotate);
        const uint32_t width = swap ? r.height : r.width, height = swap ? r.width : r.height;
        int32_t fw = 0, fh = 0;
        ASSERT_EQ(Pharnox_get_FinalSize(h_, &fw, &fh), S_OK);
        EXPECT_EQ(fw, int32_t(width)) << "final size";
        EXPECT_EQ(fh, int32_t(height)) << "final size";
        ASSERT_NO_FATAL_FAILURE(expectPulledSizes(uint32_t(fw), uint32_t(fh)));
        ASSERT_NO_FATAL_FAILURE(expectPushedSizes(uint32_t(fw), uint32_t(fh)));
    }
}

INSTANTIATE_TEST_SUITE_P(EachTransport, FinalSize, ::testing::Range(0, int(std::size(kSizeCases))),
                         [](const ::testing::TestParamInfo<int>& info) {
                             const SizeCase& c = kSizeCases[info.param];
                             return std::string(c.camera->label) + (c.raw != 0 ? "_raw" : "_processed") +
                                    (c.region ? "_region" : "_whole");
                         });

// ---- The bitmap header of a turned image -------------------------------------------

// An output format: PHARNOX_OPTION_RGB, its bits per pixel, and whether it
// needs the camera's deeper samples (PHARNOX_OPTION_BITDEPTH 1).
struct Format {
    int32_t rgb;
    uint32_t bits;
    bool deep;
};
constexpr Format kFormats[] = {{0, 24, false}, {2, 32, false}, {3, 8, false}, {1, 48, true}, {5, 64, true}};

// A camera and where its stills come from: at the live resolution (from the
// stream, of the live region's size) or at another still resolution (that
// resolution's whole frame). Each region's height, the turned rows' width,
// makes 24-bit rows of a multiple of 4 bytes or not.
struct HeaderCase {
    const ListedCamera* camera;
    bool mono;                 // grey output too
    uint32_t resolution;       // the live resolution
    int32_t stillResolution;   // -1: the live one
    std::vector<Rect> regions;
};
const HeaderCase kHeaderCases[] = {
    {&kTamzel, true, 0, -1, {{192, 300, 960, 482}, {192, 300, 962, 480}}},
    {&kNet, false, 0, -1, {{192, 300, 640, 482}, {192, 300, 642, 480}}},
    {&kPelmir, true, 1, 2, {{320, 240, 640, 482}}},
};

// A camera of kHeaderCases and an output format of kFormats it gives.
using HeaderParam = std::tuple<int, int>;

std::vector<HeaderParam> headerParams()
{
    std::vector<HeaderParam> params;
    for (int c = 0; c < int(std::size(kHeaderCases)); ++c)
        for (int f = 0; f < int(std::size(kFormats)); ++f)
            if (kFormats[f].bits != 8 || kHeaderCases[c].mono)
                params.emplace_back(c, f);
    return params;
}

class TurnedHeader : public TurnFixture, public ::testing::TestWithParam<HeaderParam> {
protected:
    void SetUp() override
    {
        const HeaderCase& c = kHeaderCases[std::get<0>(GetParam())];
        ASSERT_NO_FATAL_FAILURE(open(*c.camera, c.resolution));
        stillResolution_ = c.stillResolution < 0 ? c.resolution : uint32_t(c.stillResolution);
        maxBits_ = uint32_t(Pharnox_get_MaxBitDepth(h_));
        ASSERT_EQ(Pharnox_get_MonoMode(h_) == S_OK, c.mono);
    }
    void TearDown() override { close(); }

    // A version-1 header of a processed image of width x height that lies
    // in rows padded to 4 bytes.
    static void expectPaddedHeader(const PushLog::Delivered& d, uint32_t width, uint32_t height, uint32_t bits)
    {
        EXPECT_EQ(d.header.biWidth, int32_t(width));
        EXPECT_EQ(d.header.biHeight, int32_t(height));
        EXPECT_EQ(d.header.biBitCount, bits);
        EXPECT_EQ(d.header.biCompression, 0u);
        EXPECT_EQ(d.header.biSizeImage, paddedRow(width, bits) * height) << "the turned rows, padded to 4 bytes";
    }
    // One row: a live image and a still pushed to a version-1 callback, then
    // pulled at the same bits and the default row pitch.
    void headerRow(const Rect& live, int32_t rotate, const Format& f)
    {
        ASSERT_NO_FATAL_FAILURE(setOption(PHARNOX_OPTION_BITDEPTH, f.deep ? 1 : 0));
        ASSERT_NO_FATAL_FAILURE(setOption(PHARNOX_OPTION_RGB, f.rgb));
        ASSERT_NO_FATAL_FAILURE(setOption(PHARNOX_OPTION_ROTATE, rotate));
        ASSERT_NO_FATAL_FAILURE(setRegion(live));
        Rect still = live;
        if (stillResolution_ != kHeaderCases[std::get<0>(GetParam())].resolution) {
            int32_t w = 0, h = 0;
            ASSERT_EQ(Pharnox_get_StillResolution(h_, stillResolution_, &w, &h), S_OK);
            still = {0, 0, uint32_t(w), uint32_t(h)};
        }

        PushLog log(0);
        ASSERT_EQ(Pharnox_StartPushMode(h_, &PushLog::onV1, &log), S_OK);
        {
            const StopAtEnd stop{h_};
            ASSERT_TRUE(log.waitFor(false)) << "no live image";
            ASSERT_EQ(Pharnox_Snap(h_, stillResolution_), S_OK);
            ASSERT_TRUE(log.waitFor(true)) << "no still";
        }
        const PushLog::Delivered pushedLive = log.taken(false), pushedStill = log.taken(true);
        {
            SCOPED_TRACE("live image");
            expectPaddedHeader(pushedLive, live.height, live.width, f.bits);
        }
        {
            SCOPED_TRACE("still");
            expectPaddedHeader(pushedStill, still.height, still.width, f.bits);
        }

        ASSERT_EQ(Pharnox_StartPullModeWithCallback(h_, nullptr, nullptr), S_OK);
        const StopAtEnd stop{h_};
        const Image pulledLive = pull(false, f.bits);
        ASSERT_EQ(Pharnox_Snap(h_, stillResolution_), S_OK);
        const Image pulledStill = pull(true, f.bits);
        expectSameRows(imageOf(pushedLive, f.bits), pulledLive, "pushed and pulled live images");
        expectSameRows(imageOf(pushedStill, f.bits), pulledStill, "pushed and pulled stills");
    }

    uint32_t stillResolution_ = 0;
    uint32_t maxBits_ = 8;
};

// Push V1 at 90 and 270 degrees in an output format (the case), for
// regions whose turned rows are and are not a multiple of 4 bytes:
// biSizeImage is the padded turned row times the turned height, and the
// rows are those a pull lays out at the default pitch.
TEST_P(TurnedHeader, CountsThePaddedTurnedRows)
{
    const pharnox::test::HangGuard guard(kCaseBound, "the turned header rows");
    const HeaderCase& c = kHeaderCases[std::get<0>(GetParam())];
    const Format& f = kFormats[std::get<1>(GetParam())];
    ASSERT_TRUE(!f.deep || maxBits_ > 8) << "deeper samples than 8 bits";
    for (const Rect& r : c.regions) {
        for (const int32_t rotate : {90, 270}) {
            SCOPED_TRACE(std::string(c.camera->label) + ", " + std::to_string(f.bits) + " bits, " +
                         std::to_string(r.width) + " x " + std::to_string(r.height) + ", rotate " +
                         std::to_string(rotate));
            ASSERT_NO_FATAL_FAILURE(headerRow(r, rotate, f));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cameras, TurnedHeader,
                         ::testing::ValuesIn(headerParams()),
                         [](const ::testing::TestParamInfo<HeaderParam>& info) {
                             return std::string(kHeaderCases[std::get<0>(info.param)].camera->label) + "_" +
                                    std::to_string(kFormats[std::get<1>(info.param)].bits) + "bits";
                         });

// ---- Stills at each still resolution -------------------------------------------------

struct StillCase {
    const ListedCamera* camera;
    uint32_t resolution;  // the live resolution, the camera's smallest
    uint32_t still;       // the still resolution
};
const StillCase kStillCases[] = {
    {&kTamrikColour, 3, 0}, {&kTamrikColour, 3, 1}, {&kTamrikColour, 3, 2}, {&kTamrikColour, 3, 3},
    {&kTamrikMono, 3, 0},   {&kTamrikMono, 3, 1},   {&kTamrikMono, 3, 2},   {&kTamrikMono, 3, 3},
    {&kPelmir, 2, 0},       {&kPelmir, 2, 1},       {&kPelmir, 2, 2},
};

// A camera and still resolution of kStillCases, and whether the stills are
// pushed (to a version-4 callback) or pulled.
using StillParam = std::tuple<int, bool>;

class TurnedStill : public TurnFixture, public ::testing::TestWithParam<StillParam> {
protected:
    void SetUp() override
    {
        const StillCase& c = kStillCases[std::get<0>(GetParam())];
        ASSERT_NO_FATAL_FAILURE(open(*c.camera, c.resolution));
        ASSERT_LT(c.still, uint32_t(Pharnox_get_StillResolutionNumber(h_)));
        int32_t w = 0, h = 0;
        ASSERT_EQ(Pharnox_get_StillResolution(h_, c.still, &w, &h), S_OK);
        still_ = {0, 0, uint32_t(w), uint32_t(h)};
        buffer_.resize(std::max(buffer_.size(), size_t(w) * uint32_t(h) * 4 + 4096));
    }
    void TearDown() override { close(); }

    // A still at the case's resolution, pulled or pushed to a version-4
    // callback, at 24 bits.
    Image takeStill(bool push)
    {
        const uint32_t resolution = kStillCases[std::get<0>(GetParam())].still;
        if (!push) {
            EXPECT_EQ(Pharnox_StartPullModeWithCallback(h_, nullptr, nullptr), S_OK);
            const StopAtEnd stop{h_};
            EXPECT_EQ(Pharnox_Snap(h_, resolution), S_OK);
            return pull(true, 24);
        }
        PushLog log(24);
        EXPECT_EQ(Pharnox_StartPushModeV4(h_, &PushLog::onV4, &log, nullptr, nullptr), S_OK);
        const StopAtEnd stop{h_};
        EXPECT_EQ(Pharnox_Snap(h_, resolution), S_OK);
        if (!log.waitFor(true)) {
            ADD_FAILURE() << "no still";
            return {};
        }
        return imageOf(log.taken(true), 24);
    }

    Rect still_{};
};

// {0, 90, 270}, pulled or pushed (the case): the still's information says
// the still resolution's size, its sides swapped at 90 and 270, and the
// image is the upright still turned.
TEST_P(TurnedStill, SizeIsTheImages)
{
    const pharnox::test::HangGuard guard(kCaseBound, "the turned still rows");
    const StillCase& c = kStillCases[std::get<0>(GetParam())];
    const bool push = std::get<1>(GetParam());
    Image upright;
    for (const int32_t rotate : {0, 90, 270}) {
        SCOPED_TRACE(std::string(c.camera->label) + ", still resolution " + std::to_string(c.still) + ", rotate " +
                     std::to_string(rotate) + (push ? ", push" : ", pull"));
        ASSERT_NO_FATAL_FAILURE(setOption(PHARNOX_OPTION_ROTATE, rotate));
        const Image image = takeStill(push);
        ASSERT_FALSE(image.bytes.empty());
        const bool swap = quarter(rotate);
        EXPECT_EQ(image.width, swap ? still_.height : still_.width);
        EXPECT_EQ(image.height, swap ? still_.width : still_.height);
        if (rotate == 0)
            upright = image;
        else
            expectTurnedOf(image, upright, "turned still");
    }
}

INSTANTIATE_TEST_SUITE_P(EachStillResolution, TurnedStill,
                         ::testing::Combine(::testing::Range(0, int(std::size(kStillCases))), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<StillParam>& info) {
                             const StillCase& c = kStillCases[std::get<0>(info.param)];
                             return std::string(c.camera->label) + "_still" + std::to_string(c.still) +
                                    (std::get<1>(info.param) ? "_push" : "_pull");
                         });

}  // namespace
}  // namespace pharnox_public
