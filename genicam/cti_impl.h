// The GenTL camera object: ImplCti is BaseImpl with the GenTL transport part
// CtiImpl inside it. CtiImpl is the GenICam camera object (TLImpl) whose
// features are reached through the ports of the opened device, and, where
// the grabber must follow, the producer's device module. Frames arrive
// through a CtiEng.
//
// Thread-bound as Cam is: the camera object serialises settings and the
// life-cycle steps. The camera record and the engine are taken by reference
// under a small lock at the start of each operation, so a stop or close on
// another thread cannot free them during a call.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "camera/base_impl.h"
#include "camera/cam.h"
#include "camera/cio.h"
#include "camera/engine_callbacks.h"
#include "genicam/cti_eng.h"
#include "genicam/cti_features.h"
#include "genicam/cti_slots.h"
#include "genicam/tl_impl.h"
#include "params/pl_base.h"

namespace pharnox {

class CtiCam;
class CtiModule;
struct ImplcfgOptions;

class CtiImpl final : public TLStreamPart<CtiCam, CtiEng>, public CtiEngHost {
public:
    CtiImpl(std::shared_ptr<CtiCam> cam, const ModelEntry* model, Implcfg* cfg);
    ~CtiImpl() override;

    // ---- Life cycle ---------------------------------------------------------
    HRESULT bOpen(const EngineCallbacks& callbacks) override;
    void bClose() override;
    HRESULT bEng(FrontBuffer** buffers, uint32_t count) override;
    HRESULT cycle(FrontBuffer** buffers, uint32_t count) override;
    HRESULT StartStream(uint8_t resolution);
    void StopStream();

    // ---- Transport-specific geometry -------------------------------------------
    HRESULT bPostOpen() override;
    HRESULT bApplyBinning() override;
    HRESULT ApplyPixelFormat() override;
    HRESULT QueryByName(const char* key, void* out, int32_t argument) override;

    // ---- CtiEngHost -----------------------------------------------------------
    const CtiApi& api() const override;
    void* deviceHandle() const override { return device_; }
    const EngineCallbacks& callbacks() const override { return callbacks_; }
    void OnRawFrame(FrontBuffer* node) override { PlBase::OnRawFrame(node); }
    void bEvtCallback(uint32_t code, uint32_t length = 0, const void* payload = nullptr) override
    {
        Cam::bEvtCallback(code, length, payload);
    }

    TLAccess access() const override;
    const CtiModule& module() const { return *module_; }

private:
    // The image size the grabber is told after a binning change.
    void writeGrabberSize(const TLAccess& a);
    bool isCxp() const;

    // Shared: the library's shutdown may drop the manager while this object
    // is still open.
    const std::shared_ptr<CtiModule> module_;
    EngineCallbacks callbacks_;
    // The engine whose stream last had a buffer refused by DSQueueBuffer, so
    // that each stream logs that once (guarded by refMutex_).
    std::weak_ptr<const CtiEng> requeueRefusedBy_;
    void* device_ = nullptr;   // also the port of the producer's device module
    void* port_ = nullptr;     // the remote camera's port
    bool holdsInterface_ = false;
    const std::string id_;
    // The engine of the last capture whose event thread a stop left inside
    // the producer, until a start or close finds it gone (guarded by
    // refMutex_).
    std::shared_ptr<CtiEng> leftBehind_;
};

using ImplCti = TLCameraObject<CtiImpl, CtiCam>;

// The producer's device id in a camera id: the text after the second '^',
// or the whole id when it has none.
std::string CtiDeviceId(const std::string& camId);

// The factory of GenTL camera objects: null without a GenTL manager or for
// an id no producer reports; otherwise the object, whatever its first open
// reported. options: the settings-store options for the camera's model.
using CtiStoreOptions = ImplcfgOptions (*)(const ModelV2& model);
ICam* NewCtiCam(const char* camId, const char* param, CtiStoreOptions options);
// E_INVALIDARG for a null id, without a manager or for an unknown id;
// E_NOTIMPL for a known one (a GenTL camera's busy state is not reported).
HRESULT cticam_busy(const char* camId);

}  // namespace pharnox
