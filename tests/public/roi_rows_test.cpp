// The rows a region of interest delivers on every transport, with
// PHARNOX_OPTION_UPSIDE_DOWN off and on, in processed and in raw output, in
// 8 bits and in the camera's deepest samples, through pharnox.h alone.
//
// With the option off a region's yOffset counts sensor rows from the top:
// it holds rows y to y + h - 1 of the full frame. With the option on the
// region is mirrored within the frame and holds rows H - y - h to H - y - 1
// (H the frame's height), counted from the first row a camera sends. Raw
// images come top row first either way; processed ones bottom-up with the
// option off and top row first with it on, so in a processed image the
// region lies on the same buffer rows whichever the option says.
//
// The simulated USB and network cameras render a known scene (colour
// patches over the upper half, a grey ramp over the lower half, a frame
// counter over the bottom rows of each image they send): a region is
// compared with its rows of a full frame taken with the same settings. The
// regions lie across the middle of the frame, one mostly above and one
// mostly below it, so a region cannot pass for its mirror image nor for
// rows from elsewhere; on the cameras that show the scene a third is an odd
// number of pixel pairs wide, off every window grid, so that the camera
// reads a wider window which is cut to the region. The simulated GenTL and
// PCIe cameras send no scene; each of their frames starts with the window
// the camera was told to read, found in the first row the camera sent (and
// lost to a cut of columns, or to processing of deeper samples).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net_test_port.h"
#include "pharnox.h"
#include "sim_camera.h"

namespace pharnox_public {
namespace {

// A full frame of the sanitised build at the largest resolution can take
// seconds.
constexpr uint32_t kWait = 20000;
// The USB scene is drawn as it is at 10 ms and unity gain; the cameras
// take a quarter of that at four times the gain. A camera may lengthen a
// frame too short for the exposure's lines by more than those lines, so
// that a small region shows a brighter scene than the whole frame: the
// shorter exposure fits the frame of every region here.
constexpr uint32_t kExposureUs = 2500;
constexpr uint16_t kGainPercent = 400;
constexpr int32_t kFrameRateOption = 0x2D;          // tenths of a frame per second
constexpr int32_t kGenicamFrameRate = 300;

enum class Content {
    kScene,         // the simulated scene, compared row by row
    kWindowHeader,  // frames that start with the window the camera read
};

struct CameraCase {
    const char* name;
    char transport;     // first character of its camera id; 0 for USB
    const char* model;  // model descriptor name (USB), else null
    Content content;
    bool deep;          // its deepest samples as well as 8 bits
    uint32_t resolution = 0;
    // Where two models share a descriptor name: the product id in the
    // camera id of the one meant.
    const char* product = nullptr;
};

// PHARNOX_SIM for this program (tests/public/CMakeLists.txt). The TAMRIK V3
// cameras cut a region's rows in the sensor or on the board, by model and
// depth: both are here, at both depths. The VESDORM and PEL cameras place
// a region by their sensor's window in some resolutions and by the board's
// crop of a fixed readout in others, each model by offsets of its own: each
// model is here in a resolution of each kind it has (the first-generation
// PELVANM only where its board crops, its sensor window being the VESDORM
// one), and PELMIRM in each of its readouts.
constexpr CameraCase kCameras[] = {
    {"TAMRIKCV3", 0, "PHARNOXAC", Content::kScene, true},
    {"TAMRIKMV3", 0, "PHARNOXAM", Content::kScene, true},
    {"TAMZELMV2", 0, "PHARNOXBM", Content::kScene, false},
    {"VESDORM_2x2", 0, "PHARNOXCM", Content::kScene, true, 1, "pid_0f76"},
    {"VESDORM_crop", 0, "PHARNOXCM", Content::kScene, true, 2, "pid_0f76"},
    {"VESDORMV4_2x2", 0, "PHARNOXCM", Content::kScene, true, 0, "pid_11c6"},
    {"VESDORMV4_crop", 0, "PHARNOXCM", Content::kScene, true, 3, "pid_11c6"},
    {"PELVANM_crop", 0, "PHARNOXDM", Content::kScene, true, 3, "pid_1013"},
    {"PELVANMV4_2x2", 0, "PHARNOXDM", Content::kScene, true, 1, "pid_11c8"},
    {"PELVANMV4_crop", 0, "PHARNOXDM", Content::kScene, true, 6, "pid_11c8"},
    {"PELMIRMV4", 0, "PHARNOXEM", Content::kScene, true, 0, "pid_11c2"},
    {"PELMIRMV4_bin2", 0, "PHARNOXEM", Content::kScene, true, 1, "pid_11c2"},
    {"PELMIRMV4_bin3", 0, "PHARNOXEM", Content::kScene, true, 2, "pid_11c2"},
    {"PELMIRMV5_fullBinned", 0, "PHARNOXEM", Content::kScene, true, 1, "pid_c617"},
    {"PELSOTMV4", 0, "PHARNOXFM", Content::kScene, true},
    {"mono_net", '~', nullptr, Content::kScene, true},
    {"TAMZELMV2_gentl", '^', nullptr, Content::kWindowHeader, false},
    {"TAMZELMV2_pcie", '|', nullptr, Content::kWindowHeader, false},
};

struct OutputCase {
    const char* name;
    int32_t raw;  // PHARNOX_OPTION_RAW
};
constexpr OutputCase kOutputs[] = {{"processed", 0}, {"raw", 1}};
constexpr int32_t kUpsideDownValues[] = {0, 1};

// Where a region lies: its top edge this many rows above the middle of the
// frame, 160 rows high, across the width's second to sixth eighths, or
// moved and widened by one pixel pair.
struct RegionCase {
    const char* name;
    uint32_t rowsAboveMiddle;
    uint32_t morePairs;  // pixel pairs right of the usual left edge and wider than the usual width
};
constexpr uint32_t kRegionHeight = 160;
constexpr RegionCase kRegions[] = {
    {"upper", 120, 0},      // 120 rows of patches over 40 of ramp
    {"lower", 40, 0},       // 40 rows of patches over 120 of ramp
    {"odd width", 80, 1},   // an odd number of pixel pairs wide, at an offset off the grids
};

// The frame header of the simulated GenTL and PCIe cameras: frame number,
// width, height, x and y offset, pixel format, binning (32-bit each).
struct WindowHeader {
    uint32_t frame, width, height, offsetX, offsetY, pixelFormat, binning;
};

struct Rect {
    uint32_t x, y, width, height;
};

// A pulled image with its rows in the order the camera sent them: a
// bottom-up processed image is turned over. Raw samples of more than 8 bits
// come in two bytes, low byte first.
struct Image {
    uint32_t width = 0, height = 0, bytesPerPixel = 1;
    uint32_t rawBits = 8;  // significant bits of a two-byte raw sample
    std::vector<uint8_t> bytes;

    const uint8_t* row(uint32_t y) const { return bytes.data() + size_t(y) * width * bytesPerPixel; }
    // Mean of the samples of the 2 x 2 pixels at (x, y), a whole mosaic cell
    // of a raw colour image, on an 8-bit scale.
    int level(uint32_t x, uint32_t y) const
    {
        int sum = 0, count = 0;
        for (uint32_t dy = 0; dy < 2; ++dy) {
            const uint8_t* p = row(y + dy) + size_t(x) * bytesPerPixel;
            if (rawBits > 8) {
                for (uint32_t i = 0; i < 2; ++i, ++count)
                    sum += (p[2 * i] | p[2 * i + 1] << 8) >> (rawBits - 8);
            } else {
                for (uint32_t i = 0; i < 2 * bytesPerPixel; ++i, ++count)
                    sum += p[i];
            }
        }
        return sum / count;
    }
};

class RoiRows : public ::testing::TestWithParam<int> {
protected:
    // Enables the transport of a camera case (the USB transport needs no
    // call); each case runs in a process of its own.
    static void enableTransport(char transport)
    {
        if (transport == '~') {
            privateNetworkSettings();
            ASSERT_TRUE(SUCCEEDED(Pharnox_GigeEnable(nullptr, nullptr)));
        } else if (transport == '|') {
            ASSERT_TRUE(SUCCEEDED(Pharnox_PciEnable(nullptr, nullptr)));
        } else if (transport == '^') {
            const std::string producer = std::string(PHARNOX_GENTL_SIM_DIR) + "/pharnox_gentl_full.cti";
            const char* producers[] = {producer.c_str(), nullptr};
            ASSERT_TRUE(SUCCEEDED(Pharnox_CtiEnable(nullptr, nullptr, producers)));
        }
    }

    void SetUp() override
    {
        ASSERT_NE(std::getenv("PHARNOX_SIM"), nullptr) << "run through ctest, which sets PHARNOX_SIM";
        const CameraCase& c = kCameras[GetParam()];
        enableTransport(c.transport);
        // The network, PCIe and GenTL transports list their cameras within
        // seconds; the bound is generous for a loaded machine.
        for (int i = 0; i < 600 && h_ == nullptr; ++i) {
            PharnoxDeviceV2 devices[PHARNOX_MAX_DEVICES];
            const unsigned n = Pharnox_EnumV2(devices);
            for (unsigned k = 0; k < n && h_ == nullptr; ++k) {
                const PharnoxDeviceV2& d = devices[k];
                const bool usb = std::strchr("~|^", d.id[0]) == nullptr;
                const bool match = c.transport == 0 ? usb && d.model != nullptr && std::string(d.model->name) == c.model &&
                                                          (c.product == nullptr || std::strstr(d.id, c.product) != nullptr)
                                                    : d.id[0] == c.transport;
                if (match) {
                    h_ = Pharnox_Open(d.id);
                    mono_ = d.model != nullptr && (d.model->flags & PHARNOX_FLAG_MONO) != 0;
                }
            }
            if (h_ == nullptr)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_NE(h_, nullptr) << c.name << " not listed";
        if (c.transport == '~')
            patientCommands(h_);
        ASSERT_EQ(Pharnox_put_AutoExpoEnable(h_, 0), S_OK);
        ASSERT_EQ(Pharnox_put_eSize(h_, c.resolution), S_OK);
        if (c.transport == 0) {
            ASSERT_EQ(Pharnox_put_ExpoTime(h_, kExposureUs), S_OK);
            ASSERT_EQ(Pharnox_put_ExpoAGain(h_, kGainPercent), S_OK);
        }
        if (c.transport == '^' || c.transport == '|') {
            ASSERT_EQ(Pharnox_put_Option(h_, kFrameRateOption, kGenicamFrameRate), S_OK);
        }
        int32_t w = 0, h = 0;
        ASSERT_EQ(Pharnox_get_Size(h_, &w, &h), S_OK);
        full_ = {0, 0, uint32_t(w), uint32_t(h)};
        maxBits_ = uint32_t(Pharnox_get_MaxBitDepth(h_));
    }
    void TearDown() override
    {
        if (h_ != nullptr) {
            Pharnox_Stop(h_);
            Pharnox_Close(h_);
        }
        // The boards refuse what the real devices would.
        if (kCameras[GetParam()].transport == 0) {
            EXPECT_EQ(boardFaults(), "");
        }
    }

    // Sets the region (the full frame for `full_`), streams, and pulls the
    // first image of its size with its rows in the order the camera sent
    // them; `bits` is the depth of the camera's samples.
    Image capture(const Rect& r, int32_t upsideDown, bool raw, uint32_t bits)
    {
        const bool whole = r.width == full_.width && r.height == full_.height;
        EXPECT_TRUE(SUCCEEDED(whole ? Pharnox_put_Roi(h_, 0, 0, 0, 0) : Pharnox_put_Roi(h_, r.x, r.y, r.width, r.height)));
        Image image;
        image.bytesPerPixel = raw ? (bits > 8 ? 2 : 1) : mono_ ? 1 : 3;
        if (raw)
            image.rawBits = bits;
        const int32_t pullBits = raw ? 0 : int32_t(8 * image.bytesPerPixel);
        std::vector<uint8_t> buffer(size_t(full_.width) * full_.height * 3);
        if (Pharnox_StartPullModeWithCallback(h_, nullptr, nullptr) != S_OK) {
            ADD_FAILURE() << "start";
            return image;
        }
        for (int i = 0; i < 20 && image.bytes.empty(); ++i) {
            PharnoxFrameInfoV4 info{};
            const HRESULT hr = Pharnox_WaitImageV4(h_, kWait, buffer.data(), 0, pullBits, -1, &info);
            if (hr != S_OK) {
                ADD_FAILURE() << "no image, 0x" << std::hex << uint32_t(hr);
                break;
            }
            if (info.width != r.width || info.height != r.height)
                continue;  // queued before the region changed
            image.width = r.width;
            image.height = r.height;
            const size_t pitch = size_t(r.width) * image.bytesPerPixel;
            image.bytes.resize(pitch * r.height);
            for (uint32_t y = 0; y < r.height; ++y) {
                const uint32_t from = raw || upsideDown != 0 ? y : r.height - 1 - y;
                std::memcpy(image.bytes.data() + y * pitch, buffer.data() + from * pitch, pitch);
            }
        }
        EXPECT_EQ(Pharnox_Stop(h_), S_OK);
        EXPECT_FALSE(image.bytes.empty()) << "no " << r.width << " x " << r.height << " image";
        return image;
    }

    // The full frame's first row sent is the scene's top: patches there,
    // the ramp's dark end above the counter rows at the bottom (both at the
    // left edge). A processed image in the wrong row order fails here.
    static void expectSceneTopFirst(const Image& full)
    {
        const int top = full.level(8, 8), bottom = full.level(8, full.height - kCounterRows - 10);
        EXPECT_GT(top, bottom + 30) << "patches first (left edge " << top << "), the ramp's dark end last (" << bottom
                                    << ")";
    }

    // The region's rows are rows `top` on of the full frame, apart from the
    // counter rows at the region's bottom and, in processed colour images,
    // the few pixels at each edge that demosaic fills from the region's own
    // edge.
    void expectRowsOf(const Image& full, const Image& region, const Rect& r, uint32_t top, bool raw) const
    {
        const uint32_t edge = raw || mono_ ? 0 : 4;
        const uint32_t bpp = region.bytesPerPixel;
        const size_t span = size_t(r.width - 2 * edge) * bpp;
        uint32_t differing = 0, first = 0;
        for (uint32_t y = edge; y + kCounterRows + edge < r.height; ++y) {
            const uint8_t* got = region.row(y) + edge * bpp;
            const uint8_t* want = full.row(top + y) + size_t(r.x + edge) * bpp;
            if (std::memcmp(got, want, span) != 0 && differing++ == 0)
                first = y;
        }
        // The row where the patches give way to the ramp names the rows
        // delivered.
        uint32_t change = 0;
        const int patch = region.level(0, 0);
        while (change + 2 + kCounterRows < r.height && std::abs(region.level(0, change) - patch) < 16)
            change += 2;
        EXPECT_EQ(differing, 0u) << "region rows differ from full-frame rows " << top << " on, the first at region row "
                                 << first << "; the patches end at region row " << change << ", expected at "
                                 << full_.height / 2 - top;
    }

    static void expectWindow(const Image& image, const Rect& r, uint32_t top)
    {
        WindowHeader header{};
        ASSERT_GE(image.bytes.size(), sizeof header);
        std::memcpy(&header, image.bytes.data(), sizeof header);
        EXPECT_EQ(header.offsetX, r.x);
        EXPECT_EQ(header.offsetY, top) << "the camera read rows from " << header.offsetY;
        EXPECT_EQ(header.width, r.width);
        EXPECT_EQ(header.height, r.height);
    }

    HPharnox h_ = nullptr;
    Rect full_{};
    bool mono_ = false;
    uint32_t maxBits_ = 8;  // the camera's deepest samples
};

TEST_P(RoiRows, RegionDeliversItsRowsInEitherRowOrderOutputAndDepth)
{
    const CameraCase& c = kCameras[GetParam()];
    std::vector<uint32_t> depths = {8};
    if (c.deep) {
        ASSERT_GT(maxBits_, 8u);
        depths.push_back(maxBits_);
    }
    for (const uint32_t bits : depths) {
        for (const OutputCase& output : kOutputs) {
            const bool raw = output.raw != 0;
            ASSERT_TRUE(SUCCEEDED(Pharnox_put_Option(h_, PHARNOX_OPTION_BITDEPTH, bits > 8 ? 1 : 0)));
            ASSERT_TRUE(SUCCEEDED(Pharnox_put_Option(h_, kRawOption, output.raw)));
            for (const int32_t upsideDown : kUpsideDownValues) {
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(bits) + " bits, " + output.name +
                             ", upside down " + std::to_string(upsideDown));
                ASSERT_TRUE(SUCCEEDED(Pharnox_put_Option(h_, PHARNOX_OPTION_UPSIDE_DOWN, upsideDown)));
                const Image full = capture(full_, upsideDown, raw, bits);
                ASSERT_FALSE(full.bytes.empty());
                if (c.content == Content::kScene)
                    expectSceneTopFirst(full);
                else
                    expectWindow(full, full_, 0);
                for (const RegionCase& region : kRegions) {
                    if (region.morePairs != 0 && c.content != Content::kScene)
                        continue;
                    SCOPED_TRACE(region.name);
                    const uint32_t more = 2 * region.morePairs;
                    // The middle row of a pair: offsets are even.
                    const uint32_t middle = full_.height / 4 * 2;
                    const Rect r{full_.width / 8 / 16 * 16 + more, middle - region.rowsAboveMiddle,
                                 full_.width / 2 / 16 * 16 + more, kRegionHeight};
                    const uint32_t top = upsideDown != 0 ? full_.height - r.y - r.height : r.y;
                    const Image image = capture(r, upsideDown, raw, bits);
                    ASSERT_FALSE(image.bytes.empty());
                    uint32_t x = 0, y = 0, w = 0, h = 0;
                    EXPECT_EQ(Pharnox_get_Roi(h_, &x, &y, &w, &h), S_OK);
                    EXPECT_EQ((std::vector<uint32_t>{x, y, w, h}), (std::vector<uint32_t>{r.x, r.y, r.width, r.height}))
                        << "get_Roi gives the region as set";
                    if (c.content == Content::kScene)
                        expectRowsOf(full, image, r, top, raw);
                    else
                        expectWindow(image, r, top);
                }
            }
        }
    }
    EXPECT_EQ(Pharnox_put_Roi(h_, 0, 0, 0, 0), S_OK);
}

INSTANTIATE_TEST_SUITE_P(EachTransport, RoiRows, ::testing::Range(0, int(std::size(kCameras))),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(kCameras[info.param].name); });

}  // namespace
}  // namespace pharnox_public
