// Prints the facts of the device kit it is compiled against that must be
// the microscope host's: the virtual-function slot of every function of
// MM::Device, MM::Camera, MM::State and MM::Core (each named with its full
// type, so a type that differs does not compile), the destructors, the form
// of MMTime, the interface versions, the enumerations and the result codes
// the plug-in uses. Built once against the plug-in's kit and once against
// the host's; a test compares the two outputs line by line.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "MMDevice.h"
#include "ModuleInterface.h"

namespace {

// A pointer to a virtual member holds 1 + the slot's byte offset in the
// table (the Itanium C++ ABI, which g++ and clang follow on Linux).
template <class P>
long slotOf(P member)
{
    // Under that ABI a member pointer is two pointer-sized words, the function word and then the
    // adjustment to this. The check stops the build where the layout differs in size, since the
    // first word could then not be read as a slot.
    static_assert(sizeof(P) == 2 * sizeof(void*));
    std::uintptr_t raw = 0;
    // Only the first word is copied. A member pointer cannot be cast to an integer, so its bytes
    // are taken with memcpy; the second word, the adjustment to this, plays no part in the printed
    // number.
    std::memcpy(&raw, &member, sizeof raw);
    // With 8-byte pointers, the function in slot 3 lies at byte offset 24 and is held as 25, and
    // (25 - 1) / 8 gives 3 again. A non-virtual function is held as its address, which is even, so
    // it prints -1.
    return raw % 2 == 1 ? long((raw - 1) / sizeof(void*)) : -1;
}

// F is a whole function type such as int(long) const, so the trailing const becomes part of the
// member pointer's type and takes part in the match.
template <class C, class F>
using MemberOf = F C::*;

// SLOT(class, function, type): the function's slot; the type selects among
// overloads and must be the kit's exactly.
#define SLOT(cls, name, ...) \
    std::printf("%s::%s %s: %ld\n", #cls, #name, #__VA_ARGS__,                      \
                slotOf(static_cast<MemberOf<MM::cls, __VA_ARGS__>>(&MM::cls::name)))
// The # operator takes its argument before macro expansion, so a constant defined as a macro is
// still printed by name. The conversion to long lets macros and enumerators share the one %ld
// format.
#define VALUE(name) std::printf("%s %ld\n", #name, long(name))

// Slots follow the order of declaration in the class. Two functions swapped in a header still
// compile here, and only their printed numbers show the change.
void deviceSlots()
{
    SLOT(Device, GetNumberOfProperties, unsigned() const);
    SLOT(Device, GetProperty, int(const char*, char*) const);
    SLOT(Device, SetProperty, int(const char*, const char*));
    SLOT(Device, HasProperty, bool(const char*) const);
    SLOT(Device, GetPropertyName, bool(unsigned, char*) const);
    SLOT(Device, GetPropertyReadOnly, int(const char*, bool&) const);
    SLOT(Device, GetPropertyInitStatus, int(const char*, bool&) const);
    SLOT(Device, HasPropertyLimits, int(const char*, bool&) const);
    SLOT(Device, GetPropertyLowerLimit, int(const char*, double&) const);
    SLOT(Device, GetPropertyUpperLimit, int(const char*, double&) const);
    SLOT(Device, GetPropertyType, int(const char*, MM::PropertyType&) const);
    SLOT(Device, GetNumberOfPropertyValues, unsigned(const char*) const);
    SLOT(Device, GetPropertyValueAt, bool(const char*, unsigned, char*) const);
    SLOT(Device, IsPropertySequenceable, int(const char*, bool&) const);
    SLOT(Device, GetPropertySequenceMaxLength, int(const char*, long&) const);
    SLOT(Device, StartPropertySequence, int(const char*));
    SLOT(Device, StopPropertySequence, int(const char*));
    SLOT(Device, ClearPropertySequence, int(const char*));
    SLOT(Device, AddToPropertySequence, int(const char*, const char*));
    SLOT(Device, SendPropertySequence, int(const char*));
    // The return type is matched as well as the parameters: this one gives bool where most
    // functions around it give an int result code, and writing int here would not compile.
    SLOT(Device, GetErrorText, bool(int, char*) const);
    SLOT(Device, Busy, bool());
    SLOT(Device, GetDelayMs, double() const);
    SLOT(Device, SetDelayMs, void(double));
    SLOT(Device, UsesDelay, bool());
    SLOT(Device, GetModuleHandle, HDEVMODULE() const);
    SLOT(Device, SetModuleHandle, void(HDEVMODULE));
    SLOT(Device, SetLabel, void(const char*));
    SLOT(Device, GetLabel, void(char*) const);
    SLOT(Device, SetModuleName, void(const char*));
    SLOT(Device, GetModuleName, void(char*) const);
    SLOT(Device, SetDescription, void(const char*));
    SLOT(Device, GetDescription, void(char*) const);
    SLOT(Device, Initialize, int());
    SLOT(Device, Shutdown, int());
    SLOT(Device, GetType, MM::DeviceType() const);
    SLOT(Device, GetName, void(char*) const);
    SLOT(Device, SetCallback, void(MM::Core*));
    SLOT(Device, SupportsDeviceDetection, bool());
    SLOT(Device, DetectDevice, MM::DeviceDetectionStatus());
    SLOT(Device, SetParentID, void(const char*));
    SLOT(Device, GetParentID, void(char*) const);
}

void cameraSlots()
{
    // An override keeps the slot of the function it overrides, so GetType is asked for again
    // through Camera to show its place in that class's view of the table.
    SLOT(Camera, GetType, MM::DeviceType() const);
    SLOT(Camera, SnapImage, int());
    // The two GetImageBuffer overloads share a name, so the printed type is what tells their
    // output lines apart.
    SLOT(Camera, GetImageBuffer, const unsigned char*());
    SLOT(Camera, GetImageBuffer, const unsigned char*(unsigned));
    SLOT(Camera, GetImageBufferAsRGB32, const unsigned int*());
    SLOT(Camera, GetNumberOfComponents, unsigned() const);
    SLOT(Camera, GetComponentName, int(unsigned, char*));
    SLOT(Camera, GetNumberOfChannels, unsigned() const);
    SLOT(Camera, GetChannelName, int(unsigned, char*));
    SLOT(Camera, GetImageBufferSize, long() const);
    SLOT(Camera, GetImageWidth, unsigned() const);
    SLOT(Camera, GetImageHeight, unsigned() const);
    SLOT(Camera, GetImageBytesPerPixel, unsigned() const);
    SLOT(Camera, GetBitDepth, unsigned() const);
    SLOT(Camera, GetPixelSizeUm, double() const);
    SLOT(Camera, GetBinning, int() const);
    SLOT(Camera, SetBinning, int(int));
    SLOT(Camera, SetExposure, void(double));
    SLOT(Camera, GetExposure, double() const);
    SLOT(Camera, SetROI, int(unsigned, unsigned, unsigned, unsigned));
    SLOT(Camera, GetROI, int(unsigned&, unsigned&, unsigned&, unsigned&));
    SLOT(Camera, ClearROI, int());
    SLOT(Camera, SupportsMultiROI, bool());
    SLOT(Camera, IsMultiROISet, bool());
    SLOT(Camera, GetMultiROICount, int(unsigned&));
    SLOT(Camera, SetMultiROI, int(const unsigned*, const unsigned*, const unsigned*, const unsigned*, unsigned));
    SLOT(Camera, GetMultiROI, int(unsigned*, unsigned*, unsigned*, unsigned*, unsigned*));
    SLOT(Camera, StartSequenceAcquisition, int(long, double, bool));
    SLOT(Camera, StartSequenceAcquisition, int(double));
    SLOT(Camera, StopSequenceAcquisition, int());
    // The name has to be spelled just as the kit declares it, because the macro takes the address
    // of the member with this name.
    SLOT(Camera, PrepareSequenceAcqusition, int());
    SLOT(Camera, IsCapturing, bool());
    SLOT(Camera, GetTags, void(char*));
    SLOT(Camera, AddTag, void(const char*, const char*, const char*));
    SLOT(Camera, RemoveTag, void(const char*));
    SLOT(Camera, IsExposureSequenceable, int(bool&) const);
    SLOT(Camera, GetExposureSequenceMaxLength, int(long&) const);
    SLOT(Camera, StartExposureSequence, int());
    SLOT(Camera, StopExposureSequence, int());
    SLOT(Camera, ClearExposureSequence, int());
    SLOT(Camera, AddToExposureSequence, int(double));
    // Unlike the other calls that handle an exposure sequence here, from start to add, this one is
    // const. A const member function does not convert to a non-const member pointer, so the
    // qualifier cannot be left out.
    SLOT(Camera, SendExposureSequence, int() const);
}

void stateSlots()
{
    SLOT(State, GetType, MM::DeviceType() const);
    // SetPosition and GetPosition each come in a form with a number and a form with text. Each
    // overload has a slot of its own, and the cast inside SLOT picks which one is measured.
    SLOT(State, SetPosition, int(long));
    SLOT(State, SetPosition, int(const char*));
    SLOT(State, GetPosition, int(long&) const);
    SLOT(State, GetPosition, int(char*) const);
    SLOT(State, GetPositionLabel, int(long, char*) const);
    SLOT(State, GetLabelPosition, int(const char*, long&) const);
    SLOT(State, SetPositionLabel, int(long, const char*));
    SLOT(State, GetNumberOfPositions, unsigned long() const);
    SLOT(State, SetGateOpen, int(bool));
    SLOT(State, GetGateOpen, int(bool&));
}

void coreSlots()
{
    using D = const MM::Device*;
    using U8 = const unsigned char*;
    // The type is printed as it is written, so the output shows the alias D and not the pointer
    // type behind it. Renaming an alias changes the text of every line that uses it.
    SLOT(Core, LogMessage, int(D, const char*, bool) const);
    SLOT(Core, GetDevice, MM::Device*(D, const char*));
    SLOT(Core, GetDeviceProperty, int(const char*, const char*, char*));
    SLOT(Core, SetDeviceProperty, int(const char*, const char*, const char*));
    // A const on a parameter passed by value is not part of a function's type. It changes the
    // printed text here but would not make the match fail.
    SLOT(Core, GetLoadedDeviceOfType, void(D, MM::DeviceType, char*, const unsigned int));
    using C = const char*;
    SLOT(Core, SetSerialProperties, int(C, C, C, C, C, C, C));
    SLOT(Core, SetSerialCommand, int(D, const char*, const char*, const char*));
    SLOT(Core, GetSerialAnswer, int(D, const char*, unsigned long, char*, const char*));
    SLOT(Core, WriteToSerial, int(D, const char*, U8, unsigned long));
    SLOT(Core, ReadFromSerial, int(D, const char*, unsigned char*, unsigned long, unsigned long&));
    SLOT(Core, PurgeSerial, int(D, const char*));
    SLOT(Core, GetSerialPortType, MM::PortType(const char*) const);
    SLOT(Core, OnPropertiesChanged, int(D));
    SLOT(Core, OnPropertyChanged, int(D, const char*, const char*));
    SLOT(Core, OnStagePositionChanged, int(D, double));
    SLOT(Core, OnXYStagePositionChanged, int(D, double, double));
    SLOT(Core, OnExposureChanged, int(D, double));
    SLOT(Core, OnSLMExposureChanged, int(D, double));
    SLOT(Core, OnMagnifierChanged, int(D));
    SLOT(Core, GetClockTicksUs, unsigned long(D));
    // This returns a class by value, so an equal slot is not enough for the call to work: both
    // sides must also agree on the form of MMTime, which facts() prints.
    SLOT(Core, GetCurrentMMTime, MM::MMTime());
    SLOT(Core, AcqFinished, int(D, int));
    SLOT(Core, PrepareForAcq, int(D));
    // Four InsertImage overloads follow. The last two differ only in how they take the metadata,
    // as a Metadata pointer or as text, and the second has one more unsigned than the fourth.
    SLOT(Core, InsertImage, int(D, const ImgBuffer&));
    SLOT(Core, InsertImage, int(D, U8, unsigned, unsigned, unsigned, unsigned, const char*, const bool));
    SLOT(Core, InsertImage, int(D, U8, unsigned, unsigned, unsigned, const Metadata*, const bool));
    SLOT(Core, InsertImage, int(D, U8, unsigned, unsigned, unsigned, const char*, const bool));
    SLOT(Core, ClearImageBuffer, void(D));
    SLOT(Core, InitializeImageBuffer, bool(unsigned, unsigned, unsigned int, unsigned int, unsigned int));
    SLOT(Core, InsertMultiChannel, int(D, U8, unsigned, unsigned, unsigned, unsigned, Metadata*));
    SLOT(Core, GetImage, const char*());
    SLOT(Core, GetImageDimensions, int(int&, int&, int&));
    SLOT(Core, GetFocusPosition, int(double&));
    SLOT(Core, SetFocusPosition, int(double));
    SLOT(Core, MoveFocus, int(double));
    SLOT(Core, SetXYPosition, int(double, double));
    SLOT(Core, GetXYPosition, int(double&, double&));
    SLOT(Core, MoveXYStage, int(double, double));
    SLOT(Core, SetExposure, int(double));
    SLOT(Core, GetExposure, int(double&));
    SLOT(Core, SetConfig, int(const char*, const char*));
    SLOT(Core, GetCurrentConfig, int(const char*, int, char*));
    SLOT(Core, GetChannelConfig, int(char*, const unsigned int));
    SLOT(Core, GetImageProcessor, MM::ImageProcessor*(D));
    SLOT(Core, GetAutoFocus, MM::AutoFocus*(D));
    SLOT(Core, GetParentHub, MM::Hub*(D) const);
    SLOT(Core, GetStateDevice, MM::State*(D, const char*));
    SLOT(Core, GetSignalIODevice, MM::SignalIO*(D, const char*));
    SLOT(Core, NextPostedError, void(int&, char*, int, int&));
    SLOT(Core, PostError, void(const int, const char*));
    SLOT(Core, ClearPostedErrors, void());
}

// These are the agreements that slots and function types cannot show: the layout of a class, and
// numbers that are compiled into each side.
void facts()
{
    // The address of a destructor cannot be taken, so SLOT cannot measure one; this prints 1 for a
    // virtual destructor and 0 otherwise. A virtual destructor takes two table entries in this
    // ABI, so moving it also shifts the functions it passes.
    std::printf("destructors %d %d %d %d\n", int(std::has_virtual_destructor_v<MM::Device>),
                int(std::has_virtual_destructor_v<MM::Camera>), int(std::has_virtual_destructor_v<MM::State>),
                int(std::has_virtual_destructor_v<MM::Core>));
    // Size and trivial copying bear on whether an MMTime comes back in registers or through memory
    // that the caller provides.
    std::printf("MMTime %zu %d %d\n", sizeof(MM::MMTime), int(std::is_trivially_copyable_v<MM::MMTime>),
                int(std::is_standard_layout_v<MM::MMTime>));
    // The fraction is a probe: a type that keeps it prints 1500.7, while one that cuts to whole
    // units prints 1500.0.
    std::printf("MMTime(1500.7).getUsec %.1f\n", MM::MMTime(1500.7).getUsec());
    VALUE(DEVICE_INTERFACE_VERSION);
    VALUE(MODULE_INTERFACE_VERSION);
    // Callers size their text buffers with this, as the image tests do for GetChannelName and
    // GetTags, so both sides must hold the same length.
    VALUE(MM::MaxStrLength);
    // Enumerators cross between host and plug-in as bare numbers. A reordered enumeration leaves
    // the function types above unchanged, so the values are printed one by one.
    VALUE(MM::CameraDevice);
    VALUE(MM::StateDevice);
    VALUE(MM::UnknownType);
    VALUE(MM::String);
    VALUE(MM::Float);
    VALUE(MM::Integer);
    VALUE(MM::BeforeGet);
    VALUE(MM::AfterSet);
    VALUE(MM::Unimplemented);
    VALUE(MM::InvalidPort);
    // Result codes travel as plain int, so the compiler cannot notice that the two kits give one
    // name different numbers.
    VALUE(DEVICE_OK);
    VALUE(DEVICE_ERR);
    VALUE(DEVICE_INVALID_PROPERTY);
    VALUE(DEVICE_INVALID_PROPERTY_VALUE);
    VALUE(DEVICE_DUPLICATE_PROPERTY);
    VALUE(DEVICE_INVALID_PROPERTY_TYPE);
    VALUE(DEVICE_NOT_SUPPORTED);
    VALUE(DEVICE_UNKNOWN_LABEL);
    VALUE(DEVICE_UNSUPPORTED_COMMAND);
    VALUE(DEVICE_UNKNOWN_POSITION);
    VALUE(DEVICE_NO_CALLBACK_REGISTERED);
    VALUE(DEVICE_INVALID_INPUT_PARAM);
    VALUE(DEVICE_BUFFER_OVERFLOW);
    VALUE(DEVICE_NONEXISTENT_CHANNEL);
    VALUE(DEVICE_INVALID_PROPERTY_LIMTS);
    VALUE(DEVICE_CAMERA_BUSY_ACQUIRING);
    // The image tests refuse frames with this code and expect "error 31" in the logged text, so
    // they rely on its number as well as its name.
    VALUE(DEVICE_INCOMPATIBLE_IMAGE);
    VALUE(DEVICE_PROPERTY_NOT_SEQUENCEABLE);
    VALUE(DEVICE_NOT_YET_IMPLEMENTED);
}

}  // namespace

// No device is created and no camera is needed. The exit code is 0 whatever the values are, so a
// difference shows only in the output, whose line order is fixed by the order of these calls.
int main()
{
    deviceSlots();
    cameraSlots();
    stateSlots();
    coreSlots();
    facts();
    return 0;
}
