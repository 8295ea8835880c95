// Object labels of the solved image: one cached list per image, solution,
// catalogue choice and set of star depths, with named stars tied to the
// detected stars that show them, and the drawing of those labels onto
// exported frames. The drawing runs on export workers and reads only its
// arguments and the label options.
#include "mainwindow/main_window.h"

#include "mainwindow/object_label_texts.h"

#include <QStatusBar>

#include <algorithm>
#include <array>
#include <limits>

namespace {

constexpr int kLabelCap = 400;
constexpr int kLabelMessageMs = 9000;

QString flag(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }

// One picture area inside a frame, in pixels: labels are laid out for its size and then shifted to
// its corner.
struct View {
    int x, y, w, h;
};

}  // namespace

// Returns a reference into img, so a later call with another key changes the list under the
// caller; labelsScaledTo and liveFlybyFrame copy it before scaling for that reason. The status
// message appears only when the list is rebuilt.
const QList<qvlabel::Label>& MainWindow::labelsForImage(const qvlabel::Catalogs& catalogues) {
    // A solved 6000 x 4000 image with only Messier and named stars chosen gives a key that starts
    // "1|6000x4000|10010|". The star depth signature forces a new match when depths change, and
    // the generation separates two documents of equal size.
    const QString key = QStringLiteral("%1|%2x%3|%4%5%6%7%8|%9|%10")
                            .arg(flag(img.sourceWcs.valid))
                            .arg(img.workingImage.width)
                            .arg(img.workingImage.height)
                            .arg(flag(catalogues.messier), flag(catalogues.ngc), flag(catalogues.ic),
                                 flag(catalogues.named), flag(catalogues.other))
                            .arg(starDepthSignature(img.stars.empty() ? nullptr : &img.stars))
                            .arg(documentGeneration);
    if (key == img.labelsKey) return img.labels;

    // An unsolved image stores its empty list under the key too, so the message about the missing
    // solution is not repeated by the next call.
    img.labels = img.sourceWcs.valid ? qvlabel::inField(img.sourceWcs, img.workingImage.width, img.workingImage.height, catalogues,
                                                kLabelCap)
                             : QList<qvlabel::Label>();

    int named = 0, matched = 0;
    if (!img.stars.empty()) {
        const double g = namedStarTolerance(img.workingImage.width);
        for (qvlabel::Label& label : img.labels) {
            if (label.category != qvlabel::CategoryNamed) continue;
            ++named;
            int best = -1;
            double bestD2 = std::numeric_limits<double>::infinity();
            for (size_t i = 0; i < img.stars.size(); ++i) {
                const qve::Star& s = img.stars[i];
                // Written as a negation so that a NaN depth is skipped along with a negative one.
                if (!(s.depth >= 0.0f)) continue;
                const double dx = label.x - s.x, dy = label.y - s.y;
                const double d2 = dx * dx + dy * dy;
                const bool inBox = s.boxW > 0 && s.boxH > 0 && label.x >= s.boxX - g &&
                                   label.x <= s.boxX + s.boxW + g && label.y >= s.boxY - g &&
                                   label.y <= s.boxY + s.boxH + g;
                // With a tolerance of 5 px, a 20 x 10 box reaches 12 px from the star's position;
                // a 4 x 4 box would reach only 2.4 px and is raised to 5.
                const double reach = std::max(0.6 * double(std::max(s.boxW, s.boxH)), g);
                if (!inBox && d2 > reach * reach) continue;
                // The nearest candidate wins, and a tie keeps the earlier star. Nothing marks a
                // star as taken, so two labels may share one.
                if (d2 < bestD2) {
                    bestD2 = d2;
                    best = int(i);
                }
            }
            if (best < 0) continue;
            const qve::Star& s = img.stars[size_t(best)];
            label.depth = double(s.depth);
            // A star without a positive distance passes on its depth only, and the label keeps the
            // distance it came with.
            if (s.distancePc > 0.0f) label.distancePc = double(s.distancePc);
            ++matched;
        }
    }
    img.labelsKey = key;

    QString message;
    if (!img.labels.isEmpty()) {
        std::array<int, 5> counts{};
        // The range test guards the array index; a label of another category still counts in the
        // total.
        for (const qvlabel::Label& label : img.labels)
            if (label.category >= 0 && label.category < 5) ++counts[size_t(label.category)];
        message = QStringLiteral("Object labels: %1 in this field (M %2, NGC %3, IC %4, stars %5, other %6).")
                      .arg(img.labels.size())
                      .arg(counts[0])
                      .arg(counts[1])
                      .arg(counts[2])
                      .arg(counts[3])
                      .arg(counts[4]);
        if (named > 0)
            message += QStringLiteral("  %1 of %2 named stars matched a detected star%3")
                           .arg(matched)
                           .arg(named)
                           .arg(matched < named ? QStringLiteral("; the rest follow the depth map instead.")
                                                : QStringLiteral("."));
    } else if (img.sourceWcs.valid) {
        const bool any = catalogues.messier || catalogues.ngc || catalogues.ic || catalogues.named || catalogues.other;
        message = any ? QStringLiteral("No cataloged objects from the selected catalogs fall inside this image.")
                      : QStringLiteral("No catalogs are selected for labeling.");
    } else {
        message = QStringLiteral(
            "Object labels need an astrometric solution: this image has none, so there are no sky coordinates to "
            "label.");
    }
    statusBar()->showMessage(message, kLabelMessageMs);
    return img.labels;
}

// Works on a copy, so the cached positions stay in working-image pixels. Going from 6000 to 1920
// px wide gives a factor of 0.32 and moves x = 3000 to 960. It may rebuild the cache and write to
// the status bar, so it belongs on the GUI thread.
QList<qvlabel::Label> MainWindow::labelsScaledTo(int width, int height) {
    QList<qvlabel::Label> scaled = labelsForImage(labelOpts.catalogs);
    const double fx = img.workingImage.width > 0 ? double(width) / double(img.workingImage.width) : 1.0;
    const double fy = img.workingImage.height > 0 ? double(height) / double(img.workingImage.height) : 1.0;
    for (qvlabel::Label& label : scaled) {
        label.x *= fx;
        label.y *= fy;
    }
    return scaled;
}

void MainWindow::drawFrameLabels(QImage& image, int frameIndex, int packing, const QList<qvlabel::Label>& labelList,
                                 const qve::Image& depth, const qve::QVParams& parameters,
                                 const std::vector<FlybyFrame>& frames, bool parallaxMotion,
                                 double convergence) const {
    if (!labelOpts.enabled || labelList.isEmpty() || image.isNull()) return;
    if (frameIndex < 0 || size_t(frameIndex) >= frames.size()) return;
    if (depth.empty()) return;
    const int W = image.width(), H = image.height();
    std::array<View, 2> views{};
    // Packing 1 splits the frame into left and right halves, 2 into top and bottom, and any other
    // value keeps one full view. Halves round down: at an odd width the last column belongs to
    // neither view.
    int count = 2;
    if (packing == 1) {
        views = {View{0, 0, W / 2, H}, View{W / 2, 0, W / 2, H}};
    } else if (packing == 2) {
        views = {View{0, 0, W, H / 2}, View{0, H / 2, W, H / 2}};
    } else {
        views[0] = View{0, 0, W, H};
        count = 1;
    }
    for (int i = 0; i < count; ++i) {
        const View& v = views[size_t(i)];
        // The limit applies to a view, not the frame: a 120 px wide side-by-side frame has 60 px
        // halves and gets no labels.
        if (v.w < 64 || v.h < 48) continue;
        const QList<qvlabel::PlacedLabel> placed =
            qvlabel::place(labelList, depth, frames[size_t(frameIndex)], parameters, parallaxMotion ? 1 : 0,
                           convergence, v.w, v.h, labelOpts);
        qvlabel::draw(image, qvlabel::offset(placed, v.x, v.y), labelOpts);
    }
}
