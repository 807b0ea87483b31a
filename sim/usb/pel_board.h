// The FPGA boards of the simulated PEL cameras (PELVANM first and fourth
// generation, PELMIRM V4 and V5, PELSOTM).
//
// Run model: the run register (0x0A00 on the first generation, else 0x0100)
// at 0xFFFF runs freely; at 0 the board is armed by 0xEC00 and each trigger
// pulse (0xEC0A 0, 1, 0) with source 0xEC01 = 5 or the mixed flag, or an
// external edge the test injects, releases the burst count (0xEC03 and its
// high word; one frame from power-on until the host writes one); disarming
// (0xEC00 = 0) ends what was released and not yet sent. While 0xEC69 is 1
// the FPGA counts two per frame: count c gives (c + 1) / 2 frames. The first
// generation's stream flows between the legacy start and stop requests; the
// pause request gates the others. The buffer-reset pulse 0xB200 drops
// released frames not yet sent; 0x25 resets. Frames flow only once 0xEE00
// is 1.
//
// Every write of the host is held against the model's sequences (start-ups
// with their device-data lists and mode tables, windows, transfer plans,
// bandwidth, trigger modes, software triggers, mode changes, still switch,
// stop, sequencer, cooler, heater, fan, I/O lines) and the rules of the
// values the model computes (exposure timing, gain codes, black level, line
// length, window, transfer plan). At each frame start after the host
// changed anything, the board also checks the transfer plan against the
// window and depth, the sensor's window against the FPGA's, and records
// writes of exposure and gain outside the sensor's hold. The temperature
// register latches a reading the test sets.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "sim/usb/sim_board.h"

namespace pharnox::sim {

enum class PelVariant { PelvanmV1, PelvanmV4, PelmirmV4, PelmirmV5, PelsotmV4 };

// Thread-compatible: the virtual camera calls it under its own lock.
class PelBoard : public SensorPortBoard {
public:
    PelBoard(PelVariant variant, bool usb2);

    void onWrite(uint16_t reg, uint16_t value, const BoardReader& board) override;
    void onSensorWrite(uint16_t reg, uint16_t value, const BoardReader& board) override;
    void onRequest(uint8_t request, uint16_t value, const BoardReader& board) override;
    bool sendsFrames(const BoardReader& board, bool runRegisterSet) const override;
    void onFrameSent(const BoardReader& board) override;
    void onExternalEdge(const BoardReader& board) override;
    bool takeReleased() override;
    void onHostOpen() override { windowSet_ = false; }
    uint64_t exposureUs(const BoardReader& board) const override;
    void frameSettings(SceneSettings& s, const BoardReader& board) const override;
    bool latches(uint16_t reg) const override;
    std::vector<std::pair<uint16_t, uint16_t>> powerOnRegisters() const override;

private:
    bool firstGen() const { return variant_ == PelVariant::PelvanmV1; }
    bool pelvanm() const { return variant_ == PelVariant::PelvanmV1 || variant_ == PelVariant::PelvanmV4; }
    bool pelmirm() const { return variant_ == PelVariant::PelmirmV4 || variant_ == PelVariant::PelmirmV5; }
    uint16_t mixedRegister() const;
    uint16_t burstHighRegister() const;
    // Releases the burst the counter holds.
    void release(const BoardReader& board);
    void check(const BoardReader& board);
    void checkTransfer(const BoardReader& board, uint32_t w, uint32_t h, bool high);
    void checkWindow(const BoardReader& board, uint32_t w, uint32_t h);
    uint8_t sonySensor(uint16_t reg) const;
    // The model's operations (pel_scripts.cpp).
    void buildScripts();
    void buildPelvanm(std::vector<const Script*>& ops);
    void buildPelmirm(std::vector<const Script*>& ops);
    void buildPelsotm(std::vector<const Script*>& ops);
    // Operations every PEL board takes: the trigger block's pulse and
    // burst, run control, sequencer, I/O lines, the fourth-generation
    // cooler, heater and fan.
    void addShared(std::vector<const Script*>& ops);
    bool high() const { return reg(0x0200) != 0; }
    uint16_t index() const { return reg(firstGen() ? 0x2000 : 0x0400); }
    uint16_t runRegister() const { return firstGen() ? 0x0A00 : 0x0100; }
    // The line length the host times with: the one it wrote, else the
    // model's initial one (the exposure of a start comes before its speed).
    uint16_t lineLength() const;
    // Steps that reach the sensor: the Sony sensor's own space (PELVANM),
    // the write port (the others).
    bool pelvanmExposureFits(uint16_t lineCount) const;
    bool pelmirmTimingFits(uint16_t shortFlag) const;
    bool pelsotmTimingFits(uint16_t lineCount) const;
    bool pelmirmLineLengthFits(uint16_t l) const;
    // The readout of the current resolution, and where in it the
    // programmed window starts (false: the registers describe none).
    std::array<uint32_t, 2> readoutSize() const;
    bool windowOrigin(uint32_t& x, uint32_t& y) const;
    // PELMIRM: the window's top from the sensor's start row (false: a row
    // no window starts at), and its left from the sensor's (full readouts).
    bool pelmirmTop(uint32_t& y) const;
    uint32_t pelmirmSensorLeft() const;

    const PelVariant variant_;
    const bool usb2_;
    std::map<uint16_t, uint8_t> sony_;  // the PELVANM sensor's registers
    bool ready_ = false;        // 0xEE00 = 1 since the last reset
    bool windowSet_ = false;    // the host programmed the window since it opened the device
    bool gateOpen_ = false;     // first generation: between start and stop
    bool pulseHigh_ = false;
    uint64_t pending_ = 0;      // released frames not yet sent
    bool continuous_ = false;   // a released burst of 0xFFFF frames
    bool released_ = false;     // frames released since the last take
    bool dirty_ = true;         // programming changed since the last check
};

}  // namespace pharnox::sim
