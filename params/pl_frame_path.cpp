// PlBase: the path of each frame between the transport and the pipeline:
// the device read, defect correction and automatic exposure of a received
// frame, the in-place pre-processing before the pipeline, the 8-bit video
// run, and the still grab of USB cameras.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <span>

#include "imaging/pixel_format.h"
#include "imaging/pixel_kernels.h"
#include "imaging/software_binning.h"
#include "params/frame_log.h"
#include "params/frame_path_stages.h"
#include "params/gps_decoder.h"
#include "params/implcfg.h"
#include "params/pl_base.h"
#include "pipeline/frame_paths.h"
#include "pipeline/image_measures.h"
#include "platform/aligned_buffer.h"
#include "platform/sync.h"
#include "sdk/log.h"
#include "sdk/model_registry.h"

namespace pharnox {

namespace {

// The codes index the Format tables and also pick a path: the two packed raw formats skip defect
// correction on arrival, while the other three are turned into rows by RgbInputToRows in a still
// grab.
constexpr uint8_t kRaw12Pack = 12;
constexpr uint8_t kRaw10Pack = 19;
constexpr uint8_t kVuyy = 6;
constexpr uint8_t kRgb888 = 8;
constexpr uint8_t kUyvy = 11;
// A bit number within GetFeatures(), not a mask. When the bit is set, OnRawFrame leaves out the
// software exposure stage.
constexpr unsigned kFeatureIspAe = 34;
// Empty reads a still grab takes before it gives up.
constexpr uint32_t kStillGrabTries = 8;

}  // namespace

// A missing configuration counts as in use. An ispenable of 1 forces true and 0xFFFFFFFF forces
// false; with other values only raw without rawneg turns it off. For example, ispenable 0 with raw
// 1 gives false, but true once rawneg is set as well.
bool PlBase::ispInUse() const
{
    if (cfg_ == nullptr)
        return true;
    const ImplcfgSwitches& s = cfg_->switches();
    const bool plainRaw = s.raw != 0 && s.rawneg == 0;
    return s.ispenable == 1 || (s.ispenable != 0xFFFFFFFFu && !plainRaw);
}

// Passes the result of DevGrabFrame on unchanged: positive for a frame, zero for none, negative
// for an error. Only a positive result is counted, so the frame number in the log does not advance
// on empty reads.
int PlBase::GrabFrame(FrontBuffer* node, uint32_t width, uint32_t height, plat::Event* cancel)
{
    static constexpr char kTag[] = "GrabFrame";
    const int r = DevGrabFrame(node, width, height, cancel);
    if (r <= 0) {
        PHARNOX_LOG_VERBOSE("%s: %d", kTag, r);
        return r;
    }
    // fetch_add returns the value before the addition, so adding 1 gives this frame its own number
    // even if two threads count at once. Relaxed order is enough because no other data depends on
    // the counter.
    const uint32_t n = frameCount_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (!logWanted(kVerboseMask))
        return r;
    logFrameLine(kTag, n, node->info);
    return r;
}

// Chooses the pipeline by sample width and hands it the frame's own buffer. A wide frame needs a
// model above 8 bits and the 16-bit pipeline, a narrow one the 8-bit pipeline; with no match, or a
// null stage, the frame goes on uncorrected.
void PlBase::CorrectDefect(FrontBuffer* node)
{
    const DefectList& list = GetDefectList(resolution_, ispInUse());
    const uint8_t format = node->pixelFormat;
    if (format >= kPixelFormatCount || model_ == nullptr || resolution_ >= PHARNOX_MAX_RESOLUTIONS)
        return;
    // These are the sizes of the whole resolution even when the frame is windowed. The window
    // travels separately, and null stands for a full frame.
    const uint32_t fullWidth = model_->v2.res[resolution_].width;
    const uint32_t fullHeight = model_->v2.res[resolution_].height;
    const uint32_t* window = node->windowed != 0 ? node->window : nullptr;
    const bool wide = FormatBitDepth[format] > 8;
    const PipeRefs p = pipes();
    if (wide && model_->priv.maxBitDepth > 8 && p.p16 != nullptr) {
        if (auto stage = framePathStages16().defectCorrect)
            stage(p.p16.get(), list, fullWidth, fullHeight, node->data, window);
    } else if (!wide && p.p8 != nullptr) {
        if (auto stage = framePathStages8().defectCorrect)
            stage(p.p8.get(), list, fullWidth, fullHeight, node->data, window);
    }
}

// Defect correction runs before automatic exposure, so for unpacked formats the exposure stage
// gets the corrected samples. The early returns below it skip only the exposure part.
void PlBase::OnRawFrame(FrontBuffer* node)
{
    const uint8_t format = node->pixelFormat;
    // Packed frames are corrected once they are unpacked.
    if (format != kRaw12Pack && format != kRaw10Pack)
        CorrectDefect(node);
    // While the camera reports a nonzero open flag, exposure is measured only if aeInTrigger_ is
    // set.
    if (cam_ != nullptr && cam_->GetOpenFlag() != 0 && aeInTrigger_ == 0)
        return;
    uint32_t rect[4] = {};
    if (node->windowed != 0) {
        std::memcpy(rect, node->window, sizeof rect);
        // The flip swaps the two vertical edges as well as mirroring them, which keeps top below
        // bottom in value. With a binned height of 1000, a window from 100 to 300 becomes 700 to
        // 900. The work is done on a copy, so node->window keeps its values.
        if (upsideDown_ != 0 && cam_ != nullptr) {
            const uint32_t h = cam_->binnedHeight();
            rect[1] = h - node->window[3];
            rect[3] = h - node->window[1];
        }
    }
    if (cam_ != nullptr && ((cam_->GetFeatures() >> kFeatureIspAe) & 1) != 0)
        return;
    if (format >= kPixelFormatCount || model_ == nullptr)
        return;
    const uint32_t* aeRect = node->windowed != 0 ? rect : nullptr;
    const bool wide = FormatBitDepth[format] > 8;
    const PipeRefs p = pipes();
    if (wide && model_->priv.maxBitDepth > 8 && p.p16 != nullptr) {
        if (auto stage = framePathStages16().autoExposure)
            stage(p.p16.get(), node->data, aeRect, &node->info);
    } else if (!wide && p.p8 != nullptr) {
        if (auto stage = framePathStages8().autoExposure)
            stage(p.p8.get(), node->data, aeRect, &node->info);
    }
}

// Changes the buffer in place, and the order matters: the offset is taken out before binning
// combines samples, and the alignment comes last because the offset is expressed in unshifted
// sample values.
void PlBase::PreProcessRaw(FrontBuffer* node, uint32_t width, uint32_t height, bool handedOutRaw)
{
    const uint8_t format = node->pixelFormat;
    if (format >= kPixelFormatCount || model_ == nullptr || width == 0 || height == 0)
        return;
    const int bits = FormatBitDepth[format];
    const int8_t z = model_->priv.zeroOffset;
    // Rows of 16-bit samples padded to a multiple of 4 bytes.
    const int paddedWidth = int((width + 1) & ~1u);
    if (z != 0 && zeroOffset_ != 0 && FormatSubOffset[format] != 0 && bits > 8) {
        auto* samples = reinterpret_cast<uint16_t*>(node->data);
        if (z > 0) {
            subOffset16(samples, paddedWidth, int(height), uint16_t(z));
        } else {
            // Subtracting a negative offset raises the samples: with z = -16, a sample of 100
            // becomes 116. The loop covers the padding sample of odd widths too, as the rows lie
            // back to back.
            const size_t n = size_t(paddedWidth) * height;
            for (size_t i = 0; i < n; ++i)
                samples[i] = uint16_t(samples[i] - z);
        }
    }
    // Factors 0 and 1 both mean no binning. The shift binds tighter than the &, so the last
    // argument tests the single kFlagMono bit and is 1 for colour models.
    if (node->binFactor > 1)
        SwBin(node->data, width, height, node->binFactor, node->binMethod, format,
              (model_->v2.flags >> kFlagMono & 1) == 0 ? 1 : 0);
    if (handedOutRaw)
        AlignRawSamples(node, width, height);
}

// Applies only when zeroPadding_ is set. Samples of 9 to 15 bits are moved by the unused bits of
// their 16-bit word, for example by 4 places for 12 bits; 8-bit and full 16-bit formats have
// nothing to move.
void PlBase::AlignRawSamples(FrontBuffer* node, uint32_t width, uint32_t height)
{
    const uint8_t format = node->pixelFormat;
    if (zeroPadding_ == 0 || format >= kPixelFormatCount)
        return;
    const int bits = FormatBitDepth[format];
    if (bits > 8 && bits < 16)
        ShiftBits16(reinterpret_cast<uint16_t*>(node->data), int((width + 1) & ~1u), int(height), 16 - bits);
}

// Picks one of three stages: mono by the model flag, raw for formats that are neither RGB888 nor
// YUV, and RGB for the rest. Without an 8-bit pipeline, a known format or a model it returns
// before writing to dst.
void PlBase::RunPipeLine(uint8_t* src, uint8_t* dst, const uint32_t* roi, uint32_t factor, bool still,
                         FrameInfo* info)
{
    // The local shared_ptr keeps the pipeline alive until the stage returns, even if the member is
    // replaced in the meantime.
    const std::shared_ptr<PlPipe8> pipe = pipe8();
    if (pipe == nullptr || pixelFormat_ >= kPixelFormatCount || model_ == nullptr)
        return;
    const FramePathStages<uint8_t>& stages = framePathStages8();
    if ((model_->v2.flags >> kFlagMono & 1) != 0) {
        if (stages.processMono != nullptr)
            stages.processMono(pipe.get(), dst, src, nullptr, info, roi, factor, still);
        return;
    }
    if (pixelFormat_ != kRgb888 && FormatIsYuv[pixelFormat_] == 0) {
        if (stages.processRaw != nullptr)
            stages.processRaw(pipe.get(), dst, src, nullptr, info, roi, factor, still);
        return;
    }
    uint32_t w = roi != nullptr ? roi[2] - roi[0] : (cam_ != nullptr ? cam_->binnedWidth() : 0);
    uint32_t h = roi != nullptr ? roi[3] - roi[1] : (cam_ != nullptr ? cam_->binnedHeight() : 0);
    if (factor > 1) {
        // The binned size is rounded down to even: 1003 at factor 2 gives 501 and then 500.
        w = (w / factor) & ~1u;
        h = (h / factor) & ~1u;
    }
    // Rows at the pitch the RGB path reads; "YUV411" and "YUV444" go on
    // unconverted.
    RgbInputToRows(pixelFormat_, src, dst, int(w), int(h), pipe->comp);
    if (stages.processRgb != nullptr)
        stages.processRgb(pipe.get(), dst, src, nullptr, info, roi, factor, still);
}

// The result is 1 for a still, 0 for none or a cancel, a negative grab code, E_FAIL if processing
// failed, and -1 if a precondition or the allocation failed. The outputs are reset first, and info
// is filled only on success. Either destination may be null; the caller must size them for the
// frame.
void PlBase::PlbStillGrab(int32_t* result, uint8_t* format, FrameInfo* info, void* processed, void* raw,
                          bool isp, int32_t bits, plat::Event* cancel, uint8_t resolution)
{
    static constexpr char kTag[] = "PlbStillGrab";
    *result = -1;
    *format = kNoPixelFormat;
    *info = FrameInfo{};
    if (model_ == nullptr || resolution >= PHARNOX_MAX_RESOLUTIONS || pixelFormat_ >= kPixelFormatCount)
        return;
    const uint32_t bufferBytes = model_->priv.frameBufferSize;
    // Allocated on first use and kept for later stills. There is one buffer per object, so two
    // still grabs must not overlap.
    if (stillBuffer_ == nullptr) {
        stillBuffer_ = plat::alignedAlloc(bufferBytes);
        if (stillBuffer_ == nullptr)
            return;
    }
    const uint32_t width = model_->v2.res[resolution].width;
    const uint32_t height = model_->v2.res[resolution].height;
    FrontBuffer node{};
    node.data = node.buffer = static_cast<uint8_t*>(stillBuffer_);
    node.size = bufferBytes;
    node.pixelFormat = pixelFormat_;
    node.stillMarker = 1;
    node.binFactor = 1;
    node.info.width = width;
    node.info.height = height;
    node.info.flag = kFrameInfoStill;
    *format = pixelFormat_;

    // Each read waits its own bounded time; a device that sends no frame of
    // the still's size for this many reads gives no still rather than
    // holding the live stream parked for ever.
    for (uint32_t tries = 0;; ++tries) {
        const int r = GrabFrame(&node, width, height, cancel);
        if (r < 0) {
            *result = r;
            return;
        }
        if (r > 0)
            break;
        // The cancel event is polled without blocking, and only after an empty read. As tries
        // starts at 0, the eighth empty read ends the loop.
        if ((cancel != nullptr && cancel->wait(0) == plat::WaitResult::Signalled) || tries + 1 >= kStillGrabTries) {
            *result = 0;
            return;
        }
    }

    const uint8_t f = node.pixelFormat;
    // Unpacking must come before the defect stage and the raw copy, since both use the size and
    // layout of one whole sample per pixel.
    if (f == kRaw12Pack)
        UnpackRaw12(node.data, node.trailer, int(width), int(height));
    else if (f == kRaw10Pack)
        UnpackRaw10(node.data, node.trailer, int(width), int(height));

    const bool wide = FormatBitDepth[f] > 8;
    // Uses the resolution and isp state passed in for the still, not the live resolution_ and
    // ispInUse() that CorrectDefect takes.
    const DefectList& list = GetDefectList(resolution, isp);
    const PipeRefs p = pipes();
    PlPipe8* const pipe8 = p.p8.get();
    PlPipe16* const pipe16 = p.p16.get();
    if (wide && pipe16 != nullptr) {
        if (auto stage = framePathStages16().defectCorrect)
            stage(pipe16, list, width, height, node.data, nullptr);
    } else if (!wide && pipe8 != nullptr) {
        if (auto stage = framePathStages8().defectCorrect)
            stage(pipe8, list, width, height, node.data, nullptr);
    }

    // The conversion comes first so that the whole product is computed in size_t. The raw copy
    // made from it is already unpacked and defect-corrected.
    const size_t rawBytes = size_t(height) * FormatPixelBytes[f] * width;
    if (raw != nullptr)
        std::memcpy(raw, node.data, rawBytes);
    if (processed != nullptr) {
        auto* out = static_cast<uint8_t*>(processed);
        // A still only counts as taken once the pipeline produced it: an
        // unprocessed copy must never be handed on as a finished image.
        bool done = bits == 0;
        // A bits value of 0 asks for the unprocessed samples, which is why done starts out true in
        // that case.
        if (bits == 0) {
            std::memcpy(out, node.data, rawBytes);
        } else if (f == kRgb888 || f == kVuyy || f == kUyvy) {
            const uint8_t comp = pipe8 != nullptr ? pipe8->comp : (pipe16 != nullptr ? pipe16->comp : 3);
            RgbInputToRows(f, node.data, out, int(width), int(height), comp);
            // The converted rows already lie in out, so the stage gets the same buffer as source
            // and destination.
            if (pipe8 != nullptr && framePathStages8().processStill != nullptr)
                done = framePathStages8().processStill(pipe8, out, out, bits, width, height, 4);
            else if (pipe16 != nullptr && framePathStages16().processStill != nullptr)
                done = framePathStages16().processStill(pipe16, out, out, bits, width, height, 4);
        } else if (FormatIsYuv[f] == 0) {
            const bool wide16 = wide && model_->priv.maxBitDepth > 8 && pipe16 != nullptr;
            if (wide16 && framePathStages16().processStill != nullptr)
                done = framePathStages16().processStill(pipe16, node.data, out, bits, width, height, 4);
            else if (!wide && pipe8 != nullptr && framePathStages8().processStill != nullptr)
                done = framePathStages8().processStill(pipe8, node.data, out, bits, width, height, 4);
        }
        // Reached when no suitable pipeline or stage exists, when the stage reports failure, or
        // for a YUV format not handled above. A raw copy has been written by then even though the
        // result is a failure.
        if (!done) {
            PHARNOX_LOG_ERROR("%s: not processed, format = %s", kTag, PixelFormatNames[f]);
            *result = E_FAIL;
            return;
        }
    }
    *result = 1;
    *info = node.info;
}

}  // namespace pharnox
