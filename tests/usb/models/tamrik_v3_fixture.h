// A TAMRIK V3 camera object built by its factory on a camera of the
// simulated bus.
#pragma once

#include "tests/usb/models/usb_model_fixture.h"
#include "usb/impl_usb.h"
#include "usb/models/tamrik_v3.h"

namespace pharnox::testing {

class TamrikV3Test : public UsbModelTest {
protected:
    // Attaches a camera ("TAMRIKCV3", "TAMRIKMV3@usb2", ...) and builds its
    // camera object through the model's factory.
    void open(const char* simModel)
    {
        openCamera(simModel);
        if (object_ != nullptr)
            device_ = model<CTamrikV3>();
    }

    CTamrikV3* device_ = nullptr;
};

}  // namespace pharnox::testing
