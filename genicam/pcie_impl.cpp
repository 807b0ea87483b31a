// The PCIe camera object: its factory, open and close on the card's
// semaphore, engine start and stop, and the operations that differ from a
// camera behind a frame grabber.
#include "genicam/pcie_impl.h"

#include <exception>
#include <thread>

#include "genicam/tl_register.h"
#include "params/implcfg.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

constexpr HRESULT kHrBusy = HRESULT_FROM_WIN32(170);
constexpr uint32_t kCardWaitMs = 3000;

}  // namespace

PciImpl::PciImpl(std::shared_ptr<PciCam> cam, const ModelEntry* model, Implcfg* cfg)
    : TLStreamPart(cam, model, cfg, cam->xml().get()), id_(cam->base()->id())
{
}

PciImpl::~PciImpl()
{
    // The engine refers to this object: its thread goes first.
    std::shared_ptr<PciEng> eng;
    {
        std::lock_guard lock(refMutex_);
        eng = std::move(engine_);
    }
    if (eng)
        eng->StopThread();
    eng.reset();
    bClose();
}

TLAccess PciImpl::access() const
{
    TLAccess a;
    const std::shared_ptr<PciCam> rec = record();
    if (!rec || !rec->xml())
        return a;
    a.remote = rec->xml();
    // The ports hold the card, so a close on another thread cannot free it
    // during the call.
    const std::shared_ptr<PciBase> base = rec->base();
    a.remoteRead = [base](uint64_t address, void* data, size_t* length) -> HRESULT {
        const HRESULT hr = base->ReadPort(address, data, *length, kPciTimeoutMs);
        return FAILED(hr) ? hr : S_OK;
    };
    a.remoteWrite = [base](uint64_t address, void* data, size_t* length) {
        return base->WritePort(address, data, *length);
    };
    return a;
}

HRESULT PciImpl::bOpen(const EngineCallbacks& callbacks)
{
    const std::shared_ptr<PciCam> rec = record();
    if (!rec)
        return E_UNEXPECTED;
    if (!holdsCard_) {
        holdsCard_ = rec->base()->semaphore().take(kCardWaitMs);
        PHARNOX_TRACE("%s: %s, id = %s", "acquire", holdsCard_ ? "ok" : "busy", id_.c_str());
        if (!holdsCard_)
            return kHrBusy;
    }
    callbacks_ = callbacks;
    return S_OK;
}

void PciImpl::bClose()
{
    std::shared_ptr<PciCam> rec;
    {
        std::lock_guard lock(refMutex_);
        rec = std::move(record_);
    }
    if (rec && holdsCard_) {
        PHARNOX_TRACE("%s: id = %s", "release", id_.c_str());
        rec->base()->semaphore().give();
    }
    holdsCard_ = false;
    callbacks_ = {};
}

HRESULT PciImpl::bPostOpen()
{
    HRESULT hr = ApplyPixelFormat();
    if (FAILED(hr))
        return hr;
    if (FAILED(hr = bApplyBinning()))
        return hr;
    return WriteRoi(currentRoi());
}

HRESULT PciImpl::ApplyPixelFormat()
{
    static constexpr char kTag[] = "ApplyPixelFormat";
    const TLAccess a = access();
    if (!a.remote)
        return E_UNEXPECTED;
    if (a.remote->formats().size() < 2)
        return S_FALSE;
    const char* name = GenICamFormatName(pixelFormat_, bayerPhase_);
    if (name == nullptr) {
        PHARNOX_TRACE("%s: notimpl, format = %u", kTag, unsigned(pixelFormat_));
        return E_NOTIMPL;
    }
    return TLWriteEnum(a.remoteWrite, a.remote.get(), "PixelFormat", name);
}

HRESULT PciImpl::bApplyBinning()
{
    return WriteBinning();
}

HRESULT PciImpl::bEng(FrontBuffer** buffers, uint32_t count)
{
    static constexpr char kTag[] = "bEng";
    if (count == 0 || buffers == nullptr) {
        StopStream();
        return S_OK;
    }
    std::shared_ptr<PciEng> eng = engine();
    if (!eng) {
        const std::shared_ptr<PciCam> rec = record();
        if (!rec)
            return E_UNEXPECTED;
        try {
            eng = std::make_shared<PciEng>(rec, *this, callbacks_);
            // Published before its thread runs, as the thread's first
            // records may come back through it.
            std::lock_guard lock(refMutex_);
            engine_ = eng;
            eng->run();
        } catch (const std::exception& e) {
            PHARNOX_LOG_ERROR("%s: %s", kTag, e.what());
            std::lock_guard lock(refMutex_);
            engine_.reset();
            return E_OUTOFMEMORY;
        }
        if (SUCCEEDED(eng->status()))
            eng->SetPriority(threadPriority_);
    }
    const HRESULT status = eng->status();
    PHARNOX_TRACE("%s: hr = 0x%08x", kTag, unsigned(status));
    return status;
}

void PciImpl::StopStream()
{
    std::shared_ptr<PciEng> eng;
    {
        std::lock_guard lock(refMutex_);
        eng = std::move(engine_);
    }
    if (eng) {
        PHARNOX_TRACE("%s: %p", "StopStream", static_cast<void*>(eng.get()));
        // The front records go back to the camera object after this: the
        // read thread must be gone, whoever else still holds the engine.
        eng->StopThread();
    }
    PHARNOX_TRACE("%s: sfalse", "StopStream");
    // The last reference stops the card's stream and closes the channel.
    eng.reset();
}

HRESULT PciImpl::StartStream(uint8_t resolution)
{
    InitPipeLineStep1(resolution);
    bSetTriggerMode(0);
    return S_OK;
}

HRESULT PciImpl::bFlush()
{
    if (const std::shared_ptr<PciEng> eng = engine())
        eng->flush();
    return TLImpl::bFlush();
}

HRESULT PciImpl::QueryByName(const char* key, void* out, int32_t argument)
{
    // The grabber's keys ("ctipath", "vendor", "tltype") have no meaning on
    // a card of our own: they fall through to E_NOTIMPL.
    return TLImpl::QueryByName(key, out, argument);
}

uint32_t PciImpl::frameBytes(const FrontBuffer& node)
{
    uint32_t w = 0, h = 0;
    imageSize(&w, &h);
    return CalcFrameBytes(node, w, h);
}

// ---- ImplPci -------------------------------------------------------------------

ICam* NewPciCam(const char* camId, const char* param, PciStoreOptions options)
{
    static constexpr char kTag[] = "new_pcicam";
    if (camId == nullptr || pciManager() == nullptr)
        return nullptr;
    const std::shared_ptr<PciCam> cam = pcicam_find(camId);
    if (!cam || !cam->hasDescription())
        return nullptr;
    return NewTLCamera<ImplPci>(kTag, cam, *cam->model(), cam->xml()->identity().deviceid, param, options);
}

}  // namespace pharnox
