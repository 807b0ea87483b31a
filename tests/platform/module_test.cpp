/*
 * Checks the hooks that run with a module, the paths of the module and its executable, and the
 * loading of optional shared libraries. The load hook is registered at file scope and counts its
 * runs in a global, which the first test reads. The path overrides outlast a single call, so the
 * test that sets them also takes them away.
 */
#include "platform/module.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/debug_output.h"

namespace {

// Constant initialization puts the zero in place before any code runs, so a count made ahead of
// main is not wiped later.
int g_loadHookRuns = 0;
void testLoadHook()
{
    ++g_loadHookRuns;
}
void testUnloadHook() {}

}  // namespace

PHARNOX_MODULE_HOOKS(testLoadHook, testUnloadHook)

namespace pharnox::plat {
namespace {

namespace fs = std::filesystem;

TEST(Module, LoadHookRanBeforeMain)
{
    EXPECT_EQ(g_loadHookRuns, 1);
}

TEST(Module, PathsAreAbsoluteAndCanBeOverridden)
{
    // The tests link the library's code statically, so both paths name the
    // test executable.
    const std::string exe = executablePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_TRUE(fs::path(exe).is_absolute());
    // equivalent() compares the files themselves, so a link or another spelling of the path still
    // matches.
    EXPECT_TRUE(fs::equivalent(exe, "/proc/self/exe"));
    EXPECT_TRUE(fs::equivalent(ownModulePath(), exe));

    setModulePathForTest("/tmp/fake/libpharnox.so");
    setExecutablePathForTest("/opt/SharpCap.exe");
    EXPECT_EQ(ownModulePath(), "/tmp/fake/libpharnox.so");
    EXPECT_EQ(executablePath(), "/opt/SharpCap.exe");
    // An empty path removes the override; without this, later tests in the process would see the
    // fake paths.
    setModulePathForTest({});
    setExecutablePathForTest({});
    EXPECT_EQ(executablePath(), exe);
}

// The names of the settings and log files are made from the plain library
// name, whichever versioned name the loader used.
TEST(Module, SoVersionIsCutOnlyFromALibraryName)
{
    // The cut takes groups of a dot and digits that reach the end of the file name: ".so.59.30149"
    // loses both groups, while ".so.59a" and ".so.59." stay whole.
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/p/lib/libpharnox.so.59", "/opt/p/lib/libpharnox.so"},
        {"/opt/p/lib/libpharnox.so.59.30149", "/opt/p/lib/libpharnox.so"},
        {"/opt/p/lib/libpharnox.so", "/opt/p/lib/libpharnox.so"},
        {"/opt/x.so.1/libpharnox.so", "/opt/x.so.1/libpharnox.so"},  // a folder's name is not the file's
        {"/opt/p/lib/libpharnox.so.59a", "/opt/p/lib/libpharnox.so.59a"},
        {"/opt/p/lib/libpharnox.so.59.", "/opt/p/lib/libpharnox.so.59."},
        {"/opt/p/lib/libpharnox.so.", "/opt/p/lib/libpharnox.so."},
        {"/usr/bin/app", "/usr/bin/app"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(withoutSoVersion(in), out) << in;
}

TEST(Module, OptionalLibraryAndFunctions)
{
    SharedLibrary libc("libc.so.6");
    ASSERT_TRUE(libc);
    auto len = libc.function<std::size_t (*)(const char*)>("strlen");
    ASSERT_NE(len, nullptr);
    EXPECT_EQ(len("abc"), 3u);
    EXPECT_EQ(libc.symbol("NoSuchFunctionAnywhere"), nullptr);

    // The move takes the handle along, so the source tests false and the new owner still resolves
    // symbols.
    SharedLibrary moved = std::move(libc);
    EXPECT_FALSE(libc);
    EXPECT_NE(moved.symbol("strlen"), nullptr);

    // A failed load does not throw: the object tests false and a lookup on it gives null.
    SharedLibrary missing("libpharnox_no_such_library.so");
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.symbol("strlen"), nullptr);
}

TEST(Module, HookExceptionsStayInside)
{
    DebugOutputCapture capture;
    runModuleHook("InitDll", [] { throw std::runtime_error("boom"); });
    // This hook returns normally and adds no output, so the single captured line belongs to the
    // throwing one.
    runModuleHook("FiniDll", [] {});
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0], "InitDll: exception, boom\n");
}

}  // namespace
}  // namespace pharnox::plat
