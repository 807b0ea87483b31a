// The network camera manager: one per process, created by the first enable
// call. It keeps a socket on every usable adapter, broadcasts discovery every
// second, turns replies into cameras, drops silent ones, follows adapter
// changes and tells the application through its hot-plug callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "netcam/gadapter.h"
#include "netcam/gcam.h"
#include "netcam/gqueue.h"
#include "netcam/session_counter.h"
#include "pharnox.h"
#include "platform/named_event.h"
#include "platform/net_adapters.h"
#include "platform/udp_socket.h"

namespace pharnox::net {

using HotplugFn = std::function<void()>;

// Cameras kept per adapter. Real segments carry a few dozen cameras at most
// (the original select set held 64 sockets); past the bound the camera
// least recently heard that nobody holds open makes room, so a flood of
// forged replies cannot grow the map, while a camera that answers every
// second stays listed.
inline constexpr size_t kCamerasPerAdapter = 256;
using AdapterRecords = std::function<std::vector<plat::NetAdapterRecord>()>;

struct GMngrOptions {
    bool startThreads = true;    // false: tests drive initloop() and pass()
    AdapterRecords adapters;     // empty: the machine's (or loopback under confinement)
    bool wifi = false;
};

// Thread-safe entry points; the loop pieces run on the manager thread (or
// the test that drives them). Lock order: mutex_ before a camera's own. Its
// queue holds the broadcast commands that address a camera by its MAC.
// The process-wide manager is shared: a camera with an open session keeps
// it until the session closes, even past gige_fini.
class GMngr : public GQueue, public std::enable_shared_from_this<GMngr> {
public:
    GMngr(HotplugFn callback, GMngrOptions options);
    ~GMngr() override;
    GMngr(const GMngr&) = delete;
    GMngr& operator=(const GMngr&) = delete;

    // Installs a callback when none is; true when installed.
    bool installCallback(HotplugFn callback);
    // Appends one record per camera, in key order.
    void enumerate(std::vector<PharnoxDeviceV2>& list) const;
    std::shared_ptr<GCam> find(std::string_view id) const;
    size_t cameraCount() const;
    std::vector<std::shared_ptr<GAdapter>> adapters() const;
    SessionCounter& sessionCounter() { return *sessionCounter_; }

    // Runs a MAC write or IP configuration command (para, payload and
    // timeout set) for a camera and waits for its reply; E_INVALIDARG when
    // the camera's adapter is no longer in use.
    HRESULT put(const std::shared_ptr<GCmd>& cmd, const GCam& cam);

    // Loop pieces.
    void initloop();
    void pass(int timeoutMs);
    void broadcast(std::span<const uint8_t> datagram);
    void notifyproc();
    void cleanadapter(bool retry);
    void unpack(std::span<const uint8_t> desc, const std::shared_ptr<GAdapter>& adapter,
                const plat::Ipv4Endpoint& sender);
    // Sends the next broadcast command when idle.
    void next(uint32_t now);
    // Wakes the manager thread.
    void wake();
    // Asks the next pass to refresh the adapters.
    void requestAdapterRefresh();

private:
    std::vector<plat::NetAdapterRecord> adapterRecords() const;
    bool openAdapterSocket(GAdapter& a);
    void logAdapter(const char* tag, const GAdapter& a) const;
    void callHotplug();
    void loop();
    void notifyloop();
    void readAdapter(const std::shared_ptr<GAdapter>& a);
    void eraseCamera(const std::string& key);
    // Makes room for one more camera on the adapter; false when every
    // camera kept there is in use. Sets dropped when one was given up.
    bool roomFor(const std::shared_ptr<GAdapter>& adapter, bool& dropped);
    void send();
    void deliverGone();

    const GMngrOptions options_;
    std::atomic<bool> run_{true};

    std::mutex callbackMutex_;
    HotplugFn callback_;   // GUARDED_BY callbackMutex_

    // Guards cameras_ and adapters_ for every thread but the manager thread,
    // which alone changes them (under the mutex) and may read them without.
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<GCam>> cameras_;
    std::vector<std::shared_ptr<GAdapter>> adapters_;

    plat::UniqueSocket loopback_;   // wake-up socket, connected to itself
    std::atomic<uint32_t> notify_{0};
    std::unique_ptr<SessionCounter> sessionCounter_;
    plat::WakeFd stop_;
    std::unique_ptr<plat::NamedEvent> globalStop_;
    uint32_t lastDiscovery_ = 0;

    std::thread thread_;
    std::thread notifyThread_;
};

// The discovery request: "QJ", session 0, 'B', zeros to 30 bytes.
std::array<uint8_t, 30> discoveryRequest();

// Process-wide entry points of the transport.
HRESULT gige_init(const char* option, HotplugFn callback);
void gige_enum(std::vector<PharnoxDeviceV2>& list);
HRESULT gige_ipaddr(const char* id, char* text, size_t size);
std::shared_ptr<GCam> gige_find(const char* id);
// Shuts the manager down (library unload); true when one ran.
bool gige_fini();
// The running manager or null (tests).
GMngr* gigeManager();
// Shuts the manager down and forgets the first enable, so that the next
// enable starts afresh (tests).
void resetGigeForTest();

}  // namespace pharnox::net
