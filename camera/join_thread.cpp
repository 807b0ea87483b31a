// JoinThread: join, or detach from the thread itself.
#include "camera/join_thread.h"

namespace pharnox {

void JoinThread(ThreadHolder& holder)
{
    if (holder && holder->joinable()) {
        if (holder->get_id() == std::this_thread::get_id())
            holder->detach();
        else
            holder->join();
    }
    holder.reset();
}

}  // namespace pharnox
