// The program's start-up repair in process, on a temporary installation and
// staging root: an applier at work (its lock held by this process through a
// file of its own) is waited for up to the bound and then left, with the
// reason for the window; a lock let go within the wait is taken and the
// journal finished; a journal that cannot be read stays, and the log and
// the result file say why; with nothing left behind nothing is made.
#include "online/installation_repair.h"
#include "updater/apply_transaction.h"
#include "updater/install_lock.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

TEST(InstallationRepair, Table)
{
    struct Case {
        const char* name;
        QByteArray journal;  // empty: none
        bool lockHeld;
        int releaseAfterMs;  // the holder lets go after this long; -1: never
        int waitMs;
        qvupd::RepairStep step;
        const char* result;  // start of the result file, or null for none
        const char* logged;  // in the staging root's log, or null for no log
    };
    const QByteArray rolledBack = QByteArray(qvapply::kJournalHeader) + "\nact\tn.bin\t0\t-\tn.bin.qvtmp\n";
    const Case cases[] = {
        {"nothing left behind", {}, false, -1, 0, qvupd::RepairStep::GoOn, nullptr, nullptr},
        {"an applier at work past the bound", {}, true, -1, 300, qvupd::RepairStep::GoOn,
         "repair\nAn update was still being applied to ", "the applier was still at work after 1 s"},
        {"an applier that ends within the wait, leaving a journal", rolledBack, true, 200, 20000,
         qvupd::RepairStep::StartAgain, nullptr, "Interrupted update rolled back (1 actions)"},
        {"a journal that cannot be read", "not a journal\n", false, -1, 0, qvupd::RepairStep::GoOn,
         "repair\nAn interrupted update in ", "cannot be read - left for inspection, install untouched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString install = dir.filePath("install");
        const QString staging = dir.filePath("staging");
        ASSERT_TRUE(QDir().mkpath(install));
        if (!c.journal.isEmpty()) writeAll(install + "/" + qvapply::kJournalName, c.journal);
        qvapply::InstallLock holder;
        if (c.lockHeld) ASSERT_EQ(holder.take(QFile::encodeName(install).toStdString()), qvapply::LockResult::Taken);
        std::thread releaser;
        if (c.releaseAfterMs >= 0)
            releaser = std::thread([&holder, ms = c.releaseAfterMs] {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                holder.release();
            });
        const qvupd::RepairStep step = qvupd::repairInstallation(QFile::encodeName(install).toStdString(),
                                                                 QFile::encodeName(staging).toStdString(), c.waitMs);
        if (releaser.joinable()) releaser.join();
        EXPECT_EQ(step, c.step);
        const QByteArray result = readAll(staging + "/apply-result.txt");
        if (c.result) {
            EXPECT_TRUE(result.startsWith(c.result)) << result.constData();
            EXPECT_TRUE(result.contains(QFile::encodeName(staging) + "/apply-log.txt")) << result.constData();
        } else {
            EXPECT_FALSE(QFileInfo::exists(staging + "/apply-result.txt")) << result.constData();
        }
        const QByteArray log = readAll(staging + "/apply-log.txt");
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << log.constData();
        } else {
            EXPECT_FALSE(QFileInfo::exists(staging)) << "nothing to log, nothing made";
        }
        if (c.lockHeld) EXPECT_TRUE(log.contains("waiting for the applier at work on " + QFile::encodeName(install)));
    }
}

}  // namespace
