// Pull and wait exports: each pulls into a zeroed local frame-information
// record and, on success, copies the public part the caller asked for.
#include <cstring>

#include "api/export_wrapper.h"

using namespace pharnox;

namespace {

// Live and still pulls alike wait up to waitMs for their image.
HRESULT pullInto(HPharnox h, uint32_t waitMs, void* buffer, int32_t still, int32_t bits, int32_t rowPitch, FrameInfo* info)
{
    // The handle is converted without a test of its own, so pullInto has to be called from inside
    // a handleExport body, as its three callers do.
    ICam* cam = camOf(h);
    // Any non-zero still selects the still image. The live call has one more argument, fixed at 0,
    // ahead of bits, so the two argument lists are not interchangeable.
    return still != 0 ? cam->pull_stillimage(buffer, bits, rowPitch, info, waitMs)
                      : cam->pull_image(buffer, 0, bits, rowPitch, info, waitMs);
}

// Version 2 and later: the record is asked for only when the caller gave one.
template <typename Info>
HRESULT pullRecord(const char* tag, HPharnox h, uint32_t waitMs, void* buffer, int32_t still, int32_t bits, int32_t rowPitch,
                   Info* out)
{
    return handleExport(tag, h, [&] {
        // Zeroed so that a field the camera leaves unset reaches the caller as 0 and not as stack
        // contents.
        FrameInfo local{};
        const HRESULT hr = pullInto(h, waitMs, buffer, still, bits, rowPitch, out != nullptr ? &local : nullptr);
        // Copies the first sizeof(Info) bytes, so every Info used here must match the start of
        // FrameInfo field for field and be no larger than it. A field added or moved in FrameInfo
        // must keep that leading part as it is. After a failed pull the caller's record is left
        // untouched.
        if (SUCCEEDED(hr) && out != nullptr)
            std::memcpy(out, &local, sizeof(Info));
        return hr;
    });
}

// Version 1: the record is always asked for; width and height go out.
HRESULT pullSize(const char* tag, HPharnox h, void* buffer, int32_t still, int32_t bits, int32_t rowPitch, uint32_t* width,
                 uint32_t* height)
{
    return handleExport(tag, h, [&] {
        FrameInfo local{};
        // The wait is fixed at 0, as version 1 has no waiting form. The record is passed even when
        // width and height are both null.
        const HRESULT hr = pullInto(h, 0, buffer, still, bits, rowPitch, &local);
        if (SUCCEEDED(hr)) {
            // Each pointer is optional by itself, so a caller may ask for the width alone. After a
            // failed pull neither is written.
            if (width != nullptr)
                *width = local.width;
            if (height != nullptr)
                *height = local.height;
        }
        return hr;
    });
}

// Shared by the Pharnox_ and Dll forms of the version 3 pull, which differ in nothing but their
// exported name.
HRESULT pullV3(const char* tag, HPharnox h, void* buffer, int32_t still, int32_t bits, int32_t rowPitch, PharnoxFrameInfoV3* info)
{
    apiTrace(tag, "%p, %p, %d, %d, %d, %p", h, buffer, still, bits, rowPitch, info);
    // Info is deduced from the type of the info pointer, so exactly sizeof(PharnoxFrameInfoV3)
    // bytes are copied out. A null info still carries its type and simply turns the record off.
    return pullRecord(tag, h, 0, buffer, still, bits, rowPitch, info);
}

// Kept apart from pullV3 because the parameter's type decides how many bytes pullRecord writes;
// passing a version 4 record through the other helper would not compile.
HRESULT pullV4(const char* tag, HPharnox h, void* buffer, int32_t still, int32_t bits, int32_t rowPitch, PharnoxFrameInfoV4* info)
{
    apiTrace(tag, "%p, %p, %d, %d, %d, %p", h, buffer, still, bits, rowPitch, info);
    return pullRecord(tag, h, 0, buffer, still, bits, rowPitch, info);
}

HRESULT pullPitchV2(const char* tag, HPharnox h, void* buffer, int32_t still, int32_t bits, int32_t rowPitch,
                    PharnoxFrameInfoV2* info)
{
    // The still argument is not in this trace line; the tag tells live from still, since each
    // caller passes a tag that matches its fixed still value.
    apiTrace(tag, "%p, %p, %d, %d, %p", h, buffer, bits, rowPitch, info);
    return pullRecord(tag, h, 0, buffer, still, bits, rowPitch, info);
}

}  // namespace

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_PullImage(HPharnox h, void* buffer, int32_t bits, uint32_t* width, uint32_t* height)
{
    apiTrace("Api_PullImage", "%p, %p, %d, %p, %p", h, buffer, bits, width, height);
    // The literals are still = 0 and rowPitch = 0. Both sit among plain int32_t parameters, so a
    // changed order would compile without an error.
    return pullSize("Api_PullImage", h, buffer, 0, bits, 0, width, height);
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_PullStillImage(HPharnox h, void* buffer, int32_t bits, uint32_t* width, uint32_t* height)
{
    apiTrace("Api_PullStillImage", "%p, %p, %d, %p, %p", h, buffer, bits, width, height);
    // Differs from Pharnox_PullImage only in still = 1; the row pitch is again 0.
    return pullSize("Api_PullStillImage", h, buffer, 1, bits, 0, width, height);
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_PullImageWithRowPitch(HPharnox h, void* buffer, int32_t bits, int32_t rowPitch, uint32_t* width,
                                                             uint32_t* height)
{
    apiTrace("Api_PullImageWithRowPitch", "%p, %p, %d, %d, %p, %p", h, buffer, bits, rowPitch, width, height);
    // Here the caller's row pitch takes the place of the fixed 0 that Pharnox_PullImage passes.
    return pullSize("Api_PullImageWithRowPitch", h, buffer, 0, bits, rowPitch, width, height);
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_PullStillImageWithRowPitch(HPharnox h, void* buffer, int32_t bits, int32_t rowPitch,
                                                                  uint32_t* width, uint32_t* height)
{
    apiTrace("Api_PullStillImageWithRowPitch", "%p, %p, %d, %d, %p, %p", h, buffer, bits, rowPitch, width, height);
    return pullSize("Api_PullStillImageWithRowPitch", h, buffer, 1, bits, rowPitch, width, height);
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_PullImageV2(HPharnox h, void* buffer, int32_t bits, PharnoxFrameInfoV2* info)
{
    apiTrace("Api_PullImageV2", "%p, %p, %d, %p", h, buffer, bits, info);
    // After the handle come waitMs = 0, the buffer, still = 0, the bits and rowPitch = 0. A null
    // info is allowed and means that the camera is not asked for a record.
    return pullRecord("Api_PullImageV2", h, 0, buffer, 0, bits, 0, info);
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_PullStillImageV2(HPharnox h, void* buffer, int32_t bits, PharnoxFrameInfoV2* info)
{
    apiTrace("Api_PullStillImageV2", "%p, %p, %d, %p", h, buffer, bits, info);
    return pullRecord("Api_PullStillImageV2", h, 0, buffer, 1, bits, 0, info);
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_PullImageWithRowPitchV2(HPharnox h, void* buffer, int32_t bits, int32_t rowPitch,
                                                               PharnoxFrameInfoV2* info)
{
    return pullPitchV2("Api_PullImageWithRowPitchV2", h, buffer, 0, bits, rowPitch, info);
}

PHARNOX_API HRESULT PHARNOX_CALL DllPullImageWithRowPitchV2(HPharnox h, void* buffer, int32_t bits, int32_t rowPitch,
                                                          PharnoxFrameInfoV2* info)
{
    // Uses the same tag as Pharnox_PullImageWithRowPitchV2, so the log does not tell which of the
    // two was called.
    return pullPitchV2("Api_PullImageWithRowPitchV2", h, buffer, 0, bits, rowPitch, info);
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_PullStillImageWithRowPitchV2(HPharnox h, void* buffer, int32_t bits, int32_t rowPitch,
                                                                    PharnoxFrameInfoV2* info)
{
    // The tag and the 1 for still belong together, because the tag is the only sign of a still
    // pull in the log.
    return pullPitchV2("Api_PullStillImageWithRowPitchV2", h, buffer, 1, bits, rowPitch, info);
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_PullImageV3(HPharnox h, void* buffer, int32_t still, int32_t bits, int32_t rowPitch,
                                                   PharnoxFrameInfoV3* info)
{
    // From version 3 on the caller chooses live or still by argument, so one export does the work
    // of two earlier ones.
    return pullV3("Api_PullImageV3", h, buffer, still, bits, rowPitch, info);
}

PHARNOX_API HRESULT PHARNOX_CALL DllPullImageV3(HPharnox h, void* buffer, int32_t still, int32_t bits, int32_t rowPitch,
                                              PharnoxFrameInfoV3* info)
{
    return pullV3("Api_PullImageV3", h, buffer, still, bits, rowPitch, info);
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_PullImageV4(HPharnox h, void* buffer, int32_t still, int32_t bits, int32_t rowPitch,
                                                   PharnoxFrameInfoV4* info)
{
    return pullV4("Api_PullImageV4", h, buffer, still, bits, rowPitch, info);
}

PHARNOX_API HRESULT PHARNOX_CALL DllPullImageV4(HPharnox h, void* buffer, int32_t still, int32_t bits, int32_t rowPitch,
                                              PharnoxFrameInfoV4* info)
{
    // Logged under the Api_ tag like its Pharnox_ counterpart.
    return pullV4("Api_PullImageV4", h, buffer, still, bits, rowPitch, info);
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_WaitImageV3(HPharnox h, uint32_t waitMs, void* buffer, int32_t still, int32_t bits,
                                                   int32_t rowPitch, PharnoxFrameInfoV3* info)
{
    apiTrace("Api_WaitImageV3", "%p, %u, %p, %d, %d, %d, %p", h, waitMs, buffer, still, bits, rowPitch, info);
    // The wait is what sets this apart from the version 3 pull: a waitMs of 500 travels through
    // pullRecord and pullInto to the camera, and a waitMs of 0 makes the same camera call as
    // Pharnox_PullImageV3.
    return pullRecord("Api_WaitImageV3", h, waitMs, buffer, still, bits, rowPitch, info);
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_WaitImageV4(HPharnox h, uint32_t waitMs, void* buffer, int32_t still, int32_t bits,
                                                   int32_t rowPitch, PharnoxFrameInfoV4* info)
{
    apiTrace("Api_WaitImageV4", "%p, %u, %p, %d, %d, %d, %p", h, waitMs, buffer, still, bits, rowPitch, info);
    // Same path as the version 3 wait, with the record size taken from PharnoxFrameInfoV4.
    return pullRecord("Api_WaitImageV4", h, waitMs, buffer, still, bits, rowPitch, info);
}

PHARNOX_API HRESULT PHARNOX_CALL DllPullImageExt(HPharnox h, void* buffer, int32_t still, int32_t bits, int32_t rowPitch,
                                               PharnoxFrameInfo* info)
{
    apiTrace("DllPullImageExt", "%p, %p, %d, %d, %d, %p", h, buffer, still, bits, rowPitch, info);
    // A call must ask for something: a buffer alone or a record alone will do, but not neither.
    if (h == nullptr || (buffer == nullptr && info == nullptr))
        return E_INVALIDARG;
    // The caller's record goes to the camera directly through innerArg, with no local copy. It is
    // therefore not zeroed here, and pullRecord's rule that a failed pull leaves it untouched is
    // not enforced.
    return handleExport("DllPullImageExt", h, [&] { return pullInto(h, 0, buffer, still, bits, rowPitch, innerArg(info)); });
}

PHARNOX_API HRESULT PHARNOX_CALL DllPullImagePtr(HPharnox h, void* buffer, int32_t bits, PharnoxFrameInfo* info)
{
    // Bypasses pullInto and hands over the public record pointer as it is, without a trace line or
    // an argument test at this level.
    return camGet("DllPullImagePtr", h, &ICam::PullImagePtr, buffer, bits, info);
}

PHARNOX_API HRESULT PHARNOX_CALL DllPutImagePtr(HPharnox h, void* buffer) { return camGet("DllPutImagePtr", h, &ICam::PutImagePtr, buffer); }
