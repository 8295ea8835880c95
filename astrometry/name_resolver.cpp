/*
 * Turns typed text into a sky position by trying three sources in turn: written coordinates, the
 * built-in catalogue, then one HTTP query to SIMBAD. The first that succeeds ends the search, and
 * the result code tells which it was. For the network step the address is built from the name, the
 * reply is awaited in a nested event loop beside a single-shot timer, and the returned row is
 * range-checked. Results are gathered in local variables, so the caller's outputs change only on
 * success.
 */
#include "astrometry/name_resolver.h"

#include "astrometry/label_catalog.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <memory>

namespace qve {

namespace {

// ASCII digits only; QChar::isDigit would also accept the digits of other scripts.
bool isDigitOrPoint(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.');
}

// Half-open, so 60 is refused. Negative values and NaN fail as well, which keeps a sign off the
// minutes and seconds.
bool inMinutesRange(double v)
{
    return v >= 0.0 && v < 60.0;
}

QString stripApostrophes(QString text)
{
    text.remove(QLatin1Char('\''));
    return text;
}

} // namespace

SimbadService simbadService()
{
    SimbadService service;
    const QString fromEnv = qEnvironmentVariable(kSimbadUrlEnvironment).trimmed();
    // A value of nothing but blanks counts as unset and falls through to the next source.
    if (!fromEnv.isEmpty()) {
        service.baseUrl = fromEnv;
        return service;
    }
    const QString fromSetting = QSettings().value(QLatin1String(kSimbadUrlSetting)).toString().trimmed();
    if (!fromSetting.isEmpty())
        service.baseUrl = fromSetting;
    return service;
}

QByteArray simbadQueryUrl(const QString& baseUrl, const QString& name)
{
    QByteArray base = baseUrl.trimmed().toUtf8();
    // The path appended below starts with a slash, so a base typed with trailing slashes would
    // otherwise give a doubled one.
    while (base.endsWith('/'))
        base.chop(1);
    // toPercentEncoding keeps exactly ALPHA, DIGIT and "-._~" and writes
    // upper-case hex, so no quote, space or control byte reaches the query.
    const QByteArray encoded = stripApostrophes(name).toUtf8().toPercentEncoding();
    // The fixed text is already percent-encoded: %3D is the equals sign and %27 the quote on
    // either side of the name. For M42 the address ends in ident.id%3D%27M42%27.
    return base +
           "/simbad/sim-tap/sync?REQUEST=doQuery&LANG=ADQL&FORMAT=tsv&QUERY=SELECT+basic.ra%2Cbasic.dec"
           "+FROM+basic+JOIN+ident+ON+basic.oid%3Dident.oidref+WHERE+ident.id%3D%27" +
           encoded + "%27";
}

int readSimbadReply(const QByteArray& body, double* raDeg, double* decDeg)
{
    const QStringList lines = QString::fromUtf8(body).split(QLatin1Char('\n'));
    if (lines.size() < 2 || lines[1].trimmed().isEmpty())
        return 0;
    // The trim also strips a carriage return. A row with an empty RA loses its leading tab here,
    // is left with one field and so reads as -1.
    const QStringList fields = lines[1].trimmed().split(QLatin1Char('\t'));
    if (fields.size() < 2)
        return -1;
    bool raOk = false, decOk = false;
    const double ra = fields[0].trimmed().toDouble(&raOk);
    const double dec = fields[1].trimmed().toDouble(&decOk);
    // The reply is outside input: only a real sky position is handed on.
    if (!raOk || !decOk || !std::isfinite(ra) || !std::isfinite(dec) || ra < 0.0 || ra > 360.0 ||
        dec < -90.0 || dec > 90.0)
        return -1;
    *raDeg = ra;
    *decDeg = dec;
    return 1;
}

bool parseSkyPosition(const QString& input, double* raDeg, double* decDeg)
{
    QString t = input.trimmed();
    if (t.isEmpty())
        return false;
    // A comma is a separator, never a decimal mark: "83,82" becomes the two numbers 83 and 82.
    for (QChar& c : t)
        if (c == QLatin1Char(',') || c == QLatin1Char(':') || c == QLatin1Char('\'') ||
            c == QLatin1Char('"') || c == QChar(0x00B0))
            c = QLatin1Char(' ');
    static const QString unitLetters = QStringLiteral("hHmMsSdD");
    // A unit letter is blanked only right after a digit or point, so "5h35m17.3s" becomes "5 35
    // 17.3" while the letters of "M42" stay and make the number parse fail.
    for (qsizetype i = 1; i < t.size(); ++i)
        if (unitLetters.contains(t[i]) && isDigitOrPoint(t[i - 1]))
            t[i] = QLatin1Char(' ');
    // A sign straight after a digit starts a new number, so "83.82-5.39" splits in two. In "1e-5"
    // the sign follows a letter and the exponent survives.
    for (qsizetype i = 1; i < t.size(); ++i)
        if ((t[i] == QLatin1Char('-') || t[i] == QLatin1Char('+')) && isDigitOrPoint(t[i - 1])) {
            t.insert(i, QLatin1Char(' '));
            ++i;
        }
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList parts = t.split(blanks, Qt::SkipEmptyParts);
    const qsizetype n = parts.size();
    // Two numbers are decimal degrees, four are hours, minutes, degrees and minutes, and six add
    // the seconds to both halves.
    if (n != 2 && n != 4 && n != 6)
        return false;
    double v[6] = {};
    for (qsizetype i = 0; i < n; ++i) {
        bool ok = false;
        v[i] = parts[i].toDouble(&ok);  // C locale whatever the user's
        if (!ok)
            return false;
    }
    double ra = 0.0, dec = 0.0;
    if (n == 2) {
        ra = v[0];
        dec = v[1];
    } else {
        // half is also the index where Dec starts: v[3] of six numbers, v[2] of four.
        const qsizetype half = n / 2;
        const double hours = std::fabs(v[0]);
        const double raSec = half == 3 ? v[2] : 0.0;
        const double decSec = half == 3 ? v[half + 2] : 0.0;
        if (!(hours < 24.0) || !inMinutesRange(v[1]) || !inMinutesRange(raSec) ||
            !inMinutesRange(v[half + 1]) || !inMinutesRange(decSec))
            return false;
        // An hour is 15 degrees: 5h 35m 17.3s is 5.588139 hours, or 83.8221 degrees.
        ra = (hours + v[1] / 60.0 + raSec / 3600.0) * 15.0;
        dec = std::fabs(v[half]) + v[half + 1] / 60.0 + decSec / 3600.0;
        // The sign is read from the text because "-0" parses to a zero that does not compare below
        // 0; "-00 30" must give -0.5.
        if (parts[half].startsWith(QLatin1Char('-')))
            dec = -dec;
    }
    // Written as a negation so that a typed "nan" in the two-number form is refused too.
    if (!(ra >= 0.0 && ra <= 360.0 && dec >= -90.0 && dec <= 90.0))
        return false;
    *raDeg = ra;
    *decDeg = dec;
    return true;
}

int resolveSkyTarget(const QString& text, double* raDeg, double* decDeg, QString* error)
{
    return resolveSkyTarget(text, raDeg, decDeg, error, simbadService());
}

int resolveSkyTarget(const QString& text, double* raDeg, double* decDeg, QString* error,
                     const SimbadService& service)
{
    // Each exit below goes through failed or succeeded, which keeps the result code and the error
    // text in step.
    const auto failed = [error](const QString& message) {
        if (error)
            *error = message;
        return int(SkyTargetFailed);
    };
    const auto succeeded = [&](int code, double ra, double dec) {
        *raDeg = ra;
        *decDeg = dec;
        if (error)
            error->clear();
        return code;
    };

    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return failed(QStringLiteral("Enter an object name (e.g. M42, Rigel, NGC 1976) or a position."));
    double ra = 0.0, dec = 0.0;
    if (parseSkyPosition(trimmed, &ra, &dec))
        return succeeded(SkyTargetPosition, ra, dec);
    if (qvlabel::lookupUtf8(trimmed.toUtf8().constData(), &ra, &dec) >= 0)
        return succeeded(SkyTargetBuiltIn, ra, dec);

    // The name travels inside an ADQL string literal: without apostrophes
    // and percent-encoded it cannot end the literal, and the length bound
    // keeps a pasted text from becoming a huge request.
    if (stripApostrophes(trimmed).size() > kSimbadMaxNameLength)
        return failed(QStringLiteral("Object name too long for SIMBAD (at most %1 characters).")
                          .arg(kSimbadMaxNameLength));

    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl::fromEncoded(simbadQueryUrl(service.baseUrl, trimmed)));
    // Declared after the manager and so destroyed before it. The manager is the reply's parent and
    // would otherwise delete it first, leaving the pointer to delete it again.
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(service.timeoutMs);
    // A reply that has already finished sends no further signal, and the loop would then sit until
    // the timer fired.
    if (!reply->isFinished())
        loop.exec();

    // Both the timer and the reply end the loop; only the state of the reply tells which one did.
    if (!reply->isFinished()) {
        reply->abort();
        return failed(QStringLiteral("SIMBAD timed out."));
    }
    if (reply->error() != QNetworkReply::NoError)
        return failed(QStringLiteral("Could not reach SIMBAD: ") + reply->errorString());

    const int read = readSimbadReply(reply->readAll(), &ra, &dec);
    if (read == 0)
        return failed(QStringLiteral("Object not found: ") + trimmed);
    if (read < 0)
        return failed(QStringLiteral("Could not parse SIMBAD coordinates for: ") + trimmed);
    return succeeded(SkyTargetSimbad, ra, dec);
}

} // namespace qve
