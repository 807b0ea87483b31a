// BaseImpl: the capability report written to the log when a camera opens
// with tracing on: what the model and the transport say the camera can do.
#include <string>

#include "camera/base_impl.h"
#include "imaging/pixel_format.h"
#include "params/pl_base.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

// Passed as the first argument of each CAPS_LINE, so that the whole report can be picked out of a
// log by its "log: " prefix.
constexpr char kTag[] = "log";

// Every line is written only while traces are still wanted: the level may
// drop in the middle of the report.
#define CAPS_LINE(...) PHARNOX_TRACE(__VA_ARGS__)

// Wording for capabilities that have no default to print. The branches that do print a default
// spell out the same "na" themselves, so a change of wording here has to be repeated there.
const char* supportText(bool on)
{
    return on ? "support" : "na";
}

}  // namespace

// Walks the capabilities in a fixed order and writes a line for each, taking them from three
// places: the model's flag bits (flag), the transport's feature bits (feature) and the model's
// private defaults (p). The two bit sets are numbered independently: flag(20) stands for the
// external trigger, feature(20) for cds. The end of the report depends on the link, and a camera
// that is only a network camera returns before it.
void BaseImpl::LogCaps()
{
    // The transport and the model entry are dereferenced below without further checks, so both
    // must be known here. Testing the log level first spares the camera all the queries when
    // nobody reads the trace.
    if (!logWanted(kTraceMask) || isAccessory() || cam() == nullptr || modelEntry() == nullptr)
        return;
    const ModelEntry& m = *modelEntry();
    const ModelV2& v2 = m.v2;
    const ModelPrivate& p = m.priv;
    const uint64_t flags = v2.flags;
    // The shift works on the 64-bit value, since bits above 31, such as 56 and 58, are tested too.
    auto flag = [flags](unsigned bit) { return ((flags >> bit) & 1) != 0; };
    // Read once, so that all the feature lines describe the same answer from the transport.
    const uint64_t features = cam()->GetFeatures();
    auto feature = [features](unsigned bit) { return ((features >> bit) & 1) != 0; };

    CAPS_LINE("%s: sensor = %s", kTag, flag(4) ? "mono" : "color");
    CAPS_LINE("%s: preview = %u, still = %u", kTag, v2.preview, v2.still);
    // With no buffer given, the return value itself is what gets logged, not a status.
    CAPS_LINE("%s: revision = %d", kTag, int(cam()->QueryByName("revision", nullptr, 0)));
    // A missing parameter object or an empty serial number leaves the line out.
    if (params_ != nullptr && params_->serialNumber()[0] != '\0')
        CAPS_LINE("%s: sn = %s", kTag, params_->serialNumber());
    char text[64] = {};
    // A failed query drops this line silently, whereas the version queries below log their error
    // code.
    if (SUCCEEDED(query_Name("productiondate", text, sizeof text)))
        CAPS_LINE("%s: production date = %s", kTag, text);
    struct Version {
        const char* key;
        const char* label;
    };
    // The key is what the query is asked for, the label is what the log shows: "fpgaversion"
    // appears as "fpgaver".
    for (const Version& v : {Version{"hwversion", "hwver"}, Version{"fwversion", "fwver"},
                             Version{"fpgaversion", "fpgaver"}}) {
        // Declared inside the loop, so each query starts from zeroes and cannot show text left by
        // the one before.
        char value[64] = {};
        const HRESULT hr = query_Name(v.key, value, sizeof value);
        if (SUCCEEDED(hr))
            CAPS_LINE("%s: %s = %s", kTag, v.label, value);
        else
            CAPS_LINE("%s: %s, hr = 0x%08x", kTag, v.label, unsigned(hr));
    }
    if (feature(19)) {
        // This query fills a binary 32-bit number, not text, hence the integer buffer and its
        // size.
        uint32_t oemid = 0;
        const HRESULT hr = cam()->QueryByName("oemid", &oemid, sizeof oemid);
        if (SUCCEEDED(hr))
            CAPS_LINE("%s: oemid = %u", kTag, oemid);
        else
            CAPS_LINE("%s: oemid, hr = 0x%08x", kTag, unsigned(hr));
    }
    CAPS_LINE("%s: res, def = %hhu", kTag, p.defResolution);
    // The range check guards the name table; a default at or beyond kPixelFormatCount is shown as
    // "?".
    CAPS_LINE("%s: pixel format, def = %s", kTag,
              p.defPixelFormat < kPixelFormatCount ? PixelFormatNames[p.defPixelFormat] : "?");
    CAPS_LINE("%s: max bitdepth = %hhu", kTag, p.maxBitDepth);
    CAPS_LINE("%s: autoexpostep = %u", kTag, p.aeStep);
    CAPS_LINE("%s: kelvra = %s", kTag, flag(56) ? "yes" : "no");

    const char* count = flag(21) ? "single" : "multiple";
    // Neither and both are sorted out first, so the last two branches mean exactly one source.
    // Flags 19 and 20 set with 21 clear give "trigger = software, external, multiple".
    if (!flag(19) && !flag(20))
        CAPS_LINE("%s: trigger, na", kTag);
    else if (flag(19) && flag(20))
        CAPS_LINE("%s: trigger = software, external, %s", kTag, count);
    else if (flag(19))
        CAPS_LINE("%s: trigger = software, %s", kTag, count);
    else
        CAPS_LINE("%s: trigger = external, %s", kTag, count);
    if (flag(19) || flag(20))
        CAPS_LINE("%s: loop trigger, %s", kTag, supportText(feature(6)));
    // The I/O lines, triggermix and uart are reported only for models with the external trigger.
    if (flag(20)) {
        CAPS_LINE("%s: ioctrol = %u", kTag, v2.iolines);
        CAPS_LINE("%s: triggermix, %s", kTag, supportText(feature(1)));
        CAPS_LINE("%s: uart, %s", kTag, supportText(feature(29)));
    }
    CAPS_LINE("%s: ddr = %s", kTag, flag(25) ? "yes" : "no");
    // Models with flag 38 get no speed levels in the report, only this line.
    if (flag(38))
        CAPS_LINE("%s: precise frame rate", kTag);
    else
        CAPS_LINE("%s: speed, max = %u, def = %hhu", kTag, v2.maxspeed, p.defSpeed);
    CAPS_LINE("%s: roi = %s", kTag, flag(3) ? "hardware" : "software");
    CAPS_LINE("%s: roin = %hu", kTag, p.multiRoiCount);
    CAPS_LINE("%s: isp = %s", kTag, flag(18) ? "hardware" : "software");
    CAPS_LINE("%s: ae = %s", kTag, feature(34) ? "hardware" : "software");
    IspItemList isp{};
    cam()->GetIspList(&isp);
    // The top bit of count is masked off before doubling: 0x8003 gives 3, logged as 6. The largest
    // result, 0xFFFE, still fits the 16 bits printed.
    CAPS_LINE("%s: isp offset = %hu", kTag, uint16_t(2 * (isp.count & 0x7FFF)));
    // Feature 2 counts against the hardware table: flag 18 must be set and feature 2 clear.
    CAPS_LINE("%s: lut = %s", kTag, flag(18) && !feature(2) ? "hardware" : "software");
    CAPS_LINE("%s: usm = %s, def = %hu", kTag, feature(3) ? "hardware" : "software", p.defSharpening);
    if (flag(22))
        CAPS_LINE("%s: black level, def = %hu", kTag, p.defBlackLevel);
    else
        CAPS_LINE("%s: black level, na", kTag);
    if (feature(5))
        CAPS_LINE("%s: denoise, def = %hhu", kTag, p.defDenoise);
    else
        CAPS_LINE("%s: denoise, na", kTag);
    // Flag 35 is tested first, so a model with both flags is reported as cghdr; either way the
    // default comes from the same field.
    if (flag(35))
        CAPS_LINE("%s: cghdr, def = %hhu", kTag, p.defConversionGain);
    else if (flag(26))
        CAPS_LINE("%s: cg, def = %hhu", kTag, p.defConversionGain);
    else
        CAPS_LINE("%s: cg, na", kTag);
    CAPS_LINE("%s: reload, %s", kTag, feature(0) ? "support" : "no");
    CAPS_LINE("%s: loop trigger, %s", kTag, supportText(feature(6)));
    CAPS_LINE("%s: sequencer, %s", kTag, supportText(feature(28)));
    CAPS_LINE("%s: sequencer expotime precise, %s", kTag, supportText(feature(11)));
    CAPS_LINE("%s: hw percent, %s", kTag, supportText(feature(7)));
    if (feature(8))
        CAPS_LINE("%s: anti shutter, def = %hhu", kTag, p.defAntiShutter);
    else
        CAPS_LINE("%s: anti shutter, na", kTag);
    CAPS_LINE("%s: delay, %s", kTag, supportText(feature(9)));
    CAPS_LINE("%s: global reset, %s", kTag, supportText(feature(10)));
    if (flag(40))
        CAPS_LINE("%s: low noise, def = %d", kTag, p.defLowNoise != 0 ? 1 : 0);
    else
        CAPS_LINE("%s: low noise, na", kTag);
    if (feature(12))
        CAPS_LINE("%s: low power, def = %d", kTag, p.defLowPower != 0 ? 1 : 0);
    else
        CAPS_LINE("%s: low power, na", kTag);
    if (feature(13))
        CAPS_LINE("%s: readout, def = %hhu", kTag, p.defReadoutMode);
    else
        CAPS_LINE("%s: readout, na", kTag);
    if (feature(14))
        CAPS_LINE("%s: hdrkb, def = %hu, %hu, %hu", kTag, p.defHdrK, p.defHdrB, p.defHdrThreshold);
    else
        CAPS_LINE("%s: hdrkb, na", kTag);
    CAPS_LINE("%s: hwdefect, %s", kTag, supportText(feature(16)));
    CAPS_LINE("%s: hwfpnc, %s", kTag, supportText(feature(15)));
    CAPS_LINE("%s: expo active mode, %s", kTag, supportText(feature(18)));
    // Either feature is enough here, while the reset line further down needs feature 23 itself.
    CAPS_LINE("%s: mode seq timestamp, %s", kTag, supportText(feature(23) || feature(30)));
    CAPS_LINE("%s: timed trigger, %s", kTag, supportText(feature(31)));
    if (feature(20))
        CAPS_LINE("%s: cds, def = %hhu", kTag, p.defCds);
    else
        CAPS_LINE("%s: cds, na", kTag);
    if (flag(11))
        CAPS_LINE("%s: high fullwellds, def = %d", kTag, p.defHighFullwell != 0 ? 1 : 0);
    else
        CAPS_LINE("%s: high fullwell, na", kTag);
    // No flag bit is involved: a maximum of zero is what marks the function as absent.
    if (p.antiBloomingMax != 0)
        CAPS_LINE("%s: anti blooming, max = %hhu, def = %hhu", kTag, p.antiBloomingMax, p.defAntiBlooming);
    else
        CAPS_LINE("%s: anti blooming, na", kTag);
    CAPS_LINE("%s: dynamic defect, %s", kTag, feature(33) ? "hardware" : "software");
    CAPS_LINE("%s: zero offset, %s", kTag, supportText(feature(22)));
    CAPS_LINE("%s: tail light, %s", kTag, supportText(feature(4)));
    CAPS_LINE("%s: reset seq timestamp, %s", kTag, supportText(feature(23)));
    CAPS_LINE("%s: trigger cancel mode, %s", kTag, supportText(feature(24)));
    CAPS_LINE("%s: mechanical shutter, %s", kTag, supportText(feature(25)));
    CAPS_LINE("%s: uptime, %s", kTag, supportText(feature(26)));
    CAPS_LINE("%s: bit range, %s", kTag, supportText(feature(27)));

    // Tested again because the lane list costs a transport call and some string building, wasted
    // if the level has dropped since the start.
    if (logWanted(kTraceMask)) {
        ByteList lanes{};
        cam()->GetLaneList(&lanes);
        // At most eight entries are joined, however many the transport reports.
        const uint16_t n = lanes.count > 8 ? 8 : lanes.count;
        if (n == 0) {
            CAPS_LINE("%s: lane, na", kTag);
        } else {
            std::string joined;
            for (uint16_t i = 0; i < n; ++i) {
                if (i > 0)
                    joined += ',';
                joined += char(lanes.items[i]);
            }
            CAPS_LINE("%s: lane, %s, def = %hhu", kTag, joined.c_str(), p.defLane);
        }
    }
    if (flag(16))
        CAPS_LINE("%s: fan, max = %u, def = %hu", kTag, v2.maxfanspeed, p.defFanSpeed);
    else
        CAPS_LINE("%s: fan, na", kTag);
    if (flag(17)) {
        CAPS_LINE("%s: tec, def = %s", kTag, p.defTec != 0 ? "on" : "off");
        CAPS_LINE("%s: tectarget, range = [%d, %d], def = %d", kTag, p.tecTargetMin, p.tecTargetMax, p.tecTargetDef);
    } else {
        CAPS_LINE("%s: tec, na", kTag);
    }
    if (flag(39))
        CAPS_LINE("%s: heat, max = %hu, def = %hu", kTag, p.heatMax, p.heatDef);
    else
        CAPS_LINE("%s: heat, na", kTag);

    const bool network = (flags & kNetworkMask) != 0;
    const bool grabber = (flags & kFrameGrabberMask) != 0;
    // A camera with both network and grabber bits goes on to the grabber queries at the end.
    if (network && !grabber)
        return;
    if (!network && !grabber) {
        CAPS_LINE("%s: 2630 = %s", kTag, params_ != nullptr && params_->Is2630() ? "true" : "false");
        // The first match wins, so flag 58 hides 59, 6 and 8; with none of the four set the link
        // is given as USB2.0.
        const char* link = flag(58)   ? "USB3.2"
                           : flag(59) ? "USB3.2 over USB3.0"
                           : flag(6)  ? "USB3.0"
                           : flag(8)  ? "USB3.0 over USB2.0"
                                      : "USB2.0";
        CAPS_LINE("%s: %s", kTag, link);
        return;
    }
    // Only a return value of exactly 1 leads to the two queries; zero or an error code skips them.
    // Each of the two is logged on its own, so one failing does not suppress the other.
    if (logWanted(kTraceMask) && cam()->QueryByName("ctipath", nullptr, 0) == 1) {
        char value[256] = {};
        if (SUCCEEDED(cam()->QueryByName("tltype", value, sizeof value)))
            CAPS_LINE("%s: tltype = %s", kTag, value);
        char vendor[256] = {};
        if (SUCCEEDED(cam()->QueryByName("vendor", vendor, sizeof vendor)))
            CAPS_LINE("%s: vendor = %s", kTag, vendor);
    }
}

}  // namespace pharnox
