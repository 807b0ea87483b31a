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

namespace pharnox::sim::net {

namespace {

constexpr uint32_t kIdleAckMs = 500;
constexpr size_t kKeptFrames = 16;
constexpr uint32_t kBlock = 64;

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

}  // namespace

uint32_t NetStream::payloadSize(uint8_t mtuCode)
{
    static constexpr uint32_t kSizes[] = {8000, 1408, 4000, 8800, 6400, 8832, 3968};
    return mtuCode < 7 ? kSizes[mtuCode] : 1408;
}

NetStream::NetStream(int fd, const NetProfile& profile) : fd_(fd), profile_(profile)
{
    if (fd_ >= 0)
        thread_ = std::thread([this] { run(); });
}

NetStream::~NetStream()
{
    vanish();
}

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

bool NetStream::draw(uint32_t perMille)
{
    return perMille != 0 && random_() % 1000 < perMille;
}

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
    for (auto [id, offset] : profile_.frameinfo) {
        if (offset == 0 || offset > profile_.extrabytes)
            continue;
        uint8_t* p = out.data() + end - offset;
        if (id == 0 && offset >= 4) {
            put32(p, fno);
        } else if (id == 1 && offset >= 8) {
            const uint64_t counter = uint64_t(double(fno) * 40000.0 * profile_.tsclock);
            std::memcpy(p, &counter, 8);
        }
    }
}

void NetStream::run()
{
    std::vector<uint8_t> frame;
    while (!stop_.load()) {
        pollfd pfd{fd_, POLLIN, 0};
        ::poll(&pfd, 1, 1);
        std::unique_lock lock(mutex_);
        incoming();
        if (!streaming_)
            continue;
        const uint32_t now = nowMs();
        const bool due = knobs_.fps == 0 || now - lastFrameMs_ >= 1000 / knobs_.fps;
        const bool more = knobs_.frames == 0 || next_ <= knobs_.frames;
        if (next_ <= ackfno_ + knobs_.credit && due && more) {
            const uint32_t fno = next_++;
            lastFrameMs_ = now;
            if (std::find(knobs_.giveUp.begin(), knobs_.giveUp.end(), fno) != knobs_.giveUp.end()) {
                sendStatus('D', fno);
            } else {
                sendFrame(fno);
                if (!knobs_.noAck)
                    sendStatus('A', fno);
            }
            lastAckMs_ = now;
        } else if (now - lastAckMs_ >= kIdleAckMs) {
            if (!knobs_.noAck)
                sendStatus('A', next_ - 1);
            lastAckMs_ = now;
        }
    }
}

void NetStream::incoming()
{
    for (;;) {
        uint8_t d[1500];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const long n = ::recvfrom(fd_, d, sizeof d, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 4)
            return;
        if (d[0] != 'Q' || d[1] != 'J')
            continue;
        requests_.push_back({d[3], ntohs(from.sin_port), std::vector<uint8_t>(d, d + n)});
        changed_.notify_all();
        switch (d[3]) {
        case 'S':
            onStart(d, n, from);
            break;
        case 'T':
            streaming_ = false;
            break;
        case 'A':
            if (n >= 8)
                ackfno_ = get32(d + 4);
            break;
        case 'L':
            if (n >= 72) {
                for (int i = 0; i < 8; ++i) {
                    const uint32_t first = get32(d + 8 + 8 * i);
                    const uint32_t last = get32(d + 12 + 8 * i);
                    if (first != 0xFFFFFFFF)
                        resend(get32(d + 4), first, last);
                }
            } else if (n >= 16) {
                resend(get32(d + 4), get32(d + 8), get32(d + 12));
            }
            break;
        default:
            break;
        }
    }
}

void NetStream::onStart(const uint8_t* d, long n, const sockaddr_in& from)
{
    if (n < 18 || profile_.resolutions.empty())
        return;
    Geometry g;
    const uint8_t res = std::min<uint8_t>(d[4], uint8_t(profile_.resolutions.size() - 1));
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
    next_ = 1;
    ackfno_ = 0;
    sent_.clear();
    lastAckMs_ = nowMs();
}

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
    const uint32_t tot = uint32_t((frame.size() + geo_.dsize - 1) / geo_.dsize);
    std::vector<uint32_t> order(tot);
    for (uint32_t i = 0; i < tot; ++i)
        order[i] = i;
    for (uint32_t i = 0; i + 1 < tot; ++i) {
        if (draw(knobs_.reorderPerMille))
            std::swap(order[i], order[i + 1]);
    }
    for (uint32_t pno : order) {
        if (draw(knobs_.lossPerMille))
            continue;
        sendPacket(frame, fno, pno, tot, true);
    }
    sent_[fno] = std::move(frame);
    while (sent_.size() > kKeptFrames)
        sent_.erase(sent_.begin());
}

void NetStream::resend(uint32_t fno, uint32_t first, uint32_t last)
{
    const auto it = sent_.find(fno);
    if (it == sent_.end())
        return;
    const std::vector<uint8_t>& frame = it->second;
    const uint32_t tot = uint32_t((frame.size() + geo_.dsize - 1) / geo_.dsize);
    if (first == 0 && last == 0)
        last = tot - 1;
    for (uint32_t p = first; p <= last && p < tot; ++p)
        sendPacket(frame, fno, p, tot, false);
}

void NetStream::sendPacket(const std::vector<uint8_t>& frame, uint32_t fno, uint32_t pno, uint32_t tot, bool faults)
{
    if (hosts_.empty())
        return;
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
    sockaddr_in to = hosts_.size() == 4 ? hosts_[(pno / kBlock) % 4] : hosts_[0];
    msghdr msg{};
    msg.msg_name = &to;
    msg.msg_namelen = sizeof to;
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    const int copies = faults && draw(knobs_.duplicatePerMille) ? 2 : 1;
    for (int i = 0; i < copies; ++i)
        ::sendmsg(fd_, &msg, 0);
    if (faults && draw(knobs_.oversizedPerMille)) {
        std::vector<uint8_t> big(lead + 16 + geo_.dsize + 64, 0);
        ::sendto(fd_, big.data(), big.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
}

void NetStream::sendStatus(uint8_t type, uint32_t value)
{
    if (hosts_.empty())
        return;
    uint8_t d[12] = {'Q', 'J', sid_, type};
    put32(d + 4, value);
    ::sendto(fd_, d, sizeof d, 0, reinterpret_cast<const sockaddr*>(&hosts_[0]), sizeof hosts_[0]);
}

}  // namespace pharnox::sim::net
