// The simulated PCIe card: request decoding, the register space and the
// stream channel.
#include "sim/pcie/pcie_card.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "sim/gentl/gentl_camera_xml.h"
#include "sim/gentl/gentl_docs.h"
#include "sim/gentl/model_camera.h"

namespace pharnox::sim::pcie {

namespace {

// Answers a host's register requests and stream reads from a sparse byte map. A request written to
// the user channel is checked and run at once, then leaves its data in a response buffer and its
// acknowledgement word in a read or write slot, which the host polls through userRead. Register
// writes also feed the software trigger and wake the stream reader, and streamRead takes its
// pacing, trigger mode and geometry from the same registers. One mutex guards that state, while
// knobs and counters are atomics. The bus owns the cards and hands out thin channels that refer to
// them.
constexpr size_t kAnswerHeader = 16;

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t(be16(p)) << 16 | be16(p + 2); }

// Fills from the last byte back, so the lowest byte of v lands in p[7] and the highest in p[0].
void putBe64(uint8_t* p, uint64_t v)
{
    for (int i = 7; i >= 0; --i, v >>= 8)
        p[i] = uint8_t(v);
}

// The card's own reading of the checksum: the one's-complement sum of the
// big-endian words of bytes, an odd tail padded with a zero byte, inverted.
uint16_t onesComplement(const uint8_t* bytes, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < n; i += 2) {
        const uint32_t word = uint32_t(bytes[i]) << 8 | (i + 1 < n ? bytes[i + 1] : 0);
        sum += word;
        // Folding the carry back after each word keeps sum within 16 bits: 0x8000 + 0x8001 gives
        // 0x10001, folded to 0x0002, and the inverted result is 0xFFFD.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return uint16_t(~sum);
}

// The bitwise, reflected CRC-32 that zip readers check, computed without a table.
uint32_t crc32(const uint8_t* p, size_t n)
{
    uint32_t c = 0xFFFFFFFF;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // The mask 0 - (c & 1) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied only when a one is shifted out.
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

void le16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void le32(std::vector<uint8_t>& v, uint32_t x)
{
    le16(v, uint16_t(x));
    le16(v, uint16_t(x >> 16));
}

// A one-file stored zip archive: what the camera keeps in its flash.
std::vector<uint8_t> storedZip(const std::string& name, const std::string& text)
{
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    const uint32_t crc = crc32(data, text.size());
    const auto size = uint32_t(text.size());
    std::vector<uint8_t> z;
    // Writes the local and the central header from one body, since their common fields come in the
    // same order. The central one adds the version of its maker in front and the comment, disk,
    // attribute and offset fields behind the lengths.
    auto header = [&](bool central) {
        le32(z, central ? 0x02014b50 : 0x04034b50);
        if (central)
            le16(z, 20);
        le16(z, 20);
        le16(z, 0);   // flags
        le16(z, 0);   // stored
        le32(z, 0);   // time, date
        le32(z, crc);
        // Compressed and plain size are equal because the data is stored as is.
        le32(z, size);
        le32(z, size);
        le16(z, uint16_t(name.size()));
        le16(z, 0);
        if (central) {
            le16(z, 0);
            le16(z, 0);
            le16(z, 0);
            le32(z, 0);
            le32(z, 0);   // local header at 0
        }
        z.insert(z.end(), name.begin(), name.end());
    };
    // The order is fixed by the format: local header, data, central directory, end record. For the
    // 10-character name "camera.xml" the data starts at 30 + 10 = 40, so the central directory
    // starts at 40 + size and is 46 + 10 = 56 bytes long.
    header(false);
    z.insert(z.end(), data, data + size);
    const auto central = uint32_t(z.size());
    header(true);
    const auto centralSize = uint32_t(z.size() - central);
    le32(z, 0x06054b50);
    // Two 16-bit disk numbers written as one zero word; the two counts after them both say one
    // entry.
    le32(z, 0);
    le16(z, 1);
    le16(z, 1);
    le32(z, centralSize);
    le32(z, central);
    le16(z, 0);
    return z;
}

}  // namespace

// Fills the register space before any channel can reach the card. The zeroing of the camera
// registers comes before the size and burst values, which it would wipe if it ran later within
// that range.
SimPcieCard::SimPcieCard(const CardSpec& spec)
{
    auto text = [&](uint64_t address, const std::string& s) {
        std::string padded = s;
        // Each text occupies exactly 32 bytes: a shorter one is padded with zeros, a longer one is
        // cut and then has no terminator.
        padded.resize(32, '\0');
        poke(address, padded.data(), padded.size());
    };
    // The camera fixture's registers, as the GenTL test producer keeps them.
    text(0x1000, "010212345678");
    text(0x1040, spec.model);
    text(0x1080, spec.model);
    text(0x10C0, "HW1");
    text(0x1100, spec.serial);
    text(0x1140, spec.userName);
    text(0x1180, "20240115");
    for (uint64_t a = kCamRegisters; a < kCamRegistersEnd; ++a)
        memory_[a] = 0;
    const uint32_t size[2] = {spec.width, spec.height};
    poke(0x2004, &size[0], 4);
    poke(0x2008, &size[1], 4);
    poke(kCamWidth, &size[0], 4);
    poke(kCamHeight, &size[1], 4);
    // A camera's bursts are one frame until the host sets another count.
    const uint32_t burst = 1;
    poke(kCamBurstCounter, &burst, 4);
    serveDescription(spec);
}

// Chooses the file to serve, with a given file ahead of plain text and plain text ahead of the
// zip, then lays out the pointer, manifest and entry that lead a host to it. It sets file_ without
// the lock, so it belongs to construction only.
void SimPcieCard::serveDescription(const CardSpec& spec)
{
    const std::string xml = spec.xml.empty() ? std::string(kCameraXml) : spec.xml;
    if (!spec.file.empty())
        file_ = spec.file;
    else if (spec.plainXml)
        file_.assign(xml.begin(), xml.end());
    else
        file_ = storedZip("camera.xml", xml);
    fileAddress_ = spec.fileAddress;
    uint8_t pointer[8];
    putBe64(pointer, spec.manifestAddress);
    poke(kManifestPointer, pointer, 8);
    // The entry begins 8 bytes into the manifest. With the default manifest at 0x8000 it sits at
    // 0x8008, its file address at 0x8010 and its size at 0x8018, both big-endian.
    uint8_t entry[64] = {};
    putBe64(entry + 8, spec.fileAddress);
    // A sizeField of 0 or more replaces the real size, so a test can announce a length that
    // differs from the file served.
    putBe64(entry + 16, spec.sizeField >= 0 ? uint64_t(spec.sizeField) : file_.size());
    poke(spec.manifestAddress + 8, entry, sizeof entry);
}

void SimPcieCard::setVersionText(const std::string& text)
{
    std::lock_guard lock(mutex_);
    version_ = text;
}

// Returns a copy made under the lock, so the caller can walk it while the host goes on sending.
std::vector<VendorPacket> SimPcieCard::vendorPackets() const
{
    std::lock_guard lock(mutex_);
    return vendor_;
}

std::vector<std::pair<uint64_t, std::vector<uint8_t>>> SimPcieCard::writes() const
{
    std::lock_guard lock(mutex_);
    return writes_;
}

// Takes the mutex itself, so code that already holds it must write memory_ directly. Unlike a
// host's write it is not recorded in writes_, does not reach the trigger and does not wake the
// stream reader.
void SimPcieCard::poke(uint64_t address, const void* data, size_t n)
{
    std::lock_guard lock(mutex_);
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i)
        memory_[address + i] = p[i];
}

uint32_t SimPcieCard::reg32(uint64_t address) const
{
    std::lock_guard lock(mutex_);
    return reg32Locked(address);
}

// For callers that already hold the mutex, which is not recursive; reg32 is the same read with the
// lock taken.
uint32_t SimPcieCard::reg32Locked(uint64_t address) const
{
    uint8_t b[4];
    readMemory(address, b, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Caller holds the mutex. The file lies over the memory map: within its range its bytes win, even
// over bytes written to the same addresses.
void SimPcieCard::readMemory(uint64_t address, void* data, size_t n) const
{
    auto* p = static_cast<uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) {
        const uint64_t a = address + i;
        // The first test keeps the subtraction from wrapping, and comparing the difference avoids
        // computing an end address that could overflow.
        if (a >= fileAddress_ && a - fileAddress_ < file_.size()) {
            p[i] = file_[a - fileAddress_];
            continue;
        }
        const auto it = memory_.find(a);
        p[i] = it != memory_.end() ? it->second : 0;
    }
}

// Caller holds the mutex. Fills one of the two slots and replaces what was there, read or not. An
// absent card leaves the slot untouched, so the host keeps seeing the earlier word.
void SimPcieCard::ack(uint64_t at, uint16_t id)
{
    if (!present_)
        return;
    Ack& a = at == kReadAck ? readAck_ : writeAck_;
    // Id 0x0012 gives 0xAAAA0012, or 0xAAAA0013 with the wrong-id knob; the cast wraps 0xFFFF to
    // 0.
    a.word = 0xAAAA0000u | (wrongAckIds_ ? uint16_t(id + 1) : id);
    a.visible = Clock::now() + std::chrono::milliseconds(ackDelayMs_.load());
}

// Under the lock.
void SimPcieCard::request(const uint8_t* p, size_t n)
{
    // A packet too short for the fixed fields or without this marker is dropped without being
    // counted.
    if (n < 24 || be16(p + 8) != 0x4001)
        return;
    const uint16_t command = be16(p + 10);
    const uint16_t scd = be16(p + 12);
    const uint16_t id = be16(p + 14);
    const bool isRead = command == 0x0800;
    // A read is exactly 28 bytes with scd 12. In a write scd covers the 8 address bytes and the
    // data, so 4 data bytes give scd 12 and n 28. Other commands and lengths share the counter of
    // the checksum failures.
    if ((!isRead && command != 0x0802) || (isRead && (scd != 12 || n != 28)) || (!isRead && n != size_t(scd) + 16)) {
        ++badChecksums_;
        return;
    }
    // The first checksum covers only the 8 bytes from offset 8, the second everything from there
    // to the end, data included.
    if (be16(p + 2) != onesComplement(p + 8, 8) || be16(p + 4) != onesComplement(p + 8, n - 8)) {
        ++badChecksums_;
        return;
    }
    ++requests_;
    const uint64_t address = uint64_t(be32(p + 16)) << 32 | be32(p + 20);
    if (isRead) {
        // The 16-bit length asked for is cut to what fits behind the header: 0x6000 - 16 = 0x5FF0
        // bytes.
        const size_t length = std::min<size_t>(be16(p + 26), sizeof response_ - kAnswerHeader);
        std::memset(response_, 0, kAnswerHeader);
        response_[0] = 0x01;
        readMemory(address, response_ + kAnswerHeader, length);
        // True when the two half-open ranges overlap by at least one byte. With a file at
        // 0x100000, a read of 8 bytes at 0xFFFFC touches it, one of 4 bytes does not.
        const bool inFile = address < fileAddress_ + file_.size() && address + length > fileAddress_;
        if (!inFile || fileReadable_)
            ack(kReadAck, id);
        return;
    }
    const uint8_t* data = p + 24;
    const size_t length = n - 24;
    // Written directly because poke would lock the mutex a second time.
    for (size_t i = 0; i < length; ++i)
        memory_[address + i] = data[i];
    writes_.emplace_back(address, std::vector<uint8_t>(data, data + length));
    // Must follow the copy above, since the callback reads registers back and has to see the new
    // values; it uses the locked form because the mutex is held.
    trigger_.written(address, [this](uint64_t a) { return reg32Locked(a); });
    // A write may have changed the trigger mode or released frames, which a waiting streamRead has
    // to check again.
    streamWake_.notify_all();
    ack(kWriteAck, id);
}

// Returns n for a refused packet too: the host learns of a refusal only from the missing
// acknowledgement. The size limit is the gap between the request area and the write slot, 0x6000
// bytes.
int64_t SimPcieCard::userWrite(uint64_t offset, const void* data, size_t n)
{
    if (offset != kRequestArea || n > kWriteAck - kRequestArea)
        return -EINVAL;
    const auto* p = static_cast<const uint8_t*>(data);
    std::lock_guard lock(mutex_);
    static constexpr uint8_t kVendor[] = {0x05, 0x05, 0, 0, 0, 0, 0, 0, 0x40, 0x01};
    // The length test comes first, so the compare stays inside the packet. These packets get no
    // acknowledgement; those other than the two stream commands are only recorded.
    if (n == 28 && std::memcmp(p, kVendor, sizeof kVendor) == 0) {
        vendor_.push_back({std::vector<uint8_t>(p, p + n)});
        if (p[10] == 0xA0 && p[11] == 14) {
            streaming_ = true;
            // Restarts the schedule, so a new start neither waits for nor catches up on slots of
            // the previous run.
            nextFrame_ = Clock::now();
            streamWake_.notify_all();
        } else if (p[10] == 0xA0 && p[11] == 12) {
            streaming_ = false;
            streamWake_.notify_all();
        }
        return int64_t(n);
    }
    if (n >= 2 && p[0] == 0x01 && p[1] == 0x00)
        request(p, n);
    return int64_t(n);
}

// Serves the two acknowledgement slots and the response area; other offsets give -EINVAL. Reading
// a slot does not clear it.
int64_t SimPcieCard::userRead(uint64_t offset, void* data, size_t n)
{
    std::lock_guard lock(mutex_);
    if (offset == kReadAck || offset == kWriteAck) {
        const Ack& a = offset == kReadAck ? readAck_ : writeAck_;
        // Reads as 0 until the acknowledgement delay has passed, which is also what a slot holds
        // before its first request.
        const uint32_t word = Clock::now() >= a.visible ? a.word : 0;
        // The word goes out high byte first: 0xAAAA0012 is read as AA AA 00 12.
        const uint8_t b[4] = {uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)};
        const size_t k = std::min<size_t>(n, 4);
        std::memcpy(data, b, k);
        return int64_t(k);
    }
    if (offset != kResponseArea || n > sizeof response_)
        return -EINVAL;
    switch (answerFault_.load()) {
    case AnswerFault::Fail:
        return -EIO;
    case AnswerFault::Zero:
        return 0;
    case AnswerFault::Short:
        // Leaves at most the 16-byte header, with none of the register data.
        n = std::min(n, kAnswerHeader);
        break;
    case AnswerFault::None:
        break;
    }
    std::memcpy(data, response_, n);
    return int64_t(n);
}

// Flush only counts and needs no lock. The version text is cut to outLength and carries no
// terminator, so its length is the return value.
int64_t SimPcieCard::control(uint32_t code, void* out, size_t outLength)
{
    if (code == kIoctlFlush) {
        ++flushes_;
        return 0;
    }
    if (code != kIoctlVersion)
        return -EINVAL;
    std::lock_guard lock(mutex_);
    const size_t k = std::min(outLength, version_.size());
    if (out != nullptr)
        std::memcpy(out, version_.data(), k);
    return int64_t(k);
}

// Returns 0 or a positive errno, which the bus passes on, unlike the channel calls with their
// negative ones. The atomic exchange lets only one of two simultaneous opens win.
int SimPcieCard::openStream()
{
    if (streamOpenFails_)
        return EACCES;
    bool expected = false;
    return streamOpen_.compare_exchange_strong(expected, true) ? 0 : EBUSY;
}

void SimPcieCard::closeStream()
{
    streamOpen_ = false;
}

// Rounds up to 16: 10 x 10 pixels at 8 bits are 100 bytes and give 112. Takes the mutex for each
// register, so it must not be called with it held.
size_t SimPcieCard::frameBytes() const
{
    const uint32_t w = reg32(kCamWidth);
    const uint32_t h = reg32(kCamHeight);
    const uint32_t bits = framePixelBits(reg32(kCamPixelFormat));
    // The card moves whole 16-byte words.
    return (size_t(w) * h * bits / 8 + 15) & ~size_t(15);
}

// Passes three gates under the lock, which are stream started, trigger ready and frame slot
// reached, then answers without it. A return of 0 means no frame this time, and the reader is
// expected to call again.
int64_t SimPcieCard::streamRead(void* data, size_t n)
{
    std::unique_lock lock(mutex_);
    // An idle channel, and one whose camera waits for a trigger, answer
    // within 100 ms, so the reader can stop (it does so before the card's
    // stream stops).
    constexpr auto kIdleAnswer = std::chrono::milliseconds(100);
    if (!streaming_) {
        streamWake_.wait_for(lock, kIdleAnswer, [this] { return streaming_.load(); });
        if (!streaming_)
            return 0;
    }
    const auto triggerMode = [this] { return reg32Locked(kCamTriggerMode) != 0; };
    if (triggerMode()) {
        // Also ends when trigger mode is switched off, and the read then goes on as a free-running
        // one. The waits release the mutex, so register writes still get through.
        if (!streamWake_.wait_for(lock, kIdleAnswer, [&] { return !streaming_ || !triggerMode() || trigger_.ready(); }) ||
            !streaming_)
            return 0;
        // The exposure starts with the trigger; a burst's frames follow at
        // the frame period.
        nextFrame_ = std::max(nextFrame_, Clock::now());
    }
    // Frames come no faster than the interval knob, the exposure time and
    // the frame rate set allow.
    const auto interval = std::max<Clock::duration>(
        std::chrono::milliseconds(frameIntervalMs_.load()),
        std::chrono::microseconds(framePeriodUs(reg32Locked(kCamExposureTime), reg32Locked(kCamFrameRate))));
    // With no limit set the schedule is skipped and each read is answered at once.
    if (interval != Clock::duration::zero()) {
        streamWake_.wait_until(lock, nextFrame_, [this] { return !streaming_.load(); });
        if (!streaming_)
            return 0;
        // Advances from the slot, not from the clock, so lateness does not add up. With 10 ms
        // slots in free run, a reader due at 10 that comes at 25 gets the frames of 10 and 20 at
        // once and waits for 30.
        nextFrame_ += interval;
    }
    // A trigger of 0, or a trigger-mode write, may have dropped the trigger
    // meanwhile.
    if (triggerMode() && !trigger_.take())
        return 0;
    // frameBytes and reg32 below lock the mutex themselves and would deadlock if it were still
    // held.
    lock.unlock();
    size_t bytes = std::min(frameBytes(), n);
    // The slot and the trigger's frame are already used up here, so a failed read costs a frame.
    // Only Short and None go on to raise the frame counter.
    switch (frameFault_.load()) {
    case FrameFault::Fail:
        return -EIO;
    case FrameFault::Gone:
        return -ENODEV;
    case FrameFault::Zero:
        return 0;
    case FrameFault::Short:
        bytes /= 2;
        break;
    case FrameFault::None:
        break;
    }
    const GentlFrameHeader h{uint32_t(frames_++), reg32(kCamWidth), reg32(kCamHeight), reg32(kCamOffsetX),
                             reg32(kCamOffsetY), reg32(kCamPixelFormat), reg32(kCamBinning)};
    // Only the header is written; the rest of the buffer keeps the caller's bytes although the
    // return value covers the whole frame. A buffer smaller than the header gets its first part.
    std::memcpy(data, &h, std::min(sizeof h, bytes));
    return int64_t(bytes);
}

// ---- Bus --------------------------------------------------------------------

namespace {

// Forwards positioned reads and writes to the card and refuses stream reads. It holds a plain
// reference, so the card must outlive it.
class UserChannel final : public plat::DeviceChannel {
public:
    explicit UserChannel(SimPcieCard& card) : card_(card) {}
    int64_t writeAt(uint64_t offset, const void* data, size_t n) override { return card_.userWrite(offset, data, n); }
    int64_t readAt(uint64_t offset, void* data, size_t n) override { return card_.userRead(offset, data, n); }
    int64_t read(void*, size_t) override { return -EINVAL; }
    int64_t control(uint32_t code, const void*, size_t, void* out, size_t outLength) override
    {
        return card_.control(code, out, outLength);
    }

private:
    SimPcieCard& card_;
};

// The counterpart for frames: only sequential reads work. It exists only after a successful
// openStream, and its destructor gives that claim back so the stream can be opened again.
class StreamChannel final : public plat::DeviceChannel {
public:
    explicit StreamChannel(SimPcieCard& card) : card_(card) {}
    ~StreamChannel() override { card_.closeStream(); }
    int64_t writeAt(uint64_t, const void*, size_t) override { return -EINVAL; }
    int64_t readAt(uint64_t, void*, size_t) override { return -EINVAL; }
    int64_t read(void* data, size_t n) override { return card_.streamRead(data, n); }
    int64_t control(uint32_t code, const void*, size_t, void* out, size_t outLength) override
    {
        return card_.control(code, out, outLength);
    }

private:
    SimPcieCard& card_;
};

bool endsWith(std::string_view s, std::string_view tail)
{
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

// Cards live on the heap behind unique_ptr, so the returned reference stays valid when cards_
// grows and moves its entries. If a path is added twice, lookups find the first card.
SimPcieCard& SimPcieBus::addCard(const std::string& path, const CardSpec& spec)
{
    std::lock_guard lock(mutex_);
    cards_.push_back({path, std::make_unique<SimPcieCard>(spec), true});
    return *cards_.back().card;
}

void SimPcieBus::setListed(const std::string& path, bool listed)
{
    std::lock_guard lock(mutex_);
    for (Entry& e : cards_)
        if (e.path == path)
            e.listed = listed;
}

// Returns null for an unknown path. The pointer may be used after the lock is released because the
// bus never removes a card.
SimPcieCard* SimPcieBus::card(const std::string& path)
{
    std::lock_guard lock(mutex_);
    for (Entry& e : cards_)
        if (e.path == path)
            return e.card.get();
    return nullptr;
}

// Appends to paths without clearing it, and adds nothing unless the GUID matches character for
// character.
void SimPcieBus::enumerate(std::string_view guid, std::vector<std::string>* paths)
{
    if (guid != "{a8af2540-e35c-458a-b92c-7236b55ec8d9}")
        return;
    std::lock_guard lock(mutex_);
    for (const Entry& e : cards_)
        if (e.listed)
            paths->push_back(e.path);
}

int SimPcieBus::open(std::string_view path, std::unique_ptr<plat::DeviceChannel>* out)
{
    const bool user = endsWith(path, "\\user");
    const bool stream = endsWith(path, "\\c2h_0");
    if (!user && !stream)
        return ENOENT;
    const std::string_view base = path.substr(0, path.size() - (user ? 5 : 6));
    SimPcieCard* c = nullptr;
    {
        std::lock_guard lock(mutex_);
        for (Entry& e : cards_)
            if (e.path == base) {
                c = e.card.get();
                break;
            }
    }
    if (c == nullptr)
        return ENOENT;
    if (user) {
        *out = std::make_unique<UserChannel>(*c);
        return 0;
    }
    // The claim is taken before the channel is built, because the channel's destructor will
    // release it.
    if (const int err = c->openStream())
        return err;
    *out = std::make_unique<StreamChannel>(*c);
    return 0;
}

// The number becomes at least four hex digits, so 26 gives 001a and each n has its own path.
std::string cardPath(uint32_t n)
{
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "\\\\?\\pci#ven_1e5a&dev_c0de&subsys_0000abcd&rev_01#4&%04x&0&0008#{a8af2540-e35c-458a-b92c-7236b55ec8d9}",
                  n);
    return buf;
}

}  // namespace pharnox::sim::pcie

// "<profile>@pcie" items of PHARNOX_SIM: one card each (the profile names
// the camera's model). The bus lives until the process ends.
extern "C" __attribute__((visibility("default"))) pharnox::plat::DeviceFileBackend* pharnox_sim_pcie(const char* spec)
{
    using namespace pharnox::sim::pcie;
    if (spec == nullptr)
        return nullptr;
    try {
        // Created on the first call and shared by later ones; it is never deleted, so open
        // channels keep valid cards during process exit.
        static SimPcieBus* bus = new SimPcieBus;
        const std::string list(spec);
        uint32_t n = 0;
        size_t start = 0;
        while (start < list.size()) {
            // Without a further comma find returns npos, and min turns that into the end of the
            // list; start then passes the end and the loop stops.
            const size_t comma = std::min(list.find(',', start), list.size());
            std::string item = list.substr(start, comma - start);
            // An item of spaces only is emptied here, as erase up to npos removes everything, and
            // the next line copes with an empty string because npos + 1 is 0.
            item.erase(0, item.find_first_not_of(' '));
            item.erase(item.find_last_not_of(' ') + 1);
            const std::string suffix = "@pcie";
            // The strict comparison skips a bare "@pcie" with no profile name; items without the
            // suffix are passed over.
            if (item.size() > suffix.size() && endsWith(item, suffix)) {
                CardSpec spec;
                spec.model = item.substr(0, item.size() - suffix.size());
                // A simulated USB model's name gives that camera's sensor
                // size and pixel formats; another name the fixture's.
                const std::optional<pharnox::sim::ModelCamera> model = pharnox::sim::modelCamera(spec.model);
                if (model) {
                    spec.width = model->width;
                    spec.height = model->height;
                    spec.xml = model->xml;
                }
                // Uses n before cardPath(n++) raises it, so the first card has serial PCIE1000 and
                // number 0000 in its path.
                spec.serial = "PCIE" + std::to_string(1000 + n);
                SimPcieCard& card = bus->addCard(cardPath(n++), spec);
                // Every camera's frame rate can be set, in the model's range
                // or the fixture camera's.
                const pharnox::sim::ModelCamera rates = model.value_or(pharnox::sim::ModelCamera{});
                // Poked after addCard, since the constructor zeroes the camera registers.
                card.poke(pharnox::sim::kCamMaxFrameRate, &rates.maxFrameRate, 4);
                card.poke(pharnox::sim::kCamMinFrameRate, &rates.minFrameRate, 4);
            }
            start = comma + 1;
        }
        // Null tells the caller that the list held no card for this bus.
        return n > 0 ? bus : nullptr;
    } catch (...) {
        // Keeps exceptions from crossing the C interface; the caller sees the same null as for an
        // empty list.
        return nullptr;
    }
}
