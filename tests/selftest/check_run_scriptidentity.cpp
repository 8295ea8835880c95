// "--selftest-scriptidentity" over every fixture script, with an unreadable
// file among them, and with generations that are not fixed points.
#include "selftest/subsystem_checks.h"
#include "tests/selftest/check_run_support.h"

#include "editors/flyby_editor.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

const QString kScripts = QStringLiteral(QV_CHECK_RUN_SOURCE_DIR) + "/fixtures";

// Every file of the fixture folder, flights, 2.5D paths and the project
// alike: a fixture added later is checked without touching this test.
QStringList fixtureScripts() {
    QStringList paths;
    for (const QString& name : QDir(kScripts).entryList(QDir::Files, QDir::Name)) paths << kScripts + "/" + name;
    return paths;
}

QString fixtureText(const char* name) { return readText(kScripts + "/" + name); }

}  // namespace

TEST(ScriptIdentityCheck, TheEditorsGenerationIsAFixedPointOnEveryFixture) {
    const QStringList scripts = fixtureScripts();
    ASSERT_GE(scripts.size(), 7);
    const CheckRun run = runProgram(QStringList{"--selftest-scriptidentity"} + scripts);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    EXPECT_TRUE(run.out.endsWith("scriptidentity: OK\n"));
    // The count is of the first generation's non-empty lines; the full
    // flight's header keeps a blank line, so counting every part differs.
    const ScriptGeneration generate = realScriptGeneration();
    bool blankSeen = false;
    for (const QString& path : scripts) {
        const QString name = QFileInfo(path).fileName();
        SCOPED_TRACE(name.toStdString());
        FlybyEditor editor(nullptr);
        editor.setBackdrop(QImage(400, 200, QImage::Format_RGB888), 4000, 2000);
        const QString first = generate(editor, readText(path));
        const int lines = int(first.split('\n', Qt::SkipEmptyParts).size());
        blankSeen = blankSeen || first.split('\n').size() != lines;
        EXPECT_TRUE(run.out.contains(
            QString::asprintf("  %-34s identity OK (%d lines)\n", name.toLocal8Bit().constData(), lines)))
            << run.out.toStdString();
    }
    EXPECT_TRUE(blankSeen);
}

TEST(ScriptIdentityCheck, AnUnreadableFileFailsAndTheOthersAreStillChecked) {
    QTemporaryDir dir;
    const QString missing = dir.filePath("missing.qvsc");
    const CheckRun run = runProgram({"--selftest-scriptidentity", missing, kScripts + "/flyby_path.qvsc"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "cannot read " + missing + "\n");
    EXPECT_TRUE(run.out.contains("  flyby_path.qvsc "));
    EXPECT_TRUE(run.out.endsWith("scriptidentity: FAILED\n"));
}

TEST(ScriptIdentityCheck, AGenerationThatIsNoFixedPointListsTheLinesThatDiffer) {
    const ScriptGeneration real = realScriptGeneration();
    // Each generation adds one more line at the end.
    const ScriptGeneration growing = [real](FlybyEditor& editor, const QString& text) {
        const QString out = real(editor, text);
        return text.endsWith("# again\n") ? out + "# again\n# again\n" : out + "# again\n";
    };
    // Each generation moves the first x coordinate one pixel further.
    const ScriptGeneration drifting = [real](FlybyEditor& editor, const QString& text) {
        QString out = real(editor, text);
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("x=(\\d+)")).match(out);
        if (m.hasMatch()) out.replace(m.capturedStart(1), m.capturedLength(1), QString::number(m.captured(1).toInt() + 1));
        return out;
    };
    // A writer that leaves off the final line break, read by a reader that
    // takes an unterminated last line for a cut one: the text after the
    // block survives the first generation and is lost on the second.
    const ScriptGeneration unterminated = [real](FlybyEditor& editor, const QString& text) {
        QString whole = text;
        if (!whole.endsWith('\n')) whole.truncate(whole.lastIndexOf('\n') + 1);
        QString out = real(editor, whole);
        if (out.endsWith('\n')) out.chop(1);
        return out;
    };
    // A writer that puts each waypoint's comment below its waypoint: read
    // back, every comment belongs to the next waypoint, and the first
    // waypoint has lost its own.
    const ScriptGeneration commentBelow = [real](FlybyEditor& editor, const QString& text) {
        QStringList lines = real(editor, text).split('\n');
        for (int i = 0; i + 1 < lines.size(); ++i)
            if (lines[i].trimmed().startsWith('#') && lines[i + 1].trimmed().startsWith("waypoint")) {
                lines.swapItemsAt(i, i + 1);
                ++i;
            }
        return lines.join('\n');
    };
    QTemporaryDir dir;
    const QString shifted = dir.filePath("shifted.qvsc");
    writeText(shifted, "path_start x=1000 y=800 zoom=1.2\npath_begin\nwaypoint x=2000 y=900 zoom=2 frames=48\npath_end\n");
    const QString flight = kScripts + "/flight_full.qvsc";
    struct Case {
        const char* name;
        QString file;
        ScriptGeneration generate;
        std::vector<const char*> lines;
    };
    const std::vector<Case> cases = {
        {"adds a trailing line", shifted, growing,
         {"  shifted.qvsc: NOT an identity\n", "      1st []\n      2nd [# again]\n"}},
        {"moves a coordinate", shifted, drifting, {"  shifted.qvsc: NOT an identity\n", ":\n      1st [", "      2nd ["}},
        {"drops the text after the block", flight, unterminated,
         {"  flight_full.qvsc: NOT an identity\n",
          "      1st [# free text after the block: this note must survive as well]\n      2nd []\n"}},
        {"moves each waypoint comment to the next waypoint", flight, commentBelow,
         {"  flight_full.qvsc: NOT an identity\n", "      1st [  # first waypoint: drift right]\n"}},
    };
    ASSERT_TRUE(fixtureText("flight_full.qvsc").contains("# free text after the block"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckOutput output;
        EXPECT_EQ(scriptIdentityCheck({c.file}, c.generate, &output), 1);
        for (const char* line : c.lines) EXPECT_TRUE(output.err.contains(line)) << output.err.toStdString();
        EXPECT_EQ(output.out, "scriptidentity: FAILED\n");
        // Only whole lines that differ are listed, never a blank one.
        EXPECT_FALSE(output.err.contains("      1st []\n      2nd []\n")) << output.err.toStdString();
    }
}

TEST(ScriptIdentityCheck, BothGenerationsOfAFileRunInOneEditor) {
    // A load that keeps something of the previous one shows only when the
    // second generation runs in the editor of the first.
    const ScriptGeneration real = realScriptGeneration();
    std::vector<const FlybyEditor*> editors;
    const ScriptGeneration watched = [&](FlybyEditor& editor, const QString& text) {
        editors.push_back(&editor);
        return real(editor, text);
    };
    const QStringList files = {kScripts + "/flyby_path.qvsc", kScripts + "/flight_full.qvsc"};
    CheckOutput output;
    EXPECT_EQ(scriptIdentityCheck(files, watched, &output), 0) << output.err.toStdString();
    ASSERT_EQ(editors.size(), 4u);
    EXPECT_EQ(editors[0], editors[1]);
    EXPECT_EQ(editors[2], editors[3]);
}
