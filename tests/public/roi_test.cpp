// A region of interest set while streaming: the raw images it gives are
// that rectangle of the full frame, and the settings file keeps it across a
// reopen.
#include <fstream>
#include <sstream>

#include "sim_camera.h"

namespace pharnox_public {
namespace {

constexpr uint32_t kFullWidth = 5440, kFullHeight = 3648;
constexpr uint32_t kX = 1000, kY = 800, kW = 1024, kH = 768;

class RoiTest : public SimCameraTest {
protected:
    static constexpr int kImageWaits = 4;

    // The next raw image of this size (images of the old size still queued
    // are skipped).
    std::vector<uint8_t> pullRaw(uint32_t width, uint32_t height)
    {
        std::vector<uint8_t> image(size_t(kFullWidth) * kFullHeight);
        for (int i = 0; i < 20; ++i) {
            uint32_t seen = events_.images();
            uint32_t w = 0, h = 0;
            HRESULT hr = Pharnox_PullImage(h_, image.data(), 8, &w, &h);
            // The simulator renders each full-size frame (20 MB) on the CPU:
            // on a loaded machine one can take longer than a single wait.
            for (int waits = 0; hr != S_OK && waits < kImageWaits; ++waits) {
                events_.waitImages(seen);
                seen = events_.images();
                hr = Pharnox_PullImage(h_, image.data(), 8, &w, &h);
            }
            if (hr != S_OK)
                break;
            if (w == width && h == height) {
                image.resize(size_t(w) * h);
                return image;
            }
        }
        ADD_FAILURE() << "no " << width << " x " << height << " image";
        return {};
    }
    std::string settingsFile() const
    {
        std::ifstream in(dir_ + "/camera.ini");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static bool holds(const std::string& file, const std::string& line)
    {
        return ("\n" + file).find("\n" + line + "\n") != std::string::npos;
    }
};

// The resolution table as the camera reports it, and a resolution change
// refused while the stream runs.
TEST_F(RoiTest, ResolutionsAndTheirChangeWhileStreaming)
{
    open({}, ";ae=0");
    int32_t a = 0, b = 0;
    EXPECT_EQ(Pharnox_get_Resolution(h_, 0, &a, &b), S_OK);
    EXPECT_EQ(a, int32_t(kFullWidth));
    EXPECT_EQ(b, int32_t(kFullHeight));
    EXPECT_EQ(Pharnox_get_ResolutionRatio(h_, 2, &a, &b), S_OK);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(Pharnox_get_Resolution(h_, 4, &a, &b), E_INVALIDARG);
    EXPECT_EQ(Pharnox_get_ResolutionRatio(h_, 4, &a, &b), E_INVALIDARG);

    startPull();
    EXPECT_EQ(Pharnox_put_eSize(h_, 1), E_UNEXPECTED);
    uint32_t index = 99;
    EXPECT_EQ(Pharnox_get_eSize(h_, &index), S_OK);
    EXPECT_EQ(index, kLiveResolution);
}

TEST_F(RoiTest, RegionWhileStreamingIsTheRectangleOfTheFullFrameAndIsKept)
{
    open({}, ";ae=0", 0);
    ASSERT_EQ(Pharnox_put_Option(h_, kRawOption, 1), S_OK);
    startPull();
    const std::vector<uint8_t> full = pullRaw(kFullWidth, kFullHeight);
    ASSERT_FALSE(full.empty());

    ASSERT_EQ(Pharnox_put_Roi(h_, kX, kY, kW, kH), S_OK);
    const std::vector<uint8_t> roi = pullRaw(kW, kH);
    ASSERT_FALSE(roi.empty());
    // Upside down (the default), raw rows arrive bottom-up: the region's
    // rows lie kY rows above the last ones of the full frame.
    const uint32_t firstRow = kFullHeight - kY - kH;
    size_t mismatches = 0;
    for (uint32_t y = 0; y + kCounterRows < kH; ++y) {
        const uint8_t* a = roi.data() + size_t(y) * kW;
        const uint8_t* b = full.data() + size_t(y + firstRow) * kFullWidth + kX;
        mismatches += !std::equal(a, a + kW, b);
    }
    EXPECT_EQ(mismatches, 0u) << "rows differing from the full frame";
    expectNoErrorEvents();
    Pharnox_Stop(h_);
    Pharnox_Close(h_);
    h_ = nullptr;

    const std::string file = settingsFile();
    for (const char* line : {"roi0=0", "xOffset0=1000", "xWidth0=1024", "yOffset0=800", "yHeight0=768"})
        EXPECT_TRUE(holds(file, line)) << line << " in\n" << file;

    h_ = Pharnox_Open((id_ + ";ini=" + dir_ + "/camera.ini;ae=0").c_str());
    ASSERT_NE(h_, nullptr);
    uint32_t v[4] = {};
    ASSERT_EQ(Pharnox_get_Roi(h_, &v[0], &v[1], &v[2], &v[3]), S_OK);
    EXPECT_EQ(std::vector<uint32_t>(v, v + 4), (std::vector<uint32_t>{kX, kY, kW, kH}));
    startPull();
    ASSERT_EQ(Pharnox_put_Roi(h_, 0, 0, 0, 0), S_OK);
    EXPECT_FALSE(pullRaw(kFullWidth, kFullHeight).empty());
    Pharnox_Stop(h_);  // the settings reach the file when the stream stops
    Pharnox_Close(h_);
    h_ = nullptr;
    EXPECT_TRUE(holds(settingsFile(), "roi0=-1")) << settingsFile();
}

}  // namespace
}  // namespace pharnox_public
