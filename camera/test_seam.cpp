// The test seam's hook.
#include "camera/test_seam.h"

#include <atomic>

namespace pharnox {

namespace {

// One atomic pointer carries the hook from the installing thread to the reporting ones, null
// meaning none.
std::atomic<SeamHook> gHook{nullptr};

}  // namespace

SeamHook setTestSeam(SeamHook hook)
{
    return gHook.exchange(hook, std::memory_order_acq_rel);
}

bool testSeamInstalled()
{
    return gHook.load(std::memory_order_acquire) != nullptr;
}

void testSeam(SeamPoint point)
{
    // One load serves both test and call, so a hook removed in between cannot turn the call into
    // one through null.
    if (SeamHook hook = gHook.load(std::memory_order_acquire))
        hook(point);
}

}  // namespace pharnox
