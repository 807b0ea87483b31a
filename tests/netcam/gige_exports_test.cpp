// The network transport through the public interface: enable, enumeration
// with address suffixes, a vanished camera unlisted after three seconds of
// silence and no longer opened.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "netcam/gmngr.h"
#include "netcam/net_test_env.h"
#include "netcam/sim_faults.h"
#include "pharnox.h"
#include "platform/clock.h"
#include "sim/net/net_camera.h"

namespace pharnox::net {
namespace {

using sim::net::NetCamera;
using sim::net::profileByName;

struct Hotplugs {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;

    static void callback(void* ctx)
    {
        auto* self = static_cast<Hotplugs*>(ctx);
        std::lock_guard lock(self->mutex);
        ++self->count;
        self->changed.notify_all();
    }
    bool waitFor(int n)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return count >= n; });
    }
    int value()
    {
        std::lock_guard lock(mutex);
        return count;
    }
};

// Waits (bounded) until the manager has read a datagram of this camera at
// the fake clock's present time.
bool heardNow(const char* id, const plat::FakeClock& clock)
{
    for (int i = 0; i < 2000; ++i) {
        auto cam = gige_find(id);
        if (cam != nullptr && cam->lastHeard() == uint32_t(clock.nowMs()))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(GigeExports, TwoCamerasListedThenOneVanishes)
{
    plat::FakeClock clock;
    test::NetTestEnv env;
    auto profile = profileByName("mono");
    profile.mac[5] = 2;
    NetCamera a(profile, 0x7F000002, env.port());
    profile.mac[5] = 3;
    NetCamera b(profile, 0x7F000003, env.port());
    ASSERT_TRUE(a.ok() && b.ok());

    resetGigeForTest();
    Hotplugs hotplugs;
    EXPECT_EQ(Pharnox_GigeEnable(&Hotplugs::callback, &hotplugs), 0);
    EXPECT_EQ(Pharnox_GigeEnable(&Hotplugs::callback, &hotplugs), 1);
    ASSERT_TRUE(hotplugs.waitFor(2));

    PharnoxDeviceV2 arr[PHARNOX_MAX_DEVICES] = {};
    ASSERT_EQ(Pharnox_EnumV2(arr), 2u);
    EXPECT_STREQ(arr[0].displayname, "SimNet-Mono(127.0.0.2)");
    EXPECT_STREQ(arr[1].displayname, "SimNet-Mono(127.0.0.3)");
    EXPECT_STREQ(arr[0].id, "~02504e000002~1");
    EXPECT_NE(arr[0].model, nullptr);

    // b vanishes; a keeps answering every second.
    b.vanish();
    for (int second = 1; second <= 3; ++second) {
        const unsigned replies = a.replies();
        clock.advance(1000);
        ASSERT_TRUE(a.waitReplies(replies + 1, 10000));
        ASSERT_TRUE(heardNow("~02504e000002~1", clock));
    }
    // Exactly 3000 ms of silence: still listed.
    EXPECT_EQ(Pharnox_EnumV2(arr), 2u);
    EXPECT_EQ(hotplugs.value(), 2);
    clock.advance(1);
    ASSERT_TRUE(hotplugs.waitFor(3));
    ASSERT_EQ(Pharnox_EnumV2(arr), 1u);
    EXPECT_STREQ(arr[0].displayname, "SimNet-Mono");
    EXPECT_STREQ(arr[0].id, "~02504e000002~1");

    // The vanished camera is no longer known: nothing opens it.
    EXPECT_EQ(Pharnox_Open("~02504e000003~1"), nullptr);
    EXPECT_EQ(Pharnox_Open("ip:127.0.0.3"), nullptr);

    // The manager thread reads the fake clock: stop it before the clock goes.
    EXPECT_TRUE(gige_fini());
    EXPECT_EQ(hotplugs.value(), 3);
    EXPECT_EQ(Pharnox_GigeEnable(&Hotplugs::callback, &hotplugs), 1);   // never restarts
    test::expectNoSimFaults();
}

TEST(GigeExports, EnableWithoutCallbackThenWithOne)
{
    test::NetTestEnv env;
    resetGigeForTest();
    EXPECT_EQ(Pharnox_GigeEnableV2(nullptr, nullptr, "wifi;other"), 0);
    Hotplugs hotplugs;
    EXPECT_EQ(DllGigeEnable(&Hotplugs::callback, &hotplugs), 0);
    EXPECT_EQ(Pharnox_GigeEnable(&Hotplugs::callback, &hotplugs), 1);
    EXPECT_TRUE(gige_fini());
}

}  // namespace
}  // namespace pharnox::net
