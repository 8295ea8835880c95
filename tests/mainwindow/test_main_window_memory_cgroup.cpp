// The program inside a memory cgroup of 3 GiB, where the machine lets a
// test make one (root, a writable cgroup v2 tree with the memory
// controller or a v1 memory hierarchy): a second run of this test program
// joins the group, reads its free memory, plays parallax motion and
// exports a VR180 video, and the group's own counters say whether the
// kernel had to kill anything.
#include "app/dialogs.h"
#include "app/settings.h"
#include "mainwindow/export_budget.h"
#include "mainwindow/main_window.h"
#include "mainwindow/playback_cache.h"
#include "tests/app/app_test_support.h"
#include "tests/mainwindow/main_window_fixtures.h"
#include "tests/mainwindow/menu_test_support.h"
#include "tests/mainwindow/star_field.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>

#include <unistd.h>

namespace {

// One test binary plays two parts. The outer test makes a memory group, starts its own executable
// again with the group's path in the environment variable and a filter for the inner test, then
// judges the child by exit status, printed text and the group's counters. The inner test moves
// itself into the group before it measures anything, then drives the window. The group must
// outlive the child, since the counters are read after it ends.
constexpr uint64_t kLimit = uint64_t(3) << 30;
const char* const kGroupVariable = "QV_MEMORY_TEST_GROUP";

// A file that can't be opened gives the same empty array as an empty one, which counter() turns
// into 0.
QByteArray groupFile(const QString& group, const char* name) {
    QFile f(group + QLatin1Char('/') + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// QFile buffers, so the kernel may refuse a value only when the bytes reach it; without flush() in
// the result, a rejected limit would look accepted.
bool writeGroupFile(const QString& group, const char* name, const QByteArray& text) {
    QFile f(group + QLatin1Char('/') + QLatin1String(name));
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size() && f.flush();
}

// memory.max appears in a v2 group only once its parent has handed down the memory controller, so
// this also tells makeGroup() whether that worked.
bool isV2(const QString& group) { return QFileInfo::exists(group + QStringLiteral("/memory.max")); }

uint64_t counter(const QString& group, const char* v2, const char* v1) {
    return groupFile(group, isV2(group) ? v2 : v1).trimmed().toULongLong();
}

// The "oom_kill N" count of the group's events.
uint64_t oomKills(const QString& group) {
    const QByteArray events = groupFile(group, isV2(group) ? "memory.events" : "memory.oom_control");
    // The space in the prefix keeps v1's "oom_kill_disable 0" from matching. The prefix is 9
    // characters long, so "oom_kill 2" gives 2.
    for (const QByteArray& line : events.split('\n'))
        if (line.startsWith("oom_kill ")) return line.mid(9).trimmed().toULongLong();
    return 0;
}

// A new group of kLimit below this process's own; empty with the reason
// when the machine offers none.
QString makeGroup(QString* reason) {
    if (::geteuid() != 0) {
        *reason = QStringLiteral("not root: no memory cgroup can be made");
        return {};
    }
    QFile self(QStringLiteral("/proc/self/cgroup"));
    if (!self.open(QIODevice::ReadOnly)) {
        *reason = QStringLiteral("no /proc/self/cgroup");
        return {};
    }
    QString v2Path, v1Path;
    // A v2 line looks like "0::/some/path", a v1 line like "5:cpu,memory:/some/path", where
    // several controllers can share one hierarchy. A hybrid machine lists both, so both paths may
    // be set.
    for (const QByteArray& line : self.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(':');
        if (parts.size() < 3) continue;
        if (parts[0] == "0" && parts[1].isEmpty()) v2Path = QString::fromUtf8(parts[2]);
        if (parts[1].split(',').contains("memory")) v1Path = QString::fromUtf8(parts[2]);
    }
    // The process id keeps the groups of simultaneous runs apart.
    const QString name = QStringLiteral("/qv_memory_test_%1").arg(::getpid());
    QStringList tried;
    // cgroup v2: the memory controller handed down to a child of ours.
    if (!v2Path.isNull()) {
        // For the root path "/" cleanPath drops the trailing slash, so appending the name gives no
        // double slash.
        const QString own = QDir::cleanPath(QStringLiteral("/sys/fs/cgroup") + v2Path);
        if (groupFile(own, "cgroup.controllers").trimmed().split(' ').contains("memory")) {
            // The result is not checked: the controller may already be handed down, or the kernel
            // may refuse because the group holds processes. What decides is whether memory.max
            // shows up in the new child.
            writeGroupFile(own, "cgroup.subtree_control", "+memory");
            const QString group = own + name;
            if (QDir().mkdir(group)) {
                if (isV2(group) && writeGroupFile(group, "memory.max", QByteArray::number(qulonglong(kLimit))))
                    return group;
                // A group without a limit is removed again before v1 gets its turn.
                QDir().rmdir(group);
            }
            tried << QStringLiteral("v2 at %1 would not make a memory group").arg(own);
        } else {
            tried << QStringLiteral("v2 at %1 offers no memory controller").arg(own);
        }
    }
    if (!v1Path.isNull()) {
        const QString own = QDir::cleanPath(QStringLiteral("/sys/fs/cgroup/memory") + v1Path);
        const QString group = own + name;
        // The limit file is looked for first, so that no directory is made where no v1 memory
        // hierarchy is mounted.
        if (QFileInfo(own + QStringLiteral("/memory.limit_in_bytes")).exists() && QDir().mkdir(group)) {
            if (writeGroupFile(group, "memory.limit_in_bytes", QByteArray::number(qulonglong(kLimit)))) return group;
            QDir().rmdir(group);
        }
        tried << QStringLiteral("v1 at %1 would not make a memory group").arg(own);
    }
    *reason = tried.isEmpty() ? QStringLiteral("no memory cgroup listed in /proc/self/cgroup") : tried.join("; ");
    return {};
}

TEST(MemoryCgroup, PlaybackAndAVr180ExportStayInsideA3GiBGroup) {
    if (qEnvironmentVariableIsSet(kGroupVariable)) GTEST_SKIP() << "the run inside the group";
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) GTEST_SKIP() << "no ffmpeg";
    QString reason;
    const QString group = makeGroup(&reason);
    if (group.isEmpty()) GTEST_SKIP() << reason.toStdString();
    std::cout << "memory group: " << group.toStdString() << std::endl;
    // Removes the group on every way out, a failed ASSERT included. It is declared before the
    // QProcess and so destroyed after it: a group that still holds a process can't be removed, and
    // QProcess's destructor ends its child first.
    struct Removed {
        QString folder;
        ~Removed() { EXPECT_TRUE(QDir().rmdir(folder)) << folder.toStdString(); }
    } removed{group};
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kGroupVariable), group);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=MemoryCgroupRun.*")});
    ASSERT_TRUE(child.waitForStarted(10000));
    const bool ended = child.waitForFinished(240000);
    // The second wait lets the killed child be reaped, so it no longer occupies the group.
    if (!ended) child.kill(), child.waitForFinished(5000);
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_TRUE(ended);
    for (const QString& line : output.split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("free read "))) std::cout << line.toStdString() << std::endl;
    // A kill by the kernel arrives as SIGKILL, which Qt reports as CrashExit.
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // Exit code 0 is not enough: googletest also returns it when the test was skipped or the
    // filter matched nothing.
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("SKIPPED"))) << output.toStdString();
    // Processes started by the inner run inherit its group, so a kill among them counts here even
    // if the test itself exits normally.
    EXPECT_EQ(oomKills(group), 0u);
    EXPECT_LE(counter(group, "memory.peak", "memory.max_usage_in_bytes"), kLimit);
}

// Run by the test above inside its group; skipped anywhere else.
TEST(MemoryCgroupRun, ReadsTheGroupsRoomAndPlansWithinIt) {
    const QString group = qEnvironmentVariable(kGroupVariable);
    if (group.isEmpty()) GTEST_SKIP() << "run by MemoryCgroup.PlaybackAndAVr180ExportStayInsideA3GiBGroup";
    // Joining comes before any reading or image work, because memory already charged to the old
    // group stays there and only later allocations count against this one.
    ASSERT_TRUE(writeGroupFile(group, "cgroup.procs", QByteArray::number(::getpid())));

    const MemoryRoom room = memoryRoomUnder(QString(), kNoMemoryLimit);
    EXPECT_LE(room.cgroup, kLimit);
    const uint64_t free = memAvailableBytes();
    EXPECT_LE(free, kLimit) << "the host reads " << room.available;
    // Taken next to the free reading, as the two together form the bound checked at the end.
    const uint64_t usedBefore = counter(group, "memory.current", "memory.usage_in_bytes");

    clearSettings();
    QTemporaryDir dir;
    QSettings().setValue(QStringLiteral("export/lastDir"), dir.path());
    setFfmpegPath(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")));
    MainWindow window;
    mwtest::giveOutputModes(window);
    constexpr int w = 2400, h = 1600;
    const qve::Image field = mwtest::starField(w, h, 3, mwtest::latticeStars(w, h, 9, 6));
    mwtest::openFresh(window, mwtest::writeFieldPng(dir, "field.png", field));
    window.parameters().wiggleFrames = 4;
    window.syncUiFromParams();

    window.playWiggle()->trigger();
    ASSERT_TRUE(window.playWiggle()->isChecked());
    // A reference, not a copy: the checks see the plan while playback is on, and the summary line
    // prints whatever budget the cache holds after the export.
    const PlaybackFrameCache& cache = window.playback().cache;
    EXPECT_GT(cache.framesAhead, 0);
    EXPECT_LE(cache.budget, free) << "the plan comes from the group's room";
    window.playWiggle()->trigger();

    const QString target = dir.filePath("inside.mp4");
    // The answers are queued before the action is triggered, in the order they are to be used:
    // choice 1, then the target file.
    Dialogs::ScriptedAnswerer answers;
    answers.push(Dialogs::Answer::chose(1));
    answers.push(Dialogs::Answer::file(target));
    mwtest::findAction(mwtest::topMenu(window, QStringLiteral("&File")), QStringLiteral("Export &VR180 (stereo pair)..."))
        ->trigger();
    // Read as soon as trigger() returns, so the export has to be complete by then.
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("VR180 MP4 saved: ") + target);
    const uint64_t peak = counter(group, "memory.peak", "memory.max_usage_in_bytes");
    // The outer test picks this line out by its "free read " prefix, so the two texts must change
    // together.
    std::cout << "free read " << free / 1048576 << " MiB, used before " << usedBefore / 1048576 << " MiB, peak "
              << peak / 1048576 << " MiB, cache budget " << cache.budget / 1048576 << " MiB" << std::endl;
    // With 100 MiB used and 2900 MiB free at the start, the peak may reach 3000 MiB, a tighter
    // bound than the group's 3072.
    EXPECT_LE(peak, usedBefore + free) << "within the room read at the start";
}

}  // namespace
