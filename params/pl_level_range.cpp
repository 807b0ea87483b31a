// PlBase: the level range, set by hand, found from the pipeline's histograms
// or reported by a camera with a hardware level range, and its persistence.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "imaging/level_range_lut.h"
#include "params/implcfg.h"
#include "params/level_range_auto.h"
#include "params/pl_base.h"
#include "pipeline/pl_pipe.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

constexpr double kLevelThreshold = 0.006;

// The first bin, walking from `from` by `step`, at which the cumulative
// fraction comes closest to the threshold; -1 when none does.
int closestBin(const float* h, int from, int step)
{
    float sum = 0;
    // The walk ends one step short of the far bin, so h[i + step] stays inside the 256 bins: going
    // up, the last i is 254 and reads bin 255; going down, it is 1 and reads bin 0.
    for (int i = from; i != from + step * 255; i += step) {
        sum += h[i];
        // The result is the bin after the closest sum, not the one that completes it. With bins
        // 0.004, 0.001, 0.01, adding bin 1 brings the sum to 0.005 and nearer to 0.006, but adding
        // bin 2 would give 0.015, so 2 is returned. The strict comparison walks on over empty
        // bins, which leave the distance unchanged.
        if (std::fabs(double(sum + h[i + step]) - kLevelThreshold) > std::fabs(double(sum) - kLevelThreshold))
            return i + step;
    }
    // An empty histogram ends here, and so does one whose whole weight lies in the starting bin.
    return -1;
}

}  // namespace

// low and high are inputs as well as results: a channel whose search fails keeps the level passed
// in, and that level still takes part in the common range below. The caller must therefore fill
// both arrays first.
void CalcLevelRangeAuto(const float* h0, const float* h1, const float* h2, const float* h3, uint8_t low[4],
                        uint8_t high[4])
{
    const float* hist[4] = {h0, h1, h2, h3};
    for (int c = 0; c < 4; ++c) {
        if (const int lo = closestBin(hist[c], 0, 1); lo >= 0)
            low[c] = uint8_t(lo);
        if (const int hi = closestBin(hist[c], 255, -1); hi >= 0)
            high[c] = uint8_t(hi);
    }
    // The four channels share the widest range found, so none is stretched against another. Lows
    // of 12, 9, 15 and 10 all become 9; highs of 240, 250, 231 and 245 all become 250.
    const uint8_t lo = *std::min_element(low, low + 4);
    const uint8_t hi = *std::max_element(high, high + 4);
    std::fill(low, low + 4, lo);
    std::fill(high, high + 4, hi);
    PHARNOX_TRACE("%s: %hhu, %hhu", "CalcLevelRangeAuto", lo, hi);
}

namespace {

// Stores both ends in one update of the image state. It does not rebuild the pipeline's tables,
// which is left to the callers.
void putLevels(ImageSettings& image, const uint16_t low[4], const uint16_t high[4])
{
    image.update([&](PlImageState& s) { ManualLevels(low, high, s.param.LevelLow.data(), s.param.LevelHigh.data()); });
}

}  // namespace

HRESULT PlBase::SetLevelRangeV2(int16_t mode, const int32_t* rect, const uint16_t* low, const uint16_t* high)
{
    static constexpr char kTag[] = "SetLevelRangeV2";
    // Without a hardware level range the pipeline does the work: mode 1 is a single search in the
    // current histogram, mode 0 takes the given levels, and rect is ignored.
    if (!modelFlag(kFlagLevelRange)) {
        if (mode == 1) {
            DoLevelRangeAuto();
            return S_OK;
        }
        if (mode != 0)
            return E_INVALIDARG;
        if (low == nullptr || high == nullptr)
            return E_POINTER;
        putLevels(*image_, low, high);
        withPipe([](auto* pipe) { rebuildTables(pipe, kTablesLevels); });
        return S_OK;
    }
    CamRect r{};
    if (rect != nullptr) {
        // With no camera the limits are 0, so a rectangle that reaches past the origin is refused.
        const int32_t w = cam_ != nullptr ? int32_t(cam_->binnedWidth()) : 0;
        const int32_t h = cam_ != nullptr ? int32_t(cam_->binnedHeight()) : 0;
        if (rect[0] < 0 || rect[1] < 0 || rect[2] > w || rect[3] > h)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(levelRangeMutex_);
        std::copy(rect, rect + 4, levelRangeRect_.begin());
        r = CamRect{rect[0], rect[1], rect[2], rect[3]};
    }
    // A null rect leaves the stored rectangle as it is, and the camera call gets a null pointer
    // too.
    const CamRect* sentRect = rect != nullptr ? &r : nullptr;
    // When the camera is not ready, the mode is still stored for the modes that keep one, and
    // nothing is sent.
    const bool ready = ready_ != 0 && cam_ != nullptr;
    switch (mode) {
    case 0:
    case -2: {
        if (low == nullptr || high == nullptr)
            return E_POINTER;
        {
            std::lock_guard<std::mutex> lock(levelRangeMutex_);
            levelRangeMode_ = mode;
        }
        putLevels(*image_, low, high);
        // The mode is stored unsigned, so -2 goes into the configuration as 65534.
        if (cfg_ != nullptr)
            cfg_->PutLevelRange(uint16_t(mode), low, high);
        PHARNOX_TRACE("%s: %hu, low = (%hu, %hu, %hu, %hu), high = (%hu, %hu, %hu, %hu)", kTag, uint16_t(mode),
                      low[0], low[1], low[2], low[3], high[0], high[1], high[2], high[3]);
        if (!ready)
            return S_FALSE;
        if (mode == 0)
            return cam_->bWriteLevelRange(0, sentRect, low, high);
        // The camera passes every level; the software range applies.
        static constexpr uint16_t kAll0[4] = {0, 0, 0, 0};
        static constexpr uint16_t kAll255[4] = {255, 255, 255, 255};
        return cam_->bWriteLevelRange(0, sentRect, kAll0, kAll255);
    }
    case 1:
    case 2:
        {
            std::lock_guard<std::mutex> lock(levelRangeMutex_);
            levelRangeMode_ = mode;
        }
        PHARNOX_TRACE("%s: %hu", kTag, uint16_t(mode));
        if (ready) {
            if (const HRESULT hr = cam_->bWriteLevelRange(mode, sentRect, nullptr, nullptr); FAILED(hr))
                return hr;
        }
        // Mode 1 restarts the frame count, by which SaveLevelRange picks the frame whose levels it
        // stores; that function also writes the mode key. Mode 2 has no such later step, so its
        // key is written now.
        if (mode == 1) {
            std::lock_guard<std::mutex> lock(levelRangeMutex_);
            levelRangeFrames_ = 0;
        } else if (cfg_ != nullptr)
            cfg_->PutUShort("LevelRange", uint16_t(mode));
        return S_OK;
    // Mode -1 is passed to the camera without touching levelRangeMode_, the levels or the
    // configuration.
    case -1:
        return ready ? cam_->bWriteLevelRange(-1, sentRect, nullptr, nullptr) : S_FALSE;
    default:
        return E_INVALIDARG;
    }
}

HRESULT PlBase::GetLevelRangeV2(int16_t* mode, int32_t* rect, uint16_t* low, uint16_t* high)
{
    // Without a hardware level range, mode and rect are left unwritten. Null output pointers are
    // skipped throughout.
    if (modelFlag(kFlagLevelRange)) {
        std::lock_guard<std::mutex> lock(levelRangeMutex_);
        if (mode != nullptr)
            *mode = levelRangeMode_;
        if (rect != nullptr)
            std::copy(levelRangeRect_.begin(), levelRangeRect_.end(), rect);
    }
    // The levels read as 0 while there is no pipeline.
    std::array<uint8_t, 4> lo{}, hi{};
    if (hasPipeline()) {
        image_->read([&](const PlImageState& s) {
            lo = s.param.LevelLow;
            hi = s.param.LevelHigh;
        });
    }
    for (int i = 0; i < 4; ++i) {
        if (low != nullptr)
            low[i] = lo[i];
        if (high != nullptr)
            high[i] = hi[i];
    }
    return S_OK;
}

void PlBase::DoLevelRangeAuto()
{
    if (modelFlag(kFlagLevelRange))
        return;
    withPipe([&](auto* pipe) {
        std::array<std::array<float, 256>, 4> h;
        {
            HistogramState& state = pipe->kernels.histogram;
            std::lock_guard<std::mutex> lock(state.HistogramMutex);
            // The record is copied under its lock, so the search runs on one consistent histogram
            // without holding up the code that fills it.
            h = state.HistogramRecord;
        }
        // The record holds luma, R, G, B; the search takes the colours first.
        auto range =
            image_->read([](const PlImageState& s) { return std::pair(s.param.LevelLow, s.param.LevelHigh); });
        // The current levels in range are the starting values that a failed search keeps.
        CalcLevelRangeAuto(h[1].data(), h[2].data(), h[3].data(), h[0].data(), range.first.data(),
                           range.second.data());
        image_->update([&](PlImageState& s) {
            s.param.LevelLow = range.first;
            s.param.LevelHigh = range.second;
        });
        rebuildTables(pipe, kTablesLevels);
    });
}

void PlBase::ApplyLevelRangeAuto(const uint8_t* frame, uint32_t frameBytes, bool wide, const uint32_t* roi,
                                 uint32_t fullWidth, uint32_t fullHeight)
{
    // The statistics follow directly after the pixels, so their offset is the pixel count times
    // the bytes per pixel. A 640 x 480 frame with two bytes per pixel has them at 614400. The
    // products are taken in 64 bits to avoid overflow.
    const uint64_t pixels = roi != nullptr ? uint64_t(roi[2] - roi[0]) * (roi[3] - roi[1])
                                           : uint64_t(fullWidth) * fullHeight;
    const uint64_t start = pixels * (wide ? 2 : 1);
    // A frame cut short carries no statistics.
    if (start + kTrailerLevelValid >= frameBytes)
        return;
    const uint8_t* trailer = frame + start;
    if ((trailer[kTrailerLevelValid] & 1) == 0)
        return;
    const uint8_t lo = trailer[kTrailerLevelLow], hi = trailer[kTrailerLevelHigh];
    uint16_t low[4], high[4];
    // A reported pair that is empty or reversed, such as 80 and 80, is replaced by the full range
    // 0 to 255.
    std::fill(low, low + 4, lo < hi ? lo : 0);
    std::fill(high, high + 4, lo < hi ? hi : 255);
    putLevels(*image_, low, high);
    // A pipeline whose model flags include kModelLevelRange keeps its tables, since the levels
    // then describe what the camera has applied.
    withPipe([](auto* pipe) {
        if ((pipe->modelFlags() & kModelLevelRange) == 0)
            rebuildTables(pipe, kTablesLevels);
    });
    if (eventSink_)
        eventSink_(12);
    SaveLevelRange(low, high);
}

void PlBase::LevelRangeFromFrame(const FrontBuffer& node, const uint32_t* roi)
{
    // The camera is tested here because its binned size is needed below when there is no roi.
    if (!modelFlag(kFlagMono) || !modelFlag(kFlagLevelRange) || cam_ == nullptr)
        return;
    // Only a frame that came with its statistics holds the levels; the read
    // stays inside the record's buffer.
    if (node.trailer <= kTrailerLevelValid || node.pixelFormat >= kPixelFormatCount || node.data < node.buffer ||
        node.data >= node.buffer + node.size)
        return;
    // Counts the bytes from the first pixel to the end of the buffer; ApplyLevelRangeAuto checks
    // the trailer's position against it.
    const uint32_t room = uint32_t(node.buffer + node.size - node.data);
    ApplyLevelRangeAuto(node.data, room, FormatPixelBytes[node.pixelFormat] > 1, roi, cam_->binnedWidth(),
                        cam_->binnedHeight());
}

// Turns the outcome of mode 1 into a stored manual range, once for each time the mode is set.
void PlBase::SaveLevelRange(const uint16_t low[4], const uint16_t high[4])
{
    {
        std::lock_guard<std::mutex> lock(levelRangeMutex_);
        if (levelRangeMode_ != 1)
            return;
        // The count is compared before it is raised: the first frame sees 0 and is passed over,
        // the second sees 1 and is saved, and later ones see 2 or more.
        if (levelRangeFrames_++ != 1)
            return;
    }
    PHARNOX_TRACE("%s: low = (%hu, %hu, %hu, %hu), high = (%hu, %hu, %hu, %hu)", "SaveLevelRange", low[0], low[1],
                  low[2], low[3], high[0], high[1], high[2], high[3]);
    if (cfg_ == nullptr)
        return;
    uint32_t lo = 0, hi = 0;
    for (int i = 0; i < 4; ++i) {
        // Channel 0 takes the lowest byte. Four lows of 10 pack to 0x0A0A0A0A; four highs of 250
        // pack to 0xFAFAFAFA, which is stored as a negative int32_t.
        lo |= uint32_t(low[i] & 0xFF) << (8 * i);
        hi |= uint32_t(high[i] & 0xFF) << (8 * i);
    }
    // Mode 0 is written, not 1, so the stored state is a manual range with the levels found.
    cfg_->PutUShort("LevelRange", 0);
    cfg_->PutInt("LevelRangeLow", int32_t(lo));
    cfg_->PutInt("LevelRangeHigh", int32_t(hi));
}

void PlBase::RequestHistogram(HistogramCallback fn, void* ctx, uint32_t kind)
{
    image_->update([&](PlImageState& s) {
        s.histogramCallback = fn;
        s.histogramContext = ctx;
    });
    // The request is raised after the callback and its context are in place, so a pipeline that
    // sees it finds the matching pair.
    withPipe([&](auto* pipe) { pipe->HistogramRequest.store(kind); });
}

}  // namespace pharnox
