/*
 * Checks how autosave files are named, listed and recovered, by calling the functions of
 * autosave_names.h on real folders. A namespace-scope initialiser redirects the home and data
 * folders before any test runs, and the fixture then clears the autosave folder ahead of each
 * test, so files left by one test cannot show up in another's listing. Names are checked in both
 * directions: uniqueAutosavePath() builds a path from a project path, alternateAutosavePath()
 * derives a further name from that, and autosaveProjectName() must recover the project's base name
 * from either.
 */
#include "files/autosave_names.h"

#include "document_test_support.h"

#include <QDateTime>
#include <QRegularExpression>

using namespace doctest;

namespace {

// Runs during static initialisation, because the environment has to change before the first
// QStandardPaths use. The result is kept so that SetUp can stop a test that has no scratch folder.
const bool kScratch = useScratchFolders();

class AutosaveNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Guards the recursive delete below: a failure here returns from SetUp, and googletest
        // then skips the test body.
        ASSERT_TRUE(kScratch);
        QDir(autosaveDir()).removeRecursively();
    }
};

QString fileName(const QString& path)
{
    return QFileInfo(path).fileName();
}

} // namespace

TEST_F(AutosaveNames, FolderAndFileNames)
{
    const QString dir = autosaveDir();
    EXPECT_EQ(dir, QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/autosave");
    // SetUp removed this folder, so the check holds only if autosaveDir() created it again.
    EXPECT_TRUE(QFileInfo(dir).isDir());

    // Work that was never saved has no project path, so its name carries neither a project name
    // nor a path tag.
    EXPECT_EQ(uniqueAutosavePath(""), dir + "/qvAutosave.tmp");
    const QString m16 = uniqueAutosavePath("/data/sky/M16flyby.qvproj");
    EXPECT_TRUE(QRegularExpression("^qvAutosave-M16flyby\\.[0-9a-f]{8}\\.tmp$").match(fileName(m16)).hasMatch())
        << m16.toStdString();
    EXPECT_EQ(QFileInfo(m16).absolutePath(), dir);
    EXPECT_EQ(uniqueAutosavePath("/data/sky/M16flyby.qvproj"), m16) << "one project keeps one name";
    // Both spellings reduce to /data/sky/M16flyby.qvproj, so the tag must depend on the cleaned
    // path, not on the text as given.
    EXPECT_EQ(uniqueAutosavePath("/data/sky/./old/../M16flyby.qvproj"), m16) << "the same file by another spelling";
}

TEST_F(AutosaveNames, ProjectsOfOneNameInTwoFoldersGetTwoFiles)
{
    const QString a = uniqueAutosavePath("/data/a/Nebula.qvproj");
    const QString b = uniqueAutosavePath("/data/b/Nebula.qvproj");
    // The base names are equal, so only the tag can keep one project's autosave from overwriting
    // the other's.
    EXPECT_NE(a, b);
    EXPECT_EQ(autosaveProjectName(a), "Nebula");
    EXPECT_EQ(autosaveProjectName(b), "Nebula");
    // Both are found as autosaves.
    putFile(a, "a");
    putFile(b, "b");
    EXPECT_EQ(listAutosaveFiles().size(), 2);
}

TEST_F(AutosaveNames, ProjectNameOfAnAutosave)
{
    struct Case {
        const char* path;
        const char* name;
    };
    // A last part is dropped as a tag only when it is eight hex digits: "M16.v2.0123abcd" gives
    // "M16.v2", while "M16.v2" stays whole. A "~12" is dropped only at the very end, after the
    // tag, so the "~2" in "M16~2.0123abcd" belongs to the project. The prefix is case-sensitive.
    const Case cases[] = {
        {"/x/qvAutosave.tmp", ""},
        {"/x/qvAutosave-M16flyby.tmp", "M16flyby"},  // written before the path tag
        {"/x/qvAutosave-M16flyby.0123abcd.tmp", "M16flyby"},
        {"/x/qvAutosave-M16.v2.0123abcd.tmp", "M16.v2"},
        {"/x/qvAutosave-M16.v2.tmp", "M16.v2"},
        {"/x/qvAutosaveX.tmp", ""},
        {"/x/qvAutosave-a.tmp", "a"},
        {"/x/qvautosave-M16.tmp", ""},
        {"/x/other.tmp", ""},
        {"/x/qvAutosave~2.tmp", ""},  // the second name of unsaved work
        {"/x/qvAutosave-M16.0123abcd~12.tmp", "M16"},
        {"/x/qvAutosave-M16~2.0123abcd.tmp", "M16~2"},  // a project named so
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(autosaveProjectName(c.path), c.name);
    }
    // These names could confuse the parser: a blank, an inner dot, a single letter, and a project
    // name that itself looks like a tag. Only the tag that was added may be removed.
    for (const char* project : {"/p/Orion Nebula.qvproj", "/p/M42.final.qvproj", "/p/a.qvproj", "/p/1234abcd.qvproj"}) {
        SCOPED_TRACE(project);
        EXPECT_EQ(autosaveProjectName(uniqueAutosavePath(project)), QFileInfo(project).completeBaseName());
        const QString second = alternateAutosavePath(uniqueAutosavePath(project), 2);
        EXPECT_TRUE(second.endsWith("~2.tmp"));
        EXPECT_EQ(autosaveProjectName(second), QFileInfo(project).completeBaseName());
    }
}

TEST_F(AutosaveNames, ListingIgnoresCompanionsAndIsNewestFirst)
{
    const QString dir = autosaveDir();
    const QDateTime now = QDateTime::currentDateTime();
    const struct {
        const char* name;
        int ageSeconds;
    } files[] = {{"qvAutosave.tmp", 300}, {"qvAutosave-new.1234abcd.tmp", 10}, {"qvAutosave-mid.tmp", 100},
                 {"qvAutosave.tmp.lock", 0}, {"qvAutosave-new.1234abcd.tmp.part", 0}, {"notes.tmp", 0}};
    // Modification times are set explicitly, since files written in quick succession could share
    // one. The companions and notes.tmp get age 0, so they would head the list if they were let
    // in.
    for (const auto& f : files) {
        putFile(dir + "/" + f.name, "x");
        QFile file(dir + "/" + f.name);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(now.addSecs(-f.ageSeconds), QFileDevice::FileModificationTime));
    }
    // A folder whose name fits the pattern must not be listed as an autosave.
    QDir().mkpath(dir + "/qvAutosave-folder.tmp");
    EXPECT_EQ(listAutosaveFiles(), (QStringList{dir + "/qvAutosave-new.1234abcd.tmp", dir + "/qvAutosave-mid.tmp",
                                                dir + "/qvAutosave.tmp"}));
}

TEST_F(AutosaveNames, RecoveryPathsCountUpThenTakeATimeStamp)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    EXPECT_EQ(recoveryProjectPath(d, ""), d + "/qvRecovered.qvproj");
    putFile(d + "/qvRecovered.qvproj", "x");
    EXPECT_EQ(recoveryProjectPath(d, ""), d + "/qvRecovered-01.qvproj");

    EXPECT_EQ(recoveryProjectPath(d, "M16flyby"), d + "/qvRecovered-M16flyby.qvproj");
    QDir().mkpath(d + "/qvRecovered-M16flyby.qvproj");  // a folder counts as taken
    EXPECT_EQ(recoveryProjectPath(d, "M16flyby"), d + "/qvRecovered-M16flyby-01.qvproj");
    // Takes -01 to -99, so with the plain name already taken no counted name is left and the time
    // stamp has to be used.
    for (int i = 1; i <= 99; ++i) putFile(QStringLiteral("%1/qvRecovered-M16flyby-%2.qvproj").arg(d).arg(i, 2, 10, QLatin1Char('0')), "x");
    EXPECT_TRUE(QRegularExpression("^qvRecovered-M16flyby-\\d{8}-\\d{6}\\.qvproj$")
                    .match(fileName(recoveryProjectPath(d, "M16flyby")))
                    .hasMatch());
    putFile(d + "/100%.qvproj", "x");
    // A project name may contain "%1", which must come through literally instead of being filled
    // in as a QString::arg placeholder.
    EXPECT_EQ(recoveryProjectPath(d, "%1 odd"), d + "/qvRecovered-%1 odd.qvproj");
    putFile(d + "/qvRecovered-%1 odd.qvproj", "x");
    EXPECT_EQ(recoveryProjectPath(d, "%1 odd"), d + "/qvRecovered-%1 odd-01.qvproj");

    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    ASSERT_FALSE(documents.isEmpty());
    // When the given path is a file, empty or missing, the recovery path falls back to the
    // documents folder. No test writes there, so the uncounted name is free.
    EXPECT_EQ(recoveryProjectPath(d + "/qvRecovered.qvproj", "x"), documents + "/qvRecovered-x.qvproj")
        << "a file is no folder";
    EXPECT_EQ(recoveryProjectPath("", "x"), documents + "/qvRecovered-x.qvproj");
    EXPECT_EQ(recoveryProjectPath(d + "/missing", ""), documents + "/qvRecovered.qvproj");
}
