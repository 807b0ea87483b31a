// Camera events: the codes delivered to the application's event callback
// (unchanged, as 32-bit numbers), and the plain notification functions that
// the pipeline's one-shot white and black balance call with the camera
// object's ImplCallback as context.
#pragma once

#include <cstdint>

namespace pharnox {

// Event codes.
inline constexpr uint32_t kEvtExposure = 0x0001;       // exposure time or gain changed
inline constexpr uint32_t kEvtTempTint = 0x0002;       // white balance changed, temperature/tint mode
inline constexpr uint32_t kEvtChrome = 0x0003;         // colour or mono mode changed
inline constexpr uint32_t kEvtImage = 0x0004;          // a live image is ready to pull
inline constexpr uint32_t kEvtStillImage = 0x0005;     // a still image is ready to pull
inline constexpr uint32_t kEvtWbGain = 0x0006;         // white balance changed, RGB-gain mode
inline constexpr uint32_t kEvtBlack = 0x0008;          // black balance changed
inline constexpr uint32_t kEvtFfc = 0x0009;            // flat-field calibration finished
inline constexpr uint32_t kEvtDfc = 0x000A;            // dark-field calibration finished
inline constexpr uint32_t kEvtRoi = 0x000B;            // ROI written to the device
inline constexpr uint32_t kEvtLevelRange = 0x000C;     // automatic level range applied
inline constexpr uint32_t kEvtAutoExpoStable = 0x000D; // automatic exposure stable
inline constexpr uint32_t kEvtAutoExpoOnce = 0x000E;   // one-shot automatic exposure ended
inline constexpr uint32_t kEvtFpnc = 0x000F;           // fixed-pattern-noise calibration finished
inline constexpr uint32_t kEvtError = 0x0080;          // capture error
inline constexpr uint32_t kEvtDisconnected = 0x0081;   // device lost
inline constexpr uint32_t kEvtNoFrameTimeout = 0x0082; // no frame within the no-frame time-out
inline constexpr uint32_t kEvtFocusPos = 0x0084;       // focus position changed
inline constexpr uint32_t kEvtNoPacketTimeout = 0x0085; // the frame read answered -3
inline constexpr uint32_t kEvtExpoStart = 0x4000;      // hardware: exposure started
inline constexpr uint32_t kEvtExpoStop = 0x4001;       // hardware: exposure ended
inline constexpr uint32_t kEvtTriggerAllow = 0x4002;   // hardware: ready for the next trigger
inline constexpr uint32_t kEvtDevice238 = 0x4003;      // hardware: device event 238
inline constexpr uint32_t kEvtTriggerIn = 0x4004;      // hardware: trigger input received
inline constexpr uint32_t kEvtFactory = 0x8001;        // parameters reloaded from a preset

// Codes of the hardware-event pipe (first byte of a message).
inline constexpr uint8_t kHwExpoStart = 1;
inline constexpr uint8_t kHwExpoStop = 2;
inline constexpr uint8_t kHwTriggerAllow = 3;
inline constexpr uint8_t kHwTriggerIn = 4;
inline constexpr uint8_t kHwDevice238 = 238;

// The pipe the hardware events arrive on, and the size of one read.
inline constexpr uint32_t kHwEventPipe = 2;
inline constexpr uint32_t kHwEventReadBytes = 256;

// Plain forms of the one-shot balance notifications; context is the camera
// object's ImplCallback. Run on the pipeline thread.
void OnWbTempTint(int32_t temp, int32_t tint, void* context);
void OnWbGain(const int32_t gain[3], void* context);
void OnBlackBalance(const uint16_t level[3], void* context);

}  // namespace pharnox
