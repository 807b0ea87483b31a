// The stream engines of a network camera: the base GEng (start packet,
// options, the socket for acknowledgements and lost requests), the socket
// engine GSock that reassembles frames from datagrams into the camera
// object's frame records, requests what was lost and grants the camera
// credit, and its forms GEng1 (one receive socket and thread) and GEng4
// (four, the camera sending 64-packet blocks round-robin over them).
#pragma once

#include <time.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "camera/callback_count.h"
#include "camera/cam.h"
#include "camera/engine_callbacks.h"
#include "netcam/frame_window.h"
#include "netcam/wire/gvsp.h"
#include "pharnox.h"
#include "platform/udp_socket.h"
#include "sdk/app_calls.h"

namespace pharnox::net {

class GCam;

// The engine statistics record, as "stat" reports it.
struct GStats {
    uint64_t recv;
    uint64_t forwardlost;
    uint64_t backwardlost;
    uint32_t totalframe;
    uint32_t discard;
    uint32_t ack;
    uint32_t drop;
    uint64_t duplicated;
    uint64_t beind;
    uint64_t overflow;
};
static_assert(sizeof(GStats) == 64);

// What a stream start asks for.
struct EngStart {
    uint8_t resolution = 0;
    uint32_t width = 0;    // of the full resolution
    uint32_t height = 0;
    uint8_t format = 0;
    uint32_t waitPercent = 1;
    CamRect roi;
    std::vector<CamRect> roiList;
    uint32_t fbnum = 0;
    // The camera object's frame records, for an engine that binds them all
    // at start (the packet driver).
    std::vector<FrontBuffer*> buffers;
};

// What the engine hands frames to: the camera object's callables, the frame
// callable (buffer, length, claim) and the image bytes a record expects.
struct EngHost {
    EngineCallbacks callbacks;
    std::function<void(FrontBuffer*, uint32_t, int)> frame;
    std::function<uint32_t(const FrontBuffer*)> imageBytes;
    // Fatal stream errors (0x80000001, 0x80000002).
    std::function<void(uint32_t)> event;
};

// Engine state a start needs to know about the camera.
struct EngCamera {
    uint8_t sid = 0;
    std::string sidText;
    std::string ip;
    plat::Ipv4Endpoint adapter;      // local address to bind to
    uint32_t adapterSpeed = 0;       // Mbit/s
    plat::Ipv4Endpoint stream;       // the camera's stream endpoint
    int hsize = 16;
    uint32_t dsize = 0;
    uint32_t extrabytes = 0;
    bool multiStream = false;        // descriptor flags bit 48
    bool rangeLost = false;          // lost requests in range form
    uint64_t modelFlags = 0;
    uint8_t hdrsel = 0;
    std::array<uint8_t, 6> adapterMac{};
    std::array<uint8_t, 6> cameraMac{};
};

// The pause gate of the receive threads: run, pause (park), stop.
class EngGate {
public:
    enum State : int { kRun = 0, kPause = 1, kStop = 2 };
    explicit EngGate(unsigned threads) : threads_(threads) {}
    // Receive threads: parks while paused; false once stopped.
    bool pass();
    // Returns when every thread parked (or the gate stopped): true; with a
    // watch, false as soon as it gives up, the pause undone.
    bool enter(const ParkWatch* watch);
    void leave();   // returns when every thread resumed
    void stop();
    // A receive thread that left its loop for good.
    void exited();

private:
    const unsigned threads_;
    std::atomic<int> state_{kRun};
    std::mutex mutex_;
    std::condition_variable changed_;
    unsigned parked_ = 0;
    unsigned exited_ = 0;
};

class GEng {
public:
    virtual ~GEng();
    HRESULT status() const { return status_; }

    // Frame records came back to the camera object.
    virtual HRESULT cycle(FrontBuffer* const* buffers, uint32_t count) = 0;
    virtual void setOption(uint32_t id, int32_t value);
    // Bytes written, or a failure.
    virtual HRESULT info(const char* key, size_t length, void* out);
    virtual void stats(GStats* out) = 0;
    // The count of the camera's acknowledgements; turns loss statistics on.
    virtual uint32_t liveness() = 0;
    virtual bool interrupt_grab(bool enter, const ParkWatch* watch) = 0;

    uint32_t gsize() const { return gsize_; }
    uint32_t fsize() const { return fsize_; }
    uint32_t maxnum() const { return maxnum_; }
    const std::vector<uint8_t>& startPacket() const { return spkt_; }

protected:
    GEng(EngCamera camera, const EngStart& start, EngHost host);
    void sendOn(int fd, const void* data, size_t length) const;
    // Appends the local ports of receive sockets 1..3.
    void appendPorts(std::span<const uint16_t> ports);
    // A receive socket on the adapter connected to the camera's stream
    // port, its local address in local; false (status set) on failure.
    bool openReceiveSocket(plat::UniqueSocket& out, plat::Ipv4Endpoint& local);
    // The calling receive thread takes priority 0..3.
    static void applyPriority(int priority);
    // interrupt_grab on gate, refused from a receive thread.
    static bool interruptGate(EngGate& gate, bool enter, const ParkWatch* watch, bool fromReceiveThread);

    const EngCamera cam_;
    const EngHost host_;
    const EngStart start_;
    HRESULT status_ = S_OK;
    uint32_t gsize_ = 0;
    uint32_t fsize_ = 0;
    uint32_t maxnum_ = 0;
    uint32_t stride_ = 1;
    static constexpr uint32_t kBasketCount = 4;
    std::atomic<uint32_t> waitPercent_{1};
    std::atomic<uint8_t> paused_{0};
    std::atomic<uint8_t> flushPending_{0};
    std::atomic<uint16_t> lostRate_{0};
    std::atomic<uint32_t> lostThreshold_{0};
    std::atomic<int> priority_{0};
    plat::UniqueSocket send_;
    std::vector<uint8_t> spkt_;
};

// The receive thread count decides the form: 1 (GEng1) or 4 (GEng4).
class GSock : public GEng {
public:
    GSock(EngCamera camera, const EngStart& start, EngHost host, unsigned threads);
    ~GSock() override;

    HRESULT cycle(FrontBuffer* const* buffers, uint32_t count) override;
    void setOption(uint32_t id, int32_t value) override;
    void stats(GStats* out) override;
    uint32_t liveness() override;
    bool interrupt_grab(bool enter, const ParkWatch* watch) override;

    // Test hooks: a datagram as if received on thread t's socket (length
    // at most the packet size).
    void inject(unsigned t, std::span<const uint8_t> datagram);
    uint32_t lastfno() const;
    uint32_t ackfno() const;
    uint64_t dropbasket() const { return dropbasket_.load(); }
    // Datagrams dropped for another session's id or a frame number outside
    // the window.
    uint64_t refusedCount() const { return refused_.load(); }
    uint64_t pct100lost() const { return pct100lost_.load(); }
    uint64_t oversizedCount() const { return emsgsize_.load(); }
    uint64_t recvCalls() const { return recvCalls_.load(); }
    // Datagrams whose payload was received straight into its frame record.
    uint64_t landedCount() const { return landed_.load(); }
    // CPU seconds the receive threads used so far.
    double receiveCpuSeconds() const;
    const plat::Ipv4Endpoint& receiveEndpoint(unsigned t) const { return local_[t]; }

private:
    struct Slot {
        uint8_t* area;      // receive area: leading bytes, header, payload
        uint32_t length;    // datagram bytes
    };
    struct Basket {
        uint32_t fno = 0;   // 0: free
        uint32_t num = 0;
        uint32_t tot = 0;
        uint64_t progress = 0;
        std::vector<int32_t> table;   // slot per packet number, -1 none
        uint32_t backwardlost = 0;
        uint32_t forwardlost = 0;
        FrontBuffer* fb = nullptr;
        // Per packet: whether its payload already lies at its place in fb
        // (packet number x dsize), or a receive thread is receiving into
        // that place. When all are placed, the frame needs no copy at
        // delivery.
        std::vector<uint8_t> spot;
        uint32_t placed = 0;
    };
    // Datagrams one receive call takes at most.
    static constexpr unsigned kBatch = 64;
    enum Spot : uint8_t { kSpotFree = 0, kSpotPlaced = 1, kSpotLanding = 2 };
    // The frame a receive thread expects next on its socket, and the places
    // in that frame its current receive call writes payloads straight into.
    // The frame record stays the thread's until the call is sorted out: a
    // basket dropped meanwhile hands its record back only then.
    struct Landing {
        uint32_t fno = 0;         // the expected frame and packet
        uint32_t next = 0;
        Basket* basket = nullptr; // while a call is out: where it lands
        FrontBuffer* fb = nullptr;
        bool released = false;    // the basket was dropped meanwhile
        uint32_t count = 0;
        std::array<uint32_t, kBatch> pno{};
    };

    bool openSocket(unsigned t);
    void receiveLoop(unsigned t);
    void threadMain(unsigned t);
    // Receives a batch into free slots; false ends the loop.
    bool receiveBatch(unsigned t);
    bool onWorker() const;
    // Raises the fatal event once.
    void fatal(uint32_t code);

    // All below under mutex_.
    // Reserves places for up to k payloads of the frame thread t expects.
    unsigned planLanding(unsigned t, unsigned k);
    // Whether datagram i of thread t's call landed where it was expected;
    // if not, its payload is moved into its slot behind the header.
    bool landed(unsigned t, unsigned i, int32_t slot, uint32_t length);
    // Ends thread t's call: unused places freed, a record dropped meanwhile
    // handed back, frames held back by the call delivered.
    void endLanding(unsigned t);
    bool landingOn(const Basket& b) const;
    uint32_t nextOnSocket(uint32_t pno) const;
    void onDatagram(unsigned t, int32_t slot, uint32_t length, bool landed = false);
    // Whether a datagram of this session and frame number may be used;
    // a restart of the camera's count is applied here.
    bool admit(uint8_t sid, uint32_t fno, bool report, const char* kind);
    // The camera counts again: what the engine held of the old count goes.
    void restartCount(uint32_t fno);
    // An oversized datagram: the fatal code it calls for, or 0.
    uint32_t oversized();
    bool simulatedLoss(unsigned t);
    void data(int32_t slot, bool landed);
    bool statusPacket(int32_t slot, uint32_t length);
    void store(Basket& b, uint32_t pno, int32_t slot, bool landed);
    // Copies a stored packet's payload to its place in the frame buffer
    // while it is still in the cache, when the frame's layout allows.
    void place(Basket& b, uint32_t pno, const Slot& s);
    // Brings every payload not yet placed into the frame record.
    void assemble(Basket& b);
    void backwardLost(Basket& b, uint32_t p);
    void backwardLost4(Basket& b, uint32_t p);
    void sendRuns(Basket& b, std::vector<LostRun>& runs, bool force);
    uint32_t forwardLost(Basket& b);
    bool complete(const Basket& b);
    void deliver(Basket& b);
    void scan();
    void drop(Basket& b);
    void dropAll();
    void dropUpTo(uint32_t fno, const char* tag);
    void catchup();
    void updateAck();
    void sendAck();
    void pct100Lost(uint32_t n, uint32_t tot);
    void forceAck();
    void giveSlot(int32_t slot) { freeSlots_.push_back(slot); }
    void lostStats(Basket& b, uint32_t count, bool backward);
    Basket* basketOf(uint32_t fno);
    // Moves lastfno up to to, counting the frames skipped without a basket.
    void raiseLast(uint32_t to);
    uint32_t freeBaskets() const;

    const unsigned threads_;
    std::array<plat::UniqueSocket, 4> rsock_;
    std::array<plat::Ipv4Endpoint, 4> local_{};
    std::unique_ptr<uint8_t[]> block_;
    std::vector<Slot> slots_;

    mutable std::mutex mutex_;
    // mutex_ as the paths that hand frames over take it: the camera object
    // may raise calls into the application for a frame (automatic
    // exposure's events), which wait until the lock is let go.
    struct HandOverLock {
        explicit HandOverLock(std::mutex& m) : lock(m) {}
        AppCallHold hold;  // made before the lock and let go after it
        std::lock_guard<std::mutex> lock;
    };
    std::vector<int32_t> freeSlots_;
    std::array<Basket, kBasketCount> baskets_;
    std::array<Landing, 4> landing_{};
    uint32_t lastfno_ = 0;
    uint32_t ackfno_ = 0;
    uint32_t recvfno_ = 0;
    bool ackSent_ = false;
    uint64_t lastForward_ = 0;
    FrameWindow window_;
    bool refusing_ = false;   // a run of refused datagrams is being logged

    std::atomic<bool> ackDue_{false};
    std::atomic<bool> fatal_{false};
    std::atomic<bool> lostStats_{false};
    std::atomic<bool> everReceived_{false};

    std::atomic<uint64_t> recv_{0}, recvCalls_{0}, forwardlost_{0}, backwardlost_{0};
    std::atomic<uint32_t> totalframe_{0}, discard_{0}, ack_{0}, drop_{0};
    std::atomic<uint64_t> duplicated_{0}, beind_{0}, overflow_{0};
    std::atomic<uint64_t> dropbasket_{0}, pct100lost_{0}, emsgsize_{0}, landed_{0}, refused_{0};

    std::array<std::mt19937, 4> lossRandom_;
    std::mt19937 blockRandom_;
    bool blockStarted_ = false;
    uint32_t blockReset_ = 0;
    uint32_t blockLength_ = 0;
    EngGate gate_;
    std::vector<std::thread> workers_;
    std::vector<clockid_t> threadClocks_;   // the workers' CPU clocks
};

class GEng1 final : public GSock {
public:
    GEng1(EngCamera camera, const EngStart& start, EngHost host) : GSock(std::move(camera), start, std::move(host), 1)
    {}
};

class GEng4 final : public GSock {
public:
    GEng4(EngCamera camera, const EngStart& start, EngHost host) : GSock(std::move(camera), start, std::move(host), 4)
    {}
};

// 100-microsecond ticks of the steady clock.
uint64_t tick01ms();

}  // namespace pharnox::net
