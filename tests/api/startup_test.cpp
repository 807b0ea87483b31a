// Start-up scenarios, each in a fresh process: the library is copied into a
// folder of its own beside its ini and log files, a copy of the probe program
// (under the executable name the scenario needs) loads it, and the registry
// store points at the scenario's own root.
#include "api/startup.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "sdk/global_settings.h"
#include "sdk/temp_dir.h"

namespace pharnox {
namespace {

namespace fs = std::filesystem;

// The fixture's run() copies the library and the probe into a temporary folder, executes the probe
// in a forked child with its output sent to files, waits for it and returns the exit status and
// parsed lines as an Outcome. A scenario therefore puts its ini file, log files and registry
// values in place before run() and reads the log files after it. Messages are compared without
// time stamp and thread id, so order is checked by position in the list. The StartupPieces tests
// call single helpers in the test process and start no child.
struct Outcome {
    int status = -1;
    std::vector<std::string> stdoutLines;
    std::vector<std::string> debugger;  // messages of the debugger-output lines
};

// A '\r' before the newline stays on the line. A last line without a newline is kept, and a final
// newline adds no empty entry: "a\n\nb" gives "a", "" and "b", while "a\n" gives only "a".
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(start, end - start));
        // After an unterminated last line, end is text.size(), so start moves past it and the loop
        // ends.
        start = end + 1;
    }
    return out;
}

// The message of a log line "#:[h:mm:ss.mmm][tid]message" or
// "[hh:mm:ss.mmm][tid]message\r"; empty when the line is no log line.
std::string messageOf(std::string line)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // The first "][" joins the stamp and the thread id, and searching on from start + 2 finds the
    // bracket that closes the id, so brackets in the message survive. In "[00:00:01.250][77]a[1]"
    // start is 13 and end is 17, which leaves "a[1]".
    const std::size_t start = line.find("][");
    if (start == std::string::npos)
        return {};
    const std::size_t end = line.find(']', start + 2);
    return end == std::string::npos ? std::string() : line.substr(end + 1);
}

class StartupScenario : public ::testing::Test {
protected:
    // Runs the probe as executable exeName on the library copied as moduleName.
    Outcome run(const std::string& moduleName, const std::string& exeName, std::vector<std::string> commands = {})
    {
        const std::string module = dir_.path(moduleName);
        const std::string exe = dir_.path(exeName);
        // Overwriting lets one test call run() several times in the same folder, as the host
        // program names do.
        fs::copy_file(PHARNOX_TEST_LIBRARY, module, fs::copy_options::overwrite_existing);
        fs::copy_file(PHARNOX_TEST_PROBE, exe, fs::copy_options::overwrite_existing);
        // The copy must be executable whatever mode the source file has, or execv fails and the
        // child exits with 127.
        fs::permissions(exe, fs::perms::owner_all);

        // The first entry becomes the child's argv[0] and the module its argv[1], so the commands
        // start at argv[2], where the probe begins to read them.
        std::vector<std::string> args = {exe, module};
        args.insert(args.end(), commands.begin(), commands.end());
        const std::string out = dir_.path("probe.out");
        const std::string err = dir_.path("probe.err");
        const pid_t pid = ::fork();
        // The environment and descriptors change only in the child, after the fork, so the test
        // process keeps its own registry root and output.
        if (pid == 0) {
            ::setenv("PHARNOX_REGISTRY", registryRoot().c_str(), 1);
            ::setenv("PHARNOX_DEBUG_STDERR", "1", 1);
            // Truncating matters when a test runs the probe more than once: lines of the run
            // before must not show up in this outcome.
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(o, 1);
            ::dup2(e, 2);
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            // execv finds the end of the arguments by this null pointer. The others point into the
            // strings of args, which must stay unchanged until the call.
            argv.push_back(nullptr);
            ::execv(exe.c_str(), argv.data());
            ::_exit(127);
        }
        Outcome result;
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A signal is folded into the same number: an abort, signal 6, reads as 134. The probe's
        // own failures are 2 to 5, so a failed status check tells which stage broke.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.stdoutLines = splitLines(dir_.read("probe.out"));
        for (const std::string& line : splitLines(dir_.read("probe.err"))) {
            // Standard error may carry other text, so only lines with the debugger prefix count as
            // messages.
            if (line.rfind("#:[", 0) == 0)
                result.debugger.push_back(messageOf(line));
        }
        fs::remove(exe);
        return result;
    }

    Outcome run(std::vector<std::string> commands = {}) { return run("libpharnox.so", "startup_probe", commands); }

    // Both the child, through PHARNOX_REGISTRY, and systemKey() take the root from here, so values
    // written by the test are the ones start-up reads.
    std::string registryRoot() const { return dir_.path("registry"); }

    // The SYSTEM key of the scenario's own registry store.
    plat::RegKey systemKey()
    {
        // The root is switched only while the key is created. Tests write through the returned key
        // after the reset and expect the probe to see the values, so a key has to stay with the
        // root it was created under.
        plat::setRegistryRootForTest(registryRoot());
        auto key = plat::RegKey::create(plat::RegHive::LocalMachine, "SYSTEM");
        plat::resetRegistryRootForTest();
        return *key;
    }

    // Lines that are no log lines become empty strings instead of being dropped, so an index here
    // is also the line's index in the file.
    std::vector<std::string> logFileMessages(const std::string& name) const
    {
        std::vector<std::string> out;
        for (const std::string& line : splitLines(dir_.read(name)))
            out.push_back(messageOf(line));
        return out;
    }

    test::TempDir dir_;
};

// Whole messages are compared; a line that merely begins with the wanted text does not count.
bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A missing line gives -1, which is below every real position. As the smaller side of a comparison
// it would pass, so such a check needs a separate one that the line is there.
std::ptrdiff_t indexOf(const std::vector<std::string>& lines, const std::string& line)
{
    const auto it = std::find(lines.begin(), lines.end(), line);
    return it == lines.end() ? -1 : it - lines.begin();
}

TEST_F(StartupScenario, DefaultStartUpReportsThenSummaryLines)
{
    const Outcome o = run({"flags"});
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(o.stdoutLines, std::vector<std::string>{"flags=6000"});
    const auto& d = o.debugger;
    // The checks below index from both ends, down to d[n - 5], so a short list has to stop the
    // test here.
    ASSERT_GE(d.size(), 8u);
    EXPECT_EQ(d[0], "sdk: libpharnox.so, 59.30149.20251130, 19:22:07");
    EXPECT_EQ(d[1], "exe: startup_probe");
    EXPECT_TRUE(contains(d, "arch: x64"));
    // With 10 messages the architecture line may be at index 5 at most, since the last four, from
    // index 6 on, belong to the summary.
    EXPECT_LT(indexOf(d, "arch: x64"), std::ptrdiff_t(d.size()) - 4);
    const std::size_t n = d.size();
    EXPECT_EQ(d[n - 5].rfind("time: ", 0), 0u);
    EXPECT_EQ(d[n - 4], "raw2: false");
    EXPECT_EQ(d[n - 3], "simd: true");
    // The level depends on the processor that runs the test, so only the prefix is fixed.
    EXPECT_EQ(d[n - 2].rfind("ipp: ", 0), 0u);
    EXPECT_EQ(d[n - 1], "log: none");
}

TEST_F(StartupScenario, GlogFileIsTruncatedAndTurnsOnVerboseAndExtraTrace)
{
    dir_.write("libpharnox.glog", "old content\r\n");
    const Outcome o = run({"flags", "log:from the application"});
    ASSERT_EQ(o.status, 0);
    // Against the default 6000 this adds 0x8000, which the .alog file adds too, and 0x10000, which
    // it does not.
    EXPECT_EQ(o.stdoutLines, std::vector<std::string>{"flags=1e000"});
    // With a log file open, the messages go there and none reaches the debugger output.
    EXPECT_TRUE(o.debugger.empty());
    const std::string content = dir_.read("libpharnox.glog");
    EXPECT_EQ(content.find("old content"), std::string::npos);
    const auto lines = splitLines(content);
    ASSERT_FALSE(lines.empty());
    // "[hh:mm:ss.mmm][tid]text\r\n": time since the file was opened.
    EXPECT_EQ(lines[0].rfind("[00:00:", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].back(), '\r');
    const auto m = logFileMessages("libpharnox.glog");
    EXPECT_TRUE(contains(m, "raw2: false"));
    EXPECT_TRUE(contains(m, "log: verbose"));
    EXPECT_TRUE(contains(m, "from the application"));
    EXPECT_EQ(m[indexOf(m, "raw2: false") - 1].rfind("time: ", 0), 0u);
}

TEST_F(StartupScenario, AlogKeepsItsOldContent)
{
    dir_.write("libpharnox.alog", "old content\r\n");
    const Outcome o = run({"flags"});
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(o.stdoutLines, std::vector<std::string>{"flags=e000"});
    const std::string content = dir_.read("libpharnox.alog");
    // The new text starts directly behind the old bytes, which shows that the file was opened for
    // appending.
    EXPECT_EQ(content.rfind("old content\r\n[", 0), 0u);
    EXPECT_TRUE(contains(logFileMessages("libpharnox.alog"), "log: verbose"));
}

TEST_F(StartupScenario, LogWinsOverAlog)
{
    dir_.write("libpharnox.log", "");
    dir_.write("libpharnox.alog", "untouched");
    // By the time this command runs, start-up has already settled on libpharnox.log, so the
    // request comes second. The printed 8000ffff is E_UNEXPECTED.
    const Outcome o = run({"logfile:" + dir_.path("app.log")});
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(dir_.read("libpharnox.alog"), "untouched");
    EXPECT_TRUE(contains(logFileMessages("libpharnox.log"), "raw2: false"));
    // A log file found at start-up refuses the application's own.
    EXPECT_EQ(o.stdoutLines, std::vector<std::string>{"logfile=8000ffff"});
}

TEST_F(StartupScenario, LlogUsesLocalStampsAndDropsTheTimeLine)
{
    dir_.write("libpharnox.llog", "");
    const Outcome o = run({"flags"});
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(o.stdoutLines, std::vector<std::string>{"flags=2e000"});
    const auto lines = splitLines(dir_.read("libpharnox.llog"));
    ASSERT_FALSE(lines.empty());
    // "[MMDD hh:mm:ss.mmm][tid]text\r"
    ASSERT_GE(lines[0].size(), 20u);
    // In a stamp such as "[0305 14:07:09.120]" the date fills positions 1 to 4, the space is at 5,
    // the first colon at 8 and the point at 14.
    EXPECT_EQ(lines[0][0], '[');
    EXPECT_EQ(lines[0][5], ' ');
    EXPECT_EQ(lines[0][8], ':');
    EXPECT_EQ(lines[0][14], '.');
    for (const std::string& m : logFileMessages("libpharnox.llog"))
        EXPECT_NE(m.rfind("time: ", 0), 0u) << m;
}

TEST_F(StartupScenario, HostProgramNamesTurnOnRawOutputExactly)
{
    struct Case {
        const char* exe;
        const char* line;
    };
    // The name counts up to its extension and with its case: "SharpCap.bin" matches, while
    // "sharpcap" and "SharpCap2" do not.
    const Case cases[] = {
        {"SharpCap", "raw2: true"},
        {"sharpcap", "raw2: false"},
        {"SharpCap.bin", "raw2: true"},
        {"FireCapture", "raw2: true"},
        {"SharpCap2", "raw2: false"},
    };
    for (const Case& c : cases) {
        const Outcome o = run("libpharnox.so", c.exe);
        ASSERT_EQ(o.status, 0) << c.exe;
        EXPECT_TRUE(contains(o.debugger, c.line)) << c.exe;
    }
}

// Without an extension there is no ini name, and start-up skips the
// registry's values with the ini file.
TEST_F(StartupScenario, ModulePathWithoutDotReadsNoIni)
{
    // These are decoys for the names a careless path rule would build: ".ini" appended, "ini"
    // appended without the dot, and "ini" alone in the folder. The registry value below is one
    // more that must have no effect.
    dir_.write("libpharnox.ini", "LogLevel=debug\n");
    dir_.write("libpharnoxini", "LogLevel=debug\n");
    dir_.write("ini", "LogLevel=debug\n");
    systemKey().setDword("LogLevel", 2);
    const Outcome o = run("libpharnox", "startup_probe", {"flags"});
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(o.stdoutLines, std::vector<std::string>{"flags=6000"});
    EXPECT_TRUE(contains(o.debugger, "log: none"));
}

TEST_F(StartupScenario, MalformedIniIsLoggedAndRegistryStillApplies)
{
    dir_.write("libpharnox.log", "");
    // Nothing of a rejected file applies, not even the keys before the fault.
    dir_.write("libpharnox.ini", "MaxGamma=250\nthis line has no equals sign\n");
    plat::RegKey key = systemKey();
    key.setDword("LogLevel", 1);
    key.setDword("DisableSIMD", kDisableGuard);
    const Outcome o = run({"flags", "read:maxgamma"});
    ASSERT_EQ(o.status, 0);
    // 2100 is the default 6000 without 0x4000, which DisableSIMD takes away, and with 0x100 for
    // log level 1. A gamma limit of 180 instead of 250 shows that the line before the malformed
    // one was dropped as well.
    EXPECT_EQ(o.stdoutLines, (std::vector<std::string>{"flags=2100", "maxgamma=180 hr=0"}));
    const auto m = logFileMessages("libpharnox.log");
    const auto err = std::find_if(m.begin(), m.end(), [](const std::string& s) { return s.rfind("InitDll: err = ", 0) == 0; });
    ASSERT_NE(err, m.end());
    // The reason after the prefix is not fixed here, but there must be one.
    EXPECT_GT(err->size(), std::string("InitDll: err = ").size());
    EXPECT_TRUE(contains(m, "simd: false"));
    EXPECT_TRUE(contains(m, "log: error"));
}

TEST_F(StartupScenario, IniThenRegistryWithTraces)
{
    std::string ini = "LogLevel=2\nMinTecTarget=-10\nMaxGamma=250\nDisableIPP=";
    // The guard value is written in decimal. The MaxGamma under [section] must be ignored: 400
    // appears neither in the traces nor in the value read back.
    ini.append(std::to_string(kDisableGuard)).append("\n[section]\nMaxGamma=400\n");
    dir_.write("libpharnox.ini", ini);
    systemKey().setDword("MaxGamma", 300);
    const Outcome o = run({"flags", "read:maxgamma", "read:mintectarget"});
    ASSERT_EQ(o.status, 0);
    // 4200 is the default without 0x2000, which DisableIPP takes away, and with 0x200 for log
    // level 2. MaxGamma ends at 300 because the registry is applied after the file's 250.
    EXPECT_EQ(o.stdoutLines, (std::vector<std::string>{"flags=4200", "maxgamma=300 hr=0", "mintectarget=-100 hr=0"}));
    const auto& d = o.debugger;
    // This is the order in which the settings are applied, not the order of the file, where
    // DisableIPP comes after the other two.
    const std::vector<std::string> traces = {"DllCfg: DisableIPP", "DllCfg: MinTecTarget = -10",
                                             "DllCfg: MaxGamma = 250", "DllCfg: MaxGamma = 300"};
    std::ptrdiff_t last = indexOf(d, "raw2: false");
    // Each trace must come after the one before it, starting from the raw2 line. A missing trace
    // gives -1 and fails the comparison.
    for (const std::string& t : traces) {
        const std::ptrdiff_t at = indexOf(d, t);
        EXPECT_GT(at, last) << t;
        last = at;
    }
    EXPECT_LT(last, indexOf(d, "simd: true"));
    EXPECT_TRUE(contains(d, "log: debug"));
}

TEST_F(StartupScenario, UnloadKeepsTheLibraryAndShutDownRunsAtExit)
{
    dir_.write("libpharnox.glog", "");
    const Outcome o = run({"dlclose", "log:still here"});
    ASSERT_EQ(o.status, 0);
    // The flags read after dlclose equal those a .glog file gives at start-up, so the library's
    // state survives as well as its code.
    EXPECT_EQ(o.stdoutLines, (std::vector<std::string>{"dlclose=0", "after=1e000"}));
    const auto m = logFileMessages("libpharnox.glog");
    // No power management here: policy 1 falls back to the keeper policy,
    // whose clean-up runs at process exit, after the application's last line.
    EXPECT_TRUE(contains(m, "InitDll: failed to init powrprof, force cpu policy to usage"));
    const std::ptrdiff_t still = indexOf(m, "still here");
    ASSERT_GE(still, 0);
    EXPECT_GT(indexOf(m, "cleanup_cpu_usage"), still);
}

// Shut-down tears down the transports the application started in the
// order network, PCIe, GenTL.
TEST_F(StartupScenario, ShutDownEndsPcieBeforeGentl)
{
    // GenTL is enabled before PCIe in this run, so a tear-down in starting order would log
    // cticam_fini first and fail.
    dir_.write("libpharnox.glog", "");
    // A producer that loads: one that cannot never starts the transport.
    const Outcome o = run({std::string("enable:cti:") + PHARNOX_TEST_PRODUCER, "enable:pci"});
    ASSERT_EQ(o.status, 0);
    const auto m = logFileMessages("libpharnox.glog");
    const std::ptrdiff_t pci = indexOf(m, "pcicam_fini");
    const std::ptrdiff_t cti = indexOf(m, "cticam_fini");
    // Without this check a missing pcicam_fini, at -1, would satisfy the comparison below.
    ASSERT_GE(pci, 0);
    ASSERT_GE(cti, 0);
    EXPECT_LT(pci, cti);
}

// Only the last path component counts, so a folder called SharpCap.d does not match, and a name
// that is all extension leaves nothing to compare.
TEST(StartupPieces, HostProgramMatch)
{
    EXPECT_TRUE(isRawHostProgram("/opt/app/SharpCap"));
    EXPECT_TRUE(isRawHostProgram("/opt/app/FireCapture.exe"));
    EXPECT_FALSE(isRawHostProgram("/opt/app/firecapture"));
    EXPECT_FALSE(isRawHostProgram("/opt/SharpCap.d/other"));
    EXPECT_FALSE(isRawHostProgram(""));
    EXPECT_FALSE(isRawHostProgram("/opt/app/.exe"));
}

// Only the text after the last dot is replaced, so "libpharnox.so.59" keeps its ".so". An empty
// result means that there is no ini file to read.
TEST(StartupPieces, IniBesideTheModule)
{
    EXPECT_EQ(moduleIniPath("/opt/lib/libpharnox.so"), "/opt/lib/libpharnox.ini");
    EXPECT_EQ(moduleIniPath("/opt/lib/libpharnox.so.59"), "/opt/lib/libpharnox.so.ini");
    EXPECT_EQ(moduleIniPath("/opt/lib/libpharnox"), "");
    // A "." of a folder name is no extension of the module's file.
    EXPECT_EQ(moduleIniPath("/opt/lib.d/libpharnox"), "");
}

TEST(StartupPieces, IppLineNamesTheHighestLevel)
{
    EXPECT_STREQ(ippLevelLine(0x100000 | 0x8000 | 0x4), "ipp: avx512");
    EXPECT_STREQ(ippLevelLine(0x8000 | 0x100 | 0x80), "ipp: avx2");
    EXPECT_STREQ(ippLevelLine(0x10 | 0x8 | 0x4), "ipp: ssee3");
    EXPECT_STREQ(ippLevelLine(0x4), "ipp: sse2");
    // With no known bit set the result is a null pointer, not an empty text, so a caller has to
    // test it before printing.
    EXPECT_EQ(ippLevelLine(0), nullptr);

    plat::CpuFeatures f;
    f.sse2 = f.ssse3 = f.sse41 = f.sse42 = true;
    EXPECT_STREQ(ippLevelLine(ippFeatureMask(f, true)), "ipp: sse4.2");
    // The earlier features stay set, so the line must move to avx2 because the highest one wins.
    f.avx = f.avx2 = true;
    EXPECT_STREQ(ippLevelLine(ippFeatureMask(f, true)), "ipp: avx2");
}

TEST(StartupPieces, LogLevelLine)
{
    EXPECT_STREQ(logLevelLine(0x6000), "log: none");
    EXPECT_STREQ(logLevelLine(0x100), "log: error");
    // 0x300 holds both 0x100 and 0x200 and the more detailed level wins; likewise 0x8000 wins over
    // 0x100 below.
    EXPECT_STREQ(logLevelLine(0x300), "log: debug");
    EXPECT_STREQ(logLevelLine(0x8100), "log: verbose");
}

}  // namespace
}  // namespace pharnox
