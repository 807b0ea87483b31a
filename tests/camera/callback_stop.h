// What an application may do from the camera's own callbacks, the same on
// every transport and whichever thread runs the callback: a stop answers
// S_OK and capture ends; a close is refused and logged, and the handle stays
// usable until the application closes it from a thread of its own. Each
// transport's test program opens its camera and makes the event come; the
// callback and the checks after it are shared.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pharnox.h"
#include "platform/debug_output.h"
#include "sdk/log.h"

namespace pharnox::test {

enum class FromCallback { Stop, Close };

inline const char* callbackActionName(FromCallback action)
{
    return action == FromCallback::Stop ? "Stop" : "Close";
}

// An event callback that, at the first event of one code, stops or closes
// the camera through the exports and keeps the answer and its thread; the
// first codes seen are kept for a failure's message.
class CallbackCall {
public:
    CallbackCall(HPharnox h, FromCallback action, uint32_t code) : h_(h), action_(action), code_(code) {}

    static void onEvent(uint32_t code, void* ctx)
    {
        auto* self = static_cast<CallbackCall*>(ctx);
        {
            std::lock_guard lock(self->mutex_);
            if (self->seen_.size() < 16)
                self->seen_.append(self->seen_.empty() ? "" : " ").append(std::to_string(code));
        }
        if (code != self->code_ || self->calls_.fetch_add(1) != 0)
            return;
        HRESULT answer = S_OK;
        if (self->action_ == FromCallback::Stop)
            answer = Pharnox_Stop(self->h_);
        else
            Pharnox_Close(self->h_);
        // Notified under the lock: the test may destroy this record as soon
        // as it sees the answer, while this thread is still on its way out.
        std::lock_guard lock(self->mutex_);
        self->answer_ = answer;
        self->thread_ = std::this_thread::get_id();
        self->returned_ = true;
        self->cond_.notify_all();
    }

    // Until the call made in the callback has returned; false after the
    // bound (a call that never returns).
    bool waitReturned(std::chrono::milliseconds bound = std::chrono::seconds(60))
    {
        std::unique_lock lock(mutex_);
        return cond_.wait_for(lock, bound, [this] { return returned_; });
    }
    FromCallback action() const { return action_; }
    HRESULT answer()
    {
        std::lock_guard lock(mutex_);
        return answer_;
    }
    std::thread::id thread()
    {
        std::lock_guard lock(mutex_);
        return thread_;
    }
    // The first event codes seen, for a failure's message.
    std::string seen()
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    const HPharnox h_;
    const FromCallback action_;
    const uint32_t code_;
    std::atomic<int> calls_{0};
    std::mutex mutex_;
    std::condition_variable cond_;
    bool returned_ = false;
    HRESULT answer_ = E_FAIL;
    std::thread::id thread_;
    std::string seen_;
};

// The library's error lines while it lives.
class ErrorLog {
public:
    ErrorLog() : saved_(LogFlags.load()) { LogFlags.store(saved_ | kLogError); }
    ~ErrorLog() { LogFlags.store(saved_); }
    ErrorLog(const ErrorLog&) = delete;
    ErrorLog& operator=(const ErrorLog&) = delete;

    bool has(const std::string& text) const
    {
        for (const std::string& line : capture_.lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    const uint32_t saved_;
    plat::DebugOutputCapture capture_;
};

// After the event has come: the call in the callback returned, on a thread
// of the library's; a stop answered S_OK, a close was refused and logged.
// Either way the handle then stops from the test's thread; the caller
// closes it (which must return).
inline void expectCallbackContract(HPharnox h, CallbackCall& call, const ErrorLog& log)
{
    // The images already made are pulled meanwhile: in pull mode the
    // pipeline waits for a free pool record with the next one, and raises
    // the lost camera only behind it.
    std::vector<uint8_t> image(size_t(32) << 20);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!call.waitReturned(std::chrono::milliseconds(20)) && std::chrono::steady_clock::now() < until)
        (void)Pharnox_PullImageV4(h, image.data(), 0, 0, 0, nullptr);
    ASSERT_TRUE(call.waitReturned(std::chrono::milliseconds(0)))
        << callbackActionName(call.action()) << " from the callback did not return; events seen: " << call.seen();
    EXPECT_NE(call.thread(), std::this_thread::get_id());
    if (call.action() == FromCallback::Stop) {
        EXPECT_EQ(call.answer(), S_OK);
    } else {
        EXPECT_TRUE(log.has("close: refused, called from a callback"));
    }
    // The handle is still the camera's; a stop here also waits for the rest
    // of one begun on a transport's thread.
    EXPECT_EQ(Pharnox_Stop(h), S_OK);
    int32_t value = 0;
    EXPECT_EQ(Pharnox_get_Option(h, PHARNOX_OPTION_CALLBACK_THREAD, &value), S_OK);
}

}  // namespace pharnox::test
