// Gaussian filter of the primitive stand-ins: separable, vertical pass into
// one float row (widened by the radius on both sides with the edge pixels),
// then the horizontal pass into the destination row.
#include "imaging/ipp/gaussian_filter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace pharnox::ipp {
namespace {

// Blurs an image in three steps: the size query tells the caller what to allocate, the
// initialisation stores normalised weights and the shape they were built for, and the filter
// entries check that set-up against their own arguments. For each output row the source rows under
// the kernel are summed into one float row in the work buffer, which is extended at both ends and
// then convolved across. Filtering only reads the set-up, so calls can share it, but calls running
// at once need separate work buffers. The one piece of global state is the test failure switch.
constexpr uint32_t kSpecMagic = 0x47535043;  // marks a filled filter set-up

// The weights have a fixed capacity, so the set-up has the same size for every kernel. It moves in
// and out of the caller's bytes by memcpy, which spares those bytes any alignment demand.
struct GaussianSpec {
    uint32_t magic;
    int kernelSize;
    int dataType;
    int channels;
    Size roi;
    float weights[kGaussianMaxKernel];
};

// Relaxed access is enough because the flag does not guard any other data.
std::atomic<int> forcedFailure{kGaussianFailNone};

// The size query and the initialisation share these checks, so they accept the same shapes. An
// empty region is reported ahead of a bad kernel, type or channel count.
bool validShape(Size roi, int kernelSize, int dataType, int channels, Status* status)
{
    if (roi.width < 1 || roi.height < 1) {
        *status = kStsSizeErr;
        return false;
    }
    if (kernelSize < 3 || kernelSize > kGaussianMaxKernel || kernelSize % 2 == 0 ||
        (dataType != kDataType8u && dataType != kDataType16u) || (channels != 1 && channels != 3)) {
        *status = kStsBadArgErr;
        return false;
    }
    *status = kStsNoErr;
    return true;
}

template <typename T>
Status filter(const T* src, int srcStep, T* dst, int dstStep, Size roi, int channels, const void* specBytes,
              uint8_t* buffer)
{
    if (!src || !dst || !specBytes || !buffer)
        return kStsNullPtrErr;
    GaussianSpec spec;
    std::memcpy(&spec, specBytes, sizeof spec);
    constexpr int kType = sizeof(T) == 1 ? kDataType8u : kDataType16u;
    if (spec.magic != kSpecMagic || spec.dataType != kType || spec.channels != channels)
        return kStsBadArgErr;
    // A smaller region than the set-up's is fine, but a wider one would run past the end of the
    // work buffer sized for it.
    if (roi.width < 1 || roi.height < 1 || roi.width > spec.roi.width || roi.height > spec.roi.height)
        return kStsSizeErr;
    const int rowSamples = roi.width * channels;
    if (std::abs(srcStep) < rowSamples * int(sizeof(T)) || std::abs(dstStep) < rowSamples * int(sizeof(T)))
        return kStsStepErr;

    const int k = spec.kernelSize;
    const int r = k / 2;
    const float maxValue = sizeof(T) == 1 ? 255.0f : 65535.0f;
    // The work buffer is used as floats directly, so the caller has to supply it aligned for
    // float.
    float* row = reinterpret_cast<float*>(buffer);  // (width + 2r) pixels, replicated edges
    auto srcRow = [&](int y) {
        // Rows beyond the top or bottom repeat the edge row: a kernel of 5 at y = 0 reads rows 0,
        // 0, 0, 1 and 2.
        y = std::clamp(y, 0, roi.height - 1);
        return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(src) + std::ptrdiff_t(y) * srcStep);
    };
    for (int y = 0; y < roi.height; ++y) {
        float* mid = row + std::ptrdiff_t(r) * channels;
        for (int s = 0; s < rowSamples; ++s)
            mid[s] = 0.0f;
        for (int i = 0; i < k; ++i) {
            const T* in = srcRow(y + i - r);
            const float w = spec.weights[i];
            for (int s = 0; s < rowSamples; ++s)
                mid[s] += w * float(in[s]);
        }
        // The padding is copied after the vertical pass, so it holds finished column sums, and
        // channel by channel so that colours do not mix.
        for (int x = 0; x < r; ++x) {
            for (int c = 0; c < channels; ++c) {
                row[x * channels + c] = mid[c];
                mid[(roi.width + x) * channels + c] = mid[(roi.width - 1) * channels + c];
            }
        }
        // Source row y is still needed for the next r output rows, so filtering an image onto
        // itself would feed blurred rows back in.
        T* out = reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(dst) + std::ptrdiff_t(y) * dstStep);
        for (int s = 0; s < rowSamples; ++s) {
            float sum = 0.0f;
            // The window for sample s starts at row[s], r pixels left of its centre. With r = 2
            // and three channels, s = 4 has its centre at row[10], which is mid[4].
            for (int i = 0; i < k; ++i)
                sum += spec.weights[i] * row[s + i * channels];
            // Halves round up, so 2.5 becomes 3. Weights and samples are never negative, so only
            // the upper end needs a limit.
            out[s] = T(std::min(std::floor(sum + 0.5f), maxValue));
        }
    }
    return kStsNoErr;
}

}  // namespace

// The work buffer holds a single padded row whatever the height: 100 pixels, a kernel of 5 and
// three channels need 104 x 3 x 4 = 1248 bytes.
Status filterGaussianGetBufferSize(Size roi, int kernelSize, int dataType, int channels, int* specSize,
                                   int* bufferSize)
{
    if (!specSize || !bufferSize)
        return kStsNullPtrErr;
    Status status;
    if (!validShape(roi, kernelSize, dataType, channels, &status))
        return status;
    // The forced failure comes after the real checks, so invalid arguments keep their own status.
    if (forcedFailure.load(std::memory_order_relaxed) == kGaussianFailSize)
        return kStsBadArgErr;
    *specSize = int(sizeof(GaussianSpec));
    *bufferSize = (roi.width + kernelSize - 1) * channels * int(sizeof(float));
    return kStsNoErr;
}

Status filterGaussianInit(Size roi, int kernelSize, float sigma, int borderType, int dataType, int channels,
                          void* spec, uint8_t* buffer)
{
    if (!spec || !buffer)
        return kStsNullPtrErr;
    Status status;
    if (!validShape(roi, kernelSize, dataType, channels, &status))
        return status;
    // Written as a negated comparison so that a NaN sigma is refused as well.
    if (borderType != kBorderRepl || !(sigma > 0.0f))
        return kStsBadArgErr;
    if (forcedFailure.load(std::memory_order_relaxed) == kGaussianFailInit)
        return kStsBadArgErr;
    GaussianSpec s{};
    s.magic = kSpecMagic;
    s.kernelSize = kernelSize;
    s.dataType = dataType;
    s.channels = channels;
    s.roi = roi;
    const int r = kernelSize / 2;
    float sum = 0.0f;
    for (int i = 0; i < kernelSize; ++i) {
        const float d = float(i - r);
        // The scale factor of the bell curve is left out because the division below cancels it.
        // Kernel 3 with sigma 1 gives 0.607, 1, 0.607, which become about 0.274, 0.452, 0.274, so
        // flat areas keep their level.
        s.weights[i] = std::exp(-(d * d) / (2.0f * sigma * sigma));
        sum += s.weights[i];
    }
    for (int i = 0; i < kernelSize; ++i)
        s.weights[i] /= sum;
    // The caller's bytes are written last, so a failed call leaves an earlier set-up intact.
    std::memcpy(spec, &s, sizeof s);
    return kStsNoErr;
}

Status filterGaussianBorderC1(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Size roi, uint8_t,
                              const void* spec, uint8_t* buffer)
{
    return filter(src, srcStep, dst, dstStep, roi, 1, spec, buffer);
}
Status filterGaussianBorderC1(const uint16_t* src, int srcStep, uint16_t* dst, int dstStep, Size roi, uint16_t,
                              const void* spec, uint8_t* buffer)
{
    return filter(src, srcStep, dst, dstStep, roi, 1, spec, buffer);
}
Status filterGaussianBorderC3(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Size roi,
                              const void* spec, uint8_t* buffer)
{
    return filter(src, srcStep, dst, dstStep, roi, 3, spec, buffer);
}
Status filterGaussianBorderC3(const uint16_t* src, int srcStep, uint16_t* dst, int dstStep, Size roi,
                              const void* spec, uint8_t* buffer)
{
    return filter(src, srcStep, dst, dstStep, roi, 3, spec, buffer);
}

// The switch affects the whole process and stays set until cleared; filters with an existing
// set-up do not consult it.
void forceGaussianFailureForTest(GaussianFailure failure)
{
    forcedFailure.store(failure, std::memory_order_relaxed);
}

}  // namespace pharnox::ipp
