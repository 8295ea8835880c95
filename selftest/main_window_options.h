// The command-line runners of the checks that drive a main window built
// off screen and never shown: each takes the whole argument list (0 the
// program, 1 the option) and returns the exit code.
#pragma once

#include <QStringList>

int runUpdateCheckWindowOption(const QStringList& arguments);
int runAnchorDistOption(const QStringList& arguments);
int runSlidersOption(const QStringList& arguments);
int runOverlayButtonOption(const QStringList& arguments);
int runAutosaveOption(const QStringList& arguments);
int runOccupancyOption(const QStringList& arguments);
