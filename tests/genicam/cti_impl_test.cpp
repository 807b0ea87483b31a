// The GenTL camera object against the simulated producer: open and its
// interface hold, the feature rows as the producer records them, mirrored
// writes per producer class, image geometry, I/O lines, flash and the
// by-name queries.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "camera/frame_node.h"
#include "genicam/cti_features.h"
#include "tests/genicam/cti_camera.h"
#include "tests/sdk/log_file.h"

namespace pharnox {
namespace {

using sim::GentlPortKind;
using test::CameraSetup;
using test::SimCamera;

// The status expected from opening a camera whose interface another object still holds. It is
// compared exactly, so an open that failed for some other reason would not pass as busy.
constexpr HRESULT kBusy = HRESULT(0x800700AA);

// One recorded write as (address, value, bytes).
struct Write {
    // The byte count is compared along with address and value, so a write of the right number in
    // the wrong width still counts as a mismatch. The defaulted comparison is what lets whole
    // vectors of writes be checked with one EXPECT_EQ.
    uint64_t address;
    uint32_t value;
    size_t bytes;
    bool operator==(const Write&) const = default;
};

// Keeps the recorded order, so comparing the result with an expected list also checks the sequence
// of the writes. Meant for numeric registers; a test that writes text looks at the raw record
// instead.
std::vector<Write> decode(const std::vector<sim::GentlWrite>& writes)
{
    std::vector<Write> out;
    for (const sim::GentlWrite& w : writes)
        out.push_back({w.address, test::le32(w.bytes), w.bytes.size()});
    return out;
}

// GoogleTest finds this by argument-dependent lookup and prints failed comparisons with it.
// std::hex sticks to the stream, so std::dec has to follow the address, or value and byte count
// would come out in hex too.
std::ostream& operator<<(std::ostream& os, const Write& w)
{
    return os << "{0x" << std::hex << w.address << ", " << std::dec << w.value << ", " << w.bytes << "}";
}

// One simulated producer with one camera per test. Tests that need several producers or models
// build a SimCamera of their own for each case, because producer, model and XML are fixed when
// start() is called.
class CtiImplTest : public ::testing::Test {
protected:
    // Starts the producer and opens the camera.
    CtiImpl& openCamera(const CameraSetup& setup = {})
    {
        // EXPECT rather than ASSERT, since the ASSERT macros return without a value and cannot be
        // used in a function that returns a reference.
        EXPECT_TRUE(cam_.start(setup));
        h_ = cam_.open();
        EXPECT_NE(h_, nullptr);
        EXPECT_EQ(SimCamera::openStatus(h_), S_OK);
        return SimCamera::part(h_);
    }
    // The camera writes an action makes, and its result.
    std::vector<Write> writesOf(const std::function<HRESULT()>& action, HRESULT* result = nullptr)
    {
        // The mark is taken right before the action, so the writes that opening the camera caused
        // stay out of the result. Only the camera's own port is looked at; grabber writes must be
        // asked for with GentlPortKind::DeviceModule.
        const size_t mark = cam_.mark();
        const HRESULT hr = action();
        if (result != nullptr)
            *result = hr;
        return decode(cam_.since(mark));
    }

    SimCamera cam_;
    // Null until openCamera() or the test itself sets it. Tests that must prepare registers first
    // call start() and open() themselves instead of using openCamera().
    ICam* h_ = nullptr;
};

TEST(GenICamFormatNameTest, NamesByFormatAndPhase)
{
    struct Case {
        uint32_t format, phase;
        const char* name;
    };
    // Phases 0 to 3 pick a Bayer order and 4 gives the Mono name, while the HDR formats keep one
    // name whatever the phase, as with phases 2 and 4 here. A null name is the expected answer for
    // a format or phase that has none.
    const Case cases[] = {
        {3, 1, "BayerRG14"},      {12, 4, "Mono12Packed"}, {5, 0, nullptr},      {16, 2, "HDR11HL"},
        {0, 0, "BayerGB8"},       {19, 3, "BayerGR10Packed"}, {4, 4, "Mono16"},  {13, 1, nullptr},
        {20, 4, nullptr},         {14, 4, "HDR8HL"},       {2, 7, nullptr},
    };
    for (const Case& c : cases) {
        // EXPECT_STREQ accepts two null pointers as equal and reports null against text as a
        // difference, so the rows without a name need no branch of their own.
        const char* name = GenICamFormatName(c.format, c.phase);
        EXPECT_STREQ(name, c.name) << c.format << "/" << c.phase;
    }
}

// The cases lie at the edges of the total bit count: 3 x 8 = 24 is still BASE, 4 x 12 = 48 still
// MEDIUM, 7 x 7 = 49 already FULL, 8 x 8 = 64 still FULL, and 10 x 8 = 80 is DECA.
TEST(GenICamFormatNameTest, CameraLinkTapConfigurations)
{
    EXPECT_EQ(CLTapConfiguration(2, 8), "BASE_2T8");
    EXPECT_EQ(CLTapConfiguration(3, 8), "BASE_3T8");
    EXPECT_EQ(CLTapConfiguration(10, 8), "DECA_10T8");
    EXPECT_EQ(CLTapConfiguration(4, 12), "MEDIUM_4T12");
    EXPECT_EQ(CLTapConfiguration(7, 7), "FULL_7T7");
    EXPECT_EQ(CLTapConfiguration(8, 8), "FULL_8T8");
}

// The first two checks must come before start(), as they cover the state without a manager.
// Afterwards the answers separate two cases: E_NOTIMPL for a camera the producer reports,
// E_INVALIDARG for an unknown or null id.
TEST_F(CtiImplTest, FactoryAndBusyAnswerOnlyForReportedCameras)
{
    EXPECT_EQ(NewCtiCam("^0^d0", "", test::plainStore), nullptr);   // no manager yet
    EXPECT_EQ(cticam_busy("^0^d0"), E_INVALIDARG);
    ASSERT_TRUE(cam_.start({}));
    EXPECT_EQ(cam_.open("^0^nothere"), nullptr);
    EXPECT_EQ(cticam_busy("^0^d0"), E_NOTIMPL);
    EXPECT_EQ(cticam_busy("^0^nothere"), E_INVALIDARG);
    EXPECT_EQ(cticam_busy(nullptr), E_INVALIDARG);
}

TEST_F(CtiImplTest, OpenHoldsTheInterfaceUntilClose)
{
    CtiImpl& first = openCamera();
    EXPECT_NE(first.deviceHandle(), nullptr);
    // A second object waits the three seconds and fails; its close must not
    // give back the first one's hold.
    const auto t0 = std::chrono::steady_clock::now();
    // An object comes back even though its open fails; the failure is in its open status, and the
    // object still has to be closed.
    ICam* second = cam_.open();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(SimCamera::openStatus(second), kBusy);
    // The lower bound sits a tenth of a second under the three seconds of waiting, which leaves
    // room for timer granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2900));
    const uint32_t closes = cam_.sim().calls("DevClose");
    cam_.close(second);
    // A third attempt shows that closing the second object left the hold in place. The DevClose
    // count, taken before either was closed, shows that neither of them closed the first one's
    // device.
    ICam* third = cam_.open();
    EXPECT_EQ(SimCamera::openStatus(third), kBusy);
    cam_.close(third);
    EXPECT_EQ(cam_.sim().calls("DevClose"), closes);
    cam_.close(h_);
    EXPECT_EQ(cam_.sim().calls("DevClose"), closes + 1);
    const auto t1 = std::chrono::steady_clock::now();
    ICam* again = cam_.open();
    EXPECT_EQ(SimCamera::openStatus(again), S_OK);
    // Staying under two seconds proves that the open found the interface free at once and did not
    // get it at the end of the three-second wait.
    EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(2));
}

// By the time the device open fails, the interface hold has been taken. If that path kept the
// hold, the next open would wait three seconds and report busy; hence the check on both the status
// and the time.
TEST_F(CtiImplTest, FailedDeviceOpenGivesTheInterfaceBack)
{
    ASSERT_TRUE(cam_.start({}));
    cam_.sim().holdElsewhere("d0", true);
    ICam* h = cam_.open();
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(FAILED(SimCamera::openStatus(h)));
    cam_.close(h);
    cam_.sim().holdElsewhere("d0", false);
    const auto t0 = std::chrono::steady_clock::now();
    ICam* again = cam_.open();
    EXPECT_EQ(SimCamera::openStatus(again), S_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST_F(CtiImplTest, SerialNumberIsTheNodeMapsDeviceIdCutToFitItsAnswer)
{
    // A DeviceID filling its whole 32-byte node keeps 31 characters, so the
    // answer and its terminator fit the caller's 32 bytes.
    ASSERT_TRUE(cam_.start({}, [](sim::GentlSim& s) {
        // The register is filled while the producer is being set up, before the camera is opened.
        // All 32 bytes are text, so the node's value carries no terminator of its own.
        s.poke(GentlPortKind::Remote, "d0", 0x1100, std::vector<uint8_t>(32, 'S'));
    }));
    h_ = cam_.open();
    ASSERT_NE(h_, nullptr);
    char sn[32];
    // Filled with a non-zero byte so that the terminator can only come from the call. A buffer of
    // zeros would hide a missing one.
    std::memset(sn, 0x7F, sizeof sn);
    EXPECT_EQ(BaseImpl::fromHandle(h_)->get_SerialNumber(sn), S_OK);
    EXPECT_EQ(std::string(sn), std::string(31, 'S'));
}

// Only the first two carets separate fields: "^12^a^b" gives "a^b", with the later caret kept as
// part of the id. With fewer than two carets, as in "^0", nothing is cut off.
TEST(CtiDeviceIdTest, TextAfterTheSecondCaretOrTheWholeId)
{
    EXPECT_EQ(CtiDeviceId("^0^d0"), "d0");
    EXPECT_EQ(CtiDeviceId("^12^a^b"), "a^b");
    EXPECT_EQ(CtiDeviceId("d0"), "d0");
    EXPECT_EQ(CtiDeviceId("^0"), "^0");
}

TEST_F(CtiImplTest, SlotRowsWriteExactlyTheirRegister)
{
    CtiImpl& c = openCamera();
    struct Row {
        const char* what;
        std::function<HRESULT()> action;
        std::vector<Write> expected;
    };
    // Switches are brought to 0 or 1 before they are written: Tec 7, CDS 9 and Taillight 2 all
    // arrive as 1. Negative values go out as 32-bit two's complement. Pairs have a fixed order,
    // parameter first and command second, because the command acts on what is already in the
    // register. Sequencer entries are 24 bytes apart, so index 2 lands at +48.
    const Row rows[] = {
        {"ExpoTime", [&] { return c.bSetExpoTime(20000, 0); }, {{0x2050, 20000, 4}}},
        {"Gain", [&] { return c.bSetExpoGain(300); }, {{0x2054, 300, 4}}},
        {"Heat", [&] { return c.bSetHeat(5); }, {{0x2090, 5, 4}}},
        {"Tec", [&] { return c.bSetTec(7); }, {{0x2080, 1, 4}}},
        {"TecTarget", [&] { return c.bSetTecTarget(-100); }, {{0x2084, uint32_t(-100), 4}}},
        {"Fan", [&] { return c.bSetFanSpeed(2); }, {{0x208C, 2, 4}}},
        {"LightSource", [&] { return c.bSetLightSource(40); }, {{0x207C, 40, 4}}},
        {"VoltageBias", [&] { return c.bSetVoltageBias(12); }, {{0x2078, 12, 4}}},
        {"AntiBlooming", [&] { return c.bSetAntiBlooming(3); }, {{0x2070, 3, 4}}},
        {"BitRange", [&] { return c.bSetBitRange(12); }, {{0x2014, 12, 4}}},
        {"CDS", [&] { return c.bSetCDS(9); }, {{0x206C, 1, 4}}},
        {"BlacklevelAuto", [&] { return c.bSetBlacklevelAuto(0); }, {{0x2074, 0, 4}}},
        {"DefectHW", [&] { return c.bSetDefectHW(1); }, {{0x20C8, 1, 4}}},
        {"Taillight", [&] { return c.bSetTaillight(2); }, {{0x20C4, 1, 4}}},
        {"AEMode", [&] { return c.bSetAEMode(1); }, {{0x20E0, 1, 4}}},
        {"DynamicDefect", [&] { return c.bSetDynamicDefect(7, 9); }, {{0x20D8, 7, 4}, {0x20DC, 9, 4}}},
        {"SoftTrigger", [&] { return c.bSoftTrigger(3); }, {{0x2300, 3, 4}, {0x2048, 1, 4}}},
        {"UserSetLoad", [&] { return c.bUserSetLoad(1); }, {{0x2100, 1, 4}, {0x2104, 1, 4}}},
        {"UserSetSave", [&] { return c.bUserSetSave(2); }, {{0x2100, 2, 4}, {0x2108, 1, 4}}},
        {"SeqExposure", [&] { return c.bSetSequencerExpoTime(2, 500); }, {{test::kSeqExposure + 48, 500, 4}}},
        {"SeqGain", [&] { return c.bSetSequencerExpoGain(1, 150); }, {{test::kSeqGain + 24, 150, 4}}},
        {"DeviceReset", [&] { return c.bDeviceReset(); }, {{0x2000, 1, 4}}},
        {"ReadoutMode", [&] { return c.bSetReadoutMode(1); }, {}},
    };
    for (const Row& r : rows) {
        HRESULT hr = S_OK;
        const std::vector<Write> got = writesOf(r.action, &hr);
        EXPECT_EQ(got, r.expected) << r.what;
        // For a row that expects no write, only the absence of writes is checked; its status is
        // left open here.
        if (!r.expected.empty()) {
            EXPECT_EQ(hr, S_OK) << r.what;
        }
    }
}

// A caller must be able to tell an absent feature from a failed one, so the answer has to be
// exactly E_NOTIMPL, and no register may have been touched on the way there.
TEST_F(CtiImplTest, FeaturesTheCameraDoesNotKeepAnswerNotImplementedAndWriteNothing)
{
    CtiImpl& c = openCamera();
    // These only give the calls valid arguments and targets, so that a null pointer check cannot
    // be what refuses them.
    const int32_t gains[3] = {1, 2, 3};
    uint32_t u = 0;
    int32_t s = 0;
    uint8_t byte = 0;
    const std::pair<const char*, std::function<HRESULT()>> rows[] = {
        {"ISP", [&] { return c.bIspEn(true); }},
        {"Led", [&] { return c.bSetLedState(0, 1, 2); }},
        {"WhiteBalance", [&] { return c.bIspSetWB(gains); }},
        {"Pause", [&] { return c.bPause(1); }},
        {"Flush", [&] { return c.bFlush(); }},
        {"TestPattern", [&] { return c.bSetTestPattern(1); }},
        {"HdrKb", [&] { return c.bSetHdrKb(1, 2); }},
        {"HdrThreshold", [&] { return c.bSetHdrThreshold(1); }},
        {"ResetDefect", [&] { return c.bResetDefect(); }},
        {"Power", [&] { return c.GetPower(&u); }},
        {"ChamberHT", [&] { return c.GetChamberHT(&s); }},
        {"EnvHT", [&] { return c.GetEnvHT(&s); }},
        {"EEPROMLength", [&] { return c.GetEEPROMSize(); }},
        {"EEPROM read", [&] { return c.bRdEEPROM(0, &u, 4); }},
        {"UART", [&] { return c.bWriteUart("ab", 2); }},
        {"UART read", [&] { return c.bIoUartRead(reinterpret_cast<uint16_t*>(&u)); }},
        {"HwEvent", [&] { return c.GetHwEvent(1); }},
        {"ExpoPostDelay", [&] { return c.bSetExpoPostDelay(1); }},
        {"ExpoPreDelay", [&] { return c.bSetExpoPreDelay(1); }},
        {"LinePostDelay", [&] { return c.bSetLinePostDelay(1); }},
        {"LinePreDelay", [&] { return c.bSetLinePreDelay(1); }},
        {"ScanDirection", [&] { return c.GetScanDirection(&byte); }},
        {"OemID", [&] { return c.QueryByName("oemid", &u, 4); }},
        {"OEMID", [&] { return c.QueryByName("OEMID", &u, 4); }},
    };
    for (const auto& [what, action] : rows) {
        HRESULT hr = S_OK;
        EXPECT_TRUE(writesOf(action, &hr).empty()) << what;
        EXPECT_EQ(hr, E_NOTIMPL) << what;
    }
}

TEST_F(CtiImplTest, PairStopsAtAFailedFirstWrite)
{
    CtiImpl& c = openCamera();
    // failCall() counts calls from the producer's start, so the next write is the number made so
    // far plus one.
    cam_.sim().failCall("GCWritePort", cam_.sim().calls("GCWritePort") + 1, GC_ERR_IO);
    HRESULT hr = S_OK;
    const size_t mark = cam_.mark();
    hr = c.bSoftTrigger(2);
    EXPECT_TRUE(FAILED(hr));
    // The failed write is not recorded, and the second one must not follow: it would fire the
    // trigger with whatever count the register held before.
    EXPECT_TRUE(cam_.since(mark).empty());
    // User sets: the count bounds the index.
    EXPECT_EQ(c.GetUserSetCount(), 3u);
    // With three user sets the valid indexes are 0 to 2, so 3 is the first one refused. The check
    // comes before the selector is written.
    EXPECT_TRUE(writesOf([&] { return c.bUserSetLoad(3); }, &hr).empty());
    EXPECT_EQ(hr, E_INVALIDARG);
}

TEST_F(CtiImplTest, ConversionGainByModelFlags)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> edits;
        uint32_t mode2;
    };
    // Mode 2 goes out as the value of the entry the camera has: 2 for HDR, and 3 where the edited
    // document offers MCG in its place. Mode 0 is written as 0 in both cases.
    const Case cases[] = {
        {"PX2600HDR", {}, 2},
        {"PX2600MCG", {{"<EnumEntry Name=\"HDR\"><Value>2</Value>", "<EnumEntry Name=\"MCG\"><Value>3</Value>"}}, 3},
    };
    for (const Case& k : cases) {
        SimCamera cam;
        CameraSetup setup;
        setup.model = k.what;
        setup.xml = test::cameraDoc(k.edits);
        ASSERT_TRUE(cam.start(setup)) << k.what;
        ICam* h = cam.open();
        ASSERT_EQ(SimCamera::openStatus(h), S_OK) << k.what;
        const size_t mark = cam.mark();
        EXPECT_EQ(SimCamera::part(h).bSetConversionGain(2), S_OK) << k.what;
        EXPECT_EQ(SimCamera::part(h).bSetConversionGain(0), S_OK) << k.what;
        EXPECT_EQ(decode(cam.since(mark)), (std::vector<Write>{{0x205C, k.mode2, 4}, {0x205C, 0, 4}})) << k.what;
    }
}

TEST_F(CtiImplTest, ScaledSettingsTemperatureAndActualExposure)
{
    CameraSetup setup;
    setup.model = "PX2600S";
    setup.xml = test::cameraDoc({{"<Integer Name=\"Sharpen\"><Address>0x2068</Address><Max>300</Max>",
                                  "<Integer Name=\"Sharpen\"><Address>0x2068</Address><Max>1000</Max>"}});
    CtiImpl& c = openCamera(setup);
    // With Max raised to 1000 a level is doubled on its way to the register: 1 becomes 2, and the
    // level 500 becomes 1000, which is exactly Max.
    EXPECT_EQ(writesOf([&] { return c.bSetSharpen(1, 0, 0); }), (std::vector<Write>{{0x2068, 2, 4}}));
    EXPECT_EQ(writesOf([&] { return c.bSetSharpen(500, 0, 0); }), (std::vector<Write>{{0x2068, 1000, 4}}));
    // Denoise: level 0 only switches off (the fixture keeps no DenoiseEnable).
    HRESULT hr = S_OK;
    // Level 50 reaches the register as 10 although the call then answers E_NOTIMPL for the missing
    // switch. A failure from this call therefore does not mean that nothing was written.
    EXPECT_EQ(writesOf([&] { return c.bSetDenoise(50); }, &hr), (std::vector<Write>{{0x2064, 10, 4}}));
    EXPECT_EQ(hr, E_NOTIMPL);

    int16_t t = 0;
    // The lower limit itself is no valid reading: -2730 fails and -2729, one step above, is
    // returned unchanged. The cast stores the negative number as the register's 32 bits.
    cam_.poke32(0x2010, uint32_t(-2730));
    EXPECT_EQ(c.GetSensorTemperature(&t), E_FAIL);
    cam_.poke32(0x2010, uint32_t(-2729));
    EXPECT_EQ(c.GetSensorTemperature(&t), S_OK);
    EXPECT_EQ(t, -2729);
    EXPECT_TRUE(writesOf([&] { return HRESULT(c.GetActualExpoTime(1234) == 1234 ? S_OK : E_FAIL); }).empty());
}

TEST_F(CtiImplTest, MirrorsFollowTheProducerClass)
{
    struct Case {
        const char* producer;
        bool mirrored;
    };
    const Case cases[] = {
        {"cxplink_gentl.cti", true},            // Camera Link table: CLPixelWidth
        {"TLActiveSilicon_FBD02.cti", true},    // grabber table: Width
        {"Matrox.CoaXPress.cti", false},        // no device node map
    };
    for (const Case& k : cases) {
        SimCamera cam;
        CameraSetup setup;
        setup.producer = k.producer;
        ASSERT_TRUE(cam.start(setup)) << k.producer;
        ICam* h = cam.open();
        ASSERT_EQ(SimCamera::openStatus(h), S_OK) << k.producer;
        CtiImpl& c = SimCamera::part(h);
        size_t mark = cam.mark();
        EXPECT_EQ(put_integral<uint32_t>(c.access(), "Width", 640), S_OK);
        EXPECT_EQ(decode(cam.since(mark)), (std::vector<Write>{{0x201C, 640, 4}})) << k.producer;
        // One mark serves both ports, since it covers the writes to either; the port kind passed
        // to since() then selects whose writes are returned.
        const std::vector<Write> grabber = decode(cam.since(mark, GentlPortKind::DeviceModule));
        const std::vector<Write> expected = k.mirrored ? std::vector<Write>{{0x204, 640, 4}} : std::vector<Write>{};
        EXPECT_EQ(grabber, expected) << k.producer;

        // Exposure concerns the camera alone, so no producer class may pass it on to the grabber,
        // even one that mirrors the width.
        mark = cam.mark();
        EXPECT_EQ(c.bSetExpoTime(1000, 0), S_OK);
        EXPECT_TRUE(cam.since(mark, GentlPortKind::DeviceModule).empty()) << k.producer;
        // The producer has the feature, the camera not: nothing at all.
        mark = cam.mark();
        EXPECT_EQ(put_integral<uint32_t>(c.access(), "CLPixelWidth", 8), E_NOTIMPL);
        // The mark is compared directly, which rules out writes on both ports at once.
        EXPECT_EQ(cam.mark(), mark) << k.producer;
    }
}

TEST_F(CtiImplTest, FailedMirrorFailsTheCallAfterTheCameraWasWritten)
{
    CameraSetup setup;
    setup.producer = "TLActiveSilicon_FBD02.cti";
    CtiImpl& c = openCamera(setup);
    // The camera write is the next port write, the grabber's the one after.
    cam_.sim().failCall("GCWritePort", cam_.sim().calls("GCWritePort") + 2, GC_ERR_IO);
    const size_t mark = cam_.mark();
    EXPECT_TRUE(FAILED(put_integral<uint32_t>(c.access(), "Height", 480)));
    // Nothing is rolled back: the camera keeps height 480 while the grabber still has its old one.
    // After such a failure the caller has to set the value again or treat the two sides as
    // differing.
    EXPECT_EQ(decode(cam_.since(mark)), (std::vector<Write>{{0x2020, 480, 4}}));
}

TEST_F(CtiImplTest, SingleFormatCameraWritesOnlyTheProducersPixelFormat)
{
    CameraSetup setup;
    setup.producer = "TLActiveSilicon_FBD02.cti";
    setup.model = "PX2600M";
    // Leaves the camera with Mono8 as its only pixel format, so there is nothing to choose on its
    // side.
    setup.xml = test::cameraDoc({{R"(<EnumEntry Name="BayerRG8"><Value>0x01080009</Value></EnumEntry>
    <EnumEntry Name="BayerRG12"><Value>0x01100011</Value></EnumEntry>
    <EnumEntry Name="BayerRG12Packed"><Value>0x010C002B</Value></EnumEntry>
    <EnumEntry Name="BayerRG10Packed"><Value>0x010C0027</Value></EnumEntry>)",
                                  R"(<EnumEntry Name="Mono8"><Value>0x01080001</Value></EnumEntry>)"}});
    CtiImpl& c = openCamera(setup);
    const size_t mark = cam_.mark();
    EXPECT_EQ(put_enum(c.access(), "PixelFormat", "Mono8"), S_OK);
    // The call succeeds without a camera write, but the grabber must still be told the format,
    // with the value from its own node map.
    EXPECT_TRUE(cam_.since(mark).empty());
    EXPECT_EQ(decode(cam_.since(mark, GentlPortKind::DeviceModule)), (std::vector<Write>{{0x200, 0x01080001, 4}}));
    // An entry the grabber lacks is refused there.
    EXPECT_EQ(put_enum(c.access(), "PixelFormat", "BayerRG16"), E_INVALIDARG);
}

// A camera that describes its Camera Link taps: 2 x 1 and 10 x 1.
constexpr uint64_t kTapGeometry = 0x2320;
// The new enumeration goes in front of the Port element, and the replacement text repeats the part
// it matched so that the document stays whole. The address in the XML must agree with
// kTapGeometry, through which the tests set the current entry.
const std::vector<std::pair<std::string, std::string>> kTapEdits = {
    {"  <Port Name=\"Device\" NameSpace", R"(  <Enumeration Name="DeviceTapGeometry"><Address>0x2320</Address>
    <EnumEntry Name="Geometry_1X2_1Y"><Value>0x21000000</Value></EnumEntry>
    <EnumEntry Name="Geometry_1X10_1Y"><Value>0xA1000000</Value></EnumEntry>
    <EnumEntry Name="Odd"><Value>0x11000000</Value></EnumEntry>
  </Enumeration>
  <Port Name="Device" NameSpace)"}};

TEST_F(CtiImplTest, CameraLinkTapsReachTheGrabber)
{
    CameraSetup setup;
    setup.producer = "cameralink_gentl.cti";
    setup.tltype = "CL";
    setup.model = "PX2600T";
    setup.xml = test::cameraDoc(kTapEdits);
    ASSERT_TRUE(cam_.start(setup));
    cam_.poke32(kTapGeometry, 0x21000000);
    h_ = cam_.open();
    ASSERT_EQ(SimCamera::openStatus(h_), S_OK);
    CtiImpl& c = SimCamera::part(h_);
    // Like writesOf(), but for the grabber's port. The status comes back through the pointer
    // because both it and the writes are checked.
    auto grabberWrites = [&](const std::function<HRESULT()>& action, HRESULT* hr) {
        const size_t mark = cam_.mark();
        *hr = action();
        return decode(cam_.since(mark, GentlPortKind::DeviceModule));
    };
    HRESULT hr = S_OK;
    // 8-bit pixels: the camera type, then the format, 2 taps of 8 bits, the
    // geometry after its first '_', and the whole frame's size.
    EXPECT_EQ(grabberWrites([&] { return c.bPostOpen(); }, &hr),
              (std::vector<Write>{{0x220, 1, 4}, {0x210, 0x01080009, 4}, {0x214, 1, 4}, {0x21C, 1, 4},
                                  {0x204, 1920, 4}, {0x208, 1080, 4}}));
    EXPECT_EQ(hr, S_OK);
    cam_.poke32(kTapGeometry, 0xA1000000);
    EXPECT_EQ(grabberWrites([&] { return c.ApplyPixelFormat(); }, &hr),
              (std::vector<Write>{{0x210, 0x01080009, 4}, {0x214, 2, 4}, {0x21C, 2, 4}}));
    EXPECT_EQ(hr, S_OK);
    // A value no entry has, and an entry without '_'.
    cam_.poke32(kTapGeometry, 0x31000000);
    // The format is written before the tap geometry is looked up, so it has already reached the
    // grabber when the unknown value makes the call fail.
    EXPECT_EQ(grabberWrites([&] { return c.ApplyPixelFormat(); }, &hr), (std::vector<Write>{{0x210, 0x01080009, 4}}));
    EXPECT_EQ(hr, E_INVALIDARG);
    cam_.poke32(kTapGeometry, 0x11000000);
    EXPECT_EQ(c.ApplyPixelFormat(), E_INVALIDARG);
    // A format without a GenICam name reaches nothing.
    c.pixelFormat_ = 5;
    // Format 5 is one of those for which GenICamFormatName() has no name. Without a name there is
    // no entry to look for, so the call ends before its first write.
    EXPECT_TRUE(grabberWrites([&] { return c.ApplyPixelFormat(); }, &hr).empty());
    EXPECT_EQ(hr, E_NOTIMPL);
    c.pixelFormat_ = 0;
}

// This producer class receives the pixel format and the geometry entry, but no separate tap
// configuration as the Camera Link grabber does.
TEST_F(CtiImplTest, TapGeometryEntryOfAnActiveSiliconGrabber)
{
    CameraSetup setup;
    setup.producer = "TLActiveSilicon_FBD02.cti";
    setup.model = "PX2600T";
    setup.xml = test::cameraDoc(kTapEdits);
    CtiImpl& c = openCamera(setup);
    cam_.poke32(kTapGeometry, 0x21000000);
    const size_t mark = cam_.mark();
    EXPECT_EQ(c.ApplyPixelFormat(), S_OK);
    EXPECT_EQ(decode(cam_.since(mark, GentlPortKind::DeviceModule)),
              (std::vector<Write>{{0x200, 0x01080009, 4}, {0x20C, 1, 4}}));
}

TEST_F(CtiImplTest, RegionOfInterestSingleWholeAndGrid)
{
    CtiImpl& c = openCamera();
    HRESULT hr = S_OK;
    // The rectangle is left, top, right, bottom, so {100, 50, 612, 450} is written as width 512
    // and height 400. The region is enabled last, once its four values are in place.
    EXPECT_EQ(writesOf([&] { return c.WriteRoi({100, 50, 612, 450}); }, &hr),
              (std::vector<Write>{{0x2024, 100, 4}, {0x2028, 50, 4}, {0x201C, 512, 4}, {0x2020, 400, 4},
                                  {test::kRoiEnable, 1, 4}}));
    EXPECT_EQ(hr, S_OK);
    // The rectangle is as wide as the sensor but ends 16 pixels beyond it, at 1936 of 1920. It is
    // moved back to offset 0 and keeps its full width.
    EXPECT_EQ(writesOf([&] { return c.WriteRoi({16, 0, 1936, 1080}); }),
              (std::vector<Write>{{0x2024, 0, 4}, {0x2028, 0, 4}, {0x201C, 1920, 4}, {0x2020, 1080, 4},
                                  {test::kRoiEnable, 1, 4}}));

    // Once these lists are filled they decide the regions, and the rectangle passed in may be
    // empty. Two columns and three rows give the two counts first, then an offset and a size per
    // entry, each entry 32 bytes after the one before.
    c.columnList() = {{0, 256}, {512, 768}};
    c.rowList() = {{0, 100}, {200, 300}, {400, 500}};
    const uint64_t inc = 32;   // the fixture's MultiROIInc
    EXPECT_EQ(writesOf([&] { return c.WriteRoi({}); }, &hr),
              (std::vector<Write>{{0x2034, 2, 4},
                                  {0x2038, 3, 4},
                                  {test::kHMultiOffset, 0, 4},
                                  {test::kHMultiWidth, 256, 4},
                                  {test::kHMultiOffset + inc, 512, 4},
                                  {test::kHMultiWidth + inc, 256, 4},
                                  {test::kVMultiOffset, 0, 4},
                                  {test::kVMultiHeight, 100, 4},
                                  {test::kVMultiOffset + inc, 200, 4},
                                  {test::kVMultiHeight + inc, 100, 4},
                                  {test::kVMultiOffset + 2 * inc, 400, 4},
                                  {test::kVMultiHeight + 2 * inc, 100, 4}}));
    EXPECT_EQ(hr, S_OK);
    c.columnList().clear();
    c.rowList().clear();
}

TEST_F(CtiImplTest, RealRoiAlignsToIncAndGrowsToMin)
{
    CameraSetup setup;
    setup.xml = test::cameraDoc({{"<Integer Name=\"OffsetX\"><Address>0x2024</Address><Inc>16</Inc>",
                                  "<Integer Name=\"OffsetX\"><Address>0x2024</Address><Inc>8</Inc>"},
                                 {"<Integer Name=\"Width\"><Address>0x201C</Address><Min>16</Min>",
                                  "<Integer Name=\"Width\"><Address>0x201C</Address><Min>64</Min>"}});
    CtiImpl& c = openCamera(setup);
    struct Case {
        CamRect in, out;
    };
    // Edges are rounded outwards: 13 goes down to 8 and 101 up to 104. A width of 32 is below the
    // minimum of 64 and grows towards the side with more room: 8..40 becomes 8..72, and 1880..1912
    // becomes 1848..1912. An empty rectangle stands for the whole frame.
    const Case cases[] = {
        {{13, 10, 101, 110}, {8, 10, 104, 110}},
        {{8, 0, 40, 100}, {8, 0, 72, 100}},           // more room on the right
        {{1880, 0, 1912, 100}, {1848, 0, 1912, 100}}, // more room on the left
        {{0, 0, 0, 0}, {0, 0, 1920, 1080}},
        {{0, 3, 64, 21}, {0, 2, 64, 22}},             // OffsetY Inc 2, Height Min 16
    };
    for (const Case& k : cases) {
        CamRect out;
        c.RealRoi(&out, k.in);
        EXPECT_EQ(out, k.out) << k.in.left << "," << k.in.top << "," << k.in.right << "," << k.in.bottom;
    }
}

TEST_F(CtiImplTest, BinningWritesEntriesAndSingleEntryWritesNothing)
{
    CtiImpl& c = openCamera();
    c.setBinIndex(1);
    c.setBinMethodIndex(1);
    EXPECT_EQ(writesOf([&] { return c.WriteBinning(); }), (std::vector<Write>{{0x202C, 0x22, 4}, {0x2030, 1, 4}}));
    c.setBinIndex(9);
    HRESULT hr = S_OK;
    // An index beyond the entries is refused before any write, so the binning method is not
    // changed on its own either.
    EXPECT_TRUE(writesOf([&] { return c.WriteBinning(); }, &hr).empty());
    EXPECT_EQ(hr, E_INVALIDARG);
}

TEST_F(CtiImplTest, SingleBinningEntryWritesNothingAndTheSetUpGoesOn)
{
    CameraSetup setup;
    setup.model = "PX2600B1";
    setup.xml = test::cameraDoc({{R"(<EnumEntry Name="2x2"><Value>0x22</Value></EnumEntry>
    <EnumEntry Name="3x3"><Value>0x33</Value></EnumEntry>)", ""}});
    CtiImpl& c = openCamera(setup);
    HRESULT hr = S_OK;
    EXPECT_TRUE(writesOf([&] { return c.WriteBinning(); }, &hr).empty());
    // S_FALSE is a success code: there was nothing to select. Code that follows must test with
    // FAILED() and not compare with S_OK, or the set-up would stop here.
    EXPECT_EQ(hr, S_FALSE);
    // The set-up after open goes on to the region.
    bool roi = false;
    for (const Write& w : writesOf([&] { return c.bPostOpen(); }, &hr))
        roi = roi || w.address == test::kRoiEnable;
    EXPECT_EQ(hr, S_OK);
    EXPECT_TRUE(roi);
}

TEST_F(CtiImplTest, IoControlMapsCodesToFeaturesAndRegisters)
{
    CtiImpl& c = openCamera();
    cam_.poke32(test::kSoftwareTriggerDelay, 77);
    cam_.poke32(test::kTriggerDelay + 2 * 8, 55);   // the fixture's IOInc is 8
    int32_t out = 0;
    EXPECT_EQ(c.bIoControl(4, 15, 0, &out), S_OK);
    EXPECT_EQ(out, 77);
    EXPECT_EQ(c.bIoControl(2, 15, 0, &out), S_OK);
    EXPECT_EQ(out, 55);
    EXPECT_EQ(c.bIoControl(2, 15, 0, nullptr), E_POINTER);
    EXPECT_EQ(writesOf([&] { return c.bIoControl(3, 10, 1, nullptr); }),
              (std::vector<Write>{{test::kInputActivation, 1, 4}}));
    EXPECT_EQ(writesOf([&] { return c.bIoControl(1, 16, 900, nullptr); }),
              (std::vector<Write>{{test::kTriggerDelay + 8, 900, 4}}));
    // A line far out must not wrap onto another register.
    EXPECT_EQ(writesOf([&] { return c.bIoControl(0x20000000, 16, 1, nullptr); }),
              (std::vector<Write>{{test::kTriggerDelay + uint64_t(0x20000000) * 8, 1, 4}}));
    // Codes outside the known ones are an invalid argument, whereas a known code whose feature the
    // camera lacks answers E_NOTIMPL.
    for (uint32_t type : {2u, 23u, 0u, 73u})
        EXPECT_EQ(c.bIoControl(0, type, 0, &out), E_INVALIDARG) << type;
    EXPECT_EQ(c.bIoControl(0, 26, 0, &out), E_NOTIMPL);   // PWMFreq is not on this camera
}

TEST_F(CtiImplTest, FlashZonesActionsAndChecks)
{
    CtiImpl& c = openCamera();
    // Zone "User" is index 2; the fixture's FlashZoneInc is 16.
    cam_.poke32(0x3000 + 2 * 16, 0x100000);
    cam_.poke32(0x3004 + 2 * 16, 0x20000);
    // The top byte of the request is the zone index, the low bits are the action. Many actions
    // answer with a positive number in the HRESULT, such as a size or a byte count, so success is
    // not always S_OK.
    const uint32_t user = 2u << 24;
    EXPECT_EQ(c.bRwcFlash((4u << 24) | 2, 0, 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(c.bRwcFlash(user | 0, 0, 0, nullptr), HRESULT(0x20000));
    EXPECT_EQ(c.bRwcFlash(user | 1, 0, 0, nullptr), HRESULT(0x10000));
    EXPECT_EQ(c.bRwcFlash(user | 2, 0, 0, nullptr), HRESULT(1024));
    EXPECT_EQ(c.bRwcFlash(user | 84, 0, 0, nullptr), HRESULT(3000));
    EXPECT_EQ(c.bRwcFlash(user | 7, 0, 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(c.bRwcFlash(user | 4, 0, 16, nullptr), E_INVALIDARG);
    HRESULT hr = S_OK;
    // The offset 0x8000 is not a multiple of the 0x10000 block that action 1 reports, so the erase
    // is refused before any register is written.
    EXPECT_TRUE(writesOf([&] { return c.bRwcFlash(user | 6, 0x8000, 0x10000, nullptr); }, &hr).empty());
    EXPECT_EQ(hr, E_INVALIDARG);
    EXPECT_EQ(writesOf([&] { return c.bRwcFlash(user | 6, 0, 0x20000, nullptr); }, &hr),
              (std::vector<Write>{{0x2114, 0x100000, 4}, {0x2118, 0x20000, 4}, {0x211C, 0xE5, 4}}));
    EXPECT_EQ(hr, S_OK);
    // The end counts, not just the start: 0x10000 + 0x20000 = 0x30000 lies past the zone's 0x20000
    // bytes, although the offset alone is aligned and inside.
    EXPECT_EQ(c.bRwcFlash(user | 6, 0x10000, 0x20000, nullptr), E_INVALIDARG);   // beyond the zone

    // Write then read back a block through the zone's window.
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // One pointer parameter serves both directions, hence the cast. The answer is the number of
    // bytes moved.
    EXPECT_EQ(c.bRwcFlash(user | 5, 0x40, 8, const_cast<uint8_t*>(data)), HRESULT(8));
    uint8_t back[8] = {};
    EXPECT_EQ(c.bRwcFlash(user | 4, 0x40, 8, back), HRESULT(8));
    EXPECT_EQ(std::memcmp(back, data, 8), 0);

    EXPECT_EQ(c.bRwcFlash(user | 3, 0, 0, nullptr), S_OK);
    cam_.poke32(test::kFlashStatus, 1);
    EXPECT_EQ(c.bRwcFlash(user | 3, 0, 0, nullptr), E_PENDING);
}

// Records with buffers of their own, in one array as the front queue keeps
// them.
struct Records {
    // Both vectors get their full size before any address is taken. Growing them later would move
    // the records and leave the pointers dangling, so nothing may be added afterwards.
    explicit Records(uint32_t n, uint32_t bytes) : nodes(n), storage(n, std::vector<uint8_t>(bytes))
    {
        for (uint32_t i = 0; i < n; ++i) {
            nodes[i].buffer = storage[i].data();
            nodes[i].data = storage[i].data();
            nodes[i].size = bytes;
            pointers.push_back(&nodes[i]);
        }
    }
    std::vector<FrontBuffer> nodes;
    std::vector<std::vector<uint8_t>> storage;
    std::vector<FrontBuffer*> pointers;
};

TEST_F(CtiImplTest, EngineStartsOnceRecyclesInOrderAndStops)
{
    CtiImpl& c = openCamera();
    cam_.sim().setStreamFaults({.neverDeliver = true});
    Records records(3, 1920 * 1080);
    EXPECT_EQ(c.cycle(records.pointers.data(), 3), E_UNEXPECTED);   // no engine yet
    // Starting answers S_FALSE, and so does a second call while the engine runs. The single
    // DevOpenDataStream is the proof that the second call changed nothing.
    EXPECT_EQ(c.bEng(records.pointers.data(), 3), S_FALSE);
    EXPECT_EQ(c.bEng(records.pointers.data(), 3), S_FALSE);
    EXPECT_EQ(cam_.sim().calls("DevOpenDataStream"), 1u);
    ASSERT_TRUE(c.engine());

    const uint32_t queued = cam_.sim().calls("DSQueueBuffer");
    cam_.sim().failCall("DSQueueBuffer", queued + 2, GC_ERR_INVALID_BUFFER);
    EXPECT_EQ(c.cycle(records.pointers.data(), 3), E_INVALIDARG);
    // Requeueing stops at the first refusal: of three records the second fails and the third is
    // never offered.
    EXPECT_EQ(cam_.sim().calls("DSQueueBuffer"), queued + 2);

    // An empty list stops the engine. It has to happen within the test, because the records are
    // locals and go away before the fixture's camera does.
    EXPECT_EQ(c.bEng(nullptr, 0), S_OK);
    EXPECT_FALSE(c.engine());
    EXPECT_EQ(cam_.sim().calls("DSClose"), 1u);
    EXPECT_FALSE(c.bInterruptGrab(true, nullptr));   // no engine
}

// A producer that takes no buffer back: every refused requeue answers its
// error, and the error-level log says so once per stream, not once per
// frame.
TEST_F(CtiImplTest, RefusedRequeueIsLoggedOncePerStream)
{
    CtiImpl& c = openCamera();
    cam_.sim().setStreamFaults({.neverDeliver = true});
    test::LogFile log;
    Records records(3, 1920 * 1080);
    for (int stream = 1; stream <= 2; ++stream) {
        ASSERT_EQ(c.bEng(records.pointers.data(), 3), S_FALSE);
        // Read after the start, which queues the three buffers itself; a count taken earlier would
        // make those calls fail instead of the requeues.
        const uint32_t queued = cam_.sim().calls("DSQueueBuffer");
        for (uint32_t k = 1; k <= 3; ++k)
            cam_.sim().failCall("DSQueueBuffer", queued + k, GC_ERR_INVALID_BUFFER);
        for (FrontBuffer* node : records.pointers)
            EXPECT_EQ(c.cycle(&node, 1), E_INVALIDARG);
        // Three refusals add a single line per stream: one line after the first stream, two after
        // the second. A new stream must therefore be allowed its own line again.
        EXPECT_EQ(log.count("cycle: DSQueueBuffer, err = -1013"), size_t(stream)) << log.text();
        EXPECT_EQ(c.bEng(nullptr, 0), S_OK);
    }
    // The trace line stays a trace line.
    EXPECT_EQ(log.count("DSAnnounceBuffer"), 0u) << log.text();
}

TEST_F(CtiImplTest, InterruptRefusesTheEventThreadAndPausesFromOthers)
{
    CtiImpl& c = openCamera();
    Records records(4, 1920 * 1080);
    std::atomic<int> onEventThread{-1};
    std::atomic<uint32_t> frames{0};
    std::atomic<uint32_t> lost{0};   // frames that could not go back to the producer
    EngineCallbacks cb;
    cb.BackCount = [] { return 4; };
    // Tries to pause from the event thread on every frame, but the exchange succeeds only while
    // the value is still -1, so the first answer is the one kept. An accepted pause here would
    // make the thread wait for itself.
    cb.get_front = [&](FrontBuffer* node) {
        int expected = -1;
        onEventThread.compare_exchange_strong(expected, c.bInterruptGrab(true, nullptr) ? 1 : 0);
        return node;
    };
    cb.OnFrame = [&](FrontBuffer* node, bool) {
        frames.fetch_add(1);
        if (c.cycle(&node, 1) != S_OK)
            lost.fetch_add(1);
    };
    ASSERT_EQ(c.bOpen(cb), S_OK);
    ASSERT_EQ(c.bEng(records.pointers.data(), 4), S_FALSE);
    ASSERT_TRUE(test::waitUntil([&] { return frames.load() >= 3; }));
    EXPECT_EQ(onEventThread.load(), 0);   // refused, nothing paused: frames went on

    EXPECT_TRUE(c.bInterruptGrab(true, nullptr));
    const uint32_t parked = frames.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // One more frame is allowed, as one may have been under way when the count was read.
    EXPECT_LE(frames.load(), parked + 1);
    EXPECT_TRUE(c.bInterruptGrab(false, nullptr));
    // Asks for at least three frames more, so the one frame tolerated above cannot pass for a
    // resumed stream.
    EXPECT_TRUE(test::waitUntil([&] { return frames.load() > parked + 2; }));
    // Every frame went back, the first ones too (a frame during the stop
    // below may not).
    EXPECT_EQ(lost.load(), 0u);
    // The callbacks refer to locals of this test and the buffers belong to its records, so the
    // stream must end before they go out of scope.
    c.StopStream();
}

TEST_F(CtiImplTest, QueriesByNameCutTheirTexts)
{
    const std::string longVersion(4096, 'v');
    CameraSetup setup;
    setup.xml = test::cameraDoc({{R"(<StringReg Name="HardwareVersion"><Address>0x10C0</Address><Length>32</Length>)",
                                  R"(<StringReg Name="HardwareVersion"><Address>0x5000</Address><Length>4096</Length>)"}});
    ASSERT_TRUE(cam_.start(setup, [&](sim::GentlSim& s) {
        s.poke(GentlPortKind::Remote, "d0", 0x5000, std::vector<uint8_t>(longVersion.begin(), longVersion.end()));
    }));
    h_ = cam_.open();
    ASSERT_EQ(SimCamera::openStatus(h_), S_OK);
    CtiImpl& c = SimCamera::part(h_);

    EXPECT_EQ(c.QueryByName("ctipath", nullptr, 0), S_FALSE);
    char untouched[4] = {'x', 'x', 'x', 'x'};
    // "revision" is answered with success and an untouched buffer, so the caller cannot rely on it
    // having been filled. Names are case-sensitive: "Revision" is not implemented.
    EXPECT_EQ(c.QueryByName("revision", untouched, 4), S_OK);
    EXPECT_EQ(untouched[0], 'x');

    // Exactly the caller's 16 bytes (ASan sees any byte beyond).
    auto small = std::make_unique<char[]>(16);
    // The 4096-character text is cut to 15 characters plus the terminator.
    EXPECT_EQ(c.QueryByName("hwversion", small.get(), 16), S_OK);
    EXPECT_EQ(std::string(small.get()), std::string(15, 'v'));
    // Without a size the export's own: 10 bytes for the production date.
    auto date = std::make_unique<char[]>(10);
    // With size 0 the caller must know the fixed length and provide it. The date's 8 characters
    // and the terminator fit in the 10 bytes.
    EXPECT_EQ(c.QueryByName("productiondate", date.get(), 0), S_OK);
    EXPECT_STREQ(date.get(), "20240115");
    char text[64] = {};
    EXPECT_EQ(c.QueryByName("tltype", text, sizeof text), S_OK);
    EXPECT_STREQ(text, "CXP");
    EXPECT_EQ(c.QueryByName("vendor", text, sizeof text), S_OK);
    EXPECT_STREQ(text, "Euresys");
    EXPECT_EQ(c.QueryByName("Revision", text, sizeof text), E_NOTIMPL);

    const size_t mark = cam_.mark();
    EXPECT_EQ(c.PutByName("name", "scope-1", 0), S_OK);
    const std::vector<sim::GentlWrite> w = cam_.since(mark);
    // Stops here if the count is wrong, since the next check indexes the first record.
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].address, 0x1140u);
    EXPECT_EQ(c.PutByName("title", "x", 0), E_NOTIMPL);

    cam_.close(h_);
}

}  // namespace
}  // namespace pharnox
