// The CPU policy: process-wide hold counting, the power-scheme raise and
// restore of policy 1, and the keeper thread of policy 2.
#include "sdk/cpu_policy.h"

#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/com.h"
#include "platform/power.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "sdk/log.h"
#include "sdk/process_facts.h"

namespace pharnox {

namespace {

// Processor settings subgroup and its three idle settings, with the value
// each gets while held: no idle threshold scaling, and demote/promote only
// at full (100 %) idleness, so the processor stays out of deep idle states.
constexpr GUID kProcessorSubgroup = {0x54533251, 0x82BE, 0x4824, {0x96, 0xC1, 0x47, 0xB6, 0x0B, 0x74, 0x0D, 0x00}};

struct IdleSetting {
    GUID id;
    uint32_t held;
};

constexpr std::array<IdleSetting, 3> kIdleSettings = {{
    {{0x6C2993B0, 0x8F48, 0x481F, {0xBC, 0xC6, 0x00, 0xDD, 0x27, 0x42, 0xAA, 0x06}}, 0},    // threshold scaling
    {{0x4B92D758, 0x5A24, 0x4851, {0xA4, 0x70, 0x81, 0x5D, 0x78, 0xAE, 0xE1, 0x19}}, 100},  // demote threshold
    {{0x7B224883, 0xB3CC, 0x4D79, {0x81, 0x9F, 0x83, 0x74, 0x15, 0x2C, 0xBE, 0x7C}}, 100},  // promote threshold
}};

// Six slots: the three settings on mains (AC) power, then on battery (DC).
constexpr std::size_t kSlots = 6;

struct CpuPolicyState {
    uint32_t policy = 0;
    plat::PowerManagement* power = nullptr;  // policy 1 only

    // Serialises every hold and release: the first-hold and last-release
    // actions run alone. Guards the members below.
    std::mutex mutex;
    std::thread keeper;
    GUID scheme{};  // the scheme policy 1 changed
    std::array<bool, kSlots> changed{};
    std::array<uint32_t, kSlots> saved{};
};

// Captures holding the policy. Changed inside the state's mutex; the keeper
// reads it without the mutex and only needs to see it drop to 0.
std::atomic<int32_t> holdCount{0};
std::atomic<int64_t> counterFrequency{0};
// Load windows the keepers have measured (tests wait for the first ones).
std::atomic<uint64_t> loadWindows{0};

// Created by start-up and freed by shut-down. A plain pointer, not an owning
// static: the process-exit destructors of statics run before the unload hook,
// and would otherwise destroy a running keeper's thread object first.
CpuPolicyState* policyState = nullptr;

bool extraTraceOn()
{
    return logWanted(kTraceMask) && (logFlags() & kLogExtraTrace);
}

void start_cpu_powrprof(CpuPolicyState& s)
{
    if (extraTraceOn())
        LogPrintf("%s", "start_cpu_powrprof");
    s.changed.fill(false);
    const std::optional<GUID> scheme = s.power->activeScheme();
    if (!scheme)
        return;
    bool any = false;
    for (std::size_t i = 0; i < kSlots; ++i) {
        const bool ac = i < 3;
        const IdleSetting& setting = kIdleSettings[i % 3];
        const auto value = ac ? s.power->readAcValue(*scheme, kProcessorSubgroup, setting.id)
                              : s.power->readDcValue(*scheme, kProcessorSubgroup, setting.id);
        if (!value || value->type != plat::REG_DWORD || value->data.size() != 4)
            continue;
        const uint32_t v = uint32_t(value->data[0]) | uint32_t(value->data[1]) << 8 |
                           uint32_t(value->data[2]) << 16 | uint32_t(value->data[3]) << 24;
        if (v != setting.held) {
            s.changed[i] = true;
            s.saved[i] = v;
            any = true;
        }
    }
    if (!any)
        return;
    for (std::size_t i = 0; i < kSlots; ++i) {
        if (!s.changed[i])
            continue;
        const IdleSetting& setting = kIdleSettings[i % 3];
        if (i < 3)
            s.power->writeAcValueIndex(*scheme, kProcessorSubgroup, setting.id, setting.held);
        else
            s.power->writeDcValueIndex(*scheme, kProcessorSubgroup, setting.id, setting.held);
    }
    s.power->setActiveScheme(*scheme);
    s.scheme = *scheme;
}

void stop_cpu_powrprof(CpuPolicyState& s)
{
    if (extraTraceOn())
        LogPrintf("%s", "stop_cpu_powrprof");
    bool any = false;
    for (std::size_t i = 0; i < kSlots; ++i) {
        if (!s.changed[i])
            continue;
        any = true;
        const IdleSetting& setting = kIdleSettings[i % 3];
        if (i < 3)
            s.power->writeAcValueIndex(s.scheme, kProcessorSubgroup, setting.id, s.saved[i]);
        else
            s.power->writeDcValueIndex(s.scheme, kProcessorSubgroup, setting.id, s.saved[i]);
        s.changed[i] = false;
    }
    if (!any)
        return;
    // After a switch to another scheme the restored values are only written.
    if (const auto active = s.power->activeScheme(); active && *active == s.scheme)
        s.power->setActiveScheme(s.scheme);
}

void keeperLoop()
{
    std::vector<plat::SystemTimes> ring(kKeeperSamples);
    uint64_t taken = 0;
    while (holdCount.load(std::memory_order_relaxed) != 0) {
        ring[taken % kKeeperSamples] = plat::systemInfo().systemTimes().value_or(plat::SystemTimes{});
        ++taken;
        if (taken < uint64_t(kKeeperSamples)) {
            CpuBusyWait(false);
            continue;
        }
        // The oldest sample is the one the next round overwrites.
        const plat::SystemTimes& newest = ring[(taken - 1) % kKeeperSamples];
        const plat::SystemTimes& oldest = ring[taken % kKeeperSamples];
        const int64_t load = cpuLoadPercent(oldest, newest);
        loadWindows.fetch_add(1, std::memory_order_relaxed);
        CpuBusyWait(load >= kKeeperYieldLoad);
    }
}

void thread_cpu_usage()
{
    if (extraTraceOn())
        LogPrintf("%s: <--", "thread_cpu_usage");
    plat::setCurrentThreadPriority(plat::ThreadPriority::Idle);
    try {
        keeperLoop();
    } catch (const std::exception& e) {
        PHARNOX_LOG_ERROR("%s: exception, %s", "thread_cpu_usage", e.what());
    }
    if (extraTraceOn())
        LogPrintf("%s: -->", "thread_cpu_usage");
}

void cleanup_cpu_usage(CpuPolicyState& s)
{
    if (extraTraceOn())
        LogPrintf("%s", "cleanup_cpu_usage");
    if (s.keeper.joinable())
        s.keeper.join();
}

}  // namespace

void cpuPolicyInit(uint32_t policy)
{
    cpuPolicyShutdown();
    auto* state = new CpuPolicyState;
    state->policy = policy;
    if (policy == 1) {
        state->power = plat::powerManagement();
        if (!state->power) {
            PHARNOX_LOG_ERROR("%s: failed to init powrprof, force cpu policy to usage", "InitDll");
            state->policy = 2;
        }
    }
    if (state->policy == 2)
        counterFrequency.store(plat::highResFrequency(), std::memory_order_relaxed);
    policyState = state;
}

void cpuPolicyShutdown()
{
    CpuPolicyState* state = policyState;
    if (!state)
        return;
    if (state->policy == 2) {
        std::lock_guard lock(state->mutex);
        holdCount.store(0, std::memory_order_relaxed);
        cleanup_cpu_usage(*state);
    }
    holdCount.store(0, std::memory_order_relaxed);
    policyState = nullptr;
    delete state;
}

uint32_t cpuPolicyActive()
{
    return policyState ? policyState->policy : 0;
}

void cpu_policy_hold(bool hold, uint32_t modelFlags, int32_t cpuLatency)
{
    CpuPolicyState* s = policyState;
    if (!s || (modelFlags & kModelNoCpuPolicy) || cpuLatency < 0)
        return;
    if (s->policy == 1) {
        std::lock_guard lock(s->mutex);
        if (hold) {
            if (holdCount.fetch_add(1, std::memory_order_relaxed) == 0)
                start_cpu_powrprof(*s);
        } else if (holdCount.fetch_sub(1, std::memory_order_relaxed) == 1) {
            stop_cpu_powrprof(*s);
        }
    } else if (s->policy == 2) {
        if (ProcessorCount < 2 || (modelFlags & kModelNoCpuKeeper))
            return;
        std::lock_guard lock(s->mutex);
        if (hold) {
            if (holdCount.fetch_add(1, std::memory_order_relaxed) == 0)
                s->keeper = std::thread(thread_cpu_usage);
        } else if (holdCount.fetch_sub(1, std::memory_order_relaxed) == 1) {
            cleanup_cpu_usage(*s);
        }
    }
}

int32_t cpuPolicyHoldCount()
{
    return holdCount.load(std::memory_order_relaxed);
}

bool cpuKeeperRunning()
{
    CpuPolicyState* s = policyState;
    if (!s)
        return false;
    std::lock_guard lock(s->mutex);
    return s->keeper.joinable();
}

uint64_t cpuKeeperLoadWindows()
{
    return loadWindows.load(std::memory_order_relaxed);
}

int64_t cpuLoadPercent(const plat::SystemTimes& oldest, const plat::SystemTimes& newest)
{
    const int64_t kernel = int64_t(newest.kernel - oldest.kernel);
    const int64_t user = int64_t(newest.user - oldest.user);
    const int64_t idle = int64_t(newest.idle - oldest.idle);
    const int64_t total = kernel + user;
    if (total <= 0)
        return 0;  // no time passed in the window: count the machine as idle
    return (total - idle) * 100 / total;
}

void CpuBusyWait(bool yield)
{
    int64_t frequency = counterFrequency.load(std::memory_order_relaxed);
    if (frequency <= 0)
        frequency = plat::highResFrequency();
    const int64_t start = plat::highResCounter();
    while (plat::highResCounter() - start <= frequency / 1000) {
        if (yield)
            plat::yieldThread();
    }
}

void SetPreciseTimer()
{
    if (const auto actual = plat::setTimerResolution(1, true))
        PHARNOX_TRACE("%s: actual = %u", "SetPreciseTimer", *actual);
}

int64_t SteadyTickMs()
{
    return plat::steadyMs64();
}

}  // namespace pharnox
