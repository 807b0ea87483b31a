// Adapters: link details read from a sysfs folder made by the test, the
// choice of usable adapters, and the refresh that follows address changes
// (on loopback addresses, with the records injected).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "netcam/gadapter.h"
#include "netcam/gmngr.h"
#include "netcam/net_test_env.h"
#include "netcam/sim_faults.h"
#include "platform/clock.h"
#include "sdk/temp_dir.h"
#include "sim/net/net_camera.h"

namespace pharnox::net {
namespace {

namespace fs = std::filesystem;

// The defaults describe a wired link that is usable, so a case states only what differs. Cases
// fill the fields by position, so their order here must not change.
struct Link {
    std::string name;
    std::string type = "1";
    std::string operstate = "up";
    std::string mtu = "1500";
    std::string speed = "1000";
    bool wireless = false;
    bool tun = false;
    std::string driver = "e1000e";
};

// The index must differ for each link in one folder: it also names the PCI function, and creating
// the driver link there a second time would throw.
void writeLink(const test::TempDir& dir, const Link& l, int ifindex)
{
    const fs::path root = dir.root() / "class_net" / l.name;
    fs::create_directories(root);
    auto put = [&](const char* file, const std::string& text) { std::ofstream(root / file) << text << "\n"; };
    put("type", l.type);
    put("operstate", l.operstate);
    put("mtu", l.mtu);
    put("speed", l.speed);
    put("ifindex", std::to_string(ifindex));
    // Six two-digit bytes, five colons and the terminator make 18. The last byte is 10 + ifindex
    // in hexadecimal: index 2 gives 12, written 0c.
    char mac[18];
    std::snprintf(mac, sizeof mac, "02:00:00:00:00:%02x", 10 + ifindex);
    put("address", mac);
    if (l.wireless)
        fs::create_directories(root / "wireless");
    if (l.tun)
        put("tun_flags", "0x1002");
    // device -> a PCI function folder whose driver link names the driver.
    const fs::path function = dir.root() / "devices" / "pci0000:00" / ("0000:03:00." + std::to_string(ifindex));
    fs::create_directories(function);
    // Several links share one driver, and create_directories accepts a folder that already exists.
    fs::create_directories(dir.root() / "drivers" / l.driver);
    fs::create_directory_symlink(dir.root() / "drivers" / l.driver, function / "driver");
    fs::create_directory_symlink(function, root / "device");
}

TEST(Adapters, LinkDetailsAndTheChoiceOfUsableOnes)
{
    test::TempDir dir;
    struct Case {
        Link link;
        bool usable, usableWithWifi;
    };
    // Each refused case breaks one condition: an MTU of 1400, a tunnel, a link that is down, or a
    // type other than Ethernet. The tunnel shows that type 1 alone is not enough, and the wireless
    // link is usable only when the caller allows Wi-Fi.
    const Case cases[] = {
        {{"wired"}, true, true},
        {{"jumbo", "1", "up", "9000", "10000"}, true, true},
        {{"small", "1", "up", "1400"}, false, false},
        {{"tap", "1", "up", "1500", "10", false, true}, false, false},
        {{"down", "1", "down"}, false, false},
        {{"wlan", "1", "up", "1500", "300", true}, false, true},
        {{"loop", "772"}, false, false},
    };
    int ifindex = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link.name);
        writeLink(dir, c.link, ifindex);
        plat::NetAdapterRecord r;
        r.name = c.link.name;
        // The folder holds no IP address, so the record is given one here; describeAdapter() fills
        // in the link details around it.
        r.addr = 0x7F000001;
        plat::describeAdapter((dir.root() / "class_net").string(), r);
        EXPECT_EQ(r.ifindex, uint32_t(ifindex));
        EXPECT_EQ(r.macLength, 6u);
        EXPECT_EQ(r.mac[5], uint8_t(10 + ifindex));
        EXPECT_EQ(r.pci, "0000:03:00." + std::to_string(ifindex));
        // A tunnel is described as TAP even though its folder also has a driver link.
        EXPECT_EQ(r.description, c.link.tun ? "TAP" : c.link.driver);
        EXPECT_EQ(adapterUsable(r, false), c.usable);
        EXPECT_EQ(adapterUsable(r, true), c.usableWithWifi);
        ++ifindex;
    }
    // Reads the folder left by the loop again, to check that MTU and speed arrive as numbers and
    // the type as the Ethernet constant.
    plat::NetAdapterRecord jumbo;
    jumbo.name = "jumbo";
    plat::describeAdapter((dir.root() / "class_net").string(), jumbo);
    EXPECT_EQ(jumbo.mtu, 9000u);
    EXPECT_EQ(jumbo.speedMbps, 10000u);
    EXPECT_EQ(jumbo.type, plat::kIfTypeEthernet);
}

// Builds a record that passes as a usable wired adapter, so the refresh test depends only on which
// records are in the list.
plat::NetAdapterRecord loopRecord(const std::string& name, uint32_t ifindex, uint32_t addr)
{
    plat::NetAdapterRecord r;
    r.name = name;
    r.ifindex = ifindex;
    r.mtu = 1500;
    r.mac = {0x02, 0, 0, 0, 0, uint8_t(ifindex)};
    r.macLength = 6;
    r.type = plat::kIfTypeEthernet;
    r.up = true;
    r.addr = addr;
    return r;
}

std::vector<plat::NetAdapterRecord>& injected()
{
    // Static, so the options callback needs no capture and reads the list as it stands at each
    // refresh.
    static std::vector<plat::NetAdapterRecord> records;
    return records;
}

TEST(Adapters, RefreshAddsWithdrawsAndKeepsWhatACameraHolds)
{
    plat::FakeClock clock;
    test::NetTestEnv env;
    netConfig().loopbackOnly = false;   // the injected records are all on loopback
    injected() = {loopRecord("lo-a", 11, 0x7F000001)};
    GMngrOptions options;
    // Without threads the manager works only inside the calls below, so the test can change the
    // unguarded list between passes and knows when each change is taken up.
    options.startThreads = false;
    options.adapters = [] { return injected(); };
    // A camera is found through lo-a.
    auto profile = sim::net::profileByName("mono");
    sim::net::NetCamera cam(profile, 0x7F000002, env.port());
    GMngr mngr(nullptr, options);
    mngr.initloop();
    ASSERT_EQ(mngr.adapters().size(), 1u);
    ASSERT_TRUE(cam.waitReplies(1, 10000));
    // The camera has replied by now, but the manager takes replies in only during a pass, so it
    // gets several short ones.
    for (int i = 0; i < 20; ++i)
        mngr.pass(5);
    // The 11 at the end matches the index of lo-a. Holding the result keeps the camera's record
    // alive after the manager drops it.
    auto found = mngr.find("~02504e000001~11");
    ASSERT_NE(found, nullptr);

    // An address appears: the next pass adds its adapter.
    injected().push_back(loopRecord("lo-b", 12, 0x7F000005));
    mngr.requestAdapterRefresh();
    mngr.pass(0);
    ASSERT_EQ(mngr.adapters().size(), 2u);
    EXPECT_EQ(mngr.adapters()[1]->ip, "127.0.0.5");

    // lo-a goes away: withdrawn, but kept while the camera refers to it.
    injected().erase(injected().begin());
    mngr.requestAdapterRefresh();
    mngr.pass(0);
    ASSERT_EQ(mngr.adapters().size(), 2u);
    // Withdrawn means that the socket is gone, marked by -1, while the name and the entry in the
    // list remain for the camera's sake.
    EXPECT_EQ(found->adapter()->socket.load(), -1);
    EXPECT_EQ(found->adapter()->name, "lo-a");

    // The camera falls silent and is dropped; then the adapter goes too.
    cam.setSilent(true);
    // Silence comes first, so that no new reply can renew the camera. The fake clock then passes
    // the time limit without any real waiting.
    clock.advance(3001);
    mngr.pass(0);
    EXPECT_EQ(mngr.cameraCount(), 0u);
    const auto left = mngr.adapters();
    // One pass does both, dropping the camera and then the adapter that nothing in the manager
    // needs any more, without a new refresh request.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]->name, "lo-b");
    // The dropped camera's record still reads its adapter safely.
    EXPECT_EQ(found->adapter()->name, "lo-a");
    test::expectNoSimFaults();
}

}  // namespace
}  // namespace pharnox::net
