// Keeping the processor responsive while at least one camera captures: policy
// 1 raises three idle settings of the active power scheme and restores them
// after the last capture; policy 2 runs an idle-priority keeper thread that
// keeps one processor busy and yields as soon as the machine is loaded;
// policy 0 does nothing. Holds of all cameras of the process are counted
// together. Also the timer-resolution request and a millisecond clock.
//
// Thread-safe: holds and releases come from any application thread.
#pragma once

#include <cstdint>

#include "platform/sysinfo.h"

namespace pharnox {

// Model flag bits that keep a camera out of the policy: bit 25 out of both
// policies, bit 24 out of policy 2 only.
inline constexpr uint32_t kModelNoCpuPolicy = 0x2000000;
inline constexpr uint32_t kModelNoCpuKeeper = 0x1000000;

// The keeper measures the load over this many samples about 1 ms apart and
// yields from this load percentage on.
inline constexpr int kKeeperSamples = 50;
inline constexpr int64_t kKeeperYieldLoad = 20;

// Creates the process-wide state for the configured policy (0, 1 or 2): policy
// 1 needs the power manager and falls back to policy 2 without it (logged).
// Start-up calls it once; calling it again replaces the state (tests).
void cpuPolicyInit(uint32_t policy);
// Stops the keeper thread (policy 2: the hold count is forced to 0) and frees
// the state. Policy 1 restores nothing here.
void cpuPolicyShutdown();
// The policy in force after the fallback; 0 before cpuPolicyInit.
uint32_t cpuPolicyActive();

// hold = true when a camera starts capturing, false when it stops; every
// release follows a hold by the same camera.
void cpu_policy_hold(bool hold, uint32_t modelFlags, int32_t cpuLatency);

// Current hold count and whether a keeper thread exists (tests and reports).
int32_t cpuPolicyHoldCount();
bool cpuKeeperRunning();
// Number of load windows measured by keeper threads since the process began.
uint64_t cpuKeeperLoadWindows();

// Load in percent between two samples (kernel time includes idle time); 0
// when no time passed between them.
int64_t cpuLoadPercent(const plat::SystemTimes& oldest, const plat::SystemTimes& newest);

// Waits about 1 ms on the high-resolution counter, giving up the time slice
// between readings when yield is true.
void CpuBusyWait(bool yield);

// Asks for the finest system timer resolution; never undone.
void SetPreciseTimer();

// Milliseconds of the steady clock.
int64_t SteadyTickMs();

}  // namespace pharnox
