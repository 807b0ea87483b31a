// The model record of a network camera: found by the model code its
// descriptor names, or built from the descriptor the first time that model
// is seen.
#pragma once

#include "netcam/wire/gdesc.h"
#include "sdk/model_registry.h"

namespace pharnox::net {

// The record a descriptor turns into (not yet registered).
RuntimeModel runtimeModelOf(const GDescBody& desc);
// Whether any extra pixel-format code is an HDR code.
bool hasHdrFormat(const GDescBody& desc);

// The registered model for this descriptor: the slot registered from the
// same record, or a new one. Null when the model table is full. Taken when
// a camera is opened. Thread-safe.
const ModelV2* gige_model(const GDescBody& desc);

// The model a discovered camera is listed with: the registered slot of the
// same record when there is one, else a record of its own outside the table
// (own is set), so that discovery takes no slot. Thread-safe.
struct ListedModel {
    const ModelV2* model = nullptr;
    StandaloneModel own;
};
ListedModel gige_listed_model(const GDescBody& desc);

}  // namespace pharnox::net
