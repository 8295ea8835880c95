// "--selftest-labels" as a user runs it, and with the label module's parts
// replaced by ones with the faults the check names.
#include "selftest/subsystem_checks.h"
#include "tests/selftest/check_run_support.h"

#include "animation/flyby_renderer.h"
#include "engine/image.h"
#include "engine/params.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

// Checks the object label module through its own self-test, first by the command line switch with
// a report file, then by objectLabelCheck with altered parts. Each altered set is a copy of
// realLabelSubjects with one faulty idea in it, mostly a wrapper that calls the real function with
// changed input or edits its result. The check must then return a count above zero, print the line
// that belongs to the fault and close with that same count.
TEST(ObjectLabelCheck, PassesOnTheRealLabelModule) {
    QTemporaryDir dir;
    const QString report = dir.filePath("labels.txt");
    const CheckRun run = runProgram({"--selftest-labels", report});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    const QString text = readText(report);
    // The verdict goes to the file only; standard output has the report alone.
    EXPECT_EQ(text, run.out + "ALL PASS\n");
    EXPECT_TRUE(text.contains("  place(): 4 of 4 landed on screen\n"));
    EXPECT_TRUE(run.out.endsWith("lifecycle alpha\n"));
    EXPECT_FALSE(run.out.contains("ALL PASS"));
}

TEST(ObjectLabelCheck, RefusesAnExistingReportAndReportsALostOne) {
    QTemporaryDir dir;
    const QString existing = dir.filePath("old.txt");
    writeText(existing, "old");
    const CheckRun refused = runProgram({"--selftest-labels", existing});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.startsWith("labels: " + existing + " already exists"));
    // The exit code alone would not show that the old file survived, so its content is read back.
    EXPECT_EQ(readText(existing), "old");
    const QString lost = dir.filePath("none/r.txt");
    // The parent folder does not exist, so the check runs but its report cannot be stored: exit
    // code 1 instead of the refusal's 2.
    const CheckRun unwritten = runProgram({"--selftest-labels", lost});
    EXPECT_EQ(unwritten.exitCode, 1);
    EXPECT_TRUE(isWriteFailure(unwritten.err, lost)) << unwritten.err.toStdString();
}

TEST(ObjectLabelCheck, EachFaultFailsWithItsOwnLine) {
    const LabelSubjects real = realLabelSubjects();
    LabelSubjects ignoresSwitches = real;
    ignoresSwitches.inFieldProjected = [real](const qvlabel::SkyProjection& p, int w, int h, const qvlabel::Catalogs&,
                                              int cap) {
        // The caller's switches are discarded and all five catalogs turned on. A Messier-only
        // request then returns other objects too, and a request with everything off still returns
        // labels, which explains the two expected lines.
        qvlabel::Catalogs all;
        all.messier = all.ngc = all.ic = all.named = all.other = true;
        return real.inFieldProjected(p, w, h, all, cap);
    };
    LabelSubjects lateFade = real;
    lateFade.fadeAlpha = [real](int frame, const qvlabel::FadeEnvelope& e) {
        qvlabel::FadeEnvelope atLeastOne = e;
        // Changes only lengths below 1: a fade-in of 0 becomes 1, while 12 stays 12. The label is
        // then no longer fully visible at once.
        atLeastOne.fadeIn = std::max(1, e.fadeIn);
        return real.fadeAlpha(frame, atLeastOne);
    };
    // The first named object shown under a bare designation.
    int firstNamed = -1;
    // The second condition ends the search at the first hit, so the lowest index of category 3 is
    // kept.
    for (int i = 0; i < real.objectCount() && firstNamed < 0; ++i)
        if (real.category(i) == 3) firstNamed = i;
    // With no such object the index would stay -1, the replaced name would never be used and the
    // case below would test nothing.
    ASSERT_GE(firstNamed, 0);
    LabelSubjects bareName = real;
    bareName.displayName = [real, firstNamed](int object) {
        // One index only, so the report must count exactly 1 misfiled designation.
        return object == firstNamed ? QStringLiteral("HD12345") : real.displayName(object);
    };
    LabelSubjects sameColours = real;
    // Every category gets this yellow, which breaks two rules together: colors must differ, and
    // Messier must be white.
    sameColours.categoryColor = [](int) { return QColor(255, 230, 90); };
    // The table of a build that embedded only the Messier objects.
    LabelSubjects messierOnly = real;
    // The count and the lookup have to be replaced together, or the table would claim more objects
    // than it can resolve.
    messierOnly.objectCount = [] { return 110; };
    messierOnly.lookup = [real](const QString& name, double* ra, double* dec) {
        static const QRegularExpression messier(QStringLiteral("^M[0-9]+$"));
        // The pattern is anchored at both ends, so "M42" goes on to the real lookup while
        // "NGC7000" gives -1, the not-found result.
        return messier.match(name).hasMatch() ? real.lookup(name, ra, dec) : -1;
    };
    LabelSubjects noOrion = real;
    noOrion.lookup = [real](const QString& name, double* ra, double* dec) {
        // Only this name fails. Since the Orion field is built around M42, the report must show
        // both the failed lookup and the field that could not be built.
        return name == "M42" ? -1 : real.lookup(name, ra, dec);
    };
    // A field search that lets one Messier label through on the image's
    // right or bottom edge, which lies outside the 4000 x 3000 image.
    const auto onEdge = [real](double x, double y) {
        LabelSubjects edge = real;
        edge.inFieldProjected = [real, x, y](const qvlabel::SkyProjection& p, int w, int h,
                                             const qvlabel::Catalogs& catalogs, int cap) {
            QList<qvlabel::Label> labels = real.inFieldProjected(p, w, h, catalogs, cap);
            // Limits the edit to searches with Messier on and NGC off, and guards back(), which
            // must not be called on an empty list.
            if (catalogs.messier && !catalogs.ngc && !labels.isEmpty()) {
                // Valid positions run from 0 up to but not including the size. An x of exactly
                // 4000 in a 4000 pixel wide image is the smallest overshoot, and it catches a
                // bounds test that lets the edge itself through.
                labels.back().x = x;
                labels.back().y = y;
            }
            return labels;
        };
        return edge;
    };
    // Projections that move a label at the convergence depth with the sweep,
    // or that ignore a label's own depth.
    LabelSubjects swaysAtConvergence = real;
    swaysAtConvergence.project = [real](const qve::Image& d, const FlybyFrame& f, const qve::QVParams& p, bool m,
                                        double c, int w, int h, double x, double y, double& px, double& py,
                                        double depth) {
        const bool on = real.project(d, f, p, m, c, w, h, x, y, px, py, depth);
        // Added after the real projection and growing with the phase: nothing at phase 0, 2.5 px
        // at phase 5. A label that should stand still therefore drifts.
        px += 0.5 * f.phase;
        return on;
    };
    LabelSubjects ignoresOwnDepth = real;
    ignoresOwnDepth.project = [real](const qve::Image& d, const FlybyFrame& f, const qve::QVParams& p, bool m,
                                     double c, int w, int h, double x, double y, double& px, double& py, double) {
        // Whatever depth the caller gives is replaced by -1.0, so a label with its own depth lands
        // where one without it does, 0.0 px apart.
        return real.project(d, f, p, m, c, w, h, x, y, px, py, -1.0);
    };

    struct Case {
        const char* name;
        LabelSubjects subjects;
        std::vector<const char*> lines;
    };
    const std::vector<Case> cases = {
        {"field search ignores the switches", ignoresSwitches,
         {"  FAILED: a non-Messier label passed a Messier-only filter", "  FAILED: all catalogs off still produced labels"}},
        {"zero-length fade-in ramps", lateFade, {"  FAILED: a zero-length fade-in did not appear instantly"}},
        {"a star shown by designation", bareName,
         {"  FAILED: 'HD12345' is classified as a named star", "  bare designations misfiled as stars: 1"}},
        {"one colour for all", sameColours, {"  FAILED: two catalogs share a color", "  FAILED: Messier is not white"}},
        // Step 1 and the NGC rows fail; every later step still runs.
        {"a Messier-only table", messierOnly,
         {"  embedded objects: 110\n  FAILED: the name table looks absent or truncated\n",
          "  FAILED: NGC7000 does not resolve", "  FAILED: NGC2237 does not resolve",
          "  (IC349 does not resolve here; the name-only case was not exercised)", "  Orion field: Messier ",
          "  place(): 4 of 4 landed on screen", "  star depth vs map depth: "}},
        {"a table without M42", noOrion,
         {"  FAILED: M42 does not resolve\n", "  FAILED: M42 does not resolve, so no field can be built"}},
        {"a label on the right edge", onEdge(4000, 1500), {"  FAILED: a label landed outside the image"}},
        {"a label on the bottom edge", onEdge(2000, 3000), {"  FAILED: a label landed outside the image"}},
        {"a label at the convergence depth sways", swaysAtConvergence,
         {"  FAILED: a label at the convergence plane moved with the sweep"}},
        {"a label's own depth ignored", ignoresOwnDepth,
         {"  star depth vs map depth: 0.0 px apart",
          "  FAILED: a star's own depth displaced the label no differently from the map"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString report;
        const int failures = objectLabelCheck(c.subjects, &report);
        EXPECT_GT(failures, 0);
        for (const char* line : c.lines) EXPECT_TRUE(report.contains(line)) << report.toStdString();
        // Ties the returned count to the printed one, so the two cannot drift apart.
        EXPECT_TRUE(report.endsWith(QString("  %1 check(s) failed\n").arg(failures)));
    }
}
