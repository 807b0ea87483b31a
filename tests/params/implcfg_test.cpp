/*
 * Checks how a settings store picks its back end and switches, and how typed values are read,
 * converted and cached. The constructor starts from ImplcfgOptions and then applies the items of
 * the parameter string, which are separated by semicolons. A typed get asks the tree first; with
 * the registry back end a missing key is then looked up there and the result is kept in the tree.
 * ImplcfgValues therefore seeds the tree directly, while ImplcfgRegistry fills the key before the
 * store is opened.
 */
#include "params/implcfg.h"

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <functional>

#include "cfg_test_env.h"

namespace pharnox {
namespace {

using test::CfgTestEnv;

// The model name ends up in the registry path and in the INI file name, which the tests below
// spell out.
ImplcfgOptions modelOptions(const std::string& model = "PHARNOXAC")
{
    ImplcfgOptions options;
    options.modelName = model;
    return options;
}

class ImplcfgItems : public CfgTestEnv {};

TEST_F(ImplcfgItems, BackEndItemsChooseSourceAndKeepEarlierLocation)
{
    // Empty items are skipped and the last back end named wins. An item without a location keeps
    // the one given earlier: ini=p followed by json means JSON at p.
    const std::string p = path("cam.cfg");
    struct Case {
        std::string param;
        char source;
        std::string location;
    } cases[] = {
        {";ini=" + p + ";json", 'j', p},
        {"json=" + p + ";;ini", 'i', p},
        {"eeprom=0x100", 'e', "0x100"},
        {"eeprom", 'e', ""},
        {"ini=" + p + "=x", 0, ""},  // three parts: ignored
        {"INI=" + p, 0, ""},         // keys are case-sensitive
    };
    for (const Case& c : cases) {
        Implcfg cfg(modelOptions(), c.param.c_str());
        EXPECT_EQ(cfg.source(), c.source) << c.param;
        EXPECT_EQ(cfg.location(), c.location) << c.param;
    }
    Implcfg json(modelOptions(), (";ini=" + p + ";json").c_str());
    EXPECT_NE(json.tree(), nullptr);  // a missing file gives an empty tree
}

TEST_F(ImplcfgItems, SwitchItems)
{
    using Field = std::function<uint32_t(const ImplcfgSwitches&)>;
    // Each switch is read through a function returning uint32_t, so fields of different types fit
    // one table.
    const Field ae = [](const ImplcfgSwitches& s) { return s.ae; };
    const Field usb = [](const ImplcfgSwitches& s) { return s.usbblocksize; };
    const Field latency = [](const ImplcfgSwitches& s) { return uint32_t(s.cpulatency); };
    // A bare ae, true or -3 means on; 0 and false mean off, and a later item replaces an earlier
    // one. An item with two '=' is ignored, so ae=0=1 stays on. The block size drops its fraction
    // (512.9 gives 512) and falls back to 100 outside 10 to 1000 or when it is no number. The
    // latency takes the leading number of -25ms. Values are case-sensitive: rgb acts, RGB does
    // not.
    struct Case {
        const char* param;
        Field field;
        uint32_t expected;
    } cases[] = {
        {"disableaf=0", [](const ImplcfgSwitches& s) { return s.disableaf; }, 1},
        {"god=0", [](const ImplcfgSwitches& s) { return s.god; }, 1},
        {"god", [](const ImplcfgSwitches& s) { return s.god; }, 0},
        {"ae", ae, 1},
        {"ae=0", ae, 0},
        {"ae=false", ae, 0},
        {"ae=0;ae=true", ae, 1},
        {"ae=0;ae=-3", ae, 1},
        {"ae=0=1", ae, 1},
        {"usbblocksize=512.9", usb, 512},
        {"usbblocksize=9", usb, 100},
        {"usbblocksize=1001", usb, 100},
        {"usbblocksize=10", usb, 10},
        {"usbblocksize=1000.7", usb, 1000},
        {"usbblocksize=1e300", usb, 100},
        {"usbblocksize=abc", usb, 100},
        {"cpulatency=-25ms", latency, uint32_t(-25)},
        {"cpulatency=none", latency, 0},
        {"wb=rgb", [](const ImplcfgSwitches& s) { return s.temptint; }, 0},
        {"wb=RGB", [](const ImplcfgSwitches& s) { return s.temptint; }, 1},
        {"tecfan=0", [](const ImplcfgSwitches& s) { return s.tecfan; }, 0},
        {"gigebusy=true", [](const ImplcfgSwitches& s) { return s.gigebusy; }, 1},
    };
    // A fresh store for each case, since a switch set by one item would otherwise carry over.
    for (const Case& c : cases) {
        Implcfg cfg(modelOptions(), c.param);
        EXPECT_EQ(c.field(cfg.switches()), c.expected) << c.param;
    }
}

TEST_F(ImplcfgItems, GlobalsGiveTheInitialSwitches)
{
    ImplcfgOptions options = modelOptions();
    options.tempTint = false;
    options.tecFan = false;
    options.gigeBusy = true;
    options.ispEnable = -1;
    options.cpuLatency = 40;
    Implcfg cfg(options, nullptr);
    EXPECT_EQ(cfg.switches().temptint, 0);
    EXPECT_EQ(cfg.switches().tecfan, 0);
    EXPECT_EQ(cfg.switches().gigebusy, 1);
    // The option is -1, the switch is unsigned, so the same bits read as 0xFFFFFFFF.
    EXPECT_EQ(cfg.switches().ispenable, 0xFFFFFFFFu);
    EXPECT_EQ(cfg.switches().cpulatency, 40);
    EXPECT_EQ(cfg.switches().ae, 1);
    EXPECT_EQ(cfg.switches().usbblocksize, 100u);
    // Options and switches alone open no back end: the source is 0 and there is no tree.
    EXPECT_EQ(cfg.source(), 0);
    EXPECT_EQ(cfg.tree(), nullptr);
}

TEST_F(ImplcfgItems, GlobalEepromAndIniDirectoryChooseTheBackEnd)
{
    ImplcfgOptions options = modelOptions();
    options.cfgEeprom = true;
    options.addrEeprom = 300;
    // Both globals are set here, and the EEPROM comes before the INI directory.
    options.cfgIni = dir_;
    Implcfg eeprom(options, nullptr);
    EXPECT_EQ(eeprom.source(), 'e');
    // The address becomes decimal text, although an item such as eeprom=0x100 keeps its own
    // spelling.
    EXPECT_EQ(eeprom.location(), "300");
    EXPECT_NE(eeprom.tree(), nullptr);

    options.addrEeprom = 0;
    // Address 0 counts as not given and leaves the location empty.
    EXPECT_EQ(Implcfg(options, nullptr).location(), "");

    options.cfgEeprom = false;
    // An explicit item wins over the globals.
    EXPECT_EQ(Implcfg(options, "json=/nowhere/x.json").source(), 'j');
}

TEST_F(ImplcfgItems, ModelNamesCannotLeaveTheIniDirectory)
{
    // Slashes, backslashes, control characters and pairs of dots become underscores, one for each
    // character: "../" gives three. In "..." the first two dots form a pair and the third stays,
    // hence "__..ini". The literal with \x7f is split because a following b would be read as
    // another hex digit.
    struct Case {
        const char* model;
        const char* file;
    } cases[] = {
        {"ABC", "ABC.ini"},
        {"A.B", "A.B.ini"},  // a dot stays, ".ini" follows the whole name
        {"../../etc/passwd", "______etc_passwd.ini"},
        {"..\\up", "___up.ini"},
        {"a\x01\x1f\x7f" "b", "a___b.ini"},
        {"...", "__..ini"},
    };
    for (const Case& c : cases) {
        ImplcfgOptions options = modelOptions(c.model);
        options.cfgIni = dir_;
        Implcfg cfg(options, nullptr);
        EXPECT_EQ(cfg.source(), 'i') << c.model;
        EXPECT_EQ(cfg.location(), dir_ + "/" + c.file) << c.model;
    }
}

TEST_F(ImplcfgItems, RegistryKeyNamesAreSanitised)
{
    // Two times "..\" gives six underscores, and the slash before Cam a seventh, so the name stays
    // one level below the application's key.
    ImplcfgOptions options = modelOptions("..\\..\\Evil/Cam");
    options.appName = "my\\app";
    Implcfg cfg(options, "registry");
    ASSERT_TRUE(cfg.hasRegistryKey());
    EXPECT_TRUE(plat::RegKey::open(plat::RegHive::CurrentUser, "Software\\PharNox\\my_app\\______Evil_Cam"));
    EXPECT_FALSE(plat::RegKey::open(plat::RegHive::CurrentUser, "Evil"));

    // With appName left at its default, the middle part of the path is capi.
    Implcfg plain(modelOptions(), "registry");
    EXPECT_TRUE(plain.hasRegistryKey());
    EXPECT_TRUE(plat::RegKey::open(plat::RegHive::CurrentUser, "Software\\PharNox\\capi\\PHARNOXAC"));
}

TEST_F(ImplcfgItems, MinimalOpenGivesNoTreeAndCreatesNoKey)
{
    // Has to be set before the store is built, because the constructor opens the back end. The
    // flags already present are kept.
    LogFlags.store(LogFlags.load() | kFlagMinimalOpen);
    Implcfg cfg(modelOptions(), "registry;ae=0");
    EXPECT_EQ(cfg.source(), 'r');
    EXPECT_EQ(cfg.tree(), nullptr);
    EXPECT_FALSE(cfg.hasRegistryKey());
    EXPECT_EQ(cfg.switches().ae, 0);  // the other items still act
    // Not even the directory behind the registry may appear.
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/registry/hkcu"));
    EXPECT_FALSE(plat::RegKey::open(plat::RegHive::CurrentUser, "Software\\PharNox\\capi\\PHARNOXAC"));
    // Without a tree a get returns its default and dump refuses.
    EXPECT_EQ(cfg.GetUInt("Gain", 77), 77u);
    EXPECT_EQ(cfg.dump(nullptr), E_INVALIDARG);
}

// A store with a tree and no file behind it.
class ImplcfgValues : public CfgTestEnv {
protected:
    void SetUp() override
    {
        // The base set-up comes first, since path() relies on it. The file is never created, so
        // each test starts with an empty tree.
        CfgTestEnv::SetUp();
        cfg_ = std::make_unique<Implcfg>(modelOptions(), ("ini=" + path("values.ini")).c_str());
        ASSERT_NE(cfg_->tree(), nullptr);
    }
    // Bypasses the Put calls, so malformed and out-of-range text can be stored.
    void set(const std::string& key, const std::string& text) { cfg_->tree()->put(key, text); }
    std::string text(const std::string& key) { return cfg_->tree()->get<std::string>(key, "<none>"); }

    std::unique_ptr<Implcfg> cfg_;
};

TEST_F(ImplcfgValues, TypedGetsConvertWholeTextAndClamp)
{
    set("U8", "300");
    // 300 does not fit the type, so the conversion fails and the default is used; it is not
    // clamped to 255.
    EXPECT_EQ(cfg_->GetUChar("U8", 5, 0, 255), 5);
    set("U8", "7");
    // 7 does fit, and is then clamped up to the lower limit.
    EXPECT_EQ(cfg_->GetUChar("U8", 5, 10, 20), 10);
    set("U8", "7 ");
    // A trailing blank is tolerated, while "12abc" below is not a number.
    EXPECT_EQ(cfg_->GetUCharKey("U8"), 7);
    EXPECT_EQ(cfg_->GetUCharKey("Missing"), 0);

    set("L", "-5");
    // GetLong has fixed limits, 0 to 10000000.
    EXPECT_EQ(cfg_->GetLong("L", 1), 0);
    set("L", "20000000");
    EXPECT_EQ(cfg_->GetLong("L", 1), 10000000);
    EXPECT_EQ(cfg_->GetLong("Missing", -3), -3);  // the default is not clamped

    set("PseudoEnable", "-3");
    // The fixed limits here are -1 to 26.
    EXPECT_EQ(cfg_->GetPseudoEnable(), -1);
    set("PseudoEnable", "40");
    EXPECT_EQ(cfg_->GetPseudoEnable(), 26);

    set("I", "-7");
    EXPECT_EQ(cfg_->GetInt("I", 0, -5, 5), -5);
    EXPECT_EQ(cfg_->GetIntDef("I", 0), -7);
    set("U", "12abc");
    EXPECT_EQ(cfg_->GetUInt("U", 9), 9u);
    set("U", "5");
    EXPECT_EQ(cfg_->GetUIntRange("U", 0, 10, 20), 10u);
    EXPECT_EQ(cfg_->GetULong("U", 0, 0, 3), 3u);
    // A default is returned as given, even when it lies outside the range.
    EXPECT_EQ(cfg_->GetUIntRange("Missing", 99, 10, 20), 99u);
    set("S", "70000");
    EXPECT_EQ(cfg_->GetUShort("S", 4, 0, 0xFFFF), 4);
}

TEST_F(ImplcfgValues, TryGetsReportWhetherTheyFound)
{
    int32_t i = 11;
    EXPECT_FALSE(cfg_->TryGetInt("N", i));
    // A failed get leaves the caller's variable alone.
    EXPECT_EQ(i, 11);
    set("N", "-42");
    EXPECT_TRUE(cfg_->TryGetInt("N", i));
    EXPECT_EQ(i, -42);

    uint32_t u = 1;
    set("R", "50");
    // The ranged try-get refuses a value outside its limits; GetUIntRange would have clamped 50 to
    // 60.
    EXPECT_FALSE(cfg_->TryGetUIntRange("R", u, 60, 70));
    EXPECT_EQ(u, 1u);
    EXPECT_TRUE(cfg_->TryGetUIntRange("R", u, 50, 50));
    EXPECT_EQ(u, 50u);

    uint16_t gain = 1;
    for (const auto& [value, ok] : {std::pair{"99", false}, {"100", true}, {"5000", true}, {"5001", false}}) {
        set("AeMaxGain", value);
        EXPECT_EQ(cfg_->GetAeMaxGain(gain), ok) << value;
    }
    // The limits 100 and 5000 are included; 5001 was refused, so the value before it remains.
    EXPECT_EQ(gain, 5000);
}

TEST_F(ImplcfgValues, PutsWriteNumbersAndCreateParents)
{
    cfg_->PutUChar("Flag", 200);
    EXPECT_EQ(text("Flag"), "200");
    cfg_->PutInt("Group.Value", -12);
    EXPECT_EQ(cfg_->tree()->get_child("Group").get<std::string>("Value"), "-12");
    // Above the signed 32-bit maximum, so it would turn negative if written as a signed number.
    cfg_->PutULong("Rotate", 4000000000u);
    EXPECT_EQ(text("Rotate"), "4000000000");
    cfg_->PutUShort("S", 65535);
    cfg_->PutLong("L", 1234567);
    cfg_->PutPseudoEnable(-1);
    EXPECT_EQ(text("S"), "65535");
    EXPECT_EQ(text("L"), "1234567");
    EXPECT_EQ(cfg_->GetPseudoEnable(), -1);
    cfg_->PutUInt("Flag", 1);
    EXPECT_EQ(cfg_->tree()->count("Flag"), 1u);  // replaced, not added

    Implcfg none(modelOptions(), nullptr);
    none.PutUInt("X", 1);  // no tree: nothing happens
    EXPECT_EQ(none.GetUInt("X", 2), 2u);
}

TEST_F(ImplcfgValues, PreciseKeysKeepTheirSharedNames)
{
    // The key is the pixel format followed by the resolution with nothing between them: 1 and 10
    // give 110, and so do 11 and 0. Adding a separator would stop values stored under the present
    // names from being found.
    cfg_->PutPrecise(5, 10, 1);
    EXPECT_EQ(text("Precise110"), "5");
    uint32_t value = 0;
    // Pixel format 11 at resolution 0 meets pixel format 1 at resolution 10.
    EXPECT_EQ(cfg_->GetPrecise(value, 0, 11), 5u);
    EXPECT_EQ(value, 5u);
    value = 8;
    // For a missing key the value passed in is returned.
    EXPECT_EQ(cfg_->GetPrecise(value, 2, 3), 8u);
}

TEST_F(ImplcfgValues, LevelRangePacksLowBytes)
{
    // The first element takes the lowest byte, and only the low eight bits count: 0x1FF gives 0xFF
    // on top, so 0xFF030201.
    const uint16_t low[4] = {1, 2, 3, 0x1FF};
    const uint16_t high[4] = {250, 251, 252, 253};
    cfg_->PutLevelRange(2, low, high);
    EXPECT_EQ(text("LevelRange"), "2");
    // With the top bit set the packed number is stored as a negative int, so it is read as signed
    // and cast back.
    EXPECT_EQ(uint32_t(cfg_->GetIntDef("LevelRangeLow", 0)), 0xFF030201u);
    EXPECT_EQ(uint32_t(cfg_->GetIntDef("LevelRangeHigh", 0)), 0xFDFCFBFAu);

    Implcfg other(modelOptions(), ("ini=" + path("other.ini")).c_str());
    // One missing array is enough for the low values not to be written either.
    other.PutLevelRange(1, low, nullptr);
    EXPECT_EQ(other.tree()->count("LevelRangeLow"), 0u);
}

TEST_F(ImplcfgValues, BlobsAsText)
{
    // A null pointer gives an empty blob whatever the length says.
    cfg_->PutBlob("Empty", nullptr, 5);
    cfg_->PutBlob("Zero", "ab", 0);
    const uint8_t bytes[] = {0x00, 0xAB, 0x10};
    cfg_->PutBlob("Data", bytes, sizeof bytes);
    // A lone x marks an empty blob. GetBlob returns an empty vector for it and for a missing key,
    // so only the text tells them apart.
    EXPECT_EQ(text("Empty"), "x");
    EXPECT_EQ(text("Zero"), "x");
    EXPECT_EQ(text("Data"), "x00ab10");
    EXPECT_EQ(cfg_->GetBlob("Data"), std::vector<uint8_t>(bytes, bytes + 3));
    EXPECT_TRUE(cfg_->GetBlob("Empty").empty());
    EXPECT_TRUE(cfg_->GetBlob("Missing").empty());
}

class ImplcfgRegistry : public CfgTestEnv {
protected:
    plat::RegKey key()
    {
        // The path has to match what modelOptions() leads to, or the store would look in another
        // key.
        auto k = plat::RegKey::create(plat::RegHive::CurrentUser, "Software\\PharNox\\capi\\PHARNOXAC");
        // EXPECT because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(k);
        return *k;
    }
};

TEST_F(ImplcfgRegistry, DwordFallbackTakesLowBitsAndIsCached)
{
    plat::RegKey k = key();
    k.setDword("Gain", 0x12345);
    k.setDword("Small", 0x1FF);
    k.setDword("Neg", 0xFFFFFFF0u);
    k.setString("Text", "12");
    k.setDword("Group.Deep", 9);

    Implcfg cfg(modelOptions(), "registry");
    ASSERT_NE(cfg.tree(), nullptr);
    // The low 16 bits of 0x12345 are 0x2345, or 9029 in decimal, and that text goes into the tree.
    EXPECT_EQ(cfg.GetUShort("Gain", 0, 0, 0xFFFF), 0x2345);
    EXPECT_EQ(cfg.tree()->get<std::string>("Gain"), "9029");
    k.setDword("Gain", 1);
    EXPECT_EQ(cfg.GetUShort("Gain", 0, 0, 0xFFFF), 0x2345);  // the tree answers now

    // The clamped result is what gets cached, so a later get with a wider range would see 100, not
    // 255.
    EXPECT_EQ(cfg.GetUChar("Small", 0, 0, 100), 100);  // 0xFF, then clamped
    EXPECT_EQ(cfg.tree()->get<std::string>("Small"), "100");
    // 0xFFFFFFF0 taken as a signed 32-bit number is -16.
    EXPECT_EQ(cfg.GetInt("Neg", 0, -100, 100), -16);
    EXPECT_EQ(cfg.GetUInt("Text", 3), 3u);  // only REG_DWORD serves the typed gets
    EXPECT_EQ(cfg.GetUInt("Absent", 4), 4u);

    EXPECT_EQ(cfg.GetUInt("Group.Deep", 0), 9u);
    // The flat registry name with a dot is cached as a child under Group.
    EXPECT_EQ(cfg.tree()->get_child("Group").get<std::string>("Deep"), "9");
}

TEST_F(ImplcfgRegistry, BlobFallbackTakesAnyType)
{
    plat::RegKey k = key();
    const uint8_t bytes[] = {1, 2};
    k.setBinary("Bin", bytes, 2);
    k.setString("Text", "A");
    k.setBinary("None", nullptr, 0);

    Implcfg cfg(modelOptions(), "registry");
    EXPECT_EQ(cfg.GetBlob("Bin"), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(cfg.tree()->get<std::string>("Bin"), "x0102");
    // A string value is accepted as a blob, although the typed gets ignore it.
    EXPECT_FALSE(cfg.GetBlob("Text").empty());
    EXPECT_TRUE(cfg.GetBlob("None").empty());
    // An empty value is cached as well, as the x of an empty blob.
    EXPECT_EQ(cfg.tree()->get<std::string>("None"), "x");
}

}  // namespace
}  // namespace pharnox
