// Guide pulses of the ST4 port: which commands and times a pulse may carry,
// and the guide bridge's output report. The camera's two guide requests
// (CUsb::bST4PlusGuide, CUsb::bST4PlusGuideState) live in st4_pulse.cpp.
#pragma once

#include <array>
#include <cstdint>

namespace pharnox {

// Directions 0..3 close one relay; 4 opens them all.
inline constexpr uint32_t kSt4MaxDirection = 4;
// The command byte is 0x82 + direction, on the camera as the request code.
inline constexpr uint8_t kSt4CommandBase = 0x82;
inline constexpr uint8_t kReqSt4State = 0x81;

// The camera carries the time as value = ms / 30 and index = ms % 30; the
// bridge as a 16-bit ms count. Longer pulses would wrap into short ones.
inline constexpr uint32_t kSt4CameraMaxMs = 0xFFFFu * 30 + 29;
inline constexpr uint32_t kSt4BridgeMaxMs = 0xFFFF;

// The guide bridge's ids and reports.
inline constexpr uint16_t kSt4BridgeVid = 0x10C4;
inline constexpr uint16_t kSt4BridgePid = 0x82CD;
inline constexpr uint8_t kSt4GuideReportId = 3;
inline constexpr uint8_t kSt4StateReportId = 5;

// A direction above 4 would reach requests that are no guide command
// (0x87 and 0x88 open and close the device, 0xE0 and 0xFE restart it).
constexpr bool st4PulseFits(uint32_t direction, uint32_t durationMs, uint32_t maxMs)
{
    return direction <= kSt4MaxDirection && durationMs <= maxMs;
}

// {3, 0x82 + direction, duration low, duration high}; the pulse must fit
// the bridge.
constexpr std::array<uint8_t, 4> st4BridgeReport(uint32_t direction, uint32_t durationMs)
{
    return {kSt4GuideReportId, uint8_t(kSt4CommandBase + direction), uint8_t(durationMs), uint8_t(durationMs >> 8)};
}

}  // namespace pharnox
