// The COM-like object shape of the camera interfaces: interface ids and IUnknown.
#pragma once

#include <cstring>

#include "pharnox.h"

inline bool operator==(const GUID& a, const GUID& b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

namespace pharnox {

using REFIID = const GUID&;

// Lifetime of the objects behind these interfaces is explicit (they live from
// open until close), so AddRef and Release answer a constant.
struct IUnknown {
    virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

}  // namespace pharnox
