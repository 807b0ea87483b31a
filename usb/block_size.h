// The transfer block size of a USB camera or accessory: the model's block
// size scaled by the camera's own `usbblocksize` percentage.
#pragma once

#include <cstdint>

namespace pharnox {

// percent 100 keeps modelBlockSize. Otherwise percent of it, rounded up to a
// whole unit (1024 bytes on USB 3 models, 512 otherwise); a result below one
// unit, or one that does not fit 32 bits, keeps modelBlockSize. The product
// is formed in 64 bits, so large blocks at large percentages do not wrap.
uint32_t usbBlockSize(uint32_t modelBlockSize, uint32_t percent, bool usb3);

}  // namespace pharnox
