// The GenTL producer manager: loads the producers that the caller or the
// environment names, keeps one CtiModule per producer that came up with its
// opened interfaces, polls every module for devices on its own thread and
// tells the application when the camera set changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <string_view>
#include <condition_variable>
#include <thread>
#include <vector>

#include "genicam/cti_api.h"
#include "genicam/cti_cam.h"
#include "pharnox.h"

namespace pharnox {

// One opened interface of a producer. The availability count is one permit:
// the polling pass takes it without waiting, replug with a 100 ms deadline
// and an open camera of the interface holds it until it closes.
struct CtiInterface {
    CtiInterface(void* h, std::string i, std::string t) : handle(h), id(std::move(i)), tltype(std::move(t)) {}
    void* const handle;
    const std::string id;
    const std::string tltype;   // "CXP", "CL", ...
    std::counting_semaphore<1> available{1};
};

// The producer classes, from the producer's file name.
struct CtiVendor {
    bool activeSilicon = false;
    bool itk = false;
    bool magewell = false;
    bool euresys = false;
    bool matrox = false;
    bool hikrobot = false;
};
CtiVendor vendorOf(const std::filesystem::path& producer);
// Producers of these classes are left loaded and open when they fail to
// start, and open at shutdown (their libraries misbehave when closed).
bool keptOnFailure(const CtiVendor& v);

// One producer that came up. Its table, handles and interfaces are fixed
// after construction; the camera map changes under mapMutex_. Thread-safe.
// Shared by the manager and every open camera object of the producer, so
// that a camera still open at shutdown keeps its producer open until the
// camera closes.
class CtiModule : public std::enable_shared_from_this<CtiModule> {
public:
    CtiModule(uint32_t index, const std::filesystem::path& path, void* tl, const CtiApi& api,
              std::vector<std::shared_ptr<CtiInterface>> ifaces);
    ~CtiModule();
    CtiModule(const CtiModule&) = delete;
    CtiModule& operator=(const CtiModule&) = delete;

    uint32_t index() const { return index_; }
    const std::filesystem::path& path() const { return path_; }
    const CtiVendor& vendor() const { return vendor_; }
    const CtiApi& api() const { return api_; }
    const std::vector<std::shared_ptr<CtiInterface>>& interfaces() const { return ifaces_; }
    uint32_t generation() const { return generation_.load(std::memory_order_acquire); }

    // One polling pass (manager thread only): true when the set of cameras
    // changed.
    bool loopiface();
    // Appends the records of the current cameras, in id order.
    void enumerate(std::vector<PharnoxDeviceV2>& list) const;
    // The camera under exactly this id ("^<index>^<device id>"), or null.
    std::shared_ptr<CtiCam> find(std::string_view id) const;
    std::shared_ptr<CtiCam> FindBySerial(std::string_view serial) const;
    std::shared_ptr<CtiCam> FindByName(std::string_view name) const;
    // A closing camera gives its interface back.
    void release(std::string_view id);
    // Power-cycles a CoaXPress camera through its interface (Magewell only).
    HRESULT replug(std::string_view id);

private:
    bool newcam(CtiInterface& iface, const std::string& deviceId, uint32_t generation);
    std::shared_ptr<CtiCam> probe(CtiInterface& iface, const std::string& id, const char* deviceId,
                                  uint32_t generation);
    void keepAlive(const CtiInterface& iface, uint32_t generation);
    std::shared_ptr<CtiCam> findIf(const std::function<bool(const CtiCam&)>& match) const;

    const uint32_t index_;
    const std::filesystem::path path_;
    const CtiVendor vendor_;
    const CtiApi api_;
    void* const tl_;
    const std::vector<std::shared_ptr<CtiInterface>> ifaces_;
    std::atomic<uint32_t> generation_{0};   // completed passes

    mutable std::mutex mapMutex_;   // guards cams_; never held across a producer call
    std::map<std::string, std::shared_ptr<CtiCamBase>, std::less<>> cams_;
};

// Selects the GenCP link on a Camera Link interface of a Magewell producer.
void SetCLLinkConfiguration(const CtiModule& module, const CtiInterface& iface);
// Writes the Camera Link protocol map beside the directory GENICAM_CLPROTOCOL
// names, when it is missing or empty.
void WriteCLProtocolMap();
// The vendor name of a module's class, empty for none.
const char* VendorName(const CtiModule& module);

using CtiHotplugFn = std::function<void()>;

// The one manager of the process. Lock order: mutex_ before a module's map
// mutex. The module list is complete before ready() turns true and only
// read afterwards.
class CtiMngr {
public:
    // Starts the manager thread at once (std::system_error when it cannot).
    CtiMngr(std::vector<std::filesystem::path> producers, CtiHotplugFn hotplug);
    ~CtiMngr();
    // Stops the manager thread: true when it ended within waitMs. Otherwise
    // a producer call has not returned; the thread is left behind (detached)
    // and the manager must then never be destroyed, as that thread still
    // uses it and the producer it is in stays loaded.
    bool shutdown(int64_t waitMs);
    CtiMngr(const CtiMngr&) = delete;
    CtiMngr& operator=(const CtiMngr&) = delete;

    bool ready() const { return ready_.load(std::memory_order_acquire); }
    // Valid once ready().
    const std::vector<std::shared_ptr<CtiModule>>& modules() const { return modules_; }
    std::mutex& mutex() { return mutex_; }

private:
    void init();
    void loopcti();
    // Waits ms in 16 ms steps; false when the run flag was cleared.
    bool wait(int64_t ms);

    const CtiHotplugFn hotplug_;
    const std::vector<std::filesystem::path> producers_;
    std::vector<std::shared_ptr<CtiModule>> modules_;
    std::atomic<bool> run_{true};
    std::atomic<bool> ready_{false};
    std::mutex mutex_;   // held by the serial and name lookups across their scan
    std::mutex doneMutex_;
    std::condition_variable doneCond_;
    bool done_ = false;   // guarded by doneMutex_: the thread's body returned
    std::thread thread_;
};

// Module ids hold the module index in one byte.
inline constexpr size_t kMaxCtiModules = 256;
// What a producer may report. A frame grabber has a few boards of a few
// links each, and a link a few cameras; a producer that reports more is
// refused (interfaces) or only the first devices of its list are taken, as
// one that lies would otherwise hold the manager thread in its loop for good.
inline constexpr uint32_t kMaxCtiInterfaces = 64;
inline constexpr uint32_t kMaxCtiDevices = 64;
// How long a stop waits for a thread of ours to come back from a producer
// (the manager thread at shutdown, a stream's event thread at capture stop)
// before it leaves the thread behind.
inline constexpr int64_t kCtiThreadWaitMs = 3000;

// The transport's entry (DllInitCti): E_NOTIMPL when DisableCti is set,
// S_FALSE after the first call that started the transport, else S_OK.
// producers: null (those FindProducers finds), or paths ended by a null
// pointer or an empty string. Nothing to start leaves the transport
// unstarted: E_INVALIDARG for an empty list, 0x80070002 when null finds
// none, and the first file's reason when no named file is a producer.
HRESULT cticam_init(const char* const* producers, CtiHotplugFn hotplug);
// The producer files that GENICAM_GENTL64_PATH names.
std::vector<std::filesystem::path> FindProducers();
// The manager, or null.
CtiMngr* ctiManager();
// Library unload: stops and destroys the manager; true when there was one.
// A camera object still open keeps its module (and the producer's handles)
// until it closes.
bool cticam_fini();
// Destroys the manager and forgets the first call (tests).
void resetCtiForTest();

// Appends the current GenTL cameras.
void cticam_enum(std::vector<PharnoxDeviceV2>& list);
// A camera by "^<module>^<device id>", "sn:<DeviceID>" or
// "name:<DeviceUserID>"; null when none.
std::shared_ptr<CtiCam> cticam_find(std::string_view id);

}  // namespace pharnox
