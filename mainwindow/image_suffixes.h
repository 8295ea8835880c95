// The image files the main window opens: "xisf" first, then what Qt's
// readers offer (lower case, in Qt's order), minus formats that are not
// photographs (pdf, svg, svgz, ico, cur, icns).
#pragma once

#include <QString>
#include <QStringList>

QStringList buildImageFileSuffixes();
// Built once per process, on first use.
const QStringList& imageFileSuffixes();
// "*.xisf *.png ..." for a file dialog filter.
QString imageFilterPatterns(bool includeXisf);
// The suffixes joined by single spaces.
QString supportedImageSuffixes();
