// Runs a demosaic method through the dispatcher on a fresh output image with
// canary-filled samples, padding and guard, for the demosaic tests.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/demosaic.h"
#include "imaging/demosaic_layout.h"
#include "imaging/pixel_format.h"

namespace pharnox::test {

struct DemosaicSetup {
    uint8_t method = 0;
    bool ipp = false;
    uint8_t phase = 1;
    int width = 8;
    int height = 8;
    uint8_t comp = 3;
    bool bgr = false;
    bool upsidedown = true;
    uint8_t bitdepth = 8;
};

inline constexpr std::size_t kGuardSamples = 16;

template <typename T> T canaryOf()
{
    return T(sizeof(T) == 1 ? 0xA5 : 0xA5A5);
}

// The output image (pitch x height samples plus a guard), every sample first
// set to the canary.
template <typename T> std::vector<T> runDemosaic(const DemosaicSetup& s, std::vector<T> raw)
{
    DemosaicContext<T> ctx;
    ctx.comp = s.comp;
    ctx.ColorBGR = s.bgr;
    ctx.upsidedown = s.upsidedown;
    ctx.bitdepth = s.bitdepth;
    ctx.ipp = s.ipp;
    ctx.MaxWidth = uint32_t(s.width);
    ctx.MaxHeight = uint32_t(s.height);
    if (s.ipp)
        ctx.allocateIppBuffers();
    const PhaseChannelTable table = makePhaseChannelTable(s.bgr);
    std::vector<T> out(outputPitch<T>(s.width, s.comp) * std::size_t(s.height) + kGuardSamples, canaryOf<T>());
    Demosaic<T>(ctx, 0, s.phase, table.data(), s.method, s.width, s.height, raw.data(), out.data());
    return out;
}

// Samples 0..2 of image pixel (x, y) of an output image.
template <typename T> const T* pixelOf(const DemosaicSetup& s, const std::vector<T>& out, int x, int y)
{
    const std::size_t row = s.upsidedown ? std::size_t(y) : std::size_t(s.height - 1 - y);
    return out.data() + row * outputPitch<T>(s.width, s.comp) + std::size_t(x) * s.comp;
}

}  // namespace pharnox::test
