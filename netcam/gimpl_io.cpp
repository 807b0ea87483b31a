// The network camera's I/O lines: each I/O-control code a table row (the
// para it reaches and its read code), the codes the camera keeps once for
// all lines, the trigger source and the serial line.
#include <algorithm>

#include "netcam/gimpl.h"

namespace pharnox::net {

namespace {

constexpr uint32_t kTriggerSourceCode = 14;
constexpr uint32_t kTriggerSourcePara = 8286;

struct IoRow {
    uint32_t write;   // 0: read only
    uint32_t read;    // 0: write only
    uint32_t para;
};
constexpr IoRow kIoRows[] = {
    {4, 3, 8281},   {6, 5, 8282},   {8, 7, 8283},   {10, 9, 8284},  {12, 11, 8285}, {14, 13, 8286},
    {16, 15, 8287}, {18, 17, 8288}, {20, 19, 8289}, {22, 21, 8290}, {24, 0, 8291},  {26, 25, 8292},
    {28, 27, 8293}, {30, 29, 8294}, {32, 31, 8295}, {34, 33, 8296}, {36, 35, 8297}, {38, 37, 8298},
    {40, 39, 8299}, {42, 41, 8300}, {44, 43, 8301}, {46, 45, 8302}, {48, 47, 8305}, {50, 49, 8306},
    {52, 51, 8307}, {54, 53, 8308}, {56, 55, 8310}, {58, 0, 8311},  {62, 61, 8313}, {64, 63, 8314},
    {66, 65, 8315}, {0, 1, 8280},   {0, 59, 8312},  {0, 67, 8316},  {0, 69, 8317},  {0, 71, 8318},
};

// Codes the camera keeps once for all lines: sent without the line.
constexpr uint32_t kGlobalCodes[] = {9, 10, 17, 18, 19, 20, 21, 22, 29, 30, 47, 48, 51, 52, 53, 54, 55, 56};

bool isGlobal(uint32_t code)
{
    return std::find(std::begin(kGlobalCodes), std::end(kGlobalCodes), code) != std::end(kGlobalCodes);
}

}  // namespace

HRESULT GImpl::bIoControl(uint32_t line, uint32_t code, int32_t value, int32_t* out)
{
    if (gcam_ == nullptr)
        return E_UNEXPECTED;
    const bool read = (code & 1) != 0;
    const auto it = std::find_if(std::begin(kIoRows), std::end(kIoRows), [&](const IoRow& r) {
        return code != 0 && (read ? r.read : r.write) == code;
    });
    if (it == std::end(kIoRows))
        return E_INVALIDARG;
    if (read) {
        if (out == nullptr)
            return E_INVALIDARG;
        return isGlobal(code) ? getpara(it->para, out) : queryint(it->para, int32_t(line), out);
    }
    if (code == kTriggerSourceCode)
        triggerSource_ = uint8_t(value);
    return isGlobal(code) ? setpara(it->para, value) : setblock(it->para, int32_t(line), value);
}

HRESULT GImpl::bSetTriggerSource(uint8_t source)
{
    triggerSource_ = source;
    return setblock(kTriggerSourcePara, 0, source);
}

HRESULT GImpl::bIoUartWrite(const uint8_t* data, uint32_t length)
{
    return uartWrite(data, length);
}

HRESULT GImpl::bIoUartRead(uint16_t* out)
{
    return uartRead(out, sizeof *out);
}

}  // namespace pharnox::net
