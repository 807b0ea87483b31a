// The calibration scenes.
#include "sim/usb/scene_variants.h"

#include <algorithm>

#include "sim/usb/scene.h"

namespace pharnox::sim {

uint32_t sceneShading(uint32_t width, uint32_t height, uint32_t x, uint32_t y)
{
    // Coordinates are doubled so the centre stays exact at even sizes: width 4 gives dx of -3, -1,
    // 1 and 3, symmetric about 0.
    const int64_t cx = int64_t(width) - 1, cy = int64_t(height) - 1;
    const int64_t dx = 2 * int64_t(x) - cx, dy = 2 * int64_t(y) - cy;
    const int64_t corner = cx * cx + cy * cy;
    // A 1x1 image is its own centre and corner; without this the division below would be by zero.
    if (corner == 0)
        return 256;
    return uint32_t(256 - 128 * (dx * dx + dy * dy) / corner);
}

bool sceneHotPixel(uint32_t width, uint32_t height, uint32_t x, uint32_t y)
{
    // The margin is added to x and y, not subtracted from the size, which would wrap for images
    // under 8 pixels. The first hot pixel is (37, 29), the next in its row x = 138.
    return x >= 8 && y >= 8 && x + 8 < width && y + 8 < height && x % 101 == 37 && y % 67 == 29;
}

int32_t sceneOffset(uint32_t x, uint32_t y)
{
    uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return int32_t(h & 15) - 8;
}

uint16_t sceneVariantSample(const SceneSettings& s, uint32_t x, uint32_t y)
{
    const int64_t full = (int64_t(1) << s.bitDepth) - 1;
    const int64_t black = std::min<int64_t>(s.blackLevel, full);
    const int shift = std::max(0, int(s.bitDepth) - 8);
    int64_t v = black;
    switch (s.variant) {
    case SceneVariant::kShadedFlat:
        // Multiplying before each division keeps precision. With 8 bits and black 0, 255 * 160 /
        // 256 gives 159 at the centre, and 159 * 128 / 256 gives 79 at a corner.
        v += (full - black) * kFlatLevel / 256 * sceneShading(s.width, s.height, x, y) / 256;
        break;
    case SceneVariant::kDarkHotPixels:
        v += int64_t(sceneHotPixel(s.width, s.height, x, y) ? kHotSignal : kDarkSignal) << shift;
        break;
    case SceneVariant::kFixedOffsets:
        v += (full - black) * kOffsetGreyLevel / 256 + sceneOffset(x, y) * (int64_t(1) << shift);
        break;
    case SceneVariant::kStandard:
        break;
    }
    return uint16_t(std::clamp<int64_t>(v, 0, full));
}

}  // namespace pharnox::sim
