/*
 * Checks star catalogue queries by comparing row counts from different routes to the same cone.
 * The first check sets the indexed search against a full scan of one catalogue. The second opens a
 * base file alone, with its supplements, with supplements withheld and, on request, with an extra
 * folder, then tests how the counts relate. Both build their report as they go, so an early return
 * still carries the text so far. Code 2 means a failed open, query or gate test, 1 a failed final
 * comparison, 0 a pass.
 */
#include "selftest/check_catalog.h"

#include "astrometry/star_catalog.h"

#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace {

// The query line of the first report spells this limit out as 18, so the two must change together.
constexpr double kMagLimit = 18.0;

// Works on a copy of the outcome. The text stream appends straight to the report string, so the
// copy holds what was written before the call.
CatalogCheckOutcome ended(CatalogCheckOutcome outcome, int code) {
    outcome.code = code;
    return outcome;
}

}  // namespace

CatalogCheckOutcome runCatalogSelfTest(const QString& catalogPath, double ra, double dec, double radius) {
    CatalogCheckOutcome outcome;
    QTextStream out(&outcome.report);
    qve::StarCatalog catalog;
    std::string error;
    if (!qve::openCatalog(catalog, catalogPath.toStdString(), &error)) {
        out << "FAIL open: " << QString::fromStdString(error) << "\n";
        return ended(outcome, 2);
    }
    out << "opened: " << catalogPath << "  indexOrder=" << catalog.index_order << "\n";
    out << "query: ra=" << ra << " dec=" << dec << " radius=" << radius << " deg  magHigh=18\n";
    std::vector<qve::CatalogStar> indexed, brute;
    // The last argument separates the two queries: -1.0 leaves the search to the index, 360.0
    // makes it scan all chunks. The other inputs are identical, so a difference in count points to
    // the index.
    if (!qve::queryCatalogCone(catalog, ra, dec, radius, kMagLimit, &indexed, &error, -1.0)) {
        out << "FAIL indexed cone: " << QString::fromStdString(error) << "\n";
        return ended(outcome, 2);
    }
    if (!qve::queryCatalogCone(catalog, ra, dec, radius, kMagLimit, &brute, &error, 360.0)) {
        out << "FAIL brute cone: " << QString::fromStdString(error) << "\n";
        return ended(outcome, 2);
    }
    const qsizetype ni = qsizetype(indexed.size()), nb = qsizetype(brute.size());
    out << "indexed hits: " << ni << "\n";
    out << "brute-force hits (all chunks scanned): " << nb << "\n";
    // Counts are compared, not the stars themselves; a cone without stars gives 0 == 0 and passes.
    out << (ni == nb ? "  PASS enumeration (indexed == brute-force)\n" : "  FAIL enumeration (indexed MISSED chunks)\n");
    if (!indexed.empty()) {
        // The ranges start from the first star, which is why this block needs a non-empty result.
        double dMin = indexed[0].distancePc, dMax = dMin;
        float gMin = indexed[0].magnitude, gMax = gMin;
        qsizetype coloured = 0;
        for (const qve::CatalogStar& s : indexed) {
            dMin = std::min(dMin, s.distancePc);
            dMax = std::max(dMax, s.distancePc);
            gMin = std::min(gMin, s.magnitude);
            gMax = std::max(gMax, s.magnitude);
            if (s.hasColour) ++coloured;
        }
        out << "  distance range: " << dMin << " .. " << dMax << " pc\n";
        out << "  G range: " << gMin << " .. " << gMax << "\n";
        out << "  with BP-RP color: " << coloured << " / " << ni << "\n";
        out << "  samples:\n";
        for (qsizetype i = 0; i < std::min<qsizetype>(ni, 5); ++i) {
            const qve::CatalogStar& s = indexed[std::size_t(i)];
            out << "    ra=" << s.ra << " dec=" << s.dec << " dist=" << s.distancePc << "pc" << " G=" << s.magnitude
                << " bp_rp=" << (s.hasColour ? QString::number(double(s.colour), 'g', 6) : QStringLiteral("null"))
                << "\n";
        }
    }
    out << (ni == nb ? "ALL PASS\n" : "FAILURES\n");
    return ended(outcome, ni == nb ? 0 : 1);
}

namespace {

// Returns just the row count. Query messages are not collected here, so a problem shows through
// the caller's count comparisons.
qsizetype setRows(const qve::StarCatalogSet& set, double ra, double dec, double radius) {
    std::vector<qve::CatalogStar> rows;
    qve::queryCatalogSetCone(set, ra, dec, radius, kMagLimit, &rows, nullptr, -1.0);
    return qsizetype(rows.size());
}

}  // namespace

// Three counts carry the check: b for the base alone, s for the full set, g for the set with
// supplements withheld. Gate failures are collected so that the report lists them together, and
// they end the run before s is judged against b.
CatalogCheckOutcome runCatalogSetSelfTest(const QString& basePath, double ra, double dec, double radius,
                                          const QString& extraFolder, CatalogSetOpener openSet) {
    CatalogCheckOutcome outcome;
    QTextStream out(&outcome.report);
    const std::string base = basePath.toStdString();
    qve::StarCatalog baseOnly;
    std::string error;
    if (!qve::openCatalog(baseOnly, base, &error)) {
        out << "FAIL open base: " << QString::fromStdString(error) << "\n";
        return ended(outcome, 2);
    }
    std::vector<qve::CatalogStar> rows;
    qve::queryCatalogCone(baseOnly, ra, dec, radius, kMagLimit, &rows, nullptr, -1.0);
    const qsizetype b = qsizetype(rows.size());

    qve::StarCatalogSet set;
    std::string messages;
    // true admits supplements; the empty last argument names no extra folder.
    if (!openSet(set, base, true, &messages, std::string())) {
        out << "FAIL open set: " << QString::fromStdString(messages) << "\n";
        return ended(outcome, 2);
    }
    const int f = int(set.catalogs.size());
    // The base is one of the opened files, so three files mean two supplements. The guard keeps an
    // empty set from giving -1; such a set fails at the end.
    const int supplements = f > 0 ? f - 1 : 0;
    out << "fileCount=" << f << "  supplementCount=" << supplements << "\n";
    if (!messages.empty()) out << "warnings: " << QString::fromStdString(messages) << "\n";
    out << "signature: " << QString::fromStdString(qve::catalogSetSignature(set)) << "\n";
    // rows still holds the base stars; clearing it makes s count this query's stars alone.
    rows.clear();
    if (!qve::queryCatalogSetCone(set, ra, dec, radius, kMagLimit, &rows, &messages, -1.0)) {
        out << "FAIL cone: " << QString::fromStdString(messages) << "\n";
        return ended(outcome, 2);
    }
    const qsizetype s = qsizetype(rows.size());

    qve::StarCatalogSet gated;
    if (!openSet(gated, base, false, &messages, std::string())) {
        out << "FAIL open gated: " << QString::fromStdString(messages) << "\n";
        return ended(outcome, 2);
    }
    const qsizetype g = setRows(gated, ra, dec, radius);
    out << "\ngate (allowSupplements=false):\n";
    out << "  fileCount=" << int(gated.catalogs.size()) << "  suppressed=" << gated.suppressed << "  hits=" << g << "\n";
    int gateFailures = 0;
    if (gated.catalogs.size() != 1) {
        out << "  FAIL the gate opened " << int(gated.catalogs.size()) << " files, expected 1\n";
        ++gateFailures;
    }
    // What the gate withheld must equal what the open set had found: with two supplements, the
    // gated set has one file and suppressed is 2.
    if (gated.suppressed != supplements) {
        out << "  FAIL suppressed=" << gated.suppressed << ", expected " << supplements << "\n";
        ++gateFailures;
    }
    if (g != b) {
        out << "  FAIL gated hits " << g << " != base-only " << b << "\n";
        ++gateFailures;
    }
    // Needs a cone in which the supplements add rows. If b and s are both 40, a correct g of 40
    // also equals s and is counted as a failure.
    if (supplements > 0 && g == s) {
        out << "  FAIL gated and ungated returned the same rows - the gate did nothing\n";
        ++gateFailures;
    }

    if (!extraFolder.isEmpty()) {
        qve::StarCatalogSet extra;
        if (!openSet(extra, base, true, &messages, extraFolder.toStdString())) {
            // A folder that was asked for but cannot be opened counts as a gate failure, and the
            // run goes on to the common verdict.
            out << "\nFAIL open with extraDir: " << QString::fromStdString(messages) << "\n";
            ++gateFailures;
        } else {
            const qsizetype x = setRows(extra, ra, dec, radius);
            const int fx = int(extra.catalogs.size());
            const QString signature = QString::fromStdString(qve::catalogSetSignature(extra));
            out << "\nextraDir (" << extraFolder << "):\n";
            out << "  fileCount=" << fx << "  supplementCount=" << (fx - 1) << "  hits=" << x << "\n";
            out << "  signature: " << signature << "\n";
            // The extra folder may add files to those beside the base but must not hide any, so fx
            // may not fall below f.
            if (fx < f) {
                out << "  FAIL extraDir found FEWER files than the base directory alone\n";
                ++gateFailures;
            }
            const QStringList parts = signature.split(QLatin1Char('|'), Qt::SkipEmptyParts);
            QSet<QString> names;
            // Compares file names without folder or case, so a supplement found in two folders
            // collapses to one name: parts a/S1 and b/s1 give one name for two parts, and the
            // check fails.
            for (const QString& part : parts) names.insert(QFileInfo(part).fileName().toLower());
            if (names.size() == parts.size()) {
                out << "  PASS every open file is distinct\n";
            } else {
                out << "  FAIL the same supplement was opened more than once (" << parts.size() << " files, "
                    << names.size() << " distinct names)\n";
                ++gateFailures;
            }
        }
    }
    if (gateFailures > 0) {
        out << "  GATE FAILED\n";
        return ended(outcome, 2);
    }
    // Without supplements the earlier tests still ran, but nothing was withheld, and the report
    // says so.
    out << (supplements > 0 ? "  PASS supplements withheld, base intact\n"
                            : "  PASS (no supplement present: gate not exercised)\n");
    out << "base-only hits: " << b << "\n";
    out << "set (base+supplements) hits: " << s << "\n";
    // If three files each hold the same 40 stars, the set returns 120 rows. This is a hint for the
    // reader: the INFO line below does not affect the exit code, since real supplements bring
    // different stars.
    out << "expected if every supplement duplicates the base: " << qsizetype(f) * b << "\n";
    out << (f < 2 || s == qsizetype(f) * b ? "  INFO row count matches the duplicate-base expectation\n"
                                           : "  INFO row count differs (expected for real, non-duplicate supplements)\n");
    out << (s < b ? "  FAIL set returned FEWER rows than the base alone\n" : "  PASS set returns at least the base's rows\n");
    out << (set.catalogs.empty() ? "FAIL set isOpen\n" : "PASS set isOpen\n");
    // Adding supplements must never lose base rows, so s below b fails; s equal to b is accepted
    // here.
    const bool failed = s < b || set.catalogs.empty();
    out << (failed ? "FAILURES\n" : "ALL PASS\n");
    return ended(outcome, failed ? 1 : 0);
}
