// One discovered network camera as the manager keeps it: its descriptor,
// enumeration record, model, the adapter it was found on, its two control
// sockets (made at its first open: a camera nobody opens costs no socket),
// its command queue, the session it holds while a camera object
// has it open, the values it reports by notification, its events,
// keep-alive and the liveness state that decides when it is dropped.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "camera/cam.h"
#include "camera/engine_callbacks.h"
#include "camera/use_count.h"
#include "netcam/gadapter.h"
#include "netcam/geng.h"
#include "netcam/gqueue.h"
#include "netcam/wire/gdesc.h"
#include "pharnox.h"
#include "platform/udp_socket.h"
#include "sdk/model_registry.h"

namespace pharnox {
class Implcfg;
}

namespace pharnox::net {

class GMngr;
using ModelV2 = PharnoxModelV2;

// A camera unheard for longer than this (and not in use) is dropped.
inline constexpr uint32_t kDropAfterMs = 3000;
// An open camera is sent a keep-alive after this long.
inline constexpr uint32_t kKeepAliveMs = 500;
// The event of a camera that is gone.
inline constexpr uint32_t kEvtGone = 0x81;
// 0x800700EA: an output too short for what it must hold.
inline constexpr HRESULT kHrMoreData = HRESULT_FROM_WIN32(234);
inline constexpr HRESULT kHrBusy = HRESULT_FROM_WIN32(170);
inline constexpr HRESULT kHrUnreachable = HRESULT_FROM_WIN32(10051);

// Thread-safe: the operations of the camera object run on application and
// camera-object threads; next, onread, check and the keep-alive run on the
// manager thread (or the test that drives the manager's passes).
class GCam : public GQueue {
public:
    // The descriptor has passed the checks; model may be null only in tests.
    // own is the camera's own model record when model is not in the table
    // (it keeps it alive). The manager outlives its cameras' use (it goes at
    // library unload).
    GCam(GMngr& mngr, std::shared_ptr<GAdapter> adapter, int hsize, uint32_t dsize, GDesc desc,
         const ModelV2* model, StandaloneModel own = nullptr);
    ~GCam() override;

    const std::shared_ptr<GAdapter>& adapter() const { return adapter_; }
    int hsize() const { return hsize_; }
    uint32_t dsize() const { return dsize_; }
    uint32_t packetSize() const { return uint32_t(hsize_) + dsize_; }
    const ModelV2* model() const { return model_.load(); }
    // The camera is listed with this registered model from now on (its
    // open took the slot).
    void adoptModel(const ModelV2* model);
    const GDesc& desc() const { return desc_; }
    const std::string& sid() const { return desc_.head.sid; }
    const std::string& sn() const { return desc_.head.sn; }
    const std::string& ip() const { return desc_.ip; }
    // -1 until the first open made them.
    int primarySocket() const { return primaryFd_.load(); }
    int secondarySocket() const { return secondaryFd_.load(); }
    // Makes the two control sockets unless they exist; false when the
    // camera's address cannot be reached (the answer stays for the camera's
    // life).
    bool openSockets();
    bool unreachable() const { return unreachable_.load(); }
    bool cmdseq() const { return cmdseq_.load(); }

    // The user-assigned name and the enumeration record (under the camera's
    // mutex: the manager thread renames while others read).
    std::string name() const;
    PharnoxDeviceV2 record() const;
    // Replaces the name and the display name; false when unchanged.
    bool rename(const std::string& name);

    uint32_t lastHeard() const { return lastHeard_.load(); }
    void heard(uint32_t now) { lastHeard_.store(now); }
    bool gone() const { return gone_.load(); }
    // Marks the camera gone; true for the call that did it.
    bool markGone() { return !gone_.exchange(true); }
    uint8_t sessionId() const { return sessionId_.load(); }

    // Session. open: 0 (answer receives the camera's non-zero open answer
    // byte, or 0), kHrBusy, kHrUnreachable or the request's failure.
    HRESULT open(Implcfg* cfg, EngineCallbacks callbacks, CamEventSink event, uint8_t* answer = nullptr);
    void close();
    // Creates the stream engine: 1 when one was made or already runs, else
    // the engine's failure.
    HRESULT start(const EngStart& start, EngHost host);
    // Ends the engine, keeping its last statistics: 0, or 1 when none ran.
    HRESULT stop();
    bool streaming() const;
    // Frame records came back to the camera object.
    HRESULT cycle(FrontBuffer* const* buffers, uint32_t count);
    bool interrupt_grab(bool enter, const ParkWatch* watch);
    // The running engine's receive endpoint of socket t (tests).
    plat::Ipv4Endpoint streamEndpoint(unsigned t) const;
    // Frames the running socket engine gave up: dropped, refused or skipped
    // (tests).
    uint64_t framesGivenUp() const;
    // Receive calls the running socket engine made (benchmarks).
    uint64_t receiveCalls() const;
    // CPU seconds the running socket engine's receive threads used
    // (benchmarks).
    double receiveCpuSeconds() const;

    // Queues a command ('P'); with wait, returns its result.
    HRESULT put(const std::shared_ptr<GCmd>& cmd, bool wait, uint32_t extraMs);
    // Queries and waits; out receives the reply data cut by para.
    HRESULT get(uint32_t para, const int32_t vals[4], std::vector<uint8_t>& out, uint16_t expected,
                uint32_t extraMs);

    HRESULT setpara(uint32_t para, int32_t value);
    HRESULT setblock(uint32_t para, const int32_t vals[4]);
    HRESULT getpara(uint32_t para, int32_t* value);
    HRESULT queryint(uint32_t para, int32_t arg, int32_t* value);
    HRESULT putdata(uint32_t para, const uint8_t* data, size_t length, uint32_t extraMs);
    // Returns bytes written, 0, or a failure, by key.
    HRESULT getinfo(const char* key, size_t length, void* out);

    // The raw defect table a camera object gave, returned by later reads
    // instead of the camera's own; empty for none.
    void setDefectCopy(std::vector<uint8_t> table);
    std::vector<uint8_t> defectCopy() const;

    // Delivers an event to the opener, unless closed or closing.
    void notify(uint32_t code, uint32_t length, const void* payload);
    void onnotify(std::span<const uint8_t> datagram) override;

    // Manager thread.
    void next(uint32_t now);
    void onread(std::span<const uint8_t> datagram, uint32_t now);
    // Reads every datagram waiting on the primary socket (simulated loss
    // applied).
    void onreadAll(uint32_t now);
    // False when the camera is to be dropped.
    bool check(uint32_t now);

    // Simulated control loss, in 1/10000.
    void setLost(uint16_t lost);
    uint16_t lost() const { return lost_.load(); }

private:
    std::string displayName() const;   // caller holds mutex_
    void req();
    void keepalive(uint32_t now);
    void sendPrimary(std::span<const uint8_t> d);
    // The engine's liveness check on the manager thread.
    void checkStream(uint32_t now);

    GMngr& mngr_;
    const std::shared_ptr<GAdapter> adapter_;
    const int hsize_;
    const uint32_t dsize_;
    std::atomic<const ModelV2*> model_;
    StandaloneModel own_;   // guarded by mutex_
    // Made once, under socketMutex_, closed with the camera: the manager
    // thread reads the descriptors without a lock.
    std::mutex socketMutex_;
    bool socketsMade_ = false;   // guarded by socketMutex_
    plat::UniqueSocket primary_;
    plat::UniqueSocket secondary_;
    std::atomic<int> primaryFd_{-1};
    std::atomic<int> secondaryFd_{-1};
    std::atomic<bool> unreachable_{false};

    // Guards the command queue (GQueue), the session id during open, the
    // value cache, the name and the record.
    mutable std::mutex mutex_;
    GDesc desc_;                            // head.name guarded by mutex_
    PharnoxDeviceV2 record_{};              // guarded by mutex_
    std::map<uint32_t, int32_t> values_;    // guarded by mutex_
    std::vector<uint8_t> defectCopy_;       // guarded by mutex_

    // Guards the opener's callables; never held while one runs.
    std::mutex callbackMutex_;
    Implcfg* cfg_ = nullptr;
    EngineCallbacks callbacks_;
    CamEventSink event_;
    // The manager, held while a session is open: its thread carries this
    // camera's commands even after the library let go of it.
    std::shared_ptr<GMngr> keep_;
    CUseCount uses_;   // around event deliveries

    std::atomic<uint32_t> lastHeard_;
    std::atomic<uint32_t> lastKeepAlive_{0};
    std::atomic<uint32_t> lastEventSeq_{0};
    std::atomic<bool> gone_{false};
    std::atomic<bool> cmdseq_{false};
    std::atomic<bool> cmdseqProbe_{true};
    std::atomic<uint8_t> sessionId_{0};
    std::atomic<uint8_t> keepAliveSid_{0};
    std::atomic<uint16_t> lost_{0};
    std::atomic<uint32_t> lostThreshold_{0};
    std::array<uint8_t, 64> savedStats_{};   // guarded by engineMutex_

    // The stream engine: exclusive to create and end it, shared to use it.
    mutable std::shared_mutex engineMutex_;
    std::unique_ptr<GEng> engine_;
    std::atomic<uint32_t> engTick_{0};
    std::atomic<uint32_t> lastAck_{0};

    std::mt19937 random_;   // manager thread
    std::uniform_int_distribution<uint32_t> draw_{0, 65535};
};

}  // namespace pharnox::net
