// Typed targets to sky positions: first as written coordinates, then
// through the built-in label catalogue, last through the SIMBAD TAP service
// (one ADQL query over HTTP with a tab-separated reply). Angles are degrees,
// RA in [0, 360], Dec in [-90, 90]. The SIMBAD step runs a local event loop
// on the calling (GUI) thread and blocks for at most the service timeout;
// callers must tolerate events arriving meanwhile. Outputs are written only
// on success; nothing throws.
#pragma once

#include <QByteArray>
#include <QString>

namespace qve {

enum SkyTargetResult : int {
    SkyTargetFailed = 0,    // the error text says why
    SkyTargetPosition = 1,  // parsed as coordinates
    SkyTargetBuiltIn = 2,   // found in the built-in label catalogue
    SkyTargetSimbad = 3,    // found by SIMBAD
};

// The public SIMBAD host; the query path and ADQL text are fixed.
inline constexpr char kSimbadDefaultBaseUrl[] = "https://simbad.cds.unistra.fr";
// Environment variable and setting that replace the host (scheme, host and
// optional port); the variable wins.
inline constexpr char kSimbadUrlEnvironment[] = "QVS_SIMBAD_URL";
inline constexpr char kSimbadUrlSetting[] = "simbad/tapUrl";
// Longest name sent to SIMBAD, in characters, after apostrophes are removed.
inline constexpr int kSimbadMaxNameLength = 128;

struct SimbadService {
    QString baseUrl = QString::fromLatin1(kSimbadDefaultBaseUrl);
    int timeoutMs = 15000;
};

// The service in force: the environment variable, else the setting, else
// the public host.
SimbadService simbadService();

// The full query address for a name: the apostrophes removed, the UTF-8
// bytes percent-encoded except letters, digits and "-._~".
QByteArray simbadQueryUrl(const QString& baseUrl, const QString& name);

// Reads a SIMBAD reply body (a header line, then tab-separated rows of RA
// and Dec): 1 with the first row's position, 0 when no row came back, -1
// when the first row holds no finite in-range position.
int readSimbadReply(const QByteArray& body, double* raDeg, double* decDeg);

// Decimal degrees ("83.82 -5.39") or sexagesimal hours and degrees
// ("5h35m17.3s -5d23m28s", "05:35:17.3 -05:23:28", "12 30 45 10").
bool parseSkyPosition(const QString& text, double* raDeg, double* decDeg);

// SkyTargetResult; the error text, when given, is cleared on success.
int resolveSkyTarget(const QString& text, double* raDeg, double* decDeg, QString* error = nullptr);
int resolveSkyTarget(const QString& text, double* raDeg, double* decDeg, QString* error,
                     const SimbadService& service);

} // namespace qve
