// MMPharNox: the camera device the plug-in offers the host. It selects a
// camera by its serial number ("Camera ID"), opens it through the camera
// wrapper at Initialize and offers its settings as properties; snaps,
// image geometry, ROI and sequences go to the wrapper and its acquisition
// strategy.
//
// Host operations run on the host's calling thread; during a sequence the
// frame callback inserts images from the library thread that delivers them,
// and a sequence that ends on its own is ended towards the host (real-time
// mode off, AcqFinished) on the plug-in's delivery task, as the host kit's
// camera base does from its sequence thread.
// No exception leaves a host operation. The properties outlive the wrapper
// (Shutdown deletes it, the properties stay), so their actions look the
// wrapper up each time they run.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mmadapter/host_kit.h"
#include "mmadapter/pharnox_base.h"
#include "mmadapter/property_utils.h"
#include "mmadapter/roi.h"

class MMPharNox final : public CCameraBase<MMPharNox>, public PropertyUtils::PropertyExtensions<MMPharNox> {
public:
    static constexpr const char* kDeviceName = "PharNox";

    MMPharNox();
    ~MMPharNox() override;

    int Initialize() override;
    int Shutdown() override;
    void GetName(char* name) const override;

    int SnapImage() override;
    const unsigned char* GetImageBuffer() override;
    const unsigned char* GetImageBuffer(unsigned channel) override;
    unsigned GetNumberOfComponents() const override;
    unsigned GetNumberOfChannels() const override;
    int GetChannelName(unsigned channel, char* name) override;
    long GetImageBufferSize() const override;
    unsigned GetImageWidth() const override;
    unsigned GetImageHeight() const override;
    unsigned GetImageBytesPerPixel() const override;
    unsigned GetBitDepth() const override;
    int GetBinning() const override;
    int SetBinning(int binning) override;
    void SetExposure(double ms) override;
    double GetExposure() const override;
    int SetROI(unsigned x, unsigned y, unsigned width, unsigned height) override;
    int GetROI(unsigned& x, unsigned& y, unsigned& width, unsigned& height) override;
    int ClearROI() override;
    int StartSequenceAcquisition(long count, double intervalMs, bool stopOnOverflow) override;
    int StartSequenceAcquisition(double intervalMs) override;
    int StopSequenceAcquisition() override;
    bool IsCapturing() override;
    int IsExposureSequenceable(bool& sequenceable) const override;

    // The camera wrapper; null before Initialize and after Shutdown.
    PharNoxBase* camera() const { return camera_.get(); }

    // The callback a sequence start hands the wrapper's strategy, which
    // calls it with every frame. Reachable from outside only so that the
    // frames no strategy passes on (null ones) can be shown.
    FrameCallback makeFrameCallback(PharNoxBase& camera, Metadata metadata, double startUs);

private:
    // The property layer registers failures with the kit's error texts.
    friend class PropertyUtils::PropertyExtensions<MMPharNox>;

    using Converter = std::shared_ptr<PropertyUtils::StringConverter<int>>;
    using BoolConverter = std::shared_ptr<PropertyUtils::StringConverter<bool>>;

    // The wrapper, or PharNoxException "Camera is not initialized!".
    PharNoxBase& cam() const;
    // A getter or setter over a member of whatever wrapper exists when it
    // runs.
    template <class Member>
    auto onCamera(Member member)
    {
        return [this, member](auto&&... args) { return (cam().*member)(std::forward<decltype(args)>(args)...); };
    }
    // The components of the wrapper's images: 4 for a colour camera in
    // "RGBA", else 1.
    static unsigned componentsOf(const PharNoxBase& camera);
    // "Format" offers only the depths the RGB mode takes: "RGBA" is 8-bit.
    // The host is told by the caller, once Initialize is over.
    void offerFormats();
    // Runs `f`, reporting a failure as 10003 with its text.
    template <class F>
    int reported(F&& f)
    {
        try {
            return f();
        } catch (const std::exception& e) {
            return reportException(e);
        } catch (...) {
            return reportException(std::runtime_error("Unknown failure"));
        }
    }
    // Reads with `read`, keeping the value in `last`; a failure is logged
    // and `last` answers.
    template <class T, class Read>
    T lastGood(std::atomic<T>& last, Read read) const;
    // Shows the user a message; the stand-in never blocks: the text goes to
    // the host log.
    void showMessageBox(const std::string& caption, const std::string& text) const;

    int initBitDepthProperty();
    int initBinningProperty();
    int initBinningModeProperty();
    int initFanSpeedProperty();
    int initGainProperty();
    int initConversionGainProperty();
    int initUSBProperty();
    int initContinuousSnapProperty();
    int initTempTintProperties();
    int initRGBModeProperty();
    int initColourThreadCountProperty();
    int initTemperatureProperty();
    int initDroppedFramesProperty();
    int initHighResolutionProperty();
    int initTriggerModeProperty();
    int initSafeSoftwareTriggerProperty();
    void setHighResolution(bool enabled);
    // Binning 1 and the whole image, after the resolution changed.
    void resetGeometry();

    // Sequences.
    int startSequence(bool live, uint16_t count, bool stopOnOverflow);
    // The wrapper's end listener, on the delivery task of a sequence that
    // ended on its own: logs its error, turns real-time mode off and tells
    // the host (AcqFinished). Calls the host makes on this thread meanwhile
    // find the sequence ended and never wait for this task.
    void sequenceEnded(PharNoxBase& camera, std::exception_ptr error);
    // Whether the calling thread is inside sequenceEnded of this device.
    bool tellingEnd() const;
    // The camera's region in the host's coordinates.
    HostRoi currentHostRoi();
    Metadata buildSequenceMetadata();
    // The frame callback holds the wrapper it was made for, which outlives
    // every frame it delivers (deleting the wrapper stops them first).
    int insertFrame(PharNoxBase& camera, const void* data, Metadata& metadata, double startUs);
    int insertChannelFrames(PharNoxBase& camera, const void* data, Metadata& metadata, unsigned width,
                            unsigned height, unsigned bytesPerPixel);
    // Hands one image to the host: a full buffer is cleared and the image
    // inserted again unless the sequence stops on overflow (then the
    // overflow is the result); any other refusal raises, ending the
    // sequence.
    int insertImage(const uint8_t* buffer, unsigned width, unsigned height, unsigned bytesPerPixel,
                    unsigned components, const Metadata& metadata);

    std::string cameraId_;
    std::unique_ptr<PharNoxBase> camera_;
    // The last sequence ended on its own and the host was told (the stop
    // that follows does not tell it again); written on the delivery task.
    std::atomic<bool> endTold_{false};
    bool stopOnOverflow_ = false;
    std::vector<std::string> channelNames_{"Red", "Green", "Blue", "Alpha"};
    bool allowDroppedFrames_ = false;
    int safeTriggerDelayMs_ = 50;

    Converter bitDepthConverter_ = std::make_shared<PropertyUtils::StringConverter<int>>();
    Converter binningModeConverter_ = std::make_shared<PropertyUtils::StringConverter<int>>();
    Converter conversionGainConverter_ = std::make_shared<PropertyUtils::StringConverter<int>>();
    BoolConverter enabledConverter_ = std::make_shared<PropertyUtils::StringConverter<bool>>();
    BoolConverter enabledInvertedConverter_ = std::make_shared<PropertyUtils::StringConverter<bool>>();
    BoolConverter yesNoConverter_ = std::make_shared<PropertyUtils::StringConverter<bool>>();
    Converter rgbModeConverter_ = std::make_shared<PropertyUtils::StringConverter<int>>();
    Converter triggerModeConverter_ = std::make_shared<PropertyUtils::StringConverter<int>>();
    BoolConverter outputLevelConverter_ = std::make_shared<PropertyUtils::StringConverter<bool>>();

    // The last values read, answered when a read fails (these host calls
    // have no error result); frames read some on library threads.
    mutable std::atomic<int> lastBinning_{1};
    mutable std::atomic<unsigned> lastBitDepth_{8};
    mutable std::atomic<unsigned> lastBytesPerPixel_{1};
    mutable std::atomic<double> lastExposureMs_{0.0};
};
