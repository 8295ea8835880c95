// Flyby script files (".qvsc"): UTF-8 text with line feeds. Reading drops a
// leading byte-order mark, turns CR LF into LF and refuses what cannot be a
// script (a NUL byte, more than kMaxFlybyScriptBytes); writing puts line
// feeds on disk and replaces the file only once every byte is written.
#pragma once

#include "files/named_file.h"

#include <QString>

inline constexpr qint64 kMaxFlybyScriptBytes = 4 * 1024 * 1024;
inline constexpr NamedFileKind kFlybyScriptKind{"a flyby script", kMaxFlybyScriptBytes};

// False when the file cannot be opened or read, or is refused. error (may
// be null) says why a name that is no regular file, or a file past the
// bound, was refused (see files/named_file.h); it stays empty otherwise.
bool readFlybyScriptFile(const QString& path, QString& text, QString* error = nullptr);
bool writeFlybyScriptFile(const QString& path, const QString& text);
