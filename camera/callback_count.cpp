// CallbackCount and ParkWatch: counting a camera's threads inside the
// application's callbacks, and the parks that give up on them.
#include "camera/callback_count.h"

#include <algorithm>
#include <utility>

namespace pharnox {

bool CallbackCount::enter(bool parked)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!parked) {
        // A restart is about to join this thread: it waits until then, or
        // gives its callback up once capture stops.
        heldBack_.wait(lock, [this] { return !holding_ || stopping_; });
        if (holding_)
            return false;
    }
    (parked ? parkedInside_ : otherInside_).fetch_add(1);
    for (const std::function<void()>* wake : wakes_)
        (*wake)();
    return true;
}

void CallbackCount::leave(bool parked)
{
    (parked ? parkedInside_ : otherInside_).fetch_sub(1);
}

int CallbackCount::inside(bool parkedOnly) const
{
    return parkedInside_.load() + (parkedOnly ? 0 : otherInside_.load());
}

bool CallbackCount::holdBack()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    // Entries count themselves under this lock: none can slip in between.
    if (inside(false) != 0)
        return false;
    holding_ = true;
    stopping_ = false;
    return true;
}

void CallbackCount::letGo()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        holding_ = false;
        stopping_ = false;
    }
    heldBack_.notify_all();
}

void CallbackCount::captureStops()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!holding_)
            return;
        stopping_ = true;
    }
    heldBack_.notify_all();
}

int CallbackCount::waits() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return int(wakes_.size());
}

bool ParkWatch::check() const
{
    if (!gaveUp_.load() && count_.inside(parkedOnly_) > allowance_)
        gaveUp_.store(true);
    return gaveUp_.load();
}

ParkWatch::Waiting::Waiting(const ParkWatch* watch, std::function<void()> wake)
    : watch_(watch), wake_(std::move(wake))
{
    if (watch_ == nullptr)
        return;
    const std::lock_guard<std::mutex> lock(watch_->count_.mutex_);
    watch_->count_.wakes_.push_back(&wake_);
}

ParkWatch::Waiting::~Waiting()
{
    if (watch_ == nullptr)
        return;
    CallbackCount& count = watch_->count_;
    const std::lock_guard<std::mutex> lock(count.mutex_);
    count.wakes_.erase(std::find(count.wakes_.begin(), count.wakes_.end(), &wake_));
}

}  // namespace pharnox
