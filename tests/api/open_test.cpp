// Opening cameras by id on the simulated USB bus: the first-open order seen
// in the camera's request log, failed device opens, the first-camera and
// by-index opens, transport-reported ids, the name search, serialised lazy
// opens and a long open/close loop.
#include "api/open.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "camera/base_impl.h"
#include "params/implcfg.h"
#include "pharnox.h"
#include "platform/debug_output.h"
#include "sdk/log.h"
#include "sdk/model_registry.h"
#include "sdk/open_device_table.h"
#include "api/transport_factories.h"
#include "sim/usb/device_profile.h"
#include "sim/usb/sim_fixture.h"
#include "usb/cusb.h"
#include "usb/impl_usb.h"
#include "usb/models/model_factories.h"
#include "usb/usb_device_opener.h"

namespace pharnox {
namespace {

// This one string is the factory slot in the registry, the model attached to the simulated bus and
// the key for the profile lookup, so all three must know any replacement.
constexpr char kModelText[] = "TAMRIKCV3";
// Has to differ from the chip id in the simulated profile, or the wrong-chip open would succeed.
constexpr uint16_t kWrongChipId = 0x1234;

// A model class over CUsb with only the open sequence and a chip-id check
// against the simulated sensor, so the open path is seen without a model's
// sensor programming; it counts its device opens.
class TestTamrik : public CUsb {
public:
    // A null registry entry is passed on as a null ModelV2 rather than dereferenced.
    TestTamrik(const CurrentMode* mode, const ModelEntry* model, Implcfg* cfg, const char* path)
        : CUsb(mode, 1, model != nullptr ? &model->v2 : nullptr, cfg, path)
    {
    }
    HRESULT OpenUSB(PlBase&)
    {
        // Counted before the bus is touched, so failed attempts count too.
        opens.fetch_add(1);
        const HRESULT hr = bOpenUSB(true);
        if (FAILED(hr))
            return hr;
        // The result is used without a null check, so kModelText must have a device profile.
        const sim::DeviceProfile* profile = sim::findDeviceProfile(kModelText);
        uint16_t chip = 0;
        // A failed read and a mismatching id end in the same code: 31 is 0x1f, which
        // HRESULT_FROM_WIN32 turns into the 0x8007001f that the wrong-chip test looks for in the
        // log.
        if (FAILED(bReadReg(profile->chipIdRegister, &chip)) || chip != profile->chipId)
            return HRESULT_FROM_WIN32(31);
        return 0;
    }
    // The streaming side is stubbed: grabbing returns -1 and StartStream returns E_NOTIMPL, so
    // cameras of this class can be opened and closed but not streamed.
    int DevGrabFrame(PlBase&, FrontBuffer*, uint32_t, uint32_t, plat::Event*) { return -1; }
    void IspEnWBMatrix(PlBase&) {}
    void RestoreHZ(PlBase&, uint8_t) {}
    HRESULT StartStream(PlBase&, uint8_t, HRESULT) { return E_NOTIMPL; }
    void StopStream(PlBase&) {}

    // Shared by all instances and not reset between tests, so compare differences, not totals. It
    // is atomic because LazyOpen is called from several threads.
    static inline std::atomic<int> opens{0};
};

using TestCamera = ImplUsb<TestTamrik>;

struct FactoryLog {
    std::string camId;
    // Starts at -1 so that a factory that never ran can't be mistaken for one that saw 0 or 1.
    int tempTint = -1;
};
FactoryLog gFactory;

// Records its arguments before it builds the camera, so they can be checked even when the open
// fails. The result of FirstOpen is not examined here; the busy and wrong-chip tests check that
// Pharnox_Open still ends in null after such a failure.
ICam* newTestTamrik(const char* camId, Implcfg* cfg, const ModelV2* model)
{
    gFactory.camId = camId;
    gFactory.tempTint = cfg->switches().temptint;
    auto* camera = new TestCamera(modelRegistry().entryOf(model), cfg, camId);
    camera->FirstOpen();
    return camera->handle();
}

class OpenTest : public sim::SimBusTest {
protected:
    void SetUp() override
    {
        // The library binds its own model factories once; the test's model
        // class takes the slot after that.
        bindUsbModelFactories();
        // Runs before each test and nothing in TearDown unbinds it, so bindFactory has to accept
        // the same binding again.
        ASSERT_TRUE(modelRegistry().bindFactory(kModelText, newTestTamrik));
        createOpenDeviceTable();
        installDeviceOpener(openUsbDeviceForTable);
        savedFlags_ = LogFlags.load();
        // Starts each test with error logging only; tests that look for trace lines raise the
        // flags themselves.
        LogFlags.store(kLogError);
        gFactory = {};
    }
    // Undoes SetUp roughly backwards: the opener that works on the table is taken out before the
    // table is destroyed. The transport factories are reset as well, because some tests replace
    // them with lambdas.
    void TearDown() override
    {
        resetTransportFactories();
        LogFlags.store(savedFlags_);
        installDeviceOpener({});
        destroyOpenDeviceTable();
    }

    sim::VirtualCamera* attach()
    {
        sim::VirtualCamera* camera = bus_.attach(kModelText);
        // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_NE(camera, nullptr);
        return camera;
    }

    // Matches a substring of any captured line, so prefixes and trailing values needn't be spelled
    // out.
    bool logged(const plat::DebugOutputCapture& capture, const std::string& text) const
    {
        const auto lines = capture.lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    uint32_t savedFlags_ = 0;
};

// Index of the last request matching pred; -1 if none.
template <typename Pred> int findLastRequest(const std::vector<sim::LoggedRequest>& log, Pred pred)
{
    // The size is cast to int before subtracting, so an empty log starts at -1 and skips the loop;
    // unsigned arithmetic would wrap to a huge index.
    for (int i = int(log.size()) - 1; i >= 0; --i) {
        if (pred(log[i]))
            return i;
    }
    return -1;
}

// Index of the first request matching pred at or after from; -1 if none.
template <typename Pred> int findRequest(const std::vector<sim::LoggedRequest>& log, Pred pred, int from = 0)
{
    // A start at or past the end is allowed and gives -1, as when chip + 1 equals the log size.
    for (int i = from; i < int(log.size()); ++i) {
        if (pred(log[i]))
            return i;
    }
    return -1;
}

TEST_F(OpenTest, FirstOpenOpensThenChecksTheChipThenRestores)
{
    sim::VirtualCamera* camera = attach();
    const uint16_t chipRegister = sim::findDeviceProfile(kModelText)->chipIdRegister;
    auto isChipRead = [&](const sim::LoggedRequest& r) { return r.keyed && r.setup.request == 0x0A && r.plainIndex == chipRegister; };

    HPharnox h = Pharnox_Open(camera->path().c_str());
    ASSERT_NE(h, nullptr);
    // Copied before the close, so requests made while closing can't enter the comparison.
    auto log = camera->requests();
    const int announce = findRequest(log, [](const sim::LoggedRequest& r) { return r.setup.request == 0x16; });
    const int start = findRequest(log, [](const sim::LoggedRequest& r) { return r.setup.request == 0x01; });
    // A register read is sent twice; the second answer counts.
    const int chip = findLastRequest(log, isChipRead);
    ASSERT_GE(announce, 0);
    // Also catches a missing start request, because -1 is never greater than a valid announce
    // index.
    ASSERT_GT(start, announce);
    ASSERT_GT(chip, start);
    // The settings are restored only after the device answered; the restore
    // begins by reading the factory defect table.
    constexpr uint8_t kDefectMemoryRead = 0x20;
    auto isDefectRead = [](const sim::LoggedRequest& r) { return r.setup.request == kDefectMemoryRead; };
    // Equal results mean no defect read came before the chip check. With chip at 9 and defect
    // reads at 5 and 12, the searches give 5 and 12 and the test fails. Two misses would compare
    // equal as -1, which the next check rules out.
    EXPECT_EQ(findRequest(log, isDefectRead), findRequest(log, isDefectRead, chip + 1));
    EXPECT_GT(findRequest(log, isDefectRead), chip);
    Pharnox_Close(h);

    // The minimal open mode opens the device and restores nothing.
    camera->clearLog();
    LogFlags.store(kLogError | kFlagMinimalOpen);
    h = Pharnox_Open(camera->path().c_str());
    ASSERT_NE(h, nullptr);
    log = camera->requests();
    const int chip2 = findLastRequest(log, isChipRead);
    ASSERT_GE(chip2, 0);
    // The chip read must be the very last request: if it sits at index 7, the log holds exactly 8
    // entries.
    EXPECT_EQ(int(log.size()), chip2 + 1);
    Pharnox_Close(h);
}

TEST_F(OpenTest, CapabilityReportOnlyWhenTracing)
{
    sim::VirtualCamera* camera = attach();
    plat::DebugOutputCapture capture;
    HPharnox h = Pharnox_Open(camera->path().c_str());
    ASSERT_NE(h, nullptr);
    // Must be checked before tracing is switched on, as the same capture collects both opens.
    EXPECT_FALSE(logged(capture, "log: sensor"));
    Pharnox_Close(h);

    LogFlags.store(kLogDebug);
    h = Pharnox_Open(camera->path().c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(logged(capture, "FirstOpen: hropen = 0x00000000"));
    EXPECT_TRUE(logged(capture, "log: sensor = color"));
    EXPECT_TRUE(logged(capture, "log: preview = "));
    EXPECT_TRUE(logged(capture, "log: 2630 = "));
    EXPECT_TRUE(logged(capture, "Api_Open: arg = (" + camera->path() + ")"));
    Pharnox_Close(h);
}

TEST_F(OpenTest, BusyDeviceAndWrongChipGiveNoHandle)
{
    sim::VirtualCamera* camera = attach();
    plat::DebugOutputCapture capture;

    camera->setHeldElsewhere(true);
    EXPECT_EQ(Pharnox_Open(camera->path().c_str()), nullptr);
    // 0xaa is 170, the Win32 code for a busy resource, carried unchanged from bOpenUSB to the log.
    EXPECT_TRUE(logged(capture, "OpenImpl: hropen = 0x800700aa"));
    EXPECT_TRUE(logged(capture, "OpenImpl: h = nullptr"));
    // Released so that the next open gets as far as reading the chip id.
    camera->setHeldElsewhere(false);

    // Drops the lines of the busy case, so the next match can only come from the wrong-chip open.
    capture.clear();
    camera->setChipId(kWrongChipId);
    EXPECT_EQ(Pharnox_Open(camera->path().c_str()), nullptr);
    EXPECT_TRUE(logged(capture, "OpenImpl: hropen = 0x8007001f"));
    // A failed open must leave neither a table entry nor an open device, although the device had
    // been opened before its chip id was rejected.
    EXPECT_EQ(openDeviceTable()->size(), 0u);
    EXPECT_FALSE(camera->isOpen());
}

TEST_F(OpenTest, FirstCameraFlagsAndIndex)
{
    plat::DebugOutputCapture capture;
    // Has to run before a camera is attached, since it checks the answer of an empty bus.
    EXPECT_EQ(Pharnox_Open(nullptr), nullptr);
    EXPECT_TRUE(logged(capture, "OpenHelper: no device"));

    sim::VirtualCamera* camera = attach();
    for (const char* id : {"", "@", "$"}) {
        HPharnox h = Pharnox_Open(id);
        ASSERT_NE(h, nullptr) << id;
        // The factory receives the path of the camera that was found, not the short string given
        // to Pharnox_Open.
        EXPECT_EQ(gFactory.camId, camera->path());
        EXPECT_EQ(gFactory.tempTint, id[0] == '\0' ? 1 : 0) << id;  // "wb=rgb": RGB gains
        Pharnox_Close(h);
    }

    LogFlags.store(kLogDebug);
    // With one camera attached, 0 is the only valid index and 1 is the first one out of range.
    EXPECT_EQ(Pharnox_OpenByIndex(1), nullptr);
    EXPECT_TRUE(logged(capture, "Api_OpenByIndex: out of range, 1"));
    HPharnox h = Pharnox_OpenByIndex(0);
    ASSERT_NE(h, nullptr);
    Pharnox_Close(h);

    // Open strings with "!" or "%" are not ids; an upper-case "IP:" is no
    // network id and no USB path either.
    EXPECT_EQ(Pharnox_Open(("!" + camera->path()).c_str()), nullptr);
    EXPECT_EQ(Pharnox_Open("IP:127.0.0.1"), nullptr);
}

struct TransportSpy {
    std::vector<std::string> calls;
    std::string camId, param;
};
TransportSpy gSpy;

// The reported id contains a semicolon, which in a caller's open string such as
// "name:right;ae=false" starts the options. An id that came from enumeration must reach the
// factory whole, both by index and through "@".
TEST_F(OpenTest, TransportReportedIdsAreNotSplit)
{
    gSpy = {};
    TransportFactories& t = transportFactories();
    // No USB camera is attached in this test, so this entry is the one that index 0 and "@"
    // select.
    t.gigeEnum = [](std::vector<PharnoxDeviceV2>& list) {
        PharnoxDeviceV2 r{};
        std::snprintf(r.displayname, sizeof r.displayname, "net");
        std::snprintf(r.id, sizeof r.id, "~cam;registry=Software\\x");
        r.model = modelRegistry().list()[0];
        list.push_back(r);
    };
    t.gige = [](const char* camId, const char* param) -> ICam* {
        gSpy.camId = camId;
        gSpy.param = param;
        // Null makes Pharnox_Open fail, so the strings stored in the spy, not the handle, show
        // what was passed.
        return nullptr;
    };
    EXPECT_EQ(Pharnox_OpenByIndex(0), nullptr);
    EXPECT_EQ(gSpy.camId, "~cam;registry=Software\\x");
    EXPECT_EQ(gSpy.param, "");

    EXPECT_EQ(Pharnox_Open("@"), nullptr);
    EXPECT_EQ(gSpy.camId, "~cam;registry=Software\\x");
    // The options that "@" brings along travel in the second argument and are not appended to the
    // id.
    EXPECT_EQ(gSpy.param, "wb=rgb");
}

TEST_F(OpenTest, NameSearchAsksEveryTransportThenUsb)
{
    gSpy = {};
    TransportFactories& t = transportFactories();
    // Each transport notes its call and returns null, which lets the search go on to the next one
    // and finally to USB.
    t.gige = [](const char*, const char*) -> ICam* { gSpy.calls.push_back("gige"); return nullptr; };
    t.gentl = [](const char*, const char*) -> ICam* { gSpy.calls.push_back("gentl"); return nullptr; };
    t.pcie = [](const char*, const char*) -> ICam* { gSpy.calls.push_back("pcie"); return nullptr; };

    // Builds a 72-byte block with the 8-byte marker first and the name from offset 8. "right"
    // fills bytes 8 to 12 and the zero fill ends it. There is no length check, so a name may have
    // at most 63 characters if a zero is to follow it.
    auto nameBlock = [](const std::string& name) {
        std::vector<uint8_t> b(72, 0);
        std::memcpy(b.data(), "$NAMEV1$", 8);
        std::memcpy(b.data() + 8, name.data(), name.size());
        return b;
    };
    sim::VirtualCamera* first = attach();
    sim::VirtualCamera* second = attach();
    first->setEeprom(0, nameBlock("left"));
    // The wanted name is on the second camera, so simply taking the first one would fail the test.
    second->setEeprom(0, nameBlock("right"));

    HPharnox h = Pharnox_Open("name:right;ae=false");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(gSpy.calls, (std::vector<std::string>{"gige", "gentl", "pcie"}));
    EXPECT_EQ(gFactory.camId, second->path());
    Pharnox_Close(h);
    EXPECT_EQ(Pharnox_Open("name:middle"), nullptr);
}

TEST_F(OpenTest, LazyOpenAfterACloseResetOpensOnce)
{
    sim::VirtualCamera* camera = attach();
    HPharnox h = Pharnox_Open(camera->path().c_str());
    ASSERT_NE(h, nullptr);
    // The cast holds because newTestTamrik made this object as a TestCamera.
    auto* object = static_cast<TestCamera*>(BaseImpl::fromHandle(reinterpret_cast<ICam*>(h)));
    object->device().CloseUSB();  // the status goes back to "not opened"
    ASSERT_EQ(object->openStatus(), E_UNEXPECTED);
    // Taken after the first open, so only opens made by the threads count.
    const int before = TestTamrik::opens.load();
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            if (FAILED(object->LazyOpen()))
                ++failures;
        });
    }
    // All threads must finish before the counters are read and before the close, since they use
    // the object.
    for (auto& t : threads)
        t.join();
    // Four concurrent calls may cause just one device open: from 10 the counter must go to 11, not
    // 14. The other three calls must still report success.
    EXPECT_EQ(TestTamrik::opens.load(), before + 1);
    EXPECT_EQ(failures.load(), 0);
    Pharnox_Close(h);
}

TEST_F(OpenTest, OpenCloseLoopLeavesNothingBehind)
{
    sim::VirtualCamera* camera = attach();
    // Each handle is closed before the next open, so an entry or device left behind by any round
    // would show up in the checks after the loop or as a failed open within it.
    for (int i = 0; i < 200; ++i) {
        HPharnox h = Pharnox_Open(camera->path().c_str());
        ASSERT_NE(h, nullptr) << i;
        Pharnox_Close(h);
    }
    EXPECT_EQ(openDeviceTable()->size(), 0u);
    EXPECT_FALSE(camera->isOpen());
}

}  // namespace
}  // namespace pharnox
