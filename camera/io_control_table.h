// The IoControl type vocabulary: for each set code its persist flag (the
// camera object keeps the value under "Io%ux%u"), the allowed range and its
// name. The read code of a set code is the odd code below it.
#pragma once

#include <cstdint>

namespace pharnox {

struct IoControlType {
    uint8_t persist;
    uint8_t code;
    int32_t minimum;
    int32_t maximum;  // -1: no upper bound
    const char* name;
};

inline constexpr IoControlType kIoControlTypes[] = {
    {1, 4, 0, 1, "GPIODIR"},
    {1, 6, 0, 5, "FORMAT"},
    {1, 8, 0, 1, "OUTPUTINVERTER"},
    {1, 10, 0, 3, "INPUTACTIVATION"},
    {1, 12, 0, 20000, "DEBOUNCERTIME"},
    {0, 14, 0, 5, "TRIGGERSOURCE"},
    {1, 16, 0, 5000000, "TRIGGERDELAY"},
    {1, 18, 1, 65535, "BURSTCOUNTER"},
    {1, 20, 0, 2, "COUNTERSOURCE"},
    {1, 22, 1, 65535, "COUNTERVALUE"},
    {0, 24, 0, -1, "RESETCOUNTER"},
    {0, 26, 0, -1, "PWM_FREQ"},
    {0, 28, 0, 100, "PWM_DUTYRATIO"},
    {1, 30, 0, 2, "PWMSOURCE"},
    {1, 32, 0, 5, "OUTPUTMODE"},
    {1, 34, 0, 1, "STROBEDELAYMODE"},
    {1, 36, 0, 5000000, "STROBEDELAYTIME"},
    {1, 38, 0, 5000000, "STROBEDURATION"},
    {1, 40, 0, 7, "USERVALUE"},
    {0, 42, 0, 1, "UART_ENABLE"},
    {0, 44, 0, 4, "UART_BAUDRATE"},
    {0, 46, 0, 1, "UART_LINEMODE"},
    {1, 48, 0, 1, "EXPO_ACTIVE_MODE"},
    {1, 50, 0, 16384, "EXPO_START_LINE"},
    {1, 52, 0, 16384, "EXPO_END_LINE"},
    {1, 54, 0, 1, "EXEVT_ACTIVE_MODE"},
    {1, 56, 0, 65535, "OUTPUTCOUNTERVALUE"},
    {0, 58, 0, 1, "OUTPUT_PAUSE"},
    {0, 62, 0, -1, "USER_PULSE_HIGH"},
    {0, 64, 0, -1, "USER_PULSE_LOW"},
    {0, 66, 0, -1, "USER_PULSE_NUMBER"},
};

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

// Whether a set value lies in the row's range.
constexpr bool ioValueInRange(const IoControlType& t, int32_t value)
{
    return value >= t.minimum && (t.maximum == -1 || value <= t.maximum);
}

}  // namespace pharnox
