// The PCIe camera object: ImplPci is BaseImpl with the PCIe transport part
// PciImpl inside it. PciImpl is the GenICam camera object (TLImpl) on the
// camera record's node map, read and written through the card's register
// channel; it writes each feature once, with nothing to mirror. Opening
// takes the card's open semaphore (the channel itself stays open from
// discovery on); frames come from a PciEng.
#pragma once

#include <memory>
#include <mutex>

#include "camera/base_impl.h"
#include "camera/engine_callbacks.h"
#include "genicam/pcie_eng.h"
#include "genicam/pcie_mngr.h"
#include "genicam/tl_impl.h"

namespace pharnox {

struct ImplcfgOptions;

class PciImpl final : public TLStreamPart<PciCam, PciEng> {
public:
    PciImpl(std::shared_ptr<PciCam> cam, const ModelEntry* model, Implcfg* cfg);
    ~PciImpl() override;

    // ---- Life cycle ---------------------------------------------------------
    HRESULT bOpen(const EngineCallbacks& callbacks) override;
    HRESULT bPostOpen() override;
    void bClose() override;
    HRESULT bEng(FrontBuffer** buffers, uint32_t count) override;
    HRESULT StartStream(uint8_t resolution);
    void StopStream();

    // ---- What differs from a camera behind a grabber --------------------------
    HRESULT ApplyPixelFormat() override;
    HRESULT bApplyBinning() override;
    HRESULT bFlush() override;
    HRESULT QueryByName(const char* key, void* out, int32_t argument) override;

    TLAccess access() const override;

    // For the engine: the bytes a whole frame has in node at the current
    // geometry, and the raw-frame step before delivery.
    uint32_t frameBytes(const FrontBuffer& node);
    void onRawFrame(FrontBuffer* node) { PlBase::OnRawFrame(node); }
    uint8_t currentPixelFormat() const { return pixelFormat_; }

private:
    EngineCallbacks callbacks_;
    // This object took the card's semaphore: only then does close give it
    // back, or a failed second open would let a third run beside the first.
    bool holdsCard_ = false;
    const std::string id_;
};

using ImplPci = TLCameraObject<PciImpl, PciCam>;

// The factory of PCIe camera objects: null without the PCIe side, for an id
// it does not know, or for a camera without description; otherwise the
// object, whatever its first open reported.
using PciStoreOptions = ImplcfgOptions (*)(const ModelV2& model);
ICam* NewPciCam(const char* camId, const char* param, PciStoreOptions options);

}  // namespace pharnox
