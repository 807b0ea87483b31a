// A model record and creation record for pipeline tests.
#pragma once

#include <cstdint>
#include <memory>

#include "imaging/pixel_format.h"
#include "pipeline/pl_pipe.h"
#include "pipeline/pl_settings.h"
#include "tests/pipeline/fake_pl_settings.h"

namespace pharnox::test {

inline ModelEntry testModel(uint64_t flags = 0)
{
    ModelEntry m;
    m.v2.name = "TestCam";
    m.v2.flags = flags;
    m.v2.preview = 2;
    m.priv.gainMin = 100;
    m.priv.gainMax = 5000;
    m.priv.gainDef = 150;
    m.priv.expoMin = 100;
    m.priv.expoMax = 1000000;
    m.priv.expoDef = 20000;
    m.priv.maxWidth = 64;
    m.priv.maxHeight = 48;
    m.priv.maxBitDepth = 12;
    return m;
}

inline PlDesc testDesc(const ModelEntry* model, PlSettings* settings, uint8_t format = kFormatRaw8,
                       int32_t width = 40, int32_t height = 30)
{
    PlDesc d;
    d.model = model;
    d.settings = settings;
    d.format = format;
    d.width = width;
    d.height = height;
    d.bayerPhase = kPhaseRggb;
    d.outFormat = kOutRgb24;
    // The camera-side processor hand-offs the table rebuild makes for models
    // that take their tables in the camera.
    d.callbacks.ispMatrix = [](const double*) {};
    d.callbacks.ispWbGains = [](const int32_t*) {};
    d.callbacks.ispLut = [](const void*) {};
    return d;
}

// Image settings of a camera whose output is in B, G, R order (bgr 1) or R,
// G, B, for PlDesc::image.
inline std::shared_ptr<ImageSettings> imageWithByteOrder(uint8_t bgr)
{
    PlImageState s;
    s.ColorBGR = bgr;
    return std::make_shared<ImageSettings>(s);
}

// Changes the pipeline's image settings as a setter would (the tables are
// left as they are).
template <typename T, typename F> void changeImage(PlPipe<T>* pipe, F&& change)
{
    pipe->settings->update([&](PlImageState& s) { change(s.param); });
}

// The image settings as they are now.
template <typename T> PlImageParam imageOf(const PlPipe<T>* pipe)
{
    return pipe->settings->snapshot().param;
}

// The whole settings block of a pipeline: its automatic-exposure part and
// the camera's image settings.
template <typename T> PlParam blockOf(const PlPipe<T>* pipe)
{
    PlParam block;
    static_cast<PlAeParam&>(block) = pipe->param;
    static_cast<PlImageParam&>(block) = imageOf(pipe);
    return block;
}

template <typename T> struct PipeDeleter {
    void operator()(PlPipe<T>* p) const { PL_Delete(p); }
};
template <typename T> using PipePtr = std::unique_ptr<PlPipe<T>, PipeDeleter<T>>;

template <typename T> PipePtr<T> makePipe(const PlDesc& d)
{
    return PipePtr<T>(PL_New<T>(d));
}

}  // namespace pharnox::test
