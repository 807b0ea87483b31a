// Pipelines and frames for the frame-path and worker-band tests.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "imaging/image_transforms.h"
#include "pipeline/frame_paths.h"
#include "pipeline/frame_workers.h"
#include "tests/pipeline/pipe_fixture.h"

namespace pharnox::test {

// One pipeline with the model and settings it points at.
template <typename T> struct PathPipe {
    FakePlSettings settings;
    ModelEntry model;
    PipePtr<T> pipe;

    PathPipe(uint64_t modelFlags, uint8_t format, uint32_t outFormat, int32_t width, int32_t height,
             uint8_t upsidedown = 1)
        : model(testModel(modelFlags))
    {
        model.priv.maxWidth = uint32_t(width);
        model.priv.maxHeight = uint32_t(height);
        PlDesc d = testDesc(&model, &settings, format, width, height);
        d.outFormat = outFormat;
        d.threading = 1;
        d.upsidedown = upsidedown;
        pipe = makePipe<T>(d);
    }
    PlPipe<T>* operator->() const { return pipe.get(); }
    PlPipe<T>* get() const { return pipe.get(); }
};

// Bytes of a kernel image: comp samples a pixel, rows padded.
template <typename T> std::size_t imageSamples(int width, int height, int comp)
{
    return samplePitch<T>(std::size_t(comp) * width) * std::size_t(height);
}

template <typename T> std::vector<T> randomFrame(int width, int height, unsigned maxValue, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<unsigned> dist(0, maxValue);
    std::vector<T> v(std::size_t(width) * height);
    for (auto& s : v)
        s = T(dist(rng));
    return v;
}

// Turns on every band stage with settings that change pixels: vignetting,
// hue, saturation and contrast, a level range, the tone curve and a
// histogram request.
template <typename T> void enableBandStages(PlPipe<T>* pipe)
{
    pipe->settings->update([](PlImageState& s) {
        PlImageParam& p = s.param;
        p.Hue = 30;
        p.Saturation = 180;
        p.Contrast = 40;
        p.LevelLow = {10, 20, 30, 5};
        p.LevelHigh = {240, 230, 250, 245};
        p.VignetEnable = 1;
        p.VignetAmount = 60.0;
        p.VignetMidPoint = 0.05;
    });
    pipe->kernels.lut.CurveSupport = 1;
    RebuildTables(pipe);
    pipe->HistogramRequest = 1;
}

}  // namespace pharnox::test
