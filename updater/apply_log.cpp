/*
 * Keeps the applier's messages in a short in-memory tail and, once a path is set, appends them to
 * a log file; a separate result file reports the outcome. Messages logged before setLogPath stay
 * in memory only and are not written out later. The shared state is unlocked globals, so calls
 * must not overlap across threads.
 */
#include "updater/apply_log.h"

#include "updater/regular_file.h"
#include "updater/update_paths.h"

#include <cerrno>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <unistd.h>

namespace qvapply {

namespace {

std::string gLogPath;
std::deque<std::string> gRecent;
bool gRefusalSaid = false;

// Loops because write() may take only part of the text; a zero return counts as failure, so the
// loop cannot spin.
bool writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

}  // namespace

void setLogPath(const std::string& path)
{
    gLogPath = path;
    // A new path gets its own one-time notice if it cannot be opened.
    gRefusalSaid = false;
}

const std::string& logPath() { return gLogPath; }

void appendLog(const std::string& text)
{
    gRecent.push_back(text);
    // One push per call means one pop is enough to hold the limit.
    if (gRecent.size() > std::size_t(kRecentLogLines)) gRecent.pop_front();
    if (gLogPath.empty()) return;
    // No link is followed: the staging folder belongs to the user, and a
    // link planted there must not make the applier append elsewhere.
    const UniqueFd fd = openRegularAt(AT_FDCWD, gLogPath.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (!fd.valid()) {
        if (!gRefusalSaid)
            std::fprintf(stderr, "QuarvelUpdater: cannot write the apply log %s (%s); its messages follow here.\n",
                         gLogPath.c_str(), openErrorText(errno).c_str());
        gRefusalSaid = true;
        std::fprintf(stderr, "%s\n", text.c_str());
        return;
    }
    // A failed write is ignored here; the message remains in the recent tail.
    writeAll(fd.get(), text + "\r\n");
}

std::string recentLog()
{
    std::string out;
    for (const std::string& line : gRecent) out += line + "\n";
    return out;
}

void forgetRecentLog() { gRecent.clear(); }

bool writeResult(const std::string& folder, const std::string& firstLine, const std::string& reason)
{
    // An empty folder means the current directory. The result is opened relative to this
    // descriptor, so both steps use the same folder even if its path is renamed meanwhile.
    const UniqueFd dir = openFolder(folder.empty() ? std::string(".") : folder);
    if (!dir.valid()) return false;
    const UniqueFd fd = openRegularAt(dir.get(), kResultName, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!fd.valid()) {
        const std::string why = "Could not write " + joinPath(folder, kResultName) + " (" + openErrorText(errno) + ")";
        // Before the plan named the log there is only standard error.
        if (gLogPath.empty()) std::fprintf(stderr, "QuarvelUpdater: %s\n", why.c_str());
        appendLog(why);
        return false;
    }
    return writeAll(fd.get(), firstLine + "\n" + reason + "\n");
}

}  // namespace qvapply
