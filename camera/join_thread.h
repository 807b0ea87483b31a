// Thread holders of the camera object and the transports' engines,
// JoinThread, which ends a holder's thread safely from any thread, and the
// shared ownership of an engine whose own thread runs inside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

namespace pharnox {

using ThreadHolder = std::shared_ptr<std::thread>;

// Joins the holder's thread, or detaches it when called on that very thread
// (a callback that stops capture from a worker); then empties the holder.
void JoinThread(ThreadHolder& holder);

// Publishes the running thread's OS id in slot for the scope of a thread
// body, so other threads can address it; 0 again when the body returns.
class ThreadIdScope {
public:
    explicit ThreadIdScope(std::atomic<uint32_t>& slot);
    ~ThreadIdScope() { slot_.store(0); }
    ThreadIdScope(const ThreadIdScope&) = delete;
    ThreadIdScope& operator=(const ThreadIdScope&) = delete;

private:
    std::atomic<uint32_t>& slot_;
};

// Base of an engine T with one thread of its own that calls out of it (a
// transport's receive engine). Owners share it through create(): the last
// owner that lets go on the engine's own thread (a stop made from within
// one of that thread's hand-overs) leaves the engine to the thread, which
// deletes it once its body has returned; on any other thread the engine is
// deleted at once, and its destructor stops and joins the thread.
template <class T>
class SelfThreaded {
public:
    template <class... Args>
    static std::shared_ptr<T> create(Args&&... args)
    {
        return std::shared_ptr<T>(new T(std::forward<Args>(args)...), [](T* engine) {
            SelfThreaded& self = *engine;
            if (self.onOwnThread())
                self.deleteAtEnd_ = true;
            else
                delete engine;
        });
    }

protected:
    SelfThreaded() = default;
    ~SelfThreaded() = default;
    // Starts the thread on body (into thread_). Throws std::system_error
    // when it cannot be created.
    void startThread(std::function<void()> body)
    {
        thread_ = std::make_shared<std::thread>([this, body = std::move(body)] {
            threadId_.store(std::this_thread::get_id());
            body();
            if (deleteAtEnd_)
                delete static_cast<T*>(this);
        });
        threadId_.store(thread_->get_id());
    }
    // Also once the thread was detached (left behind, or ending).
    bool onOwnThread() const { return threadId_.load() == std::this_thread::get_id(); }

    ThreadHolder thread_;

private:
    std::atomic<std::thread::id> threadId_{};
    bool deleteAtEnd_ = false;  // read and written on the engine's thread only
};

}  // namespace pharnox
