// The GenTL camera object: its factory, construction, open, engine start and
// stop, buffer recycling, close, and the by-name queries.
#include "genicam/cti_impl.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <string_view>
#include <system_error>
#include <utility>

#include "genicam/cti_mngr.h"
#include "genicam/cti_port.h"
#include "genicam/tl_register.h"
#include "params/implcfg.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

constexpr HRESULT kHrBusy = HRESULT_FROM_WIN32(170);
constexpr auto kInterfaceWait = std::chrono::seconds(3);

}  // namespace

std::string CtiDeviceId(const std::string& camId)
{
    const size_t first = camId.find('^');
    const size_t second = first == std::string::npos ? std::string::npos : camId.find('^', first + 1);
    return second == std::string::npos ? camId : camId.substr(second + 1);
}

// ---- CtiImpl ----------------------------------------------------------------

CtiImpl::CtiImpl(std::shared_ptr<CtiCam> cam, const ModelEntry* model, Implcfg* cfg)
    : TLStreamPart(cam, model, cfg, cam->remote().get()),
      module_(cam->module().shared_from_this()),
      id_(cam->id())
{
}

CtiImpl::~CtiImpl()
{
    // The engine refers to this object: its thread goes first, or is left
    // behind, keeping its engine and touching this object no more.
    std::shared_ptr<CtiEng> eng;
    {
        std::lock_guard lock(refMutex_);
        eng = std::move(engine_);
        record_.reset();
        leftBehind_.reset();
    }
    if (eng)
        eng->StopThread();
    eng.reset();
    callbacks_ = {};
}

const CtiApi& CtiImpl::api() const
{
    return module_->api();
}

TLAccess CtiImpl::access() const
{
    TLAccess a;
    const std::shared_ptr<CtiCam> rec = record();
    if (!rec)
        return a;
    const CtiApi& tl = api();
    a.remote = rec->remote();
    a.remoteRead = ctiReadPort(tl, port_);
    a.remoteWrite = ctiWritePort(tl, port_);
    a.local = rec->devModule();
    if (a.local) {
        a.localRead = ctiReadPort(tl, device_);
        a.localWrite = ctiWritePort(tl, device_);
    }
    a.readBack = module_->vendor().magewell && dllCfg().ReadMagewell;
    return a;
}

bool CtiImpl::isCxp() const
{
    const std::shared_ptr<CtiCam> rec = record();
    return rec && rec->iface()->tltype == "CXP";
}

HRESULT CtiImpl::bOpen(const EngineCallbacks& callbacks)
{
    static constexpr char kTag[] = "bOpen";
    const std::shared_ptr<CtiCam> rec = record();
    if (!rec)
        return E_UNEXPECTED;
    CtiInterface& iface = *rec->iface();
    if (!holdsInterface_) {
        holdsInterface_ = iface.available.try_acquire_for(kInterfaceWait);
        PHARNOX_TRACE("%s: %s, id = %s", "acquire", holdsInterface_ ? "ok" : "busy", id_.c_str());
        if (!holdsInterface_)
            return kHrBusy;
    }
    const CtiApi& tl = api();
    if (device_ == nullptr) {
        const std::string deviceId = CtiDeviceId(id_);
        const int32_t err = tl.IFOpenDevice(iface.handle, deviceId.c_str(), DEVICE_ACCESS_EXCLUSIVE, &device_);
        if (err < 0) {
            device_ = nullptr;
            PHARNOX_TRACE("%s: IFOpenDevice, err = %d, id = %s", kTag, err, id_.c_str());
            return GcErrToHr(err);
        }
        if (device_ == nullptr)
            return E_FAIL;
    }
    const int32_t err = tl.DevGetPort(device_, &port_);
    if (err < 0) {
        port_ = nullptr;
        PHARNOX_TRACE("%s: DevGetPort, err = %d, id = %s", kTag, err, id_.c_str());
        return GcErrToHr(err);
    }
    if (module_->vendor().magewell && iface.tltype == "CXP")
        ResetConnectionConfig(*rec, port_);
    callbacks_ = callbacks;
    return S_OK;
}

void CtiImpl::bClose()
{
    std::shared_ptr<CtiCam> rec;
    std::shared_ptr<CtiEng> left;
    {
        std::lock_guard lock(refMutex_);
        rec = std::move(record_);
        left = std::move(leftBehind_);
    }
    port_ = nullptr;
    // Also after a failed open the interface is given back: it would stay
    // blocked for every other camera on it.
    auto closeDevice = [module = module_, device = std::exchange(device_, nullptr),
                        holds = std::exchange(holdsInterface_, false), id = id_] {
        if (device != nullptr)
            module->api().DevClose(device);
        if (holds)
            module->release(id);
    };
    // The stream of a thread still inside the producer belongs to this
    // device: the device closes (and its interface is free) once that
    // thread has closed the stream.
    if (left && left->atThreadEnd(closeDevice))
        PHARNOX_LOG_ERROR("%s: the device stays open until its stream's thread leaves the producer, id = %s",
                          "bClose", id_.c_str());
    else
        closeDevice();
    callbacks_ = {};
}

HRESULT CtiImpl::bEng(FrontBuffer** buffers, uint32_t count)
{
    static constexpr char kTag[] = "bEng";
    if (count == 0 || buffers == nullptr) {
        StopStream();
        return S_OK;
    }
    std::shared_ptr<CtiEng> eng = engine();
    if (!eng) {
        const std::shared_ptr<CtiCam> rec = record();
        if (!rec)
            return E_UNEXPECTED;
        // The device has one data stream, still open while the last
        // capture's thread is inside the producer. (The engine is asked
        // without refMutex_: its thread hands frames over, which take that
        // lock, under the engine's own.)
        std::shared_ptr<CtiEng> left;
        {
            std::lock_guard lock(refMutex_);
            left = leftBehind_;
        }
        if (left && left->leftInProducer()) {
            PHARNOX_LOG_ERROR("%s: busy, the last capture's thread has not come back from the producer, id = %s",
                              kTag, id_.c_str());
            return kHrBusy;
        }
        if (left) {
            std::lock_guard lock(refMutex_);
            leftBehind_.reset();
        }
        left.reset();
        // The engine lends the records of one front queue, which lie in one
        // array.
        for (uint32_t i = 1; i < count; ++i)
            if (buffers[i] != buffers[0] + i)
                return E_INVALIDARG;
        if (rec->iface()->tltype == "CXP") {
            const HRESULT hr = writeCommand(access(), "AcquisitionStart");
            if (FAILED(hr))
                return hr;
        }
        try {
            eng = std::make_shared<CtiEng>(rec, *this, buffers[0], count);
            // Published before its thread runs: the first frames are cycled
            // back through engine() and would be lost to the producer if it
            // were not there yet. The thread starts under the same lock, so
            // whoever takes the engine from engine() sees its thread too.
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
    return FAILED(status) ? status : S_FALSE;
}

void CtiImpl::StopStream()
{
    if (isCxp())
        (void)writeCommand(access(), "AcquisitionStop");
    std::shared_ptr<CtiEng> eng;
    {
        std::lock_guard lock(refMutex_);
        eng = std::move(engine_);
    }
    if (eng) {
        PHARNOX_TRACE("%s: %p", "StopStream", static_cast<void*>(eng.get()));
        // The thread is gone after this, but for one the producer holds:
        // that one is left behind, and its engine stays here until a start
        // or close finds the thread gone.
        if (!eng->StopThread()) {
            std::lock_guard lock(refMutex_);
            leftBehind_ = std::move(eng);
        }
    }
    PHARNOX_TRACE("%s: sfalse", "StopStream");
}

HRESULT CtiImpl::StartStream(uint8_t resolution)
{
    InitPipeLineStep1(resolution);
    bSetTriggerMode(0);
    return S_OK;
}

HRESULT CtiImpl::cycle(FrontBuffer** buffers, uint32_t count)
{
    const std::shared_ptr<CtiEng> eng = engine();
    if (!eng)
        return E_UNEXPECTED;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t err = api().DSQueueBuffer(eng->dataStream(), buffers[i]->tlBuffer);
        if (err < 0) {
            PHARNOX_TRACE("%s: DSAnnounceBuffer, err = %d, id = %s", "cycle", err, id_.c_str());
            // The callers drop the result, so a producer that stops taking
            // buffers back would leave only trace lines while the stream
            // starves: one error line per stream, not one per frame.
            bool first;
            {
                std::lock_guard lock(refMutex_);
                first = requeueRefusedBy_.lock() != eng;
                if (first)
                    requeueRefusedBy_ = eng;
            }
            if (first)
                PHARNOX_LOG_ERROR("%s: DSQueueBuffer, err = %d, id = %s (the buffers refused stay out of the stream; "
                                  "logged once per stream)",
                                  "cycle", err, id_.c_str());
            return GcErrToHr(err);
        }
    }
    return S_OK;
}

// ---- By name ----------------------------------------------------------------

HRESULT CtiImpl::QueryByName(const char* key, void* out, int32_t argument)
{
    if (key == nullptr)
        return E_POINTER;
    const std::string_view k(key);
    // The size the asking export documents, for a caller that gives none.
    auto sized = [argument](int32_t documented) { return argument > 0 ? argument : documented; };
    if (k == "ctipath") {
        if (out == nullptr)
            return S_FALSE;
        return copyText(out, sized(4096), module_->path().string());
    }
    if (k == "vendor")
        return copyText(out, sized(64), VendorName(*module_));
    if (k == "tltype") {
        const std::shared_ptr<CtiCam> rec = record();
        if (!rec)
            return E_UNEXPECTED;
        return copyText(out, sized(64), rec->iface()->tltype);
    }
    return TLImpl::QueryByName(key, out, argument);
}

// ---- ImplCti ------------------------------------------------------------------

ICam* NewCtiCam(const char* camId, const char* param, CtiStoreOptions options)
{
    static constexpr char kTag[] = "new_cticam";
    if (camId == nullptr || ctiManager() == nullptr)
        return nullptr;
    const std::shared_ptr<CtiCam> cam = cticam_find(camId);
    if (!cam || cam->model() == nullptr || !cam->remote())
        return nullptr;
    return NewTLCamera<ImplCti>(kTag, cam, *cam->model(), cam->remote()->identity().deviceid, param, options);
}

HRESULT cticam_busy(const char* camId)
{
    if (camId == nullptr || ctiManager() == nullptr)
        return E_INVALIDARG;
    return cticam_find(camId) ? E_NOTIMPL : E_INVALIDARG;
}

}  // namespace pharnox
