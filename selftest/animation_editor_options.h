// The command-line runners of the flyby, 3D flight and depth-history
// checks: each takes the whole argument list (0 the program, 1 the option)
// and returns the exit code.
#pragma once

#include <QStringList>

int runFlybyParseOption(const QStringList& arguments);
int runFlight3DOption(const QStringList& arguments);
int runSpike3DOption(const QStringList& arguments);
int runUndoDepthOption(const QStringList& arguments);
int runUndoFlybyOption(const QStringList& arguments);
int runPlanViewOption(const QStringList& arguments);
int runFlyby3DEditOption(const QStringList& arguments);
