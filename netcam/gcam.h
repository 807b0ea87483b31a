// One discovered network camera as the manager keeps it: its descriptor,
// enumeration record, model, the adapter it was found on, its two control
// sockets and the liveness state that decides when it is dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "netcam/gadapter.h"
#include "netcam/wire/gdesc.h"
#include "pharnox.h"
#include "platform/udp_socket.h"

namespace pharnox::net {

using ModelV2 = PharnoxModelV2;

// A camera unheard for longer than this (and not in use) is dropped.
inline constexpr uint32_t kDropAfterMs = 3000;

// Thread-safe for the members marked so; everything else is written by the
// manager thread only.
class GCam {
public:
    // The descriptor has passed the checks; model may be null only in tests.
    GCam(std::shared_ptr<GAdapter> adapter, int hsize, uint32_t dsize, GDesc desc, const ModelV2* model);
    ~GCam();
    GCam(const GCam&) = delete;
    GCam& operator=(const GCam&) = delete;

    const std::shared_ptr<GAdapter>& adapter() const { return adapter_; }
    int hsize() const { return hsize_; }
    uint32_t dsize() const { return dsize_; }
    uint32_t packetSize() const { return uint32_t(hsize_) + dsize_; }
    const ModelV2* model() const { return model_; }
    const GDesc& desc() const { return desc_; }
    const std::string& sid() const { return desc_.head.sid; }
    const std::string& sn() const { return desc_.head.sn; }
    const std::string& ip() const { return desc_.ip; }
    int primarySocket() const { return primary_.get(); }
    int secondarySocket() const { return secondary_.get(); }
    bool unreachable() const { return unreachable_; }

    // The user-assigned name and the enumeration record (under the camera's
    // mutex: the manager thread renames while others read).
    std::string name() const;
    PharnoxDeviceV2 record() const;
    // Replaces the name and the display name; false when unchanged.
    bool rename(const std::string& name);

    // Thread-safe.
    uint32_t lastHeard() const { return lastHeard_.load(); }
    void heard(uint32_t now) { lastHeard_.store(now); }
    bool gone() const { return gone_.load(); }
    // Marks the camera gone; true for the call that did it.
    bool markGone() { return !gone_.exchange(true); }
    uint8_t sessionId() const { return sessionId_.load(); }

    // Manager thread, every pass: false when the camera is to be dropped.
    bool check(uint32_t now);
    // Reads every datagram waiting on the primary socket.
    void onreadAll(uint32_t now);

private:
    std::string displayName() const;   // caller holds mutex_

    const std::shared_ptr<GAdapter> adapter_;
    const int hsize_;
    const uint32_t dsize_;
    const ModelV2* const model_;
    plat::UniqueSocket primary_;
    plat::UniqueSocket secondary_;
    bool unreachable_ = false;

    mutable std::mutex mutex_;
    GDesc desc_;                   // head.name GUARDED_BY mutex_
    PharnoxDeviceV2 record_{};     // GUARDED_BY mutex_

    std::atomic<uint32_t> lastHeard_;
    std::atomic<bool> gone_{false};
    std::atomic<uint8_t> sessionId_{0};
};

}  // namespace pharnox::net
