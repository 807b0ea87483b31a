// The feature-name tables, spelt as the cameras and grabbers spell them.
#include "genicam/tl_features.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace pharnox {
namespace {

using K = TLNodeKind;

// Holds the feature names of four node-map tables with the node kind of each, and looks names up
// in them. byName() makes a sorted copy of each hand-grouped array at compile time, a
// TLFeatureTable is built on that copy, and the four functions at the end hand the tables out by
// reference. TLFeatureTable::find() searches by halving, which works only because the copies are
// sorted with the same nameLess() it uses. A new name can therefore go anywhere in its array, but
// must be spelt exactly as the document spells it.
constexpr TLFeature kCamFeatures[] = {
    {"DeviceModelName", K::String}, {"ClsName", K::String}, {"DeviceID", K::String},
    {"DeviceUserID", K::String}, {"FPGAVersion", K::String}, {"HardwareVersion", K::String},
    {"ProductionDate", K::String},

    {"PhysicalPixelWidth", K::Float}, {"PhysicalPixelHeight", K::Float},

    {"AcquisitionStart", K::Command}, {"AcquisitionStop", K::Command}, {"DeviceReset", K::Command},
    {"ROIEnable", K::Command}, {"SoftwareTrigger", K::Command}, {"ResetCounter", K::Command},
    {"UserSetLoad", K::Command}, {"UserSetSave", K::Command}, {"FlashErase", K::Command},

    {"SensorType", K::Enumeration}, {"PixelFormat", K::Enumeration}, {"Binning", K::Enumeration},
    {"BinningMode", K::Enumeration}, {"ConversionGain", K::Enumeration},
    {"ResetSeqTimestamp", K::Enumeration}, {"IOLine", K::Enumeration},
    {"SupportedMode", K::Enumeration}, {"GPIODir", K::Enumeration}, {"IOFormat", K::Enumeration},
    {"InputActivation", K::Enumeration}, {"TriggerSource", K::Enumeration},
    {"CounterSource", K::Enumeration}, {"PWMSource", K::Enumeration}, {"OutputMode", K::Enumeration},
    {"StrobeDelayMode", K::Enumeration}, {"UARTLineMode", K::Enumeration},
    {"ExpoActiveMode", K::Enumeration}, {"ExpoEvtActiveMode", K::Enumeration},
    {"InputState", K::Enumeration}, {"DeviceTapGeometry", K::Enumeration},
    {"ClConfiguration", K::Enumeration}, {"ReadoutMode", K::Enumeration}, {"Lane", K::Enumeration},
    {"ScanDirection", K::Enumeration}, {"ConnectionConfig", K::Enumeration},
    {"UserSetSelector", K::Enumeration}, {"FlashZoneSelector", K::Enumeration},
    {"AEMode", K::Enumeration}, {"AEPolicy", K::Enumeration}, {"HZ", K::Enumeration},

    {"TECEnable", K::Boolean}, {"MechanicalShutter", K::Boolean}, {"LowNoise", K::Boolean},
    {"LowPower", K::Boolean}, {"DPCEnable", K::Boolean}, {"DenoiseEnable", K::Boolean},
    {"RealTime", K::Boolean}, {"TailLight", K::Boolean}, {"AntiShutter", K::Boolean},
    {"GlobalReset", K::Boolean}, {"TriggerMode", K::Boolean},
    {"SoftwareTriggerAlwaysEnable", K::Boolean}, {"OutputInverter", K::Boolean},
    {"UARTEnable", K::Boolean}, {"OutputPause", K::Boolean}, {"SequencerMode", K::Boolean},
    {"BlacklevelAutoadjust", K::Boolean},

    {"OemID", K::Integer}, {"Uptime", K::Integer}, {"SensorWidth", K::Integer},
    {"SensorHeight", K::Integer}, {"WidthMax", K::Integer}, {"HeightMax", K::Integer},
    {"BitRange", K::Integer}, {"Width", K::Integer}, {"Height", K::Integer},
    {"OffsetX", K::Integer}, {"OffsetY", K::Integer}, {"ExposureTime", K::Integer},
    {"Gain", K::Integer}, {"BlackLevel", K::Integer}, {"Heat", K::Integer}, {"Fan", K::Integer},
    {"TECTarget", K::Integer}, {"TecVoltage", K::Integer}, {"FPNCEnable", K::Integer},
    {"Sharpen", K::Integer}, {"DenoiseLevel", K::Integer}, {"PowerConsumption", K::Integer},
    {"LightSource", K::Integer}, {"SensorTemperature", K::Integer},
    {"ChamberTemperature", K::Integer}, {"ChamberHumidity", K::Integer},
    {"HorizontalMultiROINumber", K::Integer}, {"HorizontalMultiROISelector", K::Integer},
    {"HorizontalMultiROIOffset", K::Integer}, {"HorizontalMultiROIWidth", K::Integer},
    {"VerticalMultiROINumber", K::Integer}, {"VerticalMultiROISelector", K::Integer},
    {"VerticalMultiROIOffset", K::Integer}, {"VerticalMultiROIHeight", K::Integer},
    {"AcquisitionFrameRate", K::Integer}, {"MaxFrameRate", K::Integer},
    {"MinFrameRate", K::Integer}, {"DebouncerTime", K::Integer}, {"TriggerDelay", K::Integer},
    {"SoftwareTriggerDelay", K::Integer}, {"BurstCounter", K::Integer},
    {"CounterValue", K::Integer}, {"PWMFreq", K::Integer}, {"PWMDutyRatio", K::Integer},
    {"StrobeDelayTime", K::Integer}, {"StrobeDuration", K::Integer}, {"UserValue", K::Integer},
    {"UARTBaudrate", K::Integer}, {"ExpoStartLine", K::Integer}, {"ExpoEndLine", K::Integer},
    {"OutputCounterValue", K::Integer}, {"UserPulseHigh", K::Integer},
    {"UserPulseLow", K::Integer}, {"UserPulseNumber", K::Integer},
    {"ExternalTriggerNumber", K::Integer}, {"DebouncerTriggerNumber", K::Integer},
    {"EffectiveTriggerNumber", K::Integer}, {"AutoExposureStep", K::Integer},
    {"ActualExposureTime", K::Integer}, {"LineLength", K::Integer}, {"LineTime", K::Integer},
    {"DynamicDefectT1", K::Integer}, {"DynamicDefectT2", K::Integer},
    {"SequencerNumber", K::Integer}, {"SequencerSelector", K::Integer},
    {"SequencerExposureTime", K::Integer}, {"SequencerGain", K::Integer},
    {"MultiROIInc", K::Integer}, {"SequencerInc", K::Integer}, {"IOInc", K::Integer},
    {"CDS", K::Integer}, {"OverClock", K::Integer}, {"AntiBlooming", K::Integer},
    {"VoltageBias", K::Integer}, {"ConnectionConfigDefault", K::Integer},
    {"FlashZoneInc", K::Integer}, {"FlashZoneAddress", K::Integer}, {"FlashZoneSize", K::Integer},
    {"FlashStatus", K::Integer}, {"FlashEraseAddress", K::Integer},
    {"FlashEraseSize", K::Integer}, {"EEPROMAddress", K::Integer}, {"EEPROMSize", K::Integer},
    {"AETarget", K::Integer}, {"AETimeMin", K::Integer}, {"AETimeMax", K::Integer},
    {"AEGainMin", K::Integer}, {"AEGainMax", K::Integer}, {"AEThreshold", K::Integer},
    {"AEPeak", K::Integer}, {"AEDampTime", K::Integer}, {"AEDamoGain", K::Integer},
    {"AEOverThreshold", K::Integer}, {"AEOverPolicy", K::Integer},
};

// These names also stand in the camera table with the same kinds. A table of their own makes
// find() answer nullopt for the camera's other features.
constexpr TLFeature kDevFeatures[] = {
    {"PixelFormat", K::Enumeration},
    {"Width", K::Integer},
    {"Height", K::Integer},
    {"DeviceTapGeometry", K::Enumeration},
};

// None of these names occurs in the camera or device table, so each is found only through this
// one.
constexpr TLFeature kClDevFeatures[] = {
    {"CLPixelFormat", K::Enumeration},
    {"CLPixelWidth", K::Integer},
    {"CLPixelHeight", K::Integer},
    {"CLTapConfiguration", K::Enumeration},
    {"SelectAreaGeometry", K::Enumeration},
    {"CLCameraType", K::Enumeration},
    {"CxpCtrlPktPayloadSize", K::Integer},
};

constexpr TLFeature kIfFeatures[] = {
    {"CLLinkConfiguration", K::Enumeration},
    {"CxpLinkConfiguration", K::Enumeration},
    {"CxpPoCxpTurnOff", K::Command},
    {"CxpPoCxpAuto", K::Command},
};

// Orders by character value, so case matters: "CDS" comes before "ClsName" because 'D' sorts
// before 'l'. The kind takes no part, which lets find() search with a name alone.
constexpr bool nameLess(const TLFeature& a, const TLFeature& b)
{
    return a.name < b.name;
}

// N is deduced from the array, so adding a feature needs no count to be updated. The source array
// is left in its grouped order.
template <size_t N>
constexpr std::array<TLFeature, N> byName(const TLFeature (&features)[N])
{
    // The braces give every element a value before the copy; constant evaluation must not read an
    // uninitialised one.
    std::array<TLFeature, N> sorted{};
    std::copy(std::begin(features), std::end(features), sorted.begin());
    // Runs during compilation for the constants below, so the standard library's copy and sort
    // have to be constexpr.
    std::sort(sorted.begin(), sorted.end(), nameLess);
    return sorted;
}

// Named constants with static storage, so whatever a table keeps of them stays valid for the whole
// program, and no sorting is done at start-up.
constexpr auto kCamByName = byName(kCamFeatures);
constexpr auto kDevByName = byName(kDevFeatures);
constexpr auto kClDevByName = byName(kClDevFeatures);
constexpr auto kIfByName = byName(kIfFeatures);

// Tables must be built from the sorted copies. Given kCamFeatures directly, the search in find()
// would run over unordered names and miss some that are present.
constexpr TLFeatureTable kCamTable(kCamByName);
constexpr TLFeatureTable kDevTable(kDevByName);
constexpr TLFeatureTable kClDevTable(kClDevByName);
constexpr TLFeatureTable kIfTable(kIfByName);

}  // namespace

// Gives the kind of a known feature, or nullopt for a name the table does not list; an unknown
// name is an ordinary answer here, not an error.
std::optional<TLNodeKind> TLFeatureTable::find(std::string_view name) const
{
    // The kind in the probe is only there to complete the TLFeature; nameLess() ignores it, so
    // entries of other kinds are found just as well.
    const auto it = std::lower_bound(sorted_.begin(), sorted_.end(), TLFeature{name, K::String}, nameLess);
    // lower_bound() stops at the first name not less than the one sought, which need not be equal.
    // In the device table "Widt" stops at "Width" and is refused by the comparison, while "Zoom"
    // runs to the end, which must be tested before it is dereferenced.
    if (it == sorted_.end() || it->name != name)
        return std::nullopt;
    return it->kind;
}

// The reference is to a compile-time constant, so it can be used at any time, even while other
// static objects are being constructed, and by several threads without a lock. TLCamXml passes
// this table to its TLXml base.
const TLFeatureTable& TLCamFeatures()
{
    return kCamTable;
}

const TLFeatureTable& TLDevFeatures()
{
    return kDevTable;
}

const TLFeatureTable& TLClDevFeatures()
{
    return kClDevTable;
}

// Lookups here cover just the names in kIfFeatures: "CxpPoCxpAuto" gives Command, while "Width"
// gives nullopt.
const TLFeatureTable& TLIfFeatures()
{
    return kIfTable;
}

}  // namespace pharnox
