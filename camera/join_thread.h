// Thread holders of the camera object and the transports' engines, and
// JoinThread, which ends a holder's thread safely from any thread.
#pragma once

#include <memory>
#include <thread>

namespace pharnox {

using ThreadHolder = std::shared_ptr<std::thread>;

// Joins the holder's thread, or detaches it when called on that very thread
// (a callback that stops capture from a worker); then empties the holder.
void JoinThread(ThreadHolder& holder);

}  // namespace pharnox
