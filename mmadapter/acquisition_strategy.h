// How the plug-in gets frames from the library, one class per combination of
// trigger mode and continuous snap: software-triggered (nothing runs between
// requests), continuous snap, external trigger and mixed trigger (push mode
// runs from construction to destruction). The wrapper owns exactly one.
//
// Requests arrive on the host's calling thread; events and frames on the
// library's threads; a software-triggered stream's delivery task on a task
// thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mmadapter/acquisition_control.h"
#include "pharnox.h"

class PharNoxBase;
class AcquisitionStrategy;

class PullModeHandlerAdapter final : public PullModeHandler {
public:
    explicit PullModeHandlerAdapter(AcquisitionStrategy& strategy) : strategy_(strategy) {}
    void onEvent(uint32_t code) override;

private:
    AcquisitionStrategy& strategy_;
};

class PushModeHandlerAdapter final : public PushModeHandler {
public:
    explicit PushModeHandlerAdapter(AcquisitionStrategy& strategy) : strategy_(strategy) {}
    void onEvent(uint32_t code) override;
    void onData(const void* data, const PharnoxFrameInfoV4* info, int still) override;

private:
    AcquisitionStrategy& strategy_;
};

class AcquisitionStrategy {
public:
    AcquisitionStrategy(HPharnox handle, PharNoxBase* pharnox);
    virtual ~AcquisitionStrategy() = default;
    AcquisitionStrategy(const AcquisitionStrategy&) = delete;
    AcquisitionStrategy& operator=(const AcquisitionStrategy&) = delete;

    virtual void stop() = 0;
    // destination holds `size` bytes; timeout in milliseconds.
    virtual void snap(void* destination, size_t size, int bitsPerPixel, std::optional<int64_t> timeoutMs) = 0;
    virtual void startLive(FrameCallback callback) = 0;
    virtual void startSequence(FrameCallback callback, uint16_t count, bool allowDroppedFrames) = 0;
    virtual void autoWhiteBalance() = 0;
    virtual bool isAcquiring() = 0;
    virtual void runWithAcquisitionPaused(const std::function<void()>& change) = 0;
    // Stops a stream that ended on its own (its count, or an error) once
    // its end was told, and waits for its task, as the host's stop would;
    // its stored error is raised here.
    virtual void finishEndedStream() = 0;
    virtual void onPullEvent(uint32_t) {}
    virtual void onPushEvent(uint32_t) {}
    virtual void onPushData(const void*, const PharnoxFrameInfoV4*, int) {}

protected:
    // How long a snap may wait for its image: the exposure and a second.
    int64_t snapTimeoutMs() const;
    // Whether a streamed frame has the wrapper's image size.
    bool frameFits(const PharnoxFrameInfoV4* info) const;
    // A stream's end listener: tells the wrapper of a sequence that ended
    // on its own.
    void streamEnded(std::exception_ptr error) const;

    HPharnox handle_;
    PharNoxBase* pharnox_;
    // The wrapper's, which outlives the strategy.
    EventRelay& events_;
    PullModeHandlerAdapter pullAdapter_{*this};
    PushModeHandlerAdapter pushAdapter_{*this};
    // Receives one-shot white balance results. The library answers from a
    // later frame, also after a wait for it gave up, so the receiver lives
    // as long as the strategy, whose acquisition ends before it.
    LatchAWBHandler awbLatch_;
};

// Push mode from construction on, through one AsynchronousAcquisitionHandler.
class PushAcquisition : public AcquisitionStrategy {
public:
    bool isAcquiring() override { return handler_.isActive(); }
    void finishEndedStream() override;
    void runWithAcquisitionPaused(const std::function<void()>& change) override;

protected:
    // Sets trigger option `triggerOption` and starts push mode.
    PushAcquisition(HPharnox handle, PharNoxBase* pharnox, int triggerOption);
    // Stops what runs, discarding errors; for the destructors.
    void shutDown() noexcept;
    // Arms the snap, starts push mode when it is not running, triggers one
    // frame when `trigger` and waits.
    void snapPushed(void* destination, size_t size, int bitsPerPixel, bool trigger,
                    std::optional<int64_t> timeoutMs);
    void whiteBalanceOnce();
    // Ends a snap wait and an endless trigger, ignoring a refusal.
    void endTriggering();

    AsynchronousAcquisitionHandler handler_;
    AcquisitionControl control_;
};

class ContinuousSnapAcquisition final : public PushAcquisition {
public:
    ContinuousSnapAcquisition(HPharnox handle, PharNoxBase* pharnox);
    ~ContinuousSnapAcquisition() override { shutDown(); }
    void stop() override;
    void snap(void* destination, size_t size, int bitsPerPixel, std::optional<int64_t> timeoutMs) override;
    void startLive(FrameCallback callback) override;
    void startSequence(FrameCallback callback, uint16_t count, bool allowDroppedFrames) override;
    void autoWhiteBalance() override { whiteBalanceOnce(); }
};

class ExternalTriggerAcquisition final : public PushAcquisition {
public:
    ExternalTriggerAcquisition(HPharnox handle, PharNoxBase* pharnox);
    ~ExternalTriggerAcquisition() override { shutDown(); }
    void stop() override;
    // Waits for a hardware-triggered frame however long it takes; a lost
    // camera or a stop ends the wait.
    void snap(void* destination, size_t size, int bitsPerPixel, std::optional<int64_t> timeoutMs) override;
    void startLive(FrameCallback callback) override;
    void startSequence(FrameCallback callback, uint16_t count, bool allowDroppedFrames) override;
    void autoWhiteBalance() override;
};

class MixedAcquisition final : public PushAcquisition {
public:
    MixedAcquisition(HPharnox handle, PharNoxBase* pharnox);
    ~MixedAcquisition() override { shutDown(); }
    void stop() override;
    void snap(void* destination, size_t size, int bitsPerPixel, std::optional<int64_t> timeoutMs) override;
    void startLive(FrameCallback callback) override;
    void startSequence(FrameCallback callback, uint16_t count, bool allowDroppedFrames) override;
    void autoWhiteBalance() override { whiteBalanceOnce(); }
};

class SoftwareTriggeredAcquisition final : public AcquisitionStrategy {
public:
    SoftwareTriggeredAcquisition(HPharnox handle, PharNoxBase* pharnox);
    ~SoftwareTriggeredAcquisition() override;
    void stop() override;
    void snap(void* destination, size_t size, int bitsPerPixel, std::optional<int64_t> timeoutMs) override;
    void startLive(FrameCallback callback) override;
    void startSequence(FrameCallback callback, uint16_t count, bool allowDroppedFrames) override;
    void autoWhiteBalance() override;
    bool isAcquiring() override;
    void finishEndedStream() override;
    void runWithAcquisitionPaused(const std::function<void()>& change) override { change(); }
    void onPullEvent(uint32_t code) override;
    void onPushEvent(uint32_t code) override;
    void onPushData(const void* data, const PharnoxFrameInfoV4* info, int still) override;

private:
    void startAsynchronousAcquisition(FrameCallback callback, uint16_t targetCount, uint16_t triggerCount);
    void stopControlAfterStream(bool streamFailed);
    // Arms the pull wait; waitForImage waits (at most timeoutMs) and raises
    // the error of a lost camera.
    void armImage();
    bool waitForImage(std::optional<int64_t> timeoutMs);

    std::mutex controlMutex_;  // guards control_: the delivery task stops it
    AcquisitionControl control_;
    std::mutex mutex_;  // guards imageReady_ and imageError_
    std::condition_variable imageSignal_;
    bool imageReady_ = false;
    std::string imageError_;
    StreamDelivery stream_;
};
