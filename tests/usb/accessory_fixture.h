// An accessory object built by its factory on a device of the simulated bus,
// with virtual time so the open's polls and the devices' motion pass at
// once, and the accessory commands picked out of the device's log.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "camera/base_impl.h"
#include "params/acc_cfg_image.h"
#include "params/eeprom_port.h"
#include "params/implcfg.h"
#include "platform/clock.h"
#include "sdk/model_registry.h"
#include "sdk/open_device_table.h"
#include "sim/usb/sim_fixture.h"
#include "usb/models/model_factories.h"
#include "usb/usb_device_opener.h"

namespace pharnox::testing {

// The simulated device's EEPROM, written and read directly.
class DeviceEeprom final : public EepromPort {
public:
    explicit DeviceEeprom(sim::VirtualCamera& device) : device_(device) {}
    int32_t readEeprom(int32_t address, uint8_t* buffer, uint32_t length) override
    {
        const std::vector<uint8_t> all = device_.eeprom();
        for (uint32_t i = 0; i < length; ++i)
            buffer[i] = all.at(size_t(address) + i);
        return int32_t(length);
    }
    int32_t writeEeprom(int32_t address, const uint8_t* data, uint32_t length) override
    {
        device_.setEeprom(uint32_t(address), std::vector<uint8_t>(data, data + length));
        return int32_t(length);
    }
    int32_t eepromSize() override { return int32_t(device_.eeprom().size()); }
    uint32_t readDefect(std::vector<uint8_t>&) override { return 0; }

private:
    sim::VirtualCamera& device_;
};

class AccessoryTest : public sim::SimBusTest {
protected:
    AccessoryTest()
    {
        createOpenDeviceTable();
        installDeviceOpener(openUsbDeviceForTable);
        bindUsbModelFactories();
    }
    ~AccessoryTest() override
    {
        for (ICam* h : handles_)
            h->close();
        installDeviceOpener({});
        destroyOpenDeviceTable();
    }

    sim::VirtualCamera* attach(const char* simModel)
    {
        device_ = bus_.attach(simModel);
        EXPECT_NE(device_, nullptr);
        return device_;
    }

    // Builds the object through the registry's factory for the device's
    // product id; null when the factory gave none.
    BaseImpl* open()
    {
        const ModelEntry* entry = modelRegistry().findByProductId(device_->productId());
        EXPECT_NE(entry, nullptr);
        if (entry == nullptr || entry->factory == nullptr)
            return nullptr;
        ICam* h = entry->factory(device_->path().c_str(), new Implcfg(ImplcfgOptions{}, nullptr), &entry->v2);
        if (h == nullptr)
            return nullptr;
        handles_.push_back(h);
        return BaseImpl::fromHandle(h);
    }

    void close(BaseImpl* object)
    {
        std::erase(handles_, object->handle());
        object->handle()->close();
    }

    // The accessory commands (request 0x0D) since the log was last cleared,
    // as (code, argument).
    std::vector<std::pair<uint16_t, uint16_t>> commands() const
    {
        std::vector<std::pair<uint16_t, uint16_t>> out;
        for (const auto& r : device_->requests()) {
            if (r.setup.request == 0x0D)
                out.emplace_back(r.plainIndex, r.plainValue);
        }
        return out;
    }
    size_t requestCount() const { return device_->requests().size(); }

    // Stores a settings image in the device's EEPROM as the accessory would,
    // and reads back what the device holds.
    void storeSettings(uint8_t version, const void* block, uint32_t length)
    {
        DeviceEeprom port(*device_);
        SaveEEPROMCfg(port, version, block, length, kAccCfgImageMax);
    }
    AccCfg storedSettings() const
    {
        DeviceEeprom port(*device_);
        return LoadEEPROMCfg(port);
    }

    plat::FakeClock clock_;
    sim::VirtualCamera* device_ = nullptr;
    std::vector<ICam*> handles_;
};

}  // namespace pharnox::testing
