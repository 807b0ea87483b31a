// The registered window-message poster.
#include "platform/window_message.h"

#include <mutex>

namespace pharnox::plat {

namespace {

struct Poster {
    std::mutex mutex;
    // Guarded by mutex: the application's function and its context.
    PostMessageFn fn = nullptr;
    void* context = nullptr;
};

Poster& poster()
{
    static Poster* p = new Poster;  // posts may come during exit
    return *p;
}

}  // namespace

void setWindowMessagePoster(PostMessageFn fn, void* context)
{
    std::lock_guard lock(poster().mutex);
    poster().fn = fn;
    poster().context = context;
}

bool windowMessagesAvailable()
{
    std::lock_guard lock(poster().mutex);
    return poster().fn != nullptr;
}

int postWindowMessage(uint64_t window, uint32_t message, uint64_t wParam, int64_t lParam)
{
    PostMessageFn fn;
    void* context;
    {
        std::lock_guard lock(poster().mutex);
        fn = poster().fn;
        context = poster().context;
    }
    // Called without the lock: the application may post or re-register from
    // inside its function.
    return fn ? fn(context, window, message, wParam, lParam) : 0;
}

}  // namespace pharnox::plat
