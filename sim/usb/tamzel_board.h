// The interface board of a simulated TAMZEL camera. It decodes the sensor
// write port (banks 2, 3, 4, 5, 7 and 8), holds every write of the host
// against the model's sequences (start-up, window, frame count, mode
// change) and the rules of the values the model computes (exposure, gain,
// black level, line length, window in transfer units), notes exposure,
// gain and black level writes made outside the sensor's register hold, and
// at each frame
// start checks the depth list against the board's depth, the sensor's
// window rows against the board's height, the window's width in the
// depth's transfer units and the frame length. Frames are as wide as the
// width register's units of the current depth.
#pragma once

#include <cstdint>

#include "sim/usb/sim_board.h"

namespace pharnox::sim {

// Thread-compatible: the virtual camera calls it under its own lock.
class TamzelBoard : public SensorPortBoard {
public:
    explicit TamzelBoard(bool usb2);

    void onWrite(uint16_t reg, uint16_t value, const BoardReader& board) override;
    uint64_t exposureUs(const BoardReader& board) const override;
    void frameSettings(SceneSettings& s, const BoardReader& board) const override;

private:
    void check(const BoardReader& board);
    // The model's operations (tamzel_scripts.cpp).
    void buildScripts();
    bool highDepth() const { return reg(0x0200) != 0; }
    bool exposureFits(uint16_t frameLengthLow) const;
    bool windowFits(uint16_t startUnits) const;

    const bool usb2_;
    bool startedUp_ = false;  // the sensor saw its standby write
};

}  // namespace pharnox::sim
