// Running QuarvelStudio as a process for one check: a private settings
// home, the offscreen platform, everything it printed and its exit code.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

struct CheckRun {
    int exitCode = -1;
    QString out;
    QString err;
};

CheckRun runProgram(const QStringList& arguments);

QString readText(const QString& path);
void writeText(const QString& path, const QByteArray& bytes);

// An XISF file of a small synthetic sky: a soft nebula and Gaussian stars
// of several sizes and brightnesses, grey or colour.
void writeStarField(const QString& path, int width, int height, bool colour);

// The one line a check prints on standard error when it could not write
// its report or image.
bool isWriteFailure(const QString& err, const QString& path);
