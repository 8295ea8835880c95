// The sprite-eraser checks with detectors and text functions handed in:
// the program's pass, and each faulty one fails the items that describe its
// fault (erasestable) or shows it in the report (eraser, eraseio).
#include "selftest/check_erasures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QStringList>

#include <algorithm>

namespace {

// An item is a name, one tab and 1 or 0. Exactly one tab keeps the wider table rows out, and
// chopping two characters removes the tab and the digit: "countStable\t0" gives "countStable".
QStringList failedItems(const QString& report) {
    QStringList failed;
    for (const QString& line : report.split('\n'))
        if (line.count('\t') == 1 && line.endsWith("\t0")) failed << line.chopped(2);
    return failed;
}

QString cell(const QString& table, const QString& row, int column) {
    for (const QString& line : table.split('\n'))
        if (line.section('\t', 0, 0) == row) return line.section('\t', column, column);
    return QString();
}

// Most report lines are a name and one value, which is column 1 of the same layout.
QString value(const QString& report, const QString& key) { return cell(report, key, 1); }

// Detects as the program does and then removes the hidden stars from the list instead of leaving
// them there with their flag.
ErasureEngine dropsErasedStars() {
    ErasureEngine e = programErasureEngine();
    const auto detect = e.detectResidual;
    e.detectResidual = [detect](const qve::Image& r, std::vector<qve::Star>& stars, const qve::StarDetectParams& p,
                                const qve::Image* sl, const std::vector<qve::StarErasure>* er, qve::Image* back,
                                const std::vector<uint8_t>* mask) {
        detect(r, stars, p, sl, er, back, mask);
        // Removing an entry moves all later stars forward, so comparisons by position go wrong for
        // stars that were never erased. That is why othersUntouched fails as well.
        std::erase_if(stars, [](const qve::Star& s) { return s.hidden; });
    };
    return e;
}

// Takes the mask and passes null in its place, so detection is no longer held to the region. The
// stars found are genuine; only the work outside the region gives it away.
ErasureEngine ignoresRegionMask() {
    ErasureEngine e = programErasureEngine();
    const auto detect = e.detectResidual;
    e.detectResidual = [detect](const qve::Image& r, std::vector<qve::Star>& stars, const qve::StarDetectParams& p,
                                const qve::Image* sl, const std::vector<qve::StarErasure>* er, qve::Image* back,
                                const std::vector<uint8_t>*) { detect(r, stars, p, sl, er, back, nullptr); };
    return e;
}

// Gives depth by place in the list and never looks at hidden. With keepTop 3 the first three stars
// get 0.5 and the rest -1, so an erased star is both painted and uses up a place under the cap.
// One fault, two items.
ErasureEngine paintsErasedStars() {
    ErasureEngine e = programErasureEngine();
    e.assignDepths = [](const qve::Image&, std::vector<qve::Star>& stars, const qve::StarDepthSettings& s) {
        for (std::size_t i = 0; i < stars.size(); ++i) stars[i].depth = int(i) < s.keepTop ? 0.5f : -1.0f;
    };
    return e;
}

// Leaves both lists as they are and reports no splices, so the incremental result keeps its old
// stars and can't equal a full run.
ErasureEngine spliceDoesNothing() {
    ErasureEngine e = programErasureEngine();
    e.splice = [](std::vector<qve::Star>&, std::vector<qve::Star>&) { return 0; };
    return e;
}

// Passes null for the erasures to the classical detector alone. The residual detector is
// untouched, so its items still pass.
ErasureEngine classicalIgnoresErasures() {
    ErasureEngine e = programErasureEngine();
    const auto detect = e.detectClassical;
    e.detectClassical = [detect](const qve::Image& s, std::vector<qve::Star>& stars, qve::Image& starless,
                                 const qve::StarDetectParams& p, const std::vector<qve::StarErasure>*) {
        detect(s, stars, starless, p, nullptr);
    };
    return e;
}

}  // namespace

// Looks up each item by name, because an item missing from the report would not raise the failure
// count.
TEST(EraseStableCheck, ProgramDetectorsPassAllThirteenItems) {
    QString report;
    EXPECT_EQ(eraseStableItems(&report, programErasureEngine()), 0) << report.toStdString();
    for (const char* item : {"fiveDetected", "countStable", "orderStable", "fullyErasedFlagged", "partialNotFlagged",
                             "othersUntouched", "erasedNotPainted", "capIgnoresErased", "roiSkipsUntouchedBlobs",
                             "splicedBoth", "incrementalEqualsFull", "classicalCountStable",
                             "classicalFullyErasedFlagged"})
        EXPECT_EQ(value(report, item), "1") << item;
    // The closing result line may be absent here; if there is one, it must say ALL PASS.
    EXPECT_TRUE(report.endsWith("result\tALL PASS\n") || !report.contains("result"));
    EXPECT_EQ(value(report, "pristineCount"), "5");
    EXPECT_EQ(value(report, "freshCount"), "2");
}

// mustFail is a lower bound: an engine may fail further items, but the returned number must equal
// the failed lines in the report.
TEST(EraseStableCheck, FaultyEnginesFailTheirItems) {
    struct Case {
        const char* name;
        ErasureEngine engine;
        QStringList mustFail;
    };
    const Case cases[] = {
        {"erased star dropped from the list", dropsErasedStars(),
         {"countStable", "orderStable", "fullyErasedFlagged", "partialNotFlagged", "othersUntouched"}},
        {"region mask ignored", ignoresRegionMask(), {"roiSkipsUntouchedBlobs"}},
        {"erased star painted", paintsErasedStars(), {"erasedNotPainted", "capIgnoresErased"}},
        {"splice does nothing", spliceDoesNothing(), {"splicedBoth", "incrementalEqualsFull"}},
        {"classical ignores erasures", classicalIgnoresErasures(), {"classicalFullyErasedFlagged"}},
    };
    for (const Case& c : cases) {
        QString report;
        const int failures = eraseStableItems(&report, c.engine);
        const QStringList failed = failedItems(report);
        EXPECT_EQ(failures, failed.size()) << c.name;
        for (const QString& item : c.mustFail)
            EXPECT_TRUE(failed.contains(item)) << c.name << ": " << item.toStdString() << "\n" << report.toStdString();
        // Holds for each engine, so the failures come from the handling of erasures and not from a
        // field whose stars were missed to begin with.
        EXPECT_FALSE(failed.contains("fiveDetected")) << c.name;
    }
}

// Reads the table cell by cell: column 2 for the cover at the companion, the others for light and
// brightness. Limits are used where the value depends on the shape of the stars, exact text where
// it must be zero.
TEST(EraserTable, RemovalKeepingAndBlendingShowInTheirCells) {
    const QString table = eraserTable(programErasureEngine());
    EXPECT_EQ(table.count('\n'), 14);
    // No erasure: the companion is inside a sprite; mode 0 takes it out.
    EXPECT_GT(cell(table, "classical_none", 2).toDouble(), 0.5);
    // Compared as text, so zero means zero to four decimals and an empty cell from a missing row
    // does not pass.
    EXPECT_EQ(cell(table, "classical_remove", 2), "0.0000");
    EXPECT_EQ(cell(table, "ai_remove", 2), "0.0000");
    EXPECT_EQ(cell(table, "classical_overlap", 2), "0.0000");
    // Mode 1 gives the companion's light back to the background.
    EXPECT_GT(cell(table, "classical_keep", 3).toDouble(), cell(table, "classical_remove", 3).toDouble() + 0.3);
    EXPECT_GT(cell(table, "ai_keep", 4).toDouble(), 0.3);
    // A second pass must not change what the first one kept; as both cells are printed alike,
    // equal text is enough.
    EXPECT_EQ(cell(table, "ai_keep_pass1", 4), cell(table, "ai_keep_pass2", 4));
    // Mode 2 keeps the coverage and sinks the companion to the glow about it.
    EXPECT_GT(cell(table, "halo_blend", 2).toDouble(), 0.5);
    const double blended = cell(table, "halo_blend", 6).toDouble();
    // Two conditions together: clearly darker than without an erasure, and within 0.05 of the glow
    // in column 7. The first alone would also accept a black hole in place of the companion.
    EXPECT_LT(blended, cell(table, "halo_none", 6).toDouble() - 0.2);
    EXPECT_NEAR(blended, cell(table, "halo_blend", 7).toDouble(), 0.05);
    EXPECT_EQ(cell(table, "classical_none", 5), "0.0000");
}

// The other side of the test above: with the erasures ignored, the removal row must equal the row
// without any, which shows that the zeros there come from the erasure.
TEST(EraserTable, DetectorThatIgnoresErasuresKeepsTheCompanion) {
    ErasureEngine engine = classicalIgnoresErasures();
    const QString table = eraserTable(engine);
    EXPECT_EQ(cell(table, "classical_remove", 2), cell(table, "classical_none", 2));
    EXPECT_GT(cell(table, "classical_remove", 2).toDouble(), 0.5);
}

// Writes and reads back erasures and expects them unchanged, with broken records skipped and the
// good ones still counted.
TEST(EraseIoReport, ProgramTextKeepsErasuresExactly) {
    const QString report = eraseIoReport(programParamText());
    for (const char* key : {"wroteKey", "onOneLine", "foreignKept", "emptyOmitsKey", "anchorDistRt", "keepBrightRt",
                            "zeroRadiusRejected", "unknownModeIsRemove"})
        EXPECT_EQ(value(report, key), "1") << key << "\n" << report.toStdString();
    EXPECT_EQ(value(report, "count"), "3");
    EXPECT_EQ(value(report, "badRecordsSkipped"), "2");
    for (const char* idx : {"0", "1", "2"}) EXPECT_EQ(cell(report, idx, 6), "1") << idx;
    // Both values are whole eighths, which binary numbers hold exactly, so six printed decimals
    // can be compared as text.
    EXPECT_EQ(cell(report, "1", 1), "12.125000");
    EXPECT_EQ(cell(report, "1", 2), "3999.875000");
}

// One writer with two faults, each seen in its own place: the coarse rows in the per-record flags,
// the dropped foreign lines in foreignKept.
TEST(EraseIoReport, LossyOrForgetfulTextShowsInTheReport) {
    ParamTextEngine rounding = programParamText();
    const auto write = rounding.write;
    rounding.write = [write](const qve::QVParams& p, const QStringList& foreign) {
        qve::QVParams coarse = p;
        // The cast to int cuts: 987.25 x 10 is 9872.5, becomes 9872 and returns as 987.2. It works
        // on a copy, so the report still compares with the uncut values.
        for (qve::StarErasure& e : coarse.starErasures) e.y = double(float(int(e.y * 10)) / 10.0f);
        return write(coarse, QStringList());
    };
    const QString report = eraseIoReport(rounding);
    EXPECT_EQ(value(report, "foreignKept"), "0");
    // Rows cut to whole tenths: 987.25 and 3999.875 lose digits, 8.0 does not.
    EXPECT_EQ(cell(report, "0", 6), "0");
    EXPECT_EQ(cell(report, "1", 6), "0");
    EXPECT_EQ(cell(report, "2", 6), "1");
}

TEST(EraseStableCheck, ExitCodeIsTheFailureCount) {
    QTemporaryDir dir;
    const QString path = dir.filePath("stable.txt");
    // Two, because a splice that does nothing fails splicedBoth and incrementalEqualsFull. The
    // same path is used again below by the program's engine, which must give 0.
    EXPECT_EQ(runEraseStableSelfTest(path, spliceDoesNothing()), 2);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(file.readAll()).endsWith("result\tFAILURES\n"));
    EXPECT_EQ(runEraseStableSelfTest(path), 0);
}
