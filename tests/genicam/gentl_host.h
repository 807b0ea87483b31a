// The camera object as a GenTL stream engine sees it, for the engine's
// tests and benchmark: a real front queue of 4 records and the producer's
// device opened for control; events are recorded.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <mutex>
#include <vector>

#include "camera/front_queue.h"
#include "genicam/cti_eng.h"
#include "genicam/cti_mngr.h"
#include "tests/genicam/gentl_env.h"

namespace pharnox::test {

class Host final : public CtiEngHost {
public:
    Host(const CtiApi& api, void* dev, const ModelEntry* model) : api_(api), dev_(dev), queue_(model, nullptr)
    {
        queue_.setFrontEnd(0);
        queue_.init_frontbuffer(0, 0, 4);
        callbacks_.BackCount = [this] { return queue_.freeCount(); };
        callbacks_.get_front = [this](FrontBuffer* node) { return queue_.TakeFree(node); };
        callbacks_.OnFrame = [this](FrontBuffer* node, bool ok) {
            if (ok)
                queue_.Queue(node, false);
            else
                queue_.GiveBack(node);
        };
    }
    const CtiApi& api() const override { return api_; }
    void* deviceHandle() const override { return dev_; }
    const EngineCallbacks& callbacks() const override { return callbacks_; }
    void OnRawFrame(FrontBuffer*) override { ++raw_; }
    void bEvtCallback(uint32_t code, uint32_t, const void*) override
    {
        std::lock_guard lock(mutex_);
        events_.push_back(code);
    }
    std::vector<uint32_t> events()
    {
        std::lock_guard lock(mutex_);
        return events_;
    }

    FrontBufferImpl& queue() { return queue_; }
    int raw() const { return raw_; }

private:
    const CtiApi& api_;
    void* dev_;
    FrontBufferImpl queue_;
    EngineCallbacks callbacks_;
    std::atomic<int> raw_{0};
    std::mutex mutex_;
    std::vector<uint32_t> events_;
};

// Starts the manager on one producer, waits for its first pass and opens
// the camera "^0^<device>" for control as the camera object's open does.
// Closes it and drops the manager when it goes.
class ControlledCamera {
public:
    bool open(const std::string& producer, const std::string& device)
    {
        const char* paths[] = {producer.c_str(), nullptr};
        if (cticam_init(paths, {}) != S_OK || !waitPasses(1))
            return false;
        cam_ = cticam_find("^0^" + device);
        if (!cam_ || !cam_->iface()->available.try_acquire())
            return false;
        held_ = true;
        const CtiApi& api = cam_->module().api();
        if (api.IFOpenDevice(cam_->iface()->handle, device.c_str(), DEVICE_ACCESS_EXCLUSIVE, &dev_) != 0)
            return false;
        host_ = std::make_unique<Host>(api, dev_, modelRegistry().entryOf(cam_->model()));
        return host_->queue().count() == 4;
    }
    ~ControlledCamera()
    {
        host_.reset();
        if (dev_ != nullptr)
            cam_->module().api().DevClose(dev_);
        if (held_)
            cam_->module().release(cam_->id());
        cam_.reset();
        resetCtiForTest();
    }

    const std::shared_ptr<CtiCam>& cam() const { return cam_; }
    Host& host() { return *host_; }
    const CtiApi& api() const { return cam_->module().api(); }
    // What the camera object's cycle does once the pipeline is done.
    void recycle(CtiEng& eng, FrontBuffer* node)
    {
        host_->queue().PushFree(node);
        api().DSQueueBuffer(eng.dataStream(), node->tlBuffer);
    }

private:
    std::shared_ptr<CtiCam> cam_;
    bool held_ = false;
    void* dev_ = nullptr;
    std::unique_ptr<Host> host_;
};

}  // namespace pharnox::test
