// The FPGA boards of the simulated VESDORM cameras.
//
// First generation: no run register; frames flow between the stream's
// start and stop requests (0x01 codes 3 and 0) while the sensor runs
// (0x3000 = 0). Frame and line length are the sensor's (0x30A9..0x30AB,
// 0x3084/85, 60 clocks per microsecond); the width unit, transfer plan and
// trailer follow the FPGA version; the depth is the one the start-up wrote
// (the trigger paths write the inverse word).
//
// Fourth generation: 0x25 resets the run state, the frame-count register
// runs it once the start-up marked the board ready; the transfer plan must
// fit the window and depth and the sensor's window the FPGA crop.
//
// Both hold every write of the host against the model's sequences
// (start-ups with their device-data lists, mode lists, window and transfer
// plans, triggers, mode change, stop, cooler, heater, fan) and the rules
// of the values the model computes (exposure, gain, black level, line
// length, window, transfer plan), and keep the temperature reading when
// the host latches it with writes of 0.
#pragma once

#include <cstdint>

#include "sim/usb/sim_board.h"

namespace pharnox::sim {

// Thread-compatible: the virtual camera calls it under its own lock.
class VesdormBoard : public SimBoard {
public:
    VesdormBoard(bool fourth, bool usb2);

    void onWrite(uint16_t reg, uint16_t value, const BoardReader& board) override;
    void onSensorWrite(uint16_t reg, uint16_t value, const BoardReader& board) override;
    void onRequest(uint8_t request, uint16_t value, const BoardReader& board) override;
    bool sendsFrames(const BoardReader& board, bool runRegisterSet) const override;
    uint64_t exposureUs(const BoardReader& board) const override;
    void frameSettings(SceneSettings& s, const BoardReader& board) const override;
    uint32_t trailerBytes(const BoardReader& board) const override;
    int64_t framePeriodUs(const BoardReader& board) const override;
    bool latches(uint16_t reg) const override;

private:
    uint8_t sensor(uint16_t reg) const;
    uint32_t sensorWord(uint16_t low, int bytes, uint32_t highMask = 0xFF) const;
    // Out of standby after a start-up reset it.
    bool sensorRuns() const;
    bool newTransfer(const BoardReader& board) const;
    bool highDepth(const BoardReader& board) const;
    uint32_t imageWidth(const BoardReader& board) const;
    uint32_t imageHeight(const BoardReader& board) const;
    void check(const BoardReader& board);
    void checkV1(const BoardReader& board);
    void checkV4(const BoardReader& board);
    void checkWindow(const BoardReader& board, int scheme, uint32_t w, uint32_t h);
    // The model's operations (vesdorm_scripts.cpp).
    void buildScripts();
    void buildFirstGeneration(std::vector<const Script*>& ops);
    void buildFourthGeneration(std::vector<const Script*>& ops);
    // What the scripts' rules read.
    bool fresh() const { return fourth_ || reg(0xFEFF) >= 1024; }
    bool high() const { return fourth_ ? reg(0x0200) != 0 : startupDepth_ != 0; }
    // The sensor mode as the first generation numbers it: 0 full, 1 2x2,
    // 2 and 3 the crops; 4 the fourth generation's 4K mode.
    uint32_t mode() const;
    bool lineLengthFits(uint32_t l) const;
    bool exposureFits(uint8_t frameLengthTop) const;
    bool exposureFitsV4(uint16_t frameLengthLow) const;
    // Whether the sensor's window rows describe one window of the mode
    // (its size then in the arguments); validHigh: the valid rows' high
    // part as it is being written (-1: as the sensor holds it).
    bool sensorWindow(uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h, int validHigh = -1) const;
    // Where the image lies: the mode's readout as the scene's sensor, and
    // the window in it that the sensor frames or (crop modes) the FPGA
    // cuts; the readout's corner for a window the checks refuse.
    void place(SceneSettings& s) const;

    const bool fourth_;
    const bool usb2_;
    // The window height the host last programmed (its start value before
    // any): the base of the frame length.
    uint32_t roiHeight_ = 2808;
    uint8_t sensor_[0x1000] = {};
    bool streaming_ = false;      // first generation: between start and stop
    bool depthNext_ = false;      // the next depth write is the start-up's
    uint16_t startupDepth_ = 0;
    bool startedUp_ = false;      // fourth generation: a hardware reset was seen
    bool sensorReset_ = false;    // the sensor saw its reset (0x3000 = 0x13)
};

}  // namespace pharnox::sim
