/*
 * Checks where a file dialog starts and how a side-by-side view zooms its two halves, by setting
 * up known states and comparing the answers. The dialog items share the settings store, so what an
 * item expects depends on what was stored before it, and a guard object puts the user's folder
 * back. The view items grab the widget and look for a red and a green square at places worked out
 * beforehand.
 */
#include "selftest/check_shell_services.h"

#include "app/preview_view.h"
#include "app/settings.h"
#include "selftest/check_harness.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

DialogStartRule programDialogStartRule() {
    return [](const QString& key, const QString& suggested, int mode) { return dialogStartPath(key, suggested, mode); };
}

namespace {

const QString kDialogKey = QStringLiteral("selftest/dlgdirs");

void removeDialogKey() { QSettings().remove(kDialogKey); }

// Puts the user's work folder back and drops the scratch key, whichever
// way the check ends.
class WorkFolderRestore {
public:
    // The folder is read when the guard is made, so the guard has to exist before the first
    // setDefaultWorkFolder.
    WorkFolderRestore() : saved_(defaultWorkFolder()) {}
    ~WorkFolderRestore() { restore(); }
    WorkFolderRestore(const WorkFolderRestore&) = delete;
    WorkFolderRestore& operator=(const WorkFolderRestore&) = delete;
    void restore() const {
        removeDialogKey();
        setDefaultWorkFolder(saved_);
    }
    const QString& saved() const { return saved_; }

private:
    QString saved_;
};

}  // namespace

int dialogFolderItems(QString* report, const DialogStartRule& rule) {
    int failures = 0;
    const CheckContext c{report, &failures};
    const WorkFolderRestore userFolder;
    removeDialogKey();
    setDefaultWorkFolder(QString());

    // The three folders exist, but not the .qvproj files named in them: the items expect a path to
    // be accepted when just its folder is there.
    const QTemporaryDir a, b, w;
    if (!a.isValid() || !b.isValid() || !w.isValid()) {
        recordItem(c, "tempDirs", false);
        return failures;
    }
    const QString pa = a.path() + QStringLiteral("/a.qvproj");
    const QString pb = b.path() + QStringLiteral("/b.qvproj");
    const QString work = w.path();

    recordItem(c, "emptyWhenNothingKnown", rule(kDialogKey, QString(), 0).isEmpty());
    setDefaultWorkFolder(work);
    recordItem(c, "fallsBackToWorkFolder", rule(kDialogKey, QString(), 0) == work);
    rememberDialogPath(kDialogKey, pb);
    recordItem(c, "rememberedBeatsWorkFolder", rule(kDialogKey, QString(), 0) == pb);
    recordItem(c, "preferredBeatsRemembered", rule(kDialogKey, pa, 0) == pa);
    recordItem(c, "deadPreferredIgnored", rule(kDialogKey, QStringLiteral("Z:/no/such/place/x.qvproj"), 0) == pb);
    // In mode 1 the suggestion gives the file name and the work folder gives the place, ahead of
    // the remembered pb as well.
    recordItem(c, "workFolderBeatsSuggestion", rule(kDialogKey, pa, 1) == work + QStringLiteral("/a.qvproj"));
    recordItem(c, "documentBeatsWorkFolder", rule(kDialogKey, pa, 0) == pa);
    setDefaultWorkFolder(QString());
    recordItem(c, "suggestionUsedWithoutWorkFolder", rule(kDialogKey, pa, 1) == pa);
    setDefaultWorkFolder(work);
    // pb is still remembered up to here and would be a good answer; with it gone, an empty result
    // shows that the dead work folder was turned down.
    removeDialogKey();
    setDefaultWorkFolder(QStringLiteral("Z:/no/such/folder"));
    recordItem(c, "deadWorkFolderIgnored", rule(kDialogKey, QString(), 0).isEmpty());
    // Called by hand because the destructor runs after the last item, too late to be judged.
    userFolder.restore();
    recordItem(c, "restoredWorkFolder", defaultWorkFolder() == userFolder.saved());
    return failures;
}

int runDlgDirsCheck(const QString& reportPath, const DialogStartRule& rule) {
    return runPatternedCheck(PrintPattern::ReportFile, reportPath, "dlgdirs", nullptr,
                             [&](QString* report) { return dialogFolderItems(report, rule); });
}

namespace {

bool isRed(QRgb p) { return qRed(p) >= 181 && qGreen(p) <= 79; }
bool isGreen(QRgb p) { return qGreen(p) >= 181 && qRed(p) <= 79; }

QRgb pixelAt(const QImage& image, int x, int y) {
    return image.valid(x, y) ? image.pixel(x, y) : qRgb(0, 0, 0);
}

bool anyAround(const QImage& image, int cx, int cy, bool (*test)(QRgb)) {
    for (int y = cy - 30; y <= cy + 30; ++y)
        for (int x = cx - 30; x <= cx + 30; ++x)
            if (image.valid(x, y) && test(image.pixel(x, y))) return true;
    return false;
}

// Two halves of 200 x 200 with a square at the same place in each, 55 to 65 across and 75 to 85
// down; the right one is shifted by 200.
QImage stereoTestPair() {
    QImage pair(400, 200, QImage::Format_RGB32);
    pair.fill(QColor(8, 8, 12));
    QPainter p(&pair);
    p.fillRect(55, 75, 11, 11, QColor(255, 0, 0));
    p.fillRect(255, 75, 11, 11, QColor(0, 255, 0));
    return pair;
}

}  // namespace

int sideBySideLinkItems(QString* report, PreviewView* given) {
    int failures = 0;
    const CheckContext c{report, &failures};
    std::unique_ptr<PreviewView> own;
    PreviewView* view = given;
    if (!view) {
        own = std::make_unique<PreviewView>(nullptr);
        view = own.get();
    }
    view->resize(800, 400);
    view->setSideBySide(true);
    view->setImage(stereoTestPair());

    QImage shot = view->grab().toImage();
    // A grab is in device pixels, so the places are scaled by s. At s = 1 the 400 x 200 pair fits
    // the 800 x 400 view at factor 2: red (60, 80) lands at (120, 160), green (260, 80) at (520,
    // 160).
    const double s = view->width() > 0 ? double(shot.width()) / view->width() : 1.0;
    const int rx = int(120 * s), gx = int(520 * s), cy = int(160 * s);
    recordItem(c, "fitRedLeft", anyAround(shot, rx, cy, isRed));
    recordItem(c, "fitGreenRight", anyAround(shot, gx, cy, isGreen));
    recordItem(c, "fitNoRedRight", !anyAround(shot, gx, cy, isRed));
    recordItem(c, "notLinkedAtFit", !view->linkedZoom());

    // When linked, each half is 400 wide at s = 1 and centres its own square, at x = 200 and 600.
    // Zoom 4 makes a square 44 wide, from 180 to 224 on the left, so a point 8 further right is
    // still inside.
    view->setCenterAndZoom(4, 60, 80);
    shot = view->grab().toImage();
    int w = shot.width(), h = shot.height();
    recordItem(c, "linkRedCenterLeft", isRed(pixelAt(shot, w / 4, h / 2)));
    recordItem(c, "linkGreenCenterRight", isGreen(pixelAt(shot, w / 2 + w / 4, h / 2)));
    recordItem(c, "linkHalvesAgree",
               isRed(pixelAt(shot, w / 4 + 8, h / 2)) == isGreen(pixelAt(shot, w / 2 + w / 4 + 8, h / 2)));

    view->setCenterAndZoom(4, 70, 80);
    shot = view->grab().toImage();
    w = shot.width();
    h = shot.height();
    // Moving the centre 10 image pixels right at zoom 4 shifts the squares 40 to the left. The
    // left one then covers 140 to 184: 160 is inside, and the old spot at 208 is outside.
    const int d = w / 4 - int(40 * s);
    recordItem(c, "panRedFollows", isRed(pixelAt(shot, d, h / 2)));
    recordItem(c, "panGreenFollows", isGreen(pixelAt(shot, w / 2 + d, h / 2)));
    recordItem(c, "panOldSpotEmpty", !isRed(pixelAt(shot, w / 4 + int(8 * s), h / 2)));
    return failures;
}

int runSbsLinkCheck(const QString& reportPath, PreviewView* view) {
    return runPatternedCheck(PrintPattern::ReportFile, reportPath, "sbslink", nullptr,
                             [&](QString* report) { return sideBySideLinkItems(report, view); });
}
