// The worker bands of the colour raw path: PL_Start creates up to three
// worker threads at stream start, threadBottom is their body, and each frame
// splits the rows of its working image among them and the frame driver, which
// runs the last band itself. Also the band stage sequence and the level and
// tone stages that the whole-frame paths share with it.
//
// A frame uses as many bands as its band stages' work pays for (see
// bandsFor), up to one per worker plus the frame driver's. Each worker taking
// part gets rowsPerWorker = height / bands rows rounded down to even, so
// every band starts on a Bayer pattern boundary; the frame driver's band
// takes the rest. Every band stage works per pixel (vignetting
// by the pixel's frame row), so any band count gives the same image.
#pragma once

#include <cstdint>

#include "pipeline/pl_pipe.h"

namespace pharnox {

// Creates the workers for a colour model when cpuCount is at least 4, the
// camera's processor does not take LUTs and the pipeline allows threading: one
// below 8 logical processors, three from 8. A worker that cannot be started
// is not counted. Does nothing while workers run (PL_Stop ends them).
template <typename T> void PL_Start(PlPipe<T>* pipe, uint32_t cpuCount);

// The body of worker `index` (its descriptor in pipe->workers.desc).
template <typename T> void threadBottom(PlPipe<T>* pipe, uint32_t index);

// The band stages on `rows` rows starting at frame row firstRow: vignetting,
// colour, the band's own histogram set, level, tone. slot: the band index
// (histogram set and LUT-cache slot). Every band tests StopRequest before each
// stage; the frame driver's band reports each stage to the observer.
template <typename T>
void RunBand(PlPipe<T>* pipe, T* image, uint32_t firstRow, uint32_t rows, uint32_t slot, bool worker);

// Runs the band stages of pipe->kernels.band over a working image of
// `height` rows: in worker bands plus the frame driver's band while workers
// run, else as one band on the frame driver. Returns the number of bands,
// whose histogram sets 0 .. bands - 1 then hold the frame's counts. PL_Stop
// waits for a frame's bands to end before it ends the workers.
template <typename T> uint32_t runBands(PlPipe<T>* pipe, T* image, int32_t height);

// The band stages' work per pixel for the current band job, in table passes
// over the pixel's samples; 0 when no band stage changes the image.
template <typename T> uint32_t bandWork(const PlPipe<T>* pipe);
// Bands for a frame: one per w.minBandWork of total work (work x width x
// rows), at least the frame driver's own and at most one per started worker
// beside it.
template <typename T> uint32_t bandsFor(const PlWorkers<T>& w, uint32_t work, int32_t width, uint32_t rows);

// Whether the level stage has work (no camera-side level range; a level not
// the identity), for grey rendering or colour.
template <typename T> bool levelStageWanted(const PlPipe<T>* pipe, bool grey);
// Whether the tone stage may run (the model has curves and the tone LUT
// stays on the host).
template <typename T> bool toneStageWanted(const PlPipe<T>* pipe);

// The level and tone stages on `rows` rows of the working image with the
// frame's table set (and, for the curve, its LUT parameters); plainOnly skips
// the imaging-primitive forms (stills).
template <typename T>
void levelStage(PlPipe<T>* pipe, const LutTables<T>& tables, bool grey, T* image, int width, int rows, int slot,
                bool plainOnly);
template <typename T>
void toneStage(PlPipe<T>* pipe, const LutTables<T>& tables, const LutParams& params, T* image, int width, int rows,
               int slot, bool plainOnly);

}  // namespace pharnox
