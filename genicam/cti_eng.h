// CtiEng: the receive engine of one open GenTL camera. It opens the device's
// first data stream, lends every front frame record's buffer to the
// producer, starts the acquisition and runs one event thread that hands each
// filled buffer back to the camera object as the record that owns it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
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

// What the engine needs of its camera object. The camera object installs
// its callables before it starts an engine; every operation but the
// handles runs on the engine's event thread.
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

// Not copyable; destroyed by the camera object (its stream stop), which
// stops the thread before the stream closes.
class CtiEng {
public:
    // Runs the start; status() tells the outcome. The event thread starts
    // only with run(), once the owner has published the engine: the first
    // frame may be handed back (cycled) through it at once.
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
    // Stops and joins the event thread (from any other thread), so that the
    // engine may be released anywhere afterwards, also from a call the
    // thread itself is still making.
    void StopThread();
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
    const char* id() const;

    const CtiApi& api_;
    CtiEngHost& host_;
    std::shared_ptr<CtiCam> cam_;
    HRESULT status_ = S_OK;
    void* ds_ = nullptr;
    void* event_ = nullptr;
    std::vector<Lent> lent_;   // sorted by handle; fixed once the thread runs
    std::atomic<uint32_t> dropped_{0};
    std::atomic<int32_t> priority_{-1};   // -1: nothing to apply
    CPause pause_;
    ThreadHolder thread_;
};

}  // namespace pharnox
