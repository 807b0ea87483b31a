// A call that may never return (a stop that waits for a thread that never
// ends), made on a thread of its own: the test waits for its answer within a
// bound of its own and fails there, instead of hanging inside the call. The
// thread is joined when the object goes; a call that never returns waits
// there, under the test's hang guard (tests/hang_guard.h), which then ends
// the program.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "pharnox.h"

namespace pharnox::test {

class BoundedCall {
public:
    explicit BoundedCall(std::function<HRESULT()> call)
        : thread_([this, call = std::move(call)] {
              const HRESULT answer = call();
              const std::lock_guard<std::mutex> lock(mutex_);
              answer_ = answer;
              returned_.notify_all();
          })
    {
    }
    ~BoundedCall() { thread_.join(); }
    BoundedCall(const BoundedCall&) = delete;
    BoundedCall& operator=(const BoundedCall&) = delete;

    // The call's answer once it has returned, waiting up to bound; nothing
    // when it has not returned by then.
    std::optional<HRESULT> answer(std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        returned_.wait_for(lock, bound, [this] { return answer_.has_value(); });
        return answer_;
    }

private:
    std::mutex mutex_;  // guards answer_
    std::condition_variable returned_;
    std::optional<HRESULT> answer_;
    std::thread thread_;  // last: it uses the members above
};

}  // namespace pharnox::test
