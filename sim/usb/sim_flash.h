// The update flash of a simulated camera: one flash per update mode (the
// mode request 0x35 selects it; the host's target never reaches the device,
// so sensor and firmware images land in the same flash of mode 0 and the
// FPGA image in that of mode 1), NOR-like (a write only clears bits, an
// erase sets a 64 KiB sector to 0xFF), busy for a set time after each write
// or erase. The boot loader's block upload writes into its mode-0 flash.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/usb_backend.h"

namespace pharnox::sim {

// Not thread-safe: the owning camera serialises it under its own mutex.
class SimFlash {
public:
    static constexpr uint32_t kSectorBytes = 0x10000;
    static constexpr uint32_t kUnitBytes = 256;  // upload and read-back address unit

    // True for the requests it serves: 0x31 upload at index x 256, 0x32
    // read-back at index x 256, 0x33 erase of the sector in index, 0x34 the
    // busy status (index 0), 0x35 the mode, 0xFE the reboot.
    static bool serves(uint8_t request);
    uint32_t handle(const plat::UsbSetupPacket& setup, uint8_t* data, uint32_t* transferred, int64_t nowMs);
    // The boot loader's upload 0xA0: value and index carry the address
    // (value = address - 0x8000, index = (address + 0x10008000) >> 16).
    uint32_t bootLoaderUpload(const plat::UsbSetupPacket& setup, const uint8_t* data);

    // Bytes of the flash of a mode (0xFF where never written).
    std::vector<uint8_t> contents(uint8_t mode, uint32_t offset, uint32_t length) const;
    // Faults: busy this long after each write and erase; never ready; the
    // next count read-backs (-1: all) come back with their first byte
    // inverted.
    void setBusyMs(uint32_t ms) { busyMs_ = ms; }
    void setNeverReady(bool on) { neverReady_ = on; }
    void corruptReadBacks(int count) { corruptReads_ = count; }
    uint32_t reboots() const { return reboots_; }
    uint8_t mode() const { return mode_; }

private:
    std::vector<uint8_t>& memory(uint8_t mode, size_t end);

    std::map<uint8_t, std::vector<uint8_t>> flash_;  // per mode, grown on demand
    uint8_t mode_ = 0;
    uint32_t busyMs_ = 0;
    int64_t busyUntilMs_ = 0;
    bool neverReady_ = false;
    int corruptReads_ = 0;
    uint32_t reboots_ = 0;
};

}  // namespace pharnox::sim
