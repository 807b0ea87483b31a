// A simulated USB camera attached to the simulated bus and opened the way an
// application opens it: by its enumerated id (with open options after it)
// through the open path, with no library start-up, so the open itself must
// bind the USB device layer. Closes the camera at the end of the test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "api/open.h"
#include "camera/base_impl.h"
#include "camera/icam.h"
#include "params/pl_base.h"
#include "sdk/open_device_table.h"
#include "sim/usb/sim_fixture.h"
#include "sim/usb/virtual_camera.h"
#include "tests/camera/sim_camera_id.h"

namespace pharnox::test {

class SimStreamTest : public sim::SimBusTest {
protected:
    SimStreamTest() { createOpenDeviceTable(); }
    ~SimStreamTest() override
    {
        closeCamera();
        destroyOpenDeviceTable();
    }

    // Attaches `model`, opens it by its enumerated id followed by `options`
    // (such as ";ae=0") and sets `resolution`, the way the resolution setter
    // will (the start makes the pipeline for it). Fatal failures end the
    // calling test: check HasFatalFailure() after it where that matters.
    void openCamera(const char* model, uint32_t resolution, sim::Pacing pacing = sim::Pacing::Timed,
                    const std::string& options = {})
    {
        camera_ = bus_.attach(model);
        ASSERT_NE(camera_, nullptr);
        camera_->setPacing(pacing);
        if (beforeOpen_)
            beforeOpen_(*camera_);
        openAttached(resolution, options);
    }

    // Opens the attached camera (again, once closed) as openCamera does.
    void openAttached(uint32_t resolution, const std::string& options = {})
    {
        const std::string id = enumeratedId(*camera_);
        ASSERT_FALSE(id.empty());
        handle_ = OpenImpl((id + options).c_str());
        ASSERT_NE(handle_, nullptr);
        object_ = BaseImpl::fromHandle(handle_);
        params_ = object_->params();
        ASSERT_NE(params_, nullptr);
        ASSERT_NE(params_->pipe8(), nullptr);  // made at open
        params_->resolution_ = resolution;
    }

    // The window the camera reads, set where the ROI setter will set it: the
    // transport's rectangles, which the start writes to the device.
    void setWindow(uint32_t width, uint32_t height)
    {
        const CamRect window{0, 0, int32_t(width), int32_t(height)};
        object_->cam()->requestedRoi() = window;
        object_->cam()->currentRoi() = window;
    }

    // Pull mode with an event callback.
    static StartArgs pullArgs(EventCallback onEvent, void* context)
    {
        StartArgs a;
        a.eventCallback = onEvent;
        a.eventContext = context;
        return a;
    }

    // Closes the camera now (tests whose own clean-up must follow it).
    void closeCamera()
    {
        if (handle_ != nullptr)
            handle_->close();
        handle_ = nullptr;
        object_ = nullptr;
        params_ = nullptr;
    }

    // Run on the attached camera before it is opened (device state the
    // open must find, such as the EEPROM's size).
    std::function<void(sim::VirtualCamera&)> beforeOpen_;
    sim::VirtualCamera* camera_ = nullptr;
    ICam* handle_ = nullptr;
    BaseImpl* object_ = nullptr;
    PlBase* params_ = nullptr;
};

}  // namespace pharnox::test
