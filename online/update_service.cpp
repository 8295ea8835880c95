/*
 * Works out where updates are found and how this build describes itself to the update service. The
 * base address is the environment override if it passes the rule for one, else the built-in
 * constant. manifestFolderUrl extends it with the same channel, platform and architecture words
 * that buildBinding returns, so both must keep using the same helpers. Version comparison, error
 * shortening and the signature check stand apart from that path; nothing here keeps state between
 * calls.
 */
#include "online/update_service.h"

#include "app/settings.h"
#include "files/preset_signature.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QStringList>
#include <QSysInfo>
#include <QUrl>
#include <QtDebug>

#include <algorithm>
#include <limits>

namespace qvupd {

namespace {

// No trailing "/", because manifestFolderUrl puts one before the channel.
const char* const kBuiltInBaseUrl = "https://updates.vostrellabs.com/QuarvelStudio";

int leadingNumber(const QStringList& parts, qsizetype i)
{
    // Lets "1.2" be compared with "1.2.0": the absent third part counts as 0.
    if (i >= parts.size()) return 0;
    const QString& part = parts.at(i);
    qsizetype n = 0;
    while (n < part.size() && part.at(n) >= QLatin1Char('0') && part.at(n) <= QLatin1Char('9')) ++n;
    // Runs too long for an int read as the largest value rather than wrap.
    bool ok = false;
    const int value = part.left(n).toInt(&ok);
    // toInt also fails on an empty run, so n == 0 is tested first; otherwise "rc1" would read as
    // the largest int instead of 0. "12rc1" reads as 12.
    return n == 0 ? 0 : (ok ? value : std::numeric_limits<int>::max());
}

}  // namespace

QString builtInUpdateBaseUrl() { return QString::fromLatin1(kBuiltInBaseUrl); }

bool isAcceptableBaseOverride(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    if (scheme != QLatin1String("http")) return false;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost")) return true;
    // QHostAddress parses literal addresses and looks up no names, so over http a host name other
    // than localhost is refused, whatever it resolves to.
    const QHostAddress hostAddress(host);
    return !hostAddress.isNull() && hostAddress.isLoopback();
}

QString updateBaseUrl()
{
    const QString override = qEnvironmentVariable("QVS_UPDATE_BASEURL");
    if (override.isEmpty()) return builtInUpdateBaseUrl();
    if (isAcceptableBaseOverride(override)) return override;
    qWarning("QVS_UPDATE_BASEURL ignored: only https addresses or http on this machine may replace the update address");
    return builtInUpdateBaseUrl();
}

QString currentVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("0.0.0") : version;
}

// Compares numbers from the left and stops at the first difference: "1.10" against "1.9" ties on
// 1, then 10 > 9 gives 1, where comparing texts would give -1. Text after the digits has no
// weight, so "1.2-beta" equals "1.2".
int compareVersions(const QString& a, const QString& b)
{
    const QStringList pa = a.split(QLatin1Char('.'));
    const QStringList pb = b.split(QLatin1Char('.'));
    const qsizetype n = std::max(pa.size(), pb.size());
    for (qsizetype i = 0; i < n; ++i) {
        const int va = leadingNumber(pa, i);
        const int vb = leadingNumber(pb, i);
        if (va != vb) return va < vb ? -1 : 1;
    }
    return 0;
}

QString updateArchFor(const QString& cpuArchitecture)
{
    const QString arch = cpuArchitecture.toLower();
    if (arch.contains(QLatin1String("arm64")) || arch.contains(QLatin1String("aarch64"))) return QStringLiteral("arm64");
    if (arch.contains(QLatin1String("x86_64")) || arch.contains(QLatin1String("amd64"))) return QStringLiteral("x64");
    // Other processors keep Qt's name in lower case, for example "riscv64".
    return arch;
}

// Asks for the processor the program runs on, which can differ from the architecture it was built
// for.
QString updateArch() { return updateArchFor(QSysInfo::currentCpuArchitecture()); }

QString updateOs() { return QStringLiteral("linux"); }

QString updateChannel() { return QStringLiteral("stable"); }

ManifestBinding buildBinding() { return {updateOs(), updateArch(), updateChannel()}; }

QString manifestFolderUrl(const QString& baseUrl)
{
    // Base B on a 64-bit ARM processor gives B/stable/linux-arm64/, ready for a file name to be
    // appended.
    return baseUrl + QLatin1Char('/') + updateChannel() + QLatin1Char('/') + updateOs() + QLatin1Char('-') +
           updateArch() + QLatin1Char('/');
}

QString networkErrorText(const QString& error)
{
    if (!error.startsWith(QLatin1String("Error transferring"))) return error;
    // What follows the first " - " is kept: "Error transferring X - server replied: Not Found"
    // becomes "server replied: Not Found". Without a dash the general text below is used.
    const qsizetype dash = error.indexOf(QLatin1String(" - "));
    if (dash > 0) return error.mid(dash + 3).trimmed();
    return QCoreApplication::translate("UpdateChecker", "the server could not be reached");
}

bool verifyManifestSignature(const char* message, qsizetype messageLength, const char* signature,
                             qsizetype signatureLength)
{
    return verifyEd25519Signature(message, messageLength, signature, signatureLength, updatePublicKey());
}

}  // namespace qvupd
