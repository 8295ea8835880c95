// QuarvelUpdater's waits and rights: waiting for the program to end (a pid
// that another program took over counts as ended), the one 60-second
// time-out, an installation folder the user may not write, and the restart
// of the program in a session of its own. Runs as root in CI, so the rights
// cases run the program as nobody.
#include "updater_test_support.h"

#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <grp.h>
#include <pwd.h>

using namespace updatertest;

namespace {

// One replaced file is enough to tell the outcomes apart: each test that uses this plan installs
// a.bin as "A old" first, so "A new" means the plan was applied.
const QList<ManifestFile> kUpdate = {{"a.bin", "replace", "A new"}};

// Links are resolved because the applier's log names the running program by its real path; a sleep
// found through a linked folder would not match the text the first test looks for.
QString realSleep()
{
    return QFileInfo(QStandardPaths::findExecutable("sleep")).canonicalFilePath();
}

TEST(UpdaterWait, APidTakenOverByAnotherProgramCountsAsEnded)
{
    UpdateFixture f;
    f.installFile("a.bin", "A old");
    const QString plan = f.prepare(kUpdate);
    QProcess other;
    other.start(realSleep(), {"60"});
    ASSERT_TRUE(other.waitForStarted());
    // The pid belongs to sleep while --relaunch names QuarvelStudio, and this mismatch is what
    // makes the applier treat the program it waits for as ended.
    EXPECT_EQ(f.run({plan, "--wait-pid", QString::number(other.processId()), "--relaunch",
                     f.install + "/QuarvelStudio"}),
              0);
    // Still running after the applier has returned: it neither waited for the other program nor
    // ended it.
    EXPECT_EQ(other.state(), QProcess::Running);
    EXPECT_TRUE(f.log().contains("runs " + realSleep().toUtf8() + ", not " + f.install.toUtf8() + "/QuarvelStudio"))
        << f.log().constData();
    // The skipped relaunch is logged only for root, so an ordinary user's run leaves this check
    // out.
    if (::geteuid() == 0) {
        EXPECT_TRUE(f.log().contains("relaunch: SKIPPED, running as root"));
    }
    EXPECT_EQ(readFile(f.install + "/a.bin"), "A new");
    other.kill();
    other.waitForFinished();
}

// The applier waits while the program runs and goes on once it ends.
TEST(UpdaterWait, WaitsUntilTheProgramEnds)
{
    UpdateFixture f;
    f.installFile("a.bin", "A old");
    const QString plan = f.prepare(kUpdate);
    QProcess program;
    program.start(realSleep(), {"60"});
    ASSERT_TRUE(program.waitForStarted());
    QProcess applier;
    // Here --relaunch names the very file the pid runs, so the pid counts as the program and the
    // applier has to wait.
    applier.start(f.applier, {plan, "--wait-pid", QString::number(program.processId()), "--relaunch", realSleep()});
    ASSERT_TRUE(applier.waitForStarted());
    // False means the applier was still alive after 700 ms; only then does the old content of
    // a.bin show that nothing is installed during the wait.
    EXPECT_FALSE(applier.waitForFinished(700));
    EXPECT_EQ(readFile(f.install + "/a.bin"), "A old");
    program.kill();
    // Collects the killed child. Until its parent does so, an ended process keeps its pid as a
    // zombie.
    program.waitForFinished();
    ASSERT_TRUE(applier.waitForFinished(20000));
    EXPECT_EQ(applier.exitCode(), 0) << f.log().constData();
    EXPECT_EQ(readFile(f.install + "/a.bin"), "A new");
}

// The one slow test: a program that does not end within 60 s.
TEST(UpdaterWait, ProgramStillRunningAfterSixtySecondsAbortsWithFour)
{
    UpdateFixture f;
    f.installFile("a.bin", "A old");
    const QString plan = f.prepare(kUpdate);
    // Covers the installation only; the plan and the log live in the staging folder, so the log
    // written by the run does not disturb the comparison at the end.
    const auto before = snapshot(f.install);
    QProcess program;
    program.start(realSleep(), {"300"});
    ASSERT_TRUE(program.waitForStarted());
    QElapsedTimer clock;
    clock.start();
    // Without --relaunch there is no program path to compare, so the pid alone decides. The sleep
    // of 300 s outlasts the applier's 60 s, and run() itself allows 120 s.
    EXPECT_EQ(f.run({plan, "--wait-pid", QString::number(program.processId())}), 4);
    EXPECT_GE(clock.elapsed(), 59000);
    program.kill();
    program.waitForFinished();
    EXPECT_TRUE(f.log().contains("the app (pid " + QByteArray::number(program.processId()) +
                                 ") was still running after 60 s - ABORTING, install untouched") ||
                f.log().contains("was still running after 60 s - ABORTING, install untouched"))
        << f.log().constData();
    // The log must end here, so nothing, a relaunch included, follows the abort.
    EXPECT_TRUE(f.log().endsWith("--- applier done: ABORTED (app did not exit) ---\r\n"));
    EXPECT_FALSE(f.log().contains("relaunch"));
    EXPECT_TRUE(snapshot(f.install) == before);
}

// Both names must exist for found to be true, since some systems have no group called nogroup.
// Otherwise the ids stay 0, which is root, so callers check found before they use them.
struct Nobody {
    uid_t uid = 0;
    gid_t gid = 0;
    bool found = false;
    Nobody()
    {
        const passwd* p = ::getpwnam("nobody");
        const group* g = ::getgrnam("nogroup");
        if (p && g) {
            uid = p->pw_uid;
            gid = g->gr_gid;
            found = true;
        }
    }
};

// A failed ASSERT leaves only this helper, not the test that called it. The root is changed on its
// own because the iterator lists just what lies below it, and lchown changes a link rather than
// its target.
void chownTree(const QString& root, const Nobody& who)
{
    ASSERT_EQ(::chown(QFile::encodeName(root).constData(), who.uid, who.gid), 0);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) ASSERT_EQ(::lchown(QFile::encodeName(it.next()).constData(), who.uid, who.gid), 0);
}

// A copy of the test's settings (the trusted key) that nobody may read.
QString settingsForNobody(UpdateFixture& f)
{
    const QString config = f.root.filePath("config");
    const QString source = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                           "/Vostrel Labs/Quarvel Studio.conf";
    // The path below the folder stays the same, so the applier finds the copy once XDG_CONFIG_HOME
    // points at config. Root writes it, so the caller still has to hand the folder to nobody.
    writeFile(config + "/Vostrel Labs/Quarvel Studio.conf", readFile(source));
    return config;
}

int runAsNobody(UpdateFixture& f, const QStringList& arguments, const QString& config)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", config);
    p.setProcessEnvironment(env);
    // setpriv changes the user, the group and the extra groups, then becomes the applier in the
    // same process, so the exit code read below is the applier's own.
    p.start("setpriv", QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups", f.applier} + arguments);
    EXPECT_TRUE(p.waitForFinished(30000));
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

struct RightsCase {
    const char* name;
    bool elevatedArgument;
    int code;
    const char* logLine;
};

TEST(UpdaterRights, InstallationFolderTheUserMayNotWrite)
{
    const Nobody nobody;
    // Root is needed both to give files away with chown and to switch user with setpriv.
    if (::geteuid() != 0 || !nobody.found) GTEST_SKIP() << "needs root to run the applier as nobody";
    // Error 13 is EACCES. With --elevated the write test no longer stops the run, so the same
    // missing right shows up later, at the journal, and gives 1 instead of 5.
    const RightsCase cases[] = {
        {"write test fails: exit 5", false, 5, "install dir not writable (err 13) - this system has no elevation"},
        {"--elevated skips only the write test", true, 1, "Could not create the journal"},
    };
    for (const RightsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each case keeps the log of the first out of the checks of the
        // second.
        UpdateFixture f;
        f.installFile("a.bin", "A old");
        const QString plan = f.prepare(kUpdate);
        const QString config = settingsForNobody(f);
        // QTemporaryDir makes its folder with mode 0700, which would keep nobody from reaching the
        // applier at all. With 0755 nobody may enter and read, but not write.
        for (const QString& dir : {f.root.path(), f.install, f.root.filePath("staging")})
            ::chmod(QFile::encodeName(dir).constData(), 0755);
        // Staging goes to nobody because the log is written there. The installation stays with
        // root, which is the missing right under test.
        chownTree(f.staging, nobody);
        chownTree(config, nobody);
        const auto before = snapshot(f.install);
        QStringList arguments{plan};
        if (c.elevatedArgument) arguments << "--elevated";
        EXPECT_EQ(runAsNobody(f, arguments, config), c.code) << f.log().constData();
        EXPECT_TRUE(f.log().contains(c.logLine)) << f.log().constData();
        EXPECT_TRUE(f.log().contains(c.elevatedArgument ? "elevatedArg=1" : "elevatedArg=0"));
        EXPECT_TRUE(snapshot(f.install) == before);
    }
}

// The program has quit for the update: when the user may not write the
// installation, the applier starts it again and leaves it the reason.
TEST(UpdaterRights, AnInstallationTheUserMayNotWriteStartsTheProgramAgainWithTheReason)
{
    const Nobody nobody;
    if (::geteuid() != 0 || !nobody.found) GTEST_SKIP() << "needs root to run the applier as nobody";
    UpdateFixture f;
    f.installFile("a.bin", "A old");
    const QString out = f.root.filePath("out");
    QDir().mkpath(out);
    // The program is a script whose only trace is a file in out, a folder nobody owns, so its
    // start can be seen from outside.
    writeFile(f.install + "/QuarvelStudio", "#!/bin/sh\ntouch '" + QFile::encodeName(out) + "/relaunched.txt'\n");
    ::chmod(QFile::encodeName(f.install + "/QuarvelStudio").constData(), 0755);
    const QString plan = f.prepare(kUpdate);
    const QString config = settingsForNobody(f);
    for (const QString& dir : {f.root.path(), f.install, f.root.filePath("staging")})
        ::chmod(QFile::encodeName(dir).constData(), 0755);
    chownTree(f.staging, nobody);
    chownTree(out, nobody);
    chownTree(config, nobody);
    const auto before = snapshot(f.install);
    // The code stays 5 although the relaunch succeeds: it reports the update, not the restart.
    EXPECT_EQ(runAsNobody(f, {plan, "--relaunch", f.install + "/QuarvelStudio"}, config), 5) << f.log().constData();
    EXPECT_TRUE(f.log().contains("Relaunched directly (was not elevated)")) << f.log().constData();
    // The script runs on its own and may write its file after the applier has ended, hence the
    // polling.
    EXPECT_TRUE(onlinetest::spinUntil([&] { return QFileInfo::exists(out + "/relaunched.txt"); }, 10000))
        << "the program was not started again";
    // The first line repeats the exit code and the second gives the reason as text.
    EXPECT_EQ(readFile(f.staging + "/apply-result.txt"),
              "5\nThe installation folder " + f.install.toUtf8() + " cannot be written.\n");
    EXPECT_TRUE(snapshot(f.install) == before);
}

// As a user, the applier starts the program again in a session of its own,
// in the program's folder.
TEST(UpdaterRights, RelaunchAsTheUserInANewSession)
{
    const Nobody nobody;
    if (::geteuid() != 0 || !nobody.found) GTEST_SKIP() << "needs root to run the applier as nobody";
    UpdateFixture f;
    f.installFile("a.bin", "A old");
    const QString out = f.root.filePath("out");
    QDir().mkpath(out);
    // Field 6 of /proc/<pid>/stat is the session id; counting by blanks works because the script's
    // name holds none. The line is written to a .tmp file and then renamed, so the polling test
    // cannot read half of it.
    writeFile(f.install + "/QuarvelStudio",
              "#!/bin/sh\nout='" + QFile::encodeName(out) +
                  "'\necho \"$$ $(cut -d' ' -f6 /proc/$$/stat) $(pwd)\" > \"$out/relaunched.tmp\"\n"
                  "mv \"$out/relaunched.tmp\" \"$out/relaunched.txt\"\n");
    ::chmod(QFile::encodeName(f.install + "/QuarvelStudio").constData(), 0755);
    const QString plan = f.prepare(kUpdate);
    const QString config = settingsForNobody(f);
    ::chmod(QFile::encodeName(f.root.path()).constData(), 0755);
    ::chmod(QFile::encodeName(f.root.filePath("staging")).constData(), 0755);
    // Unlike in the tests above, nobody owns the installation too, so the update goes through and
    // the relaunch follows a success.
    chownTree(f.install, nobody);
    chownTree(f.staging, nobody);
    chownTree(out, nobody);
    chownTree(config, nobody);
    EXPECT_EQ(runAsNobody(f, {plan, "--relaunch", f.install + "/QuarvelStudio"}, config), 0) << f.log().constData();
    EXPECT_TRUE(f.log().contains("relaunch: target=" + f.install.toUtf8() + "/QuarvelStudio elevated=0"));
    EXPECT_TRUE(f.log().contains("Relaunched directly (was not elevated)"));
    ASSERT_TRUE(onlinetest::spinUntil([&] { return QFileInfo::exists(out + "/relaunched.txt"); }, 10000));
    // "<pid> <session> <working folder>"; the folder may hold blanks.
    const QByteArray line = readFile(out + "/relaunched.txt").trimmed();
    const QList<QByteArray> fields = line.split(' ');
    ASSERT_GE(fields.size(), 3);
    // The leader of a session has a pid equal to the session id, as in "812 812 /tmp/x".
    EXPECT_EQ(fields[0], fields[1]);  // its own session
    // Takes the rest of the line instead of fields[2], which would stop at a blank in the folder.
    // For "812 812 /tmp/x" it skips 3 + 3 + 2 = 8 characters.
    EXPECT_EQ(line.mid(fields[0].size() + fields[1].size() + 2), f.install.toUtf8());
    EXPECT_EQ(readFile(f.install + "/a.bin"), "A new");
}

}  // namespace
