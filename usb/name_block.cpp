// Building and reading the EEPROM name block.
#include "usb/name_block.h"

#include <cstring>

#include "platform/win_error.h"

namespace pharnox {

namespace {

constexpr uint32_t kTagBytes = 8;

}  // namespace

bool buildNameBlock(const char* name, NameBlock* out)
{
    const size_t length = strnlen(name, kNameBytes);
    if (length >= kNameBytes)
        return false;
    out->fill(0);
    std::memcpy(out->data(), kNameBlockTag, kTagBytes);
    std::memcpy(out->data() + kTagBytes, name, length);
    return true;
}

HRESULT parseNameBlock(const NameBlock& block, char out[kNameBytes])
{
    if (std::memcmp(block.data(), kNameBlockTag, kTagBytes) != 0)
        return plat::hresultFromWin32(plat::kErrorCrc);
    bool empty = true;
    for (uint32_t i = 0; i < 8; ++i)
        empty = empty && block[kTagBytes + i] == 0;
    if (empty)
        return S_FALSE;
    std::memcpy(out, block.data() + kTagBytes, kNameBytes);
    // A device-written block need not carry a terminator within its 64 bytes.
    out[kNameBytes - 1] = '\0';
    return 0;
}

}  // namespace pharnox
