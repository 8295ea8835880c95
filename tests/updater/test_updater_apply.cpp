// QuarvelUpdater run as a program on temporary installation folders: exit
// codes and logs, plans it must refuse without touching anything, the plan
// cases of one transaction, a failure part-way, and the recovery of what an
// interrupted run left behind. Every case compares the whole folder byte for
// byte (and file modes) with what it must be.
#include "updater_test_support.h"

#include "updater/apply_transaction.h"

#include <functional>
#include <sys/resource.h>

using namespace updatertest;
using Files = QMap<QString, QByteArray>;

namespace {

const QByteArray kOldA = "A old", kNewA = "A new content";
const QByteArray kOldB = "B old";

// The installation before and after the standard update: a is replaced,
// b deleted, sub/n added.
void installStandard(UpdateFixture& f)
{
    f.installFile("a.bin", kOldA);
    f.installFile("b.bin", kOldB);
}
QList<ManifestFile> standardUpdate()
{
    return {{"a.bin", "replace", kNewA}, {"b.bin", "delete", {}}, {"sub/n.bin", "replace", "N"}};
}

void expectTree(const QString& folder, const Files& expected)
{
    const Files actual = snapshot(folder);
    EXPECT_TRUE(actual == expected) << "actual:\n" << describe(actual).toStdString() << "expected:\n"
                                    << describe(expected).toStdString();
}

Files withFile(Files files, const QString& rel, const QByteArray& content, const char* mode = "644")
{
    files.insert(rel, QByteArray(mode) + " " + content);
    return files;
}

struct ExitCase {
    const char* name;
    std::function<QStringList(UpdateFixture&)> setup;
    int code;
    bool logged;
    bool changed;  // the installation holds the new version afterwards
    const char* logLine;
};

TEST(UpdaterExitCodes, Table)
{
    const ExitCase cases[] = {
        {"no arguments", [](UpdateFixture&) { return QStringList{}; }, 2, false, false, nullptr},
        {"plan that does not exist", [](UpdateFixture& f) { return QStringList{f.staging + "/none.txt"}; }, 3, false,
         false, nullptr},
        {"a plan alone applies", [](UpdateFixture& f) { return QStringList{f.prepare(standardUpdate())}; }, 0, true,
         true, "--- applier done: SUCCESS ---"},
        {"wait for a process that has ended",
         [](UpdateFixture& f) {
             // The pid of a process that has ended and been reaped.
             QProcess done;
             done.start("/bin/true");
             EXPECT_TRUE(done.waitForStarted());
             const qint64 pid = done.processId();
             EXPECT_TRUE(done.waitForFinished());
             return QStringList{f.prepare(standardUpdate()), "--wait-pid", QString::number(pid)};
         },
         0, true, true, "Apply OK (3 actions)"},
        {"staged file differs from its digest",
         [](UpdateFixture& f) {
             const QString plan = f.prepare(standardUpdate());
             writeFile(f.staging + "/sub/n.bin", "tampered");
             return QStringList{plan};
         },
         1, true, false, "VERIFY FAILED for sub/n.bin - aborting, install untouched"},
        {"staged file missing",
         [](UpdateFixture& f) {
             const QString plan = f.prepare(standardUpdate());
             QFile::remove(f.staging + "/a.bin");
             return QStringList{plan};
         },
         3, false, false, nullptr},
    };
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateFixture f;
        installStandard(f);
        const QStringList args = c.setup(f);
        Files before = snapshot(f.install);
        EXPECT_EQ(f.run(args), c.code);
        EXPECT_EQ(f.hasLog(), c.logged) << f.log().constData();
        if (c.logLine) {
            EXPECT_TRUE(f.log().contains(c.logLine)) << f.log().constData();
        }
        Files expected = before;
        if (c.changed) {
            expected = withFile(expected, "a.bin", kNewA);
            expected.remove("b.bin");
            expected.insert("sub", "<dir>");
            expected = withFile(expected, "sub/n.bin", "N");
        }
        expectTree(f.install, expected);
        EXPECT_FALSE(QFileInfo::exists(f.install + "/.qvupd_write_test.tmp"));
        EXPECT_FALSE(QFileInfo::exists(f.install + "/" + qvapply::kJournalName));
    }
}

// Plans that must be refused as a whole with exit 3, leaving no log and no
// change anywhere.
struct RefusedCase {
    const char* name;
    std::function<QString(UpdateFixture&)> setup;  // returns the plan path
};

TEST(UpdaterRefusesUntrustedPlans, Table)
{
    const auto replaceLine = [](UpdateFixture& f, const QByteArray& extra) {
        f.signManifest("1.3.0", standardUpdate());
        for (const ManifestFile& m : standardUpdate())
            if (m.action == "replace") f.stageFile(m.path, m.content);
        return f.writePlan(sealPlan("version\t1.3.0\ninstall\t" + f.install.toUtf8() + "\nstaging\t" +
                                    f.staging.toUtf8() + "\n" + extra));
    };
    const QByteArray digestA = onlinetest::sha256Hex(kNewA).toLatin1();
    const RefusedCase cases[] = {
        {"install folder is not the applier's own",
         [](UpdateFixture& f) {
             const QString plan = f.prepare(standardUpdate());
             QByteArray text = readFile(plan);
             const QString other = f.root.filePath("other");
             QDir().mkpath(other);
             writeFile(other + "/a.bin", kOldA);
             text.replace(f.install.toUtf8(), other.toUtf8());
             return f.writePlan(sealPlan(text.left(text.indexOf("end\t"))));
         }},
        {"staging record names another folder",
         [](UpdateFixture& f) {
             const QString plan = f.prepare(standardUpdate());
             const QString copy = f.root.filePath("copy");
             QDir().mkpath(copy);
             QByteArray text = readFile(plan);
             text.replace("staging\t" + f.staging.toUtf8(), "staging\t" + copy.toUtf8());
             return f.writePlan(sealPlan(text.left(text.indexOf("end\t"))));
         }},
        {"manifest signed by another key",
         [](UpdateFixture& f) {
             const QString plan = f.prepare(standardUpdate());
             const QByteArray manifest = readFile(f.staging + "/manifest.json");
             writeFile(f.staging + "/manifest.json.sig",
                       onlinetest::signDetached(manifest, onlinetest::makeKeyPair()).toBase64());
             return plan;
         }},
        {"manifest changed after signing",
         [](UpdateFixture& f) {
             const QString plan = f.prepare(standardUpdate());
             QByteArray manifest = readFile(f.staging + "/manifest.json");
             manifest.replace("1.3.0", "1.3.1");
             writeFile(f.staging + "/manifest.json", manifest);
             return plan;
         }},
        {"signature missing",
         [](UpdateFixture& f) {
             const QString plan = f.prepare(standardUpdate());
             QFile::remove(f.staging + "/manifest.json.sig");
             return plan;
         }},
        {"replace the manifest does not list",
         [&](UpdateFixture& f) { return replaceLine(f, "replace\tz.bin\tz.bin\t" + digestA + "\n"); }},
        {"digest other than the manifest's",
         [&](UpdateFixture& f) {
             return replaceLine(f, "replace\ta.bin\ta.bin\t" + onlinetest::sha256Hex("evil").toLatin1() + "\n");
         }},
        {"delete of a file the manifest replaces", [&](UpdateFixture& f) { return replaceLine(f, "delete\ta.bin\n"); }},
        {"staged name other than the path",
         [&](UpdateFixture& f) { return replaceLine(f, "replace\ta.bin\tsub/n.bin\t" + digestA + "\n"); }},
        {"TAB inside a name splits it into other fields",
         [&](UpdateFixture& f) { return replaceLine(f, "replace\ta.bin\tx\ta.bin\t" + digestA + "\n"); }},
        {"version other than the manifest's",
         [](UpdateFixture& f) {
             const QString plan = f.prepare(standardUpdate());
             QByteArray text = readFile(plan);
             text.replace("version\t1.3.0", "version\t1.4.0");
             return f.writePlan(sealPlan(text.left(text.indexOf("end\t"))));
         }},
        {"absolute path", [&](UpdateFixture& f) { return replaceLine(f, "delete\t/etc/hostname\n"); }},
        {"dot-dot segment", [&](UpdateFixture& f) { return replaceLine(f, "delete\tsub/../../b.bin\n"); }},
        {"colon in a path", [&](UpdateFixture& f) { return replaceLine(f, "delete\tb.bin:x\n"); }},
        {"duplicate target",
         [&](UpdateFixture& f) { return replaceLine(f, "replace\ta.bin\ta.bin\t" + digestA + "\ndelete\ta.bin\n"); }},
        {"empty digest", [&](UpdateFixture& f) { return replaceLine(f, "replace\ta.bin\ta.bin\t\n"); }},
        {"second install record appended",
         [&](UpdateFixture& f) { return replaceLine(f, "install\t" + f.install.toUtf8() + "\n"); }},
        {"no end record",
         [](UpdateFixture& f) {
             const QString plan = f.prepare(standardUpdate());
             QByteArray text = readFile(plan);
             return f.writePlan(text.left(text.indexOf("end\t")));
         }},
        {"record injected after the end",
         [](UpdateFixture& f) {
             const QString plan = f.prepare(standardUpdate());
             return f.writePlan(readFile(plan) + "delete\tb.bin\n");
         }},
        {"staged file is a link",
         [](UpdateFixture& f) {
             const QString plan = f.prepare(standardUpdate());
             const QString outside = f.root.filePath("outside.bin");
             writeFile(outside, kNewA);
             QFile::remove(f.staging + "/a.bin");
             QFile::link(outside, f.staging + "/a.bin");
             return plan;
         }},
        {"staged folder is a link",
         [](UpdateFixture& f) {
             const QString plan = f.prepare(standardUpdate());
             const QString outside = f.root.filePath("outside");
             QDir(f.staging).rename("sub", outside);
             QFile::link(outside, f.staging + "/sub");
             return plan;
         }},
        {"installed target is a link",
         [](UpdateFixture& f) {
             const QString plan = f.prepare(standardUpdate());
             QFile::remove(f.install + "/b.bin");
             QFile::link(f.root.filePath("victim.bin"), f.install + "/b.bin");
             writeFile(f.root.filePath("victim.bin"), "keep me");
             return plan;
         }},
        {"installed folder on the way is a link",
         [](UpdateFixture& f) {
             const QString plan = f.prepare(standardUpdate());
             QDir().mkpath(f.root.filePath("victim"));
             QFile::link(f.root.filePath("victim"), f.install + "/sub");
             return plan;
         }},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateFixture f;
        installStandard(f);
        const QString plan = c.setup(f);
        const Files install = snapshot(f.install);
        const Files root = snapshot(f.root.path());
        EXPECT_EQ(f.run({plan}), 3);
        EXPECT_FALSE(f.hasLog());
        expectTree(f.install, install);
        // The one trace: why, beside the plan, for the program to show.
        const QString result = QDir(f.root.path()).relativeFilePath(QFileInfo(plan).absolutePath()) +
                               "/apply-result.txt";
        expectTree(f.root.path(), withFile(root, result, "3\n" + readFile(f.root.filePath(result)).mid(2), "600"));
        EXPECT_TRUE(readFile(f.root.filePath(result)).startsWith("3\nThe update plan "));
    }
}

// The cases of one plan on one fixture folder: what the transaction does
// with each kind of record.
struct PlanCase {
    const char* name;
    std::function<QString(UpdateFixture&)> setup;
    std::function<Files(Files)> expected;  // from the installation before
    const char* logLine;
};

TEST(UpdaterPlanCases, Table)
{
    const PlanCase cases[] = {
        {"no actions", [](UpdateFixture& f) { return f.prepare({}); }, [](Files b) { return b; },
         "Apply OK (0 actions)"},
        {"CR LF line ends read as LF",
         [](UpdateFixture& f) {
             const QString plan = f.prepare(standardUpdate());
             QByteArray text = readFile(plan);
             text = text.left(text.indexOf("end\t"));
             text.replace("\n", "\r\n");
             return f.writePlan(sealPlan(text + "\r\n"));
         },
         [](Files b) {
             b = withFile(b, "a.bin", kNewA);
             b.remove("b.bin");
             b.insert("sub", "<dir>");
             return withFile(b, "sub/n.bin", "N");
         },
         "Apply OK (3 actions)"},
        {"replace with three fields is ignored, with five uses four",
         [](UpdateFixture& f) {
             f.signManifest("1.3.0", standardUpdate());
             f.stageFile("a.bin", kNewA);
             return f.writePlan(sealPlan("version\t1.3.0\ninstall\t" + f.install.toUtf8() + "\nstaging\t" +
                                         f.staging.toUtf8() + "\nreplace\tsub/n.bin\tsub/n.bin\nreplace\ta.bin\ta.bin\t" +
                                         onlinetest::sha256Hex(kNewA).toUpper().toLatin1() + "\tfifth\n"));
         },
         [](Files b) { return withFile(b, "a.bin", kNewA); }, "Apply OK (1 actions)"},
        {"delete of a missing file counts as an action",
         [](UpdateFixture& f) { return f.prepare({{"gone.bin", "delete", {}}}); }, [](Files b) { return b; },
         "Apply OK (1 actions)"},
        {"new subfolders are made",
         [](UpdateFixture& f) { return f.prepare({{"x/y/z.bin", "replace", "Z"}}); },
         [](Files b) {
             b.insert("x", "<dir>");
             b.insert("x/y", "<dir>");
             return withFile(b, "x/y/z.bin", "Z");
         },
         "Apply OK (1 actions)"},
        {"an executable stays one",
         [](UpdateFixture& f) {
             ::chmod(QFile::encodeName(f.install + "/a.bin").constData(), 0755);
             return f.prepare({{"a.bin", "replace", kNewA}});
         },
         [](Files b) { return withFile(b, "a.bin", kNewA, "755"); }, "Apply OK (1 actions)"},
        {"a stale backup is kept, never deleted",
         [](UpdateFixture& f) {
             f.installFile("a.bin.qvold", "only copy of something");
             return f.prepare({{"a.bin", "replace", kNewA}});
         },
         [](Files b) { return withFile(b, "a.bin", kNewA); }, "A backup from an earlier run is kept"},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateFixture f;
        installStandard(f);
        const QString plan = c.setup(f);
        const Files before = snapshot(f.install);
        EXPECT_EQ(f.run({plan}), 0) << f.log().constData();
        EXPECT_TRUE(f.log().contains(c.logLine)) << f.log().constData();
        EXPECT_TRUE(f.log().contains("DisplayVersion: no uninstall entry matched " + f.install.toUtf8()));
        EXPECT_TRUE(f.log().endsWith("--- applier done: SUCCESS ---\r\n"));
        expectTree(f.install, c.expected(before));
    }
}

ino_t inodeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Action 3 of 5 cannot be done (its folder is a file): actions 1 to 3 are
// undone and 4 and 5 never touched; every file is the very same file again.
TEST(UpdaterRollback, FailureAtActionThreeOfFive)
{
    UpdateFixture f;
    installStandard(f);
    f.installFile("blocker", "a file where a folder is needed");
    f.installFile("c.bin", "C old");
    f.installFile("d.bin", "D old");
    const QString plan = f.prepare({{"a.bin", "replace", kNewA},
                                    {"b.bin", "delete", {}},
                                    {"blocker/x.bin", "replace", "X"},
                                    {"c.bin", "replace", "C new"},
                                    {"d.bin", "delete", {}}});
    const Files before = snapshot(f.install);
    QMap<QString, ino_t> inodes;
    for (const char* name : {"a.bin", "b.bin", "blocker", "c.bin", "d.bin"})
        inodes.insert(name, inodeOf(f.install + "/" + name));
    EXPECT_EQ(f.run({plan}), 1);
    expectTree(f.install, before);
    for (auto it = inodes.begin(); it != inodes.end(); ++it) EXPECT_EQ(inodeOf(f.install + "/" + it.key()), it.value()) << it.key().toStdString();
    const QByteArray log = f.log();
    EXPECT_TRUE(log.contains("Copy failed for " + f.install.toUtf8() + "/blocker/x.bin (err 20)")) << log.constData();
    EXPECT_TRUE(log.contains("Rolling back..."));
    EXPECT_FALSE(log.contains("ROLLBACK INCOMPLETE"));
    EXPECT_TRUE(log.endsWith("--- applier done: FAILED (rolled back) ---\r\n"));
    EXPECT_FALSE(log.contains("DisplayVersion"));
}

// What an interrupted run leaves (journal, backups, a half copy), built by
// hand; the next run finishes or undoes it before anything else.
struct CrashCase {
    const char* name;
    std::function<void(UpdateFixture&)> leave;  // on the installation {a, b, c}
    QList<ManifestFile> nextPlan;
    int code;
    std::function<Files(Files)> expected;  // from the installation before the crash
    const char* logLine;
};

TEST(UpdaterCrashRecovery, Table)
{
    // States that an applier which moved its targets aside by rename left;
    // the journal of this applier's own steps is covered by the kill matrix.
    const QByteArray header = QByteArray(qvapply::kJournalHeaderMoved) + "\n";
    // Plan [replace a, delete b, replace c, replace n] cut during the copy of c.
    const auto midCopy = [header](UpdateFixture& f) {
        QDir(f.install).rename("a.bin", "a.bin.qvold");
        f.installFile("a.bin", kNewA);
        QDir(f.install).rename("b.bin", "b.bin.qvold");
        QDir(f.install).rename("c.bin", "c.bin.qvold");
        f.installFile("c.bin.qvtmp", "C ne");
        f.installFile(qvapply::kJournalName, header + "act\ta.bin\t1\ta.bin.qvold\ta.bin.qvtmp\n"
                                                      "act\tb.bin\t1\tb.bin.qvold\tb.bin.qvtmp\n"
                                                      "act\tc.bin\t1\tc.bin.qvold\tc.bin.qvtmp\n"
                                                      "act\tn.bin\t0\t-\tn.bin.qv");
    };
    const auto newState = [](Files b) {
        b = withFile(b, "a.bin", kNewA);
        b.remove("b.bin");
        return withFile(b, "c.bin", "C new");
    };
    const CrashCase cases[] = {
        {"cut during a copy: undone", midCopy, {}, 0, [](Files b) { return b; }, "An interrupted update was found"},
        {"cut during a copy, then the update runs again", midCopy,
         {{"a.bin", "replace", kNewA}, {"b.bin", "delete", {}}, {"c.bin", "replace", "C new"}}, 0, newState,
         "Apply OK (3 actions)"},
        {"cut after the journal line, before the move",
         [header](UpdateFixture& f) {
             f.installFile(qvapply::kJournalName, header + "act\ta.bin\t1\ta.bin.qvold\ta.bin.qvtmp\n"
                                                           "act\tnew.bin\t0\t-\tnew.bin.qvtmp\n");
         },
         {}, 0, [](Files b) { return b; }, "Interrupted update rolled back (2 actions)"},
        {"cut after a new file was put in place",
         [header](UpdateFixture& f) {
             f.installFile("new.bin", "half-installed");
             f.installFile(qvapply::kJournalName, header + "act\tnew.bin\t0\t-\tnew.bin.qvtmp\n");
         },
         {}, 0, [](Files b) { return b; }, "Interrupted update rolled back (1 actions)"},
        {"cut after the commit: the backups go",
         [header](UpdateFixture& f) {
             QDir(f.install).rename("a.bin", "a.bin.qvold");
             f.installFile("a.bin", kNewA);
             QDir(f.install).rename("b.bin", "b.bin.qvold");
             f.installFile("c.bin.qvold-2", "someone else's");
             QDir(f.install).rename("c.bin", "c.bin.qvold");
             f.installFile("c.bin", "C new");
             f.installFile(qvapply::kJournalName, header + "act\ta.bin\t1\ta.bin.qvold\ta.bin.qvtmp\n"
                                                           "act\tb.bin\t1\tb.bin.qvold\tb.bin.qvtmp\n"
                                                           "act\tc.bin\t1\tc.bin.qvold-2\tc.bin.qvtmp\n"
                                                           "commit\n");
         },
         {}, 0,
         [](Files b) {
             b = withFile(b, "a.bin", kNewA);
             b.remove("b.bin");
             b = withFile(b, "c.bin", "C new");
             // The journal named only c.bin.qvold-2 as its backup.
             return withFile(b, "c.bin.qvold", "C old");
         },
         "An interrupted update had committed"},
        {"a restore that fails keeps its backup",
         [header](UpdateFixture& f) {
             QDir(f.install).rename("a.bin", "a.bin.qvold");
             f.installFile("a.bin/inside", "a folder now stands where a.bin was");
             f.installFile(qvapply::kJournalName, header + "act\ta.bin\t1\ta.bin.qvold\ta.bin.qvtmp\n");
         },
         {{"b.bin", "delete", {}}}, 1,
         [header](Files b) {
             b.remove("a.bin");
             b.insert("a.bin", "<dir>");
             b = withFile(b, "a.bin/inside", "a folder now stands where a.bin was");
             b = withFile(b, "a.bin.qvold", kOldA);
             return withFile(b, qvapply::kJournalName, header + "act\ta.bin\t1\ta.bin.qvold\ta.bin.qvtmp\n");
         },
         "ROLLBACK INCOMPLETE: could not restore"},
        {"an unreadable journal is left alone",
         [](UpdateFixture& f) { f.installFile(qvapply::kJournalName, "not a journal\nact\t../x\t0\t-\tx\n"); },
         {{"b.bin", "delete", {}}}, 1,
         [](Files b) { return withFile(b, qvapply::kJournalName, "not a journal\nact\t../x\t0\t-\tx\n"); },
         "cannot be read - left for inspection"},
    };
    for (const CrashCase& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateFixture f;
        installStandard(f);
        f.installFile("c.bin", "C old");
        const Files before = snapshot(f.install);
        c.leave(f);
        const QString plan = f.prepare(c.nextPlan);
        EXPECT_EQ(f.run({plan}), c.code) << f.log().constData();
        EXPECT_TRUE(f.log().contains(c.logLine)) << f.log().constData();
        Files expected = c.expected(before);
        expectTree(f.install, expected);
    }
}

// A backup name that a link has taken (it would make the target point out
// of the installation) is never renamed over its target: the target stays
// as it is, the journal is kept, and the run says so.
TEST(UpdaterCrashRecovery, ABackupThatIsALinkIsNotPutBack)
{
    UpdateFixture f;
    installStandard(f);
    const QString secret = f.root.filePath("outside/secret");
    writeFile(secret, "not the program's");
    f.installFile("a.bin", kNewA);
    ASSERT_TRUE(QFile::link(secret, f.install + "/a.bin.qvold"));
    const QByteArray journal =
        QByteArray(qvapply::kJournalHeaderMoved) + "\nact\ta.bin\t1\ta.bin.qvold\ta.bin.qvtmp\n";
    f.installFile(qvapply::kJournalName, journal);
    const Files before = snapshot(f.install);
    const QString plan = f.prepare({{"b.bin", "delete", {}}});
    EXPECT_EQ(f.run({plan}), 1) << f.log().constData();
    EXPECT_TRUE(f.log().contains("ROLLBACK INCOMPLETE: the backup " + f.install.toUtf8() +
                                 "/a.bin.qvold is not a regular file - " + f.install.toUtf8() +
                                 "/a.bin is not restored from it"))
        << f.log().constData();
    expectTree(f.install, before);
    EXPECT_FALSE(QFileInfo(f.install + "/a.bin").isSymLink());
    EXPECT_EQ(readFile(secret), "not the program's");
    EXPECT_TRUE(readFile(f.staging + "/apply-result.txt").startsWith("1\nThe journal of an earlier update"));
}

// A journal is read as a plan is: one larger than a plan may be (a sparse
// file of 1 GiB, under an address-space limit the whole of it would not
// fit in), one with more actions than a plan may hold, and a FIFO under its
// name are each refused at once, the installation untouched and the
// journal left for inspection; the applier then says that it was the
// journal, not the update, that stopped it.
TEST(UpdaterJournalBounds, Table)
{
    struct Case {
        const char* name;
        std::function<void(const QString& journal)> make;
        const char* logLine;
    };
    const Case cases[] = {
        {"a sparse journal of 1 GiB",
         [](const QString& journal) {
             QFile file(journal);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(QByteArray(qvapply::kJournalHeader) + "\n");
             ASSERT_TRUE(file.resize(qint64(1) << 30));
         },
         "is larger than a plan may be (64 MiB) - left for inspection, install untouched"},
        {"one action more than a plan may hold",
         [](const QString& journal) {
             QByteArray text = QByteArray(qvapply::kJournalHeader) + "\n";
             for (std::size_t i = 0; i <= qvapply::kMaxPlanActions; ++i) {
                 const QByteArray name = "f" + QByteArray::number(qulonglong(i));
                 text += "act\t" + name + "\t0\t-\t" + name + ".qvtmp\n";
             }
             writeFile(journal, text);
         },
         "holds more than the 100000 actions a plan may hold - left for inspection, install untouched"},
        {"a FIFO", [](const QString& journal) { makeFifo(journal); },
         "cannot be opened (not a regular file)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateFixture f;
        installStandard(f);
        const QString journal = f.install + "/" + qvapply::kJournalName;
        c.make(journal);
        const QString plan = f.prepare({{"b.bin", "delete", {}}});
        const BoundedRun r = runBounded(f.applier, {plan}, QProcessEnvironment::systemEnvironment(), [] {
            const rlimit limit{qulonglong(768) << 20, qulonglong(768) << 20};
            ::setrlimit(RLIMIT_AS, &limit);
        });
        EXPECT_FALSE(r.hung);
        EXPECT_EQ(r.code, 1) << r.err.constData() << f.log().constData();
        EXPECT_TRUE(f.log().contains(c.logLine)) << f.log().constData();
        EXPECT_EQ(readFile(f.install + "/b.bin"), kOldB);
        EXPECT_EQ(readFile(f.install + "/a.bin"), kOldA);
        struct stat st {};
        EXPECT_EQ(::lstat(QFile::encodeName(journal).constData(), &st), 0) << "the journal is left";
        EXPECT_TRUE(readFile(f.staging + "/apply-result.txt")
                        .startsWith("1\nThe journal of an earlier update that was interrupted, in " +
                                    f.install.toUtf8() + ", could not be read or dealt with, so this update was "
                                                         "not applied; see "))
            << readFile(f.staging + "/apply-result.txt").constData();
    }
}

// A FIFO at each name the applier opens or makes in the staging folder and
// the installation: the run never waits on it, ends with its exit code and
// says what it found, in the log or, for the log itself, on standard error.
TEST(UpdaterFifos, EveryNamedPathEndsAtOnce)
{
    struct Case {
        const char* name;
        const char* staged;     // a FIFO below the staging folder, or null
        const char* installed;  // a FIFO below the installation, or null
        int code;
        const char* said;  // in the log, the result file or, with a FIFO log, on standard error
    };
    const char* const kNotSigned = "The update plan does not match the signed update information.";
    const Case cases[] = {
        {"the plan", "apply-plan.txt", nullptr, 3, "The update plan could not be read."},
        {"the manifest copy", "manifest.json", nullptr, 3, kNotSigned},
        {"the signature copy", "manifest.json.sig", nullptr, 3, kNotSigned},
        {"a staged file", "a.bin", nullptr, 3, kNotSigned},
        {"the apply log", "apply-log.txt", nullptr, 0, "(not a regular file); its messages follow here."},
        {"the result file of a run that fails", "apply-result.txt", "sub", 1, "/apply-result.txt (not a regular file)"},
        {"the result file of a run that applies", "apply-result.txt", nullptr, 0, "Apply OK (3 actions)"},
        {"the lock", nullptr, ".qvupd-lock", 5, "/.qvupd-lock (not a regular file)"},
        {"the journal", nullptr, ".qvupd-journal", 1, "cannot be opened (not a regular file)"},
        {"a target", nullptr, "a.bin", 3, kNotSigned},
        {"the backup name", nullptr, "a.bin.qvold", 0, "A backup from an earlier run is kept"},
        {"the temporary name", nullptr, "a.bin.qvtmp", 0, "Apply OK (3 actions)"},
        {"the write test", nullptr, ".qvupd_write_test.tmp", 0, "Apply OK (3 actions)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateFixture f;
        installStandard(f);
        const QString plan = f.prepare(standardUpdate());
        if (c.staged) makeFifo(f.staging + "/" + c.staged);
        // With "sub" a FIFO too the new file's folder cannot be made: that
        // run fails after changing files, and rolls back.
        if (c.installed) makeFifo(f.install + "/" + c.installed);
        const BoundedRun r = runBounded(f.applier, {plan});
        ASSERT_FALSE(r.hung) << "waited on the FIFO";
        EXPECT_EQ(r.code, c.code) << r.err.constData() << f.log().constData();
        const QByteArray result = readFile(f.staging + "/apply-result.txt");
        EXPECT_TRUE(f.log().contains(c.said) || r.err.contains(c.said) || result.contains(c.said))
            << r.err.constData() << f.log().constData() << result.constData();
        if (c.code != 0) {
            EXPECT_EQ(readFile(f.install + "/b.bin"), kOldB);
            if (QFileInfo(f.install + "/a.bin").isFile()) EXPECT_EQ(readFile(f.install + "/a.bin"), kOldA);
        } else {
            EXPECT_EQ(readFile(f.install + "/a.bin"), kNewA);
        }
    }
}

}  // namespace
