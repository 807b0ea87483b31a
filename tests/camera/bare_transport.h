// The least transport a test can build: the operations every transport
// must supply, each answering success with nothing done, and everything
// else left at the transport interface's defaults.
#pragma once

#include <cstdint>
#include <vector>

#include "camera/cam.h"

namespace pharnox::test {

// A transport that reaches no device: its status calls return 0 and ignore their arguments, it
// reports itself as not opened, and RealRoi hands the requested rectangle back. It keeps no state
// of its own, so no call affects a later one.
class BareTransport : public Cam {
public:
    // Cam takes the mode before the model, the reverse of the order here. Both may be left out and
    // are then passed on as null.
    explicit BareTransport(const ModelV2* model = nullptr, const CurrentMode* mode = nullptr) : Cam(mode, model, nullptr)
    {
    }

    bool IsOpened() override { return false; }
    HRESULT bDeviceReset() override { return 0; }
    HRESULT bIspEn(bool) override { return 0; }
    // The vector is not touched, so the caller finds in it whatever it held before.
    uint32_t bReadDefect(std::vector<uint8_t>*) override { return 0; }
    // The rectangle is neither aligned nor clipped. out must point to a rectangle, since it is
    // written without a check and returned.
    CamRect* RealRoi(CamRect* out, const CamRect& r) override
    {
        *out = r;
        return out;
    }
    HRESULT bSetLedState(uint16_t, uint16_t, uint16_t) override { return 0; }
    HRESULT bRdEEPROM(uint32_t, void*, uint32_t) override { return 0; }
    HRESULT bWrEEPROM(uint32_t, const void*, uint32_t) override { return 0; }
    HRESULT GetEEPROMSize() override { return 0; }
    HRESULT bIspSetWB(const int32_t[3]) override { return 0; }
    HRESULT bIspSetBB(const uint16_t[3]) override { return 0; }
    HRESULT bIspSetMatrix(const double[9]) override { return 0; }
    HRESULT bIspSetAWBRect(uint16_t, uint16_t, uint16_t, uint16_t) override { return 0; }
    HRESULT bIspSetAERect(uint16_t, uint16_t, uint16_t, uint16_t) override { return 0; }
    HRESULT bIspSetABBRect(uint16_t, uint16_t, uint16_t, uint16_t) override { return 0; }
    HRESULT bIspSetGamma(const void*, uint8_t) override { return 0; }
    HRESULT bPause(uint8_t) override { return 0; }
    HRESULT bFlush() override { return 0; }
    HRESULT bSetRealTime(uint8_t) override { return 0; }
    HRESULT bSetSequencerNumber(uint32_t) override { return 0; }
    HRESULT GetHwEvent(uint16_t) override { return 0; }
    HRESULT bSetHwEvent(uint16_t, uint8_t, uint32_t) override { return 0; }
    HRESULT bSetTestPattern(uint32_t) override { return 0; }
};

}  // namespace pharnox::test
