// Shared by the camera device's tests: a device made and initialised
// against the scripted library as the host does it, with the test host's
// callbacks, and the stub cameras the tests use.
#pragma once

#include <memory>
#include <string>

#include "mmadapter/mm_pharnox.h"
#include "poll.h"
#include "host_access.h"
#include "sim/mmhost/mm_host.h"
#include "stub_fixture.h"

namespace mmadapter_test {

// A colour camera like the TAMRIK V3: one frame per software trigger,
// temperature and fan.
inline pharnox::stub::CameraScript colourCamera(const char* name = "STUBCOLOUR")
{
    pharnox::stub::CameraScript script;
    script.serial = "STUBC001";
    script.model.name = name;
    script.model.flags = PHARNOX_FLAG_TRIGGER_SOFTWARE | PHARNOX_FLAG_TRIGGER_SINGLE |
                         PHARNOX_FLAG_SENSOR_TEMPERATURE | PHARNOX_FLAG_FAN;
    script.model.maxspeed = 3;
    script.model.maxfanspeed = 2;
    return script;
}

class DeviceTest : public StubTest {
protected:
    void TearDown() override
    {
        device_.reset();
        StubTest::TearDown();
    }
    // A new device over `script`'s camera, selected and initialised.
    void open(const pharnox::stub::CameraScript& script = {}, size_t hostImages = 64)
    {
        device_.reset();
        reset(script);
        core_ = std::make_unique<pharnox::sim::TestCore>(hostImages);
        device_ = std::make_unique<MMPharNox>();
        device_->SetCallback(core_.get());
        device_->SetLabel("Cam");
        ASSERT_EQ(mmadapter_test::setProperty(*device_, "Camera ID", script.serial), 0);
        const int rc = device_->Initialize();
        ASSERT_EQ(rc, 0) << mmadapter_test::errorText(*device_, rc);
        pharnox::stub::clearCalls();
    }
    std::string get(const std::string& name, int* rc = nullptr)
    {
        return mmadapter_test::getProperty(*device_, name, rc);
    }
    int set(const std::string& name, const std::string& value)
    {
        return mmadapter_test::setProperty(*device_, name, value);
    }
    std::string error(int code) { return mmadapter_test::errorText(*device_, code); }
    bool logged(const std::string& part)
    {
        for (const pharnox::sim::LogLine& line : core_->logLines()) {
            if (line.text.find(part) != std::string::npos)
                return true;
        }
        return false;
    }

    std::unique_ptr<pharnox::sim::TestCore> core_;
    std::unique_ptr<MMPharNox> device_;
};

}  // namespace mmadapter_test
