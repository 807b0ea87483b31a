// The simulated network camera's control side: sessions, commands and
// queries by their parameter's layout, the parameter store, events and
// notifications until acknowledged, and the manager-level MAC and IP
// commands. Written from the datagram layouts alone, apart from the
// library's codec.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <span>
#include <thread>

#include "sim/net/net_camera.h"
#include "sim/net/net_control_layout.h"
#include "sim/net/net_sim_faults.h"

namespace pharnox::sim::net {

namespace {

// Bounds the memory for repeats: a command whose answer has already been pushed out by 64 newer
// ones would be taken as new and applied again.
constexpr size_t kAnsweredKept = 64;
// Least time since the last sending before resendPending sends an unacknowledged datagram again.
constexpr uint32_t kRepeatMs = 50;

// Copies instead of casting the pointer because fields can lie off a 4-byte boundary, such as the
// one at offset 22 that manager reads.
uint32_t get32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);   // little-endian machine, as the wire
    return v;
}

// Overwrites in place and never grows the vector, so d must already reach at + 4 bytes.
void put32(std::vector<uint8_t>& d, size_t at, uint32_t v)
{
    std::memcpy(&d[at], &v, 4);
}

// Cut to 32 bits, the count wraps after about 49.7 days, so times may only be compared by unsigned
// subtraction, as resendPending does.
uint32_t nowMs()
{
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Zero filling matters: callers set only the bytes they need and leave the rest as padding. length
// must be at least 4.
std::vector<uint8_t> packet(uint8_t sid, uint8_t type, size_t length)
{
    std::vector<uint8_t> d(length, 0);
    d[0] = 'Q';
    d[1] = 'J';
    d[2] = sid;
    d[3] = type;
    return d;
}

// What a camera answers a command it refuses: E_INVALIDARG.
constexpr int32_t kRefused = int32_t(0x80070057);
// Fault texts kept per camera; later ones are only counted.
constexpr size_t kFaultsKept = 64;

// A status reply has the lower-case type 'r' and carries the status at offset 12, where an 'R'
// reply has its data.
std::vector<uint8_t> statusReply(uint8_t sid, uint32_t seq, uint32_t para, int32_t status)
{
    std::vector<uint8_t> r = packet(sid, 'r', 16);
    put32(r, 4, seq);
    put32(r, 8, para);
    put32(r, 12, uint32_t(status));
    return r;
}

// With empty data this is the bare 12-byte header, which is how an accepted command is answered.
std::vector<uint8_t> reply(uint8_t sid, uint32_t seq, uint32_t para, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> d = packet(sid, 'R', 12 + data.size());
    put32(d, 4, seq);
    put32(d, 8, para);
    std::copy(data.begin(), data.end(), d.begin() + 12);
    return d;
}

bool notifyPara(uint32_t para)
{
    return para == 34 || para == 4131 || para == 4132 || para == 4133 || para == 4148 || para == 4127;
}

// Ignores bits 16 to 23, which hold the zone: 0x00024006 belongs to base 0x4006 with zone 2.
bool family(uint32_t para, uint32_t base)
{
    return (para & ~0x00FF0000u) == base;
}

}  // namespace

void NetCamera::sendTo(const std::vector<uint8_t>& d, const sockaddr_in& to)
{
    // Without a socket the datagram is silently discarded, so callers need no check of their own.
    if (control_ >= 0)
        ::sendto(control_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// Opens, closes and acknowledgements are finished inside the switch, while 'P' and 'G' leave it
// for the shared command path below. The method takes no lock itself, though it works on the state
// that the setters change under mutex_.
void NetCamera::control(const uint8_t* d, long n, const sockaddr_in& from, bool broadcast)
{
    if (n < 4 || d[0] != 'Q' || d[1] != 'J') {
        // Every reader ignores it; the host never sends one.
        fault(faultText("control datagram of %ld bytes without the magic", n));
        return;
    }
    const uint8_t sid = d[2];
    const uint8_t type = d[3];
    // A dropped datagram vanishes before it is recorded, so received() does not show it. With
    // after 2 and n 1, two datagrams of the type pass, the third is lost and later ones pass
    // again.
    if (auto it = drop_.find(type); it != drop_.end()) {
        auto& [after, n] = it->second;
        if (after > 0) {
            --after;
        } else if (n > 0) {
            --n;
            return;
        }
    }
    SimDatagram got;
    got.type = type;
    got.sid = sid;
    // A datagram too short for a field is recorded with 0 there instead of being read past its
    // end.
    got.seq = n >= 8 ? get32(d + 4) : 0;
    got.para = n >= 12 ? get32(d + 8) : 0;
    got.fromPort = ntohs(from.sin_port);
    got.broadcast = broadcast;
    got.bytes.assign(d, d + n);
    // Recorded ahead of the silence and delay steps, so a test can see what reached a camera that
    // does not answer.
    received_.push_back(std::move(got));
    changed_.notify_all();
    if (silent_)
        return;
    // The sleep blocks the calling thread, so whatever else that thread handles is held up as
    // well.
    if (delayMs_ != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));

    const std::span<const uint8_t> bytes(d, size_t(n));
    switch (type) {
    case 'O': {
        // Session 0 is refused because session_ uses 0 to mean that no session is open.
        if (std::string f = checkPadded(bytes, 4, "open request"); !f.empty() || sid == 0) {
            fault(f.empty() ? std::string("open request: session 0") : f);
            return;
        }
        std::vector<uint8_t> a = packet(sid, 'O', 30);
        // The refusal goes to the sender and leaves host_ alone, so the host with the open session
        // keeps getting its replies. An open that repeats the current session number is not
        // refused on that ground.
        if (busy_ || (session_ != 0 && session_ != sid)) {
            a[4] = 'B';
            sendTo(a, from);
            return;
        }
        // Only a new session forgets old answers, since its sequence numbers may repeat earlier
        // ones. A repeated open of the same session keeps them, so retransmitted commands are
        // still recognised.
        if (session_ != sid) {
            session_ = sid;
            streamer_->setSession(sid);
            answered_.clear();
            chunks_.clear();
        }
        host_ = from;
        a[4] = openAnswer_;
        sendTo(a, host_);
        return;
    }
    case 'C':
        if (std::string f = checkPadded(bytes, 4, "close request"); !f.empty()) {
            fault(f);
            return;
        }
        // A close for a session that is not open gets no answer and changes nothing.
        if (session_ == 0 || sid != session_)
            return;
        sendTo(packet(sid, 'C', 30), host_);
        session_ = 0;
        streamer_->setSession(0);
        pending_.clear();
        return;
    case 'A':
        if (std::string f = checkPadded(bytes, 12, "acknowledgement"); !f.empty()) {
            fault(f);
            return;
        }
        // Compares bytes 4 to 11, the sequence and the para together. The sequence alone would not
        // do, because events and notifications are numbered separately: event 1 and notification 1
        // can both be waiting.
        std::erase_if(pending_, [&](const Pending& p) {
            return std::equal(p.datagram.begin() + 4, p.datagram.begin() + 12, d + 4);
        });
        changed_.notify_all();
        return;
    case 'P':
    case 'G':
        break;
    default:
        fault(faultText("control datagram of type 0x%02x", unsigned(type)));
        return;
    }
    // Another session's (or a closed session's) datagrams are not this
    // host's business: a camera drops them.
    if (session_ == 0 || sid != session_ || n < 12)
        return;
    const uint32_t seq = get32(d + 4);
    const uint32_t para = get32(d + 8);
    // A retransmitted copy: the same answer, nothing applied twice.
    for (const auto& [s, r] : answered_) {
        // Only the sequence is compared, not the para, so within a session each new command needs
        // a number that is not among the kept answers.
        if (s == seq) {
            sendTo(r, host_);
            return;
        }
    }
    // The last chunk of a transfer can be shorter than a full one and is then recognised only by
    // the count of the transfer in progress, so that count is looked up before the datagram is
    // read.
    const auto transfer = chunks_.find(para);
    const CtlCommand c = readCommand(bytes, dataParas_.contains(para),
                                     transfer != chunks_.end() ? transfer->second.count : 0);
    // A well-formed keep-alive gets no reply, while a malformed one goes on and is refused like
    // any other command.
    if (c.form == CtlForm::KeepAlive && c.fault.empty())
        return;
    std::vector<uint8_t> r;
    std::string refused = c.fault;
    // A broken form is refused first. After that, a para with a status set by setStatus skips
    // command and query altogether, so nothing is stored for it.
    if (refused.empty() && status_.find(para) == status_.end())
        r = type == 'P' ? command(c, refused) : query(c, refused);
    if (!refused.empty()) {
        // Refused as a camera refuses a command: a status reply, nothing
        // applied.
        fault(refused);
        r = statusReply(sid, seq, para, kRefused);
    } else if (auto it = status_.find(para); it != status_.end()) {
        r = statusReply(sid, seq, para, it->second);
    }
    // Refusals are kept too, so a repeat of a bad command gets the same status without counting
    // another fault.
    answered_.emplace_back(seq, r);
    if (answered_.size() > kAnsweredKept)
        answered_.pop_front();
    sendTo(r, host_);
}

// Applies a well-formed command and returns the empty reply. On a value out of range it fills
// refused and returns nothing; each range check comes before the first write of its case, so a
// refused command leaves the stores as they were.
std::vector<uint8_t> NetCamera::command(const CtlCommand& c, std::string& refused)
{
    const uint32_t para = c.para;
    // The payload is only a view into the received datagram, so whatever is stored has to be
    // copied.
    auto bytes = [&](size_t max) {
        return std::vector<uint8_t>(c.payload.begin(), c.payload.begin() + std::min(max, c.payload.size()));
    };
    // Gives the zone from bits 16 to 23, or 255 for the para that means the whole flash:
    // 0x00014005 gives 1 and 5 gives 255.
    auto zoneOf = [&](uint32_t p, uint32_t whole) { return p == whole ? 255u : (p >> 16) & 0xFF; };
    switch (c.form) {
    case CtlForm::LongBlock:
        if (para == 0x4011) {
            const uint32_t address = uint32_t(c.vals[1]);
            // The address is tested first so that the subtraction cannot wrap, and the length is
            // compared with the space left instead of being added to the address. A negative
            // address turns into a huge unsigned one and is refused here.
            if (address >= eeprom_.size() || c.payload.size() > eeprom_.size() - address) {
                refused = faultText("EEPROM write: %zu bytes at %u, past the %zu-byte EEPROM", c.payload.size(),
                                    address, eeprom_.size());
                return {};
            }
            std::copy(c.payload.begin(), c.payload.end(), eeprom_.begin() + address);
        }
        // Kept beside the EEPROM so that data() can return the last block. The block stored for
        // 0x4008 is also what a query of 0x4009 reads back.
        data_[para] = bytes(c.payload.size());
        break;
    case CtlForm::FlashBlock:
    case CtlForm::ZoneBlock: {
        // The block's length is not carried: the camera writes all 1024.
        const uint32_t zone = zoneOf(para, 5);
        std::vector<uint8_t>* to = flashZone(zone);
        const uint32_t address = uint32_t(c.vals[0]);
        // A write must start on a 1024-byte boundary inside a zone that exists.
        if (to == nullptr || address % 1024 != 0 || address >= to->size()) {
            refused = faultText("flash write of para 0x%x: address %u in zone %u of %zu bytes", para, address, zone,
                                to != nullptr ? to->size() : size_t(0));
            return {};
        }
        // A block that runs over the end of the zone is clipped: at address 1024 of a 1536-byte
        // zone only the first 512 bytes are stored.
        std::copy_n(c.payload.begin(), std::min(c.payload.size(), to->size() - address), to->begin() + address);
        values_[para] = c.vals[0];
        data_[para] = bytes(1024);
        break;
    }
    case CtlForm::Text:
        data_[para] = bytes(c.payload.size());
        break;
    case CtlForm::Data:
        data_[para] = bytes(1024);
        break;
    case CtlForm::DataChunk: {
        // One chunk of a transfer: stored whole once every chunk is in.
        Transfer& t = chunks_[para];
        // A different chunk count means a new transfer, so the parts gathered so far are thrown
        // away.
        if (t.count != c.count)
            t = Transfer{c.count, {}};
        // Parts are keyed by index, so a repeated chunk replaces its earlier copy and does not
        // count twice. readCommand has checked that the index is below the count, so the sizes
        // match only when no chunk is lacking.
        t.parts[c.index] = bytes(1024);
        if (t.parts.size() == t.count) {
            std::vector<uint8_t> all;
            for (const auto& [i, part] : t.parts)
                all.insert(all.end(), part.begin(), part.end());
            data_[para] = std::move(all);
            // This ends the life of t, so it has to come after the last use of its parts.
            chunks_.erase(para);
        }
        break;
    }
    case CtlForm::Values:
    case CtlForm::KeepAlive:
        // Para 6 erases the whole flash and takes no range from its values. The zone form takes an
        // address and a byte count, both of which must be multiples of the profile's erase unit.
        if (para == 6 || family(para, 0x4006)) {
            std::vector<uint8_t>* zone = flashZone(zoneOf(para, 6));
            const uint32_t address = para == 6 ? 0 : uint32_t(c.vals[0]);
            const uint32_t count = para == 6 ? (zone != nullptr ? uint32_t(zone->size()) : 0) : uint32_t(c.vals[1]);
            // A zone smaller than the erase unit is erased whole.
            if (zone == nullptr || (para != 6 && (address % profile_.erase != 0 || count % profile_.erase != 0))) {
                refused = faultText("flash erase of para 0x%x: %u bytes at %u", para, count, address);
                return {};
            }
            // An aligned address past the end is accepted but erases nothing. With an erase unit
            // of 65536 and a zone of 32768 bytes, a count of 65536 at address 0 sets just the
            // 32768 bytes that exist.
            if (address < zone->size())
                std::fill_n(zone->begin() + address, std::min<size_t>(count, zone->size() - address), 0xFF);
        }
        // Writes a register that para 69 reads back; address and value are both cut to 16 bits.
        if (para == 68)
            regs_[uint16_t(c.vals[0])] = uint16_t(c.vals[1]);
        // block() returns all four values, while value() and a plain query return just the first.
        blocks_[para] = {c.vals[0], c.vals[1], c.vals[2], c.vals[3]};
        values_[para] = c.vals[0];
        break;
    }
    return reply(session_, c.seq, para, {});
}

// Gives nullptr for a zone the profile lacks, which callers must test before use. The pointer
// leads into flash_, and no lock is taken here.
std::vector<uint8_t>* NetCamera::flashZone(uint32_t zone)
{
    const auto it = flash_.find(zone);
    return it != flash_.end() ? &it->second : nullptr;
}

// New bytes start as 0xFF, the same as erased flash. Zone 255 is a buffer of its own, as long as
// all the zones together: zones of 65536 and 1024 bytes give it 66560. A write to a single zone
// therefore does not show in it.
void NetCamera::sizeMemories()
{
    eeprom_.resize(profile_.eepromsz, 0xFF);
    size_t whole = 0;
    for (size_t z = 0; z < profile_.flash.size(); ++z) {
        flash_[uint32_t(z)].resize(profile_.flash[z], 0xFF);
        whole += profile_.flash[z];
    }
    flash_[255].resize(whole, 0xFF);
}

std::vector<uint8_t> NetCamera::query(const CtlCommand& c, std::string& refused)
{
    const uint32_t para = c.para;
    // Data set by setReplyData wins over everything below, including the range checks of the
    // memory reads.
    if (auto it = replyData_.find(para); it != replyData_.end())
        return reply(session_, c.seq, para, it->second);
    const uint32_t v0 = uint32_t(c.vals[0]);
    const uint32_t v1 = uint32_t(c.vals[1]);
    // A memory read: the bytes at address (0xFF past the end), after prefix.
    auto memory = [&](const std::vector<uint8_t>* from, uint32_t address, size_t prefix, size_t count) {
        std::vector<uint8_t> r(prefix + count, 0);
        std::fill(r.begin() + prefix, r.end(), 0xFF);
        if (from != nullptr && address < from->size())
            std::copy_n(from->begin() + address, std::min(count, from->size() - address), r.begin() + prefix);
        return r;
    };
    if (para == 0x4010) {
        // vals[0] bytes from address vals[1]; the answer says how many came.
        if (v0 < 1 || v0 > 1280 || v1 >= eeprom_.size()) {
            refused = faultText("EEPROM read: %u bytes at %u of a %zu-byte EEPROM", v0, v1, eeprom_.size());
            return {};
        }
        // The answer has the same size whatever was asked for: 8 bytes of prefix, with the count
        // in the first word, and 1280 bytes of data.
        std::vector<uint8_t> r = memory(&eeprom_, v1, 8, 1280);
        const size_t readable = std::min(eeprom_.size(), size_t(eepromReadable_));
        // With 1000 readable bytes, a request for 100 at 950 yields a count of 50. The test of v1
        // keeps the subtraction from wrapping when the read starts beyond the readable part.
        const uint32_t count = v1 < readable ? uint32_t(std::min<size_t>(v0, readable - v1)) : 0;
        // Clears everything after the counted bytes, including the 0xFF fill and any EEPROM
        // contents that were not asked for.
        std::fill(r.begin() + 8 + count, r.end(), 0);
        put32(r, 0, count);
        return reply(session_, c.seq, para, r);
    }
    if (para == 4 || family(para, 0x4004)) {
        const uint32_t zone = para == 4 ? 255 : (para >> 16) & 0xFF;
        const std::vector<uint8_t>* from = flashZone(zone);
        if (from == nullptr || v0 % 1024 != 0 || v0 >= from->size()) {
            refused = faultText("flash read of para 0x%x: address %u in zone %u of %zu bytes", para, v0, zone,
                                from != nullptr ? from->size() : size_t(0));
            return {};
        }
        // The prefix is as long as the values in the matching write form, one word for the whole
        // flash and two for a zone, and stays zero.
        return reply(session_, c.seq, para, memory(from, v0, para == 4 ? 4 : 8, 1024));
    }
    if (para == 7 || para == 0x4007 || para == 69) {
        std::vector<uint8_t> r(16, 0);
        // Para 69 returns a register, 0 if it was never written; the other two return the busy
        // flag set by setFlashBusy.
        put32(r, 0, para == 69 ? regs_[uint16_t(v0)] : (flashBusy_ ? 1 : 0));
        return reply(session_, c.seq, para, r);
    }
    // Looking up a para that was never written creates an empty entry, so the copies below have to
    // work with no data at all.
    const std::vector<uint8_t>& stored = data_[para == 0x4009 ? 0x4008 : para];
    auto block = [&](size_t prefix, size_t size) {
        std::vector<uint8_t> r(prefix + size, 0);
        std::copy_n(stored.begin(), std::min(stored.size(), size), r.begin() + prefix);
        return r;
    };
    std::vector<uint8_t> r;
    if (para == 82) {
        r = {uint8_t(cmdseq_ ? 1 : 0)};
    } else if (para == 2 || para == 58 || para == 59) {
        // With the 12-byte header this makes 1300 bytes, the size of a text command. The length
        // byte follows two words, and a stored text longer than 127 bytes is cut to 127.
        r.assign(1288, 0);
        r[8] = uint8_t(std::min<size_t>(stored.size(), 127));
        std::copy_n(stored.begin(), r[8], r.begin() + 9);
    } else if (para == 0x4009) {
        r = block(8, 1280);
    } else {
        // A value and three more words: 28 bytes in all.
        r.assign(16, 0);
        const auto it = values_.find(para);
        put32(r, 0, uint32_t(it != values_.end() ? it->second : 0));
    }
    return reply(session_, c.seq, para, r);
}

// Works without a session. Each well-formed command is recorded, but one that names another
// camera's MAC changes nothing and gets no reply.
void NetCamera::manager(const uint8_t* d, long n, const sockaddr_in& from)
{
    if (std::string f = checkManagerCommand({d, size_t(n)}); !f.empty()) {
        fault(f);
        return;
    }
    SimDatagram got;
    got.type = d[3];
    got.seq = get32(d + 4);
    got.para = get32(d + 8);
    got.fromPort = ntohs(from.sin_port);
    got.manager = true;
    got.bytes.assign(d, d + n);
    received_.push_back(std::move(got));
    changed_.notify_all();
    const uint32_t para = get32(d + 8);
    // Acted on only when addressed to this camera's MAC.
    if (para == 0 && std::equal(d + 18, d + 24, profile_.mac.begin())) {
        // The new MAC comes first in the payload and the addressed one second. From here on the
        // camera answers only to the new one.
        std::copy(d + 12, d + 18, profile_.mac.begin());
    } else if (para == 1 && std::equal(d + 16, d + 22, profile_.mac.begin())) {
        // Addresses travel in network order, unlike the other fields, hence the extra swap: bytes
        // 10, 0, 0, 5 become 0x0A000005.
        ipConfig_.addr = ntohl(get32(d + 12));
        ipConfig_.addr3 = ntohl(get32(d + 22));
        ipConfig_.mode = d[26];
    } else {
        return;
    }
    // Sent to the sender with session 0, as host_ is known only once a session has been opened.
    sendTo(reply(0, get32(d + 4), para, {}), from);
}

// The second copy carries the same sequence number, so a host can tell it from a new event.
void NetCamera::sendPending(Pending& p, bool twice)
{
    p.lastSentMs = nowMs();
    sendTo(p.datagram, host_);
    if (twice)
        sendTo(p.datagram, host_);
}

// There is no limit on repeats: a datagram is sent again until it is acknowledged, the session
// closes or restart() runs. How closely the repeats follow kRepeatMs depends on how often this is
// called.
void NetCamera::resendPending()
{
    if (silent_ || session_ == 0)
        return;
    const uint32_t now = nowMs();
    for (Pending& p : pending_) {
        // Unsigned subtraction stays right when the clock wraps: last sent at 0xFFFFFFF0 and now
        // 0x30 gives 64, which is due.
        if (now - p.lastSentMs >= kRepeatMs)
            sendPending(p, false);
    }
}

// True means the event was sent and is being repeated as needed, not that the host has
// acknowledged it. Without a session nothing is queued.
bool NetCamera::sendEvent(uint32_t code, std::vector<uint8_t> payload)
{
    std::lock_guard lock(mutex_);
    if (session_ == 0)
        return false;
    Pending p;
    p.datagram = packet(session_, 'E', 12);
    // Numbers start at 1 and run on across sessions; only restart() sets them back.
    put32(p.datagram, 4, ++eventSeq_);
    put32(p.datagram, 8, code);
    p.datagram.insert(p.datagram.end(), payload.begin(), payload.end());
    // Sent before the move into pending_, so that the stored copy already holds its sending time.
    sendPending(p, eventTwice_);
    pending_.push_back(std::move(p));
    return true;
}

bool NetCamera::sendNotify(uint32_t para, int32_t value)
{
    std::lock_guard lock(mutex_);
    if (session_ == 0 || !notifyPara(para))
        return false;
    // Stored before the notification leaves, so a host that queries the para in response gets the
    // new value.
    values_[para] = value;
    Pending p;
    p.datagram = packet(session_, 'N', 28);
    put32(p.datagram, 4, ++notifySeq_);
    put32(p.datagram, 8, para);
    put32(p.datagram, 12, uint32_t(value));
    sendPending(p, false);
    pending_.push_back(std::move(p));
    return true;
}

size_t NetCamera::unacknowledged() const
{
    std::lock_guard lock(mutex_);
    return pending_.size();
}

// Forgets the session side only: values, data, EEPROM, flash and the behaviour set for tests all
// stay. The host is told nothing, and its later commands are dropped until it opens again.
void NetCamera::restart()
{
    std::lock_guard lock(mutex_);
    session_ = 0;
    streamer_->setSession(0);
    eventSeq_ = 0;
    notifySeq_ = 0;
    pending_.clear();
    answered_.clear();
    chunks_.clear();
}

// Affects open requests alone; a session that is already open keeps being served.
void NetCamera::setBusy(bool busy)
{
    std::lock_guard lock(mutex_);
    busy_ = busy;
}

void NetCamera::setOpenAnswer(uint8_t answer)
{
    std::lock_guard lock(mutex_);
    openAnswer_ = answer;
}

void NetCamera::setCmdSeq(bool supported)
{
    std::lock_guard lock(mutex_);
    cmdseq_ = supported;
}

// Replaces an earlier rule for the same type instead of adding to it.
void NetCamera::dropNext(uint8_t type, unsigned n, unsigned after)
{
    std::lock_guard lock(mutex_);
    drop_[type] = {after, n};
}

void NetCamera::setDelay(unsigned ms)
{
    std::lock_guard lock(mutex_);
    delayMs_ = ms;
}

// Even a status of 0 goes out as a status reply and keeps the command from being applied.
void NetCamera::setStatus(uint32_t para, int32_t status)
{
    std::lock_guard lock(mutex_);
    status_[para] = status;
}

void NetCamera::setReplyData(uint32_t para, std::vector<uint8_t> data)
{
    std::lock_guard lock(mutex_);
    replyData_[para] = std::move(data);
}

// Has to be called before the host sends the data, because a para that is not listed is read as
// four plain values.
void NetCamera::acceptData(uint32_t para)
{
    std::lock_guard lock(mutex_);
    dataParas_.insert(para);
}

// Limits what a query reports as read; EEPROM writes may still use the full size.
void NetCamera::setEepromReadable(uint32_t bytes)
{
    std::lock_guard lock(mutex_);
    eepromReadable_ = bytes;
}

// Each fault is counted, but a text is recorded once only, and after 64 different texts no more
// are added. The move comes last because the report still needs the text.
void NetCamera::fault(std::string text)
{
    ++malformed_;
    if (faults_.size() < kFaultsKept && std::find(faults_.begin(), faults_.end(), text) == faults_.end()) {
        const uint32_t a = addr_.load();
        recordNetSimFault(faultText("camera %u.%u.%u.%u: %s", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF,
                                    text.c_str()));
        faults_.push_back(std::move(text));
    }
}

std::vector<std::string> NetCamera::faults() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> all = faults_;
    for (std::string& f : streamer_->faults())
        all.push_back(std::move(f));
    return all;
}

uint64_t NetCamera::malformed() const
{
    std::lock_guard lock(mutex_);
    return malformed_ + streamer_->malformed();
}

void NetCamera::setEventTwice(bool twice)
{
    std::lock_guard lock(mutex_);
    eventTwice_ = twice;
}

uint8_t NetCamera::session() const
{
    std::lock_guard lock(mutex_);
    return session_;
}

int32_t NetCamera::value(uint32_t para, int32_t def) const
{
    std::lock_guard lock(mutex_);
    const auto it = values_.find(para);
    return it != values_.end() ? it->second : def;
}

void NetCamera::setValue(uint32_t para, int32_t value)
{
    std::lock_guard lock(mutex_);
    values_[para] = value;
}

std::vector<uint8_t> NetCamera::data(uint32_t para) const
{
    std::lock_guard lock(mutex_);
    const auto it = data_.find(para);
    return it != data_.end() ? it->second : std::vector<uint8_t>{};
}

std::array<int32_t, 4> NetCamera::block(uint32_t para) const
{
    std::lock_guard lock(mutex_);
    const auto it = blocks_.find(para);
    return it != blocks_.end() ? it->second : std::array<int32_t, 4>{};
}

uint16_t NetCamera::reg(uint16_t address) const
{
    std::lock_guard lock(mutex_);
    const auto it = regs_.find(address);
    return it != regs_.end() ? it->second : 0;
}

std::vector<uint8_t> NetCamera::eeprom() const
{
    std::lock_guard lock(mutex_);
    return eeprom_;
}

// Bytes past the end of the EEPROM are left out without a fault.
void NetCamera::setEeprom(uint32_t address, const std::vector<uint8_t>& bytes)
{
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < bytes.size() && address + i < eeprom_.size(); ++i)
        eeprom_[address + i] = bytes[i];
}

std::vector<uint8_t> NetCamera::flash(uint32_t zone) const
{
    std::lock_guard lock(mutex_);
    const auto it = flash_.find(zone);
    return it != flash_.end() ? it->second : std::vector<uint8_t>{};
}

// Needs no 1024-byte alignment, unlike the host's writes. An unknown zone is ignored and bytes
// past the end are left out.
void NetCamera::setFlash(uint32_t zone, uint32_t address, const std::vector<uint8_t>& bytes)
{
    std::lock_guard lock(mutex_);
    std::vector<uint8_t>* to = flashZone(zone);
    for (size_t i = 0; to != nullptr && i < bytes.size() && address + i < to->size(); ++i)
        (*to)[address + i] = bytes[i];
}

void NetCamera::setFlashBusy(bool busy)
{
    std::lock_guard lock(mutex_);
    flashBusy_ = busy;
}

SimIpConfig NetCamera::ipConfig() const
{
    std::lock_guard lock(mutex_);
    return ipConfig_;
}

std::vector<SimDatagram> NetCamera::received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

void NetCamera::clearReceived()
{
    std::lock_guard lock(mutex_);
    received_.clear();
}

// Tests pred at once and again after each wake-up, and returns its last result at the timeout.
// pred runs with mutex_ held, so it should work only on the list it is given.
bool NetCamera::waitReceived(const std::function<bool(const std::vector<SimDatagram>&)>& pred,
                             unsigned timeoutMs) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pred(received_); });
}

// Includes a MAC address that a manager command has changed since the start.
NetProfile NetCamera::profile() const
{
    std::lock_guard lock(mutex_);
    return profile_;
}

}  // namespace pharnox::sim::net
