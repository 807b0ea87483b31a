// ColorPharNox: the wrapper of colour cameras. The library delivers
// interleaved blue-green-red samples (a fourth at 8 bits); the host's RGB
// modes are made from them on request by the colour worker pool.
#pragma once

#include <memory>

#include "mmadapter/colour_processor.h"
#include "mmadapter/pharnox_base.h"

class ColorPharNox final : public PharNoxBase {
public:
    explicit ColorPharNox(const PharnoxDeviceV2& device);
    ~ColorPharNox() override;

    int componentCount() const override { return rgbMode_ == RGBA ? 4 : 1; }
    int channelCount() const override { return rgbMode_ == RGBDeinterleaved ? 3 : 1; }
    bool isColour() const override { return true; }
    int sdkComponentCount() const override;
    // Converts `data` (a frame of the library's layout; null: the primary
    // buffer) into the processed buffer by RGB mode and returns that; null
    // in "RGBA", and for a channel other than red, green or blue.
    uint8_t* channelBuffer(int channel, const void* data) override;
    int getColourThreadCount() const override { return processor_->workerCount(); }
    void setColourThreadCount(int count) override;
    void settleConversions() override { processor_->settle(); }

    // The worker count a new camera starts with: half the hardware threads.
    static int defaultColourThreadCount();

private:
    std::unique_ptr<ColourProcessor> processor_;
};
