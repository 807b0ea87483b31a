// The network camera's memories: its EEPROM in 1024-byte chunks, its flash
// zones (size, erase unit, busy, read, write, erase) and the defect-pixel
// table kept in flash zone 1 or at the start of the EEPROM.
#include <algorithm>
#include <cstring>

#include "netcam/gimpl.h"
#include "netcam/wire/gctl.h"
#include "sdk/log.h"

namespace pharnox::net {

namespace {

// One size serves three purposes: the EEPROM chunk, the largest flash transfer with its address
// alignment, and the answer to kOpBlock.
constexpr uint32_t kBlock = 1024;
constexpr uint32_t kDefectMax = 0x400000;
constexpr uint32_t kWholeFlash = 255;
constexpr uint32_t kWholeFlashAlt = 3;

// The operation is the low 24 bits of the action and the zone its top 8 bits: 0x01000004 reads
// zone 1.
enum FlashOp : uint32_t {
    kOpSize = 0,
    kOpEraseUnit = 1,
    kOpBlock = 2,
    kOpBusy = 3,
    kOpRead = 4,
    kOpWrite = 5,
    kOpErase = 6,
    kOpEraseTime = 84,   // the longest erase, in ms
};

}  // namespace

// S_OK promises a size above zero. Both EEPROM transfer functions rely on this for their range
// checks.
HRESULT GImpl::eepromSize(const char* tag, uint32_t* size) const
{
    if (gcam_ == nullptr || desc_ == nullptr)
        return E_UNEXPECTED;
    *size = desc_->body.eepromsz;
    if (*size == 0) {
        PHARNOX_LOG_ERROR("%s: zero, eeprom = %u", tag, *size);
        return E_NOTIMPL;
    }
    return S_OK;
}

HRESULT GImpl::GetEEPROMSize()
{
    return desc_ != nullptr ? HRESULT(desc_->body.eepromsz) : 0;
}

// Returns the number of bytes read, or a failure code. A range running past the end is shortened,
// unlike in bWrEEPROM, so callers that need everything must compare the count with what they asked
// for.
HRESULT GImpl::bRdEEPROM(uint32_t address, void* buffer, uint32_t length)
{
    static constexpr char kTag[] = "bRdEEPROM";
    uint32_t size = 0;
    if (const HRESULT hr = eepromSize(kTag, &size); hr != S_OK)
        return hr;
    if (address >= size) {
        PHARNOX_LOG_ERROR("%s: out of range, addr = %u, eeprom = %u", kTag, address, size);
        return E_INVALIDARG;
    }
    if (buffer == nullptr)
        return E_INVALIDARG;
    // The sum is taken in 64 bits because in 32 bits address 100 with length 0xFFFFFFF0 would wrap
    // to 84 and pass. With a size of 8192, a read of 500 bytes at 8000 is cut to 192.
    if (uint64_t(address) + length > size)
        length = size - address;
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint32_t done = 0; done < length;) {
        const uint32_t chunk = std::min(kBlock, length - done);
        std::vector<uint8_t> answer;
        // The extra time grows with the chunk: a full 1024 bytes gets 40 + 40 = 80 ms.
        const HRESULT hr = get(kParaSizedQuery, int32_t(chunk), int32_t(address + done), answer, 0xFFFF,
                               40 + chunk * 5 / 128);
        if (FAILED(hr)) {
            PHARNOX_LOG_ERROR("%s: hr = 0x%08x", kTag, unsigned(hr));
            return hr;
        }
        // A short answer (none at all, or one whose size did not fit its
        // layout and was left out) ends the read: what came is what the
        // caller gets, counted from the start.
        const uint32_t got = uint32_t(std::min<size_t>(answer.size(), chunk));
        if (got != 0)
            std::memcpy(out + done, answer.data(), got);
        done += got;
        if (got != chunk) {
            PHARNOX_LOG_ERROR("%s: hr = 0x%08x", kTag, unsigned(done));
            return HRESULT(done);
        }
    }
    PHARNOX_TRACE("%s: ok, %u", kTag, length);
    return HRESULT(length);
}

HRESULT GImpl::bWrEEPROM(uint32_t address, const void* buffer, uint32_t length)
{
    static constexpr char kTag[] = "bWrEEPROM";
    uint32_t size = 0;
    if (const HRESULT hr = eepromSize(kTag, &size); hr != S_OK)
        return hr;
    // A write that does not fit is refused whole before anything is sent, so no data is silently
    // dropped.
    if (address >= size || length > size || uint64_t(address) + length > size) {
        PHARNOX_LOG_ERROR("%s: out of range, addr = %u, bufferlen = %u, eeprom = %u", kTag, address, length, size);
        return E_INVALIDARG;
    }
    if (buffer == nullptr)
        return E_INVALIDARG;
    const auto* data = static_cast<const uint8_t*>(buffer);
    for (uint32_t done = 0; done < length;) {
        const uint32_t chunk = std::min(kBlock, length - done);
        auto cmd = std::make_shared<GCmd>();
        cmd->para = 0x4011;
        cmd->vals[0] = int32_t(chunk);
        cmd->vals[1] = int32_t(address + done);
        cmd->payload.assign(data + done, data + done + chunk);
        // Writing gets twice the size-dependent time of reading: 40 + 80 = 120 ms for a full
        // chunk. A failure here ends the loop, but chunks already sent stay written.
        const HRESULT hr = gcam_->put(cmd, true, 40 + chunk * 5 / 64);
        if (FAILED(hr)) {
            PHARNOX_LOG_ERROR("%s: hr = 0x%08x", kTag, unsigned(hr));
            return hr;
        }
        done += chunk;
    }
    PHARNOX_TRACE("%s: ok, %u", kTag, length);
    return HRESULT(length);
}

// Sizes and byte counts come back as positive HRESULT values and errors as negative ones, so
// callers must not compare with S_OK alone. The size, unit, block and time queries are answered
// without a command to the camera.
HRESULT GImpl::bRwcFlash(uint32_t action, uint32_t address, uint32_t length, void* buffer)
{
    static constexpr char kTag[] = "bRwcFlash";
    if (gcam_ == nullptr || desc_ == nullptr)
        return E_UNEXPECTED;
    const uint32_t op = action & 0xFFFFFF;
    const uint32_t zone = action >> 24;
    const std::vector<uint32_t>& zones = desc_->body.flash;
    // Zones 255 and 3 stand for the whole flash and need no entry in the descriptor's list. Busy,
    // read, write and erase test for them first, so a listed zone 3 is still treated as the whole
    // flash there; only kOpSize looks at the list alone.
    const bool whole = zone == kWholeFlash || zone == kWholeFlashAlt;
    const bool listed = zone < zones.size();
    auto badZone = [&] {
        PHARNOX_LOG_ERROR("%s: bad, zone = %u", kTag, zone);
        return E_INVALIDARG;
    };
    switch (op) {
    case kOpSize:
        return listed ? HRESULT(zones[zone]) : badZone();
    case kOpEraseUnit:
        return HRESULT(desc_->body.erase);
    case kOpBlock:
        return HRESULT(kBlock);
    case kOpEraseTime:
        return 3000;
    case kOpBusy: {
        if (!whole && !listed)
            return badZone();
        int32_t busy = 0;
        const HRESULT hr = getpara(whole ? 7 : 0x4007, &busy);
        if (FAILED(hr))
            return hr;
        // E_PENDING is itself a failure code, so a caller polling for the end of an erase must
        // tell it apart from a failed query, which is returned as it came.
        return busy != 0 ? E_PENDING : S_OK;
    }
    case kOpRead:
    case kOpWrite: {
        if (buffer == nullptr || address % kBlock != 0 || length > kBlock || (op == kOpRead && length == 0)) {
            PHARNOX_LOG_ERROR("%s: bad, addr = %u, len = %u, p = %p", kTag, address, length, buffer);
            return E_INVALIDARG;
        }
        if (!whole) {
            if (!listed)
                return badZone();
            // With the limit above, a listed zone can be read only in full blocks of 1024 bytes,
            // while a whole-flash read may be shorter.
            if (length % kBlock != 0) {
                PHARNOX_LOG_ERROR("%s: bad, addr = %u, len = %u", kTag, address, length);
                return E_INVALIDARG;
            }
            if (uint64_t(address) + length > zones[zone]) {
                PHARNOX_LOG_ERROR("%s: out of range, addr = %u, len = %u, size = %u", kTag, address, length,
                                  zones[zone]);
                return E_INVALIDARG;
            }
        }
        // The zone number goes into the upper half of the parameter number, so zone 1 adds
        // 0x10000. Whole-flash transfers use their own parameters and ignore it.
        const uint32_t family = zone * 0x10000;
        if (op == kOpWrite) {
            auto cmd = std::make_shared<GCmd>();
            cmd->para = whole ? kParaData : family + kParaBlockWrite;
            cmd->vals[0] = int32_t(address);
            const auto* data = static_cast<const uint8_t*>(buffer);
            cmd->payload.assign(data, data + length);
            return gcam_->put(cmd, true, 0);
        }
        std::vector<uint8_t> answer;
        const HRESULT hr = get(whole ? kParaBlock : family + kParaBlockQuery, int32_t(address), 0, answer, 0xFFFF,
                               length * 5 / 1024);
        if (FAILED(hr))
            return hr;
        std::memcpy(buffer, answer.data(), std::min<size_t>(answer.size(), length));
        return HRESULT(answer.size());
    }
    case kOpErase:
        // The two whole-flash zones differ in the third value alone: 1 for zone 3, 0 for zone 255.
        // Address and length are not used.
        if (whole)
            return setblock(6, 0, 0, zone == kWholeFlashAlt ? 1 : 0);
        if (!listed)
            return badZone();
        // The zero test must stay first, as it keeps the two remainders from dividing by zero when
        // the descriptor gives no erase unit.
        if (desc_->body.erase == 0 || address % desc_->body.erase != 0 || length % desc_->body.erase != 0) {
            PHARNOX_LOG_ERROR("%s: bad, addr = %u, len = %u", kTag, address, length);
            return E_INVALIDARG;
        }
        return setblock(zone * 0x10000 + 0x4006, int32_t(address), int32_t(length));
    default:
        return E_INVALIDARG;
    }
}

// ---- Defect table ------------------------------------------------------------------

bool GImpl::defectInFlash() const
{
    // The table is in flash only when zone 1 is listed with a size other than zero; otherwise the
    // defect functions use the EEPROM.
    return desc_ != nullptr && desc_->body.flash.size() > 1 && desc_->body.flash[1] != 0;
}

// Null data or a zero length clears the copy, after which bReadDefect goes back to the camera's
// memory.
void GImpl::putDefectData(const uint8_t* data, uint32_t length)
{
    if (gcam_ == nullptr)
        return;
    if (data == nullptr || length == 0)
        gcam_->setDefectCopy({});
    else
        gcam_->setDefectCopy(std::vector<uint8_t>(data, data + length));
}

// The first four bytes of the table give its total length, counted from the start and so including
// themselves. The first block is read to learn it, then the others. Any failure returns 0 with out
// unchanged, since it is assigned only at the end.
uint32_t GImpl::readDefectFlash(std::vector<uint8_t>* out)
{
    static constexpr char kTag[] = "bReadDefect";
    constexpr uint32_t kZone1Read = (1u << 24) | kOpRead;
    std::vector<uint8_t> table(kBlock);
    if (bRwcFlash(kZone1Read, 0, kBlock, table.data()) != HRESULT(kBlock))
        return 0;
    uint32_t total = 0;
    std::memcpy(&total, table.data(), sizeof total);
    // The limit is checked before the length is used for sizing, so blank or damaged flash cannot
    // cause a huge allocation.
    if (total == 0 || total > kDefectMax) {
        PHARNOX_LOG_ERROR("%s: bad, want = %u", kTag, total);
        return 0;
    }
    // Flash is read in whole blocks, so the buffer is rounded up first: a total of 1500 gives 2048
    // bytes and one more read at 1024. The resize after the loop cuts it back to 1500.
    table.resize((total + kBlock - 1) / kBlock * kBlock);
    for (uint32_t at = kBlock; at < table.size(); at += kBlock) {
        if (bRwcFlash(kZone1Read, at, kBlock, table.data() + at) != HRESULT(kBlock))
            return 0;
    }
    table.resize(total);
    *out = std::move(table);
    return total;
}

uint32_t GImpl::readDefectEeprom(std::vector<uint8_t>* out)
{
    static constexpr char kTag[] = "bReadDefect";
    uint32_t size = 0;
    if (eepromSize(kTag, &size) != S_OK)
        return 0;
    std::vector<uint8_t> table(kBlock);
    if (bRdEEPROM(0, table.data(), kBlock) != HRESULT(kBlock))
        return 0;
    uint32_t total = 0;
    std::memcpy(&total, table.data(), sizeof total);
    if (total == 0 || total > kDefectMax || total > size) {
        PHARNOX_LOG_ERROR("%s: bad, want = %u, eeprom = %u", kTag, total, size);
        return 0;
    }
    // EEPROM reads need no whole blocks, so just the rest is fetched: for a total of 3000, the
    // 1976 bytes after the first block. A shorter table was already read complete and is only
    // trimmed.
    if (total > kBlock) {
        table.resize(total);
        const uint32_t rest = total - kBlock;
        if (bRdEEPROM(kBlock, table.data() + kBlock, rest) != HRESULT(rest))
            return 0;
    } else {
        table.resize(total);
    }
    *out = std::move(table);
    return total;
}

// A copy kept by the camera object is preferred and spares the slow memory reads. A table read
// from the camera is not stored as that copy here. A return of 0 means there is no table or it
// could not be read.
uint32_t GImpl::bReadDefect(std::vector<uint8_t>* out)
{
    if (gcam_ == nullptr || desc_ == nullptr || out == nullptr)
        return 0;
    std::vector<uint8_t> copy = gcam_->defectCopy();
    if (!copy.empty()) {
        *out = std::move(copy);
        return uint32_t(out->size());
    }
    return defectInFlash() ? readDefectFlash(out) : readDefectEeprom(out);
}

// Raw access from EEPROM address 0, with neither the copy nor the length field looked at. A table
// in flash has to be read through bReadDefect instead.
HRESULT GImpl::bReadDefectN(uint32_t bytes, void* buffer)
{
    if (gcam_ == nullptr)
        return E_UNEXPECTED;
    return defectInFlash() ? E_NOTIMPL : bRdEEPROM(0, buffer, bytes);
}

HRESULT GImpl::bWriteDefect(uint32_t bytes, const void* data)
{
    if (gcam_ == nullptr)
        return E_UNEXPECTED;
    return defectInFlash() ? E_NOTIMPL : bWrEEPROM(0, data, bytes);
}

}  // namespace pharnox::net
