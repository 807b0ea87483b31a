// The process-wide record of the simulated network cameras' faults.
#include "sim/net/net_sim_faults.h"

#include <mutex>
#include <utility>

namespace pharnox::sim::net {

namespace {

// Enough to name what went wrong; a run of one fault is recorded once per
// camera before it reaches here.
constexpr size_t kKept = 256;

struct Record {
    std::mutex mutex;
    std::vector<std::string> faults;   // guarded by mutex
};

Record& record()
{
    static Record r;
    return r;
}

}  // namespace

void recordNetSimFault(std::string text)
{
    Record& r = record();
    std::lock_guard lock(r.mutex);
    if (r.faults.size() < kKept)
        r.faults.push_back(std::move(text));
}

std::vector<std::string> takeNetSimFaults()
{
    Record& r = record();
    std::lock_guard lock(r.mutex);
    return std::exchange(r.faults, {});
}

}  // namespace pharnox::sim::net
