// Window messages: camera events posted to an application "window". This
// platform has no window system of its own, so the application registers
// the function that receives the posts; with none registered, posting is not
// available and fails.
#pragma once

#include <cstdint>

namespace pharnox::plat {

// Receives one posted message: the window handle and message number the
// camera was started with, and the two message parameters. Answers non-zero
// when it accepted the message. Called on the library's worker threads.
using PostMessageFn = int (*)(void* context, uint64_t window, uint32_t message, uint64_t wParam, int64_t lParam);

// Registers the poster (null removes it). A post already under way may still
// reach the previous one.
void setWindowMessagePoster(PostMessageFn poster, void* context);

bool windowMessagesAvailable();

// Hands the message to the registered poster and answers its result; 0 when
// none is registered.
int postWindowMessage(uint64_t window, uint32_t message, uint64_t wParam, int64_t lParam);

}  // namespace pharnox::plat
