// Files through POSIX open and write.
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pharnox::plat {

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

}  // namespace pharnox::plat
