// logFrameLine.
#include "params/frame_log.h"

#include <cinttypes>
#include <cstdio>

#include "camera/frame_node.h"
#include "params/gps_decoder.h"
#include "sdk/log.h"

namespace pharnox {
// Writes one log line for a frame, in a form chosen by its flags: GPS data comes first, then
// luminance, then sequence number and timestamp. A frame with none of these is logged only when n
// is a multiple of 100. GPS times pass through frameUtcText, which prints the plain nanosecond
// number when NsToDateTime cannot convert it.
void frameUtcText(uint64_t ns, char (&out)[48])
{
    UtcDateTime t{};
    if (NsToDateTime(ns, &t))
        std::snprintf(out, sizeof out, "%04hu%02hu%02huT%02hu:%02hu:%02hu.%03hu.%03hu.%03hu", t.year, t.month, t.day,
                      t.hour, t.minute, t.second, t.millisecond, t.microsecond, t.nanosecond);
    else
        std::snprintf(out, sizeof out, "%" PRIu64, ns);
}

void logFrameLine(const char* tag, uint32_t n, const FrameInfo& i)
{
    if ((i.flag & kFrameInfoGps) != 0) {
        char start[48], end[48];
        frameUtcText(i.utcstart, start);
        frameUtcText(i.utcend, end);
        // Positions are stored in millionths and altitude in thousandths, so a longitude of
        // 121500000 prints as 121.500000.
        LogPrintf("%s: %u, seq = %u, ts = %llu, utcstart = %s, utcend = %s, longitude = %.6f, latitude = %.6f, "
                  "altitude = %.3f, satellite = %hu",
                  tag, n, i.seq, (unsigned long long)i.ts, start, end, i.longitude / 1e6, i.latitude / 1e6,
                  i.altitude / 1e3, i.satellite);
    } else if ((i.flag & kFrameInfoLum) != 0) {
        LogPrintf("%s: %u, seq = %u, ts = %llu, fv = %llu, lum = %u", tag, n, i.seq, (unsigned long long)i.ts,
                  (unsigned long long)i.fv, i.lum);
    } else if ((i.flag & (kFrameInfoSeq | kFrameInfoTimestamp)) != 0) {
        LogPrintf("%s: %u, seq = %u, ts = %llu", tag, n, i.seq, (unsigned long long)i.ts);
    } else if (n % 100 == 0) {
        LogPrintf("%s: %u", tag, n);
    }
}

}  // namespace pharnox
