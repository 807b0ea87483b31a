// The HID layer's routing: a test's back end, or the HID devices of the
// simulated bus in use, take the place of the machine's; hiding real
// devices hides real HID devices too, so no test reaches hidapi.
#include "platform/hid_device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/usb_backend.h"

namespace pharnox::plat {
namespace {

// Lists one device and records the paths asked to open.
class ListingBackend final : public HidBackend {
public:
    explicit ListingBackend(std::string path) : path_(std::move(path)) {}
    void enumerate(std::vector<HidDeviceInfo>* out) override { out->push_back({path_, 0x10C4, 0x82CD}); }
    uint32_t open(std::string_view path, std::unique_ptr<HidDevice>*) override
    {
        opened.emplace_back(path);
        return 5;
    }
    std::vector<std::string> opened;

private:
    std::string path_;
};

// A simulated bus with no USB devices; HID devices only if given some.
class HidOnlyBus final : public UsbBackend {
public:
    explicit HidOnlyBus(HidBackend* hid) : hid_(hid) {}
    void enumerate(std::vector<std::string>*) override {}
    bool owns(std::string_view) const override { return false; }
    uint32_t open(std::string_view, std::unique_ptr<UsbDevice>*) override { return 2; }
    HidBackend* hidDevices() override { return hid_; }

private:
    HidBackend* hid_;
};

std::vector<std::string> listedPaths()
{
    std::vector<std::string> paths;
    for (const HidDeviceInfo& d : enumerateHidDevices())
        paths.push_back(d.path);
    return paths;
}

TEST(HidDeviceTest, TestBackendThenTheBusesDevicesReplaceTheMachines)
{
    ListingBackend test("test-0"), onBus("bus-0");
    HidOnlyBus bus(&onBus), busWithoutHid(nullptr);
    std::unique_ptr<HidDevice> device;

    setUsbSimBackendForTest(&bus);
    setHidBackendForTest(&test);
    EXPECT_EQ(listedPaths(), std::vector<std::string>{"test-0"});
    EXPECT_EQ(openHidDevice("test-0", &device), 5u);
    EXPECT_EQ(test.opened, std::vector<std::string>{"test-0"});

    setHidBackendForTest(nullptr);
    EXPECT_EQ(listedPaths(), std::vector<std::string>{"bus-0"});
    EXPECT_EQ(openHidDevice("bus-0", &device), 5u);
    EXPECT_EQ(onBus.opened, std::vector<std::string>{"bus-0"});

    // A simulated bus without HID devices still keeps the real ones out.
    setUsbSimBackendForTest(&busWithoutHid);
    EXPECT_TRUE(listedPaths().empty());
    EXPECT_EQ(openHidDevice("/dev/hidraw0", &device), 2u);
    EXPECT_EQ(device, nullptr);
    setUsbSimBackendForTest(nullptr);

    setUsbRealDevicesEnabledForTest(false);
    EXPECT_TRUE(listedPaths().empty());
    EXPECT_EQ(openHidDevice("/dev/hidraw0", &device), 2u);
    setUsbRealDevicesEnabledForTest(true);
}

}  // namespace
}  // namespace pharnox::plat
