// The stream side of a simulated network camera: it answers the host's
// start packet by sending frames of the USB simulator's scene with the
// profile's trailer as data datagrams, paced by the host's acknowledgements
// (frame f only while f <= ackfno + credit), reports its progress with 'A'
// after each frame and every 500 ms when idle, resends what 'L' requests
// (single and range form), and sends 'D' when asked. Four-socket cameras
// send 64-packet blocks round-robin to the host's four receive sockets.
// Faults: loss, reordering, duplicates, oversized datagrams, no 'A', a rate
// limit, frames the camera gives up. The host's datagrams are read by their
// format and must carry the open session's id: a start packet that does not
// fit the camera (length, zeros, resolution, format, bit-depth flag, MTU
// code, regions) starts nothing; every refused datagram is dropped and
// recorded as a fault text.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sim/net/net_profile.h"
#include "sim/usb/scene.h"

namespace pharnox::sim::net {

struct StreamKnobs {
    uint32_t lossPerMille = 0;       // data datagrams lost at their first send
    uint32_t reorderPerMille = 0;    // adjacent datagrams swapped
    uint32_t duplicatePerMille = 0;  // datagrams sent twice
    uint32_t oversizedPerMille = 0;  // an extra datagram beyond the packet size
    bool noAck = false;              // never sends 'A'
    uint32_t fps = 0;                // 0: as fast as credit allows
    uint32_t credit = 4;
    uint32_t frames = 0;             // the last frame sent; 0: no end
    // Frames the camera skips without sending a packet, reported by 'D'.
    std::vector<uint32_t> giveUp;
};

// One datagram the host sent to the stream port.
struct StreamRequest {
    uint8_t type = 0;
    uint16_t fromPort = 0;
    std::vector<uint8_t> bytes;
};

// Thread-safe.
class NetStream {
public:
    // Takes fd, the camera's stream socket (bound, non-blocking).
    NetStream(int fd, const NetProfile& profile);
    ~NetStream();
    NetStream(const NetStream&) = delete;
    NetStream& operator=(const NetStream&) = delete;

    void setProfile(const NetProfile& profile);
    void setKnobs(const StreamKnobs& knobs);
    // The control side's open session (0: none): stream datagrams must
    // carry it.
    void setSession(uint8_t sid);
    // What the stream side refused, each text once; and how many datagrams.
    std::vector<std::string> faults() const;
    uint64_t malformed() const;
    // Closes the socket for good.
    void vanish();

    bool streaming() const;
    unsigned starts() const;
    // The newest frame sent (0: none).
    uint32_t lastFrame() const;
    // The image bytes of frame fno at the current start's geometry.
    std::vector<uint8_t> image(uint32_t fno) const;
    std::vector<StreamRequest> requests() const;
    void clearRequests();
    bool waitFor(const std::function<bool()>& pred, unsigned timeoutMs) const;

    // The payload size per data datagram an MTU code stands for.
    static uint32_t payloadSize(uint8_t mtuCode);

private:
    struct Geometry {
        uint32_t width = 0, height = 0, left = 0, top = 0, sensorWidth = 0, sensorHeight = 0;
        uint8_t format = 0;
        uint32_t dsize = 1408;
        bool operator==(const Geometry&) const = default;
    };

    void run();
    void incoming();                                   // caller holds mutex_
    void onStart(const uint8_t* d, long n, const sockaddr_in& from);
    // The start packet's fields against the camera: a fault text, or empty.
    std::string checkStart(const uint8_t* d, long n) const;   // caller holds mutex_
    void fault(std::string text);                             // caller holds mutex_
    void sendFrame(uint32_t fno);
    void resend(uint32_t fno, uint32_t first, uint32_t last);
    void sendPacket(const std::vector<uint8_t>& frame, uint32_t fno, uint32_t pno, uint32_t tot, bool faults);
    void sendStatus(uint8_t type, uint32_t value);
    void frameBytes(uint32_t fno, std::vector<uint8_t>& out);   // caller holds mutex_
    SceneSettings scene() const;                       // caller holds mutex_
    bool draw(uint32_t perMille);

    int fd_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    NetProfile profile_;
    StreamKnobs knobs_;
    Geometry geo_;
    bool streaming_ = false;
    unsigned starts_ = 0;
    uint8_t sid_ = 0;
    // Written by the control side without the mutex, which the stream
    // thread holds while it draws and sends a whole frame: a camera answers
    // an open or close at once, whatever its stream is doing.
    std::atomic<uint8_t> session_{0};
    std::vector<std::string> faults_;
    uint64_t malformed_ = 0;
    uint64_t stale_ = 0;   // datagrams of no open session, dropped
    std::vector<sockaddr_in> hosts_;
    uint32_t next_ = 1;
    uint32_t ackfno_ = 0;
    uint32_t lastAckMs_ = 0;
    uint32_t lastFrameMs_ = 0;
    std::map<uint32_t, std::vector<uint8_t>> sent_;   // recent frames for resends
    std::vector<StreamRequest> requests_;
    SceneRenderer renderer_;
    std::mt19937 random_{12345};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace pharnox::sim::net
