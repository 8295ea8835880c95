/*
 * Downloads the star pack through an event loop and reports the outcome, and separately renders
 * the star-pack dialog into an image. In the download check the signal handlers write into local
 * variables, and the report is put together from these once the loop has ended or was never
 * needed. The two row functions at the end only unpack the argument list.
 */
#include "selftest/star_pack_checks.h"

#include "app/settings.h"
#include "app/theme_manager.h"
#include "online/star_pack_dialog.h"
#include "online/star_pack_downloader.h"
#include "online/update_downloader.h"
#include "selftest/check_harness.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QPixmap>
#include <QTimer>

namespace {

constexpr int kStarPackWaitMs = 120000;

// Matches are sorted by name so that the line does not depend on directory order. A missing folder
// gives an empty list too and reads "(none)".
QString namesOrNone(const QString& folder, const QString& pattern)
{
    const QStringList names = QDir(folder).entryList({pattern}, QDir::Files, QDir::Name);
    return names.isEmpty() ? QStringLiteral("(none)") : names.join(QLatin1Char(','));
}

}  // namespace

int runStarPackSelfTest(const QString& targetDir, const QString& reportPath)
{
    QString report;
    appendReportLine(&report, QStringLiteral("endpoint: ") + starPackBaseUrl());
    appendReportLine(&report, QStringLiteral("targetDir: ") + targetDir);

    StarPackDownloader downloader;
    QEventLoop loop;
    qint64 received = 0;
    // Without a progress signal the report shows "progress: 0/-1", which sets it apart from a
    // known total of zero.
    qint64 total = -1;
    bool ended = false;
    bool ok = false;
    QString text;
    QObject::connect(&downloader, &StarPackDownloader::progress, [&](qint64 r, qint64 t) {
        received = r;
        total = t;
    });
    QObject::connect(&downloader, &StarPackDownloader::finished, [&](bool success, const QString& message) {
        ended = true;
        ok = success;
        text = message;
        loop.quit();
    });
    // A coarse timer may fire up to 5 % early; the check promises two minutes.
    QTimer::singleShot(kStarPackWaitMs, Qt::PreciseTimer, &loop, [&] {
        // The flag ok is still false here, so the outcome line becomes "FAIL TIMEOUT" and the
        // verdict passed on is 1.
        text = QStringLiteral("TIMEOUT");
        loop.quit();
    });
    // Both signals are connected before this call because finished may be emitted from inside it;
    // a later connection would miss that outcome.
    downloader.start(targetDir);
    // An outcome decided inside start (no folder, a refused address) is the
    // answer already: waiting out the timer would only replace it.
    if (!ended) loop.exec();

    appendReportLine(&report, QStringLiteral("progress: %1/%2").arg(received).arg(total));
    appendReportLine(&report, (ok ? QStringLiteral("OK ") : QStringLiteral("FAIL ")) + text);
    if (ok) {
        // On success the finished message is used as the path of the downloaded file, for its size
        // as well as its digest.
        appendReportLine(&report, QStringLiteral("size: %1").arg(QFileInfo(text).size()));
        const QString digest = qvupd::fileSha256Hex(text);
        if (!digest.isEmpty()) appendReportLine(&report, QStringLiteral("sha256: ") + digest);
    }
    appendReportLine(&report, QStringLiteral("catalogs in place: ") + namesOrNone(targetDir, "gaia_qv_*.cat"));
    // Leftover part files are listed whatever the outcome, so a failed run also shows what stayed
    // in the folder.
    appendReportLine(&report, QStringLiteral("partials: ") + namesOrNone(targetDir, "*.part"));
    return exitCodeAfterWrite(ok ? 0 : 1, writeReportFile(reportPath, report));
}

int runStarPackUiSelfTest(const QString& imagePath, bool dark, bool downloading)
{
    ThemeManager::instance()->setModeTransient(dark ? 2 : 1);
    StarPackDialog dialog;
    if (downloading) dialog.showDownloading();
    dialog.show();
    dialog.adjustSize();
    // Lets the events queued by show and adjustSize run before the grab, while user input is held
    // back so that it cannot alter the picture.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    const bool saved = saveCheckImage(dialog.grab(), imagePath);
    printToStdout(QStringLiteral("starpackui: %1 -> %2\n")
                      .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"),
                           saved ? imagePath : QStringLiteral("FAILED")));
    return saved ? 0 : 1;
}

int starPackCheckRow(const QStringList& arguments)
{
    return runStarPackSelfTest(arguments.at(2), arguments.at(3));
}

int starPackUiCheckRow(const QStringList& arguments)
{
    // The image path is taken by position and the two flags by search, so the flags have to follow
    // the path.
    return runStarPackUiSelfTest(arguments.at(2), arguments.contains(QStringLiteral("dark")),
                                 arguments.contains(QStringLiteral("downloading")));
}
