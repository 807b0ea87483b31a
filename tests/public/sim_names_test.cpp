// A PHARNOX_SIM list with an item that names no simulated camera: the item
// is reported once, on standard error and in the log, with the names that
// would have worked, and the valid item is attached all the same.
#include <fstream>
#include <sstream>

#include "sim_camera.h"

namespace pharnox_public {
namespace {

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(SimulatedCameraNames, UnknownItemIsReportedAndTheValidOneAttached)
{
    const char* sim = std::getenv("PHARNOX_SIM");
    ASSERT_TRUE(sim != nullptr && std::string(sim) == "NOSUCH,TAMRIKCV3")
        << "run through ctest, which sets PHARNOX_SIM for this test";
    char pattern[] = "/tmp/pharnox-names-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string log = dir + "/names.log";
    ASSERT_EQ(Pharnox_log_File(log.c_str()), S_OK);

    std::vector<PharnoxDeviceV2> devices(PHARNOX_MAX_DEVICES);
    testing::internal::CaptureStderr();
    const unsigned first = Pharnox_EnumV2(devices.data());
    const unsigned again = Pharnox_EnumV2(devices.data());
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(first, 1u);
    EXPECT_EQ(again, 1u);
    ASSERT_NE(devices[0].model, nullptr);
    EXPECT_STREQ(devices[0].model->name, kColourModelName);

    EXPECT_EQ(occurrences(err, "\"NOSUCH\""), 1u) << err;
    EXPECT_NE(err.find("TAMRIKCV3, TAMRIKMV3"), std::string::npos) << err;
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(occurrences(text.str(), "\"NOSUCH\""), 1u) << text.str();
    EXPECT_NE(text.str().find("TAMRIKCV3, TAMRIKMV3"), std::string::npos) << text.str();

    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

}  // namespace
}  // namespace pharnox_public
