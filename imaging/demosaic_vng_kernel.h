// The per-pixel VNG kernel, shared by the generic build of the method and
// its AVX2 build (demosaic_vng_avx2.cpp). Everything here has internal
// linkage, so each file that includes it gets its own copy compiled for its
// own instruction set, and no copy can replace another at link time.
#pragma once

#include <algorithm>
#include <cstdint>

// The quotients below are exact (see divTrunc) and never trap, so the
// float conversions may be vectorised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-trapping-math")
#endif

namespace pharnox {

// The two missing colours of n same-kind pixels of a row piece (see vngRun
// below); the AVX2 build, to be called only when the processor has AVX2:
// 32-bit lanes for any samples, 16-bit lanes for samples of at most 8 bits
// (every term of the method then stays below 2^11).
namespace vng_avx2 {
void runGreen(const int32_t* const* rowsS, const int32_t* const* rowsO, int n, int max, int32_t* a, int32_t* b);
void runNonGreen(const int32_t* const* rowsS, const int32_t* const* rowsO, int n, int max, int32_t* a, int32_t* b);
void runGreen(const int16_t* const* rowsS, const int16_t* const* rowsO, int n, int max, int16_t* a, int16_t* b);
void runNonGreen(const int16_t* const* rowsS, const int16_t* const* rowsO, int n, int max, int16_t* a, int16_t* b);
}  // namespace vng_avx2

namespace {

// The kernel below is written once over its value type V: int, one pixel at
// a time, or a vector of lanes (demosaic_vng_avx2.cpp), which declares the
// same helpers for its type before it includes this header.
inline int vmin(int a, int b)
{
    return a < b ? a : b;
}
inline int vmax(int a, int b)
{
    return a > b ? a : b;
}
// x where the condition holds, else 0.
inline int keepIf(bool c, int x)
{
    return c ? x : 0;
}
// x in every lane.
inline int splat(int, int x)
{
    return x;
}
inline int loadLanes(const int32_t* p, int)
{
    return *p;
}
inline void storeLanes(int32_t* p, int v)
{
    *p = v;
}

template <typename V> inline V absDiff(V a, V b)
{
    return vmax(a, b) - vmin(a, b);
}

// Half-weight gradient term: each one is halved and rounded down on its own.
template <typename V> inline V halfDiff(V a, V b)
{
    return absDiff(a, b) >> 1;
}

// trunc(d / n) for n = 1..8 in single precision, which vectorises: |d| stays
// below 8 x 65535 < 2^19, so the rounding error of the quotient (at most
// 2^-5) is smaller than the distance 1/n from a non-integral quotient to the
// next integer, and integral quotients are exact.
inline int divTrunc(int d, int n)
{
    return int(float(d) / float(n));
}

template <typename V> inline V clampSample(V v, int max)
{
    return vmax(vmin(v, splat(V{}, max)), V{});
}

// The eight gradients and the three estimates per direction, in the order
// N, E, W, S, NE, SE, NW, SW.
template <typename V> struct Directions {
    V g[8];
    V own[8];
    V a[8];  // first missing colour: green at a non-green site, the horizontal colour at a green site
    V b[8];  // second missing colour: the other non-green colour, or the vertical colour
};

// Selects the directions whose gradient is at most Min + floor(Max / 2) and
// returns the two missing colours: own sample plus the averaged difference,
// divided once and rounded toward zero, then clamped.
template <typename V>
[[gnu::always_inline]] inline void combine(const Directions<V>& d, V centre, int max, V& outA, V& outB)
{
    V lo = d.g[0], hi = d.g[0];
    for (int i = 1; i < 8; ++i) {
        lo = vmin(lo, d.g[i]);
        hi = vmax(hi, d.g[i]);
    }
    const V threshold = lo + (hi >> 1);
    const V one = V{} + 1;
    V n{}, sumOwn{}, sumA{}, sumB{};
    for (int i = 0; i < 8; ++i) {
        const auto take = d.g[i] <= threshold;
        n += keepIf(take, one);
        sumOwn += keepIf(take, d.own[i]);
        sumA += keepIf(take, d.a[i]);
        sumB += keepIf(take, d.b[i]);
    }
    outA = clampSample(centre + divTrunc(sumA - sumOwn, n), max);
    outB = clampSample(centre + divTrunc(sumB - sumOwn, n), max);
}

// The 5 x 5 neighbourhood of pixel i of a run of same-kind pixels (and of
// the pixels after it, one a lane), read from rows split by column parity:
// samples in the pixel's own columns (dc even) from s, the others (dc odd)
// from o. The offsets are constants once inlined.
template <typename V, typename L> struct Window {
    const L* const __restrict* s;  // five rows, s[2][i] is the pixel itself
    const L* const __restrict* o;  // five rows, o[r][i] is column x - 1, o[r][i + 1] column x + 1
    int i;
    V operator()(int dr, int dc) const
    {
        return loadLanes((dc & 1) ? o[dr + 2] + i + ((dc + 1) >> 1) : s[dr + 2] + i + (dc >> 1), V{});
    }
};

// N, E, W and S gradients are the same for both site kinds.
template <typename V, typename L>
[[gnu::always_inline]] inline void orthogonalGradients(const Window<V, L>& P, Directions<V>& d)
{
    const V c = P(0, 0);
    const V vertical = absDiff(P(-1, 0), P(1, 0));
    const V horizontal = absDiff(P(0, -1), P(0, 1));
    const V leftColumn = halfDiff(P(-1, -1), P(1, -1));
    const V rightColumn = halfDiff(P(-1, 1), P(1, 1));
    const V upperRow = halfDiff(P(-1, -1), P(-1, 1));
    const V lowerRow = halfDiff(P(1, -1), P(1, 1));
    d.g[0] = absDiff(P(-2, 0), c) + vertical + leftColumn + rightColumn + halfDiff(P(-2, -1), P(0, -1)) +
             halfDiff(P(-2, 1), P(0, 1));
    d.g[1] = absDiff(P(0, 2), c) + horizontal + upperRow + lowerRow + halfDiff(P(-1, 0), P(-1, 2)) +
             halfDiff(P(1, 0), P(1, 2));
    d.g[2] = absDiff(P(0, -2), c) + horizontal + upperRow + lowerRow + halfDiff(P(-1, -2), P(-1, 0)) +
             halfDiff(P(1, -2), P(1, 0));
    d.g[3] = absDiff(P(2, 0), c) + vertical + leftColumn + rightColumn + halfDiff(P(0, -1), P(2, -1)) +
             halfDiff(P(0, 1), P(2, 1));
}

// A red or blue site: green at the orthogonal neighbours, the other colour at
// the diagonal ones. a = green, b = the other colour.
template <typename V, typename L>
[[gnu::always_inline]] inline void nonGreenSite(const Window<V, L>& P, Directions<V>& d)
{
    const V c = P(0, 0);
    orthogonalGradients(P, d);
    d.g[4] = absDiff(P(-2, 2), c) + absDiff(P(-1, 1), P(1, -1)) + halfDiff(P(-1, 0), P(0, -1)) +
             halfDiff(P(0, 1), P(1, 0)) + halfDiff(P(-2, 1), P(-1, 0)) + halfDiff(P(-1, 2), P(0, 1));
    d.g[5] = absDiff(P(2, 2), c) + absDiff(P(-1, -1), P(1, 1)) + halfDiff(P(-1, 0), P(0, 1)) +
             halfDiff(P(0, -1), P(1, 0)) + halfDiff(P(0, 1), P(1, 2)) + halfDiff(P(1, 0), P(2, 1));
    d.g[6] = absDiff(P(-2, -2), c) + absDiff(P(-1, -1), P(1, 1)) + halfDiff(P(-1, 0), P(0, 1)) +
             halfDiff(P(0, -1), P(1, 0)) + halfDiff(P(-2, -1), P(-1, 0)) + halfDiff(P(-1, -2), P(0, -1));
    d.g[7] = absDiff(P(2, -2), c) + absDiff(P(-1, 1), P(1, -1)) + halfDiff(P(-1, 0), P(0, -1)) +
             halfDiff(P(0, 1), P(1, 0)) + halfDiff(P(2, -1), P(1, 0)) + halfDiff(P(1, -2), P(0, -1));

    d.own[0] = (c + P(-2, 0)) >> 1;
    d.a[0] = P(-1, 0);
    d.b[0] = (P(-1, -1) + P(-1, 1)) >> 1;
    d.own[1] = (c + P(0, 2)) >> 1;
    d.a[1] = P(0, 1);
    d.b[1] = (P(-1, 1) + P(1, 1)) >> 1;
    d.own[2] = (c + P(0, -2)) >> 1;
    d.a[2] = P(0, -1);
    d.b[2] = (P(-1, -1) + P(1, -1)) >> 1;
    d.own[3] = (c + P(2, 0)) >> 1;
    d.a[3] = P(1, 0);
    d.b[3] = (P(1, -1) + P(1, 1)) >> 1;
    d.own[4] = (c + P(-2, 2)) >> 1;
    d.a[4] = (P(-2, 1) + P(-1, 0) + P(-1, 2) + P(0, 1)) >> 2;
    d.b[4] = P(-1, 1);
    d.own[5] = (c + P(2, 2)) >> 1;
    d.a[5] = (P(0, 1) + P(1, 0) + P(1, 2) + P(2, 1)) >> 2;
    d.b[5] = P(1, 1);
    d.own[6] = (c + P(-2, -2)) >> 1;
    d.a[6] = (P(-2, -1) + P(-1, -2) + P(-1, 0) + P(0, -1)) >> 2;
    d.b[6] = P(-1, -1);
    d.own[7] = (c + P(2, -2)) >> 1;
    d.a[7] = (P(0, -1) + P(1, -2) + P(1, 0) + P(2, -1)) >> 2;
    d.b[7] = P(1, -1);
}

// A green site: green on the diagonals, the horizontal colour left and right,
// the vertical colour above and below. a = horizontal, b = vertical colour.
template <typename V, typename L>
[[gnu::always_inline]] inline void greenSite(const Window<V, L>& P, Directions<V>& d)
{
    const V c = P(0, 0);
    orthogonalGradients(P, d);
    d.g[4] = absDiff(P(-2, 2), c) + absDiff(P(-1, 1), P(1, -1)) + absDiff(P(-2, 1), P(0, -1)) +
             absDiff(P(-1, 2), P(1, 0));
    d.g[5] = absDiff(P(2, 2), c) + absDiff(P(-1, -1), P(1, 1)) + absDiff(P(0, -1), P(2, 1)) +
             absDiff(P(-1, 0), P(1, 2));
    d.g[6] = absDiff(P(-2, -2), c) + absDiff(P(-1, -1), P(1, 1)) + absDiff(P(-2, -1), P(0, 1)) +
             absDiff(P(-1, -2), P(1, 0));
    d.g[7] = absDiff(P(2, -2), c) + absDiff(P(-1, 1), P(1, -1)) + absDiff(P(0, 1), P(2, -1)) +
             absDiff(P(-1, 0), P(1, -2));

    d.own[0] = (c + P(-2, 0)) >> 1;
    d.a[0] = (P(-2, -1) + P(-2, 1) + P(0, -1) + P(0, 1)) >> 2;
    d.b[0] = P(-1, 0);
    d.own[1] = (c + P(0, 2)) >> 1;
    d.a[1] = P(0, 1);
    d.b[1] = (P(-1, 0) + P(-1, 2) + P(1, 0) + P(1, 2)) >> 2;
    d.own[2] = (c + P(0, -2)) >> 1;
    d.a[2] = P(0, -1);
    d.b[2] = (P(-1, -2) + P(-1, 0) + P(1, -2) + P(1, 0)) >> 2;
    d.own[3] = (c + P(2, 0)) >> 1;
    d.a[3] = (P(0, -1) + P(0, 1) + P(2, -1) + P(2, 1)) >> 2;
    d.b[3] = P(1, 0);
    d.own[4] = P(-1, 1);
    d.a[4] = (P(-2, 1) + P(0, 1)) >> 1;
    d.b[4] = (P(-1, 0) + P(-1, 2)) >> 1;
    d.own[5] = P(1, 1);
    d.a[5] = (P(0, 1) + P(2, 1)) >> 1;
    d.b[5] = (P(1, 0) + P(1, 2)) >> 1;
    d.own[6] = P(-1, -1);
    d.a[6] = (P(-2, -1) + P(0, -1)) >> 1;
    d.b[6] = (P(-1, -2) + P(-1, 0)) >> 1;
    d.own[7] = P(1, -1);
    d.a[7] = (P(0, -1) + P(2, -1)) >> 1;
    d.b[7] = (P(1, -2) + P(1, 0)) >> 1;
}


// Pixels handled per parity in one pass over a row piece; the split rows live
// on the stack, so the method needs no memory of its own.
constexpr int kRun = 128;
// Room behind a run for the lanes of the last vector step, which reads and
// writes past the run's pixels (those lanes' results are not used).
constexpr int kRunSlack = 16;

// The two missing colours of n same-kind pixels, into a[] and b[]: at a
// non-green site green and the other colour, at a green site the horizontal
// and the vertical colour. Written as one straight loop so that it
// vectorises; V is int (L = int32_t) or a vector of L lanes.
template <bool kGreen, typename V, typename L>
void vngRun(const L* const* rowsS, const L* const* rowsO, int n, int max, L* __restrict a, L* __restrict b)
{
    constexpr int kLanes = int(sizeof(V) / sizeof(L));
    const L* __restrict s[5] = {rowsS[0], rowsS[1], rowsS[2], rowsS[3], rowsS[4]};
    const L* __restrict o[5] = {rowsO[0], rowsO[1], rowsO[2], rowsO[3], rowsO[4]};
    for (int i = 0; i < n; i += kLanes) {
        const Window<V, L> P{s, o, i};
        Directions<V> d;
        if constexpr (kGreen)
            greenSite(P, d);
        else
            nonGreenSite(P, d);
        V outA, outB;
        combine(d, P(0, 0), max, outA, outB);
        storeLanes(a + i, outA);
        storeLanes(b + i, outB);
    }
}

}  // namespace
}  // namespace pharnox
