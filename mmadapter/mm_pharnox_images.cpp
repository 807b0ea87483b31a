// The camera device's images: snap, buffers and geometry, binning and
// exposure, ROI, and live and counted sequences with their metadata.
#include <cstdio>
#include <exception>
#include <limits>
#include <utility>

#include "mmadapter/mm_pharnox.h"
#include "mmadapter/pharnox_exception.h"
#include "mmadapter/roi.h"

namespace {

constexpr int kReported = PropertyUtils::kReportedError;
constexpr uint16_t kMostFrames = 0xFFFF;

// The host refused a frame for another reason than a full buffer (it takes
// none of this camera's frames, e.g. its buffer is sized for another
// camera): the sequence cannot deliver and ends.
class FrameRefused : public PharNoxException {
public:
    using PharNoxException::PharNoxException;
};

// The device whose sequence end the calling thread tells the host (null:
// none).
thread_local const MMPharNox* tlsTellingEnd = nullptr;

std::string textOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown failure";
    }
}

// Replaces a tag that every frame sets again. The host's own kit loses the
// old tag's memory when a put replaces it, so it is removed first.
void replaceTag(Metadata& metadata, const std::string& key, const std::string& value)
{
    metadata.RemoveTag(key.c_str());
    metadata.PutImageTag(key, value);
}

}  // namespace

int MMPharNox::SnapImage()
{
    return reported([&] {
        PharNoxBase& c = cam();
        if (tellingEnd())
            return DEVICE_CAMERA_BUSY_ACQUIRING;
        c.snapImage(int64_t(c.getExposureUs() / 1000) + 1000);
        return DEVICE_OK;
    });
}

const unsigned char* MMPharNox::GetImageBuffer() { return GetImageBuffer(0); }

const unsigned char* MMPharNox::GetImageBuffer(unsigned channel)
{
    try {
        PharNoxBase& c = cam();
        const int mode = c.getRGBMode();
        if (c.isColour() && mode == RGBDeinterleaved)
            return c.channelBuffer(int(channel), nullptr);
        if (c.isColour() && mode >= Mono && mode <= MonoBlue)
            return c.channelBuffer(0, nullptr);
        return c.imageBuffer().data();
    } catch (const std::exception& e) {
        LogMessage(e.what(), false);
        return nullptr;
    }
}

unsigned MMPharNox::componentsOf(const PharNoxBase& camera)
{
    return camera.isColour() && camera.getRGBMode() == RGBA ? unsigned(camera.componentCount()) : 1;
}

unsigned MMPharNox::GetNumberOfComponents() const { return camera_ != nullptr ? componentsOf(*camera_) : 1; }

unsigned MMPharNox::GetNumberOfChannels() const
{
    return camera_ != nullptr ? unsigned(camera_->channelCount()) : 1;
}

int MMPharNox::GetChannelName(unsigned channel, char* name)
{
    if (channel >= channelNames_.size())
        return DEVICE_NONEXISTENT_CHANNEL;
    CDeviceUtils::CopyLimitedString(name, channelNames_[channel].c_str());
    return DEVICE_OK;
}

long MMPharNox::GetImageBufferSize() const { return camera_ != nullptr ? long(camera_->imageBuffer().size()) : 0; }

unsigned MMPharNox::GetImageWidth() const { return camera_ != nullptr ? unsigned(camera_->getImageWidth()) : 0; }

unsigned MMPharNox::GetImageHeight() const { return camera_ != nullptr ? unsigned(camera_->getImageHeight()) : 0; }

// These reads have no error result: a failure is logged and the last good
// value answers.
template <class T, class Read>
T MMPharNox::lastGood(std::atomic<T>& last, Read read) const
{
    try {
        last = T(read());
    } catch (const std::exception& e) {
        LogMessage(e.what(), false);
    }
    return last;
}

unsigned MMPharNox::GetImageBytesPerPixel() const
{
    return lastGood(lastBytesPerPixel_, [this] { return cam().getBytesPerPixel(); });
}

unsigned MMPharNox::GetBitDepth() const
{
    return lastGood(lastBitDepth_, [this] { return cam().getBitDepth(); });
}

int MMPharNox::GetBinning() const
{
    return lastGood(lastBinning_, [this] { return cam().getBinning(); });
}

int MMPharNox::SetBinning(int binning)
{
    return reported([&] {
        cam().setBinning(binning);
        return DEVICE_OK;
    });
}

// The host cannot be refused here: a negative or undefined time asks for the
// shortest exposure, one beyond the wrapper's range for the longest; the
// wrapper clamps both to the camera's range.
void MMPharNox::SetExposure(double ms)
{
    const double us = ms * 1000.0;
    unsigned wanted = 0;  // also for NaN
    if (us >= double(std::numeric_limits<unsigned>::max()))
        wanted = std::numeric_limits<unsigned>::max();
    else if (us > 0.0)
        wanted = unsigned(us);
    try {
        cam().setExposureUs(wanted);
    } catch (const std::exception& e) {
        LogMessage(e.what(), false);
    }
}

double MMPharNox::GetExposure() const
{
    return lastGood(lastExposureMs_, [this] { return cam().getExposureUs() / 1000.0; });
}

// ---- ROI ---------------------------------------------------------------------------------

int MMPharNox::SetROI(unsigned x, unsigned y, unsigned width, unsigned height)
{
    return reported([&] {
        PharNoxBase& c = cam();
        const HostRoi host{int32_t(x), int32_t(y), int32_t(width), int32_t(height)};
        c.setROI(sensorRoiFromHost(host, c.getBinning(), c.getSensorHeight(),
                                   [this](const std::string& caption, const std::string& text) {
                                       showMessageBox(caption, text);
                                   }));
        return DEVICE_OK;
    });
}

HostRoi MMPharNox::currentHostRoi()
{
    PharNoxBase& c = cam();
    const SensorRoi r = c.getROI();
    const SensorRoi sensor = checkedSensorRoi(r.x, r.y, r.width, r.height);
    return hostRoiFromSensor(sensor, c.getBinning(), c.getSensorHeight(), c.getImageWidth(), c.getImageHeight());
}

int MMPharNox::GetROI(unsigned& x, unsigned& y, unsigned& width, unsigned& height)
{
    return reported([&] {
        const HostRoi host = currentHostRoi();
        x = unsigned(host.x);
        y = unsigned(host.y);
        width = unsigned(host.width);
        height = unsigned(host.height);
        return DEVICE_OK;
    });
}

int MMPharNox::ClearROI()
{
    return reported([&] {
        cam().setROI(SensorRoi{});
        return DEVICE_OK;
    });
}

// ---- sequences ---------------------------------------------------------------------------

int MMPharNox::StartSequenceAcquisition(double)
{
    return startSequence(true, kMostFrames, false);
}

// A negative count is live mode; the strategies count at most 65535.
int MMPharNox::StartSequenceAcquisition(long count, double, bool stopOnOverflow)
{
    if (count < 0)
        return startSequence(true, kMostFrames, false);
    return startSequence(false, uint16_t(std::min<long>(count, kMostFrames)), stopOnOverflow);
}

int MMPharNox::startSequence(bool live, uint16_t count, bool stopOnOverflow)
{
    return reported([&] {
        PharNoxBase& c = cam();
        // The sequence whose end this thread tells is not over until it is
        // told.
        if (tellingEnd() || c.isAcquiring())
            return DEVICE_CAMERA_BUSY_ACQUIRING;
        // The last sequence ended on its own and the host heard so; its
        // error is not raised by a later sequence's stop.
        if (const std::exception_ptr ended = c.takeEndedError())
            LogMessage(textOf(ended), false);
        Metadata metadata = buildSequenceMetadata();
        // The host is told of a start only when it goes ahead, and of the
        // end of every start it was told of.
        MM::Core* core = GetCoreCallback();
        endTold_ = false;
        if (core != nullptr) {
            if (const int rc = core->PrepareForAcq(this); rc != DEVICE_OK)
                return rc;
        }
        try {
            stopOnOverflow_ = stopOnOverflow;
            if (live)
                c.setRealTime(true);
            const double startUs = GetCurrentMMTime().getUsec();
            FrameCallback callback = makeFrameCallback(c, std::move(metadata), startUs);
            if (live)
                c.startLive(std::move(callback));
            else
                c.startSequence(std::move(callback), count, allowDroppedFrames_);
        } catch (...) {
            try {
                c.setRealTime(false);
            } catch (const std::exception& e) {
                LogMessage(e.what(), false);
            }
            if (core != nullptr)
                core->AcqFinished(this, DEVICE_OK);
            throw;
        }
        return DEVICE_OK;
    });
}

int MMPharNox::StopSequenceAcquisition()
{
    return reported([&] {
        PharNoxBase& c = cam();
        // Inside the host's call that hears the end: nothing runs, and the
        // task telling it cannot wait for itself.
        if (tellingEnd())
            return DEVICE_OK;
        std::exception_ptr error;
        try {
            if (c.isAcquiring())
                c.stopAcquisition();
            else
                error = c.takeEndedError();
        } catch (...) {
            error = std::current_exception();
        }
        // Whatever the stop raises, the sequence ends whole: a sequence that
        // ended on its own was ended towards the host on its task already.
        if (!endTold_.exchange(false)) {
            try {
                c.setRealTime(false);
            } catch (...) {
                if (!error)
                    error = std::current_exception();
            }
            if (MM::Core* core = GetCoreCallback())
                core->AcqFinished(this, DEVICE_OK);
        }
        if (error)
            std::rethrow_exception(error);
        return DEVICE_OK;
    });
}

void MMPharNox::sequenceEnded(PharNoxBase& camera, std::exception_ptr error)
{
    struct Telling {
        const MMPharNox* outer;
        ~Telling() { tlsTellingEnd = outer; }
    } telling{std::exchange(tlsTellingEnd, this)};
    if (error)
        LogMessage(textOf(error), false);
    try {
        camera.setRealTime(false);
    } catch (const std::exception& e) {
        LogMessage(e.what(), false);
    }
    endTold_ = true;
    if (MM::Core* core = GetCoreCallback())
        core->AcqFinished(this, DEVICE_OK);
}

bool MMPharNox::tellingEnd() const { return tlsTellingEnd == this; }

bool MMPharNox::IsCapturing()
{
    if (tellingEnd())
        return false;
    try {
        return camera_ != nullptr && camera_->isAcquiring();
    } catch (const std::exception& e) {
        LogMessage(e.what(), false);
        return false;
    }
}

int MMPharNox::IsExposureSequenceable(bool& sequenceable) const
{
    sequenceable = false;
    return DEVICE_OK;
}

Metadata MMPharNox::buildSequenceMetadata()
{
    const HostRoi roi = currentHostRoi();
    Metadata metadata;
    metadata.PutImageTag("ROI-X-start", std::to_string(roi.x));
    metadata.PutImageTag("ROI-Y-start", std::to_string(roi.y));
    // An unreadable "Binning" tags the last binning read.
    long binning = 0;
    if (GetProperty("Binning", binning) != DEVICE_OK)
        binning = lastBinning_;
    metadata.PutImageTag("Binning", std::to_string(binning));
    return metadata;
}

FrameCallback MMPharNox::makeFrameCallback(PharNoxBase& camera, Metadata metadata, double startUs)
{
    return [this, &camera, metadata = std::move(metadata), startUs](const void* data) mutable {
        try {
            insertFrame(camera, data, metadata, startUs);
        } catch (const FrameRefused&) {
            // Goes to the stream, which ends with it and takes no more
            // frames; its end logs it, and the host's stop raises it.
            throw;
        } catch (const std::exception& e) {
            // Nothing else may end the sequence or reach the library's
            // thread.
            LogMessage(e.what(), false);
        }
    };
}

int MMPharNox::insertFrame(PharNoxBase& c, const void* data, Metadata& metadata, double startUs)
{
    if (data == nullptr) {
        SetErrorText(kReported, "Image data was null!");
        LogMessage("Image data was null!", false);
        return kReported;
    }
    char elapsed[64];
    std::snprintf(elapsed, sizeof elapsed, "%.2f", (GetCurrentMMTime().getUsec() - startUs) / 1000.0);
    replaceTag(metadata, "ElapsedTime-ms", elapsed);
    const unsigned width = unsigned(c.getImageWidth());
    const unsigned height = unsigned(c.getImageHeight());
    const unsigned bytesPerPixel = unsigned(c.getBytesPerPixel());
    const int mode = c.getRGBMode();
    if (c.isColour() && mode == RGBDeinterleaved)
        return insertChannelFrames(c, data, metadata, width, height, bytesPerPixel);
    if (c.isColour() && mode >= Mono && mode <= MonoBlue)
        return insertImage(c.channelBuffer(0, data), width, height, bytesPerPixel, 1, metadata);
    // Mono frames and "RGBA" frames as delivered: colour ones with their
    // four components, as the snap of the same camera reports them.
    return insertImage(static_cast<const uint8_t*>(data), width, height, bytesPerPixel, componentsOf(c), metadata);
}

int MMPharNox::insertChannelFrames(PharNoxBase& c, const void* data, Metadata& metadata, unsigned width,
                                   unsigned height, unsigned bytesPerPixel)
{
    char label[MM::MaxStrLength] = {};
    GetLabel(label);
    int rc = DEVICE_OK;
    try {
        for (int i = 0; i < c.channelCount(); ++i) {
            const std::string& name = channelNames_[size_t(i)];
            replaceTag(metadata, "CameraChannelIndex", std::to_string(i));
            replaceTag(metadata, "CameraChannelName", name);
            replaceTag(metadata, std::string(label) + "-CameraChannelIndex", std::to_string(i));
            const uint8_t* plane = c.channelBuffer(i, data);
            RemoveTag("Camera");
            AddTag("Camera", "_", (std::string(label) + "-" + name).c_str());
            rc = insertImage(plane, width, height, bytesPerPixel, 1, metadata);
        }
    } catch (...) {
        // The device's tags outlive the sequence (snaps carry them).
        RemoveTag("Camera");
        throw;
    }
    RemoveTag("Camera");
    return rc;
}

int MMPharNox::insertImage(const uint8_t* buffer, unsigned width, unsigned height, unsigned bytesPerPixel,
                           unsigned components, const Metadata& metadata)
{
    MM::Core* core = GetCoreCallback();
    if (core == nullptr)
        return DEVICE_OK;
    // The host adds the device's own tags (AddTag) itself.
    const std::string serialized = metadata.Serialize();
    int rc = core->InsertImage(this, buffer, width, height, bytesPerPixel, components, serialized.c_str(), true);
    if (rc == DEVICE_BUFFER_OVERFLOW && !stopOnOverflow_) {
        core->ClearImageBuffer(this);
        rc = core->InsertImage(this, buffer, width, height, bytesPerPixel, components, serialized.c_str(), false);
    }
    // A full buffer is the host's to handle: the sequence runs on to its
    // count.
    if (rc == DEVICE_OK || rc == DEVICE_BUFFER_OVERFLOW)
        return rc;
    char label[MM::MaxStrLength] = {};
    GetLabel(label);
    throw FrameRefused("Sequence of " + std::string(label) + " ended: the host refused its frame with error " +
                       std::to_string(rc));
}
