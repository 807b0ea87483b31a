// The model record of a GenICam camera, derived from its node map: sensor
// type, pixel formats with their Bayer pattern, and the ranges, defaults and
// capability bits of its tunable features.
#include "genicam/tl_cam_xml.h"

#include <algorithm>

#include "genicam/xml_number.h"
#include "platform/text.h"
#include "sdk/log.h"

namespace pharnox {
namespace {

// Turns a parsed node map into the RuntimeModel that the model registry takes, and registers it.
// initmodel() starts from emptyRecord(), sets the sensor flag, feeds the PixelFormat entries
// through rawflag() and addPacked() into formats_, then applies the kRanges rows and ends with
// readBinning(). The steps share model_ and formats_; flags are added with |= and not cleared
// again, so a later step can test what an earlier one set. A missing SensorType or PixelFormat
// node, or a list without a usable format, makes initmodel() return false. RegisterCameraModel()
// works on a copy of the finished record.
constexpr size_t kModelNameMax = 127;   // the record's name holds 128 characters with its end

// Pixel-format codes of the library.
constexpr uint8_t kRaw12Pack = 12;
constexpr uint8_t kRaw10Pack = 19;

// Ties an unpacked depth from a format name to the code stored in formats_ and the capability
// flag. A depth without a row, such as 9, gets neither from rawflag().
struct RawDepth {
    uint32_t depth;
    uint8_t code;
    uint64_t flag;
};

constexpr RawDepth kRawDepths[] = {
    {8, 0, PHARNOX_FLAG_RAW8},   {10, 1, PHARNOX_FLAG_RAW10}, {12, 2, PHARNOX_FLAG_RAW12},
    {14, 3, PHARNOX_FLAG_RAW14}, {16, 4, PHARNOX_FLAG_RAW16},
};

bool startsWith(std::string_view s, std::string_view prefix)
{
    // substr() clamps the count to what s holds, so a name shorter than the prefix compares
    // unequal instead of throwing.
    return s.substr(0, prefix.size()) == prefix;
}

bool isPacked(std::string_view name)
{
    constexpr std::string_view suffix = "Packed";
    // The length test must come first: for a shorter name the subtraction would wrap and substr()
    // would throw.
    return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

// The model's name, cut on a character boundary to what the record holds.
std::string recordName(const std::string& model)
{
    return std::string(plat::utf8Prefix(model, kModelNameMax));
}

// A record as the document leaves it before any feature is applied: the
// fields this description speaks of start at zero (a camera without a Gain
// feature must not claim a gain range); the others keep the library's
// model defaults.
RuntimeModel emptyRecord()
{
    RuntimeModel m;
    ModelPrivate& p = m.priv;
    p.expoMin = p.expoMax = p.expoDef = 0;
    p.gainMin = p.gainMax = p.gainDef = 0;
    p.denoiseScale = 0;
    p.sharpeningScale = 0;
    p.maxCds = 0;
    p.defBlackLevelAuto = 0;
    p.tecTargetDef = p.tecTargetMin = p.tecTargetMax = 0;
    // Zero is also the code setBayer() writes for GB; initmodel() replaces it with 4 for a mono
    // camera.
    p.bayerPhase = 0;
    return m;
}

using Apply = void (*)(const TLNode&, RuntimeModel&);

// The lambdas capture nothing, so they convert to plain function pointers and the table can be
// constexpr. A row runs only when its node was found, which is why apply takes a reference and
// makes no null test.
struct RangeRow {
    const char* feature;
    Apply apply;
};

// In order: TECEnable comes before the cooler rows that depend on it.
constexpr RangeRow kRanges[] = {
    {"ExposureTime",
     [](const TLNode& n, RuntimeModel& m) {
         const auto& i = n.integer;
         m.priv.expoMin = i.min;
         m.priv.expoMax = i.max;
         // The document's default counts only inside its own range: with min 100, max 5000000 and
         // def 0 the record gets 10000.
         m.priv.expoDef = i.min <= i.def && i.def <= i.max ? i.def : 10000;
     }},
    {"Gain",
     [](const TLNode& n, RuntimeModel& m) {
         const auto& i = n.integer;
         m.priv.gainMin = static_cast<uint16_t>(i.min);
         m.priv.gainMax = static_cast<uint16_t>(i.max);
         // The default is compared with the limits as stored in 16 bits, and falls back to the
         // minimum: min 100, max 5000 and def 0 give 100.
         m.priv.gainDef = i.def >= m.priv.gainMin && i.def <= m.priv.gainMax ? static_cast<uint16_t>(i.def)
                                                                            : m.priv.gainMin;
     }},
    {"DenoiseLevel",
     [](const TLNode& n, RuntimeModel& m) {
         m.priv.defDenoise = static_cast<uint8_t>(n.integer.def);
         // The scale is the node's maximum. Without the feature it keeps the zero from
         // emptyRecord(), while defDenoise keeps the library's default.
         m.priv.denoiseScale = static_cast<uint8_t>(n.integer.max);
     }},
    {"Sharpen",
     [](const TLNode& n, RuntimeModel& m) {
         m.priv.defSharpening = static_cast<uint16_t>(n.integer.def);
         m.priv.sharpeningScale = static_cast<uint16_t>(n.integer.max);
     }},
    {"Heat",
     [](const TLNode& n, RuntimeModel& m) {
         m.priv.heatMax = static_cast<uint16_t>(n.integer.max);
         m.priv.heatDef = static_cast<uint16_t>(n.integer.def);
         m.flags |= PHARNOX_FLAG_HEATER;
     }},
    {"Fan",
     [](const TLNode& n, RuntimeModel& m) {
         m.maxFanSpeed = n.integer.max;
         m.priv.defFanSpeed = static_cast<uint16_t>(n.integer.def);
         m.flags |= PHARNOX_FLAG_FAN;
     }},
    {"TECEnable",
     [](const TLNode& n, RuntimeModel& m) {
         m.priv.defTec = n.boolean.def != 0;
         m.flags |= PHARNOX_FLAG_TEC_ONOFF | PHARNOX_FLAG_TEC;
     }},
    {"CDS",
     [](const TLNode& n, RuntimeModel& m) {
         m.priv.defCds = static_cast<uint8_t>(n.integer.def);
         m.priv.maxCds = static_cast<uint8_t>(n.integer.max);
     }},
    {"Lane",
     [](const TLNode& n, RuntimeModel& m) {
         // The default lane setting is the number of entries, not the node's own default: three
         // entries give 3.
         m.priv.defLane = static_cast<uint8_t>(n.enumeration.entries.size());
     }},
    {"AntiBlooming",
     [](const TLNode& n, RuntimeModel& m) {
         m.priv.defAntiBlooming = static_cast<uint8_t>(n.integer.def);
         m.priv.antiBloomingMax = static_cast<uint8_t>(n.integer.max);
     }},
    {"BlacklevelAutoadjust",
     [](const TLNode& n, RuntimeModel& m) { m.priv.defBlackLevelAuto = n.boolean.def != 0; }},
    {"TECTarget",
     [](const TLNode& n, RuntimeModel& m) {
         // The flag comes from the TECEnable row, so a target without that feature is ignored and
         // the three fields stay zero.
         if (!(m.flags & PHARNOX_FLAG_TEC))
             return;
         m.priv.tecTargetMin = static_cast<int32_t>(n.integer.min);
         m.priv.tecTargetMax = static_cast<int32_t>(n.integer.max);
         m.priv.tecTargetDef = static_cast<int32_t>(n.integer.def);
     }},
    {"TecVoltage",
     [](const TLNode& n, RuntimeModel& m) {
         if (!(m.flags & PHARNOX_FLAG_TEC))
             return;
         m.priv.tecVoltageMax = static_cast<uint16_t>(n.integer.max);
         // Packs both limits into one value, maximum in the high 16 bits and minimum in the low:
         // 120 and 20 give 7864340. The minimum must stay below 65536 or it would spill into the
         // maximum's half.
         m.priv.tecVoltageRange = (n.integer.max << 16) | n.integer.min;
     }},
    {"ConversionGain",
     [](const TLNode& n, RuntimeModel& m) {
         m.priv.defConversionGain = static_cast<uint8_t>(n.enumeration.def);
         m.flags |= PHARNOX_FLAG_CONVERSION_GAIN;
         // HDR support shows only as an entry spelt exactly "HDR"; any other list leaves just the
         // plain conversion-gain flag.
         for (const TLEnumEntry& e : n.enumeration.entries)
             if (e.name == "HDR")
                 m.flags |= PHARNOX_FLAG_CONVERSION_GAIN_HDR;
     }},
    {"LowNoise", [](const TLNode&, RuntimeModel& m) { m.flags |= PHARNOX_FLAG_LOW_NOISE; }},
    {"OffsetX", [](const TLNode&, RuntimeModel& m) { m.flags |= PHARNOX_FLAG_ROI_HARDWARE; }},
    {"OffsetY", [](const TLNode&, RuntimeModel& m) { m.flags |= PHARNOX_FLAG_ROI_HARDWARE; }},
    {"SoftwareTrigger", [](const TLNode&, RuntimeModel& m) { m.flags |= PHARNOX_FLAG_TRIGGER_SOFTWARE; }},
    {"SensorTemperature", [](const TLNode&, RuntimeModel& m) { m.flags |= PHARNOX_FLAG_SENSOR_TEMPERATURE; }},
    {"LightSource", [](const TLNode&, RuntimeModel& m) { m.flags |= PHARNOX_FLAG_LIGHT_SOURCE; }},
    {"IOLine",
     [](const TLNode& n, RuntimeModel& m) {
         m.ioLineCount = static_cast<uint32_t>(n.enumeration.entries.size());
         m.flags |= PHARNOX_FLAG_TRIGGER_EXTERNAL;
     }},
    {"AutoExposureStep", [](const TLNode& n, RuntimeModel& m) { m.priv.aeStep = n.integer.value; }},
    {"VoltageBias",
     [](const TLNode& n, RuntimeModel& m) {
         m.priv.voltageBiasMin = static_cast<uint16_t>(n.integer.min);
         m.priv.voltageBiasMax = static_cast<uint16_t>(n.integer.max);
         m.priv.voltageBiasDef = static_cast<uint16_t>(n.integer.def);
     }},
};

}  // namespace

// init() calls this after the identity texts are read, because the name and class come from
// identity_. On false init() sets E_INVALIDARG, and model_ may be left partly filled.
bool TLCamXml::initmodel()
{
    // Replaces the whole record, so whatever init() adds itself, such as the resolutions and pixel
    // sizes, has to be written after this method returns.
    model_ = emptyRecord();
    RuntimeModel& m = model_;

    // Sensor type: the entry the node's own Value indexes. A Value beyond
    // the entries is an unrecognised type.
    const TLNode* sensor = findNode("SensorType");
    if (!sensor)
        return false;
    const auto& types = sensor->enumeration.entries;
    const std::string_view type = sensor->enumeration.value < types.size() ? types[sensor->enumeration.value].name
                                                                           : std::string_view();
    // An out-of-range Value left type empty, which matches no name here and ends in the last
    // branch as plain CMOS, without the global-shutter flag.
    if (type == "GlobalShutterCMOS")
        m.flags |= PHARNOX_FLAG_CMOS | PHARNOX_FLAG_GLOBAL_SHUTTER;
    else if (type == "ProgressiveCCD")
        m.flags |= PHARNOX_FLAG_CCD_PROGRESSIVE;
    else if (type == "InterlacedCCD")
        m.flags |= PHARNOX_FLAG_CCD_INTERLACED;
    else
        m.flags |= PHARNOX_FLAG_CMOS;

    const TLNode* pixelFormat = findNode("PixelFormat");
    if (!pixelFormat)
        return false;
    const auto& names = pixelFormat->enumeration.entries;
    // The first entry alone decides between colour and mono. Entries of the other family then fail
    // the prefix test below: after a leading "BayerRG8", a "Mono8" is skipped.
    const bool colour = !names.empty() && startsWith(names.front().name, "Bayer");
    if (!colour) {
        // Lies outside the codes 0 to 3 that setBayer() writes, so it cannot be mistaken for a
        // pattern.
        m.priv.bayerPhase = 4;
        m.flags |= PHARNOX_FLAG_MONO;
    }
    for (const TLEnumEntry& e : names) {
        const std::string_view name = e.name;
        // "Bayer" two pattern letters and a depth, or "Mono" and a depth.
        const std::string_view prefix = colour ? "Bayer" : "Mono";
        // Where the depth begins: 7 in "BayerRG12Packed", leaving "12Packed", and 4 in "Mono8",
        // leaving "8". Requiring a longer name than this also guarantees that name[5] and name[6]
        // exist for a Bayer entry.
        const size_t digitsAt = prefix.size() + (colour ? 2 : 0);
        if (!startsWith(name, prefix) || name.size() <= digitsAt)
            continue;
        const std::optional<uint32_t> depth = scanUint32(name.substr(digitsAt));
        if (!depth)
            continue;
        // A packed depth sets the pattern only when it is new; an unpacked
        // one whenever its name reads.
        const bool added = isPacked(name) ? addPacked(*depth) : (rawflag(*depth), true);
        // An unpacked entry counts as added even if rawflag() found its code already listed, so a
        // later one overrides the pattern: "BayerGB8" followed by "BayerRG10" ends with code 1.
        if (colour && added)
            setBayer(name[5], name[6]);
    }
    // Must precede the front() call below, which is undefined on an empty vector.
    if (formats_.empty()) {
        PHARNOX_LOG_ERROR("%s: pixelformat empty", "initmodel");
        return false;
    }
    m.priv.defPixelFormat = formats_.front();
    const uint32_t def = pixelFormat->enumeration.def;
    // The document's default wins only if it is nonzero and was really found: with formats 0 and
    // 2, def 2 gives 2, but def 7 leaves 0, the first one. A match also proves that def fits the
    // 8-bit field.
    if (def != 0 && std::find(formats_.begin(), formats_.end(), def) != formats_.end())
        m.priv.defPixelFormat = static_cast<uint8_t>(def);

    m.name = recordName(identity_.model);
    // ClsName may have come back empty from a failed read. The model text is a sure fallback, as
    // init() has already refused an empty one.
    m.classText = identity_.cls.empty() ? identity_.model : identity_.cls;
    m.previewCount = 1;

    // Set before the rows run, because the AutoExposureStep row overwrites it when the document
    // has that feature.
    m.priv.aeStep = 3;
    for (const RangeRow& row : kRanges)
        if (const TLNode* n = findNode(row.feature))
            row.apply(*n, m);
    const TLNode* hroi = findNode("HorizontalMultiROINumber");
    const TLNode* vroi = findNode("VerticalMultiROINumber");
    if (hroi && vroi) {
        // The grid's total number of regions: 4 across and 4 down give 16. Both nodes are needed,
        // since either count alone says nothing about the grid.
        m.priv.multiRoiCount = static_cast<uint16_t>(hroi->integer.max * vroi->integer.max);
        m.flags |= PHARNOX_FLAG_ROI_HARDWARE;
    }
    // Exactly one of the two link flags is added, chosen by the mere presence of the node and not
    // by its value.
    m.flags |= hasNode("ClConfiguration") ? PHARNOX_FLAG_CAMERALINK : PHARNOX_FLAG_FRAMEGRABBER;

    m.maxSpeed = 9;
    m.priv.defSpeed = 9;
    m.priv.defHdrK = 1;
    m.priv.defHdrB = 0;
    m.priv.defHdrThreshold = 0;
    m.flags |= PHARNOX_FLAG_FRAME_BUFFER | PHARNOX_FLAG_DDR | PHARNOX_FLAG_PRECISE_FRAMERATE;

    readBinning();
    PHARNOX_TRACE("%s: ok", "initmodel");
    return true;
}

// Appends the code of a listed depth once and sets its flag: depth 12 adds code 2, and a second 12
// is only traced. Appending keeps the document's order, on which the default format depends.
void TLCamXml::rawflag(uint32_t depth)
{
    for (const RawDepth& r : kRawDepths) {
        if (r.depth != depth)
            continue;
        if (std::find(formats_.begin(), formats_.end(), r.code) != formats_.end()) {
            PHARNOX_TRACE("%s: duplicated raw%u", "rawflag", depth);
            return;
        }
        formats_.push_back(r.code);
        model_.flags |= r.flag;
        return;
    }
}

// Returns whether the code was new, which tells initmodel() if this entry may set the Bayer
// pattern.
bool TLCamXml::addPacked(uint32_t depth)
{
    const uint8_t code = depth == 12 ? kRaw12Pack : kRaw10Pack;
    if (std::find(formats_.begin(), formats_.end(), code) != formats_.end()) {
        PHARNOX_TRACE("%s: duplicated raw%upack", "initmodel", depth);
        return false;
    }
    formats_.push_back(code);
    model_.flags |= code == kRaw12Pack ? PHARNOX_FLAG_RAW12PACK : PHARNOX_FLAG_RAW10PACK;
    return true;
}

// The pattern code of the first two letters: GB 0, RG 1, BG 2, GR 3; any
// other pair leaves it.
void TLCamXml::setBayer(char first, char second)
{
    struct Pattern {
        char first, second;
        uint8_t code;
    };
    constexpr Pattern kPatterns[] = {{'G', 'B', 0}, {'R', 'G', 1}, {'B', 'G', 2}, {'G', 'R', 3}};
    for (const Pattern& p : kPatterns)
        if (p.first == first && p.second == second)
            model_.priv.bayerPhase = p.code;
}

// Appends to lists that are empty until now, as initmodel() runs once during construction. They
// stay empty when Binning is missing or has a single entry, which offers no choice.
void TLCamXml::readBinning()
{
    const TLNode* binning = findNode("Binning");
    if (!binning || binning->enumeration.entries.size() <= 1)
        return;
    for (const TLEnumEntry& e : binning->enumeration.entries) {
        // Stops at the cap, so of 70 entries the first 64 are kept.
        if (binning_.size() == kMaxBinningNames)
            break;
        PHARNOX_TRACE("%s: bin[%u] = %s", "initmodel", static_cast<unsigned>(binning_.size()), e.name.c_str());
        binning_.push_back(e.name);
    }
    const TLNode* mode = findNode("BinningMode");
    if (mode && mode->enumeration.entries.size() > 1) {
        for (const TLEnumEntry& e : mode->enumeration.entries) {
            if (binningMode_.size() == kMaxBinningNames)
                break;
            binningMode_.push_back(e.name);
        }
    } else {
        // Gives a camera with binning choices at least one mode name, even if BinningMode is
        // missing or has a single entry.
        binningMode_.push_back("Average");
    }
}

// Registers the camera's model under its DeviceModelName, the text lookups
// compare with, so that a rediscovered camera finds its slot again. The HDR
// flag follows the formats HDR8HL ... HDR14HL.
const ModelV2* RegisterCameraModel(const TLCamXml& xml, const char* tag)
{
    RuntimeModel model = xml.model();
    // The key takes the full model text, while model.name may have been cut to the record's
    // length; the two can differ for a long name.
    model.key = xml.identity().model;
    const bool hdr = std::any_of(xml.formats().begin(), xml.formats().end(), [](uint8_t c) { return c >= 14 && c <= 18; });
    const auto reg = modelRegistry().registerRuntime(model, hdr ? 1 : 0);
    if (reg.entry == nullptr) {
        PHARNOX_LOG_ERROR("%s: model table full, %s", tag, model.key.c_str());
        return nullptr;
    }
    // Points into the registry's slot, not into the local copy, which ends with this call.
    return &reg.entry->v2;
}

}  // namespace pharnox
