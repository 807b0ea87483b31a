// One frame on its way through a frame path: its geometry, its buffers and
// the steps the paths share. Used only by the frame paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "pipeline/pl_pipe.h"

namespace pharnox {

struct FrameInfo;

template <typename T> struct FrameRun {
    PlPipe<T>* pipe = nullptr;
    T* data = nullptr;          // received samples
    T* image = nullptr;         // working image the stages after demosaic run on; null: none
    uint8_t* out8 = nullptr;    // 8-bit output
    uint16_t* out16 = nullptr;  // wide output
    const PlRect* region = nullptr;
    uint8_t still = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint8_t phase = 0;
    std::size_t pitch = 0;   // samples a row of the working image
    bool histogram = false;  // histogram requested for this frame
    uint32_t bands = 1;      // bands the middle stages ran in
    // The table set current at the frame's start; every stage reads this
    // one, unless the frame's own white balance made another.
    LutTablesPtr<T> tables;

    // Geometry, phase, the frame's copy of the settings, its tables and the
    // stage contexts; false when the frame has no size.
    bool start(PlPipe<T>* pipe, T* data, const PlRect* region, uint8_t bin, uint8_t still);
    void chooseBuffers(uint8_t* out, uint16_t* wideOut);
    bool stopped() const;
    // After the frame's own white balance rebuilt the tables: the stages
    // that follow take the set it published.
    void takeOwnTables();
    void report(PlStage stage) const;

    // A stage that is wanted is reported and run.
    template <typename F> void step(PlStage stage, bool wanted, F&& body)
    {
        if (wanted) {
            report(stage);
            body();
        }
    }
    // The same for a stage the frame may be abandoned before: false, running
    // nothing, when StopRequest is set.
    template <typename F> bool run(PlStage stage, bool wanted, F&& body)
    {
        if (stopped())
            return false;
        step(stage, wanted, std::forward<F>(body));
        return true;
    }

    void processCallback(char stage);
    // The calibration captures and corrections of a video frame (none for
    // stills); false when the frame was abandoned.
    bool calibrate(const FrameInfo* info, bool rgb);
    void reportBlackBalance();
    bool blackLevelWanted(bool mono) const;
    bool rawLutWanted() const;
    void applyRawLut(bool plainOnly);
    // The white-balance tables on the raw samples, or on the colour image.
    void applyWbLut(bool raw);
    bool outlierWanted() const;
    void outlierOutput();
    void fillBandJob(bool monochrome);
    void publishHistogram(bool gray);
    void histogramCallback();
    bool histogramV2Wanted() const;
    void histogramV2(bool gray);
    bool narrowWanted(bool mono) const;
    void narrow();
    // The output stage; the 8-bit build then widens its image when the
    // output format has 16-bit samples.
    void output(bool grey, bool narrowed);
    // The output stage turns the image on its side.
    bool quarterTurned() const;
    // The 8-bit build's finished image, at `finished`, in 16-bit samples
    // that carry the 8-bit values, in place; turned: it lies on its side.
    void widen(uint8_t* finished, bool turned) const;
};

}  // namespace pharnox
