// Power management: the power-scheme settings the CPU policy raises while
// cameras capture, and the system timer resolution. This platform has no
// power schemes, so powerManagement() answers null and the CPU policy takes
// its fallback; tests install FakePowerManagement to drive the scheme path.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "pharnox.h"

namespace pharnox::plat {

// A setting's value as the power manager stores it: a registry value type
// (REG_DWORD for the idle settings) and its bytes.
struct PowerValue {
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

class PowerManagement {
public:
    virtual ~PowerManagement() = default;

    // The active scheme; empty when there is none.
    virtual std::optional<GUID> activeScheme() = 0;
    // A setting of a scheme on mains (AC) or battery (DC) power; empty when
    // the read fails.
    virtual std::optional<PowerValue> readAcValue(const GUID& scheme, const GUID& subgroup, const GUID& setting) = 0;
    virtual std::optional<PowerValue> readDcValue(const GUID& scheme, const GUID& subgroup, const GUID& setting) = 0;
    // Writes a setting's value into a scheme; it takes effect once the scheme
    // is activated again.
    virtual bool writeAcValueIndex(const GUID& scheme, const GUID& subgroup, const GUID& setting, uint32_t value) = 0;
    virtual bool writeDcValueIndex(const GUID& scheme, const GUID& subgroup, const GUID& setting, uint32_t value) = 0;
    virtual bool setActiveScheme(const GUID& scheme) = 0;
};

// The machine's power management, or null when it offers none (always, on
// this platform, unless a test has installed a fake).
PowerManagement* powerManagement();

// Requests a system timer resolution in 100-ns units and answers the one in
// effect, or empty when the system takes no such request. Linux timers are
// always high resolution, so the answer is the monotonic clock's resolution.
std::optional<uint32_t> setTimerResolution(uint32_t desired, bool set);

// An in-memory power manager for tests, installed while the object lives
// (one at a time). It keeps scheme values, records every write and
// activation, and lets the test switch the active scheme, as a user might.
// Thread-safe.
class FakePowerManagement : public PowerManagement {
public:
    struct Write {
        bool ac = true;
        GUID scheme{};
        GUID subgroup{};
        GUID setting{};
        uint32_t value = 0;
    };

    FakePowerManagement();
    ~FakePowerManagement() override;
    FakePowerManagement(const FakePowerManagement&) = delete;
    FakePowerManagement& operator=(const FakePowerManagement&) = delete;

    // Test set-up and inspection.
    void setActive(std::optional<GUID> scheme);
    void setValue(bool ac, const GUID& scheme, const GUID& subgroup, const GUID& setting, PowerValue value);
    void setDword(bool ac, const GUID& scheme, const GUID& subgroup, const GUID& setting, uint32_t value);
    // The stored value as a DWORD; empty when absent or of another type.
    std::optional<uint32_t> dword(bool ac, const GUID& scheme, const GUID& subgroup, const GUID& setting) const;
    std::vector<Write> writes() const;
    std::vector<GUID> activations() const;
    // The timer resolution answered by setTimerResolution(); empty: not offered.
    void setGrantedTimerResolution(std::optional<uint32_t> granted);
    std::vector<uint32_t> timerRequests() const;
    std::optional<uint32_t> requestTimerResolution(uint32_t desired);

    std::optional<GUID> activeScheme() override;
    std::optional<PowerValue> readAcValue(const GUID& scheme, const GUID& subgroup, const GUID& setting) override;
    std::optional<PowerValue> readDcValue(const GUID& scheme, const GUID& subgroup, const GUID& setting) override;
    bool writeAcValueIndex(const GUID& scheme, const GUID& subgroup, const GUID& setting, uint32_t value) override;
    bool writeDcValueIndex(const GUID& scheme, const GUID& subgroup, const GUID& setting, uint32_t value) override;
    bool setActiveScheme(const GUID& scheme) override;

private:
    struct Entry {
        bool ac;
        GUID scheme;
        GUID subgroup;
        GUID setting;
        PowerValue value;
    };

    Entry* find(bool ac, const GUID& scheme, const GUID& subgroup, const GUID& setting);
    const Entry* find(bool ac, const GUID& scheme, const GUID& subgroup, const GUID& setting) const;
    std::optional<PowerValue> read(bool ac, const GUID& scheme, const GUID& subgroup, const GUID& setting);
    bool write(bool ac, const GUID& scheme, const GUID& subgroup, const GUID& setting, uint32_t value);

    mutable std::mutex mutex_;
    // Guarded by mutex_: the fake machine's state and what was done to it.
    std::optional<GUID> active_;
    std::vector<Entry> entries_;
    std::vector<Write> writes_;
    std::vector<GUID> activations_;
    std::optional<uint32_t> grantedTimer_;
    std::vector<uint32_t> timerRequests_;
};

}  // namespace pharnox::plat
