// "--selftest-erasemap" and "--selftest-erasesel": the detected-stars
// window's sprite view and selection, built and never shown. Both write one
// "key\tvalue" line per finding (booleans 1 / 0) and judge nothing; they are
// written over the view and window types so that a test can run them on a
// variant with one fault.
#pragma once

#include "stars/star_records.h"
#include "windows/star_sprite_view.h"
#include "windows/star_table_rows.h"
#include "windows/star_table_window.h"

#include <QString>

#include <cmath>
#include <vector>

qve::Star makeTestStar(int boxX, int boxY, double x, double y);
qve::Star makeBoxStar(int boxX, int boxY, int w, int h, double x, double y);
// Rows without catalogue matches or solution.
std::vector<StarTableRow> plainStarRows(const std::vector<qve::Star>& stars,
                                        const std::vector<qve::StarErasure>* erasures);
QString reportLine(const char* key, const QString& value);
inline QString reportFlag(const char* key, bool value) { return reportLine(key, value ? "1" : "0"); }

// Computes for itself where the sprite should lie in the view, then probes points at and just
// beyond its edges. View needs a constructor that accepts nullptr, plus resize, setStar and
// imagePointAt. The second half leaves the view aside and looks at the edited marks of the table
// rows.
template <typename View>
QString eraseMapReport() {
    qve::Star eraser;
    eraser.boxX = 1000, eraser.boxY = 500, eraser.boxW = 9, eraser.boxH = 7, eraser.channels = 1;
    eraser.depth = 0.5f, eraser.brightness = 0.0f;
    // One channel of 9 x 7 pixels makes 63 samples; the sizes of pixels and alpha must follow the
    // box if it is changed.
    eraser.pixels.assign(63, 0.5f);
    eraser.alpha.assign(63, 1.0f);
    QString report;
    {
        View view(nullptr);
        view.resize(240, 240);
        view.setStar(eraser, 0.0f);
        // Integer division gives the largest whole magnification that fits 224 x 206: min(206 / 7,
        // 224 / 9) = min(29, 24) = 24. This and the two offsets below repeat the view's layout, so
        // they must change together with it.
        const int m = std::min(206 / eraser.boxH, 224 / eraser.boxW);
        // The sprite is 216 x 168 on screen, which centres it at ox = 8 + 8 / 2 = 12 and oy = 8 +
        // 38 / 2 = 27.
        const int ox = 8 + (224 - m * eraser.boxW) / 2;
        const int oy = 8 + (206 - m * eraser.boxH) / 2;
        report += reportLine("magnification", QString::number(m));
        const auto probe = [&](const char* hitKey, const char* xKey, const char* yKey, double px, double py) {
            double x = 0.0, y = 0.0;
            const bool hit = view.imagePointAt(QPointF(px, py), &x, &y);
            // The coordinates are written even after a miss, starting from 0, so the report keeps
            // the same lines. Taking the floor reduces a position within a pixel to that pixel's
            // index.
            report += reportFlag(hitKey, hit);
            report += reportLine(xKey, QString::number(std::floor(x), 'f', 1));
            report += reportLine(yKey, QString::number(std::floor(y), 'f', 1));
        };
        // With the numbers above, the probes land at (12.5, 27.5), (144, 111) and (227.5, 194.5):
        // the first pixel, the middle of column 5 in row 3, and half a screen pixel inside the far
        // corner.
        probe("originHit", "originX", "originY", ox + 0.5, oy + 0.5);
        probe("interiorHit", "interiorX", "interiorY", ox + 5.5 * m, oy + 3.5 * m);
        probe("lastHit", "lastX", "lastY", ox + 9.0 * m - 0.5, oy + 7.0 * m - 0.5);
        double x = 0.0, y = 0.0;
        // The sprite ends at x = 228, so x = 229 lies just past it; the next probe at y = 26 lies
        // just above its top at 27.
        report += reportFlag("pastRightMisses", !view.imagePointAt(QPointF(ox + 9 * m + 1, oy + 1), &x, &y));
        report += reportFlag("aboveMisses", !view.imagePointAt(QPointF(ox + 1, oy - 1), &x, &y));
    }
    qve::Star a = eraser;
    a.x = 1004, a.y = 503;
    qve::Star b = eraser;
    // The second star is the same sprite 100 pixels to the right, far outside the erasure of
    // radius 2 centred on the first, so only row 0 should be marked.
    b.boxX = 1100, b.x = 1104, b.y = 503;
    qve::StarErasure erasure;
    erasure.x = 1004, erasure.y = 503, erasure.radius = 2, erasure.feather = 1.5, erasure.mode = qve::EraseRemove;
    const std::vector<qve::StarErasure> erasures = {erasure};
    const std::vector<StarTableRow> edited = plainStarRows({a, b}, &erasures);
    // The size test comes first so that a wrong row count reports 0 instead of indexing past the
    // end.
    report += reportFlag("markedTheOne", edited.size() == 2 && edited[0].edited);
    report += reportFlag("leftNeighborAlone", edited.size() == 2 && !edited[1].edited);
    const std::vector<StarTableRow> plain = plainStarRows({a, b}, nullptr);
    report += reportFlag("noListNoMarks", plain.size() == 2 && !plain[0].edited && !plain[1].edited);
    return report;
}

// Keeps one window through all the star lists, because what happens to its selection when a list
// is replaced is the thing being observed. The order of the steps therefore matters: each hand
// starts from the selection the previous step left.
template <typename Window>
QString eraseSelectionReport() {
    QString report;
    Window window(nullptr);
    const auto hand = [&](const std::vector<qve::Star>& stars) {
        window.setStars(stars, plainStarRows(stars, nullptr));
    };
    hand({makeTestStar(100, 100, 104, 104), makeTestStar(300, 100, 304, 104), makeTestStar(500, 100, 504, 104)});
    // The point is 2 pixels off the centre (304, 104) on both axes, so the star in row 1 is the
    // one to find.
    report += reportLine("findsByPoint", QString::number(window.rowNear(306, 102, 12, true)));
    // This point is 4 pixels off on both axes, about 5.7 in a straight line, which is more than
    // the 4 passed in.
    report += reportLine("findsFarEdge", QString::number(window.rowNear(308, 108, 4, true)));
    report += reportFlag("emptySkyMisses", window.rowNear(900, 900, 12, true) < 0);
    window.selectRow(1);
    report += reportLine("selected", QString::number(window.currentRow()));
    // The first star is dropped and the selected one has its centre shifted by 2 pixels in the
    // same box corner. A selection that follows the star moves from row 1 to row 0.
    hand({makeTestStar(300, 100, 306, 106), makeTestStar(500, 100, 504, 104)});
    report += reportLine("afterRow", QString::number(window.currentRow()));
    report += reportFlag("stillHasDetail", window.selectionHasSprite());
    // Now the selected star itself is missing, so both the row and its sprite detail should be
    // cleared.
    hand({makeTestStar(500, 100, 504, 104)});
    report += reportFlag("goneRow", window.currentRow() < 0);
    report += reportFlag("goneDetailCleared", !window.selectionHasSprite());
    // The large box spans 250 to 450 by 50 to 250 and so covers the small star's centre at (306,
    // 106). Once the small star is selected and then removed, the selection must not pass to the
    // large one merely because its box contains that point.
    hand({makeBoxStar(250, 50, 200, 200, 350, 150), makeTestStar(300, 100, 306, 106)});
    window.selectRow(1);
    hand({makeBoxStar(250, 50, 200, 200, 350, 150)});
    report += reportFlag("giantNotAdopted", window.currentRow() < 0);
    return report;
}

int runEraseMapCheck(const QStringList& arguments);
int runEraseSelectionCheck(const QStringList& arguments);
