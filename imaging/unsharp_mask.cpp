// Unsharp mask: buffers, the two blurs and the combine.
#include "imaging/unsharp_mask.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/image_transforms.h"
#include "imaging/ipp/channel_copy.h"
#include "imaging/ipp/gaussian_filter.h"
#include "imaging/pixel_kernels.h"
#include "platform/cpu_features.h"

namespace pharnox {
namespace {

template <typename T> std::size_t imageBytes(int width, int height, int comp)
{
    return samplePitch<T>(std::size_t(comp) * width) * std::size_t(height) * sizeof(T);
}

// Makes buf at least `bytes` long if it is empty (zero-filled, so that its
// padding is defined); false when it stays too small for `needed`.
bool ensure(plat::AlignedBuffer& buf, std::size_t bytes, std::size_t needed)
{
    if (buf.empty()) {
        if (!buf.allocate(bytes))
            return false;
        std::memset(buf.data(), 0, bytes);
    }
    return buf.size() >= needed;
}

// Samples filtered at a time: the accumulators of one chunk stay on the stack.
constexpr int kChunk = 256;

// Sum of the weights of taps first .. last - 1, in tap order.
double weightSum(const double* w, int first, int last)
{
    double sum = 0;
    for (int i = first; i < last; ++i)
        sum += w[i];
    return sum;
}

// Stores the chunk's filtered samples that belong to the first kChannels
// samples of their pixel; each sum is divided by the weights it used.
template <typename T, int kChannels>
void storeChunk(T* out, const double* acc, int n, int firstSample, int spp, double wsum)
{
    for (int s = 0; s < n; ++s)
        if (kChannels == spp || (firstSample + s) % spp < kChannels)
            out[s] = T(acc[s] / wsum + 0.5);
}

// Horizontal pass: each row on its own. Pixels whose taps all lie inside the
// row are filtered a chunk of samples at a time; each sample's sum still runs
// over the taps in order, so the result is that of the per-pixel rule.
template <typename T, int kChannels>
void blurRows(const T* src, T* dst, int spp, int width, int height, std::size_t pitch, const double* w, int k)
{
    const int r = k / 2;
    const double wsumAll = weightSum(w, 0, k);
    const int innerFirst = std::min(r, width), innerLast = std::max(innerFirst, width - r);
    for (int y = 0; y < height; ++y) {
        const T* in = src + std::size_t(y) * pitch;
        T* out = dst + std::size_t(y) * pitch;
        auto edgePixel = [&](int x) {
            const int first = std::max(0, r - x), last = std::min(k, width - x + r);
            const double wsum = weightSum(w, first, last);
            for (int c = 0; c < kChannels; ++c) {
                double sum = 0;
                for (int i = first; i < last; ++i)
                    sum += w[i] * double(in[std::size_t(x + i - r) * spp + c]);
                out[std::size_t(x) * spp + c] = T(sum / wsum + 0.5);
            }
        };
        for (int x = 0; x < innerFirst; ++x)
            edgePixel(x);
        for (int x = innerLast; x < width; ++x)
            edgePixel(x);
        const int samplesEnd = innerLast * spp;
        for (int s0 = innerFirst * spp; s0 < samplesEnd; s0 += kChunk) {
            const int n = std::min(kChunk, samplesEnd - s0);
            double acc[kChunk] = {};
            for (int i = 0; i < k; ++i) {
                const T* tap = in + s0 + (i - r) * spp;
                const double wi = w[i];
                for (int s = 0; s < n; ++s)
                    acc[s] += wi * double(tap[s]);
            }
            storeChunk<T, kChannels>(out + s0, acc, n, s0, spp, wsumAll);
        }
    }
}

// Vertical pass: each output row from the rows of its taps inside the image,
// a chunk of samples at a time, taps in order.
template <typename T, int kChannels>
void blurColumns(const T* src, T* dst, int spp, int width, int height, std::size_t pitch, const double* w, int k)
{
    const int r = k / 2;
    const int rowSamples = width * spp;
    for (int y = 0; y < height; ++y) {
        const int first = std::max(0, r - y), last = std::min(k, height - y + r);
        const double wsum = weightSum(w, first, last);
        T* out = dst + std::size_t(y) * pitch;
        for (int s0 = 0; s0 < rowSamples; s0 += kChunk) {
            const int n = std::min(kChunk, rowSamples - s0);
            double acc[kChunk] = {};
            for (int i = first; i < last; ++i) {
                const T* tap = src + std::size_t(y + i - r) * pitch + std::size_t(s0);
                const double wi = w[i];
                for (int s = 0; s < n; ++s)
                    acc[s] += wi * double(tap[s]);
            }
            storeChunk<T, kChannels>(out + s0, acc, n, s0, spp, wsum);
        }
    }
}

// The scalar rule on the first kChannels samples of every pixel.
template <typename T, int kChannels>
void combineScalar(const T* src, const T* blur, T* out, int width, int height, int comp, int s, unsigned threshold,
                   int maxValue)
{
    const std::size_t pitch = samplePitch<T>(std::size_t(comp) * width);
    for (int y = 0; y < height; ++y) {
        const std::size_t row = std::size_t(y) * pitch;
        for (int x = 0; x < width; ++x) {
            const std::size_t at = row + std::size_t(x) * comp;
            for (int c = 0; c < kChannels; ++c) {
                const int v = src[at + c];
                const int d = v - int(blur[at + c]);
                int t = v;
                if (unsigned(d < 0 ? -d : d) > threshold)
                    t = v + ((d * s) >> 7);
                out[at + c] = T(std::clamp(t, 0, maxValue));
            }
        }
    }
}

}  // namespace

// Weights of an n-tap kernel summing to 1: fixed binomial rows for n = 1, 3,
// 5 and 7, else exp(-(i - c)^2 / (2 sigma^2)) with the sigma rule of the
// primitives' filter.
void GaussianKernel(double* w, int n)
{
    if (n < 1)
        return;
    static constexpr double kRows[4][7] = {
        {1.0},
        {0.25, 0.5, 0.25},
        {0.0625, 0.25, 0.375, 0.25, 0.0625},
        {0.03125, 0.109375, 0.21875, 0.28125, 0.21875, 0.109375, 0.03125},
    };
    if (n <= 7) {
        std::copy_n(kRows[n / 2], n, w);
    } else {
        const double c = double(n - 1) / 2.0;
        const double sigma = (double(n - 1) * 0.5 - 1.0) * 0.3 + 0.8;
        for (int i = 0; i < n; ++i)
            w[i] = std::exp(-(double(i) - c) * (double(i) - c) / (2.0 * sigma * sigma));
    }
    double sum = 0;
    for (int i = 0; i < n; ++i)
        sum += w[i];
    for (int i = 0; i < n; ++i)
        w[i] /= sum;
}

template <typename T, int kChannels>
void BlurGauss(const T* src, T* dst, T* work, int spp, int width, int height, int k)
{
    if (!src || !dst || !work || width < 1 || height < 1 || k < 1 || k > 21 || k % 2 == 0)
        return;
    double w[21];
    GaussianKernel(w, k);
    const std::size_t pitch = samplePitch<T>(std::size_t(spp) * width);
    blurRows<T, kChannels>(src, work, spp, width, height, pitch, w, k);
    blurColumns<T, kChannels>(work, dst, spp, width, height, pitch, w, k);
}

template <typename T>
ipp::Status BlurGaussIpp(const T* src, T* dst, uint8_t* work, const void* spec, T* rgbIn, T* rgbOut, int spp,
                         int width, int height)
{
    const ipp::Size roi{width, height};
    const int step = int(samplePitch<T>(std::size_t(spp) * width) * sizeof(T));
    if (spp == 1)
        return ipp::filterGaussianBorderC1(src, step, dst, step, roi, T(0), spec, work);
    if (spp == 3)
        return ipp::filterGaussianBorderC3(src, step, dst, step, roi, spec, work);
    if (!rgbIn || !rgbOut)
        return ipp::kStsNullPtrErr;
    const int step3 = int(samplePitch<T>(3 * std::size_t(width)) * sizeof(T));
    ipp::Status status = ipp::copyAC4C3(src, step, rgbIn, step3, roi);
    if (status == ipp::kStsNoErr)
        status = ipp::filterGaussianBorderC3(rgbIn, step3, rgbOut, step3, roi, spec, work);
    if (status == ipp::kStsNoErr)
        status = ipp::copyC3AC4(rgbOut, step3, dst, step, roi);
    return status;
}

template <typename T> void InitUSMGauss(UsmContext<T>& ctx, int radius, int width, int height)
{
    if (radius == ctx.UsmSpecRadius && width == ctx.UsmSpecWidth && height == ctx.UsmSpecHeight)
        return;
    const int k = 2 * radius + 1;
    const int channels = ctx.comp == 1 ? 1 : 3;
    constexpr int kType = sizeof(T) == 1 ? ipp::kDataType8u : ipp::kDataType16u;
    int specSize = 0, bufferSize = 0;
    if (ipp::filterGaussianGetBufferSize({width, height}, k, kType, channels, &specSize, &bufferSize) !=
        ipp::kStsNoErr)
        return;
    plat::AlignedBuffer spec, work;
    if (!spec.allocate(std::size_t(specSize)) || !work.allocate(std::size_t(bufferSize)))
        return;
    const float sigma = (float(k - 1) * 0.5f - 1.0f) * 0.3f + 0.8f;
    if (ipp::filterGaussianInit({width, height}, k, sigma, ipp::kBorderRepl, kType, channels, spec.data(),
                                work.data()) != ipp::kStsNoErr) {
        spec.reset();
        work.reset();
    }
    ctx.UsmGaussSpec = std::move(spec);
    ctx.UsmWork = std::move(work);
    ctx.workUse = ctx.UsmWork.empty() ? UsmContext<T>::WorkUse::kNone : UsmContext<T>::WorkUse::kPrimitive;
    ctx.UsmSpecRadius = radius;
    ctx.UsmSpecWidth = width;
    ctx.UsmSpecHeight = height;
    if (ctx.comp == 4) {
        const std::size_t w = std::max<std::size_t>(ctx.MaxWidth, std::size_t(width));
        const std::size_t h = std::max<std::size_t>(ctx.MaxHeight, std::size_t(height));
        if (ctx.UsmRgbIn.empty())
            ctx.UsmRgbIn.allocate(4 * w * h * sizeof(T));
        if (ctx.UsmRgbOut.empty())
            ctx.UsmRgbOut.allocate(samplePitch<T>(4 * w) * h * sizeof(T));
    }
}

template <typename T> void ApplyUSM(UsmContext<T>& ctx, T* image, int width, int height)
{
    const int32_t strength = ctx.strength.load(std::memory_order_relaxed);
    const int radius = std::clamp(ctx.radius.load(std::memory_order_relaxed), 1, 10);
    const unsigned threshold = sizeof(T) == 1 ? uint8_t(ctx.threshold.load(std::memory_order_relaxed))
                                              : uint16_t(ctx.threshold.load(std::memory_order_relaxed));
    const int s = strength * 128 / 100;
    if (s <= 0 || !image || width < 1 || height < 1)
        return;
    const int comp = ctx.comp;
    const std::size_t needed = imageBytes<T>(width, height, comp);
    const std::size_t capacity = imageBytes<T>(std::max<int>(int(ctx.MaxWidth), width),
                                               std::max<int>(int(ctx.MaxHeight), height), comp);

    // The primitives' filter only when its set-up was built for this
    // very frame; otherwise the own blur, so the combine never reads a blur
    // that was not computed.
    bool primitive = false;
    if (ctx.ipp) {
        InitUSMGauss(ctx, radius, width, height);
        primitive = !ctx.UsmGaussSpec.empty() && ctx.UsmSpecRadius == radius && ctx.UsmSpecWidth == width &&
                    ctx.UsmSpecHeight == height && (comp != 4 || (!ctx.UsmRgbIn.empty() && !ctx.UsmRgbOut.empty()));
    }
    if (!primitive && ctx.workUse != UsmContext<T>::WorkUse::kOwnBlur) {
        if (!ctx.UsmGaussSpec.empty()) {
            // A filter set-up for another frame or radius shares no work
            // buffer with the own blur: drop it so that it is built anew.
            ctx.UsmGaussSpec.reset();
            ctx.UsmSpecRadius = ctx.UsmSpecWidth = ctx.UsmSpecHeight = 0;
        }
        ctx.UsmWork.reset();
        ctx.workUse = UsmContext<T>::WorkUse::kNone;
        if (!ensure(ctx.UsmWork, capacity, needed))
            return;
        ctx.workUse = UsmContext<T>::WorkUse::kOwnBlur;
    }
    if (!primitive && ctx.UsmWork.size() < needed)
        return;
    if (!ensure(ctx.UsmBlur, capacity, needed) || !ensure(ctx.UsmSource, capacity, needed))
        return;

    T* source = ctx.UsmSource.template as<T>();
    T* blur = ctx.UsmBlur.template as<T>();
    std::memcpy(source, image, needed);

    const bool avx2 = ctx.simd && plat::cpuFeatures().avx2;
    if (avx2) {
        // The vector combine runs over whole rows, fourth samples and padding
        // included; neither blur writes those, so they start as the source's
        // and come out unchanged.
        std::memcpy(blur, source, needed);
    }
    if (primitive) {
        if (BlurGaussIpp(source, blur, ctx.UsmWork.data(), ctx.UsmGaussSpec.data(), ctx.UsmRgbIn.template as<T>(),
                         ctx.UsmRgbOut.template as<T>(), comp, width, height) != ipp::kStsNoErr)
            return;
    } else if (comp == 1) {
        BlurGauss<T, 1>(source, blur, ctx.UsmWork.template as<T>(), comp, width, height, 2 * radius + 1);
    } else {
        BlurGauss<T, 3>(source, blur, ctx.UsmWork.template as<T>(), comp, width, height, 2 * radius + 1);
    }

    if (avx2) {
        if constexpr (sizeof(T) == 1)
            usmCombine(source, blur, image, width, height, comp, s, int(threshold), true);
        else
            usmCombine(source, blur, image, width, height, comp, s, int(threshold), ctx.bitdepth, true);
        return;
    }
    const int depth = std::clamp(int(ctx.bitdepth), 1, int(sizeof(T) * 8));
    const int maxValue = int((1u << depth) - 1);
    if (comp == 1)
        combineScalar<T, 1>(source, blur, image, width, height, comp, s, threshold, maxValue);
    else
        combineScalar<T, 3>(source, blur, image, width, height, comp, s, threshold, maxValue);
}

template void BlurGauss<uint8_t, 1>(const uint8_t*, uint8_t*, uint8_t*, int, int, int, int);
template void BlurGauss<uint8_t, 3>(const uint8_t*, uint8_t*, uint8_t*, int, int, int, int);
template void BlurGauss<uint16_t, 1>(const uint16_t*, uint16_t*, uint16_t*, int, int, int, int);
template void BlurGauss<uint16_t, 3>(const uint16_t*, uint16_t*, uint16_t*, int, int, int, int);
template ipp::Status BlurGaussIpp<uint8_t>(const uint8_t*, uint8_t*, uint8_t*, const void*, uint8_t*, uint8_t*, int,
                                           int, int);
template ipp::Status BlurGaussIpp<uint16_t>(const uint16_t*, uint16_t*, uint8_t*, const void*, uint16_t*, uint16_t*,
                                            int, int, int);
template void InitUSMGauss<uint8_t>(UsmContext<uint8_t>&, int, int, int);
template void InitUSMGauss<uint16_t>(UsmContext<uint16_t>&, int, int, int);
template void ApplyUSM<uint8_t>(UsmContext<uint8_t>&, uint8_t*, int, int);
template void ApplyUSM<uint16_t>(UsmContext<uint16_t>&, uint16_t*, int, int);

}  // namespace pharnox
