// Interrupted and concurrent applies, with the real programs: QuarvelUpdater
// killed (SIGKILL, through its QVUPD_KILL_AT_STEP hook) before each of its
// file-changing calls in turn, then QuarvelStudio started from the same
// folder, which must leave the installation whole old or whole new, every
// file and its content compared; and appliers started a few milliseconds
// apart, of which one works and the others touch nothing; and the runs that
// refuse or fail once the program has quit, which start it again and leave
// it the reason.
#include "updater_test_support.h"

#include "updater/apply_transaction.h"

#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QThread>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

using namespace updatertest;
using Files = QMap<QString, QByteArray>;

namespace {

const QByteArray kOldA = "A old", kNewA = "A new content";

// Files only: a folder made for a new file stays after a rollback, as it
// did before.
Files filesOf(const QString& folder)
{
    Files out;
    const Files all = snapshot(folder);
    for (auto it = all.begin(); it != all.end(); ++it)
        if (it.value() != "<dir>") out.insert(it.key(), it.value());
    return out;
}

QString describeDifference(const Files& actual, const Files& expected)
{
    QString s;
    for (auto it = actual.begin(); it != actual.end(); ++it)
        if (expected.value(it.key()) != it.value()) s += "  differs or extra: " + it.key() + "\n";
    for (auto it = expected.begin(); it != expected.end(); ++it)
        if (!actual.contains(it.key())) s += "  missing: " + it.key() + "\n";
    return s;
}

// An installation holding the real program and the update that replaces it
// (a changed copy of 9 MB, written in several blocks), replaces a.bin,
// deletes b.bin and adds sub/n.bin.
struct ProgramUpdate {
    UpdateFixture f;
    QString plan;
    QString program;

    ProgramUpdate()
    {
        program = f.install + "/QuarvelStudio";
        EXPECT_TRUE(QFile::copy(QStringLiteral(QV_PROGRAM), program));
        const QByteArray newer = readFile(program) + "\n# 1.3.0\n";
        f.installFile("a.bin", kOldA);
        f.installFile("b.bin", "B old");
        plan = f.prepare({{"QuarvelStudio", "replace", newer},
                          {"a.bin", "replace", kNewA},
                          {"b.bin", "delete", {}},
                          {"sub/n.bin", "replace", "N"}});
    }
};

struct ApplierRun {
    bool killed = false;
    int code = -1;
};

ApplierRun runApplier(const QString& applier, const QStringList& arguments, int killAtStep)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (killAtStep > 0) env.insert("QVUPD_KILL_AT_STEP", QString::number(killAtStep));
    p.setProcessEnvironment(env);
    p.start(applier, arguments);
    EXPECT_TRUE(p.waitForFinished(60000));
    ApplierRun r;
    r.killed = p.exitStatus() == QProcess::CrashExit;
    r.code = r.killed ? -1 : p.exitCode();
    return r;
}

QStringList quickCheck(const QString& scratch)
{
    return {"--selftest-update", scratch + "/none.json", scratch + "/none.sig", scratch + "/report.txt"};
}

QProcessEnvironment programEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

// Where the program keeps its staged updates, and the start-up repair its
// log and result: below the test's own data folder.
QString programStagingRoot()
{
    return qEnvironmentVariable("XDG_DATA_HOME") + "/Vostrel Labs/Quarvel Studio/update-staging";
}

// The program started from the installation, on a command that ends at
// once; what it does first is the recovery.
QByteArray startProgram(const QString& program, const QString& scratch)
{
    QProcess p;
    p.setProcessEnvironment(programEnvironment());
    p.start(program, quickCheck(scratch));
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << p.readAllStandardError().constData();
    QFile::remove(scratch + "/report.txt");
    return p.readAllStandardError();
}

TEST(KillMatrix, EveryStepLeavesTheInstallationWholeOldOrWholeNew)
{
    // The two whole states, each made by the programs themselves.
    Files oldFiles, newFiles;
    {
        ProgramUpdate u;
        oldFiles = filesOf(u.f.install);
        ASSERT_EQ(runApplier(u.f.applier, {u.plan}, 0).code, 0) << u.f.log().constData();
        newFiles = filesOf(u.f.install);
        ASSERT_EQ(newFiles.value("a.bin"), "644 " + kNewA);
        ASSERT_FALSE(newFiles.contains("b.bin"));
        ASSERT_EQ(newFiles.value("sub/n.bin"), "644 N");
        ASSERT_TRUE(newFiles.value("QuarvelStudio").endsWith("\n# 1.3.0\n"));
        ASSERT_TRUE(newFiles.value("QuarvelStudio").startsWith("755 "));
        ASSERT_NE(oldFiles, newFiles);
    }
    int steps = 0, wholeOld = 0, wholeNew = 0;
    for (int step = 1; step < 400; ++step) {
        SCOPED_TRACE("killed before file-changing step " + std::to_string(step));
        ProgramUpdate u;
        const ApplierRun r = runApplier(u.f.applier, {u.plan}, step);
        if (!r.killed) {
            EXPECT_EQ(r.code, 0) << u.f.log().constData();
            EXPECT_EQ(filesOf(u.f.install), newFiles);
            steps = step - 1;
            break;
        }
        // At no instant is the program missing or cut short.
        const Files atKill = filesOf(u.f.install);
        EXPECT_TRUE(atKill.value("QuarvelStudio") == oldFiles.value("QuarvelStudio") ||
                    atKill.value("QuarvelStudio") == newFiles.value("QuarvelStudio"));
        startProgram(u.program, u.f.root.path());
        const Files after = filesOf(u.f.install);
        const bool isOld = after == oldFiles, isNew = after == newFiles;
        EXPECT_TRUE(isOld || isNew) << "against the old installation:\n"
                                    << describeDifference(after, oldFiles).toStdString()
                                    << "against the new one:\n"
                                    << describeDifference(after, newFiles).toStdString();
        wholeOld += isOld;
        wholeNew += isNew;
    }
    // A copy of the program alone takes several writes; every kind of step
    // was met, and both outcomes were seen.
    EXPECT_GT(steps, 20);
    EXPECT_GT(wholeOld, 0);
    EXPECT_GT(wholeNew, 0);
    RecordProperty("file_changing_steps", steps);
}

// After a kill the updater's next run finishes the old journal first too,
// and then applies its own plan.
TEST(KillMatrix, TheNextUpdaterRunRecoversAndApplies)
{
    for (const int step : {3, 9, 17}) {
        SCOPED_TRACE(step);
        ProgramUpdate u;
        ASSERT_TRUE(runApplier(u.f.applier, {u.plan}, step).killed);
        EXPECT_EQ(runApplier(u.f.applier, {u.plan}, 0).code, 0) << u.f.log().constData();
        EXPECT_TRUE(u.f.log().contains("An interrupted update")) << u.f.log().constData();
        const Files after = filesOf(u.f.install);
        EXPECT_EQ(after.value("a.bin"), "644 " + kNewA);
        EXPECT_FALSE(after.contains("b.bin"));
        for (auto it = after.begin(); it != after.end(); ++it)
            EXPECT_FALSE(it.key().contains(".qv")) << it.key().toStdString();
    }
}

// One applier at a time: the first waits for the program (holding the
// installation), the second, started a moment later, exits with 6 and
// touches nothing; the first then applies.
TEST(TwoAppliers, TheSecondExitsAndTouchesNothingWhileTheFirstWaits)
{
    ProgramUpdate u;
    const Files before = filesOf(u.f.install);
    QProcess program;  // stands in for the program the first one waits for
    program.start("/bin/sleep", {"30"});
    ASSERT_TRUE(program.waitForStarted());
    QProcess first;
    first.start(u.f.applier, {u.plan, "--wait-pid", QString::number(program.processId())});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(onlinetest::spinUntil([&] { return u.f.log().contains("applier start"); }, 10000));
    QThread::msleep(5);
    // The first run's lock is the one file it has made so far.
    const Files whileFirstWaits = filesOf(u.f.install);
    Files withLock = before;
    withLock.insert(".qvupd-lock", "644 ");
    EXPECT_EQ(whileFirstWaits, withLock);
    const QByteArray logBefore = u.f.log();
    QElapsedTimer clock;
    clock.start();
    const ApplierRun second = runApplier(u.f.applier, {u.plan}, 0);
    EXPECT_EQ(second.code, 6);
    EXPECT_LT(clock.elapsed(), 10000) << "the second run must not wait";
    const QByteArray added = u.f.log().mid(logBefore.size());
    EXPECT_TRUE(added.contains("another applier is at work on " + u.f.install.toUtf8() +
                               " - exiting, install untouched"))
        << added.constData();
    EXPECT_TRUE(added.endsWith("--- applier done: ABORTED (another applier is running) ---\r\n"));
    EXPECT_EQ(filesOf(u.f.install), whileFirstWaits);
    EXPECT_FALSE(QFileInfo::exists(u.f.staging + "/apply-result.txt"));
    EXPECT_EQ(first.state(), QProcess::Running);

    program.kill();
    program.waitForFinished();
    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_EQ(first.exitCode(), 0) << u.f.log().constData();
    const Files after = filesOf(u.f.install);
    EXPECT_EQ(after.value("a.bin"), "644 " + kNewA);
    EXPECT_FALSE(after.contains("b.bin"));
}

TEST(TwoAppliers, ThreeStartedMillisecondsApartLeaveOneWholeUpdate)
{
    Files newFiles;
    {
        // Another folder and key, made and gone before the real one: the
        // files compare by name, mode and content.
        ProgramUpdate reference;
        ASSERT_EQ(runApplier(reference.f.applier, {reference.plan}, 0).code, 0);
        newFiles = filesOf(reference.f.install);
    }
    ProgramUpdate u;
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int i = 0; i < 3; ++i) {
        runs.push_back(std::make_unique<QProcess>());
        runs.back()->start(u.f.applier, {u.plan});
        ASSERT_TRUE(runs.back()->waitForStarted());
        QThread::msleep(3);
    }
    int applied = 0, refused = 0;
    for (auto& p : runs) {
        ASSERT_TRUE(p->waitForFinished(60000));
        ASSERT_EQ(p->exitStatus(), QProcess::NormalExit);
        if (p->exitCode() == 0) ++applied;
        else if (p->exitCode() == 6) ++refused;
        else ADD_FAILURE() << "exit code " << p->exitCode() << "\n" << u.f.log().constData();
    }
    EXPECT_GE(applied, 1);
    EXPECT_GE(refused, 1) << "runs 3 ms apart overlap: at least one must have found the lock";
    EXPECT_EQ(filesOf(u.f.install), newFiles) << describeDifference(filesOf(u.f.install), newFiles).toStdString();
    EXPECT_FALSE(u.f.log().contains("Rolling back")) << u.f.log().constData();
    EXPECT_FALSE(u.f.log().contains("An interrupted update")) << u.f.log().constData();
}

// A folder this process cannot write, whoever runs it: the immutable flag
// for root (which write bits do not stop), else no write bits.
class UnwritableFolder {
public:
    explicit UnwritableFolder(const QString& path) : path_(QFile::encodeName(path)) { set(true); }
    ~UnwritableFolder() { set(false); }
    bool holds() const
    {
        const QByteArray probe = path_ + "/.probe";
        const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0) return true;
        ::close(fd);
        ::unlink(probe.constData());
        return false;
    }

private:
    void set(bool on)
    {
        if (::geteuid() != 0) {
            ::chmod(path_.constData(), on ? 0555 : 0755);
            return;
        }
        const int fd = ::open(path_.constData(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0) ::close(fd);
    }
    QByteArray path_;
};

// Once the program has quit nobody else can start it: a run that refuses the
// plan, cannot write the installation or rolls back starts it again and
// leaves the code and the reason beside the plan for it to show.
TEST(RefusedAfterQuit, TheProgramIsStartedAgainAndFindsWhy)
{
    struct Case {
        const char* name;
        int code;
        const char* reasonStart;
    };
    const Case cases[] = {
        {"a plan that is not the signed one", 3, "The update plan does not match the signed update information."},
        {"an installation that cannot be written", 5, "The installation folder "},
        {"a copy that fails: rolled back", 1, "The update could not be applied and was rolled back; see "},
        {"a staged file that does not verify: untouched", 1,
         "The update was refused before any file was changed; the installation is untouched; see "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramUpdate u;
        const QString relaunch = u.f.root.filePath("relaunched");
        ASSERT_TRUE(QFile::copy(QStringLiteral(QV_UPDATER_RECORDER), relaunch));
        const QString record = u.f.root.filePath("relaunched.txt");
        std::unique_ptr<UnwritableFolder> guard;
        if (c.code == 3) {
            QByteArray text = readFile(u.plan);
            text.replace("version\t1.3.0", "version\t1.4.0");
            u.f.writePlan(sealPlan(text.left(text.indexOf("end\t"))));
        }
        if (c.code == 1 && QByteArray(c.reasonStart).contains("untouched")) {
            writeFile(u.f.staging + "/a.bin", "not what the manifest names");
        } else if (c.code == 1) {
            // A file where the new file's folder must go: the last action
            // fails after the others were applied.
            u.f.installFile("sub", "not a folder");
        }
        const Files before = filesOf(u.f.install);
        if (c.code == 5) {
            guard = std::make_unique<UnwritableFolder>(u.f.install);
            if (!guard->holds()) GTEST_SKIP() << "no way to make a folder this process cannot write";
        }
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QV_RECORD_ARGS", record);
        p.setProcessEnvironment(env);
        p.start(u.f.applier, {u.plan, "--relaunch", relaunch});
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), c.code) << u.f.log().constData();
        if (::geteuid() != 0) {
            EXPECT_TRUE(onlinetest::spinUntil([&] { return QFileInfo::exists(record); }, 10000))
                << "the program was not started again";
        } else if (c.code != 3) {
            // Run as root the updater names the program it would start but
            // leaves the start to the user (the program must not run as root).
            EXPECT_TRUE(u.f.log().contains("relaunch: target=" + relaunch.toUtf8() + " elevated=1"))
                << u.f.log().constData();
        }
        const QByteArray result = readFile(u.f.staging + "/apply-result.txt");
        EXPECT_TRUE(result.startsWith(QByteArray::number(c.code) + "\n" + c.reasonStart)) << result.constData();
        if (c.code == 5) EXPECT_TRUE(result.contains(u.f.install.toUtf8() + " cannot be written.")) << result.constData();
        guard.reset();
        EXPECT_EQ(filesOf(u.f.install), before);
    }
}

// Whether another process holds the installation's lock.
bool lockHeld(const QString& install)
{
    // Read from the kernel's list of locks: a probe that took the lock
    // itself, even for a moment, would make an applier starting then find
    // the installation busy.
    struct stat st {};
    if (::stat(QFile::encodeName(install + "/.qvupd-lock").constData(), &st) != 0) return false;
    QFile locks("/proc/locks");
    if (!locks.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    const QByteArray inode = ":" + QByteArray::number(qulonglong(st.st_ino)) + " ";
    for (const QByteArray& line : locks.readAll().split('\n'))
        if (line.contains("FLOCK") && line.contains(inode)) return true;
    return false;
}

// The program started while an applier holds the installation (it waits
// for a process to end before it applies) waits for it, says so, and only
// then repairs what is left or starts on what the applier made.
TEST(StartUpRepair, TheProgramWaitsForAnApplierAtWork)
{
    for (const bool applierKilled : {true, false}) {
        SCOPED_TRACE(applierKilled ? "the applier is killed: the program repairs" : "the applier applies");
        ProgramUpdate u;
        const Files oldFiles = filesOf(u.f.install);
        // A journal left by a killed run, which the next run finishes.
        ASSERT_TRUE(runApplier(u.f.applier, {u.plan}, 9).killed);
        QProcess sleeper;
        sleeper.start("/bin/sleep", {"60"});
        ASSERT_TRUE(sleeper.waitForStarted());
        QProcess applier;
        applier.start(u.f.applier, {u.plan, "--wait-pid", QString::number(sleeper.processId())});
        ASSERT_TRUE(applier.waitForStarted());
        ASSERT_TRUE(onlinetest::spinUntil([&] { return lockHeld(u.f.install); }, 20000));

        QProcess program;
        program.setProcessEnvironment(programEnvironment());
        program.start(u.program, quickCheck(u.f.root.path()));
        QByteArray err;
        ASSERT_TRUE(onlinetest::spinUntil(
            [&] {
                program.waitForReadyRead(20);
                err += program.readAllStandardError();
                return err.contains("waiting up to 120 s for it to finish.");
            },
            20000))
            << err.constData();
        EXPECT_TRUE(err.contains("An update is being applied to " + u.f.install.toUtf8())) << err.constData();
        EXPECT_EQ(program.state(), QProcess::Running);
        EXPECT_TRUE(QFileInfo::exists(u.f.install + "/" + qvapply::kJournalName)) << "nothing repaired yet";

        if (applierKilled) {
            applier.kill();
        } else {
            sleeper.kill();
        }
        ASSERT_TRUE(applier.waitForFinished(60000));
        ASSERT_TRUE(program.waitForFinished(60000));
        err += program.readAllStandardError();
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        const Files after = filesOf(u.f.install);
        if (applierKilled) {
            EXPECT_TRUE(err.contains("was completed or undone; starting again.")) << err.constData();
            EXPECT_EQ(after, oldFiles) << describeDifference(after, oldFiles).toStdString();
        } else {
            EXPECT_EQ(applier.exitCode(), 0) << u.f.log().constData();
            EXPECT_FALSE(err.contains("starting again")) << err.constData();
            EXPECT_EQ(after.value("a.bin"), "644 " + kNewA);
        }
        EXPECT_FALSE(QFileInfo::exists(u.f.install + "/" + qvapply::kJournalName));
        sleeper.kill();
        sleeper.waitForFinished();
        QDir(programStagingRoot()).removeRecursively();
    }
}

// Sets or clears the immutable flag of a file; false when the file system
// or the rights do not allow it.
bool setImmutable(const QString& path, bool on)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int flags = 0;
    bool done = false;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) ::close(fd);
    return done;
}

// A journal that cannot be removed: every start repairs what it can, says
// that the journal stays, and goes on without starting itself again; what
// it says is in the log and the result file of the staging root, for the
// window at its start.
TEST(StartUpRepair, AJournalThatCannotBeRemovedIsReportedAndNeverRestarts)
{
    ProgramUpdate u;
    ASSERT_TRUE(runApplier(u.f.applier, {u.plan}, 9).killed);
    const QString journal = u.f.install + "/" + qvapply::kJournalName;
    if (!setImmutable(journal, true)) GTEST_SKIP() << "the immutable flag cannot be set here";
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "first start" : "next start");
        const BoundedRun r = runBounded(u.program, quickCheck(u.f.root.path()), programEnvironment());
        EXPECT_FALSE(r.hung);
        EXPECT_NE(r.code, -1) << r.err.constData();
        EXPECT_FALSE(r.err.contains("starting again")) << r.err.constData();
        EXPECT_TRUE(r.err.contains("An interrupted update in " + u.f.install.toUtf8() +
                                   " could not be finished or undone; the apply log " +
                                   QFile::encodeName(programStagingRoot()) + "/apply-log.txt says more."))
            << r.err.constData();
        EXPECT_TRUE(r.err.contains("Could not remove the journal " + QFile::encodeName(journal) + " (err 1)"))
            << r.err.constData();
        const QByteArray result = readFile(programStagingRoot() + "/apply-result.txt");
        EXPECT_TRUE(result.startsWith("repair\nAn interrupted update in ")) << result.constData();
        EXPECT_TRUE(readFile(programStagingRoot() + "/apply-log.txt").contains("--- start-up repair: FAILED ---"));
    }
    setImmutable(journal, false);
    QDir(programStagingRoot()).removeRecursively();
}

// Started again after a repair, the program does not start itself a second
// time, even when it finds another journal to finish.
TEST(StartUpRepair, TheProgramStartsItselfAgainAtMostOnce)
{
    for (const bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "already started again once" : "a first start");
        ProgramUpdate u;
        ASSERT_TRUE(runApplier(u.f.applier, {u.plan}, 9).killed);
        QProcessEnvironment env = programEnvironment();
        if (restarted) env.insert("QVS_REPAIR_RESTARTED", "1");
        const BoundedRun r = runBounded(u.program, quickCheck(u.f.root.path()), env);
        EXPECT_FALSE(r.hung);
        EXPECT_EQ(r.err.count("starting again."), restarted ? 0 : 1) << r.err.constData();
        EXPECT_EQ(r.err.contains("again right after the program had started again for it; going on as it is."),
                  restarted)
            << r.err.constData();
        EXPECT_FALSE(QFileInfo::exists(u.f.install + "/" + qvapply::kJournalName));
        QDir(programStagingRoot()).removeRecursively();
    }
}

// FIFOs where the start-up repair opens a file by name: the journal and the
// lock in the installation, the log and the result file in the staging
// root. The program never waits on one; it says what it found and starts.
TEST(StartUpRepair, FifosAtItsNamedPathsAreRefused)
{
    struct Case {
        const char* name;
        const char* installed;  // a FIFO in the installation, or null
        const char* staged;     // a FIFO in the staging root, or null
        const char* said;       // on standard error or in the log
    };
    const Case cases[] = {
        {"the journal", ".qvupd-journal", nullptr, "cannot be opened (not a regular file)"},
        {"the lock", ".qvupd-lock", nullptr, "/.qvupd-lock (not a regular file) - the journal is left"},
        {"the log", nullptr, "apply-log.txt", "(not a regular file); its messages follow here."},
        {"the result file", ".qvupd-journal", "apply-result.txt", "/apply-result.txt (not a regular file)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramUpdate u;
        ASSERT_TRUE(runApplier(u.f.applier, {u.plan}, 9).killed);
        if (c.installed) makeFifo(u.f.install + "/" + c.installed);
        if (c.staged) makeFifo(programStagingRoot() + "/" + c.staged);
        const BoundedRun r = runBounded(u.program, quickCheck(u.f.root.path()), programEnvironment());
        ASSERT_FALSE(r.hung) << "waited on the FIFO";
        EXPECT_NE(r.code, -1) << r.err.constData();
        const QByteArray log = readFile(programStagingRoot() + "/apply-log.txt");
        EXPECT_TRUE(r.err.contains(c.said) || log.contains(c.said)) << r.err.constData() << log.constData();
        QDir(programStagingRoot()).removeRecursively();
    }
}

}  // namespace
