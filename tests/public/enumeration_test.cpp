// Enumeration through the public interface with two identical simulated
// colour cameras attached: both are listed, under the model's display name
// told apart by " #1" and " #2", each with an id of its own that opens it,
// and every enumeration export counts them when given no array.
#include <cstring>
#include <set>

#include "sim_camera.h"

namespace pharnox_public {
namespace {

constexpr unsigned kCameras = 2;

bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(TwoCameras, EnumerationTellsThemApartAndEachOpens)
{
    const char* sim = std::getenv("PHARNOX_SIM");
    ASSERT_TRUE(sim != nullptr && std::string(sim) == "TAMRIKCV3,TAMRIKCV3")
        << "run through ctest, which sets PHARNOX_SIM for this test";

    // Records past the count stay as they were.
    std::vector<PharnoxDeviceV2> devices(PHARNOX_MAX_DEVICES);
    std::memset(devices.data(), 0xCC, devices.size() * sizeof(PharnoxDeviceV2));
    ASSERT_EQ(Pharnox_EnumV2(devices.data()), kCameras);
    const std::vector<uint8_t> untouched(sizeof(PharnoxDeviceV2), 0xCC);
    EXPECT_EQ(std::memcmp(&devices[kCameras], untouched.data(), untouched.size()), 0);

    std::set<std::string> ids;
    for (unsigned i = 0; i < kCameras; ++i) {
        const PharnoxDeviceV2& d = devices[i];
        ASSERT_NE(d.model, nullptr);
        EXPECT_STREQ(d.model->name, kColourModelName);
        EXPECT_EQ(d.model, devices[0].model);
        const std::string name = d.displayname;
        EXPECT_TRUE(endsWith(name, " #" + std::to_string(i + 1))) << name;
        EXPECT_EQ(name, std::string(kColourModelName) + " #" + std::to_string(i + 1));
        ids.insert(d.id);
    }
    ASSERT_EQ(ids.size(), kCameras) << "the ids are not distinct";

    // Both open at once, each through its own id.
    HPharnox first = Pharnox_Open(devices[0].id);
    HPharnox second = Pharnox_Open(devices[1].id);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(Pharnox_query_Model(first), devices[0].model);
    EXPECT_EQ(Pharnox_query_Model(second), devices[1].model);
    Pharnox_Close(first);
    Pharnox_Close(second);
}

// With a null array each enumeration export only counts.
TEST(TwoCameras, NullArrayGivesTheCount)
{
    struct Case {
        const char* name;
        unsigned (*enumerate)(PharnoxDeviceV2*);
    } cases[] = {
        {"Pharnox_EnumV2", &Pharnox_EnumV2},
        {"DllEnumV2", &DllEnumV2},
        {"DllEnumCamera", &DllEnumCamera},
        {"Pharnox_EnumWithName", &Pharnox_EnumWithName},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.enumerate(nullptr), kCameras) << c.name;
}

}  // namespace
}  // namespace pharnox_public
