// Path helpers and file access of QuarvelUpdater. Paths are UTF-8 bytes with
// "/" separators; names below a folder are walked one segment at a time
// from an open folder with O_NOFOLLOW, so no symbolic link anywhere below
// the installation or staging folder is ever followed. Functions return
// false, -1 or an empty text on failure and leave errno set.
#pragma once

#include "updater/regular_file.h"

#include <string>
#include <string_view>

namespace qvapply {

// base + "/" + relative, with no doubled separator; relative is not checked.
std::string joinPath(std::string_view base, std::string_view relative);
// The text before the last "/", empty when there is none.
std::string parentFolder(std::string_view path);
// The same folder text once trailing "/" are removed; case-sensitive, as
// Linux file names are.
bool samePath(std::string_view a, std::string_view b);
// The folder with every link and "." or ".." resolved; empty when it does
// not exist.
std::string realFolder(const std::string& path);
// The folder that holds this running program.
std::string ownProgramFolder();

// Opens a folder itself given by an absolute path (its last segment is not
// followed when it is a link).
UniqueFd openFolder(const std::string& path);
// Opens the folder that holds relative below root, segment by segment
// without following links; with create, missing folders are made (0755
// before the umask). leaf receives the last segment.
UniqueFd openParentNoFollow(int rootFd, std::string_view relative, bool create, std::string* leaf);
// Opens a regular file below root for reading, following no link and never
// waiting (openRegularAt); -1 with errno ELOOP for a link and EINVAL for
// anything but a regular file.
UniqueFd openRegularNoFollow(int rootFd, std::string_view relative);

// Lower-case hexadecimal SHA-256 of the rest of the file; empty when a read
// fails (a partial digest must never pass for the whole file's).
std::string sha256FdHex(int fd);
std::string sha256FileHex(const std::string& path);

// fsync of a folder, so that renames in it survive a power cut.
void syncFolder(int folderFd);

}  // namespace qvapply
