// Fuzz target: stream datagrams handed to a socket engine as if received.
// The input is a run of datagrams, each a length byte pair and its bytes;
// the first byte picks the header form (two leading bytes or none) and the
// receive thread. Frame numbers, packet numbers and counts are hostile;
// status datagrams ('A', 'D') mix in. The engine talks only to a silent
// socket on loopback; its frame records come from a small pool.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "camera/frame_node.h"
#include "netcam/geng.h"
#include "netcam/net_config.h"
#include "netcam/sock.h"

namespace {

using namespace pharnox;
using namespace pharnox::net;

struct Records {
    std::mutex mutex;
    std::vector<FrontBuffer> nodes = std::vector<FrontBuffer>(6);
    std::vector<std::vector<uint8_t>> mem = std::vector<std::vector<uint8_t>>(6, std::vector<uint8_t>(24000));
    std::deque<FrontBuffer*> free;
    Records()
    {
        for (size_t i = 0; i < nodes.size(); ++i) {
            nodes[i].buffer = nodes[i].data = mem[i].data();
            nodes[i].size = uint32_t(mem[i].size());
            free.push_back(&nodes[i]);
        }
    }
};

std::unique_ptr<GSock> makeEngine(Records& r, int hsize, unsigned threads)
{
    static int peer = [] {
        netConfig().loopbackOnly = true;
        return socknew({0x7F000001, 0}, false);
    }();
    plat::Ipv4Endpoint ep;
    plat::localEndpoint(peer, &ep);
    EngCamera c;
    c.sid = 1;
    c.adapter = {0x7F000001, 0};
    c.stream = ep;
    c.hsize = hsize;
    c.dsize = 1408;
    c.extrabytes = 64;
    c.multiStream = threads == 4;
    c.rangeLost = threads == 4;
    EngStart s;
    s.width = 64;
    s.height = 64;
    s.waitPercent = 1;
    EngHost h;
    h.callbacks.BackCount = [&r] {
        std::lock_guard lock(r.mutex);
        return int(r.free.size());
    };
    h.callbacks.get_front = [&r](FrontBuffer*) -> FrontBuffer* {
        std::lock_guard lock(r.mutex);
        if (r.free.empty())
            return nullptr;
        FrontBuffer* n = r.free.front();
        r.free.pop_front();
        return n;
    };
    h.frame = [&r](FrontBuffer* n, uint32_t, int) {
        std::lock_guard lock(r.mutex);
        r.free.push_back(n);
    };
    h.imageBytes = [](const FrontBuffer*) { return 64u * 64u; };
    return std::make_unique<GSock>(std::move(c), s, std::move(h), threads);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Records records;
    static std::unique_ptr<GSock> engines[2][2] = {
        {makeEngine(records, 16, 1), makeEngine(records, 16, 4)},
        {makeEngine(records, 18, 1), makeEngine(records, 18, 4)},
    };
    if (size < 1)
        return 0;
    const uint8_t pick = data[0];
    GSock& e = *engines[pick & 1][(pick >> 1) & 1];
    const unsigned thread = (pick >> 2) & 3;
    size_t at = 1;
    while (at + 2 <= size) {
        const size_t n = std::min<size_t>(size_t(data[at] | data[at + 1] << 8), size - at - 2);
        e.inject((pick >> 1) & 1 ? thread : 0, {data + at + 2, n});
        at += 2 + n;
    }
    return 0;
}
