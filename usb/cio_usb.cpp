// IoControl types turned into register traffic on a USB camera's I/O block.
#include "usb/cio_usb.h"

#include <cmath>

#include "platform/sync.h"
#include "usb/cusb.h"

namespace pharnox {

namespace {

constexpr uint16_t kRegUartSend = 0xEC58;
constexpr uint16_t kRegUartReceive = 0xEA60;

bool isOutputLine(uint32_t line) { return line >= 1 && line <= 3; }

}  // namespace

CIoUsb::CIoUsb(CUsb* usb) : usb_(usb) {}

HRESULT CIoUsb::bSetTriggerSource(uint8_t source)
{
    usb_->setTriggerSource(source);
    return 0;
}

HRESULT CIoUsb::bIoUartWrite(const uint8_t* data, uint32_t length)
{
    // A null pointer is accepted with length 0; the loop is then skipped and the answer is 0.
    if (length != 0 && data == nullptr)
        return E_POINTER;
    // The byte count is returned as an HRESULT, where a larger length would turn negative and read
    // as a failure.
    if (length > 0x7FFFFFFF)
        return E_INVALIDARG;
    for (uint32_t i = 0; i < length; ++i) {
        // A failure part way returns its error; the bytes before it have already been written and
        // their number is not reported.
        const HRESULT hr = usb_->bWriteReg(kRegUartSend, data[i]);
        if (FAILED(hr))
            return hr;
        plat::sleepMs(0);
    }
    return HRESULT(length);
}

HRESULT CIoUsb::bIoUartRead(uint16_t* out)
{
    if (out == nullptr)
        return E_POINTER;
    const HRESULT hr = usb_->bReadRegRaw(kRegUartReceive, out);
    // Success answers 2, the size in bytes of the one register word read.
    return FAILED(hr) ? hr : 2;
}

// ---- Handlers -------------------------------------------------------------------

HRESULT CIoUsb::SetBurstCounter(uint32_t value)
{
    if (value == 0)
        return E_INVALIDARG;
    const HRESULT hr = usb_->bWriteReg(0xEC03, uint16_t(value));
    // The count is stored only after the write succeeded, so storedBurstCount() keeps the previous
    // one on failure.
    if (SUCCEEDED(hr))
        burstCounter_ = value;
    return hr;
}

HRESULT CIoUsb::SetTriggerSourceIo(uint32_t value)
{
    // delaySlot() chooses by this stored source, so a later trigger delay goes to the slot that
    // belongs to the value set here.
    usb_->setTriggerSource(uint8_t(value));
    return WriteTriggerSource(value);
}

// A model can override this to change the register write while SetTriggerSourceIo still stores the
// source.
HRESULT CIoUsb::WriteTriggerSource(uint32_t value)
{
    return usb_->bWriteReg(0xEC01, uint8_t(value));
}

HRESULT CIoUsb::SetInputActivation(uint32_t value)
{
    return usb_->bWriteReg(0xEC02, uint16_t(value));
}

uint32_t CIoUsb::toTicks(uint32_t us) const
{
    // Fractions of a tick are dropped: 3 us at 2.5 ticks per microsecond is 7.5 and gives 7.
    const double ticks = std::trunc(double(us) * clockFactor_);
    // Written as a negated comparison so that NaN also ends up as 0, along with zero and negative
    // products.
    if (!(ticks > 0))
        return 0;
    // Saturates, because converting a double beyond the uint32_t range is undefined behaviour.
    return ticks >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(ticks);
}

int CIoUsb::delaySlot() const
{
    // Trigger sources 3 and 4 borrow the slot of the source chosen for the counter or the PWM.
    // With trigger source 3 and counterSource_ 1 the slot is 1; a counterSource_ above 2 has none.
    auto bySource = [](uint16_t source) { return source <= 2 ? int(source) : -1; };
    switch (usb_->triggerSource()) {
    case 0:
        return 0;
    case 1:
        return 1;
    case 2:
        return 2;
    case 5:
        return 3;
    case 3:
        return bySource(counterSource_);
    case 4:
        return bySource(pwmSource_);
    default:
        return -1;
    }
}

HRESULT CIoUsb::SetTriggerDelay(uint32_t us)
{
    const int slot = delaySlot();
    // Without a slot the new delay is dropped, but the stored slots are still written below.
    if (slot >= 0)
        delaySlots_[size_t(slot)] = toTicks(us);
    RegPair pairs[8];
    // Each slot takes two registers, high word first. Slot 2 holding 0x00012345 ticks writes 1 to
    // 0xEC15 and 0x2345 to 0xEC16.
    for (int i = 0; i < 4; ++i) {
        const uint16_t reg = uint16_t(0xEC11 + 2 * i);
        pairs[2 * i] = {reg, uint16_t(delaySlots_[size_t(i)] >> 16)};
        pairs[2 * i + 1] = {uint16_t(reg + 1), uint16_t(delaySlots_[size_t(i)])};
    }
    // The count passed is twice the number of pairs, here 16 for 8 pairs; the other list writes
    // follow the same rule.
    return usb_->bWriteRegList(pairs, 2 * 8);
}

// Other lines answer S_FALSE, which is a success code, without any register traffic.
HRESULT CIoUsb::SetGpioDir(uint32_t line, bool output)
{
    // Only lines 2 and 3 have a direction bit.
    if (line != 2 && line != 3)
        return S_FALSE;
    uint16_t current = 0;
    const HRESULT hr = usb_->bReadRegRaw(0xEA04, &current);
    if (FAILED(hr))
        return hr;
    const uint16_t value = line == 2 ? uint16_t((output ? 1 : 0) + (current & 2))
                                     : uint16_t((output ? 2 : 0) + (current & 1));
    return usb_->bWriteReg(0xEC04, value);
}

HRESULT CIoUsb::SetCounterSource(uint32_t value)
{
    // Remembered for delaySlot(), which consults it while the trigger source is 3.
    counterSource_ = uint16_t(value);
    return usb_->bWriteReg(0xEC07, uint16_t(value));
}

HRESULT CIoUsb::SetCounterValue(uint32_t value)
{
    if (value == 0)
        return E_INVALIDARG;
    return usb_->bWriteReg(0xEC08, uint16_t(value));
}

HRESULT CIoUsb::SetPwmSource(uint32_t value)
{
    // Remembered for delaySlot(), which consults it while the trigger source is 4.
    pwmSource_ = uint16_t(value);
    return usb_->bWriteReg(0xEC09, uint16_t(value));
}

HRESULT CIoUsb::SetDebouncerTime(uint32_t line, uint32_t value)
{
    // Any other line stores nothing, yet the three remembered values are still written again.
    if (line == 0 || line == 2 || line == 3)
        debouncer_[line] = uint16_t(value);
    const RegPair pairs[3] = {{0xEC0B, debouncer_[0]}, {0xEC0D, debouncer_[2]}, {0xEC0F, debouncer_[3]}};
    return usb_->bWriteRegList(pairs, 2 * 3);
}

HRESULT CIoUsb::SetOutputMode(uint32_t line, uint32_t value)
{
    if (!isOutputLine(line))
        return E_INVALIDARG;
    outputModes_[line] = uint16_t(value);
    return usb_->bWriteReg(uint16_t(0xEC19 + (line - 1)), uint16_t(value));
}

HRESULT CIoUsb::writeTicks(uint16_t highReg, uint16_t lowReg, uint32_t us)
{
    // The high word goes first, and the low word is skipped if that fails. At factor 1, 70000 us
    // is 0x11170 ticks, so 1 and then 0x1170 are written.
    const uint32_t ticks = toTicks(us);
    const HRESULT hr = usb_->bWriteReg(highReg, uint16_t(ticks >> 16));
    if (FAILED(hr))
        return hr;
    return usb_->bWriteReg(lowReg, uint16_t(ticks));
}

HRESULT CIoUsb::WriteStrobeDelay(uint32_t us) { return writeTicks(0xEC1C, 0xEC1D, us); }
HRESULT CIoUsb::WriteStrobeDelayAlt(uint32_t us) { return writeTicks(0xEC20, 0xEC21, us); }
HRESULT CIoUsb::SetStrobeDuration(uint32_t us) { return writeTicks(0xEC1E, 0xEC1F, us); }

HRESULT CIoUsb::SetStrobeDelayTime(uint32_t us)
{
    // The delay goes to one register pair and the other is set to 0, so a delay left from the
    // other mode does not stay in effect beside the new one.
    if (strobeDelayMode_) {
        WriteStrobeDelayAlt(us);
        return WriteStrobeDelay(0);
    }
    WriteStrobeDelayAlt(0);
    return WriteStrobeDelay(us);
}

HRESULT CIoUsb::SetOutputInverter(uint32_t line, bool on)
{
    if (isOutputLine(line))
        inverterBits_[line] = on ? 0 : 1;
    return usb_->bWriteReg(0xEC22, uint16_t(inverterBits_[1] + 2 * inverterBits_[2] + 4 * inverterBits_[3]));
}

HRESULT CIoUsb::SetUserValue(uint32_t value)
{
    return usb_->bWriteReg(0xEC23, uint16_t(value));
}

HRESULT CIoUsb::ResetCounter()
{
    // The reset is a pulse whose order matters: the first 0 makes the following 1 a change even if
    // the register already held 1, and the last 0 returns it to rest.
    const RegPair pulse[3] = {{0xEC27, 0}, {0xEC27, 1}, {0xEC27, 0}};
    return usb_->bWriteRegList(pulse, 2 * 3);
}

HRESULT CIoUsb::SetOutputPause(uint32_t, bool on)
{
    // One register serves every line, so the line argument is ignored.
    return usb_->bWriteReg(0xEC70, on ? 1 : 0);
}

HRESULT CIoUsb::SetUserPulseHigh(uint32_t line, uint32_t value)
{
    if (!isOutputLine(line))
        return E_INVALIDARG;
    return usb_->bWriteReg(uint16_t(0xEC75 + 3 * (line - 1)), uint16_t(value));
}

HRESULT CIoUsb::SetUserPulseLow(uint32_t line, uint32_t value)
{
    if (!isOutputLine(line))
        return E_INVALIDARG;
    return usb_->bWriteReg(uint16_t(0xEC76 + 3 * (line - 1)), uint16_t(value));
}

HRESULT CIoUsb::SetUserPulseNumber(uint32_t line, uint32_t value)
{
    if (!isOutputLine(line))
        return E_INVALIDARG;
    return usb_->bWriteReg(uint16_t(0xEC77 + 3 * (line - 1)), uint16_t(value));
}

// ---- Dispatch ---------------------------------------------------------------------

HRESULT CIoUsb::readInto(uint16_t reg, int32_t* out, bool passFailure)
{
    uint16_t value = 0;
    const HRESULT hr = usb_->bReadRegRaw(reg, &value);
    if (FAILED(hr)) {
        // On this path out keeps its old content, so callers must check the result before using
        // it.
        if (passFailure)
            return hr;
        value = 0;
    }
    *out = value;
    return 0;
}

HRESULT CIoUsb::readPairInto(uint16_t highReg, uint16_t lowReg, int32_t* out)
{
    uint16_t high = 0;
    uint16_t low = 0;
    // The low word is not read once the high word has failed. Either failure answers 0 with a
    // success code.
    if (FAILED(usb_->bReadRegRaw(highReg, &high)) || FAILED(usb_->bReadRegRaw(lowReg, &low))) {
        *out = 0;
        return 0;
    }
    // The inverse of toTicks, but rounded to the nearest microsecond: 3 us at factor 2.5 was
    // stored as 7 ticks, and 7 / 2.5 = 2.8 reads back as 3. The result is capped at the int32_t
    // maximum, and a factor of 0 or less answers 0 instead of dividing.
    const double ticks = double(uint32_t(high) << 16 | low);
    *out = clockFactor_ > 0 ? int32_t(std::lround(std::min(ticks / clockFactor_, 2147483647.0))) : 0;
    return 0;
}

HRESULT CIoUsb::bIoControl(uint32_t line, uint32_t type, int32_t value, int32_t* out)
{
    // Odd types read and need out; even types set, use value and never touch out.
    if ((type & 1) != 0) {
        if (out == nullptr)
            return E_POINTER;
        return readCode(line, type, out);
    }
    const auto v = uint32_t(value);
    const bool on = value != 0;
    switch (type) {
    case 4:
        return SetGpioDir(line, on);
    case 8:
        return SetOutputInverter(line, on);
    case 10:
        return SetInputActivation(v);
    case 12:
        return SetDebouncerTime(line, v);
    case 14:
        return SetTriggerSourceIo(v);
    case 16:
        return SetTriggerDelay(v);
    case 18:
        return SetBurstCounter(v);
    case 20:
        return SetCounterSource(v);
    case 22:
        return SetCounterValue(v);
    case 24:
        return ResetCounter();
    case 30:
        return SetPwmSource(v);
    case 32:
        return SetOutputMode(line, v);
    case 34:
        // Only the flag changes here. The strobe registers keep their content until the next type
        // 36 call distributes the delay for the new mode.
        strobeDelayMode_ = on;
        return 0;
    case 36:
        return SetStrobeDelayTime(v);
    case 38:
        return SetStrobeDuration(v);
    case 40:
        return SetUserValue(v);
    case 42: {
        const HRESULT hr = usb_->bWriteReg(0xEC04, 0);
        return FAILED(hr) ? hr : usb_->bWriteReg(0xEC56, uint16_t(v));
    }
    case 44:
        return usb_->bWriteReg(0xEC55, uint16_t(v));
    case 46: {
        // The two registers get opposite values; the second is left alone if the first write
        // fails.
        const HRESULT hr = usb_->bWriteReg(0xEC57, on ? 1 : 0);
        return FAILED(hr) ? hr : usb_->bWriteReg(0xEC59, on ? 0 : 1);
    }
    case 48:
        return usb_->bWriteReg(0xEC61, on ? 1 : 0);
    case 50:
        return usb_->bWriteReg(0xEC67, uint16_t(v));
    case 52:
        return usb_->bWriteReg(0xEC68, uint16_t(v));
    case 54:
        return usb_->bWriteReg(0xEC77, on ? 1 : 0);
    case 56:
        return usb_->bWriteReg(0xEC37, uint16_t(v));
    case 58:
        return SetOutputPause(line, on);
    case 62:
    case 64:
    case 66: {
        const HRESULT hr = type == 62 ? SetUserPulseHigh(line, v)
                                      : type == 64 ? SetUserPulseLow(line, v) : SetUserPulseNumber(line, v);
        // Types 61, 63 and 65 answer from these copies, not from the camera, so they are updated
        // only after a successful write. The line test bounds the index even if an overriding
        // handler accepts more lines.
        if (SUCCEEDED(hr) && line < 4)
            (type == 62 ? pulseHigh_ : type == 64 ? pulseLow_ : pulseNumber_)[line] = v;
        return hr;
    }
    default:  // 6 FORMAT, 26 and 28 PWM, 2, 60, 68 and anything unknown
        return E_NOTIMPL;
    }
}

// Expects a non-null out, which bIoControl has checked. Answers come from registers, from stored
// state or from fixed values, depending on the code.
HRESULT CIoUsb::readCode(uint32_t line, uint32_t type, int32_t* out)
{
    switch (type) {
    case 1: {
        static constexpr int32_t kModes[4] = {1, 2, 1, 2};
        if (line >= 4)
            *out = 1;
        else
            *out = (bidirectional_ && line >= 2) ? 3 : kModes[line];
        return 0;
    }
    case 3: {
        if (line == 1) {
            *out = 1;
        } else if ((line == 2 || line == 3) && bidirectional_) {
            int32_t bits = 0;
            readInto(0xEA04, &bits, false);
            *out = (bits >> (line - 2)) & 1;
        } else {
            *out = line == 3 ? 1 : 0;
        }
        return 0;
    }
    case 5:
        *out = line <= 1 ? 5 : line <= 3 ? 2 : 0;
        return 0;
    case 7: {
        int32_t bits = 0;
        readInto(0xEA22, &bits, false);
        *out = isOutputLine(line) ? ((bits >> (line - 1)) & 1) ^ 1 : 0;
        return 0;
    }
    case 9:
        return readInto(0xEA02, out, false);
    case 11:
        if (line == 0 || line == 2 || line == 3)
            return readInto(uint16_t(0xEA0B + (line == 0 ? 0 : 2 * (line - 1))), out, false);
        *out = 0;
        return 0;
    case 13:
        return readInto(0xEA01, out, true);
    case 15: {
        // Reads the slot of the current trigger source, so the answer can change when the source
        // does. Slot 3 is read from 0xEA17 and 0xEA18.
        const int slot = delaySlot();
        if (slot < 0) {
            *out = 0;
            return 0;
        }
        return readPairInto(uint16_t(0xEA11 + 2 * slot), uint16_t(0xEA12 + 2 * slot), out);
    }
    case 17:
        return readInto(0xEA03, out, false);
    case 19:
        return readInto(0xEA07, out, false);
    case 21:
        return readInto(0xEA08, out, false);
    case 29:
        return readInto(0xEA09, out, false);
    case 31:
        if (isOutputLine(line))
            return readInto(uint16_t(0xEA19 + (line - 1)), out, false);
        *out = 0;
        return 0;
    case 33:
        *out = strobeDelayMode_ ? 1 : 0;
        return 0;
    case 35:
        // Reads the pair that SetStrobeDelayTime fills with the delay in the current mode.
        return strobeDelayMode_ ? readPairInto(0xEA20, 0xEA21, out) : readPairInto(0xEA1C, 0xEA1D, out);
    case 37:
        return readPairInto(0xEA1E, 0xEA1F, out);
    case 39: {
        // With passFailure false, out is written even on a failed read, so the masking below works
        // on a set value.
        const HRESULT hr = readInto(0xEA23, out, false);
        *out &= 7;
        return hr;
    }
    case 41:
        // From here to type 53 a failed read is returned to the caller and out stays unwritten.
        return readInto(0xEA56, out, true);
    case 43:
        return readInto(0xEA55, out, true);
    case 45:
        return readInto(0xEA57, out, true);
    case 47:
        return readInto(0xEA61, out, true);
    case 49:
        return readInto(0xEA67, out, true);
    case 51:
        return readInto(0xEA68, out, true);
    case 53:
        return readInto(0xEA77, out, true);
    case 55:
        return readInto(0xEA37, out, false);
    case 59: {
        static constexpr int kBit[4] = {0, -1, 1, 2};
        if (line >= 4 || kBit[line] < 0)
            return E_INVALIDARG;
        int32_t levels = 0;
        const HRESULT hr = readInto(0xEA4B, &levels, true);
        if (FAILED(hr))
            return hr;
        *out = (levels >> kBit[line]) & 1;
        return 0;
    }
    case 61:
        *out = line < 4 ? int32_t(pulseHigh_[line]) : 0;
        return 0;
    case 63:
        *out = line < 4 ? int32_t(pulseLow_[line]) : 0;
        return 0;
    case 65:
        *out = line < 4 ? int32_t(pulseNumber_[line]) : 0;
        return 0;
    case 67: {
        static constexpr uint16_t kRegs[4] = {0xEA80, 0xEA82, 0xEA81, 0xEA82};
        if (line >= 4) {
            *out = 0;
            return 0;
        }
        return readInto(kRegs[line], out, false);
    }
    case 69: {
        static constexpr uint16_t kRegs[4] = {0xEA83, 0, 0xEA84, 0xEA85};
        if (line >= 4 || kRegs[line] == 0) {
            *out = 0;
            return 0;
        }
        return readInto(kRegs[line], out, false);
    }
    case 71:
        return readInto(0xEA86, out, false);
    default:  // 23, 25, 27, 57 and codes above 71
        return E_NOTIMPL;
    }
}

}  // namespace pharnox
