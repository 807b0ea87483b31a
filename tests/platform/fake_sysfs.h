// A small sysfs tree in a temporary folder: a camera "1-2.3" behind the hub
// "1-2", the root hub "usb1", the xHCI controller "0000:00:14.0" and the PCI
// root "pci0000:00" (firmware node id PNP0A08), listed in "bus/usb/devices"
// as the kernel lists them (interfaces included). The folders are readable
// by everyone, so a test may look at the tree as another user.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace pharnox::test {

class FakeSysfs {
public:
    // The camera's id as the libusb back end names it.
    static constexpr char kCameraId[] = "\\\\?\\usb#vid_0547&pid_0f0b#lu-1-2.3";

    FakeSysfs()
    {
        char pattern[] = "/tmp/pharnox-sysfs-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            ADD_FAILURE() << "mkdtemp failed";
        root_ = pattern;
        std::filesystem::permissions(root_, std::filesystem::perms(0755));
        const auto pci = std::filesystem::path("devices") / "pci0000:00";
        const auto xhci = pci / "0000:00:14.0";
        const auto usb1 = xhci / "usb1";
        const auto hub = usb1 / "1-2";
        const auto cam = hub / "1-2.3";
        write(pci / "firmware_node" / "hid", "PNP0A08\n");
        write(xhci / "vendor", "0x8086\n");
        write(xhci / "device", "0xa36d\n");
        write(xhci / "subsystem_vendor", "0x1028\n");
        write(xhci / "subsystem_device", "0x0869\n");
        write(xhci / "revision", "0x10\n");
        write(std::filesystem::path("module") / "xhci_pci" / "version", "1.2\n");
        write(std::filesystem::path("bus") / "pci" / "drivers" / "xhci_hcd" / "bind", "");
        link(xhci / "driver", "bus/pci/drivers/xhci_hcd");
        link(std::filesystem::path("bus") / "pci" / "drivers" / "xhci_hcd" / "module", "module/xhci_pci");
        usbDevice(usb1, "1d6b", "0003", "0504");
        write(usb1 / "product", "xHCI Host Controller\n");
        write(usb1 / "manufacturer", "Linux 6.1 xhci-hcd\n");
        write(std::filesystem::path("bus") / "usb" / "drivers" / "usb" / "bind", "");
        link(usb1 / "driver", "bus/usb/drivers/usb");
        usbDevice(hub, "05e3", "0610", "9223");
        write(hub / "product", "USB2.1 Hub\n");
        write(hub / "manufacturer", "(Maker)\n");
        usbDevice(cam, "0547", "0f0b", "0001");
        write(cam / "product", "TAMRIK\n");
        write(hub / "1-2:1.0" / "bInterfaceClass", "09\n");
        for (const auto& node : {usb1, hub, cam, hub / "1-2:1.0"})
            link(std::filesystem::path("bus") / "usb" / "devices" / node.filename(), node.string());
    }
    ~FakeSysfs()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path camera() const { return root_ / "devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3"; }
    std::string read(const std::filesystem::path& relative) const
    {
        std::ifstream in(root_ / relative);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void write(const std::filesystem::path& relative, const std::string& text) const
    {
        const auto file = root_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    // A USB device folder with its ids and an "authorized" attribute of 1.
    void usbDevice(const std::filesystem::path& dir, const char* vid, const char* pid, const char* bcd) const
    {
        write(dir / "idVendor", std::string(vid) + "\n");
        write(dir / "idProduct", std::string(pid) + "\n");
        write(dir / "bcdDevice", std::string(bcd) + "\n");
        write(dir / "authorized", "1\n");
    }

private:
    // A relative symbolic link at `at` to the tree's `target`, as sysfs
    // links within itself.
    void link(const std::filesystem::path& at, const std::string& target) const
    {
        const auto place = root_ / at;
        std::filesystem::create_directories(place.parent_path());
        std::filesystem::create_symlink(
            std::filesystem::relative(root_ / target, place.parent_path()), place);
    }

    std::filesystem::path root_;
};

}  // namespace pharnox::test
