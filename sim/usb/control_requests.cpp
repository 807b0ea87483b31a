// The control pipe of a virtual camera: faults first, then the vendor
// request decoded (keyed requests un-keyed with the session's key) and
// applied to the state model, each request logged.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "sim/usb/virtual_camera.h"
#include "usb/wire/register_key.h"
#include "usb/wire/update.h"

namespace pharnox::sim {

namespace {

namespace update = usb::wire::update;

constexpr uint8_t kAnnounceReply = 8;
// The pipe number of the hardware-event endpoint (IN 0x82).
constexpr uint16_t kEventPipeNumber = 2;

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// Copies an IN reply, cut to the length the host asked for.
uint32_t reply(uint8_t* data, uint16_t length, std::initializer_list<uint8_t> bytes)
{
    const uint32_t n = std::min<uint32_t>(length, uint32_t(bytes.size()));
    if (n != 0)
        std::memcpy(data, bytes.begin(), n);
    return n;
}

uint32_t replyText(uint8_t* data, uint16_t length, const char* text)
{
    uint8_t buf[16] = {};
    std::memcpy(buf, text, std::min<size_t>(std::strlen(text), sizeof buf - 1));
    const uint32_t n = std::min<uint32_t>(length, sizeof buf);
    std::memcpy(data, buf, n);
    return n;
}

}  // namespace

uint32_t VirtualCamera::controlTransfer(const plat::UsbSetupPacket& setup, uint8_t* data, uint32_t* transferred)
{
    std::lock_guard lock(mutex_);
    if (transferred != nullptr)
        *transferred = 0;
    if (!present_)
        return plat::kErrorBadCommand;
    if (setup.length != 0 && data == nullptr)
        return plat::kErrorInvalidParameter;

    LoggedRequest entry;
    entry.setup = setup;
    if (!setup.isIn() && setup.length != 0)
        entry.outData.assign(data, data + setup.length);

    // Faults of the control pipe, first match wins.
    for (auto it = controlFaults_.begin(); it != controlFaults_.end(); ++it) {
        if (it->request != setup.request)
            continue;
        const ControlFault fault = *it;
        if (it->count > 0 && --it->count == 0)
            controlFaults_.erase(it);
        uint32_t delivered = 0;
        if (fault.kind == ControlFault::Kind::ShortReply && setup.isIn()) {
            uint32_t full = 0;
            entry.error = handleRequestLocked(setup, data, &full, &entry);
            entry.replied = std::min(full, fault.replyBytes);
            delivered = entry.replied;
        } else if (fault.kind == ControlFault::Kind::ShortReply) {
            // The device takes only the first bytes of the data stage.
            plat::UsbSetupPacket cut = setup;
            cut.length = uint16_t(std::min<uint32_t>(setup.length, fault.replyBytes));
            uint32_t ignored = 0;
            entry.error = handleRequestLocked(cut, data, &ignored, &entry);
            delivered = cut.length;
        } else {
            entry.error = fault.kind == ControlFault::Kind::Timeout ? plat::kErrorSemTimeout : plat::kErrorGenFailure;
        }
        if (transferred != nullptr && entry.error == 0)
            *transferred = delivered;
        if (entry.error != 0 && modelBoard_ != nullptr)
            modelBoard_->hostStopped();
        const uint32_t error = entry.error;
        log_.push_back(std::move(entry));
        return error;
    }

    uint32_t n = 0;
    entry.error = handleRequestLocked(setup, data, &n, &entry);
    entry.replied = entry.error == 0 ? n : 0;
    // An OUT transfer that went through delivered its whole data stage.
    if (transferred != nullptr)
        *transferred = entry.error == 0 && !setup.isIn() ? setup.length : entry.replied;
    if (entry.error != 0 && modelBoard_ != nullptr)
        modelBoard_->hostStopped();
    const uint32_t error = entry.error;
    log_.push_back(std::move(entry));
    return error;
}

uint32_t VirtualCamera::handleRequestLocked(const plat::UsbSetupPacket& setup, uint8_t* data, uint32_t* transferred,
                                            LoggedRequest* entry)
{
    using usb::wire::applyKey;
    const bool in = setup.isIn();
    const uint16_t len = setup.length;
    auto unkey = [&] {
        entry->keyed = true;
        entry->plainIndex = applyKey(setup.index, key_);
        entry->plainValue = applyKey(setup.value, key_);
    };
    // Register writes are OUT on new-start devices, IN with one dummy byte on
    // older ones; both are taken.
    auto writeAck = [&] {
        if (in)
            *transferred = reply(data, len, {0});
        return plat::kErrorSuccess;
    };

    if ((setup.requestType & 0x60) != 0x40)  // vendor requests only
        return plat::kErrorGenFailure;

    if (chain_ != nullptr && SimChain::serves(setup.request))
        return chain_->handle(setup, data, transferred);

    // On a camera with a guide port its commands take 0x81..0x86; 0x83 with
    // value and index 0 (a pulse of no length) stays the boot-loader request.
    const bool bootLoaderRequest = setup.request == update::kReqEnterBootLoader && setup.value == 0 && setup.index == 0;
    if (profile_.st4Port && St4Port::isRequest(setup.request) && !bootLoaderRequest)
        return st4_.request(setup, data, transferred, host_.steadyMs());

    switch (setup.request) {
    case 0x16:  // announce of the session value
        if (!in)
            return plat::kErrorGenFailure;
        if (!announce_) {
            *transferred = reply(data, len, {0, 0});
            return plat::kErrorSuccess;
        }
        session_ = setup.value;
        key_ = usb::wire::registerKey(session_);
        *transferred = reply(data, len, {kAnnounceReply, 0});
        return plat::kErrorSuccess;
    case 0x0A: {  // keyed register read, big-endian reply
        if (!in)
            return plat::kErrorGenFailure;
        unkey();
        const auto own = accessory_ != nullptr ? accessory_->readRegister(entry->plainIndex) : std::nullopt;
        const uint16_t v = own ? *own : readBoardLocked(entry->plainIndex);
        entry->plainValue = v;
        *transferred = reply(data, len, {uint8_t(v >> 8), uint8_t(v)});
        return plat::kErrorSuccess;
    }
    case 0x0B:  // keyed board register write
        unkey();
        writeBoardLocked(entry->plainIndex, entry->plainValue, 0x0B);
        return writeAck();
    case 0x26:  // keyed sensor register write
        unkey();
        writeSensorLocked(entry->plainIndex, entry->plainValue, 0x26);
        return writeAck();
    case 0x0D:  // keyed accessory command: cameras take and ignore it
        unkey();
        if (accessory_ != nullptr)
            accessory_->command(entry->plainIndex, entry->plainValue, host_.steadyMs());
        return writeAck();
    case 0x94:  // keyed hardware event enable
        if (in)
            return plat::kErrorGenFailure;
        unkey();
        hwEvents_[entry->plainIndex] = uint8_t(entry->plainValue);
        return plat::kErrorSuccess;
    case 0x95: {  // keyed hardware event query
        if (!in)
            return plat::kErrorGenFailure;
        entry->keyed = true;
        entry->plainIndex = applyKey(setup.index, key_);
        auto it = hwEvents_.find(entry->plainIndex);
        *transferred = reply(data, len, {uint8_t(it != hwEvents_.end() ? it->second : 0)});
        return plat::kErrorSuccess;
    }
    case 0x0C: {  // FPGA read: value high, value low, status 8
        if (!in)
            return plat::kErrorGenFailure;
        const uint16_t v = readBoardLocked(setup.index);
        if (accessory_ != nullptr) {
            auto r = accessory_->read(setup.index, host_.steadyMs(), v);
            if (!r)
                return plat::kErrorGenFailure;
            accessory_->applyStatusFault(setup.index, &*r);
            *transferred = reply(data, len, {(*r)[0], (*r)[1], (*r)[2], (*r)[3]});
            return plat::kErrorSuccess;
        }
        *transferred = reply(data, len, {uint8_t(v >> 8), uint8_t(v), 8, 0});
        return plat::kErrorSuccess;
    }
    case 0x10:
        if (!in)
            return plat::kErrorGenFailure;
        *transferred = reply(data, len, {profile_.protocolLevel});
        return plat::kErrorSuccess;
    case 0x1E:
    case 0x1F:
        if (!in)
            return plat::kErrorGenFailure;
    {
        const std::string& text = versionText_[setup.request == 0x1E ? 0 : 1];
        if (text.empty()) {
            *transferred = replyText(data, len, setup.request == 0x1E ? "3.1.20240101" : "1.2");
            return plat::kErrorSuccess;
        }
        uint8_t buf[16] = {};
        std::memcpy(buf, text.data(), std::min<size_t>(text.size(), sizeof buf));
        const uint32_t n = std::min<uint32_t>(len, sizeof buf);
        std::memcpy(data, buf, n);
        *transferred = n;
        return plat::kErrorSuccess;
    }
    case update::kReqMemoryRead: {
        if (!in)
            return plat::kErrorGenFailure;
        // The 2-byte read at 0: temperature, 25.0 degrees, 11 bits in 0.125
        // steps, bits 15..5. Any other: the update memory.
        if (len == 2 && setup.value == 0 && setup.index == 0) {
            *transferred = reply(data, len, {uint8_t((200 << 5) >> 8), uint8_t(200 << 5)});
            return plat::kErrorSuccess;
        }
        const size_t offset = (size_t(setup.index) << 16) + setup.value;
        for (uint16_t i = 0; i < len; ++i)
            data[i] = offset + i < updateMemory_.size() ? updateMemory_[offset + i] : 0;
        *transferred = len;
        return plat::kErrorSuccess;
    }
    case update::kReqMemoryWrite: {  // update memory write at the offset in value
        if (in)
            return plat::kErrorGenFailure;
        const size_t end = size_t(setup.value) + len;
        if (updateMemory_.size() < end)
            updateMemory_.resize(end, 0);
        std::memcpy(updateMemory_.data() + setup.value, data, len);
        return plat::kErrorSuccess;
    }
    case update::kReqStatus:  // the status byte a test set wins over the flash's own
        if (in && updateStatus_ != 0) {
            *transferred = reply(data, len, {updateStatus_});
            return plat::kErrorSuccess;
        }
        return flash_.handle(setup, data, transferred, host_.steadyMs());
    case update::kReqUpload:  // the update flash: upload, read-back, erase, mode, reboot
    case update::kReqReadBack:
    case update::kReqErase:
    case update::kReqMode:
    case update::kReqReboot:
        return flash_.handle(setup, data, transferred, host_.steadyMs());
    case update::kReqBootLoaderUpload:  // boot-loader block upload
        if (!isBootLoaderLocked())
            return in ? plat::kErrorGenFailure : plat::kErrorSuccess;
        return flash_.bootLoaderUpload(setup, data);
    case update::kReqEnterBootLoader:  // a camera restarts as its boot loader, which appears later
        if (in)
            return plat::kErrorGenFailure;
        if (!isBootLoaderLocked()) {
            bootLoaderDueMs_ = host_.steadyMs() + bootLoaderDelayMs_;
            unplugLocked();
        }
        return plat::kErrorSuccess;
    case update::kReqLeaveBootLoader:  // the boot loader restarts the camera: it drops off the bus as it answers
        if (in)
            return plat::kErrorGenFailure;
        if (!isBootLoaderLocked() || staysAfterLeave_)
            return plat::kErrorSuccess;
        unplugLocked();
        return plat::kErrorGenFailure;
    case 0x2B:  // EEPROM size
        if (!in)
            return plat::kErrorGenFailure;
    {
        const uint16_t size = eepromSizeReply_.value_or(uint16_t(eeprom_.size()));
        *transferred = reply(data, len, {uint8_t(size >> 8), uint8_t(size)});
    }
        return plat::kErrorSuccess;
    case 0xEF:
    case 0xEE: {  // EEPROM read / write at the address in value
        const bool read = setup.request == 0xEF;
        if (read != in || size_t(setup.value) + len > eeprom_.size())
            return plat::kErrorGenFailure;
        if (read)
            std::memcpy(data, eeprom_.data() + setup.value, len);
        else if (!eepromWriteProtect_)
            std::memcpy(eeprom_.data() + setup.value, data, len);
        *transferred = read ? len : 0;
        return plat::kErrorSuccess;
    }
    case 0x20:
    case 0x21: {  // defect memory, 32-bit address in value (low) and index
        const bool read = setup.request == 0x20;
        const uint64_t address = setup.value | (uint64_t(setup.index) << 16);
        if (read != in || address + len > defect_.size())
            return plat::kErrorGenFailure;
        if (read)
            std::memcpy(data, defect_.data() + address, len);
        else
            std::memcpy(defect_.data() + address, data, len);
        *transferred = read ? len : 0;
        return plat::kErrorSuccess;
    }
    case 0xDA:  // unkeyed (register, value) pairs, little-endian
        if (in || len % 4 != 0)
            return plat::kErrorGenFailure;
        applyBulkPairsLocked(data, len);
        return plat::kErrorSuccess;
    case 0x22:  // unkeyed (target, register, value) records
        if (in || len % 6 != 0)
            return plat::kErrorGenFailure;
        return applyHwBulkLocked(data, len) ? plat::kErrorSuccess : plat::kErrorGenFailure;
    case 0x2A:  // flush: the frame in progress is dropped
        boardRequestLocked(setup);
        stream_.dropFrame();
        return writeAck();
    case 0x89:  // pause (new-start devices)
        if (in)
            return plat::kErrorGenFailure;
        boardRequestLocked(setup);
        paused_ = setup.value != 0;
        serveLocked();
        return plat::kErrorSuccess;
    case 0x87:
    case 0x88:
        if (in)
            return plat::kErrorGenFailure;
        boardRequestLocked(setup);
        sessionOpen_ = setup.request == 0x87;
        return plat::kErrorSuccess;
    case 0x17:  // legacy close: IN 2 on old revisions, else OUT
        if (in)
            *transferred = reply(data, len, {0, 0});
        return plat::kErrorSuccess;
    case 0x93:
        if (!in)
            return plat::kErrorGenFailure;
        *transferred = reply(data, len, {uint8_t(board_[0x0093] >> 8), uint8_t(board_[0x0093])});
        return plat::kErrorSuccess;
    case 0x92:
        if (in)
            return plat::kErrorGenFailure;
        board_[0x0093] = setup.value;
        return plat::kErrorSuccess;
    case 0xEB: {  // serial port: bytes received for the host
        if (!in)
            return plat::kErrorGenFailure;
        uint32_t n = 0;
        while (n < len && !uartReceived_.empty()) {
            data[n++] = uartReceived_.front();
            uartReceived_.pop_front();
        }
        *transferred = n;
        return plat::kErrorSuccess;
    }
    case 0xEC:  // serial port: bytes to send
        if (in)
            return plat::kErrorGenFailure;
        if (len != 0)
            uartSent_.insert(uartSent_.end(), data, data + len);
        return plat::kErrorSuccess;
    case 0xD9:  // table and flash data (gamma tables among them), recorded in the log
        return in ? plat::kErrorGenFailure : plat::kErrorSuccess;
    case 0x01:  // legacy open, start, stop codes
    case 0x25:  // hardware reset: the run state too
        if (in)
            return plat::kErrorGenFailure;
        boardRequestLocked(setup);
        if (setup.request == 0x25) {
            framesLeft_ = 0;
            board_[profile_.runRegister] = 0;
            stream_.dropFrame();
        }
        if (modelBoard_ != nullptr)
            modelBoard_->onRequest(setup.request, setup.value, [this](uint16_t r) { return readBoardLocked(r); });
        serveLocked();
        return plat::kErrorSuccess;
    case 0x36:  // pipe feed: a pending read of the pipe in value returns empty
        if (in)
            return plat::kErrorGenFailure;
        if (setup.value == kEventPipeNumber)
            events_.feed();
        return plat::kErrorSuccess;
    case 0x30:  // device reset
    case 0xED:  // LED state
        return in ? plat::kErrorGenFailure : plat::kErrorSuccess;
    default:
        return plat::kErrorGenFailure;  // a request the device does not know: stall
    }
}

void VirtualCamera::applyBulkPairsLocked(const uint8_t* data, uint32_t length)
{
    if (modelBoard_ != nullptr)
        modelBoard_->onList(0xDA, data, length, [this](uint16_t r) { return readBoardLocked(r); });
    // Sensor addresses go to the sensor, everything else to the board.
    for (uint32_t i = 0; i + 4 <= length; i += 4) {
        const uint16_t reg = le16(data + i);
        const uint16_t value = le16(data + i + 2);
        const std::string_view model = profile_.modelText;
        const bool sensorFamily = model.starts_with("VESDORM") || model.starts_with("PEL");
        if (sensorFamily && reg >= 0x3000 && reg <= 0x3EFF)
            writeSensorLocked(reg, value, 0xDA);
        else
            writeBoardLocked(reg, value, 0xDA);
    }
}

bool VirtualCamera::applyHwBulkLocked(const uint8_t* data, uint32_t length)
{
    // The request succeeds or fails as a whole: check every target first.
    for (uint32_t i = 0; i + 6 <= length; i += 6) {
        const uint16_t target = le16(data + i);
        const uint16_t reg = le16(data + i + 2);
        const bool pause = target == 0xFFFF && reg == 0xFFFF;
        if (!pause && target != 0x02BA && target != 0x0120)
            return false;
    }
    if (modelBoard_ != nullptr)
        modelBoard_->onList(0x22, data, length, [this](uint16_t r) { return readBoardLocked(r); });
    for (uint32_t i = 0; i + 6 <= length; i += 6) {
        const uint16_t target = le16(data + i);
        const uint16_t reg = le16(data + i + 2);
        const uint16_t value = le16(data + i + 4);
        if (target == 0xFFFF) {
            if (modelBoard_ != nullptr && programmingChecks_)
                modelBoard_->takeAction({HostAction::Kind::Pause, reg, value});
            writes_.push_back({RegisterWrite::Space::Pause, reg, value, 0x22});
        }
        else if (target == 0x0120)
            writeSensorLocked(reg, value, 0x22);
        else
            writeBoardLocked(reg, value, 0x22);
    }
    return true;
}

void VirtualCamera::boardRequestLocked(const plat::UsbSetupPacket& setup)
{
    if (modelBoard_ != nullptr && programmingChecks_)
        modelBoard_->takeAction({HostAction::Kind::Request, setup.request, setup.value});
}

}  // namespace pharnox::sim
