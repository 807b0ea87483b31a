// The network camera manager driven pass by pass on a fake clock, against
// simulated cameras on loopback: discovery, enumeration records, lookups,
// renaming, address changes, dropping silent cameras, adapter refresh.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "netcam/gmngr.h"
#include "netcam/net_test_env.h"
#include "netcam/sim_faults.h"
#include "platform/clock.h"
#include "sdk/log.h"
#include "sim/net/net_camera.h"

namespace pharnox::net {
namespace {

using sim::net::NetCamera;
using sim::net::NetProfile;
using sim::net::profileByName;

constexpr uint32_t kCam2 = 0x7F000002;
constexpr uint32_t kCam3 = 0x7F000003;

NetProfile monoProfile(uint8_t last)
{
    NetProfile p = profileByName("mono");
    p.mac[5] = last;
    return p;
}

class GMngrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GMngrOptions options;
        options.startThreads = false;
        mngr_ = std::make_unique<GMngr>([this] { ++hotplugs_; }, options);
    }
    void TearDown() override { test::expectNoSimFaults(); }

    // Broadcasts (through initloop or a pass after a second), lets every
    // listed camera answer and reads the answers.
    void discover(std::initializer_list<NetCamera*> answering)
    {
        std::vector<unsigned> before;
        for (NetCamera* c : answering)
            before.push_back(c->replies());
        if (!started_) {
            mngr_->initloop();
            started_ = true;
        } else {
            clock_.advance(1000);
            mngr_->pass(0);   // broadcasts
        }
        size_t i = 0;
        for (NetCamera* c : answering)
            ASSERT_TRUE(c->waitReplies(before[i++] + 1, 5000));
        // The replies are on the adapter socket now; a few passes read them.
        for (int n = 0; n < 20; ++n)
            mngr_->pass(5);
    }

    std::vector<PharnoxDeviceV2> records() const
    {
        std::vector<PharnoxDeviceV2> list;
        mngr_->enumerate(list);
        return list;
    }

    plat::FakeClock clock_;
    test::NetTestEnv env_;
    std::atomic<int> hotplugs_{0};
    std::unique_ptr<GMngr> mngr_;
    bool started_ = false;
};

TEST_F(GMngrTest, DiscoveryListsEachCameraOnceWithItsRecord)
{
    NetCamera a(monoProfile(2), kCam2, env_.port());
    NetCamera b(monoProfile(3), kCam3, env_.port());
    ASSERT_TRUE(a.ok() && b.ok());
    discover({&a, &b});

    const auto list = records();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list[0].displayname, "SimNet-Mono");
    EXPECT_STREQ(list[0].id, "~02504e000002~1");
    EXPECT_STREQ(list[1].id, "~02504e000003~1");
    ASSERT_NE(list[0].model, nullptr);
    EXPECT_EQ(list[0].model, list[1].model);   // one model record for both
    EXPECT_STREQ(list[0].model->name, "SimNet-Mono");
    EXPECT_EQ(hotplugs_.load(), 2);

    auto cam = mngr_->find("~02504e000002~1");
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->ip(), "127.0.0.2");
    EXPECT_EQ(cam->hsize(), 16);
    EXPECT_EQ(cam->dsize(), 1408u);   // loopback adapter MTU 1500
    // A camera nobody opened has no control socket.
    EXPECT_LT(cam->primarySocket(), 0);

    // Later replies refresh, never add.
    discover({&a, &b});
    EXPECT_EQ(records().size(), 2u);
    EXPECT_EQ(hotplugs_.load(), 2);
}

TEST_F(GMngrTest, LookupsByKeySerialAddressNameAndMac)
{
    NetProfile named = monoProfile(2);
    named.name = "left";
    named.sn = "SN-LEFT";
    NetCamera a(named, kCam2, env_.port());
    NetCamera b(monoProfile(3), kCam3, env_.port());
    discover({&a, &b});
    ASSERT_EQ(records().size(), 2u);

    struct Case {
        const char* id;
        const char* ip;   // null: nothing found
    };
    const Case cases[] = {
        {"~SN-LEFT~1", "127.0.0.2"},     {"~SN-LEFT", "127.0.0.2"},    {"~02504e000003", "127.0.0.3"},
        {"ip:127.0.0.3", "127.0.0.3"},   {"ip:127.0.0.9", nullptr},    {"sn:SN-LEFT", "127.0.0.2"},
        {"sn:sn-left", nullptr},         {"name:left", "127.0.0.2"},   {"name:", nullptr},
        {"mac:02504e000003", "127.0.0.3"}, {"MAC:02504e000003", "127.0.0.3"}, {"mac:02504E000003", nullptr},
        {"mac", nullptr},                {"", nullptr},
    };
    for (const Case& c : cases) {
        const auto cam = mngr_->find(c.id);
        if (c.ip == nullptr) {
            EXPECT_EQ(cam, nullptr) << c.id;
        } else {
            ASSERT_NE(cam, nullptr) << c.id;
            EXPECT_EQ(cam->ip(), c.ip) << c.id;
        }
    }
}

TEST_F(GMngrTest, SilentCameraIsDroppedAfterThreeSecondsWithOneCallback)
{
    NetCamera a(monoProfile(2), kCam2, env_.port());
    NetCamera b(monoProfile(3), kCam3, env_.port());
    discover({&a, &b});
    ASSERT_EQ(records().size(), 2u);
    const int before = hotplugs_.load();

    b.setSilent(true);
    discover({&a});   // +1000
    discover({&a});   // +2000
    discover({&a});   // +3000: not more than 3000 ms yet
    EXPECT_EQ(records().size(), 2u);
    clock_.advance(1);
    mngr_->pass(0);
    const auto list = records();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_STREQ(list[0].id, "~02504e000002~1");
    EXPECT_EQ(hotplugs_.load(), before + 1);
}

TEST_F(GMngrTest, NameChangeRenamesAndCalls)
{
    NetProfile p = monoProfile(2);
    NetCamera a(p, kCam2, env_.port());
    discover({&a});
    EXPECT_EQ(hotplugs_.load(), 1);
    p.name = "bench";
    a.setProfile(p);
    discover({&a});
    EXPECT_EQ(hotplugs_.load(), 2);
    EXPECT_STREQ(records().at(0).displayname, "bench");
}

TEST_F(GMngrTest, CameraWithANewAddressAgesOutAndIsFoundAfresh)
{
    NetCamera a(monoProfile(2), kCam2, env_.port());
    discover({&a});
    auto first = mngr_->find("~02504e000002~1");
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(a.moveTo(0x7F000004));
    // Its replies from the new address refresh nothing: the camera stays at
    // its old address until it has been silent there for over 3 s.
    std::shared_ptr<GCam> second;
    for (int i = 0; i < 6 && second == nullptr; ++i) {
        discover({&a});
        auto now = mngr_->find("~02504e000002~1");
        if (now != nullptr && now != first) {
            second = now;
        } else if (now != nullptr) {
            EXPECT_EQ(now->ip(), "127.0.0.2");
        }
    }
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->ip(), "127.0.0.4");
    EXPECT_EQ(records().size(), 1u);
}

TEST_F(GMngrTest, RepliesFromAnotherAddressNeitherFlapNorKeepACameraAlive)
{
    NetCamera genuine(monoProfile(2), kCam2, env_.port());
    NetCamera forger(monoProfile(2), kCam3, env_.port());   // the same key, another address
    discover({&genuine, &forger});
    auto cam = mngr_->find("~02504e000002~1");
    ASSERT_NE(cam, nullptr);
    const std::string ip = cam->ip();
    const int hotplugs = hotplugs_.load();
    for (int i = 0; i < 4; ++i)
        discover({&genuine, &forger});
    EXPECT_EQ(mngr_->find("~02504e000002~1"), cam);
    EXPECT_EQ(cam->ip(), ip);
    EXPECT_EQ(hotplugs_.load(), hotplugs);   // never left and came back

    // The camera at the listed address falls silent: the other address's
    // replies do not keep it listed.
    NetCamera& listed = ip == "127.0.0.2" ? genuine : forger;
    NetCamera& other = ip == "127.0.0.2" ? forger : genuine;
    listed.setSilent(true);
    const uint32_t heard = cam->lastHeard();
    bool dropped = false;
    for (int i = 0; i < 6 && !dropped; ++i) {
        discover({&other});
        dropped = mngr_->find("~02504e000002~1") != cam;
        if (!dropped) {
            EXPECT_EQ(cam->lastHeard(), heard);
        }
    }
    EXPECT_TRUE(dropped);
}

TEST_F(GMngrTest, RefusedDescriptorsAreNeverListed)
{
    NetProfile longKey = monoProfile(2);
    longKey.sid = std::string(63, 'k');   // "~" + 63 does not fit 63 characters
    NetProfile fits = monoProfile(3);
    fits.sid = std::string(62, 'k');
    NetCamera a(longKey, kCam2, env_.port());
    NetCamera b(fits, kCam3, env_.port());
    NetProfile broken = monoProfile(4);
    broken.erase = 0x10200;
    NetCamera c(broken, 0x7F000004, env_.port());
    discover({&a, &b, &c});
    const auto list = records();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(std::string(list[0].id), "~" + std::string(62, 'k'));
}

}  // namespace
}  // namespace pharnox::net
