// The script pieces of the boards with a Sony sensor behind their FPGA
// (VESDORM, PELVANM): the sensor's window rows and the window they
// describe, its line-length rows, list A, and device-data lists whose
// rows belong to the sensor's register documentation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "sim/usb/write_script.h"

namespace pharnox::sim::sony {

// How the sensor frames a window: horizontal start and end offsets, the
// vertical start's shift and offset, the rows the readout covers, the mode
// word, the output and valid rows beyond the height, the mask of the
// vertical start's high part.
struct Scheme {
    uint32_t hStart, hEnd, vShift, vOffset, rows;
    uint8_t mode;
    uint32_t outputRows, validRows;
    uint8_t vHighMask;
};

// A window the sensor's rows describe.
struct Window {
    uint32_t x = 0, y = 0, w = 0, h = 0;
};

// Reads a sensor register as the board holds it.
using SensorReader = std::function<uint8_t(uint16_t reg)>;

// Whether the sensor's window rows describe one window of scheme within a
// readout of width x height (the window then in out); validHigh: the
// valid rows' high part as it is being written (-1: as the sensor holds
// it).
bool windowOf(const Scheme& s, const SensorReader& sensor, uint32_t width, uint32_t height, int validHigh,
              Window& out);

// The 17 sensor rows of a window, each checked alone; the last one checks
// with oneWindow (given the valid rows' high part being written) that
// together they describe one window of the mode.
std::vector<ScriptStep> windowRows(std::function<bool(uint8_t validHigh)> oneWindow, uint8_t modeWord);

// Steps of a device-data list: the quoted head rows, n - head - tail rows
// of any sensor write, the quoted tail rows.
std::vector<ScriptStep> deviceList(std::vector<ScriptStep> head, size_t n, std::vector<ScriptStep> tail);

std::vector<ScriptStep> concat(std::initializer_list<std::vector<ScriptStep>> parts);

// List A: the sensor's interface set-up.
std::vector<ScriptStep> listA();

// The line length's three register pairs inside the hold; fits takes the
// last high byte and checks the whole.
std::vector<ScriptStep> lineLengthRows(std::function<bool(uint32_t)> fits);

}  // namespace pharnox::sim::sony
