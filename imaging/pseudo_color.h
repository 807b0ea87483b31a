// Pseudo colour: the colours of an RGB output image replaced by false colours
// read from a table indexed by each pixel's grey value. The table is a linear
// gradient between two chosen colours or one of the 26 built-in maps.
//
// CalcPseudoLut runs on the thread of whoever changed a setting and never
// touches published tables: it builds a new set and swaps it in, so a frame
// that took the previous set finishes with a complete one. ApplyOutput reads
// the set on the frame driver's thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/table_slot.h"

namespace pharnox {

// The settings (PlParam fields) the builder reads.
struct PseudoParams {
    int8_t PseudoEnable = 0;  // -1 gradient, 1..26 map number, anything else off
    uint32_t PseudoStart = 0;  // 0x00BBGGRR, bit 31 set once the colour was set
    uint32_t PseudoEnd = 0;
};

// One complete set of tables, never changed once published.
struct PseudoTables {
    // Red, green and blue by 8-bit grey value.
    std::array<std::array<uint8_t, 256>, 3> PseudoLut8{};
    // Red, green and blue by 16-bit grey value, 65,536 entries each, of which
    // entries16 (2^bitdepth) are filled and the rest 0. Empty in the 8-bit build.
    std::array<std::vector<uint16_t>, 3> PseudoLut16;
    uint32_t entries16 = 0;
};

// The pipeline's pseudo-colour tables. Thread-safe: one builder, any readers.
struct PseudoContext {
    TableSlot<PseudoTables> tables;

    // Null while no valid map is set (PseudoLutValid clear).
    std::shared_ptr<const PseudoTables> current() const { return tables.load(); }
    bool PseudoLutValid() const { return current() != nullptr; }
};

// T is the build's sample type. comp: samples per output pixel (no table for
// 1); bitdepth: the 16-bit build's sample depth. Publishes a new set, or
// clears PseudoLutValid for settings that describe no map.
template <typename T> void CalcPseudoLut(PseudoContext& ctx, const PseudoParams& params, int comp, int bitdepth);

// Gradient from start to end (red, green, blue in 0..1): 768 bytes, red
// entries 0..255, then green, then blue.
void CalcPseudoGradient(const double start[3], const double end[3], uint8_t* out);

// A map's n control points interpolated in single precision: 768 bytes as above.
void InterpColorMap(const float* red, const float* green, const float* blue, int n, uint8_t* out);
// 16-bit member: 3 x count entries, scaled to 0..scale.
void InterpColorMap(const float* red, const float* green, const float* blue, int n, int count, int scale,
                    uint16_t* out);

// Grey input: each pixel's blue sample (sample 0 under colorBgr, else 2)
// indexes the tables. The tables cover every value of T. A fourth sample is kept.
template <typename T>
void applyPseudoGrey(int width, int height, T* image, int comp, const T* red, const T* green, const T* blue,
                     bool colorBgr);

// Colour input: the index is the luminance (wr[R] + wg[G]) + wb[B],
// truncated and limited to largestIndex (255 for 8-bit samples). The weight
// tables cover every value of T.
template <typename T>
void applyPseudoColor(int width, int height, T* image, int comp, const T* red, const T* green, const T* blue,
                      const double* wr, const double* wg, const double* wb, uint32_t largestIndex, bool colorBgr);

}  // namespace pharnox
