// A named auto-reset event shared by the processes of one user: a FIFO in
// the user's runtime folder (or /tmp), mode 0600, the user id in its name.
// Signalling writes one byte; one waiter (in any process) consumes it.
#pragma once

#include <string>

namespace pharnox::plat {

class NamedEvent {
public:
    // Opens or creates the event; fd() is -1 when that failed or the file
    // found there is not a FIFO of this user with mode 0600.
    explicit NamedEvent(const std::string& name);
    ~NamedEvent();
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    bool signal();
    // Takes one signal; false when none was waiting.
    bool consume();

    // Where an event of this name lives for the calling user.
    static std::string pathFor(const std::string& name);

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace pharnox::plat
