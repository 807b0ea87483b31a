// The preset blob: a camera's table of user presets as one stored byte
// string (format signature, the camera's preset name, the 520-byte records,
// CRC-32), packed in the current layout and read in it or in one of the
// fourteen older layouts with shorter records, which are converted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "params/preset.h"

namespace pharnox {

// Load results.
inline constexpr int kPgtLoaded = 0;
inline constexpr int kPgtNoBlob = -1;
inline constexpr int kPgtBadBlob = -5;       // size, signature or CRC
inline constexpr int kPgtForeignModel = -6;
inline constexpr int kPgtOtherUsbPort = -7;  // same model on another USB port kind
inline constexpr int kPgtOtherWbMode = -8;   // the table of the other white-balance mode

// The blob's preset-name field: 64 UTF-16 code units.
inline constexpr size_t kPgtNameUnits = 64;
inline constexpr size_t kPgtHeaderBytes = 16 + 2 * kPgtNameUnits;

// The current layout of records with the camera's preset name (at most 63
// code units are kept). Empty when memory cannot be had; the table must
// not be empty (an empty table is stored as the empty blob).
std::vector<uint8_t> PgtPack(const std::vector<PresetRecord>& records, std::u16string_view presetName);

// Reads a blob of any known layout. On success (kPgtLoaded) table holds its
// records; on any other result table is left as it was.
int PgtParse(const uint8_t* blob, size_t size, std::u16string_view presetName, std::vector<PresetRecord>& table);

// 0 equal names; kPgtOtherWbMode equal once a trailing "@WBRGB" is removed
// from each; kPgtOtherUsbPort equal once, in addition, a trailing
// "(USB2.0)" and then "(USB3.0)" are removed; kPgtForeignModel otherwise.
int PgtMatchModel(std::u16string_view blobName, std::u16string_view presetName);

// The table gets n records; added ones are zero-filled.
void ResizePresets(std::vector<PresetRecord>& table, size_t n);

}  // namespace pharnox
