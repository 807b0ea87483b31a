// Runs a piece of a test in a child process whose files may not grow past a
// given size, as on a full disk: writes beyond it fail with EFBIG instead of
// the process being killed.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace pharnox::test {

// The child's exit code (what body returns), or -1 when it did not exit.
inline int runWithFileSizeLimit(rlim_t bytes, const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit{bytes, bytes};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(126);
        ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

}  // namespace pharnox::test
