// The USB device base of every USB camera and accessory: one open device
// taken from the shared device-handle table, the open and close sequences,
// vendor requests and keyed register access, and the frame reader that keeps
// several overlapped block reads in flight on the IN pipe.
//
// Its bodies are spread by concern: cusb.cpp (construction, simple
// operations), cusb_open.cpp (handles, open, close), cusb_requests.cpp
// (vendor requests, registers), cusb_frames.cpp (frame reading),
// usb_memory.cpp (EEPROM, defect memory, flash), usb_pipe.cpp (pipes, UART),
// usb_isp.cpp and usb_roi.cpp (camera-side processor, region, level range),
// usb_info_keys.cpp (information keys), st4_pulse.cpp (guide port).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camera/cam.h"
#include "platform/aligned_buffer.h"
#include "platform/sync.h"
#include "platform/usb_device.h"
#include "sdk/model_registry.h"
#include "sdk/open_device_table.h"
#include "usb/usb_request.h"

namespace pharnox {

inline constexpr uint32_t kMaxBlockSlots = 26;
// Block slots of camera models and accessories.
inline constexpr uint32_t kDefaultBlockSlots = 4;
inline constexpr uint16_t kBootLoaderVid = 0x04B4;
inline constexpr uint16_t kBootLoaderPid = 0x00E1;
// What the device answers first to the announce of the session value.
inline constexpr uint8_t kCheckSelfReply = 8;
// Time the device has to confirm the session value, and the poll period.
inline constexpr uint32_t kCheckSelfLimitMs = 2000;
inline constexpr uint32_t kCheckSelfPollMs = 200;
// The chip id of a camera or accessory is polled every 100 ms (plus a
// model's extra pause) for this long.
inline constexpr uint32_t kChipIdLimitMs = 2000;
inline constexpr uint32_t kChipIdPollMs = 100;
// The open status of a device that never answered the expected chip id.
inline constexpr HRESULT kChipIdMismatch = HRESULT(0x8007001F);
// The control pipe's transfer time-out.
inline constexpr uint32_t kControlTimeoutMs = 2000;
// How long the frame reader waits for its outstanding reads at the end.
inline constexpr uint32_t kDrainLimitMs = 5000;

// UsbGrabFrame results.
inline constexpr int kGrabFrame = 1;
inline constexpr int kGrabNone = 0;
inline constexpr int kGrabFailed = -1;
inline constexpr int kGrabDeviceGone = -2;
inline constexpr int kGrabNoPacket = -3;

// One frame's reading plan: blocks 1 .. blockNum - 1 bring exactly
// blockSize bytes, block blockNum exactly lastLength (0 when the frame is a
// whole number of blocks).
struct BlockPlan {
    uint8_t* frame = nullptr;
    std::atomic<uint32_t> completed{0};
    uint32_t blockNum = 0;
    uint32_t frameSize = 0;
    uint32_t blockSize = 0;
    uint32_t lastLength = 0;
};

// Thread-bound to the camera object's threads as Cam is; only the grab
// thread reads frames, while control requests may come from any of them.
class CUsb : public Cam {
public:
    // A camera model or accessory: the owner's current-mode record, the IN
    // endpoint number (1 or 2), the model's record, the camera's settings
    // (null: percentage 100) and the device path.
    CUsb(const CurrentMode* currentMode, uint8_t inEndpoint, const ModelV2* model, Implcfg* cfg, const char* path);
    // A short-lived object that only reads a device: no model record, no
    // settings, no block slots, shareable.
    CUsb(const CurrentMode* currentMode, const char* path);
    ~CUsb() override;

    // ---- Cam ------------------------------------------------------------
    uint64_t GetFeatures() override;
    bool IsOpened() override;
    HRESULT bDeviceReset() override;
    HRESULT bSetLowNoise(uint8_t mode) override;
    HRESULT bIspSetBB(const uint16_t levels[3]) override;
    HRESULT bIspSetABBRect(uint16_t x, uint16_t width, uint16_t y, uint16_t height) override;
    HRESULT bWriteReg(uint16_t reg, uint16_t value) override;
    HRESULT bReadReg(uint16_t reg, uint16_t* value) override;
    // Device memory (usb_memory.cpp), camera-side processor and device
    // settings (usb_isp.cpp, usb_roi.cpp).
    HRESULT bIspEn(bool on) override;
    uint32_t bReadDefect(std::vector<uint8_t>* out) override;
    CamRect* RealRoi(CamRect* out, const CamRect& requested) override;
    HRESULT bSetLedState(uint16_t index, uint16_t state, uint16_t period) override;
    // Guide port (st4_pulse.cpp): a direction above 4 or a time the request
    // cannot carry is E_INVALIDARG, nothing sent; the state is 1 while a
    // pulse runs, 0 otherwise or when the read fails.
    HRESULT bST4PlusGuide(uint32_t direction, uint32_t duration) override;
    HRESULT bST4PlusGuideState() override;
    HRESULT bRdEEPROM(uint32_t address, void* buffer, uint32_t length) override;
    HRESULT bWrEEPROM(uint32_t address, const void* buffer, uint32_t length) override;
    // The device's answer to the size request, asked once per open.
    HRESULT GetEEPROMSize() override;
    // An EEPROM, flash or pipe job holds the device.
    bool busyWithJob() const override { return busyJobs_.load(std::memory_order_acquire) != 0; }
    HRESULT bIspSetWB(const int32_t gains[3]) override;
    HRESULT bIspSetMatrix(const double matrix[9]) override;
    HRESULT bIspSetAWBRect(uint16_t x, uint16_t width, uint16_t y, uint16_t height) override;
    HRESULT bIspSetAERect(uint16_t x, uint16_t width, uint16_t y, uint16_t height) override;
    HRESULT bIspSetGamma(const void* table, uint8_t bitDepth) override;
    HRESULT bPause(uint8_t pause) override;
    HRESULT bFlush() override;
    HRESULT bSetRealTime(uint8_t mode) override;
    HRESULT bSetSequencerNumber(uint32_t steps) override;
    HRESULT GetHwEvent(uint16_t id) override;
    HRESULT bSetHwEvent(uint16_t id, uint8_t on, uint32_t argument) override;
    HRESULT bSetTestPattern(uint32_t pattern) override;

    // Device memory, pipes and serial port (usb_memory.cpp, usb_pipe.cpp).
    // Byte counts come back as non-negative results.
    HRESULT bReadDefectN(uint32_t bytes, void* buffer) override;
    HRESULT bWriteDefect(uint32_t bytes, const void* data) override;
    HRESULT bRwcFlash(uint32_t command, uint32_t address, uint32_t length, void* buffer) override;
    HRESULT bFeedPipe(uint32_t pipe) override;
    // wakeEvent: a plat::Event* (or null) that ends the wait early; the read
    // is then aborted and E_UNEXPECTED returned.
    HRESULT bReadPipe(uint32_t pipe, void* buffer, uint32_t size, void* wakeEvent) override;
    HRESULT bWritePipe(uint32_t pipe, const void* data, uint32_t size) override;
    HRESULT bWriteUart(const void* data, uint16_t length) override;
    HRESULT bReadUart(void* buffer, uint16_t length) override;

    // Camera-side processor, region and level range, device settings and
    // information keys (usb_isp.cpp, usb_roi.cpp, usb_info_keys.cpp).
    HRESULT bWriteRoiN(const CamRect* rects, uint32_t n, const CamRect& combined) override;
    HRESULT bWriteRoi(const CamRect& rect) override;
    HRESULT bReload() override;
    HRESULT GetSequencerOnOff(uint8_t* out) override;
    HRESULT GetHeartbeat(uint32_t* out) override;
    HRESULT bSetHeartbeat(uint32_t period) override;
    HRESULT bEnableLevelRange(uint8_t on) override;
    HRESULT bWriteLevelRange(int16_t mode, const CamRect* rect, const uint16_t* low, const uint16_t* high) override;
    HRESULT bSetHdrKb(uint16_t k, int16_t b) override;
    HRESULT bSetHdrThreshold(uint16_t threshold) override;
    HRESULT bSetReadoutMode(uint8_t mode) override;
    // outSize: the bytes of out, or 0 for the sizes the keys take: "pid" and
    // "vid" a u16, "oemid" a u32, "name" 64 bytes, "fwversion" and
    // "hwversion" 16 bytes, "mcuversion" kMcuVersionBytes. Text answers are
    // cut to the buffer and always NUL-terminated.
    HRESULT QueryByName(const char* key, void* out, int32_t outSize) override;
    HRESULT PutByName(const char* key, const char* text, int32_t value) override;
    HRESULT bSetDynamicDefect(uint16_t t1, uint16_t t2) override;
    HRESULT bSetAEMode(uint8_t mode) override;
    HRESULT bSetAETarget(uint16_t target) override;
    HRESULT bSetAEPolicy(uint8_t policy) override;
    HRESULT bSetAETime(uint32_t minUs, uint32_t maxUs) override;
    HRESULT bSetAEGain(uint16_t minGain, uint16_t maxGain) override;
    HRESULT bSetAEThreshold(uint8_t threshold) override;
    HRESULT bSetAEPeak(uint8_t peak) override;
    HRESULT bSetAEDamp(uint16_t time, uint16_t gain) override;
    HRESULT bSetAEOverThreshold(uint16_t threshold) override;
    HRESULT bSetAEOverPolicy(uint16_t policy) override;
    HRESULT bSetHZ(uint8_t code) override;
    static constexpr uint32_t kMcuVersionBytes = 24;

    // ---- USB-only operations --------------------------------------------
    virtual void CloseUSB();
    virtual HRESULT bLegacyInit(uint8_t code);
    virtual void UsbReserved() {}
    virtual uint8_t GetUsbFlag() { return usbFlag_; }
    virtual HRESULT GetFpgaVersion(uint16_t* out);
    virtual HRESULT GetRoiHint(CamRect* out);
    virtual HRESULT bLowNoise(uint8_t mode);
    virtual bool OnGrabPacket(BlockPlan& plan, uint32_t slot);
    virtual uint8_t GetWrEEPROMReq() { return 0xEE; }
    virtual uint8_t GetRdEEPROMReq() { return 0xEF; }
    virtual void bLegacyFini();
    virtual HRESULT bCheckSelf();
    virtual void bSetRoiN(const CamRect* rects, uint32_t n, const CamRect& combined);
    virtual void bSetRoi(const CamRect& rect);
    virtual HRESULT GetDefaultTable(uint16_t table[17]);
    virtual bool bFlashBusy();
    virtual uint32_t GetFlashZoneSize(uint32_t zone);
    virtual int32_t GetFlashZone(uint32_t zone, uint32_t address);
    virtual HRESULT bWriteFlashBlock(uint32_t address, const void* data, uint32_t length);
    virtual HRESULT bReadFlashBlock(uint32_t zone, void* buffer, uint32_t length);
    virtual HRESULT bEraseFlash(uint32_t address, uint32_t length);

    // ---- Handles, open and close ----------------------------------------
    // Opens the device of the stored path; 0, or the failure (the handle is
    // then released). Does nothing when a handle is held already.
    HRESULT NewHandle();
    // Gives this object's hold on the device back.
    void DelHandle();
    // The open sequence: handle, block slots, session value, announce and
    // start request. legacyStart: send the older devices' start requests.
    HRESULT bOpenUSB(bool legacyStart);
    bool IsNewStart() const;
    bool hasHandle() const { return usb_ != nullptr; }
    bool isBootLoader() const { return vid_ == kBootLoaderVid && pid_ == kBootLoaderPid; }

    // ---- Device memory (usb_memory.cpp) -------------------------------------
    // The defect-table memory at a 32-bit address, in 4096-byte chunks.
    HRESULT bDPRead(void* buffer, uint32_t length, uint32_t address);
    HRESULT bDPWrite(const void* data, uint32_t length, uint32_t address);
    // The name block at EEPROM address 0: name of at most 63 characters;
    // out takes 64 bytes.
    HRESULT bWriteName(const char* name);
    HRESULT bReadName(char out[64]);
    HRESULT bFwUpload(const void* data, uint32_t length, uint32_t address);
    // One-shot reads on a short-lived shareable object: the name block (64
    // bytes), and the serial number of the defect table (with its NUL, at
    // most outSize bytes).
    static HRESULT ReadNameByPath(const char* path, char out[64]);
    static HRESULT ReadDefectByPath(const char* path, char* out, uint32_t outSize);

    // ---- Camera-side processor (usb_isp.cpp, usb_roi.cpp) ---------------------
    HRESULT IspEnMatrix();
    HRESULT IspEnWB();
    // Writes the current region again, then clears the requested one.
    HRESULT ReapplyRoi(uint32_t width, uint32_t height);

    // ---- Vendor requests and registers ----------------------------------
    HRESULT VenReq(const UsbRequest& req, void* data, uint32_t length, uint32_t* transferred, bool countFailures);
    HRESULT bWriteRegRaw(uint8_t request, uint16_t index, uint16_t value);
    HRESULT bReadRegRaw(uint16_t reg, uint16_t* value);
    // Pairs as (register, value); words counts 16-bit words (two per pair).
    HRESULT bWriteRegList(const RegPair* pairs, uint32_t words);
    HRESULT bWriteRegBulk(uint32_t bytes, const RegPair* pairs);
    HRESULT bWriteHwBulk(uint32_t bytes, const void* records);
    HRESULT bReadFPGA(uint16_t address, uint16_t* value);
    int32_t bWriteRegTwice(uint16_t reg);
    HRESULT bSetStandby(uint8_t mode);
    HRESULT bFlushReq();
    float ReadTemperature();
    // The key that keyed requests combine their register and value with.
    uint16_t registerKey() const;

    // ---- Frame reading ---------------------------------------------------
    // Reads one frame of frameSize bytes into frame: 1 a frame, 0 none this
    // time, -1 failure, -2 device gone, -3 no packet within the no-packet
    // time-out. wake (may be null) ends a wait early.
    int UsbGrabFrame(uint8_t* frame, plat::Event* wake, uint32_t frameSize, uint32_t timeoutMs);
    HRESULT AbortPipe();
    // True when the device reports itself gone.
    bool ResetPipe();
    bool IsDeviceGone(uint32_t error);

    // ---- State -----------------------------------------------------------
    uint32_t blockSize() const { return blockSize_; }
    uint32_t blockSlots() const { return slotCount_; }
    uint8_t inPipe() const { return uint8_t(0x80 | endpoint_); }
    uint16_t session() const { return session_; }
    uint16_t vendorId() const { return vid_; }
    uint16_t productId() const { return pid_; }
    uint16_t revision() const { return revision_; }
    const std::string& path() const { return path_; }
    uint8_t shareable() const { return shareable_; }
    void setLegacyStop(bool on) { legacyStop_ = on ? 1 : 0; }
    uint8_t protocolLevel() const { return protocolLevel_; }
    void setProtocolLevel(uint8_t level) { protocolLevel_ = level; }
    void setReservedEeprom(uint32_t length, uint32_t address);
    uint32_t vendorTimeouts() const { return vendorTimeouts_.load(std::memory_order_relaxed); }
    void resetVendorTimeouts() { vendorTimeouts_.store(0, std::memory_order_relaxed); }
    uint32_t retryCount() const { return retryCount_; }
    uint32_t packetCount() const { return packetCount_; }
    uint32_t badBlockCount() const { return badBlockCount_; }
    int32_t retryBudget() const { return retryBudget_; }

protected:
    // The model's registry slot, or null.
    const ModelEntry* modelEntry() const { return entry_; }
    uint8_t standby_ = 0;

private:
    // Counts a one-shot device job for its lifetime (when counted is set).
    class BusyJob {
    public:
        explicit BusyJob(std::atomic<uint32_t>& jobs, bool counted = true) : jobs_(counted ? &jobs : nullptr)
        {
            if (jobs_ != nullptr)
                jobs_->fetch_add(1, std::memory_order_acq_rel);
        }
        ~BusyJob()
        {
            if (jobs_ != nullptr)
                jobs_->fetch_sub(1, std::memory_order_acq_rel);
        }
        BusyJob(const BusyJob&) = delete;
        BusyJob& operator=(const BusyJob&) = delete;

    private:
        std::atomic<uint32_t>* jobs_;
    };

    struct BlockSlot {
        plat::AlignedBuffer buffer;
        std::unique_ptr<plat::Event> event;
        plat::UsbOverlapped overlapped;
        uint32_t transferred = 0;
        // A read of this slot was submitted and has not been seen complete.
        bool submitted = false;
    };

    void construct(const char* path);
    HRESULT allocateSlots();
    // Ends and waits for reads a previous call left behind; false when they
    // did not end.
    bool settleSlots(uint32_t limitMs);
    void freeSlots();
    int onPipeError(uint32_t error, int line, uint32_t frameSize, uint32_t timeoutMs, uint32_t blockNum);
    void logGrabError(uint32_t error, int line, uint32_t frameSize, uint32_t timeoutMs, uint32_t blockNum);
    // E_INVALIDARG unless address + length lies inside the EEPROM.
    HRESULT eepromRangeCheck(uint32_t address, uint32_t length, const char* tag);
    // Inside the reserved EEPROM area (kept in the defect memory): the
    // defect-memory address of address, or E_INVALIDARG.
    HRESULT reservedEepromAddress(uint32_t address, uint32_t length, uint32_t* at) const;
    // EEPROM bytes in request-sized chunks (in: device to host); the bytes
    // moved, or the first failure.
    HRESULT eepromTransfer(uint8_t in, uint8_t request, uint32_t address, uint8_t* bytes, uint32_t length,
                           const char* tag);
    // The four (register, value) pairs of a statistics window.
    HRESULT writeWindow(const RegPair pairs[4]);
    HRESULT readVersionText(uint8_t request, char* out, uint32_t size);
    HRESULT readMcuVersion(char* out, uint32_t size);

    const ModelEntry* entry_ = nullptr;
    uint32_t slotCount_ = 0;
    uint32_t blockSize_ = 0;
    uint8_t endpoint_ = 0;
    uint8_t legacyStop_ = 1;
    uint8_t deviceGone_ = 0;
    std::string path_;
    uint16_t session_ = 0;
    uint16_t vid_ = 0;
    uint16_t pid_ = 0;
    uint16_t revision_ = 0;
    // EEPROM, flash and pipe jobs under way (any thread); the temperature
    // read is skipped while one runs.
    std::atomic<uint32_t> busyJobs_{0};
    // The EEPROM size as the device answered it in this open.
    HRESULT eepromSize_ = 0;
    bool eepromSizeKnown_ = false;
    uint32_t reservedEepromLength_ = 0;
    uint32_t reservedEepromAddress_ = 0;
    // Raised on control time-outs from any thread; the camera object only
    // compares it with 0 or an earlier reading.
    std::atomic<uint32_t> vendorTimeouts_{0};
    uint32_t retryCount_ = 0;
    uint32_t packetCount_ = 0;
    uint32_t badBlockCount_ = 0;
    uint8_t driverPath_ = 1;
    uint8_t shareable_ = 0;
    DeviceLease lease_;
    plat::UsbDevice* usb_ = nullptr;   // the lease's device
    std::array<BlockSlot, kMaxBlockSlots> slots_;
    std::unique_ptr<plat::Event> pipeEvent_;
    int32_t retryBudget_ = 1;
    uint8_t usbFlag_ = 0;
    uint8_t protocolLevel_ = 0;
};

}  // namespace pharnox
