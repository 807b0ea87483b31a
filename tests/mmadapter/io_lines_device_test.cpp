// The camera device over the simulated PEL cameras, every model with
// trigger lines: each one initialises and switches trigger modes, whether or
// not it has the exposure-active output that the device sets on line 1.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mmadapter/camera_list.h"
#include "mmadapter/mm_pharnox.h"
#include "host_access.h"
#include "sim/mmhost/mm_host.h"

namespace io_lines_device_test {

using mmadapter_test::errorText;
using mmadapter_test::getProperty;
using mmadapter_test::setProperty;

// The library's I/O control that reads the exposure-active mode back.
constexpr uint32_t kExposureActiveModeRead = 47;

struct Initialised {
    std::unique_ptr<pharnox::sim::TestCore> core;
    std::unique_ptr<MMPharNox> device;
};

// A device over `camera`, selected and initialised as the host does it.
void initialise(const CameraListEntry& camera, Initialised& out)
{
    out.core = std::make_unique<pharnox::sim::TestCore>(16);
    out.device = std::make_unique<MMPharNox>();
    out.device->SetCallback(out.core.get());
    out.device->SetLabel("Cam");
    ASSERT_EQ(setProperty(*out.device, "Camera ID", camera.cameraId), 0);
    const int rc = out.device->Initialize();
    ASSERT_EQ(rc, 0) << errorText(*out.device, rc);
}

TEST(IoLinesDevice, EveryModelInitialisesAndSetsTheExposureOutputWhereItHasOne)
{
    const std::vector<CameraListEntry> cameras = listCameras();
    ASSERT_EQ(cameras.size(), 4u);
    int withOutput = 0;
    for (const CameraListEntry& camera : cameras) {
        SCOPED_TRACE(deviceId(camera.device));
        ASSERT_NE(camera.device.model->flags & PHARNOX_FLAG_TRIGGER_EXTERNAL, 0u);
        Initialised d;
        ASSERT_NO_FATAL_FAILURE(initialise(camera, d));

        // Set where the camera has the output; where it has none the
        // library refuses it as not implemented.
        int32_t mode = -1;
        const HRESULT hr =
            Pharnox_IoControl(d.device->camera()->handle(), 0, kExposureActiveModeRead, 0, &mode);
        if (hr == E_NOTIMPL) {
            EXPECT_EQ(mode, -1);
        } else {
            ASSERT_GE(hr, 0);
            EXPECT_EQ(mode, 1);
            ++withOutput;
        }

        // A new trigger mode configures the lines again and is kept.
        for (const char* trigger : {"External", "Mixed", "Internal"}) {
            ASSERT_EQ(setProperty(*d.device, "Trigger Mode", trigger), 0) << trigger << ": "
                                                                            << errorText(*d.device, 10003);
            EXPECT_EQ(getProperty(*d.device, "Trigger Mode"), trigger);
        }
        ASSERT_EQ(d.device->Shutdown(), 0);
    }
    // Only the PELVANM camera has the output.
    EXPECT_EQ(withOutput, 1);
}

}  // namespace io_lines_device_test
