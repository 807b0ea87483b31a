// Three-to-four and four-to-three channel copies.
#include "imaging/ipp/channel_copy.h"

#include <cstddef>
#include <cstdlib>

namespace pharnox::ipp {
namespace {

// Copies three samples per pixel between images whose pixels hold three and four samples. The
// public entries only choose the two channel counts; one template checks the arguments, then walks
// both images row by row with each side's own step. A failed check returns before anything is
// written.
template <int kSrcComp, int kDstComp, typename T>
Status copy(const T* src, int srcStep, T* dst, int dstStep, Size roi)
{
    if (!src || !dst)
        return kStsNullPtrErr;
    if (roi.width < 1 || roi.height < 1)
        return kStsSizeErr;
    // Magnitudes are compared so that a bottom-up image with a negative step passes: 10 pixels of
    // 16-bit samples need 60 bytes on the three-channel side and 80 on the four-channel side.
    if (std::abs(srcStep) < kSrcComp * roi.width * int(sizeof(T)) ||
        std::abs(dstStep) < kDstComp * roi.width * int(sizeof(T)))
        return kStsStepErr;
    for (int y = 0; y < roi.height; ++y) {
        // The step counts bytes, so the offset is applied before the cast back to samples.
        const T* s = reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(src) + std::ptrdiff_t(y) * srcStep);
        T* d = reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(dst) + std::ptrdiff_t(y) * dstStep);
        for (int x = 0; x < roi.width; ++x, s += kSrcComp, d += kDstComp) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
    }
    return kStsNoErr;
}

}  // namespace

Status copyC3AC4(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Size roi)
{
    return copy<3, 4>(src, srcStep, dst, dstStep, roi);
}
Status copyC3AC4(const uint16_t* src, int srcStep, uint16_t* dst, int dstStep, Size roi)
{
    return copy<3, 4>(src, srcStep, dst, dstStep, roi);
}
Status copyAC4C3(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Size roi)
{
    return copy<4, 3>(src, srcStep, dst, dstStep, roi);
}
Status copyAC4C3(const uint16_t* src, int srcStep, uint16_t* dst, int dstStep, Size roi)
{
    return copy<4, 3>(src, srcStep, dst, dstStep, roi);
}

}  // namespace pharnox::ipp
