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

// The registered model for this descriptor's model code: the existing one,
// or a new one. Null when the model table is full. Thread-safe.
const ModelV2* gige_model(const GDescBody& desc);

}  // namespace pharnox::net
