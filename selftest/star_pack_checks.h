// The star-pack checks: a real download from the star-pack service into a
// folder with a report of what happened, and the Extended Star Catalog
// dialog rendered into an image. Both overwrite their output file.
#pragma once

#include <QString>
#include <QStringList>

// 0 when the download ended with the catalogue in place, else 1.
int runStarPackSelfTest(const QString& targetDir, const QString& reportPath);
// 0 when the image was saved, else 1; prints "starpackui: <theme> -> <path>".
int runStarPackUiSelfTest(const QString& imagePath, bool dark, bool downloading);

// The dispatcher's rows: "--selftest-starpack" <target folder> <report>;
// "--selftest-starpackui" <image> with "dark" and "downloading" anywhere.
int starPackCheckRow(const QStringList& arguments);
int starPackUiCheckRow(const QStringList& arguments);
