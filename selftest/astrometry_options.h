// The command-line runners of the astrometry checks: plate solving, solution
// files, catalogues and catalogue depths. Each takes the whole argument list
// (0 the program, 1 the option) and returns the exit code.
#pragma once

#include <QStringList>

int runSolveSynthOption(const QStringList& arguments);
int runSolveOption(const QStringList& arguments);
int runManualSolveOption(const QStringList& arguments);
int runWcsBuildOption(const QStringList& arguments);
int runWcsRoundTripOption(const QStringList& arguments);
int runWcsCheckOption(const QStringList& arguments);
int runWcsDumpOption(const QStringList& arguments);
int runWcsMetaOption(const QStringList& arguments);
int runCatalogOption(const QStringList& arguments);
int runCatalogSetOption(const QStringList& arguments);
int runCatDepthOption(const QStringList& arguments);
int runOverlayOption(const QStringList& arguments);
int runStarTableOption(const QStringList& arguments);
