// The sysfs device tree on a fake tree: which entries are nodes, how ids
// and names are worded, the walk up to the top, the authorized writes and
// their failures, and that a caller's id never becomes a path.
#include "platform/device_tree.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/usb_backend.h"
#include "tests/platform/fake_sysfs.h"

namespace pharnox::plat {
namespace {

using test::FakeSysfs;

class SysfsTreeTest : public ::testing::Test {
protected:
    DevNode locate(const std::string& id)
    {
        DevNode node = 0;
        EXPECT_EQ(tree_->locate(id, &node), kCrSuccess) << id;
        return node;
    }
    std::string property(DevNode node, DevProp key)
    {
        std::string text;
        const uint32_t cr = tree_->property(node, key, &text);
        if (cr != kCrSuccess) {
            text = "<";
            text += std::to_string(cr);
            text += '>';
        }
        return text;
    }

    FakeSysfs sysfs_;
    std::unique_ptr<DeviceTreeBackend> tree_ = makeSysfsDeviceTree(sysfs_.root());
};

TEST_F(SysfsTreeTest, ListsUsbDevicesButNotTheirInterfaces)
{
    std::vector<std::string> ids;
    ASSERT_EQ(tree_->presentIds(&ids), kCrSuccess);
    EXPECT_EQ(ids, (std::vector<std::string>{"USB\\VID_0547&PID_0F0B\\1-2.3", "USB\\VID_05E3&PID_0610\\1-2",
                                             "USB\\VID_1D6B&PID_0003\\usb1"}));
}

// Numbers are read with bounded parses: a word that is not a 16-bit number
// makes the entry no node at all.
TEST_F(SysfsTreeTest, EntriesWithMalformedIdsAreNotNodes)
{
    for (const char* bad : {"zz12\n", "123456\n", "\n", "0x\n", "-547\n"}) {
        sysfs_.write("devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3/idVendor", bad);
        std::vector<std::string> ids;
        tree_->presentIds(&ids);
        EXPECT_EQ(ids.size(), 2u) << bad;
    }
}

TEST_F(SysfsTreeTest, LocateTakesOnlyListedIds)
{
    DevNode node = 0;
    EXPECT_EQ(tree_->locate("usb\\vid_0547&pid_0f0b\\1-2.3", &node), kCrSuccess);  // any case
    EXPECT_NE(node, 0u);
    // Names that a path join would resolve are not listed names.
    for (const char* id : {"USB\\VID_0547&PID_0F0B\\1-2.3/..", "USB\\VID_0547&PID_0F0B\\..",
                           "USB\\VID_0547&PID_0F0B\\../../../devices/pci0000:00", "USB\\VID_05E3&PID_0610\\1-2/1-2.3",
                           "USB\\VID_0547&PID_0F0B\\1-2:1.0", "USB\\VID_0547&PID_0F0C\\1-2.3", ""}) {
        node = 7;
        EXPECT_EQ(tree_->locate(id, &node), kCrNoSuchDevNode) << id;
    }
}

TEST_F(SysfsTreeTest, NodesAreWordedAsTheConfigurationManagerWordsThem)
{
    const DevNode cam = locate("USB\\VID_0547&PID_0F0B\\1-2.3");
    EXPECT_EQ(property(cam, DevProp::InstanceId), "USB\\VID_0547&PID_0F0B\\1-2.3");
    EXPECT_EQ(property(cam, DevProp::HardwareIds), "USB\\VID_0547&PID_0F0B&REV_0001");
    EXPECT_EQ(property(cam, DevProp::FriendlyName), "TAMRIK");
    EXPECT_EQ(property(cam, DevProp::Manufacturer), "<37>");
    uint64_t date = 0;
    EXPECT_EQ(tree_->driverDate(cam, &date), kCrNoSuchValue);

    DevNode hub = 0, usb1 = 0, xhci = 0, pci = 0, top = 0;
    ASSERT_EQ(tree_->parent(cam, &hub), kCrSuccess);
    ASSERT_EQ(tree_->parent(hub, &usb1), kCrSuccess);
    ASSERT_EQ(tree_->parent(usb1, &xhci), kCrSuccess);
    ASSERT_EQ(tree_->parent(xhci, &pci), kCrSuccess);
    EXPECT_EQ(tree_->parent(pci, &top), kCrNoSuchDevNode);  // "devices" is no node

    EXPECT_EQ(property(hub, DevProp::Manufacturer), "(Maker)");
    EXPECT_EQ(property(hub, DevProp::DriverProvider), "<37>");
    EXPECT_EQ(property(usb1, DevProp::DriverProvider), "usb");
    EXPECT_EQ(property(usb1, DevProp::DriverVersion), "<37>");
    EXPECT_EQ(property(xhci, DevProp::HardwareIds), "PCI\\VEN_8086&DEV_A36D&SUBSYS_08691028&REV_10");
    EXPECT_EQ(property(xhci, DevProp::InstanceId), "PCI\\VEN_8086&DEV_A36D&SUBSYS_08691028&REV_10\\0000:00:14.0");
    EXPECT_EQ(property(xhci, DevProp::FriendlyName), "<37>");
    EXPECT_EQ(property(xhci, DevProp::DeviceDescription), "0000:00:14.0");
    EXPECT_EQ(property(xhci, DevProp::DriverProvider), "xhci_hcd");
    EXPECT_EQ(property(xhci, DevProp::DriverVersion), "1.2");
    EXPECT_EQ(property(pci, DevProp::HardwareIds), "ACPI\\PNP0A08");

    // A node that is neither USB nor PCI and has no firmware node has no id.
    sysfs_.write("devices/pci0000:00/firmware_node/hid", "");
    EXPECT_EQ(property(pci, DevProp::HardwareIds), "<37>");
    EXPECT_EQ(property(0, DevProp::HardwareIds), "<5>");
}

TEST_F(SysfsTreeTest, DisableAndEnableWriteTheAuthorizedAttribute)
{
    const DevNode cam = locate("USB\\VID_0547&PID_0F0B\\1-2.3");
    EXPECT_EQ(tree_->disable(cam), kCrSuccess);
    EXPECT_EQ(sysfs_.read("devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3/authorized"), "0");
    EXPECT_EQ(tree_->enable(cam), kCrSuccess);
    EXPECT_EQ(sysfs_.read("devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3/authorized"), "1");

    // A node without the attribute (the PCI controller) cannot be switched.
    DevNode hub = 0, usb1 = 0, xhci = 0;
    tree_->parent(cam, &hub);
    tree_->parent(hub, &usb1);
    tree_->parent(usb1, &xhci);
    EXPECT_EQ(tree_->disable(xhci), kCrNoSuchDevNode);
}

TEST(DeviceTreeErrno, MapsOntoConfigurationManagerResults)
{
    const struct {
        int error;
        uint32_t cr;
    } cases[] = {{EACCES, kCrAccessDenied}, {EPERM, kCrAccessDenied}, {ENOENT, kCrNoSuchDevNode},
                 {EBUSY, kCrDeviceBusy},    {EIO, kCrFailure},         {EINVAL, kCrFailure}};
    for (const auto& c : cases)
        EXPECT_EQ(crFromErrno(c.error), c.cr) << c.error;
}

// The process-wide tree never reaches the machine's own sysfs while a test
// hides real devices, and reads a test's tree when one is set.
TEST(DeviceTreeFront, ReadsOnlyTheTreeATestSets)
{
    setUsbRealDevicesEnabledForTest(false);
    DeviceTree* tree = bindDeviceTree();
    ASSERT_NE(tree, nullptr);
    std::vector<std::string> ids;
    EXPECT_EQ(tree->presentIds(&ids), kCrSuccess);
    EXPECT_TRUE(ids.empty());

    FakeSysfs sysfs;
    setSysfsRootForTest(sysfs.root());
    EXPECT_EQ(tree->presentIds(&ids), kCrSuccess);
    EXPECT_EQ(ids.size(), 3u);
    DevNode node = 0, parent = 0;
    ASSERT_EQ(tree->locate("USB\\VID_0547&PID_0F0B\\1-2.3", &node), kCrSuccess);
    EXPECT_EQ(node & 0x80000000u, 0u);
    EXPECT_EQ(tree->parent(node, &parent), kCrSuccess);
    EXPECT_EQ(tree->parent(0, &parent), kCrInvalidDevNode);
    setSysfsRootForTest({});
    setUsbRealDevicesEnabledForTest(true);
}

}  // namespace
}  // namespace pharnox::plat
