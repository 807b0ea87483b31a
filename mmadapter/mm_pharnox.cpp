// The camera device: "Camera ID", Initialize with its chain of property
// initialisers, and Shutdown.
#include "mmadapter/mm_pharnox.h"

#include <thread>

#include "mmadapter/camera_list.h"
#include "mmadapter/colour_pharnox.h"
#include "mmadapter/pharnox_exception.h"

namespace {

// Returned after SetErrorText has stored a text under this code, so the host can show the specific
// reason.
constexpr int kReported = PropertyUtils::kReportedError;
constexpr const char* kCameraId = "Camera ID";

}  // namespace

MMPharNox::MMPharNox()
{
    // The converters pair the texts the host shows with the values the camera takes. Those filled
    // here have fixed entries; others get theirs in the initialisers, once the camera can be asked
    // what it supports.
    enabledConverter_->add("Disabled", false);
    enabledConverter_->add("Enabled", true);
    // Here "Enabled" stands for false. initHighResolutionProperty uses this table when size index
    // 0 is the wider resolution.
    enabledInvertedConverter_->add("Enabled", false);
    enabledInvertedConverter_->add("Disabled", true);
    yesNoConverter_->add("Yes", true);
    yesNoConverter_->add("No", false);
    triggerModeConverter_->add("Internal", Internal);
    triggerModeConverter_->add("External", External);
    triggerModeConverter_->add("Mixed", Mixed);
    outputLevelConverter_->add("Low", false);
    outputLevelConverter_->add("High", true);

    // Listing opens each camera once; a failure leaves only the empty id.
    auto id = property<std::string>(kCameraId).pre_init().initial_value("").allowed_value("");
    try {
        for (const CameraListEntry& entry : listCameras())
            id.allowed_value(entry.cameraId);
    } catch (const std::exception& e) {
        LogMessage(std::string("Failed to list cameras: ") + e.what(), false);
    }
    // Built outside the try block, so "Camera ID" exists even when listing failed and Initialize
    // can still read it.
    id.build();
}

// The wrapper goes first: its stop waits for the library threads that may
// still be inserting this device's images.
MMPharNox::~MMPharNox() { camera_.reset(); }

void MMPharNox::GetName(char* name) const { CDeviceUtils::CopyLimitedString(name, kDeviceName); }

// Access for property callbacks, which the host may trigger while no camera is open, as after
// Shutdown. They then get an exception with a clear text instead of a null pointer.
PharNoxBase& MMPharNox::cam() const
{
    if (camera_ == nullptr)
        throw PharNoxException("Camera is not initialized!");
    return *camera_;
}

// Opens no window: caption and text go to the log, and the caller does not wait for a user.
void MMPharNox::showMessageBox(const std::string& caption, const std::string& text) const
{
    LogMessage("Message box \"" + caption + "\": " + text, false);
}

// Opens the camera chosen under "Camera ID" and builds the remaining properties from what that
// camera supports. The id is checked first, so an empty selection fails before any device is
// looked up.
int MMPharNox::Initialize()
{
    char id[MM::MaxStrLength] = {};
    if (const int rc = GetProperty(kCameraId, id); rc != DEVICE_OK)
        return rc;
    cameraId_ = id;
    if (cameraId_.empty()) {
        SetErrorText(kReported, "Camera ID not selected!");
        return kReported;
    }
    // Nothing of the chain may reach the host: a failing query or initial
    // read anywhere in it is reported like every other failure.
    return reported([&] {
        const PharnoxDeviceV2 device = findDevice(cameraId_);
        // A device without model data counts as having no flags: it passes the USB check and is
        // opened as a colour camera.
        const uint64_t flags = device.model != nullptr ? device.model->flags : 0;
        // Checked before a wrapper is made, so a camera refused for its USB port is never opened
        // by this call.
        if ((flags & PHARNOX_FLAG_USB30_OVER_USB20) != 0) {
            SetErrorText(kReported, ("Camera with ID : " + cameraId_ +
                                     " is connected to a USB 2.0 port\n USB 2.0 is not supported, please connect "
                                     "the camera to a USB 3.0 compatible port")
                                        .c_str());
            return kReported;
        }
        // The wrapper class is fixed here by the mono flag; the initialisers later ask isColour()
        // to decide on the colour properties.
        if ((flags & PHARNOX_FLAG_MONO) != 0)
            camera_ = std::make_unique<MonoPharNox>(device);
        else
            camera_ = std::make_unique<ColorPharNox>(device);
        camera_->setLogger([this](const std::string& text) { LogMessage(text, false); });
        // The listener carries a reference to the wrapper it was set on, so sequenceEnded can tell
        // which camera reported the end.
        camera_->setSequenceEndListener(
            [this, &camera = *camera_](std::exception_ptr error) { sequenceEnded(camera, error); });
        endTold_ = false;
        camera_->createAcquisitionStrategy(false);

        using Init = int (MMPharNox::*)();
        // The order matters: "Format" comes before "RGB Mode", whose setter changes the formats on
        // offer, and "Continuous Snap" comes before the resolution step, which switches snapping
        // off and on again. The first code other than DEVICE_OK ends the chain, so later
        // properties are not built.
        for (const Init init :
             {&MMPharNox::initBitDepthProperty, &MMPharNox::initBinningProperty, &MMPharNox::initBinningModeProperty,
              &MMPharNox::initFanSpeedProperty, &MMPharNox::initGainProperty,
              &MMPharNox::initConversionGainProperty, &MMPharNox::initUSBProperty,
              &MMPharNox::initContinuousSnapProperty, &MMPharNox::initTempTintProperties,
              &MMPharNox::initRGBModeProperty, &MMPharNox::initColourThreadCountProperty,
              &MMPharNox::initTemperatureProperty, &MMPharNox::initDroppedFramesProperty,
              &MMPharNox::initHighResolutionProperty, &MMPharNox::initTriggerModeProperty,
              &MMPharNox::initSafeSoftwareTriggerProperty}) {
            if (const int rc = (this->*init)(); rc != DEVICE_OK)
                return rc;
        }
        return DEVICE_OK;
    });
}

int MMPharNox::Shutdown()
{
    // Destroys the wrapper. The properties stay, and callbacks that use cam() throw until
    // Initialize makes a new one.
    camera_.reset();
    return DEVICE_OK;
}

// ---- the property initialisers, in chain order ------------------------------------------

int MMPharNox::initBitDepthProperty()
{
    // The initialisers use camera_ without the null check of cam(), because Initialize runs them
    // only after creating the wrapper.
    PharNoxBase* c = camera_.get();
    const int maximum = c->getMaxBitDepth();
    bitDepthConverter_->add("8-Bit", 8);
    // The second text is built from the camera's own maximum: a maximum of 12 gives "12-Bit"
    // beside "8-Bit".
    bitDepthConverter_->add(std::to_string(maximum) + "-Bit", maximum);
    if (const int rc = converting_property("Format", bitDepthConverter_)
                           .get_with(onCamera(&PharNoxBase::getBitDepth))
                           .set_with(onCamera(&PharNoxBase::setBitDepth))
                           .handle_error_with(&MMPharNox::reportException)
                           .build();
        rc != DEVICE_OK)
        return rc;
    // Needs the property to exist and the converter to be filled, so it follows the build.
    offerFormats();
    return DEVICE_OK;
}

// Narrows "Format" to what the current RGB mode permits. A colour camera in RGBA mode offers only
// the 8-bit text; in other modes, and on mono cameras, each text of the converter is offered. It
// reads the mode from the camera, so it must run after a mode change and not before.
void MMPharNox::offerFormats()
{
    const PharNoxBase& c = cam();
    const bool eightBitOnly = c.isColour() && c.getRGBMode() == RGBA;
    std::vector<std::string> texts;
    for (const std::string& text : bitDepthConverter_->texts()) {
        if (!eightBitOnly || bitDepthConverter_->to_value(text) == 8)
            texts.push_back(text);
    }
    SetAllowedValues("Format", texts);
}

int MMPharNox::initBinningProperty()
{
    auto binning = property<int>("Binning");
    // Every whole factor from 1 to 8 is listed, without asking the camera.
    for (int factor = 1; factor <= 8; ++factor)
        binning.allowed_value(factor);
    return binning.get_with(onCamera(&PharNoxBase::getBinning))
        .set_with(onCamera(&PharNoxBase::setBinning))
        .handle_error_with(&MMPharNox::reportException)
        .build();
}

int MMPharNox::initBinningModeProperty()
{
    PharNoxBase* c = camera_.get();
    try {
        // Averaging is set before the property is built, so the camera starts in a known mode.
        // Unlike the gain preset, a failure here ends the initialisation.
        c->setBinningMode(BinningAverage);
    } catch (const PharNoxException& e) {
        return reportException(e);
    }
    binningModeConverter_->add("Add", BinningAdd);
    binningModeConverter_->add("Average", BinningAverage);
    return converting_property("Binning Mode", binningModeConverter_)
        .get_with(onCamera(&PharNoxBase::getBinningMode))
        .set_with(onCamera(&PharNoxBase::setBinningMode))
        .handle_error_with(&MMPharNox::reportException)
        .build();
}

int MMPharNox::initFanSpeedProperty()
{
    PharNoxBase* c = camera_.get();
    // Without a fan the property is left out and DEVICE_OK lets the chain go on; the other
    // optional features are handled the same way.
    if (!c->hasFan())
        return DEVICE_OK;
    return property<int>("Fan Speed")
        .get_with(onCamera(&PharNoxBase::getFanSpeed))
        .set_with(onCamera(&PharNoxBase::setFanSpeed))
        .lower_limit(0)
        .upper_limit(c->getMaxFanSpeed())
        .handle_error_with(&MMPharNox::reportException)
        .build();
}

int MMPharNox::initGainProperty()
{
    PharNoxBase* c = camera_.get();
    try {
        // A starting value only: if the camera refuses it, the error is logged and the property is
        // built on whatever gain the camera has.
        c->setGain(400);
    } catch (const PharNoxException& e) {
        LogMessage(e.what(), false);
    }
    const auto [minimum, maximum, defaultGain] = c->getGainRange();
    (void)defaultGain;
    return property<int>("Gain")
        .get_with([this] { return int(cam().getGain()); })
        .set_with([this](int v) { cam().setGain(uint16_t(v)); })
        .lower_limit(minimum)
        .upper_limit(maximum)
        .handle_error_with(&MMPharNox::reportException)
        .build();
}

int MMPharNox::initConversionGainProperty()
{
    PharNoxBase* c = camera_.get();
    // Either feature is enough for the property to exist, but the third text is added only for
    // cameras with high dynamic range.
    if (!c->hasConversionGain() && !c->hasHighDynamicRange())
        return DEVICE_OK;
    conversionGainConverter_->add("Low Gain", LowGain);
    conversionGainConverter_->add("High Gain", HighGain);
    if (c->hasHighDynamicRange())
        conversionGainConverter_->add("High Dynamic Range", HighDynamicRange);
    return converting_property("Conversion Gain", conversionGainConverter_)
        .get_with(onCamera(&PharNoxBase::getConversionGain))
        .set_with(onCamera(&PharNoxBase::setConversionGain))
        .handle_error_with(&MMPharNox::reportException)
        .build();
}

int MMPharNox::initUSBProperty()
{
    PharNoxBase* c = camera_.get();
    // The range is read once, here, and becomes the fixed limits of the property.
    const auto [lowest, highest] = c->getUSBSpeedRange();
    return property<int>("USB Speed")
        .get_with(onCamera(&PharNoxBase::getUSBSpeed))
        .set_with([this](int v) { cam().setUSBSpeed(uint16_t(v)); })
        .lower_limit(lowest)
        .upper_limit(highest)
        .handle_error_with(&MMPharNox::reportException)
        .build();
}

int MMPharNox::initContinuousSnapProperty()
{
    return converting_property("Continuous Snap", enabledConverter_)
        .get_with(onCamera(&PharNoxBase::getContinuousSnap))
        .set_with(onCamera(&PharNoxBase::setContinuousSnap))
        .handle_error_with(&MMPharNox::reportException)
        .build();
}

int MMPharNox::initTempTintProperties()
{
    PharNoxBase* c = camera_.get();
    if (!c->isColour())
        return DEVICE_OK;
    try {
        // Both starting values lie within the limits set below. A refusal is only logged, so the
        // properties are still built.
        c->setTempTint(5700, 665);
    } catch (const PharNoxException& e) {
        LogMessage(e.what(), false);
    }
    if (const int rc = property<int>("White Balance Temperature")
                           .get_with(onCamera(&PharNoxBase::getWhiteBalanceTemperature))
                           .set_with(onCamera(&PharNoxBase::setWhiteBalanceTemperature))
                           .lower_limit(2000)
                           .upper_limit(15000)
                           .handle_error_with(&MMPharNox::reportException)
                           .build();
        rc != DEVICE_OK)
        return rc;
    if (const int rc = property<int>("White Balance Tint")
                           .get_with(onCamera(&PharNoxBase::getWhiteBalanceTint))
                           .set_with(onCamera(&PharNoxBase::setWhiteBalanceTint))
                           .lower_limit(200)
                           .upper_limit(2500)
                           .handle_error_with(&MMPharNox::reportException)
                           .build();
        rc != DEVICE_OK)
        return rc;
    // Built as an action and not as a value: it has no getter, and using it runs the automatic
    // white balance once.
    return PropertyUtils::ActionBuilder<MMPharNox>(this, "Auto White Balance",
                                                   onCamera(&PharNoxBase::runAutoWhiteBalance))
        .handle_error_with(&MMPharNox::reportException)
        .build();
}

int MMPharNox::initRGBModeProperty()
{
    PharNoxBase* c = camera_.get();
    if (!c->isColour())
        return DEVICE_OK;
    rgbModeConverter_->add("RGBA", RGBA);
    rgbModeConverter_->add("RGB Deinterleaved", RGBDeinterleaved);
    rgbModeConverter_->add("Mono", Mono);
    rgbModeConverter_->add("Mono Red", MonoRed);
    rgbModeConverter_->add("Mono Green", MonoGreen);
    rgbModeConverter_->add("Mono Blue", MonoBlue);
    return converting_property("RGB Mode", rgbModeConverter_)
        .get_with(onCamera(&PharNoxBase::getRGBMode))
        .set_with([this](int mode) {
            // The camera changes mode first, because offerFormats asks it for the mode. If the
            // camera throws, the format list and the host's view stay as they were.
            cam().setRGBMode(mode);
            offerFormats();
            // The host's user interface asks again for what "Format" offers.
            if (MM::Core* core = GetCoreCallback())
                core->OnPropertiesChanged(this);
        })
        .handle_error_with(&MMPharNox::reportException)
        .build();
}

int MMPharNox::initColourThreadCountProperty()
{
    PharNoxBase* c = camera_.get();
    if (!c->isColour())
        return DEVICE_OK;
    auto count = property<int>("Colour Processing Thread Count");
    const unsigned processors = std::thread::hardware_concurrency();
    // Offers powers of two up to the processor count: 12 processors give 1, 2, 4 and 8.
    // hardware_concurrency may return 0 when the count is unknown, and then no value is listed.
    for (unsigned n = 1; processors != 0 && n <= processors; n *= 2)
        count.allowed_value(int(n));
    return count.get_with(onCamera(&PharNoxBase::getColourThreadCount))
        .set_with(onCamera(&PharNoxBase::setColourThreadCount))
        .handle_error_with(&MMPharNox::reportException)
        .build();
}

int MMPharNox::initTemperatureProperty()
{
    PharNoxBase* c = camera_.get();
    if (!c->hasTemperature())
        return DEVICE_OK;
    // Read-only, so it has no setter; the getter asks the camera for the current value.
    return property<double>("Temperature (C)")
        .get_with(onCamera(&PharNoxBase::getTemperature))
        .read_only()
        .handle_error_with(&MMPharNox::reportException)
        .build();
}

int MMPharNox::initDroppedFramesProperty()
{
    constexpr const char* kName = "Allow Dropped Frames in MDA";
    if (!camera_->supportsContinuousTrigger()) {
        // One frame per trigger: sequences always run with dropped frames.
        allowDroppedFrames_ = true;
        // A plain fixed text with no callbacks, since there is nothing to choose; the property
        // still exists under the same name for the host.
        return property<std::string>(kName).read_only().initial_value("Yes").build();
    }
    allowDroppedFrames_ = false;
    // The choice is kept in this device alone; neither callback touches the camera.
    return converting_property(kName, yesNoConverter_)
        .get_with([this] { return allowDroppedFrames_; })
        .set_with([this](bool allow) { allowDroppedFrames_ = allow; })
        .handle_error_with(&MMPharNox::reportException)
        .build();
}

// Returns to binning 1 and the full image. Width and height are read after the binning call, so
// the region follows the size the camera reports by then. Needed after a size change, because an
// earlier region belongs to the old resolution.
void MMPharNox::resetGeometry()
{
    SetBinning(1);
    SetROI(0, 0, unsigned(camera_->getImageWidth()), unsigned(camera_->getImageHeight()));
}

void MMPharNox::setHighResolution(bool enabled)
{
    PharNoxBase* c = &cam();
    // Refused before anything is changed, so a running acquisition keeps its settings.
    if (c->isAcquiring())
        throw std::runtime_error("Can't change resolution mode while running acquisition!");
    const bool continuousSnap = c->getContinuousSnap();
    // Continuous snap is switched off for the size change and restored only if it was on.
    if (continuousSnap)
        c->setContinuousSnap(false);
    // The argument is really the size index as a bool, already translated by the converter: true
    // selects index 1, whichever resolution that is.
    c->setSizeIndex(enabled ? 1 : 0);
    if (continuousSnap)
        c->setContinuousSnap(true);
    resetGeometry();
}

int MMPharNox::initHighResolutionProperty()
{
    PharNoxBase* c = camera_.get();
    const std::string model = c->getModelName();
    // Only these two models get the property; for others the size index is left alone.
    if (model != "PHARNOXCM" && model != "PHARNOXDM")
        return DEVICE_OK;
    BoolConverter converter;
    try {
        const bool continuousSnap = c->getContinuousSnap();
        if (continuousSnap)
            c->setContinuousSnap(false);
        // "Enabled" always selects the wider resolution.
        const bool secondNarrower = c->getResolution(1).width < c->getResolution(0).width;
        // Starts in the narrower resolution, which reads "Disabled". If index 1 is narrower, index
        // 1 is set and the inverted table turns "Enabled" into false, so index 0, the wider one.
        // Otherwise index 0 is set and "Enabled" means true, index 1.
        c->setSizeIndex(secondNarrower ? 1 : 0);
        converter = secondNarrower ? enabledInvertedConverter_ : enabledConverter_;
        resetGeometry();
        if (continuousSnap)
            c->setContinuousSnap(true);
    } catch (const PharNoxException& e) {
        return reportException(e);
    }
    return converting_property("High Resolution Mode", converter)
        .get_with([this] { return cam().getSizeIndex() != 0; })
        .set_with([this](bool index) { setHighResolution(index); })
        .handle_error_with(&MMPharNox::reportException)
        .build();
}

int MMPharNox::initTriggerModeProperty()
{
    PharNoxBase* c = camera_.get();
    // The two outputs depend on this check as well: without trigger lines neither they nor the
    // trigger mode are offered.
    if (!c->hasTriggerIO())
        return DEVICE_OK;
    if (const int rc = converting_property("Trigger Mode", triggerModeConverter_)
                           .get_with(onCamera(&PharNoxBase::getTriggerMode))
                           .set_with(onCamera(&PharNoxBase::setTriggerMode))
                           .handle_error_with(&MMPharNox::reportException)
                           .build();
        rc != DEVICE_OK)
        return rc;
    // The camera counts outputs from 0 and the host's names from 1, so output 0 is "User Output 1
    // State". The callbacks capture the number by value because they outlive the loop.
    for (const int output : {0, 1}) {
        if (const int rc = converting_property("User Output " + std::to_string(output + 1) + " State",
                                               outputLevelConverter_)
                               .get_with([this, output] { return cam().getUserOutput(output); })
                               .set_with([this, output](bool level) { cam().setUserOutput(output, level); })
                               .handle_error_with(&MMPharNox::reportException)
                               .build();
            rc != DEVICE_OK)
            return rc;
    }
    return DEVICE_OK;
}

int MMPharNox::initSafeSoftwareTriggerProperty()
{
    PharNoxBase* c = camera_.get();
    if (c->getModelName() != "PHARNOXCM")
        return DEVICE_OK;
    // Switched on from the start with the stored delay, so the property first reads "Enabled".
    c->setSafeSoftwareTrigger(safeTriggerDelayMs_);
    if (const int rc = converting_property("Safe Software Trigger", enabledConverter_)
                           .get_with([this] { return cam().getSafeSoftwareTrigger().has_value(); })
                           .set_with([this](bool enabled) {
                               // The camera holds one optional delay: a value means on, an empty
                               // one off. Switching on again uses the delay last stored in
                               // safeTriggerDelayMs_.
                               cam().setSafeSoftwareTrigger(enabled ? std::optional<int64_t>(safeTriggerDelayMs_)
                                                                    : std::nullopt);
                           })
                           .handle_error_with(&MMPharNox::reportException)
                           .build();
        rc != DEVICE_OK)
        return rc;
    return property<int>("Safe Software Trigger Delay (ms)")
        .get_with([this] { return int(cam().getSafeSoftwareTrigger().value_or(safeTriggerDelayMs_)); })
        .set_with([this](int ms) {
            // A new delay reaches the camera only while the trigger is on; passing it while off
            // would switch the trigger on.
            if (cam().getSafeSoftwareTrigger())
                cam().setSafeSoftwareTrigger(ms);
            // Stored last, so a delay the camera refuses with an exception does not replace the
            // old one.
            safeTriggerDelayMs_ = ms;
        })
        .lower_limit(0)
        .upper_limit(100)
        .handle_error_with(&MMPharNox::reportException)
        .build();
}
