// The socket engine's reassembly: data datagrams into baskets, lost-packet
// requests, completion and delivery in frame order, acknowledgements
// throttled by the camera object's free frame records, and the camera's
// status datagrams. Everything here runs under the engine's mutex.
#include <algorithm>
#include <cstring>
#include <boost/endian/conversion.hpp>

#include "camera/frame_node.h"
#include "imaging/pixel_format.h"
#include "netcam/frame_trailer.h"
#include "netcam/geng.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"

namespace pharnox::net {

namespace {

// Frames the pct100 rules examine at most in one go: a hostile frame number
// must not make the receive thread walk billions of frames.
constexpr uint32_t kWholeLostMax = 4;

}  // namespace

GSock::Basket* GSock::basketOf(uint32_t fno)
{
    if (fno == 0)
        return nullptr;
    for (Basket& b : baskets_) {
        if (b.fno == fno)
            return &b;
    }
    return nullptr;
}

void GSock::raiseLast(uint32_t to)
{
    if (to <= lastfno_)
        return;
    // Frames in between that never reached a basket are given up here; the
    // ones in baskets are counted when their basket is dropped.
    uint64_t gap = uint64_t(to) - lastfno_ - 1;
    for (const Basket& b : baskets_) {
        if (b.fno > lastfno_ && b.fno < to)
            --gap;
    }
    dropbasket_.fetch_add(gap);
    lastfno_ = to;
}

uint32_t GSock::freeBaskets() const
{
    return uint32_t(std::count_if(baskets_.begin(), baskets_.end(), [](const Basket& b) { return b.fno == 0; }));
}

void GSock::onDatagram(unsigned t, int32_t slot, uint32_t length, bool landed)
{
    const uint8_t* area = slots_[size_t(slot)].area;
    const uint32_t lead = uint32_t(cam_.hsize) - 16;
    DataHeader h;
    if (length > uint32_t(cam_.hsize) && decodeDataHeader({area + lead, length - lead}, h) && h.tot <= maxnum_ &&
        h.pno < h.tot) {
        if (!admit(area[lead + 2], h.fno, false, "data")) {
            discard_.fetch_add(1);
            giveSlot(slot);
            return;
        }
        slots_[size_t(slot)].length = length;
        landing_[t].fno = h.fno;
        landing_[t].next = nextOnSocket(h.pno);
        data(slot, landed);
        return;
    }
    // Status datagrams: only the first receive thread reads them.
    if (t != 0 || !statusPacket(slot, length)) {
        discard_.fetch_add(1);
        giveSlot(slot);
    }
}

bool GSock::admit(uint8_t sid, uint32_t fno, bool report, const char* kind)
{
    static constexpr char kTag[] = "admit";
    FrameWindow::Verdict v = FrameWindow::Verdict::Refuse;
    if (sid == cam_.sid)
        v = window_.check(fno, report, tick01ms());
    if (v == FrameWindow::Verdict::Refuse) {
        const uint64_t n = refused_.fetch_add(1) + 1;
        // Logged once per run: a flood must not flood the log too.
        if (!refusing_)
            PHARNOX_LOG_ERROR("%s: refused %s, sid = %u (own %u), fno = %u, newest = %u, refused = %llu", kTag,
                              kind, unsigned(sid), unsigned(cam_.sid), fno, window_.newest(),
                              (unsigned long long)n);
        else
            PHARNOX_LOG_VERBOSE("%s: refused %s, sid = %u, fno = %u", kTag, kind, unsigned(sid), fno);
        refusing_ = true;
        return false;
    }
    refusing_ = false;
    if (v == FrameWindow::Verdict::Restart)
        restartCount(fno);
    return true;
}

void GSock::restartCount(uint32_t fno)
{
    PHARNOX_TRACE("%s: fno = %u, lastfno = %u, ackfno = %u, recvfno = %u", "restart_count", fno, lastfno_, ackfno_,
                  recvfno_);
    dropAll();
    lastfno_ = 0;
    ackfno_ = 0;
    recvfno_ = 0;
    ackSent_ = false;
}

void GSock::data(int32_t slot, bool landed)
{
    const uint8_t* hdr = slots_[size_t(slot)].area + (cam_.hsize - 16);
    const uint32_t fno = boost::endian::load_little_u32(hdr + 4);
    const uint32_t pno = boost::endian::load_little_u32(hdr + 8);
    const uint32_t tot = boost::endian::load_little_u32(hdr + 12);
    if (paused_.load() != 0) {
        discard_.fetch_add(1);
        giveSlot(slot);
        return;
    }
    if (fno <= lastfno_) {
        beind_.fetch_add(1);
        giveSlot(slot);
        return;
    }
    if (Basket* b = basketOf(fno)) {
        // A packet count that contradicts the frame's first packet would
        // index past what the frame was sized by.
        if (tot != b->tot) {
            discard_.fetch_add(1);
            giveSlot(slot);
            return;
        }
        if (b->table[pno] >= 0) {
            duplicated_.fetch_add(1);
            giveSlot(slot);
            return;
        }
        store(*b, pno, slot, landed);
        return;
    }
    auto freeBasket = [this]() -> Basket* {
        for (Basket& b : baskets_) {
            if (b.fno == 0)
                return &b;
        }
        return nullptr;
    };
    Basket* b = freeBasket();
    if (b == nullptr && fno > kBasketCount) {
        PHARNOX_LOG_VERBOSE("%s: first packet, fno = %u, pno = %u, basket overflow", "datapkt", fno, pno);
        dropUpTo(fno - kBasketCount, "drop_less");
        b = freeBasket();
    }
    if (b == nullptr) {
        PHARNOX_LOG_VERBOSE("%s: basket overflow, fno = %u, pno = %u", "datapkt", fno, pno);
        discard_.fetch_add(1);
        giveSlot(slot);
        return;
    }
    FrontBuffer* fb = host_.callbacks.get_front ? host_.callbacks.get_front(nullptr) : nullptr;
    if (fb == nullptr) {
        const uint64_t n = overflow_.fetch_add(1) + 1;
        PHARNOX_LOG_VERBOSE("%s: first packet, fno = %u, pno = %u, front buffer overflow, %llu", "datapkt", fno, pno,
                            (unsigned long long)n);
        giveSlot(slot);
        return;
    }
    b->fno = fno;
    b->tot = tot;
    b->num = 0;
    b->backwardlost = b->forwardlost = 0;
    b->placed = 0;
    b->progress = tick01ms();
    b->fb = fb;
    std::fill(b->table.begin(), b->table.begin() + tot, -1);
    std::fill(b->spot.begin(), b->spot.begin() + tot, kSpotFree);
    PHARNOX_LOG_VERBOSE("%s: first packet, fno = %u, pno = %u, tot = %u", "datapkt", fno, pno, tot);
    // A new frame: no receive call expected it, so nothing landed in it.
    store(*b, pno, slot, false);
    pct100Lost(fno - 1, tot);
}

void GSock::store(Basket& b, uint32_t pno, int32_t slot, bool landed)
{
    if (dllCfg().GvspCheckPacket && pno != 0 && b.table[0] >= 0 && start_.format < kPixelFormatCount &&
        FormatIsRaw[start_.format] && FormatBitDepth[start_.format] == 8 && pno + 1 < b.fno) {
        const Slot& s = slots_[size_t(slot)];
        const Slot& s0 = slots_[size_t(b.table[0])];
        const uint32_t n = std::min(s.length, s0.length) - uint32_t(cam_.hsize);
        const int ret = std::memcmp(s.area + cam_.hsize, s0.area + cam_.hsize, n);
        if (ret != 0)
            PHARNOX_LOG_ERROR("%s: ret = %d, type = %02hhx, fno = %u, pno = %u", "check_packet", ret,
                              s.area[cam_.hsize - 13], b.fno, pno);
    }
    b.table[pno] = slot;
    ++b.num;
    if (landed) {
        b.spot[pno] = kSpotPlaced;
        ++b.placed;
        landed_.fetch_add(1, std::memory_order_relaxed);
    } else {
        place(b, pno, slots_[size_t(slot)]);
    }
    if (b.num < b.tot) {
        if (threads_ == 4)
            backwardLost4(b, pno);
        else
            backwardLost(b, pno);
        if (b.num % stride_ == 0)
            b.progress = tick01ms();
        return;
    }
    if (complete(b)) {
        deliver(b);
        scan();
    }
}

void GSock::place(Basket& b, uint32_t pno, const Slot& s)
{
    // Every packet but the last carries dsize bytes; where one does not,
    // the frame is the packets' concatenation and is copied at delivery.
    // A place a receive call is writing into is left to it; the payload
    // stays in its slot and goes to its place at delivery.
    const uint32_t n = s.length - uint32_t(cam_.hsize);
    if ((n != cam_.dsize && pno + 1 != b.tot) || b.spot[pno] != kSpotFree)
        return;
    const uint64_t at = uint64_t(pno) * cam_.dsize;
    const uint32_t room = b.fb->size - uint32_t(b.fb->data - b.fb->buffer);
    if (at + n > room)
        return;
    std::memcpy(b.fb->data + at, s.area + cam_.hsize, n);
    b.spot[pno] = kSpotPlaced;
    ++b.placed;
}

void GSock::assemble(Basket& b)
{
    // Where every packet but the last carries dsize bytes, each payload not
    // yet placed goes to packet number x dsize. Otherwise the frame is the
    // packets' concatenation, built front to back: a payload only ever moves
    // to an earlier place, so none is overwritten before it moved.
    const uint32_t h = uint32_t(cam_.hsize);
    bool aligned = true;
    for (uint32_t p = 0; p + 1 < b.tot && aligned; ++p)
        aligned = slots_[size_t(b.table[p])].length - h == cam_.dsize;
    uint8_t* const base = b.fb->data;
    uint64_t out = 0;
    for (uint32_t p = 0; p < b.tot; ++p) {
        const Slot& s = slots_[size_t(b.table[p])];
        const uint32_t n = s.length - h;
        const uint64_t own = uint64_t(p) * cam_.dsize;
        const uint64_t at = aligned ? own : out;
        if (b.spot[p] != kSpotPlaced)
            std::memcpy(base + at, s.area + h, n);
        else if (at != own)
            std::memmove(base + at, base + own, n);
        out += n;
    }
}

uint32_t GSock::nextOnSocket(uint32_t pno) const
{
    // Four sockets: block b of 64 packets comes on socket b mod 4.
    if (threads_ == 4 && (pno + 1) % 64 == 0)
        return pno + 1 + 192;
    return pno + 1;
}

bool GSock::landingOn(const Basket& b) const
{
    for (unsigned t = 0; t < threads_; ++t) {
        if (b.fb != nullptr && landing_[t].fb == b.fb)
            return true;
    }
    return false;
}

unsigned GSock::planLanding(unsigned t, unsigned k)
{
    // Payloads go straight to their place in the frame record when the
    // camera keeps its order: the next packets this socket should bring,
    // while their places are free. The last packet may be short and carries
    // the trailer: it takes the slot path.
    Landing& l = landing_[t];
    l.count = 0;
    if (paused_.load() != 0 || dllCfg().GvspCheckPacket)
        return 0;
    Basket* b = basketOf(l.fno);
    uint32_t p = l.next;
    if (b == nullptr || p + 1 >= b->tot) {
        // This socket's share of the frame is in: the next frame, once
        // its first packet arrived here or on another socket.
        b = basketOf(l.fno + 1);
        p = threads_ == 4 ? 64 * t : 0;
    }
    if (b == nullptr || b->fb == nullptr)
        return 0;
    const uint64_t room = b->fb->size - uint32_t(b->fb->data - b->fb->buffer);
    for (; l.count < k; p = nextOnSocket(p)) {
        if (p + 1 >= b->tot || b->table[p] >= 0 || b->spot[p] != kSpotFree || uint64_t(p + 1) * cam_.dsize > room)
            break;
        b->spot[p] = kSpotLanding;
        l.pno[l.count++] = p;
    }
    if (l.count != 0) {
        l.basket = b;
        l.fb = b->fb;
    }
    return l.count;
}

bool GSock::landed(unsigned t, unsigned i, int32_t slot, uint32_t length)
{
    const Landing& l = landing_[t];
    if (i >= l.count)
        return false;
    const uint32_t h = uint32_t(cam_.hsize);
    const uint32_t p = l.pno[i];
    uint8_t* const area = slots_[size_t(slot)].area;
    const uint8_t* const hdr = area + (h - 16);
    uint8_t* const place = l.fb->data + uint64_t(p) * cam_.dsize;
    const Basket& b = *l.basket;
    if (length == h + cam_.dsize && b.fb == l.fb && b.spot[p] == kSpotLanding && hdr[0] == 'Q' && hdr[1] == 'J' &&
        hdr[2] == cam_.sid && boost::endian::load_little_u32(hdr + 4) == b.fno &&
        boost::endian::load_little_u32(hdr + 8) == p)
        return true;
    // Another datagram than expected: it continues behind its header, as
    // one received whole; the place stays free.
    if (length > h)
        std::memcpy(area + h, place, length - h);
    return false;
}

void GSock::endLanding(unsigned t)
{
    Landing& l = landing_[t];
    if (l.fb == nullptr)
        return;
    if (l.basket->fb == l.fb) {
        for (uint32_t i = 0; i < l.count; ++i) {
            if (l.basket->spot[l.pno[i]] == kSpotLanding)
                l.basket->spot[l.pno[i]] = kSpotFree;
        }
    }
    FrontBuffer* const back = l.released ? l.fb : nullptr;
    l.count = 0;
    l.basket = nullptr;
    l.fb = nullptr;
    l.released = false;
    if (back != nullptr && host_.frame)
        host_.frame(back, 0, 0);
    scan();
}

void GSock::lostStats(Basket& b, uint32_t count, bool backward)
{
    if (!lostStats_.load())
        return;
    if (backward) {
        backwardlost_.fetch_add(count);
        b.backwardlost += count;
    } else {
        forwardlost_.fetch_add(count);
        b.forwardlost += count;
    }
}

void GSock::sendRuns(Basket& b, std::vector<LostRun>& runs, bool force)
{
    if (runs.empty() || (!force && runs.size() < kLostRuns))
        return;
    if (cam_.rangeLost) {
        const auto d = encodeLostRange(cam_.sid, b.fno, runs);
        sendOn(send_.get(), d.data(), d.size());
    } else {
        for (const LostRun& r : runs) {
            const auto d = encodeLost(cam_.sid, b.fno, r.first, r.last);
            sendOn(send_.get(), d.data(), d.size());
        }
    }
    runs.clear();
}

void GSock::backwardLost(Basket& b, uint32_t p)
{
    if (p < 2 || p > b.tot || b.table[p - 1] >= 0)
        return;
    uint32_t q = p - 1;
    while (q > 0 && b.table[q - 1] < 0)
        --q;
    std::vector<LostRun> runs{{q, p - 1}};
    sendRuns(b, runs, true);
    lostStats(b, p - q, true);
}

void GSock::backwardLost4(Basket& b, uint32_t p)
{
    // Block b of 64 packets goes out on socket b mod 4: the packet sent
    // before p on the same socket.
    if (p < 2 || p > b.tot)
        return;
    uint32_t q;
    if (p % 64 != 0)
        q = p - 1;
    else if (p >= 256)
        q = p - 193;
    else
        return;
    if (b.table[q] >= 0)
        return;
    std::vector<LostRun> runs;
    uint32_t count = 0;
    for (;;) {
        const uint32_t end = q;
        const uint32_t blockStart = q / 64 * 64;
        while (q > blockStart && b.table[q - 1] < 0)
            --q;
        runs.push_back({q, end});
        count += end - q + 1;
        sendRuns(b, runs, false);
        if (q % 64 == 0 && q >= 256 && b.table[q - 193] < 0) {
            q -= 193;
            continue;
        }
        break;
    }
    sendRuns(b, runs, true);
    lostStats(b, count, true);
}

uint32_t GSock::forwardLost(Basket& b)
{
    std::vector<LostRun> runs;
    uint32_t count = 0, sent = 0;
    for (uint32_t p = 0; p < b.tot;) {
        if (b.table[p] >= 0) {
            ++p;
            continue;
        }
        uint32_t e = p;
        while (e + 1 < b.tot && b.table[e + 1] < 0)
            ++e;
        runs.push_back({p, e});
        count += e - p + 1;
        ++sent;
        sendRuns(b, runs, false);
        p = e + 1;
    }
    sendRuns(b, runs, true);
    if (count != 0) {
        lostStats(b, count, false);
        PHARNOX_LOG_VERBOSE("%s: fno = %u, cnt = %u, lost = %u, send = %u", "forward_lost", b.fno, b.tot - b.num,
                            count, sent);
    }
    return count;
}

bool GSock::complete(const Basket& b)
{
    // A frame a receive call still writes into waits for the call's end.
    if (b.num < b.tot || landingOn(b))
        return false;
    PHARNOX_LOG_VERBOSE("%s: full, fno = %u, num = %u, tot = %u, backwardlost = %u, forwardlost = %u", "check_frame",
                        b.fno, b.num, b.tot, b.backwardlost, b.forwardlost);
    const uint32_t wp = waitPercent_.load();
    for (const Basket& o : baskets_) {
        if (o.fno != 0 && o.fno < b.fno && uint64_t(o.num) + uint64_t(o.tot) * wp / 100 >= o.tot) {
            PHARNOX_LOG_VERBOSE("%s: wait frame, fno = %u", "check_frame", o.fno);
            return false;
        }
    }
    if (wp >= 100 && ackSent_ && lastfno_ != 0 && b.fno > lastfno_ + 1) {
        bool missing = false;
        const uint32_t from = std::max(lastfno_ + 1, b.fno - std::min(b.fno, kWholeLostMax));
        for (uint32_t n = from; n < b.fno; ++n) {
            bool held = false;
            for (const Basket& o : baskets_)
                held = held || o.fno == n;
            if (held)
                continue;
            missing = true;
            const auto d = encodeLost(cam_.sid, n, 0, 0);
            sendOn(send_.get(), d.data(), d.size());
            PHARNOX_LOG_VERBOSE("%s: pct100 lost, fno = %u", "check_frame", n);
        }
        if (missing)
            return false;
    }
    return true;
}

void GSock::deliver(Basket& b)
{
    const uint32_t F = b.fno;
    FrontBuffer* fb = b.fb;
    raiseLast(F);
    uint64_t sum = 0;
    for (uint32_t p = 0; p < b.tot; ++p)
        sum += slots_[size_t(b.table[p])].length - uint32_t(cam_.hsize);
    const uint32_t room = fb->size - uint32_t(fb->data - fb->buffer);
    uint32_t trailer = 0;
    uint32_t length = 0;
    if (sum <= room)
        length = fix_extrabytes(host_.imageBytes ? host_.imageBytes(fb) : 0, uint32_t(sum), &trailer);
    if (length == 0) {
        // Refused by the length rule: lost, and counted so.
        PHARNOX_LOG_ERROR("%s: bad length, frame = %u, extrabytes = %d, recv = %llu", "fix_extrabytes", F,
                          int(cam_.extrabytes), (unsigned long long)sum);
        dropbasket_.fetch_add(1);
    } else {
        if (b.placed != b.tot)
            assemble(b);
        fb->trailer = trailer;
        totalframe_.fetch_add(1);
    }
    fb->fno = F;
    PHARNOX_LOG_VERBOSE("%s: fno = %u, num = %u, total = %u, lastfno = %u, ackfno = %u, recvfno = %u", "scan_frame",
                        F, b.num, totalframe_.load(), lastfno_, ackfno_, recvfno_);
    for (uint32_t p = 0; p < b.tot; ++p)
        giveSlot(b.table[p]);
    b.fno = 0;
    b.fb = nullptr;
    if (host_.frame)
        host_.frame(fb, length, 0);
    for (Basket& o : baskets_) {
        if (o.fno != 0 && o.fno < F)
            drop(o);
    }
    updateAck();
    catchup();
}

void GSock::scan()
{
    for (;;) {
        Basket* best = nullptr;
        for (Basket& b : baskets_) {
            if (b.fno != 0 && (best == nullptr || b.fno < best->fno) && complete(b))
                best = &b;
        }
        if (best == nullptr)
            return;
        deliver(*best);
    }
}

void GSock::drop(Basket& b)
{
    if (b.fno == 0)
        return;
    raiseLast(b.fno);
    const uint64_t n = dropbasket_.fetch_add(1) + 1;
    PHARNOX_LOG_VERBOSE("%s: fno = %u, num = %u, tot = %u, backwardlost = %u, forwardlost = %u, lastfno = %u, "
                        "ackfno = %u, recvfno = %u, dropbasket = %u",
                        "drop_basket", b.fno, b.num, b.tot, b.backwardlost, b.forwardlost, lastfno_, ackfno_,
                        recvfno_, unsigned(n));
    for (uint32_t p = 0; p < b.tot; ++p) {
        if (b.table[p] >= 0)
            giveSlot(b.table[p]);
        b.table[p] = -1;
    }
    // The record names the frame it was taken for, as a delivered one does:
    // it must not carry an earlier frame's number back.
    FrontBuffer* fb = b.fb;
    if (fb != nullptr)
        fb->fno = b.fno;
    b.fno = 0;
    b.fb = nullptr;
    // A receive call still writing into the record hands it back when it
    // ends.
    for (unsigned t = 0; t < threads_ && fb != nullptr; ++t) {
        if (landing_[t].fb == fb) {
            landing_[t].released = true;
            fb = nullptr;
        }
    }
    if (fb != nullptr && host_.frame)
        host_.frame(fb, 0, 0);
}

void GSock::dropAll()
{
    for (Basket& b : baskets_)
        drop(b);
}

void GSock::dropUpTo(uint32_t fno, const char* tag)
{
    for (Basket& b : baskets_) {
        if (b.fno != 0 && b.fno <= fno) {
            PHARNOX_LOG_VERBOSE("%s: %u, fno = %u", tag, fno, b.fno);
            drop(b);
        }
    }
}

void GSock::catchup()
{
    if (!dllCfg().GvspCatchup || waitPercent_.load() >= 100)
        return;
    // Up to the frame before the next one that has a basket, at most to the
    // newest frame received: one pass over the baskets, so a hostile frame
    // number cannot hold the receive thread in a frame-by-frame walk.
    const uint32_t old = lastfno_;
    uint32_t next = recvfno_;
    for (const Basket& b : baskets_) {
        if (b.fno > lastfno_ && b.fno - 1 < next)
            next = b.fno - 1;
    }
    if (next <= old)
        return;
    lastfno_ = next;
    // Frames given up without a basket count with the dropped ones.
    dropbasket_.fetch_add(lastfno_ - old);
    PHARNOX_LOG_VERBOSE("%s: lastfno = %u, old = %u, recvfno = %u", "catchup_lastfno", lastfno_, old, recvfno_);
    updateAck();
}

void GSock::sendAck()
{
    if (flushPending_.load() != 0) {
        PHARNOX_LOG_VERBOSE("%s: ignore, ackfno = %u", "send_ack", ackfno_);
        return;
    }
    const auto d = encodeAck(cam_.sid, ackfno_);
    sendOn(send_.get(), d.data(), d.size());
}

void GSock::updateAck()
{
    if (ackfno_ >= lastfno_)
        return;
    const int freefb = host_.callbacks.BackCount ? host_.callbacks.BackCount() : 0;
    if (freefb < 1)
        return;
    const uint32_t freebasket = freeBaskets();
    // Signed: with few free records the value may lie below zero, which
    // must never read as unlimited credit.
    const int64_t value = uint32_t(freefb) >= freebasket ? int64_t(lastfno_)
                                                         : int64_t(lastfno_) - int64_t(kBasketCount) + freefb;
    if (value <= int64_t(ackfno_))
        return;
    ackfno_ = uint32_t(value);
    PHARNOX_LOG_VERBOSE("%s: lastfno = %u, ackfno = %u, recvfno = %u, freefb = %u, freebasket = %u", "update_ackfno",
                        lastfno_, ackfno_, recvfno_, unsigned(freefb), freebasket);
    ackSent_ = true;
    sendAck();
}

void GSock::pct100Lost(uint32_t n, uint32_t tot)
{
    if (waitPercent_.load() < 100 || recvfno_ == 0 || lastfno_ == 0 || lastfno_ >= n)
        return;
    uint32_t k = n;
    uint32_t count = 0;
    while (k > lastfno_ && count < kWholeLostMax && basketOf(k) == nullptr) {
        --k;
        ++count;
    }
    for (uint32_t f = k + 1; f <= k + count; ++f) {
        const auto d = encodeLost(cam_.sid, f, 0, tot != 0 ? tot - 1 : 0);
        sendOn(send_.get(), d.data(), d.size());
    }
    if (count == 0)
        return;
    const uint64_t total = pct100lost_.fetch_add(count) + count;
    PHARNOX_LOG_VERBOSE("%s: fno = [%u, %u], lastfno = %u, ackfno = %u, recvfno = %u, tot = %u, pct100lost = %u",
                        "pct100_lost", k + 1, k + count, lastfno_, ackfno_, recvfno_, tot, unsigned(total));
}

void GSock::forceAck()
{
    uint32_t lowest = recvfno_;
    for (const Basket& b : baskets_) {
        if (b.fno != 0 && (lowest == 0 || b.fno < lowest))
            lowest = b.fno;
    }
    uint32_t value = lowest;
    if (basketOf(lowest) != nullptr) {
        if (lowest < 2)
            return;
        value = lowest - 1;
    }
    if (value <= lastfno_)
        return;
    lastfno_ = value;
    PHARNOX_LOG_VERBOSE("%s: fno = %u, lastfno = %u", "force_ackfno", lowest, lastfno_);
    updateAck();
}

bool GSock::statusPacket(int32_t slot, uint32_t length)
{
    if (length < 8)
        return false;
    const uint8_t* d = slots_[size_t(slot)].area;
    if (d[0] != 'Q' || d[1] != 'J' || (d[3] != kPktFrameAck && d[3] != kPktDropped))
        return false;
    const uint32_t r = boost::endian::load_little_u32(d + 4);
    if (!admit(d[2], r, true, d[3] == kPktFrameAck ? "ack" : "drop")) {
        // Counted as refused; the slot goes back with the discarded ones.
        return false;
    }
    const bool paused = paused_.load() != 0;
    if (d[3] == kPktFrameAck) {
        if (r != recvfno_) {
            if (r < recvfno_)
                PHARNOX_LOG_VERBOSE("%s: decline, %u -> %u", "ackpkt", recvfno_, r);
            recvfno_ = r;
        }
        if (paused && lastfno_ < r) {
            lastfno_ = r;
            updateAck();
        } else if (ackfno_ == 0) {
            forceAck();
        }
        ack_.fetch_add(1);
        if (!paused) {
            if (Basket* b = basketOf(r); b != nullptr && b->num < b->tot) {
                if (threads_ == 4)
                    backwardLost4(*b, b->tot);
                else
                    backwardLost(*b, b->tot);
            }
            const uint64_t now = tick01ms();
            const uint32_t limit = dllCfg().GvspForwardLost;
            if (now - lastForward_ >= limit) {
                bool any = false;
                for (Basket& b : baskets_) {
                    if (b.fno != 0 && b.num < b.tot && b.fno <= recvfno_ && b.fno <= r && now - b.progress > limit)
                        any = forwardLost(b) != 0 || any;
                }
                if (any)
                    lastForward_ = now;
            }
            if (lastfno_ < r) {
                catchup();
                pct100Lost(r, 0);
            }
        }
    } else if (d[3] == kPktDropped) {
        drop_.fetch_add(1);
        PHARNOX_LOG_VERBOSE("%s: drop packet, fno = %u, lastfno = %u, ackfno = %u, recvfno = %u", "ackpkt", r, lastfno_,
                            ackfno_, recvfno_);
        const uint64_t before = dropbasket_.load();
        dropUpTo(r, "drop_less");
        if (dropbasket_.load() != before) {
            scan();
            updateAck();
        }
        if (lastfno_ < r) {
            // The frames the camera gave up that never reached a basket.
            raiseLast(r);
            dropbasket_.fetch_add(1);
            updateAck();
        }
    } else {
        return false;
    }
    giveSlot(slot);
    sendAck();
    return true;
}

}  // namespace pharnox::net
