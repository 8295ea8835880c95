// The input files the checks are given by name, read through the reader of
// files by name: a name that is no regular file, or a file past what its
// kind holds, ends the check at once with a line that says so.
#pragma once

#include "files/named_file.h"

#include <QByteArray>
#include <QString>

// The whole file, read in text mode (as QIODevice::Text); false with the
// line the check prints (without its prefix and line end) in problem:
// cannotOpen for a name that cannot be opened, else the refusal.
bool readCheckInput(const QString& path, const NamedFileKind& kind, QByteArray& bytes, QString& problem,
                    const QString& cannotOpen);
