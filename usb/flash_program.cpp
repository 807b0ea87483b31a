// The device programming engine: the programming image's layout and checks,
// the chain primitives (shift, status, read) as vendor requests, entering the
// device with its key blocks, streaming data frames with progress, and the
// mapping of the engine's error codes to results.
#include "usb/flash_program.h"

#include <boost/crc.hpp>

#include <array>
#include <cstring>
#include <optional>
#include <span>

#include "platform/sync.h"
#include "sdk/log.h"
#include "usb/cusb.h"
#include "usb/wire/update.h"

namespace pharnox {

namespace {

// The engine's error codes; 0 is none.
enum ChainError : uint8_t {
    kErrNone = 0,
    kErrIdentity = 6,
    kErrTimeout = 7,
    kErrAction3 = 8,
    kErrAction45 = 10,
    kErrAction6 = 18,
    kErrKeyBlock = 19,
    kErrCheck = 20,
    kErrEnter = 25,
    kErrImage = 100,
};

// The update flash's requests, in the programming chain's sense.
constexpr uint8_t kReqShift = usb::wire::update::kReqUpload;
constexpr uint8_t kReqRead = usb::wire::update::kReqReadBack;
constexpr uint8_t kReqStatus = usb::wire::update::kReqStatus;
constexpr uint8_t kReqProgramming = usb::wire::update::kReqMode;
constexpr uint8_t kReqBootShift = usb::wire::update::kReqBootLoaderUpload;

constexpr uint8_t kSectionFrameCounts = 5;
constexpr uint8_t kSectionKeyA = 6;
constexpr uint8_t kSectionKeyB = 7;
constexpr uint8_t kSectionFrames = 8;
constexpr uint8_t kSectionFramesAction3 = 9;

constexpr uint32_t kFrameBytes = 16;
// Frame counts are 22-bit fields with no padding between them, so most do not start on a byte
// boundary.
constexpr uint32_t kFrameCountBits = 22;
// The fields of the fixed header end at offset 58.
constexpr uint32_t kFixedHeaderBytes = 59;

// The family test looks at the low 12 bits only. The full test ignores bits 12 to 15 and 28 to 31,
// so 0x1F8121CF still matches 0x0F8101CF.
constexpr uint32_t kIdentityFamilyMask = 0xFFF;
constexpr uint32_t kIdentityFamily = 0x1CF;
constexpr uint32_t kIdentityMask = 0x0FFF0FFF;
constexpr uint32_t kIdentity = 0x0F8101CF;

uint32_t le32(const uint8_t* p)
{
    // Built from single bytes, so the fields may sit at odd offsets and the host's byte order does
    // not matter.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

// A programming image whose layout has been checked: every section and
// every frame the chosen action streams lies inside it.
class ProgrammingImage {
public:
    // The result is a view of the caller's bytes, not a copy, so the buffer must outlive it.
    static std::optional<ProgrammingImage> check(const uint8_t* data, size_t length, uint32_t action);

    uint32_t expectedIdentity() const { return le32(bytes_.data() + 37); }
    uint32_t identityMask() const { return le32(bytes_.data() + 41); }
    uint32_t componentA() const { return le16(bytes_.data() + 53); }
    uint32_t componentCount() const { return le16(bytes_.data() + 55); }
    uint32_t componentB() const { return le16(bytes_.data() + 57); }

    // The section's bytes, from its offset to the checksum; empty when the
    // table does not list it.
    std::span<const uint8_t> section(uint8_t id) const;
    // Component c's frame count (c from 1), 22 bits packed bit after bit.
    uint32_t frames(uint32_t component) const;

    // The components an action streams, and from which section.
    struct Stream {
        uint8_t section = 0;
        uint32_t first = 0, last = 0;  // empty when first > last
        uint8_t failure = kErrNone;
        // Sent as the single data byte of the 0xAE shift that precedes the frames.
        uint8_t selector = 0;
    };
    std::optional<Stream> stream(uint32_t action) const;

private:
    explicit ProgrammingImage(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool fits(uint32_t action) const;

    std::span<const uint8_t> bytes_;  // exactly the image size n
};

std::optional<ProgrammingImage> ProgrammingImage::check(const uint8_t* data, size_t length, uint32_t action)
{
    // This must come first: the signature and the size field are read straight from the buffer.
    if (data == nullptr || length < kFixedHeaderBytes)
        return std::nullopt;
    static constexpr const char* kSignatures[] = {"G4M-", "G5M-", "RTG4", "Acte", "Desi"};
    bool signed_ = false;
    for (const char* s : kSignatures)
        signed_ = signed_ || std::memcmp(data, s, 4) == 0;
    // The image states its own size. It may be shorter than the buffer, and bytes beyond n are
    // ignored.
    const uint32_t n = le32(data + 25);
    if (!signed_ || n < kFixedHeaderBytes || n > length)
        return std::nullopt;
    // h is where the section table starts, and the byte just before it holds the number of 9-byte
    // entries.
    const uint32_t h = data[24];
    // The table has to end before the two checksum bytes. With h = 70 and 8 entries it ends at 70
    // + 72 = 142, so n must be at least 144. Testing h first keeps the read of data[h - 1] inside
    // the image.
    if (h == 0 || h > n - 2 || uint64_t(h) + 9u * data[h - 1] > n - 2)
        return std::nullopt;
    // A bit-reflected CRC-16 starting from 0, taken over all but the last two bytes, which hold it
    // low byte first.
    boost::crc_optimal<16, 0x1021, 0, 0, true, true> crc;
    crc.process_bytes(data, n - 2);
    if (crc.checksum() != le16(data + n - 2))
        return std::nullopt;
    ProgrammingImage image(std::span<const uint8_t>(data, n));
    if (!image.fits(action))
        return std::nullopt;
    return image;
}

// An entry is an id byte, a 32-bit offset and four bytes not used here; the first entry with the
// id wins. The span runs on to the checksum rather than to the next section, so its size is only
// an upper limit.
std::span<const uint8_t> ProgrammingImage::section(uint8_t id) const
{
    const uint32_t h = bytes_[24];
    const uint32_t k = bytes_[h - 1];
    const size_t end = bytes_.size() - 2;
    for (uint32_t i = 0; i < k; ++i) {
        const uint8_t* entry = bytes_.data() + h + 9 * i;
        if (entry[0] != id)
            continue;
        const uint32_t offset = le32(entry + 1);
        return offset <= end ? bytes_.subspan(offset, end - offset) : std::span<const uint8_t>();
    }
    return {};
}

uint32_t ProgrammingImage::frames(uint32_t component) const
{
    const std::span<const uint8_t> counts = section(kSectionFrameCounts);
    const uint64_t first = uint64_t(kFrameCountBits) * (component - 1);
    uint32_t value = 0;
    for (uint32_t b = 0; b < kFrameCountBits; ++b) {
        // Bits count from the low end of each byte: component 2 starts at bit 22, which is bit 6
        // of byte 2. Bits past the section read as 0.
        const uint64_t bit = first + b;
        if (bit / 8 < counts.size() && (counts[bit / 8] >> (bit % 8) & 1) != 0)
            value |= 1u << b;
    }
    return value;
}

std::optional<ProgrammingImage::Stream> ProgrammingImage::stream(uint32_t action) const
{
    switch (action) {
    // With a = 10 and b = 3 the first component is 11 - min(3, 11) = 8, so 8, 9 and 10 are
    // streamed. With b = 0 it is 11, past the last.
    case 3:
        // Components a - b + 1 up to a; none when b is 0 or above a.
        return Stream{kSectionFramesAction3, componentA() + 1 - std::min(componentB(), componentA() + 1),
                      componentA(), kErrAction3, 1};
    case 4:
        return Stream{kSectionFrames, 1, componentCount(), kErrAction45, 1};
    case 5:
        return Stream{kSectionFrames, 1, componentCount(), kErrAction45, 2};
    case 6:
        return Stream{kSectionFrames, 1, componentCount(), kErrAction6, 0};
    // Actions 1, 2 and 7 land here, as they stream no frames.
    default:
        return std::nullopt;
    }
}

bool ProgrammingImage::fits(uint32_t action) const
{
    // A listed key block is sent whole when the device asks for it.
    for (uint8_t key : {kSectionKeyA, kSectionKeyB}) {
        // An absent block is fine, but one that is present must hold 16 bytes, because
        // sendKeyBlock copies that many without looking at the size.
        const std::span<const uint8_t> s = section(key);
        if (!s.empty() && s.size() < kFrameBytes)
            return false;
    }
    const std::optional<Stream> st = stream(action);
    if (!st || st->first > st->last)
        return true;
    // Components count from 1. A first of 0 arises in action 3 when b exceeds a, as with a = 4, b
    // = 9: 5 - min(9, 5) = 0. Such an image is refused.
    if (st->first == 0)
        return false;
    // The packed counts must cover the last component: 5 components need 110 bits, hence 14 bytes.
    // Otherwise frames() would take the lacking bits for zeros and the total below would come out
    // too small.
    if (uint64_t(kFrameCountBits) * st->last > uint64_t(section(kSectionFrameCounts).size()) * 8)
        return false;
    uint64_t total = 0;
    for (uint32_t c = st->first; c <= st->last; ++c)
        total += frames(c);
    // streamFrames relies on this when it copies frame after frame with no bounds check of its
    // own. The 64-bit total cannot overflow with 16-bit component numbers and 22-bit counts.
    return total * kFrameBytes <= section(st->section).size();
}

// One run of the engine over one device and one checked image.
class ChainEngine {
public:
    ChainEngine(CUsb& device, const ProgrammingImage& image, uint32_t action, FlashProgress progress, void* ctx)
        : device_(device), image_(image), action_(action), progress_(progress), ctx_(ctx)
    {
    }
    HRESULT run();

private:
    void fail(uint8_t error)
    {
        // The first error stays, so a time-out noted in status() survives the broader code its
        // caller adds afterwards.
        if (error_ == kErrNone)
            error_ = error;
    }
    void clearBuffers()
    {
        dataIn_.fill(0);
        dataOut_.fill(0);
    }
    // A failed request sets no error of its own: the step it belongs to
    // answers with its code.
    bool request(uint8_t in, uint8_t code, uint16_t value, uint16_t index, void* data, uint32_t length)
    {
        return SUCCEEDED(device_.VenReq({in, code, value, index}, data, length, nullptr, true));
    }
    HRESULT programmingMode(uint16_t enter)
    {
        return device_.VenReq({0, kReqProgramming, 0, enter}, nullptr, 0, nullptr, true);
    }
    bool status(uint16_t index);
    bool shift(uint8_t instruction, uint32_t bits);
    bool read(uint32_t bits);
    bool shiftAndRead(uint8_t instruction, uint32_t bitsIn, uint32_t bitsOut);
    bool readStatusRow();
    bool sendKeyBlock(uint8_t section, uint8_t instruction);
    bool enterDevice();
    bool streamFrames(const ProgrammingImage::Stream& st);
    void runAction();

    // Device and image are held by reference and must outlive the engine.
    CUsb& device_;
    const ProgrammingImage& image_;
    const uint32_t action_;
    const FlashProgress progress_;
    void* const ctx_;

    // The last instruction sent or, after a read, the byte the device returned in its place.
    uint8_t instruction_ = 0;
    std::array<uint8_t, 16> dataIn_{};
    std::array<uint8_t, 16> dataOut_{};
    std::array<uint8_t, 16> statusRow_{};
    uint8_t error_ = kErrNone;
    // Set once the key blocks are through; from then on run() has to send the leaving sequence,
    // even after an error.
    bool entered_ = false;
    // Starts at -1 so that a first value of 0 percent is reported too.
    int32_t lastPercent_ = -1;
};

bool ChainEngine::status(uint16_t index)
{
    uint8_t s = 0;
    if (!request(1, kReqStatus, 0, index, &s, 1))
        return false;
    // Bit 2 or 3 in the status byte is recorded as a time-out, whereas a failed request returns
    // false without a code.
    if (s == 0x99 || (s & 0x0C) != 0) {
        fail(kErrTimeout);
        return false;
    }
    return true;
}

// Sends the instruction byte and then bits / 8 bytes of dataIn_. The length (bits + 8) / 8
// includes the instruction: 32 bits make 5 bytes, 0 bits make 1. The count must be a multiple of 8
// and at most 128, the size of dataIn_.
bool ChainEngine::shift(uint8_t instruction, uint32_t bits)
{
    instruction_ = instruction;
    uint8_t out[1 + sizeof(dataIn_)];
    out[0] = instruction;
    std::memcpy(out + 1, dataIn_.data(), bits / 8);
    const uint32_t length = (bits + 8) / 8;
    if (device_.isBootLoader())
        return request(0, kReqBootShift, 0x8000, 0x1000, out, length);
    return request(0, kReqShift, 0, 0, out, length);
}

bool ChainEngine::read(uint32_t bits)
{
    uint8_t in[1 + sizeof(dataOut_)] = {};
    if (!request(1, kReqRead, 0, 1, in, (bits + 8) / 8))
        return false;
    // The device's byte replaces the sent instruction; enterDevice tests it and sendKeyBlock sends
    // it back.
    instruction_ = in[0];
    std::memcpy(dataOut_.data(), in + 1, bits / 8);
    return true;
}

bool ChainEngine::shiftAndRead(uint8_t instruction, uint32_t bitsIn, uint32_t bitsOut)
{
    if (!status(1) || !shift(instruction, bitsIn) || !status(3))
        return false;
    // Cleared only now, because shift() has just taken its payload from dataIn_. Callers therefore
    // have to fill dataIn_ again before each exchange that carries data.
    clearBuffers();
    return read(bitsOut);
}

bool ChainEngine::readStatusRow()
{
    clearBuffers();
    if (!shift(0xB8, 0) || !shiftAndRead(0xF2, 128, 128))
        return false;
    // Kept apart because the next exchange clears dataOut_, while the row's bits are still needed
    // afterwards.
    statusRow_ = dataOut_;
    return true;
}

bool ChainEngine::sendKeyBlock(uint8_t section, uint8_t instruction)
{
    const std::span<const uint8_t> key = image_.section(section);
    // A device may ask for a block the image does not carry; that counts as success and entering
    // goes on.
    if (key.empty())
        return true;
    std::memcpy(dataIn_.data(), key.data(), kFrameBytes);
    // The key goes out under instruction_, the byte left by the latest read, so this must follow a
    // completed exchange. The block's own instruction is then sent without data.
    if (status(1) && shift(instruction_, 128) && shiftAndRead(instruction, 0, 0))
        return true;
    fail(kErrKeyBlock);
    return false;
}

bool ChainEngine::enterDevice()
{
    if (!readStatusRow()) {
        fail(kErrEnter);
        return false;
    }
    // Bits 1 and 2 of byte 7 ask for key blocks A and B. A goes first, and if it fails B is not
    // tried.
    if ((statusRow_[7] & 0x02) != 0 && !sendKeyBlock(kSectionKeyA, 0xA8))
        return false;
    if ((statusRow_[7] & 0x04) != 0 && !sendKeyBlock(kSectionKeyB, 0xAA))
        return false;
    // Set before the exchange below, so that its failure still leads to the leaving sequence in
    // run().
    entered_ = true;
    clearBuffers();
    dataIn_[0] = 1;
    dataIn_[3] = 0x29;
    // Besides a failed exchange, bit 0 in the returned instruction byte also means that the device
    // was not entered.
    if (!shiftAndRead(0x0B, 32, 32) || (instruction_ & 0x01) != 0) {
        fail(kErrEnter);
        return false;
    }
    return true;
}

bool ChainEngine::streamFrames(const ProgrammingImage::Stream& st)
{
    const std::span<const uint8_t> data = image_.section(st.section);
    // The offset runs on across components, since their frames follow one another without gaps.
    size_t offset = 0;
    for (uint32_t c = st.first; c <= st.last; ++c) {
        const uint32_t f = image_.frames(c);
        for (uint32_t e = 1; e <= f; ++e) {
            // Progress starts anew for each component and ends at 99: with f = 200, frame 1 gives
            // 0, frame 100 gives 49 and frame 200 gives 99. The callback runs only when the number
            // changes.
            const auto percent = int32_t(uint64_t(e) * 99 / f);
            if (percent != lastPercent_) {
                lastPercent_ = percent;
                if (progress_ != nullptr)
                    progress_(percent, ctx_, f);
            }
            std::memcpy(dataIn_.data(), data.data() + offset, kFrameBytes);
            if (!status(1) || !shift(0xEE, 128)) {
                // The device keeps its own record of the failed frame; read
                // it so the chain is left in the state the device expects.
                // The action answers with its own failure code either way.
                clearBuffers();
                shiftAndRead(0xD8, 0, 64);
                return false;
            }
            offset += kFrameBytes;
        }
    }
    return true;
}

void ChainEngine::runAction()
{
    if (action_ == 1 || action_ == 2)
        return;
    if (!enterDevice())
        return;
    if (action_ == 7) {
        const bool rowRead = readStatusRow();
        // readStatusRow leaves its answer in the buffers, so they are cleared before the argument
        // of the 0xBC exchange is set.
        clearBuffers();
        dataIn_[0] = 1;
        // The check fails if the row cannot be read, bit 2 of its byte 1 is set, the exchange
        // fails, or the first byte returned is 64.
        if (!rowRead || (statusRow_[1] & 0x04) != 0 || !shiftAndRead(0xBC, 16, 16) || dataOut_[0] == 64)
            fail(kErrCheck);
        return;
    }
    // Only actions 3 to 6 get this far, and stream() has an entry for each of them, so the
    // optional holds a value.
    const ProgrammingImage::Stream st = *image_.stream(action_);
    clearBuffers();
    dataIn_[0] = st.selector;
    if (!shift(0xAE, 8) || !streamFrames(st)) {
        // The frame's own code, unless the device reported a time-out.
        if (error_ != kErrTimeout)
            error_ = st.failure;
    }
}

HRESULT ChainEngine::run()
{
    // If this request fails nothing has been started, so its own result goes back with no leaving
    // sequence.
    const HRESULT entering = programmingMode(1);
    if (FAILED(entering))
        return entering;
    clearBuffers();
    const bool identified = shiftAndRead(0x0F, 0, 32);
    const uint32_t identity = le32(dataOut_.data());
    if (!identified || (identity & kIdentityFamilyMask) != kIdentityFamily) {
        // A device of the family whose other identity bits differ takes neither branch: no action
        // runs, entered_ stays false and the result is E_FAIL.
        fail(kErrIdentity);
    } else if ((identity & kIdentityMask) == kIdentity) {
        // The image's mask applies to both sides, so it chooses which bits count: a mask of
        // 0x0FFFFFFF would ignore the top four.
        if ((image_.expectedIdentity() & image_.identityMask()) != (identity & image_.identityMask()))
            fail(kErrIdentity);
        else
            runAction();
    }

    // Sent after a failed action as well. The results are ignored, so error_ still tells how the
    // action itself went.
    if (entered_) {
        clearBuffers();
        shift(0x0C, 0);
        plat::sleepMs(10);
        shift(0x23, 0);
        shift(0x23, 0);
    }
    PHARNOX_TRACE("%s: action = %u, identity = 0x%08x, error = %u, entered = %d", "FlashProgram", action_,
                  identity, error_, int(entered_));
    if (!entered_) {
        // Nothing was written: the device leaves programming mode as it was
        // found. Actions 1 and 2 only check.
        programmingMode(0);
        return E_FAIL;
    }
    switch (error_) {
    case kErrNone:
        // Without an error, the result of leaving programming mode becomes the result of the whole
        // run.
        return programmingMode(0);
    case kErrTimeout:
        return HRESULT(0x8001011F);
    case kErrImage:
        return HRESULT(0x80070017);
    default:
        return E_FAIL;
    }
}

}  // namespace

HRESULT FlashProgram(CUsb& device, uint32_t action, const uint8_t* image, size_t length, FlashProgress progress,
                     void* ctx)
{
    // Rejected before the device is touched; runAction depends on this range when it dereferences
    // the stream.
    if (action < 1 || action > 7) {
        PHARNOX_TRACE("%s: action %u", "FlashProgram", action);
        return E_FAIL;
    }
    const std::optional<ProgrammingImage> checked = ProgrammingImage::check(image, length, action);
    if (!checked) {
        PHARNOX_TRACE("%s: bad image, %zu bytes", "FlashProgram", length);
        return E_FAIL;
    }
    return ChainEngine(device, *checked, action, progress, ctx).run();
}

// Counts the frames of an action without a device, added up over its components. The sum is 0 for
// an image that fails the checks and for actions that stream nothing.
uint64_t FlashProgramFrames(uint32_t action, const uint8_t* image, size_t length)
{
    const std::optional<ProgrammingImage> checked =
        action >= 1 && action <= 7 ? ProgrammingImage::check(image, length, action) : std::nullopt;
    const std::optional<ProgrammingImage::Stream> st = checked ? checked->stream(action) : std::nullopt;
    uint64_t total = 0;
    // The 1 is only a placeholder: without a stream the condition is false at once and st is not
    // dereferenced.
    for (uint32_t c = st ? st->first : 1; st && c <= st->last; ++c)
        total += checked->frames(c);
    return total;
}

}  // namespace pharnox
