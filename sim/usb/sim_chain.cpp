/*
 * Plays the device side of a programming session by keeping a little state between control
 * requests. The host must first switch programming mode on; each instruction shifted in then
 * prepares a reply that a later read-back fetches. The enter instruction unlocks the counting of
 * data frames, and leaving the mode locks it again. Injected faults change the enter reply or the
 * status byte, while the requests themselves still succeed.
 */
#include "sim/usb/sim_chain.h"

#include <algorithm>
#include <cstring>

#include "usb/wire/update.h"

namespace pharnox::sim {

namespace {

namespace update = usb::wire::update;
constexpr uint8_t kShift = update::kReqUpload;
constexpr uint8_t kRead = update::kReqReadBack;
constexpr uint8_t kStatus = update::kReqStatus;
constexpr uint8_t kProgramming = update::kReqMode;

constexpr uint8_t kIdentity = 0x0F;
constexpr uint8_t kStatusRow = 0xF2;
constexpr uint8_t kEnter = 0x0B;
constexpr uint8_t kFrame = 0xEE;
constexpr uint8_t kTimeoutStatus = 0x99;

}  // namespace

bool SimChain::serves(uint8_t request)
{
    return request == kShift || request == kRead || request == kStatus || request == kProgramming;
}

void SimChain::answer(uint8_t status, const uint8_t* data, size_t length)
{
    // Clearing first keeps bytes of a longer earlier answer from showing behind a shorter one.
    reply_.fill(0);
    reply_[0] = status;
    if (length != 0)
        std::memcpy(reply_.data() + 1, data, std::min(length, reply_.size() - 1));
}

uint32_t SimChain::handle(const plat::UsbSetupPacket& setup, uint8_t* data, uint32_t* transferred)
{
    const bool in = setup.isIn();
    const uint16_t len = setup.length;
    switch (setup.request) {
    case kProgramming:
        if (in)
            return plat::kErrorGenFailure;
        programming_ = setup.index == 1;
        // Leaving the mode also ends the entered state, but the instruction log, frame count and
        // last reply remain.
        if (!programming_)
            entered_ = false;
        return plat::kErrorSuccess;
    case kStatus:
        if (!in || len == 0)
            return plat::kErrorGenFailure;
        data[0] = entered_ && timeoutAfterEnter_ ? kTimeoutStatus : 0;
        *transferred = 1;
        return plat::kErrorSuccess;
    case kRead:
        if (!in)
            return plat::kErrorGenFailure;
        // A host may ask for more than the 17 reply bytes; the rest reads as zero.
        std::fill(data, data + len, 0);
        std::memcpy(data, reply_.data(), std::min<size_t>(len, reply_.size()));
        *transferred = len;
        return plat::kErrorSuccess;
    case kShift: {
        if (in || len == 0 || !programming_)
            return plat::kErrorGenFailure;
        const uint8_t instruction = data[0];
        instructions_.push_back(instruction);
        // An instruction without its own branch below is still answered with status 0 and no data.
        answer(0, nullptr, 0);
        if (instruction == kIdentity) {
            // The identity goes out lowest byte first: 0x0F8101CF is sent as CF 01 81 0F.
            const uint8_t id[4] = {uint8_t(identity_), uint8_t(identity_ >> 8), uint8_t(identity_ >> 16),
                                   uint8_t(identity_ >> 24)};
            answer(0, id, sizeof id);
        } else if (instruction == kStatusRow) {
            const uint8_t row[16] = {};
            answer(0, row, sizeof row);
        } else if (instruction == kEnter) {
            entered_ = !refuseEnter_;
            // A refusal shows only in the reply's status byte, so the host has to read it back to
            // notice.
            answer(refuseEnter_ ? 1 : 0, nullptr, 0);
        } else if (instruction == kFrame && entered_) {
            ++frames_;
        }
        return plat::kErrorSuccess;
    }
    default:
        return plat::kErrorGenFailure;
    }
}

}  // namespace pharnox::sim
