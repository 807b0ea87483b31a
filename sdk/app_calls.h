// Calls into the application made while the calling thread holds one of a
// camera's locks wait until it holds none. An application called under the
// lifecycle lock, the settings lock or the rebuild gate could wait for
// another of its threads that asks for that lock (a setter, a restart), or
// ask for it again in a way the lock cannot grant (a rebuild from inside a
// setter's hold): neither can happen once the call runs outside them.
//
// Per thread: each lock marks its hold with an AppCallHold for as long as it
// is held (taken after the lock, let go after it); a call asked for inside
// is queued and runs on the same thread, in the order asked, as the last
// hold goes, so still before the public call that raised it returns.
#pragma once

#include <functional>
#include <utility>

namespace pharnox {

class AppCallHold {
public:
    AppCallHold();
    ~AppCallHold();
    AppCallHold(const AppCallHold&) = delete;
    AppCallHold& operator=(const AppCallHold&) = delete;
};

// The calling thread holds a lock that defers calls into the application.
bool appCallsHeld();

// Queues call for the moment the calling thread lets go of its last hold.
void deferApplicationCall(std::function<void()> call);

// Runs call now when the calling thread holds none of those locks, else
// once it has let go of the last one.
template <typename Call> void callApplication(Call&& call)
{
    if (appCallsHeld())
        deferApplicationCall(std::function<void()>(std::forward<Call>(call)));
    else
        call();
}

}  // namespace pharnox
