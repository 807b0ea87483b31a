// A camera object over the fake transport for the pull-pool and event tests:
// it opens the state the capture start would set (running flags, gates,
// callbacks) to the test, and frees whatever the pool still holds before the
// object goes, as stop does for a started camera.
#pragma once

#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "camera/base_impl.h"
#include "camera/fake_transport.h"
#include "params/implcfg.h"
#include "params/pl_base.h"
#include "platform/aligned_buffer.h"
#include "platform/sync.h"

namespace pharnox::test {

// The hardware-event pipe of a device: a script of messages (or failures)
// that reads take one by one, blocking while it is empty until a message is
// added, the pipe is fed or the read's wake event is set.
class ScriptedPipeTransport : public FakeTransport {
public:
    using FakeTransport::FakeTransport;

    struct Read {
        HRESULT result = 0;             // a failure, or 0 to deliver bytes
        std::vector<uint8_t> bytes;
    };

    void push(Read r)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            script_.push_back(std::move(r));
        }
        more_.set();
    }

    HRESULT bReadPipe(uint32_t pipe, void* buffer, uint32_t size, void* wakeEvent) override
    {
        auto* wake = static_cast<plat::Event*>(wakeEvent);
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                lastPipe = pipe;
                if (!script_.empty()) {
                    Read r = std::move(script_.front());
                    script_.pop_front();
                    if (r.result < 0)
                        return r.result;
                    const uint32_t n = uint32_t(std::min<size_t>(r.bytes.size(), size));
                    std::memcpy(buffer, r.bytes.data(), n);
                    return HRESULT(n);
                }
            }
            const int which = wake != nullptr ? plat::waitAny({&more_, wake}, plat::kInfinite)
                                              : plat::waitAny({&more_}, plat::kInfinite);
            if (which != 0)
                return E_UNEXPECTED;  // woken: the read is abandoned
        }
    }
    HRESULT bFeedPipe(uint32_t pipe) override
    {
        feeds.push_back(pipe);
        more_.set();
        return 0;
    }
    uint16_t CheckFocusPos(const uint8_t* payload) override { return uint16_t(payload[1] | payload[2] << 8); }

    std::vector<uint32_t> feeds;
    uint32_t lastPipe = 0;

private:
    std::mutex mutex_;
    std::deque<Read> script_;
    plat::Event more_{plat::Event::Reset::Auto};
};

inline ModelEntry pullTestModel(uint64_t flags, uint32_t width, uint32_t height)
{
    ModelEntry e;
    static const char* const kName = "PULLCAM";
    e.v2.name = kName;
    e.v2.flags = flags;
    e.v2.preview = 1;
    e.v2.still = 1;
    e.v2.res[0] = {width, height};
    e.priv.frameBufferSize = width * height * 2 + 8192;
    return e;
}

class PullTestCamera final : public BaseImpl {
public:
    PullTestCamera(const ModelEntry* model, Implcfg* cfg)
        : BaseImpl(model, cfg), transport_(&model->v2), params_(model, cfg)
    {
        // The parameter object is not built yet where the transport is.
        transport_.setCurrentMode(&params_.resolution_);
        params_.setTransport(&transport_);
        setParts(&transport_, &params_, nullptr);
        transport_.setOpenStatus(S_OK);
    }
    ~PullTestCamera() override { freePool(); }

    HRESULT StartStream(uint8_t, HRESULT) override { return E_NOTIMPL; }
    void StopStream() override {}

    // What a pull-mode start leaves behind before the pool is filled.
    void runPullMode(EventCallback fn, void* ctx)
    {
        changeAppCallbacks([&](AppCallbacks& cb) {
            cb.event = fn;
            cb.eventContext = ctx;
        });
        grabRunning_ = 1;
        eventRunning_ = 1;
        pipelineGate_.Reset();
        useCount_.Reset();
    }
    // The pipeline thread's part for one live image: a free record filled
    // by fill and queued.
    template <typename Fill> bool deliver(uint32_t width, uint32_t height, uint32_t seq, Fill fill)
    {
        PullFrame r;
        if (!pop_backbuffer(&r))
            return false;
        r.info = FrameInfo{};
        r.info.width = width;
        r.info.height = height;
        r.info.flag = kFrameInfoSeq;
        r.info.seq = seq;
        fill(r.data);
        push_backbuffer(r, false);
        return true;
    }
    // stop's release of every pool buffer.
    void freePool()
    {
        std::lock_guard<std::mutex> lock(poolMutex_);
        for (void* b : stillBuffers_)
            plat::alignedFree(b);
        for (auto* queue : {&freeFrames_, &readyFrames_, &stillFrames_})
            for (PullFrame& r : *queue)
                plat::alignedFree(r.data);
        stillBuffers_.clear();
        freeFrames_.clear();
        readyFrames_.clear();
        stillFrames_.clear();
    }
    size_t readyCount()
    {
        std::lock_guard<std::mutex> lock(poolMutex_);
        return readyFrames_.size();
    }
    size_t freeRecords()
    {
        std::lock_guard<std::mutex> lock(poolMutex_);
        return freeFrames_.size();
    }
    size_t stillCount()
    {
        std::lock_guard<std::mutex> lock(poolMutex_);
        return stillFrames_.size();
    }
    std::deque<void*> stillBuffers()
    {
        std::lock_guard<std::mutex> lock(poolMutex_);
        return stillBuffers_;
    }
    // stopThread's part that concerns the pool: the gate stops and the
    // pool's waiter is woken.
    void stopPipelineGate()
    {
        grabRunning_ = 0;
        eventRunning_ = 0;
        pipelineGate_.Stop();
        poolCond_.notify_all();
    }

    using BaseImpl::abortEvent_;
    using BaseImpl::af_;
    using BaseImpl::callbackEvent_;
    using BaseImpl::changeAppCallbacks;
    using BaseImpl::eventRunning_;
    using BaseImpl::grabRunning_;
    using BaseImpl::hwEvent_;
    using BaseImpl::useCallbackThread_;
    using BaseImpl::useCount_;
    using BaseImpl::focusPosition_;

    ScriptedPipeTransport transport_;
    PlBase params_;
};

}  // namespace pharnox::test
