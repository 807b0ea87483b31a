// Fuzz target: a datagram read on a network camera's control socket, as
// the manager thread hands it on, while a query is in flight: open and close
// answers, events, notifications and replies reach onread, a matching reply
// completes the query through res, and its data is cut for the caller as a
// query's output is. The input's first byte picks the query's para and
// expected length; the rest is the datagram, its seq taken for the query's
// so that replies match. The manager is confined to loopback and runs no
// threads; nothing answers on the camera's port.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "netcam/gmngr.h"
#include "netcam/net_config.h"
#include "netcam/wire/gctl.h"

namespace {

using namespace pharnox::net;

// Exposes the command in flight, which the manager thread alone sets.
class FuzzCam : public GCam {
public:
    using GCam::GCam;
    void inFlight(std::shared_ptr<GCmd> cmd) { current_ = std::move(cmd); }
};

constexpr uint32_t kParas[] = {12, 34, 4131, 2, 4, 0x4009, 0x4010, 0x00054004, kParaOpen, kParaClose, 82};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static GMngr* mngr = [] {
        netConfig().loopbackOnly = true;
        netConfig().sidShmName = "pharnox-fuzz-gcam-sid";
        netConfig().stopEventName = "pharnox-fuzz-gcam-stop";
        GMngrOptions options;
        options.startThreads = false;
        return new GMngr(nullptr, options);
    }();
    static FuzzCam* cam = [] {
        GDesc desc;
        desc.head.sid = "fuzz";
        desc.ip = "127.0.0.2";
        desc.body.ctlport = 9;
        return new FuzzCam(*mngr, enum_adapter({loopbackAdapter()}, false).front(), 16, 1408, desc, nullptr);
    }();
    if (size < 1)
        return 0;
    const uint8_t pick = data[0];
    const std::span<const uint8_t> datagram(data + 1, size - 1);

    auto cmd = std::make_shared<GCmd>();
    cmd->para = kParas[pick % std::size(kParas)];
    cmd->type = kPktQuery;
    cmd->replylen = (pick & 0x80) != 0 ? 0 : uint16_t(1288 + (pick & 0x7));
    cmd->vals[0] = pick & 0x3F;
    cmd->result = std::make_shared<GRes>();
    if (datagram.size() >= 8)
        std::memcpy(&cmd->seq, datagram.data() + 4, 4);
    cam->inFlight(cmd);
    cam->onread(datagram, 1000);

    std::vector<uint8_t> out;
    {
        std::lock_guard lock(cmd->result->mutex);
        cutReply(cmd->para, cmd->vals[0], cmd->payload, out);
    }
    cam->inFlight(nullptr);
    return 0;
}
