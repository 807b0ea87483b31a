// GenTL discovery, camera records, lookup and replug, from the public
// interface down to the simulated producer: hot-plug callbacks, the listed
// cameras, the camera ids and the producer-specific writes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "genicam/cti_mngr.h"
#include "genicam/gentl.h"
#include "pharnox.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "sdk/log.h"
#include "sim/gentl/gentl_docs.h"
#include "tests/genicam/gentl_env.h"
#include "tests/genicam/gentl_producers.h"
#include "tests/genicam/xml_doc.h"

namespace pharnox {
namespace {

using sim::GentlPortKind;
using test::camSpec;
using test::Producer;
using test::ProducerDir;

std::atomic<int> gCallbacks{0};

void onHotplug(void* ctx)
{
    EXPECT_EQ(ctx, &gCallbacks);
    gCallbacks.fetch_add(1);
}

std::vector<std::string> listedIds()
{
    std::vector<PharnoxDeviceV2> list(PHARNOX_MAX_DEVICES);
    const unsigned n = Pharnox_EnumV2(list.data());
    std::vector<std::string> ids;
    for (unsigned i = 0; i < n; ++i)
        ids.emplace_back(list[i].id);
    return ids;
}

// One producer of the given file name found through the variable, with a
// "CXP" interface holding one camera.
class GentlDiscovery : public ::testing::Test {
protected:
    // The producer of the given name with its interface and camera, unless
    // the test set up a producer first.
    void install(const std::string& name = "coaxlink.cti")
    {
        if (sim_)
            return;
        path_ = dir_.install("full", name, "producers");
        sim_ = std::make_unique<Producer>(path_);
        sim().addInterface("cxp0", "CXP");
        sim().addDevice("cxp0", camSpec("d0", "PX2600C", "SN1", "lab"));
    }
    // A test that set up its own producer first keeps it.
    void start(const std::string& name = "coaxlink.cti", bool fakeClock = true)
    {
        install(name);
        if (fakeClock)
            clock_ = std::make_unique<plat::FakeClock>();
        ::setenv("GENICAM_GENTL64_PATH", dir_.path("producers").c_str(), 1);
        gCallbacks = 0;
        ASSERT_EQ(Pharnox_CtiEnable(onHotplug, &gCallbacks, nullptr), S_OK);
        ::unsetenv("GENICAM_GENTL64_PATH");
    }
    void TearDown() override
    {
        resetCtiForTest();
        clock_.reset();
    }
    sim::GentlSim& sim() { return **sim_; }
    CtiModule& module() { return *ctiManager()->modules()[0]; }
    // Runs n more passes and answers the callbacks they made. A module
    // counts its pass before it drops the cameras that went and before the
    // manager calls back, so the n-th pass is complete only once the one
    // after it has counted itself.
    int passes(uint32_t n)
    {
        const int before = gCallbacks.load();
        const uint32_t g = module().generation();
        EXPECT_TRUE(test::waitPasses(g + n + 1));
        return gCallbacks.load() - before;
    }

    ProducerDir dir_;
    std::string path_;
    std::unique_ptr<Producer> sim_;
    std::unique_ptr<plat::FakeClock> clock_;
    test::CtiReset reset_;
};

TEST_F(GentlDiscovery, FirstPassAbout100msAfterEnableListsTheCamera)
{
    const auto begin = std::chrono::steady_clock::now();
    start("coaxlink.cti", false);
    ASSERT_TRUE(test::waitUntil([] { return gCallbacks.load() > 0; }));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(100));
    EXPECT_EQ(gCallbacks.load(), 1);

    std::vector<PharnoxDeviceV2> list(PHARNOX_MAX_DEVICES);
    ASSERT_EQ(Pharnox_EnumV2(list.data()), 1u);
    EXPECT_STREQ(list[0].id, "^0^d0");
    EXPECT_STREQ(list[0].displayname, "PX2600C");
    ASSERT_NE(list[0].model, nullptr);
    EXPECT_STREQ(list[0].model->name, "PX2600C");
    // A second enable changes nothing.
    EXPECT_EQ(Pharnox_CtiEnable(onHotplug, &gCallbacks, nullptr), S_FALSE);
}

TEST_F(GentlDiscovery, CamerasComeAndGo)
{
    start();
    ASSERT_TRUE(test::waitPasses(2));  // the first pass complete, see passes()
    EXPECT_EQ(gCallbacks.load(), 1);
    EXPECT_EQ(passes(3), 0);

    // A second camera of the same model: one callback, one model slot.
    sim().addDevice("cxp0", camSpec("d1", "PX2600C", "SN2"));
    EXPECT_EQ(passes(2), 1);
    EXPECT_EQ(listedIds(), (std::vector<std::string>{"^0^d0", "^0^d1"}));
    EXPECT_EQ(cticam_find("^0^d0")->model(), cticam_find("^0^d1")->model());

    sim().removeDevice("d0");
    EXPECT_EQ(passes(2), 1);
    EXPECT_EQ(listedIds(), (std::vector<std::string>{"^0^d1"}));
    EXPECT_EQ(cticam_find("^0^d0"), nullptr);
}

TEST_F(GentlDiscovery, ACameraBusyElsewhereIsNoChange)
{
    start();
    ASSERT_TRUE(test::waitPasses(2));  // the first pass complete, see passes()
    // Held from the moment it appears: a pass between adding and holding
    // would open it and list it.
    sim::GentlDeviceSpec busy = camSpec("busy", "PX2600C", "SN3");
    busy.heldElsewhere = true;
    sim().addDevice("cxp0", busy);
    EXPECT_EQ(passes(10), 0);
    EXPECT_EQ(listedIds(), (std::vector<std::string>{"^0^d0"}));
    // Probed each pass; listed once it is free.
    EXPECT_GE(sim().calls("IFOpenDevice"), 10u);
    sim().holdElsewhere("busy", false);
    EXPECT_EQ(passes(2), 1);
    EXPECT_EQ(listedIds().size(), 2u);
}

TEST_F(GentlDiscovery, UnusableDevicesAreNotListed)
{
    // Unusable from the first pass on: a pass between adding a camera and
    // taking its document's address away would list it.
    install();
    sim().addDevice("cxp0", camSpec("nourl", "PX", "SN4"));
    sim().setUrl(GentlPortKind::Remote, "nourl", "");
    sim().addDevice("cxp0", camSpec("noname", "", "SN5"));
    sim().addDevice("cxp0", camSpec(std::string(70, 'x'), "PX", "SN6"));
    start();
    ASSERT_TRUE(test::waitPasses(2));
    EXPECT_EQ(listedIds(), (std::vector<std::string>{"^0^d0"}));
    EXPECT_EQ(gCallbacks.load(), 1);
}

TEST_F(GentlDiscovery, CameraLinkInterfacesArePolledOnce)
{
    path_ = dir_.install("full", "coaxlink.cti", "producers");
    sim_ = std::make_unique<Producer>(path_);
    sim().addInterface("cl0", "CL");
    sim().addDevice("cl0", camSpec("c0", "PX2600C", "SN1"));
    start();
    ASSERT_TRUE(test::waitPasses(2));  // the first pass complete, see passes()
    sim().removeDevice("c0");
    sim().addDevice("cl0", camSpec("c1", "PX2600C", "SN2"));
    EXPECT_EQ(passes(3), 0);
    const auto ids = listedIds();
    EXPECT_NE(std::find(ids.begin(), ids.end(), "^0^c0"), ids.end());
    EXPECT_EQ(std::find(ids.begin(), ids.end(), "^0^c1"), ids.end());
}

// An interface that reports more cameras than a grabber has links for: the
// first 64 of its list are listed, the rest only logged.
TEST_F(GentlDiscovery, AnInterfaceOfMoreThan64CamerasListsTheFirst64)
{
    path_ = dir_.install("full", "coaxlink.cti", "producers");
    sim_ = std::make_unique<Producer>(path_);
    sim().addInterface("cxp0", "CXP");
    std::vector<std::string> first64;
    for (int i = 0; i < 65; ++i) {
        char id[8];
        std::snprintf(id, sizeof id, "d%02d", i);
        sim().addDevice("cxp0", camSpec(id, "PX2600C", "SN" + std::to_string(i)));
        if (i < 64)
            first64.push_back(std::string("^0^") + id);
    }
    const uint32_t savedFlags = LogFlags.load();
    LogFlags.store(kLogError);
    plat::DebugOutputCapture capture;
    start();
    ASSERT_TRUE(test::waitPasses(1));
    LogFlags.store(savedFlags);
    std::vector<std::string> ids = listedIds();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, first64);
    bool logged = false;
    for (const std::string& line : capture.lines())
        logged = logged || line.find("loopiface: 65 devices reported, the first 64 listed, cxp0") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(GentlDiscovery, AnOpenCameraFreezesItsInterface)
{
    start();
    ASSERT_TRUE(test::waitPasses(2));  // the first pass complete, see passes()
    CtiInterface& iface = *module().interfaces()[0];
    // The manager holds the interface while a pass polls it.
    ASSERT_TRUE(test::waitUntil([&] { return iface.available.try_acquire(); }));
    sim().removeDevice("d0");
    sim().addDevice("cxp0", camSpec("d9", "PX2600C", "SN9"));
    EXPECT_EQ(passes(2), 0);
    EXPECT_EQ(listedIds(), (std::vector<std::string>{"^0^d0"}));
    module().release("^0^d0");
    EXPECT_EQ(passes(2), 1);
    EXPECT_EQ(listedIds(), (std::vector<std::string>{"^0^d9"}));
}

TEST_F(GentlDiscovery, Lookups)
{
    start();
    ASSERT_TRUE(test::waitPasses(1));
    const auto cam = cticam_find("^0^d0");
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cticam_find("sn:SN1"), cam);
    EXPECT_EQ(cticam_find("name:lab"), cam);
    const char* none[] = {"^1^d0", "^0", "^", "^x^d0", "^-0^d0", "^0^d", "SN:SN1", "sn:", "name:", "name:x", "", "d0"};
    for (const char* id : none)
        EXPECT_EQ(cticam_find(id), nullptr) << id;
}

TEST(GentlLookup, SerialKnownToTwoModulesGivesTheLowerModule)
{
    test::CtiReset reset;
    ProducerDir dir;
    const std::string a = dir.install("full", "a.cti"), b = dir.install("full", "b.cti");
    Producer pa(a), pb(b);
    pa->addInterface("if0", "CXP");
    pb->addInterface("if0", "CXP");
    pa->addDevice("if0", camSpec("x", "PX2600C", "SAME"));
    pb->addDevice("if0", camSpec("y", "PX2600C", "SAME"));
    const char* paths[] = {a.c_str(), b.c_str(), ""};
    ASSERT_EQ(cticam_init(paths, {}), S_OK);
    ASSERT_TRUE(test::waitUntil([] {
        const CtiMngr* m = ctiManager();
        return m != nullptr && m->ready() && m->modules().size() == 2 && m->modules()[1]->generation() >= 1;
    }));
    const auto cam = cticam_find("sn:SAME");
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->id(), "^0^x");
}

std::vector<uint64_t> interfaceWrites(const sim::GentlSim& s)
{
    std::vector<uint64_t> out;
    for (const sim::GentlWrite& w : s.writes())
        if (w.kind == GentlPortKind::Interface)
            out.push_back(w.address);
    return out;
}

TEST_F(GentlDiscovery, ReplugOnlyOnMagewell)
{
    start();
    ASSERT_TRUE(test::waitPasses(1));
    EXPECT_EQ(module().replug("^0^d0"), E_NOTIMPL);
}

TEST_F(GentlDiscovery, MagewellReplugAndSettings)
{
    start("cxplink_gentl.cti");
    ASSERT_TRUE(test::waitPasses(1));
    // Discovery set the control-packet size of the CoaXPress device (1024).
    bool packetSize = false;
    for (const sim::GentlWrite& w : sim().writes())
        packetSize |= w.kind == GentlPortKind::DeviceModule && w.address == sim::kDevPayloadSize &&
                      w.bytes == std::vector<uint8_t>{0, 4, 0, 0};
    EXPECT_TRUE(packetSize);

    EXPECT_EQ(module().replug("^0^unknown"), E_INVALIDARG);
    EXPECT_EQ(module().replug("^0^d0"), S_OK);
    EXPECT_EQ(interfaceWrites(sim()), (std::vector<uint64_t>{sim::kIfTurnOff, sim::kIfAuto}));

    // A failed TurnOff writes no Auto.
    const uint32_t before = sim().calls("GCWritePort");
    sim().failCall("GCWritePort", 0, GC_ERR_IO);
    EXPECT_EQ(module().replug("^0^d0"), HRESULT_FROM_WIN32(31));
    EXPECT_EQ(sim().calls("GCWritePort"), before + 1);
}

TEST_F(GentlDiscovery, ReplugOfAHeldInterfaceTimesOut)
{
    start("cxplink_gentl.cti", false);
    ASSERT_TRUE(test::waitPasses(1));
    CtiInterface& iface = *module().interfaces()[0];
    ASSERT_TRUE(iface.available.try_acquire());
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(module().replug("^0^d0"), RPC_E_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(100));
    EXPECT_TRUE(interfaceWrites(sim()).empty());
    iface.available.release();
}

TEST_F(GentlDiscovery, MagewellCameraLinkInterfaceGetsTheGenCpLink)
{
    path_ = dir_.install("full", "cameralink_gentl.cti", "producers");
    sim_ = std::make_unique<Producer>(path_);
    sim().addInterface("cl0", "CL");
    start("cameralink_gentl.cti");
    ASSERT_TRUE(test::waitReady());
    const std::vector<sim::GentlWrite> writes = sim().writes();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes[0].owner, "cl0");
    EXPECT_EQ(writes[0].address, sim::kIfLinkConfig);
    EXPECT_EQ(writes[0].bytes, (std::vector<uint8_t>{sim::kGenCpValue, 0, 0, 0}));
}

TEST_F(GentlDiscovery, NodeMapsByProducerClass)
{
    start("Matrox.CoaXPress.cti");
    ASSERT_TRUE(test::waitPasses(1));
    const auto cam = cticam_find("^0^d0");
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->devModule(), nullptr);
    EXPECT_STREQ(VendorName(cam->module()), "Matrox");
}

// The camera fixture with a connection setting and its default, served from
// a file as some producers do.
std::string connectionDoc()
{
    std::string doc = test::readFixture("pharnox_camera.xml");
    const std::string nodes = R"(<Enumeration Name="ConnectionConfig"><Address>0x2200</Address><Length>4</Length>
        <Endianess>LittleEndian</Endianess>
        <EnumEntry Name="CXP6_X1"><Value>0x10038</Value></EnumEntry>
        <EnumEntry Name="CXP6_X4"><Value>0x40038</Value></EnumEntry></Enumeration>
      <IntReg Name="ConnectionConfigDefault"><Address>0x2204</Address><Length>4</Length>
        <Endianess>LittleEndian</Endianess></IntReg>
)";
    doc.insert(doc.rfind("</RegisterDescription>"), nodes);
    return doc;
}

TEST_F(GentlDiscovery, ConnectionConfigBackToItsDefaultAtDiscovery)
{
    test::TempDir files;
    files.write("cam.xml", connectionDoc());
    path_ = dir_.install("full", "coaxlink.cti", "producers");
    sim_ = std::make_unique<Producer>(path_);
    sim().addInterface("cxp0", "CXP");
    for (const char* id : {"same", "differs"}) {
        sim().addDevice("cxp0", camSpec(id, "PX2600C", id));
        sim().setUrl(GentlPortKind::Remote, id, "file://" + files.path("cam.xml"));
        sim().poke(GentlPortKind::DeviceModule, id, 0x2204, {0x38, 0, 4, 0});
    }
    // Discovery resets through the device handle, which the producer answers
    // from the device module's space.
    sim().poke(GentlPortKind::DeviceModule, "same", 0x2200, {0x38, 0, 4, 0});
    sim().poke(GentlPortKind::DeviceModule, "differs", 0x2200, {0x38, 0, 1, 0});
    start();
    ASSERT_TRUE(test::waitPasses(1));
    std::vector<std::string> reset;
    for (const sim::GentlWrite& w : sim().writes())
        if (w.kind == GentlPortKind::DeviceModule) {
            EXPECT_EQ(w.address, 0x2200u);
            EXPECT_EQ(w.bytes, (std::vector<uint8_t>{0x38, 0, 4, 0}));
            reset.push_back(w.owner);
        }
    EXPECT_EQ(reset, std::vector<std::string>{"differs"});
}

TEST_F(GentlDiscovery, OtherProducersGetTheDeviceModuleMap)
{
    start();
    ASSERT_TRUE(test::waitPasses(1));
    const auto cam = cticam_find("^0^d0");
    ASSERT_NE(cam, nullptr);
    ASSERT_NE(cam->devModule(), nullptr);
    EXPECT_EQ(cam->devModule()->nodeCount(), 4u);
    EXPECT_EQ(cam->remote()->identity().deviceid, "SN1");
}

}  // namespace
}  // namespace pharnox
