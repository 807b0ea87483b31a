// The camera's ST4 guide port: a pulse is the OUT request 0x82 + direction
// with the time split into 30 ms units (value) and the rest (index); the
// state is one byte of the IN request 0x81.
#include "usb/st4_pulse.h"

#include "usb/cusb.h"

namespace pharnox {

HRESULT CUsb::bST4PlusGuide(uint32_t direction, uint32_t duration)
{
    if (!st4PulseFits(direction, duration, kSt4CameraMaxMs))
        return E_INVALIDARG;
    // A pulse of no length moves nothing, and direction 1 with value and
    // index 0 is byte for byte the request that restarts the camera into its
    // boot loader: such a pulse is not sent.
    if (duration == 0 && direction != kSt4MaxDirection)
        return S_OK;
    const UsbRequest req{0, uint8_t(kSt4CommandBase + direction), uint16_t(duration / 30), uint16_t(duration % 30)};
    return VenReq(req, nullptr, 0, nullptr, true);
}

HRESULT CUsb::bST4PlusGuideState()
{
    uint8_t running = 0;
    uint32_t got = 0;
    // A failed or empty read counts as "no pulse".
    if (FAILED(VenReq({1, kReqSt4State, 0, 0}, &running, 1, &got, true)) || got == 0)
        return 0;
    return running != 0 ? 1 : 0;
}

}  // namespace pharnox
