// The known scene: six colour patches (red, green, blue, cyan, magenta,
// yellow) over the upper half, a left-to-right grey ramp below, and the
// frame number in 32 black-or-white cells along the bottom rows.
#include "sim/usb/scene.h"

#include <algorithm>
#include <cstring>

namespace pharnox::sim {

namespace {

constexpr SceneColour kPatches[6] = {
    {256, 0, 0}, {0, 256, 0}, {0, 0, 256}, {0, 256, 256}, {256, 0, 256}, {256, 256, 0},
};

// Colour seen at a Bayer site: 0 red, 1 green, 2 blue; [phase][y & 1][x & 1]
// for phases 0 GBRG, 1 RGGB, 2 BGGR, 3 GRBG.
constexpr uint8_t kSite[4][2][2] = {
    {{1, 2}, {0, 1}},
    {{0, 1}, {1, 2}},
    {{2, 1}, {1, 0}},
    {{1, 0}, {2, 1}},
};

}  // namespace

SceneColour sceneColour(const SceneSettings& s, uint64_t frameNumber, uint32_t x, uint32_t y)
{
    if (s.height >= 2 * kSceneCounterRows && y >= s.height - kSceneCounterRows) {
        const uint32_t cell = x / kSceneCounterCellWidth;
        const uint16_t v = (cell < 32 && ((frameNumber >> cell) & 1) != 0) ? 256 : 0;
        return {v, v, v};
    }
    const uint32_t width = s.sceneWidth();
    const uint64_t sx = uint64_t(x) + s.left;
    if (uint64_t(y) + s.top < s.sceneHeight() / 2) {
        const uint32_t patch = width == 0 ? 0 : uint32_t(std::min<uint64_t>(sx * 6 / width, 5));
        return kPatches[patch];
    }
    const uint16_t v = width <= 1 ? 0 : uint16_t(std::min<uint64_t>(sx * 256 / (width - 1), 256));
    return {v, v, v};
}

uint16_t sceneSample(const SceneSettings& s, uint64_t frameNumber, uint32_t x, uint32_t y)
{
    if (s.variant != SceneVariant::kStandard)
        return sceneVariantSample(s, x, y);
    const SceneColour c = sceneColour(s, frameNumber, x, y);
    uint32_t level;
    if (s.mono) {
        level = (uint32_t(c.r) + c.g + c.b) / 3;
    } else {
        const uint8_t site = kSite[s.bayerPhase & 3][(y + s.top) & 1][(x + s.left) & 1];
        level = (site == 0 ? c.r : site == 1 ? c.g : c.b) * uint32_t(s.light[site]) / 256;
    }
    level = uint32_t(std::min<uint64_t>(uint64_t(level) * s.exposureScale / 256, 256));
    const uint32_t full = (1u << s.bitDepth) - 1;
    const uint32_t black = s.blackLevel < full ? s.blackLevel : full;
    return uint16_t(black + (full - black) * level / 256);
}

namespace {

// What a row of the standard scene depends on besides its Bayer row: the
// counter band, else the upper or lower half of the sensor.
int standardRowBand(const SceneSettings& s, uint32_t y)
{
    if (s.height >= 2 * kSceneCounterRows && y >= s.height - kSceneCounterRows)
        return 2;
    return uint64_t(y) + s.top < s.sceneHeight() / 2 ? 1 : 0;
}

// Draws columns [x0, x1) of rows [y0, y1). A row of the standard scene
// equals the row two above it in the same band, so it is copied from there:
// a full-sensor frame of 20 megapixels costs a copy instead of seconds of
// per-sample arithmetic, which a real camera never spends on a first frame.
void renderRect(const SceneSettings& s, uint64_t frameNumber, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1,
                uint8_t* image)
{
    const uint32_t bytes = s.bytesPerSample();
    const bool standard = s.variant == SceneVariant::kStandard;
    for (uint32_t y = y0; y < y1; ++y) {
        uint8_t* p = image + (size_t(y) * s.width + x0) * bytes;
        if (standard && y >= y0 + 2 && standardRowBand(s, y) == standardRowBand(s, y - 2)) {
            // memcpy, not std::copy: the sanitizer's memmove moves byte by byte.
            std::memcpy(p, p - size_t(2) * s.width * bytes, size_t(x1 - x0) * bytes);
            continue;
        }
        for (uint32_t x = x0; x < x1; ++x) {
            const uint16_t v = sceneSample(s, frameNumber, x, y);
            *p++ = uint8_t(v);
            if (s.wideSamples)
                *p++ = uint8_t(v >> 8);
        }
    }
}

}  // namespace

void renderScene(const SceneSettings& s, uint64_t frameNumber, std::span<uint8_t> out)
{
    if (out.size() < s.imageBytes())
        return;
    renderRect(s, frameNumber, 0, s.width, 0, s.height, out.data());
}

void SceneRenderer::render(const SceneSettings& s, uint64_t frameNumber, std::span<uint8_t> out)
{
    if (out.size() < s.imageBytes())
        return;
    if (background_.size() != s.imageBytes() || !(settings_ == s)) {
        // Resized, not cleared: the render writes every byte.
        background_.resize(s.imageBytes());
        renderScene(s, 0, background_);
        settings_ = s;
    }
    std::memcpy(out.data(), background_.data(), background_.size());
    // Only the counter cells change from frame to frame; the band beyond
    // the last cell stays black.
    if (s.height >= 2 * kSceneCounterRows) {
        const uint32_t cells = std::min(s.width, 32 * kSceneCounterCellWidth);
        renderRect(s, frameNumber, 0, cells, s.height - kSceneCounterRows, s.height, out.data());
    }
}

}  // namespace pharnox::sim
