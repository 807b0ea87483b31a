// State, faults and frame production of a virtual camera. The control
// requests are decoded in control_requests.cpp.
#include "sim/usb/virtual_camera.h"

#include "sim/usb/tamrik_v3_defects.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace pharnox::sim {

namespace {

// Only the initial size: setEepromSize can replace the buffer, so the bounds checks use
// eeprom_.size() and not this constant.
constexpr size_t kEepromBytes = 16384;
// Room for the longest defect table a device may report and what follows it.
constexpr size_t kDefectBytes = 0x400000 + 4096;
// Bit 7 of a USB endpoint address marks the IN direction. Both pipes here have it set, and
// writePipe refuses any pipe that does.
constexpr uint8_t kFramePipe = 0x81;
constexpr uint8_t kEventPipe = 0x82;
// The I/O block: the host writes 0xECxx, the device shows the value in 0xEAxx.
constexpr uint16_t kIoWriteBlock = 0xEC00;
// The low byte is kept across the two blocks: a value written to 0xEC58 can be read back at
// 0xEA58.
constexpr uint16_t kIoReadBlock = 0xEA00;
constexpr uint16_t kUartSendRegister = 0xEC58;
constexpr uint16_t kMcuLatch = 0x4F00;
// Filled from mcuVersion_ in the same order, index by index, when the host writes 1 to kMcuLatch.
// Until then a changed version is not visible in these registers.
constexpr uint16_t kMcuWords[3] = {0xFD00, 0xFB00, 0xF900};

// Stores the lowest byte first whatever the byte order of the machine, so 0x00000400 becomes 00 04
// 00 00. The caller must provide four writable bytes.
void putLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

VirtualCamera::VirtualCamera(const plat::UsbHostServices& host, const DeviceProfile& profile, bool usb2,
                             uint32_t instance)
    : host_(host),
      profile_(profile),
      usb2_(usb2),
      instance_(instance),
      revision_(profile.revision),
      chipId_(profile.chipId),
      fpgaVersion_(profile.version),
      eeprom_(kEepromBytes, 0xFF),
      defect_(kDefectBytes, 0),
      events_(host_),
      stream_(host_)
{
    // The register counts units, not pixels: a width of 4096 with a unit of 8 is stored as 512,
    // and sceneSettingsLocked multiplies it back. A remainder of the division would be lost.
    board_[profile.widthRegister] = uint16_t(profile.fullWidth / profile.widthUnit);
    board_[profile.heightRegister] = profile.fullHeight;
    board_[0xF700] = 0x9999;
    board_[0xF500] = 0x9999;
    const std::string_view text = profile.modelText;
    // The result may be null for a model without a board simulation, so every later use tests the
    // pointer first.
    modelBoard_ = makeSimBoard(text, usb2);
    if (modelBoard_ != nullptr) {
        // The callback reads registers without locking. The board may call it only while a method
        // of this class holds mutex_, and it stays valid only as long as this object does.
        modelBoard_->attach([this](uint16_t r) { return readBoardLocked(r); });
        // These values go in after the profile's defaults and win over them. The I/O block is
        // mirrored here by hand because writeBoardLocked, which does it for host writes, is not
        // used for power-on values.
        for (const auto& [reg, value] : modelBoard_->powerOnRegisters()) {
            board_[reg] = value;
            if ((reg & 0xFF00) == kIoWriteBlock)
                board_[uint16_t(kIoReadBlock | (reg & 0xFF))] = value;
        }
    }
    accessory_ = makeAccessoryPeer(text);
    // Every camera leaves the factory with a record of its serial number;
    // "@defects" replaces it with one that lists defects.
    if (profile.factoryLists != 0) {
        const std::vector<uint8_t> record = cleanDefectRecord(profile.factoryLists, factorySerial());
        std::copy(record.begin(), record.begin() + std::min(record.size(), defect_.size()), defect_.begin());
    }
}

// Reads still waiting refer to buffers of the host, so they are ended with the abort error before
// the queues that hold them are destroyed.
VirtualCamera::~VirtualCamera()
{
    std::lock_guard lock(mutex_);
    stream_.failAll(plat::kErrorOperationAborted);
    events_.failAll(plat::kErrorOperationAborted);
}

uint16_t VirtualCamera::productId() const { return usb2_ ? profile_.productIdUsb2 : profile_.productIdUsb3; }

std::string VirtualCamera::path() const
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "\\\\?\\usb#vid_%04x&pid_%04x#sim%u", profile_.vendorId, productId(), instance_);
    return buf;
}

bool VirtualCamera::present() const
{
    std::lock_guard lock(mutex_);
    return present_;
}

bool VirtualCamera::isOpen() const
{
    std::lock_guard lock(mutex_);
    return open_;
}

void VirtualCamera::setRevision(uint16_t bcdDevice)
{
    std::lock_guard lock(mutex_);
    revision_ = bcdDevice;
}

uint16_t VirtualCamera::revision() const
{
    std::lock_guard lock(mutex_);
    return revision_;
}

void VirtualCamera::setFpgaVersion(uint16_t version)
{
    std::lock_guard lock(mutex_);
    fpgaVersion_ = version;
}

void VirtualCamera::setChipId(uint16_t chipId)
{
    std::lock_guard lock(mutex_);
    chipId_ = chipId;
}

void VirtualCamera::setAnnounce(bool answers)
{
    std::lock_guard lock(mutex_);
    announce_ = answers;
}

void VirtualCamera::setHeldElsewhere(bool held)
{
    std::lock_guard lock(mutex_);
    heldElsewhere_ = held;
}

void VirtualCamera::addControlFault(const ControlFault& fault)
{
    std::lock_guard lock(mutex_);
    controlFaults_.push_back(fault);
}

// A positive count fails that many frame pipe reads, a negative one fails them until the next call
// here, and zero ends the fault. Event pipe reads are not counted.
void VirtualCamera::failReads(int count, uint32_t error)
{
    std::lock_guard lock(mutex_);
    failReads_ = count;
    failReadsError_ = error;
}

// Applies to the next frame that starts, not to one already being sent, and is used up by it.
void VirtualCamera::shortBlockInNextFrame(uint32_t blockIndex, uint32_t bytes)
{
    std::lock_guard lock(mutex_);
    shortBlock_ = std::make_pair(blockIndex, bytes);
}

// Zero unplugs at once. Otherwise readPipe counts down on each accepted frame pipe read and the
// read that reaches zero triggers the unplug; with 3, that is the third read from now.
void VirtualCamera::unplugAfterReads(uint32_t reads)
{
    std::lock_guard lock(mutex_);
    if (reads == 0)
        unplugLocked();
    else
        unplugAfterReads_ = reads;
}

void VirtualCamera::unplug()
{
    std::lock_guard lock(mutex_);
    unplugLocked();
}

void VirtualCamera::setNodeEnabled(bool enabled)
{
    std::lock_guard lock(mutex_);
    // True when the node is already in the requested state. It also means that enabling does not
    // bring back a camera that was unplugged rather than disabled.
    if (enabled == !nodeDisabled_)
        return;
    if (!enabled) {
        // A camera that is already gone must not be marked as disabled, or a later enable would
        // plug it in again.
        if (!present_)
            return;
        nodeDisabled_ = true;
        unplugLocked();
        return;
    }
    // The camera returns with its session, key and run state cleared, so the host has to set these
    // up again. Other registers and the memories keep their contents. The run register is cleared
    // directly in the map, which keeps this out of the write log and away from the board
    // simulation.
    nodeDisabled_ = false;
    present_ = true;
    session_ = 0;
    key_ = 0;
    sessionOpen_ = false;
    framesLeft_ = 0;
    board_[profile_.runRegister] = 0;
}

bool VirtualCamera::nodeEnabled() const
{
    std::lock_guard lock(mutex_);
    return !nodeDisabled_;
}

// The caller holds mutex_. Waiting reads end with the same error that readPipe returns for an
// absent camera. The handle stays open, so the host still has to call closeHandle before it can
// open the camera again.
void VirtualCamera::unplugLocked()
{
    present_ = false;
    unplugAfterReads_.reset();
    stream_.dropFrame();
    stream_.failAll(plat::kErrorBadCommand);
    events_.failAll(plat::kErrorBadCommand);
}

void VirtualCamera::setPacing(Pacing pacing)
{
    std::lock_guard lock(mutex_);
    pacing_ = pacing;
    // Reads that were waiting for their time may be due under the new pacing, and no other call is
    // certain to serve them.
    serveLocked();
}

// Queued frames go out unchanged and ahead of rendered ones, even while the camera is paused or
// not running. They change neither the frame counter nor the number of frames left.
void VirtualCamera::queueFrame(const std::vector<uint8_t>& bytes)
{
    std::lock_guard lock(mutex_);
    queuedFrames_.emplace_back(bytes.begin(), bytes.end());
    serveLocked();
}

uint32_t VirtualCamera::frameBytes() const
{
    std::lock_guard lock(mutex_);
    return frameBytesLocked();
}

uint64_t VirtualCamera::framesSent() const
{
    std::lock_guard lock(mutex_);
    return framesRendered_;
}

SceneSettings VirtualCamera::sceneSettings() const
{
    std::lock_guard lock(mutex_);
    return sceneSettingsLocked();
}

void VirtualCamera::setBlackLevel(uint16_t level)
{
    std::lock_guard lock(mutex_);
    blackLevel_ = level;
}

uint16_t VirtualCamera::boardRegister(uint16_t reg) const
{
    std::lock_guard lock(mutex_);
    return readBoardLocked(reg);
}

// Stores the raw value only: no log entry, no mutation, no mirror into the read block and no
// reaction of board or lens. Registers that readBoardLocked answers from elsewhere, such as the
// chip id, do not show a value set here.
void VirtualCamera::setBoardRegister(uint16_t reg, uint16_t value)
{
    std::lock_guard lock(mutex_);
    board_[reg] = value;
}

uint8_t VirtualCamera::sensorRegister(uint16_t reg) const
{
    std::lock_guard lock(mutex_);
    auto it = sensor_.find(reg);
    return it == sensor_.end() ? 0 : it->second;
}

uint16_t VirtualCamera::session() const
{
    std::lock_guard lock(mutex_);
    return session_;
}

uint16_t VirtualCamera::registerKey() const
{
    std::lock_guard lock(mutex_);
    return key_;
}

std::vector<uint8_t> VirtualCamera::eeprom() const
{
    std::lock_guard lock(mutex_);
    return eeprom_;
}

// Bytes that would fall past the end of the memory are dropped without an error.
void VirtualCamera::setEeprom(uint32_t address, const std::vector<uint8_t>& bytes)
{
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < bytes.size() && address + i < eeprom_.size(); ++i)
        eeprom_[address + i] = bytes[i];
}

// The old contents are lost and every byte becomes 0xFF. The reported size is kept apart from the
// real one, so the two may differ.
void VirtualCamera::setEepromSize(uint32_t bytes, std::optional<uint16_t> reportedSize)
{
    std::lock_guard lock(mutex_);
    eeprom_.assign(bytes, 0xFF);
    eepromSizeReply_ = reportedSize;
}

std::vector<uint8_t> VirtualCamera::defectMemory(uint32_t address, uint32_t length) const
{
    std::lock_guard lock(mutex_);
    std::vector<uint8_t> out;
    // The sum is formed in 64 bits because address plus length can exceed 32 bits: 0xFFFFFFF0 +
    // 0x20 would wrap to 0x10. A range that passes the end gives a shorter result, not padding.
    for (uint64_t a = address; a < uint64_t(address) + length && a < defect_.size(); ++a)
        out.push_back(defect_[a]);
    return out;
}

void VirtualCamera::setDefectMemory(uint32_t address, const std::vector<uint8_t>& bytes)
{
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < bytes.size() && address + i < defect_.size(); ++i)
        defect_[address + i] = bytes[i];
}

// The length covers its own four bytes, the version byte and the filler; the serial and a zero
// byte follow it. Length 8 with serial "AB" gives 11 bytes: 08 00 00 00, the version, 35, 42, 49,
// 'A', 'B', 0.
void VirtualCamera::setDefectTable(uint32_t length, char version, const std::string& serial)
{
    std::lock_guard lock(mutex_);
    std::vector<uint8_t> table(size_t(length) + serial.size() + 1, 0);
    putLe32(table.data(), length);
    if (table.size() > 4)
        table[4] = uint8_t(version);
    for (size_t i = 5; i < length; ++i)
        table[i] = uint8_t(i * 7);
    std::copy(serial.begin(), serial.end(), table.begin() + length);
    // Only the table's own bytes are replaced, so whatever an earlier, longer table left behind it
    // stays in memory.
    for (size_t i = 0; i < table.size() && i < defect_.size(); ++i)
        defect_[i] = table[i];
}

void VirtualCamera::setLight(uint16_t red, uint16_t green, uint16_t blue)
{
    std::lock_guard lock(mutex_);
    light_ = {red, green, blue};
}

void VirtualCamera::setSceneVariant(SceneVariant variant)
{
    std::lock_guard lock(mutex_);
    sceneVariant_ = variant;
}

std::string VirtualCamera::factorySerial() const
{
    // Each camera of a bus has a serial number of its own: hosts tell
    // cameras apart by it.
    return "SN250101SIM" + std::to_string(instance_);
}

// An empty record leaves the defect memory as it was and turns off the drawing of defects. Any
// other record makes nextFrameLocked draw them into each rendered frame, so the memory and the
// image change together.
void VirtualCamera::setFactoryDefects(char bodyVersion)
{
    const std::vector<uint8_t> record = tamrikV3DefectRecord(bodyVersion, factorySerial());
    std::lock_guard lock(mutex_);
    std::copy(record.begin(), record.begin() + std::min(record.size(), defect_.size()), defect_.begin());
    factoryDefects_ = !record.empty();
}

void VirtualCamera::setMcuVersion(uint16_t w0, uint16_t w1, uint16_t w2)
{
    std::lock_guard lock(mutex_);
    mcuVersion_[0] = w0;
    mcuVersion_[1] = w1;
    mcuVersion_[2] = w2;
}

void VirtualCamera::setOemId(uint16_t high, uint16_t low)
{
    std::lock_guard lock(mutex_);
    board_[0xF700] = high;
    board_[0xF500] = low;
}

void VirtualCamera::setVersionText(uint8_t request, const std::string& text)
{
    std::lock_guard lock(mutex_);
    // Every request other than 0x1E shares the second slot.
    versionText_[request == 0x1E ? 0 : 1] = text;
}

void VirtualCamera::setEepromWriteProtect(bool on)
{
    std::lock_guard lock(mutex_);
    eepromWriteProtect_ = on;
}

std::vector<uint8_t> VirtualCamera::uartSent() const
{
    std::lock_guard lock(mutex_);
    return uartSent_;
}

void VirtualCamera::uartReceive(const std::vector<uint8_t>& bytes)
{
    std::lock_guard lock(mutex_);
    uartReceived_.insert(uartReceived_.end(), bytes.begin(), bytes.end());
}

void VirtualCamera::pushHwEvent(std::vector<uint8_t> message)
{
    std::lock_guard lock(mutex_);
    events_.push(std::move(message));
}

size_t VirtualCamera::pendingEventReads() const
{
    std::lock_guard lock(mutex_);
    return events_.pendingReads();
}

// The result has the requested length in every case, with zeros where nothing is stored. This
// differs from defectMemory, which shortens its result.
std::vector<uint8_t> VirtualCamera::updateMemory(uint32_t offset, uint32_t length) const
{
    std::lock_guard lock(mutex_);
    std::vector<uint8_t> out(length, 0);
    for (uint32_t i = 0; i < length && size_t(offset) + i < updateMemory_.size(); ++i)
        out[i] = updateMemory_[offset + i];
    return out;
}

void VirtualCamera::setUpdateStatus(uint8_t status)
{
    std::lock_guard lock(mutex_);
    updateStatus_ = status;
}

std::vector<uint8_t> VirtualCamera::flash(uint8_t mode, uint32_t offset, uint32_t length) const
{
    std::lock_guard lock(mutex_);
    return flash_.contents(mode, offset, length);
}

void VirtualCamera::setFlashBusyMs(uint32_t ms)
{
    std::lock_guard lock(mutex_);
    flash_.setBusyMs(ms);
}

void VirtualCamera::setFlashNeverReady(bool on)
{
    std::lock_guard lock(mutex_);
    flash_.setNeverReady(on);
}

void VirtualCamera::corruptFlashReadBacks(int count)
{
    std::lock_guard lock(mutex_);
    flash_.corruptReadBacks(count);
}

uint32_t VirtualCamera::flashReboots() const
{
    std::lock_guard lock(mutex_);
    return flash_.reboots();
}

// The chain is created on the first call and later calls return the same one. The camera keeps
// ownership, so the caller must not delete the pointer.
SimChain* VirtualCamera::useProgrammingChain()
{
    std::lock_guard lock(mutex_);
    if (chain_ == nullptr)
        chain_ = std::make_unique<SimChain>();
    return chain_.get();
}

bool VirtualCamera::isBootLoaderLocked() const
{
    return profile_.vendorId == 0x04B4 && profile_.productIdUsb3 == 0x00E1;
}

bool VirtualCamera::isBootLoader() const
{
    std::lock_guard lock(mutex_);
    return isBootLoaderLocked();
}

void VirtualCamera::setBootLoaderDelayMs(uint32_t ms)
{
    std::lock_guard lock(mutex_);
    bootLoaderDelayMs_ = ms;
}

// Reports a due time once and then forgets it. With a due time of 500, a call at 499 returns
// false, one at 500 returns true and the next returns false.
bool VirtualCamera::takeDueBootLoader(int64_t nowMs)
{
    std::lock_guard lock(mutex_);
    if (!bootLoaderDueMs_ || nowMs < *bootLoaderDueMs_)
        return false;
    bootLoaderDueMs_.reset();
    return true;
}

void VirtualCamera::setStaysAfterLeave(bool stays)
{
    std::lock_guard lock(mutex_);
    staysAfterLeave_ = stays;
}

bool VirtualCamera::hwEventEnabled(uint16_t id) const
{
    std::lock_guard lock(mutex_);
    auto it = hwEvents_.find(id);
    return it != hwEvents_.end() && it->second != 0;
}

std::vector<LoggedRequest> VirtualCamera::requests() const
{
    std::lock_guard lock(mutex_);
    return log_;
}

std::vector<RegisterWrite> VirtualCamera::registerWrites() const
{
    std::lock_guard lock(mutex_);
    return writes_;
}

void VirtualCamera::clearLog()
{
    std::lock_guard lock(mutex_);
    log_.clear();
    writes_.clear();
}

// One handle at a time. Absence is tested first, so a camera that is both gone and held elsewhere
// reports that it was not found.
uint32_t VirtualCamera::openHandle()
{
    std::lock_guard lock(mutex_);
    if (!present_)
        return plat::kErrorFileNotFound;
    if (open_ || heldElsewhere_)
        return plat::kErrorAccessDenied;
    open_ = true;
    if (modelBoard_ != nullptr)
        modelBoard_->onHostOpen();
    return plat::kErrorSuccess;
}

// Ends the waiting reads and resets the control timeout for the next handle. Registers and the
// number of frames left are untouched, so a running camera is still running when it is opened
// again.
void VirtualCamera::closeHandle()
{
    std::lock_guard lock(mutex_);
    stream_.failAll(plat::kErrorOperationAborted);
    events_.failAll(plat::kErrorOperationAborted);
    open_ = false;
    controlTimeoutMs_ = 0;
}

// An accepted read returns the pending error even if it is served before this call returns; its
// result comes through the overlapped structure. The caller must keep buffer and structure alive
// until then.
uint32_t VirtualCamera::readPipe(uint8_t pipe, uint8_t* buffer, uint32_t length, plat::UsbOverlapped* overlapped)
{
    std::lock_guard lock(mutex_);
    if (!present_)
        return plat::kErrorBadCommand;
    // Event reads return here, before the fault and unplug counters, which therefore see frame
    // reads only.
    if (pipe == kEventPipe && overlapped != nullptr && (length == 0 || buffer != nullptr)) {
        events_.submit(buffer, length, overlapped);
        return plat::kErrorIoPending;
    }
    if (pipe != kFramePipe || overlapped == nullptr || (length != 0 && buffer == nullptr))
        return plat::kErrorInvalidParameter;
    uint32_t failWith = 0;
    // The error is attached to the read when it is submitted, so a later failReads call does not
    // change reads that already wait. Negative counts are not decremented and so do not run out.
    if (failReads_ != 0) {
        failWith = failReadsError_;
        if (failReads_ > 0)
            --failReads_;
    }
    stream_.submit(buffer, length, overlapped, failWith);
    if (unplugAfterReads_ && --*unplugAfterReads_ == 0) {
        // The reads before this one are served first; this one is caught by
        // the unplug.
        serveLocked();
        unplugLocked();
        return plat::kErrorIoPending;
    }
    serveLocked();
    return plat::kErrorIoPending;
}

// Succeeds for unknown pipes and for an absent camera too; there is simply nothing to end.
uint32_t VirtualCamera::abortPipe(uint8_t pipe)
{
    std::lock_guard lock(mutex_);
    if (pipe == kFramePipe)
        stream_.failAll(plat::kErrorOperationAborted);
    else if (pipe == kEventPipe)
        events_.failAll(plat::kErrorOperationAborted);
    return plat::kErrorSuccess;
}

uint32_t VirtualCamera::resetPipe(uint8_t)
{
    std::lock_guard lock(mutex_);
    return present_ ? plat::kErrorSuccess : plat::kErrorBadCommand;
}

uint32_t VirtualCamera::writePipe(uint8_t pipe, const uint8_t*, uint32_t length, uint32_t* transferred)
{
    std::lock_guard lock(mutex_);
    // Cleared before the checks so that a refused write reports zero bytes.
    if (transferred != nullptr)
        *transferred = 0;
    if (!present_)
        return plat::kErrorBadCommand;
    if ((pipe & 0x80) != 0)
        return plat::kErrorInvalidParameter;
    // The sink of OUT pipes takes everything.
    if (transferred != nullptr)
        *transferred = length;
    return plat::kErrorSuccess;
}

// Returns true while the caller should keep calling: reads wait, the camera runs and frames depend
// on time. Under other pacing, frames are served from the calls that submit reads or change state,
// so polling would add nothing.
bool VirtualCamera::pump()
{
    std::lock_guard lock(mutex_);
    if (!present_ || !stream_.hasPendingReads())
        return false;
    serveLocked();
    return stream_.hasPendingReads() && runningLocked() && pacing_ == Pacing::Timed;
}

SimLens* VirtualCamera::attachLens()
{
    std::lock_guard lock(mutex_);
    if (lens_ == nullptr)
        lens_ = std::make_unique<SimLens>();
    return lens_.get();
}

// The lens comes first, then the two registers backed by members, then the map, so a value stored
// in the map under one of the earlier registers is hidden. A register never written reads as zero.
// The caller holds mutex_.
uint16_t VirtualCamera::readBoardLocked(uint16_t reg) const
{
    if (lens_ != nullptr && SimLens::owns(reg))
        return lens_->read(reg);
    if (reg == profile_.chipIdRegister)
        return chipId_;
    if (reg == profile_.versionRegister)
        return fpgaVersion_;
    auto it = board_.find(reg);
    return it == board_.end() ? 0 : it->second;
}

void VirtualCamera::setProgrammingChecks(bool on)
{
    std::lock_guard lock(mutex_);
    programmingChecks_ = on;
}

void VirtualCamera::mutateWrite(const WriteMutation& mutation)
{
    std::lock_guard lock(mutex_);
    mutation_ = mutation;
}

// Returns false when the write is to be dropped altogether; otherwise value holds what to write.
// Only writes that match space, register and, if given, value use up the skip count: with a skip
// of 2, the third match is changed. The mutation then ends.
bool VirtualCamera::mutateLocked(RegisterWrite::Space space, uint16_t reg, uint16_t& value)
{
    if (!mutation_ || mutation_->space != space || mutation_->reg != reg ||
        (mutation_->value && *mutation_->value != value))
        return true;
    if (mutation_->skip != 0) {
        --mutation_->skip;
        return true;
    }
    // Copied out first because the reset below destroys the object it is read from.
    const std::optional<uint16_t> replacement = mutation_->newValue;
    mutation_.reset();
    if (!replacement)
        return false;
    value = *replacement;
    return true;
}

void VirtualCamera::writeBoardLocked(uint16_t reg, uint16_t value, uint8_t request)
{
    // Comes before everything else so that the checks, the log and the stored registers all see
    // the changed value, and a dropped write leaves no trace in any of them.
    if (!mutateLocked(RegisterWrite::Space::Board, reg, value))
        return;
    if (modelBoard_ != nullptr && programmingChecks_)
        modelBoard_->takeAction({HostAction::Kind::Board, reg, value});
    writes_.push_back({RegisterWrite::Space::Board, reg, value, request});
    // A register that the board latches keeps its old value in the map for now. The board still
    // gets the new one through onWrite below.
    if (modelBoard_ == nullptr || !modelBoard_->latches(reg))
        board_[reg] = value;
    if ((reg & 0xFF00) == kIoWriteBlock)
        board_[uint16_t(kIoReadBlock | (reg & 0xFF))] = value;
    if (reg == kUartSendRegister)
        uartSent_.push_back(uint8_t(value));
    if (reg == kMcuLatch && value == 1) {
        for (int i = 0; i < 3; ++i)
            board_[kMcuWords[i]] = mcuVersion_[i];
    }
    // Runs after the value is stored, so the board's callback reads the new state. The write may
    // itself release frames, which is why they are served right after it.
    if (modelBoard_ != nullptr) {
        modelBoard_->onWrite(reg, value, [this](uint16_t r) { return readBoardLocked(r); });
        serveReleasedLocked();
    }
    if (lens_ != nullptr && SimLens::owns(reg)) {
        if (const auto report = lens_->write(reg, value))
            events_.push(std::vector<uint8_t>(report->begin(), report->end()));
    }
    // The value is the number of frames to send: 0 stops, 0xFFFF runs without end. The first frame
    // is due one period after the start, so at 1000 ms with a period of 40000 us it is due at
    // 1040000 us. The timing registers must be set before this write for that time to be right.
    if (reg == profile_.runRegister) {
        framesLeft_ = value;
        if (value != 0 && host_.steadyMs != nullptr)
            nextFrameDueUs_ = host_.steadyMs() * 1000 + framePeriodUsLocked();
        serveLocked();
    }
}

uint8_t VirtualCamera::sensorPortRegister(uint8_t bank, uint8_t reg) const
{
    std::lock_guard lock(mutex_);
    return modelBoard_ != nullptr ? modelBoard_->sensorRegister(bank, reg) : 0;
}

std::vector<std::string> VirtualCamera::takeProgrammingFaults()
{
    std::lock_guard lock(mutex_);
    return modelBoard_ != nullptr ? modelBoard_->takeFaults() : std::vector<std::string>{};
}

std::vector<std::string> VirtualCamera::programmingFaults() const
{
    std::lock_guard lock(mutex_);
    return modelBoard_ != nullptr ? modelBoard_->faults() : std::vector<std::string>{};
}

uint32_t VirtualCamera::checkedStarts() const
{
    std::lock_guard lock(mutex_);
    return modelBoard_ != nullptr ? modelBoard_->checkedStarts() : 0;
}

uint64_t VirtualCamera::programmedExposureUs() const
{
    std::lock_guard lock(mutex_);
    if (modelBoard_ == nullptr)
        return 0;
    return modelBoard_->exposureUs([this](uint16_t r) { return readBoardLocked(r); });
}

void VirtualCamera::writeSensorLocked(uint16_t reg, uint16_t value, uint8_t request)
{
    if (!mutateLocked(RegisterWrite::Space::Sensor, reg, value))
        return;
    if (modelBoard_ != nullptr && programmingChecks_)
        modelBoard_->takeAction({HostAction::Kind::Sensor, reg, value});
    writes_.push_back({RegisterWrite::Space::Sensor, reg, value, request});
    // Only the low byte is kept, so 0x1234 reads back as 0x34. The log and the board get all 16
    // bits.
    sensor_[reg] = uint8_t(value);
    if (modelBoard_ != nullptr)
        modelBoard_->onSensorWrite(reg, value, [this](uint16_t r) { return readBoardLocked(r); });
}

// Worked out from the registers on every call, so a change of size or depth takes effect with the
// next rendered frame and there is no cached copy to refresh.
SceneSettings VirtualCamera::sceneSettingsLocked() const
{
    SceneSettings s;
    s.width = uint32_t(readBoardLocked(profile_.widthRegister)) * profile_.widthUnit;
    s.height = readBoardLocked(profile_.heightRegister);
    s.wideSamples = readBoardLocked(profile_.depthRegister) != 0;
    s.bitDepth = s.wideSamples ? profile_.maxBitDepth : 8;
    s.mono = profile_.mono;
    s.bayerPhase = profile_.bayerPhase;
    s.blackLevel = blackLevel_;
    s.light = light_;
    // The board gets the values filled in so far and can adjust them to its own registers. The
    // variant is set afterwards, so it is the one given to setSceneVariant.
    if (modelBoard_ != nullptr)
        modelBoard_->frameSettings(s, [this](uint16_t r) { return readBoardLocked(r); });
    s.variant = sceneVariant_;
    return s;
}

uint32_t VirtualCamera::frameBytesLocked() const
{
    return sceneSettingsLocked().imageBytes() + trailerBytesLocked();
}

uint32_t VirtualCamera::trailerBytesLocked() const
{
    const uint32_t own = modelBoard_ != nullptr ? modelBoard_->trailerBytes([this](uint16_t r) { return readBoardLocked(r); }) : 0;
    // Zero from the board means it has no trailer size of its own, and the profile's applies.
    return own != 0 ? own : profile_.trailerBytes;
}

bool VirtualCamera::runningLocked() const
{
    if (modelBoard_ == nullptr)
        return framesLeft_ != 0;
    // With a board, the remaining count is only an input: the board decides, and may hold frames
    // back or send them with none left.
    return modelBoard_->sendsFrames([this](uint16_t r) { return readBoardLocked(r); }, framesLeft_ != 0);
}

// Zero means that frames are not paced. A negative period from the board means it has no value of
// its own, and the registers are used instead.
int64_t VirtualCamera::framePeriodUsLocked() const
{
    if (modelBoard_ != nullptr) {
        const int64_t own = modelBoard_->framePeriodUs([this](uint16_t r) { return readBoardLocked(r); });
        if (own >= 0)
            return own;
    }
    if (profile_.lineLengthRegister == 0 || profile_.lineClockPerUs == 0)
        return 0;
    // The frame length spans two 16-bit registers: high 1 and low 2 make 65538 lines. The 64-bit
    // type also keeps the product below from overflowing. 1000 lines of length 4000 at 100 clocks
    // per microsecond take 40000 us.
    const uint64_t lines = (uint64_t(readBoardLocked(profile_.frameLengthHighRegister)) << 16) |
                           readBoardLocked(profile_.frameLengthLowRegister);
    return int64_t(lines * readBoardLocked(profile_.lineLengthRegister) / profile_.lineClockPerUs);
}

// Returns false when no frame can be sent yet and then leaves the output alone. The caller holds
// mutex_.
bool VirtualCamera::nextFrameLocked(FrameBytes* frame)
{
    if (!queuedFrames_.empty()) {
        *frame = std::move(queuedFrames_.front());
        queuedFrames_.pop_front();
        return true;
    }
    if (paused_ || !runningLocked())
        return false;
    const int64_t period = framePeriodUsLocked();
    int64_t nowUs = 0;
    if (pacing_ == Pacing::Timed && period > 0) {
        nowUs = host_.steadyMs() * 1000;
        if (nowUs < nextFrameDueUs_)
            return false;
        // Counting from the due time, not from now, keeps small delays from adding up. With a
        // period of 40000 and a frame due at 100000, serving it at 130000 makes the next due at
        // 140000. Served at 150000, that would already be past, so the next is due at 190000 and
        // the missed one is not made up in a burst.
        nextFrameDueUs_ += period;
        if (nextFrameDueUs_ <= nowUs)
            nextFrameDueUs_ = nowUs + period;
    }
    const SceneSettings s = sceneSettingsLocked();
    // The last frame's buffer: at full resolution, fresh pages for every
    // frame would cost more than drawing it. Growing it leaves the new bytes
    // unwritten: every byte is written below.
    *frame = stream_.takeSpentFrame();
    const uint32_t trailerBytes = trailerBytesLocked();
    frame->resize(s.imageBytes() + trailerBytes);
    scene_.render(s, framesRendered_, std::span<uint8_t>(frame->data(), s.imageBytes()));
    if (factoryDefects_)
        renderDefects(s, std::span<uint8_t>(frame->data(), s.imageBytes()));
    uint8_t* trailer = frame->data() + s.imageBytes();
    // The reused buffer still holds bytes of an earlier frame, and the branches below write only
    // parts of the trailer.
    std::fill(trailer, trailer + trailerBytes, uint8_t(0));
    // In this layout the frame number is at offset 48 and the 64-bit tick count at 56, low half
    // first. The ticks stay zero for frames that are not timed, because nowUs is then never set.
    if (trailerBytes == 68) {
        const uint64_t ticks = uint64_t(nowUs) * profile_.trailerTicksPerUs;
        putLe32(trailer + 68 - 20, uint32_t(framesRendered_));
        putLe32(trailer + 68 - 12, uint32_t(ticks));
        putLe32(trailer + 68 - 8, uint32_t(ticks >> 32));
    } else if (trailerBytes >= 4) {
        putLe32(trailer, uint32_t(framesRendered_));
    }
    // Raised after drawing and stamping, so the first frame carries number 0.
    ++framesRendered_;
    if (modelBoard_ != nullptr)
        modelBoard_->onFrameSent([this](uint16_t r) { return readBoardLocked(r); });
    if (lens_ != nullptr) {
        const auto statistic = lens_->nextStatistic();
        events_.push(std::vector<uint8_t>(statistic.begin(), statistic.end()));
    }
    // 0xFFFF is never counted down, which makes the run endless. The test for zero matters because
    // a board can send frames with none left, and the count must not wrap.
    if (framesLeft_ != 0xFFFF && framesLeft_ != 0)
        --framesLeft_;
    return true;
}

void VirtualCamera::externalTrigger()
{
    std::lock_guard lock(mutex_);
    if (modelBoard_ == nullptr)
        return;
    modelBoard_->onExternalEdge([this](uint16_t r) { return readBoardLocked(r); });
    serveReleasedLocked();
}

// Requires a board; both callers test for one. Asking for the release also clears it, so the due
// time is moved once per burst.
void VirtualCamera::serveReleasedLocked()
{
    if (!modelBoard_->takeReleased())
        return;
    // A released burst starts at once, then follows the frame period.
    if (host_.steadyMs != nullptr)
        nextFrameDueUs_ = host_.steadyMs() * 1000;
    serveLocked();
}

// Called after every change that may let a read complete. It goes on until no read waits or no
// frame is available. A frame larger than the waiting reads stays active, and the next call
// continues it instead of starting another.
void VirtualCamera::serveLocked()
{
    if (!present_)
        return;
    while (stream_.hasPendingReads()) {
        if (!stream_.frameActive()) {
            FrameBytes frame;
            if (!nextFrameLocked(&frame)) {
                stream_.serve();  // reads marked to fail need no frame
                return;
            }
            stream_.startFrame(std::move(frame), maxPacketSize(), shortBlock_);
            // Cleared here so that only the frame just started has the short block.
            shortBlock_.reset();
        }
        stream_.serve();
    }
}

}  // namespace pharnox::sim
