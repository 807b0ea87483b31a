// JoinThread: join, or detach from the thread itself; ThreadIdScope.
#include "camera/join_thread.h"

#include "platform/sync.h"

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

ThreadIdScope::ThreadIdScope(std::atomic<uint32_t>& slot) : slot_(slot)
{
    slot_.store(plat::currentThreadId());
}

}  // namespace pharnox
