/*
 * Runs the view's own self-test, prints the verdict, and lets a failed picture save affect only
 * the exit code.
 */
#include "selftest/check_planview.h"

#include "editors/flyby_plan_view.h"
#include "selftest/check_harness.h"

#include <QImage>

#include <memory>

int runPlanViewCheck() {
    const QString picturePath = qEnvironmentVariable("QV_PLANVIEW_PNG");
    QImage picture;
    QString report;
    int failures = 0;
    {
        // The inner block destroys the view before the picture is saved and the outcome is
        // printed.
        auto view = std::make_unique<FlybyPlanView>();
        failures = view->selftestZoomDrag(&report, picturePath.isEmpty() ? nullptr : &picture);
    }
    const bool written = picturePath.isEmpty() || saveCheckImage(picture, picturePath);
    const int code =
        printCheckOutcome(PrintPattern::QuietUnlessFailed, report, failures, "planview: zoom / Fit / drag framing %s\n");
    return exitCodeAfterWrite(code, written);
}
