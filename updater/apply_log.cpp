#include "updater/apply_log.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace qvapply {

namespace {
std::string gLogPath;
}

void setLogPath(const std::string& path) { gLogPath = path; }
const std::string& logPath() { return gLogPath; }

void appendLog(const std::string& text)
{
    if (gLogPath.empty()) return;
    // No link is followed: the staging folder belongs to the user, and a
    // link planted there must not make the applier append elsewhere.
    const int fd = ::open(gLogPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string line = text + "\r\n";
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += std::size_t(n);
    }
    ::close(fd);
}

}  // namespace qvapply
