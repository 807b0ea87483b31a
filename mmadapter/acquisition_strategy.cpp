// The four acquisition strategies.
#include "mmadapter/acquisition_strategy.h"

#include <chrono>
#include <cstdio>

#include "mmadapter/pharnox_base.h"
#include "mmadapter/pharnox_exception.h"

namespace {

// Runs the camera for snaps, live view, counted sequences and white balance, and hands the frames
// to a buffer or a callback. The push strategies share PushAcquisition, whose handler receives
// frames and events directly; a request arms that handler before it triggers. The
// software-triggered strategy opens a pull acquisition for a single image and a push stream for
// live and sequences, and its adapters pass the library's events back to it. In both, a stream
// that ended on its own is collected later by finishEndedStream, which goes through stop.
constexpr uint16_t kEndless = 0xFFFF;
constexpr int kTriggerFreeRunning = 0;
constexpr int kTriggerSoftware = 1;
constexpr int kTriggerExternal = 2;
constexpr int kTriggerMixed = 3;
constexpr uint32_t kEventImage = 4;
constexpr uint32_t kEventStillImage = 5;
constexpr uint32_t kEventDisconnected = 0x81;
// The pull's row pitch for rows one after the other, without padding.
constexpr int32_t kUnpaddedRows = -1;

}  // namespace

void PullModeHandlerAdapter::onEvent(uint32_t code) { strategy_.onPullEvent(code); }
void PushModeHandlerAdapter::onEvent(uint32_t code) { strategy_.onPushEvent(code); }
void PushModeHandlerAdapter::onData(const void* data, const PharnoxFrameInfoV4* info, int still)
{
    strategy_.onPushData(data, info, still);
}

AcquisitionStrategy::AcquisitionStrategy(HPharnox handle, PharNoxBase* pharnox)
    : handle_(handle), pharnox_(pharnox), events_(pharnox->eventRelay())
{
}

// The exposure is in microseconds and the result in milliseconds: 50000 us give 50 + 1000 = 1050
// ms. The white balance waits use it, as their callers pass no timeout.
int64_t AcquisitionStrategy::snapTimeoutMs() const
{
    return pharnox_ != nullptr ? int64_t(pharnox_->getExposureUs() / 1000) + 1000 : 1000;
}

bool AcquisitionStrategy::frameFits(const PharnoxFrameInfoV4* info) const
{
    return pharnox_ == nullptr || pharnox_->acceptsFrame(info);
}

void AcquisitionStrategy::streamEnded(std::exception_ptr error) const
{
    if (pharnox_ != nullptr)
        pharnox_->sequenceEnded(error);
}

// ---- push strategies -------------------------------------------------------------

PushAcquisition::PushAcquisition(HPharnox handle, PharNoxBase* pharnox, int triggerOption)
    : AcquisitionStrategy(handle, pharnox), control_(handle, events_)
{
    // Both hooks are in place and the trigger option is set before push mode starts, because
    // frames can arrive on the library's threads as soon as it runs.
    handler_.setFrameCheck([this](const PharnoxFrameInfoV4* info) { return frameFits(info); });
    handler_.setEndListener([this](std::exception_ptr error) { streamEnded(error); });
    pharnox->setTriggerOption(triggerOption);
    control_.startPush(&handler_);
}

void PushAcquisition::finishEndedStream()
{
    if (handler_.streamEnded())
        stop();
}

// The final classes call this from their own destructor bodies, where the virtual stop still
// reaches their override. In this class's destructor that override would already be gone.
void PushAcquisition::shutDown() noexcept
{
    try {
        stop();
    } catch (...) {
        // A failed or errored acquisition must not leave a destructor.
    }
    // Has its own try block, so that push mode is still stopped when the stop above threw.
    try {
        control_.stopIfRunning();
    } catch (...) {
    }
}

void PushAcquisition::runWithAcquisitionPaused(const std::function<void()>& change)
{
    AcquisitionPauseGuard guard(control_, &handler_);
    change();
}

void PushAcquisition::snapPushed(void* destination, size_t size, int bitsPerPixel, bool trigger,
                                 std::optional<int64_t> timeoutMs)
{
    // Armed before push mode or a trigger can produce the frame; one that came earlier would find
    // no snap waiting for it.
    handler_.prepareSnap(destination, size, bitsPerPixel);
    try {
        if (!control_.isRunning())
            control_.startPush(&handler_);
        if (trigger)
            control_.trigger(1);
    } catch (...) {
        // Back to idle; the start's or the trigger's failure goes on.
        handler_.abortSnap();
        try {
            // The wait of zero collects the aborted snap. The error it raises is dropped, so that
            // the rethrow below carries the original failure.
            handler_.waitForSnap(0);
        } catch (const PharNoxException&) {
        }
        throw;
    }
    handler_.waitForSnap(timeoutMs);
}

void PushAcquisition::whiteBalanceOnce()
{
    // Latch and snap are armed before the request and the trigger, so that neither a quick result
    // nor a quick frame is missed. The snap has no destination, as its frame only serves the white
    // balance.
    awbLatch_.arm();
    handler_.prepareSnap(nullptr, 0, 8);
    control_.awbOnce(&awbLatch_);
    control_.trigger(1);
    handler_.waitForSnap(snapTimeoutMs());
    if (awbLatch_.waitForResult())
        throw PharNoxException("Timed out awaiting auto white ballance result");
}

ContinuousSnapAcquisition::ContinuousSnapAcquisition(HPharnox handle, PharNoxBase* pharnox)
    : PushAcquisition(handle, pharnox, kTriggerSoftware)
{
}

void PushAcquisition::endTriggering()
{
    // The snap wait is ended first, so a thread blocked in it is released even if the trigger call
    // is refused.
    handler_.abortSnap();
    try {
        control_.trigger(0);
    } catch (const PharNoxException&) {
        // Nothing runs that could be triggered.
    }
}

// Undoes both ways of streaming: an endless trigger is cancelled, and a camera without continuous
// triggering goes from free running back to software trigger, so that a later snap is again made
// by its own trigger.
void ContinuousSnapAcquisition::stop()
{
    endTriggering();
    if (pharnox_ == nullptr)
        std::fputs("m_pharnox was nullptr in stop\n", stderr);
    else if (!pharnox_->supportsContinuousTrigger())
        pharnox_->setTriggerOption(kTriggerSoftware);
    handler_.stopStreaming();
}

void ContinuousSnapAcquisition::snap(void* destination, size_t size, int bitsPerPixel,
                                     std::optional<int64_t> timeoutMs)
{
    snapPushed(destination, size, bitsPerPixel, true, timeoutMs);
}

void ContinuousSnapAcquisition::startLive(FrameCallback callback)
{
    // The handler has the callback before the first trigger, so the first frame already has a
    // receiver. A camera without continuous triggering streams by free running instead, which stop
    // has to undo.
    handler_.start_asycnhronous_acquisition(std::move(callback), kEndless);
    if (pharnox_ == nullptr)
        std::fputs("m_pharnox was nullptr in live\n", stderr);
    else if (pharnox_->supportsContinuousTrigger())
        control_.trigger(kEndless);
    else
        pharnox_->setTriggerOption(kTriggerFreeRunning);
}

// The handler's count decides when the sequence is complete. For 10 frames with drops allowed, the
// camera is triggered with kEndless until the handler has its 10; otherwise it is asked for
// exactly 10, and a lost frame is not made up for. In free running the flag makes no difference.
void ContinuousSnapAcquisition::startSequence(FrameCallback callback, uint16_t count, bool allowDroppedFrames)
{
    handler_.start_asycnhronous_acquisition(std::move(callback), count);
    if (pharnox_ == nullptr)
        std::fputs("m_pharnox was nullptr in triggerN\n", stderr);
    else if (pharnox_->supportsContinuousTrigger())
        control_.trigger(allowDroppedFrames ? kEndless : count);
    else
        pharnox_->setTriggerOption(kTriggerFreeRunning);
}

ExternalTriggerAcquisition::ExternalTriggerAcquisition(HPharnox handle, PharNoxBase* pharnox)
    : PushAcquisition(handle, pharnox, kTriggerExternal)
{
}

void ExternalTriggerAcquisition::stop()
{
    handler_.abortSnap();
    handler_.stopStreaming();
}

void ExternalTriggerAcquisition::snap(void* destination, size_t size, int bitsPerPixel, std::optional<int64_t>)
{
    snapPushed(destination, size, bitsPerPixel, false, std::nullopt);
}

void ExternalTriggerAcquisition::startLive(FrameCallback callback)
{
    handler_.start_asycnhronous_acquisition(std::move(callback), kEndless);
}

void ExternalTriggerAcquisition::startSequence(FrameCallback callback, uint16_t count, bool)
{
    handler_.start_asycnhronous_acquisition(std::move(callback), count);
}

void ExternalTriggerAcquisition::autoWhiteBalance()
{
    throw PharNoxException("Auto white ballance not implemneted in External Trigger mode");
}

MixedAcquisition::MixedAcquisition(HPharnox handle, PharNoxBase* pharnox)
    : PushAcquisition(handle, pharnox, kTriggerMixed)
{
}

void MixedAcquisition::stop()
{
    endTriggering();
    handler_.stopStreaming();
}

void MixedAcquisition::snap(void* destination, size_t size, int bitsPerPixel, std::optional<int64_t> timeoutMs)
{
    snapPushed(destination, size, bitsPerPixel, true, timeoutMs);
}

void MixedAcquisition::startLive(FrameCallback callback)
{
    handler_.start_asycnhronous_acquisition(std::move(callback), kEndless);
    control_.trigger(kEndless);
}

// Only arms the handler: unlike startLive it sends no software trigger, and the dropped-frames
// flag has no effect.
void MixedAcquisition::startSequence(FrameCallback callback, uint16_t count, bool)
{
    handler_.start_asycnhronous_acquisition(std::move(callback), count);
}

// ---- software-triggered -----------------------------------------------------------

SoftwareTriggeredAcquisition::SoftwareTriggeredAcquisition(HPharnox handle, PharNoxBase* pharnox)
    : AcquisitionStrategy(handle, pharnox), control_(handle, events_)
{
    stream_.setFrameCheck([this](const PharnoxFrameInfoV4* info) { return frameFits(info); });
    stream_.setEndListener([this](std::exception_ptr error) { streamEnded(error); });
    pharnox->setTriggerOption(kTriggerSoftware);
}

void SoftwareTriggeredAcquisition::finishEndedStream()
{
    if (stream_.hasTask() && !isAcquiring())
        stop();
}

SoftwareTriggeredAcquisition::~SoftwareTriggeredAcquisition()
{
    try {
        stop();
    } catch (...) {
    }
    try {
        std::lock_guard lock(controlMutex_);
        control_.stopIfRunning();
    } catch (...) {
    }
}

// A stream that ended on its own stopped the library's capture on its task,
// and still acquires until that task has told its end.
bool SoftwareTriggeredAcquisition::isAcquiring()
{
    if (stream_.hasTask() && !stream_.ended())
        return true;
    std::lock_guard lock(controlMutex_);
    return control_.isRunning();
}

void SoftwareTriggeredAcquisition::armImage()
{
    // Clears what an earlier request left: a ready flag still set would end the next wait before
    // its own image came. It has to run before the acquisition starts, or it could erase the new
    // event.
    std::lock_guard lock(mutex_);
    imageReady_ = false;
    imageError_.clear();
}

bool SoftwareTriggeredAcquisition::waitForImage(std::optional<int64_t> timeoutMs)
{
    std::unique_lock lock(mutex_);
    // The flag is the condition, so an event that came before the wait counts and a spurious
    // wake-up does not. A lost camera sets it too and is told apart by the error text.
    const bool arrived = waitUntil(imageSignal_, lock, timeoutMs, [this] { return imageReady_; });
    if (arrived && !imageError_.empty())
        throw PharNoxException(imageError_);
    return arrived;
}

void SoftwareTriggeredAcquisition::snap(void* destination, size_t size, int bitsPerPixel,
                                        std::optional<int64_t> timeoutMs)
{
    armImage();
    ScopedPullAcquisition acquisition(handle_, events_, &pullAdapter_);
    acquisition.trigger(1);
    if (!waitForImage(timeoutMs))
        throw PharNoxException("Timed out while waiting for image!");
    // The host's buffer holds rows without padding, as the pull writes them
    // here; the image is looked at first, so that one of another size (made
    // for other settings) is never written into it.
    PharnoxFrameInfoV3 info{};
    if (Pharnox_PullImageV3(handle_, nullptr, 0, bitsPerPixel, kUnpaddedRows, &info) < 0)
        throw PharNoxException("Failed to pull image from camera!");
    // The size_t casts keep the product from overflowing a narrower type. An image of 640 x 480 at
    // 24 bits needs 640 * 480 * 3 = 921600 bytes, and a larger buffer is refused just like a
    // smaller one.
    if (size_t(info.width) * info.height * size_t(bitsPerPixel / 8) != size)
        throw PharNoxException("Image size does not match the snap buffer!");
    info = {};
    if (Pharnox_PullImageV3(handle_, destination, 0, bitsPerPixel, kUnpaddedRows, &info) < 0)
        throw PharNoxException("Failed to pull image from camera!");
}

void SoftwareTriggeredAcquisition::startLive(FrameCallback callback)
{
    if (isAcquiring())
        throw PharNoxException("Could not start live mode, acquisition is already running!");
    startAsynchronousAcquisition(std::move(callback), kEndless, kEndless);
}

void SoftwareTriggeredAcquisition::startSequence(FrameCallback callback, uint16_t count, bool allowDroppedFrames)
{
    if (isAcquiring())
        throw PharNoxException("Could not start acquisition, acquisition is already running!");
    // The target count ends the stream; with dropped frames allowed the
    // camera is triggered without end until then.
    startAsynchronousAcquisition(std::move(callback), count, allowDroppedFrames ? kEndless : count);
}

// Called by the delivery task as the stream ends, and by stop from inside the frame callback. It
// locks controlMutex_ itself, so a caller that holds the mutex, or waits for the task while
// holding it, would deadlock.
void SoftwareTriggeredAcquisition::stopControlAfterStream(bool streamFailed)
{
    std::lock_guard lock(controlMutex_);
    // After a failure a fresh control takes over, so later starts are not
    // refused; the replaced one is stopped if it runs.
    auto replace = [this] {
        // The fresh control is in place before the old one is stopped, so a failing stop cannot
        // keep it out.
        AcquisitionControl replaced = control_;
        control_ = AcquisitionControl(handle_, events_);
        try {
            replaced.stopIfRunning();
        } catch (...) {
        }
    };
    if (streamFailed) {
        replace();
        return;
    }
    // A stop from inside the frame callback has stopped it already.
    if (!control_.isRunning())
        return;
    try {
        control_.stop();
    } catch (...) {
        replace();
        throw;
    }
}

void SoftwareTriggeredAcquisition::startAsynchronousAcquisition(FrameCallback callback, uint16_t targetCount,
                                                                uint16_t triggerCount)
{
    // The delivery task exists before the capture starts, so the first frame already has a place
    // to go.
    stream_.start(std::move(callback), targetCount, [this](bool failed) { stopControlAfterStream(failed); });
    try {
        // The lock's scope ends with this try block, before the catch block calls finish: finish
        // waits for the delivery task, and that task takes the same mutex in
        // stopControlAfterStream.
        std::lock_guard lock(controlMutex_);
        control_.startPush(&pushAdapter_);
    } catch (...) {
        // Nothing runs: end the delivery task that was waiting for it.
        try {
            stream_.finish();
        } catch (...) {
        }
        throw;
    }
    if (pharnox_ == nullptr) {
        std::fputs("m_pharnox was nullptr in triggerN\n", stderr);
    } else if (pharnox_->supportsContinuousTrigger()) {
        std::lock_guard lock(controlMutex_);
        control_.trigger(triggerCount);
    } else {
        pharnox_->setTriggerOption(kTriggerFreeRunning);
    }
}

void SoftwareTriggeredAcquisition::stop()
{
    if (pharnox_ == nullptr)
        std::fputs("m_pharnox was nullptr in stop\n", stderr);
    else if (!pharnox_->supportsContinuousTrigger())
        pharnox_->setTriggerOption(kTriggerSoftware);
    // From inside the frame callback the library's capture stops here,
    // where the library lets it end as the callback returns: the delivery
    // task, which this stop waits for, would stop it by waiting for this
    // very thread.
    if (stream_.insideCallback()) {
        try {
            stopControlAfterStream(false);
        } catch (...) {
            stream_.finish();
            throw;
        }
    }
    stream_.finish();
}

void SoftwareTriggeredAcquisition::autoWhiteBalance()
{
    // Both waits are armed before the acquisition starts, and the balance is requested before the
    // trigger, so that the triggered frame can serve it. The image is only waited for here, not
    // pulled.
    awbLatch_.arm();
    armImage();
    ScopedPullAcquisition acquisition(handle_, events_, &pullAdapter_);
    acquisition.awbOnce(&awbLatch_);
    acquisition.trigger(1);
    if (!waitForImage(snapTimeoutMs()))
        throw PharNoxException("Timed out while waiting for image!");
    if (awbLatch_.waitForResult())
        throw PharNoxException("Timed out while waiting for auto white ballance result!");
}

void SoftwareTriggeredAcquisition::onPullEvent(uint32_t code)
{
    // Other codes do not concern the image wait. A lost camera does: it sets the flag as well, so
    // the waiting thread wakes at once instead of running into its timeout.
    if (code != kEventImage && code != kEventStillImage && code != kEventDisconnected)
        return;
    {
        std::lock_guard lock(mutex_);
        imageReady_ = true;
        if (code == kEventDisconnected)
            imageError_ = streamEventError(code);
    }
    imageSignal_.notify_one();
}

void SoftwareTriggeredAcquisition::onPushEvent(uint32_t code)
{
    // Codes without an error text are ignored; the others fail the stream, and the exception is
    // raised when the stream is finished.
    if (const char* error = streamEventError(code))
        stream_.fail(std::make_exception_ptr(PharNoxException(error)));
}

void SoftwareTriggeredAcquisition::onPushData(const void* data, const PharnoxFrameInfoV4* info, int)
{
    stream_.deliver(data, info);
}
