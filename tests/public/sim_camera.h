// Shared by the public-interface tests: the simulated TAMRIK V3 colour camera
// found and opened through pharnox.h alone, the events it posts, and what
// the scene it renders must look like in a pulled image.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "board_faults.h"
#include "pharnox.h"

namespace pharnox_public {

// Option numbers and their values the tests set: raw output, and the
// trigger option's video and software modes.
constexpr uint32_t kRawOption = 0x04;
constexpr int32_t kVideoMode = 0;
constexpr int32_t kSoftwareTrigger = 1;

// The scene of the simulated camera, restated from its renderer so that the
// tests need nothing but the public header: six patches side by side over
// the upper half, each a sixth of the width (red, green, blue, cyan,
// magenta, yellow), a grey ramp from black at the left edge to white at the
// right edge over the lower half, and the frame number in 32 black (0) or
// white (1) cells, 8 pixels wide with bit 0 leftmost, over the bottom 8 rows.
constexpr uint32_t kPatchCount = 6;
constexpr std::array<std::array<bool, 3>, kPatchCount> kPatchChannels = {{
    {true, false, false},  // red      (R, G, B)
    {false, true, false},  // green
    {false, false, true},  // blue
    {false, true, true},   // cyan
    {true, false, true},   // magenta
    {true, true, false},   // yellow
}};
constexpr uint32_t kCounterRows = 8;
constexpr uint32_t kCounterCellWidth = 8;
constexpr uint32_t kCounterCells = 32;

// The smallest of the camera's four resolutions; the tests stream at it.
constexpr uint32_t kLiveResolution = 3;
constexpr uint32_t kLiveWidth = 1824;
constexpr uint32_t kLiveHeight = 1216;

// The model descriptor's display name of the colour TAMRIK V3 camera.
constexpr char kColourModelName[] = "PHARNOXAC";

// Tolerances for an image made from the scene with the default processing
// (white balance at its neutral point, no gamma, contrast or colour
// changes), which keeps full-scale colours and a grey grey: a patch's own
// channels read at least kOn and the others at most kOff (of 255); the grey
// ramp's channels stay within kGreyTolerance of each other and within
// kRampTolerance of the scene's level there (demosaic rounding, and the
// 9 x 9 mean over a ramp that climbs 1 level in 7 pixels).
constexpr int kOn = 224;
constexpr int kOff = 31;
constexpr int kGreyTolerance = 4;
constexpr int kRampTolerance = 8;

// The ramp's 8-bit level at column x of an image `width` wide.
inline int rampLevel(uint32_t x, uint32_t width)
{
    return int(255 * (uint64_t(x) * 256 / (width - 1)) / 256);
}

// A pulled image in the caller's buffer: rows top to bottom, `pitch` bytes
// apart; pixels of 3 or 4 bytes in blue, green, red order, or 1 byte.
struct ImageView {
    const uint8_t* data = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    size_t pitch = 0;
    uint32_t bytesPerPixel = 3;

    // {red, green, blue}; a 1-byte pixel gives its value three times.
    std::array<int, 3> at(uint32_t x, uint32_t y) const
    {
        const uint8_t* p = data + size_t(y) * pitch + size_t(x) * bytesPerPixel;
        if (bytesPerPixel == 1)
            return {p[0], p[0], p[0]};
        return {p[2], p[1], p[0]};
    }
    // Mean of the 9 x 9 square around (x, y), clear of the edges that
    // demosaic blurs.
    std::array<int, 3> mean(uint32_t x, uint32_t y) const
    {
        std::array<int, 3> sum{};
        for (uint32_t v = y - 4; v <= y + 4; ++v) {
            for (uint32_t u = x - 4; u <= x + 4; ++u) {
                const auto c = at(u, v);
                for (int i = 0; i < 3; ++i)
                    sum[i] += c[i];
            }
        }
        for (int& s : sum)
            s /= 81;
        return sum;
    }
    // The frame number the counter cells show.
    uint32_t counter() const
    {
        uint32_t value = 0;
        const uint32_t y = height - kCounterRows / 2;
        for (uint32_t cell = 0; cell < kCounterCells; ++cell) {
            const auto c = at(cell * kCounterCellWidth + kCounterCellWidth / 2, y);
            if (c[0] + c[1] + c[2] > 3 * 128)
                value |= 1u << cell;
        }
        return value;
    }
};

// Checks the scene's patches and grey ramp in an image. channels: the ones
// the image holds (an 8-bit pull of RGB output keeps only the first byte of
// each pixel, its blue); a 1-byte image's value stands for each of them.
inline void expectPatches(const ImageView& image, const std::string& what,
                          std::array<bool, 3> channels = {true, true, true})
{
    const uint32_t y = image.height / 4;
    for (uint32_t patch = 0; patch < kPatchCount; ++patch) {
        const uint32_t x = (2 * patch + 1) * image.width / (2 * kPatchCount);
        const auto c = image.mean(x, y);
        for (int ch = 0; ch < 3; ++ch) {
            if (!channels[ch])
                continue;
            if (kPatchChannels[patch][ch])
                EXPECT_GE(c[ch], kOn) << what << ", patch " << patch << ", channel " << ch;
            else
                EXPECT_LE(c[ch], kOff) << what << ", patch " << patch << ", channel " << ch;
        }
    }
}

// The patches and the grey ramp, as drawn at the simulator's reference
// exposure (10 ms at unity gain); a longer exposure saturates the ramp.
inline void expectScene(const ImageView& image, const std::string& what,
                        std::array<bool, 3> channels = {true, true, true})
{
    expectPatches(image, what, channels);
    const uint32_t rampY = image.height * 3 / 4 - kCounterRows;
    for (const uint32_t x : {image.width / 4, image.width / 2, image.width * 3 / 4}) {
        const auto g = image.mean(x, rampY);
        const int lo = std::min({g[0], g[1], g[2]}), hi = std::max({g[0], g[1], g[2]});
        EXPECT_LE(hi - lo, kGreyTolerance)
            << what << ", grey at " << x << ": " << g[0] << ", " << g[1] << ", " << g[2];
        EXPECT_NEAR(g[1], rampLevel(x, image.width), kRampTolerance) << what << ", grey at " << x;
    }
}

// Image-ready and still-ready events as the camera posts them (on its own
// threads), and any other event code.
class EventLog {
public:
    static void callback(uint32_t code, void* ctx) { static_cast<EventLog*>(ctx)->add(code); }

    void add(uint32_t code)
    {
        {
            std::lock_guard lock(mutex_);
            if (code == PHARNOX_EVENT_IMAGE)
                ++images_;
            else if (code == PHARNOX_EVENT_STILLIMAGE)
                ++stills_;
            else
                others_.push_back(code);
        }
        changed_.notify_all();
    }
    // Waits until more than `seen` image events came; false after 20 s.
    bool waitImages(uint32_t seen) { return waitFor(images_, seen); }
    bool waitStills(uint32_t seen) { return waitFor(stills_, seen); }
    uint32_t images()
    {
        std::lock_guard lock(mutex_);
        return images_;
    }
    uint32_t stills()
    {
        std::lock_guard lock(mutex_);
        return stills_;
    }
    std::vector<uint32_t> others()
    {
        std::lock_guard lock(mutex_);
        return others_;
    }

private:
    bool waitFor(const uint32_t& counter, uint32_t seen)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return counter > seen; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    uint32_t images_ = 0;  // guarded by mutex_
    uint32_t stills_ = 0;
    std::vector<uint32_t> others_;
};

// Finds the simulated colour camera, opens it and closes it at the end.
//
// The interface's size and exposure setters are not built yet; the camera
// takes its starting settings from the settings file the camera id names
// (its ";ini=<path>" item), as it would take the ones an application saved:
// the smallest resolution keeps the tests quick, and with automatic exposure
// off the frame period follows the exposure the test asks for.
class SimCameraTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* sim = std::getenv("PHARNOX_SIM");
        ASSERT_TRUE(sim != nullptr && std::string(sim).find("TAMRIKCV3") != std::string::npos)
            << "run through ctest, which sets PHARNOX_SIM for these tests";
        char pattern[] = "/tmp/pharnox-public-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // A write the camera's board refused fails the test that caused it.
    void TearDown() override
    {
        if (h_ != nullptr) {
            Pharnox_Stop(h_);
            Pharnox_Close(h_);
            h_ = nullptr;
        }
        EXPECT_EQ(boardFaults(), "");
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Opens the camera with these settings lines besides the resolution and
    // the automatic-exposure switch, and these camera id items (";wb=rgb").
    void open(const std::vector<std::string>& settings = {}, const std::string& idItems = "",
              uint32_t resolution = kLiveResolution)
    {
        const std::string ini = dir_ + "/camera.ini";
        {
            std::ofstream out(ini);
            out << "PreviewSize=" << resolution << "\nAutoExposureEnable=0\n";
            for (const std::string& line : settings)
                out << line << "\n";
        }
        std::vector<PharnoxDeviceV2> devices(PHARNOX_MAX_DEVICES);
        const unsigned n = Pharnox_EnumV2(devices.data());
        for (unsigned i = 0; i < n && id_.empty(); ++i) {
            const PharnoxModelV2* m = devices[i].model;
            if (m != nullptr && std::string(m->name) == kColourModelName && (m->flags & PHARNOX_FLAG_MONO) == 0)
                id_ = devices[i].id;
        }
        ASSERT_FALSE(id_.empty()) << n << " devices, none a colour TAMRIK V3";
        EXPECT_EQ(n, 1u);
        EXPECT_STREQ(devices[0].displayname, kColourModelName);  // one camera, no suffix
        h_ = Pharnox_Open((id_ + ";ini=" + ini + idItems).c_str());
        ASSERT_NE(h_, nullptr) << id_;
    }
    void startPull() { ASSERT_EQ(Pharnox_StartPullModeWithCallback(h_, &EventLog::callback, &events_), S_OK); }

    // No error events (0x80 and up: capture error, device gone, time-outs).
    void expectNoErrorEvents()
    {
        for (const uint32_t code : events_.others())
            EXPECT_LT(code, 0x80u) << "event 0x" << std::hex << code;
    }

    std::string dir_;
    std::string id_;
    HPharnox h_ = nullptr;
    EventLog events_;
};

}  // namespace pharnox_public
