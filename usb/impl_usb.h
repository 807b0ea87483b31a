// The composite camera object of a USB camera or accessory: BaseImpl, the
// model class T over CUsb, and PlUsb<T>, the USB form of the parameter
// object, built in that order in one object whose ICam pointer is the
// handle.
//
// T is the model class (a CUsb subclass). Besides what CUsb offers it
// provides, for the parts of the open and capture paths that differ per
// model:
//   T(const CurrentMode* currentMode, const ModelEntry* model, Implcfg* cfg, const char* path)
//   HRESULT OpenUSB(PlBase& params);      open the device and check its chip id
//   int DevGrabFrame(PlBase& params, FrontBuffer* node, uint32_t width, uint32_t height, plat::Event* cancel);
//   void IspEnWBMatrix(PlBase& params);
//   void RestoreHZ(PlBase& params, uint8_t frequency);
//   HRESULT StartStream(PlBase& params, uint8_t resolution, HRESULT openStatus);
//   void StopStream(PlBase& params);
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "camera/base_impl.h"
#include "camera/cio.h"
#include "camera/filter_wheel.h"
#include "camera/zrf.h"
#include "params/pl_base.h"
#include "sdk/log.h"
#include "usb/cusb.h"
#include "usb/flash_program.h"
#include "usb/usb_request.h"
#include "usb/wire/register_key.h"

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
        const int r = device_.DevGrabFrame(*this, node, width, height, cancel);
        if (r > 0)
            receivedFrames_.fetch_add(1, std::memory_order_relaxed);
        return r;
    }
    void IspEnWBMatrix() override { device_.IspEnWBMatrix(*this); }
    // The device flag that moves the defect-map read to every stream start.
    bool Is2630() override { return device_.GetUsbFlag() != 0; }
    void RestoreHZ(uint8_t frequency) override { device_.RestoreHZ(*this, frequency); }
    void SetReservedEEPROM(uint32_t length, uint32_t address) override { device_.setReservedEeprom(length, address); }

    // Frames the device delivered whole, live and still; read from any thread.
    uint32_t receivedFrames() const { return receivedFrames_.load(std::memory_order_relaxed); }
    void clearReceivedFrames() { receivedFrames_.store(0, std::memory_order_relaxed); }

private:
    T& device_;
    std::atomic<uint32_t> receivedFrames_{0};
};

template <typename T> class ImplUsb final : public BaseImpl {
    // Model flags the device stop looks at: a fan, and the two that together
    // mean a switchable cooler.
    static constexpr unsigned kUsbFlagFan = 16;
    static constexpr unsigned kUsbFlagTecBit7 = 7;
    static constexpr unsigned kUsbFlagCooler = 17;

public:
    // path: the device path or legacy id; cfg is owned from here on.
    ImplUsb(const ModelEntry* model, Implcfg* cfg, const char* path)
        : BaseImpl(model, cfg), device_(nullptr, model, cfg, path), params_(device_, model, cfg)
    {
        // The mode record lives in the parameter object, built after the
        // device: its address is valid only from here on.
        device_.setCurrentMode(&params_.resolution_);
        usb_ = &device_;
        // Models with I/O lines are the camera's CIo as well.
        if constexpr (std::is_base_of_v<CIo, T>)
            setParts(&device_, &params_, static_cast<CIo*>(&device_));
        else
            setParts(&device_, &params_, nullptr);
        // Models that read their timing state from the parameter object.
        if constexpr (requires { device_.attachParams(params_); })
            device_.attachParams(params_);
        // The accessories' own interfaces, for the options and ZRF to reach.
        if constexpr (std::is_base_of_v<IFilterWheel, T>) {
            if ((modelFlags() & PHARNOX_FLAG_FILTERWHEEL) != 0)
                wheel_ = &device_;
        }
        if constexpr (std::is_base_of_v<IZRF, T>) {
            if ((modelFlags() & PHARNOX_FLAG_AUTOFOCUSER) != 0)
                zrf_ = &device_;
        }
    }

    T& device() { return device_; }
    PlUsb<T>& usbParams() { return params_; }

    HRESULT StartStream(uint8_t resolution, HRESULT openStatus) override
    {
        return device_.StartStream(params_, resolution, openStatus);
    }
    void StopStream() override { device_.StopStream(params_); }
    bool grabsStills() const override { return true; }
    // The still grab: the parameter object's, with the arguments unchanged.
    void GrabStillFrame(StillFrameResult* result, void* processed, void* raw, uint8_t process, int32_t bits,
                        plat::Event* abort, uint8_t resolution) override
    {
        if (result == nullptr)
            return;
        params_.PlbStillGrab(&result->result, &result->pixelFormat, &result->info, processed, raw, process != 0, bits,
                             abort, resolution);
    }

    // The still grab's resolution switch, on entry (entering 1) and exit,
    // for the models that reprogram their sensor for it.
    void PrepareStillResolution(uint8_t resolution, uint8_t entering, uint8_t raw) override
    {
        if constexpr (requires { device_.OnIdle(params_, resolution, entering); })
            device_.OnIdle(params_, resolution, entering);
        else if (modelEntry() != nullptr && modelEntry()->v2.still > 0)
            restartStreamAt(resolution, entering != 0);
        else
            BaseImpl::PrepareStillResolution(resolution, entering, raw);
    }

protected:
    // The device's own start after the stream start. The start word of
    // mixed-trigger devices (feature bit 1) is not sent: no USB model here
    // reports that feature or the open-time value the word derives from.
    HRESULT startDevice() override
    {
        if (device_.IsNewStart()) {
            PHARNOX_TRACE("%s", "bNewStart");
            return device_.VenReq({0, kReqNewOpen, 0, 0}, nullptr, 0, nullptr, true);
        }
        return device_.bLegacyInit(3);
    }
    // The device's own stop after the stream stop; older devices are closed
    // and opened again by the next start.
    void stopDevice() override
    {
        if (device_.IsNewStart()) {
            PHARNOX_TRACE("%s", "bNewStop");
            device_.VenReq({0, kReqNewClose, 0, 0}, nullptr, 0, nullptr, true);
            return;
        }
        if (modelFlag(kUsbFlagFan))
            device_.bSetFanSpeed(0);
        if (modelFlag(kUsbFlagTecBit7) && modelFlag(kUsbFlagCooler))
            device_.bSetTec(0);
        device_.CloseUSB();
    }
    // A device that reports itself gone here is found again by the first read.
    void resetGrabPipe() override { (void)device_.ResetPipe(); }
    uint32_t receivedFrames() override { return params_.receivedFrames(); }
    void clearReceivedFrames() override { params_.clearReceivedFrames(); }
    uint32_t usbRetryCount() override { return device_.retryCount(); }
    uint32_t usbBadPacketCount() override { return device_.badBlockCount(); }
    uint32_t usbRequestTimeouts() override { return device_.vendorTimeouts(); }
    uint32_t usbPacketCount() override { return device_.packetCount(); }
    HRESULT usbFpgaVersion(uint16_t* word) override { return device_.GetFpgaVersion(word); }
    HRESULT usbVendorRequest(const UsbVendorRequest& r, void* data, uint32_t length, uint32_t* transferred) override
    {
        const uint16_t key = r.scrambled ? device_.registerKey() : 0;
        const UsbRequest req{uint8_t(r.in != 0 ? 1 : 0), r.request, usb::wire::applyKey(r.value, key),
                             usb::wire::applyKey(r.index, key)};
        return device_.VenReq(req, data, length, transferred, false);
    }
    HRESULT usbFwUpload(const void* data, uint32_t length, uint32_t address) override
    {
        return device_.bFwUpload(data, length, address);
    }
    HRESULT usbFlashProgram(uint32_t action, const void* image, uint32_t length, FlashProgress progress,
                            void* ctx) override
    {
        return FlashProgram(device_, action, static_cast<const uint8_t*>(image), length, progress, ctx);
    }
    // A still grab at another resolution reprograms the window; the live
    // region goes back to the device before streaming resumes.
    void reapplyLiveRoi() override
    {
        const PlBase::SettingsLock settings = params_.lockSettings();
        (void)device_.ReapplyRoi(device_.binnedWidth(), device_.binnedHeight());
    }

    void closeAccessoryDevice() override { device_.CloseUSB(); }
    bool configRestored() const override
    {
        if constexpr (requires { device_.configRestored(); })
            return device_.configRestored();
        else
            return false;
    }
    // Devices that take the newer requests (and every device in the minimal
    // open mode) run their close sequence once more before the shared handle
    // is given back.
    void releaseDevice() override
    {
        if (device_.IsNewStart() || (logFlags() & kFlagMinimalOpen) != 0)
            device_.CloseUSB();
        device_.DelHandle();
    }


    // A model without a resolution switch of its own runs the start of its
    // stream again at the still's resolution, and at the live one with the
    // live region after the still: frames of the still's size arrive only
    // once the sensor reads them. Bytes of a frame cut short stay behind in
    // the pipe and go with the reset.
    void restartStreamAt(uint8_t resolution, bool entering)
    {
        if (entering ? resolution == params_.resolution_ : !stillRestarted_)
            return;
        // On the still's grab thread: the device's set-up, serialised with
        // the setters' sequences, as at a start.
        const PlBase::SettingsLock settings = params_.lockSettings();
        device_.StopStream(params_);
        (void)device_.ResetPipe();
        (void)device_.StartStream(params_, resolution, S_OK);
        params_.InitPipeLineStep2();
        (void)device_.bReapplyExpo();
        stillRestarted_ = entering;
        if (!entering)
            writeRoi();
    }
private:
    // Order matters: the device before the parameter object that points at it.
    T device_;
    PlUsb<T> params_;
    // The stream runs at a still's resolution (restartStreamAt); the
    // still grab's thread alone touches it.
    bool stillRestarted_ = false;
};

}  // namespace pharnox
