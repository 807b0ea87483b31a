// Device nodes and ids: finding a camera's USB device nodes, cycling them,
// describing the nodes above them, and the by-id busy state, name and
// serial number.
#include "api/device_nodes.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "api/camera_id.h"
#include "api/open.h"
#include "api/transport_factories.h"
#include "camera/icam.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/usb_device.h"
#include "platform/win_error.h"
#include "sdk/log.h"
#include "sdk/model_registry.h"
#include "sdk/open_device_table.h"
#include "usb/cusb.h"
#include "usb/usb_device_opener.h"

namespace pharnox {

namespace {

using plat::DevNode;
using plat::DevProp;

// Serves requests that name a camera only by its id text. The by-id functions normalize the id,
// then hand it to another transport's hook or treat it as USB. Replug, enable and the stack dump
// turn a USB id into device nodes through GetDevInst and act on those; name and serial requests
// try the other routes first and fall back to a short-lived CUsb object. Nothing is remembered
// here between calls, and the waits around a disable block the calling thread.
constexpr char kGetDevInst[] = "GetDevInst";
constexpr char kUsbReplug[] = "UsbReplug";
constexpr char kUsbEnable[] = "UsbEnable";
constexpr HRESULT kBusy = HRESULT(0x800700AA);
constexpr uint32_t kOptionDeviceReset = 34;
constexpr uint32_t kOptionOpenStatus = 59;

// The waits around a replug: before a legacy node's disable, between
// disable and enable, and after the enable for the device to come back.
constexpr uint32_t kLegacyPauseMs = 200;
constexpr uint32_t kReplugGapMs = 1200;
constexpr uint32_t kSettlePathMs = 1800;
constexpr uint32_t kSettleLegacyMs = 2000;

// Field limits of a stack line, in bytes.
constexpr size_t kFieldMax = 255;
constexpr size_t kVersionMax = 127;

// Copies text into a buffer of capacity bytes, cut to fit with its NUL.
void copyText(char* out, size_t capacity, std::string_view text)
{
    // capacity must be at least 1: the subtraction is unsigned and would wrap at 0, and the NUL
    // needs its byte.
    const std::string_view kept = plat::utf8Prefix(text, capacity - 1);
    std::memcpy(out, kept.data(), kept.size());
    out[kept.size()] = '\0';
}

// Up to four hexadecimal digits, as "%04hx" reads them.
bool readHex16(std::string_view* text, uint16_t* value)
{
    size_t n = 0;
    // Stopping at four digits keeps the value within 16 bits; "12345" reads as 0x1234 and leaves
    // "5" in text. The cast is needed because isxdigit is undefined for negative char values.
    while (n < 4 && n < text->size() && std::isxdigit(static_cast<unsigned char>((*text)[n])))
        ++n;
    unsigned v = 0;
    if (n == 0 || std::from_chars(text->data(), text->data() + n, v, 16).ec != std::errc())
        return false;
    *value = uint16_t(v);
    text->remove_prefix(n);
    return true;
}

// "USB\VID_xxxx&PID_xxxx" (any case) at the start of an instance or
// hardware id; rest receives what follows.
bool readUsbIds(std::string_view text, uint16_t* vid, uint16_t* pid, std::string_view* rest)
{
    if (!plat::startsWithNoCase(text, "USB\\VID_"))
        return false;
    text.remove_prefix(8);
    // vid is already stored when the product part fails to read, so the outputs mean something
    // only after a true result.
    if (!readHex16(&text, vid) || !plat::startsWithNoCase(text, "&PID_"))
        return false;
    text.remove_prefix(5);
    if (!readHex16(&text, pid))
        return false;
    *rest = text;
    return true;
}

// "<index>-<pid>": a decimal index and up to four hexadecimal digits.
bool readLegacyId(std::string_view text, uint16_t* pid)
{
    // The index is checked for form but not returned, so a legacy id selects by product alone:
    // "0-1a2b" yields 0x1a2b. An index too large for 32 bits makes from_chars fail, and the end
    // test must precede reading *end.
    uint32_t index = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
    if (ec != std::errc() || end == text.data() || end == text.data() + text.size() || *end != '-')
        return false;
    text.remove_prefix(size_t(end - text.data()) + 1);
    return readHex16(&text, pid);
}

// The instance part of a device path ("sim2" of "\\?\usb#vid_..&pid_..#sim2#{..}");
// the libusb back end's "lu-" names the kernel's own entry.
std::string_view pathInstance(std::string_view path)
{
    // The first "#" ends the "usb" part and the second ends the vendor and product part. Ids
    // usually arrive without the "#{..}" ending; the later find then returns npos and substr keeps
    // everything to the end.
    const size_t first = path.find('#');
    const size_t second = first == std::string_view::npos ? first : path.find('#', first + 1);
    if (second == std::string_view::npos)
        return {};
    std::string_view instance = path.substr(second + 1);
    instance = instance.substr(0, instance.find('#'));
    if (instance.starts_with("lu-"))
        instance.remove_prefix(3);
    return instance;
}

// Decides only which waits apply. Any text containing neither spelling counts as legacy, and camId
// must not be null because strstr reads it.
bool isLegacyId(const char* camId)
{
    return std::strstr(camId, "\\\\?\\usb#vid") == nullptr && std::strstr(camId, "\\\\?\\USB#VID") == nullptr;
}

// The count of nodes that succeeded, or the first node's failure when none
// did: a count of 0 would read as success.
HRESULT countOrFirstFailure(const std::vector<HRESULT>& results)
{
    // Results S_OK, E_FAIL, S_OK give 2; E_FAIL, E_ACCESSDENIED give E_FAIL; an empty list gives
    // 0.
    HRESULT count = 0;
    for (const HRESULT hr : results) {
        if (hr >= 0)
            ++count;
    }
    return count == 0 && !results.empty() ? results.front() : count;
}

// A property that cannot be read becomes a blank field, whereas describeNode gives up on the whole
// line when the hardware id or the name is unreadable.
std::string propertyOrEmpty(plat::DeviceTree& tree, DevNode node, DevProp key, size_t max)
{
    std::string text;
    if (tree.property(node, key, &text) != plat::kCrSuccess)
        return {};
    text.resize(plat::utf8Prefix(text, max).size());
    return text;
}

// "yyyymmdd" of a file time, empty when it does not convert.
std::string dateText(uint64_t fileTime)
{
    constexpr int64_t kEpochDiffSeconds = 11644473600;  // 1601-01-01 to 1970-01-01
    plat::WallTime t;
    // File times count 100 ns steps, so dividing by 10000000 gives seconds: 116444736000000000
    // becomes 11644473600, and less the difference 0, the start of 1970. The signed cast lets
    // earlier dates go negative instead of wrapping.
    if (!plat::utcTimeFromEpoch(int64_t(fileTime / 10000000) - kEpochDiffSeconds, &t))
        return {};
    char buf[16];
    // The remainders hold the fields to four, two and two digits, the 8 bytes that kStackLineBytes
    // allows for a date.
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", t.year % 10000, t.month % 100, t.day % 100);
    return buf;
}

// One line of a stack dump, or false when the node cannot be described.
bool describeNode(plat::DeviceTree& tree, DevNode node, std::string* line, std::string* hardwareId)
{
    if (tree.property(node, DevProp::HardwareIds, hardwareId) != plat::kCrSuccess)
        return false;
    // The cuts here and below bound the line: four fields of 255, 127 for the version, 8 for the
    // date, 2 brackets and 4 semicolons make 1161 bytes, one less than kStackLineBytes.
    hardwareId->resize(plat::utf8Prefix(*hardwareId, kFieldMax).size());
    std::string name;
    uint32_t cr = tree.property(node, DevProp::FriendlyName, &name);
    // The description stands in only when the friendly name does not exist; any other error ends
    // the description of this node.
    if (cr == plat::kCrNoSuchValue)
        cr = tree.property(node, DevProp::DeviceDescription, &name);
    if (cr != plat::kCrSuccess)
        return false;
    name.resize(plat::utf8Prefix(name, kFieldMax).size());
    std::string manufacturer = propertyOrEmpty(tree, node, DevProp::Manufacturer, kFieldMax);
    const std::string provider = propertyOrEmpty(tree, node, DevProp::DriverProvider, kFieldMax);
    const std::string version = propertyOrEmpty(tree, node, DevProp::DriverVersion, kVersionMax);

    *line = name + "[";
    // A full line reads "name[provider;version;date;manufacturer;hardware id]". With all three
    // texts empty it shrinks to "name[;hardware id]", and an unreadable date drops out together
    // with its semicolon, so the number of fields varies.
    if (!manufacturer.empty() || !provider.empty() || !version.empty()) {
        *line += provider + ";" + version;
        uint64_t fileTime = 0;
        if (tree.driverDate(node, &fileTime) == plat::kCrSuccess) {
            const std::string date = dateText(fileTime);
            if (!date.empty())
                *line += ";" + date;
        }
        // The size test comes first because front() and back() are undefined on an empty string,
        // which occurs when only the provider or version is set.
        if (manufacturer.size() >= 2 && manufacturer.front() == '(' && manufacturer.back() == ')')
            manufacturer = manufacturer.substr(1, manufacturer.size() - 2);
        *line += ";" + manufacturer;
    }
    *line += ";" + *hardwareId + "]";
    return true;
}

}  // namespace

// Only 0 maps to a success code; each other value, listed or not, gives a negative HRESULT.
// countOrFirstFailure depends on that to tell the nodes apart.
HRESULT CmErrToHresult(uint32_t result)
{
    switch (result) {
    case 0x00: return S_OK;
    case 0x02: return E_OUTOFMEMORY;
    case 0x03: return E_POINTER;
    case 0x0D:
    case 0x1E:
    case 0x24: return E_INVALIDARG;
    case 0x27:
    case 0x33: return E_ACCESSDENIED;
    case 0x36: return kBusy;
    default: return E_FAIL;
    }
}

HRESULT GetDevInst(const char* camId, std::vector<DevNode>& nodes)
{
    plat::DeviceTree* tree = plat::bindDeviceTree();
    if (tree == nullptr) {
        PHARNOX_LOG_ERROR("%s: InitCfgmgr32 failed", kGetDevInst);
        return E_NOTIMPL;
    }
    if (camId == nullptr)
        return E_INVALIDARG;
    uint16_t wantVid = 0, wantPid = 0;
    const bool pathMode = ParsePidVid(camId, &wantVid, &wantPid);
    // A path whose vendor or product is 0 also lands here and is refused, since its leading
    // backslash is no decimal index.
    if (!pathMode && !readLegacyId(camId, &wantPid))
        return E_INVALIDARG;
    const std::string_view wantInstance = pathMode ? pathInstance(camId) : std::string_view();

    std::vector<std::string> ids;
    if (const uint32_t cr = tree->presentIds(&ids); cr != plat::kCrSuccess)
        return CmErrToHresult(cr);
    for (const std::string& id : ids) {
        DevNode node = 0;
        // An id that does not resolve to a node is passed over, so one such device does not end
        // the search for the others.
        if (tree->locate(id, &node) != plat::kCrSuccess)
            continue;
        std::string text;
        uint16_t vid = 0, pid = 0;
        std::string_view rest;
        if (pathMode) {
            // Vendor and product alone cannot tell two cameras of one model
            // apart: the instance must be the path's too.
            if (tree->property(node, DevProp::InstanceId, &text) != plat::kCrSuccess ||
                !readUsbIds(text, &vid, &pid, &rest) || vid != wantVid || pid != wantPid ||
                !rest.starts_with('\\') || wantInstance.empty() || !plat::equalsNoCase(rest.substr(1), wantInstance))
                continue;
            // One instance names one device, so the search ends here. A path without an instance
            // part never gets this far, because an empty wantInstance is rejected above.
            nodes.push_back(node);
            break;
        }
        // A legacy id carries no vendor, so usbVendorAccepted keeps out foreign devices that share
        // the product id. There is no break: several cameras of one model can match, and callers
        // must expect more than one node.
        if (tree->property(node, DevProp::HardwareIds, &text) != plat::kCrSuccess ||
            !readUsbIds(text, &vid, &pid, &rest) || pid != wantPid || !usbVendorAccepted(vid, pid))
            continue;
        nodes.push_back(node);
    }
    PHARNOX_TRACE("%s: num = %u", kGetDevInst, unsigned(nodes.size()));
    return nodes.empty() ? E_INVALIDARG : S_OK;
}

void DumpDevStack(DevNode node, std::vector<std::string>& lines)
{
    plat::DeviceTree* tree = plat::bindDeviceTree();
    if (tree == nullptr)
        return;
    // The walk begins at the parent, so the camera's own node gets no line. The first node that
    // cannot be reached or described ends it quietly, and the lines gathered so far stay.
    for (;;) {
        DevNode parent = 0;
        if (tree->parent(node, &parent) != plat::kCrSuccess)
            return;
        std::string line, hardwareId;
        if (!describeNode(*tree, parent, &line, &hardwareId))
            return;
        lines.push_back(std::move(line));
        // Tested after the push, so the ACPI node itself is the last line.
        if (hardwareId.starts_with("ACPI"))
            return;
        node = parent;
    }
}

// Blocks for the sum of the waits: 1200 + 1800 = 3000 ms for a path, 200 + 1200 + 2000 = 3400 ms
// for a legacy id, plus the time of the calls themselves.
HRESULT UsbReplug(DevNode node, const char* camId)
{
    plat::DeviceTree* tree = plat::bindDeviceTree();
    if (tree == nullptr)
        return E_NOTIMPL;
    const bool legacy = isLegacyId(camId);
    if (legacy)
        plat::sleepMs(kLegacyPauseMs);
    uint32_t cr = tree->disable(node);
    PHARNOX_TRACE("%s: disable, errno = %u", kUsbReplug, cr);
    if (cr != plat::kCrSuccess)
        return CmErrToHresult(cr);
    plat::sleepMs(kReplugGapMs);
    cr = tree->enable(node);
    PHARNOX_TRACE("%s: enable, errno = %u", kUsbReplug, cr);
    if (cr != plat::kCrSuccess)
        return CmErrToHresult(cr);
    plat::sleepMs(legacy ? kSettleLegacyMs : kSettlePathMs);

    // camId should come without a parameter tail, as ReplugById passes it, so that this item is
    // the only one.
    const std::string reopen = std::string(camId) + ";updatefw";
    ICam* h = OpenImpl(reopen.c_str());
    if (h == nullptr)
        return E_POINTER;
    PHARNOX_TRACE("%s: device reset", kUsbReplug);
    const HRESULT hr = h->put_Option(kOptionDeviceReset, 1);
    PHARNOX_TRACE("%s: device reset, hr = 0x%08x", kUsbReplug, unsigned(hr));
    // The handle is closed whether or not the reset succeeded; the result returned is that of the
    // reset request.
    h->close();
    return hr;
}

HRESULT ReplugById(const char* camId)
{
    if (camId == nullptr || camId[0] == '\0')
        return E_INVALIDARG;
    const std::string id = NormalizeCamId(camId);
    // An id made only of a flag or a tail, such as "$" or ";x=1", is empty by now and is answered
    // like a network id.
    if (id.empty() || IsGigeCamId(id))
        return E_NOTIMPL;
    if (id[0] == '^')
        return transportFactories().gentlReplug(id);
    std::vector<DevNode> nodes;
    if (const HRESULT hr = GetDevInst(id.c_str(), nodes); FAILED(hr))
        return hr;
    std::vector<HRESULT> results;
    // Nodes are cycled one after another, so the waits add up: two legacy nodes that both come
    // back take at least 6800 ms.
    for (const DevNode node : nodes) {
        results.push_back(UsbReplug(node, id.c_str()));
        PHARNOX_TRACE("%s: hr = 0x%08x", kUsbReplug, unsigned(results.back()));
    }
    return countOrFirstFailure(results);
}

HRESULT UsbEnable(const char* camId, int32_t enable)
{
    if (camId == nullptr || camId[0] == '\0')
        return E_INVALIDARG;
    const std::string id = NormalizeCamId(camId);
    if (id.empty() || IsGigeCamId(id))
        return E_NOTIMPL;
    std::vector<DevNode> nodes;
    if (const HRESULT hr = GetDevInst(id.c_str(), nodes); FAILED(hr))
        return hr;
    // GetDevInst fails when no device tree can be bound, so this point is reached only after a
    // successful bind.
    plat::DeviceTree* tree = plat::bindDeviceTree();
    const bool legacy = isLegacyId(id.c_str());
    std::vector<HRESULT> results;
    for (const DevNode node : nodes) {
        uint32_t cr;
        if (enable != 0) {
            cr = tree->enable(node);
            PHARNOX_TRACE("%s: enable, errno = %u", kUsbEnable, cr);
        } else {
            // Only disabling a legacy node is preceded by the pause; enabling goes ahead at once.
            if (legacy)
                plat::sleepMs(kLegacyPauseMs);
            cr = tree->disable(node);
            PHARNOX_TRACE("%s: disable, errno = %u", kUsbEnable, cr);
        }
        results.push_back(CmErrToHresult(cr));
        PHARNOX_TRACE("%s: hr = 0x%08x", kUsbEnable, unsigned(results.back()));
    }
    return countOrFirstFailure(results);
}

HRESULT IsBusyById(const char* camId)
{
    if (camId == nullptr || camId[0] == '\0')
        return E_INVALIDARG;
    const std::string id = NormalizeCamId(camId);
    if (id.empty())
        return E_INVALIDARG;
    const TransportFactories& transports = transportFactories();
    // The network transport reads the flag character itself.
    if (IsGigeCamId(id))
        return transports.gigeBusy(camId);
    if (id[0] == '^')
        return transports.gentlBusy(id.c_str());
    if (id[0] == '|')
        return transports.pcieBusy(id.c_str());
    // Only holders in this process are seen: the table is the process's.
    const OpenDeviceTable* table = openDeviceTable();
    if (table == nullptr)
        return S_OK;
    // Enumeration cuts the interface class off the ids it lists, so it is put back here to form
    // the path that the table is asked about.
    return table->isBusy(id + "#" + plat::kUsbDeviceInterfaceGuid) ? kBusy : S_OK;
}

void DumpStackById(const char* camId, char** lines)
{
    if (camId == nullptr || camId[0] == '\0' || lines == nullptr)
        return;
    const std::string id = NormalizeCamId(camId);
    std::vector<DevNode> nodes;
    if (FAILED(GetDevInst(id.c_str(), nodes)) || nodes.empty())
        return;
    std::vector<std::string> text;
    // Only the first node is described, even when a legacy id matches several cameras.
    DumpDevStack(nodes.front(), text);
    // The size test comes first, so no entry beyond the last line is read. Buffers past that line
    // are left untouched, as are all of them when the id matches nothing.
    for (size_t i = 0; i < text.size() && lines[i] != nullptr; ++i)
        copyText(lines[i], kStackLineBytes, text[i]);
}

HRESULT PutNameById(const char* camId, const char* name)
{
    if (camId == nullptr || camId[0] == '\0')
        return E_INVALIDARG;
    const std::string id = NormalizeCamId(camId);
    if (id.empty())
        return E_INVALIDARG;
    // Opening is tried first because it covers every kind of id; the direct USB write below is for
    // a device that could not be opened this way.
    if (ICam* h = OpenByCamId(id, "")) {
        int32_t status = 0;
        h->get_Option(kOptionOpenStatus, &status);
        // A handle can exist although the open went wrong; a negative status is then returned and
        // no name is written. Starting status at 0 means a value that was never stored counts as
        // good.
        const HRESULT hr = status < 0 ? HRESULT(status) : h->set_Name("name", name, 0);
        h->close();
        return hr;
    }
    // An id of another transport that no transport reports names no camera;
    // it is not a USB path to try.
    if (IsGigeCamId(id) || id[0] == '|' || id[0] == '^' || id.starts_with("sn:") || id.starts_with("name:"))
        return E_INVALIDARG;
    if (name == nullptr)
        return E_POINTER;
    // The longest name is 63 bytes, which leaves room for the NUL in 64. The null test must stay
    // ahead of strlen.
    if (std::strlen(name) >= kNameBufferBytes)
        return E_INVALIDARG;
    bindUsbDeviceOpener();
    CUsb device(nullptr, id.c_str());
    // The write needs the handle that NewHandle obtains, so its failure is returned before
    // bWriteName is tried.
    const HRESULT hr = device.NewHandle();
    return FAILED(hr) ? hr : device.bWriteName(name);
}

namespace {

// The name or serial number by id: the started transports first, then the
// USB device through a short-lived device object.
HRESULT readIdText(const char* camId, char* out, size_t capacity, bool serial)
{
    if (out == nullptr)
        return E_POINTER;
    const std::string id = NormalizeCamId(camId);
    const TransportFactories& transports = transportFactories();
    // The first transport that knows the id answers, in this order, and the USB device is not
    // touched then. A hook may be null and is skipped.
    for (TransportFind find : {transports.gigeFind, transports.pcieFind, transports.gentlFind}) {
        FoundCamera found;
        if (find != nullptr && find(id, &found)) {
            copyText(out, capacity, serial ? found.serial : found.name);
            return S_OK;
        }
    }
    bindUsbDeviceOpener();
    // At 64 bytes the buffer covers both capacities in use, 64 for a name and 32 for a serial
    // number.
    char text[kNameBufferBytes] = {};
    const HRESULT hr = serial ? CUsb::ReadDefectByPath(id.c_str(), text, uint32_t(capacity))
                              : CUsb::ReadNameByPath(id.c_str(), text);
    // strnlen stops at the buffer's end even if the text fills it without a NUL. On failure out
    // keeps its old contents, so callers must check the result.
    if (SUCCEEDED(hr))
        copyText(out, capacity, std::string_view(text, strnlen(text, sizeof text)));
    return hr;
}

}  // namespace

HRESULT GetNameById(const char* camId, char* name)
{
    return readIdText(camId, name, kNameBufferBytes, false);
}

// A serial number longer than 31 bytes is cut to leave room for the NUL.
HRESULT GetSnById(const char* camId, char* sn)
{
    return readIdText(camId, sn, kSerialBufferBytes, true);
}

}  // namespace pharnox
