// The image files the main window opens: "xisf" first, then what Qt's
// readers offer (lower case, in Qt's order), minus formats that are not
// photographs (pdf, svg, svgz, ico, cur, icns).
#pragma once

#include "files/named_file.h"

#include <QString>
#include <QStringList>

class QFile;
class QImageReader;

// An image file Qt's readers decode: they are held to 4 GiB of pixels (the
// allocation limit set at start), which no file of such an image needs
// twice over.
inline constexpr NamedFileKind kImageFileKind{"an image", std::int64_t(8) << 30};

// Points reader at the image file named by file: opened through the reader
// of files by name and handed over open, so that its content decides the
// format (a file open on a descriptor has no name whose suffix Qt could
// take as a first guess). False with the refusal when it is no regular file
// or too large; a name that cannot be opened at all is left to the reader
// by name, whose own words then say so.
bool openImageFile(QFile& file, QImageReader& reader, QString* refusal);

QStringList buildImageFileSuffixes();
// Built once per process, on first use.
const QStringList& imageFileSuffixes();
// "*.xisf *.png ..." for a file dialog filter.
QString imageFilterPatterns(bool includeXisf);
// The suffixes joined by single spaces.
QString supportedImageSuffixes();
