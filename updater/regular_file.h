// How the applier and the program's start-up repair open a file by name in
// the installation or staging folder: without blocking (O_NONBLOCK, so a
// FIFO or a device put under that name never holds the caller in open),
// following no link in the last segment, and keeping only a regular file;
// and how such a file is read: whole, up to a bound, never past it.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace qvapply {

// An owned file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();

private:
    int fd_ = -1;
};

// Opens name in the folder (AT_FDCWD: name is a path of its own) with flags
// and O_NONBLOCK, O_NOFOLLOW and O_CLOEXEC; with O_CREAT, mode for a new
// file. Anything but a regular file is closed again: -1 with errno EINVAL
// (ELOOP for a link). O_TRUNC takes effect only once the file is known to
// be a regular one.
UniqueFd openRegularAt(int folderFd, const char* name, int flags, mode_t mode = 0);

enum class ReadOutcome {
    Read,
    Unreadable,  // missing, not a regular file, or a read failed: errno says which
    TooLarge,    // more than the bound: nothing of it is kept
};

// Reads the rest of an open file, at most cap bytes, into *out.
ReadOutcome readAtMost(int fd, std::size_t cap, std::string* out);
// openRegularAt for reading, then readAtMost.
ReadOutcome readRegularAt(int folderFd, const char* name, std::size_t cap, std::string* out);

// "not a regular file" for EINVAL and ELOOP as openRegularAt sets them,
// else the system's text of the error.
std::string openErrorText(int error);

}  // namespace qvapply
