/*
 * Checks a registry kept as files below a root folder: typed values, names that ignore case,
 * read-only and writable keys, names that must not leave the root, sharing between processes, and
 * the choice of the root. The fixture points the store at a fresh temporary folder, and tests
 * reach it through RegKey::create for a writable key or RegKey::open for an existing one. Two
 * tests fork to get a second process working on the same files. The root override holds for the
 * whole process, so teardown must clear it. The last test runs without the fixture, because it
 * changes the environment variables the root is derived from and puts them back itself.
 */
#include "platform/registry.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace pharnox::plat {
namespace {

namespace fs = std::filesystem;

// A fresh store under a private temporary folder: parent_/reg is the root,
// so anything that leaks out of the root shows up beside it in parent_.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "pharnox-reg-XXXXXX").string();
        // mkdtemp replaces the six X in place, so the string serves as its writable buffer and
        // holds the real folder name afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        parent_ = pattern;
        // Only the path is chosen here; SetUp does not make the "reg" folder, so tests can look at
        // a store that does not exist yet.
        root_ = (parent_ / "reg").string();
        setRegistryRootForTest(root_);
    }

    void TearDown() override
    {
        resetRegistryRootForTest();
        // With an error code, a failed removal does not throw out of teardown.
        std::error_code ec;
        fs::remove_all(parent_, ec);
    }

    // Runs body in a child process that finds the store through
    // PHARNOX_REGISTRY alone; returns the child's exit code.
    template <typename Body>
    int inChildProcess(Body body)
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The child inherits the override with the rest of the memory, so it must go before
            // the environment variable can decide. _exit then ends the child without exit handlers
            // or destructors, so it neither removes the fixture's folder nor flushes output
            // buffered by the parent.
            resetRegistryRootForTest();
            ::setenv("PHARNOX_REGISTRY", root_.c_str(), 1);
            ::_exit(body());
        }
        int status = 0;
        // A failed fork or wait, or a child ended by a signal, gives -1, which no exit code can
        // equal because those run from 0 to 255.
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }

    fs::path parent_;
    std::string root_;
};

TEST_F(RegistryTest, TypedValuesReadBackWithTheirTypeAndBytes)
{
    auto key = RegKey::create(RegHive::CurrentUser, "Software\\PharNox\\capi\\Model X");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->setDword("Expo", 0x12345));
    ASSERT_TRUE(key->setString("Name", "Kamera \xC3\xBC"));
    const uint8_t blob[] = {0, 1, 2, 0xFF};
    ASSERT_TRUE(key->setBinary("pgt", blob, sizeof blob));
    // A null pointer is accepted together with size 0, and the result is a value that exists and
    // is empty, not a missing one.
    ASSERT_TRUE(key->setBinary("empty", nullptr, 0));

    auto dword = key->query("Expo");
    ASSERT_TRUE(dword);
    EXPECT_EQ(dword->type, REG_DWORD);
    // The number is stored lowest byte first: 0x12345 becomes 45 23 01 00.
    EXPECT_EQ(dword->data, (std::vector<uint8_t>{0x45, 0x23, 0x01, 0x00}));
    EXPECT_EQ(key->queryDword("Expo"), 0x12345u);

    auto text = key->query("Name");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->type, REG_SZ);
    EXPECT_EQ(text->data.back(), 0) << "text is stored with its terminator";
    EXPECT_EQ(key->queryString("Name"), "Kamera \xC3\xBC");

    auto bin = key->query("pgt");
    ASSERT_TRUE(bin);
    EXPECT_EQ(bin->type, REG_BINARY);
    EXPECT_EQ(bin->data, std::vector<uint8_t>(blob, blob + sizeof blob));
    auto none = key->query("empty");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->type, REG_BINARY);
    EXPECT_TRUE(none->data.empty());

    // A rewrite replaces value and type.
    ASSERT_TRUE(key->setString("Expo", "7"));
    // The type is now REG_SZ, and a DWORD read does not convert the text "7" to a number.
    EXPECT_FALSE(key->queryDword("Expo"));
    EXPECT_EQ(key->queryString("Expo"), "7");
}

TEST_F(RegistryTest, DwordReadOfAnotherTypeOrSizeIsMissing)
{
    auto key = RegKey::create(RegHive::LocalMachine, "SYSTEM");
    ASSERT_TRUE(key);
    // One array serves all cases; the size says how many of its bytes are stored, so "bin3" gets
    // 1, 2, 3 and "zero" gets none.
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* name;
        uint32_t type;
        std::size_t size;
    };
    const Case cases[] = {
        {"text", REG_SZ, 4},        // 4 bytes, but text
        {"bin4", REG_BINARY, 4},    // right size, wrong type
        {"bin3", REG_BINARY, 3},
        {"short", REG_DWORD, 3},    // DWORD type, wrong size
        {"long", REG_DWORD, 8},
        {"zero", REG_DWORD, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(key->setValue(c.name, c.type, bytes, c.size));
        // A DWORD read needs both the REG_DWORD type and exactly four bytes: "bin4" fails on the
        // type, "short" and "long" on the size.
        EXPECT_FALSE(key->queryDword(c.name));
        // The raw read still sees the value, whatever its type.
        auto raw = key->query(c.name);
        ASSERT_TRUE(raw);
        EXPECT_EQ(raw->type, c.type);
        EXPECT_EQ(raw->data.size(), c.size);
    }
    EXPECT_FALSE(key->queryDword("absent"));
    EXPECT_FALSE(key->query("absent"));

    ASSERT_TRUE(key->setDword("dword", 2));
    EXPECT_FALSE(key->queryString("dword")) << "a text read takes REG_SZ only";
    EXPECT_EQ(key->queryDword("dword"), 2u);
}

TEST_F(RegistryTest, KeysAndValueNamesIgnoreLetterCase)
{
    auto w = RegKey::create(RegHive::CurrentUser, "Software\\PharNox\\capi\\ABC");
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->setDword("LogLevel", 3));
    auto r = RegKey::open(RegHive::CurrentUser, "SOFTWARE\\pharnox\\CAPI\\abc");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->queryDword("LOGLEVEL"), 3u);
    // The hives are separate stores.
    EXPECT_FALSE(RegKey::open(RegHive::LocalMachine, "Software\\PharNox\\capi\\ABC"));
}

TEST_F(RegistryTest, OpenFindsOnlyExistingKeysAndCannotWrite)
{
    EXPECT_FALSE(RegKey::open(RegHive::LocalMachine, "SYSTEM"));
    EXPECT_FALSE(RegKey::open(RegHive::LocalMachine, "")) << "nothing exists before the first create";
    // create makes the missing parents as well, so the hive itself and SYSTEM\Sub can be opened
    // below although only the deepest key was named.
    ASSERT_TRUE(RegKey::create(RegHive::LocalMachine, "SYSTEM\\Sub\\Deeper"));
    EXPECT_TRUE(RegKey::open(RegHive::LocalMachine, ""));
    EXPECT_TRUE(RegKey::open(RegHive::LocalMachine, "SYSTEM\\Sub"));
    EXPECT_TRUE(RegKey::open(RegHive::LocalMachine, "\\SYSTEM\\\\Sub\\")) << "empty components are skipped";

    auto ro = RegKey::open(RegHive::LocalMachine, "SYSTEM");
    ASSERT_TRUE(ro);
    EXPECT_FALSE(ro->writable());
    EXPECT_FALSE(ro->setDword("x", 1));
    // The refused write must leave nothing behind, not just report failure.
    EXPECT_FALSE(ro->query("x"));

    auto rw = RegKey::create(RegHive::LocalMachine, "SYSTEM");
    ASSERT_TRUE(rw);
    ASSERT_TRUE(rw->setDword("x", 1));
    EXPECT_FALSE(ro->deleteValue("x"));
    // ro was opened before x was written, so its reads must go to the store and not to a copy
    // taken at opening.
    EXPECT_EQ(ro->queryDword("x"), 1u) << "a read-only key sees other writers' values";
    EXPECT_TRUE(rw->deleteValue("x"));
    // Deleting a value that is already gone reports failure.
    EXPECT_FALSE(rw->deleteValue("x"));
    EXPECT_FALSE(ro->query("x"));
}

TEST_F(RegistryTest, AnyNameStaysInsideTheRootAndKeepsItsOwnValue)
{
    // Names a configuration tree, a device or a camera id can bring.
    const std::vector<std::string> names = {
        "AE.Rect.Left", "Precise11.0", ".", "..", "../../escape", "..\\..\\escape", "a/b", "/etc/passwd",
        "ctl\x01\x1F\x7F", "%41", "%2E%2E", "", "with space", "\xC3\xBC" "mlaut", "x.v", ".tmp.1.1",
        std::string("nul\0inside", 10),
    };
    const std::vector<std::string> keyPaths = {
        "..\\..\\..\\evil", "Software\\PharNox\\capi\\../../x", "Software\\PharNox\\capi\\Model/with.dots",
    };
    for (const std::string& path : keyPaths) {
        SCOPED_TRACE(path);
        auto key = RegKey::create(RegHive::CurrentUser, path);
        ASSERT_TRUE(key);
        // Each name stores its own index, so two names that land in the same file are caught: the
        // later write replaces the earlier number. If ".." (index 3) were escaped to the same file
        // name as the literal text "%2E%2E" (index 10), reading ".." would give 10.
        for (std::size_t i = 0; i < names.size(); ++i)
            ASSERT_TRUE(key->setDword(names[i], uint32_t(i))) << i;
        // Reading through a second key opened by path shows that path and names lead to the same
        // files again, with nothing held in the first key.
        auto again = RegKey::open(RegHive::CurrentUser, path);
        ASSERT_TRUE(again);
        for (std::size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(again->queryDword(names[i]), uint32_t(i)) << i;
    }
    // ".." as a key component is a key of that name, not the parent.
    EXPECT_FALSE(RegKey::open(RegHive::CurrentUser, "Software\\PharNox\\capi\\..\\capi"));

    // parent_ started empty, so a file that climbed one level out of the root would show up as a
    // second entry next to "reg".
    std::vector<fs::path> beside;
    for (const auto& entry : fs::directory_iterator(parent_))
        beside.push_back(entry.path().filename());
    EXPECT_EQ(beside, std::vector<fs::path>{"reg"});
    // A link inside the root could lead out of it without leaving a trace in parent_, so links are
    // ruled out separately.
    for (const auto& entry : fs::recursive_directory_iterator(root_))
        EXPECT_FALSE(entry.is_symlink()) << entry.path();
}

TEST_F(RegistryTest, ValueWrittenInOneProcessIsReadInAnother)
{
    auto system = RegKey::create(RegHive::LocalMachine, "SYSTEM");
    ASSERT_TRUE(system);
    ASSERT_TRUE(system->setString("EnableDefect", "Both"));
    ASSERT_TRUE(system->setDword("FrontEnd", 16));

    // The exit code tells which half failed: 1 for reading the parent's values, 2 for writing new
    // ones. The child spells "system" and "frontend" in another letter case, so matching without
    // case is checked across processes too.
    const int rc = inChildProcess([] {
        auto key = RegKey::open(RegHive::LocalMachine, "system");
        if (!key || key->queryString("EnableDefect") != "Both" || key->queryDword("frontend") != 16u)
            return 1;
        auto user = RegKey::create(RegHive::CurrentUser, "Software\\PharNox\\capi\\ABC");
        const uint8_t blob[] = {0xDE, 0xAD};
        if (!user || !user->setDword("AE.Target", 120) || !user->setBinary("pgt", blob, 2))
            return 2;
        return 0;
    });
    ASSERT_EQ(rc, 0);

    // The parent reaches the same store through the environment variable too.
    resetRegistryRootForTest();
    const char* old = std::getenv("PHARNOX_REGISTRY");
    // The text is copied because setenv may invalidate the pointer from getenv. After that, old
    // only tells whether the variable was set, so that an unset one is removed at the end and not
    // left behind as empty.
    const std::string saved = old ? old : "";
    ::setenv("PHARNOX_REGISTRY", root_.c_str(), 1);
    // This is the other direction: the key was created by the child, which has already ended.
    auto user = RegKey::open(RegHive::CurrentUser, "Software\\PharNox\\capi\\ABC");
    ASSERT_TRUE(user);
    EXPECT_EQ(user->queryDword("AE.Target"), 120u);
    auto pgt = user->query("pgt");
    ASSERT_TRUE(pgt);
    EXPECT_EQ(pgt->data, (std::vector<uint8_t>{0xDE, 0xAD}));
    if (old)
        ::setenv("PHARNOX_REGISTRY", saved.c_str(), 1);
    else
        ::unsetenv("PHARNOX_REGISTRY");
}

TEST_F(RegistryTest, ReaderInAnotherProcessNeverSeesATornValue)
{
    // The writer alternates 256 KiB of 0xAA with 128 KiB of 0x55. The first byte therefore fixes
    // both the length and each byte that follows, and a mix of two versions fails one of the
    // comparisons.
    constexpr std::size_t kSize = 256 * 1024;
    auto key = RegKey::create(RegHive::CurrentUser, "Software\\PharNox\\capi\\ABC");
    ASSERT_TRUE(key);
    // A complete value is in place before the fork, so the reader finds one even if it runs ahead
    // of the writer. The temporary vector lives until the whole expression ends, which keeps its
    // pointer valid during the call.
    ASSERT_TRUE(key->setBinary("pgt", std::vector<uint8_t>(kSize, 0xAA).data(), kSize));

    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const std::vector<uint8_t> a(kSize, 0xAA), b(kSize / 2, 0x55);
        for (int i = 0; i < 400; ++i) {
            // Even rounds write a and odd rounds b, so length and content both change with each
            // write.
            const auto& v = (i & 1) ? b : a;
            if (!key->setBinary("pgt", v.data(), v.size()))
                ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    bool done = false;
    struct Reaper {  // a failed assertion must not leave the writer running
        pid_t pid;
        // A reference, so the destructor sees the loop's final state. Once the loop has collected
        // the child, its process id may be given to another process and must not be signalled
        // again.
        const bool& done;
        ~Reaper()
        {
            if (!done) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } reaper{writer, done};
    int reads = 0;
    while (!done) {
        // WNOHANG gives 0 while the writer still runs, so reading goes on meanwhile. The check
        // comes before the read, so the last pass reads the value once more after the writer has
        // ended.
        done = ::waitpid(writer, &status, WNOHANG) == writer;
        auto v = key->query("pgt");
        ASSERT_TRUE(v) << "the value never disappears while it is rewritten";
        // An empty value counts as first byte 0, which makes the expected size kSize / 2 and so
        // fails the size check.
        const uint8_t first = v->data.empty() ? 0 : v->data[0];
        const std::size_t expected = first == 0xAA ? kSize : kSize / 2;
        ASSERT_EQ(v->data.size(), expected);
        ASSERT_EQ(std::vector<uint8_t>(expected, first), v->data);
        ++reads;
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_GT(reads, 0);
    // No temporary file is left behind.
    int files = 0;
    // The path is spelled in lower case because that is how the store names the folders of the
    // hive and of the key components.
    for (const auto& entry : fs::directory_iterator(root_ + "/hkcu/software/pharnox/capi/abc")) {
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
        ++files;
    }
    // The key holds one value, and that makes one file.
    EXPECT_EQ(files, 1);
}

TEST(RegistryRoot, ComesFromOverrideThenEnvironmentThenConfigDirectory)
{
    struct SavedEnv {
        const char* name;
        // Keeps an unset variable apart from one set to empty text, since the two are restored
        // differently.
        std::optional<std::string> value;
    };
    std::vector<SavedEnv> saved;
    for (const char* name : {"PHARNOX_REGISTRY", "XDG_CONFIG_HOME", "HOME"}) {
        const char* v = std::getenv(name);
        saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    }

    ::setenv("PHARNOX_REGISTRY", "/tmp/store", 1);
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    ::setenv("HOME", "/home/u", 1);
    // All three variables are set at this point, and the override still wins.
    setRegistryRootForTest("/override");
    EXPECT_EQ(registryRoot(), "/override");
    resetRegistryRootForTest();
    EXPECT_EQ(registryRoot(), "/tmp/store");
    ::setenv("PHARNOX_REGISTRY", "", 1);
    // An empty variable counts as unset, so the next source decides. No reset stands between the
    // calls, so a root remembered from the previous call would fail here.
    EXPECT_EQ(registryRoot(), "/cfg/pharnox/registry");
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    // A relative XDG_CONFIG_HOME is ignored, and the root falls back to .config below HOME, just
    // as when the variable is unset.
    EXPECT_EQ(registryRoot(), "/home/u/.config/pharnox/registry");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(registryRoot(), "/home/u/.config/pharnox/registry");

    // The checks above are EXPECT, not ASSERT, so a failed one does not return early and this loop
    // still restores the environment.
    for (const SavedEnv& s : saved) {
        if (s.value)
            ::setenv(s.name, s.value->c_str(), 1);
        else
            ::unsetenv(s.name);
    }
}

}  // namespace
}  // namespace pharnox::plat
