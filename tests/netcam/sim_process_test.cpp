// Simulated network cameras started the two other ways: named in
// PHARNOX_SIM (loaded by the library at enable), and in a process of their
// own.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "netcam/gmngr.h"
#include "netcam/net_test_env.h"
#include "pharnox.h"

extern char** environ;

namespace pharnox::net {
namespace {

TEST(NetSimulator, NamedInTheEnvironment)
{
    test::NetTestEnv env;
    ::setenv("PHARNOX_SIM", "mono@net, colour@net", 1);
    struct Count {
        std::mutex mutex;
        std::condition_variable cv;
        int n = 0;
    } count;
    auto cb = [](void* ctx) {
        auto* c = static_cast<Count*>(ctx);
        std::lock_guard lock(c->mutex);
        ++c->n;
        c->cv.notify_all();
    };
    resetGigeForTest();
    ASSERT_EQ(Pharnox_GigeEnable(cb, &count), 0);
    {
        std::unique_lock lock(count.mutex);
        ASSERT_TRUE(count.cv.wait_for(lock, std::chrono::seconds(10), [&] { return count.n >= 2; }));
    }
    EXPECT_TRUE(netConfig().loopbackOnly);
    std::vector<PharnoxDeviceV2> list;
    gige_enum(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list[0].displayname, "SimNet-Mono");
    EXPECT_STREQ(list[1].displayname, "SimNet-Colour");
    EXPECT_NE(gige_find("ip:127.0.0.3"), nullptr);
    gige_fini();
    ::unsetenv("PHARNOX_SIM");
}

TEST(NetSimulator, InAProcessOfItsOwn)
{
    test::NetTestEnv env;
    int toChild[2], fromChild[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    const std::string port = std::to_string(env.port());
    const char* argv[] = {PHARNOX_NETSIM_PATH, port.c_str(), "colour", nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, PHARNOX_NETSIM_PATH, &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    char ready[6] = {};
    ASSERT_EQ(::read(fromChild[0], ready, 5), 5);
    EXPECT_STREQ(ready, "ready");

    {
        GMngrOptions options;
        options.startThreads = false;
        GMngr mngr(nullptr, options);
        mngr.initloop();
        for (int i = 0; i < 400 && mngr.cameraCount() == 0; ++i)
            mngr.pass(5);
        std::vector<PharnoxDeviceV2> list;
        mngr.enumerate(list);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_STREQ(list[0].displayname, "SimNet-Colour");
        EXPECT_EQ(mngr.find(list[0].id)->ip(), "127.0.0.2");
    }
    ::close(toChild[1]);   // the simulator ends when its input closes
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    ::close(fromChild[0]);
}

}  // namespace
}  // namespace pharnox::net
