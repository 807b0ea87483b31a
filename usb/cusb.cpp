// CUsb construction and destruction, and its simple operations.
#include "usb/cusb.h"

#include <cstring>

#include "params/implcfg.h"
#include "sdk/log.h"
#include "usb/block_size.h"

namespace pharnox {

namespace {

constexpr unsigned kFlagUsb3 = 6;
constexpr unsigned kFlagNewStartLow = 58;

bool hasAccessoryBit(uint64_t flags)
{
    return (flags & kAccessoryMask) != 0;
}

}  // namespace

CUsb::CUsb(const CurrentMode* currentMode, uint8_t inEndpoint, const ModelV2* model, Implcfg* cfg, const char* path)
    : Cam(currentMode, model, cfg), slotCount_(kDefaultBlockSlots), endpoint_(inEndpoint)
{
    uint32_t modelBlock = 0;
    if (model != nullptr) {
        entry_ = modelRegistry().entryOf(model);
        // A model without a registry entry leaves modelBlock at 0, and usbBlockSize then returns 0
        // whatever the percentage.
        if (entry_ != nullptr)
            modelBlock = entry_->priv.usbBlockSize;
        // Without a configuration the percentage is 100, which keeps the model's block size.
        const uint32_t percent = cfg != nullptr ? cfg->switches().usbblocksize : 100;
        blockSize_ = usbBlockSize(modelBlock, percent, (model->flags >> kFlagUsb3) & 1);
    }
    construct(path);
    PHARNOX_TRACE("%s: %ls, usbblocksize = %u, %u", "ctor", path_.c_str(), blockSize_, modelBlock);
}

// Has no model, so the block size is not computed and construct() marks the device shareable. The
// endpoint and slot count keep their default member values.
CUsb::CUsb(const CurrentMode* currentMode, const char* path) : Cam(currentMode, nullptr, nullptr)
{
    construct(path);
    PHARNOX_TRACE("%s: %ls, usbblocksize = %u, %u", "ctor", path_.c_str(), blockSize_, 0u);
}

void CUsb::construct(const char* path)
{
    shareable_ = (model_ == nullptr || hasAccessoryBit(model_->flags)) ? 1 : 0;
    // One more than the slot count, so slotCount_ must be set before construct() runs; the
    // constructors do that in their member initialisation.
    retryBudget_ = int32_t(slotCount_) + 1;
    // Device paths hold at most 259 characters and their terminator.
    if (path != nullptr)
        path_.assign(path, strnlen(path, 259));
}

CUsb::~CUsb()
{
    // In a destructor a virtual call resolves to CUsb's own version, so cleanup that a derived
    // class adds by overriding must run in that class's destructor.
    CloseUSB();
    DelHandle();
    PHARNOX_TRACE("%s: vid = 0x%04hx, pid = 0x%04hx, packet = %u, nopackettimeout = %d", "~CUsb", vid_, pid_,
                  packetCount_, noPacketTimeout_.load());
}

bool CUsb::IsNewStart() const
{
    // Either of flag bits 58 and 59 is enough, as is a revision of 256 or more.
    return revision_ >= 256 || ((modelFlags() >> kFlagNewStartLow) & 3) != 0;
}

uint64_t CUsb::GetFeatures()
{
    uint64_t features = Cam::GetFeatures();
    // Only adds a bit; those reported by Cam are kept.
    if (protocolLevel_ >= 56)
        features |= 0x20000;
    return features;
}

bool CUsb::IsOpened()
{
    // A handle alone is not enough: the stored open result must be a success too.
    return hasHandle() && SUCCEEDED(hropen_);
}

void CUsb::setReservedEeprom(uint32_t length, uint32_t address)
{
    reservedEepromLength_ = length;
    reservedEepromAddress_ = address;
}

HRESULT CUsb::bSetLowNoise(uint8_t mode)
{
    // The base bLowNoise() answers E_NOTIMPL, so a plain CUsb refuses every mode.
    return bLowNoise(mode);
}

HRESULT CUsb::bIspSetBB(const uint16_t levels[3])
{
    // The levels are read for the trace even though the operation is refused, so the array must
    // hold three entries.
    PHARNOX_TRACE("%s: %hu, %hu, %hu", "bIspSetBB", levels[0], levels[1], levels[2]);
    return E_NOTIMPL;
}

HRESULT CUsb::bIspSetABBRect(uint16_t x, uint16_t width, uint16_t y, uint16_t height)
{
    PHARNOX_TRACE("%s: %hu, %hu, %hu, %hu", "bIspSetABBRect", x, width, y, height);
    return E_NOTIMPL;
}

// These defaults refuse without writing to their output pointers, so callers must check the result
// first.
HRESULT CUsb::GetFpgaVersion(uint16_t*) { return E_NOTIMPL; }
HRESULT CUsb::GetRoiHint(CamRect*) { return E_NOTIMPL; }
HRESULT CUsb::bLowNoise(uint8_t) { return E_NOTIMPL; }
// The two region setters do nothing and, returning void, give the caller no sign of it.
void CUsb::bSetRoiN(const CamRect*, uint32_t, const CamRect&) {}
void CUsb::bSetRoi(const CamRect&) {}
uint32_t CUsb::GetFlashZoneSize(uint32_t) { return 0; }
int32_t CUsb::GetFlashZone(uint32_t, uint32_t) { return -1; }
HRESULT CUsb::bReadFlashBlock(uint32_t, void*, uint32_t) { return E_NOTIMPL; }

// Flash zones of USB devices have size 0, so no flash operation reaches
// these; they answer as absent.
HRESULT CUsb::bWriteFlashBlock(uint32_t, const void*, uint32_t) { return E_NOTIMPL; }
HRESULT CUsb::bEraseFlash(uint32_t, uint32_t) { return E_NOTIMPL; }

}  // namespace pharnox
