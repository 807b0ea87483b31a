// BaseImpl: the callables that a transport with its own receive engine uses
// to take free frame records and hand filled ones back.
#include "camera/base_impl.h"
#include "params/pl_base.h"
#include "sdk/log.h"

namespace pharnox {

bool BaseImpl::dropOlder() const
{
    return params_ != nullptr && params_->realTime_ != 0 && cam() != nullptr && cam()->GetOpenFlag() == 0;
}

int BaseImpl::BackCount()
{
    return freeCount();
}

FrontBuffer* BaseImpl::get_front(FrontBuffer* node)
{
    FrontBuffer* found = TakeFree(node);
    if (found != nullptr) {
        if (params_ != nullptr)
            params_->InitFrameNode(found);
        return found;
    }
    if (!overflowLogged()) {
        const uint32_t n = frontOverflow_.fetch_add(1, std::memory_order_relaxed) + 1;
        PHARNOX_TRACE("%s: front buffer overflow, %u", "get_front", n);
    }
    return nullptr;
}

void BaseImpl::OnFrame(FrontBuffer* node, bool ok)
{
    // A frame that no trigger asked for goes back as one not received.
    if (ok && takeTriggerCredit() != TriggerCredit::NoneLeft)
        Queue(node, dropOlder());
    else
        GiveBack(node);
}

EngineCallbacks BaseImpl::engineCallbacks()
{
    EngineCallbacks callbacks;
    callbacks.BackCount = [this] { return BackCount(); };
    callbacks.get_front = [this](FrontBuffer* node) { return get_front(node); };
    callbacks.OnFrame = [this](FrontBuffer* node, bool ok) { OnFrame(node, ok); };
    callbacks.KeepBuffer = [this](FrontBuffer* node) { keepBuffer(node); };
    callbacks.HandOver = [this](const std::function<void()>& fn) {
        const WorkerScope scope(this, ThreadKind::Transport);
        if (!scope.entered())
            return false;
        fn();
        return true;
    };
    return callbacks;
}

}  // namespace pharnox
