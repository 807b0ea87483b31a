// The interface board of a simulated TAMRIK V5 camera. It takes bulk
// records and device pauses like single writes, decodes the sensor write
// port, and sends frames only once the host's start-up has marked it ready
// (0xEE00 = 1). At each frame start it checks the host's programming: the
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
    void onWrite(uint16_t reg, uint16_t value, const BoardReader& board) override;
    bool sendsFrames(const BoardReader& board, bool runRegisterSet) const override;
    uint64_t exposureUs(const BoardReader& board) const override;
    void frameSettings(SceneSettings& s, const BoardReader& board) const override;

private:
    // The resolution whose readout rows the sensor holds, or -1.
    int readoutOf(bool highDepth) const;
    void check(const BoardReader& board);

    bool startedUp_ = false;  // the sensor saw the start-up values
    bool ready_ = false;      // the host marked the last start-up's end (0xEE00 = 1)
};

}  // namespace pharnox::sim
