// Which accessory peer a virtual device gets.
#include "sim/usb/accessory_peer.h"

#include "sim/usb/sim_filter_wheel.h"
#include "sim/usb/sim_focuser.h"

namespace pharnox::sim {

void AccessoryPeer::failStatus(int count, std::optional<uint16_t> reg)
{
    std::lock_guard lock(faultMutex_);
    badStatus_ = count;
    badStatusRegister_ = reg;
}

void AccessoryPeer::applyStatusFault(uint16_t reg, usb::wire::AccessoryReply* reply)
{
    std::lock_guard lock(faultMutex_);
    if (badStatus_ == 0 || (badStatusRegister_ && *badStatusRegister_ != reg))
        return;
    (*reply)[2] = 0;
    if (badStatus_ > 0)
        --badStatus_;
}

std::unique_ptr<AccessoryPeer> makeAccessoryPeer(std::string_view modelText)
{
    if (modelText == "FILTERWHEEL")
        return std::make_unique<SimFilterWheel>();
    if (modelText == "ZORBEL")
        return std::make_unique<SimFocuser>();
    // Chip id and version come from the board; the peer adds the status fault.
    if (modelText == "LEDLIGHTSOURCE")
        return std::make_unique<AccessoryPeer>();
    return nullptr;
}

}  // namespace pharnox::sim
