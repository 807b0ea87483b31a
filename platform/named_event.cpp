// Named auto-reset event over a per-user FIFO.
#include "platform/named_event.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pharnox::plat {

// An unset, empty or relative XDG_RUNTIME_DIR falls back to /tmp. There, user 1000 and the name
// "cam" give "/tmp/pharnox-1000-cam".
std::string NamedEvent::pathFor(const std::string& name)
{
    const char* runtime = ::getenv("XDG_RUNTIME_DIR");
    const std::string dir = (runtime != nullptr && runtime[0] == '/') ? runtime : "/tmp";
    return dir + "/pharnox-" + std::to_string(::getuid()) + "-" + name;
}

NamedEvent::NamedEvent(const std::string& name) : path_(pathFor(name))
{
    // EEXIST counts as success, since another process of the user may have created the event
    // first.
    if (::mkfifo(path_.c_str(), 0600) != 0 && errno != EEXIST)
        return;
    // O_NOFOLLOW: a link planted under this name is not followed.
    const int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    struct stat st{};
    // An existing file may be of another kind, so it is checked through the open descriptor, which
    // cannot be swapped as a path could.
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0077) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

NamedEvent::~NamedEvent()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool NamedEvent::signal()
{
    const char one = 1;
    // The descriptor is non-blocking, so a full FIFO yields false instead of stalling the caller.
    return fd_ >= 0 && ::write(fd_, &one, 1) == 1;
}

bool NamedEvent::consume()
{
    char b;
    return fd_ >= 0 && ::read(fd_, &b, 1) == 1;
}

}  // namespace pharnox::plat
