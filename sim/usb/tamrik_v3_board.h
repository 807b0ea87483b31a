// The interface board of a simulated TAMRIK V3 camera: it decodes the sensor
// write port into the sensor's register banks and, each time the host starts
// frames (a non-zero frame count while the sensor runs after its start-up),
// checks that what the host programmed fits together: readout mode and
// sensor readout registers, depth, window inside the readout, line packing,
// frame length and exposure start line, and a line length the USB link can
// carry. What does not fit is recorded as a fault text for the tests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace pharnox::sim {

// Thread-compatible: the virtual camera calls it under its own lock.
class TamrikV3Board {
public:
    explicit TamrikV3Board(bool usb2) : usb2_(usb2) {}

    using BoardReader = std::function<uint16_t(uint16_t reg)>;
    // A board register write as the device applied it; board reads the
    // board's registers (after the write).
    void onWrite(uint16_t reg, uint16_t value, const BoardReader& board);

    uint8_t sensorRegister(uint8_t bank, uint8_t reg) const;
    const std::vector<std::string>& faults() const { return faults_; }
    // Starts the checks ran at (each fault of one start is listed once).
    uint32_t checkedStarts() const { return checkedStarts_; }
    // The exposure the programming gives, microseconds: (frame length - start
    // line) lines of line length / 48 us.
    uint64_t exposureUs(const BoardReader& board) const;
    // The analogue gain the sensor's gain code gives, percent (100 = 1x).
    uint32_t gainPercent() const;
    // How bright the programmed exposure and gain draw the scene, 256 = as
    // at the reference (10 ms at 1x); 256 while no exposure is programmed.
    uint32_t exposureScale(const BoardReader& board) const;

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
    void fault(std::string text);

    const bool usb2_;
    std::map<uint16_t, uint8_t> sensor_;   // (bank << 8) | register
    bool initialised_ = false;             // the sensor saw its reset
    uint32_t checkedStarts_ = 0;
    std::vector<std::string> faults_;
};

}  // namespace pharnox::sim
