/*
 * Splits the extra bytes off a received frame's length and copies the values they carry into the
 * frame's info. fix_extrabytes accepts or refuses the received size and yields the trailer length;
 * ParseTrailer then walks a list of field descriptors whose offsets count back from the end of the
 * data. Each read is bounded by the width of its field, and flag bits tell the reader of the info
 * which values were filled in.
 */
#include "netcam/frame_trailer.h"

#include <cmath>
#include <cstring>

#include "camera/frame_node.h"
#include "params/gps_decoder.h"

namespace pharnox::net {

namespace {

template <typename T> T load(const uint8_t* p)
{
    // Copied bytewise because a field may start at an address not aligned for T; the bytes are
    // taken in the host's own order.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The width a field's value takes in the trailer.
uint32_t fieldWidth(uint16_t id)
{
    // These widths must agree with the type each id is loaded as in ParseTrailer, since the bounds
    // check there relies on them. Unknown ids get 4 and are then ignored.
    switch (id) {
    case 1:
    case 7:
    case 11:
        return 8;
    case 3:
    case 4:
        return 2;
    case 13:
        return kGpsBlockBytes;
    default:
        return 4;
    }
}

// A counter divided by the clock, saturated into 64 bits.
uint64_t scaleTimestamp(uint64_t counter, double clock)
{
    // A camera that names no clock gives its counter as it is.
    if (!(clock > 0))
        return counter;
    // A counter of 5000 with a clock of 2.5 gives 2000; the fraction is dropped on return.
    const double v = double(counter) / clock;
    if (std::isnan(v) || v <= 0)
        return 0;
    // The bound is 2 to the 64th; converting a double that large to uint64_t would be undefined,
    // so it saturates first.
    if (v >= 18446744073709551616.0)
        return UINT64_MAX;
    return uint64_t(v);
}

}  // namespace

uint32_t fix_extrabytes(uint32_t expected, uint32_t received, uint32_t* trailer)
{
    // The shorter case is tested first because the unsigned subtraction would wrap. On refusal the
    // result is 0 and *trailer is left untouched; equal sizes are accepted with a trailer of 0.
    if (received < expected || received - expected > kTrailerMax)
        return 0;
    *trailer = received - expected;
    return received;
}

void ParseTrailer(FrameInfo& info, std::span<const GFrameField> fields, const uint8_t* data, uint32_t length,
                  uint32_t trailerLength, double tsclock)
{
    // Keeps every accepted offset within the data, so data + length - o cannot point before its
    // start.
    if (trailerLength > length)
        trailerLength = length;
    for (const GFrameField& f : fields) {
        const int32_t o = f.offset;
        // The sign is tested before the casts. The field must both start inside the trailer and
        // end by its last byte: with a 32-byte trailer, an 8-byte field is read at offsets 8 to
        // 32, while 4 and 36 are refused.
        const bool readable = o > 0 && uint32_t(o) >= fieldWidth(f.id) && uint32_t(o) <= trailerLength;
        // Handled ahead of the readable check because scaling also runs for an entry that cannot
        // be read; the flag is set only when it was.
        if (f.id == 1) {
            if (readable) {
                info.ts = load<uint64_t>(data + length - uint32_t(o));
                info.flag |= kFrameInfoTimestamp;
            }
            // Applied to every time-stamp entry, read or not.
            info.ts = scaleTimestamp(info.ts, tsclock);
            continue;
        }
        // A skipped field leaves its member and flag as they were.
        if (!readable)
            continue;
        const uint8_t* p = data + length - uint32_t(o);
        switch (f.id) {
        case 0:
            info.seq = load<uint32_t>(p);
            info.flag |= kFrameInfoSeq;
            break;
        case 2:
            info.expotime = load<uint32_t>(p);
            info.flag |= kFrameInfoExpoTime;
            break;
        case 3:
            info.expogain = load<uint16_t>(p);
            info.flag |= kFrameInfoGain;
            break;
        case 4:
            info.value34 = load<int16_t>(p);
            info.flag |= kFrameInfoValue34;
            break;
        case 5:
            info.value24 = load<int32_t>(p);
            info.flag |= kFrameInfoValue24;
            break;
        case 6:
            info.lum = load<uint32_t>(p);
            info.flag |= kFrameInfoLum;
            break;
        case 7:
            info.fv = load<uint64_t>(p);
            info.flag |= kFrameInfoLum;
            break;
        // Ids 8 and 9 set no flag, so the info does not show whether they were read.
        case 8:
            info.priv[0] = load<int32_t>(p);
            break;
        case 9:
            info.priv[1] = load<int32_t>(p);
            break;
        // Ids 10, 11 and 12 share one flag, which means at least one of them was read, not all
        // three.
        case 10:
            info.value64 = load<int32_t>(p);
            info.flag |= kFrameInfoValues56;
            break;
        case 11:
            info.value56 = load<uint64_t>(p);
            info.flag |= kFrameInfoValues56;
            break;
        case 12:
            info.value68 = load<int32_t>(p);
            info.flag |= kFrameInfoValues56;
            break;
        case 13:
            if (ParseGps(info, p))
                info.flag |= kFrameInfoGps;
            break;
        default:
            break;
        }
    }
}

}  // namespace pharnox::net
