/*
 * Plays the part of the kernel driver inside the test process, behind a device registered under
 * kDevice. A bind request hands over the engine's buffers, event and shared area. A worker thread
 * then reads the engine's own sockets, puts datagrams together into frames in those buffers,
 * queues a report and sets the event. The engine fetches reports through control requests and
 * gives buffers back the same way, which frees them and earns the camera new credit. Apart from
 * the latch for held returns, one mutex guards the state that the worker, the engine's threads and
 * the test share.
 */
#include "netcam/pktfl_test_driver.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/endian/conversion.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "camera/frame_node.h"
#include "platform/sync.h"
#include "platform/win_error.h"

namespace pharnox::test {

using namespace net::pktfl;

namespace {

// The Win32 value of ERROR_INVALID_FUNCTION, given for an unknown control code, for one that does
// not fit the configured version, and for a request that needs a binding when there is none.
constexpr uint32_t kErrorInvalidFunction = 1;

// The socket of this process bound to addr:port (host order), or -1: the
// datagrams to that port are what the driver sees.
int socketBoundTo(uint32_t addr, uint16_t port)
{
    // The process has no list of its sockets at hand, so each open descriptor is asked for its
    // local address. The descriptor returned is borrowed, not duplicated: its owner still closes
    // it.
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    int found = -1;
    while (const dirent* e = ::readdir(dir)) {
        // The entries "." and ".." turn into 0 here and would pass for descriptor 0, which is why
        // the name is tested before the socket is asked.
        const int fd = std::atoi(e->d_name);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        if (e->d_name[0] == '.' || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
            a.sin_family != AF_INET)
            continue;
        if (ntohl(a.sin_addr.s_addr) == addr && ntohs(a.sin_port) == port) {
            found = fd;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace

// Held by shared pointer from the driver object and from every open handle, so a handle that
// outlives the driver still has valid state to work on.
struct PktflTestDriver::State {
    // Written once, before the device is registered, and only read after that, so it is read
    // without the mutex in places.
    Config config;
    mutable std::mutex mutex;
    uint32_t bindCode = 0;
    uint32_t reportCode = 0;
    std::vector<uint8_t> record;
    std::vector<std::pair<uint32_t, uint32_t>> puts;
    // Completed returns for each channel. A refused or deliberately failed return is not counted,
    // and a new bind does not reset the counts.
    std::array<unsigned, 4> returns{};
    // First in, first out: each successful report request takes one from the front.
    std::deque<Report> reports;
    DriverStats stats{};
    // Knobs.
    unsigned failReports = 0, reportRequests = 0, failReturns = 0, livenessRequests = 0;
    uint32_t reportError = 0, returnError = 0;
    bool failDriverTime = false;
    bool reuseReturned = false;
    std::condition_variable requested;   // with mutex: a report request came
    // The latch of held buffer returns (its own lock: a held return waits
    // outside the driver's mutex).
    std::mutex latchMutex;
    // Signalled on each arriving return and on each change of hold, since both can make the wait
    // condition true.
    std::condition_variable latchChanged;
    unsigned hold = 0, arrived = 0;   // guarded by latchMutex

    // The binding.
    bool bound = false;
    uint32_t lead = 0, hsize = 16, dsize = 0, fsize = 0;
    uint8_t sid = 0;
    plat::Event* event = nullptr;
    uint8_t* area = nullptr;
    struct Buffer {
        uint8_t* data;
        FrontBuffer* node;
        bool free;
        bool reported;     // a frame in it was reported and it has not come back
        uint32_t length;   // of the last frame reported in it
    };
    // The index into this vector is the cookie that the engine and the driver exchange. The bind
    // checks that each node carries its own index.
    std::vector<Buffer> buffers;
    std::vector<int> fds;
    // A frame being put together. Its cookie is the index of the buffer it fills, and got has one
    // flag for each datagram, so a repeated one is noticed.
    struct Frame {
        uint64_t cookie;
        uint32_t num = 0, tot = 0, length = 0;
        std::vector<bool> got;
    };
    // Ordered by frame number, so the oldest unfinished frame is at the front. The loops that give
    // up old frames rely on this.
    std::map<uint32_t, Frame> frames;
    // lastfno is the highest frame number finished or passed over; data at or below it is refused.
    // ackfno is the highest number granted to the camera and only grows within one binding.
    uint32_t lastfno = 0, ackfno = 0;
    bool received = false;

    // Atomic because endWorker sets it without holding the mutex.
    std::atomic<bool> stop{false};
    std::thread worker;

    uint32_t control(uint32_t code, const void* in, size_t inLength, void* out, size_t outLength, size_t* returned);
    uint32_t bind(uint32_t code, const uint8_t* in, size_t length);
    uint32_t giveBack(unsigned channel);
    void run();
    void datagram(const uint8_t* d, size_t n);   // under mutex
    void grant();                                // under mutex
    void report(const Report& r);                // under mutex
    // Under mutex: a frame in the record, which is the engine's until it
    // comes back.
    void reportIn(uint64_t record, uint32_t fno, uint32_t length);
    void endWorker();
};

namespace {

// Closing a handle stops the worker and ends the binding, whichever handle made it, as the binding
// belongs to the shared state.
class Handle final : public plat::DeviceControl {
public:
    explicit Handle(std::shared_ptr<PktflTestDriver::State> s) : s_(std::move(s)) {}
    ~Handle() override { s_->endWorker(); }
    uint32_t control(uint32_t code, const void* in, size_t inLength, void* out, size_t outLength,
                     size_t* returned) override
    {
        return s_->control(code, in, inLength, out, outLength, returned);
    }

private:
    std::shared_ptr<PktflTestDriver::State> s_;
};

}  // namespace

// Runs before each bind, when a handle closes and when the driver goes away; a second call does no
// harm. The sockets are only forgotten, not closed, since they belong to the engine.
void PktflTestDriver::State::endWorker()
{
    // The join must come before the mutex is taken: the worker locks it on each round, so joining
    // while holding it would deadlock.
    stop.store(true);
    if (worker.joinable())
        worker.join();
    std::lock_guard lock(mutex);
    bound = false;
    fds.clear();
    // A return waiting in giveBack also watches bound, and would otherwise sleep out its 10
    // seconds.
    requested.notify_all();
}

// Serves the requests of the engine's threads. Locks are taken branch by branch, because bind
// joins the worker and a held return must wait without the mutex.
uint32_t PktflTestDriver::State::control(uint32_t code, const void* in, size_t inLength, void* out,
                                         size_t outLength, size_t* returned)
{
    *returned = 0;
    const auto* bytes = static_cast<const uint8_t*>(in);
    const bool v5 = config.version.major >= 5;
    if (code == kCtlVersion) {
        const uint32_t v[3] = {config.version.major, config.version.minor, config.version.build};
        if (outLength < sizeof v)
            return plat::kErrorInvalidParameter;
        std::memcpy(out, v, sizeof v);
        *returned = sizeof v;
        return 0;
    }
    if (code == kCtlFindAdapter)
        return inLength == 6 ? config.findError : plat::kErrorInvalidParameter;
    if (code == kCtlBind || code == kCtlBindPre5) {
        // Each bind code belongs to one side of major version 5; the code of the other side is
        // refused, so the test sees whether the engine chose the right one.
        if ((code == kCtlBind) != v5)
            return kErrorInvalidFunction;
        return bind(code, bytes, inLength);
    }
    if (code == kCtlPutOption) {
        if (inLength != 8)
            return plat::kErrorInvalidParameter;
        std::lock_guard lock(mutex);
        puts.emplace_back(boost::endian::load_little_u32(bytes), boost::endian::load_little_u32(bytes + 4));
        return 0;
    }
    if (code == kCtlReport || code == kCtlReportPre5) {
        std::lock_guard lock(mutex);
        if ((code == kCtlReport) != v5 || !bound)
            return kErrorInvalidFunction;
        reportCode = code;
        // Counted and announced before a planned failure is applied, so reportRequests includes
        // the failed ones. A failed request takes nothing from the queue, and its report stays for
        // the next request.
        ++reportRequests;
        requested.notify_all();
        if (failReports != 0) {
            --failReports;
            return reportError;
        }
        // With an empty queue the engine gets an all-zero report and still sees success.
        Report r{};
        if (!reports.empty()) {
            r = reports.front();
            reports.pop_front();
        }
        // Before major 5 the cycle slots begin where the loss counts would.
        std::memcpy(area, &r, v5 ? sizeof r : cycleSlotsAt(4));
        return 0;
    }
    for (unsigned c = 0; c < 4; ++c) {
        if (code != kCtlReturn[c])
            continue;
        {
            // With hold at 2, the first return sleeps until the second arrives, then both go on
            // and race for the mutex in giveBack. Later returns pass at once because arrived is
            // not lowered. After 10 seconds a return goes on anyway, so a missing partner cannot
            // hang the test.
            std::unique_lock latch(latchMutex);
            ++arrived;
            latchChanged.notify_all();
            latchChanged.wait_for(latch, std::chrono::seconds(10), [&] { return arrived >= hold; });
        }
        return giveBack(c);
    }
    if (code == kCtlStats) {
        std::lock_guard lock(mutex);
        // The same control code carries two requests. The liveness form is told by its length and
        // a 1 at offset 24, and its answer is all zero but for the count of camera acks at that
        // offset.
        if (inLength == kLivenessBytes && boost::endian::load_little_u32(bytes + 24) == 1) {
            ++livenessRequests;
            if (outLength < kLivenessBytes)
                return plat::kErrorInvalidParameter;
            std::memset(out, 0, kLivenessBytes);
            std::memcpy(static_cast<uint8_t*>(out) + 24, &stats.ack, 4);
            *returned = kLivenessBytes;
            return 0;
        }
        if (outLength < sizeof stats)
            return plat::kErrorInvalidParameter;
        std::memcpy(out, &stats, sizeof stats);
        *returned = sizeof stats;
        return 0;
    }
    if (code == kCtlDriverTime) {
        if (std::lock_guard lock(mutex); failDriverTime)
            return kErrorInvalidFunction;
        if (inLength != 32 || outLength < 32 || boost::endian::load_little_u64(bytes) != 0x40000007)
            return plat::kErrorInvalidParameter;
        // The answer is the request echoed back with the steady clock's count written at offset 8.
        std::memcpy(out, in, 32);
        const uint64_t now = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
        std::memcpy(static_cast<uint8_t*>(out) + 8, &now, 8);
        *returned = 32;
        return 0;
    }
    return kErrorInvalidFunction;
}

// Checks the record and takes over its addresses and sockets. bound is set only at the end, so a
// bind that fails part way leaves the driver unbound and later report and return requests are
// refused.
uint32_t PktflTestDriver::State::bind(uint32_t code, const uint8_t* in, size_t length)
{
    // Must precede the lock, since it joins the worker and takes the mutex itself. It also keeps
    // an old worker from writing into buffers that are about to be replaced.
    endWorker();
    std::lock_guard lock(mutex);
    bindCode = code;
    // Kept before any check, so the test can look at a record that was refused too.
    record.assign(in, in + length);
    if (config.bindError != 0)
        return config.bindError;
    // The multi-stream prefix: the ports of receive sockets 1..3 and the
    // basket count; the record proper follows. A record for one socket
    // holds exactly its fixed part and n buffer entries.
    const size_t prefix =
        length >= kBindFixed && (length - kBindFixed) % kBindPerBuffer == kBindMultiPrefix ? kBindMultiPrefix : 0;
    const uint8_t* r = in + prefix;
    if (length < prefix + kBindFixed)
        return plat::kErrorInvalidParameter;
    const uint32_t n = boost::endian::load_little_u32(r + 132);
    // The length must fit the buffer count exactly, which also keeps the loop over the entries
    // inside the record.
    if (length != prefix + kBindFixed + kBindPerBuffer * size_t(n))
        return plat::kErrorInvalidParameter;
    lead = boost::endian::load_little_u32(r + 4) == 1 ? 2 : 0;
    hsize = boost::endian::load_little_u32(r + 8);
    dsize = boost::endian::load_little_u32(r + 12);
    fsize = boost::endian::load_little_u32(r + 128);
    sid = r[28];
    // Only addresses of this process come here: the test's own engine.
    event = reinterpret_cast<plat::Event*>(uintptr_t(boost::endian::load_little_u64(r + 112)));
    area = reinterpret_cast<uint8_t*>(uintptr_t(boost::endian::load_little_u64(r + 120)));
    if (event == nullptr || area == nullptr || dsize == 0)
        return plat::kErrorInvalidParameter;
    buffers.clear();
    for (uint32_t i = 0; i < n; ++i) {
        auto* data = reinterpret_cast<uint8_t*>(uintptr_t(boost::endian::load_little_u64(r + kBindBuffersAt + kBindPerBuffer * i)));
        auto* node =
            reinterpret_cast<FrontBuffer*>(uintptr_t(boost::endian::load_little_u64(r + kBindBuffersAt + 16 + kBindPerBuffer * i)));
        if (data == nullptr || node == nullptr || node->driverCookie != i)
            return plat::kErrorInvalidParameter;
        buffers.push_back({data, node, true, false, 0});
    }
    // The address and the ports are in network byte order, unlike the little-endian fields around
    // them.
    const uint32_t host = boost::endian::load_big_u32(r + 60);
    fds.clear();
    fds.push_back(socketBoundTo(host, boost::endian::load_big_u16(r + 66)));
    for (size_t i = 0; prefix != 0 && i < 3; ++i)
        fds.push_back(socketBoundTo(host, boost::endian::load_big_u16(in + 2 * i)));
    for (int fd : fds) {
        if (fd < 0)
            return kErrorNotFound;
        // Room for the camera's bursts, as the kernel driver would have.
        const int bytes = 8 << 20;
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    frames.clear();
    reports.clear();
    lastfno = ackfno = 0;
    received = false;
    stats = {};
    bound = true;
    // endWorker left this true, so it must be cleared before the new thread starts or that thread
    // would end at once.
    stop.store(false);
    worker = std::thread([this] { run(); });
    return 0;
}

// Takes back the buffer named in the channel's slot of the shared area. The engine must have
// filled in that slot before it sends the request.
uint32_t PktflTestDriver::State::giveBack(unsigned channel)
{
    std::unique_lock lock(mutex);
    if (!bound || (config.version.major <= 3 && channel != 0))
        return kErrorInvalidFunction;
    CycleSlot slot;
    // Copied out first, so the checks and the use that follows see the same values even if the
    // area changes.
    std::memcpy(&slot, area + cycleSlotsAt(config.version.major) + sizeof slot * channel, sizeof slot);
    // The cookie's range is tested first because it indexes buffers in the next two tests. A
    // buffer that is already free is refused, so a double return shows up as an error.
    if (slot.cookie >= buffers.size() || reinterpret_cast<uintptr_t>(buffers[slot.cookie].node) != slot.node ||
        buffers[slot.cookie].free)
        return plat::kErrorInvalidParameter;
    // Planned failures apply only to returns that are otherwise valid. The buffer stays with the
    // engine, which can return it again.
    if (failReturns != 0) {
        --failReturns;
        return returnError;
    }
    ++returns[channel];
    Buffer& b = buffers[slot.cookie];
    if (!reuseReturned) {
        b.free = true;
        b.reported = false;
        grant();
        return 0;
    }
    // Reported again before this return completes; the engine hands a
    // frame on before it asks for the next report, so the request after the
    // one that takes this report means it was handed on.
    reportIn(slot.cookie, lastfno, b.length);
    // With 5 requests so far and only the new report queued, this is 5 + 1 + 1 = 7: request 6
    // takes the report and request 7 shows it was handed on. The wait lets go of the mutex,
    // without which those requests could not get in.
    const unsigned handedOn = reportRequests + unsigned(reports.size()) + 1;
    requested.wait_for(lock, std::chrono::seconds(10), [&] { return reportRequests >= handedOn || !bound; });
    return 0;
}

// Queues before it sets the event, so an engine woken by the event has a report to fetch. A
// binding must exist, as event comes from the bind record.
void PktflTestDriver::State::report(const Report& r)
{
    reports.push_back(r);
    event->set();
}

void PktflTestDriver::State::reportIn(uint64_t record, uint32_t fno, uint32_t length)
{
    Buffer& b = buffers[record];
    b.free = false;
    b.reported = true;
    // Remembered so that the same buffer can be reported again later with the length of its last
    // frame.
    b.length = length;
    Report r{};
    r.type = kReportFrame;
    r.value = fno;
    r.length = length;
    r.node = reinterpret_cast<uintptr_t>(b.node);
    r.cookie = record;
    report(r);
}

// Sends the camera credit according to the free buffers. It is called whenever a buffer comes free
// or lastfno moves on.
void PktflTestDriver::State::grant()
{
    uint32_t free = 0;
    for (const Buffer& b : buffers)
        free += b.free ? 1 : 0;
    if (free == 0)
        return;
    // With fewer than 4 free buffers the number is held back by the shortfall: lastfno 10 with 2
    // free gives 10 - 4 + 2 = 8. Signed 64-bit arithmetic lets early values fall below zero (1 - 4
    // + 1 = -2) instead of wrapping to a huge grant.
    const int64_t value = free >= 4 ? int64_t(lastfno) : int64_t(lastfno) - 4 + free;
    if (value <= int64_t(ackfno))
        return;
    ackfno = uint32_t(value);
    // 30 bytes, zero after the frame number at offset 4. It goes out through the first socket with
    // no address given, so that socket must be connected to the camera.
    uint8_t d[30] = {'Q', 'J', sid, 'A'};
    std::memcpy(d + 4, &ackfno, 4);
    ::send(fds[0], d, sizeof d, MSG_DONTWAIT);
}

// Sorts one datagram: anything no longer than the header is a control message, the rest is image
// data. Each rejected data packet goes to one counter, and the checks run before a buffer is
// claimed, so a bad packet does not use one up.
void PktflTestDriver::State::datagram(const uint8_t* d, size_t n)
{
    ++stats.recv;
    // Set by control messages as well as data; from then on the worker stops asking for start
    // packets.
    received = true;
    if (n <= hsize) {
        if (n >= 8 && d[0] == 'Q' && d[1] == 'J' && d[3] == 'A') {
            ++stats.ack;
            // The camera sent everything up to r: a frame before r still
            // unfinished lost datagrams (this driver asks for none), so it
            // is given up and its record freed, and the camera gets credit.
            const uint32_t r = boost::endian::load_little_u32(d + 4);
            for (auto o = frames.begin(); o != frames.end() && o->first + 1 < r;) {
                buffers[o->second.cookie].free = true;
                o = frames.erase(o);
            }
            if (r > 1 && lastfno < r - 1)
                lastfno = r - 1;
            grant();
        } else if (n >= 8 && d[3] == 'D') {
            ++stats.drop;
        }
        return;
    }
    const uint8_t* h = d + lead;
    const uint32_t fno = boost::endian::load_little_u32(h + 4), pno = boost::endian::load_little_u32(h + 8), tot = boost::endian::load_little_u32(h + 12);
    // Counted from hsize, while the copy below starts 16 bytes after lead, so the bind record must
    // give hsize as lead + 16.
    const uint32_t payload = uint32_t(n) - hsize;
    if (fno <= lastfno) {
        ++stats.beind;
        return;
    }
    // Keeps the copy inside the buffer. For a frame of 307200 bytes in packets of 8800, packet 34
    // starts at 299200 and may carry up to 8000 bytes. The product is taken in 64 bits so a large
    // packet number cannot wrap past the test.
    if (pno >= tot || uint64_t(pno) * dsize + payload > fsize) {
        ++stats.discard;
        return;
    }
    auto it = frames.find(fno);
    if (it == frames.end()) {
        // The first datagram of a frame, whichever packet it is, claims the first free buffer.
        // With none free the datagram is dropped, and a later one of the same frame may try again.
        size_t i = 0;
        while (i < buffers.size() && !buffers[i].free)
            ++i;
        if (i == buffers.size()) {
            ++stats.overflow;
            return;
        }
        buffers[i].free = false;
        Frame f;
        f.cookie = i;
        f.tot = tot;
        f.got.assign(tot, false);
        it = frames.emplace(fno, std::move(f)).first;
    }
    Frame& f = it->second;
    if (tot != f.tot) {
        ++stats.discard;
        return;
    }
    // A repeat must not reach num, or the frame would count as complete with a packet still
    // missing.
    if (f.got[pno]) {
        ++stats.duplicated;
        return;
    }
    f.got[pno] = true;
    ++f.num;
    f.length += payload;
    // Placed by packet number, so packets may arrive in any order.
    std::memcpy(buffers[f.cookie].data + uint64_t(pno) * dsize, h + 16, payload);
    if (f.num < f.tot)
        return;
    // Copied out because erasing the map entry ends the life of f.
    const uint64_t record = f.cookie;
    const uint32_t length = f.length;
    frames.erase(it);
    // Older unfinished frames are given up; their records are free again.
    for (auto o = frames.begin(); o != frames.end() && o->first < fno;) {
        buffers[o->second.cookie].free = true;
        o = frames.erase(o);
    }
    // Moved on before grant runs, which works out the credit from it.
    lastfno = fno;
    ++stats.totalframe;
    reportIn(record, fno, length);
    grant();
}

void PktflTestDriver::State::run()
{
    // Set a second in the past so that the first round asks for the start packet at once; after
    // that it asks again no sooner than every 20 ms until something arrives.
    auto lastStart = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    // Larger than the biggest UDP payload, so no datagram is cut short.
    std::vector<uint8_t> d(65536);
    while (!stop.load()) {
        std::vector<pollfd> pfd;
        {
            std::lock_guard lock(mutex);
            for (int fd : fds)
                pfd.push_back({fd, POLLIN, 0});
            if (!received && std::chrono::steady_clock::now() - lastStart > std::chrono::milliseconds(20)) {
                // Ask the engine to send the start packet until data comes.
                Report r{};
                r.type = kReportStart;
                report(r);
                lastStart = std::chrono::steady_clock::now();
            }
        }
        ::poll(pfd.data(), pfd.size(), 5);
        // Each socket is drained before the next poll, with the mutex taken per datagram so that
        // control requests can get in between. The poll's 5 ms limit bounds how long an idle
        // worker takes to see stop.
        for (const pollfd& p : pfd) {
            for (;;) {
                const long n = ::recv(p.fd, d.data(), d.size(), MSG_DONTWAIT);
                if (n <= 0)
                    break;
                std::lock_guard lock(mutex);
                datagram(d.data(), size_t(n));
            }
        }
    }
}

PktflTestDriver::PktflTestDriver(Config config) : state_(std::make_shared<State>())
{
    state_->config = config;
    // A weak pointer, so the registered callback does not keep the state alive; opening the device
    // after the driver is gone gives file not found.
    std::weak_ptr<State> weak = state_;
    plat::registerDevice(kDevice, [weak](std::unique_ptr<plat::DeviceControl>* out) -> uint32_t {
        auto s = weak.lock();
        if (s == nullptr)
            return plat::kErrorFileNotFound;
        *out = std::make_unique<Handle>(s);
        return 0;
    });
}

PktflTestDriver::~PktflTestDriver()
{
    // Unregistered first, so no new handle can be opened while the worker is being stopped.
    plat::unregisterDevice(kDevice);
    state_->endWorker();
}

uint32_t PktflTestDriver::bindCode() const
{
    std::lock_guard lock(state_->mutex);
    return state_->bindCode;
}

std::vector<uint8_t> PktflTestDriver::bindRecord() const
{
    std::lock_guard lock(state_->mutex);
    return state_->record;
}

uint32_t PktflTestDriver::reportCode() const
{
    std::lock_guard lock(state_->mutex);
    return state_->reportCode;
}

std::vector<std::pair<uint32_t, uint32_t>> PktflTestDriver::puts() const
{
    std::lock_guard lock(state_->mutex);
    return state_->puts;
}

std::array<unsigned, 4> PktflTestDriver::returns() const
{
    std::lock_guard lock(state_->mutex);
    return state_->returns;
}

// Counts frames put together from the camera's datagrams since the last bind; reports the test
// injects are not included.
uint32_t PktflTestDriver::framesReported() const
{
    std::lock_guard lock(state_->mutex);
    return state_->stats.totalframe;
}

// Dropped without a binding, as there is then no valid event to set.
void PktflTestDriver::queueReport(const Report& r)
{
    std::lock_guard lock(state_->mutex);
    if (state_->bound)
        state_->report(r);
}

// Reports a chosen buffer without any datagram. The buffer leaves the free ones until the engine
// returns it, while lastfno and the unfinished frames stay as they are.
void PktflTestDriver::reportFrame(uint32_t record, uint32_t fno, uint32_t length)
{
    std::lock_guard lock(state_->mutex);
    if (!state_->bound || record >= state_->buffers.size())
        return;
    state_->reportIn(record, fno, length);
}

// Reports again the first buffer the engine still holds, under the current lastfno, and returns
// its node so the test can tell which one it was; null when none is held.
FrontBuffer* PktflTestDriver::reportHeld()
{
    std::lock_guard lock(state_->mutex);
    if (!state_->bound)
        return nullptr;
    for (size_t i = 0; i < state_->buffers.size(); ++i) {
        const State::Buffer& b = state_->buffers[i];
        if (b.free || !b.reported)
            continue;
        state_->reportIn(i, state_->lastfno, b.length);
        return b.node;
    }
    return nullptr;
}

void PktflTestDriver::reuseReturned(bool on)
{
    std::lock_guard lock(state_->mutex);
    state_->reuseReturned = on;
}

void PktflTestDriver::failReports(unsigned n, uint32_t error)
{
    std::lock_guard lock(state_->mutex);
    state_->failReports = n;
    state_->reportError = error;
}

unsigned PktflTestDriver::reportRequests() const
{
    std::lock_guard lock(state_->mutex);
    return state_->reportRequests;
}

void PktflTestDriver::failReturns(unsigned n, uint32_t error)
{
    std::lock_guard lock(state_->mutex);
    state_->failReturns = n;
    state_->returnError = error;
}

// Starts the count afresh, so returns already waiting no longer count towards n. Zero turns the
// latch off and lets the waiting ones go.
void PktflTestDriver::holdReturns(unsigned n)
{
    std::lock_guard lock(state_->latchMutex);
    state_->hold = n;
    state_->arrived = 0;
    state_->latchChanged.notify_all();
}

void PktflTestDriver::failDriverTime(bool fail)
{
    std::lock_guard lock(state_->mutex);
    state_->failDriverTime = fail;
}

unsigned PktflTestDriver::livenessRequests() const
{
    std::lock_guard lock(state_->mutex);
    return state_->livenessRequests;
}

void PktflTestDriver::queueStatus(uint32_t status)
{
    std::lock_guard lock(state_->mutex);
    if (!state_->bound)
        return;
    Report r{};
    r.type = kReportStatus;
    r.value = status;
    state_->report(r);
}

}  // namespace pharnox::test
