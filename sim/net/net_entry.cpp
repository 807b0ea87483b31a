// The entry the network transport looks up after loading this library when
// PHARNOX_SIM names network cameras ("<profile>@net" items, comma-separated;
// a repeated item adds another camera).
#include <memory>
#include <string>
#include <vector>

#include "sim/net/net_camera.h"

// Starts one camera per "@net" item on 127.0.0.2, 127.0.0.3 ..., answering
// discovery on port. Returns how many cameras run; *mtu receives the MTU the
// first profile is meant for. The cameras live until the process ends.
extern "C" __attribute__((visibility("default"))) int pharnox_sim_net_start(const char* spec, uint16_t port,
                                                                            uint32_t* mtu)
{
    if (spec == nullptr)
        return 0;
    try {
        std::vector<std::string> profiles;
        std::string list = spec;
        size_t start = 0;
        while (start <= list.size()) {
            const size_t comma = std::min(list.find(',', start), list.size());
            std::string item = list.substr(start, comma - start);
            while (!item.empty() && item.front() == ' ')
                item.erase(item.begin());
            while (!item.empty() && item.back() == ' ')
                item.pop_back();
            const std::string suffix = "@net";
            if (item.size() > suffix.size() && item.compare(item.size() - suffix.size(), suffix.size(), suffix) == 0)
                profiles.push_back(item.substr(0, item.size() - suffix.size()));
            start = comma + 1;
        }
        if (profiles.empty())
            return 0;
        static auto* cameras = new std::vector<std::unique_ptr<pharnox::sim::net::NetCameraSet>>;
        cameras->push_back(std::make_unique<pharnox::sim::net::NetCameraSet>(profiles, port));
        if (mtu != nullptr)
            *mtu = pharnox::sim::net::profileByName(profiles.front()).mtu;
        int running = 0;
        for (const auto& cam : cameras->back()->cameras())
            running += cam->ok() ? 1 : 0;
        return running;
    } catch (...) {
        return 0;
    }
}
