// The transport operations of a GenICam camera that set features, as rows:
// the operation's slot, one or two (feature, writer, width) steps and the
// gate the row must pass first. One function walks a row with the writer
// each step names, so every GenICam
// camera object (behind a grabber or not) shares the table; what differs is
// the TLAccess it hands over.
#pragma once

#include <cstdint>
#include <span>

#include "genicam/cti_features.h"
#include "pharnox.h"

namespace pharnox {

// The transport slots the table serves.
enum class CamSlot : uint8_t {
    DeviceReset = 11,
    IspEn = 12,
    SetExpoTime = 13,
    SetExpoGain = 14,
    SoftTrigger = 23,
    SetHeat = 32,
    SetTec = 33,
    SetTecTarget = 34,
    SetFanSpeed = 35,
    SetBlackLevel = 37,
    SetLowNoise = 39,
    Pause = 48,
    Flush = 49,
    SetRealTime = 50,
    SetPrecise = 53,
    SetSharpen = 55,
    SetDenoise = 56,
    SetAePercent = 58,
    SetAntiShutter = 59,
    SetGlobalReset = 66,
    SetSequencerOnOff = 68,
    SetSequencerNumber = 69,
    SetSequencerExpoTime = 70,
    SetSequencerExpoGain = 71,
    SetTestPattern = 76,
    WriteTecVoltageMax = 84,
    SetLightSource = 85,
    SetHdrKb = 98,
    SetHdrThreshold = 99,
    SetOverclock = 103,
    SetBitRange = 104,
    ResetDefect = 115,
    SetLowPower = 116,
    SetDefectHW = 119,
    SetTaillight = 121,
    SetFpncHw = 124,
    SetCDS = 127,
    SetMechanicalShutter = 130,
    SetLineLength = 133,
    SetLane = 141,
    SetVoltageBias = 143,
    SetScanDirection = 149,
    SetBlacklevelAuto = 151,
    UserSetLoad = 153,
    UserSetSave = 154,
    SetAntiBlooming = 155,
    SetDynamicDefect = 156,
    SetAEMode = 157,
    SetAETarget = 158,
    SetAEPolicy = 159,
    SetAETime = 160,
    SetAEGain = 161,
    SetAEThreshold = 162,
    SetAEPeak = 163,
    SetAEDamp = 164,
    SetAEOverThreshold = 165,
    SetAEOverPolicy = 166,
    SetHZ = 167,
};

enum class TLWriter : uint8_t {
    None,      // no step
    Integral,  // put_integral, mirrored
    Bool,      // the value's low byte
    Switch,    // 1 for any non-zero value
    Command,   // executes; the value is not used
};

// The width of the value handed to an integral writer.
enum class TLWidth : uint8_t { U8, U16, U32, S32, U64 };

struct TLStep {
    const char* feature = nullptr;
    TLWriter writer = TLWriter::None;
    TLWidth width = TLWidth::U32;
};

// What a row needs before anything is written. A closed gate answers as
// the operation documents, with nothing sent and no log line.
enum class TLGate : uint8_t {
    None,
    ResetDefect,   // the feature word has 0x10000, else E_NOTIMPL
    UserSet,       // the value names one of the camera's user sets, else E_INVALIDARG
};

// What the gates test, as the camera object knows it at the call.
struct TLGateFacts {
    uint64_t features = 0;   // GetFeatures
    uint32_t userSets = 0;   // GetUserSetCount
};

struct TLSlotRow {
    CamSlot slot;
    TLStep first;
    TLStep second;   // writer None: a single-feature row
    TLGate gate = TLGate::None;
};

std::span<const TLSlotRow> slotTable();
// The row of a slot; null when the table has none.
const TLSlotRow* slotRow(CamSlot slot);

// Writes the slot's feature(s) once its gate passes: first with value,
// then, only when that succeeded, second with value2. Integral steps write
// at the feature's register plus offset. The first failure is the result.
HRESULT writeSlot(const TLAccess& a, const TLGateFacts& facts, CamSlot slot, uint64_t value, uint64_t value2 = 0,
                  uint64_t offset = 0);

}  // namespace pharnox
