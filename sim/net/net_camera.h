// A simulated network camera: a UDP peer on its own loopback address that
// answers discovery with its profile's descriptor. Replies leave from the
// camera's own address (its control socket), though the request arrives on
// a socket bound to the discovery port on every address. Faults: silence
// (requests unanswered), vanish (sockets closed), a new address.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/net/net_profile.h"

namespace pharnox::sim::net {

// Thread-safe.
class NetCamera {
public:
    // addr: the camera's IPv4 address in host order, within 127.0.0.0/8;
    // discoveryPort: where the host's discovery broadcast goes.
    NetCamera(NetProfile profile, uint32_t addr, uint16_t discoveryPort);
    ~NetCamera();
    NetCamera(const NetCamera&) = delete;
    NetCamera& operator=(const NetCamera&) = delete;

    bool ok() const { return ok_; }
    uint32_t address() const { return addr_.load(); }
    uint16_t ctlport() const { return ctlport_.load(); }
    uint16_t streamport() const { return streamport_; }

    // Requests stay unanswered while silent.
    void setSilent(bool silent);
    // Closes every socket for good: the camera is gone from the network.
    void vanish();
    // Moves the camera to another loopback address (a new lease).
    bool moveTo(uint32_t addr);
    // Replaces the profile (e.g. a new user name) for later replies.
    void setProfile(const NetProfile& profile);

    unsigned replies() const;
    // Waits until at least n replies were sent; false after timeoutMs.
    bool waitReplies(unsigned n, unsigned timeoutMs) const;

private:
    void run();
    void answer(const uint8_t* data, long n, const void* from);

    std::atomic<uint32_t> addr_;
    const uint16_t discoveryPort_;
    std::atomic<uint16_t> ctlport_{0};
    uint16_t streamport_ = 0;
    bool ok_ = false;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    NetProfile profile_;    // GUARDED_BY mutex_
    int discovery_ = -1;    // GUARDED_BY mutex_
    int control_ = -1;      // GUARDED_BY mutex_
    int stream_ = -1;       // GUARDED_BY mutex_
    unsigned replies_ = 0;  // GUARDED_BY mutex_
    bool silent_ = false;   // GUARDED_BY mutex_

    int stopFd_ = -1;
    std::thread thread_;
};

// Cameras on 127.0.0.2, 127.0.0.3 ... from a list of profile names; what
// PHARNOX_SIM's "<profile>@net" items start.
class NetCameraSet {
public:
    NetCameraSet(const std::vector<std::string>& profiles, uint16_t discoveryPort);
    std::vector<std::unique_ptr<NetCamera>>& cameras() { return cameras_; }

private:
    std::vector<std::unique_ptr<NetCamera>> cameras_;
};

}  // namespace pharnox::sim::net
