// The frame-rate report of a camera from its frame counter's history.
#include "camera/frame_rate_reading.h"

namespace pharnox {

FrameRateReading readFrameRate(CFrameRate& rate, uint32_t now)
{
    FrameRateReading r;
    {
        const auto lock = rate.lock();
        r.total = uint32_t(rate.inCount());
        r.total2 = rate.outCount();
        bool fromRecord = false;
        if (rate.sampleCount() != 0) {
            const CFrameRate::Sample* ref = &rate.sample(0);
            for (uint32_t i = rate.sampleCount(); i-- > 0;) {
                // Walks from the last sample to the first and stops at the first hit. The unsigned
                // difference survives a wrap of the 32-bit clock: now = 500 and time = 4294966296
                // give 1500, which is not yet above the limit.
                if (now - rate.sample(i).time > 1500) {
                    ref = &rate.sample(i);
                    break;
                }
            }
            if (now - ref->time > 1000) {
                fromRecord = true;
                r.frames = r.total - uint32_t(ref->in);
                r.timeMs = now - ref->time;
                r.frames2 = r.total2 - ref->out;
                // Above 3 frames per second one frame is added: 5 frames in 1600 ms give 5000 >
                // 4800 and become 6, while 4 give 4000 and stay. frames2 is not rounded.
                if (uint64_t(r.frames) * 1000 > uint64_t(r.timeMs) * 3)
                    ++r.frames;
            }
        }
        if (!fromRecord) {
            r.frames = r.total;
            r.frames2 = r.total2;
            const uint32_t first = rate.firstTime();
            r.timeMs = first == 0 || first == now ? 1 : now - first;
        }
    }
    if (r.timeMs == 0)
        r.timeMs = 1;
    return r;
}

}  // namespace pharnox
