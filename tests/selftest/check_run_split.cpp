// "--selftest-split": the report's values judged against the scenes it
// builds, for the real detector and for one that never splits.
#include "selftest/subsystem_checks.h"
#include "tests/selftest/check_run_support.h"

#include "engine/image.h"
#include "stars/star_records.h"

#include <cmath>

#include <QMap>

#include <gtest/gtest.h>

namespace {

// The defaults stand in for a line the report lacks: QMap::value returns them for an unknown name.
// A star count of -1 fails the exact and the lower-bound tests below, and a missing chain_off is
// caught by its value, since 0.0 is not -1.0.
struct SplitLine {
    int stars = -1;
    double value = 0.0;
};

// Reads lines of the form name, tab, count, tab, value. A line with another number of fields is
// dropped and a repeated name overwrites the earlier one, so the map alone cannot show extra or
// doubled lines. A field that is no number reads as 0.
QMap<QString, SplitLine> parseSplitReport(const QString& report) {
    QMap<QString, SplitLine> lines;
    for (const QString& line : report.split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split('\t');
        if (f.size() == 3) lines[f[0]] = {f[1].toInt(), f[2].toDouble()};
    }
    return lines;
}

// What the scenes hold: five separate chain stars, one bright star in the
// halo scene with at most its companion, one star among blips too faint to
// be stars (amplitudes 0.011 to 0.014 under a minimum of 0.02).
QStringList judgeSplitReport(const QString& report) {
    const auto lines = parseSplitReport(report);
    QStringList problems;
    const QStringList names = {"chain_split", "chain_off", "halo_companion", "noise_guard", "noise_off"};
    // Both counts are needed: the keys show five distinct names, while the raw newlines expose a
    // doubled or malformed line that the parser swallowed, and a last line without its newline.
    if (lines.keys().size() != 5 || report.count('\n') != 5) problems << "not the five lines";
    for (const QString& name : names)
        if (!lines.contains(name)) problems << "missing " + name;
    if (lines.value("chain_split").stars != 5) problems << "chain_split count";
    // Written as a negated range so that NaN is a problem too. The value 1000000000.00 that an
    // empty detection reports also fails here.
    if (!(lines.value("chain_split").value >= 0.0 && lines.value("chain_split").value < 1.0))
        problems << "chain_split miss";
    // The exact comparison works because -1.00 in the text parses to exactly -1.0.
    if (lines.value("chain_off").value != -1.0) problems << "chain_off without expectations";
    if (lines.value("chain_off").stars >= 5) problems << "chain_off splits without persistence";
    const int halo = lines.value("halo_companion").stars;
    if (halo < 1 || halo > 2) problems << "halo_companion count";
    for (const char* name : {"noise_guard", "noise_off"}) {
        if (lines.value(name).stars != 1) problems << QString(name) + " count";
        if (lines.value(name).value < 0.0 || lines.value(name).value > 1.0) problems << QString(name) + " alpha";
    }
    return problems;
}

}  // namespace

TEST(SplitCheck, ReportHoldsWhatTheScenesHoldAndOverwritesAnOldFile) {
    QTemporaryDir dir;
    const QString report = dir.filePath("split.txt");
    writeText(report, "an older report that is longer than the new one will be, by far, by far\n");
    const CheckRun run = runProgram({"--selftest-split", report});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    const QString text = readText(report);
    EXPECT_EQ(judgeSplitReport(text), QStringList()) << text.toStdString();
    // Ties the text to the start of the file. Old text left in front would fail here, and its
    // newline would also raise the line count to six.
    EXPECT_TRUE(text.startsWith("chain_split\t5\t"));
}

TEST(SplitCheck, AReportThatCannotBeWrittenIsAFailure) {
    QTemporaryDir dir;
    // The directory "none" is not created, so opening the report for writing has to fail.
    const QString report = dir.filePath("none/split.txt");
    const CheckRun run = runProgram({"--selftest-split", report});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(isWriteFailure(run.err, report)) << run.err.toStdString();
}

TEST(SplitCheck, ADetectorThatNeverSplitsShowsInTheReport) {
    const ResidualDetector real = realResidualDetector();
    // Passes everything on to the real detector except the persistence, which becomes 0. The
    // settings arrive as const and are copied first.
    const ResidualDetector neverSplits = [real](const qve::Image& residual, const qve::StarDetectParams& params,
                                                std::vector<qve::Star>& stars) {
        qve::StarDetectParams off = params;
        off.splitPersistence = 0.0f;
        real(residual, off, stars);
    };
    const QStringList problems = judgeSplitReport(splitReport(neverSplits));
    // Looks for these two problems without comparing the whole list, so further problems in it do
    // not fail the test.
    EXPECT_TRUE(problems.contains("chain_split count")) << problems.join(", ").toStdString();
    EXPECT_TRUE(problems.contains("chain_split miss"));
}

TEST(SplitCheck, AReportIsWrittenWhenNothingIsFound) {
    // Clears the vector because the detector's result is whatever it leaves there, including stars
    // from an earlier call.
    const ResidualDetector blind = [](const qve::Image&, const qve::StarDetectParams&,
                                      std::vector<qve::Star>& stars) { stars.clear(); };
    // The whole text is fixed, formats included: two decimals for the chain and halo lines, three
    // for the alpha at the noise star. With no stars the chain miss becomes a huge number instead
    // of a small one that could pass for a good match.
    EXPECT_EQ(splitReport(blind), "chain_split\t0\t1000000000.00\n"
                                  "chain_off\t0\t-1.00\n"
                                  "halo_companion\t0\t-1.00\n"
                                  "noise_guard\t0\t0.000\n"
                                  "noise_off\t0\t0.000\n");
}

TEST(SplitCheck, SceneAndSpriteProbeFollowTheirDefinitions) {
    const qve::Image scene = renderSplitScene({{10, 20, 0.5, 2.0}, {10, 20, 0.8, 1.0}});
    ASSERT_EQ(scene.width, 128);
    ASSERT_EQ(scene.height, 64);
    EXPECT_FLOAT_EQ(scene.plane(0)[20 * 128 + 10], 1.0f);  // 1.3 limited to 1
    // Four pixels right of the shared centre the squared distance is 16. The spot of sigma 2 gives
    // 0.5 * exp(-2) = 0.0677 and that of sigma 1 gives 0.8 * exp(-8) = 0.0003. The sum stays under
    // the limit, so this pixel shows that overlapping spots add up.
    EXPECT_NEAR(scene.plane(0)[20 * 128 + 14], 0.5 * std::exp(-16.0 / 8.0) + 0.8 * std::exp(-8.0), 1e-6);

    qve::Star star;
    star.boxX = 50;
    star.boxY = 30;
    star.boxW = 3;
    star.boxH = 2;
    star.alpha = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    qve::Star wider = star;
    wider.boxX = 51;
    wider.alpha.assign(6, 0.45f);
    // Alpha is stored row by row, 3 to a row. For the first star (51, 31) is column 1 of row 1,
    // index 4, alpha 0.5. The second star covers it too with 0.45, and the larger value wins over
    // a sum or the last star.
    EXPECT_DOUBLE_EQ(spriteAlphaAt({star, wider}, 51, 31), 0.5f);
    EXPECT_DOUBLE_EQ(spriteAlphaAt({star, wider}, 50, 30), 0.1f);
    // The boxes span x 50 to 52 and 51 to 53, so x = 54 is the first column outside both and reads
    // 0.
    EXPECT_DOUBLE_EQ(spriteAlphaAt({star, wider}, 54, 30), 0.0);
}
