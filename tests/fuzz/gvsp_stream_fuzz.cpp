// Fuzz target: a sequence of stream datagrams per input, shaped like a
// camera's stream with a hostile peer mixed in: data of this session (its
// payload bytes 0x11) and of another session (0xEE), 'A' and 'D' reports of
// either, frame numbers moving around the camera's own, flushes. A frame
// handed on as received never holds another session's byte.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "camera/frame_node.h"
#include "fuzz_env.h"
#include "netcam/geng.h"
#include "netcam/net_config.h"
#include "netcam/sock.h"

namespace {

using namespace pharnox;
using namespace pharnox::net;

constexpr uint8_t kOwnSid = 1;
constexpr uint32_t kImage = 32 * 32;   // one packet of 1024 + 64 trailer bytes: 1088
constexpr uint32_t kDsize = 1408;

struct Records {
    std::mutex mutex;
    std::vector<FrontBuffer> nodes = std::vector<FrontBuffer>(6);
    std::vector<std::vector<uint8_t>> mem = std::vector<std::vector<uint8_t>>(6, std::vector<uint8_t>(16384));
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

Records& records()
{
    static Records r;
    return r;
}

std::unique_ptr<GSock> makeEngine()
{
    static int peer = [] {
        netConfig().loopbackOnly = true;
        return socknew({0x7F000001, 0}, false);
    }();
    plat::Ipv4Endpoint ep;
    plat::localEndpoint(peer, &ep);
    EngCamera c;
    c.sid = kOwnSid;
    c.adapter = {0x7F000001, 0};
    c.stream = ep;
    c.dsize = kDsize;
    c.extrabytes = 64;
    EngStart s;
    s.width = 32;
    s.height = 32;
    s.waitPercent = 1;
    EngHost h;
    Records& r = records();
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
    h.frame = [&r](FrontBuffer* n, uint32_t length, int) {
        if (length > n->size || std::memchr(n->data, 0xEE, length) != nullptr)
            fuzz::fail("another session's bytes in a delivered frame");
        std::memset(n->data, 0, n->size);
        std::lock_guard lock(r.mutex);
        r.free.push_back(n);
    };
    h.imageBytes = [](const FrontBuffer*) { return kImage; };
    return std::make_unique<GSock>(std::move(c), s, std::move(h), 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One engine per input: the window starts afresh.
    std::unique_ptr<GSock> e = makeEngine();
    uint32_t position = 1;   // the camera's count, moved by the input
    for (size_t at = 0; at + 4 <= size; at += 4) {
        const uint8_t op = data[at];
        const bool own = (op & 0x80) == 0;
        int32_t delta = int16_t(uint16_t(data[at + 1] | data[at + 2] << 8));
        if (op & 0x40)
            delta *= 65536;   // far jumps
        const uint32_t fno = position + uint32_t(delta);
        std::vector<uint8_t> d;
        switch (op & 3) {
        case 0:
        case 1: {   // data: packet pno of tot
            const uint32_t tot = 1 + (data[at + 3] & 3);
            const uint32_t pno = (data[at + 3] >> 2) % tot;
            // The last packet short, the others full; one packet is the
            // whole frame.
            const uint32_t payload = tot == 1 ? kImage + 64 : pno + 1 == tot ? 100 : kDsize;
            d.assign(16 + payload, own ? 0x11 : 0xEE);
            std::memcpy(&d[4], &fno, 4);
            std::memcpy(&d[8], &pno, 4);
            std::memcpy(&d[12], &tot, 4);
            d[3] = 'd';
            break;
        }
        case 2:   // a report
            d.assign(8, 0);
            std::memcpy(&d[4], &fno, 4);
            d[3] = (data[at + 3] & 1) ? 'D' : 'A';
            break;
        default:   // the camera moves on, or the host flushes
            if (data[at + 3] == 0xFF)
                e->setOption(0x40000002, 0);
            position = fno;
            continue;
        }
        d[0] = 'Q';
        d[1] = 'J';
        d[2] = own ? kOwnSid : uint8_t(kOwnSid + 1 + (data[at + 3] & 0x7F));
        e->inject(0, d);
    }
    e.reset();
    return 0;
}
