// Turning a camera descriptor into a model record: each model field from its
// capability, with the model's default where the camera names none.
#include "netcam/gige_model.h"

#include <algorithm>

#include "sdk/log.h"

namespace pharnox::net {

namespace {

// Builds a model record from a camera descriptor and obtains a registry entry for it. The
// translation itself leaves the registry alone; it reads capabilities by number and, for several
// of them, requires a flag bit as well. Both lookups at the end pass its result on together with
// the HDR answer, but one registers the model while the other only searches and falls back to a
// record outside the table.
constexpr uint64_t bit(unsigned n)
{
    return uint64_t{1} << n;
}

}  // namespace

bool hasHdrFormat(const GDescBody& d)
{
    // In the upper range only the first five codes of each group of eight count: 24 to 28 match,
    // 29 to 31 do not, 32 matches again. An empty list gives false.
    return std::any_of(d.fmts.begin(), d.fmts.end(),
                       [](uint8_t c) { return (c >= 14 && c <= 18) || (c >= 24 && c <= 244 && c % 8 <= 4); });
}

RuntimeModel runtimeModelOf(const GDescBody& d)
{
    RuntimeModel m;
    // The OEM name only replaces the displayed name; the key stays the model code.
    m.name = d.oem.empty() ? d.model : d.oem;
    m.key = d.model;
    m.flags = d.flags;
    m.previewCount = uint32_t(d.reslist.size());
    m.ioLineCount = d.ioctrol;
    m.pixelWidth = d.xpixsz;
    m.pixelHeight = d.ypixsz;
    for (const GResolution& r : d.reslist)
        m.resolutions.push_back({r.width, r.height, r.maxframerate, r.numerator, r.denominator});

    ModelPrivate& p = m.priv;
    auto cap = [&d](int32_t id) { return d.para(id); };
    // A missing capability and a default of 0 both give 0; other defaults become 1.
    auto on = [&cap](int32_t id) -> uint8_t { return cap(id) != nullptr && cap(id)->def != 0; };

    // The flag wins over capability 15, whose limits are then not read. With neither, both speed
    // fields keep the record's initial values.
    if (d.flags & bit(38)) {
        m.maxSpeed = 9;
        p.defSpeed = 9;
    } else if (const GPara* speed = cap(15)) {
        m.maxSpeed = uint32_t(speed->max);
        p.defSpeed = uint8_t(speed->def);
    }
    if (const GPara* fan = cap(0x101C)) {
        m.maxFanSpeed = uint32_t(fan->max);
        p.defFanSpeed = uint16_t(fan->def);
    }
    p.aeStep = d.aestep;
    if ((d.flags & bit(4)) == 0)
        p.defCurve = d.flags2 & 1;
    for (size_t i = 0; i < 3; ++i)
        p.deviceValues[i] = d.mval[i];
    // Copies as many elements as mblock has, so deviceBlock must be at least that long.
    std::copy(d.mblock.begin(), d.mblock.end(), p.deviceBlock);

    // Without the capability, minimum, maximum and default coincide at 100, leaving no range to
    // adjust.
    const GPara* gain = cap(12);
    p.gainMin = gain ? uint16_t(gain->min) : 100;
    p.gainMax = gain ? uint16_t(gain->max) : 100;
    p.gainDef = gain ? uint16_t(gain->def) : 100;

    p.heatMax = 0;
    p.heatDef = 0;
    // Both the capability and the flag are needed; otherwise the zeros above stand.
    if (const GPara* heat = cap(32); heat && (d.flags & bit(39))) {
        p.heatMax = uint16_t(heat->max);
        p.heatDef = uint16_t(heat->def);
    }
    p.tecTargetDef = 100;
    p.tecTargetMin = -500;
    p.tecTargetMax = 400;
    p.defTec = 0;
    p.tecVoltageMax = 0;
    p.tecVoltageRange = 0;
    if (d.flags & bit(17)) {
        if (const GPara* target = cap(0x101E)) {
            p.tecTargetDef = target->def;
            p.tecTargetMin = target->min;
            p.tecTargetMax = target->max;
        }
        // Capability 0x101D decides whenever it is present, even with a default of 0; 0x101C is
        // consulted only in its absence.
        p.defTec = cap(0x101D) ? on(0x101D) : on(0x101C);
        if (const GPara* volt = cap(0x101F)) {
            p.tecVoltageMax = uint16_t(volt->max);
            // Maximum in the upper half, minimum in the lower: 120 and 20 give 120 * 65536 + 20 =
            // 7864340. Narrowing the minimum first keeps a negative value's sign bits out of the
            // upper half.
            p.tecVoltageRange = (uint32_t(volt->max) << 16) | uint16_t(volt->min);
        }
    }
    // Unlike the other switches, this one defaults to 1 when the flag or the capability is
    // missing.
    p.defSkip = ((d.flags & bit(5)) && cap(25)) ? on(25) : 1;
    p.lightSourceMax = 0;
    if (const GPara* light = cap(33); light && (d.flags & bit(43)))
        p.lightSourceMax = uint16_t(light->max);
    p.defResolution = d.defres;
    p.defPixelFormat = d.deffmt;
    p.bayerPhase = d.bayer;
    const GPara* expo = cap(11);
    p.expoMin = expo ? uint32_t(expo->min) : 0;
    p.expoMax = expo ? uint32_t(expo->max) : 0;
    p.expoDef = expo ? uint32_t(expo->def) : 0;
    p.defConversionGain = cap(19) ? uint8_t(cap(19)->def) : 0;
    p.defLowNoise = on(22);
    p.defDenoise = on(21);
    p.defAntiShutter = on(26);
    p.defCapability53 = on(53);
    p.defLowPower = on(67);
    p.defReadoutMode = cap(71) ? uint8_t(cap(71)->def) : 0;
    p.defTriggerCancelMode = cap(85) ? uint8_t(cap(85)->def) : 0;
    p.defCds = cap(81) ? uint8_t(cap(81)->def) : 0;
    p.maxCds = cap(81) ? uint8_t(cap(81)->max) : 0;
    if (const GPara* bias = cap(91)) {
        p.voltageBiasDef = uint16_t(bias->def);
        p.voltageBiasMin = uint16_t(bias->min);
        p.voltageBiasMax = uint16_t(bias->max);
    }
    p.defHdrK = 1;
    p.defHdrB = 0;
    p.defHdrThreshold = 0;
    // The three values are taken together or not at all, so a partial set never mixes with the
    // defaults above.
    if (cap(54) && cap(55) && cap(56)) {
        p.defHdrK = uint16_t(cap(54)->def);
        p.defHdrB = uint16_t(cap(55)->def);
        p.defHdrThreshold = uint16_t(cap(56)->def);
    }
    // The default is an index into lanes, accepted only if it names an existing entry: with 4
    // lanes, 0 to 3.
    if (const GPara* lane = cap(90); lane && lane->def >= 0 && size_t(lane->def) < d.lanes.size())
        p.defLane = uint8_t(lane->def);
    if (const GPara* bloom = cap(95); bloom && bloom->max > 0) {
        p.antiBloomingMax = uint8_t(bloom->max);
        p.defAntiBlooming = uint8_t(bloom->def);
    }
    p.defBlackLevel = 0;
    if (const GPara* black = cap(18); black && (d.flags & bit(22)))
        p.defBlackLevel = uint16_t(black->def);
    // Takes bits 0 to 15 and 32 to 47 of mq; the bits between them are dropped. 0x0000000200000001
    // gives 1 and 2.
    p.deviceWords[0] = uint16_t(d.mq);
    p.deviceWords[1] = uint16_t(d.mq >> 32);
    p.deviceWords[2] = uint16_t(d.mw);
    // The count is read only from a list of exactly five entries and capped at 185: 16 stays 16,
    // 200 becomes 185.
    p.multiRoiCount = d.multiroi.size() == 5 ? std::min<uint16_t>(d.multiroi[0], 185) : 185;
    return m;
}

const ModelV2* gige_model(const GDescBody& desc)
{
    const auto reg = modelRegistry().registerRuntime(runtimeModelOf(desc), hasHdrFormat(desc) ? 1 : 0);
    if (reg.entry == nullptr) {
        PHARNOX_LOG_ERROR("%s: model table full, %s", "gige_model", desc.model.c_str());
        return nullptr;
    }
    // The pointer leads into the registry's entry, so the caller does not own it.
    return &reg.entry->v2;
}

ListedModel gige_listed_model(const GDescBody& desc)
{
    const RuntimeModel model = runtimeModelOf(desc);
    const uint8_t f = hasHdrFormat(desc) ? 1 : 0;
    // The search uses the same record and HDR flag that registration would, so a camera opened
    // earlier is found here and needs no record of its own.
    if (const ModelEntry* known = modelRegistry().findRuntime(model, f))
        return {&known->v2, nullptr};
    ListedModel listed;
    listed.own = modelRegistry().standalone(model, f);
    // model points into what own holds, so own must be kept for as long as model is used. If no
    // record could be made, both stay null.
    if (listed.own != nullptr)
        listed.model = &listed.own->v2;
    return listed;
}

}  // namespace pharnox::net
