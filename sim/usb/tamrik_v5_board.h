// The interface board of a simulated TAMRIK V5 camera. It takes bulk
// records and device pauses like single writes, decodes the sensor write
// port, and sends frames only once the host's start-up has marked it ready
// (0xEE00 = 1). It holds every write of the host against the model's
// sequences (start-up, readout, window, frame layout, frame count, mode
// change) and the rules of the values the model computes (exposure, gain,
// black level, line length, window, frame layout and transfer size). At
// each frame start it also checks the host's programming: the
// readout mode against the sensor's readout rows and the depth, the window
// inside the readout, the frame-buffer layout and transfer size against the
// window, and the frame length against the rows and the exposure start
// line. What does not fit is recorded as a fault text.
#pragma once

#include <cstdint>

#include "sim/usb/sim_board.h"

namespace pharnox::sim {

// Thread-compatible: the virtual camera calls it under its own lock.
class TamrikV5Board : public SensorPortBoard {
public:
    // mono: the mono camera, whose start list ends with one more record.
    TamrikV5Board(bool mono, bool usb2);

    void onWrite(uint16_t reg, uint16_t value, const BoardReader& board) override;
    bool sendsFrames(const BoardReader& board, bool runRegisterSet) const override;
    uint64_t exposureUs(const BoardReader& board) const override;
    void frameSettings(SceneSettings& s, const BoardReader& board) const override;

private:
    // The resolution whose readout rows the sensor holds, or -1.
    int readoutOf(bool highDepth) const;
    void check(const BoardReader& board);
    // The model's operations (tamrik_v5_scripts.cpp).
    void buildScripts();
    bool highDepth() const { return reg(0x0200) != 0; }
    // The resolution the sensor's readout rows name (0 when none does).
    uint32_t resolution() const;
    bool lineLengthFits(uint16_t value) const;
    bool exposureFits(uint16_t frameLengthLow) const;

    const bool mono_;
    const bool usb2_;
    // The window height the host last programmed (its start value before
    // any): the base of the frame length at resolution 0.
    uint32_t windowHeight_ = 3728;
    bool startedUp_ = false;  // the sensor saw the start-up values
    bool ready_ = false;      // the host marked the last start-up's end (0xEE00 = 1)
};

}  // namespace pharnox::sim
