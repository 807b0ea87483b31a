// Deferred calls into the application: a per-thread hold count and queue.
#include "sdk/app_calls.h"

#include <utility>
#include <vector>

namespace pharnox {

namespace {

thread_local int t_holds = 0;
thread_local std::vector<std::function<void()>> t_deferred;

}  // namespace

AppCallHold::AppCallHold()
{
    ++t_holds;
}

AppCallHold::~AppCallHold()
{
    if (--t_holds != 0)
        return;
    // Taken whole: a call that reaches the library again and raises calls of
    // its own has them run before it returns, not the rest of this list.
    while (!t_deferred.empty()) {
        std::vector<std::function<void()>> calls;
        calls.swap(t_deferred);
        for (const std::function<void()>& call : calls)
            call();
    }
}

bool appCallsHeld()
{
    return t_holds != 0;
}

void deferApplicationCall(std::function<void()> call)
{
    t_deferred.push_back(std::move(call));
}

}  // namespace pharnox
