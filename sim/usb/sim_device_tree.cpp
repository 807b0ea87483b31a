// The simulated bus's device nodes: a fixed chain of root, host controller
// and root hub, and one node per camera attached to the bus.
#include "sim/usb/sim_device_tree.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "sim/usb/usb_bus.h"

namespace pharnox::sim {

namespace {

using plat::DevNode;
using plat::DevProp;

constexpr DevNode kRoot = 1;
constexpr DevNode kHostController = 2;
constexpr DevNode kHub = 3;
// A camera's handle is this value plus its index on the bus, so the third camera is 0x102. Handles
// from here up cannot collide with the fixed nodes.
constexpr DevNode kFirstCamera = 0x100;
// Root, host controller and hub form a chain: each fixed node's parent is the one before it.
static_assert(kHostController == kRoot + 1 && kHub == kHostController + 1);

// The fixed nodes' texts; a null text is a property the node lacks.
struct FixedNode {
    const char* instanceId;
    const char* hardwareId;
    const char* friendlyName;
    const char* description;
    const char* manufacturer;
    const char* provider;
    const char* version;
    uint64_t driverDate;  // file time; 0: none
};

// 2026-01-02 12:00 UTC as a file time (100 ns units since 1601).
constexpr uint64_t kDriverDate = (1767355200ull + 11644473600ull) * 10000000ull;

// The order must follow the handles, root first, because fixedNode() indexes this table with node
// - kRoot.
constexpr FixedNode kFixed[] = {
    {"ACPI\\PNP0A08\\0", "ACPI\\PNP0A08", nullptr, "PCI Express Root Complex", "(Standard system devices)",
     "pharnox-sim", "1.0.0", 0},
    {"PCI\\VEN_1D6B&DEV_0003&SUBSYS_00000000&REV_00\\3&51A0&0&A0", "PCI\\VEN_1D6B&DEV_0003&SUBSYS_00000000&REV_00",
     "Simulated USB 3 host controller", "USB host controller", "Simulated", "pharnox-sim", "1.2.0", kDriverDate},
    {"USB\\ROOT_HUB30\\4&51A0&0&0", "USB\\ROOT_HUB30", nullptr, "USB Root Hub (USB 3.0)", nullptr, nullptr, nullptr,
     0},
};

// Null for a camera's handle or an unknown one, which is how callers tell fixed nodes from the
// rest.
const FixedNode* fixedNode(DevNode node)
{
    return node >= kRoot && node <= kHub ? &kFixed[node - kRoot] : nullptr;
}

bool sameNoCase(std::string_view a, std::string_view b)
{
    // Sizes are compared first because std::equal reads as many characters of b as a has. The
    // casts matter because std::tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Builds both ids of a camera: with the revision it is the hardware id, shared by equal cameras;
// without it, the instance number makes the id unique, as in USB\VID_1234&PID_0042\sim0.
std::string cameraText(const VirtualCamera& camera, uint32_t instance, bool withRevision)
{
    char buf[64];
    if (withRevision)
        std::snprintf(buf, sizeof buf, "USB\\VID_%04X&PID_%04X&REV_%04X", camera.profile().vendorId,
                      camera.productId(), camera.revision());
    else
        std::snprintf(buf, sizeof buf, "USB\\VID_%04X&PID_%04X\\sim%u", camera.profile().vendorId,
                      camera.productId(), instance);
    return buf;
}

// A camera still on the bus, or disabled: an unplugged one has no node.
bool listed(const VirtualCamera& camera)
{
    return camera.present() || !camera.nodeEnabled();
}

uint32_t answer(const char* text, std::string* out)
{
    // A missing text leaves *out untouched, so callers must look at the result before using it.
    if (text == nullptr)
        return plat::kCrNoSuchValue;
    *out = text;
    return plat::kCrSuccess;
}

}  // namespace

void SimDeviceTree::injectResult(NodeCall call, uint32_t result)
{
    std::lock_guard lock(mutex_);
    injected_[size_t(call)] = result;
}

std::vector<NodeChange> SimDeviceTree::changes() const
{
    std::lock_guard lock(mutex_);
    return changes_;
}

// The lock is released on return, so callers go on to the bus and its cameras without holding
// mutex_. A result of 0 means the call should do its normal work.
uint32_t SimDeviceTree::injected(NodeCall call) const
{
    std::lock_guard lock(mutex_);
    return injected_[size_t(call)];
}

uint32_t SimDeviceTree::presentIds(std::vector<std::string>* ids)
{
    if (const uint32_t cr = injected(NodeCall::PresentIds))
        return cr;
    // Ids are appended; whatever the caller's list already holds stays.
    for (const FixedNode& n : kFixed)
        ids->push_back(n.instanceId);
    const std::vector<VirtualCamera*> cameras = bus_.devices();
    // The index counts unlisted cameras too, so numbers do not shift: with camera 0 unplugged,
    // camera 1 is still sim1. locate() counts the same way, so ids from here resolve there.
    for (uint32_t i = 0; i < cameras.size(); ++i) {
        if (listed(*cameras[i]))
            ids->push_back(cameraText(*cameras[i], i, false));
    }
    return plat::kCrSuccess;
}

uint32_t SimDeviceTree::locate(std::string_view instanceId, DevNode* node)
{
    if (const uint32_t cr = injected(NodeCall::Locate))
        return cr;
    // fixedNode() cannot return null within these bounds, so its result is used directly.
    for (DevNode n = kRoot; n <= kHub; ++n) {
        if (sameNoCase(instanceId, fixedNode(n)->instanceId)) {
            *node = n;
            return plat::kCrSuccess;
        }
    }
    const std::vector<VirtualCamera*> cameras = bus_.devices();
    for (uint32_t i = 0; i < cameras.size(); ++i) {
        // The id is rebuilt and compared rather than parsed, so the wording in cameraText() is the
        // single definition of a camera's id.
        if (listed(*cameras[i]) && sameNoCase(instanceId, cameraText(*cameras[i], i, false))) {
            *node = kFirstCamera + i;
            return plat::kCrSuccess;
        }
    }
    return plat::kCrNoSuchDevNode;
}

uint32_t SimDeviceTree::property(DevNode node, DevProp key, std::string* text)
{
    if (const uint32_t cr = injected(NodeCall::Property))
        return cr;
    // Fixed nodes are answered from the table, where a null text becomes kCrNoSuchValue.
    if (const FixedNode* n = fixedNode(node)) {
        switch (key) {
        case DevProp::InstanceId: return answer(n->instanceId, text);
        case DevProp::HardwareIds: return answer(n->hardwareId, text);
        case DevProp::FriendlyName: return answer(n->friendlyName, text);
        case DevProp::DeviceDescription: return answer(n->description, text);
        case DevProp::Manufacturer: return answer(n->manufacturer, text);
        case DevProp::DriverProvider: return answer(n->provider, text);
        case DevProp::DriverVersion: return answer(n->version, text);
        }
        return plat::kCrNoSuchValue;
    }
    const std::vector<VirtualCamera*> cameras = bus_.devices();
    // The lower bound is tested first so the subtraction is only used for camera handles. Only the
    // range counts here, not listed(), so a handle located earlier still answers while its camera
    // stays in the bus's list.
    if (node < kFirstCamera || node - kFirstCamera >= cameras.size())
        return plat::kCrNoSuchDevNode;
    const uint32_t instance = node - kFirstCamera;
    const VirtualCamera& camera = *cameras[instance];
    switch (key) {
    case DevProp::InstanceId:
        *text = cameraText(camera, instance, false);
        return plat::kCrSuccess;
    case DevProp::HardwareIds:
        *text = cameraText(camera, instance, true);
        return plat::kCrSuccess;
    case DevProp::FriendlyName:
    case DevProp::DeviceDescription:
        return answer(camera.profile().modelText, text);
    case DevProp::Manufacturer:
        return answer("PharNox", text);
    case DevProp::DriverProvider:
        return answer("pharnox-sim", text);
    case DevProp::DriverVersion:
        return answer("1.2.0", text);
    }
    return plat::kCrNoSuchValue;
}

uint32_t SimDeviceTree::driverDate(DevNode node, uint64_t* fileTime)
{
    if (const uint32_t cr = injected(NodeCall::DriverDate))
        return cr;
    const FixedNode* n = fixedNode(node);
    // Only the host controller's entry has a date; cameras and unknown handles get the same
    // kCrNoSuchValue as the other fixed nodes.
    if (n == nullptr || n->driverDate == 0)
        return plat::kCrNoSuchValue;
    *fileTime = n->driverDate;
    return plat::kCrSuccess;
}

uint32_t SimDeviceTree::parent(DevNode node, DevNode* parent)
{
    if (const uint32_t cr = injected(NodeCall::Parent))
        return cr;
    // Works because fixed handles are consecutive: the hub, 3, leads to 2 and then to 1. The root
    // is left out and falls through to kCrNoSuchDevNode, which ends a walk up the tree.
    if (node > kRoot && node <= kHub) {
        *parent = node - 1;
        return plat::kCrSuccess;
    }
    if (node >= kFirstCamera && node - kFirstCamera < bus_.devices().size()) {
        *parent = kHub;
        return plat::kCrSuccess;
    }
    return plat::kCrNoSuchDevNode;
}

uint32_t SimDeviceTree::disable(DevNode node) { return change(node, false); }
uint32_t SimDeviceTree::enable(DevNode node) { return change(node, true); }

uint32_t SimDeviceTree::change(DevNode node, bool enable)
{
    // Unlike in the other calls, an injected result does not return at once: the camera is left as
    // it is, but the attempt still has to reach the log below.
    uint32_t cr = injected(enable ? NodeCall::Enable : NodeCall::Disable);
    const std::vector<VirtualCamera*> cameras = bus_.devices();
    const bool camera = node >= kFirstCamera && node - kFirstCamera < cameras.size();
    // The camera is switched before mutex_ is taken, so setNodeEnabled() never runs under this
    // class's lock.
    if (cr == plat::kCrSuccess) {
        // The fixed nodes carry the bus itself: they are never switched off.
        if (camera)
            cameras[node - kFirstCamera]->setNodeEnabled(enable);
        else
            cr = fixedNode(node) != nullptr ? plat::kCrAccessDenied : plat::kCrNoSuchDevNode;
    }
    // Failed attempts are logged with their result, so a test can see retries. Calls on fixed or
    // unknown nodes leave no entry, since there is no camera index to record.
    if (camera) {
        std::lock_guard lock(mutex_);
        changes_.push_back({enable, node - kFirstCamera, bus_.host().steadyMs(), cr});
    }
    return cr;
}

}  // namespace pharnox::sim
