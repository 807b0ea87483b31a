// Copies of the simulated GenTL producer in a temporary folder, under the
// names a test needs, and the control of one copy (the same instance the
// library loads from that path).
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/module.h"
#include "sim/gentl/gentl_sim.h"
#include "tests/sdk/temp_dir.h"

namespace pharnox::test {

// "full", "info" (with the buffer query), "noopt" (no optional entries),
// "noreq" (a required entry missing).
inline std::filesystem::path producerBuild(const std::string& variant)
{
    return std::filesystem::path(PHARNOX_GENTL_SIM_DIR) / ("pharnox_gentl_" + variant + ".cti");
}

class ProducerDir {
public:
    // Copies a variant to <folder>/<sub>/<name> and returns that path.
    std::string install(const std::string& variant, const std::string& name, const std::string& sub = "") const
    {
        const std::filesystem::path dir = sub.empty() ? dir_.root() : dir_.root() / sub;
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(producerBuild(variant), dir / name,
                                   std::filesystem::copy_options::overwrite_existing);
        return (dir / name).string();
    }
    std::string path(const std::string& rel) const { return dir_.path(rel); }
    const std::filesystem::path& root() const { return dir_.root(); }

private:
    TempDir dir_;
};

// Holds the copy loaded for as long as the control is used.
class Producer {
public:
    explicit Producer(const std::string& path) : lib_(path.c_str())
    {
        const auto entry = lib_.function<sim::GentlSimEntry>(sim::kGentlSimEntry);
        if (entry == nullptr)
            throw std::runtime_error("no producer at " + path);
        sim_ = entry();
    }
    sim::GentlSim* operator->() const { return sim_; }
    sim::GentlSim& operator*() const { return *sim_; }
    const plat::SharedLibrary& library() const { return lib_; }

private:
    plat::SharedLibrary lib_;
    sim::GentlSim* sim_ = nullptr;
};

inline sim::GentlDeviceSpec camSpec(const std::string& id, const std::string& model, const std::string& serial,
                                    const std::string& user = "")
{
    sim::GentlDeviceSpec s;
    s.id = id;
    s.model = model;
    s.serial = serial;
    s.userName = user;
    return s;
}

}  // namespace pharnox::test
