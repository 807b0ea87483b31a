// Loopback confinement and the process-wide shared objects: nothing binds
// to or sends to an address outside 127.0.0.0/8; the session counter is
// shared by processes and open to every user; the stop event is private to
// the user and declares this process's cameras gone.
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "netcam/gmngr.h"
#include "netcam/net_test_env.h"
#include "netcam/sim_faults.h"
#include "netcam/sock.h"
#include "platform/net_adapters.h"
#include "platform/win_error.h"
#include "sim/net/net_camera.h"

namespace pharnox::net {
namespace {

// One of this machine's own non-loopback addresses (never leaves the host
// when used as a destination), or 0.
uint32_t ownOutsideAddress()
{
    for (const auto& r : plat::listIpv4Adapters()) {
        if (!isLoopback(r.addr))
            return r.addr;
    }
    // Zero makes the caller's if skip its bind check, so a host with only a loopback adapter still
    // passes.
    return 0;
}

// Local addresses of every IPv4 socket this process holds.
std::vector<uint32_t> boundAddresses()
{
    std::vector<uint32_t> out;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return out;
    while (dirent* e = ::readdir(dir)) {
        // atoi turns "." and ".." into 0, so the fd > 2 test below drops them along with the
        // standard streams.
        const int fd = std::atoi(e->d_name);
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        // getsockname fails on descriptors that are not sockets, such as files and pipes, and the
        // family check drops Unix and IPv6 sockets.
        if (fd > 2 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0 && sa.sin_family == AF_INET)
            out.push_back(plat::Ipv4Endpoint::from(sa).addr);
    }
    ::closedir(dir);
    return out;
}

TEST(LoopbackConfinement, HelpersRefuseEveryOtherAddress)
{
    test::NetTestEnv env;
    const int fd = socknew({kLoopbackAddr, 0}, true);
    ASSERT_GE(fd, 0);
    const uint8_t ping[4] = {'Q', 'J', 0, 'B'};
    EXPECT_LT(socksendto(fd, ping, sizeof ping, {0, env.port()}), 0);
    EXPECT_LT(socksendto(fd, ping, sizeof ping, {0xFFFFFFFFu, env.port()}), 0);
    // The result counts the bytes that went out, not the 4 passed in.
    EXPECT_EQ(socksendto(fd, ping, sizeof ping, {kLoopbackBroadcast, env.port()}), 30);   // padded
    EXPECT_EQ(sockconnect(fd, {0xFFFFFFFFu, 1}), plat::kErrorNetUnreachable);
    ::close(fd);
    if (const uint32_t outside = ownOutsideAddress()) {
        EXPECT_EQ(socknew({outside, 0}, false), -1);
    }
}

TEST(LoopbackConfinement, ManagerUsesOnlyTheLoopbackAdapter)
{
    test::NetTestEnv env;
    GMngrOptions options;
    // Without manager threads the test calls initloop itself, so nothing else changes the adapters
    // or sockets while they are inspected.
    options.startThreads = false;
    // A source listing the machine's real adapters is ignored.
    options.adapters = [] { return plat::listIpv4Adapters(); };
    GMngr mngr(nullptr, options);
    mngr.initloop();
    const auto adapters = mngr.adapters();
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(adapters[0]->ip, "127.0.0.1");
    EXPECT_EQ(adapters[0]->broadcast.addr, kLoopbackBroadcast);
    EXPECT_EQ(adapters[0]->mac[0] & 0x02, 0x02);   // locally administered
    // An unbound or wildcard-bound socket reports address 0, so it passes here.
    for (uint32_t addr : boundAddresses())
        EXPECT_TRUE(addr == 0 || isLoopback(addr)) << plat::dottedText(addr);

    // Real adapter records never pass the choice under confinement.
    auto records = plat::listIpv4Adapters();
    // Type, state, MTU and MAC length are set to those of an ordinary working Ethernet adapter,
    // which leaves the address as the reason to refuse a record.
    for (auto& r : records) {
        r.type = plat::kIfTypeEthernet;
        r.up = true;
        r.mtu = 1500;
        r.macLength = 6;
    }
    for (const auto& a : enum_adapter(records, true))
        EXPECT_TRUE(isLoopback(a->address.addr));
}

TEST(SessionCounter, TwoProcessesAddToOneWord)
{
    test::NetTestEnv env;
    const std::string name = netConfig().sidShmName;
    SessionCounter counter(name);
    // The test compares against the value found here, so the counter need not start at zero.
    const uint32_t start = counter.value();
    pid_t children[2];
    for (pid_t& child : children) {
        child = ::fork();
        ASSERT_GE(child, 0);
        // The child opens the counter again by name instead of using the inherited object, so the
        // sharing is tested through the name. It leaves by _exit, which keeps it from running the
        // rest of the test or the parent's exit handlers.
        if (child == 0) {
            SessionCounter own(name);
            for (int i = 0; i < 10000; ++i)
                own.add(1);
            ::_exit(0);
        }
    }
    // Both children must have ended before the total is read, or adds still under way would be
    // missed.
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(counter.value(), start + 20000);

    // Created for every user: another user's manager must open it read-write.
    struct stat st{};
    ASSERT_EQ(::stat(("/dev/shm/" + name).c_str(), &st), 0);
    // The exact match also covers the umask: with a usual 022, a plain create with 0666 would
    // leave 0644 and shut other users out of writing.
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    EXPECT_EQ(st.st_size, 4);
}

TEST(SessionCounter, SessionIdsSkipALowByteOfZero)
{
    test::NetTestEnv env;
    SessionCounter counter(netConfig().sidShmName);
    // The subtraction is unsigned and wraps, so the counter lands on 0x1FF even if it already
    // stood above that.
    counter.add(0x1FF - counter.value());
    // The next value, 0x200, has a low byte of zero and is passed over; 0x201 gives id 1, while
    // the counter keeps its upper bits.
    EXPECT_EQ(counter.nextSessionId(), 1);
    EXPECT_EQ(counter.value(), 0x201u);
}

TEST(StopEvent, PrivateToTheUserAndMarksCamerasGone)
{
    test::NetTestEnv env;
    // Atomic because the callback may run on a manager thread, and declared before the manager so
    // that it outlives the callback's reference.
    std::atomic<int> hotplugs{0};
    GMngr mngr([&] { ++hotplugs; }, GMngrOptions{});
    auto profile = sim::net::profileByName("colour");
    sim::net::NetCamera cam(profile, 0x7F000002, env.port());
    ASSERT_TRUE(cam.waitReplies(1, 10000));
    std::shared_ptr<GCam> found;
    // The camera's reply does not mean the manager has recorded it yet, so the lookup is repeated,
    // with pauses adding up to about 10 s at most.
    for (int i = 0; i < 2000 && found == nullptr; ++i) {
        found = mngr.find("~02504e000001~1");
        if (found == nullptr)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(found, nullptr);
    // Without this check, a camera already gone before the signal would make the last expectation
    // pass for nothing.
    EXPECT_FALSE(found->gone());

    const std::string path = plat::NamedEvent::pathFor(netConfig().stopEventName);
    // The user id in the path gives each user a separate file.
    EXPECT_NE(path.find("-" + std::to_string(::getuid()) + "-"), std::string::npos);
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Another process (here: another opener) signals it.
    plat::NamedEvent other(netConfig().stopEventName);
    ASSERT_TRUE(other.signal());
    for (int i = 0; i < 2000 && !found->gone(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(found->gone());
    test::expectNoSimFaults();
}

TEST(StopEvent, AnotherUsersFileIsRefused)
{
    test::NetTestEnv env;
    const std::string name = netConfig().stopEventName + "-open";
    const std::string path = plat::NamedEvent::pathFor(name);
    // mkfifo applies the umask, so 0666 could shrink to 0644 here; the chmod that follows puts the
    // write bits back.
    ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
    ::chmod(path.c_str(), 0666);   // group and others may write: not ours to trust
    // The FIFO belongs to this same user, so its mode alone has to cause the refusal, which shows
    // as a descriptor of -1.
    plat::NamedEvent event(name);
    EXPECT_EQ(event.fd(), -1);
    ::unlink(path.c_str());
}

}  // namespace
}  // namespace pharnox::net

namespace pharnox::net {
namespace {

TEST(SocketHelpers, ShortDatagramsArePaddedAndErrorsKeepTheirNumbers)
{
    test::NetTestEnv env;
    const int rx = socknew({kLoopbackAddr, 0}, false);
    const int tx = socknew({kLoopbackAddr, 0}, false);
    ASSERT_GE(rx, 0);
    ASSERT_GE(tx, 0);
    plat::Ipv4Endpoint to;
    // Both sockets asked for port 0, so the port the system picked for rx has to be read back
    // before tx can connect to it.
    ASSERT_TRUE(plat::localEndpoint(rx, &to));
    ASSERT_EQ(sockconnect(tx, to), 0u);
    const uint8_t keepAlive[12] = {'Q', 'J', 7, 'P', 0, 0, 0, 0, 62, 0, 0, 0};
    EXPECT_EQ(socksend(tx, keepAlive, sizeof keepAlive), 30);
    // Larger than the 30 bytes expected, so a longer datagram would show in the returned size
    // instead of being cut to fit.
    uint8_t got[64];
    uint8_t readable = 0;
    const int fds[] = {rx};
    ASSERT_EQ(plat::waitReadable(fds, std::span(&readable, 1), 2000), 1);
    ASSERT_EQ(plat::receiveFrom(rx, got, sizeof got, nullptr), 30);
    EXPECT_EQ(std::memcmp(got, keepAlive, 12), 0);
    // The 12 bytes sent are followed by 18 bytes of padding, which must be zero.
    for (int i = 12; i < 30; ++i)
        EXPECT_EQ(got[i], 0) << i;
    EXPECT_EQ(addrtext(to), "127.0.0.1:" + std::to_string(to.port));
    ::close(rx);
    ::close(tx);

    EXPECT_EQ(plat::socketErrorCode(ENETUNREACH), 10051u);
    // 10051 is 0x2743, and the Win32 facility with the failure bit gives 0x8007 in the upper half,
    // hence 0x80072743.
    EXPECT_EQ(uint32_t(plat::hresultFromWin32(plat::socketErrorCode(ENETUNREACH))), 0x80072743u);
    EXPECT_EQ(plat::socketErrorCode(EAGAIN), 10035u);
}

}  // namespace
}  // namespace pharnox::net
