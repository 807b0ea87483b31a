// Power management on this platform (none), the timer resolution, and the
// in-memory fake for tests.
#include "platform/power.h"

#include <time.h>

#include <atomic>
#include <cassert>
#include <cstring>

#include "platform/com.h"
#include "platform/registry.h"

namespace pharnox::plat {

namespace {

// Not owned: the fake's constructor sets it and its destructor clears it, so code that holds the
// pointer must be done with it before the fake goes.
std::atomic<FakePowerManagement*> g_fake{nullptr};

}  // namespace

PowerManagement* powerManagement()
{
    // Acquire ordering pairs with the exchange in the constructor, so a thread that sees the
    // pointer also sees the fake's initialised members.
    return g_fake.load(std::memory_order_acquire);
}

std::optional<uint32_t> setTimerResolution(uint32_t desired, bool set)
{
    if (FakePowerManagement* fake = g_fake.load(std::memory_order_acquire))
        return fake->requestTimerResolution(desired);
    (void)set;
    timespec res{};
    if (::clock_getres(CLOCK_MONOTONIC, &res) != 0)
        return std::nullopt;
    const uint64_t ns = uint64_t(res.tv_sec) * 1000000000 + uint64_t(res.tv_nsec);
    // Rounds up to whole 100-ns units: a resolution of 1 ns gives (1 + 99) / 100 = 1, and
    // 4,000,000 ns gives 40,000.
    const uint64_t units = (ns + 99) / 100;
    return uint32_t(units == 0 ? 1 : units);
}

FakePowerManagement::FakePowerManagement()
{
    FakePowerManagement* expected = nullptr;
    // The exchange succeeds only while the slot is empty. Where assert is compiled out, a second
    // fake simply stays uninstalled and calls keep going to the first.
    const bool installed = g_fake.compare_exchange_strong(expected, this);
    assert(installed && "one FakePowerManagement at a time");
    (void)installed;
}

FakePowerManagement::~FakePowerManagement()
{
    FakePowerManagement* expected = this;
    // Clears the slot only if it holds this object, so destroying a fake that was never installed
    // leaves the installed one in place.
    g_fake.compare_exchange_strong(expected, nullptr);
}

// Leaves activations_ alone, so activations() lists just the switches made through
// setActiveScheme() and not those the test made itself.
void FakePowerManagement::setActive(std::optional<GUID> scheme)
{
    std::lock_guard lock(mutex_);
    active_ = scheme;
}

// Replaces the value stored under the same power source, scheme, subgroup and setting, or adds
// one. Nothing goes into writes_, which keeps test set-up apart from the writes under test.
void FakePowerManagement::setValue(bool ac, const GUID& scheme, const GUID& subgroup, const GUID& setting,
                                   PowerValue value)
{
    std::lock_guard lock(mutex_);
    if (Entry* e = find(ac, scheme, subgroup, setting))
        e->value = std::move(value);
    else
        entries_.push_back({ac, scheme, subgroup, setting, std::move(value)});
}

void FakePowerManagement::setDword(bool ac, const GUID& scheme, const GUID& subgroup, const GUID& setting,
                                   uint32_t value)
{
    // The bytes are in the machine's own order, as dword() reads them back. No lock is taken here
    // because setValue() takes it and mutex_ is not recursive.
    PowerValue v{REG_DWORD, std::vector<uint8_t>(4)};
    std::memcpy(v.data.data(), &value, 4);
    setValue(ac, scheme, subgroup, setting, std::move(v));
}

std::optional<uint32_t> FakePowerManagement::dword(bool ac, const GUID& scheme, const GUID& subgroup,
                                                   const GUID& setting) const
{
    std::lock_guard lock(mutex_);
    const Entry* e = find(ac, scheme, subgroup, setting);
    // Both type and size must fit: a REG_DWORD entry set up with 3 bytes gives an empty answer,
    // and the copy below never reads past the data.
    if (!e || e->value.type != REG_DWORD || e->value.data.size() != 4)
        return std::nullopt;
    uint32_t value;
    std::memcpy(&value, e->value.data.data(), 4);
    return value;
}

std::vector<FakePowerManagement::Write> FakePowerManagement::writes() const
{
    std::lock_guard lock(mutex_);
    // A copy is returned, so the test can go through it while other threads go on writing.
    return writes_;
}

std::vector<GUID> FakePowerManagement::activations() const
{
    std::lock_guard lock(mutex_);
    return activations_;
}

void FakePowerManagement::setGrantedTimerResolution(std::optional<uint32_t> granted)
{
    std::lock_guard lock(mutex_);
    grantedTimer_ = granted;
}

std::vector<uint32_t> FakePowerManagement::timerRequests() const
{
    std::lock_guard lock(mutex_);
    return timerRequests_;
}

// Reached through setTimerResolution() while the fake is installed. The answer is the granted
// value whatever was asked: with 5000 granted, a request for 10000 is recorded as 10000 and
// answered with 5000. Without a grant the request is refused and not recorded.
std::optional<uint32_t> FakePowerManagement::requestTimerResolution(uint32_t desired)
{
    std::lock_guard lock(mutex_);
    if (!grantedTimer_)
        return std::nullopt;
    timerRequests_.push_back(desired);
    return grantedTimer_;
}

std::optional<GUID> FakePowerManagement::activeScheme()
{
    std::lock_guard lock(mutex_);
    return active_;
}

std::optional<PowerValue> FakePowerManagement::readAcValue(const GUID& scheme, const GUID& subgroup,
                                                           const GUID& setting)
{
    return read(true, scheme, subgroup, setting);
}

std::optional<PowerValue> FakePowerManagement::readDcValue(const GUID& scheme, const GUID& subgroup,
                                                           const GUID& setting)
{
    return read(false, scheme, subgroup, setting);
}

bool FakePowerManagement::writeAcValueIndex(const GUID& scheme, const GUID& subgroup, const GUID& setting,
                                            uint32_t value)
{
    return write(true, scheme, subgroup, setting, value);
}

bool FakePowerManagement::writeDcValueIndex(const GUID& scheme, const GUID& subgroup, const GUID& setting,
                                            uint32_t value)
{
    return write(false, scheme, subgroup, setting, value);
}

bool FakePowerManagement::setActiveScheme(const GUID& scheme)
{
    // Any scheme is accepted, even one without stored values. Activating the scheme already active
    // is recorded again, so a test can see a re-activation that follows a write.
    std::lock_guard lock(mutex_);
    active_ = scheme;
    activations_.push_back(scheme);
    return true;
}

// The caller must hold mutex_. The pointer is valid only until the lock is released or entries_
// grows, as adding an entry may move the others.
FakePowerManagement::Entry* FakePowerManagement::find(bool ac, const GUID& scheme, const GUID& subgroup,
                                                      const GUID& setting)
{
    for (Entry& e : entries_) {
        if (e.ac == ac && e.scheme == scheme && e.subgroup == subgroup && e.setting == setting)
            return &e;
    }
    return nullptr;
}

const FakePowerManagement::Entry* FakePowerManagement::find(bool ac, const GUID& scheme, const GUID& subgroup,
                                                            const GUID& setting) const
{
    // Dropping const is sound because the other overload only searches and changes nothing.
    return const_cast<FakePowerManagement*>(this)->find(ac, scheme, subgroup, setting);
}

std::optional<PowerValue> FakePowerManagement::read(bool ac, const GUID& scheme, const GUID& subgroup,
                                                    const GUID& setting)
{
    std::lock_guard lock(mutex_);
    const Entry* e = find(ac, scheme, subgroup, setting);
    if (!e)
        return std::nullopt;
    // Copied out while the lock is held, so the result stays valid when the entry is later
    // replaced.
    return e->value;
}

bool FakePowerManagement::write(bool ac, const GUID& scheme, const GUID& subgroup, const GUID& setting,
                                uint32_t value)
{
    std::lock_guard lock(mutex_);
    // The stored value becomes a four-byte REG_DWORD whatever type it had before, and a missing
    // setting is created.
    PowerValue v{REG_DWORD, std::vector<uint8_t>(4)};
    std::memcpy(v.data.data(), &value, 4);
    if (Entry* e = find(ac, scheme, subgroup, setting))
        e->value = std::move(v);
    else
        entries_.push_back({ac, scheme, subgroup, setting, std::move(v)});
    // Each write is recorded in order, including one that repeats the stored value. The active
    // scheme stays as it is, since activation is a separate call.
    writes_.push_back({ac, scheme, subgroup, setting, value});
    return true;
}

}  // namespace pharnox::plat
