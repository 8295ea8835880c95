// The plate-solve checks: a detected XISF image solved from a rough hint,
// a synthetic field of catalogue stars seen through a known solution, and
// the fit from hand-identified reference points. The two solver checks
// build their report text and return the exit code (0 solved or
// reproduced, 1 not, 2 an input could not be used); the reference-point
// check prints to the standard streams.
#pragma once

#include "astrometry/manual_solve.h"

#include <QString>

#include <vector>

struct SolveCheckOutcome {
    int code = 0;
    QString report;
};

SolveCheckOutcome runSolveSelfTest(const QString& catalogPath, const QString& imagePath, double raHint,
                                   double decHint);
SolveCheckOutcome runSolveSynthTest(const QString& catalogPath, double ra, double dec);
// How the reference-point check fits; the program passes
// qve::solveFromReferencePoints.
using ReferenceSolver = qve::SolveResult (*)(const std::vector<qve::ReferencePoint>& points, int width, int height,
                                             qve::Wcs* out);
int runManualSolveSelfTest(ReferenceSolver solve = &qve::solveFromReferencePoints);
