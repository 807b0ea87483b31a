// The simulated GenTL producer: one state model (interfaces, devices with
// their three register spaces, data streams with a generator thread) behind
// the GenTL functions and the control entry. Built as several producer
// files that differ only in which functions they export.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "genicam/gentl.h"
#include "sim/gentl/gentl_camera_xml.h"
#include "sim/gentl/gentl_docs.h"
#include "sim/gentl/gentl_sim.h"
#include "sim/gentl/model_camera.h"
#include "sim/gentl/soft_trigger.h"

namespace pharnox::sim {
namespace {

using Clock = std::chrono::steady_clock;

std::string hexPtr(const void* p)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

// One register space, addressed by byte. The owner is the id of the interface or device it belongs
// to and is copied into the write record, so a reader of that record can tell equal addresses of
// different ports apart.
struct Port {
    GentlPortKind kind;
    std::string owner;
    std::string url;
    std::map<uint64_t, uint8_t> memory;   // sparse; unset bytes do not exist

    void poke(uint64_t address, const void* data, size_t n)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < n; ++i)
            memory[address + i] = p[i];
    }
    // Pads the text with zeros to the whole field, because a read fails on bytes that were never
    // set: "HW1" in a field of 32 writes 3 characters and 29 zeros. A text as long as the field or
    // longer is cut to it and has no terminating zero.
    void pokeText(uint64_t address, const std::string& text, size_t field)
    {
        std::string padded = text;
        padded.resize(field, '\0');
        poke(address, padded.data(), padded.size());
    }
    // The byte order is fixed here and not taken from the host: 0x01080001 is stored as 01 00 08
    // 01. State::reg puts the bytes together in the same order.
    void pokeLe32(uint64_t address, uint32_t v)
    {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        poke(address, b, 4);
    }
    // A document at kDocAddress and its "local:" URL.
    void serveDocument(const char* name, const std::string& doc)
    {
        poke(kDocAddress, doc.data(), doc.size());
        char buf[128];
        // Address and length are both written in hexadecimal, so a document of 4096 bytes appears
        // as ";10000;1000". When a shorter document replaces a longer one, old bytes stay behind
        // it in memory, and the length in the URL is what marks the end.
        std::snprintf(buf, sizeof buf, "local:%s;%llx;%zx?SchemaVersion=1.1.0", name,
                      static_cast<unsigned long long>(kDocAddress), doc.size());
        url = buf;
    }
    // All or nothing in its answer, but not in its effect: when a byte is missing, the ones before
    // it have already been copied to data. A length of 0 succeeds at any address.
    bool read(uint64_t address, void* data, size_t n) const
    {
        auto* p = static_cast<uint8_t*>(data);
        for (size_t i = 0; i < n; ++i) {
            const auto it = memory.find(address + i);
            if (it == memory.end())
                return false;
            p[i] = it->second;
        }
        return true;
    }
};

struct Stream;

// The record's own address is the device handle and the address of remote is the camera's port
// handle, so a record must not move while a host holds either. The map therefore owns it through a
// unique_ptr.
struct Device {
    GentlDeviceSpec spec;
    std::string iface;
    bool listed = false;     // present in the interface's live list
    bool gone = false;
    bool heldElsewhere = false;
    int openAccess = 0;      // 0: closed
    Port module{GentlPortKind::DeviceModule, {}, {}, {}};
    Port remote{GentlPortKind::Remote, {}, {}, {}};
    Stream* stream = nullptr;
    SoftTrigger trigger;     // frames released by software triggers
};

// visible is a snapshot that IFUpdateDeviceList takes from the live device records. Counting and
// indexing use the snapshot, so a device added or removed later does not shift the indexes between
// two updates.
struct Interface {
    std::string id;
    std::string tltype;
    Port port{GentlPortKind::Interface, {}, {}, {}};
    std::vector<std::string> visible;   // device ids as of the last update
};

// base is the announcing host's memory; it is written to here but not freed. priv is handed back
// unchanged in the event of a filled buffer, unless a stream fault replaces it.
struct Buffer {
    void* base;
    size_t size;
    void* priv;
    bool incomplete = false;
};

// A buffer is announced into buffers, queued into input, filled by the generator and reported
// through output; the host then queues it again. input holds pointers into buffers, which is why
// that is a list. All of it is guarded by State's mutex, and generate uses the object until
// stopGenerator has joined the thread.
struct Stream {
    Device* device;
    std::list<Buffer> buffers;            // stable addresses: the handles
    std::deque<Buffer*> input;            // queued, filled FIFO
    std::deque<EVENT_NEW_BUFFER_DATA> output;
    bool eventRegistered = false;
    bool acquiring = false;
    std::thread generator;
    std::condition_variable inputReady;
    std::condition_variable outputReady;
    uint32_t kills = 0;                   // EventKill calls not yet ending a wait
    uint64_t frames = 0;
    Clock::time_point exposureStart{};   // of the next frame
};

// The call number starts at 1, because enter raises the counter before it compares. Number 0
// matches every call.
struct Fault {
    uint32_t call;
    int32_t code;
};

// One mutex guards everything except the two atomic counters. The control methods take it
// themselves; the methods for the GenTL functions expect the caller to hold it already, and since
// the mutex is not recursive, they must not call a control method.
class State final : public GentlSim {
public:
    State() { fromEnvironment(); }

    // ---- control ----
    void reset() override
    {
        std::unique_lock lock(mutex_);
        interfaces_.clear();
        devices_.clear();
        faults_.clear();
        sizes_.clear();
        // Call numbers start again at 1, so faults set after a reset count from here. The number
        // of posted frames is not reset; callers have to compare differences.
        counts_.clear();
        lies_.clear();
        hangs_.clear();
        // The waiting calls look at hangs_ again when woken, so it has to be emptied before this.
        unhung_.notify_all();
        nullHandles_.clear();
        log_.clear();
        writes_.clear();
        streamFaults_ = {};
        payload_ = 0;
    }
    void addInterface(const std::string& id, const std::string& tltype) override
    {
        std::lock_guard lock(mutex_);
        addInterfaceLocked(id, tltype);
    }
    void addDevice(const std::string& iface, const GentlDeviceSpec& spec) override
    {
        std::lock_guard lock(mutex_);
        addDeviceLocked(iface, spec);
    }
    // The record stays in place, since open handles still point at it. listed stops new opens and
    // later snapshots, while gone makes a wait in EventGetData end with GC_ERR_IO; the
    // notification lets a wait already in progress see that.
    void removeDevice(const std::string& id) override
    {
        std::lock_guard lock(mutex_);
        if (Device* d = device(id)) {
            d->listed = false;
            d->gone = true;
            if (d->stream != nullptr)
                d->stream->outputReady.notify_all();
        }
    }
    void holdElsewhere(const std::string& id, bool held) override
    {
        std::lock_guard lock(mutex_);
        if (Device* d = device(id))
            d->heldElsewhere = held;
    }
    // Faults for a function add up, and the first match in the order of adding decides. The call
    // number counts from the last reset, not from this request: after two calls, a fault for call
    // 3 hits the next one.
    void failCall(const std::string& function, uint32_t call, int32_t code) override
    {
        std::lock_guard lock(mutex_);
        faults_[function].push_back({call, code});
    }
    void reportSize(const std::string& function, uint32_t call, size_t size) override
    {
        std::lock_guard lock(mutex_);
        sizes_[function].push_back({call, size});
    }
    // Takes effect in TLGetNumInterfaces and IFGetNumDevices, which ask countFor. The lists
    // themselves stay as they are, so an index past the true end still gets GC_ERR_INVALID_INDEX.
    void reportCount(const std::string& function, uint32_t count) override
    {
        std::lock_guard lock(mutex_);
        lies_[function] = count;
    }
    void hangCall(const std::string& function, bool hang) override
    {
        std::lock_guard lock(mutex_);
        if (hang)
            hangs_.insert(function);
        else
            hangs_.erase(function);
        unhung_.notify_all();
    }
    void nullHandle(const std::string& function, uint32_t call) override
    {
        std::lock_guard lock(mutex_);
        nullHandles_[function].push_back(call);
    }
    // Failed calls are included, because counting comes before the injected failure. EventGetData
    // is counted too, although it is left out of the log.
    uint32_t calls(const std::string& function) const override
    {
        std::lock_guard lock(mutex_);
        const auto it = counts_.find(function);
        return it != counts_.end() ? it->second : 0;
    }
    std::vector<std::string> callLog() const override
    {
        std::lock_guard lock(mutex_);
        return log_;
    }
    void setUrl(GentlPortKind kind, const std::string& owner, const std::string& url) override
    {
        std::lock_guard lock(mutex_);
        if (Port* p = port(kind, owner))
            p->url = url;
    }
    void poke(GentlPortKind kind, const std::string& owner, uint64_t address,
              const std::vector<uint8_t>& bytes) override
    {
        std::lock_guard lock(mutex_);
        if (Port* p = port(kind, owner))
            p->poke(address, bytes.data(), bytes.size());
    }
    std::vector<GentlWrite> writes() const override
    {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    // Gives the address whether or not the device is open; portOf still refuses a camera port
    // while its device is closed.
    void* portHandle(GentlPortKind kind, const std::string& owner) override
    {
        std::lock_guard lock(mutex_);
        return port(kind, owner);
    }
    void setPayloadSize(uint64_t bytes) override
    {
        std::lock_guard lock(mutex_);
        payload_ = bytes;
    }
    void setStreamFaults(const GentlStreamFaults& faults) override
    {
        std::lock_guard lock(mutex_);
        streamFaults_ = faults;
    }
    uint64_t framesPosted() const override { return posted_.load(); }
    bool generatorRunning() const override { return generators_.load() > 0; }

    // ---- the GenTL side ----
    // Counts the call, logs it and answers an injected failure (0: none).
    int32_t enter(const char* function, const std::string& args = {}, bool logged = true)
    {
        // The count has to be raised before anything else, because nullHandleNow and sizeFault
        // later compare against the same counter. A failing call is therefore counted and logged
        // as well.
        const uint32_t n = ++counts_[function];
        if (logged)
            log_.push_back(args.empty() ? function : std::string(function) + " " + args);
        const auto it = faults_.find(function);
        if (it != faults_.end())
            for (const Fault& f : it->second)
                if (f.call == 0 || f.call == n)
                    return f.code;
        return 0;
    }
    // Blocks a call of a function asked to hang until it is released.
    void hangIfAsked(const char* function, std::unique_lock<std::mutex>& lock)
    {
        // The wait lets go of the mutex, so control calls and the generators go on meanwhile.
        // Whatever was looked up before this point may be gone afterwards and has to be looked up
        // again.
        unhung_.wait(lock, [&] { return hangs_.count(function) == 0; });
    }
    // The count a lying function reports instead of the true one.
    uint32_t countFor(const char* function, uint32_t truth) const
    {
        const auto it = lies_.find(function);
        return it != lies_.end() ? it->second : truth;
    }
    // Whether this call of function is to succeed without its handle.
    bool nullHandleNow(const char* function)
    {
        const auto it = nullHandles_.find(function);
        if (it == nullHandles_.end())
            return false;
        const uint32_t n = counts_[function];
        return std::any_of(it->second.begin(), it->second.end(), [n](uint32_t call) { return call == 0 || call == n; });
    }
    const GentlStreamFaults& streamFaults() const { return streamFaults_; }
    // The size an injected fault reports for this call, if any.
    bool sizeFault(const char* function, size_t* size)
    {
        // Callers run this after the data has been copied, so the buffer holds the true bytes and
        // just the reported size is false. Without a matching fault, the size is left alone.
        const auto it = sizes_.find(function);
        if (it == sizes_.end())
            return false;
        const uint32_t n = counts_[function];
        for (const auto& [call, value] : it->second)
            if (call == 0 || call == n) {
                *size = value;
                return true;
            }
        return false;
    }

    std::mutex& mutex() { return mutex_; }
    // The address of a member serves as the library handle; it is compared and not read through.
    void* tl() { return &tlMarker_; }
    bool isTl(void* h) const { return h == &tlMarker_; }
    std::vector<std::unique_ptr<Interface>>& interfaces() { return interfaces_; }
    // The handle is compared with known addresses and not dereferenced, so a stale or foreign
    // pointer ends in null. The other handle lookups work the same way.
    Interface* iface(void* h)
    {
        for (auto& i : interfaces_)
            if (i.get() == h)
                return i.get();
        return nullptr;
    }
    Interface* ifaceById(const std::string& id)
    {
        for (auto& i : interfaces_)
            if (i->id == id)
                return i.get();
        return nullptr;
    }
    Device* device(const std::string& id)
    {
        const auto it = devices_.find(id);
        return it != devices_.end() ? it->second.get() : nullptr;
    }
    std::vector<std::string> listedOn(const std::string& iface) const
    {
        // The ids come in the map's text order, not in the order of adding: "simdev10" stands
        // before "simdev2".
        std::vector<std::string> ids;
        for (const auto& [id, d] : devices_)
            if (d->iface == iface && d->listed)
                ids.push_back(id);
        return ids;
    }
    Device* openDevice(void* h)
    {
        for (auto& [id, d] : devices_)
            if (d.get() == h && d->openAccess != 0)
                return d.get();
        return nullptr;
    }
    Port* portOf(void* h)
    {
        // An interface handle is its port handle.
        for (auto& i : interfaces_)
            if (i.get() == h || &i->port == h)
                return &i->port;
        // A device answers to two handles: its own address leads to the device-module registers,
        // the address of remote to the camera's. Both need an open device, so they stop working at
        // DevClose.
        for (auto& [id, d] : devices_) {
            if (d.get() == h && d->openAccess != 0)
                return &d->module;
            if (&d->remote == h && d->openAccess != 0)
                return &d->remote;
        }
        return nullptr;
    }
    Stream* stream(void* h)
    {
        for (auto& s : streams_)
            if (s.get() == h)
                return s.get();
        return nullptr;
    }
    // An event handle is the stream's address plus one, as GCRegisterEvent hands out. That keeps
    // it different from the stream handle, so neither is taken for the other. Once the event is
    // unregistered, the handle no longer resolves.
    Stream* streamOfEvent(void* h)
    {
        for (auto& s : streams_)
            if (reinterpret_cast<char*>(s.get()) + 1 == h && s->eventRegistered)
                return s.get();
        return nullptr;
    }
    Stream* newStream(Device* d)
    {
        streams_.push_back(std::make_unique<Stream>());
        streams_.back()->device = d;
        d->stream = streams_.back().get();
        return streams_.back().get();
    }
    // The generator has to be joined before the Stream goes, since its thread works on the object,
    // and destroying a joinable std::thread ends the process. The lock is passed in because
    // stopGenerator releases it for a time.
    void closeStream(std::unique_lock<std::mutex>& lock, Stream* s)
    {
        stopGenerator(lock, s);
        s->device->stream = nullptr;
        std::erase_if(streams_, [s](const auto& p) { return p.get() == s; });
    }
    void recordWrite(const Port& p, uint64_t address, const void* data, size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(data);
        // The bytes are copied, so the record keeps what was written even when the caller reuses
        // its buffer.
        writes_.push_back({p.kind, p.owner, address, std::vector<uint8_t>(b, b + n)});
    }
    uint64_t payload(const Stream& s) const
    {
        if (payload_ != 0)
            return payload_;
        // The size comes from the device's spec and the bits from the pixel-format register. 640 x
        // 480 at 0x01080001 takes 8 bits, 307200 bytes; at 0x010C002B it takes 12 bits, 460800
        // bytes. A format register still at zero counts as 8 bits.
        const uint64_t pixels = uint64_t(s.device->spec.width) * s.device->spec.height;
        return pixels * framePixelBits(reg(*s.device, kCamPixelFormat)) / 8;
    }

    // Called under the lock, so the new thread waits at its first line until the caller lets go.
    // The counter is raised here and not in the thread, so generatorRunning is true as soon as the
    // start call returns.
    void startGenerator(Stream* s)
    {
        s->acquiring = true;
        ++generators_;
        s->generator = std::thread([this, s] { generate(s); });
    }
    // Does nothing for a stream that is not acquiring. Both queues are kept: events not yet
    // fetched can still be read after a stop, and buffers still queued are filled after the next
    // start.
    void stopGenerator(std::unique_lock<std::mutex>& lock, Stream* s)
    {
        if (!s->acquiring)
            return;
        s->acquiring = false;
        s->inputReady.notify_all();
        // The thread is moved out while the lock is held, and acquiring is already false, so a
        // second stop arriving during the join returns at once and does not join again. The lock
        // must be free for the join, because generate needs it to leave its loop.
        std::thread t = std::move(s->generator);
        lock.unlock();
        t.join();
        lock.lock();
    }

private:
    // The thread body: it waits for a queued buffer, then for the exposure, then for a trigger if
    // those are on, and fills one buffer per pass. Each wait goes back to the loop's head, so a
    // stop or a changed register is noticed before the next step.
    void generate(Stream* s)
    {
        std::unique_lock lock(mutex_);
        // Counts the frames of this run, while the stream's own frames counter goes on over a stop
        // and a new start.
        uint32_t n = 0;
        s->exposureStart = Clock::now();
        while (s->acquiring) {
            if (s->input.empty()) {
                s->inputReady.wait_for(lock, std::chrono::milliseconds(5));
                continue;
            }
            // A frame is ready when its exposure (or the frame rate's
            // period) has passed; the next one's starts then.
            const auto exposed = s->exposureStart + std::chrono::microseconds(framePeriodUs(
                                                        reg(*s->device, kCamExposureTime), reg(*s->device, kCamFrameRate)));
            // With a rate register of 300 the period is 10000000 / 300 = 33333 microseconds; an
            // exposure of 10000 is shorter, so 33333 decides. With both registers at zero there is
            // no wait.
            if (Clock::now() < exposed) {
                // A register write wakes this wait early through remoteWritten, and the period is
                // then worked out again from the new values.
                s->inputReady.wait_until(lock, exposed);
                continue;
            }
            // Asked last on purpose: take() runs when a buffer is at hand and the exposure has
            // passed, so no release is taken for a frame that could not be made yet.
            if (reg(*s->device, kCamTriggerMode) != 0 && !s->device->trigger.take()) {
                s->inputReady.wait_for(lock, std::chrono::milliseconds(5));
                continue;
            }
            Buffer* b = s->input.front();
            s->input.pop_front();
            // The next exposure counts from now, not from the planned end of the last one. After a
            // long gap without buffers one frame follows at once, and no burst makes up for the
            // missed periods.
            s->exposureStart = Clock::now();
            // Copied under the lock, so one frame sees one consistent set of faults even if a
            // control call changes them during the unlocked part.
            const GentlStreamFaults f = streamFaults_;
            ++n;
            // The frame number is used up here, before delivery is decided, so frames that are not
            // delivered leave gaps in the numbering.
            const GentlFrameHeader h = header(*s->device, uint32_t(s->frames++));
            // Rendering runs unlocked: it may be the whole frame.
            lock.unlock();
            // During this part the buffer is in neither queue. A stop that arrives now waits in
            // its join until the frame is finished, and the frame is still posted after the stop
            // was asked for.
            render(*b, h, f.fullRender);
            if (f.intervalUs != 0)
                std::this_thread::sleep_for(std::chrono::microseconds(f.intervalUs));
            lock.lock();
            // The buffer is dropped without an event and does not return to input by itself; the
            // host would have to queue it again. Such a frame is not counted as posted.
            if (f.neverDeliver)
                continue;
            // With 3 the frames 3, 6 and 9 of this run are marked. The test against 0 comes first
            // and prevents a division by zero. The flag is written on each delivery, so a reused
            // buffer loses its old mark.
            b->incomplete = f.incompleteEvery != 0 && n % f.incompleteEvery == 0;
            // The address of a local variable stands in as a pointer the host did not hand over;
            // the host can compare it but must not read through it.
            const void* priv = f.foreignPointer ? static_cast<const void*>(&n) : b->priv;
            s->output.push_back({f.nullHandle ? nullptr : b, const_cast<void*>(priv)});
            if (f.repeatPointer)
                s->output.push_back({b, b->priv});
            // Counts frames and not events: a repeated pointer puts two events into output but
            // adds one here.
            ++posted_;
            s->outputReady.notify_all();
        }
        --generators_;
    }

    static void render(const Buffer& b, const GentlFrameHeader& header, bool full)
    {
        auto* p = static_cast<uint8_t*>(b.base);
        if (full)
            std::memset(p, int(header.frame & 0xFF), b.size);
        // Written after the fill, which would otherwise wipe it. A buffer smaller than the header
        // gets as much of it as fits. The fill value is the low byte of the frame number, so frame
        // 258 is filled with 2.
        std::memcpy(p, &header, std::min(sizeof header, b.size));
    }
    static uint32_t reg(const Device& d, uint64_t address, uint32_t fallback = 0)
    {
        uint8_t b[4] = {};
        if (!d.remote.read(address, b, 4))
            return fallback;
        const uint32_t v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        // Zero means not set, so a width register still at zero gives the spec's width in the
        // frame header. A register therefore cannot force a zero where a fallback is given.
        return v != 0 ? v : fallback;
    }
    static GentlFrameHeader header(const Device& d, uint32_t frame)
    {
        return {frame,
                reg(d, kCamWidth, d.spec.width),
                reg(d, kCamHeight, d.spec.height),
                reg(d, kCamOffsetX),
                reg(d, kCamOffsetY),
                reg(d, kCamPixelFormat),
                reg(d, kCamBinning)};
    }

public:
    // A camera register was written (under the lock).
    void remoteWritten(Port& p, uint64_t address)
    {
        for (auto& [id, d] : devices_)
            if (&d->remote == &p) {
                Device& device = *d;
                // The trigger reads registers through the callback, so the new bytes must already
                // be in memory; GCWritePort stores them before it calls this. The callback runs
                // under the lock that the caller holds.
                device.trigger.written(address, [&](uint64_t a) { return reg(device, a); });
                // Lets the generator look again at once, so a shorter exposure or a new trigger
                // does not wait for the old deadline.
                if (device.stream != nullptr)
                    device.stream->inputReady.notify_all();
            }
    }

private:

    void addInterfaceLocked(const std::string& id, const std::string& tltype)
    {
        // The interface's address becomes its handle. Held by a unique_ptr, it stays put when the
        // vector grows.
        auto i = std::make_unique<Interface>();
        i->id = id;
        i->tltype = tltype;
        i->port.owner = id;
        i->port.serveDocument("iface.xml", kInterfaceXml);
        interfaces_.push_back(std::move(i));
    }

    void addDeviceLocked(const std::string& ifaceId, const GentlDeviceSpec& spec)
    {
        // A device added again keeps its record: handles and a stream of its
        // earlier session still point at it. That session stays open (a new
        // exclusive open is refused) until its holder closes it.
        std::unique_ptr<Device> fresh;
        Device* d = device(spec.id);
        if (d == nullptr) {
            fresh = std::make_unique<Device>();
            d = fresh.get();
        }
        d->gone = false;
        d->spec = spec;
        d->iface = ifaceId;
        d->listed = true;
        d->heldElsewhere = spec.heldElsewhere;
        d->module.owner = spec.id;
        d->module.serveDocument("device.xml", kDeviceModuleXml);
        // Covers the nine registers from 0x200 to 0x220 that the device-module document names.
        // Without these zeros a host's first read of one would fail as an invalid address.
        for (uint64_t a = 0x200; a < 0x224; a += 4)
            d->module.pokeLe32(a, 0);
        d->remote.owner = spec.id;
        d->remote.serveDocument("camera.xml", spec.xml.empty() ? std::string(kCameraXml) : spec.xml);
        // The camera fixture's registers.
        d->remote.pokeText(0x1000, "010212345678", 32);
        d->remote.pokeText(0x1040, spec.model, 32);
        d->remote.pokeText(0x1080, spec.model, 32);
        d->remote.pokeText(0x10C0, "HW1", 32);
        d->remote.pokeText(0x1100, spec.serial, 32);
        d->remote.pokeText(0x1140, spec.userName, 32);
        d->remote.pokeText(0x1180, "20240115", 32);
        for (uint64_t a = kCamRegisters; a < kCamRegistersEnd; a += 4)
            d->remote.pokeLe32(a, 0);
        // Must follow the loop above, which sets the whole range to zero, also when a device is
        // added again. kCamWidth and kCamHeight stay zero here, and frame headers then fall back
        // to the spec's size.
        d->remote.pokeLe32(0x2004, spec.width);
        d->remote.pokeLe32(0x2008, spec.height);
        // A camera's bursts are one frame until the host sets another count.
        d->remote.pokeLe32(kCamBurstCounter, 1);
        // Just a new record goes into the map; for a known id it is already there. The move hands
        // over ownership and does not relocate the Device, so d stays valid.
        if (fresh)
            devices_[spec.id] = std::move(fresh);
    }

    // "<model>@gentl" items of PHARNOX_SIM: one camera each on one "CXP"
    // interface.
    void fromEnvironment()
    {
        // Runs from the constructor, before another thread can reach the object, so it takes no
        // lock. "A@gentl,x,B@gentl" gives A as simdev0 with serial SIM1000 and B as simdev1 with
        // SIM1001; x is skipped and uses up no number.
        const char* env = std::getenv("PHARNOX_SIM");
        if (env == nullptr)
            return;
        const std::string list(env);
        const std::string suffix = "@gentl";
        uint32_t n = 0;
        size_t start = 0;
        while (start < list.size()) {
            // For the last item find returns npos, which min turns into the list's length; start
            // then lies past the end and the loop finishes.
            const size_t comma = std::min(list.find(',', start), list.size());
            const std::string item = list.substr(start, comma - start);
            start = comma + 1;
            // An item as short as the suffix has no model name, so a bare "@gentl" is skipped as
            // well. Spaces are not trimmed.
            if (item.size() <= suffix.size() || item.compare(item.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            if (interfaces_.empty())
                addInterfaceLocked("sim0", "CXP");
            GentlDeviceSpec spec;
            spec.model = item.substr(0, item.size() - suffix.size());
            // A simulated USB model's name gives that camera's sensor size
            // and pixel formats; another name the fixture's.
            const std::optional<ModelCamera> model = modelCamera(spec.model);
            if (model) {
                spec.width = model->width;
                spec.height = model->height;
                spec.xml = model->xml;
            }
            spec.id = "simdev" + std::to_string(n);
            spec.serial = "SIM" + std::to_string(1000 + n);
            addDeviceLocked("sim0", spec);
            // Every camera's frame rate can be set, in the model's range or
            // the fixture camera's.
            const ModelCamera rates = model.value_or(ModelCamera{});
            // These have to come after addDeviceLocked, which sets the camera's register range to
            // zero and would erase them.
            device(spec.id)->remote.pokeLe32(kCamMaxFrameRate, rates.maxFrameRate);
            device(spec.id)->remote.pokeLe32(kCamMinFrameRate, rates.minFrameRate);
            ++n;
        }
    }

    // Finds a port by its owner's id for the control calls, open or not, whereas portOf goes by
    // handle and demands an open device. The caller holds the lock.
    Port* port(GentlPortKind kind, const std::string& owner)
    {
        if (kind == GentlPortKind::Interface) {
            Interface* i = ifaceById(owner);
            return i != nullptr ? &i->port : nullptr;
        }
        Device* d = device(owner);
        if (d == nullptr)
            return nullptr;
        return kind == GentlPortKind::DeviceModule ? &d->module : &d->remote;
    }

    mutable std::mutex mutex_;
    char tlMarker_ = 0;
    std::vector<std::unique_ptr<Interface>> interfaces_;
    std::map<std::string, std::unique_ptr<Device>> devices_;
    // Closing a stream removes its entry, which makes its stream and event handles unknown from
    // then on.
    std::vector<std::unique_ptr<Stream>> streams_;
    std::map<std::string, std::vector<Fault>> faults_;
    std::map<std::string, std::vector<std::pair<uint32_t, size_t>>> sizes_;
    std::map<std::string, uint32_t> counts_;
    std::map<std::string, uint32_t> lies_;
    std::set<std::string> hangs_;
    std::condition_variable unhung_;
    std::map<std::string, std::vector<uint32_t>> nullHandles_;
    std::vector<std::string> log_;
    std::vector<GentlWrite> writes_;
    GentlStreamFaults streamFaults_;
    uint64_t payload_ = 0;
    // Atomic because framesPosted and generatorRunning read these two without taking the mutex.
    std::atomic<uint64_t> posted_{0};
    std::atomic<int> generators_{0};
};

}  // namespace
}  // namespace pharnox::sim

// The leak checker's annotation, present only in a sanitised process.
extern "C" void __lsan_ignore_object(const void* p) __attribute__((weak));

namespace pharnox::sim {
namespace {

// Never freed: at process exit the library's own finalisers may still call
// in after this file's static objects are gone. A copy that is unloaded
// leaves it behind on purpose, so the leak checker is told.
State& state()
{
    // A function-local static is initialised once even when several threads arrive together, so
    // the first call creates the one State and reads the environment.
    static State* s = [] {
        auto* created = new State;
        // A weak symbol that nothing defines has a null address, so the call is made just where
        // the leak checker is present.
        if (&__lsan_ignore_object != nullptr)
            __lsan_ignore_object(created);
        return created;
    }();
    return *s;
}

// Serves the usual two calls: with a null buffer it reports the space needed, with a buffer it
// copies. "sim0" needs 5 bytes, its terminating zero included.
GC_ERROR copyText(const std::string& text, void* buffer, size_t* size)
{
    if (size == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    if (buffer == nullptr) {
        *size = text.size() + 1;
        return GC_ERR_SUCCESS;
    }
    // On this failure the size is left as the caller gave it, so the space needed has to be asked
    // for with a null buffer.
    if (*size < text.size() + 1)
        return GC_ERR_BUFFER_TOO_SMALL;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    *size = text.size() + 1;
    return GC_ERR_SUCCESS;
}

// Runs a GenTL function body under the producer's lock, after its count,
// log line and injected failure.
#define SIM_ENTER(args)                                           \
    State& st = state();                                          \
    std::unique_lock lock(st.mutex());                            \
    if (const int32_t injected = st.enter(__func__, args))        \
        return injected;                                          \
    st.hangIfAsked(__func__, lock);

// The data stream behind a handle as s, or the call fails.
#define SIM_STREAM(handle)                                        \
    Stream* s = st.stream(handle);                                \
    if (s == nullptr)                                             \
        return GC_ERR_INVALID_HANDLE;

}  // namespace
}  // namespace pharnox::sim

using namespace pharnox::sim;

#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

SIM_EXPORT GentlSim* pharnox_gentl_sim()
{
    // The State remains the owner, so the caller must not delete the pointer.
    return &state();
}

SIM_EXPORT GC_ERROR GCInitLib(void)
{
    // The macro declares st and lock in this scope, so the mutex is held until the function
    // returns. __func__ is the exported function's name here, and that is the key under which the
    // control calls find it.
    SIM_ENTER("");
    return GC_ERR_SUCCESS;
}

#ifndef PHARNOX_GENTL_NO_OPTIONAL
// Left out of builds with PHARNOX_GENTL_NO_OPTIONAL, where a lookup by name finds nothing. It
// changes no state: open devices and streams stay open.
SIM_EXPORT GC_ERROR GCCloseLib(void)
{
    SIM_ENTER("");
    return GC_ERR_SUCCESS;
}
#endif

SIM_EXPORT GC_ERROR GCGetInfo(TL_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size)
{
    SIM_ENTER(std::to_string(cmd));
    if (type != nullptr)
        *type = INFO_DATATYPE_STRING;
    switch (cmd) {
    case TL_INFO_MODEL:
        return copyText("PharNox simulated producer", buffer, size);
    case TL_INFO_VERSION:
        return copyText("1.0", buffer, size);
    default:
        return GC_ERR_NOT_IMPLEMENTED;
    }
}

SIM_EXPORT GC_ERROR GCReadPort(PORT_HANDLE h, uint64_t address, void* buffer, size_t* size)
{
    SIM_ENTER(hexPtr(h));
    Port* p = st.portOf(h);
    if (p == nullptr)
        return GC_ERR_INVALID_HANDLE;
    if (size == nullptr || buffer == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    // The size is the number of bytes wanted. The read succeeds if every one of them exists, so a
    // range that runs past a port's registers fails as a whole.
    if (!p->read(address, buffer, *size))
        return GC_ERR_INVALID_ADDRESS;
    st.sizeFault(__func__, size);
    return GC_ERR_SUCCESS;
}

SIM_EXPORT GC_ERROR GCWritePort(PORT_HANDLE h, uint64_t address, const void* buffer, size_t* size)
{
    SIM_ENTER(hexPtr(h));
    Port* p = st.portOf(h);
    if (p == nullptr)
        return GC_ERR_INVALID_HANDLE;
    if (size == nullptr || buffer == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    // The write is recorded before it takes effect. Unlike a read, it may go to any address, since
    // poke creates the bytes that do not exist yet.
    st.recordWrite(*p, address, buffer, *size);
    p->poke(address, buffer, *size);
    if (p->kind == GentlPortKind::Remote)
        st.remoteWritten(*p, address);
    st.sizeFault(__func__, size);
    return GC_ERR_SUCCESS;
}

SIM_EXPORT GC_ERROR GCGetPortURLInfo(PORT_HANDLE h, uint32_t index, URL_INFO_CMD cmd, INFO_DATATYPE* type,
                                     void* buffer, size_t* size)
{
    SIM_ENTER(hexPtr(h));
    Port* p = st.portOf(h);
    if (p == nullptr)
        return GC_ERR_INVALID_HANDLE;
    if (index != 0 || cmd != URL_INFO_URL)
        return GC_ERR_INVALID_INDEX;
    if (type != nullptr)
        *type = INFO_DATATYPE_STRING;
    // A URL of 40 characters needs 41 bytes, so a buffer of 40 already takes this path and gets no
    // zero. With a size of 0, copyText answers GC_ERR_BUFFER_TOO_SMALL instead.
    if (size != nullptr && buffer != nullptr && *size > 0 && p->url.size() >= *size) {
        // A long URL is cut, without its zero, as some producers do.
        std::memcpy(buffer, p->url.data(), *size);
        return GC_ERR_SUCCESS;
    }
    const GC_ERROR err = copyText(p->url, buffer, size);
    st.sizeFault(__func__, size);
    return err;
}

SIM_EXPORT GC_ERROR GCRegisterEvent(EVENTSRC_HANDLE h, EVENT_TYPE id, EVENT_HANDLE* event)
{
    SIM_ENTER(std::to_string(id));
    SIM_STREAM(h);
    if (id != EVENT_NEW_BUFFER || event == nullptr)
        return GC_ERR_NOT_IMPLEMENTED;
    // Registering again is allowed and gives the same handle.
    s->eventRegistered = true;
    *event = reinterpret_cast<char*>(s) + 1;
    return GC_ERR_SUCCESS;
}

SIM_EXPORT GC_ERROR GCUnregisterEvent(EVENTSRC_HANDLE h, EVENT_TYPE id)
{
    SIM_ENTER(std::to_string(id));
    SIM_STREAM(h);
    s->eventRegistered = false;
    // A wait in progress wakes, finds the event unregistered and returns GC_ERR_ABORT. Events
    // already in output are kept.
    s->outputReady.notify_all();
    return GC_ERR_SUCCESS;
}

SIM_EXPORT GC_ERROR EventGetData(EVENT_HANDLE h, void* buffer, size_t* size, uint64_t timeout)
{
    State& st = state();
    std::unique_lock lock(st.mutex());
    // Not in the call log: it runs every 20 ms while a camera streams.
    Stream* s = st.streamOfEvent(h);
    if (s == nullptr)
        return GC_ERR_INVALID_HANDLE;
    // The handle is checked before this, so a call with an unknown handle is not counted and
    // cannot use up a fault meant for a later call.
    if (const int32_t injected = st.enter(__func__, {}, false))
        return injected;
    st.hangIfAsked(__func__, lock);
    // The lock was let go while the call hung.
    if ((s = st.streamOfEvent(h)) == nullptr)
        return GC_ERR_INVALID_HANDLE;
    // Besides a filled buffer, removal of the device, an unregistered event and a pending kill end
    // the wait; the checks below then tell them apart, in a fixed order.
    const auto ready = [&] {
        return !s->output.empty() || s->device->gone || !s->eventRegistered || s->kills > 0;
    };
    if (timeout == GENTL_INFINITE || st.streamFaults().waitIgnoresTimeout)
        s->outputReady.wait(lock, ready);
    else if (!s->outputReady.wait_for(lock, std::chrono::milliseconds(timeout), ready))
        return GC_ERR_TIMEOUT;
    // Tested first, so a kill counts even when frames are queued. Each kill is used up by one
    // call: two kills with nobody waiting make the next two calls return GC_ERR_ABORT.
    if (s->kills > 0) {
        --s->kills;
        return GC_ERR_ABORT;
    }
    // Comes before the output is looked at, so frames still queued for a removed device are not
    // handed out.
    if (s->device->gone)
        return GC_ERR_IO;
    if (!s->eventRegistered)
        return GC_ERR_ABORT;
    // The event stays in the queue on this failure, so a later call with a large enough buffer
    // still gets it.
    if (size == nullptr || buffer == nullptr || *size < sizeof(EVENT_NEW_BUFFER_DATA))
        return GC_ERR_BUFFER_TOO_SMALL;
    std::memcpy(buffer, &s->output.front(), sizeof(EVENT_NEW_BUFFER_DATA));
    s->output.pop_front();
    *size = sizeof(EVENT_NEW_BUFFER_DATA);
    st.sizeFault(__func__, size);
    return GC_ERR_SUCCESS;
}

#ifndef PHARNOX_GENTL_NO_OPTIONAL
// Ends one wait in EventGetData (or the next one, when none waits).
SIM_EXPORT GC_ERROR EventKill(EVENT_HANDLE h)
{
    SIM_ENTER("");
    Stream* s = st.streamOfEvent(h);
    if (s == nullptr)
        return GC_ERR_INVALID_HANDLE;
    ++s->kills;
    // All waiters wake, but the first to take the lock uses up the kill; the others find the
    // condition false again and go on waiting.
    s->outputReady.notify_all();
    return GC_ERR_SUCCESS;
}
#endif

SIM_EXPORT GC_ERROR TLOpen(TL_HANDLE* tl)
{
    SIM_ENTER("");
    if (tl == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    *tl = st.tl();
    return GC_ERR_SUCCESS;
}

#ifndef PHARNOX_GENTL_NO_OPTIONAL
SIM_EXPORT GC_ERROR TLClose(TL_HANDLE tl)
{
    SIM_ENTER("");
    return st.isTl(tl) ? GC_ERR_SUCCESS : GC_ERR_INVALID_HANDLE;
}
#endif

SIM_EXPORT GC_ERROR TLGetNumInterfaces(TL_HANDLE tl, uint32_t* n)
{
    SIM_ENTER("");
    if (!st.isTl(tl) || n == nullptr)
        return GC_ERR_INVALID_HANDLE;
    *n = st.countFor(__func__, uint32_t(st.interfaces().size()));
    return GC_ERR_SUCCESS;
}

SIM_EXPORT GC_ERROR TLGetInterfaceID(TL_HANDLE tl, uint32_t index, char* id, size_t* size)
{
    SIM_ENTER(std::to_string(index));
    if (!st.isTl(tl))
        return GC_ERR_INVALID_HANDLE;
    // Indexes go to the live interface list, not to a snapshot, so TLUpdateInterfaceList has
    // nothing to refresh.
    if (index >= st.interfaces().size())
        return GC_ERR_INVALID_INDEX;
    const GC_ERROR err = copyText(st.interfaces()[index]->id, id, size);
    st.sizeFault(__func__, size);
    return err;
}

SIM_EXPORT GC_ERROR TLGetInterfaceInfo(TL_HANDLE tl, const char* id, INTERFACE_INFO_CMD cmd, INFO_DATATYPE* type,
                                       void* buffer, size_t* size)
{
    SIM_ENTER(id != nullptr ? id : "");
    Interface* i = id != nullptr ? st.ifaceById(id) : nullptr;
    if (!st.isTl(tl) || i == nullptr)
        return GC_ERR_INVALID_ID;
    if (type != nullptr)
        *type = INFO_DATATYPE_STRING;
    if (cmd == INTERFACE_INFO_TLTYPE)
        return copyText(i->tltype, buffer, size);
    if (cmd == INTERFACE_INFO_ID || cmd == INTERFACE_INFO_DISPLAYNAME)
        return copyText(i->id, buffer, size);
    return GC_ERR_NOT_IMPLEMENTED;
}

SIM_EXPORT GC_ERROR TLOpenInterface(TL_HANDLE tl, const char* id, IF_HANDLE* h)
{
    SIM_ENTER(id != nullptr ? id : "");
    Interface* i = id != nullptr ? st.ifaceById(id) : nullptr;
    if (!st.isTl(tl) || i == nullptr || h == nullptr)
        return GC_ERR_INVALID_ID;
    *h = i;
    return GC_ERR_SUCCESS;
}

SIM_EXPORT GC_ERROR TLUpdateInterfaceList(TL_HANDLE tl, bool8_t* changed, uint64_t)
{
    SIM_ENTER("");
    if (changed != nullptr)
        *changed = 0;
    return st.isTl(tl) ? GC_ERR_SUCCESS : GC_ERR_INVALID_HANDLE;
}

#ifndef PHARNOX_GENTL_NO_OPTIONAL
SIM_EXPORT GC_ERROR IFClose(IF_HANDLE h)
{
    SIM_ENTER("");
    return st.iface(h) != nullptr ? GC_ERR_SUCCESS : GC_ERR_INVALID_HANDLE;
}
#endif

SIM_EXPORT GC_ERROR IFUpdateDeviceList(IF_HANDLE h, bool8_t* changed, uint64_t)
{
    Interface* i = nullptr;
    {
        // The macro's lock ends with this inner block, so the snapshot is replaced under the lock
        // and the caller's flag is written outside it.
        SIM_ENTER("");
        i = st.iface(h);
        if (i == nullptr)
            return GC_ERR_INVALID_HANDLE;
        i->visible.clear();
        i->visible = st.listedOn(i->id);
    }
    if (changed != nullptr)
        *changed = 0;
    return GC_ERR_SUCCESS;
}

SIM_EXPORT GC_ERROR IFGetNumDevices(IF_HANDLE h, uint32_t* n)
{
    SIM_ENTER("");
    Interface* i = st.iface(h);
    if (i == nullptr || n == nullptr)
        return GC_ERR_INVALID_HANDLE;
    *n = st.countFor(__func__, uint32_t(i->visible.size()));
    return GC_ERR_SUCCESS;
}

SIM_EXPORT GC_ERROR IFGetDeviceID(IF_HANDLE h, uint32_t index, char* id, size_t* size)
{
    SIM_ENTER(std::to_string(index));
    Interface* i = st.iface(h);
    if (i == nullptr)
        return GC_ERR_INVALID_HANDLE;
    // The snapshot is empty until the first IFUpdateDeviceList, so every index is refused before
    // that call.
    if (index >= i->visible.size())
        return GC_ERR_INVALID_INDEX;
    const GC_ERROR err = copyText(i->visible[index], id, size);
    st.sizeFault(__func__, size);
    return err;
}

SIM_EXPORT GC_ERROR IFOpenDevice(IF_HANDLE h, const char* id, DEVICE_ACCESS_FLAGS flags, DEV_HANDLE* dev)
{
    SIM_ENTER(std::string(id != nullptr ? id : "") + " " + std::to_string(flags));
    Interface* i = st.iface(h);
    if (i == nullptr)
        return GC_ERR_INVALID_HANDLE;
    Device* d = id != nullptr ? st.device(id) : nullptr;
    // Checks the live record and not the snapshot: a device that was removed since the last update
    // still has its id listed there but cannot be opened.
    if (d == nullptr || d->iface != i->id || !d->listed || dev == nullptr)
        return GC_ERR_INVALID_ID;
    // One open at a time, whatever access flags are asked for. A device removed and added again
    // while open is still refused here until its holder closes it.
    if (d->heldElsewhere || d->openAccess != 0)
        return GC_ERR_RESOURCE_IN_USE;
    d->openAccess = flags;
    *dev = d;
    return GC_ERR_SUCCESS;
}

#ifndef PHARNOX_GENTL_NO_REQUIRED
SIM_EXPORT GC_ERROR DevGetPort(DEV_HANDLE h, PORT_HANDLE* port)
{
    SIM_ENTER("");
    Device* d = st.openDevice(h);
    if (d == nullptr || port == nullptr)
        return GC_ERR_INVALID_HANDLE;
    *port = &d->remote;
    return GC_ERR_SUCCESS;
}
#endif

SIM_EXPORT GC_ERROR DevGetDataStreamID(DEV_HANDLE h, uint32_t index, char* id, size_t* size)
{
    SIM_ENTER(std::to_string(index));
    if (st.openDevice(h) == nullptr)
        return GC_ERR_INVALID_HANDLE;
    if (index != 0)
        return GC_ERR_INVALID_INDEX;
    return copyText("Stream0", id, size);
}

SIM_EXPORT GC_ERROR DevOpenDataStream(DEV_HANDLE h, const char* id, DS_HANDLE* ds)
{
    SIM_ENTER(id != nullptr ? id : "");
    Device* d = st.openDevice(h);
    if (d == nullptr || ds == nullptr)
        return GC_ERR_INVALID_HANDLE;
    if (id == nullptr || std::strcmp(id, "Stream0") != 0)
        return GC_ERR_INVALID_ID;
    // A device has one stream at a time; it has to be closed before another can be opened.
    if (d->stream != nullptr)
        return GC_ERR_RESOURCE_IN_USE;
    *ds = st.newStream(d);
    return GC_ERR_SUCCESS;
}

SIM_EXPORT GC_ERROR DevClose(DEV_HANDLE h)
{
    SIM_ENTER("");
    Device* d = st.openDevice(h);
    if (d == nullptr)
        return GC_ERR_INVALID_HANDLE;
    // The stream goes first, while the device is still marked open. The lock is released during
    // the join, and the mark keeps another host from opening the device in that gap.
    if (d->stream != nullptr)
        st.closeStream(lock, d->stream);
    d->openAccess = 0;
    return GC_ERR_SUCCESS;
}

SIM_EXPORT GC_ERROR DSGetInfo(DS_HANDLE h, STREAM_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size)
{
    SIM_ENTER(std::to_string(cmd));
    SIM_STREAM(h);
    if (cmd != STREAM_INFO_PAYLOAD_SIZE)
        return GC_ERR_NOT_IMPLEMENTED;
    // The answer has a fixed size of 8 bytes, so a null buffer is an error here and not a question
    // for the size.
    if (size == nullptr || buffer == nullptr || *size < sizeof(uint64_t))
        return GC_ERR_BUFFER_TOO_SMALL;
    if (type != nullptr)
        *type = INFO_DATATYPE_SIZET;
    const uint64_t payload = st.payload(*s);
    std::memcpy(buffer, &payload, sizeof payload);
    *size = sizeof payload;
    return GC_ERR_SUCCESS;
}

SIM_EXPORT GC_ERROR DSAnnounceBuffer(DS_HANDLE h, void* base, size_t bytes, void* priv, BUFFER_HANDLE* buffer)
{
    SIM_ENTER(std::to_string(bytes) + " " + hexPtr(priv));
    SIM_STREAM(h);
    if (base == nullptr || buffer == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    // The list keeps the address of each element, which becomes the buffer handle. The host's
    // memory has to stay valid while the generator may fill it. With an injected null handle the
    // buffer is still announced, but the host has nothing to queue it by.
    s->buffers.push_back({base, bytes, priv});
    *buffer = st.nullHandleNow(__func__) ? nullptr : &s->buffers.back();
    return GC_ERR_SUCCESS;
}

SIM_EXPORT GC_ERROR DSQueueBuffer(DS_HANDLE h, BUFFER_HANDLE buffer)
{
    SIM_ENTER(hexPtr(buffer));
    SIM_STREAM(h);
    // The handle is looked up among this stream's own buffers, so one announced on another stream
    // is refused. Whether it is queued already is not checked, and a buffer queued twice is filled
    // twice.
    for (Buffer& b : s->buffers)
        if (&b == buffer) {
            s->input.push_back(&b);
            s->inputReady.notify_all();
            return GC_ERR_SUCCESS;
        }
    return GC_ERR_INVALID_BUFFER;
}

SIM_EXPORT GC_ERROR DSStartAcquisition(DS_HANDLE h, ACQ_START_FLAGS, uint64_t)
{
    SIM_ENTER("");
    SIM_STREAM(h);
    if (s->acquiring)
        return GC_ERR_RESOURCE_IN_USE;
    st.startGenerator(s);
    return GC_ERR_SUCCESS;
}

SIM_EXPORT GC_ERROR DSStopAcquisition(DS_HANDLE h, ACQ_STOP_FLAGS flags)
{
    SIM_ENTER(std::to_string(flags));
    SIM_STREAM(h);
    // Stopping a stream that is not running also succeeds. Otherwise this returns after the
    // generator has ended, so the buffers are no longer written to.
    st.stopGenerator(lock, s);
    return GC_ERR_SUCCESS;
}

SIM_EXPORT GC_ERROR DSClose(DS_HANDLE h)
{
    SIM_ENTER("");
    SIM_STREAM(h);
    st.closeStream(lock, s);
    return GC_ERR_SUCCESS;
}

#ifdef PHARNOX_GENTL_BUFFER_INFO
SIM_EXPORT GC_ERROR DSGetBufferInfo(DS_HANDLE h, BUFFER_HANDLE buffer, BUFFER_INFO_CMD cmd, INFO_DATATYPE* type,
                                    void* out, size_t* size)
{
    SIM_ENTER(std::to_string(cmd));
    SIM_STREAM(h);
    if (cmd != BUFFER_INFO_IS_INCOMPLETE)
        return GC_ERR_NOT_IMPLEMENTED;
    // Tells about the last delivered fill of the buffer. Ask before queueing it again, because the
    // generator then overwrites the mark.
    for (const Buffer& b : s->buffers)
        if (&b == buffer) {
            if (size == nullptr || out == nullptr || *size < 1)
                return GC_ERR_BUFFER_TOO_SMALL;
            if (type != nullptr)
                *type = INFO_DATATYPE_BOOL8;
            *static_cast<bool8_t*>(out) = b.incomplete ? 1 : 0;
            *size = 1;
            return GC_ERR_SUCCESS;
        }
    return GC_ERR_INVALID_BUFFER;
}
#endif
