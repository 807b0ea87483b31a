// CSonyCmos: fan, cooler voltage and the chip-id open step shared by the USB
// camera models.
#include "usb/models/sony_cmos.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "camera/frame_node.h"
#include "params/pl_base.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "sdk/log.h"
#include "sdk/model_registry.h"
#include "usb/usb_request.h"
#include "usb/wire/frame_buffer.h"
#include "usb/wire/register_key.h"

namespace pharnox {

namespace {

constexpr unsigned kFlagUsb3 = 6;
constexpr unsigned kFlagNewBoardLow = 58;
constexpr unsigned kFlagNewBoardHigh = 59;
constexpr uint16_t kRegTecVoltageNew = 0x4600;
constexpr uint16_t kRegTecVoltageOld = 0x7200;
constexpr uint16_t kRegStandby = 0x2700;
constexpr uint16_t kRegFanOn = 0xB000;
// The grab waits this long beyond the longest exposure of the resolution.
constexpr uint32_t kGrabSlackMs = 3000;

// Assembles a little-endian number of up to eight bytes by starting at the last byte and shifting
// each earlier one in below it. Bytes 34 12 give 0x12 first, then 0x1234.
uint64_t le(const uint8_t* p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

}  // namespace

// A null model hands the base a null table instead of an address computed from nothing, so code
// that uses model() has to test it first, as wholeFrame does.
CSonyCmos::CSonyCmos(const CurrentMode* currentMode, const ModelEntry* model, Implcfg* cfg, const char* path)
    : CUsb(currentMode, 1, model != nullptr ? &model->v2 : nullptr, cfg, path)
{
}

CSonyCmos::~CSonyCmos() = default;

// Any nonzero speed gives the same single fan-on write; the value is not graded. Zero clears
// standby, waits 100 ms and only then sends the power-down list. If the standby write fails, the
// list is not sent, though standby_ already reads 0.
HRESULT CSonyCmos::bSetFanSpeed(uint16_t speed)
{
    plat::sleepMs(20);
    if (speed != 0)
        return bWriteReg(kRegFanOn, 0);
    plat::sleepMs(20);
    standby_ = 0;
    const HRESULT hr = bWriteReg(kRegStandby, 0);
    if (FAILED(hr))
        return hr;
    plat::sleepMs(100);
    static constexpr RegPair kPowerDown[] = {{kRegPause, 20}, {0xE000, 0}, {kRegPause, 20}, {0xF000, 0}};
    // The length counts two words per pair, not pairs: the four entries are passed as 8.
    return bWriteRegList(kPowerDown, 2 * std::size(kPowerDown));
}

HRESULT CSonyCmos::GetTecVoltage()
{
    // One sign of the newer board is enough to pick its register: a revision of 256 or more, or
    // either model flag.
    const bool newBoard = revision() >= 256 || modelFlag(kFlagNewBoardLow) || modelFlag(kFlagNewBoardHigh);
    return HRESULT(bWriteRegTwice(newBoard ? kRegTecVoltageNew : kRegTecVoltageOld));
}

void CSonyCmos::IspEnWBMatrix(PlBase&)
{
    IspEnWB();
    IspEnMatrix();
}

void CSonyCmos::RestoreHZ(PlBase& params, uint8_t frequency)
{
    params.SetHZ(frequency);
}

// The resolution index is checked before it reaches the table. Without a model, or with an index
// out of range, the result is an empty rectangle, which callers must expect.
CamRect CSonyCmos::wholeFrame() const
{
    const ModelV2* m = model();
    const uint8_t res = currentResolution();
    if (m == nullptr || res >= kMaxResolutions)
        return {};
    return {0, 0, int32_t(m->res[res].width), int32_t(m->res[res].height)};
}

bool CSonyCmos::usb3Timing() const
{
    // Without a model the answer is true, and that test must stay first.
    return model() == nullptr || modelFlag(kFlagUsb3) || modelFlag(kFlagNewBoardLow) || modelFlag(kFlagNewBoardHigh);
}

HRESULT CSonyCmos::sensorTemperature(int16_t* tenthsCelsius)
{
    // The transport's failure value is -273.2 degrees.
    const float t = ReadTemperature();
    if (t <= -2730.0f)
        return E_FAIL;
    if (tenthsCelsius != nullptr)
        *tenthsCelsius = int16_t(std::trunc(double(t) * 10.0));
    return 0;
}

// Returns the slot count of the layout whether or not the writes succeed, since their results are
// dropped. In real-time mode the board is told 0 slots, but the caller still gets the layout's
// count.
uint16_t CSonyCmos::bWriteFrameBuffer(uint32_t w, uint32_t h, bool highDepth, TransferForm transfer)
{
    namespace fb = usb::wire;
    constexpr uint16_t kBoard = 0x02BA;
    const fb::FrameBufferLayout layout = fb::frameBufferLayout(w, h, highDepth);
    const uint32_t d = layout.frameBytes;
    const uint32_t total = d * layout.slots;
    const uint32_t t = layout.transferUnits;
    // The order matters: the first five records describe the buffer and the last three the
    // transfer, and kBufferRecords splits the list there. The transfer size goes out as blocks of
    // 64 units plus a rest in the high byte: 1000 units give 15 blocks and a rest of 40, written
    // as 0x2800.
    const HwBulkRecord list[] = {
        {kBoard, fb::kRegBufferSlots, realTime() != 0 ? uint16_t(0) : layout.slots},
        {kBoard, fb::kRegBufferSlotBytes, uint16_t(d & 0xFFF8)},
        {kBoard, fb::kRegBufferSlotBytesHigh, uint16_t(d >> 16)},
        {kBoard, fb::kRegBufferTotalLow, uint16_t(total)},
        {kBoard, fb::kRegBufferTotalHigh, uint16_t(total >> 16)},
        {kBoard, fb::kRegTransferRest, uint16_t((t % 64) << 8)},
        {kBoard, fb::kRegTransferLow, uint16_t(t / 64)},
        {kBoard, fb::kRegTransferHigh, uint16_t((t / 64) >> 16)},
    };
    constexpr size_t kBufferRecords = 5;
    switch (transfer) {
    case TransferForm::InList:
        (void)bWriteHwBulk(sizeof list, list);
        break;
    case TransferForm::AsWrites:
        (void)bWriteHwBulk(kBufferRecords * sizeof(HwBulkRecord), list);
        // Sends the three transfer records as single register writes, after the bulk part has set
        // up the buffer.
        for (size_t i = kBufferRecords; i < std::size(list); ++i)
            bWriteReg(list[i].reg, list[i].value);
        break;
    case TransferForm::Omitted:
        (void)bWriteHwBulk(kBufferRecords * sizeof(HwBulkRecord), list);
        break;
    }
    return layout.slots;
}

int CSonyCmos::grabFrame(PlBase& params, FrontBuffer* node, uint32_t bytes, plat::Event* cancel)
{
    if (node == nullptr || node->data == nullptr)
        return kGrabFailed;
    // A trigger mode waits for its trigger without a limit.
    const uint32_t timeout = triggerMode_ != 0 ? plat::kInfinite : params.expoMax_ / 1000 + kGrabSlackMs;
    // The board's trailer lands behind the image: never past the record.
    const uint64_t room = node->buffer != nullptr && node->data >= node->buffer
                              ? node->size - std::min<uint64_t>(node->size, uint64_t(node->data - node->buffer))
                              : 0;
    // The room is what remains of the record from data onward: size 1000 with data 16 bytes in
    // leaves 984. Capping the offset at the size keeps the subtraction from wrapping. A missing
    // buffer, or data lying before it, leaves 0, so any nonzero request is refused.
    if (bytes > room) {
        PHARNOX_LOG_ERROR("%s: buffer too small, %u > %llu", "DevGrabFrame", bytes, (unsigned long long)room);
        return kGrabFailed;
    }
    return UsbGrabFrame(node->data, cancel, bytes, timeout);
}

// Offsets count back from the end of the transfer: with 1000 bytes, the sequence number is at 980
// to 983 and the tick count at 988 to 995. At 50 ticks per microsecond, 5000 ticks become a
// timestamp of 100. Below 20 bytes the node's info stays untouched. ticksPerUs must not be zero.
void CSonyCmos::readTrailer(FrontBuffer* node, uint32_t bytes, double ticksPerUs)
{
    constexpr uint32_t kSeqFromEnd = 20;
    constexpr uint32_t kTicksFromEnd = 12;
    if (bytes < kSeqFromEnd)
        return;
    const uint8_t* end = node->data + bytes;
    node->info.flag |= kFrameInfoSeq | kFrameInfoTimestamp;
    node->info.seq = uint32_t(le(end - kSeqFromEnd, 4));
    node->info.ts = uint64_t(double(le(end - kTicksFromEnd, 8)) / ticksPerUs);
}

HRESULT CSonyCmos::openWithChipId(const ChipIdCheck& check)
{
    static constexpr char kTag[] = "OpenUSB";
    const HRESULT hr = bOpenUSB(true);
    if (FAILED(hr))
        return hr;
    const uint32_t start = plat::steadyMs32();
    for (;;) {
        plat::sleepMs(kChipIdPollMs);
        uint16_t id = 0;
        // A failed read counts as id 0, so a board that does not answer yet is polled again
        // instead of ending the open.
        if (FAILED(bReadRegRaw(check.chipIdRegister, &id)))
            id = 0;
        if (id == check.chipId || (logFlags() & kFlagMinimalOpen) != 0)
            break;
        // Tested after the read, so at least one id is always read. The unsigned difference stays
        // right when the millisecond counter wraps.
        if (plat::steadyMs32() - start >= kChipIdLimitMs) {
            PHARNOX_LOG_ERROR("%s: chipid timeout, chipid = 0x%04hx, id = 0x%04hx", kTag, id, check.chipId);
            return kChipIdMismatch;
        }
        PHARNOX_TRACE("%s: chipid mismatch, chipid = 0x%04hx, id = 0x%04hx", kTag, id, check.chipId);
        if (check.extraPauseMs != 0)
            plat::sleepMs(check.extraPauseMs);
    }
    // Register 0 means there is no version to read. Otherwise a failed version read fails the
    // whole open.
    if (check.versionRegister == 0)
        return 0;
    return bReadRegRaw(check.versionRegister, &fpgaVersion_);
}

// ---- Cooler, heater, fan and temperature of the FPGA boards ---------------------------

HRESULT CSonyCmos::sonySensorWrite(uint16_t reg, uint8_t value)
{
    const uint16_t key = registerKey();
    return bWriteRegRaw(kReqSensorReg, usb::wire::applyKey(reg, key), usb::wire::applyKey(value, key));
}

namespace {

// Readings at or below -273.0 degrees are no readings.
constexpr int16_t kLowestTenths = -2730;

}  // namespace

HRESULT CSonyCmos::readBoardTemperature(uint16_t reg, bool writeFailureEnds, int16_t* tenths)
{
    // The board latches a fresh reading on two writes of 0, and answers it
    // on the second of two reads: a signed count of tenths of a degree.
    if (standby_ == 0) {
        // Skipped while standby_ is nonzero. Whether a failed write ends the reading is the
        // caller's choice through writeFailureEnds; otherwise the reads go ahead anyway.
        for (int i = 0; i < 2; ++i) {
            if (FAILED(bWriteReg(reg, 0)) && writeFailureEnds)
                return E_FAIL;
            plat::sleepMs(1);
        }
    }
    uint16_t raw = 0;
    HRESULT hr = bReadRegRaw(reg, &raw);
    plat::sleepMs(1);
    if (SUCCEEDED(hr))
        hr = bReadRegRaw(reg, &raw);
    // The cast restores the sign: 0xFF9C is -100, or -10.0 degrees, while 0xF556 is -2730 and is
    // refused.
    if (FAILED(hr) || int16_t(raw) <= kLowestTenths)
        return E_FAIL;
    if (tenths != nullptr)
        *tenths = int16_t(raw);
    return 0;
}

// Values fall as the level rises, from 350 down to 0 at level 4. Levels outside 2 to 4 get 350;
// heatFourthGen handles level 0 itself, before calling this.
uint16_t CSonyCmos::heaterValue(uint16_t level)
{
    switch (level) {
    case 2:
        return 250;
    case 3:
        return 150;
    case 4:
        return 0;
    default:
        return 350;
    }
}

// Both directions start from standby 0, and switching on raises it only after the whole list is
// sent. Write failures are not reported: the result is 0 either way.
HRESULT CSonyCmos::tecSwitchFirstGen(uint32_t on)
{
    bSetStandby(0);
    if (on == 0) {
        plat::sleepMs(20);
        bWriteReg(0xF000, 0);
        return 0;
    }
    static constexpr RegPair kOn[] = {{kRegPause, 20}, {0xB000, 0}, {kRegPause, 20}, {0xD000, 0},
                                      {kRegPause, 20}, {0xA000, 48}, {kRegPause, 20}};
    (void)bWriteRegList(kOn, uint32_t(2 * std::size(kOn)));
    bSetStandby(1);
    return 0;
}

HRESULT CSonyCmos::heatFourthGen(uint16_t level)
{
    if (level == 0)
        return bWriteReg(0x4D00, 0);
    // The value is set before the enable register, so the heater does not start on an old level.
    // Only the enable write's result is returned.
    bWriteReg(0x4E00, heaterValue(level));
    return bWriteReg(0x4D00, 1);
}

HRESULT CSonyCmos::tecSwitchFourthGen(uint32_t on)
{
    standby_ = 0;
    bWriteReg(0x4200, 0);
    if (on == 0) {
        bWriteReg(0x4500, 0);
        return 0;
    }
    // The first entry is the write fanFourthGen uses to turn the fan on, so the fan is on before
    // the cooler is.
    static constexpr RegPair kOn[] = {{0x4900, 0}, {0x4400, 0}, {0x4800, 48}};
    (void)bWriteRegList(kOn, uint32_t(2 * std::size(kOn)));
    // standby_ mirrors register 0x4200 and must change with it: readBoardTemperature decides by it
    // whether to send its latch writes.
    standby_ = 1;
    bWriteReg(0x4200, 1);
    return 0;
}

HRESULT CSonyCmos::fanFourthGen(uint16_t speed)
{
    if (speed != 0)
        return bWriteReg(0x4900, 0);
    // The fan carries the cooler's heat: fan off switches the cooler off too.
    standby_ = 0;
    bWriteReg(0x4200, 0);
    bWriteReg(0x4A00, 0);
    // The same write that ends the off path of tecSwitchFourthGen. Its result alone is returned;
    // the two writes before it are not checked.
    return bWriteReg(0x4500, 0);
}

}  // namespace pharnox
