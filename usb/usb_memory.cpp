// The device's own memories as CUsb reaches them: the defect-table memory
// (which also holds the serial number and may lend the EEPROM a reserved
// area), the EEPROM with its name block, flash, and firmware block uploads.
#include <algorithm>
#include <cstring>
#include <memory>
#include <boost/endian/conversion.hpp>

#include "params/serial_number.h"
#include "platform/win_error.h"
#include "sdk/log.h"
#include "usb/cusb.h"
#include "usb/name_block.h"
#include "usb/wire/update.h"

namespace pharnox {

namespace {

// Defect-memory requests split the 32-bit address: the low half goes in the value field and the
// high half in the index field, so 0x00012345 travels as value 0x2345, index 0x0001.
constexpr uint8_t kReqDefectRead = 0x20;
constexpr uint8_t kReqDefectWrite = 0x21;
constexpr uint8_t kReqEepromSize = 0x2B;
using usb::wire::update::kReqBootLoaderUpload;
constexpr uint8_t kReqFwUpload = usb::wire::update::kReqUpload;

// Chunk size of EEPROM and defect-memory transfers.
constexpr uint32_t kMemoryChunk = 4096;
// Longest defect table the device may report.
constexpr uint32_t kMaxDefectTable = 0x400000;
// Bytes at the top of a reserved EEPROM area that are not the EEPROM's.
constexpr uint32_t kReservedTail = 192;
// The EEPROM address travels in the 16-bit value field of its requests.
constexpr uint64_t kEepromAddressSpace = 0x10000;
// Defect memory addresses are 32 bits wide.
constexpr uint64_t kDefectAddressSpace = 0x100000000ull;

// Any value other than 0 in this register means that the flash is still working.
constexpr uint16_t kRegFlashBusy = 0x2E00;
// The erase and write units are both reported to the caller (commands 1 and 2 of bRwcFlash) and
// enforced on its addresses and lengths, so a caller that asks first always sends aligned
// requests.
constexpr uint32_t kFlashEraseUnit = 0x10000;
constexpr uint32_t kFlashWriteUnit = 1024;

// Results of a byte count travel in an HRESULT: longer transfers are refused.
constexpr uint32_t kMaxTransfer = 0x7FFFFFFF;

}  // namespace

// ---- Defect-table memory ----------------------------------------------------

HRESULT CUsb::bDPRead(void* buffer, uint32_t length, uint32_t address)
{
    // A null buffer is accepted with length 0; the loop then sends no request and the result is 0.
    if (length != 0 && buffer == nullptr)
        return E_POINTER;
    // The sum is taken in 64 bits so that it cannot wrap. A range may end exactly at the top of
    // the address space: address 0xFFFFF000 with length 0x1000 passes, with 0x1001 it is refused.
    if (length > kMaxTransfer || uint64_t(address) + length > kDefectAddressSpace)
        return E_INVALIDARG;
    auto* bytes = static_cast<uint8_t*>(buffer);
    uint32_t total = 0;
    // 10000 bytes go out as chunks of 4096, 4096 and 1808.
    for (uint32_t offset = 0; offset < length;) {
        const uint32_t n = std::min(length - offset, kMemoryChunk);
        // The full address is rebuilt for each chunk so that a carry reaches the index field: from
        // 0xF000, the second chunk starts at 0x10000 and is sent as value 0, index 1.
        const uint32_t at = address + offset;
        uint32_t got = 0;
        const HRESULT hr = VenReq({1, kReqDefectRead, uint16_t(at), uint16_t(at >> 16)}, bytes + offset, n, &got, false);
        if (FAILED(hr))
            return hr;
        // The total counts what the device delivered, while the offset advances by what was asked.
        // A short chunk therefore lowers the result without ending the loop, and only a result
        // equal to length tells the caller that everything arrived.
        total += got;
        offset += n;
    }
    PHARNOX_TRACE("%s: ok, %u", "bDPRead", total);
    return HRESULT(total);
}

HRESULT CUsb::bDPWrite(const void* data, uint32_t length, uint32_t address)
{
    if (length != 0 && data == nullptr)
        return E_POINTER;
    if (length > kMaxTransfer || uint64_t(address) + length > kDefectAddressSpace)
        return E_INVALIDARG;
    auto* bytes = static_cast<uint8_t*>(const_cast<void*>(data));
    uint32_t total = 0;
    // Same chunking and address split as bDPRead. An error in a later chunk leaves the earlier
    // ones already sent to the device, and the caller gets only the error, not the count so far.
    for (uint32_t offset = 0; offset < length;) {
        const uint32_t n = std::min(length - offset, kMemoryChunk);
        const uint32_t at = address + offset;
        uint32_t got = 0;
        const HRESULT hr =
            VenReq({0, kReqDefectWrite, uint16_t(at), uint16_t(at >> 16)}, bytes + offset, n, &got, false);
        if (FAILED(hr))
            return hr;
        total += got;
        offset += n;
    }
    PHARNOX_TRACE("%s: ok, %u", "bDPWrite", total);
    return HRESULT(total);
}

// Reads a number of bytes chosen by the caller from the start of the defect memory. The
// single-argument bReadDefect instead takes the size from the table's own length word.
HRESULT CUsb::bReadDefectN(uint32_t bytes, void* buffer)
{
    PHARNOX_TRACE("%s: %u", "bReadDefect", bytes);
    return bDPRead(buffer, bytes, 0);
}

// Writes from address 0, so the first four bytes of data become the little-endian length word that
// bReadDefect later sizes its read by.
HRESULT CUsb::bWriteDefect(uint32_t bytes, const void* data)
{
    PHARNOX_TRACE("%s: %u", "bWriteDefect", bytes);
    return bDPWrite(data, bytes, 0);
}

// Returns the bytes read, 0 when there is no usable table, or a failed HRESULT cast to unsigned
// for a null argument or a failed second read. Such codes are 0x80000000 or more, far above
// kMaxDefectTable, so they cannot be mistaken for a size. After a failed second read the vector
// keeps its new size; the return value decides, not the vector.
uint32_t CUsb::bReadDefect(std::vector<uint8_t>* out)
{
    if (out == nullptr)
        return uint32_t(E_POINTER);
    out->clear();
    uint8_t head[4] = {};
    // Errors are negative as a signed HRESULT, so this one comparison catches both a failed and a
    // short read.
    if (bDPRead(head, 4, 0) < 4)
        return 0;
    // The length counts from the start of the memory, its own four bytes included, so it is also
    // the offset of the serial number.
    const uint32_t length = boost::endian::load_little_u32(head);
    PHARNOX_TRACE("%s: %u", "bReadDefect", length);
    // The length comes from the device and sizes the allocation below, so it is bounded first. A
    // word of 0xFFFFFFFF, for example, counts as no table.
    if (length < 1 || length > kMaxDefectTable)
        return 0;
    // The serial number follows the table; with a reserved area announced
    // the descriptor behind it is already known.
    const uint32_t total = std::min(length + (reservedEepromLength_ != 0 ? 32u : 48u), kMaxDefectTable);
    PHARNOX_TRACE("%s: %u", "bReadDefect", total);
    out->resize(total);
    const HRESULT hr = bDPRead(out->data(), total, 0);
    if (FAILED(hr))
        return uint32_t(hr);
    // A partly read table is dropped whole, so a caller never works on the zeros left by resize.
    if (uint32_t(hr) != total) {
        out->clear();
        return 0;
    }
    return total;
}

// ---- EEPROM -------------------------------------------------------------------

HRESULT CUsb::GetEEPROMSize()
{
    // Asked once per open: the answer bounds nothing on the device side, so
    // it is not worth a request before every transfer.
    if (eepromSizeKnown_)
        return eepromSize_;
    uint8_t reply[2] = {};
    uint32_t got = 0;
    const HRESULT hr = VenReq({1, kReqEepromSize, 0, 0}, reply, 2, &got, true);
    if (FAILED(hr))
        return hr;
    // A short reply is not remembered, nor is a failed request: the known flag stays clear and the
    // next call asks again.
    if (got < 2)
        return E_FAIL;
    // The size arrives high byte first: 0x80, 0x00 gives 32768. Two bytes reach 65535 at most, so
    // the result can never look like an error.
    eepromSize_ = HRESULT(reply[0] << 8 | reply[1]);
    // Kept apart from the size because 0 is a possible answer and must not cause another request.
    eepromSizeKnown_ = true;
    return eepromSize_;
}

// Checks a range for the plain EEPROM requests; address 0xFFFF with length 1 passes, with length 2
// it fails. The tag only names the operation in the log.
HRESULT CUsb::eepromRangeCheck(uint32_t address, uint32_t length, const char* tag)
{
    // The address travels in 16 bits: nothing may wrap onto address 0. The
    // device's own size is not asked here, so one that answers 0 or a wrong
    // size keeps its EEPROM usable.
    if (uint64_t(address) + length > kEepromAddressSpace) {
        PHARNOX_LOG_ERROR("%s: out of range, addr = %u, len = %u, size = %u", tag, address, length,
                          uint32_t(kEepromAddressSpace));
        return E_INVALIDARG;
    }
    return 0;
}

// Maps an EEPROM address into the area reserved in defect memory, keeping the tail out of reach:
// with 4096 bytes reserved, address plus length may reach 3904. The output is written only on
// success.
HRESULT CUsb::reservedEepromAddress(uint32_t address, uint32_t length, uint32_t* at) const
{
    if (uint64_t(address) + length + kReservedTail > reservedEepromLength_)
        return E_INVALIDARG;
    // Only the start is checked against the 32-bit space here; bDPRead and bDPWrite check the end
    // of the range.
    const uint64_t a = uint64_t(reservedEepromAddress_) + address;
    if (a >= kDefectAddressSpace)
        return E_INVALIDARG;
    *at = uint32_t(a);
    return 0;
}

// Shared by reads and writes, so the direction must agree with the request code passed along with
// it. It does not count itself as a busy job; bRdEEPROM and bWrEEPROM do that before calling it.
HRESULT CUsb::eepromTransfer(uint8_t in, uint8_t request, uint32_t address, uint8_t* bytes, uint32_t length,
                             const char* tag)
{
    const HRESULT checked = eepromRangeCheck(address, length, tag);
    if (FAILED(checked))
        return checked;
    uint32_t total = 0;
    for (uint32_t offset = 0; offset < length;) {
        const uint32_t n = std::min(length - offset, kMemoryChunk);
        uint32_t got = 0;
        // The cast to 16 bits loses nothing, because the range check keeps every chunk's start
        // below 0x10000.
        const HRESULT hr = VenReq({in, request, uint16_t(address + offset), 0}, bytes + offset, n, &got, false);
        if (FAILED(hr))
            return hr;
        total += got;
        offset += n;
    }
    PHARNOX_TRACE("%s: ok, %u", tag, total);
    return HRESULT(total);
}

HRESULT CUsb::bRdEEPROM(uint32_t address, void* buffer, uint32_t length)
{
    if (length != 0 && buffer == nullptr)
        return E_POINTER;
    // Taken before the branch so that both routes count as a job until the return; bDPRead takes
    // none itself.
    const BusyJob job(busyJobs_);
    // A nonzero reserved length means that the EEPROM contents live in defect memory, and the
    // EEPROM requests are not used at all.
    if (reservedEepromLength_ != 0) {
        uint32_t at = 0;
        const HRESULT hr = reservedEepromAddress(address, length, &at);
        return FAILED(hr) ? hr : bDPRead(buffer, length, at);
    }
    return eepromTransfer(1, GetRdEEPROMReq(), address, static_cast<uint8_t*>(buffer), length, "bRdEEPROM");
}

HRESULT CUsb::bWrEEPROM(uint32_t address, const void* buffer, uint32_t length)
{
    if (length != 0 && buffer == nullptr)
        return E_POINTER;
    const BusyJob job(busyJobs_);
    // The choice of route must match bRdEEPROM, or data written here would be read back from
    // another memory.
    if (reservedEepromLength_ != 0) {
        uint32_t at = 0;
        const HRESULT hr = reservedEepromAddress(address, length, &at);
        return FAILED(hr) ? hr : bDPWrite(buffer, length, at);
    }
    // VenReq takes one buffer for both directions; an OUT transfer only reads it.
    return eepromTransfer(0, GetWrEEPROMReq(), address, static_cast<uint8_t*>(const_cast<void*>(buffer)), length,
                          "bWrEEPROM");
}

// ---- Name block ---------------------------------------------------------------

HRESULT CUsb::bWriteName(const char* name)
{
    if (name == nullptr)
        return E_POINTER;
    NameBlock block{};
    if (!buildNameBlock(name, &block))
        return E_INVALIDARG;
    if (reservedEepromLength_ != 0) {
        // The direct write below skips reservedEepromAddress, so the same rule is applied here for
        // address 0: the block and the reserved tail must both fit.
        if (reservedEepromLength_ < kNameBlockSize + kReservedTail)
            return E_INVALIDARG;
        const HRESULT hr = bDPWrite(block.data(), kNameBlockSize, reservedEepromAddress_);
        if (FAILED(hr))
            return hr;
    } else {
        const HRESULT checked = eepromRangeCheck(0, kNameBlockSize, "bWrEEPROM");
        if (FAILED(checked))
            return checked;
        uint32_t got = 0;
        const HRESULT hr = VenReq({0, GetWrEEPROMReq(), 0, 0}, block.data(), kNameBlockSize, &got, false);
        if (FAILED(hr))
            return hr;
        PHARNOX_TRACE("%s: ok, %u", "bWrEEPROM", got);
    }
    // The write's byte count is not tested; instead the block is read back and compared. bRdEEPROM
    // picks the same memory from the reserved length.
    NameBlock back{};
    const HRESULT hr = bRdEEPROM(0, back.data(), kNameBlockSize);
    if (FAILED(hr))
        return hr;
    // A short read-back and differing contents both end as a CRC error, which tells the caller
    // that the device was reached but does not hold the name.
    if (uint32_t(hr) != kNameBlockSize || back != block)
        return plat::hresultFromWin32(plat::kErrorCrc);
    return 0;
}

HRESULT CUsb::bReadName(char out[kNameBytes])
{
    if (out == nullptr)
        return E_POINTER;
    NameBlock block{};
    const HRESULT hr = bRdEEPROM(0, block.data(), kNameBlockSize);
    if (FAILED(hr))
        return hr;
    // Too few bytes for a whole block gives its own code, apart from transport errors, and the
    // incomplete block is never parsed.
    if (uint32_t(hr) < kNameBlockSize)
        return E_NOTIMPL;
    return parseNameBlock(block, out);
}

// ---- Flash ----------------------------------------------------------------------

bool CUsb::bFlashBusy()
{
    uint16_t value = 0;
    // A device that cannot be asked is not known to be idle.
    if (FAILED(bReadRegRaw(kRegFlashBusy, &value)))
        return true;
    return value != 0;
}

// The low 24 bits of command select the operation and the top 8 the flash zone: 0x01000004 reads
// from zone 1. Operations 0 to 3 and 84 are queries answered inside the switch. Operations 4
// (read), 5 (write) and 6 (erase) leave it after their alignment checks and go on to the shared
// range check.
HRESULT CUsb::bRwcFlash(uint32_t command, uint32_t address, uint32_t length, void* buffer)
{
    static constexpr char kTag[] = "bRwcFlash";
    const uint32_t operation = command & 0xFFFFFF;
    const uint32_t zone = command >> 24;
    switch (operation) {
    case 0:
        // Capped so that a very large zone size does not turn into a negative result, which would
        // read as an error.
        return HRESULT(std::min<uint32_t>(GetFlashZoneSize(zone), kMaxTransfer));
    case 1:
        return HRESULT(kFlashEraseUnit);
    case 2:
        return HRESULT(kFlashWriteUnit);
    case 3:
        // E_PENDING is itself a failure code, so a caller polling for the end of an operation must
        // tell it from real errors.
        return bFlashBusy() ? E_PENDING : 0;
    case 84:
        return 3000;
    case 4:
    case 5:
        // Together with the multiple-of-1024 test below, this leaves 0 and 1024 as the only
        // lengths: one block per call.
        if (buffer == nullptr || address % kFlashWriteUnit != 0 || length > kFlashWriteUnit) {
            PHARNOX_LOG_ERROR("%s: bad, addr = %u, len = %u, p = %p", kTag, address, length, buffer);
            return E_INVALIDARG;
        }
        if (length % kFlashWriteUnit != 0) {
            PHARNOX_LOG_ERROR("%s: bad, addr = %u, len = %u", kTag, address, length);
            return E_INVALIDARG;
        }
        break;
    case 6:
        // An erase may span several units, unlike a read or write, and ignores the buffer.
        if (address % kFlashEraseUnit != 0 || length % kFlashEraseUnit != 0) {
            PHARNOX_LOG_ERROR("%s: bad, addr = %u, len = %u", kTag, address, length);
            return E_INVALIDARG;
        }
        break;
    default:
        return E_INVALIDARG;
    }
    const uint32_t size = GetFlashZoneSize(zone);
    // A zone of size 0 refuses every address. With a size of 0x20000, address 0x10000 and length
    // 0x10000 just fit; one more erase unit does not.
    if (address >= size || length > size || uint64_t(address) + length > size) {
        PHARNOX_LOG_ERROR("%s: out of range, addr = %u, len = %u, size = %u", kTag, address, length, size);
        return E_INVALIDARG;
    }
    // The block functions take an index instead of an address; a negative one means that the zone
    // has no such place.
    const int32_t index = GetFlashZone(zone, address);
    if (index < 0)
        return E_INVALIDARG;
    // Only operations 4 to 6 get this far, so queries, the busy poll included, are never counted
    // as jobs.
    const BusyJob job(busyJobs_);
    if (operation == 4)
        return bReadFlashBlock(uint32_t(index), buffer, length);
    if (operation == 5)
        return bWriteFlashBlock(uint32_t(index), buffer, length);
    return bEraseFlash(uint32_t(index), length);
}

// ---- Firmware blocks --------------------------------------------------------------

HRESULT CUsb::bFwUpload(const void* data, uint32_t length, uint32_t address)
{
    if (length != 0 && data == nullptr)
        return E_POINTER;
    void* bytes = const_cast<void*>(data);
    // The boot loader gets address + 0x10008000 in two halves. Subtracting 0x8000 gives the same
    // low 16 bits as adding it, so 0x9000 travels as value 0x1000, index 0x1001.
    if (isBootLoader()) {
        const UsbRequest req{0, kReqBootLoaderUpload, uint16_t(address - 0x8000u),
                             uint16_t((address + 0x10008000u) >> 16)};
        return VenReq(req, bytes, length, nullptr, true);
    }
    // Outside the boot loader only the low 16 bits of the address are sent, in the index field.
    // Either way the block goes out as one request without chunking, and the result is the
    // request's status, not a byte count.
    return VenReq({0, kReqFwUpload, 0, uint16_t(address)}, bytes, length, nullptr, true);
}

// ---- One-shot reads by device path ---------------------------------------------------

HRESULT CUsb::ReadNameByPath(const char* path, char out[kNameBytes])
{
    if (path == nullptr || out == nullptr)
        return E_POINTER;
    // A temporary device without a callback owner serves this one read; it must be opened with
    // NewHandle before any request.
    CUsb device(nullptr, path);
    const HRESULT hr = device.NewHandle();
    if (FAILED(hr))
        return hr;
    return device.bReadName(out);
}

HRESULT CUsb::ReadDefectByPath(const char* path, char* out, uint32_t outSize)
{
    if (path == nullptr || out == nullptr)
        return E_POINTER;
    CUsb device(nullptr, path);
    const HRESULT opened = device.NewHandle();
    if (FAILED(opened))
        return opened;
    std::vector<uint8_t> table;
    const uint32_t total = device.bReadDefect(&table);
    // An error code returned in place of a size also ends here, since it never equals the vector's
    // size.
    if (total == 0 || total != table.size())
        return E_FAIL;
    const uint32_t length = boost::endian::load_little_u32(table.data());
    // The size cap in bReadDefect can cut off the bytes behind a very long table: a length of
    // 0x3FFFF0 needs 0x400010 bytes but at most 0x400000 were read, so it is refused.
    if (length <= 8 || table[4] != '2' || uint64_t(length) + 32 > table.size())
        return E_FAIL;
    // The validator reads at most 31 characters, within the 32 bytes checked
    // above.
    const char* serial = reinterpret_cast<const char*>(table.data() + length);
    // A positive result is used as the number of characters in the serial number; 0 or less means
    // that there is none.
    const int n = ValidateSn(serial);
    if (n <= 0)
        return E_FAIL;
    // The number and its terminator must fit the table's end and the
    // caller's buffer.
    if (uint64_t(length) + uint32_t(n) + 1 > table.size() || uint32_t(n) + 1 > outSize)
        return E_FAIL;
    std::memcpy(out, serial, uint32_t(n));
    out[n] = '\0';
    return 0;
}

}  // namespace pharnox
