/*
 * Checks how process-wide settings are read from ini text, from a registry key and from calls that
 * need no camera handle. Ini text goes through a property tree into DllCfg, the registry key into
 * DllCfgReg, and both change the one object behind dllCfg() as well as LogFlags and Raw2. A source
 * touches just the keys it holds, so the one applied last wins key by key. Tests look at the
 * stored values, the return codes and the captured trace lines. The fixture resets this state
 * around each test, but not the USB block sizes in the model registry, which the tests that scale
 * them set back to 100.
 */
#include "sdk/global_settings.h"

#include <gtest/gtest.h>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "platform/registry.h"
#include "sdk/log.h"
#include "sdk/model_registry.h"
#include "sdk/process_facts.h"
#include "sdk/settings_source.h"
#include "temp_dir.h"

namespace pharnox {
namespace {

class GlobalSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetDllCfgForTest();
        // The two bits that DisableSIMD (0x4000) and DisableIPP (0x2000) clear. Starting with both
        // on makes a clearing visible, and shows that LogLevel leaves them alone.
        LogFlags.store(0x6000);
        Raw2 = 0;
        // Registry reads and writes go to the test's own directory, so settings on the test
        // machine can't change a result.
        plat::setRegistryRootForTest(dir_.path("registry"));
    }
    void TearDown() override
    {
        // dir_ is deleted after TearDown, so the root must stop pointing into it first.
        plat::resetRegistryRootForTest();
        resetDllCfgForTest();
        LogFlags.store(0);
        Raw2 = 0;
    }

    // Keys above the first section header become direct children of the tree; keys below one sit a
    // level deeper, under the section's name.
    static void applyIni(const std::string& text)
    {
        std::istringstream in(text);
        boost::property_tree::ptree tree;
        boost::property_tree::ini_parser::read_ini(in, tree);
        DllCfg(tree);
    }

    // Creates the key if needed; applyRegistry only opens it, so a test calls this first.
    plat::RegKey systemKey() { return *plat::RegKey::create(plat::RegHive::LocalMachine, "SYSTEM"); }

    // A failed ASSERT here leaves this helper only, and the calling test runs on.
    void applyRegistry()
    {
        const auto key = plat::RegKey::open(plat::RegHive::LocalMachine, "SYSTEM");
        ASSERT_TRUE(key);
        DllCfgReg(*key);
    }

    // The messages of the captured debugger lines, without time and thread.
    static std::vector<std::string> messages(const plat::DebugOutputCapture& capture)
    {
        std::vector<std::string> out;
        for (std::string line : capture.lines()) {
            // For "[t][7]DllCfg: x\n" the "][" is at 2 and the next ']' at 5. The message starts
            // at 6, and the length of size - 7 drops the newline.
            const std::size_t start = line.find("][");
            const std::size_t end = line.find(']', start + 2);
            out.push_back(line.substr(end + 1, line.size() - end - 2));
        }
        return out;
    }

    test::TempDir dir_;
};

// Decimal is tried first, so "010" is 10 and not octal 8. Text that decimal does not consume whole
// gets a second try as a C integer, which takes the hex forms. Trailing letters, a bare "0x" and
// values beyond 64 bits give no number.
TEST(CfgNumber, DecimalThenWholeCInteger)
{
    struct Case {
        const char* text;
        std::optional<int64_t> value;
    };
    const Case cases[] = {
        {"5000", 5000}, {"0x10", 16},       {"0X1f", 31},  {"010", 10}, {"-7", -7},
        {"12abc", {}},  {"", {}},           {"abc", {}},   {"0x", {}},  {"99999999999999999999", {}},
        {"0x7a51e3", 0x7a51e3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseCfgNumber(c.text), c.value) << c.text;
}

// FrontEnd runs from 2 to 1024 with a default of 4. A number outside is clamped (5000 to 1024, -5
// to 2), while text that is no number leaves the 4.
TEST_F(GlobalSettingsTest, IniNumbersAreClampedOrIgnored)
{
    struct Case {
        const char* value;
        uint32_t frontEnd;
    };
    const Case cases[] = {
        {"5000", 1024}, {"0x10", 16}, {"12abc", 4}, {"1", 2}, {"-5", 2}, {"1024", 1024}, {"", 4},
    };
    for (const Case& c : cases) {
        // Without the reset, an ignored value would show the result of the case before it.
        resetDllCfgForTest();
        applyIni(std::string("FrontEnd=") + c.value + "\n");
        EXPECT_EQ(dllCfg().FrontEnd, c.frontEnd) << c.value;
    }
}

TEST_F(GlobalSettingsTest, KeysBelowASectionHeaderAreNotSeen)
{
    applyIni("[camera]\nLogLevel=debug\nFrontEnd=8\n");
    EXPECT_EQ(LogFlags.load(), 0x6000u);
    EXPECT_EQ(dllCfg().FrontEnd, 4u);

    applyIni("LogLevel=debug\n[camera]\nFrontEnd=8\n");
    // Debug adds 0x200 to the 0x6000 already there; FrontEnd, now below the header, still has no
    // effect.
    EXPECT_EQ(LogFlags.load(), 0x6200u);
    EXPECT_EQ(dllCfg().FrontEnd, 4u);

    // A section named like a key is no key.
    applyIni("[BackEnd]\nx=1\n");
    EXPECT_EQ(dllCfg().BackEnd, 3u);
}

// Any number other than 0 switches on, hex included. The text is compared with its case, so "True"
// does not.
TEST_F(GlobalSettingsTest, SwitchesTakeANumberOrExactlyTrue)
{
    struct Case {
        const char* value;
        bool on;
    };
    const Case cases[] = {{"True", false}, {"true", true}, {"1", true}, {"0", false}, {"0x2", true}, {"yes", false}};
    for (const Case& c : cases) {
        resetDllCfgForTest();
        applyIni(std::string("VFlip=") + c.value + "\nIspGamma=" + c.value + "\n");
        EXPECT_EQ(dllCfg().VFlip, c.on) << c.value;
        EXPECT_EQ(dllCfg().IspGamma, c.on) << c.value;
    }
}

// A recognised level replaces the old level bits: Verbose turns 0x300 into 0x8000. Names ignore
// case. 8016355 is 0x7a51e3 in decimal, so both spellings give 0x18000. An unknown number or word
// leaves the flags as they were.
TEST_F(GlobalSettingsTest, LogLevelNumbersAndTexts)
{
    struct Case {
        const char* value;
        uint32_t start;
        uint32_t flags;
    };
    const Case cases[] = {
        {"1", 0x8200, 0x100},      {"error", 0x8200, 0x100},   {"DEBUG", 0x8100, 0x200},
        {"2", 0x100, 0x200},       {"Verbose", 0x300, 0x8000}, {"4", 0x100, 0x8000},
        {"0x7a51e3", 0x300, 0x18000}, {"8016355", 0x200, 0x18000}, {"5", 0x200, 0x200},
        {"loud", 0x200, 0x200},
    };
    for (const Case& c : cases) {
        LogFlags.store(c.start);
        applyIni(std::string("LogLevel=") + c.value + "\n");
        EXPECT_EQ(LogFlags.load(), c.flags) << c.value;
    }
}

// Ini values are whole degrees, stored times ten: -10 becomes -100. -273 is the lowest one
// accepted, so -300 leaves the target unset.
TEST_F(GlobalSettingsTest, CoolerTargetsAreTenthsAndIgnoredBelowAbsoluteZero)
{
    applyIni("MinTecTarget=-10\nMaxTecTarget=-300\nDefTecTarget=-273\n");
    EXPECT_EQ(dllCfg().MinTecTarget, -100);
    EXPECT_EQ(dllCfg().MaxTecTarget, kTecTargetUnset);
    EXPECT_EQ(dllCfg().DefTecTarget, -2730);
    // A value whose tenfold does not fit is clamped instead of overflowing.
    applyIni("MaxTecTarget=2000000000\n");
    EXPECT_EQ(dllCfg().MaxTecTarget, INT32_MAX);
}

TEST_F(GlobalSettingsTest, EnableDefectNumberOrExactText)
{
    plat::DebugOutputCapture capture;
    LogFlags.store(0x6200);
    applyIni("EnableDefect=Hardware\n");
    EXPECT_EQ(dllCfg().EnableDefect, 1);
    applyIni("EnableDefect=both\n");
    // Unlike LogLevel, this text must match in case: "both" is traced as bad and the earlier 1
    // stays.
    EXPECT_EQ(dllCfg().EnableDefect, 1);
    applyIni("EnableDefect=258\n");
    // 258 is 0x102; the high bit is dropped and 2 remains.
    EXPECT_EQ(dllCfg().EnableDefect, 2);
    const auto lines = messages(capture);
    const std::vector<std::string> expected = {"DllCfg: EnableDefect = 1", "DllCfg: EnableDefect, bad, both",
                                               "DllCfg: EnableDefect = 2"};
    EXPECT_EQ(lines, expected);
}

TEST_F(GlobalSettingsTest, RegistryTextsAndNumbers)
{
    plat::RegKey key = systemKey();
    key.setString("EnableDefect", "Both");
    key.setDword("FrontEnd", 5000);
    key.setString("BackEnd", "16");       // a number must be a REG_DWORD
    key.setDword("IspEnable", 0xFFFFFFFF);  // signed: -1
    key.setString("VFlip", "true");
    key.setString("LogLevel", "0x7a51e3");
    key.setString("CfgIni", "/data/cameras");
    resetDllCfgForTest();
    // Set to 0 so that the 3 below can only come from the text "Both".
    dllCfg().EnableDefect = 0;
    LogFlags.store(0x100);
    applyRegistry();
    EXPECT_EQ(dllCfg().EnableDefect, 3);
    EXPECT_EQ(dllCfg().FrontEnd, 1024u);
    // The string "16" is ignored because of its type, so the default stays.
    EXPECT_EQ(dllCfg().BackEnd, 3u);
    EXPECT_EQ(dllCfg().IspEnable, -1);
    EXPECT_TRUE(dllCfg().VFlip);
    EXPECT_EQ(LogFlags.load(), 0x18000u);
    EXPECT_EQ(dllCfg().CfgIni, "/data/cameras");

    // The same name now holds a number in place of a text; this key accepts both types.
    key.setDword("EnableDefect", 2);
    applyRegistry();
    EXPECT_EQ(dllCfg().EnableDefect, 2);
}

// BackEnd and MaxGamma are missing from the registry and keep their ini values. Raw2 is there as
// 0, which must count as a setting and switch off what the ini file switched on.
TEST_F(GlobalSettingsTest, RegistryOverridesIni)
{
    applyIni("FrontEnd=8\nBackEnd=9\nMaxGamma=250\nRaw2=1\n");
    plat::RegKey key = systemKey();
    key.setDword("FrontEnd", 16);
    key.setDword("Raw2", 0);
    applyRegistry();
    EXPECT_EQ(dllCfg().FrontEnd, 16u);
    EXPECT_EQ(dllCfg().BackEnd, 9u);
    EXPECT_EQ(dllCfg().MaxGamma, 250);
    EXPECT_EQ(Raw2, 0);
}

// Any other value, even 1, leaves both bits set. The guard value clears one bit per key: 0x6000
// becomes 0x2000 after DisableSIMD and 0 after DisableIPP.
TEST_F(GlobalSettingsTest, DisableSwitchesActOnlyOnTheGuardValue)
{
    applyIni("DisableSIMD=1\nDisableIPP=0xFFFFFFFF\n");
    EXPECT_EQ(LogFlags.load() & 0x6000u, 0x6000u);
    applyIni("DisableSIMD=" + std::to_string(kDisableGuard) + "\n");
    EXPECT_EQ(LogFlags.load() & 0x6000u, 0x2000u);
    systemKey().setDword("DisableIPP", kDisableGuard);
    applyRegistry();
    EXPECT_EQ(LogFlags.load() & 0x6000u, 0u);
}

TEST_F(GlobalSettingsTest, TraceLinesInKeyOrder)
{
    plat::DebugOutputCapture capture;
    // Turns on the debug lines and drops the fixture's 0x6000, so DisableSIMD is traced here but
    // has no bit to clear.
    LogFlags.store(0x200);
    applyIni("GvcpRetry=1\nCpuLatency=5\nRealTime=7\nRaw2=true\nCfgEEPROM=1\nAddrEEPROM=0x40\n"
             "FrontEnd=8\nLogDefect=0\nLogLut=3\nDisableSIMD=" +
             std::to_string(kDisableGuard) + "\nMinTecTarget=-5\nGigeDebug=1\nUsbBlockSize=50\n");
    // The order is the one DllCfg reads its keys in, not that of the text: GvcpRetry is written
    // first and traced ninth. Numbers appear after clamping (RealTime 7 as 2, GvcpRetry 1 as 2),
    // but MinTecTarget in degrees, before the tenfold. CpuLatency is stored without a line.
    const std::vector<std::string> expected = {
        "DllCfg: LogLut = 3",        "DllCfg: CfgEEPROM = true", "DllCfg: AddrEEPROM = 64",
        "DllCfg: DisableSIMD",       "DllCfg: frontend = 8",     "DllCfg: realtime = 2",
        "DllCfg: raw2 = true",       "DllCfg: MinTecTarget = -5", "DllCfg: GvcpRetry = 2",
        "DllCfg: GigeDebug = 1",
    };
    EXPECT_EQ(messages(capture), expected);
    EXPECT_EQ(LogFlags.load(), 0x200u | 0x1000u | 0x800u);
    EXPECT_EQ(dllCfg().CpuLatency, 5);
    EXPECT_EQ(dllCfg().AddrEEPROM, 0x40u);
    EXPECT_EQ(Raw2, 1);
}

// The address is taken only while CfgEEPROM is on, so DllCfg has to read that switch first, as the
// trace order above shows.
TEST_F(GlobalSettingsTest, AddrEepromNeedsCfgEepromOn)
{
    applyIni("AddrEEPROM=0x40\n");
    EXPECT_EQ(dllCfg().AddrEEPROM, 0u);
    applyIni("CfgEEPROM=true\nAddrEEPROM=0x40\n");
    EXPECT_EQ(dllCfg().AddrEEPROM, 0x40u);
}

TEST_F(GlobalSettingsTest, NetworkSettingsKeepTheirRanges)
{
    // The first, second and fourth values are cut to their upper limits, and GvspForwardLost is
    // raised to its lower limit of 10. GvspTick01ms may be negative and is kept.
    applyIni("GvcpTimeout=100\nGvspBlock=70000\nGvspForwardLost=5\nGvcpLost=20000\nGvspTick01ms=-3\n");
    EXPECT_EQ(dllCfg().GvcpTimeout, 75);
    EXPECT_EQ(dllCfg().GvspBlock, 32767);
    EXPECT_EQ(dllCfg().GvspForwardLost, 10);
    EXPECT_EQ(dllCfg().GvcpLost, 10000);
    EXPECT_EQ(dllCfg().GvspTick01ms, -3);
}

// The block size of the first USB 3 and the first USB 2 model.
std::vector<std::pair<uint32_t, uint32_t>> usbBlockSizes()
{
    // One pair for each model that has a classText and no flag of kOwnEngineMask: the rounding
    // unit, 1024 with PHARNOX_FLAG_USB30 and 512 without, then the current block size. The pairs
    // follow the registry's order, so two results can be compared by index.
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (std::size_t i = 0; i < modelRegistry().size(); ++i) {
        const ModelEntry* e = modelRegistry().entry(i);
        if (e && e->priv.classText && (e->v2.flags & kOwnEngineMask) == 0)
            out.emplace_back(uint32_t((e->v2.flags & PHARNOX_FLAG_USB30) ? 1024 : 512), e->priv.usbBlockSize);
    }
    return out;
}

TEST_F(GlobalSettingsTest, UsbBlockSizeFromBothSourcesDoesNotCompound)
{
    const auto base = usbBlockSizes();
    ASSERT_FALSE(base.empty());
    applyIni("UsbBlockSize=50\n");
    systemKey().setDword("UsbBlockSize", 50);
    applyRegistry();
    CfgUsbBlockSize(dllCfg().UsbBlockSize);
    CfgUsbBlockSize(dllCfg().UsbBlockSize);  // applying again changes nothing
    auto scaled = usbBlockSizes();
    for (std::size_t i = 0; i < base.size(); ++i) {
        const uint32_t unit = base[i].first;
        // Half the original size, rounded up to a whole unit: 5120 with a unit of 1024 gives 2560,
        // then 3072. Scaling the already scaled size would give about a quarter.
        EXPECT_EQ(scaled[i].second, (base[i].second / 2 + unit - 1) / unit * unit) << i;
    }
    // The model registry outlives the test, and later tests expect unscaled sizes.
    modelRegistry().scaleUsbBlockSizes(100);

    // The registry's value replaces the ini file's rather than scaling it.
    systemKey().setDword("UsbBlockSize", 100);
    applyRegistry();
    // Had the two sources been multiplied, this would be 50.
    EXPECT_EQ(dllCfg().UsbBlockSize, 100u);
}

// 5 and 1001 are out of range and 100 means no change, so none of them leaves a trace line or
// alters a size. 200 is accepted and traced.
TEST_F(GlobalSettingsTest, UsbBlockSizeOutsideItsRangeDoesNothing)
{
    const auto base = usbBlockSizes();
    plat::DebugOutputCapture capture;
    LogFlags.store(0x200);
    CfgUsbBlockSize(5);
    CfgUsbBlockSize(1001);
    CfgUsbBlockSize(100);
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_EQ(usbBlockSizes(), base);
    CfgUsbBlockSize(200);
    EXPECT_EQ(messages(capture), std::vector<std::string>{"CfgUsbBlockSize: 200"});
    modelRegistry().scaleUsbBlockSizes(100);
}

// The cases run in order on the same settings, and the checks after the loop see what the accepted
// ones left. MaxGamma ends at 250 because 179, tried later, is refused without touching it.
// GvspLost stays 0, as both of its values are refused.
TEST_F(GlobalSettingsTest, HandleLessOptions)
{
    struct Case {
        uint32_t code;
        int32_t value;
        HRESULT result;
    };
    const Case cases[] = {
        {0x1008, 20, S_OK},          {0x1007, 10001, E_INVALIDARG}, {0x1007, -1, E_INVALIDARG},
        {0x100C, 500, E_INVALIDARG}, {0x100C, 250, S_OK},           {0x100C, 179, E_INVALIDARG},
        {0x1009, -5000, S_OK},       {0x100A, 300, S_OK},           {0x100B, 7, S_OK},
        {0x100F, 0, S_OK},           {0x100D, 1, E_INVALIDARG},     {0x1006, 1, E_INVALIDARG},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GlobalOpton(c.code, c.value), c.result) << std::hex << c.code << " " << std::dec << c.value;
    const DllCfgSettings& s = dllCfg();
    EXPECT_EQ(s.GvcpLost, 20);
    EXPECT_EQ(s.GvspLost, 0);
    EXPECT_EQ(s.MaxGamma, 250);
    // Stored as passed: unlike the ini key, the option is neither multiplied by ten nor refused
    // below -2730.
    EXPECT_EQ(s.MinTecTarget, -5000);
    EXPECT_EQ(s.MaxTecTarget, 300);
    EXPECT_TRUE(s.SupportWifi);
    EXPECT_FALSE(s.TecFan);
}

TEST_F(GlobalSettingsTest, HandleLessOptionTraces)
{
    plat::DebugOutputCapture capture;
    LogFlags.store(0x200);
    GlobalOpton(0x1007, 7);
    // One above the upper limit; the refusal is traced with the value and the range.
    GlobalOpton(0x100C, 401);
    const std::vector<std::string> expected = {"GlobalOpton: GvspLost = 7",
                                               "GlobalOpton: MaxGamma, out of range, 401, [180, 400]"};
    EXPECT_EQ(messages(capture), expected);
}

TEST_F(GlobalSettingsTest, NamedValuesWithoutHandle)
{
    int out = 0;
    EXPECT_EQ(DllReadPtr(nullptr, "maxdefectsize", 0, &out), S_OK);
    EXPECT_EQ(out, 0x400000);
    EXPECT_EQ(DllReadPtr(nullptr, "maxdefectpixel", 0, &out), S_OK);
    EXPECT_EQ(out, 0xFFFFF);
    // Names are compared with their case, so the ini spelling is unknown here.
    EXPECT_EQ(DllReadPtr(nullptr, "MaxGamma", 0, &out), E_INVALIDARG);
    EXPECT_EQ(DllReadPtr(nullptr, nullptr, 0, &out), E_POINTER);
    EXPECT_EQ(DllReadPtr(nullptr, "maxgamma", 0, nullptr), E_POINTER);

    EXPECT_EQ(DllWritePtr(nullptr, "maxgamma", 300, nullptr), S_OK);
    EXPECT_EQ(DllReadPtr(nullptr, "maxgamma", 0, &out), S_OK);
    EXPECT_EQ(out, 300);
    // The same limit of 400 as for option 0x100C.
    EXPECT_EQ(DllWritePtr(nullptr, "maxgamma", 401, nullptr), E_INVALIDARG);
    EXPECT_EQ(DllWritePtr(nullptr, "mintectarget", -3000, nullptr), S_OK);
    EXPECT_EQ(DllReadPtr(nullptr, "mintectarget", 0, &out), S_OK);
    EXPECT_EQ(out, -3000);
    EXPECT_EQ(DllWritePtr(nullptr, "tecfan", 0, nullptr), S_OK);
    EXPECT_FALSE(dllCfg().TecFan);
    // This name can be read, as above, but not written.
    EXPECT_EQ(DllWritePtr(nullptr, "maxdefectsize", 1, nullptr), E_INVALIDARG);
    EXPECT_EQ(DllWritePtr(nullptr, nullptr, 1, nullptr), E_POINTER);
}

}  // namespace
}  // namespace pharnox
