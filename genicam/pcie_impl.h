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

class PciImpl final : public TLImpl {
public:
    PciImpl(std::shared_ptr<PciCam> cam, const ModelEntry* model, Implcfg* cfg);
    ~PciImpl() override;

    // ---- Life cycle ---------------------------------------------------------
    HRESULT bOpen(const EngineCallbacks& callbacks) override;
    HRESULT bPostOpen() override;
    void bClose() override;
    HRESULT bEng(FrontBuffer** buffers, uint32_t count) override;
    StreamView streamView() const override;
    HRESULT StartStream(uint8_t resolution);
    void StopStream();
    void SetPriority(int32_t priority) override;

    // ---- What differs from a camera behind a grabber --------------------------
    HRESULT ApplyPixelFormat() override;
    HRESULT bApplyBinning() override;
    HRESULT bFlush() override;
    HRESULT QueryByName(const char* key, void* out, int32_t argument) override;

    TLAccess access() const override;
    bool streaming() const override { return engine() != nullptr; }
    std::shared_ptr<PciCam> record() const;
    std::shared_ptr<PciEng> engine() const;

    // For the engine: the bytes a whole frame has in node at the current
    // geometry, and the raw-frame step before delivery.
    uint32_t frameBytes(const FrontBuffer& node);
    void onRawFrame(FrontBuffer* node) { PlBase::OnRawFrame(node); }
    uint8_t currentPixelFormat() const { return pixelFormat_; }

private:
    mutable std::mutex refMutex_;   // guards record_ and engine_ (the pointers, not their objects)
    std::shared_ptr<PciCam> record_;
    std::shared_ptr<PciEng> engine_;
    EngineCallbacks callbacks_;
    // This object took the card's semaphore: only then does close give it
    // back, or a failed second open would let a third run beside the first.
    bool holdsCard_ = false;
    const std::string id_;
};

// BaseImpl with the PCIe part, in one object whose ICam pointer is the
// handle.
class ImplPci final : public BaseImpl {
public:
    ImplPci(std::shared_ptr<PciCam> cam, const ModelEntry* model, Implcfg* cfg);
    ~ImplPci() override;

    PciImpl& part() { return pci_; }
    HRESULT StartStream(uint8_t resolution, HRESULT openStatus) override;
    void StopStream() override;

private:
    PciImpl pci_;
};

// The factory of PCIe camera objects: null without the PCIe side, for an id
// it does not know, or for a camera without description; otherwise the
// object, whatever its first open reported.
using PciStoreOptions = ImplcfgOptions (*)(const ModelV2& model);
ICam* NewPciCam(const char* camId, const char* param, PciStoreOptions options);

}  // namespace pharnox
