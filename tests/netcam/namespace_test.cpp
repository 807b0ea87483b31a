// Real adapters, in a network namespace the test makes (root only): veth
// pairs at MTU 1500 and 9000 are listed with their interface index, MAC and
// MTU, an address added later enters through the notify thread, and jumbo
// frames stream over a loopback link of MTU 9000. Nothing here touches the
// machine's own interfaces.
#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "netcam/gimpl_fixture.h"
#include "netcam/gmngr.h"
#include "netcam/net_config.h"
#include "netcam/net_test_env.h"

namespace pharnox::net {
namespace {

// Runs body in a child process inside a fresh network namespace; the
// child's exit code is body's result (0 = pass), 77 when the namespace or
// its links cannot be made. The child takes the fixture's settings with it
// (the longest command waits among them).
int inNamespace(int (*body)())
{
    const pid_t child = ::fork();
    if (child == 0) {
        // A mount namespace too: sysfs shows the namespace of whoever
        // mounted it, so the child mounts its own over /sys.
        if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0)
            ::_exit(77);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

bool sh(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

bool makePair(const std::string& a, const std::string& b, int mtu, const std::string& cidr)
{
    return sh("ip link add " + a + " type veth peer name " + b) &&
           sh("ip link set " + a + " mtu " + std::to_string(mtu)) &&
           sh("ip link set " + b + " mtu " + std::to_string(mtu)) && sh("ip addr add " + cidr + " dev " + a) &&
           sh("ip link set " + a + " up") && sh("ip link set " + b + " up");
}

const GAdapter* byName(const std::vector<std::shared_ptr<GAdapter>>& list, const std::string& name)
{
    for (const auto& a : list) {
        if (a->name == name)
            return a.get();
    }
    return nullptr;
}

int listsVethPairs()
{
    // Loopback-range addresses keep every datagram inside the namespace.
    if (!makePair("pnx1a", "pnx1b", 1500, "127.21.0.1/24") || !makePair("pnx9a", "pnx9b", 9000, "127.22.0.1/24"))
        return 77;
    netConfig().loopbackOnly = false;
    GMngrOptions options;
    options.startThreads = false;
    GMngr mngr(nullptr, options);
    mngr.initloop();
    const auto list = mngr.adapters();
    const GAdapter* small = byName(list, "pnx1a");
    const GAdapter* jumbo = byName(list, "pnx9a");
    if (small == nullptr || jumbo == nullptr || list.size() != 2)
        return 1;
    if (small->mtu != 1500 || jumbo->mtu != 9000)
        return 2;
    if (small->ifindex != ::if_nametoindex("pnx1a") || jumbo->ifindex != ::if_nametoindex("pnx9a"))
        return 3;
    if (small->mac == std::array<uint8_t, 8>{} || small->mac == jumbo->mac || small->ip != "127.21.0.1")
        return 4;
    return 0;
}

int addedAddressEnters()
{
    if (!makePair("pnx1a", "pnx1b", 1500, "127.21.0.1/24") || !sh("ip link add pnx2a type veth peer name pnx2b") ||
        !sh("ip link set pnx2a up") || !sh("ip link set pnx2b up"))
        return 77;
    netConfig().loopbackOnly = false;
    GMngr mngr(nullptr, GMngrOptions{});
    for (int i = 0; i < 400 && mngr.adapters().size() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (mngr.adapters().size() != 1)
        return 1;
    if (!sh("ip addr add 127.23.0.1/24 dev pnx2a"))
        return 77;
    for (int i = 0; i < 1000; ++i) {
        if (byName(mngr.adapters(), "pnx2a") != nullptr)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 2;
}

// A camera streaming jumbo datagrams (8800-byte payloads) over a loopback
// link of MTU 9000: every frame arrives whole. Each step that can fail has
// an exit code of its own (6: the camera was not listed alone, 1: it did
// not open), so a failure in the child names where it stopped.
int streamsJumboFrames()
{
    if (!sh("ip link set lo mtu 9000 up"))
        return 77;
    TempRegistry registry;
    netConfig().loopbackMtu = 9000;
    sim::net::NetProfile p = sim::net::profileByName("mono");
    p.model = "SIMNET-J";
    p.resolutions = {{640, 480, 60, 1, 1}};
    p.mtu = 9000;
    sim::net::NetCamera sim(p, 0x7F000002, netConfig().discoveryPort);
    if (!sim.ok())
        return 77;
    const std::string id = enableAndListOne();
    if (id.empty())
        return 6;
    HPharnox h = Pharnox_Open(id.c_str());
    if (h == nullptr)
        return 1;
    int result = 0;
    const std::shared_ptr<GCam> cam = gige_find("ip:127.0.0.2");
    if (cam == nullptr || cam->dsize() != 8800)
        result = 2;
    if (result == 0 && (Pharnox_put_Option(h, 0x04, 1) != S_OK ||
                        Pharnox_StartPullModeWithCallback(h, nullptr, nullptr) != S_OK))
        result = 3;
    std::vector<uint8_t> buffer(640 * 480);
    int got = 0;
    for (int i = 0; result == 0 && got < 20 && i < 300; ++i) {
        PharnoxFrameInfoV4 info{};
        if (Pharnox_WaitImageV4(h, 100, buffer.data(), 0, 0, 0, &info) != S_OK)
            continue;
        if ((info.flag & 1u) == 0 || buffer != sim.stream().image(info.seq))
            result = 4;
        ++got;
    }
    if (result == 0 && got < 20)
        result = 5;
    Pharnox_Stop(h);
    Pharnox_Close(h);
    gige_fini();
    return result;
}

class NamespaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to make a network namespace with veth pairs";
        if (!sh("ip -V"))
            GTEST_SKIP() << "needs the ip tool";
    }
    test::NetTestEnv env_;
    test::PatientCommands patient_;
};

TEST_F(NamespaceTest, VethPairsAreListed)
{
    const int r = inNamespace(listsVethPairs);
    if (r == 77)
        GTEST_SKIP() << "network namespace or veth pair not available";
    EXPECT_EQ(r, 0);
}

TEST_F(NamespaceTest, JumboFramesArriveWholeOverMtu9000)
{
    const int r = inNamespace(streamsJumboFrames);
    if (r == 77)
        GTEST_SKIP() << "network namespace or loopback MTU not available";
    EXPECT_EQ(r, 0);
}

TEST_F(NamespaceTest, AnAddedAddressEntersThroughTheNotifyThread)
{
    const int r = inNamespace(addedAddressEnters);
    if (r == 77)
        GTEST_SKIP() << "network namespace or veth pair not available";
    EXPECT_EQ(r, 0);
}

}  // namespace
}  // namespace pharnox::net
