// The IoControl type vocabulary: one row per set code with its persist
// flag (the camera object keeps the value under "Io%ux%u"), whether the
// setting belongs to the camera rather than to one line, the transport
// feature it needs, the allowed range and its name. The read code of a set
// code is the odd code below it and shares the row's line rule and gate.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace pharnox {

// Transport feature bits that gate rows: the serial port and the
// exposure-active output.
inline constexpr uint8_t kIoGateUart = 29;
inline constexpr uint8_t kIoGateExpoActive = 18;
inline constexpr uint8_t kIoNoGate = 0xFF;

struct IoControlType {
    uint8_t persist;
    // Stored, restored and sent under line 0 whatever line the caller named.
    uint8_t lineIndependent;
    // Also bounded by the maximum exposure time (delays and strobe times).
    uint8_t exposureBound;
    uint8_t gate;  // transport feature bit, or kIoNoGate
    uint32_t code;
    // Compared as unsigned 32-bit: a row may allow every value (-1 too).
    uint32_t minimum;
    uint32_t maximum;
    const char* name;
};

inline constexpr uint8_t kG = kIoNoGate;

inline constexpr IoControlType kIoControlTypes[] = {
    {1, 0, 0, kG, 4, 0, 1, "GPIODIR"},
    {1, 0, 0, kG, 6, 0, 5, "FORMAT"},
    {1, 0, 0, kG, 8, 0, 1, "OUTPUTINVERTER"},
    {1, 1, 0, kG, 10, 0, 3, "INPUTACTIVATION"},
    {1, 0, 0, kG, 12, 0, 20000, "DEBOUNCERTIME"},
    {0, 0, 0, kG, 14, 0, 5, "TRIGGERSOURCE"},
    {1, 0, 1, kG, 16, 0, 5000000, "TRIGGERDELAY"},
    {1, 1, 0, kG, 18, 1, 65535, "BURSTCOUNTER"},
    {1, 1, 0, kG, 20, 0, 2, "COUNTERSOURCE"},
    {1, 1, 0, kG, 22, 1, 65535, "COUNTERVALUE"},
    {0, 0, 0, kG, 24, 0, 0xFFFFFFFFu, "RESETCOUNTER"},
    {0, 0, 0, kG, 26, 0, 0xFFFFFFFFu, "PWM_FREQ"},
    {0, 0, 0, kG, 28, 0, 100, "PWM_DUTYRATIO"},
    {1, 1, 0, kG, 30, 0, 2, "PWMSOURCE"},
    {1, 0, 0, kG, 32, 0, 5, "OUTPUTMODE"},
    {1, 0, 0, kG, 34, 0, 1, "STROBEDELAYMODE"},
    {1, 0, 1, kG, 36, 0, 5000000, "STROBEDELAYTIME"},
    {1, 0, 1, kG, 38, 0, 5000000, "STROBEDURATION"},
    {1, 0, 0, kG, 40, 0, 7, "USERVALUE"},
    {0, 0, 0, kIoGateUart, 42, 0, 1, "UART_ENABLE"},
    {0, 0, 0, kIoGateUart, 44, 0, 4, "UART_BAUDRATE"},
    {0, 0, 0, kIoGateUart, 46, 0, 1, "UART_LINEMODE"},
    {1, 1, 0, kIoGateExpoActive, 48, 0, 1, "EXPO_ACTIVE_MODE"},
    {1, 0, 0, kIoGateExpoActive, 50, 0, 16384, "EXPO_START_LINE"},
    {1, 1, 0, kIoGateExpoActive, 52, 0, 16384, "EXPO_END_LINE"},
    {1, 1, 0, kIoGateExpoActive, 54, 0, 1, "EXEVT_ACTIVE_MODE"},
    {1, 1, 0, kG, 56, 0, 65535, "OUTPUTCOUNTERVALUE"},
    {0, 0, 0, kG, 58, 0, 1, "OUTPUT_PAUSE"},
    {0, 0, 0, kG, 62, 0, 0xFFFFFFFFu, "USER_PULSE_HIGH"},
    {0, 0, 0, kG, 64, 0, 0xFFFFFFFFu, "USER_PULSE_LOW"},
    {0, 0, 0, kG, 66, 0, 0xFFFFFFFFu, "USER_PULSE_NUMBER"},
};
static_assert(sizeof kIoControlTypes / sizeof kIoControlTypes[0] == 31);

// Set codes with a fixed meaning outside the table walk.
inline constexpr uint32_t kIoTriggerSource = 14;
inline constexpr uint32_t kIoTriggerDelay = 16;
// The line beyond the I/O lines that addresses the software trigger's delay.
inline constexpr uint32_t kIoSoftwareTriggerLine = 4;

// Read-only codes.
inline constexpr uint32_t kIoSupportedMode = 1;
inline constexpr uint32_t kIoInputLevel = 59;
inline constexpr uint32_t kIoExternalTriggerNumber = 67;
inline constexpr uint32_t kIoNumberAfterDebounce = 69;
inline constexpr uint32_t kIoEffectiveNumber = 71;

// The row of a set code, or null.
constexpr const IoControlType* findIoControlType(uint32_t setCode)
{
    for (const IoControlType& t : kIoControlTypes) {
        if (t.code == setCode)
            return &t;
    }
    return nullptr;
}

// The row a set or read code belongs to (a read code shares its set code's
// row), or null.
constexpr const IoControlType* ioRowOf(uint32_t type)
{
    return type == UINT32_MAX ? nullptr : findIoControlType((type & 1) != 0 ? type + 1 : type);
}

// Whether the type's setting belongs to the camera, not to one line.
constexpr bool ioLineIndependent(uint32_t type)
{
    const IoControlType* row = ioRowOf(type);
    return row != nullptr && row->lineIndependent != 0;
}

// Whether a set value lies in the row's range, the value taken as unsigned.
constexpr bool ioValueInRange(const IoControlType& t, int32_t value)
{
    const uint32_t v = uint32_t(value);
    return v >= t.minimum && v <= t.maximum;
}

// The configuration-store key of a persisted setting: line (after the
// line-independence rule) and set code, both in decimal.
inline std::string ioStoreKey(uint32_t line, uint32_t type)
{
    char key[32];
    std::snprintf(key, sizeof key, "Io%ux%u", line, type);
    return key;
}

}  // namespace pharnox
