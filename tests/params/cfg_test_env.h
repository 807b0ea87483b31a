// A temporary directory for files and the registry store, and the log flag
// word reset to no minimal open, restored afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/registry.h"
#include "sdk/log.h"

namespace pharnox::test {

// GoogleTest builds a new fixture object for each test, so dir_ and savedFlags_ belong to one test
// alone. The flag word and the registry root are process-wide, which is why TearDown has to put
// them back.
class CfgTestEnv : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/pharnox_params_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        plat::setRegistryRootForTest(dir_ + "/registry");
        savedFlags_ = LogFlags.load();
        LogFlags.store(savedFlags_ & ~kFlagMinimalOpen);
    }

    void TearDown() override
    {
        LogFlags.store(savedFlags_);
        plat::resetRegistryRootForTest();
        // With an error code, a failed removal is ignored instead of throwing out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    static std::string readFile(const std::string& file)
    {
        // A missing file reads as an empty string, just like an empty one.
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static void writeFile(const std::string& file, const std::string& text)
    {
        std::ofstream(file, std::ios::binary) << text;
    }

    std::string dir_;
    uint32_t savedFlags_ = 0;
};

}  // namespace pharnox::test
