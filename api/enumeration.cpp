// Enumeration of the devices that can be opened now, across every transport.
#include "api/enumeration.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "netcam/gmngr.h"
#include "platform/text.h"
#include "platform/usb_backend.h"
#include "platform/usb_device.h"
#include "api/camera_id.h"
#include "sdk/log.h"
#include "sdk/model_registry.h"
#include "api/transport_factories.h"

namespace pharnox {

namespace {

// Copies text into a 64-byte record field, cut to 63 bytes.
void setField(char (&field)[64], std::string_view text)
{
    const size_t n = std::min(text.size(), sizeof field - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

const char* secondHash(const char* id)
{
    const char* first = std::strchr(id, '#');
    return first != nullptr ? std::strchr(first + 1, '#') : nullptr;
}

bool lessBytes(const char* a, const char* b)
{
    return std::strcmp(a, b) < 0;  // strcmp compares as unsigned char
}

}  // namespace

void EnumUsbSetupApi(std::vector<PharnoxDeviceV2>& list, const char* guidText)
{
    for (const std::string& path : plat::enumerateUsbDeviceInterfaces(guidText)) {
        uint16_t vid = 0, pid = 0;
        if (!ParsePidVid(path.c_str(), &vid, &pid) || !usbVendorAccepted(vid, pid))
            continue;
        const ModelEntry* entry = modelRegistry().findByProductId(pid);
        if (entry == nullptr)
            continue;
        const size_t hash = path.rfind('#');
        if (hash == std::string::npos || !plat::equalsNoCase(std::string_view(path).substr(hash + 1), guidText))
            continue;
        // A path that would not fit the record could not be opened from it.
        if (hash >= sizeof(PharnoxDeviceV2::id))
            continue;
        PharnoxDeviceV2 record{};
        setField(record.displayname, entry->v2.name != nullptr ? entry->v2.name : "");
        setField(record.id, std::string_view(path).substr(0, hash));
        record.model = &entry->v2;
        const bool listed = std::any_of(list.begin(), list.end(), [&](const PharnoxDeviceV2& r) {
            return std::strcmp(r.id, record.id) == 0;
        });
        if (!listed)
            list.push_back(record);
    }
}

void EnumUsb(std::vector<PharnoxDeviceV2>& list)
{
    // The legacy kernel driver ("wendrix-%u-%04x") does not exist on this
    // platform, so no legacy device is ever found and the list starts empty.
    const bool empty = list.empty();
    EnumUsbSetupApi(list, kVendorInterfaceGuid);
    if (empty)
        EnumUsbSetupApi(list, kUsbInterfaceGuidText);
    // What a back end found wrong in the devices it was asked for (a
    // misspelt simulated camera) is logged whatever the level: it explains
    // a list shorter than the user expects.
    for (const std::string& line : plat::takeUsbBackendReports())
        LogPrintf("%s", line.c_str());
}

bool CompareDeviceId(const PharnoxDeviceV2& a, const PharnoxDeviceV2& b)
{
    const char* ia = secondHash(a.id);
    const char* ib = secondHash(b.id);
    if (ia != nullptr && ib != nullptr)
        return lessBytes(ia, ib);
    if (ia != nullptr || ib != nullptr)
        return ia != nullptr;
    return lessBytes(a.id, b.id);
}

unsigned EnumBottomHalf(PharnoxDeviceV2* arr, std::vector<PharnoxDeviceV2>& list)
{
    static constexpr char kTag[] = "EnumBottomHalf";
    const TransportFactories& transports = transportFactories();
    transports.gigeEnum(list);
    transports.pcieEnum(list);
    transports.gentlEnum(list);
    PHARNOX_LOG_VERBOSE("%s: %u", kTag, unsigned(list.size()));
    if (list.empty()) {
        PHARNOX_LOG_VERBOSE("%s: empty", kTag);
        return 0;
    }
    if (list.size() >= 2) {
        // Counted on the names as listed, before any suffix is added.
        std::vector<std::string> names;
        names.reserve(list.size());
        for (const PharnoxDeviceV2& r : list)
            names.emplace_back(r.displayname);
        for (size_t i = 0; i < list.size(); ++i) {
            const size_t same = size_t(std::count(names.begin(), names.end(), names[i]));
            if (same < 2)
                continue;
            const size_t ordinal = size_t(std::count(names.begin(), names.begin() + ptrdiff_t(i), names[i]));
            // A network camera shows its address, any other record its ordinal.
            char suffix[24];
            char ip[16];
            if (IsGigeCamId(list[i].id) && net::gige_ipaddr(list[i].id, ip, sizeof ip) == S_OK)
                std::snprintf(suffix, sizeof suffix, "(%s)", ip);
            else
                std::snprintf(suffix, sizeof suffix, " #%u", unsigned(ordinal + 1));
            setField(list[i].displayname, names[i] + suffix);
        }
    }
    const size_t n = std::min<size_t>(list.size(), PHARNOX_MAX_DEVICES);
    if (arr != nullptr)
        std::copy_n(list.begin(), n, arr);
    PHARNOX_LOG_VERBOSE("%s: %u", kTag, unsigned(n));
    return unsigned(n);
}

unsigned EnumAll(PharnoxDeviceV2* arr)
{
    std::vector<PharnoxDeviceV2> list;
    EnumUsb(list);
    std::sort(list.begin(), list.end(), CompareDeviceId);
    return EnumBottomHalf(arr, list);
}

}  // namespace pharnox

PHARNOX_API unsigned PHARNOX_CALL Pharnox_EnumV2(PharnoxDeviceV2* arr)
{
    try {
        return pharnox::EnumAll(arr);
    } catch (...) {
        PHARNOX_LOG_ERROR("%s: exception", "Pharnox_EnumV2");
        return 0;
    }
}
