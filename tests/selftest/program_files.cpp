// The file checks run as the program: compressed XISF blocks, the project
// round trip, presets and the parameter range table, each from its own
// process with private home and settings folders.
#include "tests/selftest/project_fixture.h"
#include "tests/selftest/run_program.h"
#include "tests/app/private_temp.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

TEST(ProgramRanges, PassesOverwritesAnOldReportAndALostReportIsNoPass) {
    CheckProgram program;
    const QString path = program.path("ranges.tsv");
    // The old text is 51 bytes and the expected report 27. Writing over it without truncating
    // would leave a 24-byte tail, which the exact comparison of the file below catches.
    ASSERT_TRUE(writeBytes(path, "an old report that is much longer than the new one\n"));
    ProgramResult r = program.run({"--selftest-ranges", path});
    ASSERT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(fileBytes(path), "entries\t60\nresult\tALL PASS\n");

    const QString lost = program.path("no/such/folder/ranges.tsv");
    r = program.run({"--selftest-ranges", lost});
    EXPECT_EQ(r.exitCode, 1);
    // The text after the colon is the system's reason and is left open, since its wording can
    // differ between machines.
    EXPECT_TRUE(r.err.contains("could not write " + lost + ": ")) << r.err.toStdString();
}

}  // namespace

namespace {

TEST(ProgramXisfSub, PassesLeavesNoFileAndGuardsItsReport) {
    CheckProgram program;  // its home outside the counted folder
    PrivateTemp temp;
    const QString path = program.path("xisfsub.txt");
    ProgramResult r = program.run({"--selftest-xisfsub", path});
    ASSERT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, "");
    const QString report = QString::fromUtf8(fileBytes(path));
    // The report goes to standard output as well as to the file, and the two have to be identical.
    EXPECT_EQ(r.out, report);
    EXPECT_TRUE(report.startsWith("XISF compressed-block subblock handling (XISF 1.0 Revision 2, 10.6.1)\n\nzstd:\n"));
    EXPECT_TRUE(report.endsWith("\n\nALL PASS  (52 cases)\n")) << report.toStdString();
    // Counts the passing lines independently of the program's own total, so a summary that claims
    // 52 cases without running them fails.
    EXPECT_EQ(report.count(QRegularExpression("  OK  ")), 52);
    EXPECT_EQ(temp.entries().size(), 0);

    // The same command again: the report from the first run now stands in the way. The program has
    // to stop with code 2, before printing any results, and leave the file's bytes as they were.
    r = program.run({"--selftest-xisfsub", path});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "xisfsub: " + path + " already exists - refusing to overwrite it. This argument is where the "
                                          "REPORT is written, not an input file.\n");
    EXPECT_EQ(QString::fromUtf8(fileBytes(path)), report);

    const QString lost = program.path("no/such/folder/xisfsub.txt");
    r = program.run({"--selftest-xisfsub", lost});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("could not write " + lost + ": ")) << r.err.toStdString();
    // A lost report changes the exit code but not the run: the cases are still carried out and
    // printed in full.
    EXPECT_TRUE(r.out.endsWith("ALL PASS  (52 cases)\n"));
    EXPECT_EQ(temp.entries().size(), 0);
}

}  // namespace

namespace {

TEST(ProgramPresets, PassesInPrivateFoldersAndALostReportIsNoPass) {
    CheckProgram program;
    PrivateTemp temp;
    // Names the check's probe files once had in the shared folder, placed
    // there as links to a file of the user's.
    const QString victim = temp.dir.filePath("victim");
    ASSERT_TRUE(writeBytes(victim, "mine"));
    // If the check wrote to one of these fixed names, the write would follow the link and change
    // the victim. The contents and the number of entries are both compared at the end.
    for (const char* name : {"qvs_preset_probe.qvp", "qvs_preset_junk.qvp", "qvs_preset_bundle.qvp"})
        ASSERT_TRUE(QFile::link(victim, temp.dir.filePath(name)));
    const QString path = program.path("presets.tsv");
    ASSERT_TRUE(writeBytes(path, "an old report\n"));
    ProgramResult r = program.run({"--selftest-presets", path});
    ASSERT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const QString report = QString::fromUtf8(fileBytes(path));
    // The check's presets folder is in its own private folder, gone with it;
    // the user's data folder gets none.
    const QRegularExpression userDir("\nkeys\t55\npostGammaInRangeTable\tyes\nuserDir\t" +
                                     QRegularExpression::escape(temp.dir.path()) +
                                     "/qvs-check-[^/\n]+/data/Vostrel Labs/Quarvel Studio/presets\nbundledDir\t");
    EXPECT_TRUE(report.startsWith("scope\tlook\t10\nscope\tdepth\t8\n")) << report.toStdString();
    // The temp path is escaped because it may hold characters with a meaning in a pattern, such as
    // a dot. The run's own folder name varies, so that part matches any single path component.
    EXPECT_TRUE(userDir.match(report).hasMatch()) << report.toStdString();
    EXPECT_FALSE(QFileInfo::exists(program.homeDir() + "/data/Vostrel Labs/Quarvel Studio/presets"));
    EXPECT_TRUE(report.endsWith("\nbundleScopes\tlook,stars,stereo\nsigFixture\tvalid\nresult\tALL PASS\n"));
    EXPECT_FALSE(report.contains("FAIL"));
    EXPECT_EQ(fileBytes(victim), "mine");
    EXPECT_EQ(temp.entries().size(), 4);  // the victim and its three links: the private folder is gone

    const QString lost = program.path("no/such/folder/presets.tsv");
    r = program.run({"--selftest-presets", lost});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("could not write " + lost + ": ")) << r.err.toStdString();
}

}  // namespace

namespace {

TEST(ProgramProject, RichProjectRoundTripsAndLeavesOnlyTheReportAndTheSavedProject) {
    CheckProgram program;
    const QString project = program.path("rich.qvproj");
    ASSERT_TRUE(projecttest::saveProject(project, projecttest::richProject()));
    PrivateTemp temp;
    const QString path = program.path("project.txt");
    // Occupies the name the round trip saves to, which is the report path plus a suffix. The
    // program has to replace it, or readProjectFile() below would meet plain text.
    ASSERT_TRUE(writeBytes(path + ".roundtrip.qvproj", "an old save"));
    const ProgramResult r = program.run({"--selftest-project", project, path});
    ASSERT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const QString report = QString::fromUtf8(fileBytes(path));
    EXPECT_TRUE(report.startsWith("loaded: " + project + "\n  images: 3  roles: 3  unknownParams: 2  ")) << report.toStdString();
    EXPECT_TRUE(report.contains("  WCS stars:    loadXisf=1 valid=1 res=1.5000\n"));
    EXPECT_TRUE(report.endsWith("  PASS roles\n  PASS paramsText\nALL PASS\n")) << report.toStdString();
    ProjectData saved;
    // Reads the saved project with the reader itself instead of trusting the report's PASS lines,
    // and compares it with a freshly built fixture.
    ASSERT_TRUE(readProjectFile(path + ".roundtrip.qvproj", saved, nullptr));
    EXPECT_EQ(saved.depthModel, projecttest::richProject().depthModel);
    EXPECT_EQ(saved.unknownParams, projecttest::richProject().unknownParams);
    EXPECT_EQ(temp.entries().size(), 0);
    // Hidden files are counted too, so a temporary file left beside the save would make this four.
    // Folders are not counted.
    EXPECT_EQ(QDir(program.path("")).entryList(QDir::Files | QDir::Hidden).size(), 3);  // project, report, saved
}

struct DamagedProject {
    const char* name;
    // A plain function pointer, so the damage lambdas in the table must not capture anything. They
    // get the whole file and return a changed copy.
    QByteArray (*damage)(const QByteArray& whole);
};

TEST(ProgramProject, DamagedAndTruncatedProjectsGiveALoadLineNeverACrash) {
    CheckProgram program;
    const QString good = program.path("good.qvproj");
    ASSERT_TRUE(projecttest::saveProject(good, projecttest::richProject()));
    const QByteArray whole = fileBytes(good);
    // The first 8 bytes are the magic, so left(13) keeps five bytes after it. In the last-image
    // cut, 311 is the 307-byte depth model plus a 4-byte length, and 100 more bytes reach into the
    // image. If the fixture's depth model changes size, that number has to follow.
    const DamagedProject cases[] = {
        {"empty", [](const QByteArray&) { return QByteArray(); }},
        {"magic only", [](const QByteArray& w) { return w.left(8); }},
        {"cut in the header", [](const QByteArray& w) { return w.left(13); }},
        {"cut in the middle", [](const QByteArray& w) { return w.left(w.size() / 2); }},
        // The depth model (307 bytes and its length) comes last; this cut
        // falls inside the last image before it.
        {"cut inside the last image", [](const QByteArray& w) { return w.left(w.size() - 311 - 100); }},
        {"wrong magic", [](const QByteArray& w) { return QByteArray("QVPROJ99") + w.mid(8); }},
        {"a length field blown up",
         [](const QByteArray& w) {
             QByteArray b = w;
             // Sets the eight bytes right after the magic to 0xFF, so the lengths read there are
             // enormous. The reader has to reject them instead of allocating or reading that much.
             for (int i = 8; i < 16 && i < b.size(); ++i) b[i] = char(0xFF);
             return b;
         }},
        {"another file altogether", [](const QByteArray&) { return QByteArray("XISF0100 not a project at all"); }},
    };
    int n = 0;
    for (const DamagedProject& c : cases) {
        SCOPED_TRACE(c.name);
        const QString project = program.path(QString("bad%1.qvproj").arg(n));
        // The counter goes up here and not in the line above, so a case's project and report share
        // a number: bad0.qvproj goes with bad0.txt. Swapping the two lines would break the
        // pairing.
        const QString path = program.path(QString("bad%1.txt").arg(n++));
        ASSERT_TRUE(writeBytes(project, c.damage(whole)));
        const ProgramResult r = program.run({"--selftest-project", project, path});
        ASSERT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, 2);
        const QString report = QString::fromUtf8(fileBytes(path));
        // One newline, at the end, means the report is a single line: nothing is written after the
        // load has failed.
        EXPECT_TRUE(report.startsWith("FAIL load: ") && report.endsWith("\n") && report.count('\n') == 1)
            << report.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path + ".roundtrip.qvproj"));
    }
    // A project that does not exist ends the same way as a damaged one: code 2 and a load line in
    // the report.
    const ProgramResult r = program.run({"--selftest-project", program.path("missing.qvproj"), program.path("m.txt")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(QString::fromUtf8(fileBytes(program.path("m.txt"))).startsWith("FAIL load: "));
}

// A project cut inside its depth model reads without it; the check says
// the depth model was lost and the program exits with the failure code.
TEST(ProgramProject, AProjectCutInsideItsDepthModelFails) {
    CheckProgram program;
    const QString project = program.path("rich.qvproj");
    ASSERT_TRUE(projecttest::saveProject(project, projecttest::richProject()));
    const QByteArray whole = fileBytes(project);
    const QString cut = program.path("cut.qvproj");
    // Taking 100 bytes off the end leaves 207 of the depth model's 307, so what comes before it is
    // still whole.
    ASSERT_TRUE(writeBytes(cut, whole.left(whole.size() - 100)));
    const QString path = program.path("cut.txt");
    const ProgramResult r = program.run({"--selftest-project", cut, path});
    ASSERT_FALSE(r.crashed);
    // The code is 1 and not 2 because the project loads. It is the comparison after the round trip
    // that fails.
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    const QString report = QString::fromUtf8(fileBytes(path));
    EXPECT_TRUE(report.contains("\n  FAIL depthModel\n")) << report.toStdString();
    EXPECT_TRUE(report.endsWith("\n1 FAILURES\n")) << report.toStdString();
}

TEST(ProgramProject, AFailedSaveLeavesNoHalfFileAndALostReportIsNoPass) {
    CheckProgram program;
    const QString project = program.path("rich.qvproj");
    ASSERT_TRUE(projecttest::saveProject(project, projecttest::richProject()));
    // Something that cannot be replaced stands where the save goes.
    const QString path = program.path("project.txt");
    // A folder with something in it cannot be replaced by renaming a file over it, so the save
    // fails at its last step, when a temporary file may already exist.
    ASSERT_TRUE(QDir().mkpath(path + ".roundtrip.qvproj/keep"));
    ProgramResult r = program.run({"--selftest-project", project, path});
    ASSERT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 2);
    const QString report = QString::fromUtf8(fileBytes(path));
    // The steps before the save still have to be in the report, which shows that the run got as
    // far as saving.
    EXPECT_TRUE(report.contains("\n  writeXisf round-trip: OK maxSampleErr=0\nFAIL save: ")) << report.toStdString();
    EXPECT_TRUE(QFileInfo(path + ".roundtrip.qvproj/keep").isDir());
    // Lists files and not folders, so the blocking folder is left out, and a half-written
    // temporary file would appear as a third name. QDir sorts by name, which fixes the order
    // compared here.
    EXPECT_EQ(QDir(program.path("")).entryList(QDir::Files | QDir::Hidden), QStringList({"project.txt", "rich.qvproj"}));

    // The report's folder is missing, so the save beside it fails too; a
    // project whose round trip cannot even be written is no pass.
    const QString lost = program.path("no/such/folder/project.txt");
    // Code 2 comes from the failed save and wins over the 1 that a lost report alone gives in the
    // other file checks.
    r = program.run({"--selftest-project", project, lost});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("could not write " + lost + ": ")) << r.err.toStdString();
}

}  // namespace
