// The descriptors of the USB camera models and accessories the library knows,
// as constant data in their registration order. The model registry turns
// them into table slots.
#pragma once

#include <cstdint>
#include <span>

#include "sdk/model_registry.h"

namespace pharnox {

// A USB camera model: its USB 3.0 descriptor, from which the registry also
// derives the USB 2.0 twin (name twinName, product id usb2Pid, the USB 3 bit
// replaced by the USB 3 over USB 2 bit; every other value the same).
struct StaticCameraModel {
    const char* name;
    const char* twinName;
    const char* classText;
    uint16_t usb3Pid;
    uint16_t usb2Pid;
    uint64_t flags;              // of the USB 3.0 descriptor
    uint32_t maxSpeed;
    uint8_t defSpeed;
    uint32_t previewCount;
    uint32_t stillCount;
    uint32_t maxFanSpeed;
    uint16_t defFanSpeed;
    uint32_t ioLineCount;
    float pixelSize;             // micrometres, square pixels
    std::span<const ResolutionSource> resolutions;
    uint32_t expoMin;
    uint32_t expoMax;
    uint32_t expoDef;
    uint16_t gainMax;
    bool colour;                 // Bayer phase 1, unity white balance, identity matrix
    bool cooled;                 // cooler on by default, voltage limit 61
    int32_t tecTargetDef;
    uint16_t heatMax;
    uint16_t heatDef;
    uint16_t defBlackLevel;
    uint8_t defConversionGain;
};

// An accessory: no resolutions, every other value at its default.
struct StaticAccessory {
    const char* name;
    const char* classText;
    uint16_t productIds[3];
    uint64_t flags;
};

// Registration order: every accessory, then every camera model (each USB 3.0
// descriptor directly followed by its USB 2.0 twin).
std::span<const StaticAccessory> staticAccessories();
std::span<const StaticCameraModel> staticCameraModels();

}  // namespace pharnox
