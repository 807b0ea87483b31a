// The PCIe stream engine: start, the read thread and stop.
#include "genicam/pcie_eng.h"

#include <system_error>
#include <thread>

#include "camera/base_impl.h"
#include "genicam/pcie_impl.h"
#include "genicam/tl_register.h"
#include "platform/sync.h"
#include "platform/win_error.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

constexpr uint8_t kStreamStart = 14;
constexpr uint8_t kStreamStop = 12;
// While every front record is taken, the thread looks again after this
// long instead of spinning.
constexpr uint32_t kNoBufferWaitMs = 2;
constexpr uint32_t kEventCardGone = 0x81;

// Read failures that mean the card itself is gone (removed, or its driver
// unbound), not one frame lost.
bool cardGone(uint32_t error)
{
    constexpr uint32_t kDevNotExist = 55;
    constexpr uint32_t kNoSuchDevice = 433;
    constexpr uint32_t kDeviceNotConnected = 1167;
    return error == plat::kErrorFileNotFound || error == plat::kErrorInvalidHandle || error == kDevNotExist ||
           error == kNoSuchDevice || error == kDeviceNotConnected;
}

// The value a feature gives the mode packet: its one entry, else its current
// value; 0 when the camera does not describe it or it cannot be read.
uint32_t modeValue(const TLAccess& a, const char* feature)
{
    const TLNode* node = a.remote ? a.remote->findNode(feature) : nullptr;
    if (node == nullptr)
        return 0;
    if (node->enumeration.entries.size() == 1)
        return uint32_t(node->enumeration.entries[0].value);
    uint32_t value = 0;
    (void)TLReadIntegral(a.remoteRead, a.remote.get(), feature, &value, 0);
    return value;
}

}  // namespace

uint8_t PciModeBits(uint8_t pixelFormat)
{
    static constexpr uint8_t kBits[] = {8, 10, 12, 14, 16, 12, 16, 24, 24, 8, 12, 12, 12, 11, 16, 16, 16, 16, 16, 10};
    return pixelFormat < std::size(kBits) ? kBits[pixelFormat] : 8;
}

PciEng::PciEng(std::shared_ptr<PciCam> cam, PciImpl& owner, EngineCallbacks callbacks)
    : owner_(owner), cam_(std::move(cam)), callbacks_(std::move(callbacks))
{
    static constexpr char kTag[] = "PciEng";
    const PciBase& base = *cam_->base();
    PHARNOX_TRACE("%s: id = %s", kTag, base.id().c_str());
    uint32_t error = 0;
    stream_ = plat::openDeviceFile(base.path() + "\\c2h_0", &error);
    if (!stream_) {
        PHARNOX_LOG_ERROR("%s: errno = %u, %s", kTag, error, base.id().c_str());
        status_ = plat::hresultFromWin32(error);
        return;
    }
    if (cam_->xml())
        writeMode();
    status_ = cam_->base()->WriteFPGA(kStreamStart);
}

void PciEng::run()
{
    if (FAILED(status_) || thread_)
        return;
    startThread([this] { loop(); });
}

PciEng::~PciEng()
{
    PHARNOX_TRACE("%s: id = %s", "~PciEng", cam_->base()->id().c_str());
    if (thread_) {
        pause_.Stop();
        JoinThread(thread_);
    }
    // Sent in every case: a start that half happened must not leave the
    // card streaming.
    (void)cam_->base()->WriteFPGA(kStreamStop);
    stream_.reset();
}

void PciEng::writeMode()
{
    const TLAccess a = owner_.access();
    const uint32_t tap = modeValue(a, "DeviceTapGeometry");
    const uint32_t link = modeValue(a, "ClConfiguration");
    (void)cam_->base()->WriteMode(uint8_t(link), PciModeBits(owner_.currentPixelFormat()), tap);
}

void PciEng::StopThread()
{
    if (!thread_ || !thread_->joinable())
        return;
    pause_.Stop();
    if (!onOwnThread())
        thread_->join();
}

void PciEng::SetPriority(int32_t priority)
{
    if (thread_ && priority >= 0 && priority <= 3)
        priority_.store(priority);
}

void PciEng::flush()
{
    if (!stream_)
        return;
    PHARNOX_TRACE("%s", "flush");
    (void)stream_->control(kPciIoctlFlush, nullptr, 0, nullptr, 0);
}

void PciEng::loop()
{
    PHARNOX_TRACE("%s: <--", "loop");
    reading_.store(true);
    while (pause_.pass()) {
        if (const int32_t priority = priority_.exchange(-1); priority >= 0)
            BaseImpl::ApplyThreadPriority(priority);
        FrontBuffer* node = nullptr;
        if (!callbacks_.handOver([&] { node = callbacks_.get_front(nullptr); }))
            break;
        if (node == nullptr) {
            plat::sleepMs(kNoBufferWaitMs);
            continue;
        }
        const plat::FileIo io = stream_->read(node->buffer, node->size);
        bool gone = false;
        // The frame, and what its processing raises, reaches the application
        // on this thread; a close under way lets the record lie (its stop
        // frees every record).
        callbacks_.handOver([&] {
            if (!io.ok()) {
                PHARNOX_LOG_ERROR("%s: errno = %u", "loop", io.error);
                callbacks_.OnFrame(node, false);
                // A card that is gone fails every read at once: reading on
                // would spin, and pulls would wait for frames that never
                // come.
                if (cardGone(io.error)) {
                    gone = true;
                    owner_.bEvtCallback(kEventCardGone);
                }
                return;
            }
            // The driver hands one frame per read; anything shorter than a
            // whole frame at the current geometry would be shown as one.
            if (io.bytes == 0 || io.bytes < owner_.frameBytes(*node)) {
                if (io.bytes != 0) {
                    const uint32_t n = dropped_.fetch_add(1, std::memory_order_relaxed) + 1;
                    PHARNOX_TRACE("%s: short frame, %zu, dropped = %u", "loop", io.bytes, n);
                }
                callbacks_.OnFrame(node, false);
                return;
            }
            delivered_.fetch_add(1, std::memory_order_relaxed);
            owner_.onRawFrame(node);
            callbacks_.OnFrame(node, true);
        });
        if (gone)
            break;
    }
    reading_.store(false);
    PHARNOX_TRACE("%s: -->", "loop");
}

}  // namespace pharnox
