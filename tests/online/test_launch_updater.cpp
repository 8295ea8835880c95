// Starting the updater beside the program: its messages, and the command
// line a stand-in updater records. One test, since the stand-in's presence
// beside this test program is what the cases differ in.
#include "online/updater_launch.h"

#include "online_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qvupd;

// Runs launchUpdater through a table of rows that differ in whether a file sits at the updater's
// path, whether it may be executed, and whether the plan exists. For each row the path is set up
// anew, the call is made with and without a place for its message, and the row that starts waits
// for the child's record and compares the arguments. The updater's path lies beside the test
// program, outside the temporary folder, so the test removes it at both ends.
TEST(LaunchUpdater, MessagesAndArguments)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString plan = temp.path() + "/apply-plan.txt";
    QFile planFile(plan);
    ASSERT_TRUE(planFile.open(QIODevice::WriteOnly));
    planFile.write("version\t1\n");
    planFile.close();
    const QString missingPlan = temp.path() + "/gone/apply-plan.txt";
    const QString updater = QDir(QCoreApplication::applicationDirPath()).filePath("QuarvelUpdater");
    QFile::remove(updater);
    const QString record = temp.path() + "/arguments.txt";
    // Set before the launches, since a child process takes its environment from this one as it
    // starts.
    qputenv("QV_RECORD_ARGS", QFile::encodeName(record));

    const struct {
        const char* name;
        bool updaterPresent;
        bool executable;
        QString planPath;
        QString message;  // empty: started
    } cases[] = {
        {"no updater", false, false, plan, "The updater helper was not found next to the application."},
        {"no updater and no plan", false, false, missingPlan,
         "The updater helper was not found next to the application."},
        {"no plan", true, true, missingPlan, "The downloaded update is no longer staged."},
        {"updater cannot run", true, false, plan, "The updater helper could not be started."},
        {"started", true, true, plan, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // QFile::copy refuses an existing target, and an old record would end the wait below too
        // early.
        QFile::remove(updater);
        QFile::remove(record);
        if (c.updaterPresent) {
            ASSERT_TRUE(QFile::copy(QStringLiteral(QV_UPDATER_RECORDER), updater));
            QFile::Permissions p = QFile::ReadOwner | QFile::WriteOwner;
            if (c.executable) p |= QFile::ExeOwner;
            ASSERT_TRUE(QFile::setPermissions(updater, p));
        }
        QString error = "untouched";
        const bool started = launchUpdater(c.planPath, &error);
        EXPECT_EQ(started, c.message.isEmpty());
        EXPECT_EQ(started ? QString("untouched") : c.message, error);
        // The row that starts asks here with the missing plan, so no second updater runs and
        // writes to the record.
        EXPECT_FALSE(launchUpdater(c.message.isEmpty() ? missingPlan : c.planPath, nullptr))
            << "a failure without a place for its message";
        if (!started) continue;
        // The call can return before the child has written anything.
        ASSERT_TRUE(onlinetest::spinUntil([&] { return QFile::exists(record); }));
        QFile r(record);
        ASSERT_TRUE(r.open(QIODevice::ReadOnly));
        const QStringList arguments = QString::fromLocal8Bit(r.readAll()).split('\n', Qt::SkipEmptyParts);
        EXPECT_EQ(arguments, QStringList({plan, "--wait-pid", QString::number(QCoreApplication::applicationPid()),
                                          "--relaunch", QCoreApplication::applicationFilePath()}));
    }
    QFile::remove(updater);
    qunsetenv("QV_RECORD_ARGS");
}
