// Result codes, the text limit and the enumerations that cross between the
// microscope host and the device modules it loads. The numbers are the
// host's: it shows its own texts for some codes and stores the enumerations
// as plain integers.
#pragma once

#define DEVICE_OK                        0
#define DEVICE_ERR                       1
#define DEVICE_INVALID_PROPERTY          2
#define DEVICE_INVALID_PROPERTY_VALUE    3
#define DEVICE_DUPLICATE_PROPERTY        4
#define DEVICE_INVALID_PROPERTY_TYPE     5
#define DEVICE_NOT_SUPPORTED             9
#define DEVICE_UNKNOWN_LABEL            10
#define DEVICE_UNSUPPORTED_COMMAND      11
#define DEVICE_UNKNOWN_POSITION         12
#define DEVICE_NO_CALLBACK_REGISTERED   13
#define DEVICE_INVALID_INPUT_PARAM      21
#define DEVICE_BUFFER_OVERFLOW          22
#define DEVICE_NONEXISTENT_CHANNEL      23
#define DEVICE_INVALID_PROPERTY_LIMTS   24
#define DEVICE_CAMERA_BUSY_ACQUIRING    30
#define DEVICE_INCOMPATIBLE_IMAGE       31
#define DEVICE_PROPERTY_NOT_SEQUENCEABLE 38
#define DEVICE_NOT_YET_IMPLEMENTED      41

namespace MM {

// Every text a device writes for the host goes into a buffer of this many
// bytes, terminator included.
const int MaxStrLength = 1024;

enum DeviceType {
    UnknownType = 0,
    AnyType,
    CameraDevice,
    ShutterDevice,
    StateDevice,
    StageDevice,
    XYStageDevice,
    SerialDevice,
    GenericDevice,
    AutoFocusDevice,
    CoreDevice,
    ImageProcessorDevice,
    SignalIODevice,
    MagnifierDevice,
    SLMDevice,
    HubDevice,
    GalvoDevice,
    PressurePumpDevice,
    VolumetricPumpDevice,
};

enum PropertyType {
    Undef,
    String,
    Float,
    Integer,
};

// Why a property's action runs; the host's property sequences use the last
// four, which no device of this kit offers.
enum ActionType {
    NoAction,
    BeforeGet,
    AfterSet,
    IsSequenceable,
    AfterLoadSequence,
    StartSequence,
    StopSequence,
};

enum PortType {
    InvalidPort,
    SerialPort,
    USBPort,
    HIDPort,
};

enum DeviceDetectionStatus {
    Unimplemented = -2,
    Misconfigured = -1,
    CanNotCommunicate = 0,
    CanCommunicate = 1,
};

}  // namespace MM
