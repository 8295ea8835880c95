/*
 * Opens files by name, refuses what is not a regular file within its kind's bound, and reads
 * without passing that bound. The other openers build on the descriptor version of openNamedFile,
 * which makes the checks, and hand its descriptor to a QFile, a C stream or an istream that closes
 * it from then on. Whole-file reads share appendBounded, which counts the bytes again, because the
 * size seen at opening may no longer hold. Failures travel as errno values and become sentences
 * just before they reach the caller.
 */
#include "files/named_file.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <ext/stdio_filebuf.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads past what fstat said (a file that grows while read, or one of the
// kernel's files that state no size) go through a buffer of this size, so
// the refusal past the bound never needs more than the bound.
constexpr std::int64_t kProbeBytes = 64 * 1024;

// Asked only after S_ISREG has failed, so the last line covers the remaining types and never a
// regular file.
const char* whatItIs(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "something other than a file";
}

std::string tooLargeText(const std::string& path, const NamedFileKind& kind) {
    return path + " is larger than " + namedFileBoundText(kind.maxBytes) + ", the most " + kind.noun + " can hold.";
}

std::string readFailedText(const std::string& path, int code) {
    return path + " could not be read (" + std::strerror(code) + ").";
}

void setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// The text carries the path in the system's own file name bytes, hence the local 8-bit decoding.
void setError(QString* error, const std::string& text) {
    if (error) *error = QString::fromLocal8Bit(text.data(), qsizetype(text.size()));
}

// Appends what is left of an open file to bytes: expected more bytes at
// once (the size fstat gave), then whatever still comes, never past the
// bound. readSome(buffer, n) returns the bytes read, 0 at the end, or -1.
// Storage the bound allows but memory does not is a failed read, not the
// end of the program.
template <class Bytes, class ReadSome>
bool appendBounded(Bytes& bytes, std::int64_t expected, std::int64_t maxBytes, ReadSome readSome,
                   int* errorCode) try {
    std::int64_t have = std::int64_t(bytes.size());
    // Bytes already held count towards the bound, so a caller that has read the start of a file
    // cannot exceed it with the rest.
    if (have > maxBytes) return *errorCode = EFBIG, false;
    // Keeps the first allocation within the bound whatever size was stated: with 10 bytes held, a
    // bound of 100 and 200 expected, 90 are asked for.
    expected = std::clamp<std::int64_t>(expected, 0, maxBytes - have);
    bytes.resize(decltype(bytes.size())(have + expected));
    while (expected > 0) {
        const std::int64_t got = readSome(bytes.data() + have, expected);
        if (got < 0) return *errorCode = errno, false;
        // The file ended before its stated size, because it shrank or because text mode folded its
        // line ends.
        if (got == 0) break;
        have += got;
        expected -= got;
    }
    // Cuts off the part of the buffer that was sized in advance but not filled.
    bytes.resize(decltype(bytes.size())(have));
    char probe[kProbeBytes];
    for (;;) {
        const std::int64_t got = readSome(probe, kProbeBytes);
        if (got < 0) return *errorCode = errno, false;
        if (got == 0) return true;
        // A file of exactly maxBytes passes, since its next read gives 0; one byte more makes have
        // + got exceed the bound and is refused before it is appended.
        if (have + got > maxBytes) return *errorCode = EFBIG, false;
        bytes.append(probe, decltype(bytes.size())(got));
        have += got;
    }
} catch (const std::bad_alloc&) {
    return *errorCode = ENOMEM, false;
} catch (const std::length_error&) {
    return *errorCode = ENOMEM, false;
}

std::int64_t readFd(int fd, char* buffer, std::int64_t n) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, std::size_t(n));
        // A signal that interrupts the read before any data arrives is no failure, so the read is
        // repeated; other errors leave errno for appendBounded.
        if (got >= 0 || errno != EINTR) return got;
    }
}

std::int64_t statedSize(int fd) {
    struct stat st {};
    // An unknown size counts as 0, which sends the whole file through the probe loop of
    // appendBounded.
    return ::fstat(fd, &st) == 0 ? std::int64_t(st.st_size) : 0;
}

// Hands ok through unchanged and touches error only on failure; EFBIG is the code appendBounded
// uses for passing the bound.
bool appendedText(bool ok, int code, const std::string& path, const NamedFileKind& kind, std::string* error) {
    if (!ok) setError(error, code == EFBIG ? tooLargeText(path, kind) : readFailedText(path, code));
    return ok;
}

}  // namespace

std::string namedFileBoundText(std::int64_t bytes) {
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    std::string unit = " bytes";
    for (const char* name : kUnits) {
        // Moves up a unit only while the division is exact, so the text never rounds: 4194304
        // becomes 4096 KiB, then 4 MiB, while 1536 stays "1536 bytes".
        if (bytes < 1024 || bytes % 1024 != 0) break;
        bytes /= 1024;
        unit = std::string(" ") + name;
    }
    return std::to_string(bytes) + unit;
}

int openNamedFile(const std::string& path, const NamedFileKind& kind, std::string* error) {
    // Without O_NONBLOCK the open of a named pipe waits for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Overwrites any older text, because empty is the sign that the open itself failed.
        setError(error, std::string());
        return -1;
    }
    struct stat st {};
    std::string refusal;
    // The checks ask the open descriptor rather than the path, so they hold for the very file that
    // will be read even if the name is replaced meanwhile. Each text is built before close, which
    // could change errno.
    if (::fstat(fd, &st) != 0) refusal = readFailedText(path, errno);
    else if (!S_ISREG(st.st_mode)) refusal = path + " is " + whatItIs(st.st_mode) + ", not a regular file.";
    else if (std::int64_t(st.st_size) > kind.maxBytes) refusal = tooLargeText(path, kind);
    else {
        // O_NONBLOCK was needed for the open only; the readers expect calls that wait for data.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) refusal = readFailedText(path, errno);
    }
    if (!refusal.empty()) {
        ::close(fd);
        setError(error, std::move(refusal));
        return -1;
    }
    return fd;
}

// Makes the same type and size checks as a real read but takes no bytes, and answers only for the
// moment of the call.
bool namedFileReadable(const std::string& path, const NamedFileKind& kind, std::string* error) {
    const int fd = openNamedFile(path, kind, error);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool readNamedFile(const std::string& path, const NamedFileKind& kind, std::string& bytes, std::string* error) {
    const int fd = openNamedFile(path, kind, error);
    if (fd < 0) return false;
    // A local buffer, because appendBounded can leave a partly filled one on failure; bytes is
    // replaced only after a complete read.
    std::string read;
    int code = 0;
    const bool ok = appendBounded(
        read, statedSize(fd), kind.maxBytes, [fd](char* buffer, std::int64_t n) { return readFd(fd, buffer, n); },
        &code);
    ::close(fd);
    if (!appendedText(ok, code, path, kind, error)) return false;
    bytes = std::move(read);
    return true;
}

bool openNamedFile(QFile& file, const NamedFileKind& kind, QString* error, bool textMode) {
    // Taken before the open below, after which file no longer knows its name.
    const std::string path = QFile::encodeName(file.fileName()).toStdString();
    std::string why;
    const int fd = openNamedFile(path, kind, &why);
    if (fd < 0) return setError(error, why), false;
    // With AutoCloseHandle the QFile closes the descriptor once the open succeeds; on failure it
    // is still owned here and must be closed by hand.
    if (!file.open(fd, textMode ? QIODevice::ReadOnly | QIODevice::Text : QIODevice::ReadOnly,
                   QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return setError(error, readFailedText(path, EIO)), false;
    }
    return true;
}

// Works on the caller's buffer directly, so after a failure bytes may hold part of the rest or
// unfilled space.
bool readOpenedNamedFile(QFile& file, const QString& path, const NamedFileKind& kind, QByteArray& bytes,
                         QString* error) {
    int code = 0;
    const bool ok = appendBounded(
        bytes, file.size() - file.pos(), kind.maxBytes,
        [&file](char* buffer, std::int64_t n) {
            const qint64 got = file.read(buffer, n);
            // QFile reports failure by its return value, while appendBounded looks in errno, so a
            // code is put there.
            if (got < 0) errno = EIO;
            return std::int64_t(got);
        },
        &code);
    std::string why;
    if (!appendedText(ok, code, QFile::encodeName(path).toStdString(), kind, &why))
        return setError(error, why), false;
    return true;
}

bool readNamedFile(const QString& path, const NamedFileKind& kind, QByteArray& bytes, QString* error,
                   bool textMode) {
    QFile file(path);
    if (!openNamedFile(file, kind, error, textMode)) return false;
    QByteArray read;
    if (!readOpenedNamedFile(file, path, kind, read, error)) return false;
    bytes = std::move(read);
    return true;
}

std::unique_ptr<std::FILE, NamedFileCloser> openNamedFileStream(const std::string& path, const NamedFileKind& kind,
                                                                 std::string* error) {
    const int fd = openNamedFile(path, kind, error);
    if (fd < 0) return nullptr;
    // On success the stream owns the descriptor and fclose closes it; on failure the text is made
    // before close can change errno, and the null pointer is returned without the closer being
    // called.
    std::FILE* stream = ::fdopen(fd, "rb");
    if (!stream) {
        setError(error, readFailedText(path, errno));
        ::close(fd);
    }
    return std::unique_ptr<std::FILE, NamedFileCloser>(stream);
}

namespace {

// An istream that owns its buffer on the checked descriptor.
class NamedInputStream : public std::istream {
public:
    // The istream base is built before buffer_, so it starts with no buffer and is given one in
    // the body; rdbuf also clears the error state the null buffer caused.
    explicit NamedInputStream(int fd) : std::istream(nullptr), buffer_(fd, std::ios::in) { rdbuf(&buffer_); }

private:
    // Closes the descriptor when it is destroyed, so the stream's lifetime is also the file's.
    __gnu_cxx::stdio_filebuf<char> buffer_;
};

}  // namespace

std::unique_ptr<std::istream> openNamedInputStream(const std::string& path, const NamedFileKind& kind,
                                                   std::string* error) {
    const int fd = openNamedFile(path, kind, error);
    if (fd < 0) return nullptr;
    return std::make_unique<NamedInputStream>(fd);
}
