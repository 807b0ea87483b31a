// Repairs and checks of a decoded camera descriptor. The order of the steps
// matters: repairs run before the checks that read their result, and the
// lenient mode stops after the flash repair.
#include "netcam/wire/gdesc_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "sdk/log.h"

namespace pharnox::net {

namespace {

constexpr uint64_t bit(unsigned n)
{
    // The 1 must be 64 bits wide, because flag bits up to 57 are used here and shifting an int
    // that far is undefined. n must stay below 64.
    return uint64_t{1} << n;
}

// Flag word bit -> pixel-format code, in table order.
struct FormatBit {
    unsigned bit;
    uint8_t code;
};
// formatCountOf counts the entries whose bit is set, and fix_camera uses the codes to recognise
// the default format. An entry added here therefore also changes the hmin size that
// checkGResolution expects.
constexpr FormatBit kFormatTable[] = {
    {31, 0}, {12, 1}, {55, 13}, {13, 2}, {53, 12}, {57, 19}, {14, 3}, {15, 4},
    {27, 5}, {28, 6}, {29, 7},  {30, 8}, {32, 9},  {33, 10}, {34, 11},
};

// Bytes of a trailer field by its id.
int trailerFieldWidth(uint16_t id)
{
    switch (id) {
    case 0: case 2: case 5: case 6: case 8: case 9: case 10: case 12:
        return 4;
    case 1: case 7: case 11:
        return 8;
    case 3: case 4:
        return 2;
    default:
        // An unknown id has no width, but its offset still takes part in the overlap test: it
        // fails when it lies strictly inside another field.
        return 0;
    }
}

bool printable(const std::string& s)
{
    // An empty string fails, so optional texts must be tested for emptiness first. The range 33 to
    // 126 also excludes the space.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 33 && u <= 126;
    });
}

bool hasField(const GDescBody& b, uint16_t id)
{
    return std::any_of(b.frameinfo.begin(), b.frameinfo.end(), [id](const GFrameField& f) { return f.id == id; });
}

constexpr char kTag[] = "fix_camera";

// Removes the trailer fields without a positive offset, keeping the order.
void dropEmptyFields(GDescBody& b)
{
    // This must run before fieldsDisjoint and hasField, otherwise an entry with offset 0 could
    // collide with a real field or count as present.
    std::erase_if(b.frameinfo, [](const GFrameField& f) { return f.offset <= 0; });
}

// Distinct ids, non-overlapping byte ranges.
bool fieldsDisjoint(const GDescBody& b)
{
    for (size_t i = 0; i < b.frameinfo.size(); ++i) {
        for (size_t j = i + 1; j < b.frameinfo.size(); ++j) {
            const GFrameField& a = b.frameinfo[i];
            const GFrameField& c = b.frameinfo[j];
            if (a.id == c.id)
                return false;
            // Ends are exclusive: a 4-byte field at offset 8 ends at 12, so another may start at
            // 12 but not at 11. The sums are ints, so an offset near the 16-bit limit does not
            // overflow.
            const int aEnd = a.offset + trailerFieldWidth(a.id);
            const int cEnd = c.offset + trailerFieldWidth(c.id);
            if (!(c.offset >= aEnd || a.offset >= cEnd))
                return false;
        }
    }
    return true;
}

bool defresValid(const GDescBody& b)
{
    // An empty resolution list fails here as well, since no index is below 0.
    if (b.defres < b.reslist.size())
        return true;
    PHARNOX_TRACE("%s: bad defres, %hhu", kTag, b.defres);
    return false;
}

bool frameFieldsValid(const GDescBody& b)
{
    if (fieldsDisjoint(b))
        return true;
    PHARNOX_TRACE("%s: bad frameinfo", kTag);
    return false;
}

bool extraBytesValid(const GDescBody& b)
{
    // The comparison is unsigned, so a value that prints as negative in the trace is still
    // rejected as too big.
    if (b.extrabytes <= 8192)
        return true;
    PHARNOX_TRACE("%s: extrabytes too big, %d > %d", kTag, int(b.extrabytes), 8192);
    return false;
}

// What later code indexes or sizes buffers by; holds in lenient mode too.
bool structureSound(GDescBody& b)
{
    // The list is changed even when one of the checks after it fails.
    dropEmptyFields(b);
    return defresValid(b) && frameFieldsValid(b) && extraBytesValid(b);
}

bool checkParas(const GDescBody& b)
{
    for (const GPara& p : b.paras) {
        // The range of id 11 is compared as unsigned. A maximum of 3000000000 is stored as a
        // negative int32_t, and the signed test used for the other ids would reject it.
        if (p.id == 11) {
            const auto mn = uint32_t(p.min), mx = uint32_t(p.max), df = uint32_t(p.def);
            if (mn < 1) {
                PHARNOX_TRACE("%s: para range error, %d <= 0", kTag, p.min);
                return false;
            }
            if (mn > mx || df < mn || df > mx) {
                PHARNOX_TRACE("%s: para range error, %u, [%d, %d], def = %d", kTag, unsigned(p.id), p.min, p.max,
                              p.def);
                return false;
            }
        } else if (p.min > p.max || p.def < p.min || p.def > p.max) {
            PHARNOX_TRACE("%s: para range error, %u, [%d, %d], def = %d", kTag, unsigned(p.id), p.min, p.max, p.def);
            return false;
        }
    }
    return true;
}

}  // namespace

int hsizeOf(uint8_t hdrsel)
{
    // The result 0 stands for an unknown selector. descUsable refuses such a descriptor even in
    // lenient mode, so streamPayloadSize can rely on 16 or 18 after that check.
    return hdrsel == 0 ? 16 : hdrsel == 1 ? 18 : 0;
}

unsigned formatCountOf(uint64_t flags, std::span<const uint8_t> extra)
{
    unsigned n = 0;
    // With bits 12 and 13 set and one extra format byte, for example, the count is 3.
    for (const FormatBit& f : kFormatTable)
        n += (flags & bit(f.bit)) ? 1 : 0;
    return n + unsigned(extra.size());
}

bool fix_sn(GDescHead& head, std::string& ip, uint32_t sender, int ifindex)
{
    if (head.sn.empty()) {
        // The MAC is looked at when the serial number is missing, because the serial is then built
        // from it. A camera that reports a serial number may have a zero MAC.
        if (std::all_of(head.mac.begin(), head.mac.end(), [](uint8_t v) { return v == 0; })) {
            PHARNOX_TRACE("%s: mac zero", "fix_sn");
            return false;
        }
        // Six bytes as two hex digits each, plus the terminating null.
        char text[13];
        std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", head.mac[0], head.mac[1], head.mac[2],
                      head.mac[3], head.mac[4], head.mac[5]);
        head.sn = text;
    }
    // This comes after the serial number is settled, because the key is built from it. Serial
    // 020000000001 on interface 3 gives "020000000001~3", so the same camera seen through another
    // interface gets a different key.
    if (head.sid.empty())
        head.sid = head.sn + "~" + std::to_string(ifindex);
    char dotted[16];
    std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", sender >> 24, (sender >> 16) & 0xFF, (sender >> 8) & 0xFF,
                  sender & 0xFF);
    ip = dotted;
    return true;
}

bool descUsable(const GDesc& d)
{
    const bool usable = d.endmark == kEndMark && !d.body.model.empty() && !d.body.reslist.empty() &&
                        d.body.reslist.size() <= 16 && !d.body.paras.empty() && hsizeOf(d.body.hdrsel) != 0;
    if (usable)
        return true;
    // The error is logged before the lenient mode is considered, so it also appears for a
    // descriptor that is then accepted.
    PHARNOX_LOG_ERROR("%s: failed, ip = %s", "gige_unpack", d.ip.c_str());
    // Lenient mode accepts a descriptor that failed here, but never one that
    // later code would index past: a resolution list of 1 to 16 entries and a
    // known stream header size.
    const bool indexable =
        !d.body.reslist.empty() && d.body.reslist.size() <= 16 && hsizeOf(d.body.hdrsel) != 0;
    return logWanted(kFlagMinimalOpen) && indexable;
}

bool checkGResolution(std::span<const GResolution> list, unsigned formatCount)
{
    static constexpr char kRes[] = "checkGResolution";
    // The first entry is the reference for the others: its ratio must be 1:1, and no later entry
    // may have a larger area.
    if (list.empty() || list[0].numerator != 1 || list[0].denominator != 1)
        return false;
    // The product is taken in 64 bits; in 32 bits, 65536 by 65536 would wrap to 0 and let the
    // comparison pass or fail wrongly.
    const uint64_t firstArea = uint64_t{list[0].width} * list[0].height;
    for (const GResolution& r : list) {
        const uint64_t area = uint64_t{r.width} * r.height;
        if (area > firstArea) {
            PHARNOX_TRACE("%s: max res must be at first", kRes);
            return false;
        }
        if (r.denominator < 1) {
            PHARNOX_TRACE("%s: bad ratio Denominator, %d", kRes, int(r.denominator));
            return false;
        }
        // The ratio must be at least 1, so 3/2 passes and 1/2 fails. The denominator was checked
        // before this, so it is not 0.
        if (r.numerator < r.denominator) {
            PHARNOX_TRACE("%s: bad ratio Numerator, %d", kRes, int(r.numerator));
            return false;
        }
        // An entry with no area may leave the frame rate at 0.
        if (area != 0 && r.maxframerate == 0) {
            PHARNOX_TRACE("%s: maxframerate empty", kRes);
            return false;
        }
        if (r.hmin.empty()) {
            PHARNOX_TRACE("%s: hmin empty", kRes);
            return false;
        }
        // One or two values are accepted for any number of formats; a longer list must have one
        // value per format. With 5 formats, sizes 1, 2 and 5 pass.
        if (r.hmin.size() > 2 && r.hmin.size() != formatCount) {
            PHARNOX_TRACE("%s: hmin size != %u", kRes, formatCount);
            return false;
        }
        for (const GResFmt& f : r.fmts) {
            if (f.name != "LN") {
                PHARNOX_TRACE("%s: bad name, %s", kRes, f.name.c_str());
                return false;
            }
            if (f.hmin.empty() || f.maxfps.empty()) {
                PHARNOX_TRACE("%s: empty hmin or maxfps", kRes);
                return false;
            }
        }
    }
    return true;
}

bool fix_camera(GDesc& d, uint32_t sender, int ifindex)
{
    // The repairs are written into d as the steps proceed, so a descriptor that is rejected later
    // may already be changed.
    GDescBody& b = d.body;
    // 1
    if (!fix_sn(d.head, d.ip, sender, ifindex))
        return false;
    // 2: repairs
    if (b.flags & bit(56))
        b.flags2 |= bit(6);
    // When none of the bits 45 to 48 is set, bit 45 is assumed. streamPayloadSize tests that bit,
    // so the repair has to come before the payload size is chosen.
    if ((b.flags & (bit(45) | bit(46) | bit(47) | bit(48))) == 0)
        b.flags |= bit(45);
    // Dropping the list here means that a stray list without bit 18 does not fail the length rules
    // of step 11.
    if ((b.flags & bit(18)) == 0)
        b.ispoffset.clear();
    // 3
    if (b.erase > 0xFFFF) {
        // A block size above 65535 must be a multiple of 1024: 131072 passes, 65537 is rejected.
        if (b.erase % 1024 != 0) {
            PHARNOX_TRACE("%s: bad flash erase block size, %u", kTag, b.erase);
            return false;
        }
    } else {
        PHARNOX_TRACE("%s: bad flash erase block size, fix: %u, %u", kTag, b.erase, 65536u);
        // Smaller values, 0 included, are replaced and not rejected. This also keeps the remainder
        // by b.erase in step 18 from dividing by zero.
        b.erase = 65536;
    }
    // 4
    if (logWanted(kFlagMinimalOpen))
        return structureSound(b);
    // 5
    const std::string& pdate = d.head.pdate;
    // The date is optional. If present it must be 6 or 8 digits, but whether they form a real date
    // is not checked.
    if (!pdate.empty() && ((pdate.size() != 6 && pdate.size() != 8) ||
                           !std::all_of(pdate.begin(), pdate.end(), [](char c) { return c >= '0' && c <= '9'; }))) {
        PHARNOX_TRACE("%s: bad product date", kTag);
        return false;
    }
    // 6
    const int sensorKinds = int((b.flags & bit(0)) != 0) + int((b.flags & bit(1)) != 0) + int((b.flags & bit(2)) != 0);
    // Exactly one of the bits 0, 1 and 2 must be set.
    if (sensorKinds == 0) {
        PHARNOX_TRACE("%s: no sensor flag", kTag);
        return false;
    }
    if (sensorKinds > 1) {
        PHARNOX_TRACE("%s: sensor flag conflict", kTag);
        return false;
    }
    // 7
    if (!printable(b.model)) {
        PHARNOX_TRACE("%s: bad model name", kTag);
        return false;
    }
    if (!b.oem.empty() && !printable(b.oem)) {
        PHARNOX_TRACE("%s: bad oem name", kTag);
        return false;
    }
    // 8 (written so that NaN fails too)
    if (!(b.xpixsz > 0) || !(b.ypixsz > 0)) {
        PHARNOX_TRACE("%s: bad xpixsz = %f, ypixsz = %f", kTag, double(b.xpixsz), double(b.ypixsz));
        return false;
    }
    // 9
    if (b.ioctrol >= 5) {
        PHARNOX_TRACE("%s: bad ioctrol = %hhu", kTag, b.ioctrol);
        return false;
    }
    // 10
    if (!checkGResolution(b.reslist, formatCountOf(b.flags, b.fmts))) {
        PHARNOX_TRACE("%s: bad res", kTag);
        return false;
    }
    // 11
    const size_t nres = b.reslist.size();
    const size_t nisp = b.ispoffset.size();
    if (b.flags & bit(18)) {
        // For 3 resolutions the accepted sizes are 0, 2 and 6, and with bit 5 also 10. Step 10 has
        // refused an empty resolution list, so 4 * nres - 2 cannot wrap below zero.
        const bool ok = nisp == 0 || nisp == 2 || nisp == 2 * nres || ((b.flags & bit(5)) && nisp == 4 * nres - 2);
        if (!ok) {
            PHARNOX_TRACE("%s: bad ispoffset", kTag);
            return false;
        }
    } else if (nisp != 0) {
        PHARNOX_TRACE("%s: bad ispoffset", kTag);
        return false;
    }
    // 12
    if (!defresValid(b))
        return false;
    // 13
    if (b.flags & bit(20)) {
        // Bit 20 and ioctrol must agree: with the bit, ioctrol is 1 to 4 and bit 19 is set as
        // well; without it, ioctrol is 0.
        if (b.ioctrol == 0) {
            PHARNOX_TRACE("%s: bad ioctrol", kTag);
            return false;
        }
        if ((b.flags & bit(19)) == 0) {
            PHARNOX_TRACE("%s: no trigger software", kTag);
            return false;
        }
    } else if (b.ioctrol != 0) {
        PHARNOX_TRACE("%s: bad ioctrol, %hhu", kTag, b.ioctrol);
        return false;
    }
    // 14
    if ((b.flags & bit(21)) && (b.flags & bit(19)) == 0) {
        PHARNOX_TRACE("%s: bad trigger single", kTag);
        return false;
    }
    // 15
    if (b.flags & bit(4)) {
        // With bit 4 set, a different bayer value is corrected, whereas the value 4 without bit 4
        // is an error. Step 20 reads bayer after this correction.
        if (b.bayer != 4) {
            PHARNOX_TRACE("%s: mono camera force bayer to MONO", kTag);
            b.bayer = 4;
        }
        if (b.flags2 & 1) {
            PHARNOX_TRACE("%s: mono camera force no curve", kTag);
            b.flags2 &= ~1u;
        }
    } else if (b.bayer == 4) {
        PHARNOX_TRACE("%s: color camera use MONO bayer", kTag);
        return false;
    }
    // 16
    if (!checkParas(b))
        return false;
    // 17
    if (b.flags & bit(3)) {
        const auto& f = b.roifactor;
        // Combining the values with OR leaves the lowest bit set if at least one is odd, so one
        // test covers the four. Zeros pass.
        if ((f[0] | f[1] | f[2] | f[3]) & 1) {
            PHARNOX_TRACE("%s: roifactor error, [%hu, %hu, %hu, %hu]", kTag, f[0], f[1], f[2], f[3]);
            return false;
        }
        if ((b.roimin[0] | b.roimin[1]) & 1) {
            PHARNOX_TRACE("%s: roimin error, [%hu, %hu]", kTag, b.roimin[0], b.roimin[1]);
            return false;
        }
    }
    // 18
    if (!b.flash.empty()) {
        // A descriptor may leave the flash list out entirely, but one that has it must give at
        // least three zones.
        if (b.flash.size() < 3) {
            PHARNOX_TRACE("%s: mandatory flash (sensor, defect pixel, user)", kTag);
            return false;
        }
        for (uint32_t zone : b.flash) {
            // A zone that is not a whole number of erase blocks is traced but does not reject the
            // camera. With blocks of 65536, a zone of 131072 is fine and 100000 is traced; 0 is
            // skipped.
            if (zone != 0 && (zone < b.erase || zone % b.erase != 0))
                PHARNOX_TRACE("%s: flash length error, %u", kTag, zone);
        }
    }
    // 19
    if (b.para(11) == nullptr) {
        PHARNOX_TRACE("%s: no EXPOTIME", kTag);
        return false;
    }
    // 20
    if (b.flags & bit(56)) {
        // With bit 56 the camera must have bits 4 and 26, must lack bit 35 and must not offer para
        // 12. A camera without bit 56 must offer para 12.
        if ((b.flags & bit(4)) == 0) {
            PHARNOX_TRACE("%s: kelvra no flag MONO", kTag);
            return false;
        }
        if (b.flags & bit(35)) {
            PHARNOX_TRACE("%s: kelvra exist bad flag CGHDR", kTag);
            return false;
        }
        if ((b.flags & bit(26)) == 0) {
            PHARNOX_TRACE("%s: kelvra no flag CG", kTag);
            return false;
        }
        if (b.bayer != 4) {
            PHARNOX_TRACE("%s: kelvra must bayer MONO", kTag);
            return false;
        }
        if (b.para(12) != nullptr) {
            PHARNOX_TRACE("%s: exist bad EXPOGAIN", kTag);
            return false;
        }
    } else if (b.para(12) == nullptr) {
        PHARNOX_TRACE("%s: no EXPOGAIN", kTag);
        return false;
    }
    // 21
    const GPara* k = b.para(54);
    const GPara* bb = b.para(55);
    const GPara* th = b.para(56);
    // The defaults are checked when the three paras are present together; a camera that has one or
    // two of them passes.
    if (k && bb && th) {
        // The cast turns a negative default into a very large number, so the upper limit rejects
        // it too.
        if (uint32_t(k->def) < 1 || uint32_t(k->def) > 25500) {
            PHARNOX_TRACE("%s: bad hdr k def, %d", kTag, k->def);
            return false;
        }
        if (uint32_t(bb->def) > 65535) {
            PHARNOX_TRACE("%s: bad hdr b def, %d", kTag, bb->def);
            return false;
        }
        if (uint32_t(th->def) > 4094) {
            PHARNOX_TRACE("%s: bad hdr threshold def, %d", kTag, th->def);
            return false;
        }
    }
    // 22
    for (int32_t id : {0x101C, 32}) {
        // A missing para passes. One that is present must start at 0 and have a positive maximum.
        if (const GPara* p = b.para(id); p && (p->min != 0 || p->max <= 0)) {
            PHARNOX_TRACE("%s: para bad range, [%d, %d]", kTag, p->min, p->max);
            return false;
        }
    }
    // 23
    if (b.flags & bit(38)) {
        // With bit 38 these three values must be nonzero and para 15 is not required; without it,
        // para 15 must exist with a range from 0 to at least 1.
        if (b.vminmargin == 0 || b.sensorclock == 0 || b.vminmax == 0) {
            PHARNOX_TRACE("%s: bad vminmargin(%u), sensorclock(%u) or vminmax(%u)", kTag, b.vminmargin, b.sensorclock,
                          b.vminmax);
            return false;
        }
    } else {
        const GPara* speed = b.para(15);
        if (speed == nullptr) {
            PHARNOX_TRACE("%s: no speed", kTag);
            return false;
        }
        if (speed->min != 0 || speed->max < 1) {
            PHARNOX_TRACE("%s: speed range error, [%d, %d]", kTag, speed->min, speed->max);
            return false;
        }
    }
    // 24
    if (const GPara* oc = b.para(63); oc && (oc->min != 0 || oc->max < 1)) {
        PHARNOX_TRACE("%s: overclock range error, [%d, %d]", kTag, oc->min, oc->max);
        return false;
    }
    // 25
    dropEmptyFields(b);
    // 26: the trailer's time stamp is divided by the clock, whichever entry
    // carries it.
    if (hasField(b, 1) && !(std::isfinite(b.tsclock) && b.tsclock > 0)) {
        PHARNOX_TRACE("%s: bad tsclock", kTag);
        return false;
    }
    // 27, 28
    if (!frameFieldsValid(b) || !extraBytesValid(b))
        return false;
    // 29
    if (b.para(24) != nullptr) {
        // Step 25 has removed the entries without a positive offset, so a field that is listed but
        // has no place in the trailer counts as missing.
        if (!hasField(b, 8)) {
            PHARNOX_TRACE("%s: support aepercent, frameinfo np meany", kTag);
            return false;
        }
        if (!hasField(b, 9)) {
            PHARNOX_TRACE("%s: support aepercent, frameinfo no peaky", kTag);
            return false;
        }
    }
    // 30
    bool known = std::find(b.fmts.begin(), b.fmts.end(), b.deffmt) != b.fmts.end();
    // The default format may come from the extra format list or from a flag bit, so both are
    // searched before it is called unknown.
    for (const FormatBit& f : kFormatTable)
        known = known || ((b.flags & bit(f.bit)) && f.code == b.deffmt);
    if (!known) {
        // An unknown default is replaced by code 0 and the camera is kept. The assignment precedes
        // the trace, which therefore prints the new value.
        b.deffmt = 0;
        PHARNOX_TRACE("%s: bad default pixel format, force to %hhu", "fix_deffmt", b.deffmt);
    }
    // 31
    return true;
}

uint32_t streamPayloadSize(uint32_t mtu, int hsize, uint64_t flags, uint32_t flags2)
{
    struct Step {
        uint32_t payload;
        uint32_t need;   // MTU needed beyond the header
    };
    // The first step that fits wins, so each list must run from the largest payload to the
    // smallest. The sum is taken in 64 bits and cannot wrap.
    auto pick = [&](std::initializer_list<Step> steps) -> uint32_t {
        for (const Step& s : steps) {
            if (uint64_t{mtu} >= uint64_t(hsize) + s.need)
                return s.payload;
        }
        // This is the result when no step fits, as with an MTU of 1500, and it is not compared
        // with the MTU.
        return 1408;
    };
    // Bit 8 of flags2 is tested first and so takes precedence over bit 45. With an MTU of 9000 and
    // a 16-byte header, bit 8 gives 8832, since 8876 fits; bit 45 alone gives 8000, and neither
    // gives 8800.
    if (flags2 & (1u << 8))
        return pick({{8832, 8860}, {6400, 6428}, {3968, 3996}});
    if (flags & bit(45))
        return pick({{8000, 8028}, {6400, 6428}, {4000, 4028}});
    return pick({{8800, 8828}, {6400, 6428}, {4000, 4028}});
}

}  // namespace pharnox::net
