// The camera's EEPROM as the settings store sees it: the camera object's own
// access, which maps the store's addresses past the reserved low area.
#pragma once

#include <cstdint>
#include <vector>

#include "camera/base_impl.h"
#include "camera/cam.h"
#include "params/eeprom_port.h"

namespace pharnox {

class CameraEeprom final : public EepromPort {
public:
    explicit CameraEeprom(BaseImpl& camera) : camera_(camera) {}
    int32_t readEeprom(int32_t address, uint8_t* buffer, uint32_t length) override
    {
        return camera_.read_EEPROM(address, buffer, length);
    }
    int32_t writeEeprom(int32_t address, const uint8_t* data, uint32_t length) override
    {
        return camera_.write_EEPROM(address, data, length);
    }
    int32_t eepromSize() override { return camera_.get_EEPROMSize(); }
    uint32_t readDefect(std::vector<uint8_t>& block) override
    {
        return camera_.cam() != nullptr ? camera_.cam()->bReadDefect(&block) : 0;
    }

private:
    BaseImpl& camera_;
};

}  // namespace pharnox
