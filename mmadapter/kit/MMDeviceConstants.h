// Result codes, limits and interface versions shared by the microscope host
// and the device modules it loads.
#pragma once

// The host loads a module only when both versions equal its own.
#define DEVICE_INTERFACE_VERSION 73
#define MODULE_INTERFACE_VERSION 10

#define DEVICE_OK                      0
#define DEVICE_ERR                     1  // "Unknown error in the device"
#define DEVICE_INVALID_PROPERTY        2
#define DEVICE_INVALID_PROPERTY_VALUE  3
#define DEVICE_DUPLICATE_PROPERTY      4
#define DEVICE_INVALID_PROPERTY_TYPE   5
#define DEVICE_UNKNOWN_POSITION        8
#define DEVICE_NONEXISTENT_CHANNEL     9
#define DEVICE_UNKNOWN_LABEL          10
#define DEVICE_UNSUPPORTED_COMMAND    11
#define DEVICE_BUFFER_OVERFLOW        22
#define DEVICE_CAMERA_BUSY_ACQUIRING  30

namespace MM {

// Every text crossing the host interface fits a buffer of this many bytes,
// terminator included.
inline constexpr unsigned MaxStrLength = 1024;

enum DeviceType {
    UnknownType = 0,
    AnyType,
    CameraDevice,
    ShutterDevice,
    StateDevice,
};

enum PropertyType {
    Undef,
    String,
    Float,
    Integer,
};

enum ActionType {
    NoAction,
    BeforeGet,
    AfterSet,
};

}  // namespace MM
