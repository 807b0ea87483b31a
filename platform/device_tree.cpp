// The device tree's front: the one binding of the process, and the routing
// of each call to the back end that owns the node or the instance id.
#include "platform/device_tree.h"

#include <cerrno>
#include <mutex>

#include "platform/usb_backend.h"

namespace pharnox::plat {

namespace {

// Nodes of the simulated bus carry this bit; sysfs nodes never reach it.
constexpr DevNode kSimNode = 0x80000000u;

struct Binding {
    std::mutex mutex;
    // Guarded by mutex. The back end is rebuilt when a test moves the root;
    // callers keep the one they were handed alive for their call.
    std::filesystem::path testRoot;
    std::filesystem::path builtRoot;
    std::shared_ptr<DeviceTreeBackend> sysfs;
};

Binding* gBinding = nullptr;
std::once_flag gBindOnce;

Binding& binding()
{
    std::call_once(gBindOnce, [] { gBinding = new Binding; });  // lives until the process ends
    return *gBinding;
}

std::shared_ptr<DeviceTreeBackend> sysfsTree()
{
    Binding& b = binding();
    std::lock_guard lock(b.mutex);
    std::filesystem::path root = b.testRoot;
    if (root.empty()) {
        if (!usbRealDevicesEnabled())
            return nullptr;
        root = "/sys";
    }
    if (b.sysfs == nullptr || b.builtRoot != root) {
        b.sysfs = makeSysfsDeviceTree(root);
        b.builtRoot = root;
    }
    return b.sysfs;
}

DeviceTreeBackend* simTree()
{
    UsbBackend* bus = usbSimBackend();
    return bus != nullptr ? bus->deviceTree() : nullptr;
}

// Calls fn with the back end that owns node and the back end's own number.
template <typename Fn>
uint32_t routed(DevNode node, Fn&& fn)
{
    if (node == 0 || node == kSimNode)
        return kCrInvalidDevNode;
    if ((node & kSimNode) != 0) {
        DeviceTreeBackend* sim = simTree();
        return sim != nullptr ? fn(*sim, node & ~kSimNode, kSimNode) : kCrNoSuchDevNode;
    }
    const std::shared_ptr<DeviceTreeBackend> sysfs = sysfsTree();
    return sysfs != nullptr ? fn(*sysfs, node, DevNode{0}) : kCrNoSuchDevNode;
}

}  // namespace

DeviceTree* bindDeviceTree()
{
    // Never destroyed: the library's threads may still read it while the
    // process exits.
    static DeviceTree* tree = new DeviceTree;
    binding();
    return tree;
}

uint32_t DeviceTree::presentIds(std::vector<std::string>* ids)
{
    if (ids == nullptr)
        return kCrInvalidPointer;
    if (DeviceTreeBackend* sim = simTree()) {
        if (const uint32_t cr = sim->presentIds(ids); cr != kCrSuccess)
            return cr;
    }
    if (const std::shared_ptr<DeviceTreeBackend> sysfs = sysfsTree())
        return sysfs->presentIds(ids);
    return kCrSuccess;
}

uint32_t DeviceTree::locate(std::string_view instanceId, DevNode* node)
{
    if (node == nullptr)
        return kCrInvalidPointer;
    *node = 0;
    DevNode own = 0;
    if (DeviceTreeBackend* sim = simTree()) {
        const uint32_t cr = sim->locate(instanceId, &own);
        if (cr == kCrSuccess)
            *node = own | kSimNode;
        if (cr != kCrNoSuchDevNode)
            return cr;
    }
    if (const std::shared_ptr<DeviceTreeBackend> sysfs = sysfsTree()) {
        const uint32_t cr = sysfs->locate(instanceId, &own);
        if (cr == kCrSuccess)
            *node = own;
        return cr;
    }
    return kCrNoSuchDevNode;
}

uint32_t DeviceTree::property(DevNode node, DevProp key, std::string* text)
{
    if (text == nullptr)
        return kCrInvalidPointer;
    return routed(node, [&](DeviceTreeBackend& b, DevNode own, DevNode) { return b.property(own, key, text); });
}

uint32_t DeviceTree::driverDate(DevNode node, uint64_t* fileTime)
{
    if (fileTime == nullptr)
        return kCrInvalidPointer;
    return routed(node, [&](DeviceTreeBackend& b, DevNode own, DevNode) { return b.driverDate(own, fileTime); });
}

uint32_t DeviceTree::parent(DevNode node, DevNode* parent)
{
    if (parent == nullptr)
        return kCrInvalidPointer;
    *parent = 0;
    return routed(node, [&](DeviceTreeBackend& b, DevNode own, DevNode tag) {
        DevNode up = 0;
        const uint32_t cr = b.parent(own, &up);
        if (cr == kCrSuccess)
            *parent = up | tag;
        return cr;
    });
}

uint32_t DeviceTree::disable(DevNode node)
{
    return routed(node, [](DeviceTreeBackend& b, DevNode own, DevNode) { return b.disable(own); });
}

uint32_t DeviceTree::enable(DevNode node)
{
    return routed(node, [](DeviceTreeBackend& b, DevNode own, DevNode) { return b.enable(own); });
}

uint32_t crFromErrno(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return kCrAccessDenied;
    case ENOENT:
        return kCrNoSuchDevNode;
    case EBUSY:
        return kCrDeviceBusy;
    default:
        return kCrFailure;
    }
}

void setSysfsRootForTest(const std::filesystem::path& root)
{
    Binding& b = binding();
    std::lock_guard lock(b.mutex);
    b.testRoot = root;
}

}  // namespace pharnox::plat
