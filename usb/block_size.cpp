// The per-camera transfer block size.
#include "usb/block_size.h"

#include <limits>

namespace pharnox {

uint32_t usbBlockSize(uint32_t modelBlockSize, uint32_t percent, bool usb3)
{
    if (percent == 100)
        return modelBlockSize;
    const uint64_t unit = usb3 ? 1024 : 512;
    const uint64_t scaled = uint64_t(percent) * modelBlockSize / 100;
    // 50 percent of 1000 bytes is 500, which becomes 512, or 1024 on USB 3.
    const uint64_t rounded = (scaled + unit - 1) / unit * unit;
    // Percent 0 rounds to 0 and so falls back to the model's size.
    if (rounded < unit || rounded > std::numeric_limits<uint32_t>::max())
        return modelBlockSize;
    return uint32_t(rounded);
}

}  // namespace pharnox
