// A simulated network camera: a UDP peer on its own loopback address that
// answers discovery with its profile's descriptor and speaks the control
// protocol: sessions, commands and queries kept in a parameter store, an
// EEPROM, flash zones and registers,
// events and notifications repeated until acknowledged, keep-alive, and the
// MAC and IP commands broadcast to the discovery port. Replies leave from
// the camera's own address and control port. Every datagram is read by its
// format: one that breaks it is refused (a command with a status reply, any
// other dropped) and recorded as a fault text for the tests. Faults it
// plays: silence, vanish, a new address, dropped datagrams, delay, status
// replies, busy, a restart, short EEPROM reads.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim/net/net_control_layout.h"
#include "sim/net/net_profile.h"
#include "sim/net/net_stream.h"

namespace pharnox::sim::net {

// One control datagram the camera received, as it arrived.
struct SimDatagram {
    uint8_t type = 0;
    uint8_t sid = 0;
    uint32_t seq = 0;    // 0 when shorter than 8 bytes
    uint32_t para = 0;   // 0 when shorter than 12 bytes
    uint16_t fromPort = 0;
    bool broadcast = false;   // arrived by broadcast to the control port
    bool manager = false;     // arrived on the discovery port
    std::vector<uint8_t> bytes;
};

// The IP configuration a manager-level command set.
struct SimIpConfig {
    uint32_t addr = 0;    // host order
    uint32_t addr3 = 0;
    uint8_t mode = 0;
};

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
    // The stream side: frames, acknowledgements, resends and its faults.
    NetStream& stream() { return *streamer_; }
    uint32_t address() const { return addr_.load(); }
    uint16_t ctlport() const { return ctlport_.load(); }
    uint16_t streamport() const { return streamport_; }

    // Nothing is answered while silent.
    void setSilent(bool silent);
    // Closes every socket for good: the camera is gone from the network.
    void vanish();
    // Moves the camera to another loopback address (a new lease).
    bool moveTo(uint32_t addr);
    // Replaces the profile (e.g. a new user name) for later replies.
    void setProfile(const NetProfile& profile);
    NetProfile profile() const;

    unsigned replies() const;
    // Waits until at least n discovery replies were sent; false after timeoutMs.
    bool waitReplies(unsigned n, unsigned timeoutMs) const;

    // ---- control side ----
    // Every later open is answered busy ('B').
    void setBusy(bool busy);
    // The result byte of open answers (0: open).
    void setOpenAnswer(uint8_t answer);
    // The answer to the command-sequencing query.
    void setCmdSeq(bool supported);
    // Lets `after` datagrams of a type letter through, then drops the next
    // n of them unread.
    void dropNext(uint8_t type, unsigned n, unsigned after = 0);
    // Delays every reply by ms.
    void setDelay(unsigned ms);
    // Answers commands and queries of para with 'r' and this status.
    void setStatus(uint32_t para, int32_t status);
    // Answers queries of para with exactly these reply data bytes.
    void setReplyData(uint32_t para, std::vector<uint8_t> data);
    // Para takes a data payload (whole, or in chunks with index and count)
    // instead of four values, as paras 50, 57 and 8303 do.
    void acceptData(uint32_t para);
    // EEPROM reads answer only the bytes below this address (a failing
    // part); the rest of a chunk is not counted in the answer.
    void setEepromReadable(uint32_t bytes);
    // Sends every event twice.
    void setEventTwice(bool twice);
    // A camera reboot: the session is gone and events count from 1 again.
    void restart();

    // Sends an event with the next seq to the session's host, repeated until
    // acknowledged; false without a session.
    bool sendEvent(uint32_t code, std::vector<uint8_t> payload = {});
    // Sends a notification of one of the six reported paras; false without a
    // session or for another para.
    bool sendNotify(uint32_t para, int32_t value);
    // Events and notifications still waiting for their acknowledgement.
    size_t unacknowledged() const;

    uint8_t session() const;
    // The stored value of a para (vals[0] of its last command), or def.
    int32_t value(uint32_t para, int32_t def = 0) const;
    void setValue(uint32_t para, int32_t value);
    // The stored data of a para (text, block or assembled chunks).
    std::vector<uint8_t> data(uint32_t para) const;
    SimIpConfig ipConfig() const;
    // The four value words of para's last four-value command (zeros: none).
    std::array<int32_t, 4> block(uint32_t para) const;
    // A register written through para 68 (0 when never written).
    uint16_t reg(uint16_t address) const;

    // ---- memories ----
    // The EEPROM (the profile's size) and the flash zones (the profile's
    // sizes; zone 255 is the whole flash, as large as all zones), erased to
    // 0xFF until written.
    std::vector<uint8_t> eeprom() const;
    void setEeprom(uint32_t address, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> flash(uint32_t zone) const;
    void setFlash(uint32_t zone, uint32_t address, const std::vector<uint8_t>& bytes);
    // The flash answers busy (paras 7 and 0x4007) while set.
    void setFlashBusy(bool busy);

    // What the camera refused (control and stream side), each text once;
    // the process-wide record (net_sim_faults.h) has them too.
    std::vector<std::string> faults() const;
    // Datagrams refused or dropped for their format, counted.
    uint64_t malformed() const;

    std::vector<SimDatagram> received() const;
    void clearReceived();
    // Waits until pred holds for the received datagrams; false after timeoutMs.
    bool waitReceived(const std::function<bool(const std::vector<SimDatagram>&)>& pred, unsigned timeoutMs) const;

private:
    struct Pending {
        std::vector<uint8_t> datagram;
        uint32_t lastSentMs = 0;
    };

    void run();
    void answer(const uint8_t* data, long n, const sockaddr_in& from);
    void control(const uint8_t* data, long n, const sockaddr_in& from, bool broadcast);
    void manager(const uint8_t* data, long n, const sockaddr_in& from);
    // A well-formed command or query applied and answered; refused: why
    // not (nothing applied).
    std::vector<uint8_t> command(const CtlCommand& c, std::string& refused);
    std::vector<uint8_t> query(const CtlCommand& c, std::string& refused);
    void fault(std::string text);                      // caller holds mutex_
    std::vector<uint8_t>* flashZone(uint32_t zone);   // caller holds mutex_
    void sizeMemories();                               // caller holds mutex_
    void sendTo(const std::vector<uint8_t>& d, const sockaddr_in& to);
    void sendPending(Pending& p, bool twice);
    void resendPending();
    bool bindControl(uint32_t addr);

    std::atomic<uint32_t> addr_;
    const uint16_t discoveryPort_;
    std::atomic<uint16_t> ctlport_{0};
    uint16_t streamport_ = 0;
    bool ok_ = false;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    NetProfile profile_;     // guarded by mutex_, as is everything below
    int discovery_ = -1;
    int control_ = -1;
    int catcher_ = -1;       // the control port on every address: broadcasts
    std::unique_ptr<NetStream> streamer_;   // owns the stream socket
    unsigned replies_ = 0;
    bool silent_ = false;

    bool busy_ = false;
    uint8_t openAnswer_ = 0;
    bool cmdseq_ = true;
    std::map<uint8_t, std::pair<unsigned, unsigned>> drop_;   // type -> {after, n}
    unsigned delayMs_ = 0;
    std::map<uint32_t, int32_t> status_;
    std::map<uint32_t, std::vector<uint8_t>> replyData_;
    bool eventTwice_ = false;

    uint8_t session_ = 0;
    sockaddr_in host_{};
    std::map<uint32_t, int32_t> values_;
    std::map<uint32_t, std::vector<uint8_t>> data_;
    // A chunked transfer in progress, by para.
    struct Transfer {
        uint8_t count = 0;
        std::map<uint8_t, std::vector<uint8_t>> parts;
    };
    std::map<uint32_t, Transfer> chunks_;
    std::set<uint32_t> dataParas_{50, 57, 8303};
    uint32_t eepromReadable_ = UINT32_MAX;
    std::vector<std::string> faults_;
    uint64_t malformed_ = 0;
    std::map<uint32_t, std::array<int32_t, 4>> blocks_;
    std::map<uint16_t, uint16_t> regs_;
    std::vector<uint8_t> eeprom_;
    std::map<uint32_t, std::vector<uint8_t>> flash_;
    bool flashBusy_ = false;
    std::deque<std::pair<uint32_t, std::vector<uint8_t>>> answered_;   // seq -> reply
    uint32_t eventSeq_ = 0;
    uint32_t notifySeq_ = 0;
    std::vector<Pending> pending_;
    SimIpConfig ipConfig_;
    std::vector<SimDatagram> received_;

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
