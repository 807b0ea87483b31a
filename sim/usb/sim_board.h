// The interface board of a simulated camera model: it sees every register
// write the device applies, checks at each frame start that what the host
// programmed fits together (recording what does not as fault texts for the
// tests), and decides what the frames it sends look like.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/usb/scene.h"
#include "sim/usb/write_script.h"

namespace pharnox::sim {

// Thread-compatible: the virtual camera calls it under its own lock.
class SimBoard {
public:
    using BoardReader = std::function<uint16_t(uint16_t reg)>;
    virtual ~SimBoard() = default;

    // The board's registers as the device holds them, for the checks of the
    // board's scripts (read under the virtual camera's lock).
    void attach(BoardReader reader) { reader_ = std::move(reader); }
    // Every action of the host, before it takes effect, held against the
    // board's operations.
    void takeAction(const HostAction& action);
    // The device refused a request: the host stops what it was sending, or
    // goes on past the refusal.
    void hostStopped() { checker_.refused(); }

    // A board register write as the device applied it; board reads the
    // board's registers (after the write).
    virtual void onWrite(uint16_t reg, uint16_t value, const BoardReader& board) = 0;
    // A write to the sensor's own register space (0x26 requests, sensor
    // records), for boards whose sensor is addressed directly.
    virtual void onSensorWrite(uint16_t, uint16_t, const BoardReader&) {}
    // A request without data that changes the run state (legacy start and
    // stop codes of request 0x01, the hardware reset 0x25).
    virtual void onRequest(uint8_t, uint16_t, const BoardReader&) {}
    // Whether frames flow beyond what the profile's run register says, and
    // the run state of boards that have no run register.
    virtual bool sendsFrames(const BoardReader&, bool runRegisterSet) const { return runRegisterSet; }

    // A sensor register written through a sensor write port (bank, register).
    virtual uint8_t sensorRegister(uint8_t, uint8_t) const { return 0; }
    // The exposure the programming gives, microseconds (0: not known).
    virtual uint64_t exposureUs(const BoardReader& board) const = 0;
    // What the board decides of the next frame: placement on the sensor,
    // brightness, size and depth where the profile's registers do not say.
    virtual void frameSettings(SceneSettings& s, const BoardReader& board) const = 0;
    // Bytes of the trailer behind each image (0: the profile's).
    virtual uint32_t trailerBytes(const BoardReader&) const { return 0; }
    // The time between frames, microseconds (negative: the profile's
    // frame-length and line-length registers say).
    virtual int64_t framePeriodUs(const BoardReader&) const { return -1; }
    // Registers whose host writes only latch a reading: the value stays
    // what the device (or the test) put there.
    virtual bool latches(uint16_t) const { return false; }
    // Board registers that power up at a value other than 0 (register,
    // value).
    virtual std::vector<std::pair<uint16_t, uint16_t>> powerOnRegisters() const { return {}; }
    // A bulk list as it arrived (request 0xDA pairs or 0x22 records),
    // before its writes are applied.
    virtual void onList(uint8_t, const uint8_t*, uint32_t, const BoardReader&) {}
    // Boards that release frames themselves (trigger bursts): a rendered
    // frame went out; an external trigger edge arrived; whether frames were
    // released since the last call (pending reads may take them now).
    virtual void onFrameSent(const BoardReader&) {}
    virtual void onExternalEdge(const BoardReader&) {}
    virtual bool takeReleased() { return false; }
    // The host opened the device: a new session of its driver begins, with
    // the driver's own initial state (the board keeps its registers).
    virtual void onHostOpen() {}

    // What the board found wrong, and the operations the host left
    // unfinished.
    std::vector<std::string> faults() const;
    // The faults, which the board then forgets (a test that provoked them
    // on purpose); the host's sequence starts afresh.
    std::vector<std::string> takeFaults();
    // Starts the checks ran at (each fault of one start is listed once).
    uint32_t checkedStarts() const { return checkedStarts_; }

protected:
    void fault(std::string text);
    // A board register as the device holds it now.
    uint16_t reg(uint16_t r) const { return reader_ ? reader_(r) : 0; }
    // What the transport sends every USB camera outside its model's own
    // programming: the stream's open, start and stop requests, a lone
    // flush, the pause, and the latch of the cooler-voltage reading.
    std::vector<const Script*> transportOperations();
    // The transport's own settings registers that the camera object may
    // write on a model that does not program them itself (real time,
    // flush and reload pulses, test pattern, HDR, readout mode, sequencer
    // count, dynamic defect, hardware exposure, the MCU version latch);
    // own: registers the model uses for something else, left out.
    std::vector<const Script*> deviceSettingOperations(std::vector<uint16_t> own = {});
    // How bright an exposure of us at gain percent draws the scene, 256 =
    // as at the reference (10 ms at 1x); 256 while no exposure is known.
    static uint32_t exposureScale(uint64_t us, uint32_t gainPercent);
    // Places the image on the scene: the readout of width x height as the
    // sensor, the image's top-left corner at (x, y) in it; at the corner
    // when the image does not fit there.
    static void placeWindow(SceneSettings& s, uint32_t width, uint32_t height, uint32_t x, uint32_t y);

    uint32_t checkedStarts_ = 0;
    ScriptBook book_;
    WriteChecker checker_;

private:
    std::vector<std::string> faults_;
    BoardReader reader_;
};

// A board that reaches its sensor through the write port: register
// 0x1000 + bank takes (sensor register << 8) + data.
class SensorPortBoard : public SimBoard {
public:
    uint8_t sensorRegister(uint8_t bank, uint8_t reg) const override;

protected:
    // Stores a write to the port; false for any other register.
    bool decodePort(uint16_t reg, uint16_t value);
    // A 16-bit sensor quantity spread over two registers of one bank.
    uint32_t sensorWord(uint8_t bank, uint8_t low, uint8_t high, uint32_t highMask = 0xFF) const;
    // The TAMRIK sensor's analogue gain, percent, from its bank-0 code.
    uint32_t tamrikGainPercent() const;

private:
    std::map<uint16_t, uint8_t> sensor_;  // (bank << 8) | register
};

// printf-style text of a fault.
std::string faultText(const char* fmt, unsigned a = 0, unsigned b = 0, unsigned c = 0, unsigned d = 0);

// The board of a model class text, or null for models without one.
std::unique_ptr<SimBoard> makeSimBoard(std::string_view modelText, bool usb2);

}  // namespace pharnox::sim
