/*
 * Joins, splits and compares paths as text, resolves folders through the system, and opens and
 * hashes files. openParentNoFollow walks down from an open root one segment at a time, so a link
 * on the way is refused rather than followed, and openRegularNoFollow opens the file at the end of
 * that walk.
 */
#include "updater/update_paths.h"

#include "updater/pfile_steps.h"

#include "updater/plan_reader.h"

#include <sodium.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qvapply {

std::string joinPath(std::string_view base, std::string_view relative)
{
    std::string out(base);
    if (!out.empty() && out.back() != '/') out += '/';
    out += relative;
    return out;
}

std::string parentFolder(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    // "/plan.txt" gives an empty text, not "/", the same as a name with no slash.
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

bool samePath(std::string_view a, std::string_view b)
{
    while (a.size() > 1 && a.back() == '/') a.remove_suffix(1);
    while (b.size() > 1 && b.back() == '/') b.remove_suffix(1);
    return a == b;
}

std::string realFolder(const std::string& path)
{
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return {};
    struct stat st {};
    // realpath also succeeds on a file, so the type is checked separately.
    if (::stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    return resolved;
}

std::string ownProgramFolder()
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    // readlink adds no terminator, so the length n marks the end.
    return realFolder(parentFolder(std::string_view(buffer, std::size_t(n))));
}

UniqueFd openFolder(const std::string& path)
{
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

UniqueFd openParentNoFollow(int rootFd, std::string_view relative, bool create, std::string* leaf)
{
    // A duplicate, because current is closed at each step down while the caller keeps rootFd.
    UniqueFd current(::fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = relative.find('/', start);
        // For "bin/x/y" the walk opens bin, then x, and hands back "y" unopened.
        if (slash == std::string_view::npos) {
            if (leaf) *leaf = std::string(relative.substr(start));
            return current;
        }
        const std::string segment(relative.substr(start, slash - start));
        start = slash + 1;
        // O_NOFOLLOW does not stop "..", so relative must have passed isPlanName.
        int next = ::openat(current.get(), segment.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create) {
            beforeFileChange();
            // EEXIST is accepted: someone else made the folder first, and the open below still
            // refuses a link.
            if (::mkdirat(current.get(), segment.c_str(), 0755) != 0 && errno != EEXIST) return UniqueFd();
            // Asks for the new entry to reach the disk before anything is put inside it.
            syncFolder(current.get());
            next = ::openat(current.get(), segment.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            // Say so when the segment is a link, whatever open reported.
            const int error = errno;
            struct stat st {};
            // Opening a link with O_DIRECTORY can report ENOTDIR, while planIsTrusted recognises
            // links by ELOOP.
            errno = ::fstatat(current.get(), segment.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)
                        ? ELOOP
                        : error;
            return UniqueFd();
        }
        current = UniqueFd(next);
    }
}

UniqueFd openRegularNoFollow(int rootFd, std::string_view relative)
{
    std::string leaf;
    const UniqueFd parent = openParentNoFollow(rootFd, relative, false, &leaf);
    if (!parent.valid()) return UniqueFd();
    return openRegularAt(parent.get(), leaf.c_str(), O_RDONLY);
}

std::string sha256FdHex(int fd)
{
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> buffer(65536);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        // An empty text means a failed read; an empty file still gives 64 digits.
        if (n < 0) return {};
        if (n == 0) break;
        crypto_hash_sha256_update(&state, buffer.data(), std::size_t(n));
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    return lowerHex(digest, sizeof digest);
}

std::string sha256FileHex(const std::string& path)
{
    const UniqueFd fd = openRegularAt(AT_FDCWD, path.c_str(), O_RDONLY);
    if (!fd.valid()) return {};
    return sha256FdHex(fd.get());
}

void syncFolder(int folderFd)
{
    // A negative descriptor is skipped, and the caller is not told when fsync fails.
    if (folderFd >= 0) ::fsync(folderFd);
}

}  // namespace qvapply
