// How a CUsb takes and gives back its device (through the shared handle
// table), and the open and close sequences that begin and end its use.
#include <chrono>
#include <cstdio>
#include <random>

#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/win_error.h"
#include "sdk/log.h"
#include "usb/cusb.h"
#include "usb/device_path.h"
#include "usb/usb_device_opener.h"

namespace pharnox {

namespace {

constexpr unsigned kFlagFan = 16;
constexpr unsigned kFlagCooler = 17;
constexpr unsigned kFlagEventPipe = 42;

// Only the path's characters are lowered, so a match relies on the GUID constant being in lower
// case. The '#' must stand directly before the GUID, and a path too short for both is turned away
// before the index could wrap below zero.
bool endsWithGuid(const std::string& path)
{
    const std::string_view guid = plat::kUsbDeviceInterfaceGuid;
    if (path.size() < guid.size() + 1 || path[path.size() - guid.size() - 1] != '#')
        return false;
    for (size_t i = 0; i < guid.size(); ++i) {
        const char a = char(std::tolower(static_cast<unsigned char>(path[path.size() - guid.size() + i])));
        if (a != guid[i])
            return false;
    }
    return true;
}

// Seeded afresh from the high-resolution counter on each call; the low 16 bits are kept, so 0 is a
// possible result.
uint16_t newSessionValue()
{
    std::mt19937 generator(static_cast<std::mt19937::result_type>(plat::highResCounter()));
    return static_cast<uint16_t>(generator());
}

}  // namespace

// Success leaves lease_, usb_ and revision_ set together. The ids are stored before the device is
// acquired, so they keep their values even when the acquire fails.
HRESULT CUsb::NewHandle()
{
    static constexpr char kTag[] = "NewHandle";
    if (usb_ != nullptr)
        return 0;
    PHARNOX_TRACE("%s", kTag);
    deviceGone_ = 0;

    if (path_.empty()) {
        DelHandle();
        return E_FAIL;
    }
    if (path_[0] != '\\') {
        // The older kernel-driver path "<index>-<product id>"; that driver
        // does not exist on this system, so a well-formed id finds no device.
        unsigned index = 0;
        unsigned short product = 0;
        // Both outcomes return file-not-found; the parse only decides which message is logged.
        if (std::sscanf(path_.c_str(), "%u-%04hx", &index, &product) != 2) {
            PHARNOX_LOG_ERROR("%s: failed to parse path", kTag);
            DelHandle();
            return plat::hresultFromWin32(plat::kErrorFileNotFound);
        }
        PHARNOX_LOG_ERROR("%s: errno = %u", kTag, unsigned(plat::kErrorFileNotFound));
        DelHandle();
        return plat::hresultFromWin32(plat::kErrorFileNotFound);
    }

    uint16_t vid = 0;
    uint16_t pid = 0;
    if (!parseUsbPathIds(path_, &vid, &pid)) {
        PHARNOX_LOG_ERROR("%s: failed to parse path", kTag);
        DelHandle();
        return plat::hresultFromWin32(plat::kErrorFileNotFound);
    }
    vid_ = vid;
    pid_ = pid;

    // The table's key is the interface path with its class GUID, however the
    // caller wrote the path.
    std::string name = path_;
    if (!endsWithGuid(name)) {
        name += '#';
        name += plat::kUsbDeviceInterfaceGuid;
    }
    OpenDeviceTable* table = openDeviceTable();
    if (table == nullptr) {
        PHARNOX_LOG_ERROR("%s: no device table", kTag);
        return E_UNEXPECTED;
    }
    DeviceLease lease = table->acquire(name, shareable_ != 0);
    if (!lease) {
        const uint32_t error = lease.lastError();
        // The table reports a device it may not open as access denied; callers get the busy code
        // instead, so they can tell this from other failures.
        if (error == plat::kErrorAccessDenied) {
            PHARNOX_LOG_ERROR("%s: busy", kTag);
            DelHandle();
            return plat::hresultFromWin32(plat::kErrorBusy);
        }
        PHARNOX_LOG_ERROR("%s: errno = %u", kTag, error);
        DelHandle();
        // A refused lease without an error code becomes a general failure, so that 0 is never
        // turned into a result here.
        return plat::hresultFromWin32(error != 0 ? error : plat::kErrorGenFailure);
    }
    plat::UsbDevice* usb = usbDeviceOf(lease.device());
    if (usb == nullptr) {
        PHARNOX_LOG_ERROR("%s: not a usb device", kTag);
        return E_UNEXPECTED;
    }
    // usb_ is a plain pointer to the device of lease_, so the two are set together and usb_ must
    // be cleared before the lease is released.
    lease_ = std::move(lease);
    usb_ = usb;
    driverPath_ = 0;
    usb_->setPipePolicy(0, plat::UsbPipePolicy::TransferTimeout, kControlTimeoutMs);
    // An object built without an IN endpoint has endpoint_ 0 and no pipe to configure. Endpoint 1
    // gives pipe 0x81.
    if (endpoint_ != 0)
        usb_->setPipePolicy(inPipe(), plat::UsbPipePolicy::RawIo, 1);

    PHARNOX_TRACE("%s", "PostNewHandle");
    plat::UsbDeviceDescriptor descriptor;
    const uint32_t error = usb_->getDeviceDescriptor(&descriptor);
    if (error != 0) {
        PHARNOX_LOG_ERROR("%s: errno = %u", kTag, error);
        DelHandle();
        return plat::hresultFromWin32(error);
    }
    // Kept because bLegacyFini picks the form of its request by this number.
    revision_ = descriptor.bcdDevice;
    PHARNOX_TRACE("%s: %hu", "GetRevision", revision_);
    return 0;
}

// Can be called with nothing held, as the failure paths of NewHandle do. The order matters:
// settleSlots aborts through usb_, so the pointer is cleared after it, and the lease goes last.
void CUsb::DelHandle()
{
    PHARNOX_TRACE("%s: <--", "DelHandle");
    if (usb_ != nullptr) {
        // No read of ours may outlive our hold on the device.
        settleSlots(kDrainLimitMs);
        usb_ = nullptr;
    }
    lease_.release();
    eepromSizeKnown_ = false;
    PHARNOX_TRACE("%s: -->", "DelHandle");
}

// Can be repeated: existing events stay, and a buffer is allocated again only when its size
// differs from blockSize_. A failure midway leaves the earlier slots filled, which bOpenUSB clears
// through freeSlots.
HRESULT CUsb::allocateSlots()
{
    if (modelFlag(kFlagEventPipe) && !pipeEvent_)
        pipeEvent_ = std::make_unique<plat::Event>(plat::Event::Reset::Manual);
    for (uint32_t i = 0; i < slotCount_; ++i) {
        BlockSlot& slot = slots_[i];
        if (!slot.event)
            slot.event = std::make_unique<plat::Event>(plat::Event::Reset::Manual);
        if (slot.buffer.size() != blockSize_ && !slot.buffer.allocate(blockSize_))
            return E_OUTOFMEMORY;
    }
    return 0;
}

// Walks the whole slot array, not just slotCount_ entries. Reads that have already completed are
// only marked free, so the pipe is aborted just when one is really still out; UsbGrabFrame can
// therefore call this before each frame without disturbing an idle pipe.
bool CUsb::settleSlots(uint32_t limitMs)
{
    bool pending = false;
    for (BlockSlot& slot : slots_) {
        if (slot.submitted && slot.overlapped.completed())
            slot.submitted = false;
        pending = pending || slot.submitted;
    }
    if (!pending)
        return true;
    AbortPipe();
    // Event waits run on the real clock, so their deadline does too.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    bool settled = true;
    for (BlockSlot& slot : slots_) {
        if (!slot.submitted)
            continue;
        // All slots share one deadline: with a limit of 5000 ms, a first slot that takes 3000 ms
        // leaves 2000 ms for the rest. Once the time is used up, the remaining slots are still
        // checked, without waiting.
        const int64_t left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (!slot.overlapped.completed() && left > 0)
            slot.event->wait(uint32_t(left));
        // Completion decides, not the outcome of the wait. A slot still out stays marked as
        // submitted, so its buffer is not reused.
        if (slot.overlapped.completed())
            slot.submitted = false;
        else
            settled = false;
    }
    return settled;
}

// Must run while usb_ is still set, because ending outstanding reads needs the pipe.
void CUsb::freeSlots()
{
    // A read the device never ended keeps its buffer until destruction.
    if (!settleSlots(kDrainLimitMs))
        return;
    pipeEvent_.reset();
    for (BlockSlot& slot : slots_) {
        slot.event.reset();
        slot.buffer.reset();
    }
}

HRESULT CUsb::bOpenUSB(bool legacyStart)
{
    PHARNOX_TRACE("%s", "bOpenUSB");
    // One more than the slots: with 4 slots the budget is 5, and as onPipeError lowers it before
    // testing, four pipe errors in a row are recovered and the fifth ends the read.
    retryBudget_ = int32_t(slotCount_) + 1;
    const HRESULT opened = NewHandle();
    // Tests the pointer rather than the result, since a handle already held also counts as opened.
    if (usb_ == nullptr)
        return FAILED(opened) ? opened : E_FAIL;
    // A boot loader gets the handle alone: no slots, session value or start request. CloseUSB
    // skips it for the same reason.
    if (isBootLoader())
        return 0;

    // Slots are freed before the handle goes, as freeSlots may have to abort reads on it.
    auto fail = [this](HRESULT hr) {
        freeSlots();
        DelHandle();
        return hr;
    };
    if (FAILED(allocateSlots()))
        return fail(E_OUTOFMEMORY);

    // Drawn anew for each open, and before bCheckSelf, which sends it.
    session_ = newSessionValue();
    HRESULT hr = bCheckSelf();
    if (FAILED(hr))
        return fail(hr);
    if (IsNewStart()) {
        PHARNOX_TRACE("%s", "bNewOpen");
        hr = VenReq({0, kReqNewOpen, 0, 0}, nullptr, 0, nullptr, true);
        if (FAILED(hr))
            return fail(hr);
    } else if (legacyStart) {
        // Any code that fails ends the open. With neither start form chosen, the open is complete
        // once the session value is confirmed.
        for (const uint8_t code : {1, 0, 1}) {
            hr = bLegacyInit(code);
            if (FAILED(hr))
                return fail(hr);
        }
    }
    return 0;
}

// Only an unexpected answer is polled again; a failed request ends the check at once. With 200 ms
// between requests and a 2000 ms limit, about ten are sent at most.
HRESULT CUsb::bCheckSelf()
{
    const int64_t start = plat::steadyMs64();
    while (plat::steadyMs64() - start < kCheckSelfLimitMs) {
        uint8_t reply[2] = {0, 0};
        uint32_t got = 0;
        const HRESULT hr = VenReq({1, kReqCheckSelf, session_, 0}, reply, 2, &got, true);
        if (FAILED(hr))
            return hr;
        // One byte is enough, though two are asked for.
        if (got >= 1 && reply[0] == kCheckSelfReply) {
            plat::sleepMs(10);
            return 0;
        }
        plat::sleepMs(kCheckSelfPollMs);
    }
    PHARNOX_LOG_ERROR("%s: fail", "bCheckSelf");
    return E_ACCESSDENIED;
}

HRESULT CUsb::bLegacyInit(uint8_t code)
{
    PHARNOX_TRACE("%s: %hhu", "bLegacyInit", code);
    return VenReq({0, kReqLegacyInit, code, 0x0F}, nullptr, 0, nullptr, true);
}

// Revisions below 5 take the request as a two-byte read, later ones as a request without data. The
// reply and the result are ignored, so closing goes on either way.
void CUsb::bLegacyFini()
{
    PHARNOX_TRACE("%s: <--", "bLegacyFini");
    if (revision_ < 5) {
        uint8_t reply[2] = {0, 0};
        VenReq({1, kReqLegacyFini, 0, 0}, reply, 2, nullptr, true);
    } else {
        VenReq({0, kReqLegacyFini, 0, 0}, nullptr, 0, nullptr, true);
    }
    PHARNOX_TRACE("%s: -->", "bLegacyFini");
}

// Stops the device and frees the slots but keeps the handle, which DelHandle gives back.
void CUsb::CloseUSB()
{
    static constexpr char kTag[] = "CloseUSB";
    if (usb_ == nullptr || isBootLoader())
        return;
    PHARNOX_TRACE("%s: <--", kTag);
    eepromSizeKnown_ = false;
    // Marked closed before the requests go out, so a second call sends no stop sequence again and
    // only repeats the cleanup.
    if (hropen_ != E_UNEXPECTED) {
        hropen_ = E_UNEXPECTED;
        if (IsNewStart()) {
            if (modelFlag(kFlagCooler))
                bSetTec(0);
            if (modelFlag(kFlagFan)) {
                // The fan is left running only when the model's record has fanOffAtClose at 0;
                // without a record it is stopped.
                if (entry_ == nullptr || entry_->priv.fanOffAtClose != 0)
                    bSetFanSpeed(0);
                else
                    PHARNOX_TRACE("%s: fan remain", kTag);
            }
            // Leaves time between switching the cooler off and the close request.
            if (modelFlag(kFlagCooler))
                plat::sleepMs(50);
            PHARNOX_TRACE("%s", "bNewClose");
            VenReq({0, kReqNewClose, 0, 0}, nullptr, 0, nullptr, true);
        } else if (legacyStop_) {
            bLegacyInit(0);
            bLegacyFini();
        }
    }
    freeSlots();
    packetCount_ = 0;
    badBlockCount_ = 0;
    retryCount_ = 0;
    setDelays(0, 0, 0, 0);
    PHARNOX_TRACE("%s: -->", kTag);
}

}  // namespace pharnox
