// The interface board of a simulated TAMRIK V3 camera: it decodes the sensor
// write port into the sensor's register banks and, each time the host starts
// frames (a non-zero frame count while the sensor runs after its start-up),
// checks that what the host programmed fits together: readout mode and
// sensor readout registers, depth, window inside the readout, line packing,
// frame length and exposure start line, and a line length the USB link can
// carry. What does not fit is recorded as a fault text for the tests.
#pragma once

#include <cstdint>

#include "sim/usb/sim_board.h"

namespace pharnox::sim {

// Thread-compatible: the virtual camera calls it under its own lock.
class TamrikV3Board : public SensorPortBoard {
public:
    explicit TamrikV3Board(bool usb2) : usb2_(usb2) {}

    void onWrite(uint16_t reg, uint16_t value, const BoardReader& board) override;
    // The exposure the programming gives, microseconds: (frame length - start
    // line) lines of line length / 48 us.
    uint64_t exposureUs(const BoardReader& board) const override;
    void frameSettings(SceneSettings& s, const BoardReader& board) const override;

    // Where the programmed window lies in the readout of the programmed
    // mode: the readout's size and the window's offset in pixels. A window
    // the checks refuse (unknown mode, start before the margins) is placed
    // at the readout's corner.
    struct Placement {
        uint32_t readoutWidth, readoutHeight, left, top;
    };
    Placement placement(const BoardReader& board) const;

private:
    void check(const BoardReader& board);

    const bool usb2_;
    bool initialised_ = false;             // the sensor saw its reset
};

}  // namespace pharnox::sim
