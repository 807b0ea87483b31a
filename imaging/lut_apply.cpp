// LUT application stages and the cached table objects of the LUT primitive.
#include "imaging/lut_apply.h"

#include <cstddef>
#include <vector>

#include "imaging/ipp/lut.h"
#include "imaging/lut_rows.h"
#include "imaging/pixel_format.h"
#include "imaging/tone_curve.h"

namespace pharnox {

namespace {

// The vector look-ups serve 8-bit images; 16-bit tables (65,536 entries)
// stay with the plain loops.
template <typename T>
bool applyLutVector(const T* const tables[3], int channels, int width, int rows, T* image, std::size_t pitch)
{
    // Decided at compile time, so the 16-bit build never compiles the call to the 8-bit routine.
    // On false the callers run their own loop over the same rows, so a false return must leave the
    // image untouched, or samples would be mapped twice.
    if constexpr (sizeof(T) != 1)
        return false;
    else
        return applyLutRows8(tables, channels, width, rows, image, pitch);
}

// The pitch counts bytes, so it is added to a byte pointer; added to a 16-bit sample pointer it
// would reach twice as far.
template <typename T> T* rowAt(T* image, std::size_t pitch, int y)
{
    return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(image) + pitch * std::size_t(y));
}

// Calls f with a pointer to the first sample of each pixel. Every row start is computed from the
// pitch instead of running on from the previous row, which skips any padding.
template <typename T, int kChannels, typename F> void forEachPixel(T* image, int width, int rows, F f)
{
    const std::size_t pitch = imageRowPitch(width, kChannels, sizeof(T));
    for (int y = 0; y < rows; ++y) {
        T* p = rowAt(image, pitch, y);
        for (int x = 0; x < width; ++x, p += kChannels)
            f(p);
    }
}

// Turns the run-time channel count into a compile-time stride. Any count other than 4 is walked as
// 3, so a one-channel image must not come here.
template <typename T, typename F> void forEachColorPixel(T* image, int width, int rows, int channels, F f)
{
    if (channels == 4)
        forEachPixel<T, 4>(image, width, rows, f);
    else
        forEachPixel<T, 3>(image, width, rows, f);
}

// Overloading on the sample type lets applyCached remain one template for both builds. Four
// channels is the fall-through case; the callers pass only 1, 3 or 4.
ipp::Status applySpec(uint8_t* image, int step, ipp::Size roi, int channels, const ipp::LutSpec* spec)
{
    return channels == 1 ? ipp::lutApplyC1IR(image, step, roi, spec)
           : channels == 3 ? ipp::lutApplyC3IR(image, step, roi, spec)
                           : ipp::lutApplyC4IR(image, step, roi, spec);
}
ipp::Status applySpec(uint16_t* image, int step, ipp::Size roi, int channels, const ipp::LutSpec* spec)
{
    return channels == 1 ? ipp::lutApplyC1IR(image, step, roi, spec)
           : channels == 3 ? ipp::lutApplyC3IR(image, step, roi, spec)
                           : ipp::lutApplyC4IR(image, step, roi, spec);
}

// The cache lookup common to every wrapper: rebuild the slot's table object
// when its key no longer matches, then apply it in place.
template <typename T>
bool applyCached(IppLutSlot& slot, LutStageKind kind, uint32_t generation, const T* const tables[3], int channels,
                 uint8_t bitdepth, int width, int rows, T* image, int step)
{
    // The empty test comes first because the other tests read through the slot. The table's
    // address and contents are not compared, so a changed table is noticed only if its generation
    // changes too. The kind separates the grey and colour level stages, which share slots and a
    // generation.
    if (!slot || slot->generation != generation || slot->width != width || slot->height != rows ||
        slot->kind != kind)
        slot = MakeLutSpec(tables, channels, bitdepth, generation, width, rows, kind);
    // A failed build leaves the slot empty, so the next call tries again while this one sends the
    // caller to the plain loop.
    if (!slot)
        return false;
    // The primitive's status is not examined: a rejected apply still counts as done.
    (void)applySpec(image, step, ipp::Size{width, rows}, channels,
                    reinterpret_cast<const ipp::LutSpec*>(slot->buffer.data()));
    return true;
}

// Common path of the band stages. Each band uses its own entry of the slot array, so workers on
// different bands can replace their table objects without a lock; two threads must not pass the
// same slot index at once.
template <typename T>
bool applyBand(LutContext<T>& ctx, std::array<IppLutSlot, kMaxBands>& slots, int slot, LutStageKind kind,
               uint32_t generation, const T* const tables[3], int width, int rows, T* band)
{
    const int channels = ctx.comp;
    if (slot < 0 || slot >= kMaxBands || (channels != 3 && channels != 4))
        return false;
    // The same row pitch as in the plain loops, so both paths address the same samples of the
    // band.
    const int step = int(imageRowPitch(width, channels, sizeof(T)));
    return applyCached(slots[slot], kind, generation, tables, channels, ctx.bitdepth, width, rows, band, step);
}

}  // namespace

template <typename T> void ApplyGrayLut(const T* table, int width, int rows, T* image, int channels)
{
    // One-channel images may take the vector path. Colour images do not, since it would map each
    // sample by itself, whereas here sample 0's result has to go to all three.
    if (channels == 1) {
        const std::size_t pitch = imageRowPitch(width, 1, sizeof(T));
        const T* const tables[3] = {table, table, table};
        if (applyLutVector(tables, 1, width, rows, image, pitch))
            return;
        for (int y = 0; y < rows; ++y) {
            T* p = rowAt(image, pitch, y);
            for (int x = 0; x < width; ++x)
                p[x] = table[p[x]];
        }
        return;
    }
    // The table is read with the old sample 0 before any of the three samples is written.
    forEachColorPixel(image, width, rows, channels, [table](T* p) { p[0] = p[1] = p[2] = table[p[0]]; });
}

template <typename T>
void ApplyChannelLut(const T* first, const T* second, const T* third, int width, int rows, T* image, int channels,
                     bool colorBgr)
{
    // The tables arrive in level-entry order and are put into sample order here, so the vector
    // path and the loop below both index them by position in the pixel.
    const T* t0 = colorBgr ? third : first;
    const T* t2 = colorBgr ? first : third;
    const T* const tables[3] = {t0, second, t2};
    const int walked = channels == 4 ? 4 : 3;  // as forEachColorPixel walks them
    if (applyLutVector(tables, walked, width, rows, image, imageRowPitch(width, walked, sizeof(T))))
        return;
    forEachColorPixel(image, width, rows, channels, [=](T* p) {
        p[0] = t0[p[0]];
        p[1] = second[p[1]];
        p[2] = t2[p[2]];
    });
}

template <typename T> void ApplyCurve(const T* table, int width, int rows, T* image, int channels)
{
    ApplyChannelLut(table, table, table, width, rows, image, channels, false);
}

// Raw rows have no padding, so the vector path gets the bare row size as its pitch and the plain
// loop can treat the frame as one run of width x height samples.
template <typename T> void ApplyRawLut(const T* table, int width, int height, T* raw)
{
    const std::size_t n = std::size_t(width) * std::size_t(height);
    const T* const tables[3] = {table, table, table};
    if (applyLutVector(tables, 1, width, height, raw, std::size_t(width) * sizeof(T)))
        return;
    for (std::size_t i = 0; i < n; ++i)
        raw[i] = table[raw[i]];
}

// Builds a new table object in three steps: ask for the size, allocate, then initialise from
// temporary level and value arrays. Those arrays may go at return because the object keeps its own
// copy of the mapping.
template <typename T>
IppLutSlot MakeLutSpec(const T* const tables[3], int channels, uint8_t bitdepth, uint32_t generation, int width,
                       int height, LutStageKind kind)
{
    // Levels 0, 1, ..., max + 1: every value up to max falls into an interval
    // of its own, so the top value is mapped like all others.
    const int max = sizeof(T) == 1 ? 255 : int(0xFFFFu >> (16 - bitdepth));
    // At 12 bits max is 4095 and n is 4097, so the levels run from 0 to 4096 and the last interval
    // holds just 4095. A sample of 4096 or more keeps its value.
    const int n = max + 2;
    const ipp::DataType type = sizeof(T) == 1 ? ipp::kDataType8u : ipp::kDataType16u;
    const ipp::Size roi{width, height};
    const int nLevels[4] = {n, n, n, n};

    // Starting from 0 makes the size test below enough to catch a refused query.
    int size = 0;
    ipp::lutGetSize(ipp::kLutNearest, type, channels, roi, nLevels, &size);
    if (size <= 0)
        return {};
    IppLutSlot spec = std::make_shared<IppLutSpec>();
    if (!spec->buffer.allocate(std::size_t(size)))
        return {};

    // One level array for every channel, one value array per colour channel.
    std::vector<int32_t> arrays(std::size_t(n) * 4);
    // The array is four runs of n entries: the levels first, then the values of channels 0, 1 and
    // 2.
    int32_t* level = arrays.data();
    const int32_t* values[4];
    for (int i = 0; i < n; ++i)
        level[i] = i;
    // All three tables are read even for one channel, so every pointer has to be valid; one-table
    // callers repeat theirs.
    for (int c = 0; c < 3; ++c) {
        int32_t* v = level + std::size_t(n) * std::size_t(c + 1);
        // The entry at max + 1 only closes the last interval. It must not be read from the table,
        // which at full depth ends at max: an 8-bit table has no entry 256.
        for (int i = 0; i < n; ++i)
            v[i] = i <= max ? int32_t(tables[c][i]) : i;
        values[c] = v;
    }
    values[3] = level;  // a fourth channel maps onto itself
    const int32_t* levelPtrs[4] = {level, level, level, level};
    ipp::lutInit(ipp::kLutNearest, type, channels, roi, values, levelPtrs, nLevels,
                 reinterpret_cast<ipp::LutSpec*>(spec->buffer.data()));
    // The key is stored with the object so that applyCached can compare it on the next call.
    spec->generation = generation;
    spec->width = width;
    spec->height = height;
    spec->kind = kind;
    return spec;
}

// The raw frame is handled whole, as one channel, with a single slot of its own instead of one per
// band. Two calls on the same context must therefore not overlap.
template <typename T>
bool ApplyRawLutIpp(LutContext<T>& ctx, const T* rawLut, uint32_t generation, int width, int height, T* raw)
{
    if (!rawLut)
        return false;
    const T* const tables[3] = {rawLut, rawLut, rawLut};
    return applyCached(ctx.RawLutSpec, LutStageKind::kRaw, generation, tables, 1, ctx.bitdepth, width, height, raw,
                       int(std::size_t(width) * sizeof(T)));
}

// Table and generation are taken from the same set t, so the cached object cannot be keyed by the
// counter of another set. The other band stages do likewise.
template <typename T>
bool ApplyLutIpp(LutContext<T>& ctx, const LutTables<T>& t, int width, int rows, T* band, int slot)
{
    const T* lut = t.ToneLut.data();
    const T* const tables[3] = {lut, lut, lut};
    return applyBand(ctx, ctx.LutSpecs, slot, LutStageKind::kTone, t.LutGeneration, tables, width, rows, band);
}

// Maps each colour sample through the grey table by itself, so it equals ApplyGrayLut only where
// samples 0, 1 and 2 are already equal.
template <typename T>
bool ApplyGrayLevelIpp(LutContext<T>& ctx, const LutTables<T>& t, int width, int rows, T* band, int slot)
{
    const T* lut = t.GrayLevelLut.data();
    const T* const tables[3] = {lut, lut, lut};
    return applyBand(ctx, ctx.LevelSpecs, slot, LutStageKind::kGrayLevel, t.LevelGeneration, tables, width, rows,
                     band);
}

template <typename T>
bool ApplyLevelIpp(LutContext<T>& ctx, const LutTables<T>& t, int width, int rows, T* band, int slot)
{
    // By sample position, as the plain loop places them: under ColorBGR the
    // first table (level entry 2) belongs to sample 2.
    const bool bgr = ctx.ColorBGR != 0;
    const T* const tables[3] = {t.ChannelLevelLuts[bgr ? 2 : 0].data(), t.ChannelLevelLuts[1].data(),
                                t.ChannelLevelLuts[bgr ? 0 : 2].data()};
    return applyBand(ctx, ctx.LevelSpecs, slot, LutStageKind::kColorLevel, t.LevelGeneration, tables, width, rows,
                     band);
}

template <typename T>
bool ApplyCurveIpp(LutContext<T>& ctx, const LutTables<T>& t, const LutParams& params, int width, int rows, T* band,
                   int slot)
{
    const T* curve = GetToneCurve(ctx, t, params);
    // Having no curve counts as done; returning false would make the caller run the plain loop
    // without a table.
    if (!curve)
        return true;
    const T* const tables[3] = {curve, curve, curve};
    return applyBand(ctx, ctx.CurveSpecs, slot, LutStageKind::kCurve, t.CurveGeneration, tables, width, rows, band);
}

// The template bodies are visible only in this source file, so each function used elsewhere needs
// its instantiation here for both sample types. A new stage has to be added to this list or its
// callers will not link.
#define PHARNOX_LUT_APPLY(T)                                                                                       \
    template void ApplyGrayLut<T>(const T*, int, int, T*, int);                                                    \
    template void ApplyChannelLut<T>(const T*, const T*, const T*, int, int, T*, int, bool);                       \
    template void ApplyCurve<T>(const T*, int, int, T*, int);                                                      \
    template void ApplyRawLut<T>(const T*, int, int, T*);                                                          \
    template bool ApplyRawLutIpp<T>(LutContext<T>&, const T*, uint32_t, int, int, T*);                             \
    template bool ApplyLutIpp<T>(LutContext<T>&, const LutTables<T>&, int, int, T*, int);                          \
    template bool ApplyGrayLevelIpp<T>(LutContext<T>&, const LutTables<T>&, int, int, T*, int);                    \
    template bool ApplyLevelIpp<T>(LutContext<T>&, const LutTables<T>&, int, int, T*, int);                        \
    template bool ApplyCurveIpp<T>(LutContext<T>&, const LutTables<T>&, const LutParams&, int, int, T*, int);      \
    template IppLutSlot MakeLutSpec<T>(const T* const[3], int, uint8_t, uint32_t, int, int, LutStageKind);
PHARNOX_LUT_APPLY(uint8_t)
PHARNOX_LUT_APPLY(uint16_t)
#undef PHARNOX_LUT_APPLY

}  // namespace pharnox
