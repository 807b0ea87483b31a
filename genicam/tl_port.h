// The one bridge between a node map and a device: a callable that moves a
// block of bytes at a register address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "pharnox.h"

namespace pharnox {

// (address, buffer, length): on entry *length holds the bytes to move, on
// return the bytes the transport reports as moved. The GenTL and PCIe
// transports supply ports; the operations only borrow them for one call.
using TLPort = std::function<HRESULT(uint64_t address, void* data, size_t* length)>;

// A transfer or output whose length differs from the one asked for.
inline constexpr HRESULT kHrMoreData = HRESULT_FROM_WIN32(234);

}  // namespace pharnox
