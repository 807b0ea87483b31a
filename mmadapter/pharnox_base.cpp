// The camera wrapper: construction, settings, buffers and IO lines.
#include "mmadapter/pharnox_base.h"

#include <cstring>
#include <utility>

#include "mmadapter/pharnox_exception.h"

namespace {

// IO-control types (writes).
constexpr uint32_t kIoGpioDirection = 4;
// These numbers are the `type` argument of Pharnox_IoControl. A failed write puts its type number
// and value in the error text, so a message can be matched back to this list.
constexpr uint32_t kIoOutputInverter = 8;
constexpr uint32_t kIoTriggerSource = 14;
constexpr uint32_t kIoOutputMode = 32;
constexpr uint32_t kIoUserValue = 40;
constexpr uint32_t kIoExposureActiveMode = 48;

constexpr const char* kQueryFailed = "Failed to query option value!";
constexpr const char* kSetFailed = "Failed to set option value!";

// Only negative results are failures. A positive one such as S_FALSE (1) passes, so the test must
// not become `hr != S_OK`.
void check(HRESULT hr, const char* text)
{
    if (hr < 0)
        throw PharNoxException(text);
}

// `tolerated`: a refusal that leaves the camera usable, passed over.
void io(HPharnox handle, uint32_t line, uint32_t type, int32_t value, HRESULT tolerated = S_OK)
{
    const HRESULT hr = Pharnox_IoControl(handle, line, type, value, nullptr);
    // With the default S_OK nothing is tolerated, since a failing result is negative and can't
    // equal it.
    if (hr < 0 && hr != tolerated)
        throw PharNoxException("Failed to set IO control value " + std::to_string(type) + " to " + std::to_string(value));
}

}  // namespace

PharNoxBase::PharNoxBase(const PharnoxDeviceV2& device) : device_(device)
{
    // The length is bounded by the array, so an id that fills it without a terminator is not read
    // past its end. The temporary string lives until the call returns.
    handle_ = Pharnox_Open(std::string(device.id, strnlen(device.id, sizeof device.id)).c_str());
    // The destructor does not run for an object whose constructor throws, so a failed setup has to
    // close the handle here.
    try {
        setupSteps();
    } catch (...) {
        release();
        throw;
    }
}

void PharNoxBase::setupSteps()
{
    // Tested here rather than beside the open call, so that a failed open takes the same cleanup
    // path. release() copes with a null handle.
    if (handle_ == nullptr)
        throw PharNoxException("Failed to connect to camera");
    // Kept because getROI compares the region with it to recognise the whole sensor, and
    // updateImageSize starts from it when no region is set.
    int32_t width = 0, height = 0;
    check(Pharnox_get_Size(handle_, &width, &height), "Failed to query sensor size");
    sensorWidth_ = uint32_t(width);
    sensorHeight_ = uint32_t(height);
    setOption(PHARNOX_OPTION_UPSIDE_DOWN, 1);
    setOption(PHARNOX_OPTION_THREAD_PRIORITY, 2);
    check(Pharnox_put_AutoExpoEnable(handle_, 0), "Failed to set auto exposure!");
    // No strategy exists yet and the trigger mode is still Internal, so this sets the output lines
    // but not the trigger source. createAcquisitionStrategy runs it again for the chosen mode.
    configureIO();
}

// The order matters: the strategy goes first because library threads write the buffers through it,
// and the handle closes last because the strategy works on it. Clearing the handle makes a second
// call harmless.
void PharNoxBase::release() noexcept
{
    strategy_.reset();
    primary_.reset();
    processed_.reset();
    if (handle_ != nullptr)
        Pharnox_Close(handle_);
    handle_ = nullptr;
}

PharNoxBase::~PharNoxBase() { release(); }

int PharNoxBase::getOption(uint32_t option) const
{
    int32_t value = 0;
    check(Pharnox_get_Option(handle_, option, &value), kQueryFailed);
    return value;
}

void PharNoxBase::refuseWhileAcquiring(const char* what)
{
    if (isAcquiring())
        throw PharNoxException(std::string("Can't change ") + what + " while an acquisition is running!");
}

// A missing info record counts as a match, as there is no size to compare. With an image of 960 x
// 540, a frame of 1920 x 1080 is logged and refused.
bool PharNoxBase::acceptsFrame(const PharnoxFrameInfoV4* info) const
{
    if (info == nullptr || (int64_t(info->width) == imageWidth_ && int64_t(info->height) == imageHeight_))
        return true;
    if (logger_)
        logger_("Dropped a frame of " + std::to_string(info->width) + " x " + std::to_string(info->height) +
                ": the image is " + std::to_string(imageWidth_) + " x " + std::to_string(imageHeight_));
    return false;
}

void PharNoxBase::setOption(uint32_t option, int32_t value)
{
    check(Pharnox_put_Option(handle_, option, value), kSetFailed);
}

// ---- acquisition -----------------------------------------------------------------

void PharNoxBase::settleEndedAcquisition()
{
    try {
        // The strategy raises the ended sequence's error from here. When it raises nothing, an
        // error kept earlier stays in endedError_, which is how it survives a snap until the stop
        // asks for it.
        strategy_->finishEndedStream();
    } catch (...) {
        endedError_ = std::current_exception();
    }
}

std::exception_ptr PharNoxBase::takeEndedError()
{
    settleEndedAcquisition();
    // Reading and clearing in one step is what makes each error reach the caller once.
    return std::exchange(endedError_, nullptr);
}

void PharNoxBase::snapImage(std::optional<int64_t> timeoutMs)
{
    settleEndedAcquisition();
    // A conversion left from the previous frame must be over before the primary buffer is handed
    // out for a new one.
    settleConversions();
    // The third argument is bits per pixel as the library delivers them: one component of two
    // bytes gives 1 * 2 * 8 = 16, three components of one byte give 24.
    strategy_->snap(primary_.data(), primary_.size(), sdkComponentCount() * getBytesPerSample() * 8, timeoutMs);
}

void PharNoxBase::startLive(FrameCallback callback)
{
    // The returned error is dropped on purpose, so that a failure of the previous run is not
    // reported as one of the run starting now.
    takeEndedError();
    strategy_->startLive(std::move(callback));
}

void PharNoxBase::startSequence(FrameCallback callback, uint16_t count, bool allowDroppedFrames)
{
    takeEndedError();
    strategy_->startSequence(std::move(callback), count, allowDroppedFrames);
}

void PharNoxBase::stopAcquisition() { strategy_->stop(); }

// Also answers before the first strategy is created, when nothing can be acquiring. The setters
// that check it can therefore be used that early.
bool PharNoxBase::isAcquiring() { return strategy_ != nullptr && strategy_->isAcquiring(); }

void PharNoxBase::runAutoWhiteBalance()
{
    if (isAcquiring())
        throw PharNoxException("Can't run auto white ballance during an acquisition");
    settleEndedAcquisition();
    strategy_->autoWhiteBalance();
}

void PharNoxBase::createAcquisitionStrategy(bool rethrow)
{
    // An ended sequence's error outlives its strategy.
    if (strategy_ != nullptr)
        settleEndedAcquisition();
    // The old strategy is destroyed before the new one is built, so two of them never work on the
    // handle at once. The trigger mode is looked at first; continuous snap only decides between
    // the two internal strategies.
    strategy_.reset();
    try {
        if (triggerMode_ == External)
            strategy_ = std::make_unique<ExternalTriggerAcquisition>(handle_, this);
        else if (triggerMode_ == Mixed)
            strategy_ = std::make_unique<MixedAcquisition>(handle_, this);
        else if (continuousSnap_)
            strategy_ = std::make_unique<ContinuousSnapAcquisition>(handle_, this);
        else
            strategy_ = std::make_unique<SoftwareTriggeredAcquisition>(handle_, this);
        // Inside the try block, so that a camera refusing its IO settings for the new mode also
        // leads to the fallback.
        configureIO();
    } catch (const PharNoxException&) {
        continuousSnap_ = false;
        triggerMode_ = Internal;
        // The failure may have come from configureIO, with the new strategy already in place, so
        // it is removed before the fallback is built. An exception from building the fallback
        // leaves this method whatever `rethrow` says.
        strategy_.reset();
        strategy_ = std::make_unique<SoftwareTriggeredAcquisition>(handle_, this);
        if (rethrow)
            throw;
    }
}

// ---- settings ------------------------------------------------------------------------

int PharNoxBase::getBinning() { return getOption(PHARNOX_OPTION_BINNING) & 0xF; }

// The option packs the method in its high nibble and the factor in the low one: 0x82 reads as mode
// 0x80 (average) here and as factor 2 in getBinning.
int PharNoxBase::getBinningMode()
{
    const int value = getOption(PHARNOX_OPTION_BINNING);
    return value == 1 ? rememberedBinningMode_ : value & 0xF0;
}

void PharNoxBase::setBinning(int factor)
{
    refuseWhileAcquiring("binning");
    const int value = getOption(PHARNOX_OPTION_BINNING);
    // The method in force is carried over to the new factor. From 0x82, factor 3 writes 0x83; from
    // an unbinned 1 with average remembered, factor 2 writes 0x80 | 2 = 0x82.
    const int high = value == 1 ? rememberedBinningMode_ & 0xF0 : value & 0xF0;
    setOption(PHARNOX_OPTION_BINNING, high | (factor & 0xF));
    // The factor divides the image size, so the buffers must follow before the next frame arrives.
    resizeBuffers();
}

// A camera without binning reads 1, which holds no method: the method is
// remembered for the next binning factor.
void PharNoxBase::setBinningMode(int mode)
{
    refuseWhileAcquiring("binning mode");
    rememberedBinningMode_ = mode;
    const int value = getOption(PHARNOX_OPTION_BINNING);
    if (value == 1)
        return;
    // Only the high nibble changes. The image size depends on the factor alone, so the buffers
    // keep their size.
    setOption(PHARNOX_OPTION_BINNING, mode | (value & 0xF));
}

// The option is a switch, not a depth: 0 stands for 8 bits and anything else for the deepest the
// camera has.
int PharNoxBase::getBitDepth() { return getOption(PHARNOX_OPTION_BITDEPTH) == 0 ? 8 : Pharnox_get_MaxBitDepth(handle_); }

int PharNoxBase::getMaxBitDepth() { return Pharnox_get_MaxBitDepth(handle_); }

int PharNoxBase::getBytesPerSample() const
{
    // Rounds the depth up to whole bytes: 8 bits give 7 / 8 + 1 = 1, 12 bits give 11 / 8 + 1 = 2,
    // and 16 bits give 15 / 8 + 1 = 2.
    return getOption(PHARNOX_OPTION_BITDEPTH) == 0 ? 1 : (Pharnox_get_MaxBitDepth(handle_) - 1) / 8 + 1;
}

// Counts the components of the image given to the host. Frame sizes in the primary buffer use
// sdkComponentCount instead, and the two need not agree.
int PharNoxBase::getBytesPerPixel() { return componentCount() * getBytesPerSample(); }

// Any value other than 8 selects the deep mode. A colour camera must already have its strategy,
// because the output format is switched through it; the buffers are left for the caller to resize.
void PharNoxBase::applyBitDepth(int bits)
{
    if (isColour()) {
        strategy_->runWithAcquisitionPaused([&] { setOption(PHARNOX_OPTION_RGB, bits == 8 ? 2 : 1); });
    }
    setOption(PHARNOX_OPTION_BITDEPTH, bits == 8 ? 0 : 1);
}

void PharNoxBase::setBitDepth(int bits)
{
    if (isAcquiring())
        throw PharNoxException("Can't change bit depth while an acquisition is running!");
    // Both refusals come before the first write to the camera, so a rejected request changes
    // nothing. setRGBMode keeps the same rule from its side by forcing 8 bits when RGBA is chosen.
    if (isColour() && bits != 8 && rgbMode_ == RGBA)
        throw PharNoxException("16 bit RGBA not supported!");
    applyBitDepth(bits);
    resizeBuffers();
}

void PharNoxBase::setRGBMode(int mode)
{
    if (mode == rgbMode_)
        return;
    if (mode == RGBA) {
        if (isAcquiring())
            throw PharNoxException("Can't change bit depth while an acquisition is running!");
        applyBitDepth(8);
    } else {
        refuseWhileAcquiring("RGB mode");
    }
    // Stored only after the checks and the depth change have succeeded, so a failure leaves the
    // old mode in force. It has to be set before the resizing below, which reads it.
    rgbMode_ = mode;
    // Forcing 8 bits can change the bytes per sample, and with them the primary buffer. The other
    // modes alter only what is made from a frame, so for them the processed buffer is enough.
    if (mode == RGBA)
        resizeBuffers();
    // Resizing may move the memory a conversion is still writing to, so running conversions must
    // finish first.
    settleConversions();
    processed_.resize(processedBufferSize());
}

int PharNoxBase::getConversionGain() { return getOption(PHARNOX_OPTION_CG); }
void PharNoxBase::setConversionGain(int value) { setOption(PHARNOX_OPTION_CG, value); }
int PharNoxBase::getFanSpeed() { return getOption(PHARNOX_OPTION_FAN); }
void PharNoxBase::setFanSpeed(int value) { setOption(PHARNOX_OPTION_FAN, value); }
int PharNoxBase::getMaxFanSpeed() const { return device_.model != nullptr ? int(device_.model->maxfanspeed) : 0; }

unsigned PharNoxBase::getExposureUs()
{
    uint32_t us = 0;
    check(Pharnox_get_ExpoTime(handle_, &us), "Failed to get camera exposure setting!");
    return us;
}

// Out-of-range times are clamped instead of refused: with a range of 100 to 5000, a request of 20
// sets 100 and one of 9000 sets 5000. A caller that needs the real value reads it back with
// getExposureUs.
void PharNoxBase::setExposureUs(unsigned us)
{
    uint32_t minimum = 0, maximum = 0, defaultUs = 0;
    check(Pharnox_get_ExpTimeRange(handle_, &minimum, &maximum, &defaultUs), "Failed to query gain range!");
    if (us > maximum)
        us = maximum;
    if (us < minimum)
        us = minimum;
    check(Pharnox_put_ExpoTime(handle_, us), "Failed to set exposure time!");
}

uint16_t PharNoxBase::getGain()
{
    uint16_t gain = 0;
    check(Pharnox_get_ExpoAGain(handle_, &gain), "Failed to query gain value!");
    return gain;
}

std::tuple<uint16_t, uint16_t, uint16_t> PharNoxBase::getGainRange()
{
    uint16_t minimum = 0, maximum = 0, defaultGain = 0;
    check(Pharnox_get_ExpoAGainRange(handle_, &minimum, &maximum, &defaultGain), "Failed to query gain range!");
    return {minimum, maximum, defaultGain};
}

void PharNoxBase::setGain(uint16_t value) { check(Pharnox_put_ExpoAGain(handle_, value), "Failed to set gain!"); }

double PharNoxBase::getTemperature()
{
    int16_t tenths = 0;
    check(Pharnox_get_Temperature(handle_, &tenths), "Failed to query temperature!");
    // The library reports tenths of a degree: 253 becomes 25.3, and -105 becomes -10.5.
    return tenths * 0.1;
}

int PharNoxBase::getUSBSpeed()
{
    uint16_t speed = 0;
    check(Pharnox_get_Speed(handle_, &speed), "Failed to read USB Speed!");
    return speed;
}

void PharNoxBase::setUSBSpeed(int value) { check(Pharnox_put_Speed(handle_, uint16_t(value)), "Failed to set USB Speed!"); }

std::pair<int, int> PharNoxBase::getUSBSpeedRange() const
{
    // Without a model record the range collapses to {0, 0}.
    return {0, device_.model != nullptr ? int(device_.model->maxspeed) : 0};
}

int PharNoxBase::getWhiteBalanceTemperature()
{
    int32_t temperature = 0, tint = 0;
    check(Pharnox_get_TempTint(handle_, &temperature, &tint), "Failed to query temp/tint!");
    return temperature;
}

int PharNoxBase::getWhiteBalanceTint()
{
    int32_t temperature = 0, tint = 0;
    check(Pharnox_get_TempTint(handle_, &temperature, &tint), "Failed to query temp/tint!");
    return tint;
}

void PharNoxBase::setTempTint(int temperature, int tint)
{
    check(Pharnox_put_TempTint(handle_, temperature, tint), "Failed to set temp/tint");
}

// The library takes temperature and tint only as a pair, so the half that isn't changing is read
// back from the camera first.
void PharNoxBase::setWhiteBalanceTemperature(int temperature) { setTempTint(temperature, getWhiteBalanceTint()); }

void PharNoxBase::setWhiteBalanceTint(int tint) { setTempTint(getWhiteBalanceTemperature(), tint); }

SensorRoi PharNoxBase::getROI()
{
    SensorRoi roi;
    check(Pharnox_get_Roi(handle_, &roi.x, &roi.y, &roi.width, &roi.height), "Failed to get ROI!");
    // A region covering the whole sensor is returned as the all-zero one, so callers need only
    // empty() to tell whether the image is cropped.
    if (roi.x == 0 && roi.y == 0 && roi.width == sensorWidth_ && roi.height == sensorHeight_)
        return {};
    return roi;
}

void PharNoxBase::setROI(const SensorRoi& roi)
{
    refuseWhileAcquiring("ROI");
    check(Pharnox_put_Roi(handle_, roi.x, roi.y, roi.width, roi.height), "Failed to set ROI!");
    resizeBuffers();
}

SensorRoi PharNoxBase::getResolution(unsigned index)
{
    int32_t width = 0, height = 0;
    check(Pharnox_get_Resolution(handle_, index, &width, &height), "Failed to get resolution for index!");
    return {0, 0, uint32_t(width), uint32_t(height)};
}

unsigned PharNoxBase::getSizeIndex()
{
    uint32_t index = 0;
    check(Pharnox_get_eSize(handle_, &index), "Failed to read size index!");
    return index;
}

void PharNoxBase::setSizeIndex(unsigned index)
{
    refuseWhileAcquiring("resolution");
    check(Pharnox_put_eSize(handle_, index), "Failed to set size index!");
    // The stored sensor size must follow the resolution; with the old one, getROI would no longer
    // recognise a full-size region.
    int32_t width = 0, height = 0;
    check(Pharnox_get_Size(handle_, &width, &height), "Failed to get new sensor size!");
    sensorWidth_ = uint32_t(width);
    sensorHeight_ = uint32_t(height);
}

void PharNoxBase::setRealTime(int value) { check(Pharnox_put_RealTime(handle_, value), "Failed to put real time mode!"); }

void PharNoxBase::setTriggerOption(int value) { setOption(PHARNOX_OPTION_TRIGGER, value); }

void PharNoxBase::setTriggerMode(int mode)
{
    if (isAcquiring())
        throw PharNoxException("Can't change trigger mode during acquisition");
    // Set first because createAcquisitionStrategy chooses by it. If that fails, the mode is
    // Internal again and continuous snap is off by the time the exception reaches the caller.
    triggerMode_ = mode;
    createAcquisitionStrategy(true);
}

void PharNoxBase::setContinuousSnap(bool on)
{
    if (isAcquiring())
        throw PharNoxException("Can't change continuous snap setting during live/multidimensional acquisition!");
    continuousSnap_ = on;
    createAcquisitionStrategy(true);
}

bool PharNoxBase::getUserOutput(int index) const { return index == 0 || index == 1 ? userOutputs_[index] : false; }

void PharNoxBase::setUserOutput(int index, bool state)
{
    // An index other than 0 or 1 changes no state, but the present states are still sent again.
    if (index == 0 || index == 1)
        userOutputs_[index] = state;
    applyUserOutputs();
}

std::string PharNoxBase::getModelName() const
{
    return device_.model != nullptr && device_.model->name != nullptr ? device_.model->name : "";
}

// ---- buffers -------------------------------------------------------------------------

size_t PharNoxBase::processedBufferSize()
{
    // Widened before multiplying, so a large image can't overflow int. The result is one plane of
    // pixels: 1920 x 1080 at two bytes per sample needs 4147200 bytes.
    const size_t image = size_t(imageWidth_) * size_t(imageHeight_);
    switch (rgbMode_) {
    case RGBDeinterleaved:
    case MonoRed:
    case MonoGreen:
    case MonoBlue:
        return image * getBytesPerSample();
    case Mono:
        // A mono camera already delivers this image, so it needs no second buffer.
        return isColour() ? image * getBytesPerSample() : 0;
    default:
        return 0;
    }
}

size_t PharNoxBase::updateImageSize()
{
    const SensorRoi roi = getROI();
    int width = roi.empty() ? int(sensorWidth_) : int(roi.width);
    int height = roi.empty() ? int(sensorHeight_) : int(roi.height);
    int bin = getOption(PHARNOX_OPTION_BINNING) & 0xF;
    if (bin == 0)  // no factor reads as unbinned
        bin = 1;
    // Dividing by 2 and multiplying again rounds down to an even size: a width of 1003 with factor
    // 2 gives 501, then 500. acceptsFrame compares delivered frames with exactly these numbers.
    imageWidth_ = width / bin / 2 * 2;
    imageHeight_ = height / bin / 2 * 2;
    return size_t(imageHeight_) * size_t(sdkComponentCount()) * size_t(getBytesPerSample()) * size_t(imageWidth_);
}

void PharNoxBase::resizeBuffers()
{
    settleConversions();
    // updateImageSize must run first, as processedBufferSize multiplies the width and height it
    // stores.
    primary_.resize(updateImageSize());
    processed_.resize(processedBufferSize());
}

// ---- IO lines ------------------------------------------------------------------------

void PharNoxBase::configureIO()
{
    if (!hasTriggerIO())
        return;
    if (triggerMode_ != Internal)
        io(handle_, 0, kIoTriggerSource, 0);
    io(handle_, 1, kIoGpioDirection, 1);
    io(handle_, 1, kIoOutputMode, 1);
    io(handle_, 1, kIoOutputInverter, 0);
    // Some models with trigger lines have no exposure-active output, and the
    // library refuses it as not implemented there; the lines work without
    // it, so such a camera must still open.
    io(handle_, 1, kIoExposureActiveMode, exposureActiveMode_, E_NOTIMPL);
    for (const uint32_t line : {2u, 3u}) {
        io(handle_, line, kIoGpioDirection, 1);
        io(handle_, line, kIoOutputMode, 3);
        io(handle_, line, kIoOutputInverter, 0);
    }
    // Sends the remembered states again, so user outputs set earlier hold after the lines are
    // reconfigured.
    applyUserOutputs();
}

void PharNoxBase::applyUserOutputs()
{
    // Both outputs travel in one value, output 0 as 2 and output 1 as 4: only the second on gives
    // 4, both on give 6. Changing one therefore always sends the other too.
    io(handle_, 0, kIoUserValue, 4 * int32_t(userOutputs_[1]) + 2 * int32_t(userOutputs_[0]));
}

// ---- MonoPharNox ---------------------------------------------------------------------

// A failure here destroys the base part, which closes the camera.
MonoPharNox::MonoPharNox(const PharnoxDeviceV2& device) : PharNoxBase(device)
{
    // Replaces the base default of RGBA. On a mono camera this mode needs no processed buffer.
    rgbMode_ = Mono;
    setOption(PHARNOX_OPTION_RAW, 1);
    setOption(PHARNOX_OPTION_BITDEPTH, 0);
    // Has to wait for the derived constructor: the size calculation calls sdkComponentCount, which
    // is still pure virtual while the base is being built. It also follows the bit depth, which
    // sets the bytes per sample.
    resizeBuffers();
}
