// CtiEng: the receive engine of one open GenTL camera. It opens the device's
// first data stream, lends every front frame record's buffer to the
// producer, starts the acquisition and runs one event thread that hands each
// filled buffer back to the camera object as the record that owns it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "camera/engine_callbacks.h"
#include "camera/frame_node.h"
#include "camera/join_thread.h"
#include "camera/pause_gate.h"
#include "genicam/cti_api.h"
#include "pharnox.h"

namespace pharnox {

class CtiCam;
class CtiModule;

// What the engine needs of its camera object. The camera object installs
// its callables before it starts an engine; every operation but the
// handles runs on the engine's event thread, except for the callables'
// KeepBuffer, which a stop calls.
class CtiEngHost {
public:
    virtual ~CtiEngHost() = default;
    virtual const CtiApi& api() const = 0;
    virtual void* deviceHandle() const = 0;
    virtual const EngineCallbacks& callbacks() const = 0;
    // Defect correction and automatic exposure on a raw frame.
    virtual void OnRawFrame(FrontBuffer* node) = 0;
    // A camera event (0x81: the camera is gone, no payload).
    virtual void bEvtCallback(uint32_t code, uint32_t length, const void* payload) = 0;

    // The hand-off of one filled record: false when the front queue refuses
    // it (not free, so not ours to fill), and then it is neither delivered
    // nor given back.
    bool onframe(FrontBuffer* node);
    uint32_t receivedFrames() const { return received_.load(std::memory_order_relaxed); }

private:
    std::atomic<uint32_t> received_{0};
};

// Not copyable; held through a shared owner (a stop that leaves the event
// thread behind gives that thread a reference). Destroyed by the camera
// object's stream stop, which stops the thread before the stream closes, or,
// once a stop has left the thread behind, by that thread as its last step.
class CtiEng : public SelfThreaded, public std::enable_shared_from_this<CtiEng> {
public:
    // Runs the start; status() tells the outcome. Made with make_shared. The
    // event thread starts only with run(), once the owner has published the
    // engine: the first frame may be handed back (cycled) through it at
    // once.
    CtiEng(std::shared_ptr<CtiCam> cam, CtiEngHost& host, FrontBuffer* nodes, uint32_t count);
    ~CtiEng();
    CtiEng(const CtiEng&) = delete;
    CtiEng& operator=(const CtiEng&) = delete;

    // 0 after a successful start, else the failing step's result.
    HRESULT status() const { return status_; }
    // Starts the event thread after a successful start (once; nothing
    // otherwise). Throws std::system_error when the thread cannot be
    // created.
    void run();
    void* dataStream() const { return ds_; }
    CPause& pauseGate() { return pause_; }
    // Stops the event thread (on the thread itself it only stops the gate
    // and returns true: the thread leaves its loop once back). The thread
    // looks at its gate after each event wait; one still in that wait one
    // wait and a margin later has it ended with EventKill where the
    // producer has it. A thread handing a frame or an event over is waited
    // for as long as that takes (the application's callback included).
    // True when the thread has ended and is joined.
    // False when it is still inside the producer after kCtiThreadWaitMs:
    // it is then left behind (logged) and touches the camera object no
    // more; the engine keeps itself, the producer, the data stream and the
    // buffers lent to it (which the front queue then no longer frees) until
    // the thread comes back, closes the stream and ends.
    bool StopThread();
    // A thread left behind that has not yet closed its stream and ended.
    bool leftInProducer() const;
    // Runs fn once a thread left behind has closed its stream (fn closes
    // the device it belongs to), on that thread; false when the stream is
    // closed already (or was never left behind), and the caller runs fn
    // itself.
    bool atThreadEnd(std::function<void()> fn);
    // 0 normal, 1 above normal, 2 highest, 3 time-critical: taken by the
    // event thread before its next wait; nothing without an event thread.
    void SetPriority(int32_t priority);
    // The event thread; null when the start failed.
    const ThreadHolder& thread() const { return thread_; }
    // Filled buffers the engine refused to deliver (not lent under the
    // handle and record it names, refused by the front queue, or
    // incomplete).
    uint32_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    // A buffer lent to the producer: its handle, the record whose buffer it
    // is, and that buffer.
    struct Lent {
        void* handle;
        FrontBuffer* node;
        uint8_t* memory;
    };

    HRESULT start(FrontBuffer* nodes, uint32_t count);
    void loop();
    // One new-buffer event's data, size bytes of it written.
    void onEvent(const EVENT_NEW_BUFFER_DATA& data, size_t size);
    // Gives a lent buffer back to the producer without delivering it.
    void requeue(void* handle);
    // The buffer lent under this handle, or null.
    const Lent* lent(void* handle) const;
    bool incomplete(void* buffer) const;
    // Around the producer's event wait: false (the thread ends) when the
    // engine is stopping, or once back, when a stop left it behind.
    bool enterProducer();
    bool leaveProducer();
    // A stop gives up on a thread still inside the producer (lock held).
    void leaveBehind(std::unique_lock<std::mutex>& lock);
    // The thread's last step: a thread left behind closes its stream and
    // runs the owner's atThreadEnd, then drops its own reference.
    void finish();
    void closeStream();
    const char* id() const;

    const CtiApi& api_;
    CtiEngHost& host_;   // not touched once the thread is left behind
    std::shared_ptr<CtiCam> cam_;
    // Kept for as long as the engine lives: the producer is not closed
    // while the event thread may still be inside it.
    std::shared_ptr<CtiModule> module_;
    HRESULT status_ = S_OK;
    void* ds_ = nullptr;
    void* event_ = nullptr;
    std::vector<Lent> lent_;   // sorted by handle; fixed once the thread runs
    std::vector<uint8_t*> kept_;   // lent buffers this engine frees (thread left behind)
    bool streamClosed_ = false;    // by the thread left behind, else by the destructor
    std::atomic<uint32_t> dropped_{0};
    std::atomic<int32_t> priority_{-1};   // -1: nothing to apply
    CPause pause_;

    // Where the event thread is, for a stop: it is left behind only while
    // inside the producer's wait, and it never goes from that wait to the
    // camera object once left behind. Never held across a call of the
    // producer, the camera object or the application.
    mutable std::mutex stateMutex_;
    std::condition_variable endCond_;     // signalled as the thread leaves the producer and ends
    bool inProducer_ = false;             // guarded by stateMutex_: inside EventGetData
    bool leftBehind_ = false;             // guarded by stateMutex_
    bool atEndTaken_ = false;             // guarded by stateMutex_: stream closed, atEnd_ taken
    bool ended_ = false;                  // guarded by stateMutex_: finish is done
    std::function<void()> atEnd_;         // guarded by stateMutex_
    std::shared_ptr<CtiEng> self_;        // guarded by stateMutex_: set when left behind
};

}  // namespace pharnox
