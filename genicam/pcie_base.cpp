// The PCIe register protocol: packets, the request and acknowledge
// exchange, and the locked ports.
#include "genicam/pcie_base.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/win_error.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

// Storing byte by byte gives the same packet on any host byte order and needs no alignment: 0x1234
// becomes 12 34.
void putBe16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void putBe32(uint8_t* p, uint32_t v)
{
    putBe16(p, uint16_t(v >> 16));
    putBe16(p + 2, uint16_t(v));
}

// Preamble, command descriptor and address; the checksums stay zero.
void header(uint8_t* p, uint16_t command, uint16_t scd, uint16_t id, uint32_t address)
{
    // Writes its own fields only. Both callers zero the first 24 bytes beforehand, so the gaps,
    // bytes 2 to 7 and 16 to 19, go out as zero.
    putBe16(p, 0x0100);
    putBe16(p + 8, 0x4001);
    putBe16(p + 10, command);
    // The size of the packet less its first 16 bytes: 12 for the 28-byte read, n + 8 for a write
    // of n + 24 bytes.
    putBe16(p + 12, scd);
    putBe16(p + 14, id);
    putBe32(p + 20, address);
}

// The CCD checksum over bytes 8-15, the CCD+SCD one over bytes 8 to n (the
// odd pad byte is counted as zero, not sent).
void checksums(uint8_t* p, size_t n)
{
    // Neither sum covers bytes 2 to 5, where the sums are stored, so these two lines may run in
    // either order. All other fields must already be in place.
    putBe16(p + 2, PciChecksum(p + 8, 8));
    putBe16(p + 4, PciChecksum(p + 8, n - 8));
}

HRESULT fileError(const char* tag, uint32_t error)
{
    PHARNOX_TRACE("%s: errno = %u", tag, error);
    return plat::hresultFromWin32(error);
}

}  // namespace

uint16_t PciChecksum(const uint8_t* bytes, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < n; i += 2) {
        sum += uint32_t(bytes[i]) << 8 | (i + 1 < n ? bytes[i + 1] : 0u);
        // Folding the carry after each word keeps the sum within 16 bits; one fold is enough, as
        // 0xFFFF + 0xFFFF = 0x1FFFE folds to 0xFFFF. Bytes 01 02 03 add up to 0x0102 + 0x0300 =
        // 0x0402, and the result is 0xFBFD.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return uint16_t(~sum);
}

std::array<uint8_t, PciPkt::kReadBytes> PciPkt::read(uint32_t address, uint16_t length, uint16_t id)
{
    std::array<uint8_t, kReadBytes> p{};
    header(p.data(), 0x0800, 12, id, address);
    putBe16(p.data() + 26, length);
    checksums(p.data(), p.size());
    return p;
}

size_t PciPkt::write(uint8_t* out, uint32_t address, const void* data, size_t n, uint16_t id)
{
    // The caller's buffer is uninitialized, so without this stale bytes would enter the packet and
    // its checksum.
    std::memset(out, 0, 24);
    // With n at most kPciMaxWrite, 24552, the sum 24560 fits the 16-bit field.
    header(out, 0x0802, uint16_t(n + 8), id, address);
    std::memcpy(out + 24, data, n);
    // Has to follow the copy, because the second checksum covers the data.
    checksums(out, n + 24);
    return n + 24;
}

std::array<uint8_t, 28> PciPkt::stream(uint8_t command)
{
    // The command lands at byte 11. Neither vendor packet gets a computed checksum or a request
    // id.
    return {0x05, 0x05, 0, 0, 0, 0, 0, 0, 0x40, 0x01, 0xA0, command, 0x00, 0x0C, 0, 0,
            0x01, 0x08, 0x0A, 0x08, 0x00, 0x08, 0, 0, 0, 0, 0, 0};
}

std::array<uint8_t, 28> PciPkt::mode(uint8_t link, uint8_t bits, uint32_t tap)
{
    std::array<uint8_t, 28> p = {0x05, 0x05, 0, 0, 0, 0, 0, 0, 0x40, 0x01, 0xA0, 0x00, 0x00, 0x0C, 0, 0};
    p[16] = 0x04;
    p[17] = link;
    p[18] = bits;
    // The tap takes bytes 19 to 22, an odd offset that the bytewise store allows; bytes 23 to 27
    // stay zero.
    putBe32(p.data() + 19, tap);
    return p;
}

// ---- PciSemaphore --------------------------------------------------------------

bool PciSemaphore::tryTake()
{
    // A failed exchange reloads n with the current count, so the loop tests again whether anything
    // is left and the count is never taken below zero.
    int n = count_.load(std::memory_order_acquire);
    while (n > 0)
        if (count_.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel))
            return true;
    return false;
}

bool PciSemaphore::take(uint32_t timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (uint32_t round = 0;; ++round) {
        // Trying before looking at the clock gives a timeout of 0 one attempt.
        if (tryTake())
            return true;
        if (Clock::now() >= deadline)
            return false;
        // The first 64 rounds yield for a quick handover; later ones sleep, so a long wait does
        // not keep a core busy.
        if (round < 64)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// ---- PciBase -------------------------------------------------------------------

PciBase::PciBase(std::string id, std::string path, std::unique_ptr<plat::DeviceFile> user)
    : id_(std::move(id)), path_(std::move(path)), user_(std::move(user))
{
    // Uses id_ because the parameter has been moved from. The device file must not be null, as it
    // is used just below.
    PHARNOX_TRACE("%s: id = %s", "PciBase", id_.c_str());
    // One byte more than the driver may fill, so the text stays terminated. A failed version query
    // costs only the trace line.
    char version[21] = {};
    const plat::FileIo io = user_->control(kPciIoctlVersion, nullptr, 0, version, 20);
    if (io.ok())
        PHARNOX_TRACE("%s: sys = %s", "PciBase", version);
}

PciBase::~PciBase() = default;

HRESULT PciBase::writeRequest(const void* packet, size_t n)
{
    const plat::FileIo io = user_->writeAt(kPciRequestArea, packet, n);
    // Success is a byte count, not S_OK, so callers must test with FAILED.
    return io.ok() ? HRESULT(io.bytes) : fileError("writefile", io.error);
}

HRESULT PciBase::SendReadRequest(uint32_t address, uint16_t length)
{
    // The 32-bit counter is cut to 16 bits, so after id 65535 comes 0, which is a valid id and not
    // a failure. The increment relies on the caller holding the channel mutex.
    const auto id = uint16_t(++counter_);
    const auto packet = PciPkt::read(address, length, id);
    const HRESULT hr = writeRequest(packet.data(), packet.size());
    return FAILED(hr) ? hr : HRESULT(id);
}

HRESULT PciBase::WaitAck(uint16_t id, uint64_t offset, uint32_t timeoutMs)
{
    const int64_t start = plat::steadyMs64();
    // For id 0x0012 the awaited word is 0xAAAA0012. Matching the id keeps an earlier request's
    // acknowledge from being taken for this one.
    const uint32_t expected = 0xAAAA0000u | id;
    for (;;) {
        uint8_t word[4] = {};
        const plat::FileIo io = user_->readAt(offset, word, sizeof word);
        if (!io.ok())
            return fileError("readfile", io.error);
        // The word is big-endian. A short read counts as not yet acknowledged and polling goes on.
        if (io.bytes == 4 && (uint32_t(word[0]) << 24 | uint32_t(word[1]) << 16 | uint32_t(word[2]) << 8 | word[3]) == expected)
            return S_OK;
        // Ten polls or so per timeout: 50 ms gives steps of 5 ms. Below 10 ms the division yields
        // 0.
        plat::sleepMs(timeoutMs / 10);
        if (plat::steadyMs64() - start >= int64_t(timeoutMs))
            return kHrTimeout;
    }
}

HRESULT PciBase::ReadMem(uint64_t address, void* data, size_t n, uint32_t timeoutMs)
{
    // The request carries 32 address bits; the answer area holds kPciMaxRead.
    if (address > 0xFFFFFFFFu || n > kPciMaxRead)
        return E_INVALIDARG;
    HRESULT hr = SendReadRequest(uint32_t(address), uint16_t(n));
    if (FAILED(hr))
        return hr;
    // hr still holds the request id when it is passed, and is then overwritten with the outcome of
    // the wait.
    if (FAILED(hr = WaitAck(uint16_t(hr), kPciReadAck, timeoutMs)))
        return hr;
    uint8_t answer[kPciMaxRead + 16 + 4];
    // The 16-byte header plus n, rounded up to a multiple of four: n = 5 asks for 24 bytes, n = 4
    // for 20. The largest n, 24560, gives 24576, which fits the buffer.
    const size_t want = (n + 19) & ~size_t(3);
    const plat::FileIo io = user_->readAt(kPciResponseArea, answer, want);
    if (!io.ok())
        return fileError("readfile", io.error);
    // A short answer is no answer: the caller would take stale bytes as the
    // register's.
    if (io.bytes < 16 + n || io.bytes > want)
        return kHrMoreData;
    std::memcpy(data, answer + 16, n);
    return HRESULT(io.bytes);
}

HRESULT PciBase::WriteMem(uint64_t address, const void* data, size_t n)
{
    if (address > 0xFFFFFFFFu || n > kPciMaxWrite)
        return E_INVALIDARG;
    const auto id = uint16_t(++counter_);
    uint8_t packet[kPciMaxWrite + 24];
    const size_t bytes = PciPkt::write(packet, uint32_t(address), data, n, id);
    const HRESULT hr = writeRequest(packet, bytes);
    if (FAILED(hr))
        return hr;
    // Writes are acknowledged in a word of their own, apart from the one for reads.
    return WaitAck(id, kPciWriteAck, kPciTimeoutMs);
}

HRESULT PciBase::ReadPort(uint64_t address, void* data, size_t n, uint32_t timeoutMs)
{
    HRESULT hr;
    {
        // The mutex is not recursive: code that already holds it must call ReadMem, not this. The
        // lock ends before the failure is logged, so logging does not hold up the channel.
        std::lock_guard lock(channelMutex_);
        hr = ReadMem(address, data, n, timeoutMs);
    }
    if (FAILED(hr))
        PHARNOX_LOG_ERROR("%s: hr = 0x%08x", "ReadPort", unsigned(hr));
    return hr;
}

HRESULT PciBase::WritePort(uint64_t address, const void* data, size_t n)
{
    HRESULT hr;
    {
        std::lock_guard lock(channelMutex_);
        hr = WriteMem(address, data, n);
    }
    if (FAILED(hr))
        PHARNOX_LOG_ERROR("%s: hr = 0x%08x", "WritePort", unsigned(hr));
    return hr;
}

// Sends without waiting for an acknowledge, so success means the driver took the packet, and the
// result is its byte count.
HRESULT PciBase::writeVendor(const std::array<uint8_t, 28>& packet)
{
    std::lock_guard lock(channelMutex_);
    return writeRequest(packet.data(), packet.size());
}

HRESULT PciBase::WriteFPGA(uint8_t command)
{
    const HRESULT hr = writeVendor(PciPkt::stream(command));
    PHARNOX_TRACE("%s: cmd = %hhu, hr = %08x", "WriteFPGA", command, unsigned(hr));
    return hr;
}

HRESULT PciBase::WriteMode(uint8_t link, uint8_t bits, uint32_t tap)
{
    const HRESULT hr = writeVendor(PciPkt::mode(link, bits, tap));
    PHARNOX_TRACE("%s: tap = 0x%08x, bits = %hhu, cl = %hhu, hr = 0x%08x", "WriteMode", tap, bits, link, unsigned(hr));
    return hr;
}

TLPort PciBase::readPort()
{
    // The function captures this, so the port must not be used after the PciBase is gone.
    return [this](uint64_t address, void* data, size_t* length) -> HRESULT {
        const HRESULT hr = ReadPort(address, data, *length, kPciTimeoutMs);
        // ReadPort succeeds with a byte count that includes the header, 20 for a 4-byte register;
        // a port reports S_OK instead.
        return FAILED(hr) ? hr : S_OK;
    };
}

TLPort PciBase::writePort()
{
    return [this](uint64_t address, void* data, size_t* length) -> HRESULT {
        // Nothing to convert here: a successful write ends in WaitAck, which returns S_OK.
        return WritePort(address, data, *length);
    };
}

}  // namespace pharnox
