// "--selftest-labels" as a user runs it, and with the label module's parts
// replaced by ones with the faults the check names.
#include "selftest/subsystem_checks.h"
#include "tests/selftest/check_run_support.h"

#include <gtest/gtest.h>

TEST(ObjectLabelCheck, PassesOnTheRealLabelModule) {
    QTemporaryDir dir;
    const QString report = dir.filePath("labels.txt");
    const CheckRun run = runProgram({"--selftest-labels", report});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    const QString text = readText(report);
    EXPECT_EQ(text, run.out);
    EXPECT_TRUE(text.contains("  place(): 4 of 4 landed on screen\n"));
    EXPECT_TRUE(text.endsWith("lifecycle alpha\nALL PASS\n"));
}

TEST(ObjectLabelCheck, RefusesAnExistingReportAndReportsALostOne) {
    QTemporaryDir dir;
    const QString existing = dir.filePath("old.txt");
    writeText(existing, "old");
    const CheckRun refused = runProgram({"--selftest-labels", existing});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.startsWith("labels: " + existing + " already exists"));
    EXPECT_EQ(readText(existing), "old");
    const QString lost = dir.filePath("none/r.txt");
    const CheckRun unwritten = runProgram({"--selftest-labels", lost});
    EXPECT_EQ(unwritten.exitCode, 2);
    EXPECT_TRUE(isWriteFailure(unwritten.err, lost)) << unwritten.err.toStdString();
}

TEST(ObjectLabelCheck, EachFaultFailsWithItsOwnLine) {
    const LabelSubjects real = realLabelSubjects();
    LabelSubjects ignoresSwitches = real;
    ignoresSwitches.inFieldProjected = [real](const qvlabel::SkyProjection& p, int w, int h, const qvlabel::Catalogs&,
                                              int cap) {
        qvlabel::Catalogs all;
        all.messier = all.ngc = all.ic = all.named = all.other = true;
        return real.inFieldProjected(p, w, h, all, cap);
    };
    LabelSubjects lateFade = real;
    lateFade.fadeAlpha = [real](int frame, const qvlabel::FadeEnvelope& e) {
        qvlabel::FadeEnvelope atLeastOne = e;
        atLeastOne.fadeIn = std::max(1, e.fadeIn);
        return real.fadeAlpha(frame, atLeastOne);
    };
    // The first named object shown under a bare designation.
    int firstNamed = -1;
    for (int i = 0; i < real.objectCount() && firstNamed < 0; ++i)
        if (real.category(i) == 3) firstNamed = i;
    ASSERT_GE(firstNamed, 0);
    LabelSubjects bareName = real;
    bareName.displayName = [real, firstNamed](int object) {
        return object == firstNamed ? QStringLiteral("HD12345") : real.displayName(object);
    };
    LabelSubjects sameColours = real;
    sameColours.categoryColor = [](int) { return QColor(255, 230, 90); };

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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString report;
        const int failures = objectLabelCheck(c.subjects, &report);
        EXPECT_GT(failures, 0);
        for (const char* line : c.lines) EXPECT_TRUE(report.contains(line)) << report.toStdString();
        EXPECT_TRUE(report.endsWith(QString("  %1 check(s) failed\n").arg(failures)));
    }
}
