// Files through POSIX open and write.
#include "platform/file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace pharnox::plat {

namespace {

// The path a chain of symbolic links at path ends in (path itself when it is
// no link); relative links count from the directory of the link. A chain
// longer than the system's own limit fails with ELOOP.
bool finalTarget(const std::string& path, std::string& target)
{
    target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st{};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        std::vector<char> link(std::size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
        if (n < 0)
            return false;
        if (std::size_t(n) >= link.size()) {
            errno = ENAMETOOLONG;
            return false;
        }
        const std::string next(link.data(), std::size_t(n));
        const std::size_t slash = target.rfind('/');
        if (next.front() == '/' || slash == std::string::npos)
            target = next;
        else
            target = target.substr(0, slash + 1) + next;
    }
    errno = ELOOP;
    return false;
}

// Creates a new file beside target, exclusively, so that two writers
// (threads or processes) never share one; its name starts with '.'.
UniqueFd createBeside(const std::string& target, std::string& tmp)
{
    static std::atomic<unsigned> counter{0};
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    for (int attempt = 0; attempt < 16; ++attempt) {
        tmp = dir + "." + name + ".tmp." + std::to_string(::getpid()) + "." +
              std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST)
            return UniqueFd(fd);
    }
    return UniqueFd();
}

// Makes a finished rename survive a crash of the machine; a directory that
// cannot be opened or synchronised costs only that.
void syncDirectoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd)
        ::fsync(fd.get());
}

}  // namespace

void UniqueFd::reset(int fd)
{
    if (fd_ >= 0 && fd_ != fd)
        ::close(fd_);
    fd_ = fd;
}

UniqueFd openForWrite(const std::string& path, OpenMode mode, int* error)
{
    int flags = O_WRONLY | O_CLOEXEC;
    switch (mode) {
    case OpenMode::AppendExisting: flags |= O_APPEND; break;
    case OpenMode::TruncateExisting: flags |= O_TRUNC; break;
    case OpenMode::CreateOrTruncate: flags |= O_CREAT | O_TRUNC; break;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (error)
        *error = fd < 0 ? errno : 0;
    return UniqueFd(fd);
}

bool writeAll(int fd, const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

bool replaceFile(const std::string& path, const void* data, std::size_t size, LinkPolicy links, int* error)
{
    const auto fail = [error](int e) {
        if (error)
            *error = e;
        return false;
    };
    if (path.empty())
        return fail(ENOENT);
    std::string target = path;
    if (links == LinkPolicy::Follow && !finalTarget(path, target))
        return fail(errno);

    std::string tmp;
    UniqueFd fd = createBeside(target, tmp);
    if (!fd)
        return fail(errno);
    int e = 0;
    struct stat old{};
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode) && ::fchmod(fd.get(), old.st_mode & 07777) != 0)
        e = errno;
    errno = 0;
    if (e == 0 && !writeAll(fd.get(), data, size))
        e = errno ? errno : EIO;
    if (e == 0 && ::fsync(fd.get()) != 0)
        e = errno;
    if (::close(fd.release()) != 0 && e == 0)
        e = errno;
    if (e == 0 && ::rename(tmp.c_str(), target.c_str()) != 0)
        e = errno;
    if (e != 0) {
        ::unlink(tmp.c_str());
        return fail(e);
    }
    syncDirectoryOf(target);
    if (error)
        *error = 0;
    return true;
}

HRESULT hresultFromOpenError(int error)
{
    switch (error) {
    case ENOENT:
    case EEXIST:
    case EINVAL: return E_INVALIDARG;
    case EACCES: return E_ACCESSDENIED;
    default: return E_FAIL;
    }
}

bool fileExists(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::FILE* openRegularForRead(const std::string& path, int* error)
{
    // Opened without blocking, so that a FIFO without a writer does not hold
    // the open itself; the type is tested on what was opened, not on the
    // name, which another process could change in between.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st{};
    int err = 0;
    if (!fd.isValid() || ::fstat(fd.get(), &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    else if (const int flags = ::fcntl(fd.get(), F_GETFL); flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        err = errno;
    std::FILE* file = err == 0 ? ::fdopen(fd.get(), "rb") : nullptr;
    if (file == nullptr) {
        if (error != nullptr)
            *error = err != 0 ? err : errno;
        return nullptr;
    }
    fd.release();
    return file;
}

}  // namespace pharnox::plat
