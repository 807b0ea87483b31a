// Checks of several regions of interest read at once: one row or column
// merged into one rectangle, and the frame grabbers' grid of spans.
#include "camera/roi_grid.h"

#include "sdk/log.h"

namespace pharnox {

namespace {

// One axis of CalcRoiN: lo/hi select left/right or top/bottom.
HRESULT mergeAxis(int32_t& outLo, int32_t& outHi, const CamRect* r, uint32_t n, int32_t CamRect::*lo,
                  int32_t CamRect::*hi, uint32_t posStep, uint32_t sizeStep)
{
    // With n = 1 this stays true, so a lone rectangle is copied as it is, without the step checks
    // below.
    bool shared = true;
    for (uint32_t i = 1; i < n && shared; ++i)
        shared = r[i].*lo == r[0].*lo && r[i].*hi == r[0].*hi;
    if (shared) {
        outLo = r[0].*lo;
        outHi = r[0].*hi;
        return S_OK;
    }
    // A step of 0 means no constraint; as 1 it passes every remainder test and keeps the modulo
    // from dividing by zero.
    const uint32_t ps = posStep == 0 ? 1 : posStep;
    const uint32_t ss = sizeStep == 0 ? 1 : sizeStep;
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t a = r[i].*lo;
        const int32_t b = r[i].*hi;
        if (uint32_t(a) % ps != 0 || uint32_t(b) % ps != 0 || uint32_t(b - a) % ss != 0) {
            PHARNOX_TRACE("%s: divide, %u, %u", "CalcRoiN", posStep, sizeStep);
            return E_INVALIDARG;
        }
        for (uint32_t j = 0; j < i; ++j) {
            // Strict comparisons let neighbours touch: 0..100 and 100..200 pass, while 0..100 and
            // 99..200 fail.
            if (r[j].*hi > a && r[j].*lo < b) {
                PHARNOX_TRACE("%s: overlap", "CalcRoiN");
                return E_INVALIDARG;
            }
        }
        // Only the high edge moves, and gaps are not counted: 0..100 and 200..300 added to a
        // caller's 0..0 give 0..200.
        outHi += b - a;
    }
    return S_OK;
}

}  // namespace

HRESULT CalcRoiN(CamRect* out, const CamRect* r, uint32_t n, uint32_t xStep, uint32_t yStep, uint32_t widthStep,
                 uint32_t heightStep)
{
    if (n == 0)
        return S_OK;
    if (out == nullptr || r == nullptr)
        return E_POINTER;
    // Work on a copy: it carries the caller's starting edges into the sums, and a failure on the
    // second axis leaves the caller's rectangle untouched.
    CamRect merged = *out;
    HRESULT hr = mergeAxis(merged.left, merged.right, r, n, &CamRect::left, &CamRect::right, xStep, widthStep);
    if (hr >= 0)
        hr = mergeAxis(merged.top, merged.bottom, r, n, &CamRect::top, &CamRect::bottom, yStep, heightStep);
    if (hr < 0)
        return hr;
    *out = merged;
    PHARNOX_TRACE("%s: ok, real = [%d, %d, %d, %d]", "CalcRoiN", out->left, out->top, out->right, out->bottom);
    return S_OK;
}

HRESULT GenTLRoiN(const CamRect* r, uint32_t n, std::vector<CamSpan>& cols, std::vector<CamSpan>& rows)
{
    static constexpr char kTag[] = "GenTLRoiN";
    cols.clear();
    rows.clear();
    if (n == 0)
        return S_OK;
    if (r == nullptr)
        return E_POINTER;
    cols.push_back({uint32_t(r[0].left), uint32_t(r[0].right)});
    // One equal edge is enough to count as the first row here; a rectangle whose other edge
    // differs is still refused, by the divisibility test or by the row check in the last loop.
    for (uint32_t j = 1; j < n && (r[j].top == r[0].top || r[j].bottom == r[0].bottom); ++j)
        cols.push_back({uint32_t(r[j].left), uint32_t(r[j].right)});
    const uint32_t c = uint32_t(cols.size());
    // c is at least 1, as r[0] is always pushed. Rows is still empty here, so only cols needs
    // clearing.
    if (n % c != 0) {
        cols.clear();
        return E_INVALIDARG;
    }
    for (uint32_t i = 0; i < n; i += c)
        rows.push_back({uint32_t(r[i].top), uint32_t(r[i].bottom)});
    // With n = 6 and c = 3, i = 4 is compared with r[1] for its column and r[3] for its row.
    for (uint32_t i = 0; i < n; ++i) {
        const CamRect& first = r[i % c];     // same column, first row
        const CamRect& rowHead = r[i - i % c];  // same row, first column
        if (i >= c && (r[i].left != first.left || r[i].right != first.right)) {
            PHARNOX_TRACE("%s: row mismatch", kTag);
            cols.clear();
            rows.clear();
            return E_INVALIDARG;
        }
        if (i % c != 0 && (r[i].top != rowHead.top || r[i].bottom != rowHead.bottom)) {
            PHARNOX_TRACE("%s: col mismatch", kTag);
            cols.clear();
            rows.clear();
            return E_INVALIDARG;
        }
    }
    PHARNOX_TRACE("%s: ok, row = %u, col = %u", kTag, uint32_t(cols.size()), uint32_t(rows.size()));
    return S_OK;
}

}  // namespace pharnox
