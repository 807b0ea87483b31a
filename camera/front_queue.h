// FrontBufferImpl: the front queue of a camera object. A fixed array of
// FrontBuffer records with their frame buffers, a free list and a ready list
// under one mutex, and the two events that wake a producer waiting for a free
// record and the pipeline thread waiting for a ready one. Producers are the
// grab thread or a transport's receive threads; the consumer is the pipeline
// thread.
//
// Thread-safe. Lock order: the frame-rate counter's mutex is taken before and
// never together with the queue mutex; the transport's cycle and the event
// signals are called after the queue mutex is released.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "camera/frame_node.h"
#include "pipeline/frame_rate.h"
#include "platform/sync.h"
#include "sdk/model_registry.h"

namespace pharnox {

class Cam;
class Implcfg;

inline constexpr uint32_t kFrontBufferSlots = 1024;

class FrontBufferImpl : public CFrameRate {
public:
    // model: the camera's registry slot; cfg: its settings store (may be null
    // in tests). The queue lengths come from the global settings.
    FrontBufferImpl(const ModelEntry* model, Implcfg* cfg);
    ~FrontBufferImpl();
    FrontBufferImpl(const FrontBufferImpl&) = delete;
    FrontBufferImpl& operator=(const FrontBufferImpl&) = delete;

    // Builds this start's records for a resolution and pixel format; extra:
    // records the transport's engine holds besides the queue.
    void init_frontbuffer(uint32_t resolution, uint8_t format, uint32_t extra);
    // Frees every record's buffer, except those handed to keepBuffer, and
    // empties the lists.
    void fini_frontbuffer();
    // The record's buffer now belongs to the caller (a transport that could
    // not get it back from its device): fini_frontbuffer leaves it alone.
    void keepBuffer(FrontBuffer* node);

    // The given free record, or the first free one for null; null when none.
    FrontBuffer* TakeFree(FrontBuffer* node);
    // A record taken but not filled: back to the head of the free list.
    void GiveBack(FrontBuffer* node);
    // A processed record: back to the free list, at its head when the queue
    // is longer than 4 (the last used buffer is warm), else at its tail.
    void PushFree(FrontBuffer* node);
    // The oldest ready record, or null.
    FrontBuffer* PopReady();
    // The newest ready record, the older ones freed; null when none is ready.
    FrontBuffer* PopLatest();
    // Counts the frame in and appends the record to the ready list; with
    // dropOlder every record ready before it is freed first.
    void Queue(FrontBuffer* node, bool dropOlder);

    int32_t freeCount();
    int32_t readyCount();
    int32_t count() const { return count_; }
    FrontBuffer* slots() { return slots_->data(); }

    uint32_t frontEnd() const { return frontEnd_; }
    void setFrontEnd(uint32_t n) { frontEnd_ = n; }
    uint32_t backEnd() const { return backEnd_; }
    void setBackEnd(uint32_t n) { backEnd_ = n; }
    // The transport's engine recycles free records itself (set per start).
    void setTransportFed(bool fed) { transportFed_.store(fed ? 1 : 0, std::memory_order_release); }
    bool transportFed() const { return transportFed_.load(std::memory_order_acquire) != 0; }
    bool overflowLogged() const { return overflowLogged_.load(std::memory_order_acquire) != 0; }
    void setOverflowLogged(bool on) { overflowLogged_.store(on ? 1 : 0, std::memory_order_release); }
    bool backOverflowLogged() const { return backOverflowLogged_.load(std::memory_order_acquire) != 0; }
    void setBackOverflowLogged(bool on) { backOverflowLogged_.store(on ? 1 : 0, std::memory_order_release); }

    plat::Event& freeEvent() { return freeEvent_; }
    plat::Event& readyEvent() { return readyEvent_; }

    const ModelEntry* modelEntry() const { return model_; }
    Implcfg* cfg() const { return cfg_; }
    Cam* cam() const { return cam_; }
    void setCam(Cam* cam) { cam_ = cam; }

    // The bytes of one record's buffer for this start (see init_frontbuffer).
    uint32_t frameBytes(uint32_t resolution, uint8_t format) const;

    // Replaces the buffer allocator (tests: allocation failures).
    using Allocator = void* (*)(std::size_t bytes);
    void setAllocatorForTest(Allocator allocator) { allocator_ = allocator; }

private:
    struct List {
        FrontBuffer* head = nullptr;
        FrontBuffer* tail = nullptr;
        int32_t size = 0;
    };
    static void pushHead(List& list, FrontBuffer* node);
    static void pushTail(List& list, FrontBuffer* node);
    static void unlink(List& list, FrontBuffer* node);
    static FrontBuffer* popHead(List& list);
    // Moves every ready record but the newest `keep` to the head of the free
    // list, oldest first; collects them in out when the transport is fed.
    uint32_t freeReadyLocked(int32_t keep, FrontBuffer** out);
    void handBack(FrontBuffer** nodes, uint32_t n);
    bool isSlot(const FrontBuffer* node) const;

    std::mutex mutex_;  // guards ready_, free_ and the link fields of the records
    List ready_;
    List free_;

    const ModelEntry* const model_;
    Implcfg* const cfg_;
    Cam* cam_ = nullptr;  // the transport part, set by the factory

    std::unique_ptr<std::array<FrontBuffer, kFrontBufferSlots>> slots_;
    std::vector<const uint8_t*> kept_;   // guarded by mutex_: buffers of this start given away
    std::atomic<uint8_t> transportFed_{0};
    std::atomic<uint8_t> overflowLogged_{0};
    std::atomic<uint8_t> backOverflowLogged_{0};
    int32_t count_ = 0;  // records of this start; changed only while no producer or consumer runs
    uint32_t frontEnd_;
    uint32_t backEnd_;
    plat::Event freeEvent_{plat::Event::Reset::Auto, true};
    plat::Event readyEvent_{plat::Event::Reset::Auto, false};
    Allocator allocator_ = nullptr;
};

}  // namespace pharnox
