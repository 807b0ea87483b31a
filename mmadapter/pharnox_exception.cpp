// Names of the library's results in error texts.
#include "mmadapter/pharnox_exception.h"

#include <cstdint>

namespace {

// Failure codes have the top bit set and are negative as HRESULT, so the value is cast to unsigned
// to match the labels. Both success codes, 0 and 1, share one name.
const char* resultName(HRESULT result)
{
    switch (uint32_t(result)) {
    case 0:
    case 1:
        return "SUCCESS";
    case 0x8000FFFFu:
        return "E_UNEXPECTED";
    case 0x80004001u:
        return "E_NOTIMPL";
    case 0x80004002u:
        return "E_NOINTERFACE";
    case 0x80070005u:
        return "E_ACCESSDENIED";
    case 0x8007000Eu:
        return "E_OUTOFMEMORY";
    case 0x80070057u:
        return "E_INVALIDARG";
    case 0x80004003u:
        return "E_POINTER";
    case 0x80004005u:
        return "E_FAIL";
    case 0x8000000Au:
        return "E_PENDING";
    default:
        return "UNKNOWN";
    }
}

}  // namespace

PharNoxException::PharNoxException(const std::string& message, HRESULT result)
    : std::runtime_error(formatSdkError(message, result))
{
}

// For example, "Failed to set gain!" with 0x80070057 becomes "Failed to set gain! (Pharnox Error
// Code : E_INVALIDARG)". A code without a name reads UNKNOWN and its number is not shown.
std::string formatSdkError(const std::string& message, HRESULT result)
{
    return message + " (Pharnox Error Code : " + resultName(result) + ")";
}
