// The camera-side image processor and device settings as CUsb drives them:
// processor enables, colour matrix, white balance, statistics windows,
// gamma tables, stream pause and flush, real-time mode, test pattern, HDR,
// sequencer, dynamic defect filter, heartbeat, hardware events, LEDs and the
// hardware automatic exposure. Almost everything is a keyed register write.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "platform/sync.h"
#include "sdk/log.h"
#include "usb/cusb.h"
#include "usb/wire/register_key.h"

namespace pharnox {

namespace {

// Turns image-processor and device settings into register writes and vendor requests. Single
// values go through bWriteReg and groups mostly as a register-pair list or one bulk write, while
// gamma tables, pause, heartbeat, hardware events and LEDs have requests of their own. The setters
// store nothing in the object themselves, so a caller that needs a value later must keep it. The
// trigger mode decides what bReload sends, and the protocol level how writeWindow sends its four
// registers.
constexpr uint8_t kReqGammaTable = 0xD9;
constexpr uint8_t kReqPause = 0x89;
constexpr uint8_t kReqSetHeartbeat = 0x92;
constexpr uint8_t kReqGetHeartbeat = 0x93;
constexpr uint8_t kReqSetHwEvent = 0x94;
constexpr uint8_t kReqGetHwEvent = 0x95;
constexpr uint8_t kReqLedState = 0xED;

// Protocol levels up to this one take the statistics windows as keyed
// single writes; later ones as one bulk request.
constexpr uint8_t kLastListProtocol = 50;

// Gamma tables go out 1024 entries (2048 bytes) per request.
constexpr uint32_t kGammaChunk = 1024;
constexpr uint8_t kMaxGammaDepth = 16;

// Both the trace level and the extra flag are needed before the matrix and white balance setters
// log their numbers; otherwise they trace just their name.
bool extraTrace()
{
    return logWanted(kTraceMask) && (logFlags() & kLogExtraTrace) != 0;
}

// m x 1023 toward zero, kept inside 16 bits (a conversion outside the
// integer range would be undefined).
int16_t matrixCoefficient(double m)
{
    // For example 1.0 gives 1023 and -0.5 gives -511, since -511.5 is cut toward zero. NaN passes
    // through clamp unchanged, so it is sorted out first.
    const double v = m * 1023.0;
    if (std::isnan(v))
        return 0;
    return int16_t(std::clamp(std::trunc(v), -32768.0, 32767.0));
}

// A braced list is evaluated from left to right, so the writes given here go out in that order,
// and all of them go out even when an early one fails. Turning them into ordinary function
// arguments would lose the order.
HRESULT lastOf(std::initializer_list<HRESULT> results)
{
    return *(results.end() - 1);
}

}  // namespace

HRESULT CUsb::bIspEn(bool on)
{
    PHARNOX_TRACE("%s: %s", "bIspEn", on ? "true" : "false");
    return bWriteReg(0xF200, on ? 1 : 0);
}

HRESULT CUsb::IspEnMatrix()
{
    PHARNOX_TRACE("%s: %s", "IspEnMatrix", "true");
    return bWriteReg(0xF800, 1);
}

HRESULT CUsb::IspEnWB()
{
    PHARNOX_TRACE("%s: %s", "IspEnWB", "true");
    return bWriteReg(0xFC00, 1);
}

HRESULT CUsb::bIspSetMatrix(const double matrix[9])
{
    static constexpr char kTag[] = "bIspSetMatrix";
    if (matrix == nullptr)
        return E_POINTER;
    int16_t v[9];
    for (int k = 0; k < 9; ++k)
        v[k] = matrixCoefficient(matrix[k]);
    if (extraTrace()) {
        LogPrintf("%s: %f, %f, %f, %f, %f, %f, %f, %f, %f", kTag, matrix[0], matrix[1], matrix[2], matrix[3],
                  matrix[4], matrix[5], matrix[6], matrix[7], matrix[8]);
        LogPrintf("%s: %hd, %hd, %hd, %hd, %hd, %hd, %hd, %hd, %hd", kTag, v[0], v[1], v[2], v[3], v[4], v[5], v[6],
                  v[7], v[8]);
    } else {
        PHARNOX_TRACE("%s", kTag);
    }
    RegPair pairs[9];
    // The nine registers run from 0x6000 to 0x7000 in steps of 0x200, in the order of the matrix.
    // Negative coefficients go out as two's complement, -511 as 0xFE01.
    for (int k = 0; k < 9; ++k)
        pairs[k] = {uint16_t(0x6000 + 0x200 * k), uint16_t(v[k])};
    // The list length counts 16-bit words, two for each pair, whereas bWriteRegBulk takes bytes.
    return bWriteRegList(pairs, 2 * 9);
}

HRESULT CUsb::bIspSetWB(const int32_t gains[3])
{
    static constexpr char kTag[] = "bIspSetWB";
    if (gains == nullptr)
        return E_POINTER;
    if (extraTrace())
        LogPrintf("%s: %d, %d, %d", kTag, gains[0], gains[1], gains[2]);
    else
        PHARNOX_TRACE("%s", kTag);
    const RegPair pairs[3] = {{0xD400, uint16_t(gains[0])}, {0xD600, uint16_t(gains[1])}, {0xD800, uint16_t(gains[2])}};
    return bWriteRegList(pairs, 2 * 3);
}

HRESULT CUsb::writeWindow(const RegPair pairs[4])
{
    if (protocolLevel() <= kLastListProtocol)
        return bWriteRegList(pairs, 2 * 4);
    return bWriteRegBulk(4 * sizeof(RegPair), pairs);
}

HRESULT CUsb::bIspSetAWBRect(uint16_t x, uint16_t width, uint16_t y, uint16_t height)
{
    PHARNOX_LOG_ERROR("%s: %hu, %hu, %hu, %hu", "bIspSetAWBRect", x, width, y, height);
    // The arguments come as x, width, y, height but the registers run x, y, width, height.
    // Horizontal values are in units of four pixels, rounded down: x = 642 is sent as 160.
    // Vertical values go unchanged.
    const RegPair pairs[4] = {{0x3200, uint16_t(x / 4)}, {0x3400, y}, {0x3600, uint16_t(width / 4)}, {0x3800, height}};
    return writeWindow(pairs);
}

HRESULT CUsb::bIspSetAERect(uint16_t x, uint16_t width, uint16_t y, uint16_t height)
{
    PHARNOX_TRACE("%s: %hu, %hu, %hu, %hu", "bIspSetAERect", x, width, y, height);
    // Same layout and units as the white balance window, at registers 0x7200 to 0x7800.
    const RegPair pairs[4] = {{0x7200, uint16_t(x / 4)}, {0x7400, y}, {0x7600, uint16_t(width / 4)}, {0x7800, height}};
    return writeWindow(pairs);
}

HRESULT CUsb::bIspSetGamma(const void* table, uint8_t bitDepth)
{
    if (table == nullptr)
        return E_POINTER;
    if (bitDepth > kMaxGammaDepth)
        return E_INVALIDARG;
    // The table must hold 2 to the power of bitDepth 16-bit entries: 4096 for depth 12, sent as
    // four requests. The depth check above keeps the shift and the read within 65536 entries.
    const uint32_t n = 1u << bitDepth;
    PHARNOX_TRACE("%s: bitdepth = %u, n = %u", "bIspSetGamma", uint32_t(bitDepth), n);
    const auto* entries = static_cast<const uint8_t*>(table);
    for (uint32_t o = 0; o < n; o += kGammaChunk) {
        // Every request carries 1024 entries; a shorter table is padded
        // rather than read past its end.
        std::array<uint16_t, kGammaChunk> chunk{};
        const uint32_t count = std::min(kGammaChunk, n - o);
        std::memcpy(chunk.data(), entries + size_t(o) * sizeof(uint16_t), count * sizeof(uint16_t));
        // The index tells the device where the chunk belongs. Depth 12 steps by 512, giving
        // 0x2200, 0x2400, 0x2600 and 0x2800; depth 16 steps by one, from 0x2200 to 0x223F for its
        // 64 chunks.
        const uint16_t index = uint16_t(0x2200 + (bitDepth == 16 ? o / 1024 : o / 2));
        // A failure ends the loop with the earlier chunks already sent, so the device may then
        // hold parts of two tables.
        const HRESULT hr = VenReq({0, kReqGammaTable, 0, index}, chunk.data(), uint32_t(sizeof chunk), nullptr, true);
        if (FAILED(hr))
            return hr;
    }
    return 0;
}

HRESULT CUsb::bPause(uint8_t pause)
{
    // S_FALSE passes SUCCEEDED, so a caller must compare with it to learn that no request was
    // sent.
    if (!IsNewStart())
        return S_FALSE;
    PHARNOX_TRACE("%s: %d", "bPause", int(pause));
    return VenReq({0, kReqPause, pause, pause}, nullptr, 0, nullptr, true);
}

HRESULT CUsb::bFlush()
{
    PHARNOX_TRACE("%s", "bFlush");
    // The pulse is ended even when a step fails; the first failure counts.
    HRESULT first = bWriteReg(0xB200, 1);
    plat::sleepMs(1);
    const HRESULT flushed = bFlushReq();
    if (SUCCEEDED(first))
        first = flushed;
    plat::sleepMs(30);
    const HRESULT ended = bWriteReg(0xB200, 0);
    if (SUCCEEDED(first))
        first = ended;
    plat::sleepMs(1);
    // Success codes other than 0 from a step are folded into 0.
    return FAILED(first) ? first : 0;
}

HRESULT CUsb::bSetRealTime(uint8_t mode)
{
    return bWriteReg(0xB000, mode);
}

HRESULT CUsb::bReload()
{
    // Outside trigger mode 0 the register gets 0 and then 1, so the order of the pair matters; in
    // mode 0 it stays at 0.
    if (triggerMode_ == 0)
        return bWriteReg(0xB400, 0);
    const RegPair pulse[2] = {{0xB400, 0}, {0xB400, 1}};
    return bWriteRegList(pulse, 2 * 2);
}

HRESULT CUsb::bSetTestPattern(uint32_t pattern)
{
    return bWriteReg(0x1C00, uint16_t(pattern));
}

HRESULT CUsb::bSetHdrThreshold(uint16_t threshold)
{
    return bWriteReg(0x1F0E, threshold);
}

HRESULT CUsb::bSetHdrKb(uint16_t k, int16_t b)
{
    // The factor is scaled by 1.28 and cut to an integer, so k = 10 is sent as 12. A negative b
    // goes out as its two's complement bits.
    const RegPair pairs[2] = {{0x1F0C, uint16_t(uint32_t(k * 1.28))}, {0x1F0D, uint16_t(b)}};
    return bWriteRegBulk(sizeof pairs, pairs);
}

HRESULT CUsb::bSetReadoutMode(uint8_t mode)
{
    return bWriteReg(0x2F03, mode);
}

HRESULT CUsb::bSetSequencerNumber(uint32_t steps)
{
    // The device takes the count less one; no steps has no encoding.
    if (steps == 0)
        return E_INVALIDARG;
    // One step is sent as 0 and 65536 steps as 0xFFFF.
    return bWriteReg(0xEC51, uint16_t(steps - 1));
}

HRESULT CUsb::GetSequencerOnOff(uint8_t* out)
{
    if (out == nullptr)
        return E_POINTER;
    uint16_t value = 0;
    const HRESULT hr = bReadRegRaw(0xEA50, &value);
    if (FAILED(hr))
        return hr;
    *out = uint8_t(value & 1);
    return 0;
}

HRESULT CUsb::bSetDynamicDefect(uint16_t t1, uint16_t t2)
{
    // Two zeros switch the filter off and leave its threshold registers as they were.
    if (t1 == 0 && t2 == 0)
        return bWriteReg(0x6100, 0);
    // The first threshold is sent as a reciprocal, so 50 becomes 200 and anything above 10000
    // becomes 0; the zero test avoids a division by zero.
    return lastOf({bWriteReg(0x6100, 1), bWriteReg(0x6300, t1 != 0 ? uint16_t(10000 / t1) : 0),
                   bWriteReg(0x6500, t2)});
}

HRESULT CUsb::GetHeartbeat(uint32_t* out)
{
    if (out == nullptr)
        return E_POINTER;
    uint8_t reply[2] = {};
    uint32_t got = 0;
    const HRESULT hr = VenReq({1, kReqGetHeartbeat, 0, 0}, reply, 2, &got, true);
    if (FAILED(hr))
        return hr;
    // A short answer is refused because both bytes are needed: the high byte comes first, so 0x01,
    // 0xF4 reads as 500.
    if (got < 2)
        return E_FAIL;
    *out = uint32_t(reply[0] << 8 | reply[1]);
    return 0;
}

HRESULT CUsb::bSetHeartbeat(uint32_t period)
{
    return VenReq({0, kReqSetHeartbeat, uint16_t(period), 0}, nullptr, 0, nullptr, true);
}

HRESULT CUsb::GetHwEvent(uint16_t id)
{
    const uint16_t key = registerKey();
    uint8_t reply = 0;
    uint32_t got = 0;
    // The event id is keyed like a register address, but the one-byte reply is used as it comes.
    const HRESULT hr = VenReq({1, kReqGetHwEvent, 0, usb::wire::applyKey(id, key)}, &reply, 1, &got, true);
    if (FAILED(hr))
        return hr;
    if (got < 1)
        return E_FAIL;
    return reply != 0 ? 1 : 0;
}

HRESULT CUsb::bSetHwEvent(uint16_t id, uint8_t on, uint32_t)
{
    // The key is fetched once, so that value and id are encoded with the same one.
    const uint16_t key = registerKey();
    return VenReq({0, kReqSetHwEvent, usb::wire::applyKey(on, key), usb::wire::applyKey(id, key)}, nullptr, 0, nullptr,
                  true);
}

HRESULT CUsb::bSetLedState(uint16_t index, uint16_t state, uint16_t period)
{
    // The index goes in the high byte and the state in the low byte: index 2 with state 1 gives
    // 0x0201. The state must stay below 256, or it would spill into the index.
    return VenReq({0, kReqLedState, period, uint16_t(index * 256 + state)}, nullptr, 0, nullptr, true);
}

// ---- Hardware automatic exposure (multi-register setters answer with the
// result of their last write) ----------------------------------------------------

HRESULT CUsb::bSetAEMode(uint8_t mode) { return bWriteReg(0x5B01, mode); }
HRESULT CUsb::bSetAETarget(uint16_t target) { return bWriteReg(0x5B03, target); }
HRESULT CUsb::bSetAEPolicy(uint8_t policy) { return bWriteReg(0x5B02, policy); }

HRESULT CUsb::bSetAETime(uint32_t minUs, uint32_t maxUs)
{
    // Each 32-bit time is split over two registers, the low half at the lower address: a maximum
    // of 100000 puts 0x86A0 in 0x5B0B and 1 in 0x5B0C. The result is that of the maximum's high
    // half.
    return lastOf({bWriteReg(0x5B09, uint16_t(minUs >> 16)), bWriteReg(0x5B08, uint16_t(minUs)),
                   bWriteReg(0x5B0B, uint16_t(maxUs)), bWriteReg(0x5B0C, uint16_t(maxUs >> 16))});
}

HRESULT CUsb::bSetAEGain(uint16_t minGain, uint16_t maxGain)
{
    return lastOf({bWriteReg(0x5B0E, minGain), bWriteReg(0x5B10, maxGain)});
}

HRESULT CUsb::bSetAEThreshold(uint8_t threshold) { return bWriteReg(0x5B14, threshold); }
HRESULT CUsb::bSetAEPeak(uint8_t peak) { return bWriteReg(0x5B05, peak); }

HRESULT CUsb::bSetAEDamp(uint16_t time, uint16_t gain)
{
    return lastOf({bWriteReg(0x5B16, time), bWriteReg(0x5B17, gain)});
}

HRESULT CUsb::bSetAEOverThreshold(uint16_t threshold) { return bWriteReg(0x5B04, threshold); }
HRESULT CUsb::bSetAEOverPolicy(uint16_t policy) { return bWriteReg(0x5B15, policy); }

HRESULT CUsb::bSetHZ(uint8_t code)
{
    // Code 0 sends 0 and 1, code 1 sends 1 and 0, and any other code clears both registers.
    return lastOf({bWriteReg(0x5B06, code == 1 ? 1 : 0), bWriteReg(0x5B07, code == 0 ? 1 : 0)});
}

}  // namespace pharnox
