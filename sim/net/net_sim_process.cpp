// The simulator process: spawned with pipes on its standard input (closing
// it ends the process) and output (it writes "ready" once its cameras are
// up).
#include "sim/net/net_sim_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace pharnox::sim::net {

NetSimProcess::NetSimProcess(const char* program, uint16_t discoveryPort, const std::vector<std::string>& profiles)
{
    // Close-on-exec keeps the child from inheriting the parent's ends. If it held the write end of
    // its own input, closing input_ would never give it end of file.
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0)
        return;
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates on 0 and 1 lose the close-on-exec flag, so these two ends survive the exec.
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    const std::string port = std::to_string(discoveryPort);
    std::vector<char*> argv{const_cast<char*>(program), const_cast<char*>(port.c_str())};
    for (const std::string& p : profiles)
        argv.push_back(const_cast<char*>(p.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    const bool spawned = ::posix_spawn(&child, program, &actions, nullptr, argv.data(), environ) == 0;
    // The parent drops the child's ends; while it held fromChild[1], the read below could not see
    // end of file from a child that died early.
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    input_ = toChild[1];
    if (spawned)
        pid_ = child;
    char ready[6] = {};
    size_t got = 0;
    // A pipe may deliver the word in pieces, so reads add up to five bytes; end of file or an
    // error other than EINTR leaves ok_ false.
    while (spawned && got < 5) {
        const ssize_t n = ::read(fromChild[0], ready + got, 5 - got);
        if (n > 0)
            got += size_t(n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fromChild[0]);
    ok_ = got == 5 && std::strcmp(ready, "ready") == 0;
}

NetSimProcess::~NetSimProcess()
{
    // Must come before the wait, as the child runs until its input closes.
    if (input_ >= 0)
        ::close(input_);
    if (pid_ > 0) {
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

bool NetSimProcess::kill()
{
    if (pid_ <= 0)
        return false;
    if (::kill(pid_, SIGKILL) != 0)
        return false;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    if (r != pid_)
        return false;
    // The child is reaped, so the destructor must not wait for this pid again.
    pid_ = -1;
    return true;
}

}  // namespace pharnox::sim::net
