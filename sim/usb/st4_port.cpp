// The simulated ST4 relay port and a camera's requests to it.
#include "sim/usb/st4_port.h"

#include "platform/win_error.h"

namespace pharnox::sim {

bool St4Port::command(uint8_t code, uint32_t durationMs, int64_t nowMs)
{
    if (code < kSt4FirstCommand || code > kSt4StopCommand)
        return false;
    if (code == kSt4StopCommand) {
        relay_ = -1;
        endsMs_ = 0;
        return true;
    }
    // Code 0x84 gives relay 2. A new pulse replaces a running one, relay and end time both, and a
    // duration of 0 is over at once.
    relay_ = code - kSt4FirstCommand;
    endsMs_ = nowMs + int64_t(durationMs);
    return true;
}

uint32_t St4Port::request(const plat::UsbSetupPacket& setup, uint8_t* data, uint32_t* transferred, int64_t nowMs)
{
    if (setup.request == kSt4StateRequest) {
        if (!setup.isIn() || setup.length == 0)
            return plat::kErrorGenFailure;
        data[0] = running(nowMs) ? 1 : 0;
        *transferred = 1;
        return plat::kErrorSuccess;
    }
    // Commands carry everything in the setup packet, so a data stage is refused.
    if (setup.isIn() || setup.length != 0)
        return plat::kErrorGenFailure;
    // Value 33 and index 10 make 1000 ms. The largest fields give about two million, well within
    // 32 bits.
    const uint32_t ms = uint32_t(setup.value) * 30 + setup.index;
    return command(setup.request, ms, nowMs) ? plat::kErrorSuccess : plat::kErrorGenFailure;
}

}  // namespace pharnox::sim
