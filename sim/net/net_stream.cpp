/*
 * Plays the streaming side of a simulated camera on one UDP socket, with a thread that answers the
 * host and sends rendered frames. Each pass of run() takes mutex_, lets incoming() check and apply
 * the queued datagrams, then sends at most one new frame if the host's acknowledgements, the frame
 * rate and the frame limit allow it. An accepted start fixes the geometry and the receivers, and
 * restarts the numbering at 1. Sent frames stay in sent_ for a while so that lost packets can be
 * sent again. The private helpers that touch shared state rely on their caller holding mutex_.
 */
#include "sim/net/net_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "sim/net/net_control_layout.h"
#include "sim/net/net_sim_faults.h"

namespace pharnox::sim::net {

namespace {

constexpr uint32_t kIdleAckMs = 500;
constexpr size_t kKeptFrames = 16;
constexpr uint32_t kBlock = 64;

// Wraps after about 49 days, which is harmless as long as times are compared by unsigned
// subtraction: from 0xFFFFFFF0 to 0x10 still gives 32 ms.
uint32_t nowMs()
{
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

uint32_t get32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t get16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// The sample depth scene() renders with; codes without a case of their own are drawn with 8 bits.
uint8_t formatBits(uint8_t format)
{
    switch (format) {
    case 1:
        return 10;
    case 2:
        return 12;
    case 3:
        return 14;
    case 4:
        return 16;
    default:
        return 8;
    }
}

// Whether a format's samples take more than 8 bits: what the start packet's
// byte 5 says. The high-dynamic-range pairs (14..18) travel as 16-bit words.
bool wideFormat(uint8_t format)
{
    switch (format) {
    case 1: case 2: case 3: case 4: case 10: case 12: case 13: case 19:
    case 14: case 15: case 16: case 17: case 18:
        return true;
    default:
        return false;
    }
}

// Whether the camera's descriptor offers the format: by its flag bit, or in
// its list of extra formats.
bool offersFormat(const NetProfile& p, uint8_t format)
{
    // Pairs of a bit in flags and the format code it offers. A profile with bits 31 and 13 set
    // offers codes 0 and 2, and fmts can add others.
    static constexpr std::pair<unsigned, uint8_t> kByBit[] = {
        {31, 0}, {12, 1}, {55, 13}, {13, 2}, {53, 12}, {57, 19}, {14, 3}, {15, 4},
        {27, 5}, {28, 6}, {29, 7}, {30, 8}, {32, 9}, {33, 10}, {34, 11},
    };
    for (auto [bit, code] : kByBit) {
        if (code == format && ((p.flags >> bit) & 1) != 0)
            return true;
    }
    return std::find(p.fmts.begin(), p.fmts.end(), format) != p.fmts.end();
}

// The MTU codes of the payload sizes the camera's kind sends: the host picks
// one by its adapter.
bool offersMtuCode(const NetProfile& p, uint8_t code)
{
    // Bit 8 of flags2 is tested first and wins over bit 45 of flags. Through payloadSize() the
    // three sets mean 8832, 6400, 3968 or 1408 bytes, then 8000, 6400, 4000 or 1408, and otherwise
    // 8800, 6400, 4000 or 1408.
    if (((p.flags2 >> 8) & 1) != 0)
        return code == 5 || code == 4 || code == 6 || code == 1;
    if (((p.flags >> 45) & 1) != 0)
        return code == 0 || code == 4 || code == 2 || code == 1;
    return code == 3 || code == 4 || code == 2 || code == 1;
}

// Exactly max(used, 30) bytes with zeros from used on: a fault text, or empty.
std::string padded(const uint8_t* d, long n, size_t used, const char* what)
{
    // A stop uses 4 bytes, so it must be 30 long with bytes 4 to 29 zero; a start that uses 34
    // bytes must be exactly 34 long and has no padding to check.
    const size_t length = std::max<size_t>(used, kMinDatagram);
    if (size_t(n) != length)
        return faultText("%s: %ld bytes, expected %zu", what, n, length);
    for (size_t i = used; i < length; ++i) {
        if (d[i] != 0)
            return faultText("%s: byte %zu is 0x%02x, expected 0 after %zu bytes", what, i, unsigned(d[i]), used);
    }
    return {};
}

}  // namespace

uint32_t NetStream::payloadSize(uint8_t mtuCode)
{
    static constexpr uint32_t kSizes[] = {8000, 1408, 4000, 8800, 6400, 8832, 3968};
    return mtuCode < 7 ? kSizes[mtuCode] : 1408;
}

// Takes over fd, which vanish() closes. A negative fd starts no thread, and the object then only
// answers its getters. The socket should be non-blocking, because incoming() reads until recvfrom
// fails.
NetStream::NetStream(int fd, const NetProfile& profile) : fd_(fd), profile_(profile)
{
    if (fd_ >= 0)
        thread_ = std::thread([this] { run(); });
}

NetStream::~NetStream()
{
    vanish();
}

// Takes effect from the thread's next pass. A running stream keeps the geometry of its start,
// while the trailer, the Bayer phase and the flags are read afresh from the new profile.
void NetStream::setProfile(const NetProfile& profile)
{
    std::lock_guard lock(mutex_);
    profile_ = profile;
}

void NetStream::setKnobs(const StreamKnobs& knobs)
{
    std::lock_guard lock(mutex_);
    knobs_ = knobs;
}

// Atomic rather than guarded by mutex_, so it never waits for a frame being sent. 0 means that no
// session is open, and incoming() then drops what arrives.
void NetStream::setSession(uint8_t sid)
{
    session_.store(sid);
}

std::vector<std::string> NetStream::faults() const
{
    std::lock_guard lock(mutex_);
    return faults_;
}

uint64_t NetStream::malformed() const
{
    std::lock_guard lock(mutex_);
    return malformed_;
}

// Stops without a word to the host. The join comes before mutex_ is taken, since the thread needs
// that mutex to finish its pass, and before the close, so that the thread never uses a closed
// descriptor. A second call, such as the destructor's, finds nothing left to do.
void NetStream::vanish()
{
    stop_.store(true);
    if (thread_.joinable())
        thread_.join();
    std::lock_guard lock(mutex_);
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    streaming_ = false;
}

bool NetStream::streaming() const
{
    std::lock_guard lock(mutex_);
    return streaming_;
}

unsigned NetStream::starts() const
{
    std::lock_guard lock(mutex_);
    return starts_;
}

// The number last handed out, including one given up with 'D'; right after a start it is 0.
uint32_t NetStream::lastFrame() const
{
    std::lock_guard lock(mutex_);
    return next_ - 1;
}

std::vector<StreamRequest> NetStream::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

void NetStream::clearRequests()
{
    std::lock_guard lock(mutex_);
    requests_.clear();
}

// Calls pred without holding mutex_, so pred may use the locking getters. It is tested before the
// deadline, so a timeout of 0 still tests it once.
bool NetStream::waitFor(const std::function<bool()>& pred, unsigned timeoutMs) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// True in about perMille of 1000 calls: 50 accepts the remainders 0 to 49. A rate of 0 draws no
// random number, so a knob that is off does not shift the sequence for the others, and 1000 always
// hits.
bool NetStream::draw(uint32_t perMille)
{
    return perMille != 0 && random_() % 1000 < perMille;
}

// Needs mutex_ held, as it reads geo_ and profile_. A bayer value of 4 means mono; the phase then
// gets a valid filler.
SceneSettings NetStream::scene() const
{
    SceneSettings s;
    s.width = geo_.width;
    s.height = geo_.height;
    s.bitDepth = formatBits(geo_.format);
    s.wideSamples = s.bitDepth > 8;
    s.mono = profile_.bayer == 4;
    s.bayerPhase = profile_.bayer < 4 ? profile_.bayer : 1;
    s.sensorWidth = geo_.sensorWidth;
    s.sensorHeight = geo_.sensorHeight;
    s.left = geo_.left;
    s.top = geo_.top;
    return s;
}

// Renders the picture of frame fno without its trailer, for comparison with what a host received.
// It uses the present geometry, so call it before another start changes that.
std::vector<uint8_t> NetStream::image(uint32_t fno) const
{
    std::lock_guard lock(mutex_);
    const SceneSettings s = scene();
    std::vector<uint8_t> out(s.imageBytes());
    renderScene(s, fno, out);
    return out;
}

void NetStream::frameBytes(uint32_t fno, std::vector<uint8_t>& out)
{
    const SceneSettings s = scene();
    const uint32_t image = s.imageBytes();
    // Every image byte is drawn; only the trailer needs clearing in a
    // reused buffer.
    out.resize(image + profile_.extrabytes);
    std::fill(out.begin() + image, out.end(), uint8_t(0));
    renderer_.render(s, fno, {out.data(), image});
    // The trailer: fields placed back from the frame's end.
    const size_t end = out.size();
    // Offsets count back from the frame's end: with {0, 4} and {1, 12}, the frame number fills the
    // last four bytes and the counter the eight before it. The bounds keep each write inside the
    // trailer.
    for (auto [id, offset] : profile_.frameinfo) {
        if (offset == 0 || offset > profile_.extrabytes)
            continue;
        uint8_t* p = out.data() + end - offset;
        if (id == 0 && offset >= 4) {
            put32(p, fno);
        } else if (id == 1 && offset >= 8) {
            // Frames are 40000 units of tsclock apart whatever their real pace, so the value
            // depends on fno alone: frame 3 at a tsclock of 1000 gives 120000000.
            const uint64_t counter = uint64_t(double(fno) * 40000.0 * profile_.tsclock);
            std::memcpy(p, &counter, 8);
        }
    }
}

void NetStream::run()
{
    std::vector<uint8_t> frame;
    while (!stop_.load()) {
        // The 1 ms limit lets the loop send frames and notice stop_ while the host is silent. The
        // wait is done without the mutex, so that setters and getters get their turn.
        pollfd pfd{fd_, POLLIN, 0};
        ::poll(&pfd, 1, 1);
        std::unique_lock lock(mutex_);
        incoming();
        if (!streaming_)
            continue;
        const uint32_t now = nowMs();
        // Whole milliseconds: 60 frames a second gives a gap of 16 ms, and a rate above 1000 gives
        // 0, the same as no pacing.
        const bool due = knobs_.fps == 0 || now - lastFrameMs_ >= 1000 / knobs_.fps;
        const bool more = knobs_.frames == 0 || next_ <= knobs_.frames;
        // The credit window: with a credit of 4 and nothing acknowledged, frames 1 to 4 go out and
        // frame 5 waits until the host acknowledges frame 1.
        if (next_ <= ackfno_ + knobs_.credit && due && more) {
            const uint32_t fno = next_++;
            lastFrameMs_ = now;
            // A frame given up still uses its number and credit, but the host gets a 'D' instead
            // of packets, and nothing is kept for a resend.
            if (std::find(knobs_.giveUp.begin(), knobs_.giveUp.end(), fno) != knobs_.giveUp.end()) {
                sendStatus('D', fno);
            } else {
                sendFrame(fno);
                if (!knobs_.noAck)
                    sendStatus('A', fno);
            }
            // Any frame restarts the idle timer. With none for kIdleAckMs, the branch below
            // repeats the last number, so the host still hears from a camera held back by credit,
            // pace or the frame limit.
            lastAckMs_ = now;
        } else if (now - lastAckMs_ >= kIdleAckMs) {
            if (!knobs_.noAck)
                sendStatus('A', next_ - 1);
            lastAckMs_ = now;
        }
    }
}

// Counts every bad datagram in malformed_, but lists each text once and at most 64 of them, so a
// repeated mistake can't flood the list. Called with mutex_ held; the process-wide record has its
// own lock.
void NetStream::fault(std::string text)
{
    ++malformed_;
    if (faults_.size() < 64 && std::find(faults_.begin(), faults_.end(), text) == faults_.end()) {
        recordNetSimFault("stream: " + text);
        faults_.push_back(std::move(text));
    }
}

void NetStream::incoming()
{
    for (;;) {
        uint8_t d[1500];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const long n = ::recvfrom(fd_, d, sizeof d, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0)
            return;
        // The length test comes first, so the type and session bytes read below are known to have
        // arrived.
        if (n < 4 || d[0] != 'Q' || d[1] != 'J') {
            fault(faultText("datagram of %ld bytes without the magic", n));
            continue;
        }
        // Logged before the session and format checks, so requests() also shows datagrams that are
        // then dropped or refused.
        requests_.push_back({d[3], ntohs(from.sin_port), std::vector<uint8_t>(d, d + n)});
        changed_.notify_all();
        // Datagrams of a session that is not open (closed, or lost in a
        // restart) are dropped; while one is open, another id is the host's
        // mistake.
        const uint8_t session = session_.load();
        if (session == 0) {
            ++stale_;
            continue;
        }
        if (d[2] != session) {
            fault(faultText("type '%c': session %u, expected %u", d[3], unsigned(d[2]), unsigned(session)));
            continue;
        }
        // Either flag selects the range form: 8 bytes of header and frame number, then eight runs
        // of 8 bytes, 72 in all.
        const bool range = ((profile_.flags2 >> 9) & 1) != 0 || ((profile_.flags >> 48) & 1) != 0;
        std::string refused;
        switch (d[3]) {
        case 'S':
            refused = checkStart(d, n);
            if (refused.empty())
                onStart(d, n, from);
            break;
        case 'T':
            // A stop leaves sent_ alone, so lost packets of the last frames can still be asked for
            // until the next start.
            refused = padded(d, n, 4, "stop");
            if (refused.empty())
                streaming_ = false;
            break;
        case 'A':
            refused = padded(d, n, 8, "acknowledgement");
            if (refused.empty())
                ackfno_ = get32(d + 4);
            break;
        case 'L':
            // One form per camera: eight runs for a camera that takes them,
            // else one run padded to 30 bytes.
            if (range && n != 72) {
                refused = faultText("lost request: %ld bytes, expected the 72-byte range form", n);
            } else if (!range) {
                refused = padded(d, n, 16, "lost request");
            }
            // All runs are checked before the loop below sends anything, so one bad run refuses
            // the whole request. Both ends at 0xFFFFFFFF mark an unused slot; only one of them at
            // that value is an error.
            for (int i = 0; refused.empty() && i < (range ? 8 : 1); ++i) {
                const uint32_t first = get32(d + 8 + 8 * i);
                const uint32_t last = get32(d + 12 + 8 * i);
                if ((first == 0xFFFFFFFF) != (last == 0xFFFFFFFF) || first > last)
                    refused = faultText("lost request: run %d is [%u, %u]", i, first, last);
            }
            for (int i = 0; refused.empty() && i < (range ? 8 : 1); ++i) {
                const uint32_t first = get32(d + 8 + 8 * i);
                if (first != 0xFFFFFFFF)
                    resend(get32(d + 4), first, get32(d + 12 + 8 * i));
            }
            break;
        default:
            refused = faultText("type 0x%02x", unsigned(d[3]));
            break;
        }
        if (!refused.empty())
            fault(std::move(refused));
    }
}

// Vets all that onStart() then uses without checking, above all the resolution index. Returns the
// first fault found, or an empty text.
std::string NetStream::checkStart(const uint8_t* d, long n) const
{
    if (n < 18)
        return faultText("start: %ld bytes, shorter than its fields", n);
    const bool four = ((profile_.flags >> 48) & 1) != 0;
    const size_t regions = d[17];
    // Two extra regions on a four-socket camera make 18 + 16 + 6 = 40 bytes; with no regions and
    // one socket the 18 used bytes are padded to 30.
    const size_t used = 18 + 8 * regions + (four ? 6 : 0);
    if (std::string f = padded(d, n, used, "start"); !f.empty())
        return f;
    if (d[4] >= profile_.resolutions.size())
        return faultText("start: resolution %u of %zu", unsigned(d[4]), profile_.resolutions.size());
    const uint8_t format = d[7];
    if (!offersFormat(profile_, format))
        return faultText("start: pixel format %u, not offered", unsigned(format));
    if (d[5] != (wideFormat(format) ? 1 : 0))
        return faultText("start: bit-depth byte %u for pixel format %u", unsigned(d[5]), unsigned(format));
    if (!offersMtuCode(profile_, d[6]))
        return faultText("start: MTU code %u", unsigned(d[6]));
    if (d[16] != 0)
        return faultText("start: byte 16 is %u, expected 0", unsigned(d[16]));
    const uint32_t width = profile_.resolutions[d[4]].width, height = profile_.resolutions[d[4]].height;
    const uint32_t left = get16(d + 8), top = get16(d + 10), w = get16(d + 12), h = get16(d + 14);
    // All zeros asks for the whole sensor. Otherwise the region must have a size and fit: 640 x
    // 512 at (640, 512) just fits 1280 x 1024. The sums are 32-bit, so 16-bit fields can't wrap
    // past the limit.
    const bool whole = w == 0 && h == 0 && left == 0 && top == 0;
    if (!whole && (w == 0 || h == 0 || left + w > width || top + h > height))
        return faultText("start: region %ux%u at (%u, %u) in %ux%u", w, h, left, top, width, height);
    for (size_t i = 0; i < regions; ++i) {
        const uint8_t* r = d + 18 + 8 * i;
        // Extra regions are given by their edges, not their size; right and bottom are exclusive
        // and may equal the sensor's width and height.
        const uint32_t l = get16(r), t = get16(r + 2), rt = get16(r + 4), b = get16(r + 6);
        if (l >= rt || t >= b || rt > width || b > height)
            return faultText("start: extra region %zu is [%u, %u, %u, %u] in %ux%u", i, l, t, rt, b, width, height);
    }
    for (size_t i = 0; four && i < 3; ++i) {
        if (get16(d + 18 + 8 * regions + 2 * i) == 0)
            return faultText("start: port %zu of the four-socket receiver is 0", i + 1);
    }
    return {};
}

// Runs only after checkStart() has accepted the datagram. It works out the new geometry and
// receivers in locals first, so a repeated start can leave without touching the stream.
void NetStream::onStart(const uint8_t* d, long n, const sockaddr_in& from)
{
    Geometry g;
    const uint8_t res = d[4];
    g.sensorWidth = profile_.resolutions[res].width;
    g.sensorHeight = profile_.resolutions[res].height;
    g.format = d[7];
    g.dsize = payloadSize(d[6]);
    const uint16_t w = get16(d + 12), h = get16(d + 14);
    if (w != 0 && h != 0) {
        g.left = get16(d + 8);
        g.top = get16(d + 10);
        g.width = w;
        g.height = h;
    } else {
        g.width = g.sensorWidth;
        g.height = g.sensorHeight;
    }
    std::vector<sockaddr_in> hosts{from};
    // The three further ports follow the extra regions, low byte first, and are taken to be at the
    // sender's address; with the sender itself that makes four receivers.
    const size_t ports = 18 + 8 * size_t(d[17]);
    if (((profile_.flags >> 48) & 1) != 0 && size_t(n) >= ports + 6) {
        for (int i = 0; i < 3; ++i) {
            sockaddr_in h = from;
            h.sin_port = htons(get16(d + ports + 2 * i));
            hosts.push_back(h);
        }
    }
    // A repeated start of a running stream changes nothing.
    if (streaming_ && g == geo_ && d[2] == sid_)
        return;
    geo_ = g;
    sid_ = d[2];
    hosts_ = hosts;
    streaming_ = true;
    ++starts_;
    // Numbering starts over, so the kept frames must go as well: an old frame 1 could otherwise
    // answer a request for the new one.
    next_ = 1;
    ackfno_ = 0;
    sent_.clear();
    lastAckMs_ = nowMs();
}

// Renders frame fno, sends its packets with the loss and reorder knobs applied, and keeps the
// whole frame for resend().
void NetStream::sendFrame(uint32_t fno)
{
    // The oldest kept frame's buffer is drawn over: a fresh one per frame
    // would cost the camera a page fault every few kilobytes.
    std::vector<uint8_t> frame;
    if (sent_.size() >= kKeptFrames) {
        frame = std::move(sent_.begin()->second);
        sent_.erase(sent_.begin());
    }
    frameBytes(fno, frame);
    // Rounds up: 1310784 bytes in payloads of 1408 make 931 packets, the last carrying 1344 bytes.
    const uint32_t tot = uint32_t((frame.size() + geo_.dsize - 1) / geo_.dsize);
    std::vector<uint32_t> order(tot);
    for (uint32_t i = 0; i < tot; ++i)
        order[i] = i;
    // Swaps neighbours in one forward pass, so a packet can be carried on by several swaps: if
    // each draw hits, 0, 1, 2 becomes 1, 2, 0.
    for (uint32_t i = 0; i + 1 < tot; ++i) {
        if (draw(knobs_.reorderPerMille))
            std::swap(order[i], order[i + 1]);
    }
    for (uint32_t pno : order) {
        // A packet dropped here is still in the kept frame, so the host can ask for it.
        if (draw(knobs_.lossPerMille))
            continue;
        sendPacket(frame, fno, pno, tot, true);
    }
    sent_[fno] = std::move(frame);
    while (sent_.size() > kKeptFrames)
        sent_.erase(sent_.begin());
}

// Sends packets first to last, both included, without drawing any faults, so a repeat is not
// dropped on purpose. A frame no longer kept is passed over in silence, and the host gets no
// answer.
void NetStream::resend(uint32_t fno, uint32_t first, uint32_t last)
{
    const auto it = sent_.find(fno);
    if (it == sent_.end())
        return;
    const std::vector<uint8_t>& frame = it->second;
    const uint32_t tot = uint32_t((frame.size() + geo_.dsize - 1) / geo_.dsize);
    // The run [0, 0] stands for the whole frame, not for packet 0 alone.
    if (first == 0 && last == 0)
        last = tot - 1;
    for (uint32_t p = first; p <= last && p < tot; ++p)
        sendPacket(frame, fno, p, tot, false);
}

// Needs pno below tot, or the remaining length would wrap. The faults flag allows duplicates and
// oversized datagrams, and is set only for a first sending.
void NetStream::sendPacket(const std::vector<uint8_t>& frame, uint32_t fno, uint32_t pno, uint32_t tot, bool faults)
{
    if (hosts_.empty())
        return;
    // With hdrsel 1, two zero bytes go before the magic, which makes the header 18 bytes instead
    // of 16.
    const size_t lead = profile_.hdrsel == 1 ? 2 : 0;
    const size_t at = size_t(pno) * geo_.dsize;
    const size_t n = std::min<size_t>(geo_.dsize, frame.size() - at);
    // The header and the payload go out from where they lie: no copy of
    // the frame per datagram.
    uint8_t head[18] = {};
    uint8_t* h = head + lead;
    h[0] = 'Q';
    h[1] = 'J';
    h[2] = sid_;
    h[3] = 'd';
    put32(h + 4, fno);
    put32(h + 8, pno);
    put32(h + 12, tot);
    iovec iov[2] = {{head, lead + 16}, {const_cast<uint8_t*>(frame.data() + at), n}};
    // Four receivers take turns by blocks of 64 packets: 0 to 63 go to the first, 64 to 127 to the
    // second, and 256 is back at the first. A resent packet thus reaches the same socket as
    // before.
    sockaddr_in to = hosts_.size() == 4 ? hosts_[(pno / kBlock) % 4] : hosts_[0];
    msghdr msg{};
    msg.msg_name = &to;
    msg.msg_namelen = sizeof to;
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    const int copies = faults && draw(knobs_.duplicatePerMille) ? 2 : 1;
    for (int i = 0; i < copies; ++i)
        ::sendmsg(fd_, &msg, 0);
    // Sent in addition to the real packet: all zeros, without the magic, and 64 bytes longer than
    // a full one, so 1488 bytes for a payload of 1408 without the lead.
    if (faults && draw(knobs_.oversizedPerMille)) {
        std::vector<uint8_t> big(lead + 16 + geo_.dsize + 64, 0);
        ::sendto(fd_, big.data(), big.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
}

// Status datagrams go only to the address the start came from, even with four receivers. They
// carry no lead bytes, and the last four of their 12 bytes stay zero.
void NetStream::sendStatus(uint8_t type, uint32_t value)
{
    if (hosts_.empty())
        return;
    uint8_t d[12] = {'Q', 'J', sid_, type};
    put32(d + 4, value);
    ::sendto(fd_, d, sizeof d, 0, reinterpret_cast<const sockaddr*>(&hosts_[0]), sizeof hosts_[0]);
}

}  // namespace pharnox::sim::net
