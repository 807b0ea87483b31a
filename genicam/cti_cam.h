// The camera records of GenTL discovery: CtiCamBase for every device id a
// polling pass saw, CtiCam for a device that yielded a usable camera, with
// its enumeration record and node maps.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "genicam/tl_cam_xml.h"
#include "genicam/tl_xml.h"
#include "pharnox.h"
#include "sdk/model_registry.h"

namespace pharnox {

class CtiModule;
struct CtiInterface;

// Shared by the module's camera map, lookups, an open camera object and its
// stream engine; immutable after construction except for the generation.
class CtiCamBase {
public:
    CtiCamBase(std::string id, CtiInterface* iface) : id_(std::move(id)), iface_(iface) {}
    virtual ~CtiCamBase() = default;
    CtiCamBase(const CtiCamBase&) = delete;
    CtiCamBase& operator=(const CtiCamBase&) = delete;

    const std::string& id() const { return id_; }
    // Kept alive by the module for as long as the module lives.
    CtiInterface* iface() const { return iface_; }
    // The number of the last polling pass that saw the device.
    uint32_t generation() const { return generation_.load(std::memory_order_acquire); }
    void setGeneration(uint32_t g) { generation_.store(g, std::memory_order_release); }

private:
    const std::string id_;
    CtiInterface* const iface_;
    std::atomic<uint32_t> generation_{0};
};

class CtiCam final : public CtiCamBase {
public:
    // model: the registry slot of the camera's model, already registered.
    CtiCam(CtiModule& module, CtiInterface* iface, std::string id, std::shared_ptr<const TLCamXml> remote,
           std::shared_ptr<const TLXml> devModule, const ModelV2* model);
    ~CtiCam() override;

    CtiModule& module() const { return module_; }
    const ModelV2* model() const { return model_; }
    const PharnoxDeviceV2& device() const { return device_; }
    const std::shared_ptr<const TLCamXml>& remote() const { return remote_; }
    // Null when the producer has none (or is not asked for one).
    const std::shared_ptr<const TLXml>& devModule() const { return devModule_; }

private:
    CtiModule& module_;
    const ModelV2* const model_;
    PharnoxDeviceV2 device_{};
    const std::shared_ptr<const TLCamXml> remote_;
    const std::shared_ptr<const TLXml> devModule_;
};

// Sets the camera's "ConnectionConfig" back to "ConnectionConfigDefault"
// through the port behind handle, when the two differ.
void ResetConnectionConfig(const CtiCam& cam, void* handle);

}  // namespace pharnox
