// The simulated network camera's reading of control datagrams by their
// parameter's form.
#include "sim/net/net_control_layout.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace pharnox::sim::net {

namespace {

// Whole datagram lengths, header included: 1300 is 12 + 8 + 1280, 1040 is 12 + 4 + 1024 and 1044
// is 12 + 8 + 1024. Four values end at byte 28, which leaves two bytes of padding up to 30.
constexpr size_t kTextForm = 1300;
constexpr size_t kFlashForm = 1040;
constexpr size_t kZoneForm = 1044;
constexpr size_t kValuesUsed = 28;
constexpr size_t kChunkMax = 1024;
constexpr size_t kLongMax = 1280;
constexpr uint32_t kParaKeepAlive = 62;

// Builds the value byte by byte, so neither alignment nor the machine's byte order matters; p must
// have four readable bytes.
uint32_t rd32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool inFamily(uint32_t para, uint32_t base)
{
    return (para & ~0x00FF0000u) == base;
}

// The first byte from `from` on that is not zero, or the length.
size_t firstNonZero(std::span<const uint8_t> d, size_t from)
{
    for (size_t i = from; i < d.size(); ++i) {
        if (d[i] != 0)
            return i;
    }
    return d.size();
}

// Exactly `length` bytes, zero from `used` on.
std::string exact(std::span<const uint8_t> d, size_t length, size_t used, const char* what, uint32_t para)
{
    // The length is tested first, so the scan for stray bytes runs only on a datagram of the right
    // size. Passing used equal to length checks the length alone.
    if (d.size() != length)
        return faultText("%s of para 0x%x: %zu bytes, expected %zu", what, para, d.size(), length);
    if (const size_t at = firstNonZero(d, used); at < d.size())
        return faultText("%s of para 0x%x: byte %zu is 0x%02x, expected 0 after %zu bytes", what, para, at,
                         unsigned(d[at]), used);
    return {};
}

}  // namespace

std::string faultText(const char* fmt, ...)
{
    // A longer text is cut to 199 characters, as vsnprintf keeps the last byte for the terminator.
    char buf[200];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

std::string checkPadded(std::span<const uint8_t> d, size_t used, const char* what)
{
    // Forms of 4, 12, 24 or 27 bytes are all expected as 30 on the wire; a form longer than that
    // gets no padding.
    const size_t length = std::max(used, kMinDatagram);
    if (d.size() != length)
        return faultText("%s: %zu bytes, expected %zu", what, d.size(), length);
    if (const size_t at = firstNonZero(d, used); at < d.size())
        return faultText("%s: byte %zu is 0x%02x, expected 0 after %zu bytes", what, at, unsigned(d[at]), used);
    return {};
}

std::string checkManagerCommand(std::span<const uint8_t> d)
{
    // Must come before the para is read, which needs bytes 8 to 11.
    if (d.size() < 12)
        return faultText("manager command: %zu bytes, expected %zu", d.size(), kMinDatagram);
    if (d[2] != 0)
        return faultText("manager command: session %u, expected 0", unsigned(d[2]));
    const uint32_t para = rd32(&d[8]);
    if (para == 0)
        return checkPadded(d, 12 + 12, "manager MAC write");
    if (para == 1)
        return checkPadded(d, 12 + 15, "manager IP configuration");
    return faultText("manager command: para 0x%x, expected 0 or 1", para);
}

// Tries the special forms in turn and falls back to four values. On a fault the other fields may
// be partly filled, so the caller has to look at fault first. The payload points into d and is
// valid only as long as those bytes are.
CtlCommand readCommand(std::span<const uint8_t> d, bool dataPara, uint8_t chunkCount)
{
    CtlCommand c;
    if (d.size() < 12) {
        c.fault = faultText("command: %zu bytes, shorter than its header", d.size());
        return c;
    }
    c.seq = rd32(&d[4]);
    c.para = rd32(&d[8]);
    const uint32_t para = c.para;
    auto val = [&](int i) { return int32_t(rd32(&d[12 + 4 * size_t(i)])); };
    // Handled ahead of the para tests, so a query of a text or flash para is still read as four
    // values.
    if (d[3] == 'G') {
        // Queries carry no payload: four values.
        c.fault = exact(d, kMinDatagram, kValuesUsed, "query", para);
        if (c.fault.empty()) {
            for (int i = 0; i < 4; ++i)
                c.vals[i] = val(i);
        }
        return c;
    }
    if (para == kParaKeepAlive) {
        c.form = CtlForm::KeepAlive;
        c.fault = exact(d, kMinDatagram, 12, "keep-alive", para);
        if (c.fault.empty() && c.seq != 0)
            c.fault = faultText("keep-alive: sequence %u, expected 0", c.seq);
        return c;
    }
    if (para == 2 || para == 58 || para == 59) {
        c.form = CtlForm::Text;
        // exact() is called here only to word the length fault. Returning now keeps the reads of
        // the length byte and the text inside the datagram.
        if (d.size() != kTextForm) {
            c.fault = exact(d, kTextForm, kTextForm, "text", para);
            return c;
        }
        // One byte holds at most 255, so the text ends by byte 276 and always fits the 1300-byte
        // form.
        const size_t n = d[20];
        c.fault = exact(d, kTextForm, 21 + n, "text", para);
        c.vals[0] = val(0);
        c.vals[1] = val(1);
        c.payload = d.subspan(21, n);
        return c;
    }
    if (para == 0x4008 || para == 0x4011) {
        c.form = CtlForm::LongBlock;
        if (d.size() != kTextForm) {
            c.fault = exact(d, kTextForm, kTextForm, "long block", para);
            return c;
        }
        c.vals[0] = val(0);
        c.vals[1] = val(1);
        // An EEPROM write names its length in its first value; a list
        // block's length is not carried.
        size_t n = kLongMax;
        if (para == 0x4011) {
            // The test for less than 1 comes first, because a negative length would turn into a
            // huge number in the conversion. A write may fill at most 1024 of the field's 1280
            // bytes.
            if (c.vals[0] < 1 || size_t(c.vals[0]) > kChunkMax) {
                c.fault = faultText("EEPROM write: length %d, expected 1 to %zu", c.vals[0], kChunkMax);
                return c;
            }
            n = size_t(c.vals[0]);
            // The rest of the field must be zero: a write of 16 bytes allows nothing but zeros
            // from byte 36 on.
            c.fault = exact(d, kTextForm, 20 + n, "EEPROM write", para);
        }
        c.payload = d.subspan(20, n);
        return c;
    }
    if (para == 5) {
        c.form = CtlForm::FlashBlock;
        // Only the length can be checked, since the block fills the form to its end and may hold
        // any bytes.
        c.fault = exact(d, kFlashForm, kFlashForm, "flash block", para);
        c.vals[0] = val(0);
        c.payload = d.subspan(16, std::min(d.size() - 16, kChunkMax));
        return c;
    }
    if (inFamily(para, 0x4005)) {
        c.form = CtlForm::ZoneBlock;
        c.fault = exact(d, kZoneForm, kZoneForm, "zone block", para);
        c.vals[0] = val(0);
        c.vals[1] = val(1);
        c.payload = d.subspan(20, std::min(d.size() - 20, kChunkMax));
        return c;
    }
    if (dataPara) {
        // A full chunk is longer than any whole payload; a shorter one is
        // the last of the transfer in progress.
        const bool chunk = d.size() == 14 + kChunkMax ||
                           (chunkCount != 0 && d.size() >= kMinDatagram && d.size() < 14 + kChunkMax &&
                            d[13] == chunkCount && d[12] < chunkCount);
        // A full chunk is 1038 bytes against at most 1036 for a whole payload. The last 500 bytes
        // of a three-chunk transfer come as 514 bytes with index 2 and count 3, which matches the
        // transfer in progress.
        if (chunk) {
            c.form = CtlForm::DataChunk;
            c.index = d[12];
            c.count = d[13];
            // A count of 1 is refused as well, so a payload that fits one datagram has to be sent
            // whole.
            if (c.count < 2 || c.index >= c.count)
                c.fault = faultText("data chunk of para 0x%x: index %u of %u", para, unsigned(c.index),
                                    unsigned(c.count));
            c.vals[0] = c.index;
            c.vals[1] = c.count;
            c.payload = d.subspan(14);
            return c;
        }
        c.form = CtlForm::Data;
        if (d.size() < kMinDatagram || d.size() > 12 + kChunkMax)
            c.fault = faultText("data of para 0x%x: %zu bytes, expected %zu to %zu", para, d.size(), kMinDatagram,
                                12 + kChunkMax);
        c.payload = d.subspan(12);
        return c;
    }
    // Every other para carries four values, and the values stay 0 when the form is broken.
    c.fault = exact(d, kMinDatagram, kValuesUsed, "command", para);
    if (c.fault.empty()) {
        for (int i = 0; i < 4; ++i)
            c.vals[i] = val(i);
    }
    return c;
}

}  // namespace pharnox::sim::net
