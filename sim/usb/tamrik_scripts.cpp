// The TAMRIK sensor's rows and rules shared by both board generations.
#include "sim/usb/tamrik_scripts.h"

#include <algorithm>

namespace pharnox::sim::tamrik {

namespace {

constexpr uint8_t kBanks[] = {0, 3, 5, 6};
constexpr int kOwnStartupValues = 18;

}  // namespace

// Adds one script per bank that accepts any value and lets each of the 18 free writes choose among
// them, so the rows between the fixed ones may come in any bank order. The pointers are collected
// over several add calls, so the book must not move scripts it already holds.
std::vector<ScriptStep> startupValues(ScriptBook& book)
{
    std::vector<const Script*> anyBank;
    for (const uint8_t bank : kBanks) {
        const uint16_t reg = uint16_t(0x1000 + bank);
        anyBank.push_back(&book.add("sensor start-up value",
                                    {write(reg, [](uint16_t) { return true; }, "a start-up value")}));
    }
    std::vector<ScriptStep> steps = {
        port(0, 0x58, 0x37), port(0, 0x5A, 0x2B), port(3, 0x12, 0x11),
        port(3, 0x55, 0x00), port(3, 0x81, 0x00), port(5, 0x2E, 0x02),
    };
    for (int i = 0; i < kOwnStartupValues; ++i)
        steps.push_back(choice(anyBank));
    for (const ScriptStep& s : {port(5, 0xD3, 0x14), port(6, 0x5C, 0x01), port(6, 0x5E, 0x01)})
        steps.push_back(s);
    return steps;
}

std::vector<ScriptStep> readoutRows(uint8_t resolution, bool high)
{
    switch (resolution) {
    case 0:
        return {port(0, 0x03, 0x00), port(0, 0x04, 0x00), port(0, 0x05, high ? 0x03 : 0x01),
                port(0, 0x06, high ? 0x30 : 0x20), port(0, 0x07, 0x50)};
    case 1:
        return {port(0, 0x03, 0x00), port(0, 0x04, 0x54), port(0, 0x05, 0x41), port(0, 0x06, 0x00),
                port(0, 0x07, 0x00)};
    case 2:
        return {port(0, 0x03, 0x22), port(0, 0x04, 0x19), port(0, 0x05, 0x11), port(0, 0x06, 0x50),
                port(0, 0x07, 0x00)};
    default:
        return {port(0, 0x03, 0x33), port(0, 0x04, 0x2E), port(0, 0x05, 0x18), port(0, 0x06, 0x10),
                port(0, 0x07, 0x00)};
    }
}

// Turns the code back into the quotient q and asks whether some offered gain yields it. Code 2008
// gives q = 40, reached by gains 4996 to 5000. Code 1 gives q = 2047, where lowest is 101 and
// highest 100, so it is refused.
bool gainCodeFits(uint32_t code)
{
    // Past this test q is at least 1, so the divisions below are defined.
    if (code > 0x7FF)
        return false;
    // q = 204800 / g (integer division); the gains that give q lie above
    // 204800 / (q + 1) and up to 204800 / q.
    const uint32_t q = code == 0 ? 2048 : 2048 - code;
    const uint32_t lowest = std::max<uint32_t>(kMinGain, 204800 / (q + 1) + 1);
    const uint32_t highest = std::min<uint32_t>(kMaxGain, 204800 / q);
    return lowest <= highest;
}

bool exposureFits(uint32_t s, uint64_t v, uint64_t b, uint32_t nMin)
{
    constexpr uint32_t kMinStartLine = 15;
    // An unstretched frame shows the exposure as b - s; s <= b is tested first because the
    // unsigned difference would wrap. With b = 2240, 100 lines give s = 2140, while 3000 lines
    // give s = 15 and v = 3015 and take the return below.
    if (v == b)
        return s >= kMinStartLine && s <= b && b - s >= nMin;
    return v > b && s == kMinStartLine;
}

std::vector<ScriptStep> gainSteps(std::function<uint8_t(uint8_t bank, uint8_t reg)> sensorRegister)
{
    // The low byte cannot be judged alone, so the second step joins it with the high bits. Gain
    // 200 gives code 1024, written as 0x00 and then 0x04.
    return {port(0, 0x09, [](uint8_t) { return true; }, "a gain code's low byte"),
            port(0, 0x0A,
                 [sensorRegister](uint8_t d) { return d <= 7 && gainCodeFits(uint32_t(d) << 8 | sensorRegister(0, 0x09)); },
                 "bits 8 to 10 of a gain code (2048 - 204800 / g)")};
}

std::vector<ScriptStep> blackLevelSteps(std::function<bool()> highDepth)
{
    // The depth is asked when the write is checked, not when the step is built.
    return {port(0, 0x45, [highDepth](uint8_t d) { return highDepth() || d % 4 == 0; },
                 "the low byte of the level in 10 bits")};
}

}  // namespace pharnox::sim::tamrik
