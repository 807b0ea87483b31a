// The packet-driver engine: the driver check, the bind record, the driver
// loop that takes the driver's reports, buffer returns over four lock-free
// channels, and options, information and statistics passed to the driver.
#include "netcam/gdrv.h"

#include <boost/endian/conversion.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "camera/frame_node.h"
#include "netcam/sock.h"
#include "platform/win_error.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"

namespace pharnox::net {

namespace pktfl {

using boost::endian::store_big_u16;
using boost::endian::store_big_u32;
using boost::endian::store_little_u32;
using boost::endian::store_little_u64;

// Adds the header as big-endian 16-bit words, folds the carries back in and inverts the result.
// The checksum field has to be zero while this runs. An odd last byte is left out, and an empty
// span gives 0xFFFF.
uint16_t ipv4Checksum(std::span<const uint8_t> header)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < header.size(); i += 2)
        sum += uint32_t(header[i]) << 8 | header[i + 1];
    // One fold can itself carry, so this repeats: 0x1FFFF becomes 0x10000, then 1. A sum of
    // 0x346F3 needs one pass, giving 0x46F6 and a checksum of 0xB909.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

std::vector<uint8_t> encodeBind(const BindInput& in)
{
    const size_t prefix = in.multiStream ? kBindMultiPrefix : 0;
    // Two buffers in multi-stream mode give 8 + 200 + 128 = 336 bytes. The vector starts zeroed,
    // so every byte not written below goes to the driver as zero.
    std::vector<uint8_t> out(prefix + kBindFixed + kBindPerBuffer * in.buffers.size(), 0);
    if (in.multiStream) {
        for (int i = 0; i < 3; ++i)
            store_big_u16(&out[2 * size_t(i)], in.ports[size_t(i)]);
        store_big_u16(&out[6], 4);
    }
    // All offsets from here on count from the end of the prefix, so the record proper has the same
    // layout in both modes.
    uint8_t* r = out.data() + prefix;
    store_little_u32(r + 0, in.maxnum);
    store_little_u32(r + 4, in.hdrsel);
    store_little_u32(r + 8, in.hsize);
    store_little_u32(r + 12, in.dsize);
    store_little_u32(r + 16, in.hsize + in.dsize);
    store_little_u32(r + 20, in.gsize);
    store_little_u32(r + 24, in.waitPercent);
    r[28] = in.sid;
    std::memcpy(r + 40, in.adapterMac.data(), 6);
    std::memcpy(r + 46, in.cameraMac.data(), 6);
    store_big_u16(r + 52, 0x0800);
    // Addresses and ports go out in network order, while the plain numbers around them are
    // little-endian. The input holds both in host order.
    store_big_u32(r + 56, in.cameraIp);
    store_big_u32(r + 60, in.hostIp);
    store_big_u16(r + 64, in.cameraPort);
    store_big_u16(r + 66, in.hostPort);
    // The frame the driver sends its own datagrams in.
    uint8_t* eth = r + 68;
    // Broadcast destination MAC, matching the broadcast IP address below. The Ethernet header
    // takes 14 bytes, which puts the IP header at 82 and the UDP header at 102.
    std::memset(eth, 0xFF, 6);
    std::memcpy(eth + 6, in.adapterMac.data(), 6);
    store_big_u16(eth + 12, 0x0800);
    uint8_t* ip = r + 82;
    ip[0] = 0x45;
    // Total length: 20 bytes of IP header plus the 38 bytes given in the UDP length field. The two
    // constants must change together.
    store_big_u16(ip + 2, 58);
    ip[8] = 64;
    ip[9] = 17;
    store_big_u32(ip + 12, in.hostIp);
    store_big_u32(ip + 16, 0xFFFFFFFF);
    // Must follow the other IP fields, since it covers them all, and must run while bytes 10 and
    // 11 are still zero.
    store_big_u16(ip + 10, ipv4Checksum({ip, 20}));
    uint8_t* udp = r + 102;
    store_big_u16(udp + 0, in.hostPort);
    store_big_u16(udp + 2, in.cameraPort);
    // 8 bytes of UDP header plus 30 of payload. The payload is not part of this record. The UDP
    // checksum stays zero, which in IPv4 means that none was computed.
    store_big_u16(udp + 4, 38);
    store_little_u64(r + 112, in.event);
    store_little_u64(r + 120, in.reportArea);
    store_little_u32(r + 128, in.fsize);
    store_little_u32(r + 132, uint32_t(in.buffers.size()));
    // Each entry is 64 bytes but only two addresses are filled in, at its bytes 0 and 16. Entry 1
    // therefore has its data address at 240 and its record address at 256.
    for (size_t i = 0; i < in.buffers.size(); ++i) {
        store_little_u64(r + kBindBuffersAt + kBindPerBuffer * i, in.buffers[i].first);
        store_little_u64(r + kBindBuffersAt + 16 + kBindPerBuffer * i, in.buffers[i].second);
    }
    return out;
}

}  // namespace pktfl

using namespace pktfl;

// Opens the device, asks it for the adapter by MAC address, then checks the version. Any failure
// returns null, which closes the handle again, and *version is written only on success.
std::unique_ptr<plat::DeviceControl> chkdrv(const std::array<uint8_t, 6>& adapterMac, bool multiStream,
                                            bool busyAllowed, Version* version)
{
    std::unique_ptr<plat::DeviceControl> dev;
    if (plat::openDevice(kDevice, &dev) != 0 || dev == nullptr) {
        PHARNOX_TRACE("%s: pktfldrv not found, maybe not installed or enabled", "chkdrv");
        return nullptr;
    }
    size_t got = 0;
    if (const uint32_t err = dev->control(kCtlFindAdapter, adapterMac.data(), adapterMac.size(), nullptr, 0, &got);
        err != 0) {
        // busyAllowed only selects the message here; a busy adapter gives null either way.
        if (busyAllowed && err == plat::kErrorBusy)
            PHARNOX_LOG_ERROR("%s: NIC busy", "chkdrv");
        else if (err == kErrorNotFound)
            PHARNOX_LOG_ERROR("%s: find mac failed, maybe disabled for this NIC", "chkdrv");
        else
            PHARNOX_LOG_ERROR("%s: errno = %u", "chkdrv", err);
        return nullptr;
    }
    uint32_t v[3] = {0, 0, 0};
    // A failed or short answer counts as version 0.0.0, which the check below then rejects.
    if (dev->control(kCtlVersion, nullptr, 0, v, sizeof v, &got) != 0 || got != sizeof v)
        v[0] = v[1] = v[2] = 0;
    PHARNOX_TRACE("%s: ver = %u.%u.%u", "chkdrv", v[0], v[1], v[2]);
    // A driver of major 4 passes for a single stream but is refused for multi-stream, which needs
    // 5.
    if (v[0] < (multiStream ? 5u : 2u)) {
        PHARNOX_LOG_ERROR("%s: version too low, %u", "chkdrv", v[0]);
        return nullptr;
    }
    *version = {v[0], v[1], v[2]};
    PHARNOX_TRACE("%s: ok", "chkdrv");
    return dev;
}

GDrv::GDrv(EngCamera camera, const EngStart& start, EngHost host, std::unique_ptr<plat::DeviceControl> device,
           Version version)
    : GEng(std::move(camera), start, std::move(host)), dev_(std::move(device)), ver_(version),
      sockets_(cam_.multiStream ? 4 : 1)
{
    // Each early return leaves the object without a loop thread; the destructor copes with that
    // through joinable().
    if (status_ < 0)
        return;
    // The sockets come before the bind because the bind record carries their local addresses and
    // ports.
    for (unsigned t = 0; t < sockets_; ++t) {
        // No receive buffer size: the driver takes the datagrams first.
        if (!openReceiveSocket(rsock_[t], local_[t]))
            return;
    }
    if (sockets_ == 4) {
        const uint16_t ports[3] = {local_[1].port, local_[2].port, local_[3].port};
        appendPorts(ports);
    }
    if (!binddrv())
        return;
    try {
        // Started last, once the sockets are open and the driver is bound. From here on the host
        // callbacks can run on the loop thread, even before this constructor has returned.
        thread_ = std::thread([this] { loop(); });
    } catch (const std::system_error&) {
        status_ = E_OUTOFMEMORY;
    }
}

// Stops the loop, reads the final statistics while the device is still open, then closes the
// device. The explicit reset matters: dev_ is declared ahead of area_, event_ and rsock_, so
// ordinary member destruction would close it after them.
GDrv::~GDrv()
{
    PHARNOX_TRACE("%s: %s", "~GDrv", cam_.sidText.c_str());
    gate_.stop();
    // Wakes a loop that is sitting in its wait, so the join need not sit out the timeout.
    event_.set();
    if (thread_.joinable())
        thread_.join();
    if (dev_ != nullptr) {
        DriverStats d{};
        if (readStats(&d))
            PHARNOX_TRACE("%s: %s, totalframe = %u, recv = %llu, backwardlost = %llu, forwardlost = %llu, ack = %u, "
                          "drop = %u, discard = %u, duplicated = %llu, beind = %llu, overflow = %llu",
                          "~GDrv", cam_.ip.c_str(), d.totalframe, (unsigned long long)d.recv,
                          (unsigned long long)d.backwardlost, (unsigned long long)d.forwardlost, d.ack, d.drop,
                          d.discard, (unsigned long long)d.duplicated, (unsigned long long)d.beind,
                          (unsigned long long)d.overflow);
    }
    // The device goes first: the driver stops touching the sockets, the
    // records and the event before they go.
    dev_.reset();
    for (plat::UniqueSocket& s : rsock_)
        s.reset();
}

// Hands the driver the raw addresses of event_, area_ and every frame record and its data. None of
// these may move or be freed while the device is open.
bool GDrv::binddrv()
{
    BindInput in;
    in.multiStream = cam_.multiStream;
    in.ports = {local_[1].port, local_[2].port, local_[3].port};
    in.maxnum = maxnum_;
    in.hdrsel = cam_.hdrsel;
    in.hsize = uint32_t(cam_.hsize);
    in.dsize = cam_.dsize;
    in.gsize = gsize_;
    in.waitPercent = waitPercent_.load();
    in.sid = cam_.sid;
    in.adapterMac = cam_.adapterMac;
    in.cameraMac = cam_.cameraMac;
    in.cameraIp = cam_.stream.addr;
    in.hostIp = local_[0].addr;
    in.cameraPort = cam_.stream.port;
    in.hostPort = local_[0].port;
    in.event = reinterpret_cast<uintptr_t>(&event_);
    in.reportArea = reinterpret_cast<uintptr_t>(area_.data());
    in.fsize = fsize_;
    for (size_t i = 0; i < start_.buffers.size(); ++i) {
        FrontBuffer* fb = start_.buffers[i];
        // A starting value only. onReport replaces it with the cookie the driver sends along with
        // the frame, and returnOn passes back whichever is current.
        fb->driverCookie = i;
        in.buffers.emplace_back(reinterpret_cast<uintptr_t>(fb->data), reinterpret_cast<uintptr_t>(fb));
    }
    const std::vector<uint8_t> record = encodeBind(in);
    size_t got = 0;
    const uint32_t err =
        dev_->control(ver_.major >= 5 ? kCtlBind : kCtlBindPre5, record.data(), record.size(), nullptr, 0, &got);
    if (err != 0) {
        if (err == kErrorNotFound)
            PHARNOX_LOG_ERROR("%s: bind failed, errno = %u", "binddrv", err);
        else
            PHARNOX_LOG_ERROR("%s: bind failed, maybe disabled for this NIC", "binddrv");
        status_ = HRESULT_FROM_WIN32(err);
        // With dev_ null, put, cycle, stats and liveness all turn into harmless early returns.
        dev_.reset();
        return false;
    }
    // A zero rate is not sent, while the two options after it always are.
    if (const uint16_t lost = lostRate_.load(); lost != 0)
        put(0x40000004, lost);
    put(0x40000005, dllCfg().GvspForwardLost);
    put(0x40000006, stride_);
    PHARNOX_TRACE("%s: ok", "binddrv");
    return true;
}

// Sends one id and value pair to the driver. Without a device it does nothing, and a failure is
// only logged, so callers never learn of it.
void GDrv::put(uint32_t id, uint32_t value)
{
    if (dev_ == nullptr)
        return;
    const uint32_t in[2] = {id, value};
    size_t got = 0;
    if (const uint32_t err = dev_->control(kCtlPutOption, in, sizeof in, nullptr, 0, &got); err != 0)
        PHARNOX_LOG_ERROR("%s: errno = %u", "putdrv", err);
}

// ---- driver loop ----

void GDrv::loop()
{
    PHARNOX_TRACE("%s: <--", "loopdrv");
    int applied = 0;
    for (;;) {
        // The exchange takes and clears the request in one step, so several requests before this
        // point become one put. It comes ahead of the gate check, so a flush already pending when
        // the engine stops is still sent.
        if (flushPending_.exchange(0) != 0)
            put(0x40000002, 0);
        if (!gate_.pass())
            break;
        // Applied here so that it is the loop's own thread that makes the call. Since applied
        // starts at 0, an initial priority of 0 causes no call.
        if (const int p = priority_.load(); p != applied) {
            applyPriority(p);
            applied = p;
        }
        size_t got = 0;
        // The request carries no buffers: the driver puts its answer into area_, whose address it
        // got with the bind.
        const uint32_t err = dev_->control(ver_.major >= 5 ? kCtlReport : kCtlReportPre5, nullptr, 0, nullptr, 0, &got);
        if (err != 0) {
            PHARNOX_LOG_ERROR("%s: errno = %u", "loopdrv", err);
        } else {
            const Report r = readReport();
            if (r.type == kReportFrame) {
                onReport();
                // Skips the wait and asks again at once, so finished frames are drained back to
                // back. Every other outcome, errors included, goes through the wait, which keeps
                // the loop from spinning.
                continue;
            }
            if (r.type == kReportStart) {
                sendOn(rsock_[0].get(), spkt_.data(), spkt_.size());
            } else if (r.type == kReportStatus) {
                if (r.value != 0) {
                    if (r.value == 0xC00002B6)
                        PHARNOX_LOG_ERROR("%s: fatal, maybe disabled for this NIC", "loopdrv");
                    else
                        PHARNOX_LOG_ERROR("%s: fatal, status = 0x%08x", "loopdrv", r.value);
                    // Each fatal status is logged, but the exchange lets the host event fire only
                    // for the first one.
                    if (!fatal_.exchange(true)) {
                        PHARNOX_LOG_ERROR("%s: %u", "fatal", 1u);
                        if (host_.event)
                            host_.event(0x80000001u);
                    }
                }
            } else {
                PHARNOX_LOG_ERROR("%s: bad type = %d", "loopdrv", int(r.type));
            }
        }
        // Ends on the driver's signal or on the timeout. Either way the loop goes round and asks
        // for a report, so a missed signal only delays it.
        event_.wait(5);
    }
    PHARNOX_TRACE("%s: -->", "loopdrv");
    gate_.exited();
}

// Below driver major 5 the report ends at byte 32, where the return
// channels' slots begin: other threads write those while the loop reads, so
// only the report's own bytes are read.
pktfl::Report GDrv::readReport() const
{
    // Zeroed first, so the two lost counters read as 0 when only 32 bytes are copied.
    Report r{};
    std::memcpy(&r, area_.data(), cycleSlotsAt(ver_.major));
    return r;
}

void GDrv::onReport()
{
    // Reads the same report the loop has just looked at; no new request is made in between.
    const Report r = readReport();
    // Only a record this engine bound may come back as a frame.
    FrontBuffer* fb = nullptr;
    // The reported address is compared as a plain number and is not dereferenced. Only the
    // matching pointer from the engine's own list is used afterwards.
    for (FrontBuffer* b : start_.buffers) {
        if (reinterpret_cast<uintptr_t>(b) == r.node)
            fb = b;
    }
    if (fb == nullptr) {
        PHARNOX_LOG_ERROR("%s: bad record, fno = %u, kptr = %llx", "loopdrv", r.value, (unsigned long long)r.node);
        return;
    }
    if (ver_.major >= 5)
        PHARNOX_LOG_VERBOSE("%s: fno = %u, length = %u, backwardlost = %u, forwardlost = %u, ptr = %p, kptr = %p",
                            "loopdrv", r.value, r.length, r.backwardlost, r.forwardlost, static_cast<void*>(fb),
                            reinterpret_cast<void*>(uintptr_t(r.cookie)));
    else
        PHARNOX_LOG_VERBOSE("%s: fno = %u, length = %u, ptr = %p, kptr = %p", "loopdrv", r.value, r.length,
                            static_cast<void*>(fb), reinterpret_cast<void*>(uintptr_t(r.cookie)));
    // The cookie and frame number are set before the callback, because the host may hand the
    // record straight back through cycle, which sends this cookie.
    fb->driverCookie = r.cookie;
    fb->fno = r.value;
    if (host_.frame)
        host_.frame(fb, r.length, 1);
}

// ---- other threads ----

uint32_t GDrv::returnOn(unsigned channel, FrontBuffer* node)
{
    // The slot is filled before the control call that announces it. With major 5, channel 2 has
    // its slot at 40 + 16 * 2 = 72. The caller must hold the channel alone, or another return
    // could overwrite the slot first.
    CycleSlot slot{reinterpret_cast<uintptr_t>(node), node->driverCookie};
    std::memcpy(area_.data() + cycleSlotsAt(ver_.major) + sizeof(CycleSlot) * channel, &slot, sizeof slot);
    size_t got = 0;
    const uint32_t err = dev_->control(kCtlReturn[channel], nullptr, 0, nullptr, 0, &got);
    if (err != 0)
        PHARNOX_LOG_ERROR("%s: c = %u, fptr = %p, kptr = %p, errno = %u", "cycle", channel, static_cast<void*>(node),
                          reinterpret_cast<void*>(uintptr_t(node->driverCookie)), err);
    else
        PHARNOX_LOG_VERBOSE("%s: ok, c = %u, fptr = %p, kptr = %p", "cycle", channel, static_cast<void*>(node),
                            reinterpret_cast<void*>(uintptr_t(node->driverCookie)));
    return err;
}

// Returns records in order and stops at the first failure: earlier ones stay returned, later ones
// are not attempted. With no device or no array it reports S_OK and does nothing.
HRESULT GDrv::cycle(FrontBuffer* const* buffers, uint32_t count)
{
    if (dev_ == nullptr || buffers == nullptr)
        return S_OK;
    if (ver_.major <= 3) {
        std::lock_guard lock(cycleMutex_);
        for (uint32_t i = 0; i < count; ++i) {
            if (const uint32_t err = returnOn(0, buffers[i]); err != 0)
                return HRESULT_FROM_WIN32(err);
        }
        return S_OK;
    }
    // Four channels let four callers return records at once without a lock.
    unsigned c = 0;
    for (;;) {
        // Set anew on every try, because a failed compare_exchange_strong overwrites it with the
        // value it found.
        int idle = 0;
        if (busy_[c].compare_exchange_strong(idle, 1))
            break;
        // Moves on to the next channel and yields only after all four were found taken.
        c = (c + 1) % 4;
        if (c == 0)
            std::this_thread::yield();
    }
    uint32_t err = 0;
    for (uint32_t i = 0; i < count && err == 0; ++i)
        err = returnOn(c, buffers[i]);
    // Reached after a failure too, so an error does not leave the channel taken for good.
    busy_[c].exchange(0);
    return err != 0 ? HRESULT_FROM_WIN32(err) : S_OK;
}

// The base class sees the option first, then the driver gets it as raw 32 bits, so -1 arrives as
// 0xFFFFFFFF.
void GDrv::setOption(uint32_t id, int32_t value)
{
    GEng::setOption(id, value);
    // Flush is put by the loop's next turn; the priority is this side's.
    if (id != 0x40000002 && id != 0x40000008)
        put(id, uint32_t(value));
}

// On success the result is the number of bytes written, a positive HRESULT, so callers cannot
// compare with S_OK. A null or too small buffer gives the "more data" error for the driver keys;
// other keys go to the base class.
HRESULT GDrv::info(const char* key, size_t length, void* out)
{
    const std::string_view k = key != nullptr ? key : "";
    if (k == "pktflapi") {
        if (out == nullptr || length < sizeof ver_.major)
            return HRESULT_FROM_WIN32(plat::kErrorMoreData);
        std::memcpy(out, &ver_.major, sizeof ver_.major);
        return HRESULT(sizeof ver_.major);
    }
    if (k == "pktfldrv") {
        char text[40];
        // Three 32-bit numbers, two dots and the terminator need at most 33 bytes, so 40 is
        // enough. Version 5.1.12 gives n = 6 and a return value of 7.
        const int n = std::snprintf(text, sizeof text, "%u.%u.%u", ver_.major, ver_.minor, ver_.build);
        if (out == nullptr || length < size_t(n) + 1)
            return HRESULT_FROM_WIN32(plat::kErrorMoreData);
        std::memcpy(out, text, size_t(n) + 1);
        return HRESULT(n + 1);
    }
    if (k == "drvtime") {
        // One block serves as both input and output: the id goes in its first 8 bytes and the
        // answer overwrites it. A failed or short answer gives E_NOTIMPL.
        uint8_t block[32] = {};
        const uint64_t id = 0x40000007;
        std::memcpy(block, &id, sizeof id);
        size_t got = 0;
        if (dev_ == nullptr || dev_->control(kCtlDriverTime, block, sizeof block, block, sizeof block, &got) != 0 ||
            got != sizeof block)
            return E_NOTIMPL;
        if (out == nullptr || length < sizeof block)
            return HRESULT_FROM_WIN32(plat::kErrorMoreData);
        std::memcpy(out, block, sizeof block);
        return HRESULT(sizeof block);
    }
    return GEng::info(key, length, out);
}

// The caller must have checked dev_. A short answer counts as failure as well, and is then logged
// with errno 0.
bool GDrv::readStats(DriverStats* out)
{
    size_t got = 0;
    const uint32_t err = dev_->control(kCtlStats, nullptr, 0, out, sizeof *out, &got);
    if (err != 0 || got != sizeof *out) {
        PHARNOX_LOG_ERROR("%s: errno = %u", "statdrv", err);
        return false;
    }
    return true;
}

void GDrv::stats(GStats* out)
{
    DriverStats d{};
    // On failure *out is left as the caller passed it.
    if (dev_ == nullptr || !readStats(&d))
        return;
    out->recv = d.recv;
    out->forwardlost = d.forwardlost;
    out->backwardlost = d.backwardlost;
    out->totalframe = d.totalframe;
    out->discard = d.discard;
    out->ack = d.ack;
    out->drop = d.drop;
    out->duplicated = d.duplicated;
    out->beind = d.beind;
    out->overflow = d.overflow;
}

// Uses the statistics code with a smaller block that is also sent as input, with a 1 at byte 24.
// The answer is read from the same place, which is where ack sits in DriverStats. A return of 0
// can mean either a failure or a zero count.
uint32_t GDrv::liveness()
{
    uint8_t block[kLivenessBytes] = {};
    const uint32_t one = 1;
    std::memcpy(block + 24, &one, sizeof one);
    size_t got = 0;
    if (dev_ == nullptr || dev_->control(kCtlStats, block, sizeof block, block, sizeof block, &got) != 0)
        return 0;
    uint32_t ack = 0;
    std::memcpy(&ack, block + 24, sizeof ack);
    return ack;
}

bool GDrv::interrupt_grab(bool enter, const ParkWatch* watch)
{
    // The last argument tells the gate whether the caller is the loop thread itself, as happens
    // when a host callback calls in.
    return interruptGate(gate_, enter, watch, std::this_thread::get_id() == thread_.get_id());
}

}  // namespace pharnox::net
