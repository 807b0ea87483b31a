// The packet-driver stream engine: when the network packet driver serves
// the adapter that reaches a camera, it reassembles frames in the kernel
// straight into the camera object's frame records. GDrv binds the driver to
// the camera, its receive sockets and every record, waits for the driver's
// reports, hands finished frames to the camera object and returns records
// to the driver. Also the driver's control codes and record layouts.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "netcam/geng.h"
#include "platform/device_control.h"
#include "platform/sync.h"

namespace pharnox::net {

namespace pktfl {

inline constexpr char kDevice[] = "pktfldrv";

inline constexpr uint32_t kCtlVersion = 0x170004;
inline constexpr uint32_t kCtlFindAdapter = 0x17001C;
inline constexpr uint32_t kCtlBindPre5 = 0x170020;
inline constexpr uint32_t kCtlBind = 0x17003C;
inline constexpr uint32_t kCtlPutOption = 0x170014;
inline constexpr uint32_t kCtlReportPre5 = 0x170027;
inline constexpr uint32_t kCtlReport = 0x17003B;
inline constexpr uint32_t kCtlReturn[4] = {0x17002B, 0x17002F, 0x170033, 0x170037};
inline constexpr uint32_t kCtlStats = 0x170018;
inline constexpr uint32_t kCtlDriverTime = 0x170010;

inline constexpr uint32_t kErrorNotFound = 1168;

struct Version {
    uint32_t major = 0, minor = 0, build = 0;
};

// The report area the driver writes its next report into, followed by the
// four channels' cycle slots.
enum ReportType : uint32_t { kReportStatus = 0, kReportFrame = 1, kReportStart = 2 };
struct Report {
    uint32_t type;
    uint32_t reserved;
    uint32_t value;        // frame number, or status code
    uint32_t length;
    uint64_t node;         // the record the frame was written into
    uint64_t cookie;
    uint32_t backwardlost; // driver major 5 or above
    uint32_t forwardlost;
};
static_assert(sizeof(Report) == 40);
struct CycleSlot {
    uint64_t node;
    uint64_t cookie;
};
inline constexpr size_t cycleSlotsAt(uint32_t major) { return major >= 5 ? 40 : 32; }
inline constexpr size_t kReportArea = 40 + 4 * sizeof(CycleSlot);

// The driver's statistics block.
struct DriverStats {
    uint64_t recv;
    uint64_t forwardlost;
    uint32_t totalframe;
    uint32_t discard;
    uint32_t ack;
    uint32_t drop;
    uint64_t duplicated;
    uint64_t beind;
    uint64_t backwardlost;
    uint64_t overflow;
};
static_assert(sizeof(DriverStats) == 64);
inline constexpr size_t kLivenessBytes = 56;

// What the bind record carries.
struct BindInput {
    bool multiStream = false;
    std::array<uint16_t, 3> ports{};   // receive sockets 1..3 (multi-stream)
    uint32_t maxnum = 0, hdrsel = 0, hsize = 0, dsize = 0, gsize = 0, waitPercent = 0;
    uint8_t sid = 0;
    std::array<uint8_t, 6> adapterMac{}, cameraMac{};
    uint32_t cameraIp = 0, hostIp = 0;   // host order
    uint16_t cameraPort = 0, hostPort = 0;
    uint64_t event = 0, reportArea = 0;
    uint32_t fsize = 0;
    std::vector<std::pair<uint64_t, uint64_t>> buffers;   // data address, record address
};
inline constexpr size_t kBindFixed = 200;
inline constexpr size_t kBindPerBuffer = 64;
inline constexpr size_t kBindBuffersAt = 176;
inline constexpr size_t kBindMultiPrefix = 8;

std::vector<uint8_t> encodeBind(const BindInput& in);
// The IPv4 header checksum: one's complement of the one's-complement sum.
uint16_t ipv4Checksum(std::span<const uint8_t> header);

}  // namespace pktfl

// GCam's check whether the driver can serve this camera: an open handle and
// its version, or null (logged why).
std::unique_ptr<plat::DeviceControl> chkdrv(const std::array<uint8_t, 6>& adapterMac, bool multiStream,
                                            bool busyAllowed, pktfl::Version* version);

class GDrv final : public GEng {
public:
    GDrv(EngCamera camera, const EngStart& start, EngHost host, std::unique_ptr<plat::DeviceControl> device,
         pktfl::Version version);
    ~GDrv() override;

    HRESULT cycle(FrontBuffer* const* buffers, uint32_t count) override;
    void setOption(uint32_t id, int32_t value) override;
    HRESULT info(const char* key, size_t length, void* out) override;
    void stats(GStats* out) override;
    uint32_t liveness() override;
    bool interrupt_grab(bool enter, const ParkWatch* watch) override;

    const plat::Ipv4Endpoint& receiveEndpoint(unsigned t) const { return local_[t]; }

private:
    bool binddrv();
    void put(uint32_t id, uint32_t value);
    uint32_t returnOn(unsigned channel, FrontBuffer* node);
    bool readStats(pktfl::DriverStats* out);
    void loop();
    pktfl::Report readReport() const;
    void onReport();

    std::unique_ptr<plat::DeviceControl> dev_;
    const pktfl::Version ver_;
    const unsigned sockets_;
    alignas(8) std::array<uint8_t, pktfl::kReportArea> area_{};
    plat::Event event_{plat::Event::Reset::Auto};
    std::array<plat::UniqueSocket, 4> rsock_;
    std::array<plat::Ipv4Endpoint, 4> local_{};
    std::array<std::atomic<int>, 4> busy_{};
    std::mutex cycleMutex_;   // drivers up to major 3: one channel
    std::atomic<bool> fatal_{false};
    EngGate gate_{1};
    std::thread thread_;
};

}  // namespace pharnox::net
