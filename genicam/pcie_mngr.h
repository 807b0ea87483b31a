// The PCIe side: the process-wide manager that finds the cards once at
// enable, watches behind each whether a camera answers, and keeps a camera
// record (description, node map, model, enumeration record) for each that
// does; and the lookups the SDK frame asks of it.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "genicam/pcie_base.h"
#include "genicam/tl_cam_xml.h"
#include "pharnox.h"
#include "sdk/model_registry.h"

namespace pharnox {

// The driver's interface class.
inline constexpr char kPciGuidText[] = "{a8af2540-e35c-458a-b92c-7236b55ec8d9}";

// The device id of an interface path: the path without the texts
// "\\?\pci#ven_", "dev_", "subsys_", "rev_" and "#{<guid>}" (lower case,
// removed everywhere they occur, in this order).
std::string PciDeviceId(std::string path);

// The camera behind one card. A camera without description (it answered,
// but its description could not be read, unpacked or parsed) has no model:
// it is never listed and cannot be opened.
class PciCam {
public:
    explicit PciCam(std::shared_ptr<PciBase> base);
    virtual ~PciCam();
    PciCam(const PciCam&) = delete;
    PciCam& operator=(const PciCam&) = delete;

    const ModelV2* model() const { return model_; }
    const PharnoxDeviceV2& device() const { return device_; }
    const std::shared_ptr<PciBase>& base() const { return base_; }
    const std::shared_ptr<const TLCamXml>& xml() const { return xml_; }
    bool hasDescription() const { return model_ != nullptr; }

private:
    // The description text, empty when any step fails.
    std::string readxml();

    const ModelV2* model_ = nullptr;
    PharnoxDeviceV2 device_{};
    std::shared_ptr<PciBase> base_;
    std::shared_ptr<const TLCamXml> xml_;
};

using PciHotplugFn = std::function<void()>;

class PciMngr {
public:
    // Finds the cards and, when there is one, starts the hot-plug thread.
    explicit PciMngr(PciHotplugFn hotplug);
    ~PciMngr();
    PciMngr(const PciMngr&) = delete;
    PciMngr& operator=(const PciMngr&) = delete;

    void enumerate(std::vector<PharnoxDeviceV2>& list) const;
    std::shared_ptr<PciCam> find(const std::string& camId) const;
    // Gives a card's open semaphore back (a camera object's close).
    void release(const std::string& deviceId);
    size_t cards() const { return map_.size(); }

    // One polling pass; true when a camera came, went or got its model.
    bool pollOnce();

private:
    struct Entry {
        std::shared_ptr<PciBase> base;
        std::shared_ptr<PciCam> cam;   // guarded by mutex_
    };
    void EnumPcie();
    void looppcie();
    bool waitRunning(uint32_t ms) const;

    const PciHotplugFn hotplug_;
    std::atomic<bool> run_{true};
    mutable std::mutex mutex_;
    std::map<std::string, Entry> map_;   // keys and bases fixed after construction
    std::thread thread_;
};

// The manager, or null before the PCIe side is started.
PciMngr* pciManager();
// Starts the PCIe side once: 0 the first time, 1 afterwards (the later
// callback is not installed).
HRESULT pcicam_init(PciHotplugFn hotplug);
void pcicam_enum(std::vector<PharnoxDeviceV2>& list);
std::shared_ptr<PciCam> pcicam_find(const char* camId);
// E_INVALIDARG without the PCIe side, for a null or unknown id; E_NOTIMPL
// for a known one (a PCIe camera's busy state is not reported).
HRESULT pcicam_busy(const char* camId);
void pcicam_fini();

// Tests: the time between polling passes (default 3000 ms); 0 starts no
// hot-plug thread, the test drives pollOnce itself.
void setPciPollIntervalForTest(uint32_t ms);
// Tests: shuts the PCIe side down so that the next enable starts it anew.
void resetPciForTest();

}  // namespace pharnox
