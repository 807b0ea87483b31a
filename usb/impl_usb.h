// The composite camera object of a USB camera or accessory: BaseImpl, the
// model class T over CUsb, and PlUsb<T>, the USB form of the parameter
// object, built in that order in one object whose ICam pointer is the
// handle.
//
// T is the model class (a CUsb subclass). Besides what CUsb offers it
// provides, for the parts of the open and capture paths that differ per
// model:
//   T(const uint8_t* currentMode, const ModelEntry* model, Implcfg* cfg, const char* path)
//   HRESULT OpenUSB(PlBase& params);      open the device and check its chip id
//   int DevGrabFrame(PlBase& params, FrontBuffer* node, uint32_t width, uint32_t height, plat::Event* cancel);
//   void IspEnWBMatrix(PlBase& params);
//   void RestoreHZ(PlBase& params);
//   HRESULT StartStream(PlBase& params, uint8_t resolution, HRESULT openStatus);
//   void StopStream(PlBase& params);
#pragma once

#include <cstdint>

#include "camera/base_impl.h"
#include "params/pl_base.h"
#include "sdk/log.h"
#include "usb/cusb.h"

namespace pharnox {

// The parameter-object part of a USB camera: PlBase with the operations a
// USB device does itself handed to the model object.
template <typename T> class PlUsb final : public PlBase {
public:
    PlUsb(T& device, const ModelEntry* model, Implcfg* cfg) : PlBase(model, cfg), device_(device)
    {
        setTransport(&device);
    }

    HRESULT OpenUSB() override { return device_.OpenUSB(*this); }
    int DevGrabFrame(FrontBuffer* node, uint32_t width, uint32_t height, plat::Event* cancel) override
    {
        return device_.DevGrabFrame(*this, node, width, height, cancel);
    }
    void IspEnWBMatrix() override { device_.IspEnWBMatrix(*this); }
    // The device flag that moves the defect-map read to every stream start.
    bool Is2630() override { return device_.GetUsbFlag() != 0; }
    void RestoreHZ() override { device_.RestoreHZ(*this); }
    void SetReservedEEPROM(uint32_t length, uint32_t address) override { device_.setReservedEeprom(length, address); }

private:
    T& device_;
};

template <typename T> class ImplUsb final : public BaseImpl {
public:
    // path: the device path or legacy id; cfg is owned from here on.
    ImplUsb(const ModelEntry* model, Implcfg* cfg, const char* path)
        : BaseImpl(model, cfg), device_(&params_.resolution_, model, cfg, path), params_(device_, model, cfg)
    {
        usb_ = &device_;
        setParts(&device_, &params_, nullptr);
        // Models that read their timing state from the parameter object.
        if constexpr (requires { device_.attachParams(params_); })
            device_.attachParams(params_);
    }

    T& device() { return device_; }
    PlUsb<T>& usbParams() { return params_; }

    HRESULT StartStream(uint8_t resolution, HRESULT openStatus) override
    {
        return device_.StartStream(params_, resolution, openStatus);
    }
    void StopStream() override { device_.StopStream(params_); }
    // The still grab: the parameter object's, with the arguments unchanged.
    void GrabStillFrame(StillFrameResult* result, void* processed, void* raw, uint8_t process, int32_t bits,
                        plat::Event* abort, uint8_t resolution) override
    {
        if (result == nullptr)
            return;
        params_.PlbStillGrab(&result->result, &result->pixelFormat, &result->info, processed, raw, process != 0, bits,
                             abort, resolution);
    }

protected:
    void closeAccessoryDevice() override { device_.CloseUSB(); }
    // Devices that take the newer requests (and every device in the minimal
    // open mode) run their close sequence once more before the shared handle
    // is given back.
    void releaseDevice() override
    {
        if (device_.IsNewStart() || (logFlags() & kFlagMinimalOpen) != 0)
            device_.CloseUSB();
        device_.DelHandle();
    }

private:
    // Order matters: the device before the parameter object that points at it.
    T device_;
    PlUsb<T> params_;
};

}  // namespace pharnox
