/*
 * Checks the logger's debugger lines and log file, and the flag word that holds the level and the
 * file options. A typical test stores a flag value or opens a file in a temporary directory, logs
 * through one of the entry points, and then compares the captured lines, the file's bytes or the
 * flags. The flag word and the open log file are shared by the whole process, so the fixture puts
 * both back around its tests. A fake clock fixes the time stamps where the exact text matters.
 */
#include "sdk/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pharnox.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "temp_dir.h"

namespace pharnox {
namespace {

class LogTest : public ::testing::Test {
protected:
    void SetUp() override { LogFlags.store(0); }
    void TearDown() override
    {
        // TearDown runs before the fixture's members are destroyed, so the log file is let go
        // while its temporary directory still exists.
        resetLogFileForTest();
        LogFlags.store(0);
    }

    // Stamps carry the id of the thread that logs, so this has to be called on the same thread as
    // the logging call.
    std::string tid() const { return std::to_string(plat::currentThreadId()); }

    test::TempDir dir_;
};

TEST_F(LogTest, DebuggerLineCarriesSteadyTimeThreadAndText)
{
    plat::FakeClock clock(3723004);  // 1 h 2 min 3.004 s
    plat::DebugOutputCapture capture;
    LogPrintf("%s: value = %d, %ls", "Tag", 5, "wide");
    const auto lines = capture.lines();
    // The line appears although the flags are 0: LogPrintf does not test the level, which is left
    // to the macros and the exported functions.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "#:[1:02:03.004][" + tid() + "]Tag: value = 5, wide\n");
}

TEST_F(LogTest, DiscoveryPicksTheFirstNameInLetterOrder)
{
    struct Case {
        std::vector<std::string> present;  // extensions of the files beside the module
        std::string chosen;                // empty: none
        uint32_t flags;                    // LogFlags afterwards (start value 0x300)
    };
    // The name without letters comes before the lettered ones, so log beats alog, and aglog beats
    // gllog and lglog. A found file replaces the level bits 0x300 by 0x8000; the letter g adds
    // 0x10000 and l adds 0x20000, while a leaves no bit.
    const Case cases[] = {
        {{"log", "alog"}, "log", 0x8000},
        {{"alog"}, "alog", 0x8000},
        {{"glog"}, "glog", 0x18000},
        {{"llog"}, "llog", 0x28000},
        {{"gllog", "aglog", "lglog"}, "aglog", 0x18000},
        {{"lagl"}, "", 0x300},  // not a log name
        {{}, "", 0x300},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        for (const std::string& ext : c.present)
            dir.write("libpharnox." + ext, "old\r\n");
        LogFlags.store(0x300);
        LogFileFind(dir.path("libpharnox.so").c_str());
        EXPECT_EQ(LogFlags.load(), c.flags) << c.chosen;
        EXPECT_EQ(LogFileIsOpen(), !c.chosen.empty()) << c.chosen;
        LogWrite("line");
        for (const std::string& ext : c.present) {
            // With nothing chosen, ext never equals the empty string, so the check then demands
            // that no file has grown.
            const bool grew = dir.read("libpharnox." + ext).find("line") != std::string::npos;
            EXPECT_EQ(grew, ext == c.chosen) << ext;
        }
        resetLogFileForTest();
    }
}

TEST_F(LogTest, AppendKeepsOldContentOthersTruncate)
{
    dir_.write("libpharnox.alog", "old\r\n");
    // The letters go in front of "log" and the result replaces the module's extension: "a" with
    // libpharnox.so opens libpharnox.alog.
    ASSERT_TRUE(LogFileOpen(dir_.path("libpharnox.so").c_str(), "a"));
    LogWrite("new");
    resetLogFileForTest();
    // rfind with position 0 is a prefix test: the new stamp's bracket must follow the old line
    // directly.
    EXPECT_EQ(dir_.read("libpharnox.alog").rfind("old\r\n[", 0), 0u);

    dir_.write("libpharnox.glog", "old\r\n");
    ASSERT_TRUE(LogFileOpen(dir_.path("libpharnox.so").c_str(), "g"));
    LogWrite("new");
    resetLogFileForTest();
    const std::string g = dir_.read("libpharnox.glog");
    EXPECT_EQ(g.find("old"), std::string::npos);
    EXPECT_NE(g.find("new"), std::string::npos);
}

TEST_F(LogTest, ModuleWithoutExtensionHasNoLogFile)
{
    // Both files exist, so the refusal cannot be put down to a missing file. They are the names
    // that a module path without a dot could wrongly lead to.
    dir_.write("log", "");
    dir_.write("libpharnoxlog", "");
    EXPECT_FALSE(LogFileOpen(dir_.path("libpharnox").c_str(), ""));
    EXPECT_FALSE(LogFileIsOpen());
}

TEST_F(LogTest, FileLineShowsTimeSinceOpen)
{
    // The non-zero start separates time since opening from the clock's own reading. After the
    // advance the clock stands at 3773004 ms, or 01:02:53.004, but the line must show
    // 01:02:03.004.
    plat::FakeClock clock(50000);
    dir_.write("libpharnox.log", "");
    ASSERT_TRUE(LogFileOpen(dir_.path("libpharnox.so").c_str(), ""));
    clock.advance(3723004);
    LogPrintf("%s: errno = %u", "Step", 2u);
    resetLogFileForTest();
    EXPECT_EQ(dir_.read("libpharnox.log"), "[01:02:03.004][" + tid() + "]Step: errno = 2\r\n");
}

TEST_F(LogTest, FileLineWithLocalStampsShowsDateAndWallClock)
{
    plat::FakeClock clock;
    dir_.write("libpharnox.llog", "");
    ASSERT_TRUE(LogFileOpen(dir_.path("libpharnox.so").c_str(), "l"));
    LogWrite("text");
    resetLogFileForTest();
    // This is a second reading, taken after the line was written, so the comparison relies on the
    // wall clock standing still in between.
    const plat::WallTime t = plat::localTime();
    char expected[128];
    plat::formatText(expected, sizeof expected, "[%02d%02d %02d:%02d:%02d.%03d][%s]text\r\n", t.month, t.day, t.hour,
                     t.minute, t.second, t.millisecond, tid().c_str());
    EXPECT_EQ(dir_.read("libpharnox.llog"), expected);
}

TEST_F(LogTest, OverlongFileLineIsCutButEndsTheLine)
{
    dir_.write("libpharnox.log", "");
    ASSERT_TRUE(LogFileOpen(dir_.path("libpharnox.so").c_str(), ""));
    const std::string text(6000, 'x');
    LogFileWrite(text.c_str());
    resetLogFileForTest();
    const std::string content = dir_.read("libpharnox.log");
    // The limit of 4096 bytes includes the stamp and the line end, which leaves 4094 bytes for
    // stamp and text together.
    EXPECT_EQ(content.size(), 4096u);
    EXPECT_EQ(content.substr(content.size() - 2), "\r\n");
}

TEST_F(LogTest, LogFileExport)
{
    // A folder that does not exist: "no such file".
    EXPECT_EQ(Pharnox_log_File(dir_.path("missing/app.log").c_str()), E_INVALIDARG);
    EXPECT_EQ(LogFlags.load(), 0u);
    EXPECT_EQ(Pharnox_log_File(nullptr), E_INVALIDARG);

    LogFlags.store(0x200);
    dir_.write("app.log", "old content\r\n");
    EXPECT_EQ(Pharnox_log_File(dir_.path("app.log").c_str()), S_OK);
    EXPECT_EQ(LogFlags.load(), 0x20200u);  // local stamps on, level unchanged
    // Opening through the export empties an existing file.
    EXPECT_EQ(dir_.read("app.log"), "");
    // One file is open already, so a second call is refused whatever its path.
    EXPECT_EQ(Pharnox_log_File(dir_.path("other.log").c_str()), E_UNEXPECTED);
}

TEST_F(LogTest, LogFileExportAfterDiscoveryIsRefused)
{
    dir_.write("libpharnox.log", "");
    LogFileFind(dir_.path("libpharnox.so").c_str());
    ASSERT_TRUE(LogFileIsOpen());
    EXPECT_EQ(Pharnox_log_File(dir_.path("app.log").c_str()), E_UNEXPECTED);
}

TEST_F(LogTest, LevelExport)
{
    struct Step {
        unsigned level;
        HRESULT result;
        uint32_t flags;
    };
    // Starts with 0x4000 (SIMD allowed) and 0x10000, which no level touches.
    const Step steps[] = {
        {2, S_OK, 0x14200},     {2, S_FALSE, 0x14200}, {5, E_INVALIDARG, 0x14200}, {1, S_OK, 0x14100},
        {1, S_FALSE, 0x14100},  {3, S_OK, 0x1C000},    {4, S_FALSE, 0x1C000},      {0, S_OK, 0x14000},
        {0, S_FALSE, 0x14000},  {4, S_OK, 0x1C000},
    };
    LogFlags.store(0x14000);
    for (const Step& s : steps) {
        EXPECT_EQ(Pharnox_log_Level(s.level), s.result) << s.level;
        EXPECT_EQ(LogFlags.load(), s.flags) << s.level;
    }
    // Mixed level bits are not "exactly" a level.
    LogFlags.store(0x8100);
    // 0x8100 already holds the bit for level 3, but also 0x100. The call therefore counts as a
    // change and removes the extra bit.
    EXPECT_EQ(Pharnox_log_Level(3), S_OK);
    EXPECT_EQ(LogFlags.load(), 0x8000u);
}

TEST_F(LogTest, ApplicationLinesPassTheLevelFilter)
{
    struct Case {
        uint32_t flags;
        unsigned level;
        bool written;
    };
    // Level 0 passes even with no flag set, 0x200 lets 1 and 2 through, and 0x8000 passes levels
    // as high as 7. 0x4000 is no level bit, so it lets nothing through.
    const Case cases[] = {
        {0, 0, true},          {0, 1, false},         {0x100, 1, true},     {0x100, 2, false},
        {0x200, 2, true},      {0x200, 1, true},      {0x200, 3, false},    {0x8000, 7, true},
        {0x8000, 1, true},     {0x4000, 7, false},
    };
    for (const Case& c : cases) {
        LogFlags.store(c.flags);
        plat::DebugOutputCapture capture;
        Pharnox_log(c.level, "%s = %d", "app", 1);
        Dlllog(c.level, "%s", "app");
        Pharnox_log_str(c.level, "app text");
        Dlllogstr(c.level, "app text");
        EXPECT_EQ(capture.lines().size(), c.written ? 4u : 0u) << c.flags << " level " << c.level;
    }
    LogFlags.store(0);
    plat::DebugOutputCapture capture;
    // Level 0 would pass the filter, so it is the null text that keeps these two calls from
    // writing.
    Pharnox_log(0, nullptr);
    Pharnox_log_str(0, nullptr);
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(LogTest, PrivateFlagsSetAndClear)
{
    LogFlags.store(0x6200);
    EXPECT_EQ(DllputPrivateFlag(0x100000, 0), S_OK);
    EXPECT_EQ(DllgetPrivateFlag(), 0x106200u);
    // Clearing 0x4200 from 0x106200 leaves 0x102000, and setting 0x80000 then gives 0x182000.
    EXPECT_EQ(DllputPrivateFlag(0x80000, 0x4200), S_OK);
    EXPECT_EQ(DllgetPrivateFlag(), 0x182000u);
    // Set wins over clear for the same bit.
    EXPECT_EQ(DllputPrivateFlag(0x1, 0x1), S_OK);
    EXPECT_EQ(DllgetPrivateFlag() & 1u, 1u);
}

TEST_F(LogTest, MacrosTestTheMaskBeforeWriting)
{
    plat::DebugOutputCapture capture;
    // With 0x100 the error macro alone writes; with 0x8000 both trace and verbose do, which makes
    // three lines in call order.
    LogFlags.store(0x100);
    PHARNOX_TRACE("%s: trace", "T");
    PHARNOX_LOG_ERROR("%s: error", "E");
    PHARNOX_LOG_VERBOSE("%s: verbose", "V");
    LogFlags.store(0x8000);
    PHARNOX_TRACE("%s: trace", "T");
    PHARNOX_LOG_VERBOSE("%s: verbose", "V");
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("E: error"), std::string::npos);
    EXPECT_NE(lines[1].find("T: trace"), std::string::npos);
    EXPECT_NE(lines[2].find("V: verbose"), std::string::npos);
}

TEST(LogVersion, NarrowVersionText)
{
    // The text is compared literally, so a change of version has to be made here as well.
    EXPECT_STREQ(DllVersion(), "59.30149.20251130");
}

}  // namespace
}  // namespace pharnox
