// The simulated PEL boards' run model, decoding and checks.
#include "sim/usb/pel_board.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "usb/wire/frame_buffer.h"
#include "usb/wire/pel.h"

namespace pharnox::sim {

namespace pel = usb::wire::pel;
namespace vd = usb::wire::vesdorm;
namespace fb = usb::wire;

namespace {

// Models when a simulated PEL board releases and sends frames, and checks the host's programming
// once frames flow. Register writes, requests and external edges change the burst counter and the
// gate flags; sendsFrames reads these, and onFrameSent counts a frame down and runs the checks if
// something was written since the last ones. Sensor writes are kept as a copy that the checks
// compare with the FPGA registers read through the BoardReader. A mismatch is recorded as fault
// text and does not stop the frames.
constexpr uint8_t kLegacyRequest = 0x01;
constexpr uint16_t kLegacyStart = 3;
constexpr uint16_t kLegacyStop = 0;
constexpr uint8_t kHardwareReset = usb::wire::vesdorm::kReqHardwareReset;
// A release of this many frames or more counts as endless and sets continuous_ instead of adding
// to pending_.
constexpr uint64_t kContinuousFrames = 0xFFFF;

bool isSonySensor(uint16_t reg) { return reg >= vd::kSensorFirst && reg <= vd::kSensorLast; }

// The PELVANM sensor registers that only change inside the hold 0x302B.
bool heldSonyRegister(uint16_t reg)
{
    return reg == vd::kSensorShutterLow || reg == vd::kSensorShutterHigh || reg == vd::kSensorGainLow ||
           reg == vd::kSensorGainHigh || reg == vd::kSensorDigitalGain;
}

}  // namespace

PelBoard::PelBoard(PelVariant variant, bool usb2) : variant_(variant), usb2_(usb2)
{
    buildScripts();
}

uint16_t PelBoard::mixedRegister() const
{
    return firstGen() ? pel::kMixedV1 : pel::kMixed;
}

uint16_t PelBoard::burstHighRegister() const
{
    return firstGen() ? pel::kBurstHighV1 : pel::kBurstHigh;
}

uint8_t PelBoard::sonySensor(uint16_t reg) const
{
    // A register the host has not written reads as 0, so an unprogrammed sensor window shows up in
    // the checks as a size mismatch.
    auto it = sony_.find(reg);
    return it == sony_.end() ? 0 : it->second;
}

bool PelBoard::latches(uint16_t reg) const
{
    return reg == (firstGen() ? pel::kTemperatureV1 : pel::kTemperature);
}

std::vector<std::pair<uint16_t, uint16_t>> PelBoard::powerOnRegisters() const
{
    // One frame a trigger until the host stores a count: the host stores
    // none before its first software trigger or burst-count control, and a
    // trigger input that released nothing would leave an external trigger
    // without images.
    return {{pel::kBurstLow, 1}};
}

// ---- Run model ---------------------------------------------------------------------------

void PelBoard::release(const BoardReader& board)
{
    if (board(pel::kArm) == 0)
        return;
    const uint64_t count = uint64_t(board(burstHighRegister())) << 16 | board(pel::kBurstLow);
    // Counting two per frame, count c ends after (c + 1) / 2 frames.
    const uint64_t frames = board(pel::kDoubleCount) == 1 ? (count + 1) / 2 : count;
    // The limit applies after the halving: count 5 with double counting gives 3 frames, and count
    // 0xFFFF gives 32768, which is still a finite burst. Double counting needs a count of 0x1FFFD
    // or more to run endlessly.
    if (frames >= kContinuousFrames)
        continuous_ = true;
    else
        pending_ += frames;
    released_ = frames != 0;
}

void PelBoard::onWrite(uint16_t reg, uint16_t value, const BoardReader& board)
{
    dirty_ = true;
    if ((reg & 0xFFF0) == pel::kSensorPort && variant_ == PelVariant::PelsotmV4) {
        // The page is in the low four bits of the port address and the sensor register in the high
        // byte of the value, so 0x4207 on page 4 names register 0x42. This runs before decodePort,
        // so the hold is judged as earlier writes left it.
        const uint8_t sensorReg = uint8_t(value >> 8);
        const uint8_t page = uint8_t(reg & 0x0F);
        const bool held = (page == 4 && sensorReg >= 0x40 && sensorReg <= 0x42) ||
                          (page == 7 && (sensorReg == 0x14 || sensorReg == 0x15));
        if (held && sensorRegister(pel::kPelsotmHoldPage, pel::kPelsotmHoldReg) != 1)
            fault(faultText("sensor %u:0x%02x written outside the hold", page, sensorReg));
    }
    if (decodePort(reg, value))
        return;
    switch (reg) {
    case pel::kReady:
        ready_ = value == 1;
        break;
    case pel::kWindowWidth:
        windowSet_ = true;
        break;
    case pel::kBufferReset:
        // The reset empties the frame memory: released frames not yet sent
        // are gone.
        if (value == 1) {
            pending_ = 0;
            continuous_ = false;
        }
        break;
    case pel::kArm:
        // Disarming cancels the running burst, an endless one too: the
        // host's stop in a trigger mode disarms and arms again.
        if (value == 0) {
            pending_ = 0;
            continuous_ = false;
        }
        break;
    case pel::kPulse:
        if (value == 1) {
            pulseHigh_ = true;
        } else if (pulseHigh_) {
            // The release comes on the falling write. Clearing the flag first means one pulse
            // fires once, and a 0 with no 1 before it does nothing. A pulse with another trigger
            // source and no mixed flag is used up without a release.
            pulseHigh_ = false;
            if (board(pel::kTriggerSource) == pel::kSoftwareSource || board(mixedRegister()) != 0)
                release(board);
        }
        break;
    default:
        break;
    }
}

void PelBoard::onSensorWrite(uint16_t reg, uint16_t value, const BoardReader&)
{
    dirty_ = true;
    if (!isSonySensor(reg))
        return;
    if (heldSonyRegister(reg) && sonySensor(vd::kSensorHold) != 1)
        fault(faultText("sensor 0x%04x written outside the hold", reg));
    // A write outside the hold is stored all the same, so the later window checks work on what the
    // host sent last.
    sony_[reg] = uint8_t(value);
}

void PelBoard::onRequest(uint8_t request, uint16_t value, const BoardReader&)
{
    if (request == kHardwareReset) {
        // After a reset the host has to write kReady again, and on the first generation also send
        // the start request, before sendsFrames can be true.
        ready_ = false;
        gateOpen_ = false;
        pending_ = 0;
        continuous_ = false;
    } else if (request == kLegacyRequest && firstGen()) {
        if (value == kLegacyStart)
            gateOpen_ = true;
        else if (value == kLegacyStop)
            gateOpen_ = false;
    }
}

void PelBoard::onExternalEdge(const BoardReader& board)
{
    release(board);
}

bool PelBoard::takeReleased()
{
    return std::exchange(released_, false);
}

bool PelBoard::sendsFrames(const BoardReader&, bool runRegisterSet) const
{
    // A closed gate holds back pending frames but does not drop them; they flow when it opens
    // again, unless a disarm, a buffer reset or a hardware reset cleared them.
    if (!ready_ || (firstGen() && !gateOpen_))
        return false;
    return runRegisterSet || continuous_ || pending_ != 0;
}

void PelBoard::onFrameSent(const BoardReader& board)
{
    // In free running pending_ is usually 0, and the test keeps the unsigned counter from wrapping
    // into a practically endless burst.
    if (pending_ != 0)
        --pending_;
    // The flag starts true, so the first frame is checked too; after that the checks run once per
    // batch of writes rather than on each frame.
    if (dirty_) {
        dirty_ = false;
        check(board);
    }
}

// ---- Frames ------------------------------------------------------------------------------

uint64_t PelBoard::exposureUs(const BoardReader& board) const
{
    const uint64_t ticks = uint64_t(board(pel::kExpoTicksHigh)) << 32 | uint64_t(board(pel::kExpoTicksMid)) << 16 |
                           board(firstGen() ? pel::kExpoTicksLowV1 : pel::kExpoTicksLow);
    return ticks / (firstGen() ? pel::kTicksPerUsV1 : pel::kTicksPerUs);
}

void PelBoard::frameSettings(SceneSettings& s, const BoardReader&) const
{
    // The image is the window the FPGA sends, at full brightness: the
    // profile's width, height and depth registers give its size, and the
    // scene lies over the readout of the resolution, the window at its
    // programmed place.
    const std::array<uint32_t, 2> readout = readoutSize();
    uint32_t x = 0, y = 0;
    // windowOrigin can return false after it has already set y, so both are cleared here.
    if (!windowOrigin(x, y))
        x = y = 0;
    placeWindow(s, readout[0], readout[1], x, y);
}

// ---- Checks ------------------------------------------------------------------------------

void PelBoard::check(const BoardReader& board)
{
    ++checkedStarts_;
    const bool high = board(pel::kDepth) != 0;
    const uint32_t w = uint32_t(board(firstGen() ? pel::kCropWidthV1 : pel::kWindowWidth)) * 4;
    const uint32_t h = board(firstGen() ? pel::kCropHeightV1 : pel::kWindowHeight);
    if (w == 0 || h == 0) {
        fault(faultText("empty window %u x %u", w, h));
        return;
    }
    checkTransfer(board, w, h, high);
    checkWindow(board, w, h);
    const uint64_t frame = firstGen()
                               ? uint64_t(board(pel::kFrameLengthHighV1)) << 16 | board(pel::kFrameLengthLowV1)
                               : uint64_t(board(pel::kFrameLengthHigh)) << 16 | board(pel::kFrameLengthLow);
    // The frame holds the readout: the rows the exposure block reads
    // (PELVANM's binned modes read two rows a line), else the window's.
    const uint32_t rows = pelvanm() ? board(pel::kLineCount) : h;
    if (frame < rows)
        fault(faultText("frame length %u shorter than %u rows", unsigned(frame), rows));
    // exposureUs rounds down, so a programmed time below one microsecond is reported as missing
    // too.
    if (exposureUs(board) == 0)
        fault("no exposure programmed");
}

void PelBoard::checkTransfer(const BoardReader& board, uint32_t w, uint32_t h, bool high)
{
    const uint32_t rest = board(fb::kRegTransferRest);
    const uint32_t blocks = uint32_t(board(fb::kRegTransferHigh)) << 16 | board(fb::kRegTransferLow);
    if (firstGen()) {
        const vd::RowPlan plan = vd::rowPlan(w, h, false, high);
        if (rest != (plan.r << 8 | plan.q) || blocks != plan.blocks)
            fault(faultText("transfer plan 0x%04x, %u blocks for %u x %u", rest, blocks, w, h));
        return;
    }
    const fb::FrameBufferLayout layout = fb::frameBufferLayout(w, h, high);
    if (board(fb::kRegBufferSlotBytes) != (layout.frameBytes & 0xFFF8))
        fault(faultText("buffer slot of %u bytes for %u x %u", board(fb::kRegBufferSlotBytes), w, h));
    // The rest sits in the high byte: 1000 units make 15 blocks of 64 and a rest of 40, written as
    // 0x2800.
    uint32_t wantRest = (layout.transferUnits % 64) << 8;
    uint32_t wantBlocks = layout.transferUnits / 64;
    if (pelmirm()) {
        // PELMIRM counts the rest in plain units.
        const uint32_t c = w * h;
        // For 6224 x 4168, c is 25941632: in 8 bits 25333 blocks and a rest of 44, in high depth
        // 50667 blocks and a rest of 20.
        wantBlocks = high ? (c + 32) / 512 : (c + 64) / 1024;
        wantRest = high ? ((c + 32) % 512) / 8 : ((c + 64) % 1024) / 16;
    }
    if (rest != wantRest || blocks != wantBlocks)
        fault(faultText("transfer 0x%04x, %u for %u x %u", rest, blocks, w, h));
}

void PelBoard::checkWindow(const BoardReader& board, uint32_t w, uint32_t h)
{
    auto sonyWord = [&](uint16_t low, uint32_t highMask) {
        return uint32_t(sonySensor(uint16_t(low + 1)) & highMask) << 8 | sonySensor(low);
    };
    auto checkSony = [&](const vd::WindowScheme& s) {
        // The end register lies two above the start register. The sensor reads more than the FPGA
        // sends, and the scheme gives that margin in columns and rows.
        const uint32_t width = sonyWord(vd::kSensorHStart + 2, 0x3F) - sonyWord(vd::kSensorHStart, 0x3F);
        const uint32_t rows = sonyWord(vd::kSensorOutputRows, 0x1F);
        if (width != w + s.hEnd - s.hStart || rows != h + s.outputRows)
            fault(faultText("sensor window %u columns, %u rows for the FPGA's %u x %u", width, rows, w, h));
    };
    const uint16_t index = board(firstGen() ? pel::kReadoutV1 : pel::kReadout);
    switch (variant_) {
    case PelVariant::PelvanmV1:
        // Indexes 2 and 3 are not compared: there the FPGA crops a fixed sensor window, so the two
        // sizes differ by design.
        if (index == 0 || index > 3)
            checkSony(vd::kWindowFull);
        else if (index == 1)
            checkSony(vd::kWindowBinnedOld);
        break;
    case PelVariant::PelvanmV4:
        if (index < pel::kPelvanmWindowsV4.size())
            checkSony(pel::kPelvanmWindowsV4[index].scheme);
        break;
    case PelVariant::PelmirmV4:
    case PelVariant::PelmirmV5: {
        const bool full = index == 0;
        const bool fullBinned = variant_ == PelVariant::PelmirmV5 && index == 1;
        // The sensor counts 40 more rows and columns than the window. A stored value below 40
        // wraps to a huge number and cannot match.
        const uint32_t rows = sensorWord(0, 0x0A, 0x0B, 0x3F) - 40;
        const uint32_t columns = sensorWord(1, 0xDD, 0xDE, 0x7F) - 40;
        const uint32_t wantRows = fullBinned ? 2 * h : h;
        if (rows != wantRows || (full && columns != w) || (fullBinned && columns != 2 * w))
            fault(faultText("sensor window %u columns, %u rows for the FPGA's %u x %u", columns, rows, w, h));
        break;
    }
    case PelVariant::PelsotmV4: {
        // The margins are 16 columns and 8 rows: a 1600 x 1100 window is stored as 0x0650 and
        // 0x0454.
        const uint32_t columns = sensorWord(3, 0x24, 0x25, 0x1F) - 16;
        const uint32_t rows = sensorWord(3, 0x26, 0x27, 0x0F) - 8;
        if (columns != w || rows != h)
            fault(faultText("sensor window %u x %u for the FPGA's %u x %u", columns, rows, w, h));
        break;
    }
    }
}

}  // namespace pharnox::sim
