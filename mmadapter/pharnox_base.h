// PharNoxBase: the plug-in's one path to the camera library. It owns one
// open camera, turns every camera setting the host devices need into one
// library call whose result is checked (a failure is a PharNoxException),
// keeps what the library does not store for it (trigger mode, continuous
// snap, RGB mode, user outputs), the image buffers, and the acquisition
// strategy that every acquisition request goes to. MonoPharNox is the
// wrapper of mono cameras.
//
// Thread-bound to the host's calling thread; during an acquisition the
// library's threads write the buffers through the strategy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "mmadapter/acquisition_control.h"
#include "mmadapter/acquisition_strategy.h"
#include "mmadapter/image_buffer.h"
#include "pharnox.h"

enum RGBMode : int32_t { RGBA = 0, RGBDeinterleaved = 1, Mono = 2, MonoRed = 3, MonoGreen = 4, MonoBlue = 5 };
enum ExternalTriggerMode : int32_t { Internal = 0, External = 1, Mixed = 2 };
enum ConversionGain : int32_t { LowGain = 0, HighGain = 1, HighDynamicRange = 2 };
// The high nibble of the library's binning option.
enum BinningMode : int32_t { BinningAdd = 0, BinningAverage = 0x80 };

// A sensor region; all zero stands for the whole sensor.
struct SensorRoi {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool empty() const { return x == 0 && y == 0 && width == 0 && height == 0; }
};

class PharNoxBase {
public:
    virtual ~PharNoxBase();
    PharNoxBase(const PharNoxBase&) = delete;
    PharNoxBase& operator=(const PharNoxBase&) = delete;

    virtual int componentCount() const = 0;
    virtual int channelCount() const = 0;
    virtual bool isColour() const = 0;
    virtual uint8_t* channelBuffer(int channel, const void* data) = 0;
    virtual int sdkComponentCount() const = 0;
    virtual int getColourThreadCount() const = 0;
    virtual void setColourThreadCount(int count) = 0;
    virtual size_t processedBufferSize();
    // Returns once no conversion still writes the image buffers.
    virtual void settleConversions() {}
    // Image size after ROI and binning; returns the bytes of one frame.
    virtual size_t updateImageSize();

    // Acquisition, through the strategy. A snap keeps the error of a
    // sequence that ended on its own for the stop; a start drops it.
    void snapImage(std::optional<int64_t> timeoutMs = std::nullopt);
    void startLive(FrameCallback callback);
    void startSequence(FrameCallback callback, uint16_t count, bool allowDroppedFrames);
    void stopAcquisition();
    // Finishes a sequence that ended on its own (its count, or an error) and
    // no longer acquires, and hands over its error (null: none), also one a
    // snap kept; a second call answers null.
    std::exception_ptr takeEndedError();
    bool isAcquiring();
    // Told on the delivery task of a sequence that ends on its own, with
    // its error (null: none), once the strategy has ended it (a software
    // triggered one has stopped the library's capture) and no frame is
    // inside the frame callback; a sequence that a stop ends is not told.
    // Until the listener returns, the sequence still counts as acquiring.
    void setSequenceEndListener(std::function<void(std::exception_ptr)> listener)
    {
        sequenceEndListener_ = std::move(listener);
    }
    void sequenceEnded(std::exception_ptr error) const
    {
        if (sequenceEndListener_)
            sequenceEndListener_(error);
    }
    void runAutoWhiteBalance();
    // Replaces the strategy with the one the trigger mode and continuous
    // snap ask for; when that fails, falls back to software triggering with
    // both settings reset, and raises the failure when `rethrow`.
    void createAcquisitionStrategy(bool rethrow);
    AcquisitionStrategy* strategy() const { return strategy_.get(); }
    // The event receiver every start on the handle registers.
    EventRelay& eventRelay() { return events_; }

    // Settings.
    int getBinning();
    int getBinningMode();
    void setBinning(int factor);
    void setBinningMode(int mode);
    int getBitDepth();
    int getMaxBitDepth();
    int getBytesPerSample() const;
    int getBytesPerPixel();
    void setBitDepth(int bits);
    int getRGBMode() const { return rgbMode_; }
    void setRGBMode(int mode);
    int getConversionGain();
    void setConversionGain(int value);
    int getFanSpeed();
    void setFanSpeed(int value);
    int getMaxFanSpeed() const;
    unsigned getExposureUs();
    void setExposureUs(unsigned us);
    uint16_t getGain();
    std::tuple<uint16_t, uint16_t, uint16_t> getGainRange();
    void setGain(uint16_t value);
    double getTemperature();
    int getUSBSpeed();
    void setUSBSpeed(int value);
    std::pair<int, int> getUSBSpeedRange() const;
    int getWhiteBalanceTemperature();
    int getWhiteBalanceTint();
    void setTempTint(int temperature, int tint);
    void setWhiteBalanceTemperature(int temperature);
    void setWhiteBalanceTint(int tint);
    SensorRoi getROI();
    void setROI(const SensorRoi& roi);
    SensorRoi getResolution(unsigned index);
    unsigned getSizeIndex();
    void setSizeIndex(unsigned index);
    void setRealTime(int value);
    void setTriggerOption(int value);
    int getTriggerMode() const { return triggerMode_; }
    void setTriggerMode(int mode);
    bool getContinuousSnap() const { return continuousSnap_; }
    void setContinuousSnap(bool on);
    bool getUserOutput(int index) const;
    void setUserOutput(int index, bool state);
    std::optional<int64_t> getSafeSoftwareTrigger() const { return safeSoftwareTrigger_; }
    void setSafeSoftwareTrigger(std::optional<int64_t> ms) { safeSoftwareTrigger_ = ms; }
    std::string getModelName() const;
    int64_t getSensorHeight() const { return sensorHeight_; }
    int getImageWidth() const { return imageWidth_; }
    int getImageHeight() const { return imageHeight_; }
    ImageBuffer& imageBuffer() { return primary_; }
    ImageBuffer& processedBuffer() { return processed_; }

    // Model capabilities.
    bool hasTemperature() const { return flag(PHARNOX_FLAG_SENSOR_TEMPERATURE); }
    bool hasFan() const { return flag(PHARNOX_FLAG_FAN); }
    bool hasTriggerIO() const { return flag(PHARNOX_FLAG_TRIGGER_EXTERNAL); }
    bool supportsContinuousTrigger() const { return !flag(PHARNOX_FLAG_TRIGGER_SINGLE); }
    bool hasConversionGain() const { return flag(PHARNOX_FLAG_CONVERSION_GAIN); }
    bool hasHighDynamicRange() const { return flag(PHARNOX_FLAG_CONVERSION_GAIN_HDR); }

    // Where the wrapper reports what it drops on a library thread.
    void setLogger(std::function<void(const std::string&)> logger) { logger_ = std::move(logger); }
    // Whether a delivered frame has the image's size; one that has not is
    // logged and must be dropped (it was not made for these buffers).
    bool acceptsFrame(const PharnoxFrameInfoV4* info) const;

    void configureIO();
    void applyUserOutputs();
    void resizeBuffers();

    HPharnox handle() const { return handle_; }
    const PharnoxDeviceV2& device() const { return device_; }

protected:
    // Opens the camera of the record and sets it up; on a failure nothing
    // stays open.
    explicit PharNoxBase(const PharnoxDeviceV2& device);
    int getOption(uint32_t option) const;
    // Ends the acquisition and its library threads; a derived wrapper's
    // destructor calls it first, before its own parts go and while its
    // operations still answer frames.
    void stopStrategy() noexcept { strategy_.reset(); }
    // The image geometry stays fixed while frames arrive: "Can't change
    // <what> while an acquisition is running!".
    void refuseWhileAcquiring(const char* what);
    void setOption(uint32_t option, int32_t value);

    int rgbMode_ = RGBA;

private:
    void release() noexcept;
    // Finishes a sequence that ended on its own, keeping its error for
    // takeEndedError.
    void settleEndedAcquisition();
    bool flag(uint64_t bit) const { return device_.model != nullptr && (device_.model->flags & bit) != 0; }
    void setupSteps();
    // opt 12 (RGB output format) for `bits`, then opt 6; with the
    // acquisition paused where a colour camera needs it.
    void applyBitDepth(int bits);

    HPharnox handle_ = nullptr;
    PharnoxDeviceV2 device_;
    int imageWidth_ = 0;
    int imageHeight_ = 0;
    ImageBuffer primary_;
    int rememberedBinningMode_ = BinningAdd;
    uint32_t sensorWidth_ = 0;
    uint32_t sensorHeight_ = 0;
    bool continuousSnap_ = true;
    int triggerMode_ = Internal;
    std::optional<int64_t> safeSoftwareTrigger_;
    bool userOutputs_[2] = {false, false};
    int exposureActiveMode_ = 1;
    ImageBuffer processed_;
    // Registered with the library until the handle closes: it outlives
    // every strategy.
    EventRelay events_;
    std::unique_ptr<AcquisitionStrategy> strategy_;
    // The error of the last sequence that ended on its own, once finished;
    // host thread only.
    std::exception_ptr endedError_;
    std::function<void(const std::string&)> logger_;
    std::function<void(std::exception_ptr)> sequenceEndListener_;
};

class MonoPharNox final : public PharNoxBase {
public:
    explicit MonoPharNox(const PharnoxDeviceV2& device);
    ~MonoPharNox() override { stopStrategy(); }

    int componentCount() const override { return 1; }
    int channelCount() const override { return 1; }
    bool isColour() const override { return false; }
    uint8_t* channelBuffer(int, const void*) override { return nullptr; }
    int sdkComponentCount() const override { return 1; }
    int getColourThreadCount() const override { return 0; }
    void setColourThreadCount(int) override {}
};
