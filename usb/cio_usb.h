// The I/O lines of the USB models that have them: every IoControl type
// becomes keyed writes to the camera's I/O block (0xECxx) or reads of its
// read-back registers (0xEAxx). The object belongs to the model object and
// works through the model's CUsb; models set the line clock and whether
// lines 2 and 3 can change direction, and may override single handlers.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "camera/cio.h"

namespace pharnox {

class CUsb;

// Thread-bound as its CUsb: the camera object serialises the calls.
class CIoUsb : public CIo {
public:
    explicit CIoUsb(CUsb* usb);

    HRESULT bIoControl(uint32_t line, uint32_t type, int32_t value, int32_t* out) override;
    // Stores the source in the transport's trigger-source byte only.
    HRESULT bSetTriggerSource(uint8_t source) override;
    // One register write of 0xEC58 per byte.
    HRESULT bIoUartWrite(const uint8_t* data, uint32_t length) override;
    HRESULT bIoUartRead(uint16_t* out) override;

    // Handlers of the set codes (values as the type table allows them).
    virtual HRESULT SetBurstCounter(uint32_t value);
    virtual HRESULT SetTriggerSourceIo(uint32_t value);
    virtual HRESULT WriteTriggerSource(uint32_t value);
    virtual HRESULT SetInputActivation(uint32_t value);
    virtual HRESULT SetTriggerDelay(uint32_t us);
    virtual HRESULT SetGpioDir(uint32_t line, bool output);
    virtual HRESULT SetCounterSource(uint32_t value);
    virtual HRESULT SetCounterValue(uint32_t value);
    virtual HRESULT SetPwmSource(uint32_t value);
    virtual HRESULT SetDebouncerTime(uint32_t line, uint32_t value);
    virtual HRESULT SetOutputMode(uint32_t line, uint32_t value);
    virtual HRESULT WriteStrobeDelay(uint32_t us);
    virtual HRESULT SetStrobeDelayTime(uint32_t us);
    virtual HRESULT WriteStrobeDelayAlt(uint32_t us);
    virtual HRESULT SetStrobeDuration(uint32_t us);
    virtual HRESULT SetOutputInverter(uint32_t line, bool on);
    virtual HRESULT SetUserValue(uint32_t value);
    virtual HRESULT ResetCounter();
    virtual HRESULT SetOutputPause(uint32_t line, bool on);
    virtual HRESULT SetUserPulseHigh(uint32_t line, uint32_t value);
    virtual HRESULT SetUserPulseLow(uint32_t line, uint32_t value);
    virtual HRESULT SetUserPulseNumber(uint32_t line, uint32_t value);

    // Set by the model.
    void setBidirectional(bool on) { bidirectional_ = on; }
    // Line clock ticks per microsecond of delays and strobe times.
    void setClockFactor(double ticksPerUs) { clockFactor_ = ticksPerUs; }

    // Trigger delay slots A..D in ticks (0..3).
    uint32_t triggerDelaySlot(int slot) const { return delaySlots_[size_t(slot)]; }
    // The burst count last stored (0: none yet); read from any thread.
    uint32_t storedBurstCount() const { return burstCounter_.load(std::memory_order_relaxed); }

protected:
    // Reads an 0xEAxx register into out; a failed read answers 0 unless the
    // code passes its failure on.
    HRESULT readInto(uint16_t reg, int32_t* out, bool passFailure);
    HRESULT readPairInto(uint16_t highReg, uint16_t lowReg, int32_t* out);
    HRESULT writeTicks(uint16_t highReg, uint16_t lowReg, uint32_t us);
    uint32_t toTicks(uint32_t us) const;
    // The trigger delay slot of the current trigger source (0..3), or -1.
    int delaySlot() const;
    HRESULT readCode(uint32_t line, uint32_t type, int32_t* out);

    CUsb* const usb_;
    bool bidirectional_ = false;
    bool strobeDelayMode_ = false;
    double clockFactor_ = 1.0;
    uint16_t counterSource_ = 0;
    uint16_t pwmSource_ = 0;
    std::array<uint16_t, 4> debouncer_{};       // lines 0..3 (1 unused)
    std::array<uint32_t, 4> delaySlots_{};      // A, B, C, D
    std::array<uint16_t, 4> outputModes_{};     // lines 1..3
    std::array<uint8_t, 4> inverterBits_{1, 1, 1, 1};  // 1: not inverted
    // Written by IoControl and the trigger paths, read by automatic exposure
    // on the grab thread (models whose exposure writes the count again).
    std::atomic<uint32_t> burstCounter_{0};
    std::array<uint32_t, 4> pulseHigh_{};
    std::array<uint32_t, 4> pulseLow_{};
    std::array<uint32_t, 4> pulseNumber_{};
};

}  // namespace pharnox
