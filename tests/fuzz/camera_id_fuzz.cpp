// Camera ids as applications pass them to open: split, normalised, read as
// USB device paths, and taken through the open path with no device present
// (the real USB bus is switched off, so nothing outside the process is
// touched; a registry back end an id names lives in a scratch directory, and
// files an id names are only read: no camera opens, so nothing is saved).
#include "fuzz_env.h"
#include "platform/usb_backend.h"
#include "api/camera_id.h"
#include "api/open.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace pharnox;
    static const bool ready = [] {
        fuzz::scratchDir();
        plat::setUsbRealDevicesEnabledForTest(false);
        return true;
    }();
    (void)ready;
    const std::string id = fuzz::text(data, size);
    std::string camId, param;
    SplitCamId(id.c_str(), camId, param);
    (void)NormalizeCamId(id.c_str());
    uint16_t vid = 0, pid = 0;
    (void)ParsePidVid(camId.c_str(), &vid, &pid);
    (void)IsGigeCamId(camId);
    if (OpenImpl(id.c_str()) != nullptr)
        fuzz::fail("a camera opened with no device present");
    return 0;
}
