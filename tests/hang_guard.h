// Ends the test program with a message when a test has not ended within its
// bound. A thread that waits for good can be neither joined nor let go: this
// is how such a hang fails its test, rather than running into the test
// runner's own time-out.
//
// Made inside a test, a guard watches that test as a whole until GoogleTest
// counts it ended: its body, and after an assertion has returned from the
// body, its fixture's tear-down and destructor too, which close the cameras
// and join the threads the body left running. The guard's own object may go
// before that: what the test leaves behind is still watched. Made outside
// any test, it watches the scope it lives in.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pharnox::test {

namespace detail {

// One bound: a thread that ends the program unless end() comes in time.
class Watch {
public:
    Watch(std::chrono::seconds bound, std::string what)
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
    ~Watch() { end(); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    void end()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        if (watcher_.joinable())
            watcher_.join();
    }

private:
    const std::string what_;
    std::mutex mutex_;  // guards done_
    std::condition_variable ended_;
    bool done_ = false;
    std::thread watcher_;  // last: it uses the members above
};

// The watches of the running test, ended once GoogleTest has destroyed its
// fixture. Appended to the listeners by the first guard a test makes; the
// listeners own it from then on. The test's own thread adds and ends them.
class TestEndWatches : public ::testing::EmptyTestEventListener {
public:
    static TestEndWatches& instance()
    {
        static TestEndWatches* const watches = [] {
            auto* w = new TestEndWatches;
            ::testing::UnitTest::GetInstance()->listeners().Append(w);
            return w;
        }();
        return *watches;
    }
    void add(std::shared_ptr<Watch> watch) { watches_.push_back(std::move(watch)); }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        for (const std::shared_ptr<Watch>& watch : watches_)
            watch->end();
        watches_.clear();
    }

private:
    std::vector<std::shared_ptr<Watch>> watches_;
};

}  // namespace detail

class HangGuard {
public:
    // what: the guarded test and what a hang there means, for the message.
    HangGuard(std::chrono::seconds bound, std::string what)
        : watch_(std::make_shared<detail::Watch>(bound, std::move(what)))
    {
        if (::testing::UnitTest::GetInstance()->current_test_info() != nullptr)
            detail::TestEndWatches::instance().add(watch_);
        else
            scoped_ = true;
    }
    ~HangGuard()
    {
        if (scoped_)
            watch_->end();
    }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

private:
    std::shared_ptr<detail::Watch> watch_;
    bool scoped_ = false;
};

}  // namespace pharnox::test
