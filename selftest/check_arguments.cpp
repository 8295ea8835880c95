#include "selftest/check_arguments.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The bytes of an absolute spelling of the path (relative to the working
// folder), without decoding anything.
QByteArray absoluteBytes(const QByteArray& raw) {
    if (raw.startsWith('/')) return raw;
    return QFile::encodeName(QDir::currentPath()) + '/' + raw;
}

QByteArray folderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

QByteArray nameOf(const QByteArray& path) { return path.mid(path.lastIndexOf('/') + 1); }

// A readable name for the stand-in: the decoded name with every byte that
// did not decode as an underscore, so the suffix (the format) survives.
QString tidyName(const QByteArray& name) {
    QString tidy = QFile::decodeName(name);
    tidy.replace(QChar::ReplacementCharacter, QLatin1Char('_'));
    tidy.replace(QLatin1Char('/'), QLatin1Char('_'));
    return tidy.isEmpty() ? QStringLiteral("unnamed") : tidy;
}

bool sameInode(const QByteArray& a, const QByteArray& b) {
    struct stat first {}, second {};
    return ::lstat(a.constData(), &first) == 0 && ::lstat(b.constData(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

bool namesRoundTrip(const QByteArray& raw) { return QFile::encodeName(QFile::decodeName(raw)) == raw; }

RawPathArguments::RawPathArguments(const QStringList& decoded, std::span<const QByteArray> raw, const char* roles,
                                   std::span<const char* const> suffixes, const QString& privateFolder)
    : arguments_(decoded), folder_(privateFolder) {
    if (!roles || folder_.isEmpty()) return;
    const int count = std::min<int>(int(std::strlen(roles)), int(std::min<qsizetype>(raw.size(), decoded.size())) - 2);
    for (int p = 0; p < count; ++p) {
        const QByteArray& bytes = raw[std::size_t(p + 2)];
        if (namesRoundTrip(bytes)) continue;
        switch (roles[p]) {
        case 'i':
        case 'c':
        case 'f':
        case 'u':
        case 'x':
            standInForInput(p + 2, bytes);
            break;
        case 'o':
        case 's':
            standInForOutput(p + 2, bytes, roles[p] == 's', suffixes);
            break;
        default:
            break;
        }
    }
}

RawPathArguments::~RawPathArguments() {
    for (const StandIn& out : outputs_) {
        struct stat st {};
        if (::lstat(out.standIn.constData(), &st) != 0) continue;
        // Still the hard link to what stood there: the check did not write it.
        if (sameInode(out.standIn, out.real)) {
            ::unlink(out.standIn.constData());
            continue;
        }
        if (::rename(out.standIn.constData(), out.real.constData()) != 0) {
            std::fprintf(stderr, "could not give %s its name %s\n", out.standIn.constData(), out.real.constData());
            std::fflush(stderr);
        }
    }
}

void RawPathArguments::standInForInput(int index, const QByteArray& raw) {
    const QByteArray real = absoluteBytes(raw);
    const QByteArray name = nameOf(real);
    const QString link = folder_ + QStringLiteral("/arg%1").arg(index);
    // Only the folders' bytes fail: a link to the real folder keeps the
    // file's neighbours (a catalogue's supplements) beside it.
    if (!name.isEmpty() && namesRoundTrip(name)) {
        if (::symlink(folderOf(real).constData(), QFile::encodeName(link).constData()) == 0)
            arguments_[index] = link + QLatin1Char('/') + QFile::decodeName(name);
        return;
    }
    // One folder per parameter keeps the real file name's suffix on the link.
    if (!QDir().mkpath(link)) return;
    const QString file = link + QLatin1Char('/') + tidyName(name);
    if (::symlink(real.constData(), QFile::encodeName(file).constData()) == 0) arguments_[index] = file;
}

void RawPathArguments::standInForOutput(int index, const QByteArray& raw, bool stemOnly,
                                        std::span<const char* const> suffixes) {
    const QByteArray real = absoluteBytes(raw);
    // The stand-in is written in the real folder, so its rename to the real
    // name is one step on one file system; the check reaches that folder
    // through a link whose own name decodes.
    const QString folderLink = folder_ + QStringLiteral("/out%1").arg(index);
    if (::symlink(folderOf(real).constData(), QFile::encodeName(folderLink).constData()) != 0) return;
    const QByteArray standInName =
        ".qvs-" + QUuid::createUuid().toByteArray(QUuid::Id128).left(12) + '-' + QFile::encodeName(tidyName(nameOf(real)));
    const QByteArray standIn = folderOf(real) + '/' + standInName;
    std::vector<QByteArray> tails;
    if (!stemOnly) tails.emplace_back();
    for (const char* suffix : suffixes) tails.emplace_back(suffix);
    for (const QByteArray& tail : tails) {
        const StandIn pair{standIn + tail, real + tail};
        // What already stands at the real name is what the check sees.
        struct stat st {};
        if (::lstat(pair.real.constData(), &st) == 0 && ::link(pair.real.constData(), pair.standIn.constData()) != 0)
            continue;
        outputs_.push_back(pair);
    }
    arguments_[index] = folderLink + QLatin1Char('/') + QFile::decodeName(standInName);
}
