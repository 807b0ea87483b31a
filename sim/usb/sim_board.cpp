// The shared parts of the simulated interface boards and the choice of a
// board by model.
#include "sim/usb/sim_board.h"

#include <algorithm>
#include <cstdio>
#include <vector>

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

void SimBoard::takeAction(const HostAction& action)
{
    // The checker only collects texts; each then passes through fault(), which drops repeats.
    std::vector<std::string> found;
    checker_.take(action, found);
    for (std::string& f : found)
        fault(std::move(f));
}

std::vector<const Script*> SimBoard::transportOperations()
{
    std::vector<const Script*> ops = {
        &book_.add("stream request", {request(0x01)}),
        &book_.add("stream start", {request(0x87)}),
        &book_.add("stream stop", {request(0x88)}),
        &book_.add("flush", {request(0x2A)}),
        // The application's pause: the newer devices take it at any time.
        &book_.add("bPause", {request(0x89)}),
    };
    // The voltage register latches its reading on two writes of 0.
    for (const uint16_t r : {0x4600, 0x7200})
        ops.push_back(&book_.add("cooler voltage latch", {write(r, 0), write(r, 0)}));
    return ops;
}

// A script is left out whole when one of its steps writes a register listed in own. With 0xB200 in
// own, bFlush disappears but both bReload forms stay.
std::vector<const Script*> SimBoard::deviceSettingOperations(std::vector<uint16_t> own)
{
    auto mine = [&](uint16_t r) { return std::find(own.begin(), own.end(), r) != own.end(); };
    const Fits any = [](uint16_t) { return true; };
    std::vector<const Script*> ops;
    auto add = [&](const char* name, std::vector<ScriptStep> steps) {
        for (const ScriptStep& s : steps) {
            // Only writes to board registers are compared; a request step such as 0x2A never
            // excludes a script.
            if (s.kind == ScriptStep::Kind::Act && s.space == HostAction::Kind::Board && mine(s.reg))
                return;
        }
        ops.push_back(&book_.add(name, std::move(steps)));
    };
    add("bSetRealTime", {write(0xB000, any, "the mode")});
    add("bFlush", {write(0xB200, 1), request(0x2A), write(0xB200, 0)});
    add("bReload", {write(0xB400, 0)});
    add("bReload in a trigger mode", {write(0xB400, 0), write(0xB400, 1)});
    add("bSetTestPattern", {write(0x1C00, any, "the pattern")});
    add("bSetHdrKb", {write(0x1F0C, any, "k x 1.28"), write(0x1F0D, any, "b")});
    add("bSetHdrThreshold", {write(0x1F0E, any, "the threshold")});
    add("bSetReadoutMode", {write(0x2F03, any, "the mode")});
    add("bSetSequencerNumber", {write(0xEC51, any, "steps - 1")});
    add("bSetDynamicDefect", {write(0x6100, 0)});
    // The same name is added twice because switching off takes one write, while switching on must
    // also give both thresholds.
    add("bSetDynamicDefect", {write(0x6100, 1), write(0x6300, any, "10000 / T1"), write(0x6500, any, "T2")});
    // One script per register, 23 in all, so the settings may be written singly and in any order,
    // and own removes just the registers it lists.
    for (uint16_t r = 0x5B01; r <= 0x5B17; ++r)
        add("hardware exposure", {write(r, any, "a setting")});
    add("mcuversion", {write(0x4F00, 1)});
    return ops;
}

std::vector<std::string> SimBoard::takeFaults()
{
    // The copy must come first: faults() also asks the checker for unfinished operations, which
    // abandon() then drops.
    std::vector<std::string> all = faults();
    faults_.clear();
    checker_.abandon();
    return all;
}

std::vector<std::string> SimBoard::faults() const
{
    std::vector<std::string> all = faults_;
    // Unfinished operations are added to the returned copy only, so asking twice does not pile
    // them up in faults_.
    for (std::string& f : checker_.unfinished())
        all.push_back(std::move(f));
    return all;
}

void SimBoard::fault(std::string text)
{
    // Whole texts are compared, so the same fault with other numbers in it is a separate entry.
    if (std::find(faults_.begin(), faults_.end(), text) == faults_.end())
        faults_.push_back(std::move(text));
}

uint32_t SimBoard::exposureScale(uint64_t us, uint32_t gainPercent)
{
    constexpr uint64_t kReferenceUs = 10000;
    constexpr uint64_t kReferenceGain = 100;
    if (us == 0)
        return 256;
    // Half the divisor is added to round to the nearest step. 20000 us at 150 percent gives 768,
    // three times the reference brightness; the 64-bit us keeps the product from overflowing 32
    // bits.
    const uint64_t scale =
        (us * gainPercent * 256 + kReferenceUs * kReferenceGain / 2) / (kReferenceUs * kReferenceGain);
    // The cap of 2^20, 4096 times the reference, also keeps the result within 32 bits.
    return uint32_t(std::min<uint64_t>(scale, 1u << 20));
}

void SimBoard::placeWindow(SceneSettings& s, uint32_t width, uint32_t height, uint32_t x, uint32_t y)
{
    s.sensorWidth = width;
    s.sensorHeight = height;
    // The image size in s must be set before this call. The sums are 64-bit so a large offset
    // cannot wrap and seem to fit; if either axis fails, both offsets go to 0.
    const bool fits = uint64_t(x) + s.width <= width && uint64_t(y) + s.height <= height;
    s.left = fits ? x : 0;
    s.top = fits ? y : 0;
}

bool SensorPortBoard::decodePort(uint16_t reg, uint16_t value)
{
    if ((reg & 0xFFF0) != kSensorPort)
        return false;
    // The low four bits of the address are the bank, the high byte of the value is the sensor
    // register and the low byte its data. Writing 0x0A35 to 0x1002 stores 0x35 under key 0x020A.
    sensor_[uint16_t((reg & 0x0F) << 8 | value >> 8)] = uint8_t(value);
    return true;
}

uint8_t SensorPortBoard::sensorRegister(uint8_t bank, uint8_t reg) const
{
    // A register the host has not written reads 0, and find() leaves the map unchanged.
    auto it = sensor_.find(uint16_t(bank << 8 | reg));
    return it == sensor_.end() ? 0 : it->second;
}

uint32_t SensorPortBoard::sensorWord(uint8_t bank, uint8_t low, uint8_t high, uint32_t highMask) const
{
    // The mask removes bits of the high register that belong to something else: low 0x34 and high
    // 0xFA with mask 0x7 give 0x234.
    return (sensorRegister(bank, high) & highMask) << 8 | sensorRegister(bank, low);
}

uint32_t SensorPortBoard::tamrikGainPercent() const
{
    // The host writes -(204800 / percent) in 11 bits: code = 2048 - 204800 / percent.
    const uint32_t code = sensorWord(0, 0x09, 0x0A, 0x7);
    // The 0x7 mask limits code to 2047, so the divisor is at least 1. Code 0, also the unwritten
    // state, gives 100 percent, and 1024 gives 200.
    return 204800 / (2048 - code);
}

std::unique_ptr<SimBoard> makeSimBoard(std::string_view modelText, bool usb2)
{
    // Names must match exactly, case included. The first constructor flag is true for the C model
    // here but for the M model of the V5 board below.
    if (modelText == "TAMRIKCV3" || modelText == "TAMRIKMV3")
        return std::make_unique<TamrikV3Board>(modelText == "TAMRIKCV3", usb2);
    if (modelText == "TAMRIKCV5" || modelText == "TAMRIKMV5")
        return std::make_unique<TamrikV5Board>(modelText == "TAMRIKMV5", usb2);
    if (modelText == "TAMZELMV2")
        return std::make_unique<TamzelBoard>(usb2);
    if (modelText == "VESDORM" || modelText == "VESDORMV4")
        return std::make_unique<VesdormBoard>(modelText == "VESDORMV4", usb2);
    if (modelText == "PELVANM")
        return std::make_unique<PelBoard>(PelVariant::PelvanmV1, usb2);
    if (modelText == "PELVANMV4")
        return std::make_unique<PelBoard>(PelVariant::PelvanmV4, usb2);
    if (modelText == "PELMIRMV4")
        return std::make_unique<PelBoard>(PelVariant::PelmirmV4, usb2);
    if (modelText == "PELMIRMV5")
        return std::make_unique<PelBoard>(PelVariant::PelmirmV5, usb2);
    if (modelText == "PELSOTMV4")
        return std::make_unique<PelBoard>(PelVariant::PelsotmV4, usb2);
    return nullptr;
}

}  // namespace pharnox::sim
