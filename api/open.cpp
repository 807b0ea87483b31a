// Opening a camera by its id.
#include "api/open.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/base_impl.h"
#include "params/implcfg.h"
#include "platform/text.h"
#include "api/app_name.h"
#include "api/camera_id.h"
#include "api/enumeration.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"
#include "sdk/model_registry.h"
#include "api/transport_factories.h"
#include "usb/cusb.h"
#include "usb/models/model_factories.h"
#include "usb/usb_device_opener.h"

namespace pharnox {

namespace {

// Also used as the log tag by openSplit, keepIfOpened and OpenReportedId, so their lines read
// alike whichever entry was called.
constexpr char kOpenImpl[] = "OpenImpl";

// A factory hands back the object even when its device did not open; such
// an object is of no use to the caller, so it is closed here. Its open
// status goes to openStatus when one is given.
ICam* keepIfOpened(ICam* h, HRESULT* openStatus)
{
    if (h == nullptr)
        return nullptr;
    // The status is read before close(), because h is not to be used after it.
    const HRESULT hr = BaseImpl::fromHandle(h)->openStatus();
    if (SUCCEEDED(hr))
        return h;
    PHARNOX_LOG_ERROR("%s: hropen = 0x%08x", kOpenImpl, unsigned(hr));
    h->close();
    if (openStatus != nullptr)
        *openStatus = hr;
    return nullptr;
}

ICam* openSplit(const std::string& camId, const std::string& param, HRESULT* openStatus = nullptr)
{
    ICam* h = nullptr;
    if (!camId.empty()) {
        // The transport dispatch goes first and answers null for USB paths and legacy ids, which
        // OpenUsb then takes. An "sn:" or "name:" id that found nothing is tried there too, and is
        // refused for its form.
        h = OpenByCamId(camId, param);
        if (h == nullptr)
            h = OpenUsb(camId.c_str(), param.c_str());
        h = keepIfOpened(h, openStatus);
    }
    if (h != nullptr)
        PHARNOX_LOG_ERROR("%s: h = %p", kOpenImpl, static_cast<void*>(h));
    else
        PHARNOX_LOG_ERROR("%s: h = nullptr", kOpenImpl);
    return h;
}

// The text of a device's 64-byte answer as the system code page gives it:
// empty when it is not well-formed.
std::string deviceText(const char (&bytes)[64])
{
    // The answer may fill all 64 bytes without a terminator, hence the bounded length.
    const std::string text(bytes, strnlen(bytes, sizeof bytes));
    return plat::utf8ToUtf16(text).empty() ? std::string() : text;
}

ICam* searchUsb(const std::string& wanted, bool bySerial, const std::string& param)
{
    std::vector<PharnoxDeviceV2> list;
    EnumUsb(list);
    for (const PharnoxDeviceV2& record : list) {
        // Declared inside the loop so that each device starts from zeros and no text is left over
        // from the one before.
        char bytes[64] = {};
        const HRESULT hr = bySerial ? CUsb::ReadDefectByPath(record.id, bytes, sizeof bytes)
                                    : CUsb::ReadNameByPath(record.id, bytes);
        // A device that cannot be read, for instance because it is in use, is passed over so that
        // it does not end the search.
        if (FAILED(hr))
            continue;
        // The first match in enumeration order decides. If its open fails, that null is the
        // result, and a second device with the same text is not tried.
        if (deviceText(bytes) == wanted)
            return OpenUsb(record.id, param.c_str());
    }
    return nullptr;
}

}  // namespace

// Takes the process-wide settings as they stand at this open; a model without a name gets an empty
// one.
ImplcfgOptions storeOptions(const ModelV2& model)
{
    const DllCfgSettings& g = dllCfg();
    ImplcfgOptions o;
    o.modelName = model.name != nullptr ? model.name : "";
    o.tempTint = g.TempTint;
    o.tecFan = g.TecFan;
    o.gigeBusy = g.GigeBusy;
    o.ispEnable = g.IspEnable;
    o.cpuLatency = g.CpuLatency;
    o.cfgEeprom = g.CfgEEPROM;
    o.addrEeprom = g.AddrEEPROM;
    o.cfgIni = g.CfgIni;
    o.appName = ApplicationName();
    return o;
}

ICam* OpenByCamId(const std::string& camId, const std::string& param)
{
    if (camId.empty())
        return nullptr;
    const TransportFactories& transports = transportFactories();
    // The network test comes before the two marker characters, so an id that it accepts is not
    // looked at further.
    if (IsGigeCamId(camId))
        return transports.gige(camId.c_str(), param.c_str());
    if (camId[0] == '|')
        return transports.pcie(camId.c_str(), param.c_str());
    if (camId[0] == '^')
        return transports.gentl(camId.c_str(), param.c_str());
    const bool bySerial = camId.starts_with("sn:");
    if (!bySerial && !camId.starts_with("name:"))
        return nullptr;
    // These factories get the id with its prefix still on, and the first object returned ends the
    // search. That holds even for one whose device did not open: openSplit then closes it and USB
    // is not searched.
    for (TransportFactory factory : {transports.gige, transports.gentl, transports.pcie}) {
        if (ICam* h = factory(camId.c_str(), param.c_str()))
            return h;
    }
    // USB comes last and takes the bare text: "sn:A12" is cut after 3 characters to "A12", and
    // "name:Cam" after 5 to "Cam".
    return searchUsb(camId.substr(bySerial ? 3 : 5), bySerial, param);
}

ICam* OpenUsb(const char* camId, const char* param)
{
    static constexpr char kTag[] = "OpenUsb";
    if (camId == nullptr || camId[0] == '\0')
        return nullptr;
    // InitDll makes both bindings as well, so they must tolerate being repeated at every open.
    bindUsbModelFactories();
    bindUsbDeviceOpener();
    const ModelEntry* entry = nullptr;
    if (camId[0] == '\\') {
        uint16_t vid = 0, pid = 0;
        if (!ParsePidVid(camId, &vid, &pid) || !usbVendorAccepted(vid, pid))
            return nullptr;
        entry = modelRegistry().findByProductId(pid);
    } else {
        unsigned index = 0, pid = 0;
        // For "3-0a1f" index is 3 and pid is 0x0a1f, or 2591. The upper bound matters although the
        // field is four characters wide: %x accepts a minus sign, so "0--1" reads as 0xFFFFFFFF.
        // The index only has to be present; the factory gets the whole id.
        if (std::sscanf(camId, "%u-%04x", &index, &pid) != 2 || pid == 0 || pid > 0xFFFF)
            return nullptr;
        entry = modelRegistry().findByProductId(uint16_t(pid));
    }
    if (entry == nullptr)
        return nullptr;
    PHARNOX_TRACE("%s: %s, %s", kTag, entry->v2.name != nullptr ? entry->v2.name : "",
                  entry->priv.classText != nullptr ? entry->priv.classText : "");
    // Tested before the store is built, as there would be nobody to hand it to.
    if (entry->factory == nullptr)
        return nullptr;
    // The factory owns the store from here on, whatever it returns.
    auto store = std::make_unique<Implcfg>(storeOptions(entry->v2), param);
    ICam* h = entry->factory(camId, store.release(), &entry->v2);
    PHARNOX_TRACE("%s: h = %p", kTag, static_cast<void*>(h));
    return h;
}

ICam* OpenImpl(const char* id, HRESULT* openStatus)
{
    const char* text = id != nullptr ? id : "";
    PHARNOX_TRACE("%s: %s", kOpenImpl, text);
    std::string camId, param;
    // A null or empty id skips the split and reaches openSplit as empty text, which gives a null
    // handle and leaves openStatus untouched.
    if (text[0] != '\0') {
        SplitCamId(text, camId, param);
        PHARNOX_TRACE("%s: camId = %s, param = %s", kOpenImpl, camId.c_str(), param.c_str());
    }
    return openSplit(camId, param, openStatus);
}

ICam* OpenReportedId(const char* id, const char* param)
{
    const std::string camId = id != nullptr ? id : "";
    const std::string items = param != nullptr ? param : "";
    PHARNOX_TRACE("%s: %s", kOpenImpl, camId.c_str());
    PHARNOX_TRACE("%s: camId = %s, param = %s", kOpenImpl, camId.c_str(), items.c_str());
    // No status pointer is passed, so the reason for a failed open appears only in the log.
    return openSplit(camId, items);
}

ICam* OpenHelper(char flag)
{
    // EnumAll is given no size, so the array must have room for PHARNOX_MAX_DEVICES records.
    std::vector<PharnoxDeviceV2> records(PHARNOX_MAX_DEVICES);
    if (EnumAll(records.data()) == 0) {
        PHARNOX_LOG_ERROR("%s: no device", "OpenHelper");
        return nullptr;
    }
    // The flag's items are given directly rather than by prefixing the flag
    // to the id: the id is the transport's and is never split.
    const char* items = camIdFlagItems(flag);
    return OpenReportedId(records[0].id, items != nullptr ? items : "");
}

}  // namespace pharnox
