// The report helpers and the two wrappers that turn a check into an exit code.
#include "selftest/check_harness.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

QString readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

TEST(CheckHarness, ReportLinesAndCountedFailures) {
    QString report;
    int failures = 0;
    const CheckContext context{&report, &failures};
    appendReportLine(&report, "first");
    recordCheck(context, true, "not shown");
    recordCheck(context, false, "depth 0.5 expected");
    recordCheck(context, false, "second \xc3\xa9");
    EXPECT_EQ(report, QString::fromUtf8("first\n  FAILED: depth 0.5 expected\n  FAILED: second \xc3\xa9\n"));
    EXPECT_EQ(failures, 2);
    appendReportLine(nullptr, "ignored");  // a check without a report still counts
    recordCheck(CheckContext{nullptr, &failures}, false, "x");
    EXPECT_EQ(failures, 3);
}

TEST(CheckHarness, NearlyEqualIncludesTheTolerance) {
    EXPECT_TRUE(nearlyEqual(1.0, 1.5, 0.5));
    EXPECT_TRUE(nearlyEqual(1.5, 1.0, 0.5));
    EXPECT_FALSE(nearlyEqual(1.0, 1.5000001, 0.5));
    EXPECT_TRUE(nearlyEqual(-2.0, -2.0, 0.0));
    EXPECT_FALSE(nearlyEqual(0.0, std::nan(""), 1.0));
}

TEST(CheckHarness, AiModelStateVerdicts) {
    struct Case {
        bool available;
        const char* reason;
        bool acceptable;
    };
    const Case cases[] = {
        {true, "libonnxruntime.so.1 could not be loaded (place it next to the app).", true},
        {false, "libonnxruntime.so.1 could not be loaded (place it next to the app).", false},
        {false, "AI depth is Windows-only in this build", false},
        {false, "no model file at /x/qv_dmap.onnx", true},
        {false, "", true},
        {false, "Could Not Be Loaded", true},  // plain, case-sensitive search
    };
    for (const auto& c : cases)
        EXPECT_EQ(aiModelStateAcceptable(c.available, c.reason), c.acceptable) << c.reason;
}

TEST(CheckHarness, PrintFailureGoesToStandardErrorAndCounts) {
    int failures = 4;
    testing::internal::CaptureStderr();
    printFailure(&failures, "star 3 missing");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "  star 3 missing\n");
    EXPECT_EQ(failures, 5);
}

TEST(CheckHarness, ExistingReportIsRefusedWithItsExactLine) {
    QTemporaryDir dir;
    const QString path = dir.filePath("report.txt");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(refuseExistingReport(path, "ort"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("keep me");
    f.close();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(refuseExistingReport(path, "ort"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ort: " + path.toStdString() +
                  " already exists - refusing to overwrite it. This argument is where the REPORT "
                  "is written, not an input file.\n");
    // A folder given as the report path is refused too.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(refuseExistingReport(dir.path(), "labels"));
    testing::internal::GetCapturedStderr();
}

TEST(CheckHarness, ReturnedReportCheckRefusesRunsWritesAndJudges) {
    QTemporaryDir dir;
    const QString path = dir.filePath("r.txt");
    int runs = 0;

    testing::internal::CaptureStdout();
    EXPECT_EQ(runReturnedReportCheck(path, "xisfsub", [&] { ++runs; return QStringLiteral("a\nALL PASS\n"); }), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "a\nALL PASS\n");
    EXPECT_EQ(readAll(path), "a\nALL PASS\n");
    EXPECT_EQ(runs, 1);

    // Now the file exists: refused with code 2, the check does not run and
    // the file stays as it was.
    testing::internal::CaptureStderr();
    EXPECT_EQ(runReturnedReportCheck(path, "xisfsub", [&] { ++runs; return QStringLiteral("x"); }), 2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("xisfsub: "), std::string::npos);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(readAll(path), "a\nALL PASS\n");

    // Written and printed, but without "ALL PASS" the verdict is a failure.
    const QString second = dir.filePath("s.txt");
    testing::internal::CaptureStdout();
    EXPECT_EQ(runReturnedReportCheck(second, "exportfit", [] { return QStringLiteral("1 FAILED\nall pass\n"); }), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1 FAILED\nall pass\n");
    EXPECT_EQ(readAll(second), "1 FAILED\nall pass\n");

    // A report that cannot be created changes nothing of the verdict.
    const QString unwritable = dir.filePath("no/such/folder/r.txt");
    testing::internal::CaptureStdout();
    EXPECT_EQ(runReturnedReportCheck(unwritable, "x", [] { return QStringLiteral("ALL PASS"); }), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(QFile::exists(unwritable));
}

TEST(CheckHarness, WindowCheckPrintsReportWhereTheRowSaysAndItsVerdict) {
    struct Case {
        int failures;
        bool stderrOnFailure;
        const char* verdict;
        std::string out;
        std::string err;
        int code;
    };
    const Case cases[] = {
        {0, true, "post3d: Post grade reaches 3D frames %s\n", "ok line\npost3d: Post grade reaches 3D frames OK\n", "", 0},
        {2, true, "post3d: Post grade reaches 3D frames %s\n", "post3d: Post grade reaches 3D frames FAILED\n", "ok line\n", 1},
        {3, false, nullptr, "ok line\n", "", 1},
        {0, false, nullptr, "ok line\n", "", 0},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int code = runWindowCheck(
            [&](QString* report) {
                appendReportLine(report, "ok line");
                return c.failures;
            },
            c.stderrOnFailure, c.verdict);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(code, c.code);
    }
}

}  // namespace
