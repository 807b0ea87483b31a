/*
 * Answers a host's update requests against byte vectors in memory, one for each mode, and picks
 * the vector by the mode last set. Uploads and erases change the bytes at once and only push a
 * busy deadline forward, which shows in the status answer and delays nothing else. Read-backs go
 * through the same const lookup the tests use, so both see unwritten bytes as 0xFF. Time comes in
 * with each call, so the caller's clock decides when the flash turns ready. Requests in the wrong
 * direction fail before they change anything.
 */
#include "sim/usb/sim_flash.h"

#include <algorithm>
#include <cstring>

#include "usb/wire/update.h"

namespace pharnox::sim {

namespace {

namespace update = usb::wire::update;

using update::kReqUpload;
using update::kReqReadBack;
using update::kReqErase;
using update::kReqStatus;
using update::kReqMode;
using update::kReqReboot;

}  // namespace

bool SimFlash::serves(uint8_t request)
{
    return request == kReqUpload || request == kReqReadBack || request == kReqErase || request == kReqStatus ||
           request == kReqMode || request == kReqReboot;
}

std::vector<uint8_t>& SimFlash::memory(uint8_t mode, size_t end)
{
    // The lookup creates an empty vector for a mode seen for the first time, and growth fills with
    // 0xFF so that new bytes look erased. The reference stays good only until the next growth of
    // the same vector.
    std::vector<uint8_t>& m = flash_[mode];
    if (m.size() < end)
        m.resize(end, 0xFF);
    return m;
}

uint32_t SimFlash::handle(const plat::UsbSetupPacket& setup, uint8_t* data, uint32_t* transferred, int64_t nowMs)
{
    const bool in = setup.isIn();
    const uint16_t len = setup.length;
    switch (setup.request) {
    case kReqUpload: {
        if (in)
            return plat::kErrorGenFailure;
        const size_t at = size_t(setup.index) * kUnitBytes;
        std::vector<uint8_t>& m = memory(mode_, at + len);
        // A write can clear bits but not set them: 0xF0 written over 0x0F leaves 0x00. A host that
        // skips the erase therefore reads back something other than its image.
        for (uint16_t i = 0; i < len; ++i)
            m[at + i] &= data[i];
        busyUntilMs_ = nowMs + busyMs_;
        return plat::kErrorSuccess;
    }
    case kReqReadBack: {
        if (!in)
            return plat::kErrorGenFailure;
        // The copy always has len bytes, padded with 0xFF past the stored end, so the memcpy stays
        // in range and a read never grows the flash.
        const std::vector<uint8_t> bytes = contents(mode_, uint32_t(setup.index) * kUnitBytes, len);
        std::memcpy(data, bytes.data(), len);
        // A positive count runs down by one for each faulty read, while a negative one is left
        // alone and so spoils them all. An empty read uses up no fault.
        if (len != 0 && corruptReads_ != 0) {
            data[0] = uint8_t(~data[0]);
            if (corruptReads_ > 0)
                --corruptReads_;
        }
        *transferred = len;
        return plat::kErrorSuccess;
    }
    case kReqErase: {
        if (!in)
            return plat::kErrorGenFailure;
        // Only the low byte of index picks the sector: 0x0102 erases sector 2, which begins at
        // 0x20000.
        const size_t begin = size_t(setup.index & 0xFF) * kSectorBytes;
        std::vector<uint8_t>& m = memory(mode_, begin + kSectorBytes);
        std::fill(m.begin() + begin, m.begin() + begin + kSectorBytes, 0xFF);
        busyUntilMs_ = nowMs + busyMs_;
        if (len != 0) {
            data[0] = 0;
            *transferred = 1;
        }
        return plat::kErrorSuccess;
    }
    case kReqStatus:
        if (!in)
            return plat::kErrorGenFailure;
        if (len != 0) {
            data[0] = neverReady_ || nowMs < busyUntilMs_ ? 1 : 0;
            *transferred = 1;
        }
        return plat::kErrorSuccess;
    case kReqMode:
        if (in)
            return plat::kErrorGenFailure;
        mode_ = uint8_t(setup.index);
        return plat::kErrorSuccess;
    case kReqReboot:
        if (in)
            return plat::kErrorGenFailure;
        ++reboots_;
        // The flash contents and the busy deadline outlive a reboot; only the mode falls back.
        mode_ = 0;
        return plat::kErrorSuccess;
    default:
        return plat::kErrorGenFailure;
    }
}

uint32_t SimFlash::bootLoaderUpload(const plat::UsbSetupPacket& setup, const uint8_t* data)
{
    if (setup.isIn())
        return plat::kErrorGenFailure;
    // The two fields join to address + 0x8000. Address 0x8000 arrives as value 0 and index 0x1001,
    // which gives 0x10000 and, less 0x8000, the address again. A sum below 0x8000 would wrap in
    // the subtraction, so it is refused.
    const uint64_t shifted = (uint64_t(uint16_t(setup.index - 0x1000)) << 16) | setup.value;
    if (shifted < 0x8000)
        return plat::kErrorGenFailure;
    const size_t at = size_t(shifted - 0x8000);
    std::vector<uint8_t>& m = memory(0, at + setup.length);
    // This replaces the bytes outright instead of clearing bits, so it needs no erase first, and
    // it leaves the busy time alone.
    std::copy(data, data + setup.length, m.begin() + at);
    return plat::kErrorSuccess;
}

std::vector<uint8_t> SimFlash::contents(uint8_t mode, uint32_t offset, uint32_t length) const
{
    std::vector<uint8_t> out(length, 0xFF);
    // A plain find keeps this const: asking for a mode that was never used does not create it.
    const auto it = flash_.find(mode);
    if (it == flash_.end())
        return out;
    const std::vector<uint8_t>& m = it->second;
    for (uint32_t i = 0; i < length && size_t(offset) + i < m.size(); ++i)
        out[i] = m[size_t(offset) + i];
    return out;
}

}  // namespace pharnox::sim
