/*
 * Saves a settings store to INI files, JSON files and the registry, then checks what is left
 * there. The parameter string names the back end as kind=location; dump(nullptr) writes to that
 * back end, while dump_to_file exports to a path of its own. Most tests open a store, change its
 * tree through the Put calls, dump it and read the result with a second store or directly. A save
 * that is refused or fails must leave the old file byte for byte, and a store whose load failed
 * works in memory but refuses to dump.
 */
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include "cfg_test_env.h"
#include "params/implcfg.h"
#include "platform/file_size_limit.h"

namespace pharnox {
namespace {

using test::CfgTestEnv;

// The model name is the last part of the registry path that the registry tests below open, so the
// two must change together.
ImplcfgOptions backendOptions()
{
    ImplcfgOptions options;
    options.modelName = "PHARNOXAC";
    return options;
}

class ImplcfgFiles : public CfgTestEnv {
protected:
    // Covers an unsigned and a negative number, a dotted key that needs a section or nested
    // object, and a blob that is kept as text. expectFilled must list the same values.
    void fill(Implcfg& cfg)
    {
        cfg.PutUInt("Gain", 300);
        cfg.PutInt("Offset", -4);
        cfg.PutUChar("Color.Mode", 2);
        const uint8_t blob[] = {0xDE, 0xAD};
        cfg.PutBlob("Preset", blob, 2);
    }
    void expectFilled(Implcfg& cfg)
    {
        // Leaves only this helper when it fails; the calling test goes on. The defaults below
        // differ from the stored values, so a key that was lost cannot pass.
        ASSERT_NE(cfg.tree(), nullptr);
        EXPECT_EQ(cfg.GetUInt("Gain", 0), 300u);
        EXPECT_EQ(cfg.GetIntDef("Offset", 0), -4);
        EXPECT_EQ(cfg.GetUCharKey("Color.Mode"), 2);
        EXPECT_EQ(cfg.GetBlob("Preset"), (std::vector<uint8_t>{0xDE, 0xAD}));
    }
};

TEST_F(ImplcfgFiles, DumpRoundTripsThroughIniAndJson)
{
    for (const char* kind : {"ini", "json"}) {
        const std::string file = path(std::string("cam.") + kind);
        const std::string param = std::string(kind) + "=" + file;
        {
            // The writer goes out of scope before the file is opened again, so the values can only
            // come from disk.
            Implcfg cfg(backendOptions(), param.c_str());
            fill(cfg);
            EXPECT_EQ(cfg.dump(nullptr), S_OK) << kind;  // the missing file is created
        }
        Implcfg again(backendOptions(), param.c_str());
        expectFilled(again);
        EXPECT_FALSE(again.loadFailed());
    }
    EXPECT_EQ(readFile(path("cam.json")).front(), '{');
}

TEST_F(ImplcfgFiles, DumpToFileChoosesTheFormByLastExtension)
{
    Implcfg cfg(backendOptions(), ("ini=" + path("src.ini")).c_str());
    fill(cfg);
    // The extension is compared without regard to case, so .JSON selects JSON.
    EXPECT_EQ(cfg.dump_to_file(path("out.JSON")), S_OK);
    EXPECT_EQ(readFile(path("out.JSON")).front(), '{');
    Implcfg json(backendOptions(), ("json=" + path("out.JSON")).c_str());
    expectFilled(json);

    // Without an extension the INI form is used. The text starts with Gain because the tree keeps
    // the order in which fill put the keys.
    EXPECT_EQ(cfg.dump_to_file(path("noextension")), S_OK);
    EXPECT_EQ(readFile(path("noextension")).substr(0, 4), "Gain");
    // Only the last extension counts: .bak is not JSON, so this is INI as well.
    EXPECT_EQ(cfg.dump_to_file(path("x.json.bak")), S_OK);
    EXPECT_NE(readFile(path("x.json.bak")).front(), '{');

    // Missing directories are not created; the export fails.
    EXPECT_EQ(cfg.dump_to_file(path("missing/dir/out.ini")), E_FAIL);
}

TEST_F(ImplcfgFiles, TreeTheFormCannotHoldLeavesTheFileAlone)
{
    const std::string file = path("deep.ini");
    writeFile(file, "Gain=1\n");
    Implcfg cfg(backendOptions(), ("ini=" + file).c_str());
    cfg.PutUInt("A.B.C", 1);  // three levels: no INI form
    // The same refusal has two codes: E_INVALIDARG from dump, E_FAIL from dump_to_file.
    EXPECT_EQ(cfg.dump(nullptr), E_INVALIDARG);
    EXPECT_EQ(cfg.dump_to_file(file), E_FAIL);
    EXPECT_EQ(readFile(file), "Gain=1\n");
    // JSON holds it.
    EXPECT_EQ(cfg.dump_to_file(path("deep.json")), S_OK);
}

TEST_F(ImplcfgFiles, SaveThatCannotBeWrittenLeavesTheOldFileWhole)
{
    for (const char* kind : {"ini", "json"}) {
        const std::string file = path(std::string("full.") + kind);
        const std::string param = std::string(kind) + "=" + file;
        {
            Implcfg cfg(backendOptions(), param.c_str());
            fill(cfg);
            ASSERT_EQ(cfg.dump(nullptr), S_OK);
        }
        const std::string old = readFile(file);
        // The old file has to fit under the limit, so that only the new, larger text runs into it.
        ASSERT_LT(old.size(), 512u);
        Implcfg cfg(backendOptions(), param.c_str());
        // Each line takes at least 13 bytes ("Key0=1000000" and the line end), so 100 of them pass
        // 1300 bytes, well over 512.
        for (int i = 0; i < 100; ++i)
            cfg.PutUInt("Key" + std::to_string(i), 1000000u + i);
        // A disk that fills up after 512 bytes.
        const int code = test::runWithFileSizeLimit(512, [&] {
            // Both saves run before the results are joined; returning on the first would leave the
            // second untried. 0 means both failed as they should.
            const bool dumpFailed = cfg.dump(nullptr) != S_OK;
            const bool exportFailed = cfg.dump_to_file(file) != S_OK;
            return dumpFailed && exportFailed ? 0 : 1;
        });
        EXPECT_EQ(code, 0) << kind;
        EXPECT_EQ(readFile(file), old) << kind;
        // The one entry allowed is the settings file itself.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1) << "a temporary file is left";
        // The next kind counts directory entries too, so this file has to go first.
        std::filesystem::remove(file);
    }
}

TEST_F(ImplcfgFiles, NamesAnIniFileWouldChangeAreRefusedOnExport)
{
    // Each name or value would come back as something else. "Gain=Max" with 300 would be written
    // as Gain=Max=300 and read as Gain with the value Max=300; a line break in a value would start
    // a setting or section of its own.
    const std::string cases[] = {
        {R"({"Gain=Max": "300"})"},
        {R"({"Gain": "1\nOffset=5"})"},
        {R"({"Gain\rX": "1"})"},
        {R"({";Gain": "1"})"},
        {R"({"#Gain": "1"})"},
        {R"({"[Gain": "1"})"},
        {R"({" Gain": "1"})"},
        {R"({"Gain\t": "1"})"},
        {R"({"": "1"})"},
        {R"({"Color": {"Mode=2": "1"}})"},
        {R"({"Color": {"Mode": "1\n[Other]"}})"},
        {R"({"Col]or": {"Mode": "1"}})"},
        {R"({" Color": {"Mode": "1"}})"},
    };
    for (const std::string& text : cases) {
        const std::string json = path("store.json");
        writeFile(json, text);
        Implcfg cfg(backendOptions(), ("json=" + json).c_str());
        // The JSON side has to accept the text, or the refusal below would prove nothing about the
        // export.
        ASSERT_FALSE(cfg.loadFailed()) << text;
        const std::string ini = path("export.ini");
        // A file already in place shows that the refusal comes before anything is replaced.
        writeFile(ini, "Gain=1\n");
        EXPECT_EQ(cfg.dump_to_file(ini), E_FAIL) << text;
        EXPECT_EQ(readFile(ini), "Gain=1\n") << text;
        // The store's own form holds it.
        EXPECT_EQ(cfg.dump(nullptr), S_OK) << text;
    }
    // Inner '=', ';' and '#', and blanks inside names, read back unchanged.
    writeFile(path("fine.json"), R"({"Gain Max": "a=b;c#d", "Color": {"Mode;x": " 2"}})");
    Implcfg cfg(backendOptions(), ("json=" + path("fine.json")).c_str());
    ASSERT_EQ(cfg.dump_to_file(path("fine.ini")), S_OK);
    Implcfg::Tree back;
    ASSERT_TRUE(Implcfg::CfgFile(path("fine.ini"), 'i', back));
    EXPECT_EQ(back.get<std::string>("Gain Max"), "a=b;c#d");
    // The value went in as " 2": the blank in front of a value is dropped and the export accepts
    // that, while a blank at the edge of a name is refused.
    EXPECT_EQ(back.get_child("Color").get<std::string>("Mode;x"), "2");
}

TEST_F(ImplcfgFiles, JsonExportRefusesTextThatIsNotUtf8)
{
    // A JSON file the reader would refuse: the store would lose every
    // setting in it at the next open.
    for (const std::string ini : {"Name=\xFF\n", "\xC3\x28=1\n", "[S]\nName=\xED\xA0\x80\n", "Name=\xE2\x82\n"}) {
        // In turn: a byte UTF-8 never uses, a lead byte without its continuation, an encoded
        // surrogate, and a three-byte character cut after two. The INI reader takes them all as
        // they are.
        writeFile(path("src.ini"), ini);
        Implcfg cfg(backendOptions(), ("ini=" + path("src.ini")).c_str());
        ASSERT_FALSE(cfg.loadFailed());
        writeFile(path("out.json"), "{}");
        EXPECT_EQ(cfg.dump_to_file(path("out.json")), E_FAIL);
        EXPECT_EQ(readFile(path("out.json")), "{}");
    }
    // Valid two-byte and four-byte characters must pass, so the check cannot simply refuse
    // everything beyond ASCII.
    writeFile(path("src.ini"), "Name=caf\xC3\xA9 \xF0\x9F\x93\xB7\n");
    Implcfg cfg(backendOptions(), ("ini=" + path("src.ini")).c_str());
    ASSERT_EQ(cfg.dump_to_file(path("out.json")), S_OK);
    Implcfg json(backendOptions(), ("json=" + path("out.json")).c_str());
    ASSERT_FALSE(json.loadFailed());
    EXPECT_EQ(json.tree()->get<std::string>("Name"), "caf\xC3\xA9 \xF0\x9F\x93\xB7");
}

TEST_F(ImplcfgFiles, MalformedFileIsNeverOverwritten)
{
    std::string objects;
    // 50000 objects opened and none closed; the nesting has to be refused before a recursive
    // parser goes that deep.
    for (int i = 0; i < 50000; ++i)
        objects += "{\"a\":";
    // A valid ini file past the size bound.
    std::string huge;
    // The current size is part of each name, which keeps the names unique. A repeated key would be
    // refused for that reason, as the second case below shows, and the size bound would go
    // untested.
    while (huge.size() <= kMaxSettingsTextSize)
        huge += "Key" + std::to_string(huge.size()) + "=1\n";
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"ini", "[Section\nGain=1\n"},
        {"ini", "Gain=1\nGain=2\n"},
        {"json", "{\"Gain\": \"1\""},
        // Nesting that would exhaust the reader's stack.
        {"json", std::string(200000, '[')},
        {"json", objects},
        {"ini", huge},
    };
    for (const auto& c : cases) {
        const std::string file = path(std::string("bad.") + c.name);
        writeFile(file, c.text);
        Implcfg cfg(backendOptions(), (std::string(c.name) + "=" + file).c_str());
        EXPECT_TRUE(cfg.loadFailed()) << c.text.substr(0, 40);
        ASSERT_NE(cfg.tree(), nullptr);
        // Some of these texts hold a readable Gain=1, yet the default comes back: nothing parsed
        // before the error is kept.
        EXPECT_EQ(cfg.GetUInt("Gain", 7), 7u);  // defaults
        cfg.PutUInt("Gain", 9);
        EXPECT_EQ(cfg.GetUInt("Gain", 7), 9u);
        // The changed value stays in memory. Writing it would replace a file the user might still
        // repair with a tree that lacks its settings.
        EXPECT_EQ(cfg.dump(nullptr), E_INVALIDARG);
        EXPECT_EQ(readFile(file), c.text);
    }
}

TEST_F(ImplcfgFiles, JsonNestingBoundCountsOnlyStructure)
{
    const auto nested = [](int depth) {
        // depth - 1 arrays around one object make depth levels: nested(64) has 63 brackets and the
        // object.
        return std::string(depth - 1, '[') + "{\"Gain\": \"1\"}" + std::string(depth - 1, ']');
    };
    Implcfg::Tree tree;
    EXPECT_TRUE(Implcfg::CfgStr(nested(64), 'j', tree));
    EXPECT_FALSE(Implcfg::CfgStr(nested(65), 'j', tree));
    // The accepted parse had filled this tree, so a refusal also clears what the caller passed in.
    EXPECT_TRUE(tree.empty());
    // Brackets inside strings, escaped quotes included, are text.
    const std::string text = "{\"Name\": \"\\\"" + std::string(1000, '[') + "\"}";
    // The name starts with an escaped quote. A counter that took it for the end of the string
    // would count the 1000 brackets after it and refuse the text.
    ASSERT_TRUE(Implcfg::CfgStr(text, 'j', tree));
    EXPECT_EQ(tree.get<std::string>("Name"), "\"" + std::string(1000, '['));
}

TEST_F(ImplcfgFiles, UnreadableBackEndIsNotReplaced)
{
    // A directory exists at the path but cannot be read as a file. That counts as a failed load,
    // unlike a missing file, which gives an empty tree and may be created by dump.
    std::filesystem::create_directory(path("adir.ini"));
    Implcfg cfg(backendOptions(), ("ini=" + path("adir.ini")).c_str());
    EXPECT_TRUE(cfg.loadFailed());
    EXPECT_EQ(cfg.dump(nullptr), E_INVALIDARG);
    EXPECT_TRUE(std::filesystem::is_directory(path("adir.ini")));
}

TEST_F(ImplcfgFiles, EmptyFileLoadsAsEmptyTree)
{
    writeFile(path("empty.ini"), "");
    Implcfg cfg(backendOptions(), ("ini=" + path("empty.ini")).c_str());
    // Zero bytes are a valid store without settings, so dump stays allowed.
    EXPECT_FALSE(cfg.loadFailed());
    cfg.PutUInt("Gain", 1);
    EXPECT_EQ(cfg.dump(nullptr), S_OK);
    EXPECT_EQ(readFile(path("empty.ini")), "Gain=1\n");
}

TEST_F(ImplcfgFiles, DumpWithoutUsableBackEnd)
{
    EXPECT_EQ(Implcfg(backendOptions(), nullptr).dump(nullptr), E_INVALIDARG);
    EXPECT_EQ(Implcfg(backendOptions(), "ini").dump(nullptr), E_INVALIDARG);  // no location, no tree
    EXPECT_EQ(Implcfg(backendOptions(), nullptr).dump_to_file(path("x.ini")), E_FAIL);
    EXPECT_EQ(Implcfg(backendOptions(), "eeprom").dump(nullptr), E_INVALIDARG);  // no device to write
}

TEST_F(ImplcfgFiles, DumpToRegistryWritesTopLevelValuesOnly)
{
    Implcfg cfg(backendOptions(), "registry");
    ASSERT_NE(cfg.tree(), nullptr);
    auto& tree = *cfg.tree();
    // Texts are put straight into the tree, since the typed Put calls could not produce forms such
    // as "x0" or "abc".
    tree.put("Number", "5");
    tree.put("Negative", "-1");
    tree.put("Blob", "x0a0b");
    tree.put("BadBlob", "x0");
    tree.put("Word", "abc");
    tree.put("Group.Inner", "7");
    tree.put("Empty", "");
    // Entries with no registry form are skipped and do not make the dump fail.
    EXPECT_EQ(cfg.dump(nullptr), S_OK);

    const auto key = plat::RegKey::open(plat::RegHive::CurrentUser, "Software\\PharNox\\capi\\PHARNOXAC");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->queryDword("Number"), 5u);
    // -1 is stored as the same 32 bits, 0xFFFFFFFF.
    EXPECT_EQ(key->queryDword("Negative"), 0xFFFFFFFFu);
    const auto blob = key->query("Blob");
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->type, plat::REG_BINARY);
    EXPECT_EQ(blob->data, (std::vector<uint8_t>{0x0A, 0x0B}));
    const auto bad = key->query("BadBlob");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->type, plat::REG_BINARY);
    // "x0" has half a byte after its x, so it becomes an empty binary value instead of being
    // skipped like "abc".
    EXPECT_TRUE(bad->data.empty());
    EXPECT_FALSE(key->query("Word"));
    EXPECT_FALSE(key->query("Group"));
    EXPECT_FALSE(key->query("Group.Inner"));
    EXPECT_FALSE(key->query("Empty"));
}

TEST_F(ImplcfgFiles, DottedKeyCachedFromRegistryIsNotWrittenBack)
{
    auto key = plat::RegKey::create(plat::RegHive::CurrentUser, "Software\\PharNox\\capi\\PHARNOXAC");
    ASSERT_TRUE(key);
    // In the registry this is one flat value whose name contains a dot; in the tree the dot
    // separates a parent from its child.
    key->setDword("Group.Value", 3);
    Implcfg cfg(backendOptions(), "registry");
    EXPECT_EQ(cfg.GetUInt("Group.Value", 0), 3u);
    // Removed after the get has cached it, so if dump wrote it back, the value would show up
    // again.
    key->deleteValue("Group.Value");
    EXPECT_EQ(cfg.dump(nullptr), S_OK);
    EXPECT_FALSE(key->query("Group.Value"));
    EXPECT_FALSE(key->query("Group"));
}

}  // namespace
}  // namespace pharnox
