// Files opened for writing: an owning descriptor, the opening modes the log
// file needs, whole writes, crash-safe replacement of a whole file, and the
// results that open errors map to.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "pharnox.h"

namespace pharnox::plat {

// Owns one file descriptor and closes it. Move-only.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool isValid() const { return fd_ >= 0; }
    explicit operator bool() const { return isValid(); }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

enum class OpenMode {
    AppendExisting,    // the file must exist; writes go to its end
    TruncateExisting,  // the file must exist; its content is dropped
    CreateOrTruncate,  // made when missing, else emptied
};

// Opens path for writing (other processes may open it too). On failure the
// descriptor is invalid and *error, when given, holds the errno value.
UniqueFd openForWrite(const std::string& path, OpenMode mode, int* error = nullptr);

// Writes all of data; a short write continues where it stopped. False when
// the file refuses the rest.
bool writeAll(int fd, const void* data, std::size_t size);

enum class LinkPolicy {
    Follow,   // a symbolic link at path is kept; its final target is replaced
    Replace,  // a symbolic link at path is itself replaced by the new file
};

// Replaces the file at path with data as one step, so that a crash, a full
// disk or a size limit at any moment leaves either the old file whole or the
// new one: the data goes to a new file in the same directory as the file it
// replaces, is flushed to the disk and then renamed over the old file. The
// new file keeps the old one's permission bits (a new name gets 0666 less the
// umask). False on failure, with the errno value in *error when given; no
// temporary file is left behind.
bool replaceFile(const std::string& path, const void* data, std::size_t size,
                 LinkPolicy links = LinkPolicy::Follow, int* error = nullptr);

// The result an open failure gives: missing file, existing file and invalid
// argument are the caller's mistake (E_INVALIDARG), a refused permission is
// E_ACCESSDENIED, anything else E_FAIL.
HRESULT hresultFromOpenError(int error);

bool fileExists(const std::string& path);

// Opens path for reading in binary mode only when it is a regular file: a
// FIFO, a device or a directory is refused before anything is read from it
// (a FIFO would hold the reader for as long as its writer keeps it open).
// Null on failure, with the errno value in *error when given (EINVAL for a
// file that is not regular).
std::FILE* openRegularForRead(const std::string& path, int* error = nullptr);

}  // namespace pharnox::plat
