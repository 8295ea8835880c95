#include "updater/regular_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvapply {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd()
{
    if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

UniqueFd openRegularAt(int folderFd, const char* name, int flags, mode_t mode)
{
    const bool truncate = (flags & O_TRUNC) != 0;
    UniqueFd fd(::openat(folderFd, name, (flags & ~O_TRUNC) | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.valid()) {
        // A FIFO without a reader, or a device without its driver: never a
        // regular file.
        if (errno == ENXIO) errno = EINVAL;
        return fd;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return UniqueFd();
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return UniqueFd();
    }
    // On a regular file O_NONBLOCK changes nothing; it goes all the same, so
    // that what is read or written later behaves as on any file.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    if (truncate && ::ftruncate(fd.get(), 0) != 0) return UniqueFd();
    return fd;
}

ReadOutcome readAtMost(int fd, std::size_t cap, std::string* out)
{
    out->clear();
    struct stat st {};
    // A sparse file states its size: refused before a byte is read.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && std::size_t(st.st_size) > cap) return ReadOutcome::TooLarge;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out->clear();
            return ReadOutcome::Unreadable;
        }
        if (n == 0) return ReadOutcome::Read;
        if (out->size() + std::size_t(n) > cap) {
            // Grown since fstat: the bound holds all the same.
            out->clear();
            return ReadOutcome::TooLarge;
        }
        out->append(buffer, std::size_t(n));
    }
}

ReadOutcome readRegularAt(int folderFd, const char* name, std::size_t cap, std::string* out)
{
    const UniqueFd fd = openRegularAt(folderFd, name, O_RDONLY);
    if (!fd.valid()) {
        out->clear();
        return ReadOutcome::Unreadable;
    }
    return readAtMost(fd.get(), cap, out);
}

std::string openErrorText(int error)
{
    if (error == EINVAL || error == ELOOP) return "not a regular file";
    return std::strerror(error);
}

}  // namespace qvapply
