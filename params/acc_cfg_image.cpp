// Reading and writing the accessory settings image.
#include "params/acc_cfg_image.h"

#include <algorithm>
#include <cstring>

#include "params/bz_codec.h"
#include "params/eeprom_port.h"
#include "sdk/log.h"

namespace pharnox {

// Any failure gives a default AccCfg; the result is filled only after the block has unpacked, so a
// caller never sees a version without its block.
AccCfg LoadEEPROMCfg(EepromPort& device)
{
    AccCfg result;
    uint8_t header[kAccCfgHeaderSize] = {};
    if (device.readEeprom(0, header, kAccCfgHeaderSize) != static_cast<int32_t>(kAccCfgHeaderSize))
        return result;
    if (header[0] != 'Q' || header[1] != 'J')
        return result;
    const uint32_t length = uint32_t(header[3]) | uint32_t(header[4]) << 8;
    // The length comes from the device, so it is bounded before it sizes the buffer. It is at most
    // 65535, so the sum cannot wrap.
    if (length == 0 || length + kAccCfgHeaderSize > kAccCfgImageMax)
        return result;
    std::vector<uint8_t> body(length, 0);
    if (device.readEeprom(static_cast<int32_t>(kAccCfgHeaderSize), body.data(), length) != static_cast<int32_t>(length))
        return result;
    auto block = bzDecompress(body.data(), length, kAccCfgImageMax);
    if (!block)
        return result;
    PHARNOX_TRACE("%s: ok, len = %u", "LoadEEPROMCfg", static_cast<uint32_t>(block->size()));
    result.version = header[2];
    result.block = std::move(*block);
    return result;
}

// Returns nothing and skips the write when the input is refused or does not compress into the
// limit, leaving the stored image as it was.
void SaveEEPROMCfg(EepromPort& device, uint8_t version, const void* block, uint32_t length, uint32_t maxImage)
{
    PHARNOX_TRACE("%s: ver = %hhu, len = %u, maxlen = %u", "SaveEEPROMCfg", version, length, maxImage);
    // What a reader would reject is not written: the image stays within 128
    // bytes and the block within what a reader unpacks.
    const uint32_t limit = std::min(maxImage, kAccCfgImageMax);
    if (limit <= kAccCfgHeaderSize || length > kAccCfgImageMax || (!block && length))
        return;
    // The check above keeps this subtraction from wrapping below zero.
    const auto stream = bzCompress(block, length, limit - kAccCfgHeaderSize, 9, 0);
    if (!stream)
        return;
    std::vector<uint8_t> image(kAccCfgHeaderSize + stream->size());
    image[0] = 'Q';
    image[1] = 'J';
    image[2] = version;
    // The stored length is that of the compressed stream, without the header, low byte first: 80
    // is written as 80, 0.
    image[3] = static_cast<uint8_t>(stream->size());
    image[4] = static_cast<uint8_t>(stream->size() >> 8);
    std::memcpy(image.data() + kAccCfgHeaderSize, stream->data(), stream->size());
    device.writeEeprom(0, image.data(), static_cast<uint32_t>(image.size()));
}

}  // namespace pharnox
