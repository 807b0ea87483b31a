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

uint64_t le(const uint8_t* p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

}  // namespace

CSonyCmos::CSonyCmos(const uint8_t* currentMode, const ModelEntry* model, Implcfg* cfg, const char* path)
    : CUsb(currentMode, 1, model != nullptr ? &model->v2 : nullptr, cfg, path)
{
}

CSonyCmos::~CSonyCmos() = default;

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
    return bWriteRegList(kPowerDown, 2 * std::size(kPowerDown));
}

HRESULT CSonyCmos::GetTecVoltage()
{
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

uint16_t CSonyCmos::bWriteFrameBuffer(uint32_t w, uint32_t h, bool highDepth)
{
    namespace fb = usb::wire;
    constexpr uint16_t kBoard = 0x02BA;
    const fb::FrameBufferLayout layout = fb::frameBufferLayout(w, h, highDepth);
    const uint32_t d = layout.frameBytes;
    const uint32_t total = d * layout.slots;
    const uint32_t t = layout.transferUnits;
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
    (void)bWriteHwBulk(sizeof list, list);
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
    if (bytes > room) {
        PHARNOX_LOG_ERROR("%s: buffer too small, %u > %llu", "DevGrabFrame", bytes, (unsigned long long)room);
        return kGrabFailed;
    }
    return UsbGrabFrame(node->data, cancel, bytes, timeout);
}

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
        if (FAILED(bReadRegRaw(check.chipIdRegister, &id)))
            id = 0;
        if (id == check.chipId || (logFlags() & kFlagMinimalOpen) != 0)
            break;
        if (plat::steadyMs32() - start >= kChipIdLimitMs) {
            PHARNOX_LOG_ERROR("%s: chipid timeout, chipid = 0x%04hx, id = 0x%04hx", kTag, id, check.chipId);
            return kChipIdMismatch;
        }
        PHARNOX_TRACE("%s: chipid mismatch, chipid = 0x%04hx, id = 0x%04hx", kTag, id, check.chipId);
        if (check.extraPauseMs != 0)
            plat::sleepMs(check.extraPauseMs);
    }
    if (check.versionRegister == 0)
        return 0;
    return bReadRegRaw(check.versionRegister, &fpgaVersion_);
}

}  // namespace pharnox
