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
// Both check every device-data list for its size and rows, and keep the
// temperature reading when the host latches it with writes of 0.
#pragma once

#include <cstdint>

#include "sim/usb/sim_board.h"

namespace pharnox::sim {

// Thread-compatible: the virtual camera calls it under its own lock.
class VesdormBoard : public SimBoard {
public:
    explicit VesdormBoard(bool fourth) : fourth_(fourth) {}

    void onWrite(uint16_t reg, uint16_t value, const BoardReader& board) override;
    void onSensorWrite(uint16_t reg, uint16_t value, const BoardReader& board) override;
    void onRequest(uint8_t request, uint16_t value, const BoardReader& board) override;
    void onList(uint8_t request, const uint8_t* data, uint32_t length, const BoardReader& board) override;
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

    const bool fourth_;
    uint8_t sensor_[0x1000] = {};
    bool streaming_ = false;      // first generation: between start and stop
    bool depthNext_ = false;      // the next depth write is the start-up's
    uint16_t startupDepth_ = 0;
    bool startedUp_ = false;      // fourth generation: a hardware reset was seen
    bool sensorReset_ = false;    // the sensor saw its reset (0x3000 = 0x13)
};

}  // namespace pharnox::sim
