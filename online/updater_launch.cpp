/*
 * Starts the helper that applies a staged update, telling it which process to wait for and which
 * program to start again. Helper and plan are checked beforehand so that a missing one gets its
 * own message. Success means that the helper was started, not that the update was applied; ending
 * this program is left to the caller.
 */
#include "online/updater_launch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QProcess>
#include <QStringList>

namespace qvupd {

bool launchUpdater(const QString& planPath, QString* error)
{
    const auto failWith = [error](const QString& message) {
        if (error) *error = message;
        return false;
    };
    const QString program = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("QuarvelUpdater"));
    if (!QFileInfo::exists(program))
        return failWith(QObject::tr("The updater helper was not found next to the application."));
    if (!QFileInfo::exists(planPath)) return failWith(QObject::tr("The downloaded update is no longer staged."));
    // Passed as a list, not as a command line, so paths with spaces need no quoting.
    const QStringList arguments{planPath,
                                QStringLiteral("--wait-pid"),
                                QString::number(QCoreApplication::applicationPid()),
                                QStringLiteral("--relaunch"),
                                QCoreApplication::applicationFilePath()};
    if (!QProcess::startDetached(program, arguments, QString()))
        return failWith(QObject::tr("The updater helper could not be started."));
    return true;
}

}  // namespace qvupd
