// The known scene a virtual camera renders, so tests can check an image end
// to end: a row of colour patches over a grey gradient, a frame counter in
// binary cells along the bottom, mosaicked with the model's Bayer phase (or
// mono), at the programmed bit depth, size and black level.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "sim/usb/frame_bytes.h"
#include "sim/usb/scene_variants.h"

namespace pharnox::sim {

struct SceneSettings {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bitDepth = 8;   // significant bits of a sample
    bool wideSamples = false;  // 16-bit little-endian samples, else 8-bit
    bool mono = false;
    uint8_t bayerPhase = 1;  // 0 GBRG, 1 RGGB, 2 BGGR, 3 GRBG
    uint16_t blackLevel = 0;
    // Colour of the light, red, green, blue, 256 = white: a cast scales each
    // channel the sensor sees.
    std::array<uint16_t, 3> light{256, 256, 256};
    // Exposure times gain relative to the camera's reference (256 = as
    // drawn): the light the sensor collects, clipped at full scale.
    uint32_t exposureScale = 256;
    SceneVariant variant = SceneVariant::kStandard;
    // Where the image lies on the sensor: the standard scene is drawn over
    // the whole sensor (0: the image's own size) and the image is the window
    // at (left, top) cut from it, so a window's image equals that rectangle
    // of the full frame. The counter band stays in the image's bottom rows,
    // and the calibration scenes fill the image itself.
    uint32_t sensorWidth = 0;
    uint32_t sensorHeight = 0;
    uint32_t left = 0;
    uint32_t top = 0;

    bool operator==(const SceneSettings&) const = default;
    uint32_t bytesPerSample() const { return wideSamples ? 2 : 1; }
    uint32_t imageBytes() const { return width * height * bytesPerSample(); }
    uint32_t sceneWidth() const { return sensorWidth != 0 ? sensorWidth : width; }
    uint32_t sceneHeight() const { return sensorHeight != 0 ? sensorHeight : height; }
};

// Scene colours: 0 red, 1 green, 2 blue of the colour at an image pixel, as
// a fraction of full scale in 1/256 steps (0..256).
struct SceneColour {
    uint16_t r, g, b;
};
SceneColour sceneColour(const SceneSettings& s, uint64_t frameNumber, uint32_t x, uint32_t y);

// The sample the sensor gives at an image pixel: the channel its Bayer site
// (of its place on the sensor) sees
// (the mean of the three for mono), scaled from the black level to the
// full scale of bitDepth.
uint16_t sceneSample(const SceneSettings& s, uint64_t frameNumber, uint32_t x, uint32_t y);

// Renders a whole image; out holds imageBytes().
void renderScene(const SceneSettings& s, uint64_t frameNumber, std::span<uint8_t> out);

// Renders frames of a stream at camera speed: the scene apart from the
// counter is drawn once per settings and copied into each frame; only the
// counter cells are drawn per frame. Gives what renderScene gives.
// Thread-compatible (the virtual camera calls it under its lock).
class SceneRenderer {
public:
    void render(const SceneSettings& s, uint64_t frameNumber, std::span<uint8_t> out);

private:
    SceneSettings settings_;
    FrameBytes background_;  // the scene of settings_ at frame 0
};

// Height of the counter band at the bottom, and the width of one bit cell
// (32 cells, bit 0 on the left).
inline constexpr uint32_t kSceneCounterRows = 8;
inline constexpr uint32_t kSceneCounterCellWidth = 8;

}  // namespace pharnox::sim
