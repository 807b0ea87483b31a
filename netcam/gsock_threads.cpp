// The socket engine's receive side: its sockets and slot block, the receive
// threads with their pause gate, batch receives into free slots, loss and
// block simulation, receive errors, and the operations other threads call.
#include <errno.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "camera/frame_node.h"
#include "netcam/geng.h"
#include "netcam/sock.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/win_error.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"

namespace pharnox::net {

namespace {

// At 10 Gbit/s about 30 jumbo datagrams: far below any receive buffer. Each
// of four sockets carries a quarter of the stream, so it naps four times as
// long to find as many.
constexpr unsigned kGatherMicroseconds = 200;
constexpr uint32_t kMiB = 1024 * 1024;
// These are Winsock error numbers, not errno values. receiveBatch compares kErrWouldBlock with the
// result of plat::socketErrorCode, never with errno itself.
constexpr uint32_t kErrWouldBlock = 10035;
constexpr uint32_t kErrMsgSize = 10040;

// Receive buffer sizes by camera kind and adapter speed.
uint32_t receiveBufferBytes(const EngCamera& c)
{
    const uint32_t s = c.adapterSpeed;
    if (c.multiStream)
        return (s <= 10000 ? 24 : 40) * kMiB;
    // Bit 46 is tested before bit 47, so a camera with both set follows this table. A speed of
    // 2500 gives 12 MiB here, and a speed outside 1000 to 9999, including 0, gets the largest size
    // of the table.
    if ((c.modelFlags >> 46) & 1) {
        if (s < 1000 || s > 9999)
            return 24 * kMiB;
        return (s < 2000 ? 8 : s < 5000 ? 12 : 16) * kMiB;
    }
    if ((c.modelFlags >> 47) & 1) {
        if (s < 1000 || s > 4999)
            return 16 * kMiB;
        return (s < 2000 ? 8 : 12) * kMiB;
    }
    return 8 * kMiB;
}

}  // namespace

// ---- gate ----

bool EngGate::pass()
{
    // Each receive thread comes here once per loop, so the running and stopped cases are settled
    // without taking the mutex.
    const int s = state_.load();
    if (s == kRun)
        return true;
    if (s == kStop)
        return false;
    std::unique_lock lock(mutex_);
    // The state is read again under the lock, because leave() or stop() may have run since the
    // first read. A thread that parked on the old value would have missed its wake-up.
    if (state_.load() == kPause) {
        ++parked_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return state_.load() != kPause; });
        --parked_;
        // enter() and leave() wait for parked_ to fall to zero, so the thread has to announce that
        // it has left as well as that it has parked.
        changed_.notify_all();
    }
    return state_.load() != kStop;
}

// Asks the receive threads to park and waits for them. True means that they are all parked or
// gone, or that the gate is stopped; false means that the watch ended the wait, the gate runs
// again and the caller has not paused anything.
bool EngGate::enter(const ParkWatch* watch)
{
    // Registered before the gate's lock is taken, and gone after it is let go.
    const ParkWatch::Waiting waiting(watch, [this] {
        // Taking the mutex keeps this notification from falling between the waiter's test of its
        // condition and its sleep, where it would be lost.
        const std::lock_guard lock(mutex_);
        changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    if (state_.load() == kStop)
        return true;
    state_.store(kPause);
    // Threads that have ended count as parked, otherwise a pause after a receive thread ended
    // would wait for it forever. With four threads, three parked and one exited is enough.
    auto done = [&] { return parked_ + exited_ >= threads_ || state_.load() == kStop; };
    changed_.wait(lock, [&] { return done() || (watch != nullptr && watch->check()); });
    // The goal is tested before giving up: if the last thread parked just as the watch fired, the
    // pause still succeeds.
    if (done())
        return true;
    // A receive thread is inside the application, which may wait for the
    // caller: the threads that parked go on.
    state_.store(kRun);
    changed_.notify_all();
    // Waits until the released threads have left pass(). If one were still counted in parked_, the
    // next enter() could take it for a thread parked anew.
    changed_.wait(lock, [&] { return parked_ == 0 || state_.load() == kStop; });
    return false;
}

void EngGate::leave()
{
    std::unique_lock lock(mutex_);
    // Without a pause in force this does nothing, so an unmatched call is harmless and a stopped
    // gate is never set running again.
    if (state_.load() != kPause)
        return;
    state_.store(kRun);
    changed_.notify_all();
    changed_.wait(lock, [&] { return parked_ == 0 || state_.load() == kStop; });
}

// Stopping is final: neither enter() nor leave() moves the state away from kStop, and threads
// parked in pass() wake and get false.
void EngGate::stop()
{
    std::lock_guard lock(mutex_);
    state_.store(kStop);
    changed_.notify_all();
}

void EngGate::exited()
{
    std::lock_guard lock(mutex_);
    ++exited_;
    changed_.notify_all();
}

// ---- construction ----

GSock::GSock(EngCamera camera, const EngStart& start, EngHost host, unsigned threads)
    : GEng(std::move(camera), start, std::move(host)), threads_(threads), gate_(threads)
{
    // A negative status from the base constructor leaves the object without sockets, slots or
    // threads. The destructor copes with that, as its loop over workers_ is then empty.
    if (status_ < 0)
        return;
    for (unsigned t = 0; t < threads_; ++t) {
        if (!openSocket(t))
            return;
    }
    if (threads_ == 4) {
        const uint16_t ports[3] = {local_[1].port, local_[2].port, local_[3].port};
        appendPorts(ports);
    }

    // One block for every slot of every basket, sized in 64 bits.
    const uint64_t mem = uint64_t(maxnum_) * gsize_ * kBasketCount;
    // The size limit of 16 GiB is tested first, so the allocation on the right of the || runs only
    // for a size within it. The non-throwing new turns a failure into a null block and a status
    // instead of an exception.
    if (mem > (uint64_t(1) << 34) || (block_.reset(new (std::nothrow) uint8_t[mem]), block_ == nullptr)) {
        PHARNOX_LOG_ERROR("%s: out of memory, size = %llu", "initbasket", (unsigned long long)mem);
        status_ = E_OUTOFMEMORY;
        return;
    }
    const uint32_t count = maxnum_ * kBasketCount;
    slots_.resize(count);
    freeSlots_.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        slots_[i] = {block_.get() + uint64_t(i) * gsize_, 0};
        // Slots are taken from the back of the list, so it is filled in descending order: with 100
        // slots, 99 goes in first and 0 last, and slot 0 is the first one used.
        freeSlots_.push_back(int32_t(count - 1 - i));
    }
    for (Basket& b : baskets_) {
        b.table.assign(maxnum_, -1);
        b.spot.assign(maxnum_, kSpotFree);
    }

    // Each thread's generator gets its own seed, so the sockets do not all lose datagrams in the
    // same pattern.
    const uint64_t seed = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    for (unsigned t = 0; t < 4; ++t)
        lossRandom_[t].seed(uint32_t(seed + t));
    blockRandom_.seed(uint32_t(seed));

    try {
        // The threads start last, because threadMain uses the sockets, slots, baskets and
        // generators at once.
        for (unsigned t = 0; t < threads_; ++t) {
            workers_.emplace_back([this, t] { threadMain(t); });
            clockid_t clock;
            if (pthread_getcpuclockid(workers_.back().native_handle(), &clock) == 0)
                threadClocks_.push_back(clock);
        }
    } catch (const std::system_error&) {
        // Threads that did start before the failure are stopped and joined by the destructor.
        status_ = E_OUTOFMEMORY;
    }
}

GSock::~GSock()
{
    // The order matters: stopping the gate wakes parked threads, the joins wait for each to finish
    // its current round, and only then are the baskets dropped. Members the threads use must stay
    // alive until the joins return.
    gate_.stop();
    for (std::thread& w : workers_) {
        if (w.joinable())
            w.join();
    }
    {
        std::lock_guard lock(mutex_);
        dropAll();
    }
    PHARNOX_TRACE("%s: %s, totalframe = %u, dropbasket = %u, recv = %llu, backwardlost = %llu, forwardlost = %llu, "
                  "pct100lost = %u, ack = %u, drop = %u, discard = %u, duplicated = %llu, beind = %llu, overflow = %llu",
                  "~GSock", cam_.ip.c_str(), totalframe_.load(), unsigned(dropbasket_.load()),
                  (unsigned long long)recv_.load(), (unsigned long long)backwardlost_.load(),
                  (unsigned long long)forwardlost_.load(), unsigned(pct100lost_.load()), ack_.load(), drop_.load(),
                  discard_.load(), (unsigned long long)duplicated_.load(), (unsigned long long)beind_.load(),
                  (unsigned long long)overflow_.load());
    PHARNOX_TRACE("%s: %s", threads_ == 4 ? "~GEng4" : "~GEng1", cam_.sidText.c_str());
}

bool GSock::openSocket(unsigned t)
{
    plat::UniqueSocket s;
    if (!openReceiveSocket(s, local_[t]))
        return false;
    const uint32_t bytes = receiveBufferBytes(cam_);
    // A refused buffer size is only logged, and the socket is used with the size it has. A result
    // of 0 is the failure here.
    if (plat::setReceiveBuffer(s.get(), int(bytes)) == 0)
        PHARNOX_LOG_ERROR("%s: socksetopt, errno = %u", "rsock", plat::lastSocketError());
    PHARNOX_TRACE("%s: recvBufSize = %dM", "rsock", int(bytes / kMiB));
    rsock_[t] = std::move(s);
    return true;
}

// ---- receive threads ----

void GSock::threadMain(unsigned t)
{
    if (threads_ == 4)
        PHARNOX_TRACE("%s: %u, <--", "loopsock", t);
    // Only thread 0 sends the start and stop packets, on socket 0, however many threads there are.
    if (t == 0) {
        PHARNOX_TRACE("%s: send start pkt, %hu", "loopsock", uint16_t(spkt_.size()));
        sendOn(rsock_[0].get(), spkt_.data(), spkt_.size());
    }
    // A std::exception that left the thread function would end the process. Caught here, it ends
    // only this thread, and the stop packet and the gate's count below still follow.
    try {
        receiveLoop(t);
    } catch (const std::exception& e) {
        PHARNOX_LOG_ERROR("%s: exception, %s", "loopsock", e.what());
    }
    if (t == 0) {
        PHARNOX_TRACE("%s: send stop pkt", "loopsock");
        uint8_t stop[4] = {'Q', 'J', cam_.sid, kPktStop};
        sendOn(rsock_[0].get(), stop, sizeof stop);
    }
    if (threads_ == 4) {
        PHARNOX_TRACE("%s: %u, -->", "loopsock", t);
    } else {
        const uint64_t calls = recvCalls_.load();
        if (calls != 0)
            PHARNOX_TRACE("%s: -->, recvnum = %llu, recvpkt = %llu, %.2f", "loopsock", (unsigned long long)calls,
                          (unsigned long long)recv_.load(), double(recv_.load()) / double(calls));
        else
            PHARNOX_TRACE("%s: -->, recvnum = 0, recvpkt = %llu", "loopsock", (unsigned long long)recv_.load());
    }
    // Must be reached on every way out of the loop, since enter() waits until parked and exited
    // threads together make up the full number.
    gate_.exited();
}

void GSock::receiveLoop(unsigned t)
{
    // Each thread keeps the priority it last applied to itself. Starting at 0 means that a setting
    // of 0 causes no applyPriority call until another value has been in force.
    int applied = 0;
    for (;;) {
        // The flag is cleared before the update, so a cycle() call that arrives during updateAck
        // sets it again and is served in the next round.
        if (ackDue_.exchange(false)) {
            const HandOverLock lock(mutex_);
            updateAck();
        }
        if (flushPending_.load() != 0) {
            const HandOverLock lock(mutex_);
            // Tested again under the lock: with four threads another one may have done the flush
            // while this one waited.
            if (flushPending_.load() != 0) {
                dropAll();
                ackfno_ = 0;
                window_.flushed();
                flushPending_.store(0);
                sendAck();
                PHARNOX_TRACE("%s: flush", "loopsock");
            }
        }
        // Pending acknowledgements and flushes are handled before the gate, so a thread that is
        // about to park has served them first.
        if (!gate_.pass())
            return;
        // Unlike the gate, this pause does not halt the thread: each round drops what has
        // gathered, acknowledges, and still goes on to receive, so the socket keeps being emptied.
        if (paused_.load() != 0) {
            const HandOverLock lock(mutex_);
            dropAll();
            sendAck();
        }
        if (const int p = priority_.load(); p != applied) {
            applyPriority(p);
            applied = p;
        }
        // fatal_ is shared, so an error on one socket ends the loops of the other threads too,
        // each after its current batch.
        if (!receiveBatch(t) || fatal_.load())
            return;
    }
}

// Takes slots under the mutex, receives without it, then takes it again to hand the datagrams on.
// In between, the slots in taken belong to this thread alone, and each must end in giveSlot or
// onDatagram or it is lost to the free list. False ends the thread.
bool GSock::receiveBatch(unsigned t)
{
    int32_t taken[kBatch];
    plat::ReceiveBuffer buffers[kBatch];
    unsigned k = 0;
    {
        std::lock_guard lock(mutex_);
        k = std::min<unsigned>(kBatch, unsigned(freeSlots_.size()));
        for (unsigned i = 0; i < k; ++i) {
            taken[i] = freeSlots_.back();
            freeSlots_.pop_back();
        }
        // The first datagrams' payloads go straight to the places planned
        // for them in the frame record; the rest into their slots whole.
        const unsigned planned = planLanding(t, k);
        const Landing& l = landing_[t];
        const uint32_t h = uint32_t(cam_.hsize);
        for (unsigned i = 0; i < k; ++i) {
            uint8_t* const area = slots_[size_t(taken[i])].area;
            // With three planned of eight, buffers 0 to 2 put the header in the slot and the
            // payload in the frame, while 3 to 7 keep both in the slot. Place 5 with a dsize of
            // 1400 lies at byte 7000.
            if (i < planned)
                buffers[i] = {area, h, l.fb->data + uint64_t(l.pno[i]) * cam_.dsize, cam_.dsize, 0, false};
            else
                buffers[i] = {area, h + cam_.dsize, nullptr, 0, 0, false};
        }
    }
    // With no free slot the datagrams stay in the socket's buffer. Returning true sends the thread
    // round its loop, where it still sees a stop, pause or flush.
    if (k == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return true;
    }
    const int n = plat::receiveMany(rsock_[t].get(), {buffers, k});
    recvCalls_.fetch_add(1);
    // errno is saved at once, since the locking and slot handling below may overwrite it.
    const int err = n < 0 ? errno : 0;
    uint32_t fatalCode = 0;
    {
        const HandOverLock lock(mutex_);
        const unsigned got = n > 0 ? unsigned(n) : 0;
        // Returns the slots that got no datagram: all k of them when the call failed, as got is
        // then 0.
        for (unsigned i = got; i < k; ++i)
            giveSlot(taken[i]);
        for (unsigned i = 0; i < got; ++i) {
            // After a fatal datagram the rest of the batch goes back unread.
            if (fatalCode != 0) {
                giveSlot(taken[i]);
                continue;
            }
            if (buffers[i].truncated) {
                giveSlot(taken[i]);
                fatalCode = oversized();
                continue;
            }
            // Counted before the simulated loss, so recv_ includes datagrams the simulation drops.
            // Truncated ones are left out and counted by oversized().
            recv_.fetch_add(1);
            const bool hit = landed(t, i, taken[i], uint32_t(buffers[i].length));
            if (simulatedLoss(t)) {
                giveSlot(taken[i]);
                continue;
            }
            onDatagram(t, taken[i], uint32_t(buffers[i].length), hit);
        }
        endLanding(t);
    }
    if (n > 0) {
        everReceived_.store(true);
        // The socket ran dry before the batch filled: the camera sends
        // slower than this thread takes datagrams. A short nap lets the
        // next datagrams gather, so they cost one wake-up and one call
        // together instead of a wake-up, a call and an empty call each.
        if (unsigned(n) < k)
            std::this_thread::sleep_for(std::chrono::microseconds(kGatherMicroseconds * threads_));
    } else if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) {
        const int fd = rsock_[t].get();
        uint8_t readable = 0;
        plat::waitReadable({&fd, 1}, {&readable, 1}, 5);
        // Until a first datagram has arrived on any socket, thread 0 repeats the start packet
        // after each empty wait, in case the earlier one was lost.
        if (readable == 0 && !everReceived_.load() && t == 0) {
            PHARNOX_TRACE("%s: send start pkt, %hu", "nopkt", uint16_t(spkt_.size()));
            sendOn(rsock_[0].get(), spkt_.data(), spkt_.size());
        }
    } else {
        const uint32_t code = plat::socketErrorCode(err);
        PHARNOX_LOG_ERROR("%s: errno = %u", "errpkt", code);
        fatalCode = code == kErrWouldBlock ? 0 : 1;
    }
    // Reported only here, after the mutex has been released, because fatal() calls into the host,
    // which may call methods that take the mutex.
    if (fatalCode != 0) {
        fatal(fatalCode);
        return false;
    }
    return true;
}

// Decides what one truncated datagram means: 0 lets reception go on, any other value is the code
// passed to fatal().
uint32_t GSock::oversized()
{
    const uint64_t n = emsgsize_.fetch_add(1) + 1;
    const uint64_t seen = recv_.load() + n;
    if (cam_.dsize <= 1408) {
        // A datagram larger than the largest the path should carry.
        PHARNOX_LOG_ERROR("%s: errno = %u", "errpkt", kErrMsgSize);
        return 1;
    }
    // The 1st, 101st, 201st and so on are logged and always tolerated, without the share test
    // below.
    if ((n - 1) % 100 == 0) {
        PHARNOX_LOG_ERROR("%s: errcode = %u, maybe jumbo frame, emsgsize = %llu, packet = %llu", "errpkt", kErrMsgSize,
                          (unsigned long long)n, (unsigned long long)seen);
        return 0;
    }
    // More than a tenth is fatal once over 100 datagrams were seen. With 98 good ones the 11th
    // oversized makes 109 seen, and 110 > 109 gives 2; with 99 good ones, 110 > 110 fails and
    // reception goes on.
    if (seen > 100 && n * 10 > seen) {
        PHARNOX_LOG_ERROR("%s: errcode = %u, maybe jumbo frame, emsgsize = %llu, packet = %llu", "errpkt", kErrMsgSize,
                          (unsigned long long)n, (unsigned long long)seen);
        return 2;
    }
    return 0;
}

bool GSock::simulatedLoss(unsigned t)
{
    const uint32_t threshold = lostThreshold_.load();
    // The threshold is in units of 1/655,360,000. A value of 6,553,600 drops the draws 0 to 655 of
    // 65,536, about 1 percent. The largest product, 655,350,000, still fits in 32 bits.
    if (threshold != 0 && (lossRandom_[t]() & 0xFFFF) * 10000u < threshold)
        return true;
    const uint16_t block = dllCfg().GvspBlock;
    if (threads_ != 1 || block == 0)
        return false;
    const uint32_t now = plat::steadyMs32();
    // The unsigned difference stays right when the 32-bit millisecond clock wraps. A new block
    // length is drawn once more than 65,535 ms have passed since the last draw.
    if (!blockStarted_ || now - blockReset_ > 65535) {
        std::uniform_int_distribution<uint32_t> draw(0, block);
        const bool first = !blockStarted_;
        blockStarted_ = true;
        // The condition covers the whole || expression. The first window loses something only if
        // its first draw has bit 1 set: 5 gives length 0, 6 leads to a second draw for the length.
        // Later windows always draw a length.
        blockLength_ = !first || (draw(blockRandom_) & 2) != 0 ? draw(blockRandom_) : 0;
        blockReset_ = now;
        PHARNOX_TRACE("%s: duration = %u", "reset", blockLength_);
    }
    // The loss lies at the start of the window: a length of 300 drops what arrives in its first
    // 300 ms.
    return now - blockReset_ < blockLength_;
}

void GSock::fatal(uint32_t code)
{
    // Several threads may fail at once; the exchange lets only the first log and report. Code 1
    // reaches the host as 0x80000001.
    if (fatal_.exchange(true))
        return;
    PHARNOX_LOG_ERROR("%s: %u", "fatal", code);
    if (host_.event)
        host_.event(0x80000000u | code);
}

// ---- other threads ----

HRESULT GSock::cycle(FrontBuffer* const*, uint32_t)
{
    // Only a flag: a record comes back on a receive thread too (a dropped
    // frame), which holds the mutex.
    ackDue_.store(true);
    return S_OK;
}

void GSock::setOption(uint32_t id, int32_t value)
{
    GEng::setOption(id, value);
}

// Each counter is read on its own without the mutex, so the values may stem from slightly
// different moments and need not add up.
void GSock::stats(GStats* out)
{
    out->recv = recv_.load();
    out->forwardlost = forwardlost_.load();
    out->backwardlost = backwardlost_.load();
    out->totalframe = totalframe_.load();
    out->discard = discard_.load();
    out->ack = ack_.load();
    out->drop = drop_.load();
    out->duplicated = duplicated_.load();
    out->beind = beind_.load();
    out->overflow = overflow_.load();
}

// Not a pure read: each call also raises lostStats_.
uint32_t GSock::liveness()
{
    lostStats_.store(true);
    return ack_.load();
}

// Tells interrupt_grab whether its caller is a receive thread. Such a thread would otherwise wait
// in enter() for its own parking.
bool GSock::onWorker() const
{
    const auto self = std::this_thread::get_id();
    return std::any_of(workers_.begin(), workers_.end(), [&](const std::thread& w) { return w.get_id() == self; });
}

bool GSock::interrupt_grab(bool enter, const ParkWatch* watch)
{
    return interruptGate(gate_, enter, watch, onWorker());
}

// Feeds a datagram in as if received, but whole into its slot and without the loss simulation.
// With no free slot, or for one longer than header plus payload, it returns before taking a slot,
// so nothing has to be given back.
void GSock::inject(unsigned t, std::span<const uint8_t> datagram)
{
    const HandOverLock lock(mutex_);
    if (freeSlots_.empty() || datagram.size() > uint32_t(cam_.hsize) + cam_.dsize)
        return;
    const int32_t slot = freeSlots_.back();
    freeSlots_.pop_back();
    std::memcpy(slots_[size_t(slot)].area, datagram.data(), datagram.size());
    recv_.fetch_add(1);
    onDatagram(t, slot, uint32_t(datagram.size()));
}

double GSock::receiveCpuSeconds() const
{
    double sum = 0;
    for (const clockid_t clock : threadClocks_) {
        timespec ts{};
        // A clock that cannot be read adds nothing to the sum.
        if (::clock_gettime(clock, &ts) == 0)
            sum += double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
    }
    return sum;
}

uint32_t GSock::lastfno() const
{
    std::lock_guard lock(mutex_);
    return lastfno_;
}

uint32_t GSock::ackfno() const
{
    // receiveLoop resets this number to 0 under the same mutex during a flush.
    std::lock_guard lock(mutex_);
    return ackfno_;
}

}  // namespace pharnox::net
