// Devices by id through the exports: replug and enable on the simulated
// bus's device nodes (waits on a fake clock), the busy state, the name and
// serial number of an unopened camera, the stack dump and replug over a
// fake sysfs tree, and the transport starts and hooks.
#include "api/device_nodes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api/transport_factories.h"
#include "pharnox.h"
#include "platform/clock.h"
#include "sdk/global_settings.h"
#include "sdk/open_device_table.h"
#include "sim/usb/sim_fixture.h"
#include "tests/platform/fake_sysfs.h"

namespace pharnox {
namespace {

constexpr char kModel[] = "TAMRIKCV3";
constexpr char kLegacyId[] = "0-0f0b";  // any TAMRIK V3 on USB 3
constexpr HRESULT kBusy = HRESULT(0x800700AA);
constexpr uint8_t kResetRequest = 0x30;

bool received(const sim::VirtualCamera& camera, uint8_t request)
{
    const auto log = camera.requests();
    return std::any_of(log.begin(), log.end(), [&](const sim::LoggedRequest& r) { return r.setup.request == request; });
}

class DeviceNodesTest : public sim::SimBusTest {
protected:
    DeviceNodesTest() { createOpenDeviceTable(); }
    ~DeviceNodesTest() override
    {
        resetTransportFactories();
        destroyOpenDeviceTable();
    }

    sim::VirtualCamera* attach()
    {
        sim::VirtualCamera* camera = bus_.attach(kModel);
        EXPECT_NE(camera, nullptr);
        return camera;
    }
    std::vector<sim::NodeChange> changesOf(uint32_t instance)
    {
        std::vector<sim::NodeChange> out;
        for (const sim::NodeChange& c : bus_.nodes().changes()) {
            if (c.instance == instance)
                out.push_back(c);
        }
        return out;
    }
};

// Pulls until `count` more images came, from those already pulled (a filled
// pool announces nothing more); false after 20 s.
bool pullImages(HPharnox h, std::vector<uint8_t>& buffer, int count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (count > 0 && std::chrono::steady_clock::now() < deadline) {
        if (Pharnox_PullImageV4(h, buffer.data(), 0, 24, 0, nullptr) == S_OK)
            --count;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return count == 0;
}

TEST_F(DeviceNodesTest, ReplugCyclesOnlyTheNamedCameraWhileTheOtherStreams)
{
    sim::VirtualCamera* first = attach();
    sim::VirtualCamera* second = attach();
    first->setPacing(sim::Pacing::Free);

    const std::filesystem::path ini = std::filesystem::temp_directory_path() / "pharnox-nodes-first.ini";
    std::ofstream(ini) << "PreviewSize=3\nAutoExposureEnable=0\n";
    HPharnox h = Pharnox_Open((first->path() + ";ini=" + ini.string()).c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h, [](uint32_t, void*) {}, nullptr), S_OK);
    std::vector<uint8_t> image(size_t(5440) * 3648 * 4);
    ASSERT_TRUE(pullImages(h, image, 2));

    {
        plat::FakeClock clock;
        second->clearLog();
        EXPECT_EQ(Pharnox_Replug(second->path().c_str()), 1);
        const auto changes = changesOf(1);
        ASSERT_EQ(changes.size(), 2u);
        EXPECT_FALSE(changes[0].enable);
        EXPECT_TRUE(changes[1].enable);
        // Other threads may sleep on the fake clock meanwhile, never less.
        EXPECT_GE(changes[1].atMs - changes[0].atMs, 1200);
        EXPECT_LT(changes[1].atMs - changes[0].atMs, 1300);
        EXPECT_GE(clock.nowMs() - changes[1].atMs, 1800);
        EXPECT_TRUE(second->present());
        EXPECT_TRUE(received(*second, 0x16));  // a new session was announced
        EXPECT_TRUE(received(*second, kResetRequest));
        EXPECT_FALSE(second->isOpen());
    }
    EXPECT_TRUE(changesOf(0).empty());
    EXPECT_TRUE(pullImages(h, image, 2));
    Pharnox_Stop(h);
    Pharnox_Close(h);
    std::filesystem::remove(ini);
}

// The node is cycled, but the camera does not come back as a camera: the
// answer is E_POINTER, and with a legacy id matching two nodes it is still
// the failure, never a count of 0. A legacy node waits 200 ms first and
// 2000 ms after its enable.
TEST_F(DeviceNodesTest, ReplugWhoseReopenFailsAnswersPointerError)
{
    sim::VirtualCamera* camera = attach();
    camera->setChipId(0x1234);
    plat::FakeClock clock;
    EXPECT_EQ(Pharnox_Replug(camera->path().c_str()), E_POINTER);
    EXPECT_EQ(changesOf(0).size(), 2u);
    EXPECT_FALSE(received(*camera, kResetRequest));

    attach();
    const int64_t before = clock.nowMs();
    EXPECT_EQ(Pharnox_Replug(kLegacyId), E_POINTER);  // no legacy driver reopens it
    const auto changes = bus_.nodes().changes();
    ASSERT_EQ(changes.size(), 6u);
    EXPECT_EQ(changes[2].atMs - before, 200);
    EXPECT_EQ(changes[3].atMs - changes[2].atMs, 1200);
    EXPECT_EQ(changes[4].atMs - changes[3].atMs, 2000 + 200);
    EXPECT_EQ(changes[4].instance, 1u);
}

TEST_F(DeviceNodesTest, EnableActsOnEveryNodeALegacyIdMatches)
{
    sim::VirtualCamera* a = attach();
    sim::VirtualCamera* b = attach();
    plat::FakeClock clock;
    EXPECT_EQ(Pharnox_Enable(kLegacyId, 0), 2);
    EXPECT_EQ(clock.sleptMs(), 400);
    for (sim::VirtualCamera* camera : {a, b}) {
        EXPECT_FALSE(camera->present());
        std::unique_ptr<plat::UsbDevice> device;
        EXPECT_EQ(plat::openUsbDevice(camera->path(), &device), 2u);
    }
    // Disabled nodes stay listed, so they can be enabled again.
    EXPECT_EQ(Pharnox_Enable(kLegacyId, 1), 2);
    EXPECT_TRUE(a->present() && b->present());
    EXPECT_EQ(Pharnox_Enable(b->path().c_str(), 0), 1);
    EXPECT_TRUE(a->present());
    EXPECT_FALSE(b->present());
    EXPECT_EQ(Pharnox_Enable(b->path().c_str(), 1), 1);

    // When no node changed, the answer is the failure, not a count of 0.
    bus_.nodes().injectResult(sim::NodeCall::Disable, plat::kCrAccessDenied);
    EXPECT_EQ(Pharnox_Enable(kLegacyId, 0), E_ACCESSDENIED);
    EXPECT_TRUE(a->present() && b->present());
    bus_.nodes().injectResult(sim::NodeCall::PresentIds, plat::kCrOutOfMemory);
    EXPECT_EQ(Pharnox_Enable(kLegacyId, 1), E_OUTOFMEMORY);
}

TEST_F(DeviceNodesTest, IdsThatNameNoUsbNodeTouchNothing)
{
    sim::VirtualCamera* camera = attach();
    const std::string sibling = camera->path().substr(0, camera->path().size() - 1) + "7";
    const struct {
        const char* id;
        HRESULT hr;
    } cases[] = {
        {"~sid1", E_NOTIMPL},         {"ip:127.0.0.1", E_NOTIMPL},  {"@mac:0a0b0c0d0e0f", E_NOTIMPL},
        {"", E_INVALIDARG},           {nullptr, E_INVALIDARG},      {"@", E_NOTIMPL},
        {"garbage", E_INVALIDARG},    {"1-", E_INVALIDARG},         {"x-0f0b", E_INVALIDARG},
        {"0-0f0c", E_INVALIDARG},     {"99999999999-0f0b", E_INVALIDARG},
        {sibling.c_str(), E_INVALIDARG},  // same model, another instance
        {"\\\\?\\usb#vid_0547&pid_0f0b", E_INVALIDARG},  // no instance
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Pharnox_Enable(c.id, 0), c.hr) << (c.id != nullptr ? c.id : "(null)");
        EXPECT_EQ(Pharnox_Replug(c.id), c.hr) << (c.id != nullptr ? c.id : "(null)");
    }
    EXPECT_TRUE(bus_.nodes().changes().empty());
    EXPECT_TRUE(camera->present());
}

TEST_F(DeviceNodesTest, BusyWhileThisProcessHoldsTheCamera)
{
    sim::VirtualCamera* camera = attach();
    const std::string id = camera->path();
    EXPECT_EQ(DllIsBusy(id.c_str()), S_OK);
    HPharnox h = Pharnox_Open(id.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(DllIsBusy(id.c_str()), kBusy);
    EXPECT_EQ(DllIsBusy(("@" + id + ";ae=0").c_str()), kBusy);
    Pharnox_Close(h);
    EXPECT_EQ(DllIsBusy(id.c_str()), S_OK);
    for (const char* bad : {"", "@", "$;x"})
        EXPECT_EQ(DllIsBusy(bad), E_INVALIDARG) << bad;
    EXPECT_EQ(DllIsBusy(nullptr), E_INVALIDARG);
    EXPECT_EQ(DllIsBusy("|pcie0"), E_INVALIDARG);  // no PCIe transport knows it
}

TEST_F(DeviceNodesTest, NameAndSerialOfAnUnopenedCamera)
{
    sim::VirtualCamera* camera = attach();
    camera->setDefectTable(600, '2', "AB1234567890");
    const std::string id = camera->path();
    const std::string name63(63, 'n');
    ASSERT_EQ(Pharnox_put_Name(id.c_str(), name63.c_str()), S_OK);
    const std::vector<uint8_t> eeprom = camera->eeprom();
    EXPECT_EQ(std::string(eeprom.begin(), eeprom.begin() + 8), "$NAMEV1$");
    EXPECT_EQ(std::string(eeprom.begin() + 8, eeprom.begin() + 8 + 63), name63);
    EXPECT_EQ(Pharnox_put_Name(id.c_str(), std::string(64, 'n').c_str()), E_INVALIDARG);
    EXPECT_EQ(Pharnox_put_Name("", "x"), E_INVALIDARG);
    EXPECT_EQ(Pharnox_put_Name("~nobody", "x"), E_INVALIDARG);
    EXPECT_FALSE(camera->isOpen());

    char name[kNameBufferBytes] = {};
    EXPECT_EQ(Pharnox_get_Name(id.c_str(), name), S_OK);
    EXPECT_EQ(name, name63);
    ASSERT_EQ(Pharnox_put_Name(id.c_str(), ""), S_OK);
    EXPECT_EQ(Pharnox_get_Name(id.c_str(), name), S_FALSE);

    char sn[kSerialBufferBytes] = {};
    EXPECT_EQ(Pharnox_query_SerialNumber(id.c_str(), sn), S_OK);
    EXPECT_STREQ(sn, "AB1234567890");
    EXPECT_EQ(Pharnox_query_SerialNumber(id.c_str(), nullptr), E_POINTER);
}

// What a transport reports is cut to the caller's buffer, never mid-character.
TEST_F(DeviceNodesTest, TextsATransportReportsFitTheCallersBuffer)
{
    static std::string reported;
    transportFactories().gentlFind = [](const std::string& id, FoundCamera* out) {
        if (id != "^0^cam")
            return false;
        out->name = reported;
        out->serial = reported;
        return true;
    };
    const struct {
        std::string text;
        size_t name;    // bytes kept of a 64-byte buffer
        size_t serial;  // of a 32-byte one
    } cases[] = {
        {std::string(100, 'x'), 63, 31},
        {"short", 5, 5},
        {[] { std::string s; for (int i = 0; i < 50; ++i) s += "\xC3\xA9"; return s; }(), 62, 30},
    };
    for (const auto& c : cases) {
        reported = c.text;
        char buffer[128];
        std::memset(buffer, 0x7F, sizeof buffer);
        ASSERT_EQ(Pharnox_get_Name("@^0^cam;x", buffer), S_OK);
        EXPECT_EQ(std::string(buffer), c.text.substr(0, c.name));
        EXPECT_TRUE(std::all_of(buffer + c.name + 1, buffer + sizeof buffer, [](char v) { return v == 0x7F; }));
        std::memset(buffer, 0x7F, sizeof buffer);
        ASSERT_EQ(Pharnox_query_SerialNumber("^0^cam", buffer), S_OK);
        EXPECT_EQ(std::string(buffer), c.text.substr(0, c.serial));
        EXPECT_TRUE(std::all_of(buffer + c.serial + 1, buffer + sizeof buffer, [](char v) { return v == 0x7F; }));
    }
}

TEST_F(DeviceNodesTest, StackOfASimulatedCamera)
{
    sim::VirtualCamera* camera = attach();
    std::vector<std::vector<char>> storage(5, std::vector<char>(kStackLineBytes, '#'));
    char* lines[6] = {};
    for (size_t i = 0; i < storage.size(); ++i)
        lines[i] = storage[i].data();
    DllDumpStack(camera->path().c_str(), lines);
    EXPECT_STREQ(lines[0], "USB Root Hub (USB 3.0)[;USB\\ROOT_HUB30]");
    EXPECT_STREQ(lines[1], "Simulated USB 3 host controller[pharnox-sim;1.2.0;20260102;Simulated;"
                           "PCI\\VEN_1D6B&DEV_0003&SUBSYS_00000000&REV_00]");
    EXPECT_STREQ(lines[2], "PCI Express Root Complex[pharnox-sim;1.0.0;Standard system devices;ACPI\\PNP0A08]");
    EXPECT_EQ(lines[3][0], '#');

    // A parent that cannot be found ends the walk at once.
    bus_.nodes().injectResult(sim::NodeCall::Parent, plat::kCrNoSuchDevNode);
    std::vector<std::string> none;
    DumpDevStack(0x80000100u, none);
    EXPECT_TRUE(none.empty());
}

class SysfsNodesTest : public ::testing::Test {
protected:
    SysfsNodesTest()
    {
        plat::setUsbRealDevicesEnabledForTest(false);
        plat::setSysfsRootForTest(sysfs_.root());
        createOpenDeviceTable();
    }
    ~SysfsNodesTest() override
    {
        destroyOpenDeviceTable();
        plat::setSysfsRootForTest({});
        plat::setUsbRealDevicesEnabledForTest(true);
    }
    std::string authorized() const { return sysfs_.read("devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3/authorized"); }

    test::FakeSysfs sysfs_;
};

TEST_F(SysfsNodesTest, StackDumpStopsAtTheAcpiNode)
{
    std::vector<std::vector<char>> storage(6, std::vector<char>(kStackLineBytes, '#'));
    char* lines[7] = {};
    for (size_t i = 0; i < storage.size(); ++i)
        lines[i] = storage[i].data();
    DllDumpStack(test::FakeSysfs::kCameraId, lines);
    EXPECT_STREQ(lines[0], "USB2.1 Hub[;;Maker;USB\\VID_05E3&PID_0610&REV_9223]");
    EXPECT_STREQ(lines[1], "xHCI Host Controller[usb;;Linux 6.1 xhci-hcd;USB\\VID_1D6B&PID_0003&REV_0504]");
    EXPECT_STREQ(lines[2], "0000:00:14.0[xhci_hcd;1.2;;PCI\\VEN_8086&DEV_A36D&SUBSYS_08691028&REV_10]");
    EXPECT_STREQ(lines[3], "pci0000:00[;ACPI\\PNP0A08]");
    EXPECT_EQ(lines[4][0], '#');

    // The copy stops at the caller's first null entry.
    std::vector<char> only(kStackLineBytes, '#');
    char* one[2] = {only.data(), nullptr};
    DllDumpStack(test::FakeSysfs::kCameraId, one);
    EXPECT_STREQ(one[0], "USB2.1 Hub[;;Maker;USB\\VID_05E3&PID_0610&REV_9223]");

    // Fields beyond their limits are cut, so the longest line fits.
    sysfs_.write("devices/pci0000:00/0000:00:14.0/usb1/1-2/product", std::string(400, 'p'));
    sysfs_.write("devices/pci0000:00/0000:00:14.0/usb1/1-2/manufacturer", std::string(400, 'm'));
    sysfs_.write("bus/pci/drivers/xhci_hcd/module/version", std::string(300, 'v'));
    DllDumpStack(test::FakeSysfs::kCameraId, lines);
    EXPECT_EQ(std::strlen(lines[0]), 255 + 1 + 1 + 1 + 255 + 1 + 1 + std::strlen("USB\\VID_05E3&PID_0610&REV_9223"));
    EXPECT_EQ(std::string(lines[2]).find(std::string(128, 'v')), std::string::npos);
    EXPECT_NE(std::string(lines[2]).find(std::string(127, 'v')), std::string::npos);
}

TEST_F(SysfsNodesTest, ReplugWritesTheAuthorizedAttribute)
{
    plat::FakeClock clock;
    EXPECT_EQ(Pharnox_Enable(test::FakeSysfs::kCameraId, 0), 1);
    EXPECT_EQ(authorized(), "0");
    EXPECT_EQ(Pharnox_Enable(test::FakeSysfs::kCameraId, 1), 1);
    EXPECT_EQ(authorized(), "1");
    // The node cycles; no USB back end serves the camera here, so it does
    // not come back as a camera.
    sysfs_.write("devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3/authorized", "x");
    EXPECT_EQ(Pharnox_Replug(test::FakeSysfs::kCameraId), E_POINTER);
    EXPECT_EQ(authorized(), "1");
    EXPECT_GE(clock.sleptMs(), 3000);
}

// Without the right to write the attribute (an unprivileged user, a
// read-only file) nothing changes and the answer says why. Root may write
// any file, so the calls then run in a child process as "nobody".
TEST_F(SysfsNodesTest, UnprivilegedReplugIsAccessDenied)
{
    const auto file = sysfs_.camera() / "authorized";
    std::filesystem::permissions(file, std::filesystem::perms(0444));
    auto attempt = [] {
        plat::FakeClock clock;
        const HRESULT replug = Pharnox_Replug(test::FakeSysfs::kCameraId);
        const HRESULT enable = Pharnox_Enable(test::FakeSysfs::kCameraId, 0);
        return replug == E_ACCESSDENIED && enable == E_ACCESSDENIED;
    };
    if (::geteuid() != 0) {
        EXPECT_TRUE(attempt());
    } else {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
            ::_exit(dropped && attempt() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(authorized(), "1\n");
}

TEST(ConfigurationManagerResults, MapOntoHresults)
{
    const struct {
        uint32_t cr;
        HRESULT hr;
    } cases[] = {{0, S_OK},           {2, E_OUTOFMEMORY},   {3, E_POINTER},        {13, E_INVALIDARG},
                 {30, E_INVALIDARG},  {36, E_INVALIDARG},   {39, E_ACCESSDENIED},  {51, E_ACCESSDENIED},
                 {54, kBusy},         {99, E_FAIL},         {37, E_FAIL}};
    for (const auto& c : cases)
        EXPECT_EQ(CmErrToHresult(c.cr), c.hr) << c.cr;
}

struct HotplugSpy {
    static void fn(void* ctx) { ++static_cast<HotplugSpy*>(ctx)->calls; }
    int calls = 0;
};

// The transport starts once per process (S_OK) and keeps the first
// callable; later enables answer S_FALSE.
TEST(TransportStarts, PcieStartsOncePerProcess)
{
    static HotplugCallable given;
    static int starts = 0;
    transportFactories().pcieStart = [](HotplugCallable callback) -> HRESULT {
        if (starts++ != 0)
            return S_FALSE;
        given = std::move(callback);
        return S_OK;
    };
    HotplugSpy spy;
    EXPECT_EQ(Pharnox_PciEnable(&HotplugSpy::fn, &spy), S_OK);
    EXPECT_EQ(DllInitPci(&HotplugSpy::fn, &spy), S_FALSE);
    EXPECT_EQ(Pharnox_PciEnable(nullptr, nullptr), S_FALSE);
    EXPECT_EQ(starts, 3);
    ASSERT_TRUE(given);
    given();
    EXPECT_EQ(spy.calls, 1);
    given = nullptr;
    resetTransportFactories();
}

TEST(TransportStarts, CallablesCallTheFunctionWithItsContext)
{
    HotplugSpy spy;
    makeHotplugCallable(&HotplugSpy::fn, &spy)();
    EXPECT_EQ(spy.calls, 1);
    HotplugCallable none = makeHotplugCallable(nullptr, &spy);
    ASSERT_TRUE(none);
    none();
    EXPECT_EQ(spy.calls, 1);

    // The network start gets no callable for a null function, so that a
    // later start with one can still install it; GenTL always gets one.
    static bool gigeGotOne = true;
    static bool gentlGotOne = false;
    transportFactories().gigeStart = [](const char*, HotplugCallable callback) {
        gigeGotOne = bool(callback);
        return S_OK;
    };
    transportFactories().gentlStart = [](const char* const*, HotplugCallable callback) {
        gentlGotOne = bool(callback);
        return HRESULT(2);
    };
    EXPECT_EQ(Pharnox_GigeEnable(nullptr, nullptr), S_OK);
    EXPECT_FALSE(gigeGotOne);
    EXPECT_EQ(DllInitCti(nullptr, nullptr, nullptr), 2);
    EXPECT_TRUE(gentlGotOne);
    resetTransportFactories();
}

TEST(TransportStarts, GentlStartRefusedWhenDisabled)
{
    dllCfg().DisableCti = true;
    const char* producers[] = {"/nonexistent/producer.cti", nullptr};
    EXPECT_EQ(Pharnox_CtiEnable(nullptr, nullptr, producers), E_NOTIMPL);
    resetDllCfgForTest();
}

// Ids of other transports reach their hooks: the network's busy state with
// the id as written, its identity calls and the GenTL replug normalised.
TEST(TransportHooks, RouteIdsToTheirTransport)
{
    static std::string seen;
    transportFactories().gigeBusy = [](const char* id) {
        seen = id;
        return kBusy;
    };
    EXPECT_EQ(DllIsBusy("@~sid1;x"), kBusy);
    EXPECT_EQ(seen, "@~sid1;x");
    transportFactories().gigeWriteId = [](const char* id, const char*, int32_t, const void*) {
        seen = id;
        return S_OK;
    };
    const uint8_t mac[6] = {};
    EXPECT_EQ(DllGigeWriteId("$mac:0a0b0c0d0e0f;x", "mac", 6, mac), S_OK);
    EXPECT_EQ(seen, "mac:0a0b0c0d0e0f");
    EXPECT_EQ(DllGigeWriteId("", "mac", 6, mac), E_INVALIDARG);
    EXPECT_EQ(DllGigeReadId(nullptr, "mac", 6, nullptr), E_INVALIDARG);
    resetTransportFactories();

    // Without a GenTL manager a GenTL replug is not possible.
    EXPECT_EQ(Pharnox_Replug("^0^cam"), E_NOTIMPL);
    transportFactories().gentlReplug = [](const std::string& id) {
        seen = id;
        return S_OK;
    };
    EXPECT_EQ(Pharnox_Replug("@^0^cam;x"), S_OK);
    EXPECT_EQ(seen, "^0^cam");
    resetTransportFactories();
}

}  // namespace
}  // namespace pharnox
