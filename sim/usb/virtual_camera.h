// One virtual USB camera: its state model (identity, session and register
// key, board and sensor register files, EEPROM, defect memory, stream state),
// the decoded log of every request it received, and the faults a test sets.
// The wire decoding lives in control_requests.cpp, the block stream in
// bulk_stream.cpp, the picture in scene.cpp.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/usb_backend.h"
#include "sim/usb/accessory_peer.h"
#include "sim/usb/bulk_stream.h"
#include "sim/usb/device_profile.h"
#include "sim/usb/event_pipe.h"
#include "sim/usb/scene.h"
#include "sim/usb/sim_lens.h"
#include "sim/usb/sim_board.h"
#include "sim/usb/sim_chain.h"
#include "sim/usb/sim_flash.h"
#include "sim/usb/st4_port.h"

namespace pharnox::sim {

// What one control request did, decoded with the session's key.
struct LoggedRequest {
    plat::UsbSetupPacket setup;     // as it arrived
    std::vector<uint8_t> outData;   // data stage of an OUT request
    uint32_t error = 0;             // what the device answered (0 success)
    uint32_t replied = 0;           // bytes of an IN reply
    // Keyed requests (0x0A, 0x0B, 0x0D, 0x26, 0x94, 0x95) un-keyed: the
    // plain register (or command) and value.
    bool keyed = false;
    uint16_t plainIndex = 0;
    uint16_t plainValue = 0;
};

// One register write as the device applied it, whatever request carried it.
struct RegisterWrite {
    enum class Space { Board, Sensor, Pause };
    Space space = Space::Board;
    uint16_t reg = 0;
    uint16_t value = 0;
    uint8_t request = 0;  // 0x0B, 0x26, 0xDA or 0x22
    bool operator==(const RegisterWrite&) const = default;
};

// A test's change to one register write of the host, applied as the write
// arrives, as if the host had sent it so: the first write of reg (of value,
// when one is given) after skip such writes takes newValue, or is dropped
// when none is given.
struct WriteMutation {
    RegisterWrite::Space space = RegisterWrite::Space::Board;
    uint16_t reg = 0;
    std::optional<uint16_t> value;
    uint32_t skip = 0;
    std::optional<uint16_t> newValue;
};

// A fault of the control pipe, for the next count requests with this code.
struct ControlFault {
    enum class Kind { Stall, Timeout, ShortReply };
    uint8_t request = 0;
    Kind kind = Kind::Stall;
    // ShortReply: bytes an IN transfer returns, or the first bytes of an OUT
    // data stage the device takes.
    uint32_t replyBytes = 0;
    int count = 1;            // -1: for ever
};

enum class Pacing {
    Timed,  // one frame per programmed frame period of the host's clock
    Free,   // a frame whenever a read asks for one
};

// Thread-safe: the test thread, the reader and other control callers may
// use it at once.
class VirtualCamera {
public:
    VirtualCamera(const plat::UsbHostServices& host, const DeviceProfile& profile, bool usb2, uint32_t instance);
    ~VirtualCamera();
    VirtualCamera(const VirtualCamera&) = delete;
    VirtualCamera& operator=(const VirtualCamera&) = delete;

    // Identity and bus state.
    const DeviceProfile& profile() const { return profile_; }
    // The accessory behind an accessory's profile (null for cameras); it
    // lives as long as the device.
    AccessoryPeer* accessory() const { return accessory_.get(); }
    // Fits an EF lens behind the camera's lens adapter (once; later calls
    // give the same lens): its registers, motion reports on the event pipe,
    // and a focus statistic there for every rendered frame.
    SimLens* attachLens();
    bool isUsb2() const { return usb2_; }
    uint16_t productId() const;
    std::string path() const;  // "\\?\usb#vid_xxxx&pid_yyyy#simN" (no GUID)
    uint32_t maxPacketSize() const { return usb2_ ? 512 : 1024; }
    bool present() const;
    bool isOpen() const;

    // Faults and settings a test changes.
    void setRevision(uint16_t bcdDevice);
    // The interface board's version word (the profile's until set).
    void setFpgaVersion(uint16_t version);
    uint16_t revision() const;
    void setChipId(uint16_t chipId);           // wrong chip id
    void setAnnounce(bool answers);            // false: 0x16 never answers 8
    void setHeldElsewhere(bool held);          // open answers 5 (busy)
    void addControlFault(const ControlFault& fault);
    // One write of the host changed (see WriteMutation); it applies once.
    void mutateWrite(const WriteMutation& mutation);
    // Whether the board holds the host's writes against its model's
    // sequences (on unless set): off for a test that drives the device
    // below a model's programming (a bare transport, or a test model of its
    // own over this hardware).
    void setProgrammingChecks(bool on);
    // The next count reads complete with this error (a pipe error).
    void failReads(int count, uint32_t error);
    // Block blockIndex (0-based, in reads) of the next frame ends after
    // bytes (a short packet); the rest of that frame is lost.
    void shortBlockInNextFrame(uint32_t blockIndex, uint32_t bytes);
    // Unplugs once this many more reads have been submitted (the last of
    // them stays pending until the unplug fails it).
    void unplugAfterReads(uint32_t reads);
    // Removes the device: pending reads fail with 22, every later request
    // and pipe reset with 22; it leaves the enumeration.
    void unplug();
    // The device node (sim_device_tree.h). Disabled, the device is off the
    // bus as after an unplug (reads fail, opens answer 2) but stays listed;
    // enabled again, it is back without a session, as if freshly plugged
    // in. An unplugged device stays away.
    void setNodeEnabled(bool enabled);
    bool nodeEnabled() const;
    void setPacing(Pacing pacing);
    // An edge on the trigger input (boards with a trigger block).
    void externalTrigger();

    // Frames. A queued frame goes out before any rendered one and regardless
    // of the run state; rendered frames follow the run register.
    void queueFrame(const std::vector<uint8_t>& bytes);
    uint32_t frameBytes() const;       // image plus trailer, as programmed
    uint64_t framesSent() const;
    SceneSettings sceneSettings() const;  // what the next rendered frame uses
    void setBlackLevel(uint16_t level);

    // State the tests read and set.
    uint16_t boardRegister(uint16_t reg) const;
    void setBoardRegister(uint16_t reg, uint16_t value);
    uint8_t sensorRegister(uint16_t reg) const;
    // Models with a simulated board: a sensor register written through the
    // sensor port, what the board found wrong in the host's programming at
    // each frame start, and the exposure the programming gives
    // (microseconds).
    uint8_t sensorPortRegister(uint8_t bank, uint8_t reg) const;
    std::vector<std::string> programmingFaults() const;
    // The faults, forgotten by the board from here on: for a test that
    // provokes them on purpose.
    std::vector<std::string> takeProgrammingFaults();
    uint32_t checkedStarts() const;
    uint64_t programmedExposureUs() const;
    uint16_t session() const;
    uint16_t registerKey() const;
    std::vector<uint8_t> eeprom() const;
    void setEeprom(uint32_t address, const std::vector<uint8_t>& bytes);
    // An EEPROM of this many bytes (erased, 0xFF), which the size request
    // answers (a wrong answer: reportedSize).
    void setEepromSize(uint32_t bytes, std::optional<uint16_t> reportedSize = std::nullopt);
    std::vector<uint8_t> defectMemory(uint32_t address, uint32_t length) const;
    void setDefectMemory(uint32_t address, const std::vector<uint8_t>& bytes);
    // A factory defect table at defect address 0: its u32 length, the
    // version character at byte 4, filler up to the length, then the serial
    // number text (NUL-terminated) at offset length.
    void setDefectTable(uint32_t length, char version, const std::string& serial);
    // TAMRIK V3: the factory defect record (body version '3' or '4') in
    // defect memory, and its defective pixels in every rendered frame.
    void setFactoryDefects(char bodyVersion);
    // The serial number of the camera's factory record, unique on its bus.
    std::string factorySerial() const;
    // A colour cast of the light (see SceneSettings::light).
    void setLight(uint16_t red, uint16_t green, uint16_t blue);
    // The calibration scenes of scene_variants.h, also while streaming.
    void setSceneVariant(SceneVariant variant);

    // Device facts of the information keys. The MCU version words appear in
    // 0xFD00, 0xFB00, 0xF900 when the host writes 1 to the latch 0x4F00; the
    // OEM id sits in 0xF700 (high) and 0xF500 (low). 0x9999 everywhere
    // means "not supported", which is where both start.
    void setMcuVersion(uint16_t w0, uint16_t w1, uint16_t w2);
    void setOemId(uint16_t high, uint16_t low);
    // The text answers of requests 0x1E (firmware) and 0x1F (hardware): the
    // first 16 bytes, NUL-padded; a 16-character text fills them all.
    void setVersionText(uint8_t request, const std::string& text);
    // EEPROM writes are taken but change nothing (a worn-out or locked part).
    void setEepromWriteProtect(bool on);
    // The firmware-update memory: OUT 0x29 writes at the offset in value, IN
    // 0x28 reads at (index << 16) + value (the 2-byte read at 0 stays the
    // temperature). A status byte set here (non-zero: busy) is what 0x34
    // answers, over the flash's own.
    std::vector<uint8_t> updateMemory(uint32_t offset, uint32_t length) const;
    void setUpdateStatus(uint8_t status);
    // The update flash (sim_flash.h): its bytes per mode and its faults.
    std::vector<uint8_t> flash(uint8_t mode, uint32_t offset, uint32_t length) const;
    void setFlashBusyMs(uint32_t ms);
    void setFlashNeverReady(bool on);
    void corruptFlashReadBacks(int count);
    uint32_t flashReboots() const;
    // The camera's logic device behind a programming chain (sim_chain.h)
    // instead of the update flash: requests 0x31, 0x32, 0x34 and 0x35 go to
    // the chain from now on. The chain lives as long as the camera; set it
    // up and read it while nothing else uses the camera.
    SimChain* useProgrammingChain();
    // The boot loader: a camera told 0x83 leaves the bus and its boot
    // loader (0x04B4:0x00E1) is listed this long after (2 s unless set); the
    // bus attaches it when it lists its devices once that time has come. A
    // boot loader told 0xE0 leaves the bus, unless set to stay.
    bool isBootLoader() const;
    void setBootLoaderDelayMs(uint32_t ms);
    // True once, when the boot loader this camera went to is due by now.
    bool takeDueBootLoader(int64_t nowMs);
    void setStaysAfterLeave(bool stays);

    // The I/O block: host writes to 0xECxx show in 0xEAxx; the device's own
    // values (input levels 0xEA4B, trigger counts 0xEA80..0xEA86, the UART
    // receive word 0xEA60) are set with setBoardRegister. Bytes the host
    // wrote to the serial port (requests 0xEC and register 0xEC58), and
    // bytes the port has received for the host (request 0xEB).
    std::vector<uint8_t> uartSent() const;
    void uartReceive(const std::vector<uint8_t>& bytes);

    // The hardware-event pipe (IN 0x82) and the event enables of 0x94.
    void pushHwEvent(std::vector<uint8_t> message);
    size_t pendingEventReads() const;
    bool hwEventEnabled(uint16_t id) const;

    std::vector<LoggedRequest> requests() const;
    std::vector<RegisterWrite> registerWrites() const;
    void clearLog();

    // For the open handle (sim_device.cpp).
    uint32_t openHandle();
    void closeHandle();
    uint32_t controlTransfer(const plat::UsbSetupPacket& setup, uint8_t* data, uint32_t* transferred);
    uint32_t readPipe(uint8_t pipe, uint8_t* buffer, uint32_t length, plat::UsbOverlapped* overlapped);
    uint32_t abortPipe(uint8_t pipe);
    uint32_t resetPipe(uint8_t pipe);
    uint32_t writePipe(uint8_t pipe, const uint8_t* data, uint32_t length, uint32_t* transferred);
    // Serves frames that have come due by the host's clock; the bus's pacing
    // thread calls it. True while reads wait for a timed frame.
    bool pump();

private:
    // Everything below is guarded by mutex_ (lock order: this mutex, then an
    // overlapped record's event).
    uint32_t handleRequestLocked(const plat::UsbSetupPacket& setup, uint8_t* data, uint32_t* transferred,
                                 LoggedRequest* entry);
    // A pending mutation applied to a write: false when it drops it.
    bool mutateLocked(RegisterWrite::Space space, uint16_t reg, uint16_t& value);
    void writeBoardLocked(uint16_t reg, uint16_t value, uint8_t request);
    void writeSensorLocked(uint16_t reg, uint16_t value, uint8_t request);
    uint16_t readBoardLocked(uint16_t reg) const;
    void applyBulkPairsLocked(const uint8_t* data, uint32_t length);
    // A request without data that the board's scripts hold (run state,
    // flush, pause).
    void boardRequestLocked(const plat::UsbSetupPacket& setup);
    bool applyHwBulkLocked(const uint8_t* data, uint32_t length);
    void serveLocked();
    // Serves frames the board released on its own (a trigger burst).
    void serveReleasedLocked();
    bool nextFrameLocked(FrameBytes* frame);
    uint32_t frameBytesLocked() const;
    SceneSettings sceneSettingsLocked() const;
    int64_t framePeriodUsLocked() const;
    uint32_t trailerBytesLocked() const;
    bool runningLocked() const;
    void unplugLocked();
    bool isBootLoaderLocked() const;

    const plat::UsbHostServices host_;
    const DeviceProfile& profile_;
    const bool usb2_;
    const uint32_t instance_;

    mutable std::mutex mutex_;
    bool present_ = true;
    St4Port st4_;
    bool nodeDisabled_ = false;
    bool open_ = false;
    bool heldElsewhere_ = false;
    bool announce_ = true;
    uint16_t revision_;
    uint16_t chipId_;
    uint16_t fpgaVersion_;
    uint16_t session_ = 0;
    uint16_t key_ = 0;
    bool sessionOpen_ = false;
    bool paused_ = false;
    uint16_t blackLevel_ = 0;
    std::array<uint16_t, 3> light_{256, 256, 256};
    SceneVariant sceneVariant_ = SceneVariant::kStandard;
    bool factoryDefects_ = false;
    Pacing pacing_ = Pacing::Timed;
    uint32_t controlTimeoutMs_ = 0;
    std::map<uint16_t, uint16_t> board_;
    std::map<uint16_t, uint8_t> sensor_;
    std::vector<uint8_t> eeprom_;
    std::vector<uint8_t> defect_;
    uint16_t mcuVersion_[3] = {0x9999, 0x9999, 0x9999};
    std::string versionText_[2];   // 0x1E, 0x1F
    std::vector<uint8_t> uartSent_;
    bool eepromWriteProtect_ = false;
    std::optional<uint16_t> eepromSizeReply_;
    std::vector<uint8_t> updateMemory_;  // grows as it is written
    uint8_t updateStatus_ = 0;
    SimFlash flash_;
    std::unique_ptr<SimChain> chain_;  // set: the chain answers in place of the flash
    uint32_t bootLoaderDelayMs_ = 2000;
    std::optional<int64_t> bootLoaderDueMs_;
    bool staysAfterLeave_ = false;
    std::deque<uint8_t> uartReceived_;
    std::map<uint16_t, uint8_t> hwEvents_;
    EventPipe events_;
    std::vector<ControlFault> controlFaults_;
    std::optional<WriteMutation> mutation_;
    bool programmingChecks_ = true;
    std::vector<LoggedRequest> log_;
    std::vector<RegisterWrite> writes_;

    BulkStream stream_;
    std::deque<FrameBytes> queuedFrames_;
    uint32_t framesLeft_ = 0;           // from the run register; 0xFFFF = for ever
    uint64_t framesRendered_ = 0;
    SceneRenderer scene_;
    int64_t nextFrameDueUs_ = 0;
    int failReads_ = 0;
    uint32_t failReadsError_ = 0;
    std::optional<std::pair<uint32_t, uint32_t>> shortBlock_;
    std::optional<uint32_t> unplugAfterReads_;
    std::unique_ptr<SimBoard> modelBoard_;      // models with a simulated board
    std::unique_ptr<AccessoryPeer> accessory_;  // accessory profiles only
    std::unique_ptr<SimLens> lens_;             // a camera with a lens adapter
};

}  // namespace pharnox::sim
