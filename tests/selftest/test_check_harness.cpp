// The report helpers and the two wrappers that turn a check into an exit code.
#include "selftest/check_harness.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QColor>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <utility>

namespace {

// A file that cannot be opened and an empty file compare the same here, since a null QString
// equals "". Where the difference matters, the tests ask QFile::exists as well.
QString readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

TEST(CheckHarness, ReportLinesAndCountedFailures) {
    QString report;
    int failures = 0;
    // The context holds pointers, so the calls below keep adding to these two variables.
    const CheckContext context{&report, &failures};
    appendReportLine(&report, "first");
    recordCheck(context, true, "not shown");
    recordCheck(context, false, "depth 0.5 expected");
    // The bytes c3 a9 are one letter in UTF-8. The comparison below fails if the message is
    // decoded as Latin-1, which would turn them into two.
    recordCheck(context, false, "second \xc3\xa9");
    EXPECT_EQ(report, QString::fromUtf8("first\n  FAILED: depth 0.5 expected\n  FAILED: second \xc3\xa9\n"));
    EXPECT_EQ(failures, 2);
    appendReportLine(nullptr, "ignored");  // a check without a report still counts
    recordCheck(CheckContext{nullptr, &failures}, false, "x");
    EXPECT_EQ(failures, 3);
}

TEST(CheckHarness, NearlyEqualIncludesTheTolerance) {
    // 1.0, 1.5 and 0.5 are exact in binary, so the difference equals the tolerance without
    // rounding and the test really meets the limit.
    EXPECT_TRUE(nearlyEqual(1.0, 1.5, 0.5));
    EXPECT_TRUE(nearlyEqual(1.5, 1.0, 0.5));
    EXPECT_FALSE(nearlyEqual(1.0, 1.5000001, 0.5));
    EXPECT_TRUE(nearlyEqual(-2.0, -2.0, 0.0));
    // A comparison with NaN is false, so a test of the form "difference <= tolerance" refuses it,
    // while "not greater than" would let it through.
    EXPECT_FALSE(nearlyEqual(0.0, std::nan(""), 1.0));
}

TEST(CheckHarness, AiModelStateVerdicts) {
    struct Case {
        bool available;
        const char* reason;
        bool acceptable;
    };
    // With the model available the reason is ignored, as the first row shows. Without it, a
    // runtime that did not load and the Windows-only message are refused, while a missing model
    // file or an empty reason is accepted.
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
    // Starts at 4 so that the result 5 shows the function adds to the count and does not set it.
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
    // True means the path is free and the check may go on, in silence.
    EXPECT_TRUE(refuseExistingReport(path, "ort"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // From here on the path is taken, and the same call has to refuse it.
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
    // Counts how often the check body ran. After the refusal the number must still be 1, which
    // shows the path is tested before the work starts.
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
    // The verdict needs "ALL PASS" in capitals: the lower-case line in this report does not count,
    // so the code is 1.
    EXPECT_EQ(runReturnedReportCheck(second, "exportfit", [] { return QStringLiteral("1 FAILED\nall pass\n"); }), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1 FAILED\nall pass\n");
    EXPECT_EQ(readAll(second), "1 FAILED\nall pass\n");

    // A report that cannot be created is a lost result: one line on
    // standard error, and it fails the check: the pass becomes exit code 1.
    const QString unwritable = dir.filePath("no/such/folder/r.txt");
    // Both rows end in 1 for different reasons: the first is a pass spoiled by the lost file, the
    // second had failed already.
    for (const auto& [text, code] : {std::pair{"ALL PASS", 1}, std::pair{"1 FAILED", 1}}) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The text is copied into t because C++17 does not let a lambda capture a structured
        // binding directly.
        EXPECT_EQ(runReturnedReportCheck(unwritable, "x", [t = text] { return QString::fromLatin1(t); }), code);
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        // rfind with position 0 tests for a prefix: it returns 0 when the text starts with the
        // message and npos when it does not.
        EXPECT_EQ(err.rfind("could not write " + unwritable.toStdString() + ": ", 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
        EXPECT_FALSE(QFile::exists(unwritable));
    }
}

// The folder a check writes names of a pattern into: an input there under
// such a name (by any spelling, a link too) is refused; other names, and
// the same name one folder down, are not what the check writes.
TEST(CheckHarness, WritesIntoAFolderReachOnlyItsNames) {
    QTemporaryDir dir;
    const QString out = dir.filePath("out");
    // mkpath creates the missing parents too, so this one call makes both out and out/sub.
    ASSERT_TRUE(QDir().mkpath(out + "/sub"));
    for (const char* name : {"out/frame_0000.png", "out/image.xisf", "out/sub/frame_0001.png", "elsewhere.png"}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The two links cover both directions: link.png lies outside and points at a frame inside,
    // while out/frame_0002.png lies inside and points at a file outside. Both must be refused, so
    // neither the spelled path nor its resolved target is enough on its own.
    ASSERT_TRUE(QFile::link(dir.filePath("out/frame_0000.png"), dir.filePath("link.png")));
    ASSERT_TRUE(QFile::link(dir.filePath("elsewhere.png"), dir.filePath("out/frame_0002.png")));
    // The pattern narrows the names the check claims, which is why image.xisf in the same folder
    // is accepted as an input.
    const CheckPathNames frames{{}, "frame_*.png"};
    struct Case {
        const char* input;
        bool refused;
    };
    const Case cases[] = {
        {"out/frame_0000.png", true},  {"out/./frame_0000.png", true},  {"link.png", true},
        {"out/frame_0002.png", true},  {"out/image.xisf", false},       {"out/sub/frame_0001.png", false},
        {"elsewhere.png", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        testing::internal::CaptureStderr();
        // The function returns true when the run may go ahead, the opposite sense of the refused
        // column.
        const bool ran = refuseOutputNamingInput({"prog", "--x", dir.filePath(c.input), out}, "if", "x", frames);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ran, !c.refused);
        // Silence belongs to an accepted input and a message to a refused one.
        EXPECT_EQ(err.empty(), !c.refused) << err;
    }
    // Without a pattern every name at any depth is written.
    testing::internal::CaptureStderr();
    // The same nested file was accepted above with the pattern; leaving the pattern out makes the
    // whole tree below out off limits.
    EXPECT_FALSE(refuseOutputNamingInput({"prog", "--x", dir.filePath("out/sub/frame_0001.png"), out}, "if", "x"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "x: " + dir.filePath("out/sub/frame_0001.png").toStdString() + " lies in " + out.toStdString() +
                  ", a folder this check writes into - refusing to overwrite it. This argument is where the REPORT "
                  "is written, not an input file.\n");
}

TEST(CheckHarness, ReportWritesThatFailAreReported) {
    QTemporaryDir dir;
    struct Case {
        QString path;
        bool written;
    };
    // The first three rows are decided when the file is opened. /dev/full, a Linux device, opens
    // normally and then fails the write for lack of space, so a writer that checks the open alone
    // would report success.
    const Case cases[] = {
        {dir.filePath("fine.txt"), true},
        {dir.filePath("missing/fine.txt"), false},  // folder missing
        {dir.path(), false},                        // a folder in the way
        {QStringLiteral("/dev/full"), false},       // the device is full: the write itself fails
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        testing::internal::CaptureStderr();
        // In a QStringLiteral \xe9 is the single character U+00E9. The file must hold it as the
        // two UTF-8 bytes c3 a9, as the comparison after the loop shows.
        EXPECT_EQ(writeReportFile(c.path, QStringLiteral("line \xe9\nALL PASS\n")), c.written);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.empty(), c.written) << err;
    }
    EXPECT_EQ(readAll(dir.filePath("fine.txt")), QString::fromUtf8("line \xc3\xa9\nALL PASS\n"));

    // Images the same way: an unknown suffix, a missing folder, an empty image.
    QImage image(4, 4, QImage::Format_RGB32);
    // The pixels of a new QImage are not initialised, so the fill is needed before the colour can
    // be compared after loading.
    image.fill(Qt::red);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(saveCheckImage(image, dir.filePath("i.png")));
    EXPECT_FALSE(saveCheckImage(image, dir.filePath("i.nosuchformat")));
    EXPECT_FALSE(saveCheckImage(image, dir.filePath("none/i.png")));
    EXPECT_FALSE(saveCheckImage(QImage(), dir.filePath("empty.png")));
    const std::string err = testing::internal::GetCapturedStderr();
    // Three saves fail and each prints one line; the good save prints none.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
    // PNG is lossless, so the colour can be compared exactly.
    EXPECT_EQ(QImage(dir.filePath("i.png")).pixelColor(1, 1), QColor(Qt::red));

    struct CodeCase {
        int code;
        bool written;
        int expected;
    };
    // A lost report turns a pass into 1 but leaves a code that is already non-zero alone, so 2 and
    // 7 keep their meaning.
    for (const CodeCase& c : {CodeCase{0, true, 0}, CodeCase{0, false, 1}, CodeCase{1, false, 1},
                              CodeCase{2, false, 2}, CodeCase{7, false, 7}})
        EXPECT_EQ(exitCodeAfterWrite(c.code, c.written), c.expected) << c.code << c.written;
}

TEST(CheckHarness, FailureCountsStopAt125AsExitCodes) {
    // An exit status keeps the low eight bits on Unix, so 256 failures passed on directly would
    // read as 0, a success. Stopping at 125 also stays below the codes from 126 up that shells use
    // themselves. A negative count gives 0.
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {124, 124}, {125, 125}, {126, 125}, {256, 125}, {300, 125}, {-3, 0}};
    for (const auto& [failures, code] : cases) EXPECT_EQ(failureExitCode(failures), code) << failures;
}

TEST(CheckHarness, ItemReportLinesAndResultLine) {
    QString report;
    int failures = 0;
    const CheckContext context{&report, &failures};
    // The item's verdict is handed back, so a caller can act on it in the same expression.
    EXPECT_TRUE(recordItem(context, "first", true));
    EXPECT_FALSE(recordItem(context, "second", false));
    appendResultLine(&report, failures);
    // The result line depends on the number passed in, not on what the report already holds: the
    // same report gets FAILURES for 1 and ALL PASS for 0.
    appendResultLine(&report, 0);
    EXPECT_EQ(report, "first\t1\nsecond\t0\nresult\tFAILURES\nresult\tALL PASS\n");
    EXPECT_EQ(failures, 1);
    // A null report is accepted and nothing is written.
    appendOptionalReportLine(nullptr, "nothing happens");
    appendOptionalReportLine(&report, "x");
    EXPECT_TRUE(report.endsWith("\nx\n"));
}

// The five printing patterns: where the report goes, the verdict line and
// the exit code, for a passing and a failing check.
TEST(CheckHarness, PrintingPatternsAsATable) {
    QTemporaryDir dir;
    struct Case {
        PrintPattern pattern;
        int failures;
        std::string out;
        std::string err;
        int code;
        QString file;  // expected report file content; null: no file
    };
    // The %s is filled with OK or FAILED, as the expected output in the table shows.
    const char* verdict = "demo: things %s\n";
    // The patterns differ in their exit codes as well: ReportOnly gives 1 for 2 failures, while
    // ReportFile passes the count on, so 4 stays 4 and 300 is cut to 125.
    const Case cases[] = {
        {PrintPattern::ReportOnly, 0, "  line\n", "", 0, {}},
        {PrintPattern::ReportOnly, 2, "  line\n", "", 1, {}},
        {PrintPattern::ReportAndVerdict, 0, "  line\ndemo: things OK\n", "", 0, {}},
        {PrintPattern::ReportAndVerdict, 3, "demo: things FAILED\n", "  line\n", 1, {}},
        {PrintPattern::QuietUnlessFailed, 0, "demo: things OK\n", "", 0, {}},
        {PrintPattern::QuietUnlessFailed, 1, "demo: things FAILED\n", "  line\n", 1, {}},
        {PrintPattern::ReportFile, 0, "", "", 0, "  line\nresult\tALL PASS\n"},
        {PrintPattern::ReportFile, 4, "", "", 4, "  line\nresult\tFAILURES\n"},
        {PrintPattern::ReportFile, 300, "", "", 125, "  line\nresult\tFAILURES\n"},
        {PrintPattern::GuardedReportFile, 0, "  line\nALL PASS\n", "", 0, "  line\nALL PASS\n"},
        {PrintPattern::GuardedReportFile, 1, "  line\nFAILED 1\n", "", 1, "  line\nFAILED 1\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        // A new name for each row, because the guarded pattern refuses a file left by an earlier
        // one. The trace above uses n before it is increased, so both carry the same number.
        const QString path = dir.filePath(QStringLiteral("r%1.txt").arg(n++));
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int code = runPatternedCheck(c.pattern, path, "demo", verdict, [&](QString* report) {
            appendReportLine(report, "  line");
            // The guarded pattern adds no verdict to the file, so the check body has to write that
            // line itself; ReportFile appends its own result line.
            if (c.pattern == PrintPattern::GuardedReportFile)
                appendReportLine(report, c.failures ? QStringLiteral("FAILED %1").arg(c.failures) : "ALL PASS");
            return c.failures;
        });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(code, c.code);
        // isNull, not isEmpty: a null string means no file is expected, which is different from an
        // expected empty file.
        EXPECT_EQ(QFile::exists(path), !c.file.isNull());
        if (!c.file.isNull()) {
            EXPECT_EQ(readAll(path), c.file);
        }
    }
    // The guarded pattern refuses an existing file; the plain file pattern
    // overwrites it; a lost report file is one more failure.
    const QString existing = dir.filePath("r0.txt");
    // Row 0 used ReportOnly and left no file, so this creates r0.txt empty. The temporary QFile
    // closes it at the end of the statement.
    QFile(existing).open(QIODevice::WriteOnly);
    testing::internal::CaptureStderr();
    // The body returns 0, so the code 2 can come only from the refusal.
    EXPECT_EQ(runPatternedCheck(PrintPattern::GuardedReportFile, existing, "demo", nullptr, [](QString*) { return 0; }), 2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("demo: " + existing.toStdString() + " already exists"), std::string::npos);
    EXPECT_EQ(readAll(existing), "");
    EXPECT_EQ(runPatternedCheck(PrintPattern::ReportFile, existing, "demo", nullptr,
                                [](QString* r) { appendReportLine(r, "a\t1"); return 0; }), 0);
    EXPECT_EQ(readAll(existing), "a\t1\nresult\tALL PASS\n");
    testing::internal::CaptureStderr();
    // Here the lost file is added to the count: 0 failures give 1, and the 3 of the next call give
    // 4.
    EXPECT_EQ(runPatternedCheck(PrintPattern::ReportFile, dir.filePath("no/r.txt"), "demo", nullptr,
                                [](QString*) { return 0; }), 1);
    EXPECT_EQ(runPatternedCheck(PrintPattern::ReportFile, dir.filePath("no/r.txt"), "demo", nullptr,
                                [](QString*) { return 3; }), 4);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("could not write"), std::string::npos);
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
    // The report moves to standard error only when the row asks for it and the check failed; the
    // verdict stays on standard output. A null verdict prints no line. The code is 1 for 2 as well
    // as for 3 failures, so the count does not reach the caller.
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
