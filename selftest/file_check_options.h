// The command-line runners of the file checks (compressed XISF blocks,
// projects, presets, the parameter range table): each takes the whole
// argument list (0 the program, 1 the option) and returns the exit code.
#pragma once

#include <QStringList>

int runXisfSubOption(const QStringList& arguments);
int runPresetsOption(const QStringList& arguments);
int runProjectOption(const QStringList& arguments);
int runRangesOption(const QStringList& arguments);
