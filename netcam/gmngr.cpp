// The network camera manager: adapters, the manager loop, the notify
// thread, and the process-wide entry points.
#include "netcam/gmngr.h"

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "netcam/net_config.h"
#include "netcam/sim_loader.h"
#include "netcam/sock.h"
#include "netcam/wire/gctl.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"

namespace pharnox::net {

// Bytes 0, 1 and 3 are the positions readAdapter() tests on what comes back; the empty braces zero
// the other 27, byte 2 included.
std::array<uint8_t, 30> discoveryRequest()
{
    std::array<uint8_t, 30> d{};
    d[0] = 'Q';
    d[1] = 'J';
    d[3] = 'B';
    return d;
}

GMngr::GMngr(HotplugFn callback, GMngrOptions options)
    : GQueue(mutex_), options_(std::move(options)), callback_(std::move(callback))
{
    // The wake-up socket: bound to loopback and connected to itself, so any
    // thread can end the manager's wait by sending it a byte.
    plat::UniqueSocket wake(plat::udpSocket(nullptr));
    // Port 0 lets the system pick a port, and localEndpoint() reads it back so the socket can
    // connect to itself. If a step fails, loopback_ stays invalid and wake() does nothing; the
    // loop then notices new work when its 5 ms wait runs out.
    plat::Ipv4Endpoint self{kLoopbackAddr, 0};
    if (wake.isValid() && plat::bindSocket(wake.get(), self) == 0 && plat::localEndpoint(wake.get(), &self) &&
        plat::connectSocket(wake.get(), self) == 0)
        loopback_ = std::move(wake);

    globalStop_ = std::make_unique<plat::NamedEvent>(netConfig().stopEventName);
    sessionCounter_ = std::make_unique<SessionCounter>(netConfig().sidShmName);
    PHARNOX_TRACE("%s: ok, sid = %u", "GMngr", sessionCounter_->value());
    // The thread starts last because loop() runs at once and its notify thread polls globalStop_,
    // which must exist by then.
    if (options_.startThreads)
        thread_ = std::thread([this] { loop(); });
}

// The order matters. run_ is cleared before the wake-up so the loop sees it on return from its
// wait. The manager thread is joined first because initloop() on that thread creates
// notifyThread_; only after that can joinable() be relied on. stop_ then ends the notify thread's
// unlimited poll, and the lists are cleared once neither thread uses them.
GMngr::~GMngr()
{
    PHARNOX_TRACE("%s: <--", "~GMngr");
    run_.store(false);
    wake();
    if (thread_.joinable())
        thread_.join();
    stop_.signal();
    if (notifyThread_.joinable())
        notifyThread_.join();
    {
        std::lock_guard lock(mutex_);
        cameras_.clear();
        adapters_.clear();
    }
    PHARNOX_TRACE("%s: -->", "~GMngr");
}

// Fills an empty slot only: the first callback stays for the manager's life, and a later one, or
// an empty one, is refused with false.
bool GMngr::installCallback(HotplugFn callback)
{
    std::lock_guard lock(callbackMutex_);
    if (!callback || callback_)
        return false;
    callback_ = std::move(callback);
    return true;
}

void GMngr::callHotplug()
{
    HotplugFn fn;
    {
        // The callback is copied under the lock and called after it is released, so application
        // code may come back into the manager without blocking on callbackMutex_.
        std::lock_guard lock(callbackMutex_);
        fn = callback_;
    }
    if (fn)
        fn();
}

// Appends to the list without clearing it, so entries the caller already has stay.
void GMngr::enumerate(std::vector<PharnoxDeviceV2>& list) const
{
    std::lock_guard lock(mutex_);
    for (const auto& [key, cam] : cameras_) {
        (void)key;
        list.push_back(cam->record());
    }
}

// Resolves an id by its prefix and returns a shared reference, which keeps the camera alive after
// the lock is gone even if the manager drops it. Several matches give the first in map order.
std::shared_ptr<GCam> GMngr::find(std::string_view id) const
{
    std::lock_guard lock(mutex_);
    auto first = [this](auto match) -> std::shared_ptr<GCam> {
        for (const auto& [key, cam] : cameras_) {
            (void)key;
            if (match(*cam))
                return cam;
        }
        return nullptr;
    };
    // With "~X1" the map key X1 is tried first, then a camera whose serial is X1; the other
    // prefixes are not considered.
    if (!id.empty() && id[0] == '~') {
        const std::string rest(id.substr(1));
        if (auto it = cameras_.find(rest); it != cameras_.end())
            return it->second;
        return first([&](const GCam& c) { return c.sn() == rest; });
    }
    auto starts = [id](std::string_view prefix) { return id.substr(0, prefix.size()) == prefix; };
    if (starts("ip:"))
        return first([&](const GCam& c) { return c.ip() == id.substr(3); });
    if (starts("sn:"))
        return first([&](const GCam& c) { return c.sn() == id.substr(3); });
    if (starts("name:")) {
        return first([&](const GCam& c) {
            // Cameras without a name are skipped, so "name:" with nothing after it finds none of
            // them.
            const std::string name = c.name();
            return !name.empty() && name == id.substr(5);
        });
    }
    // Anything else is "mac:" and the MAC's hex digits, whatever the prefix's
    // case: only its length counts.
    if (id.size() < 4)
        return nullptr;
    // The first four characters are dropped unread: "MAC:12AB" and "abcd12AB" both look for 12AB.
    // The size test above keeps substr() from throwing.
    return first([&](const GCam& c) { return c.sn() == id.substr(4); });
}

size_t GMngr::cameraCount() const
{
    std::lock_guard lock(mutex_);
    return cameras_.size();
}

std::vector<std::shared_ptr<GAdapter>> GMngr::adapters() const
{
    std::lock_guard lock(mutex_);
    return adapters_;
}

// The loopback-only setting wins over an adapter source given in the options, and that wins over
// the system's list.
std::vector<plat::NetAdapterRecord> GMngr::adapterRecords() const
{
    if (netConfig().loopbackOnly)
        return {loopbackAdapter()};
    if (options_.adapters)
        return options_.adapters();
    return plat::listIpv4Adapters();
}

bool GMngr::openAdapterSocket(GAdapter& a)
{
    const int fd = socknew(a.address, true);
    if (fd < 0)
        return false;
    // One descriptor goes into both fields: sending reads socket, while the wait and readAdapter()
    // read selectSocket. On failure neither is touched, and the callers leave the adapter out of
    // the list.
    a.socket.store(fd);
    a.selectSocket.store(fd);
    return true;
}

void GMngr::logAdapter(const char* tag, const GAdapter& a) const
{
    if (!logWanted(kTraceMask))
        return;
    // Stays empty when the speed is zero or negative; 2500 prints as "2.5G" and 100 as "100M".
    char speed[16] = "";
    if (a.speed >= 1000)
        std::snprintf(speed, sizeof speed, "%.1fG", a.speed / 1000.0);
    else if (a.speed > 0)
        std::snprintf(speed, sizeof speed, "%dM", int(a.speed));
    LogPrintf("%s: %s, mtu = %d, speed = %s, ifindex = %d, desc = %s, pci = %s", tag, a.ip.c_str(), int(a.mtu),
              speed, int(a.ifindex), a.desc.c_str(), a.pci.c_str());
}

void GMngr::wake()
{
    if (loopback_.isValid()) {
        const char t = 't';
        plat::sendConnected(loopback_.get(), &t, 1);
    }
}

// The count is raised before the wake-up, so the pass that the byte triggers finds the request
// when it reads notify_ at its end.
void GMngr::requestAdapterRefresh()
{
    notify_.fetch_add(1);
    wake();
}

void GMngr::initloop()
{
    const bool wifi = options_.wifi || dllCfg().SupportWifi;
    for (auto& a : enum_adapter(adapterRecords(), wifi)) {
        if (!openAdapterSocket(*a))
            continue;
        logAdapter("initloop", *a);
        // The lock is taken for the append because application threads read adapters_ under it.
        // The manager's own code iterates the list without it, which holds only as long as changes
        // stay on the manager thread.
        std::lock_guard lock(mutex_);
        adapters_.push_back(std::move(a));
    }
    if (options_.startThreads) {
        notifyThread_ = std::thread([this] { notifyloop(); });
        plat::setCurrentThreadPriority(plat::ThreadPriority::Highest);
    }
    // The first request goes out at once instead of waiting for the one-second rule in pass(), and
    // the time stamp restarts that rule.
    broadcast(discoveryRequest());
    lastDiscovery_ = plat::steadyMs32();
}

void GMngr::loop()
{
    PHARNOX_TRACE("%s: <--", "loop");
    initloop();
    while (run_.load())
        pass(5);
    PHARNOX_TRACE("%s: -->", "loop");
}

void GMngr::broadcast(std::span<const uint8_t> datagram)
{
    for (const auto& a : adapters_) {
        // Logs when the count is a multiple of ten. Only successful sends raise it, so an adapter
        // that cannot send keeps its count.
        if (a->sendCount.load() % 10 == 0)
            PHARNOX_LOG_VERBOSE("%s: %s, send = %d, recv = %d", "broadcast", a->ip.c_str(), a->sendCount.load(),
                                a->recvCount.load());
        const int fd = a->socket.load();
        if (fd >= 0 && socksendto(fd, datagram.data(), datagram.size(), a->broadcast) > 0)
            a->sendCount.fetch_add(1);
    }
}

void GMngr::readAdapter(const std::shared_ptr<GAdapter>& a)
{
    uint8_t buf[1500];
    for (;;) {
        plat::Ipv4Endpoint from;
        const int fd = a->selectSocket.load();
        const long n = fd >= 0 ? plat::receiveFrom(fd, buf, sizeof buf, &from) : 0;
        // Ends the drain when nothing is left, on an error, or on a datagram too short to hold
        // buf[3], which is read below. A longer datagram with other leading bytes is skipped and
        // the drain goes on.
        if (n <= 3)
            return;
        if (buf[0] != 'Q' || buf[1] != 'J')
            continue;
        a->recvCount.fetch_add(1);
        if (buf[3] == 'B') {
            unpack(std::span<const uint8_t>(buf + 4, size_t(n) - 4), a, from);
        } else if (buf[3] == kPktReply && n > 11) {
            const std::span<const uint8_t> d(buf, size_t(n));
            GReply r;
            // Only the reply to the command now in flight counts; one that arrives after the queue
            // has moved on has another sequence number and is dropped.
            if (current_ != nullptr && decodeReply(d, r) && r.seq == current_->seq)
                res(d, plat::steadyMs32());
            // Called whether or not the reply matched, so a waiting command can leave in this pass
            // instead of the next.
            next(plat::steadyMs32());
        }
    }
}

// Runs on the caller's thread and blocks for the result. It only queues the command and wakes the
// manager thread, which sends it through next() and send().
HRESULT GMngr::put(const std::shared_ptr<GCmd>& cmd, const GCam& cam)
{
    const uint16_t retries = retryLimit();
    const uint32_t limit = waitLimit(retries, cmd->timeout);
    const uint32_t submitted = plat::steadyMs32();
    {
        // The adapter list changes on the manager thread; an application
        // thread reads it only under the mutex.
        std::lock_guard lock(mutex_);
        // Compares addresses, not pointers, so a camera whose adapter entry was replaced by a new
        // one with the same address still finds it. With no match nothing is queued.
        const auto it = std::find_if(adapters_.begin(), adapters_.end(), [&](const auto& a) {
            return a->address.addr == cam.adapter()->address.addr;
        });
        if (it == adapters_.end())
            return E_INVALIDARG;
        const auto& mac = (*it)->mac;
        cmd->type = kPktCommand;
        // The adapter travels as its MAC, low byte first, and send() unpacks it the same way:
        // bytes 1 to 6 become 0x04030201 and 0x0605. Holding no pointer, a queued command does not
        // keep an adapter alive.
        cmd->vals[0] = int32_t(uint32_t(mac[0]) | uint32_t(mac[1]) << 8 | uint32_t(mac[2]) << 16 |
                               uint32_t(mac[3]) << 24);
        cmd->vals[1] = int32_t(uint32_t(mac[4]) | uint32_t(mac[5]) << 8);
        cmd->retryon.store(true);
        cmd->result = std::make_shared<GRes>();
        submit(cmd, false);
        PHARNOX_LOG_VERBOSE("%s: seq = 0x%08x, para = 0x%08x, val = [%d, %d], timeout = %hu, retry = %hu, "
                            "resend = %hu, waittime = %hu",
                            "put", cmd->seq, cmd->para, cmd->vals[0], cmd->vals[1], cmd->timeout, retries,
                            cmd->sendcount, uint16_t(limit));
    }
    wake();
    // Waits with the mutex released, since the manager thread needs it to change its lists.
    return wait(*cmd, submitted, limit);
}

void GMngr::next(uint32_t now)
{
    if (dequeue(false, now) != nullptr)
        send();
}

// Dereferences current_ unchecked, so it may be called only with a command in flight: after
// dequeue() returned one, or on Due::Resend. If no adapter has the stored MAC, nothing is sent.
void GMngr::send()
{
    const GCmd& cmd = *current_;
    const std::vector<uint8_t> d = encodeMngrCmd(cmd.seq, cmd.para, cmd.payload);
    std::array<uint8_t, 8> mac{};
    for (int i = 0; i < 4; ++i)
        mac[i] = uint8_t(uint32_t(cmd.vals[0]) >> (8 * i));
    mac[4] = uint8_t(cmd.vals[1]);
    mac[5] = uint8_t(uint32_t(cmd.vals[1]) >> 8);
    for (const auto& a : adapters_) {
        if (!std::equal(mac.begin(), mac.begin() + 6, a->mac.begin()))
            continue;
        const int fd = a->socket.load();
        if (fd >= 0 && socksendto(fd, d.data(), d.size(), a->broadcast) > 0)
            a->sendCount.fetch_add(1);
        // Stops at the adapter that matched, even when its send failed; another attempt comes only
        // from timeoutRule().
        return;
    }
}

// One round of the manager's work: wait, read adapters, send, read cameras, drop dead ones, then
// handle timers and adapter changes. It reads cameras_ and adapters_ without the mutex, so it must
// run on the thread that changes them.
void GMngr::pass(int timeoutMs)
{
    // Read set: the wake-up socket, every adapter, every camera that has
    // its control sockets (an opened one); poll has no limit on how many.
    std::vector<int> fds;
    std::vector<std::shared_ptr<GCam>> reading;
    // A copy, because results are matched by position: slot 0 is the wake-up socket, then the
    // adapters, then the entries of reading. With 2 adapters, reading[1] is slot 4. The wake-up
    // slot is filled even when the socket is invalid, which keeps these offsets right.
    std::vector<std::shared_ptr<GAdapter>> adapters = adapters_;
    fds.push_back(loopback_.get());
    for (const auto& a : adapters)
        fds.push_back(a->selectSocket.load());
    for (const auto& [key, cam] : cameras_) {
        (void)key;
        if (const int fd = cam->primarySocket(); fd >= 0) {
            reading.push_back(cam);
            fds.push_back(fd);
        }
    }
    std::vector<uint8_t> readable(fds.size());
    plat::waitReadable(fds, readable, timeoutMs);
    if (!run_.load())
        return;

    if (readable[0]) {
        // Takes every queued byte; one left behind would end the next wait at once. Many wake-ups
        // thus cost one pass.
        char drain[64];
        while (plat::receiveFrom(loopback_.get(), drain, sizeof drain, nullptr) > 0) {
        }
    }
    // Discovery may give up a camera that only the map holds to make room:
    // the pass takes its own references to every camera only after it.
    for (size_t i = 0; i < adapters.size(); ++i) {
        if (readable[1 + i])
            readAdapter(adapters[i]);
    }
    std::vector<std::shared_ptr<GCam>> cams;
    for (const auto& [key, cam] : cameras_) {
        (void)key;
        cams.push_back(cam);
    }
    {
        const uint32_t now = plat::steadyMs32();
        next(now);
        for (const auto& cam : cams)
            cam->next(now);
    }
    const uint32_t now = plat::steadyMs32();
    for (size_t i = 0; i < reading.size(); ++i) {
        if (readable[1 + adapters.size() + i])
            reading[i]->onreadAll(now);
    }

    bool dropped = false;
    for (const auto& cam : cams) {
        if (!cam->check(plat::steadyMs32())) {
            // The map is keyed by sid. cams still holds the camera, so it is not destroyed here
            // but at the earliest when this pass returns, after the hot-plug callback.
            eraseCamera(cam->sid());
            dropped = true;
        }
    }
    // One callback covers all cameras lost in this pass. The retry flag raises notify_, so
    // notifyproc() runs below and can reopen an interface whose old entry was kept only for a lost
    // camera.
    if (dropped) {
        callHotplug();
        cleanadapter(true);
    }
    // Unsigned subtraction survives the 32-bit wrap: from 0xFFFFFF00 to 0x300 gives 1024, which is
    // over 999 and sends.
    if (plat::steadyMs32() - lastDiscovery_ > 999) {
        broadcast(discoveryRequest());
        lastDiscovery_ = plat::steadyMs32();
    }
    {
        const uint32_t later = plat::steadyMs32();
        const Due due = timeoutRule(later, false);
        if (due == Due::Resend)
            send();
        else if (due == Due::GaveUp)
            next(later);
    }
    // Swapping in zero merges all requests so far into one refresh, while one raised afterwards is
    // left for the next pass.
    if (notify_.exchange(0) != 0)
        notifyproc();
}

void GMngr::eraseCamera(const std::string& key)
{
    std::shared_ptr<GCam> gone;
    {
        std::lock_guard lock(mutex_);
        auto it = cameras_.find(key);
        if (it == cameras_.end())
            return;
        gone = std::move(it->second);
        cameras_.erase(it);
    }
    // The camera is destroyed outside the lock (a camera object may still
    // hold it and destroy it later).
}

// Compares the listed adapters with the system's. A change in any compared property withdraws the
// entry, and the new form is opened as a fresh adapter. If the MTU changes and no camera uses the
// adapter, both happen in this call.
void GMngr::notifyproc()
{
    PHARNOX_TRACE("%s", "notifyproc");
    const bool wifi = options_.wifi || dllCfg().SupportWifi;
    const auto fresh = enum_adapter(adapterRecords(), wifi);
    bool withdrawn = false;
    for (const auto& a : adapters_) {
        if (a->socket.load() < 0)
            continue;
        const bool same = std::any_of(fresh.begin(), fresh.end(), [&](const auto& r) {
            return r->ifindex == a->ifindex && r->mtu == a->mtu && r->mac == a->mac && r->name == a->name &&
                   r->address == a->address;
        });
        if (same)
            continue;
        PHARNOX_TRACE("%s: del, %s, mtu = %d, ifindex = %d", "notifyproc", a->ip.c_str(), int(a->mtu),
                      int(a->ifindex));
        a->withdraw();
        withdrawn = true;
    }
    if (withdrawn)
        cleanadapter(false);
    for (const auto& r : fresh) {
        // Looser than the test above: one equal property is enough. A withdrawn entry still held
        // by a camera therefore blocks its replacement until cleanadapter() removes it.
        const bool known = std::any_of(adapters_.begin(), adapters_.end(), [&](const auto& a) {
            return a->ifindex == r->ifindex || a->mac == r->mac || a->name == r->name;
        });
        if (known || !openAdapterSocket(*r))
            continue;
        logAdapter("notifyproc", *r);
        std::lock_guard lock(mutex_);
        adapters_.push_back(r);
    }
}

void GMngr::cleanadapter(bool retry)
{
    PHARNOX_TRACE("%s: retry = %d", "cleanadapter", int(retry));
    {
        std::lock_guard lock(mutex_);
        // An entry goes only when its socket is closed and no listed camera points to it.
        std::erase_if(adapters_, [this](const std::shared_ptr<GAdapter>& a) {
            if (a->socket.load() >= 0)
                return false;
            for (const auto& [key, cam] : cameras_) {
                (void)key;
                if (cam->adapter() == a)
                    return false;
            }
            PHARNOX_TRACE("%s: %s, mtu = %d, ifindex = %d", "cleanadapter", a->ip.c_str(), int(a->mtu),
                          int(a->ifindex));
            return true;
        });
    }
    // No wake-up is needed: pass() asks for the retry on the manager thread and reads notify_
    // later in the same pass.
    if (retry) {
        const uint32_t n = notify_.fetch_add(1) + 1;
        PHARNOX_TRACE("%s: notify = %u", "cleanadapter", n);
    }
}

void GMngr::notifyloop()
{
    PHARNOX_TRACE("%s: <--", "notifyloop");
    plat::AddressWatch watch;
    while (run_.load()) {
        pollfd fds[3] = {{watch.fd(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}, {globalStop_->fd(), POLLIN, 0}};
        const int n = ::poll(fds, 3, -1);
        if (n < 0) {
            // The pause keeps a failing poll from spinning; run_ is tested again afterwards.
            plat::sleepMs(15);
            continue;
        }
        // Tested first, so shutdown skips address changes and stop events that arrive with it.
        if (fds[1].revents != 0)
            break;
        if (fds[0].revents != 0 && watch.drain()) {
            const uint32_t count = notify_.fetch_add(1) + 1;
            PHARNOX_TRACE("%s: notify = %u", "notifyloop", count);
            wake();
        }
        if (fds[2].revents != 0 && globalStop_->consume())
            deliverGone();
    }
    PHARNOX_TRACE("%s: -->", "notifyloop");
}

void GMngr::deliverGone()
{
    PHARNOX_TRACE("%s", "notifystop");
    std::vector<std::shared_ptr<GCam>> gone;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [key, cam] : cameras_) {
            PHARNOX_TRACE("%s: sid = %s, model = %s, ifindex = %d", "notifystop", key.c_str(),
                          cam->desc().body.model.c_str(), int(cam->adapter()->ifindex));
            // Only cameras for which markGone() returns true get the event. The collected
            // references keep them alive until it is delivered, even if the manager thread erases
            // them meanwhile.
            if (cam->markGone())
                gone.push_back(cam);
        }
    }
    // Delivered outside the mutex: the event reaches the application.
    for (const auto& cam : gone)
        cam->notify(kEvtGone, 0, nullptr);
}

// ---- process-wide entry points ----

namespace {

// Zero means not started. gige_fini() leaves it set, so a later gige_init() does not build a
// second manager.
std::atomic<uint32_t> gStartMs{0};
std::mutex gMngrMutex;
std::shared_ptr<GMngr> gMngr;   // GUARDED_BY gMngrMutex

HRESULT ginit(const char* option, HotplugFn callback)
{
    GMngrOptions options;
    std::string opts = option != nullptr ? option : "";
    size_t start = 0;
    // Splits at semicolons; a part must equal "wifi" exactly, and others are ignored. For "a;wifi"
    // the parts start at 0 and 2; then start becomes 7, past the size of 6, and the loop ends.
    while (start <= opts.size()) {
        const size_t end = std::min(opts.find(';', start), opts.size());
        if (opts.compare(start, end - start, "wifi") == 0)
            options.wifi = true;
        start = end + 1;
    }
    const DllCfgSettings& cfg = dllCfg();
    PHARNOX_TRACE("%s: resendTrigger = %hu, timeout = %hu, retry = %hu", "ginit", cfg.GvcpResendTrigger,
                  cfg.GvcpTimeout, cfg.GvcpRetry.load());
    startNetSimulator();
    try {
        // Built before gMngrMutex is taken, because its thread may already be in the hot-plug
        // callback, which may enumerate. Such a call finds no manager until the next lines publish
        // it.
        auto mngr = std::make_shared<GMngr>(std::move(callback), std::move(options));
        std::lock_guard lock(gMngrMutex);
        gMngr = std::move(mngr);
        return S_OK;
    } catch (const std::exception& e) {
        PHARNOX_LOG_ERROR("%s: %s", "ginit", e.what());
        return E_FAIL;
    }
}

}  // namespace

HRESULT gige_init(const char* option, HotplugFn callback)
{
    uint32_t now = plat::steadyMs32();
    // A clock reading of 0 would look like "not started" and let a second call in.
    if (now == 0)
        now = 1;
    uint32_t expected = 0;
    if (gStartMs.compare_exchange_strong(expected, now)) {
        PHARNOX_TRACE("%s: opt = %s", "gige_init", option != nullptr ? option : "");
        return ginit(option, std::move(callback));
    }
    std::lock_guard lock(gMngrMutex);
    // A later call can only supply the callback that the first one left out; otherwise it changes
    // nothing and returns S_FALSE.
    if (gMngr == nullptr || !gMngr->installCallback(std::move(callback)))
        return S_FALSE;
    return S_OK;
}

void gige_enum(std::vector<PharnoxDeviceV2>& list)
{
    // Held while enumerate() takes the manager's own mutex, so the lock order is gMngrMutex first.
    // Code holding the manager's mutex must not call these entry points.
    std::lock_guard lock(gMngrMutex);
    if (gMngr != nullptr)
        gMngr->enumerate(list);
}

HRESULT gige_ipaddr(const char* id, char* text, size_t size)
{
    std::shared_ptr<GCam> cam;
    {
        std::lock_guard lock(gMngrMutex);
        if (gMngr == nullptr)
            return E_UNEXPECTED;
        cam = gMngr->find(id != nullptr ? id : "");
    }
    // The buffer needs room for the terminator: 9 characters require a size of at least 10.
    if (cam == nullptr || text == nullptr || cam->ip().size() >= size)
        return E_INVALIDARG;
    std::memcpy(text, cam->ip().c_str(), cam->ip().size() + 1);
    return S_OK;
}

std::shared_ptr<GCam> gige_find(const char* id)
{
    std::lock_guard lock(gMngrMutex);
    return gMngr != nullptr ? gMngr->find(id != nullptr ? id : "") : nullptr;
}

bool gige_fini()
{
    std::shared_ptr<GMngr> mngr;
    {
        std::lock_guard lock(gMngrMutex);
        // The move empties gMngr, so later calls find no manager and a second gige_fini() returns
        // false.
        mngr = std::move(gMngr);
    }
    // Released outside the lock: its thread may be in the application's
    // hot-plug callback, which may enumerate. A camera still open holds it
    // until it closes.
    return mngr != nullptr;
}

void resetGigeForTest()
{
    gige_fini();
    gStartMs.store(0);
}

// The pointer carries no ownership: it must not be used once gige_fini() may have released the
// manager.
GMngr* gigeManager()
{
    std::lock_guard lock(gMngrMutex);
    return gMngr.get();
}

}  // namespace pharnox::net
