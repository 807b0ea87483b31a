// Platform error codes the transports and files report, and their results.
#pragma once

#include <cstdint>

#include "pharnox.h"

namespace pharnox::plat {

// The numbers are those of the original platform so wrapped results
// (0x8007xxxx) match what applications already test for.
enum Win32Error : uint32_t {
    kErrorSuccess = 0,
    kErrorFileNotFound = 2,
    kErrorAccessDenied = 5,
    kErrorInvalidHandle = 6,
    kErrorNotEnoughMemory = 8,
    kErrorBadCommand = 22,
    kErrorCrc = 23,
    kErrorGenFailure = 31,
    kErrorSharingViolation = 32,
    kErrorInvalidParameter = 87,
    kErrorSemTimeout = 121,
    kErrorProcNotFound = 127,
    kErrorBusy = 170,
    kErrorBadExeFormat = 193,
    kErrorMoreData = 234,
    kErrorOperationAborted = 995,
    kErrorIoPending = 997,
    kErrorCancelled = 1223,
    kErrorNetUnreachable = 10051,
};

constexpr HRESULT hresultFromWin32(uint32_t error)
{
    return HRESULT_FROM_WIN32(error);
}

}  // namespace pharnox::plat
