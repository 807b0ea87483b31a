// PNFilterWheel: the library's USB filter wheel as a host state device. The
// host selects a wheel by id before initialisation and sets its number of
// positions; it then moves the wheel through "State" or a position label.
// Thread-bound: every operation runs on the host's calling thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mmadapter/host_kit.h"
#include "mmadapter/property_utils.h"
#include "pharnox.h"

class PNFilterWheel : public CStateDeviceBase<PNFilterWheel>,
                      public PropertyUtils::PropertyExtensions<PNFilterWheel> {
public:
    static constexpr const char* kDeviceName = "Pharnox Filter Wheel";

    PNFilterWheel();
    ~PNFilterWheel() override;

    bool Busy() override;
    int Initialize() override;
    int Shutdown() override;
    void GetName(char* name) const override;
    unsigned long GetNumberOfPositions() const override { return unsigned(positions_); }

    // The position once the wheel stands (low byte of the library's answer);
    // without a time-out, positions x the position time-out. Throws
    // std::runtime_error on time-out or a failed query.
    int waitForPosition(std::optional<int64_t> timeoutMs = std::nullopt);
    int currentPosition() { return waitForPosition(); }
    void moveTo(int target);

    // Ids of the connected filter wheels, in enumeration order.
    static std::vector<std::string> listFilterWheelIds();

private:
    // The property layer registers failures with the kit's error texts.
    friend class PropertyUtils::PropertyExtensions<PNFilterWheel>;

    int initializeSteps();
    void closeHandle();

    std::string wheelId_;
    HPharnox handle_ = nullptr;
    int positions_ = 6;
    int64_t positionTimeoutMs_ = 1500;
    int64_t moveDelayMs_ = 150;
    std::shared_ptr<PropertyUtils::StringConverter<bool>> blockingConverter_;
    bool blockingMode_ = true;
};
