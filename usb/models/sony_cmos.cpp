// CSonyCmos: fan, cooler voltage and the chip-id open step shared by the USB
// camera models.
#include "usb/models/sony_cmos.h"

#include <iterator>

#include "platform/clock.h"
#include "platform/sync.h"
#include "sdk/log.h"
#include "sdk/model_registry.h"

namespace pharnox {

namespace {

constexpr unsigned kFlagNewBoardLow = 58;
constexpr unsigned kFlagNewBoardHigh = 59;
constexpr uint16_t kRegTecVoltageNew = 0x4600;
constexpr uint16_t kRegTecVoltageOld = 0x7200;
constexpr uint16_t kRegStandby = 0x2700;
constexpr uint16_t kRegFanOn = 0xB000;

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
