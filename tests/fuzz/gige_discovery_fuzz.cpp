// Fuzz target: the whole path from discovery replies to camera records with
// the manager's tables. The input is a run of operations on one manager
// confined to loopback: replies built from a valid camera with fuzzed MAC,
// model code, geometry and sender (so that floods of cameras and model
// names, and records poisoned under another camera's model code, are
// reachable), raw reply bytes, opens (the model registration an open makes)
// and silent seconds. After every operation the tables keep their bounds
// and every camera's model record holds its own descriptor's geometry.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fuzz_env.h"
#include "netcam/gige_model.h"
#include "netcam/gmngr.h"
#include "netcam/net_config.h"
#include "platform/clock.h"
#include "sdk/model_registry.h"
#include "sim/net/net_profile.h"

namespace {

using namespace pharnox;
using namespace pharnox::net;

struct Reader {
    const uint8_t* p;
    size_t n;
    bool more() const { return n != 0; }
    uint32_t take(size_t bytes)
    {
        uint32_t v = 0;
        for (size_t i = 0; i < bytes && n != 0; ++i, ++p, --n)
            v |= uint32_t(*p) << (8 * i);
        return v;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static GMngr* mngr = [] {
        netConfig().loopbackOnly = true;
        netConfig().sidShmName = "pharnox-fuzz-discovery-sid";
        netConfig().stopEventName = "pharnox-fuzz-discovery-stop";
        GMngrOptions options;
        options.startThreads = false;
        return new GMngr(nullptr, options);
    }();
    static std::shared_ptr<GAdapter> adapter = [] {
        auto a = enum_adapter({loopbackAdapter()}, false);
        return a.empty() ? nullptr : a.front();
    }();
    static plat::FakeClock clock;
    if (adapter == nullptr)
        return 0;
    Reader in{data, size};
    while (in.more()) {
        const uint32_t op = in.take(1);
        switch (op % 4) {
        case 0: {   // a reply of a valid camera, its fields fuzzed
            sim::net::NetProfile p = sim::net::profileByName("mono");
            const uint32_t mac = in.take(2);
            p.mac[4] = uint8_t(mac);
            p.mac[5] = uint8_t(mac >> 8);
            p.model = "FUZZ-" + std::to_string(in.take(1) % 8);
            p.resolutions = {{16 + 2 * in.take(2), 16 + 2 * in.take(2), 30, 1, 1}};
            const uint32_t sender = 0x7F000000u | (in.take(1) % 4 + 2);
            std::vector<uint8_t> d = sim::net::encodeDescriptor(p, 4000, 4001);
            mngr->unpack(d, adapter, {sender, 40000});
            break;
        }
        case 1: {   // raw reply bytes
            const size_t n = std::min<size_t>(in.take(2) % 2048, in.n);
            mngr->unpack(std::span<const uint8_t>(in.p, n), adapter, {0x7F000002, 40000});
            in.p += n;
            in.n -= n;
            break;
        }
        case 2: {   // an open of the camera at that place in the map
            std::vector<PharnoxDeviceV2> list;
            mngr->enumerate(list);
            if (list.empty())
                break;
            const auto cam = mngr->find(list[in.take(2) % list.size()].id);
            if (cam == nullptr)
                break;
            if (const ModelV2* slot = gige_model(cam->desc().body))
                cam->adoptModel(slot);
            break;
        }
        default:   // time passes: silent cameras age out
            clock.advance(in.take(1) * 50);
            mngr->pass(0);
            break;
        }
        if (mngr->cameraCount() > kCamerasPerAdapter)
            fuzz::fail("more cameras kept than the bound");
        std::vector<PharnoxDeviceV2> list;
        mngr->enumerate(list);
        for (const PharnoxDeviceV2& r : list) {
            const auto cam = mngr->find(r.id);
            if (cam == nullptr || r.model == nullptr || cam->model() != r.model)
                fuzz::fail("a listed camera without its model");
            const auto& res = cam->desc().body.reslist;
            if (!res.empty() && (r.model->res[0].width != res[0].width || r.model->res[0].height != res[0].height))
                fuzz::fail("a camera listed with another camera's geometry");
        }
    }
    return 0;
}
