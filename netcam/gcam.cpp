// A discovered network camera: construction with its control sockets,
// enumeration record, liveness, and its control channel on the manager
// thread (dequeue and transmission, datagrams read, keep-alive, checks).
#include "netcam/gcam.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "netcam/gmngr.h"
#include "netcam/net_config.h"
#include "netcam/sock.h"
#include "netcam/wire/gctl.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/win_error.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"

namespace pharnox::net {

namespace {

// Carries one command at a time to the camera and matches what comes back to it. next takes a
// command from the queue and req either carries it out locally or sends it; onreadAll feeds
// datagrams to onread, which completes current_ and calls next again; check resends or gives up
// when no answer comes. Application threads share the queue, name, record and cached values with
// this path under mutex_, while descriptors, session ids and time stamps are atomics that the
// manager thread reads without a lock.
void setField(char (&field)[64], const std::string& text)
{
    // At most 63 bytes are copied so that the terminator fits: a 70-byte text loses its last 7
    // bytes.
    const size_t n = std::min(text.size(), sizeof field - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

uint32_t clockSeed()
{
    return uint32_t(std::chrono::steady_clock::now().time_since_epoch().count());
}

}  // namespace

// The base class is built before the members, so GQueue receives a reference to a mutex_ that does
// not exist yet: its constructor may keep the reference but must not lock it.
GCam::GCam(GMngr& mngr, std::shared_ptr<GAdapter> adapter, int hsize, uint32_t dsize, GDesc desc,
           const ModelV2* model, StandaloneModel own)
    : GQueue(mutex_), mngr_(mngr), adapter_(std::move(adapter)), hsize_(hsize), dsize_(dsize), model_(model),
      own_(std::move(own)), desc_(std::move(desc)), lastHeard_(plat::steadyMs32()), random_(clockSeed())
{
    setLost(dllCfg().GvcpLost.load());
    PHARNOX_TRACE("%s: sid = %s, model = %s, ip = %s, hsize = %d, dsize = %d", "GCam", desc_.head.sid.c_str(),
                  desc_.body.model.c_str(), desc_.ip.c_str(), hsize_, int(dsize_));
    setField(record_.displayname, displayName());
    setField(record_.id, "~" + desc_.head.sid);
    record_.model = model;
}

bool GCam::openSockets()
{
    std::lock_guard lock(socketMutex_);
    if (socketsMade_)
        return !unreachable_.load();
    // Set before anything can fail, so sockets are attempted once. Later calls only repeat the
    // recorded reachability.
    socketsMade_ = true;
    uint32_t addr = 0;
    // An address that does not parse leaves both descriptors at -1 and still counts as reachable;
    // sends are then skipped.
    if (!plat::parseDotted(desc_.ip, &addr))
        return true;
    const plat::Ipv4Endpoint local = adapter_->address;
    primary_.reset(socknew(local, false));
    if (primary_.isValid()) {
        const uint32_t err = sockconnect(primary_.get(), {addr, desc_.body.ctlport});
        if (err == plat::kErrorNetUnreachable) {
            unreachable_.store(true);
            PHARNOX_LOG_ERROR("%s: unreach", "GCam");
        }
    }
    secondary_.reset(socknew(local, true));
    if (secondary_.isValid())
        sockconnect(secondary_.get(), {adapter_->broadcast.addr, desc_.body.ctlport});
    // The secondary descriptor is published first, so a thread that sees the primary one also sees
    // the secondary and req picks the right route.
    secondaryFd_.store(secondary_.get());
    primaryFd_.store(primary_.get());
    return !unreachable_.load();
}

void GCam::adoptModel(const ModelV2* model)
{
    std::lock_guard lock(mutex_);
    if (model_.load() == model)
        return;
    // model_ and the record are redirected before own_ is released, so neither points at a model
    // record this camera no longer keeps alive.
    model_.store(model);
    record_.model = model;
    // The record stays with the registry for enumerations made before.
    own_.reset();
}

GCam::~GCam()
{
    PHARNOX_TRACE("%s: sid = %s", "~GCam", desc_.head.sid.c_str());
}

std::string GCam::displayName() const
{
    // The user's name wins, then the oem text, then the model name.
    if (!desc_.head.name.empty())
        return desc_.head.name;
    return desc_.body.oem.empty() ? desc_.body.model : desc_.body.oem;
}

std::string GCam::name() const
{
    std::lock_guard lock(mutex_);
    return desc_.head.name;
}

PharnoxDeviceV2 GCam::record() const
{
    std::lock_guard lock(mutex_);
    return record_;
}

bool GCam::rename(const std::string& name)
{
    std::lock_guard lock(mutex_);
    if (desc_.head.name == name)
        return false;
    desc_.head.name = name;
    setField(record_.displayname, displayName());
    return true;
}

void GCam::setLost(uint16_t lost)
{
    lost_.store(lost);
    // Scaled so that onreadAll can compare in integers: lost = 500 gives 32767500, and draws 0 to
    // 3276 times 10000 lie below it, which is 3277 of 65536 values, or 5 percent. Even lost =
    // 65535 gives 4294836225, which still fits in 32 bits.
    lostThreshold_.store(uint32_t(lost) * 65535u);
}

void GCam::notify(uint32_t code, uint32_t length, const void* payload)
{
    if (sessionId_.load() == 0)
        return;
    // Counts this delivery in uses_, which close drains before it clears the callables. When the
    // scope cannot be entered, the event is dropped.
    UseCountScope use(uses_);
    if (!use.entered())
        return;
    CamEventSink event;
    EngineCallbacks callbacks;
    {
        // The callables are copied so that they run with callbackMutex_ released.
        std::lock_guard lock(callbackMutex_);
        event = event_;
        callbacks.HandOver = callbacks_.HandOver;
    }
    // On the manager's or a receive thread the application's callback may
    // stop capture, but not close the camera: that close would wait for
    // this very delivery.
    if (event)
        callbacks.handOver([&] { event(code, length, payload); });
}

void GCam::onnotify(std::span<const uint8_t> datagram)
{
    if (datagram.size() < kNotifyMin)
        return;
    // Little-endian: bytes 0x34 0x12 0x00 0x00 give 0x1234. Each byte is widened to unsigned
    // first, so shifting the top one by 24 cannot overflow a signed int.
    const uint32_t para = uint32_t(datagram[8]) | uint32_t(datagram[9]) << 8 | uint32_t(datagram[10]) << 16 |
                          uint32_t(datagram[11]) << 24;
    if (!isNotifyPara(para))
        return;
    const int32_t value = int32_t(uint32_t(datagram[12]) | uint32_t(datagram[13]) << 8 |
                                  uint32_t(datagram[14]) << 16 | uint32_t(datagram[15]) << 24);
    std::lock_guard lock(mutex_);
    // A newer report replaces the older one. getpara answers from this map without asking the
    // camera.
    values_[para] = value;
}

// ---- manager thread ----

void GCam::sendPrimary(std::span<const uint8_t> d)
{
    if (const int fd = primaryFd_.load(); fd >= 0)
        socksend(fd, d.data(), d.size());
}

void GCam::keepalive(uint32_t now)
{
    const uint8_t sid = keepAliveSid_.load();
    // keepAliveSid_ is set only after the camera accepted the open, so none is sent while that
    // request is pending. The unsigned difference survives the clock's wrap: now = 100 and last =
    // 0xFFFFFF00 give 356, not yet due.
    if (sessionId_.load() == 0 || sid == 0 || now - lastKeepAlive_.load() <= kKeepAliveMs)
        return;
    lastKeepAlive_.store(now);
    const auto k = keepAlive(sid);
    sendPrimary(k);
    if (const int fd = secondaryFd_.load(); fd >= 0)
        socksend(fd, k.data(), k.size());
}

void GCam::next(uint32_t now)
{
    keepalive(now);
    if (dequeue(true, now) != nullptr)
        req();
}

void GCam::req()
{
    // Needs a command in flight: next calls this after a successful dequeue, check when the
    // current one is due again.
    GCmd& cmd = *current_;
    if (cmd.para >= kParaLocal) {
        const uint16_t v = uint16_t(cmd.vals[0]);
        switch (cmd.para) {
        case kParaFlush:
            flush();
            break;
        case kParaSetTimeout:
            timeout_.store(v);
            PHARNOX_TRACE("%s: gvcptimeout = %hu", "req", v);
            break;
        case kParaSetRetry:
            // Queues made from now on take it; this one keeps its own.
            dllCfg().GvcpRetry.store(v);
            PHARNOX_TRACE("%s: gvcpretry = %hu", "req", v);
            break;
        case kParaSetLost:
            setLost(v);
            PHARNOX_TRACE("%s: gvcplost = %hu", "req", v);
            break;
        default:
            break;
        }
        // No datagram goes out for a local parameter, so no reply could complete it; it is retired
        // here, unknown codes included.
        retire(S_OK);
        return;
    }
    PHARNOX_LOG_VERBOSE("%s: seq = 0x%08x, para = 0x%08x, retry = %hu", "req", cmd.seq, cmd.para, cmd.tries);
    if (cmd.para == kParaOpen)
        PHARNOX_TRACE("%s: open, sid = %s", "req", desc_.head.sid.c_str());
    else if (cmd.para == kParaClose)
        PHARNOX_TRACE("%s: close, sid = %s", "req", desc_.head.sid.c_str());
    GCtlFields f;
    f.type = cmd.type;
    f.sid = cmd.sid;
    f.seq = cmd.seq;
    f.para = cmd.para;
    std::copy(std::begin(cmd.vals), std::end(cmd.vals), f.vals);
    f.payload = cmd.payload;
    const std::vector<uint8_t> d = encodeCtl(f);
    // Session commands go by broadcast when the camera has that socket: the
    // camera answers them at the address it learnt from the open request.
    const bool primary = cmd.para == kParaMacWrite || cmd.para == kParaIpConfig || cmd.para == kParaOpen ||
                         secondaryFd_.load() < 0;
    // If the chosen descriptor is -1, or a send fails, the command stays current and the timeout
    // rule in check decides about another attempt.
    const int fd = primary ? primaryFd_.load() : secondaryFd_.load();
    for (uint16_t i = 0; i < cmd.sendcount; ++i) {
        if (i != 0)
            plat::yieldThread();
        if (fd >= 0 && socksend(fd, d.data(), d.size()) < 0)
            PHARNOX_LOG_ERROR("%s: send failed", "req");
    }
}

void GCam::onread(std::span<const uint8_t> d, uint32_t now)
{
    // Comes before decoding, so even a datagram with an unreadable header counts as a sign of
    // life.
    heard(now);
    GHdr h;
    if (!decodeHdr(d, h))
        return;
    if (h.type == kPktOpen || h.type == kPktClose) {
        PHARNOX_TRACE("%s: %s res, sid = %s", "onread", h.type == kPktOpen ? "open" : "close",
                      desc_.head.sid.c_str());
        // The answer's own type is not compared: either an open or a close packet completes a
        // pending close.
        if (current_ != nullptr && current_->para == kParaClose) {
            retire(S_OK);
        } else if (current_ != nullptr && current_->para == kParaOpen) {
            const uint8_t result = openResult(d);
            if (current_->result != nullptr && result != 0) {
                // Answered, but the request stays in flight until retried
                // out, as the camera expects.
                {
                    // The byte is stored before gres_res completes the result, because get reads
                    // the payload once its wait ends. S_OK here means only that the camera
                    // answered; open judges the byte.
                    std::lock_guard lock(current_->result->mutex);
                    current_->payload.assign(1, result);
                }
                gres_res(*current_->result, S_OK);
            } else {
                retire(S_OK);
            }
        }
        next(now);
        return;
    }
    if (d.size() < 12)
        return;
    if (h.type == kPktEvent) {
        // Acknowledged before the sequence check, so a repeat is acknowledged again although
        // notify is called only for a newer sequence number.
        sendPrimary(eventAck(d));
        GEvent e;
        decodeEvent(d, e);
        const uint32_t last = lastEventSeq_.load();
        if (seqAfter(e.seq, last)) {
            PHARNOX_TRACE("%s: evt, sid = %s, seq = 0x%08x, evt = 0x%x", "onread", desc_.head.sid.c_str(), e.seq,
                          e.code);
            lastEventSeq_.store(e.seq);
            notify(e.code, uint32_t(e.payload.size()), e.payload.data());
        } else {
            PHARNOX_TRACE("%s: evt seq lag, sid = %s, seq = 0x%08x (<= 0x%08x), evt = 0x%x", "onread",
                          desc_.head.sid.c_str(), e.seq, last, e.code);
        }
        return;
    }
    if (h.type == kPktNotify) {
        if (d.size() >= kNotifyMin) {
            sendPrimary(eventAck(d));
            onnotify(d);
        }
        return;
    }
    GReply r;
    // A late reply to an earlier command has another sequence number and is ignored; it cannot
    // complete the current one.
    if (decodeReply(d, r) && current_ != nullptr && r.seq == current_->seq)
        res(d, now);
    next(now);
}

void GCam::onreadAll(uint32_t now)
{
    const int fd = primaryFd_.load();
    if (fd < 0)
        return;
    uint8_t buf[1500];
    for (;;) {
        const long n = plat::receiveFrom(fd, buf, sizeof buf, nullptr);
        if (n <= 3)
            return;
        const uint32_t threshold = lostThreshold_.load();
        if (threshold != 0 && draw_(random_) * 10000u < threshold)
            return;
        onread(std::span<const uint8_t>(buf, size_t(n)), now);
    }
}

bool GCam::check(uint32_t now)
{
    checkStream(now);
    // Silence of exactly 3000 ms is still tolerated, 3001 is not. An open session or a running
    // engine keeps the camera regardless of silence.
    if (sessionId_.load() == 0 && !streaming() && now - lastHeard_.load() > kDropAfterMs) {
        PHARNOX_LOG_ERROR("%s: disconnect, sid = %s", "timeout", desc_.head.sid.c_str());
        return false;
    }
    // Resend repeats the current command, while GaveUp moves on to the following one. next sends
    // any due keep-alive itself, so only the idle case calls it here.
    switch (timeoutRule(now, true)) {
    case Due::Resend:
        req();
        break;
    case Due::GaveUp:
        next(now);
        break;
    case Due::No:
        keepalive(now);
        break;
    }
    return true;
}

}  // namespace pharnox::net
