// The depth-action checks with engine calls and editors handed in: the
// program's pass, and each faulty one (an unclamped offset, a reader that
// loses amounts or refuses old blobs, an editor that drops a region or a
// picture that cannot be saved, an editor that forgets to scale regions
// back) is seen to fail.
#include "selftest/check_depth_edit.h"

#include "engine/depth_action_blob.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>

namespace {

// Takes the program's subject and replaces apply alone, so reading, writing and the editor stay
// right and only the Offset line can fail.
DepthEditSubject unclampedOffset() {
    DepthEditSubject s = programDepthEditSubject();
    s.apply = [](qve::Image& depth, const qve::DepthAction& a, const qve::Image& mask, const qve::Image& guide) {
        // Other kinds of action still go to the engine; without this their lines would fail too.
        if (a.type != qve::kDepthOffset) return qve::applyDepthAction(depth, a, mask, guide);
        // Adds the masked offset with no limit: a depth of 0.9 with an offset of 0.3 under a full
        // mask becomes 1.2, where the check wants 0..1.
        for (std::size_t i = 0; i < depth.planeSize(); ++i) depth.plane(0)[i] += float(a.p1) * mask.plane(0)[i];
    };
    return s;
}

// Reads correctly and then sets each amount to 1. The return value still says success, so only
// comparing the amounts can show the loss.
DepthEditSubject amountsLost() {
    DepthEditSubject s = programDepthEditSubject();
    // The program's reader is copied before s.read is replaced, and the lambda owns that copy.
    // Capturing s by reference instead would leave it pointing at a local that is gone after the
    // return.
    const auto read = s.read;
    s.read = [read](const uint8_t* d, std::size_t n, int32_t w, int32_t h, std::vector<qve::DepthAction>& out) {
        const bool ok = read(d, n, w, h, out);
        for (qve::DepthAction& a : out) a.amount = 1.0;
        return ok;
    };
    return s;
}

// A reader that takes a blob without its amount trailer for a damaged one.
DepthEditSubject refusesOldBlobs() {
    DepthEditSubject s = programDepthEditSubject();
    const auto read = s.read;
    s.read = [read](const uint8_t* d, std::size_t n, int32_t w, int32_t h, std::vector<qve::DepthAction>& out) {
        // Built with an explicit length, because a binary blob may hold zero bytes that would
        // otherwise end the string early.
        const std::string bytes(reinterpret_cast<const char*>(d), n);
        // The comma clears the output first and then gives false, so a refusal leaves no actions
        // from an earlier read behind.
        if (bytes.find("AMNT") == std::string::npos) return out.clear(), false;
        return read(d, n, w, h, out);
    };
    return s;
}

// Decodes the blob, drops the last action, encodes the rest and hands that to the real editor. The
// editor works faultlessly on too little, so both the restored count and the model it gives back
// are short.
DepthEditSubject editorDropsLastRegion() {
    DepthEditSubject s = programDepthEditSubject();
    const auto load = s.loadEditor;
    s.loadEditor = [load](const qve::Image& d, const qve::Image& b, const std::vector<uint8_t>& blob, QPixmap* pic,
                          std::vector<uint8_t>* remodel) {
        std::vector<qve::DepthAction> all;
        qve::readDepthActions(blob.data(), blob.size(), d.width, d.height, all);
        // Needs at least one decoded action. The check hands in two, which leaves one.
        all.pop_back();
        return load(d, b, qve::writeDepthActions(all, d.width, d.height), pic, remodel);
    };
    return s;
}

// Lets the real editor do its work and then empties the picture. The count and the remodelled blob
// stay right, so nothing but the saving of the picture is touched.
DepthEditSubject editorWithoutPicture() {
    DepthEditSubject s = programDepthEditSubject();
    const auto load = s.loadEditor;
    s.loadEditor = [load](const qve::Image& d, const qve::Image& b, const std::vector<uint8_t>& blob, QPixmap* pic,
                          std::vector<uint8_t>* remodel) {
        const int n = load(d, b, blob, pic, remodel);
        *pic = QPixmap();
        return n;
    };
    return s;
}

// Gives the names of the lines that report a fault: a line such as "  Offset: ... FAIL" yields
// "Offset", the trimmed text before the first colon. The closing "FAILURES" line is skipped first,
// since it contains FAIL itself. An unsaved picture is listed too, although the check does not
// count it.
QStringList failingLines(const QString& report) {
    QStringList out;
    for (const QString& line : report.split('\n'))
        if (line.endsWith("FAILURES")) continue;
        else if (line.contains("FAIL") || line.contains("NOT SAVED") || line.contains("expected 2") ||
            line.contains("NO actions"))
            out << line.trimmed().section(':', 0, 0);
    return out;
}

}  // namespace

// Besides the verdict, this reads the written picture back, as a report that passes says nothing
// about the image file.
TEST(DepthEditCheck, ProgramEngineAndEditorPass) {
    QTemporaryDir dir;
    QString report;
    EXPECT_EQ(depthEditItems(dir.filePath("de"), &report, programDepthEditSubject()), 0) << report.toStdString();
    EXPECT_TRUE(report.endsWith("ALL PASS\n"));
    EXPECT_TRUE(report.contains("  editor grab: 2 actions restored\n"));
    const QImage picture(dir.filePath("de_editor.png"));
    ASSERT_FALSE(picture.isNull());
    // The editor may keep a minimum width above the asked 900.
    EXPECT_GE(picture.width(), 900);
    // Only lower bounds are asked, so a layout that needs more room does not fail the test.
    EXPECT_GE(picture.height(), 640);
}

// The list of failing lines must match exactly and in order, so each fault is caught by its own
// line and disturbs no other.
TEST(DepthEditCheck, FaultySubjectsFailTheirLines) {
    struct Case {
        const char* name;
        DepthEditSubject subject;
        QStringList failing;
    };
    // Dropping a region costs two lines, because the editor's count and its model are judged
    // apart.
    const Case cases[] = {
        {"offset not clamped to 0..1", unclampedOffset(), {"Offset"}},
        {"amounts lost on reading", amountsLost(), {"QVDM blob"}},
        {"blob without amounts refused", refusesOldBlobs(), {"pre-Amount blob"}},
        {"editor drops a region", editorDropsLastRegion(), {"editor grab", "editor model"}},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so a picture left by an earlier one can't be taken for this
        // one's.
        QTemporaryDir dir;
        QString report;
        const int failures = depthEditItems(dir.filePath("de"), &report, c.subject);
        EXPECT_EQ(failingLines(report), c.failing) << c.name << "\n" << report.toStdString();
        // The returned number, the lines and the closing total must agree; each is checked by
        // itself.
        EXPECT_EQ(failures, c.failing.size()) << c.name;
        EXPECT_TRUE(report.endsWith(QStringLiteral("%1 FAILURES\n").arg(c.failing.size()))) << c.name;
    }
}

// The picture is there to be looked at: one that is missing or cannot be
// written is noted in the report and counts as no failure of the actions.
TEST(DepthEditCheck, PictureThatIsMissingOrCannotBeWrittenIsNotedNotCounted) {
    struct Case {
        const char* name;
        const char* folder;
        DepthEditSubject subject;
    };
    // The two ways to end without a file: an empty picture for a good path, and a good picture for
    // a folder that was never made.
    const Case cases[] = {
        {"editor gives no picture", "", editorWithoutPicture()},
        {"folder missing", "no/such/folder/", programDepthEditSubject()},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        QString report;
        EXPECT_EQ(depthEditItems(dir.filePath(QString::fromUtf8(c.folder) + "de"), &report, c.subject), 0) << c.name;
        EXPECT_TRUE(report.contains("editor picture: NOT SAVED")) << c.name << "\n" << report.toStdString();
        EXPECT_TRUE(report.endsWith("ALL PASS\n")) << c.name;
    }
}

namespace {

// Shrinks the feather again after the editor has restored it: at scale 0.5 a feather of 20 comes
// back as 10, reported as x0.50. The limit of 1 leaves the full-size run unchanged, so that one
// still passes.
DepthResEditor featherNotScaledBack() {
    const DepthResEditor program = programDepthResEditor();
    return [program](double scale, const qve::Image& d, const qve::Image& b, const std::vector<qve::DepthAction>& r) {
        DepthResOutcome out = program(scale, d, b, r);
        for (qve::DepthAction& a : out.regions) a.feather = float(a.feather * std::min(1.0, scale));
        return out;
    };
}

// Ignores the scale asked for. The regions come back right, so only the canvas width tells: 800
// where half scale wants 400.
DepthResEditor alwaysFullCanvas() {
    const DepthResEditor program = programDepthResEditor();
    return [program](double, const qve::Image& d, const qve::Image& b, const std::vector<qve::DepthAction>& r) {
        return program(1.0, d, b, r);
    };
}

// Scales the covers of the finished regions to the size of the working canvas, as if the way back
// to full size had been left out. Runs at full scale are skipped and stay right.
DepthResEditor coverLeftAtWorkingSize() {
    const DepthResEditor program = programDepthResEditor();
    return [program](double scale, const qve::Image& d, const qve::Image& b, const std::vector<qve::DepthAction>& r) {
        DepthResOutcome out = program(scale, d, b, r);
        for (qve::DepthAction& a : out.regions)
            if (scale < 0.999) scaleDepthAction(a, out.canvasWidth, out.canvasHeight, 1.0);
        return out;
    };
}

}  // namespace

// The returned number counts failing scales, not failing lines. The mark then makes sure that a
// scale failed for the expected reason.
TEST(DepthResCheck, ScalesAndTheirFaults) {
    struct Case {
        const char* name;
        DepthResEditor editor;
        int failingScales;
        const char* mark;
    };
    const Case cases[] = {
        {"program editor", programDepthResEditor(), 0, "ok  "},
        {"feather not scaled back", featherNotScaledBack(), 2, "feather x0.50"},
        {"working scale ignored", alwaysFullCanvas(), 2, "canvas 800x600 (want 400 wide)"},
        {"cover left at the working size", coverLeftAtWorkingSize(), 2, "cover back WRONG"},
    };
    for (const Case& c : cases) {
        QString out;
        EXPECT_EQ(depthResItems(&out, c.editor), c.failingScales) << c.name << "\n" << out.toStdString();
        EXPECT_TRUE(out.contains(c.mark)) << c.name << "\n" << out.toStdString();
        // The line break before the number makes it stand alone: without it "12 failure(s)" would
        // also end in "2 failure(s)".
        EXPECT_TRUE(out.endsWith(QStringLiteral("\n%1 failure(s)\n").arg(c.failingScales))) << c.name;
    }
}
