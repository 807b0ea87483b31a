// Ends the test program with a message when the scope it guards has not
// ended within its bound. A thread that waits for good can be neither joined
// nor let go: this is how such a hang fails its test, rather than running
// into the test runner's own time-out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace pharnox::test {

class HangGuard {
public:
    // what: the guarded scope and what a hang there means, for the message.
    HangGuard(std::chrono::seconds bound, std::string what)
        : what_(std::move(what)),
          watcher_([this, bound] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!ended_.wait_for(lock, bound, [this] { return done_; })) {
                  std::fprintf(stderr, "%s: not ended after %lld s\n", what_.c_str(), (long long)bound.count());
                  std::fflush(stderr);
                  std::abort();
              }
          })
    {
    }
    ~HangGuard()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        watcher_.join();
    }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

private:
    const std::string what_;
    std::mutex mutex_;  // guards done_
    std::condition_variable ended_;
    bool done_ = false;
    std::thread watcher_;  // last: it uses the members above
};

}  // namespace pharnox::test
