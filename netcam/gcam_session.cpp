// A network camera's operations for the camera object that holds it: the
// session (open, close), commands and queries through the queue, values,
// data transfers and information by name.
#include <algorithm>
#include <cstring>

#include "netcam/gcam.h"
#include "netcam/gdrv.h"
#include "netcam/gmngr.h"
#include "params/implcfg.h"
#include "netcam/wire/gctl.h"
#include "platform/clock.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"

namespace pharnox::net {

namespace {

// Copies a text with its terminator when the output holds both.
HRESULT copyText(const std::string& text, size_t length, void* out, bool countWritten)
{
    // The terminator counts: "eth0" needs 5 bytes, and 5 is also the return value when
    // countWritten is set.
    if (out == nullptr || length < text.size() + 1)
        return kHrMoreData;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return countWritten ? HRESULT(text.size() + 1) : S_OK;
}

HRESULT copyInt(int32_t v, size_t length, void* out)
{
    if (out == nullptr || length < sizeof v)
        return kHrMoreData;
    std::memcpy(out, &v, sizeof v);
    return S_OK;
}

}  // namespace

HRESULT GCam::put(const std::shared_ptr<GCmd>& cmd, bool wait, uint32_t extraMs)
{
    const uint16_t retries = retryLimit();
    cmd->type = kPktCommand;
    cmd->sid = sessionId_.load();
    cmd->replylen = 0;
    cmd->timeout = commandTimeout(extraMs);
    const uint16_t resend = dllCfg().GvcpResendTrigger;
    // Extra copies go out only for the trigger, and only once open has found cmdseq_ supported: a
    // setting of 3 then sends three datagrams, while 0 or 1 sends one. req sends the same encoded
    // bytes each time, so the copies share one sequence number.
    cmd->sendcount = resend >= 2 && cmdseq_.load() && cmd->para == kParaTrigger ? resend : 1;
    const uint32_t limit = waitLimit(retries, cmd->timeout);
    // Taken before the command is queued, so time spent waiting for mutex_ counts against the
    // limit.
    const uint32_t submitted = plat::steadyMs32();
    {
        std::lock_guard lock(mutex_);
        // The result must exist before submit, since the manager thread may take the command as
        // soon as the lock is free. Without wait there is no result object, and the caller learns
        // only that the command was queued.
        if (wait) {
            cmd->retryon.store(true);
            cmd->result = std::make_shared<GRes>();
        }
        submit(cmd, true);
    }
    PHARNOX_LOG_VERBOSE("%s: seq = 0x%08x, para = 0x%08x, val = [%d, %d], timeout = %hu, retry = %hu, "
                        "sendtime = %hu, waittime = %u",
                        "put", cmd->seq, cmd->para, cmd->vals[0], cmd->vals[1], cmd->timeout, retries,
                        cmd->sendcount, limit);
    // Called after mutex_ is released, so the woken thread does not run straight into a held lock.
    mngr_.wake();
    return wait ? GQueue::wait(*cmd, submitted, limit) : S_OK;
}

HRESULT GCam::get(uint32_t para, const int32_t vals[4], std::vector<uint8_t>& out, uint16_t expected,
                  uint32_t extraMs)
{
    auto cmd = std::make_shared<GCmd>();
    cmd->para = para;
    std::copy(vals, vals + 4, cmd->vals);
    cmd->type = kPktQuery;
    cmd->sid = sessionId_.load();
    // The expected reply length travels with the query; put sets it to 0 because a command returns
    // no data.
    cmd->replylen = expected;
    cmd->timeout = commandTimeout(extraMs);
    cmd->retryon.store(true);
    cmd->result = std::make_shared<GRes>();
    const uint16_t retries = retryLimit();
    const uint32_t limit = waitLimit(retries, cmd->timeout);
    const uint32_t submitted = plat::steadyMs32();
    {
        std::lock_guard lock(mutex_);
        submit(cmd, false);
        PHARNOX_LOG_VERBOSE("%s: seq = 0x%08x, para = 0x%08x, val = [%d, %d], timeout = %hu, retry = %hu, "
                            "resend = %hu, waittime = %u",
                            "get", cmd->seq, para, vals[0], vals[1], cmd->timeout, retries, cmd->sendcount, limit);
    }
    mngr_.wake();
    const HRESULT hr = GQueue::wait(*cmd, submitted, limit);
    // On failure out is left as the caller passed it.
    if (hr < 0)
        return hr;
    // The manager thread fills the payload under this same mutex.
    std::lock_guard lock(cmd->result->mutex);
    cutReply(para, vals[0], cmd->payload, out);
    return S_OK;
}

HRESULT GCam::open(Implcfg* cfg, EngineCallbacks callbacks, CamEventSink event, uint8_t* answer)
{
    if (answer != nullptr)
        *answer = 0;
    if (!openSockets())
        return kHrUnreachable;
    uint8_t sid;
    {
        // The test and the claim share one lock, so of two threads opening at once one gets the
        // session and the other kHrBusy.
        std::lock_guard lock(mutex_);
        if (sessionId_.load() != 0) {
            PHARNOX_TRACE("%s: busy, sid = %hhu, %s", "open", sessionId_.load(), desc_.head.sid.c_str());
            return kHrBusy;
        }
        sid = mngr_.sessionCounter().nextSessionId();
        // Stored before the request because get copies sessionId_ into it. Each failure path below
        // must therefore put 0 back, or the camera would stay busy for good.
        sessionId_.store(sid);
        PHARNOX_TRACE("%s: sid = %hhu, %s", "open", sid, desc_.head.sid.c_str());
    }
    const int32_t zero[4] = {};
    std::vector<uint8_t> reply;
    HRESULT hr = get(kParaOpen, zero, reply, 1, 0);
    if (hr < 0) {
        sessionId_.store(0);
        if (hr == kHrBusy)
            PHARNOX_LOG_ERROR("%s: busy, sid = %s", "open", desc_.head.sid.c_str());
        else
            PHARNOX_LOG_ERROR("%s: err, hr = 0x%08x, sid = %s", "open", unsigned(hr), desc_.head.sid.c_str());
        return hr;
    }
    // The request can succeed and still carry a refusal: only kOpenBusy is turned into a failure
    // here, other non-zero bytes reach the caller through answer.
    const uint8_t result = reply.empty() ? 0 : reply[0];
    if (result == kOpenBusy) {
        sessionId_.store(0);
        PHARNOX_LOG_ERROR("%s: busy, sid = %s", "open", desc_.head.sid.c_str());
        return kHrBusy;
    }
    PHARNOX_TRACE("%s: ok, sid = %hhu, %s", "open", sid, desc_.head.sid.c_str());
    {
        std::lock_guard lock(callbackMutex_);
        cfg_ = cfg;
        callbacks_ = std::move(callbacks);
        event_ = std::move(event);
        // The lock yields null when no shared_ptr owns the manager, so keep_ may be empty.
        keep_ = mngr_.weak_from_this().lock();
    }
    // An earlier close drained uses_; it is made usable again only after the new callables are in
    // place.
    uses_.Reset();
    // A reopened or restarted camera counts its events from 1 again.
    lastEventSeq_.store(0);
    // The time is stored before keepAliveSid_ enables the keep-alive, so the first one is measured
    // from this open and not from an old session.
    lastKeepAlive_.store(plat::steadyMs32());
    keepAliveSid_.store(sid);
    if (answer != nullptr)
        *answer = result;

    // Asked until settled: a timeout counts as not supported and an answer decides by its first
    // byte, while another failure leaves the question for the next open. None of these outcomes
    // makes this open fail.
    if (cmdseqProbe_.load()) {
        std::vector<uint8_t> support;
        hr = get(kParaCmdSeq, zero, support, 1, 0);
        if (hr == RPC_E_TIMEOUT) {
            cmdseqProbe_.store(false);
        } else if (hr >= 0) {
            cmdseqProbe_.store(false);
            cmdseq_.store(!support.empty() && support[0] != 0);
        }
        PHARNOX_TRACE("%s: cmdseq = %d, sid = %s", "open", int(cmdseq_.load()), desc_.head.sid.c_str());
    }
    return S_OK;
}

void GCam::close()
{
    PHARNOX_TRACE("%s: sid = %hhu, %s", "close", sessionId_.load(), desc_.head.sid.c_str());
    if (sessionId_.load() == 0)
        return;
    // The engine ends first, while the session is still valid and the opener's callables are still
    // set for records its threads return.
    stop();
    auto flush = std::make_shared<GCmd>();
    flush->para = kParaFlush;
    // req carries this out on the manager thread and nothing is sent. Waiting for it keeps the
    // close command behind the flush, which could otherwise catch it too.
    put(flush, true, 0);
    auto bye = std::make_shared<GCmd>();
    bye->para = kParaClose;
    // The result is ignored: a camera that no longer answers is still closed on this side once the
    // wait ends.
    put(bye, true, 0);
    // Deliveries that already entered must finish before the callables are cleared. The session id
    // is still non-zero here, so another open gets kHrBusy meanwhile.
    uses_.Drain();
    std::shared_ptr<GMngr> keep;
    {
        std::lock_guard lock(callbackMutex_);
        callbacks_ = {};
        event_ = nullptr;
        // Moved to a local so that the manager's possible destruction happens at the end of the
        // function, outside callbackMutex_ and after both ids are cleared.
        keep = std::move(keep_);
    }
    keepAliveSid_.store(0);
    sessionId_.store(0);
    // The last holder ends the manager here, on the closing thread.
}

HRESULT GCam::start(const EngStart& start, EngHost host)
{
    // Held until the engine is stored, so two starts cannot both create one, and cycle, stop and
    // checkStream see either no engine or a complete one.
    std::unique_lock lock(engineMutex_);
    if (engine_ != nullptr)
        return S_FALSE;
    EngCamera c;
    c.sid = sessionId_.load();
    c.sidText = desc_.head.sid;
    c.ip = desc_.ip;
    c.adapter = {adapter_->address.addr, 0};
    c.adapterSpeed = adapter_->speed;
    uint32_t addr = 0;
    plat::parseDotted(desc_.ip, &addr);
    c.stream = {addr, desc_.body.streamport};
    c.hsize = hsize_;
    c.dsize = dsize_;
    c.extrabytes = desc_.body.extrabytes;
    // Bit 48 of flags selects the multi-stream engine. It also implies rangeLost, which a camera
    // without it can still have through bit 9 of flags2, the value 0x200.
    c.multiStream = ((desc_.body.flags >> 48) & 1) != 0;
    c.rangeLost = c.multiStream || ((desc_.body.flags2 >> 9) & 1) != 0;
    const ModelV2* model = model_.load();
    c.modelFlags = model != nullptr ? model->flags : 0;
    c.hdrsel = desc_.body.hdrsel;
    // The adapter keeps its MAC in an 8-byte array; only the first 6 bytes are the address.
    std::copy_n(adapter_->mac.begin(), 6, c.adapterMac.begin());
    c.cameraMac = desc_.head.mac;
    bool busyAllowed = false;
    {
        // The lock order is engineMutex_, then callbackMutex_. Code that holds callbackMutex_ must
        // not go on to take engineMutex_.
        std::lock_guard cb(callbackMutex_);
        busyAllowed = cfg_ != nullptr && cfg_->switches().gigebusy != 0;
    }
    // The packet driver serves the camera when it is there and new enough;
    // otherwise the socket engines do (on this platform only an in-process
    // driver can be there).
    pktfl::Version version;
    std::unique_ptr<plat::DeviceControl> dev = chkdrv(c.adapterMac, c.multiStream, busyAllowed, &version);
    std::unique_ptr<GEng> engine;
    // c is moved into whichever engine is built, so chkdrv and the multiStream test must read it
    // beforehand.
    try {
        if (dev != nullptr)
            engine = std::make_unique<GDrv>(std::move(c), start, std::move(host), std::move(dev), version);
        else if (c.multiStream)
            engine = std::make_unique<GEng4>(std::move(c), start, std::move(host));
        else
            engine = std::make_unique<GEng1>(std::move(c), start, std::move(host));
    } catch (const std::bad_alloc&) {
        PHARNOX_LOG_ERROR("%s: hr = 0x%08x", "start", unsigned(E_OUTOFMEMORY));
        return E_OUTOFMEMORY;
    }
    // An engine that could not start reports it through its status. It is destroyed on return and
    // engine_ stays null, so a later start can try again.
    const HRESULT hr = engine->status();
    if (hr < 0) {
        PHARNOX_LOG_ERROR("%s: hr = 0x%08x", "start", unsigned(hr));
        return hr;
    }
    // Reset before the engine is stored, so checkStream measures silence from this start and not
    // from a previous stream.
    lastAck_.store(0);
    engTick_.store(plat::steadyMs32());
    if (dllCfg().DrvTime)
        engine->setOption(0x40000007, 1);
    engine_ = std::move(engine);
    PHARNOX_TRACE("%s: hr = 0x%08x", "start", 1u);
    return S_FALSE;
}

HRESULT GCam::stop()
{
    std::unique_ptr<GEng> engine;
    {
        std::unique_lock lock(engineMutex_);
        // Taking the pointer under the exclusive lock gives the engine to one caller; a second
        // stop finds null and returns S_FALSE.
        engine = std::move(engine_);
        if (engine == nullptr) {
            PHARNOX_TRACE("%s: sfalse", "stop");
            return S_FALSE;
        }
        PHARNOX_TRACE("%s: %p", "stop", static_cast<void*>(engine.get()));
        GStats st{};
        // Read while the engine still exists; getinfo returns this copy for "stat" until another
        // engine runs.
        engine->stats(&st);
        std::memcpy(savedStats_.data(), &st, sizeof st);
    }
    // Ended outside the lock: its threads may return records, which calls
    // cycle.
    engine.reset();
    return S_OK;
}

bool GCam::streaming() const
{
    std::shared_lock lock(engineMutex_);
    return engine_ != nullptr;
}

HRESULT GCam::cycle(FrontBuffer* const* buffers, uint32_t count)
{
    std::shared_lock lock(engineMutex_);
    // Records handed back while stop is ending the engine find engine_ already null and get S_OK.
    return engine_ != nullptr ? engine_->cycle(buffers, count) : S_OK;
}

bool GCam::interrupt_grab(bool enter, const ParkWatch* watch)
{
    std::shared_lock lock(engineMutex_);
    return engine_ != nullptr && engine_->interrupt_grab(enter, watch);
}

plat::Ipv4Endpoint GCam::streamEndpoint(unsigned t) const
{
    std::shared_lock lock(engineMutex_);
    if (t >= 4)
        return {};
    // A dynamic_cast of a null pointer yields null, so without an engine both tests fail and the
    // empty endpoint is returned.
    if (const auto* sock = dynamic_cast<const GSock*>(engine_.get()))
        return sock->receiveEndpoint(t);
    if (const auto* drv = dynamic_cast<const GDrv*>(engine_.get()))
        return drv->receiveEndpoint(t);
    return {};
}

uint64_t GCam::framesGivenUp() const
{
    std::shared_lock lock(engineMutex_);
    const auto* sock = dynamic_cast<const GSock*>(engine_.get());
    return sock != nullptr ? sock->dropbasket() : 0;
}

uint64_t GCam::receiveCalls() const
{
    std::shared_lock lock(engineMutex_);
    const auto* sock = dynamic_cast<const GSock*>(engine_.get());
    return sock != nullptr ? sock->recvCalls() : 0;
}

double GCam::receiveCpuSeconds() const
{
    std::shared_lock lock(engineMutex_);
    const auto* sock = dynamic_cast<const GSock*>(engine_.get());
    return sock != nullptr ? sock->receiveCpuSeconds() : 0.0;
}

void GCam::checkStream(uint32_t now)
{
    std::shared_lock lock(engineMutex_);
    if (engine_ == nullptr)
        return;
    const uint32_t block = dllCfg().GvspBlock;
    // With GvspBlock at 0, silence must exceed 1500 ms before the count is looked at. If now is
    // 1000 and a start just stored 1005, the signed difference is -5 and the check ends.
    const uint32_t tick = engTick_.load();
    // Signed: the manager's pass may have read its clock just before a
    // start stored a later tick, which must not read as ages of silence.
    if (int32_t(now - tick) <= int32_t(block + 1500))
        return;
    const uint32_t count = engine_->liveness();
    const uint32_t last = lastAck_.load();
    // Any change counts as life, not just an increase, so a wrapping counter does no harm. The new
    // tick starts another full interval.
    if (count != last) {
        engTick_.store(now);
        lastAck_.store(count);
        return;
    }
    // A non-zero GvspBlock lengthens the interval above and also keeps silence from being reported
    // as a lost camera.
    if (gone_.load() || block != 0)
        return;
    PHARNOX_LOG_ERROR("%s: disconnect, newtick = %u, engtick = %u, delta = %u, newack = %u, lastack = %u", "check",
                      now, tick, now - tick, count, last);
    // The event callback may stop capture, and stop needs engineMutex_ exclusively: keeping the
    // shared lock across notify would deadlock.
    lock.unlock();
    // markGone returns true just once, so the event is not repeated on every later pass.
    if (markGone())
        notify(kEvtGone, 0, nullptr);
}

HRESULT GCam::setpara(uint32_t para, int32_t value)
{
    // Engine options go to the running engine, never on the wire.
    if (para >= kParaEngine) {
        std::shared_lock lock(engineMutex_);
        if (engine_ != nullptr)
            engine_->setOption(para, value);
        // Also returned when no engine runs; the option is then dropped and not kept for the next
        // start.
        return S_OK;
    }
    auto cmd = std::make_shared<GCmd>();
    cmd->para = para;
    cmd->vals[0] = value;
    return put(cmd, true, 0);
}

HRESULT GCam::setblock(uint32_t para, const int32_t vals[4])
{
    auto cmd = std::make_shared<GCmd>();
    cmd->para = para;
    std::copy(vals, vals + 4, cmd->vals);
    return put(cmd, true, 0);
}

HRESULT GCam::getpara(uint32_t para, int32_t* value)
{
    if (isNotifyPara(para)) {
        std::lock_guard lock(mutex_);
        const auto it = values_.find(para);
        // A value the camera has not yet reported is an error, and no query is sent for it.
        if (it == values_.end())
            return E_INVALIDARG;
        *value = it->second;
        return S_OK;
    }
    switch (para) {
    case kParaSetTimeout:
        *value = dllCfg().GvcpTimeout;
        return S_OK;
    case kParaSetRetry:
        *value = dllCfg().GvcpRetry.load();
        return S_OK;
    case kParaSetLost:
        *value = lost_.load();
        return S_OK;
    default:
        break;
    }
    // The remaining local codes have no readable value and mean nothing to the camera, so they are
    // refused before queryint would send them.
    if (para >= kParaLocal)
        return E_INVALIDARG;
    return queryint(para, 0, value);
}

HRESULT GCam::queryint(uint32_t para, int32_t arg, int32_t* value)
{
    const int32_t vals[4] = {arg, 0, 0, 0};
    std::vector<uint8_t> out;
    const HRESULT hr = get(para, vals, out, 4, 0);
    if (hr < 0)
        return hr;
    // A reply shorter than 4 bytes is refused before the copy, leaving *value unchanged.
    if (out.size() < 4)
        return E_INVALIDARG;
    std::memcpy(value, out.data(), 4);
    return S_OK;
}

HRESULT GCam::putdata(uint32_t para, const uint8_t* data, size_t length, uint32_t extraMs)
{
    if (data == nullptr && length != 0)
        return E_POINTER;
    // Both address changes take the manager's own put. Their payload is built with the MAC from
    // the descriptor as well as the new settings.
    if (para == kParaMacWrite || para == kParaIpConfig) {
        auto cmd = std::make_shared<GCmd>();
        cmd->para = para;
        cmd->timeout = commandTimeout(extraMs);
        Mac mac;
        std::copy_n(desc_.head.mac.begin(), mac.size(), mac.begin());
        if (para == kParaIpConfig) {
            GIpConfig c;
            if (!decodeIpConfig({data, length}, c))
                return E_INVALIDARG;
            const auto p = ipConfigPayload(c, mac);
            cmd->payload.assign(p.begin(), p.end());
        } else {
            // Too few bytes are refused, and bytes beyond the MAC are ignored.
            if (length < mac.size())
                return E_INVALIDARG;
            Mac fresh;
            std::copy_n(data, fresh.size(), fresh.begin());
            const auto p = macWritePayload(fresh, mac);
            cmd->payload.assign(p.begin(), p.end());
        }
        return mngr_.put(cmd, *this);
    }
    // A longer text's one-byte length would wrap, and a longer block would be
    // cut: the camera would store something else than was asked.
    if ((isTextPara(para) && length > kTextPayloadMax) || (para == kParaLongWrite && length > kLongPayloadMax))
        return E_INVALIDARG;
    if (length > kChunkMax && para != kParaLongWrite) {
        // Each chunk is waited for and retransmitted: one lost datagram would
        // otherwise leave the camera with a corrupt transfer.
        const size_t count = (length + kChunkMax - 1) / kChunkMax;
        // The count is rounded up: 2 * kChunkMax + 1 bytes make 3 chunks, the last holding 1 byte.
        // More than 255 chunks are refused before anything is sent.
        if (count > 255)
            return E_INVALIDARG;
        for (size_t i = 0; i < count; ++i) {
            auto cmd = std::make_shared<GCmd>();
            cmd->para = para;
            // The index runs from 0 to count - 1, and the total goes with every chunk.
            cmd->vals[0] = int32_t(i);
            cmd->vals[1] = int32_t(count);
            const size_t at = i * kChunkMax;
            cmd->payload.assign(data + at, data + std::min(length, at + kChunkMax));
            // A failed chunk ends the transfer, but the chunks before it have already been sent
            // and are not taken back.
            const HRESULT hr = put(cmd, true, extraMs);
            if (hr < 0)
                return hr;
        }
        return S_OK;
    }
    auto cmd = std::make_shared<GCmd>();
    cmd->para = para;
    // Null data gets here only with length 0, which gives an empty payload.
    cmd->payload.assign(data, data + length);
    return put(cmd, true, extraMs);
}

void GCam::setDefectCopy(std::vector<uint8_t> table)
{
    std::lock_guard lock(mutex_);
    defectCopy_ = std::move(table);
}

std::vector<uint8_t> GCam::defectCopy() const
{
    std::lock_guard lock(mutex_);
    return defectCopy_;
}

HRESULT GCam::getinfo(const char* key, size_t length, void* out)
{
    const std::string k = key != nullptr ? key : "";
    if (k == "stat") {
        if (out == nullptr || length < savedStats_.size())
            return kHrMoreData;
        // The shared lock keeps stop from moving the engine out between the test and the read, so
        // the result is either live or the saved copy.
        std::shared_lock lock(engineMutex_);
        if (engine_ != nullptr) {
            GStats st{};
            engine_->stats(&st);
            std::memcpy(out, &st, sizeof st);
        } else {
            std::memcpy(out, savedStats_.data(), savedStats_.size());
        }
        // The same size is reported for both sources, so GStats and savedStats_ must stay equally
        // large.
        return HRESULT(savedStats_.size());
    }
    if (k == "pktfldrv" || k == "pktflapi" || k == "gvsplost" || k == "drvtime") {
        std::shared_lock lock(engineMutex_);
        // These four names are answered by the engine itself and have no saved value after stop.
        if (engine_ == nullptr)
            return E_UNEXPECTED;
        return engine_->info(k.c_str(), length, out);
    }
    if (k == "packetsize")
        return copyInt(int32_t(dsize_), length, out);
    if (k == "hostip")
        return copyText(adapter_->ip, length, out, true);
    if (k == "nic")
        return copyText(adapter_->desc, length, out, false);
    if (k == "pci")
        return copyText(adapter_->pci, length, out, false);
    if (k == "mbps") {
        // An unknown speed of 0, or one above 2147483647 that turns negative in the cast, is
        // reported as not available.
        if (int32_t(adapter_->speed) <= 0)
            return E_NOTIMPL;
        return copyInt(int32_t(adapter_->speed), length, out);
    }
    // The return code is the whole answer; out is not written.
    if (k == "busy")
        return sessionId_.load() != 0 ? kHrBusy : S_OK;
    return E_INVALIDARG;
}

}  // namespace pharnox::net
