/*
 * Tests opening files for writing, replacing a file's content as a whole, and the descriptor owner
 * UniqueFd, all on real files in a temporary folder. Failures are followed from the errno that a
 * call stores to the HRESULT that hresultFromOpenError makes of it. The replacement tests look at
 * the folder as well as the content, because a replacement must neither damage the old file when
 * it fails nor leave a temporary one behind.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/file_size_limit.h"

namespace pharnox::plat {
namespace {

namespace fs = std::filesystem;

// gtest builds a new fixture object for each test, so every test starts in an empty folder of its
// own and may reuse file names such as "cam.ini".
class FileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/pharnox_file_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const char* name) const { return (dir_ / name).string(); }
    static std::string content(const std::string& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The temporary stream is destroyed at the end of the statement, so the text is flushed and
    // the file closed before put returns.
    static void put(const std::string& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

    fs::path dir_;
};

TEST(FileErrors, MapToResults)
{
    struct Case {
        int error;
        HRESULT expected;
    };
    const Case cases[] = {
        {ENOENT, E_INVALIDARG}, {EEXIST, E_INVALIDARG}, {EINVAL, E_INVALIDARG}, {EACCES, E_ACCESSDENIED},
        {EISDIR, E_FAIL},       {ENOSPC, E_FAIL},       {EIO, E_FAIL},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hresultFromOpenError(c.error), c.expected) << "errno " << c.error;
}

TEST_F(FileTest, ModesKeepDropOrCreateContent)
{
    const std::string log = path("a.log");
    put(log, "old\r\n");

    {
        UniqueFd fd = openForWrite(log, OpenMode::AppendExisting);
        ASSERT_TRUE(fd);
        ASSERT_TRUE(writeAll(fd.get(), "new\r\n", 5));
    }
    EXPECT_EQ(content(log), "old\r\nnew\r\n");

    {
        UniqueFd fd = openForWrite(log, OpenMode::TruncateExisting);
        ASSERT_TRUE(fd);
        ASSERT_TRUE(writeAll(fd.get(), "x", 1));
    }
    // Without truncation the single byte would only overwrite the first one and leave "xld" and
    // the rest of the old lines.
    EXPECT_EQ(content(log), "x");

    const std::string made = path("made.log");
    {
        UniqueFd fd = openForWrite(made, OpenMode::CreateOrTruncate);
        ASSERT_TRUE(fd);
    }
    EXPECT_TRUE(fileExists(made));
    EXPECT_EQ(content(made), "");
    put(made, "abc");
    EXPECT_TRUE(openForWrite(made, OpenMode::CreateOrTruncate));
    EXPECT_EQ(content(made), "");
}

TEST_F(FileTest, FailedOpensReportTheirResult)
{
    struct Case {
        const char* name;
        std::string target;
        OpenMode mode;
        HRESULT expected;
    };
    const Case cases[] = {
        {"existing file required", path("missing.log"), OpenMode::AppendExisting, E_INVALIDARG},
        {"existing file required", path("missing.log"), OpenMode::TruncateExisting, E_INVALIDARG},
        {"missing folder", path("no/such/dir.log"), OpenMode::CreateOrTruncate, E_INVALIDARG},
        {"a folder", dir_.string(), OpenMode::CreateOrTruncate, E_FAIL},
    };
    // error starts at 0 for each row, so a value left by the row before cannot pass for this
    // one's.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int error = 0;
        UniqueFd fd = openForWrite(c.target, c.mode, &error);
        EXPECT_FALSE(fd);
        EXPECT_EQ(hresultFromOpenError(error), c.expected);
    }
    // Neither mode that requires an existing file may create it on the way to failing.
    EXPECT_FALSE(fileExists(path("missing.log")));
    // The folder does exist, so fileExists must answer for files only.
    EXPECT_FALSE(fileExists(dir_.string()));
}

TEST_F(FileTest, ReadOnlyFileIsAccessDenied)
{
    const std::string p = path("ro.log");
    put(p, "keep");
    ::chmod(p.c_str(), 0444);
    ::chmod(dir_.c_str(), 0755);
    // Root may write any file: check as an unprivileged user instead (the
    // file-system identity is per thread, and changing it drops root's
    // override of the permission bits).
    const bool root = ::geteuid() == 0;
    // mkdtemp makes the folder with mode 0700. Without the 0755 set above, the other user would be
    // refused at the folder, and the test would pass without ever trying the file's own mode.
    if (root)
        ::setfsuid(65534);
    int error = 0;
    const bool opened = static_cast<bool>(openForWrite(p, OpenMode::CreateOrTruncate, &error));
    // The identity goes back before the checks, since a root-owned folder could not be emptied by
    // the other user in TearDown.
    if (root)
        ::setfsuid(0);
    EXPECT_FALSE(opened);
    EXPECT_EQ(hresultFromOpenError(error), E_ACCESSDENIED);
    EXPECT_EQ(content(p), "keep");
}

class ReplaceFileTest : public FileTest {
protected:
    bool replace(const std::string& p, const std::string& text, LinkPolicy links = LinkPolicy::Follow)
    {
        return replaceFile(p, text.data(), text.size(), links, &error_);
    }
    // Names in the directory besides the expected ones: a temporary file
    // left behind shows here.
    std::vector<std::string> names() const
    {
        std::vector<std::string> all;
        for (const auto& entry : fs::directory_iterator(dir_))
            all.push_back(entry.path().filename().string());
        std::sort(all.begin(), all.end());
        return all;
    }
    int error_ = 0;
};

TEST_F(ReplaceFileTest, ReplacesContentKeepingModeAndLinks)
{
    const std::string p = path("cam.ini");
    ASSERT_TRUE(replace(p, "new file"));  // created
    EXPECT_EQ(content(p), "new file");
    put(p, "a much longer old content that must not survive as a tail");
    ::chmod(p.c_str(), 0640);
    ASSERT_TRUE(replace(p, "short"));
    EXPECT_EQ(content(p), "short");
    struct stat st{};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries and keeps the permission bits
    // with setuid, setgid and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A relative link chain stays in place; its final target is replaced.
    fs::create_directory(dir_ / "real");
    put(path("real/target.ini"), "old");
    // Link targets are relative to the folder holding the link: link.ini leads to hop.ini, which
    // leads to real/target.ini.
    fs::create_symlink("real/target.ini", dir_ / "hop.ini");
    fs::create_symlink("hop.ini", dir_ / "link.ini");
    ASSERT_TRUE(replace(path("link.ini"), "through the link"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.ini"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "hop.ini"));
    EXPECT_EQ(content(path("real/target.ini")), "through the link");
    // The listing is compared in full, so a temporary file left beside the links would show up as
    // an extra name.
    EXPECT_EQ(names(), (std::vector<std::string>{"cam.ini", "hop.ini", "link.ini", "real"}));
    EXPECT_EQ(fs::directory_iterator(dir_ / "real")->path().filename(), "target.ini");

    // A store that must not follow links replaces the link itself.
    ASSERT_TRUE(replace(path("link.ini"), "own file", LinkPolicy::Replace));
    EXPECT_FALSE(fs::is_symlink(dir_ / "link.ini"));
    EXPECT_EQ(content(path("link.ini")), "own file");
    // The old target keeps the text from the earlier replacement, which shows that nothing was
    // written through the link this time.
    EXPECT_EQ(content(path("real/target.ini")), "through the link");
}

TEST_F(ReplaceFileTest, FailureLeavesTheOldFileWhole)
{
    EXPECT_FALSE(replace(path("missing/cam.ini"), "x"));
    EXPECT_EQ(error_, ENOENT);
    // The link points to itself, so following it can never reach a file.
    fs::create_symlink("loop.ini", dir_ / "loop.ini");
    EXPECT_FALSE(replace(path("loop.ini"), "x"));
    EXPECT_EQ(error_, ELOOP);

    // A file size limit (a full disk) stops the write half way.
    const std::string p = path("cam.ini");
    const std::string old(300, 'o');
    put(p, old);
    // The limit of 512 bytes lies above the old 300 and below the new 4096, so the new content
    // cannot be written whole. The body runs in a forked child, where a change to error_ would be
    // lost to the parent, so it uses a local error and reports by exit code: 0 for the expected
    // EFBIG, 1 if the replacement succeeded, 2 for another error.
    const int code = test::runWithFileSizeLimit(512, [&] {
        const std::string text(4096, 'n');
        int error = 0;
        const bool ok = replaceFile(p, text.data(), text.size(), LinkPolicy::Follow, &error);
        return ok ? 1 : error == EFBIG ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(content(p), old);
    EXPECT_EQ(names(), (std::vector<std::string>{"cam.ini", "loop.ini"}));
}

TEST_F(FileTest, UniqueFdClosesOnceAfterMoves)
{
    UniqueFd a = openForWrite(path("m.log"), OpenMode::CreateOrTruncate);
    const int raw = a.get();
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), raw);
    UniqueFd c;
    c = std::move(b);
    // F_GETFD fails on a closed descriptor, so this one value shows both that the file survived
    // two moves and that it is marked close-on-exec.
    EXPECT_EQ(::fcntl(raw, F_GETFD), FD_CLOEXEC);
    c.reset();
    // Checked right after the reset, because the next file opened could be given the same number
    // and make it look open again.
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace pharnox::plat
