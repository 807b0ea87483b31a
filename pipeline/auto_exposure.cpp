// Automatic exposure in the 8-bit and 16-bit builds.
#include "pipeline/auto_exposure.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "imaging/pixel_format.h"
#include "pipeline/black_balance.h"
#include "sdk/log.h"

namespace pharnox {
namespace {

// Measures how bright a frame is on a 0 to 255 scale and steers exposure time and gain until that
// brightness meets the target. PL_AutoExposure is the per-frame entry: it calls AutoExposure,
// which measures without the lock, then runs one controller step under aeMutex, and afterwards
// reports new settings and events through callbacks. The controller keeps its search in AeState
// between frames: status 0 is idle, 1 has one reference, 2 has a dark and a bright reference, and
// 3 and 4 repeat that search on gain alone, at a fixed flicker-free time.
constexpr int32_t kOver = 230;  // brightness above which a frame is over-exposed

// Range-checked conversions: NaN and values below the range give the low end.
uint32_t toU32(double v)
{
    if (!(v > 0))
        return 0;
    return v >= 4294967295.0 ? UINT32_MAX : uint32_t(v);
}

uint16_t toU16(double v)
{
    if (!(v > 0))
        return 0;
    return v >= 65535.0 ? UINT16_MAX : uint16_t(v);
}

uint32_t toU32(int64_t v)
{
    return uint32_t(std::clamp<int64_t>(v, 0, UINT32_MAX));
}

uint16_t toU16(int64_t v)
{
    return uint16_t(std::clamp<int64_t>(v, 0, UINT16_MAX));
}

int32_t toI32(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Clips the rectangle to the picture in place and returns false when nothing is left. Callers stop
// on false, because the sums and the division by areaOf need a rectangle that is not empty.
bool clipRect(int32_t width, int32_t height, PlRect& rc)
{
    rc.left = std::max(rc.left, 0);
    rc.right = std::min(rc.right, width);
    rc.top = std::max(rc.top, 0);
    rc.bottom = std::min(rc.bottom, height);
    return rc.left < rc.right && rc.top < rc.bottom;
}

int32_t badRect(const char* tag, int32_t width, int32_t height, const PlRect& rc)
{
    PHARNOX_TRACE("%s: bad, w = %d, h = %d, rc = [%d, %d, %d, %d]", tag, width, height, rc.left, rc.top, rc.right,
                  rc.bottom);
    return -1;
}

// Valid only after clipRect succeeded: an inverted rectangle would give negative sides that wrap
// when cast.
uint64_t areaOf(const PlRect& rc)
{
    return uint64_t(rc.right - rc.left) * uint64_t(rc.bottom - rc.top);
}

// Drops the bits above 8: a 12-bit mean of 2048 becomes 2048 >> 4 = 128. Samples wider than the
// stated depth are held at 255.
int32_t scaleTo8(uint64_t mean, int32_t depth)
{
    if (depth > 8)
        mean >>= (depth - 8);
    return mean > 255 ? 255 : int32_t(mean);
}

template <typename S> uint64_t sumRect(int32_t width, const PlRect& rc, const S* data)
{
    uint64_t sum = 0;
    for (int32_t y = rc.top; y < rc.bottom; ++y) {
        const S* row = data + std::size_t(y) * std::size_t(width);
        // A row of up to 65536 samples sums in 32 bits, which vectorises.
        for (int32_t x0 = rc.left; x0 < rc.right; x0 += 65536) {
            // Even full-scale samples fit: 65536 * 65535 = 4294901760, just below 2^32.
            const int32_t x1 = std::min(rc.right, x0 + 65536);
            uint32_t rowSum = 0;
            for (int32_t x = x0; x < x1; ++x)
                rowSum += row[x];
            sum += rowSum;
        }
    }
    return sum;
}

// Averages the brightest percent of the rectangle's samples by way of a histogram. The caller's
// histogram buffer must hold 256 entries for bytes, or 2 to the power of depth (at most 65536) for
// 16-bit samples; that part is cleared here on each call.
template <typename S>
int32_t peakAverage(const char* tag, int32_t percent, int32_t width, int32_t height, PlRect rc, int32_t depth,
                    const S* data, uint32_t* histogram)
{
    if (!clipRect(width, height, rc))
        return badRect(tag, width, height, rc);
    const uint32_t bins = sizeof(S) == 1 ? 256u : (1u << std::clamp(depth, 1, 16));
    std::memset(histogram, 0, bins * sizeof(uint32_t));
    for (int32_t y = rc.top; y < rc.bottom; ++y) {
        const S* row = data + std::size_t(y) * std::size_t(width);
        for (int32_t x = rc.left; x < rc.right; ++x)
            ++histogram[std::min<uint32_t>(row[x], bins - 1)];
    }
    // At least one sample is taken, so a small area or a percent of 0 does not lead to a division
    // by zero.
    const uint64_t n = std::max<uint64_t>(1, areaOf(rc) * uint64_t(std::clamp(percent, 0, 100)) / 100);
    uint64_t sum = 0, count = 0;
    // Walks down from the brightest bin and takes only part of the last one. With n = 100, 60
    // samples at 200 and 90 at 190, it takes 60 and 40: (12000 + 7600) / 100 = 196.
    for (uint32_t b = bins; b-- > 0 && count < n;) {
        const uint64_t take = std::min<uint64_t>(histogram[b], n - count);
        sum += uint64_t(b) * take;
        count += take;
    }
    const int32_t result = scaleTo8(sum / n, sizeof(S) == 1 ? 8 : depth);
    PHARNOX_TRACE("%s: %u", tag, unsigned(result));
    return result;
}

// Per-step working values of the controller.
template <typename T> struct AeStep {
    PlPipe<T>* pipe;
    AeState& s;
    PlAeParam& p;
    // 0 changes time only and 2 gain only. 1 prefers time and raises gain once time is at its
    // maximum; 3 prefers gain and raises time once gain is at its maximum. Larger values count as
    // 3.
    int32_t policy;
    int32_t target;
    bool once;
    bool antiFlicker;
    // The plain limits are rounded to what the camera or the flicker step allows; the Raw ones
    // keep the configured values for the over-exposure arithmetic.
    int64_t tMin, tMax, tMinRaw, tMaxRaw;
    int64_t gMin, gMax;
    // The smallest time step: with anti-flicker on, one whole flicker period, otherwise what the
    // camera makes of 1 us.
    int64_t q;
    // Brightness change treated as noise when deciding whether the scene has changed. It is wider
    // with anti-flicker.
    int32_t m;
    int64_t E, G;    // the settings being changed
    int64_t E0, G0;  // at the start of the step

    AeStep(PlPipe<T>* pp)
        : pipe(pp), s(pp->ae), p(pp->param), policy(std::min<int32_t>(pp->param.AePolicy, 3)),
          target(pp->param.AeTarget), once(pp->param.AeEnable == 2),
          antiFlicker(pp->param.HZ50 == 0 || pp->param.HZ50 == 1)
    {
        tMinRaw = s.timeMin;
        tMaxRaw = s.timeMax;
        tMin = quantize(s.timeMin);
        tMax = quantize(s.timeMax);
        // A camera limit below one anti-flicker step: the range never inverts.
        if (tMin > tMax)
            tMin = tMax;
        // Like the time limits, these must not be inverted, because std::clamp is undefined when
        // its low bound exceeds its high one.
        gMin = s.gainMin;
        gMax = s.gainMax;
        if (gMin > gMax)
            gMin = gMax;
        q = QuantizeExpoTime(pp, pp->callbacks, 1);
        m = antiFlicker ? 6 : 3;
        E = E0 = p.ExpoTime;
        G = G0 = p.AeGain;
    }

    // AutoExposure holds aeMutex during the step, so the realExpoTime callback reached from here
    // must not lock it again.
    int64_t quantize(int64_t t) const { return QuantizeExpoTime(pipe, pipe->callbacks, toU32(t)); }
    bool timeAdjusted() const { return policy != 2; }
    bool gainAdjusted() const { return policy != 0; }

    void store()
    {
        p.ExpoTime = toU32(E);
        p.AeGain = toU16(G);
    }

    // Records the brightness together with the settings that gave it. Without all, only the values
    // the policy adjusts are stored and the others keep their old content, so readers must look
    // only at those.
    void setRef(int k, int32_t b, bool all)
    {
        s.refBri[k] = b;
        if (all || timeAdjusted())
            s.refTime[k] = toI32(E);
        if (all || gainAdjusted())
            s.refGain[k] = toI32(G);
    }
    void copyRef(int to, int from)
    {
        s.refBri[to] = s.refBri[from];
        s.refTime[to] = s.refTime[from];
        s.refGain[to] = s.refGain[from];
    }

    // Two references bracket the target only if their settings differ; otherwise the brightness
    // changed because the scene did. Only values the policy adjusts are compared, as setRef may
    // not have stored the others.
    bool differsFromRef(int k) const
    {
        const bool t = E != s.refTime[k], g = G != s.refGain[k];
        return policy == 0 ? t : policy == 2 ? g : (t || g);
    }

    // Gain folded into time (time x gain / gMin); 0 when gMin is 0 or the
    // quotient exceeds 32 bits.
    int64_t foldGainIntoTime() const
    {
        if (gMin <= 0)
            return 0;
        // Adding half the divisor rounds to nearest. With G = 400, E = 10000 and gMin = 100 the
        // time becomes 40000, and time x gain stays the same.
        const int64_t v = (G * E + gMin / 2) / gMin;
        return v > int64_t(UINT32_MAX) ? 0 : v;
    }

    void clampTime()
    {
        if (timeAdjusted())
            E = std::clamp(E, tMin, tMax);
        // An exposure of 0 us never reaches the camera.
        if (timeAdjusted() && E < 1)
            E = 1;
    }
    void clampGain()
    {
        if (gainAdjusted())
            G = std::clamp(G, gMin, gMax);
    }

    void finish()
    {
        if (antiFlicker && policy != 0 && policy != 2) {
            const bool up = E > E0;
            E = quantize(E);
            // A damped rise can round back to the starting step and would then stall. With a 10000
            // us step, E0 = 20000 and E = 23000 round to 20000, so the time goes to 30000. The
            // clamp below still keeps it in range.
            if (E == E0)
                E = up ? E0 + q : E0 - q;
        }
        clampTime();
        clampGain();
        store();
    }

    // Status 0 moves of policies 1 and 3: gain into time, or time into gain.
    bool foldPolicy1() const { return policy == 1 && G != gMin && E < tMax; }
    bool foldPolicy3() const { return policy == 3 && E != tMin && G < gMax; }
    void doFoldPolicy1()
    {
        E = quantize(foldGainIntoTime());
        G = gMin;
    }
    void doFoldPolicy3()
    {
        // Keeps time x gain while time drops to its minimum: E = 40000, tMin = 10000 and G = 100
        // give G = 400. A result above gMax is cut by the clamp in finish.
        G = tMin > 0 ? int64_t(toU16(double(E) / double(tMin) * double(G))) : G;
        E = tMin;
    }

    // Chooses settings to start from after the scene changed: the minimum for an over-exposed
    // frame when Overexposure is 0, else time and gain folded into the policy's preferred one.
    // Returns false when the settings stay as they are, with the status already back at 0.
    bool restart(int32_t b, int32_t pol)
    {
        if (p.Overexposure == 0 && b > kOver) {
            if (pol != 2)
                E = tMin;
            if (pol != 0)
                G = gMin;
            s.status = 0;
            return true;
        }
        if (pol == 1 && G != gMin && E < tMax) {
            E = quantize(foldGainIntoTime());
            G = gMin;
            return true;
        }
        if (pol == 3 && E != tMin && G < gMax) {
            doFoldPolicy3();
            return true;
        }
        s.status = 0;
        return false;
    }

    // Tells whether the new brightness fits the references. When it does not, scaling or
    // interpolating from them would steer the wrong way, so the callers restart the search.
    bool conditionChanged(int32_t b) const
    {
        const int32_t L = s.lastBri, T0 = target;
        // The last step moved towards the target, so going further away means the light changed.
        // With target 120, reference 180 and m = 3, a reading of 184 counts as a change and 183
        // does not.
        auto sideChanged = [&](int32_t r) { return (r > T0 && b > r + m) || (r <= T0 && b < r - m); };
        switch (s.status) {
        case 1:
            return sideChanged(s.refBri[0]);
        case 3:
            return sideChanged(s.refBri[2]);
        case 2: {
            // The pair must still enclose the target, and the new reading must lie between the
            // two, each within the noise margin.
            if (s.refBri[1] < T0 - m || s.refBri[0] > T0 + m || b < s.refBri[0] - m || b > s.refBri[1] + m)
                return true;
            bool contradict = false;
            // More exposure on the dark side than on the bright side cannot come from one scene.
            // Policies 1 and 3 first compare the value that is raised last, and use the other one
            // when those are equal.
            switch (policy) {
            case 0:
                contradict = s.refTime[0] > s.refTime[1];
                break;
            case 2:
                contradict = s.refGain[0] > s.refGain[1];
                break;
            case 3:
                contradict = s.refTime[0] != s.refTime[1] ? s.refTime[0] > s.refTime[1] : s.refGain[0] > s.refGain[1];
                break;
            default:
                contradict = s.refGain[0] != s.refGain[1] ? s.refGain[0] > s.refGain[1] : s.refTime[0] > s.refTime[1];
                break;
            }
            if (contradict)
                return true;
            const int32_t d = std::abs(b - L);
            // A move beyond noise that covers under a tenth of the remaining distance also counts
            // as a change. With target 150, last reading 100 and m = 3, a reading of 104 moved 4
            // with 46 left, and 4 < 4.6.
            if (d > m)
                return d < 0.1 * std::abs(b - T0);
            return b > kOver;
        }
        case 4:
            if (s.refBri[3] < T0 - m || s.refBri[2] > T0 + m || b < s.refBri[2] - m || b > s.refBri[3] + m)
                return true;
            if (b == L)
                return b > kOver;
            return std::abs(b - L) < 0.1 * std::abs(b - T0);
        default:
            return false;
        }
    }

    // Linear interpolation to the target between (b0, v0) and (b1, v1);
    // equal brightnesses give the middle.
    int64_t interpolate(int32_t b0, int64_t v0, int32_t b1, int64_t v1, bool quarter) const
    {
        // A reading this high may be saturated, so its slope means little. Time then goes a
        // quarter of the way from the dark reference and gain half way.
        if (b1 > kOver)
            return quarter ? v0 + (v1 - v0) / 4 : (v1 + v0) / 2;
        if (b1 == b0)
            return (v0 + v1) / 2;
        // With 80 at 10000 us, 160 at 20000 us and target 120, this gives 20000 + (-40 * 10000) /
        // 80 = 15000.
        return int64_t(toI32(v1 + int64_t(target - b1) * (v1 - v0) / int64_t(b1 - b0)));
    }

    // New time and gain from the references of the status.
    void compute(int32_t pol, int64_t& En, int64_t& Gn)
    {
        En = E;
        Gn = G;
        // Overexposure selects the reaction to a frame above kOver: 0 jumps to the minimum
        // elsewhere in this class, 1 only scales, and from 2 on it is a cap in thousandths of the
        // largest exposure.
        const uint32_t over = p.Overexposure;
        const double f = over / 1000.0;
        if (s.status == 1) {
            const int32_t B0 = std::max(s.refBri[0], 1);
            const int64_t E0r = s.refTime[0], G0r = s.refGain[0];
            // Assumes brightness is proportional to exposure and limits one step to a factor of
            // ten: reference 240 with target 120 gives 0.5, while reference 6 would give 20 and is
            // held at 10.
            const double r = std::clamp(double(target) / double(B0), 0.1, 10.0);
            const bool cap = over >= 2 && B0 > kOver;
            // The most time x gain that a capped frame may keep. Capped settings no longer follow
            // from the reference, so the branches that apply the cap also set the status to 0.
            const double capProduct = double(gMax) * double(tMaxRaw) * f;
            // Used when exposure has to fall: a time that rounds back to the reference is lowered
            // by one more step, so that the picture does get darker.
            auto quantizeAway = [&] {
                En = quantize(En);
                if (antiFlicker && En == E0r)
                    En -= q;
            };
            switch (pol) {
            case 0:
                En = toU32(double(E0r) * r);
                if (r <= 1) {
                    if (cap) {
                        // With tMaxRaw = 100000 and Overexposure = 100 the time is held to 10000
                        // us.
                        const uint64_t c = (uint64_t(tMaxRaw) * over + 500) / 1000;
                        En = std::min<int64_t>(En, c > UINT32_MAX ? 0 : int64_t(c));
                        s.status = 0;
                    }
                    quantizeAway();
                }
                break;
            case 2:
                Gn = toU16(double(G0r) * r);
                if (r <= 1 && cap) {
                    Gn = std::min<int64_t>(Gn, PermilleOf(toU16(gMax), over));
                    s.status = 0;
                }
                break;
            case 3:
                if (r > 1) {
                    // Gain is the preferred value here, so time rises above its minimum only once
                    // gain has reached its limit.
                    if (G0r == gMax) {
                        En = toU32(double(E0r) * r);
                        Gn = G0r;
                    } else {
                        En = tMin;
                        Gn = toU16(double(G0r) * r);
                    }
                } else if (E0r == tMin) {
                    En = E0r;
                    Gn = toU16(double(G0r) * r);
                    if (cap) {
                        Gn = std::min<int64_t>(Gn, PermilleOf(toU16(gMax), over));
                        s.status = 0;
                    }
                } else {
                    Gn = G0r;
                    En = toU32(double(E0r) * r);
                    if (B0 > kOver) {
                        // Time cannot go below its minimum, so the rest of the reduction moves to
                        // gain. For E0r = 2000, G0r = 400, r = 0.5 and a minimum of 1600, time is
                        // 1600 and gain 400 * 0.5 * 2000 / 1600 = 250.
                        if (En < tMinRaw && tMinRaw > 0) {
                            En = tMinRaw;
                            Gn = toU16(double(G0r) * r * double(E0r) / double(tMinRaw));
                        }
                        if (over >= 2 && double(Gn) * double(En) > capProduct) {
                            if (double(tMaxRaw) * f < double(tMinRaw) && tMinRaw > 0) {
                                En = tMinRaw;
                                Gn = toU16(double(gMax) * double(tMaxRaw) / double(tMinRaw));
                            } else {
                                Gn = gMax;
                                En = toU32(double(tMaxRaw) * f);
                            }
                            s.status = 0;
                        }
                    }
                }
                break;
            default:  // 1
                if (r > 1) {
                    // The mirror of policy 3: time rises first with gain at its minimum, and gain
                    // rises only when time is at its limit.
                    if (E0r == tMax) {
                        En = E0r;
                        Gn = toU16(double(G0r) * r);
                    } else {
                        En = quantize(toU32(double(E0r) * r));
                        // Rounding may undo a small rise, so the time is moved at least one step
                        // up.
                        if (antiFlicker && En == E0r)
                            En += q;
                        Gn = gMin;
                    }
                } else if (G0r == gMin) {
                    Gn = gMin;
                    En = toU32(double(E0r) * r);
                    if (cap && double(Gn) * double(En) > capProduct) {
                        En = gMin > 0 ? toU32(capProduct / double(gMin)) : En;
                        s.status = 0;
                    }
                    quantizeAway();
                } else {
                    En = E0r;
                    Gn = toU16(double(G0r) * r);
                    if (B0 > kOver) {
                        // The rest of the reduction moves from gain to time: G0r = 150, gMin =
                        // 100, r = 0.5 and E0r = 20000 give gain 100 and time 20000 * 0.5 * 150 /
                        // 100 = 15000.
                        if (Gn < gMin && gMin > 0) {
                            Gn = gMin;
                            En = toU32(double(E0r) * r * double(G0r) / double(gMin));
                        }
                        if (over >= 2 && double(Gn) * double(En) > capProduct) {
                            // The longest time with reduced gain comes first. If that gain would
                            // be under its minimum, time is shortened instead: gMax = 1000, gMin =
                            // 100, tMaxRaw = 100000 and f = 0.05 give gain 100 and 50000 us, the
                            // same product as the cap.
                            if (double(gMax) * f < double(gMin) && gMin > 0) {
                                Gn = gMin;
                                En = toU32(double(tMaxRaw) * f * double(gMax) / double(gMin));
                            } else {
                                En = tMaxRaw;
                                Gn = toU16(double(gMax) * f);
                            }
                            s.status = 0;
                        }
                    }
                    quantizeAway();
                }
                break;
            }
        } else if (s.status == 2) {
            const int32_t B0 = s.refBri[0], B1 = s.refBri[1];
            const int64_t E0r = s.refTime[0], E1r = s.refTime[1];
            const int64_t G0r = s.refGain[0], G1r = s.refGain[1];
            const int64_t ti = interpolate(B0, E0r, B1, E1r, true);
            const int64_t gi = interpolate(B0, G0r, B1, G1r, false);
            switch (pol) {
            case 0:
                En = ti;
                break;
            case 2:
                Gn = gi;
                break;
            case 3:
                // If the dark reference already has full gain, the target lies in the range where
                // time is raised, so time is interpolated; otherwise gain is.
                if (G0r == gMax) {
                    Gn = G0r;
                    En = ti;
                } else {
                    Gn = gi;
                    En = tMin;
                }
                break;
            default:
                if (E0r == tMax) {
                    En = E0r;
                    Gn = gi;
                } else {
                    En = quantize(ti);
                    Gn = gMin;
                    if (antiFlicker) {
                        // The new time must fall strictly inside the bracket, or the same frame
                        // would be tried again. With q = 10000 and references at 20000 and 50000,
                        // an interpolated 23000 rounds to 20000 and is moved to 30000.
                        if (E1r - E0r > q) {
                            if (En == E0r)
                                En = E0r + q;
                            else if (En == E1r)
                                En = E1r - q;
                        } else {
                            // No step lies between the references. Taking the darker time lets
                            // status 2 in run switch to the gain search on the next frame.
                            En = E0r;
                        }
                    }
                }
                break;
            }
        } else if (s.status == 3) {
            // The time stays at the chosen flicker step, and gain alone is scaled in proportion,
            // by a factor of ten at most.
            En = quantize(s.refTime[2]);
            const double ratio = std::min(double(target) / double(std::max(s.refBri[2], 1)), 10.0);
            Gn = toU16(ratio * double(s.refGain[2]));
        } else if (s.status == 4) {
            Gn = interpolate(s.refBri[2], s.refGain[2], s.refBri[3], s.refGain[3], false);
            En = quantize(s.refTime[2]);
        }
        if (pol != 2)
            En = quantize(En);
        En = std::max<int64_t>(En, 0);
        Gn = std::clamp<int64_t>(Gn, 0, UINT16_MAX);
    }

    // Computes and applies the step (machine steps 10 and 11).
    int32_t computeAndApply(int32_t b)
    {
        int64_t En, Gn;
        // Statuses 3 and 4 exist only for policy 1, so its rules are used there.
        compute(s.status >= 3 ? 1 : policy, En, Gn);
        if (once) {
            // In a single run, repeating the same settings would give the same picture, so the run
            // ends as failed instead of going on without end.
            const bool same = policy == 0 ? En == E : policy == 2 ? Gn == G : (En == E && Gn == G);
            if (same) {
                PHARNOX_TRACE("%s: once exit without stable, step is too big and result is the same as the last one, "
                              "nBri = %d, threshold = %d",
                              "AeMachineStep", b, int(s.threshold));
                s.status = 0;
                return -1;
            }
        }
        if (timeAdjusted())
            E = En;
        if (gainAdjusted())
            G = Gn;
        // An over-exposed frame takes its correction in full: damping would leave it bright for
        // more frames.
        if (b > kOver) {
            clampTime();
            clampGain();
            store();
            return 0;
        }
        // Damping is in thousandths of the old value to keep: 0 applies the whole step and 1000
        // none of it. From 10000 to 20000 us with 250, the result is 20000 * 0.75 + 10000 * 0.25 =
        // 17500.
        const double td = std::min<uint32_t>(p.ExpoTimeDamp, 1000) / 1000.0;
        const double gd = std::min<uint32_t>(p.ExpoGainDamp, 1000) / 1000.0;
        if (timeAdjusted())
            E = int64_t(toU32(double(E) * (1 - td) + double(E0) * td));
        if (gainAdjusted())
            G = int64_t(toU16(double(G) * (1 - gd) + double(G0) * gd));
        finish();
        return 0;
    }

    int32_t restartFrom(int32_t b, int32_t pol)
    {
        PHARNOX_TRACE("%s: condition change from %d, nBri = %d", "AeMachineStep", int(s.status), b);
        // When restart changes nothing, there is nothing to store; the next frame begins a new
        // search from status 0.
        if (!restart(b, pol))
            return 0;
        finish();
        return 0;
    }

    // Back from the looser threshold of a converged continuous run.
    void restoreThreshold(bool overExposed)
    {
        // AutoExposure swaps in AeThldTrigger once a continuous run is stable. With AeThreshold 5,
        // trigger 10 and target 120, a reading of 129 still counts as stable; 130 does not, and
        // the search goes back to 5.
        if (s.threshold == p.AeThreshold)
            return;
        if (overExposed)
            PHARNOX_TRACE("%s: over exposure, threshold, old = %d, new = %d", "AeMachineStep", int(s.threshold),
                          int(p.AeThreshold));
        else
            PHARNOX_TRACE("%s: threshold, old = %d, new = %d", "AeMachineStep", int(s.threshold), int(p.AeThreshold));
        s.threshold = p.AeThreshold;
    }

    bool atLimit(bool dark) const
    {
        switch (policy) {
        case 0:
            return dark ? E == tMax : E == tMin;
        case 2:
            return dark ? G == gMax : G == gMin;
        default:
            return dark ? (E == tMax && G == gMax) : (E == tMin && G == gMin);
        }
    }

    // Runs one controller step: 1 means stable, -1 that a single run gave up, -2 that the frame
    // was taken with other settings, and 0 everything else, whether or not settings changed. The
    // caller must hold aeMutex, as it reads and writes the shared parameters and state.
    int32_t run(int32_t b, const AeFrame& frame);
};

template <typename T> int32_t AeStep<T>::run(int32_t b, const AeFrame& frame)
{
    static constexpr char kTag[] = "AeMachineStep";
    const bool continuous = p.AeEnable == 1;
    // A frame is only evidence about the settings it was taken with. If the camera's model gives a
    // step count, every n-th mismatching frame is accepted anyway, so the loop goes on when the
    // reported values do not match exactly.
    bool current = frame.expoTime == E && frame.gain == G;
    const uint32_t n = pipe->model ? pipe->model->priv.aeStep : 0;
    if (!current && n != 0) {
        ++s.skip;
        current = s.skip % n == 0;
    }

    if (b > kOver) {
        PHARNOX_TRACE("%s: over exposure, nBri = %d, aeStatus = %d, autoexpo = %d", kTag, b, int(s.status),
                      int(p.AeEnable));
        if (continuous)
            restoreThreshold(true);
        if (once && current && E == tMin && G == gMin) {
            PHARNOX_TRACE("%s: once exit without stable, over exposure, nBri = %d, threshold = %d", kTag, b,
                          int(s.threshold));
            s.status = 0;
            return -1;
        }
        // Runs before the check for a current frame, so that over-exposure is cut even on a frame
        // from older settings. With two references in hand, the condition check in the status code
        // handles it instead.
        if (p.Overexposure == 0 && (s.status == 0 || (s.status == 1 && s.refBri[0] > kOver))) {
            if (timeAdjusted())
                E = tMin;
            if (gainAdjusted())
                G = gMin;
            finish();
            return 0;
        }
    }
    if (!current)
        return -2;

    // Range repair.
    bool repaired = false;
    if (antiFlicker && policy != 2) {
        const int64_t qe = quantize(E);
        // Up to 9 us off the flicker step is accepted as rounding by the camera; a larger gap is
        // snapped to the step and the search starts again.
        if (std::abs(E - qe) > 9) {
            E = qe;
            repaired = true;
        }
    }
    if (!repaired && timeAdjusted() && (E < tMin || E > tMax)) {
        E = std::clamp(E, tMin, tMax);
        repaired = true;
    }
    if (!repaired && gainAdjusted() && (G < gMin || G > gMax)) {
        G = std::clamp(G, gMin, gMax);
        repaired = true;
    }
    // The repaired settings need a frame of their own before any brightness can be judged against
    // them.
    if (repaired) {
        clampTime();
        s.status = 0;
        store();
        return 0;
    }

    // The search compares and divides by brightness, so a black frame counts as 1.
    b = std::max(b, 1);
    if (std::abs(b - target) < int32_t(s.threshold)) {
        s.status = 0;
        if (once)
            PHARNOX_TRACE("%s: stable now, once finish, nBri = %d, threshold = %d", kTag, b, int(s.threshold));
        else
            PHARNOX_TRACE("%s: stable now, nBri = %d, threshold = %d", kTag, b, int(s.threshold));
        return 1;
    }
    if (continuous)
        restoreThreshold(false);
    PHARNOX_TRACE("%s: nBri = %d, aeStatus = %d, aeRefBri = %d, %d, %d, %d", kTag, b, int(s.status), s.refBri[0],
                  s.refBri[1], s.refBri[2], s.refBri[3]);
    PHARNOX_TRACE("%s: nBri = %d, aeStatus = %d, aeRefTime = %d, %d, %d, %d", kTag, b, int(s.status), s.refTime[0],
                  s.refTime[1], s.refTime[2], s.refTime[3]);
    PHARNOX_TRACE("%s: nBri = %d, aeStatus = %d, aeRefGain = %d, %d, %d, %d", kTag, b, int(s.status), s.refGain[0],
                  s.refGain[1], s.refGain[2], s.refGain[3]);

    // A single run stops when the needed direction has no room left: too dark with everything at
    // maximum, or too bright with everything at minimum.
    if (once && atLimit(b < target)) {
        if (b < target)
            PHARNOX_TRACE("%s: once exit without stable, too dark, nBri = %d, threshold = %d", kTag, b,
                          int(s.threshold));
        else
            PHARNOX_TRACE("%s: once exit without stable, too bright, nBri = %d, threshold = %d", kTag, b,
                          int(s.threshold));
        s.status = 0;
        return -1;
    }

    const int32_t T0 = target;
    switch (s.status) {
    case 0:
        // Brings time and gain into the policy's preferred split at about the same exposure before
        // the first reference is taken, because the later steps assume that split.
        if (foldPolicy1()) {
            doFoldPolicy1();
            finish();
            return 0;
        }
        if (foldPolicy3()) {
            doFoldPolicy3();
            if (antiFlicker)
                E = quantize(tMin);
            finish();
            return 0;
        }
        setRef(0, b, false);
        s.status = 1;
        return computeAndApply(b);
    case 1:
        if (conditionChanged(b))
            return restartFrom(b, policy);
        if (b < T0) {
            // Crossing the target with different settings gives a bracket. Reference 0 is the dark
            // side and 1 the bright one, so the old bright reading moves to 1 before the new dark
            // one overwrites 0.
            if (s.refBri[0] > T0 && differsFromRef(0)) {
                copyRef(1, 0);
                s.status = 2;
                s.lastBri = b;
            }
            setRef(0, b, false);
        } else if (s.refBri[0] < T0 && b <= kOver && differsFromRef(0)) {
            // The old reference was dark and this frame is bright, so it becomes the bright side.
            // A reading above kOver is not used for a bracket here.
            setRef(1, b, false);
            s.status = 2;
            s.lastBri = b;
        } else {
            setRef(0, b, false);
        }
        return computeAndApply(b);
    case 2:
        if (conditionChanged(b))
            return restartFrom(b, policy);
        setRef(b < T0 ? 0 : 1, b, false);
        s.lastBri = b;
        // The target lies between two neighbouring flicker steps, which time alone cannot reach.
        // The time is fixed at the darker step and the search starts again with gain from its
        // minimum, using references 2 and 3 so the first pair is left intact.
        if (antiFlicker && policy == 1 && s.refTime[1] - s.refTime[0] == q && E == s.refTime[0]) {
            const int32_t t0 = s.refTime[0];
            s.status = 3;
            s.refBri[2] = b;
            s.refTime[2] = t0;
            s.refGain[2] = toI32(gMin);
        }
        return computeAndApply(b);
    case 3:
        if (policy != 1)
            return 0;
        if (conditionChanged(b))
            return restartFrom(b, 1);
        if (b < T0) {
            // The same bracketing as in status 1, now with reference 2 as the dark side and 3 as
            // the bright one. Both time and gain are stored, since compute reads the fixed time
            // from reference 2.
            if (s.refBri[2] > T0 && (E != s.refTime[2] || G != s.refGain[2])) {
                copyRef(3, 2);
                s.status = 4;
                s.lastBri = b;
            }
            setRef(2, b, true);
        } else if (s.refBri[2] < T0) {
            if (E == s.refTime[2] && G == s.refGain[2]) {
                setRef(2, b, true);
            } else {
                setRef(3, b, true);
                s.status = 4;
                s.lastBri = b;
            }
        } else {
            setRef(2, b, true);
        }
        return computeAndApply(b);
    case 4:
        if (policy != 1)
            return 0;
        if (conditionChanged(b))
            return restartFrom(b, 1);
        setRef(b < T0 ? 2 : 3, b, true);
        s.lastBri = b;
        return computeAndApply(b);
    default:
        s.status = 0;
        return 0;
    }
}

template <typename T> int32_t measure(PlPipe<T>* pipe, const T* data, const PlRect* region, const AeFrame& frame)
{
    uint8_t percent = 0;  // both set under aeMutex on application threads
    PlRect rc;
    {
        std::lock_guard<std::mutex> guard(pipe->aeMutex);
        percent = pipe->param.AePercent;
        rc = pipe->AeRectPx;
    }
    // 0 and values from 100 up mean the plain average.
    const bool peak = percent >= 1 && percent <= 99;
    if (pipe->caps.brightnessFromCamera)
        return peak ? frame.peak : frame.average;

    int32_t width = pipe->width, height = pipe->height;
    const PlRect full = rc;
    if (region) {
        // With a region, the data holds only that part of the picture, so the measuring rectangle
        // must lie inside it. It is then shifted to the region's own origin: left 300 in a region
        // starting at 200 becomes 100.
        if (rc.left < region->left || rc.right > region->right || rc.top < region->top ||
            rc.bottom > region->bottom) {
            PHARNOX_TRACE("%s: bad roi, ae = [%d, %d, %d, %d], roi = [%d, %d, %d, %d]", "AutoExposure", rc.left, rc.top,
                          rc.right, rc.bottom, region->left, region->top, region->right, region->bottom);
            return -1;
        }
        rc = {rc.left - region->left, rc.top - region->top, rc.right - region->left, rc.bottom - region->top};
        width = region->right - region->left;
        height = region->bottom - region->top;
    }
    const uint8_t f = pipe->format;
    const bool raw = f < kPixelFormatCount && FormatIsRaw[f] != 0;
    const uint64_t flags = pipe->modelFlags();
    if (peak && raw) {
        if constexpr (sizeof(T) == 1)
            return PeakAverageIntensityByte(percent, width, height, rc, data, pipe->aeHistogram.data());
        else
            return PeakAverageIntensityUshort(percent, width, height, rc, pipe->bitdepth, data,
                                              pipe->aeHistogram.data());
    }
    if ((flags & (kModelIspWb | kModelIspAe1 | kModelIspAe2)) != 0) {
        const uint8_t depth = pipe->model->priv.ispLutDepth != 0 ? pipe->model->priv.ispLutDepth
                                                                  : pipe->model->priv.maxBitDepth;
        return GetAverageIntensityIsp(width, height, rc, depth, data, f);
    }
    if (raw) {
        if constexpr (sizeof(T) == 1)
            return AvgIntensityByte(width, height, rc, data);
        else
            return AvgIntensityUshort(width, height, rc, pipe->bitdepth, data);
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    if (f == kFormatVuyy || f == kFormatUyvy)
        return AvgIntensityYuv(pipe->width, pipe->height, full, bytes, pipe->YuvLuma.data(), f);
    if (f == kFormatGmcy8 || f == kFormatGmcy12)
        return AvgIntensityGmcy(pipe->width, pipe->height, full, bytes);
    // RGB888, and YUV411 and YUV444, whose luma the measure cannot read: no AE.
    return -1;
}

}  // namespace

template <typename T> uint32_t QuantizeExpoTime(const PlPipe<T>* pipe, const PlCallbacks& cb, uint32_t t)
{
    if (!pipe || pipe->param.HZ50 > 1)
        return cb.realExpoTime(t);
    const uint64_t limit = pipe->ae.expoMax;
    uint64_t quantized;
    if (pipe->param.HZ50 == 1) {
        // Rounds to the nearest multiple of 10000 us, at least one: 24999 gives 20000 and 25000
        // gives 30000. If the multiple exceeds the camera's limit, one step less is taken.
        uint64_t n = t / 10000 + (t % 10000 >= 5000 ? 1 : 0);
        if (n == 0)
            n = 1;
        else if (n * 10000 > limit)
            --n;
        quantized = n * 10000;
    } else {
        // The step is 25000 / 3 us, so the arithmetic is done in thirds to avoid drift: 20000 us
        // gives n = 2 and 16666 us, not twice a rounded step plus an error that grows with n.
        const uint64_t t3 = uint64_t(t) * 3;
        uint64_t n = t3 / 25000 + (t3 % 25000 >= 12500 ? 1 : 0);
        if (n == 0)
            n = 1;
        else if (n * 25000 / 3 > limit)
            --n;
        quantized = n * 25000 / 3;
    }
    // No whole step fits under the camera's limit.
    if (quantized == 0)
        return cb.realExpoTime(t);
    const uint32_t q = quantized > UINT32_MAX ? UINT32_MAX : uint32_t(quantized);
    // A request for 1 us is how AeStep asks for the step length itself, so it is returned without
    // the camera's rounding.
    return t == 1 ? q : cb.realExpoTime(q);
}

uint32_t PermilleOf(uint16_t value, uint32_t permille)
{
    const uint64_t v = (uint64_t(value) * permille + 500) / 1000;
    return v > UINT32_MAX ? 0 : uint32_t(v);
}

int32_t AvgIntensityByte(int32_t width, int32_t height, const PlRect& in, const uint8_t* data)
{
    PlRect rc = in;
    if (!clipRect(width, height, rc))
        return badRect("AvgIntensityByte", width, height, rc);
    const uint64_t mean = sumRect(width, rc, data) / areaOf(rc);
    PHARNOX_TRACE("%s: %u", "AvgIntensityByte", unsigned(mean));
    return mean > 255 ? 255 : int32_t(mean);
}

int32_t AvgIntensityUshort(int32_t width, int32_t height, const PlRect& in, int32_t depth, const uint16_t* data)
{
    PlRect rc = in;
    if (!clipRect(width, height, rc))
        return badRect("AvgIntensityUshort", width, height, rc);
    const uint64_t mean = sumRect(width, rc, data) / areaOf(rc);
    PHARNOX_TRACE("%s: %lld", "AvgIntensityUshort", (long long)mean);
    return scaleTo8(mean, depth);
}

int32_t PeakAverageIntensityByte(int32_t percent, int32_t width, int32_t height, const PlRect& rc, const uint8_t* data,
                                 uint32_t* histogram)
{
    return peakAverage("PeakAverageIntensityByte", percent, width, height, rc, 8, data, histogram);
}

int32_t PeakAverageIntensityUshort(int32_t percent, int32_t width, int32_t height, const PlRect& rc, int32_t depth,
                                   const uint16_t* data, uint32_t* histogram)
{
    return peakAverage("PeakAverageIntensityUshort", percent, width, height, rc, depth, data, histogram);
}

int32_t AvgIntensityYuv(int32_t width, int32_t height, const PlRect& in, const uint8_t* data, const int32_t* luma,
                        uint8_t format)
{
    PlRect rc = in;
    if (!clipRect(width, height, rc))
        return -1;
    const std::size_t pitch = std::size_t(width) * 2;
    int64_t sum = 0;
    for (int32_t y = rc.top; y < rc.bottom; ++y) {
        const uint8_t* row = data + std::size_t(y) * pitch;
        // Both layouts use two bytes per pixel but place luma differently. With left = 4, pixel 7
        // reads byte 8 + 4 + 2 + 1 = 15 in this layout; in the other one luma is the odd byte, 2 *
        // 7 + 1.
        if (format == kFormatVuyy) {
            // V, U, Y0, Y1 per pixel pair, pairs from the rectangle's left edge.
            for (int32_t x = rc.left; x < rc.right; ++x)
                sum += luma[row[2 * std::size_t(rc.left) + 4 * std::size_t((x - rc.left) / 2) + 2 + ((x - rc.left) & 1)]];
        } else {
            for (int32_t x = rc.left; x < rc.right; ++x)
                sum += luma[row[2 * std::size_t(x) + 1]];
        }
    }
    const int64_t mean = sum / int64_t(areaOf(rc));
    PHARNOX_TRACE("%s: %llu", "AvgIntensityYuv", (unsigned long long)mean);
    return int32_t(std::clamp<int64_t>(mean, 0, 255));
}

int32_t AvgIntensityGmcy(int32_t width, int32_t height, const PlRect& in, const uint8_t* data)
{
    PlRect rc = in;
    if (!clipRect(width, height, rc))
        return -1;
    // Scaling the sum before dividing keeps the fraction: a sum of 7 over 2 pixels gives 10 / 2 =
    // 5, while dividing first would give 4.
    const uint64_t mean = ((sumRect(width, rc, data) * 3) >> 1) / areaOf(rc);
    PHARNOX_TRACE("%s: %u", "AvgIntensityGmcy", unsigned(std::min<uint64_t>(mean, UINT32_MAX)));
    return mean > 255 ? 255 : int32_t(mean);
}

template <typename T>
int32_t GetAverageIntensityIsp(int32_t width, int32_t height, const PlRect& in, int32_t ispDepth, const T* data,
                               uint8_t format)
{
    PlRect rc = in;
    if (!clipRect(width, height, rc))
        return badRect("GetAverageIntensityIsp", width, height, rc);
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    // The sums come from the statistics stored with the frame, so the buffer must reach past that
    // offset. The rectangle supplies only the pixel count, and must match the area that was
    // summed.
    const IspStat s = IspStat::read(bytes + IspStatOffset<T>(width, height, format));
    const double x = 0.299 * double(s.ae[0]) + 0.587 * double(s.ae[1]) + 0.114 * double(s.ae[2]);
    // Camera sums are outside input: clamped before the integer conversion.
    const double whole = !(x > 0) ? 0.0 : std::min(x, 9.0e18);
    uint64_t mean = uint64_t(whole) / areaOf(rc);
    if (ispDepth >= 9)
        mean >>= std::min(ispDepth - 8, 63);
    PHARNOX_TRACE("%s: %lld, rgb = %lld, %lld, %lld", "GetAverageIntensityIsp", (long long)mean, (long long)s.ae[0],
                  (long long)s.ae[1], (long long)s.ae[2]);
    return mean > 255 ? 255 : int32_t(mean);
}

template <typename T> int32_t AeMachineStep(PlPipe<T>* pipe, int32_t b, const AeFrame& frame)
{
    AeStep<T> step(pipe);
    return step.run(b, frame);
}

template <typename T> int32_t AutoExposure(PlPipe<T>* pipe, const T* data, const PlRect* region, const AeFrame& frame)
{
    // Must run before the lock below: measure takes aeMutex itself, and locking a std::mutex twice
    // on one thread is undefined. A negative brightness means it could not be measured, and the
    // settings stay as they are.
    const int32_t b = measure(pipe, data, region, frame);
    if (b < 0)
        return 0;
    std::lock_guard<std::mutex> guard(pipe->aeMutex);
    PlAeParam& p = pipe->param;
    // Switched off by another thread while the frame was measured.
    if (p.AeEnable == 0)
        return 0;
    const int32_t d = AeMachineStep(pipe, b, frame);
    // A single run switches itself off when it ends, whether stable or failed, so the next frame
    // finds exposure control idle.
    if (p.AeEnable == 2) {
        if (d == 1 || d == -1) {
            p.AeEnable = 0;
            return d == 1 ? kAeStable : kAeOnceFailed;
        }
        return 0;
    }
    if (d == 1) {
        // Once stable, a continuous run uses the trigger threshold, so that it is not restarted by
        // every small change in brightness.
        if (pipe->ae.threshold != p.AeThldTrigger) {
            PHARNOX_TRACE("%s: conv, old = %d, new = %d", "AutoExposure", int(pipe->ae.threshold),
                          int(p.AeThldTrigger));
            pipe->ae.threshold = p.AeThldTrigger;
        }
        return kAeStable;
    }
    return 0;
}

template <typename T>
int32_t PL_AutoExposure(PlPipe<T>* pipe, const T* data, const PlRect* region, const AeFrame& frame)
{
    static constexpr char kTag[] = "PL_AutoExposure";
    const bool calibrating = pipe->calib.anyCapturing();
    // The switch and the state change under aeMutex on application threads.
    uint32_t enabled = 0;
    int32_t statusBefore = 0;
    {
        std::lock_guard<std::mutex> guard(pipe->aeMutex);
        enabled = pipe->param.AeEnable;
        statusBefore = pipe->ae.status;
    }
    if (enabled == 0 || calibrating) {
        PHARNOX_TRACE("%s: idle, %u, %hu", kTag, frame.expoTime, frame.gain);
        return 0;
    }
    const int32_t result = AutoExposure(pipe, data, region, frame);
    bool changed = false;
    uint32_t oldTime = 0, newTime = 0;
    uint16_t oldGain = 0, newGain = 0;
    {
        std::lock_guard<std::mutex> guard(pipe->aeMutex);
        AeState& s = pipe->ae;
        oldTime = s.appliedTime;
        oldGain = s.appliedGain;
        newTime = pipe->param.ExpoTime;
        newGain = pipe->param.AeGain;
        // Compared with what was last sent, not with the values before this step, so a change made
        // elsewhere is sent too. Clearing skip starts the count of mismatching frames again for
        // the new settings.
        changed = newTime != oldTime || newGain != oldGain;
        if (changed) {
            s.appliedTime = newTime;
            s.appliedGain = newGain;
            s.skip = 0;
        } else if (statusBefore != 0 && s.status == 0) {
            // The search ended without new settings, so no delayed frames have to be waited out.
            // With n = 4, skip becomes 3 and the next mismatching frame makes it 4, which run
            // accepts at once.
            const uint32_t n = pipe->model ? pipe->model->priv.aeStep : 0;
            s.skip = n != 0 ? n - 1 : 0;
        }
    }
    // The callbacks run after aeMutex is released, so they may lock it themselves. New settings
    // are announced before the event that reports the result.
    if (changed) {
        PHARNOX_TRACE("%s: call, new = %u, %hu, old = %u, %hu", kTag, newTime, newGain, oldTime, oldGain);
        pipe->callbacks.exposure(newGain);
    }
    if (result != 0)
        pipe->callbacks.event(uint32_t(result));
    return result;
}

// The templates are defined in this source file, so other sources can link only to the sample
// types instantiated here. A template added for use elsewhere needs its own line in the macro.
#define PHARNOX_AE_INSTANTIATE(T)                                                                                  \
    template uint32_t QuantizeExpoTime<T>(const PlPipe<T>*, const PlCallbacks&, uint32_t);                         \
    template int32_t GetAverageIntensityIsp<T>(int32_t, int32_t, const PlRect&, int32_t, const T*, uint8_t);       \
    template int32_t AeMachineStep<T>(PlPipe<T>*, int32_t, const AeFrame&);                                        \
    template int32_t AutoExposure<T>(PlPipe<T>*, const T*, const PlRect*, const AeFrame&);                         \
    template int32_t PL_AutoExposure<T>(PlPipe<T>*, const T*, const PlRect*, const AeFrame&);

PHARNOX_AE_INSTANTIATE(uint8_t)
PHARNOX_AE_INSTANTIATE(uint16_t)

}  // namespace pharnox
