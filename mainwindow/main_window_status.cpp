// The status panel: four status-bar labels saying what is shown and which
// star and depth machinery runs, and the enable states of the star controls
// that depend on the document and the installed AI models. Everything is
// recomputed from the current state on every call; nothing here renders.
#include "mainwindow/main_window.h"
#include "mainwindow/pstatus_panel.h"

#include "app/collapsible_group_box.h"
#include "app/settings.h"
#include "app/theme_manager.h"

#include <QToolButton>
#include "engine/ai_depth.h"
#include "engine/onnx_session.h"
#include "mainwindow/output_mode.h"
#include "mainwindow/slider_row_rules.h"
#include "stars/starless_ai.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>

namespace status {

// The grey for inactive dots and plain label text, lighter on a dark palette and darker on a light
// one so that it stays readable on both.
QString mutedColor(bool dark) { return QString::fromLatin1(dark ? "#9a9fa6" : "#6a6f75"); }

// The result is rich text and the caption goes in unescaped, so it must not contain markup
// characters. Both values are filled in by one arg call, so a percent sign in the caption is not
// taken for a place marker.
QString dotText(const QString& color, const QString& caption) {
    return QStringLiteral("<span style='color:%1'>&#9679;</span> %2").arg(color, caption);
}

// The overlay comes before the output mode, since it covers whichever view is chosen. Depth map at
// 1920 by 1080 gives "View: Depth map (1920 x 1080)  |". No image, or a mode outside the table,
// gives an empty text.
QString viewText(const Facts& f) {
    if (!f.imageOpen) return {};
    QString name;
    if (f.starOverlay) {
        name = QStringLiteral("Star overlay");
    } else {
        // Indexed directly by outputMode, so the order must follow the mode numbers. A new view
        // needs a name here and a higher upper bound in the test below.
        static const char* const kNames[] = {"Original", "Depth map", "Anaglyph", "Side-by-side",
                                             "Starless", "Stars only", "Starless + synthetic stars"};
        if (f.outputMode < 0 || f.outputMode > 6) return {};
        name = QString::fromLatin1(kNames[f.outputMode]);
    }
    return QStringLiteral("View: %1%2  |").arg(name, QStringLiteral(" (%1 x %2)").arg(f.width).arg(f.height));
}

// Names the star source in the order in which prepareStars picks it: off, synthetic, pair, AI,
// then classical detection. A different order here would make the label disagree with the render.
Text starsText(const Facts& f) {
    Text t;
    if (!f.imageOpen) return t;
    if (!f.starSeparation) {
        t.caption = QStringLiteral("Stars: off");
        t.tooltip = QStringLiteral("Star separation is off: stars stay flattened into the image, no separate depth layer.");
    } else if (f.syntheticRecord && f.solved && f.catalogPath) {
        t.caption = QStringLiteral("Stars: Synthetic");
        t.tooltip = QStringLiteral("Stars generated from the Gaia catalog, placed at their real distance.");
    } else {
        QString source;
        if (f.pair) {
            source = QStringLiteral("Starless+stars");
            t.tooltip = QStringLiteral(
                "Stars come from the loaded stars-only layer (project, or Load stars + starless) - not our own "
                "separation.");
        } else if (f.aiOn) {
            source = QStringLiteral("AI");
            t.tooltip = QStringLiteral("Stars separated from the image by the AI model.");
        } else {
            source = QStringLiteral("Detected");
            t.tooltip = QStringLiteral("Stars found by classical detection (background model + threshold).");
        }
        // With real star depth the depth model is left out, because the Real depth label already
        // tells about it.
        if (f.realStarDepth) {
            t.caption = QStringLiteral("Stars: %1").arg(source);
        } else {
            // Every index other than 0 and 1 reads as "Scattered", including -1, which
            // documentFacts gives when there is no model box.
            const QString model = f.depthModelIndex == 0   ? QStringLiteral("Flat")
                                  : f.depthModelIndex == 1 ? QStringLiteral("Brightness")
                                                           : QStringLiteral("Scattered");
            t.caption = QStringLiteral("Stars: %1 / %2").arg(source, model);
            t.tooltip += QStringLiteral("\nDepth model: %1").arg(model);
        }
    }
    if (f.hasStars) {
        t.caption += QStringLiteral("  /  ") + f.detector;
        t.tooltip += f.detector == QLatin1String("classical")
                         ? QStringLiteral("\nDetector: classical - companion removal does NOT run on this path")
                         : QStringLiteral("\nDetector: %1").arg(f.detector);
        if (f.companionWipe > 0.0) {
            // Rounded to the nearest percent: 0.256 gives 25.6 + 0.5 = 26.1 and shows 26.
            const int p = int(f.companionWipe * 100.0 + 0.5);
            t.caption += QStringLiteral("  /  wipe %1%").arg(p);
            t.tooltip += QStringLiteral(
                             "\nCompanion removal at %1%: faint stars buried in a brighter star's glow are erased "
                             "rather than kept")
                             .arg(p);
        }
    }
    return t;
}

// The one test behind the dot colour, the tooltip and the star count, so the three cannot
// contradict each other. Choosing real depth or synthetic stars is not enough; a sky solution and
// a catalogue path are needed too.
bool realDepthActive(const Facts& f) { return (f.realStarDepth || f.syntheticRecord) && f.solved && f.catalogPath; }

Text realDepthText(const Facts& f) {
    Text t;
    if (realDepthActive(f)) {
        // Synthetic stars come first because they are not matched to detected ones and have no
        // count to show. A count appears from 2 matches up; with 0 or 1 the text is plainly "ON".
        if (f.syntheticRecord)
            t.caption = QStringLiteral("Real depth: ON (synthetic starfield)");
        else if (f.matchedStars >= 2)
            t.caption = QStringLiteral("Real depth: ON (%1 stars matched)").arg(f.matchedStars);
        else
            t.caption = QStringLiteral("Real depth: ON");
        t.tooltip = f.catalogNote.isEmpty() ? t.caption : t.caption + QLatin1Char('\n') + f.catalogNote;
    } else {
        // Separates a choice that cannot take effect from no choice at all, so the user learns
        // that a solution or a catalogue is what is lacking.
        t.caption = f.realStarDepth || f.syntheticRecord
                        ? QStringLiteral("Real depth: selected but no astrometric solution / catalog")
                        : QStringLiteral("Real depth: off");
        t.tooltip = t.caption;
    }
    return t;
}

// The size is added only while real depth is active and the open set has rows. 1,500,000 rows give
// "Real depth (1.5M stars)".
QString realDepthDotCaption(const Facts& f) {
    QString caption = QStringLiteral("Real depth");
    if (realDepthActive(f) && f.catalogRows > 0)
        caption += QStringLiteral(" (%1M stars)").arg(QString::number(double(f.catalogRows) / 1000000.0, 'f', 1));
    return caption;
}

// Works out the enable states from the facts alone, without touching a widget. Some rows ignore
// starsOn: they sit under the detection section, and updateStarSeparationControls disables that
// section as a whole when there is no image or separation is off.
StarControls starControls(const Facts& f) {
    const bool starsOn = f.imageOpen && f.starSeparation;
    StarControls c;
    c.blendAction = f.pair;
    c.detection = starsOn;
    c.detectionRows = !f.pair;
    // Radius and background scale are closed under AI as well, while threshold and minimum
    // brightness stay open there, because the search in the AI's stars-only layer still uses
    // settings from the controls.
    c.shapeRows = !f.aiOn && !f.pair;
    c.depthSections = starsOn;
    // Closed while synthetic stars are checked: assignDocumentStarDepths leaves synthetic stars
    // alone, so the depth model would have no effect on them.
    c.modelControls = starsOn && !f.syntheticChecked;
    c.aiBox = starsOn && !f.pair && f.aiAvailable;
    c.pairTooltip = f.pair;
    return c;
}

}  // namespace status

namespace {


}  // namespace

// The window's side of the facts. The catalogue fit, the open catalogue set
// with its note and the detector name belong to the stars of the document;
// until those exist here they read as none.
status::Facts MainWindow::documentFacts() const {
    // Takes one snapshot of document and controls. The parameter record and the check box for
    // synthetic stars are kept as two facts because they can differ until the controls are read
    // into the record. Optional widgets are tested for null first and read as off when absent.
    status::Facts f;
    const qve::Image& source = img.sourceImagePixels;
    f.imageOpen = !source.empty();
    f.width = source.width;
    f.height = source.height;
    f.outputMode = currentOutputMode();
    f.starOverlay = starOverlayAction && starOverlayAction->isChecked();
    f.starSeparation = ui.starSeparation && ui.starSeparation->isChecked();
    f.syntheticRecord = doc.params.syntheticStarsEnabled;
    f.syntheticChecked = ui.syntheticSection && ui.syntheticSection->isChecked();
    // The same test as pairUsable in prepareStars; the two must stay alike, or the panel would
    // name another star source than the one rendered.
    f.pair = img.pairMode && !img.starlessLayer.empty();
    f.depthModelIndex = ui.starDepthModel ? ui.starDepthModel->currentIndex() : -1;
    // Index 3 of the box corresponds to starDepthModel 3, the value for which
    // assignDocumentStarDepths turns to the catalogue.
    f.realStarDepth = f.depthModelIndex == 3;
    f.aiChecked = ui.aiStarSeparation && ui.aiStarSeparation->isChecked();
    f.aiAvailable = StarlessAI::available();
    f.aiOn = f.aiChecked && f.aiAvailable;
    f.solved = img.sourceWcs.valid;
    // Asks only whether a path is known and does not open the catalogue, so refreshing the panel
    // stays cheap.
    f.catalogPath = !gaiaCatalogPath().isEmpty();
    f.hasStars = !img.stars.empty();
    f.detector = img.starsDetector;
    // Zero unless the last depth assignment used the catalogue, as the fit is reset in the other
    // cases.
    f.matchedStars = img.catalogFit.matchedCount;
    f.catalogRows = catalogSetRowCount(catalogSet);
    f.catalogNote = catalogNote;
    f.companionWipe = double(doc.params.starCompanionWipe);
    return f;
}

// The first label stands for the whole panel: while it does not exist, nothing is done. The others
// are tested one by one. The facts are gathered once so that all labels describe the same moment,
// and the colours are taken from the palette on every call, so a theme change shows at the next
// update.
void MainWindow::updateStatusPanel() {
    QLabel* view = statusLabels[0];
    if (!view) return;
    const bool dark = paletteIsDark(palette());
    const QString muted = status::mutedColor(dark);
    const QString onColor = QString::fromLatin1(status::kOnColor);
    const status::Facts f = documentFacts();
    const QString mutedSheet = QStringLiteral("color: %1;").arg(muted);
    view->setStyleSheet(mutedSheet);
    if (statusLabels[1]) statusLabels[1]->setStyleSheet(mutedSheet);
    view->setText(status::viewText(f));

    if (QLabel* ai = statusLabels[2]) {
        // Lit only when the box is checked and the model can run; a checked box without a model
        // stays grey.
        ai->setText(status::dotText(f.aiOn ? onColor : muted, QStringLiteral("AI")));
        ai->setToolTip(f.aiOn ? QStringLiteral("AI Star separation: ON") : QStringLiteral("AI Star separation: off"));
    }
    if (QLabel* real = statusLabels[3]) {
        const bool active = status::realDepthActive(f);
        const status::Text t = status::realDepthText(f);
        real->setText(status::dotText(active ? onColor : muted, status::realDepthDotCaption(f)));
        real->setToolTip(t.tooltip);
    }
    if (QLabel* starsLabel = statusLabels[1]) {
        const status::Text t = status::starsText(f);
        // An empty caption also drops the separator, so no lone bar is left in the status bar.
        starsLabel->setText(t.caption.isEmpty() ? QString() : t.caption + QStringLiteral("  |"));
        starsLabel->setToolTip(t.tooltip);
    }
}

// Applies the states worked out by starControls. Each widget may be absent and is tested before
// use. Only enable states, folding and one tooltip change here; the values of the controls stay as
// they are.
void MainWindow::updateStarSeparationControls() {
    const status::StarControls c = status::starControls(documentFacts());
    if (blendStarsAction) blendStarsAction->setEnabled(c.blendAction);
    if (ui.starDetectionSection) {
        ui.starDetectionSection->setEnabled(c.detection);
        // A section that cannot be used is folded as well as disabled, and unfolded again by the
        // same call once it can be.
        ui.starDetectionSection->foldForNow(!c.detection);
    }
    for (QSlider* row : {ui.threshold, ui.minBrightness})
        if (row) setSliderRowEnabled(row, c.detectionRows);
    for (QSlider* row : {ui.maxStarRadius, ui.backgroundScale})
        if (row) setSliderRowEnabled(row, c.shapeRows);
    // The list type is written out because the members are pointers to different widget classes,
    // from which the compiler could not deduce a common one.
    for (QWidget* w : std::initializer_list<QWidget*>{ui.starDepthSection, ui.syntheticSection})
        if (w) w->setEnabled(c.depthSections);
    for (QWidget* w : std::initializer_list<QWidget*>{ui.starProfilingSection, ui.starDepthModel, ui.starFloatation,
                                                      ui.maxStars})
        if (w) w->setEnabled(c.modelControls);
    if (ui.aiStarSeparation) {
        ui.aiStarSeparation->setEnabled(c.aiBox);
        // Set on every call, so the usual tip comes back after a pair has been replaced by a
        // single image.
        ui.aiStarSeparation->setToolTip(
            c.pairTooltip
                ? QStringLiteral("<html>Not used: this image already comes as a separate starless and stars pair, "
                                 "so those layers are used directly. Star separation would only re-derive - less "
                                 "accurately - what you already supplied.</html>")
                : aiSeparationTip);
    }
}

// Brings the real-depth controls, the overlay action and the synthetic view in line with the
// document, and refreshes the status labels on the way. It may also change the current view, when
// the one shown is no longer available.
void MainWindow::updateCatalogDepthStatus() {
    const status::Facts f = documentFacts();
    const bool realStarDepth = f.realStarDepth;
    const bool synthetic = f.syntheticChecked;
    const bool solved = f.solved;
    const bool starsOn = f.imageOpen && f.starSeparation;
    const bool pair = f.pair;

    // The filter widget is used if there is one, otherwise the arrow. The cast gives both sides of
    // the choice the same type.
    QWidget* filter = starOverlayFilterWidget ? starOverlayFilterWidget : static_cast<QWidget*>(starOverlayArrow);
    if (filter) filter->setVisible(realStarDepth);
    // Hidden without an image: there is nothing to locate in the sky yet.
    if (ui.realDepthGroup) ui.realDepthGroup->setVisible(f.imageOpen && (realStarDepth || synthetic || !solved));
    if (ui.unmatchedStars) ui.unmatchedStars->setEnabled(realStarDepth);
    if (ui.distanceScale) ui.distanceScale->setEnabled(realStarDepth || synthetic);
    if (ui.depthExaggeration) setSliderRowEnabled(ui.depthExaggeration, realStarDepth || synthetic);
    if (ui.locateInSky) ui.locateInSky->setVisible(!solved);
    updateStatusPanel();

    if (starOverlayAction) {
        const bool enable = starsOn || synthetic || pair;
        // Switched off before it is disabled; otherwise the overlay would stay on behind an action
        // the user can no longer click.
        if (!enable && starOverlayAction->isChecked()) starOverlayAction->setChecked(false);
        starOverlayAction->setEnabled(enable);
    }
    if (QAction* syntheticView = outputModeAction(OutputMode::StarlessSynthetic)) {
        // If the synthetic view is showing when its section is unchecked, the window falls back to
        // the anaglyph. Without this the view would stay selected although its action is disabled.
        const bool wasChecked = syntheticView->isChecked();
        syntheticView->setEnabled(synthetic);
        if (!synthetic && wasChecked) {
            if (QAction* anaglyph = outputModeAction(OutputMode::Anaglyph)) anaglyph->setChecked(true);
            onOutputModeChanged();
        }
    }
    if (ui.catalogDepthStatus) {
        // The first matching line wins. Both cases without real star depth are dealt with first,
        // so everything after them may assume it is chosen. The result of the last depth
        // assignment comes before the general hints, since it says what really happened.
        QString line;
        if (synthetic && !realStarDepth)
            line = QStringLiteral("Synthetic mode: Distance scale and Depth exaggeration shape the real-distance placement.");
        else if (!synthetic && !realStarDepth)
            line = QStringLiteral("Click \"Locate in the Sky...\" below to enable real depth here.");
        else if (!img.realDepthStatus.isEmpty())
            line = img.realDepthStatus;
        else if (!solved)
            line = QStringLiteral("Image has no sky-coordinates information - will use random spread.");
        else if (gaiaCatalogPath().isEmpty())
            line = QStringLiteral("No Real depth stars catalog found - set one in Preferences, or bundle gaia_qv.cat.");
        else
            line = QStringLiteral("Ready: image located in the sky + Real depth stars catalog found.");
        ui.catalogDepthStatus->setText(line);
    }
}

// The controls are updated whether or not the model is there, because the AI box is enabled only
// when it is. The reason text is shown only on failure.
void MainWindow::refreshAiAvailability() {
    std::string reason;
    const bool ok = StarlessAI::available(&reason);
    updateStarSeparationControls();
    statusBar()->showMessage(ok ? QStringLiteral("AI Star separation model ready. Open an image to begin.")
                                : QStringLiteral("AI Star separation disabled - %1   (Edit > Preferences > Advanced)")
                                      .arg(QString::fromStdString(reason)));
}

// Only the enable state and the tip change; the slider keeps its weight. The tip takes the
// runtime's file name from kOnnxRuntimeLibrary, so it follows that constant.
void MainWindow::refreshAiDepthWeight() {
    if (!ui.aiDepthWeight) return;
    const bool exists = AiDepth::modelExists();
    ui.aiDepthWeight->setEnabled(exists);
    ui.aiDepthWeight->setToolTip(
        exists ? QStringLiteral("<html>Weight of a learned depth cue that infers depth from image content. <b>Not for "
                                "deep-sky</b> - use it for <b>nightscapes</b> / landscapes under the sky, where it "
                                "reads foreground-to-background depth. 0 = off; it blends with the Luminance, "
                                "Structure and Narrowband cues.</html>")
               : QStringLiteral("<html>AI depth is unavailable: no <b>qv_dmap.onnx</b> (Depth-Anything V2 Small) "
                                "beside the application, and none set in <b>Edit &gt; Preferences &gt; Catalogs and "
                                "AI models</b>. <b>%1</b> is needed too.</html>")
                     .arg(QString::fromLatin1(qve::kOnnxRuntimeLibrary)));
}

void MainWindow::refreshDepthModelLabel() {
    if (!ui.depthModelStatus) return;
    // Without actions there is no model to describe, so the label is set to a neutral text and
    // grey, and the count below never shows 0.
    if (tied.depthActions.empty()) {
        ui.depthModelStatus->setText(QStringLiteral("No depth model."));
        ui.depthModelStatus->setStyleSheet(QStringLiteral("color:#808090;"));
        return;
    }
    // The plural ending depends on the count: 1 gives "Model active (1 action)", 3 gives "Model
    // active (3 actions)".
    const size_t n = tied.depthActions.size();
    ui.depthModelStatus->setText(
        QStringLiteral("Model active (%1 action%2)").arg(n).arg(n == 1 ? QString() : QStringLiteral("s")));
    ui.depthModelStatus->setStyleSheet(QStringLiteral("color:#2a8a2a;"));
}
