// The one way the program opens a file it is given by name for reading. A
// name can stand for a named pipe (whose open waits for a writer that may
// never come), a device without end (/dev/zero), a folder, or a sparse
// file far larger than its disk: each is opened without blocking, refused
// unless it is a regular file, and read only up to what its kind can hold.
//
// Error texts: empty when the name could not be opened at all (missing,
// no permission), so that callers keep their own words for that; otherwise
// one sentence naming the file and why it was refused ("... is a named
// pipe, not a regular file.", "... is larger than 4 MiB, the most a flyby
// script can hold.").
#pragma once

#include <cstdint>
#include <cstdio>
#include <istream>
#include <memory>
#include <string>

class QByteArray;
class QFile;
class QString;

// A kind of file: how a message names it and the most bytes it can hold.
struct NamedFileKind {
    const char* noun;  // "a flyby script"
    std::int64_t maxBytes;
};

// "4 MiB", "64 GiB", "65536 bytes": a bound as the messages give it.
std::string namedFileBoundText(std::int64_t bytes);

// A descriptor open for reading on a regular file of at most kind.maxBytes
// (blocking again once checked), or -1 with the error text set.
int openNamedFile(const std::string& path, const NamedFileKind& kind, std::string* error);

// The whole file, refused past the bound even when it grows while read.
bool readNamedFile(const std::string& path, const NamedFileKind& kind, std::string& bytes, std::string* error);
// textMode reads as QIODevice::Text does.
bool readNamedFile(const QString& path, const NamedFileKind& kind, QByteArray& bytes, QString* error,
                   bool textMode = false);

// file, made with the name, opened read-only on a checked descriptor, for
// readers that take their file in parts. Qt forgets the name of a file
// opened on a descriptor: keep it beside the file where it is needed.
bool openNamedFile(QFile& file, const NamedFileKind& kind, QString* error, bool textMode = false);
// Appends the rest of such a file (named path) to bytes, which may hold
// its start; refused once the whole would pass the bound.
bool readOpenedNamedFile(QFile& file, const QString& path, const NamedFileKind& kind, QByteArray& bytes,
                         QString* error);

// The same as a C stream (closed with fclose) and as a seekable std::istream.
struct NamedFileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
std::unique_ptr<std::FILE, NamedFileCloser> openNamedFileStream(const std::string& path, const NamedFileKind& kind,
                                                                 std::string* error);
// Null with the error text set when refused.
std::unique_ptr<std::istream> openNamedInputStream(const std::string& path, const NamedFileKind& kind,
                                                   std::string* error);

// Whether a file of the kind could be opened for reading now, for names
// handed on to a library that opens them itself.
bool namedFileReadable(const std::string& path, const NamedFileKind& kind, std::string* error);
