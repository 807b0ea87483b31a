// The colour camera wrapper: interleaved output set up in the library, and
// the RGB modes by conversion.
#include "mmadapter/colour_pharnox.h"

#include <thread>

#include "mmadapter/pharnox_exception.h"

namespace {

constexpr int kBlueGreenRed = 1;
constexpr int kFourComponents = 2;

}  // namespace

int ColorPharNox::defaultColourThreadCount()
{
    const unsigned threads = std::thread::hardware_concurrency();
    return threads < 2 ? 1 : int(threads / 2);
}

// A failure destroys the processor, then the base part, which closes the
// camera.
ColorPharNox::ColorPharNox(const PharnoxDeviceV2& device)
    : PharNoxBase(device), processor_(std::make_unique<ColourProcessor>(defaultColourThreadCount()))
{
    rgbMode_ = RGBA;
    setOption(PHARNOX_OPTION_RAW, 0);
    setOption(PHARNOX_OPTION_BITDEPTH, 0);
    setOption(PHARNOX_OPTION_BYTEORDER, kBlueGreenRed);
    setOption(PHARNOX_OPTION_RGB, kFourComponents);
    resizeBuffers();
}

// Frames stop first, then the workers end before the buffers they may
// still write go.
ColorPharNox::~ColorPharNox()
{
    stopStrategy();
    processor_.reset();
}

int ColorPharNox::sdkComponentCount() const
{
    return getBytesPerSample() == 2 ? 3 : 4;
}

void ColorPharNox::setColourThreadCount(int count)
{
    refuseWhileAcquiring("colour processing thread count");
    auto replacement = std::make_unique<ColourProcessor>(count);
    processor_.swap(replacement);
    // `replacement` now holds the old pool: its workers end and are joined.
}

uint8_t* ColorPharNox::channelBuffer(int channel, const void* data)
{
    int sample = 0;
    switch (rgbMode_) {
    case RGBDeinterleaved:
        if (channel < 0 || channel > 2)
            return nullptr;
        sample = 2 - channel;
        break;
    case Mono:
        sample = -1;
        break;
    case MonoRed:
        sample = 2;
        break;
    case MonoGreen:
        sample = 1;
        break;
    case MonoBlue:
        sample = 0;
        break;
    default:
        return nullptr;
    }
    ImageBuffer& out = processedBuffer();
    const int bytes = getBytesPerSample();
    const size_t stride = size_t(sdkComponentCount());
    const size_t count = size_t(getImageWidth()) * size_t(getImageHeight());
    const uint8_t* source = data != nullptr ? static_cast<const uint8_t*>(data) : imageBuffer().data();
    // Buffers sized for other settings are never read or written past.
    const bool fits = out.size() >= count * size_t(bytes) &&
                      (data != nullptr || imageBuffer().size() >= count * stride * size_t(bytes));
    if (!fits || (bytes != 1 && bytes != 2))
        return out.data();
    if (bytes == 1) {
        if (sample < 0)
            processor_->rgbToMono(source, out.data(), count, stride);
        else
            processor_->deinterleave(source, out.data(), count, stride, size_t(sample));
    } else {
        const auto* in = reinterpret_cast<const uint16_t*>(source);
        auto* to = reinterpret_cast<uint16_t*>(out.data());
        if (sample < 0)
            processor_->rgbToMono(in, to, count, stride);
        else
            processor_->deinterleave(in, to, count, stride, size_t(sample));
    }
    return out.data();
}
