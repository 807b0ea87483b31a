// One row of the camera object's option table: what a numbered option
// works with, and the gate, range, check, compare, running rule, apply and
// read steps that the one dispatcher walks for it. The capture, format and
// trigger rows live beside the dispatcher; the processing, sensor, device
// and lens rows in their own table.
#pragma once

#include <cstdint>
#include <span>

#include "camera/base_impl.h"
#include "camera/cam.h"
#include "params/pl_base.h"

namespace pharnox {

// What an option's row works with. locked: the caller holds the lifecycle
// lock; a worker thread that found it taken (a start or stop under way) may
// still change plain values but never restart capture.
struct OptionCall {
    BaseImpl& camera;
    Cam& transport;
    PlBase& params;
    uint32_t index;
    bool locked;

    bool flag(unsigned bit) const { return camera.modelFlag(bit); }
    bool feature(unsigned bit) const { return ((transport.GetFeatures() >> bit) & 1) != 0; }
    const ModelEntry& model() const { return *camera.modelEntry(); }
};

// How a write meets a running capture.
enum class WhenRunning : uint8_t {
    Any,          // applies at once
    StoppedOnly,  // E_UNEXPECTED while running
    RunningOnly,  // E_UNEXPECTED while stopped
    Restart,      // capture is stopped and started again around the change
};

// Gate: the option exists on this camera (else E_NOTIMPL).
using GateFn = bool (*)(const OptionCall& call);
// Value check after the range: may rewrite the value, refuse it, or end the
// write with S_FALSE (nothing to change).
using CheckFn = HRESULT (*)(const OptionCall& call, int32_t& value);
// Compare: the current value in the terms of the (checked) written value.
using CurrentFn = int64_t (*)(const OptionCall& call);
using ApplyFn = HRESULT (*)(const OptionCall& call, int32_t value);
// Stage 2 of a read (out is never null). A stage-1 refusal of its own
// (besides the gate) comes from ReadCheckFn.
using ReadFn = HRESULT (*)(const OptionCall& call, int32_t* out);
using ReadCheckFn = HRESULT (*)(const OptionCall& call);

struct OptionRow {
    uint32_t option;
    const char* name;
    GateFn gate = nullptr;        // null: every camera
    bool ranged = false;
    int64_t min = 0, max = 0;     // with ranged
    CheckFn check = nullptr;
    CurrentFn current = nullptr;  // null: no compare
    WhenRunning running = WhenRunning::Any;
    ApplyFn apply = nullptr;      // null: E_NOTIMPL
    GateFn getGate = nullptr;     // null: every camera
    ReadCheckFn readCheck = nullptr;
    ReadFn read = nullptr;        // null: E_NOTIMPL
};

// The capture, format and trigger rows: the dispatcher's own, searched first.
std::span<const OptionRow> captureOptionRows();

// The processing, sensor, cooling, device and lens rows, searched after the
// dispatcher's own.
std::span<const OptionRow> processingOptionRows();

}  // namespace pharnox
