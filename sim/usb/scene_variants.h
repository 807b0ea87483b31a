// Scenes with known per-pixel values for the calibration corrections: a
// flat field under a known shading, the sensor in the dark with its dark
// signal and a few hot pixels, and an even grey with fixed per-pixel
// offsets. A virtual camera switches between them and the standard scene at
// any time, also while it streams.
#pragma once

#include <cstdint>

namespace pharnox::sim {

struct SceneSettings;

enum class SceneVariant : uint8_t {
    kStandard,      // the patches, ramp and counter of scene.h
    kShadedFlat,    // an even light, dimmed towards the corners (sceneShading)
    kDarkHotPixels, // no light: the dark signal, and hot pixels (sceneHotPixel)
    kFixedOffsets,  // an even mid grey plus sceneOffset at every pixel
};

// Level of the flat field in 1/256 of full scale, before shading.
inline constexpr uint32_t kFlatLevel = 160;
// Level of the fixed-offset grey in 1/256 of full scale.
inline constexpr uint32_t kOffsetGreyLevel = 128;
// The dark signal in 8-bit steps (scaled to the bit depth).
inline constexpr uint32_t kDarkSignal = 6;
// What a hot pixel reads in 8-bit steps (scaled to the bit depth).
inline constexpr uint32_t kHotSignal = 200;

// The share of the light that reaches a pixel, in 1/256: 256 at the centre,
// falling with the square of the distance to 128 at the corners.
uint32_t sceneShading(uint32_t width, uint32_t height, uint32_t x, uint32_t y);
// A pixel of the few that are hot in the dark: on a sparse grid clear of the
// edges.
bool sceneHotPixel(uint32_t width, uint32_t height, uint32_t x, uint32_t y);
// The fixed offset of a pixel in 8-bit steps, -8..7 (scaled to the bit depth).
int32_t sceneOffset(uint32_t x, uint32_t y);

// The sample of a variant (not kStandard) at a pixel, black level included.
uint16_t sceneVariantSample(const SceneSettings& s, uint32_t x, uint32_t y);

}  // namespace pharnox::sim
