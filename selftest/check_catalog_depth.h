// The "Real depth" checks: catalogue star depths on a solved image with the
// match cache and a re-mapping, the picture of catalogue-match rings, and
// the rows of the detected-stars table under a decimal-comma locale. Each
// returns its text and the exit code; the overlay check also saves its
// picture.
#pragma once

#include <QString>

struct DepthCheckOutcome {
    int code = 0;
    QString report;
    bool written = true;  // the overlay's picture, when it made one
};

DepthCheckOutcome runCatDepthSelfTest(const QString& catalogPath, const QString& imagePath);
// The picture goes to picturePath and its one-line summary into report.
DepthCheckOutcome runOverlaySelfTest(const QString& catalogPath, const QString& imagePath, const QString& picturePath);
DepthCheckOutcome runStarTableSelfTest();

// Whether a catdepth report holds a failed comparison.
bool catDepthReportFailed(const QString& report);
