// The interface board of a simulated TAMRIK V3 camera: it decodes the sensor
// write port into the sensor's register banks and holds every write of the
// host against the model's sequences (start-up, readout, window, frame
// count, mode change) and the rules of the values it computes (exposure,
// gain, black level, line length, window, packing). Each time the host
// starts frames (a non-zero frame count while the sensor runs after its
// start-up) it also checks that what was programmed fits together: readout
// mode and sensor readout registers, depth, window inside the readout, line
// packing, frame length and exposure start line, and a line length the USB
// link can carry. What does not fit is recorded as a fault text for the
// tests.
#pragma once

#include <cstdint>

#include "sim/usb/sim_board.h"

namespace pharnox::sim {

// Thread-compatible: the virtual camera calls it under its own lock.
class TamrikV3Board : public SensorPortBoard {
public:
    // colour: the colour camera, whose sequences differ in a few points
    // from the mono one's.
    TamrikV3Board(bool colour, bool usb2);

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
    // The model's operations (tamrik_v3_scripts.cpp).
    void buildScripts();
    uint16_t resolution() const { return reg(0x2000); }
    bool highDepth() const { return reg(0x0200) != 0; }
    // Whether the sensor reads only the window's rows, from its own window
    // registers: at resolution 0, always on the mono camera, in 8-bit mode
    // on the colour one (whose board cuts the rows in high bit depth, the
    // sensor then reading the whole frame whatever its window registers
    // still hold).
    bool sensorWindows(uint16_t readout, bool high) const { return readout == 0 && (!colour_ || !high); }
    bool lineLengthFits(uint16_t value) const;
    bool exposureFits(uint16_t frameLengthLow) const;

    const bool colour_;
    const bool usb2_;
    bool initialised_ = false;             // the sensor saw its reset
    // The window height the host last programmed at resolution 0: the base
    // of the frame length there.
    uint32_t frameHeight_ = 3728;
};

}  // namespace pharnox::sim
