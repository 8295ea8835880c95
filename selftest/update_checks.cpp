/*
 * Runs three checks of the update path: the manifest signature with version ordering, staging from
 * a local repository, and a whole update from offer to applied file. Each gathers yes/no results,
 * joins them into one verdict and puts both in a text report. The staging and full checks share
 * stage(), which turns the downloader's finished signal into a plain return value by running a
 * local event loop. In the full check the steps depend on each other: an offer leads to staging,
 * and a staged plan leads to the applier.
 */
#include "selftest/update_checks.h"

#include "online/update_checker.h"
#include "online/update_downloader.h"
#include "online/update_manifest.h"
#include "online/update_service.h"
#include "files/named_file.h"
#include "selftest/check_harness.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace {

// The size bounds are UpdateChecker's own constants, so the check and the checker work from the
// same limits.
constexpr NamedFileKind kManifestKind{"an update manifest", UpdateChecker::kMaxManifestBytes};
constexpr NamedFileKind kSignatureKind{"a manifest signature", UpdateChecker::kMaxSignatureBytes};
// As the update applier's plan reader takes it.
constexpr NamedFileKind kPlanKind{"an apply plan", 64 * 1024 * 1024};
constexpr NamedFileKind kPayloadKind{"the test payload", 1024 * 1024};

// An input that cannot be read reads as empty; one refused as no regular
// file or past its bound says so on standard error as well.
QByteArray readAllOrEmpty(const QString& path, const NamedFileKind& kind, const char* check)
{
    QByteArray bytes;
    QString refusal;
    if (readNamedFile(path, kind, bytes, &refusal)) return bytes;
    if (!refusal.isEmpty()) printToStderr(QStringLiteral("%1: %2\n").arg(QLatin1String(check), refusal));
    // Returns a new empty array, so nothing a failed read may have left in bytes reaches the
    // caller.
    return QByteArray();
}

bool verifiesWith64Bytes(const QByteArray& message, const QByteArray& signature)
{
    // The length is tested first, so an empty or wrongly sized signature is rejected without
    // calling the verifier.
    return signature.size() == 64 &&
           qvupd::verifyManifestSignature(message.constData(), message.size(), signature.constData(), signature.size());
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    // The parent folder is made first because opening a file for writing does not create folders;
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    QFile file(path);
    // Comparing the count with the full size makes a short write a failure.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QString flag(bool value) { return value ? QStringLiteral("1") : QStringLiteral("0"); }

QString sha256Text(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// planPath takes whatever text finished delivers, on failure too, so it may be used as a path only
// after ok has been tested.
struct Staged {
    bool ok = false;
    QString planPath;
};

// One staging, waited for in a local loop; finished always arrives through
// the event loop, so connecting before start cannot miss it.
Staged stage(const qvupd::UpdateInfo& info, const QString& base, const QString& install, const QString& stagingRoot)
{
    Staged result;
    UpdateDownloader downloader;
    QEventLoop loop;
    // The lambda writes to locals by reference. That holds because exec() below keeps this
    // function alive until the signal has been handled.
    QObject::connect(&downloader, &UpdateDownloader::finished, &loop, [&](bool ok, const QString& text) {
        result.ok = ok;
        result.planPath = text;
        loop.quit();
    });
    downloader.start(info, base, install, stagingRoot);
    loop.exec();
    return result;
}

// The marker of a work folder this check made. The check works only in
// such a folder and removes only the trees it built there itself.
constexpr const char* kWorkMarker = ".quarvel-selftest-download";

// Accepts a folder that carries the marker, an empty one, or one it can create; anything else is
// refused and left as it was.
bool claimWorkFolder(const QString& work)
{
    const QDir dir(work);
    const QString marker = dir.filePath(QLatin1String(kWorkMarker));
    if (QFileInfo(marker).isFile()) {
        // Leftovers must go before a new run: an old staging/1.0.0/sub/newfile.bin would satisfy
        // the stagedNew item even if this run had fetched nothing. Other files beside the marker
        // are left in place.
        for (const char* tree : {"repo", "install", "staging"})
            if (!qvupd::removeTreeNoFollow(dir.filePath(QLatin1String(tree)))) return false;
        return true;
    }
    if (QFileInfo::exists(work)) {
        const QFileInfo info(work);
        // A symbolic link is refused even when it leads to an empty folder. Hidden and system
        // entries count as content, so a folder holding just a dot file is not empty.
        if (!info.isDir() || info.isSymLink() ||
            !dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty()) {
            printToStderr(QStringLiteral("download: %1 already holds files this check did not make - refusing to "
                                         "work in it. Give a new or empty folder.\n")
                              .arg(work));
            return false;
        }
    } else if (!QDir().mkpath(work)) {
        printToStderr(QStringLiteral("download: cannot create the work folder %1\n").arg(work));
        return false;
    }
    // The marker is written before any tree is built, so a run that breaks off midway leaves a
    // folder the next run can claim.
    return writeBytes(marker, QByteArrayLiteral("made by QuarvelStudio --selftest-download\n"));
}

// Sets up one file for each outcome: a new one to fetch, a current one to skip and an old one to
// delete. It then judges the staging folder and the plan text. The work folder must have been
// claimed first.
QString stagingReport(const QString& work)
{
    const QString repoFiles = work + QStringLiteral("/repo/files/1.0.0/win-x64");
    const QString install = work + QStringLiteral("/install");
    const QString stagingRoot = work + QStringLiteral("/staging");
    const QByteArray fresh = QByteArrayLiteral("BRAND NEW CONTENT");
    const QByteArray same = QByteArrayLiteral("SAME");
    QDir().mkpath(repoFiles);
    QDir().mkpath(install + QStringLiteral("/sub"));
    writeBytes(repoFiles + QStringLiteral("/newfile.bin"), fresh);
    writeBytes(repoFiles + QStringLiteral("/current.bin"), same);
    writeBytes(install + QStringLiteral("/current.bin"), same);
    writeBytes(install + QStringLiteral("/old.bin"), QByteArrayLiteral("REMOVE ME"));

    qvupd::UpdateInfo info;
    info.version = QStringLiteral("1.0.0");
    qvupd::UpdateFile newFile;
    // The path is relative to the install folder and the URL to the repository base. The sub
    // folder appears in the path alone, so staging has to follow the path.
    newFile.path = QStringLiteral("sub/newfile.bin");
    newFile.sha256 = sha256Text(fresh);
    newFile.size = fresh.size();
    newFile.url = QStringLiteral("files/1.0.0/win-x64/newfile.bin");
    qvupd::UpdateFile current;
    // Its hash and size match the copy already in the install folder, so it should not be staged.
    current.path = QStringLiteral("current.bin");
    current.sha256 = sha256Text(same);
    current.size = same.size();
    current.url = QStringLiteral("files/1.0.0/win-x64/current.bin");
    // A deletion has nothing to fetch, so hash, size and URL stay unset.
    qvupd::UpdateFile old;
    old.path = QStringLiteral("old.bin");
    old.action = QStringLiteral("delete");
    info.files = {newFile, current, old};

    // A file URL as base lets the staging run without a server.
    const QString base = QUrl::fromLocalFile(work + QStringLiteral("/repo")).toString();
    const Staged staged = stage(info, base, install, stagingRoot);
    const QString stagedNew = stagingRoot + QStringLiteral("/1.0.0/sub/newfile.bin");
    // Hashes the staged file from disk again instead of relying on the downloader's own result.
    const bool stagedOk = QFileInfo::exists(stagedNew) && qvupd::fileSha256Hex(stagedNew) == sha256Text(fresh);
    const bool skipped = !QFileInfo::exists(stagingRoot + QStringLiteral("/1.0.0/current.bin"));
    // Without a successful staging the plan stays empty, which turns both plan items to 0.
    const QByteArray plan = staged.ok ? readAllOrEmpty(staged.planPath, kPlanKind, "download") : QByteArray();
    // This is a text search, not a parse. The quotes around the action keep the word from matching
    // inside a longer one or in a file name.
    const bool planReplace = plan.contains("sub/newfile.bin") && plan.contains("\"replace\"");
    const bool planDelete = plan.contains("old.bin") && plan.contains("\"delete\"");
    const bool pass = staged.ok && stagedOk && skipped && planReplace && planDelete;
    return QStringLiteral("ok=%1 stagedNew=%2 skippedCurrent=%3 planReplace=%4 planDelete=%5\n%6\n")
        .arg(flag(staged.ok), flag(stagedOk), flag(skipped), flag(planReplace), flag(planDelete),
             pass ? QStringLiteral("ALL PASS") : QStringLiteral("FAIL"));
}

}  // namespace

int runUpdateSignatureCheck(const QStringList& arguments)
{
    return runReturnedReportCheck(arguments.at(4), "update", [&arguments] {
        const QByteArray manifest = readAllOrEmpty(arguments.at(2), kManifestKind, "update");
        // Trimming drops a line end after the base64 text. A 64-byte signature takes 88 base64
        // characters.
        const QByteArray signature =
            QByteArray::fromBase64(readAllOrEmpty(arguments.at(3), kSignatureKind, "update").trimmed());
        const bool verifyGood = verifiesWith64Bytes(manifest, signature);
        QByteArray tampered = manifest;
        // Flips the lowest bit of the middle byte, for example 0x41 to 0x40, so the length stays
        // the same. An empty manifest has no byte to flip; both verifications then see the same
        // input, so verify_good and tamper_rejected cannot both be 1.
        if (!tampered.isEmpty()) tampered[tampered.size() / 2] = char(tampered[tampered.size() / 2] ^ 1);
        const bool tamperRejected = !verifiesWith64Bytes(tampered, signature);
        // The last pair shows that parts compare as numbers: 2 is below 10, while plain text order
        // would put 1.10.0 before 1.2.0.
        const bool versionCompare = qvupd::compareVersions(QStringLiteral("9.9.9"), QStringLiteral("0.1.0")) >= 1 &&
                                    qvupd::compareVersions(QStringLiteral("0.1.0"), QStringLiteral("0.1.0")) == 0 &&
                                    qvupd::compareVersions(QStringLiteral("1.2.0"), QStringLiteral("1.10.0")) < 0;
        const bool pass = verifyGood && tamperRejected && versionCompare;
        return QStringLiteral("verify_good=%1 tamper_rejected=%2 version_compare=%3\n%4\n")
            .arg(flag(verifyGood), flag(tamperRejected), flag(versionCompare),
                 pass ? QStringLiteral("ALL PASS") : QStringLiteral("FAIL"));
    });
}

int runUpdateStagingCheck(const QStringList& arguments)
{
    const QString work = arguments.at(2);
    const QString reportPath = arguments.at(3);
    // The report path is tested before the work folder is claimed, since claiming can delete the
    // trees of an earlier run.
    if (!refuseExistingReport(reportPath, "download")) return 2;
    if (!claimWorkFolder(work)) return 2;
    return runReturnedReportCheck(reportPath, "download", [&work] { return stagingReport(work); });
}

int runFullUpdateCheck(const QStringList& arguments)
{
    const QString base = arguments.at(2);
    const QString install = arguments.at(3);
    const QString stagingRoot = arguments.at(4);
    const QString applier = arguments.at(5);
    const QString reportPath = arguments.at(6);
    // Any other address would be replaced by the built-in one, and the
    // check would talk to the real repository instead of the one given.
    if (!qvupd::isAcceptableBaseOverride(base)) {
        printToStderr(QStringLiteral("fullupdate: %1 is neither an https address nor http on this machine - "
                                     "refused\n")
                          .arg(base));
        return 2;
    }
    // Changes the environment of the whole process and must come before the checker below is
    // created and run.
    qputenv("QVS_UPDATE_BASEURL", base.toUtf8());

    qvupd::UpdateInfo info;
    bool haveInfo = false;
    QString checkErr;
    {
        UpdateChecker checker;
        QEventLoop loop;
        // Each of the three handlers ends the loop, and this one alone sets haveInfo. If none of
        // the signals arrived, exec() would not return.
        QObject::connect(&checker, &UpdateChecker::updateAvailable, &loop,
                         [&](const qvupd::UpdateInfo& offered, bool) {
                             info = offered;
                             haveInfo = true;
                             loop.quit();
                         });
        QObject::connect(&checker, &UpdateChecker::upToDate, &loop, [&](bool) {
            // Being up to date is a failure here, because the later steps need an offered update.
            checkErr = QStringLiteral("upToDate(unexpected)");
            loop.quit();
        });
        QObject::connect(&checker, &UpdateChecker::checkFailed, &loop, [&](const QString& message, bool) {
            checkErr = message;
            loop.quit();
        });
        checker.check(true);
        loop.exec();
    }
    Staged staged;
    if (haveInfo) staged = stage(info, base, install, stagingRoot);
    // -1 stands for an applier that was not run. QProcess::execute also gives -1 for a crash and
    // -2 for a failed start, and none of these passes.
    int applyRc = -1;
    if (staged.ok) {
        // The applier gets the text plan lying beside the file that staging reported, not that
        // file itself.
        const QString textPlan = QFileInfo(staged.planPath).absolutePath() + QStringLiteral("/apply-plan.txt");
        applyRc = QProcess::execute(applier, {textPlan});
    }
    // Read even after a failed step, so the report shows what the install folder holds; a missing
    // file shows as empty text.
    const QString installContent =
        QString::fromUtf8(readAllOrEmpty(install + QStringLiteral("/payload.txt"), kPayloadKind, "fullupdate"));
    // The comparison is exact, so even a trailing line end in the payload fails.
    const bool pass = haveInfo && staged.ok && applyRc == 0 && installContent == QLatin1String("UPDATED CONTENT");
    const QString report =
        QStringLiteral("haveInfo=%1 version=%2 checkErr=%3 dlOk=%4 applyRc=%5 installContent=\"%6\"\n%7\n")
            .arg(flag(haveInfo), info.version, checkErr, flag(staged.ok), QString::number(applyRc), installContent,
                 pass ? QStringLiteral("ALL PASS") : QStringLiteral("FAIL"));
    // The report goes to standard output whether or not the file could be written; the write
    // result still enters the exit code.
    const bool written = writeReportFile(reportPath, report);
    printToStdout(report);
    return exitCodeAfterWrite(pass ? 0 : 1, written);
}
