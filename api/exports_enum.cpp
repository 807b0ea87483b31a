// Enumeration exports beside Pharnox_EnumV2: the older names, the camera-only
// lists, the version-1 records and the device-path parser.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "api/enumeration.h"
#include "api/export_wrapper.h"
#include "sdk/model_registry.h"

using namespace pharnox;

namespace {

// Filter wheels, auto-focusers and LED light sources.
constexpr uint64_t kAccessoryFlags = PHARNOX_FLAG_FILTERWHEEL | PHARNOX_FLAG_AUTOFOCUSER | PHARNOX_FLAG_LED_LIGHTSOURCE;

// The list without accessories. Equal display names belong to one model, so
// dropping whole models keeps the " #n" numbering of the others intact.
unsigned enumCameras(PharnoxDeviceV2* arr)
{
    std::vector<PharnoxDeviceV2> all(PHARNOX_MAX_DEVICES);
    const unsigned count = EnumAll(all.data());
    unsigned kept = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (all[i].model != nullptr && (all[i].model->flags & kAccessoryFlags) != 0)
            continue;
        if (arr != nullptr)
            arr[kept] = all[i];
        ++kept;
    }
    return kept;
}

}  // namespace

PHARNOX_API unsigned PHARNOX_CALL DllEnumV2(PharnoxDeviceV2* arr)
{
    return guardedZero("DllEnumV2", [&] { return EnumAll(arr); });
}

PHARNOX_API unsigned PHARNOX_CALL DllEnumCamera(PharnoxDeviceV2* arr)
{
    return guardedZero("DllEnumCamera", [&] { return enumCameras(arr); });
}

// User-set names are read through the by-id name access, which this build
// does not have yet, so USB devices keep their model names.
PHARNOX_API unsigned PHARNOX_CALL Pharnox_EnumWithName(PharnoxDeviceV2* arr)
{
    return guardedZero("Pharnox_EnumWithName", [&] { return enumCameras(arr); });
}

// The array must hold PHARNOX_MAX_DEVICES records; null lists nothing.
PHARNOX_API unsigned PHARNOX_CALL Pharnox_Enum(PharnoxDeviceV1* arr)
{
    if (arr == nullptr)
        return 0;
    return guardedZero("Pharnox_Enum", [&] {
        std::vector<PharnoxDeviceV2> all(PHARNOX_MAX_DEVICES);
        const unsigned count = EnumAll(all.data());
        for (unsigned i = 0; i < count; ++i) {
            std::copy(std::begin(all[i].displayname), std::end(all[i].displayname), arr[i].displayname);
            std::copy(std::begin(all[i].id), std::end(all[i].id), arr[i].id);
            const ModelEntry* entry = modelRegistry().entryOf(all[i].model);
            arr[i].model = entry != nullptr ? &entry->v1 : nullptr;
        }
        return count;
    });
}

// 1 when path is a USB device path with non-zero vendor and product ids.
// Numbers read are stored even when the answer is 0.
PHARNOX_API int32_t PHARNOX_CALL DllParseToPidVid(const char* path, uint16_t* vid, uint16_t* pid)
{
    if (path == nullptr)
        return 0;
    unsigned short v = 0;
    unsigned short p = 0;
    int n = std::sscanf(path, "\\\\?\\usb#vid_%04hx&pid_%04hx", &v, &p);
    if (n < 1)
        n = std::sscanf(path, "\\\\?\\USB#VID_%04hx&PID_%04hx", &v, &p);
    if (n >= 1 && vid != nullptr)
        *vid = v;
    if (n >= 2 && pid != nullptr)
        *pid = p;
    return (n == 2 && v != 0 && p != 0) ? 1 : 0;
}
