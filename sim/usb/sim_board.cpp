// The shared parts of the simulated interface boards and the choice of a
// board by model.
#include "sim/usb/sim_board.h"

#include <algorithm>
#include <cstdio>

#include "sim/usb/pel_board.h"
#include "sim/usb/tamrik_v3_board.h"
#include "sim/usb/tamrik_v5_board.h"
#include "sim/usb/tamzel_board.h"
#include "sim/usb/vesdorm_board.h"

namespace pharnox::sim {

namespace {

constexpr uint16_t kSensorPort = 0x1000;

}  // namespace

std::string faultText(const char* fmt, unsigned a, unsigned b, unsigned c, unsigned d)
{
    char buf[160];
    std::snprintf(buf, sizeof buf, fmt, a, b, c, d);
    return buf;
}

void SimBoard::fault(std::string text)
{
    if (std::find(faults_.begin(), faults_.end(), text) == faults_.end())
        faults_.push_back(std::move(text));
}

uint32_t SimBoard::exposureScale(uint64_t us, uint32_t gainPercent)
{
    constexpr uint64_t kReferenceUs = 10000;
    constexpr uint64_t kReferenceGain = 100;
    if (us == 0)
        return 256;
    const uint64_t scale =
        (us * gainPercent * 256 + kReferenceUs * kReferenceGain / 2) / (kReferenceUs * kReferenceGain);
    return uint32_t(std::min<uint64_t>(scale, 1u << 20));
}

bool SensorPortBoard::decodePort(uint16_t reg, uint16_t value)
{
    if ((reg & 0xFFF0) != kSensorPort)
        return false;
    sensor_[uint16_t((reg & 0x0F) << 8 | value >> 8)] = uint8_t(value);
    return true;
}

uint8_t SensorPortBoard::sensorRegister(uint8_t bank, uint8_t reg) const
{
    auto it = sensor_.find(uint16_t(bank << 8 | reg));
    return it == sensor_.end() ? 0 : it->second;
}

uint32_t SensorPortBoard::sensorWord(uint8_t bank, uint8_t low, uint8_t high, uint32_t highMask) const
{
    return (sensorRegister(bank, high) & highMask) << 8 | sensorRegister(bank, low);
}

uint32_t SensorPortBoard::tamrikGainPercent() const
{
    // The host writes -(204800 / percent) in 11 bits: code = 2048 - 204800 / percent.
    const uint32_t code = sensorWord(0, 0x09, 0x0A, 0x7);
    return 204800 / (2048 - code);
}

std::unique_ptr<SimBoard> makeSimBoard(std::string_view modelText, bool usb2)
{
    if (modelText == "TAMRIKCV3" || modelText == "TAMRIKMV3")
        return std::make_unique<TamrikV3Board>(usb2);
    if (modelText == "TAMRIKCV5" || modelText == "TAMRIKMV5")
        return std::make_unique<TamrikV5Board>();
    if (modelText == "TAMZELMV2")
        return std::make_unique<TamzelBoard>();
    if (modelText == "VESDORM" || modelText == "VESDORMV4")
        return std::make_unique<VesdormBoard>(modelText == "VESDORMV4");
    if (modelText == "PELVANM")
        return std::make_unique<PelBoard>(PelVariant::PelvanmV1);
    if (modelText == "PELVANMV4")
        return std::make_unique<PelBoard>(PelVariant::PelvanmV4);
    if (modelText == "PELMIRMV4")
        return std::make_unique<PelBoard>(PelVariant::PelmirmV4);
    if (modelText == "PELMIRMV5")
        return std::make_unique<PelBoard>(PelVariant::PelmirmV5);
    if (modelText == "PELSOTMV4")
        return std::make_unique<PelBoard>(PelVariant::PelsotmV4);
    return nullptr;
}

}  // namespace pharnox::sim
