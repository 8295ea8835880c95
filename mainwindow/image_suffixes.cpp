/*
 * Derives the list of openable suffixes from the image plugins Qt finds at run time, then turns
 * that one list into dialog filters and plain text. Opening a file is separate and does not
 * consult the list.
 */
#include "mainwindow/image_suffixes.h"

#include <QFile>
#include <QImageReader>

QStringList buildImageFileSuffixes() {
    static const QStringList skipped = {"pdf", "svg", "svgz", "ico", "cur", "icns"};
    QStringList suffixes{QStringLiteral("xisf")};
    for (const QByteArray& format : QImageReader::supportedImageFormats()) {
        const QString name = QString::fromLatin1(format).toLower();
        // Names are lowered before this test, so "PNG" after "png" adds nothing, and a plugin that
        // offers xisf does not list it twice.
        if (skipped.contains(name) || suffixes.contains(name)) continue;
        suffixes << name;
    }
    return suffixes;
}

const QStringList& imageFileSuffixes() {
    static const QStringList suffixes = buildImageFileSuffixes();
    return suffixes;
}

QString imageFilterPatterns(bool includeXisf) {
    QStringList patterns;
    for (const QString& suffix : imageFileSuffixes()) {
        if (!includeXisf && suffix == QLatin1String("xisf")) continue;
        patterns << QStringLiteral("*.") + suffix;
    }
    return patterns.join(QLatin1Char(' '));
}

QString supportedImageSuffixes() { return imageFileSuffixes().join(QLatin1Char(' ')); }

// On the first path the reader keeps a pointer to file without owning it, so file must outlive the
// reader. refusal is written only when false is returned.
bool openImageFile(QFile& file, QImageReader& reader, QString* refusal) {
    const QString path = file.fileName();
    QString why;
    if (openNamedFile(file, kImageFileKind, &why)) {
        reader.setDevice(&file);
    } else if (!why.isEmpty()) {
        return *refusal = why, false;
    } else {
        reader.setFileName(path);
    }
    return true;
}
