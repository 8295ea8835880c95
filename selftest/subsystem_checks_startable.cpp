// The sprite eraser mapping and star table selection reports on the real
// view and window.
#include "selftest/check_harness.h"
#include "selftest/star_table_checks.h"

#include "astrometry/wcs_handle.h"
#include "stars/catalog_star_depths.h"

// Makes uniform single-channel stars and bare table rows as test material, and runs the erase
// mapping and erase selection reports on the application's own view and window types. Rows from
// plainStarRows get an empty catalogue match and a default Wcs, so they rest on the stars and
// erasures alone. Each run function writes its report to the path at argument index 2, which must
// be present.
qve::Star makeBoxStar(int boxX, int boxY, int w, int h, double x, double y) {
    qve::Star star;
    star.boxX = boxX, star.boxY = boxY, star.boxW = w, star.boxH = h;
    star.x = x, star.y = y;
    star.depth = 0.5f;
    star.channels = 1;
    // Pixels and alpha have equal length because there is one channel.
    star.pixels.assign(std::size_t(w) * std::size_t(h), 0.5f);
    star.alpha.assign(std::size_t(w) * std::size_t(h), 1.0f);
    return star;
}

qve::Star makeTestStar(int boxX, int boxY, double x, double y) { return makeBoxStar(boxX, boxY, 9, 9, x, y); }

std::vector<StarTableRow> plainStarRows(const std::vector<qve::Star>& stars,
                                        const std::vector<qve::StarErasure>* erasures) {
    return buildStarTableRows(stars, qve::StarCatalogMatch{}, qve::Wcs{}, erasures);
}

QString reportLine(const char* key, const QString& value) {
    return QString::fromLatin1(key) + QLatin1Char('\t') + value + QLatin1Char('\n');
}

int runEraseMapCheck(const QStringList& arguments) {
    return exitCodeAfterWrite(0, writeReportFile(arguments.at(2), eraseMapReport<StarSpriteView>()));
}

int runEraseSelectionCheck(const QStringList& arguments) {
    return exitCodeAfterWrite(0, writeReportFile(arguments.at(2), eraseSelectionReport<StarTableWindow>()));
}
