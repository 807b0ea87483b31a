// The factory records of the simulated cameras: the clean one every camera
// carries, and the defect record a simulated TAMRIK V3 can carry with the
// defective pixels its sensor then shows: per resolution a few single hot
// pixels (automatic neighbours and listed neighbours), a row run and a
// column run, placed over the scene's grey ramp where a repair restores the
// ramp's level.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/usb/scene.h"

namespace pharnox::sim {

// One defect as the record stores it: a pixel (kinds 0..4) with listed
// neighbours in p1, p2 (column offsets, little-endian bytes) and p3 (row
// offsets), or a run (kind 6 a row: x..y of row p1; kind 7 a column: x..y of
// column p1).
struct StoredDefect {
    uint16_t x, y, p1, p2;
    uint32_t p3;
    uint8_t kind;
};

// The resolutions of the TAMRIK V3, in the model's order.
inline constexpr uint32_t kTamrikV3Resolutions = 4;

// The defects of a width x height resolution (none for another size).
std::vector<StoredDefect> tamrikV3Defects(uint32_t width, uint32_t height);

// The whole record: u32 length L, '2', u32 body length, bzip2 body with one
// list per resolution (body version '3': every defect as a 13-byte entry;
// '4': pixels as 13-byte entries, runs as 7-byte entries), then the serial
// number at L.
std::vector<uint8_t> tamrikV3DefectRecord(char bodyVersion, const std::string& serial);

// A factory record without defects, as a camera with a clean sensor carries
// it: one empty list for each of the model's `lists` resolutions (body
// version '2'), then the serial number.
std::vector<uint8_t> cleanDefectRecord(uint16_t lists, const std::string& serial);

// Sets every defective pixel of the frame's resolution to full scale.
void renderDefects(const SceneSettings& s, std::span<uint8_t> image);

}  // namespace pharnox::sim
