// A camera id naming a settings file that would exhaust the JSON reader's
// stack: the camera opens on its defaults, the refusal is logged once, and
// the file is left as it was.
#include <unistd.h>

#include <sstream>

#include "sim_camera.h"

namespace pharnox_public {
namespace {

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(HostileSettings, DeeplyNestedJsonOpensOnDefaults)
{
    char pattern[] = "/tmp/pharnox-hostile-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string json = dir + "/camera.json";
    const std::string nested(200000, '[');
    std::ofstream(json, std::ios::binary) << nested;

    const std::string log = dir + "/pharnox.log";
    ASSERT_EQ(Pharnox_log_File(log.c_str()), S_OK);
    Pharnox_log_Level(1);  // errors only

    std::vector<PharnoxDeviceV2> devices(PHARNOX_MAX_DEVICES);
    ASSERT_GE(Pharnox_EnumV2(devices.data()), 1u);
    HPharnox h = Pharnox_Open((std::string(devices[0].id) + ";json=" + json).c_str());
    ASSERT_NE(h, nullptr);
    Pharnox_Close(h);

    EXPECT_EQ(readAll(json), nested);
    std::istringstream lines(readAll(log));
    std::vector<std::string> mentions;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(json) != std::string::npos)
            mentions.push_back(line);
    }
    ASSERT_EQ(mentions.size(), 1u) << readAll(log);
    EXPECT_NE(mentions[0].find("not loaded"), std::string::npos) << mentions[0];
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pharnox_public
