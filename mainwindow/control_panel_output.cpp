// The Parallax and Post tabs: stereo strength, the anaglyph mode with the
// glasses and their preview-only tint, parallax motion, object labels, the
// flyby frame size, and the tone and colour post-processing.
#include "mainwindow/main_window.h"
#include "windows/live_view_window.h"

#include "editors/flyby_editor.h"
#include "mainwindow/pcontrol_panel.h"

#include "app/collapsible_group_box.h"
#include "app/settings.h"
#include "app/slider_rows.h"
#include "mainwindow/anaglyph_glasses.h"
#include "mainwindow/output_mode.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPoint>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using panel::RowSpec;
using W = ControlPanelWidgets;

namespace {

// These tables feed panel::addRows, which builds the sliders, and the member pointer that ends a
// row names the ui field its slider belongs to. A row with a parameter key gets its slider range
// from that key and the third column, so its own limits in the fourth and fifth columns stay 0.
// The sixth column turns a slider position into the shown value, the seventh gives its decimals
// and the eighth is the start position: Convergence starts at 50, shown as 50 * 0.01 = 0.50.
const RowSpec kParallaxRows[] = {
    {"Parallax amount", "parallaxAmount", 1, 0, 0, 1, 0, 20, false,
     "Maximum total horizontal disparity in pixels: the overall 3D strength. More exaggerates depth but raises eye "
     "strain and disocclusion artefacts.",
     &W::parallaxAmount},
    {"Convergence", "convergence", 0.01, 0, 0, 0.01, 2, 50, false,
     "The depth at the screen plane: nearer pops out, farther recedes. Disabled while Auto convergence is on.",
     &W::convergence},
};

// Separate from kParallaxRows so that the Auto convergence checkbox can sit between the two sets
// of rows. The start position 0 means no clamp.
const RowSpec kDisparityRow[] = {
    {"Max disparity", "maxDisparity", 1, 0, 0, 1, 0, 0, false,
     "Comfort clamp on the total disparity in pixels; farther shifts are capped. 0 = off.", &W::maxDisparity},
};

// Amplitude starts at position 30, which is 30 * 0.1 = 3.0, or three times the full eye
// separation. The other rows use a scale of 1, so their position is the value itself.
const RowSpec kWiggleRows[] = {
    {"Amplitude", "wiggleAmplitude", 0.1, 0, 0, 0.1, 1, 30, false,
     "How far the viewpoint swings: 1 = full eye separation, above 1 exaggerates. Multiplies Parallax amount.",
     &W::wiggleAmplitude},
    {"Frames", "wiggleFrames", 1, 0, 0, 1, 0, 30, false,
     "Number of viewpoint frames in the sweep; more is smoother.", &W::wiggleFrames},
    {"Frame rate (fps)", "wiggleFps", 1, 0, 0, 1, 0, 20, false,
     "plain:Parallax-motion playback (and video export) frames per second.", &W::wiggleFps},
    {"Path angle", "wigglePathAngle", 1, 0, 0, 1, 0, 0, false,
     "Direction of the linear sweep: 0 horizontal, 90 vertical, between for a diagonal. Ignored when Circular is "
     "on.",
     &W::wigglePathAngle},
};

// The start positions here are the neutral settings: 100 * 0.01 = 1.00 for White point and Gamma,
// 0 for the others. resetPost repeats the same numbers, so a start changed here must be changed
// there too. Brightness and Contrast show the bare position, so 25 reads as 25 and not as 0.25.
const RowSpec kToneRows[] = {
    {"Black point", "postBlack", 0.01, 0, 0, 0.01, 2, 0, true, "Clips the darkest tones to black.", &W::postBlack},
    {"White point", "postWhite", 0.01, 0, 0, 0.01, 2, 100, true, "Clips the brightest tones to white.",
     &W::postWhite},
    {"Gamma (midtones)", "postGamma", 0.01, 0, 0, 0.01, 2, 100, false,
     "Midtone brightness; above 1 lifts faint detail.", &W::postGamma},
    {"Brightness", "postBrightness", 0.01, 0, 0, 1, 0, 0, false, "Overall lightness of the final image.",
     &W::postBrightness},
    {"Contrast", "postContrast", 0.01, 0, 0, 1, 0, 0, false,
     "Spreads tones from mid-grey (positive) or compresses them (negative).", &W::postContrast},
};

// Each row starts at 0, its neutral setting, and resetPost repeats that. Hue has a range factor of
// 1 because one slider step is one degree, where the others use 0.01.
const RowSpec kColorRows[] = {
    {"Temperature", "postTemperature", 0.01, 0, 0, 1, 0, 0, false,
     "White balance from blue to amber; positive is warmer.", &W::postTemperature},
    {"Tint", "postTint", 0.01, 0, 0, 1, 0, 0, false, "White balance from green to magenta; positive is magenta.",
     &W::postTint},
    {"Saturation", "postSaturation", 0.01, 0, 0, 1, 0, 0, false,
     "Colour intensity; negative desaturates toward grey.", &W::postSaturation},
    {"Vibrance", "postVibrance", 0.01, 0, 0, 1, 0, 0, false,
     "Like Saturation but gentler on vivid pixels such as star cores.", &W::postVibrance},
    {"Hue", "postHue", 1, 0, 0, 1, 0, 0, false, "Rotates every hue around the colour wheel, in degrees.",
     &W::postHue},
};

// A tint setting (-1..1) as a slider position of the -50..50 rows.
int tintPosition(double setting) { return int(std::round(setting * 50.0)); }

}  // namespace

// Builds the sections from top to bottom and returns the page without a parent, so the caller has
// to take ownership. Signals are connected after a control has its start value, which keeps
// construction from running the handlers. Sections handed &imageControls join that shared list;
// the labels section is not handed it.
QWidget* MainWindow::buildParallaxTab() {
    auto* page = new QWidget();
    auto* pageLayout = new QVBoxLayout(page);
    // Commit callback shared by the table-driven rows of this page. The checkboxes are not part of
    // those tables and so need their own connection to onParamChanged.
    const std::function<void()> changed = [this] { onParamChanged(); };

    ui.stereoSection = panel::makeSection(QStringLiteral("Stereo depth"), page, false);
    {
        CollapsibleGroupBox* s = ui.stereoSection;
        panel::addRows(s, kParallaxRows, ui, changed, &percentRefreshers);
        ui.autoConvergence = panel::addCheck(
            s->contentLayout(), s, QStringLiteral("Auto convergence (median depth)"), true,
            QStringLiteral("<html>Puts the screen plane at the median depth of the scene; uncheck to set "
                           "Convergence by hand.</html>"));
        connect(ui.autoConvergence, &QCheckBox::toggled, this, [this](bool) { onParamChanged(); });
        panel::addRows(s, kDisparityRow, ui, changed, &percentRefreshers);
        ui.swapEyes = panel::addCheck(
            s->contentLayout(), s, QStringLiteral("Swap eyes (parallel / cross-eyed)"), false,
            QStringLiteral("<html>Swaps the left and right views, for parallel or cross-eyed free-viewing or a "
                           "reversed-depth result.</html>"));
        connect(ui.swapEyes, &QCheckBox::toggled, this, [this](bool) { onParamChanged(); });
        panel::placeSection(pageLayout, s, &imageControls);
    }

    ui.anaglyphSection = panel::makeSection(QStringLiteral("Anaglyph"), page, true);
    {
        CollapsibleGroupBox* s = ui.anaglyphSection;
        QVBoxLayout* l = s->contentLayout();
        ui.anaglyphMode = panel::addComboLine(
            l, s, QStringLiteral("Mode"),
            {QStringLiteral("Color"), QStringLiteral("Half-color"), QStringLiteral("Gray"),
             QStringLiteral("Optimized (Dubois)")},
            QStringLiteral("<html>How the red/cyan anaglyph is composited. <b>Color</b> keeps full colour but "
                           "saturated reds cause rivalry; <b>Half-color</b> tames it; <b>Gray</b> ghosts least; "
                           "<b>Optimized (Dubois)</b> minimises ghosting while keeping some colour.</html>"));
        l->addSpacing(4);
        // The null check matters because the combo exists before the glasses widget does. The mode
        // comes from the signal's index and not from doc.params.anaglyphMode, since nothing in
        // this handler has updated that field by the time the glasses are redrawn.
        connect(ui.anaglyphMode, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
            if (ui.glasses) {
                double r = 1.0, g = 1.0, b = 1.0;
                anaglyphGains(r, g, b);
                ui.glasses->setAnaglyph(index, r, g, b);
            }
            onParamChanged();
        });
        QLabel* tintNote = panel::addNote(
            l, s, QStringLiteral("Glasses tint - put the glasses on and even out the two lenses"),
            QStringLiteral("font-size:11px;"));
        tintNote->setToolTip(QStringLiteral(
            "<html>Corrects glasses whose filters differ from the ones the encoding assumes: with the glasses on, "
            "each lens should look neutral and both equally bright. Preview only: never written into an exported "
            "image or saved in a project.</html>"));
        l->addSpacing(2);
        auto* glassesRow = new QHBoxLayout();
        glassesRow->setContentsMargins(0, 0, 0, 0);
        // Has to exist before refreshTint runs at the end of this section, or the first preview
        // would be skipped by the null check in onTintSliderMoved.
        ui.glasses = new AnaglyphGlasses(s);
        glassesRow->addWidget(ui.glasses);
        glassesRow->addStretch(1);
        l->addLayout(glassesRow);
        l->addSpacing(2);

        // Splits the work of a tint slider in two: each value change only stores the setting and
        // repaints the small glasses, while the commit goes through refreshTint, which may also
        // schedule a render of the view.
        const std::function<void()> tintCommitted = [this] { refreshTint(); };
        ui.cyanHue = addFloatRow(l, QStringLiteral("Cyan hue"), -50, 50, tintPosition(anaglyphCyanHue()), 1, 0, s,
                                 tintCommitted, false, nullptr,
                                 QStringLiteral("<html>Moves the right eye's colour between green (left) and blue "
                                                "(right). Preview only.</html>"));
        ui.redCyan = addFloatRow(l, QStringLiteral("Red / cyan"), -50, 50, tintPosition(anaglyphBalance()), 1, 0, s,
                                 tintCommitted, false, nullptr,
                                 QStringLiteral("<html>Shifts intensity between the eyes, toward red (left) or cyan "
                                                "(right). Preview only.</html>"));
        // Connected after addFloatRow has applied the start position, so building the row does not
        // write a rounded value back into the stored setting. Dividing by 50.0 is the inverse of
        // tintPosition: position 25 becomes 0.5 and the ends become -1 and 1.
        connect(ui.cyanHue, &QSlider::valueChanged, this, [this](int v) {
            setAnaglyphCyanHue(v / 50.0);
            onTintSliderMoved();
        });
        connect(ui.redCyan, &QSlider::valueChanged, this, [this](int v) {
            setAnaglyphBalance(v / 50.0);
            onTintSliderMoved();
        });
        auto* resetRow = new QHBoxLayout();
        resetRow->setContentsMargins(0, 0, 0, 0);
        ui.resetTint = new QPushButton(QStringLiteral("Reset tint"), s);
        ui.resetTint->setToolTip(QStringLiteral("<html>Back to neutral: both controls at 0.</html>"));
        resetRow->addWidget(ui.resetTint);
        resetRow->addStretch(1);
        l->addLayout(resetRow);
        connect(ui.resetTint, &QPushButton::clicked, this, &MainWindow::resetTint);
        // Paints the glasses with the stored tint, because neither slider has emitted a change
        // yet.
        refreshTint();
        panel::placeSection(pageLayout, s, &imageControls);
    }

    ui.wiggleSection = panel::makeSection(QStringLiteral("Parallax motion (wiggle)"), page, false);
    {
        CollapsibleGroupBox* s = ui.wiggleSection;
        panel::addRows(s, kWiggleRows, ui, changed, &percentRefreshers);
        ui.wiggleCircular = panel::addCheck(
            s->contentLayout(), s, QStringLiteral("Circular sweep"), false,
            QStringLiteral("<html>Orbits the viewpoint in a circle instead of sweeping along a line; often more "
                           "natural on round subjects.</html>"));
        connect(ui.wiggleCircular, &QCheckBox::toggled, this, [this](bool) { onParamChanged(); });
        panel::placeSection(pageLayout, s, &imageControls);
    }

    ui.labelsSection = panel::makeSection(QStringLiteral("Object labels"), page, true);
    {
        CollapsibleGroupBox* s = ui.labelsSection;
        QVBoxLayout* l = s->contentLayout();
        panel::addNote(l, s,
                       QStringLiteral("Names the cataloged objects in frame, from the catalog bundled with the app. "
                                      "Needs an astrometric solution."),
                       QStringLiteral("font-size:11px;"));
        ui.showLabels = panel::addCheck(
            l, s, QStringLiteral("Show object labels"), false,
            QStringLiteral("<html>Draws a name beside each catalogued object in frame; labels fade in and out and "
                           "follow the parallax.</html>"));
        auto* catalogues = new QHBoxLayout();
        ui.labelMessier = new QCheckBox(QStringLiteral("Messier"), s);
        ui.labelNgc = new QCheckBox(QStringLiteral("NGC"), s);
        ui.labelIc = new QCheckBox(QStringLiteral("IC"), s);
        ui.labelIc->setToolTip(QStringLiteral(
            "<html>The Index Catalogue is 5,335 of the 14,406 bundled objects and mostly faint, so a wide field "
            "with this on can carry thousands of labels.</html>"));
        ui.labelNamedStars = new QCheckBox(QStringLiteral("Named stars"), s);
        for (QCheckBox* box : {ui.labelMessier, ui.labelNgc, ui.labelIc, ui.labelNamedStars}) catalogues->addWidget(box);
        catalogues->addStretch(1);
        l->addLayout(catalogues);
        ui.labelDistances = panel::addCheck(
            l, s, QStringLiteral("Show distances where known"), false,
            QStringLiteral("<html>Appends the distance in light years for detected stars matched in the Gaia "
                           "cross-match.</html>"));
        // Connected in one pass once all six boxes exist, because onLabelBoxToggled reads every
        // one of them without a null check, whichever box was toggled.
        for (QCheckBox* box : {ui.showLabels, ui.labelMessier, ui.labelNgc, ui.labelIc, ui.labelNamedStars,
                               ui.labelDistances})
            connect(box, &QCheckBox::toggled, this, [this](bool) { onLabelBoxToggled(); });
        panel::placeSection(pageLayout, s, nullptr);
    }

    ui.flybySection = panel::makeSection(QStringLiteral("Flyby frame"), page, true);
    {
        CollapsibleGroupBox* s = ui.flybySection;
        QVBoxLayout* l = s->contentLayout();
        panel::addNote(l, s, QStringLiteral("The view a flyby renders. Source size renders the whole image."),
                       QStringLiteral("font-size:11px;"));
        auto* sizeLine = new QHBoxLayout();
        ui.flybyWidth = new QSpinBox(s);
        ui.flybyHeight = new QSpinBox(s);
        // The range is set before the connection, so the jump from the default 0 to the minimum of
        // 16 goes unnoticed.
        for (QSpinBox* box : {ui.flybyWidth, ui.flybyHeight}) {
            box->setRange(16, 100000);
            // Without this, typing 1920 would also report 19 and 192 on the way, and each would be
            // stored as a frame width and passed on.
            box->setKeyboardTracking(false);
            connect(box, qOverload<int>(&QSpinBox::valueChanged), this, [this](int) {
                // Code that sets both boxes raises flybySizeGuard and syncs once by itself. Only
                // an edit by the user gets past this line.
                if (flybySizeGuard) return;
                syncFlybyFrameSize();
                onParamChanged();
            });
        }
        sizeLine->addWidget(new QLabel(QStringLiteral("Width"), s));
        sizeLine->addWidget(ui.flybyWidth);
        sizeLine->addSpacing(8);
        sizeLine->addWidget(new QLabel(QStringLiteral("Height"), s));
        sizeLine->addWidget(ui.flybyHeight);
        sizeLine->addStretch(1);
        l->addLayout(sizeLine);

        auto* ratioLine = new QHBoxLayout();
        ui.flybyRatio = new QComboBox(s);
        // A ratio of 0:0 marks the whole source. onFlybyRatioChanged recognises it by its
        // non-positive parts, so the entry needs no special index there. It must still stay first,
        // because resetFlybySize and refreshFlybyControls select index 0 for it.
        const struct {
            const char* text;
            int x, y;
        } kRatios[] = {{"Source size", 0, 0}, {"16:9", 16, 9}, {"4:3", 4, 3},
                       {"1:1", 1, 1},         {"4:5", 4, 5},   {"9:16", 9, 16}};
        // The ratio travels as item data, which lets the handler work without parsing the label.
        // The first addItem makes index 0 current and emits a change, so the handler is connected
        // only after the list is filled.
        for (const auto& ratio : kRatios) ui.flybyRatio->addItem(QString::fromUtf8(ratio.text), QPoint(ratio.x, ratio.y));
        ui.flybyRatio->setToolTip(QStringLiteral("Fit that aspect ratio inside the source image, as large as it goes."));
        ui.flybyResetSize = new QPushButton(QStringLiteral("Reset to image size"), s);
        ui.flybyResetSize->setToolTip(QStringLiteral("Render the whole image again - the default."));
        ratioLine->addWidget(new QLabel(QStringLiteral("Ratio"), s));
        ratioLine->addWidget(ui.flybyRatio);
        ratioLine->addSpacing(10);
        ratioLine->addWidget(ui.flybyResetSize);
        ratioLine->addStretch(1);
        l->addLayout(ratioLine);
        connect(ui.flybyRatio, qOverload<int>(&QComboBox::currentIndexChanged), this,
                [this](int) { onFlybyRatioChanged(); });
        connect(ui.flybyResetSize, &QPushButton::clicked, this, &MainWindow::resetFlybySize);
        panel::placeSection(pageLayout, s, &imageControls);
    }

    pageLayout->addStretch(1);
    // Loads the document's frame size into the new boxes, which until now hold their minimum. It
    // must come after the flyby section is built, as it returns early when the boxes are missing.
    refreshFlybyControls();
    return page;
}

// Lays out the master switch, the two slider tables and the Defaults button. Neither section is
// handed the imageControls list, so whatever acts on that list leaves this page alone.
QWidget* MainWindow::buildPostTab() {
    auto* page = new QWidget();
    auto* pageLayout = new QVBoxLayout(page);
    const std::function<void()> changed = [this] { onParamChanged(); };

    ui.postEnabled = panel::addCheck(
        pageLayout, page, QStringLiteral("Enable post-processing"), true,
        QStringLiteral("<html>Applies the tone and colour adjustments below to every output and every export. Off "
                       "gives a quick before/after; the sliders keep their values.</html>"));
    // The dependent controls are brought in line before the change is announced. The sliders are
    // not written here, so their positions survive switching off and on.
    connect(ui.postEnabled, &QCheckBox::toggled, this, [this](bool) {
        updatePostControls();
        onParamChanged();
    });

    ui.toneSection = panel::makeSection(QStringLiteral("Tone"), page, false);
    panel::addRows(ui.toneSection, kToneRows, ui, changed, &percentRefreshers);
    panel::placeSection(pageLayout, ui.toneSection, nullptr);

    ui.colorSection = panel::makeSection(QStringLiteral("Color"), page, false);
    panel::addRows(ui.colorSection, kColorRows, ui, changed, &percentRefreshers);
    panel::placeSection(pageLayout, ui.colorSection, nullptr);

    auto* defaultsRow = new QHBoxLayout();
    ui.postDefaults = new QPushButton(QStringLiteral("Defaults"), page);
    ui.postDefaults->setToolTip(QStringLiteral("Reset all post-processing to no change."));
    defaultsRow->addWidget(ui.postDefaults);
    defaultsRow->addStretch(1);
    pageLayout->addLayout(defaultsRow);
    connect(ui.postDefaults, &QPushButton::clicked, this, &MainWindow::resetPost);

    pageLayout->addStretch(1);
    return page;
}

// Repaints only the glasses widget, which makes it cheap enough to run on every step of a drag.
// The gains are fetched afresh through the reference arguments, so the caller must have stored the
// new hue or balance first. Returns quietly while the glasses do not exist.
void MainWindow::onTintSliderMoved() {
    if (!ui.glasses) return;
    double r = 1.0, g = 1.0, b = 1.0;
    anaglyphGains(r, g, b);
    ui.glasses->setAnaglyph(doc.params.anaglyphMode, r, g, b);
}

// The commit step for the tint: repaints the glasses and then, only if the anaglyph output is
// showing and changes are not suspended, asks for a new render. It does not call onParamChanged.
void MainWindow::refreshTint() {
    onTintSliderMoved();
    // The tint is a viewing aid, not part of the document: it re-renders the
    // anaglyph view but never marks the work modified.
    if (renderTimer && !suspendParamChanges && currentOutputMode() == OutputMode::Anaglyph) renderTimer->start(120);
}

// Setting a slider to 0 runs its valueChanged handler, which stores the neutral setting and
// repaints the glasses. Qt emits nothing for a slider already at 0, so the closing refreshTint
// makes sure that the preview is repainted and a render considered in either case.
void MainWindow::resetTint() {
    ui.cyanHue->setValue(0);
    ui.redCyan->setValue(0);
    refreshTint();
}

// Copies all six boxes into labelOpts instead of working out which one changed, then lets
// syncLabelOptionControls push the result to the boxes and the live view. It does not go through
// onParamChanged, so this path schedules no render.
void MainWindow::onLabelBoxToggled() {
    labelOpts.enabled = ui.showLabels->isChecked();
    labelOpts.catalogs.messier = ui.labelMessier->isChecked();
    labelOpts.catalogs.ngc = ui.labelNgc->isChecked();
    labelOpts.catalogs.ic = ui.labelIc->isChecked();
    labelOpts.catalogs.named = ui.labelNamedStars->isChecked();
    labelOpts.showDistance = ui.labelDistances->isChecked();
    syncLabelOptionControls();
}

// Carries labelOpts, which is the authority here, back to the checkboxes and on to the live view
// window if there is one. Boxes that do not exist yet are skipped, so it can also run before the
// tab is built.
void MainWindow::syncLabelOptionControls() {
    const std::pair<QCheckBox*, bool> boxes[] = {
        {ui.showLabels, labelOpts.enabled},           {ui.labelMessier, labelOpts.catalogs.messier},
        {ui.labelNgc, labelOpts.catalogs.ngc},        {ui.labelIc, labelOpts.catalogs.ic},
        {ui.labelNamedStars, labelOpts.catalogs.named}, {ui.labelDistances, labelOpts.showDistance},
    };
    for (const auto& [box, on] : boxes) {
        if (!box) continue;
        // Without blocking, setChecked would re-enter onLabelBoxToggled, which would read boxes
        // not yet updated and overwrite labelOpts with their old states. The earlier blocking
        // state is put back in case a caller had set it.
        const bool wasBlocked = box->blockSignals(true);
        box->setChecked(on);
        box->blockSignals(wasBlocked);
        // The master box stays usable, or labels could not be switched on again. The others are
        // greyed but keep their ticks: with Messier ticked, hiding and showing labels brings
        // Messier back.
        if (box != ui.showLabels) box->setEnabled(labelOpts.enabled);
    }
    if (LiveViewWindow* live = liveViewWindow()) live->setLabelOptions(labelOpts);
}

// Computes the largest frame of the chosen ratio that fits in the source, writes it to the boxes
// and then syncs once. It needs an image, as the result is derived from the source size.
void MainWindow::onFlybyRatioChanged() {
    if (flybySizeGuard || !hasImage()) return;
    const int W = img.sourceImagePixels.width;
    const int H = img.sourceImagePixels.height;
    const QPoint ratio = ui.flybyRatio->currentData().toPoint();
    int width = W;
    int height = H;
    if (ratio.x() > 0 && ratio.y() > 0) {
        // The smaller scale is the one at which both sides fit. For a 6000 x 4000 source and 16:9
        // it is min(4000 / 9, 6000 / 16) = 375, giving 6000 x 3375; for 1:1 it is 4000, giving
        // 4000 x 4000.
        const double m = std::min(double(H) / ratio.y(), double(W) / ratio.x());
        // Adding 0.5 rounds to the nearest pixel, the inner min stops that from exceeding the
        // source, and the outer max keeps to the spin boxes' minimum of 16. On a source narrower
        // than 16 pixels the minimum wins.
        width = std::max(16, std::min(W, int(m * ratio.x() + 0.5)));
        height = std::max(16, std::min(H, int(m * ratio.y() + 0.5)));
    }
    // Without the guard the first setValue would already sync and announce the new width paired
    // with the old height. A plain true and false is enough because the function returned above if
    // the guard was already up.
    flybySizeGuard = true;
    ui.flybyWidth->setValue(width);
    ui.flybyHeight->setValue(height);
    flybySizeGuard = false;
    syncFlybyFrameSize();
    onParamChanged();
}

// Puts the full source size in the boxes, which syncFlybyFrameSize then stores as 0 x 0. The ratio
// combo is moved inside the guard too, so onFlybyRatioChanged returns at once and the change is
// announced only here.
void MainWindow::resetFlybySize() {
    if (!hasImage()) return;
    flybySizeGuard = true;
    ui.flybyWidth->setValue(img.sourceImagePixels.width);
    ui.flybyHeight->setValue(img.sourceImagePixels.height);
    ui.flybyRatio->setCurrentIndex(0);
    flybySizeGuard = false;
    syncFlybyFrameSize();
    onParamChanged();
}

// Takes the frame size from the spin boxes to the document and the flyby editor, limiting it to
// the source on the way. The document holds 0 for a side that covers the whole source, and
// refreshFlybyControls reverses that. With no source size known the box values are stored as they
// are.
void MainWindow::syncFlybyFrameSize() {
    if (!ui.flybyWidth || !ui.flybyHeight) return;
    int w = ui.flybyWidth->value();
    int h = ui.flybyHeight->value();
    const int W = img.sourceImagePixels.width;
    const int H = img.sourceImagePixels.height;
    if (W > 0 && H > 0) {
        const int limitedW = std::max(16, std::min(W, w));
        const int limitedH = std::max(16, std::min(H, h));
        // Saved and restored, not simply cleared, so that a caller holding the guard keeps it. The
        // guard stops the corrected values from calling back into this function through
        // valueChanged.
        const bool wasGuarded = flybySizeGuard;
        flybySizeGuard = true;
        if (limitedW != w) ui.flybyWidth->setValue(limitedW);
        if (limitedH != h) ui.flybyHeight->setValue(limitedH);
        flybySizeGuard = wasGuarded;
        w = limitedW;
        h = limitedH;
    }
    // On a 6000 x 4000 source, a frame of 6000 x 3375 is stored as 0 x 3375. Using 0 instead of
    // the number lets a full side follow the source if another image is loaded.
    doc.params.flybyFrameW = (W > 0 && w >= W) ? 0 : w;
    doc.params.flybyFrameH = (H > 0 && h >= H) ? 0 : h;
    if (FlybyEditor* editor = flybyEditorWindow()) editor->setFrameSize(doc.params.flybyFrameW, doc.params.flybyFrameH);
}

// The reverse of syncFlybyFrameSize: shows the document's frame size in the boxes without altering
// the document or announcing a change. The guard covers both boxes and the ratio combo.
void MainWindow::refreshFlybyControls() {
    if (!ui.flybyWidth || !ui.flybyHeight) return;
    const bool wasGuarded = flybySizeGuard;
    flybySizeGuard = true;
    const int W = img.sourceImagePixels.width;
    const int H = img.sourceImagePixels.height;
    // Qt shows the special text in place of the minimum value. Without an image the box falls back
    // to its minimum and so reads as a dash; with one the text is cleared, so a real size of 16
    // reads as 16.
    ui.flybyWidth->setSpecialValueText(W > 0 ? QString() : QStringLiteral("-"));
    ui.flybyHeight->setSpecialValueText(H > 0 ? QString() : QStringLiteral("-"));
    // Picks what a box shows: a stored size if there is one, else the source size, else the
    // minimum. With a 6000 pixel source, a field of 0 shows 6000 and a field of 1920 shows 1920.
    const auto shown = [](int field, int source, int minimum) {
        if (field > 0) return field;
        return source > 0 ? source : minimum;
    };
    ui.flybyWidth->setValue(shown(doc.params.flybyFrameW, W, ui.flybyWidth->minimum()));
    ui.flybyHeight->setValue(shown(doc.params.flybyFrameH, H, ui.flybyHeight->minimum()));
    if (ui.flybyRatio) ui.flybyRatio->setCurrentIndex(0);
    flybySizeGuard = wasGuarded;
    // Sent directly because the guarded setValue calls above do not reach syncFlybyFrameSize,
    // which otherwise informs the editor.
    if (FlybyEditor* editor = flybyEditorWindow()) editor->setFrameSize(doc.params.flybyFrameW, doc.params.flybyFrameH);
}

// Returns the ten sliders to neutral as a single change. The suspend flag is raised around the
// loop, and the one notification follows at the end. The enable checkbox is left as it is.
void MainWindow::resetPost() {
    const bool wasSuspended = suspendParamChanges;
    suspendParamChanges = true;
    // Slider positions, not settings: 100 stands for 1.00 on White point and Gamma. They must
    // agree with the start column of kToneRows and kColorRows.
    const std::pair<QSlider*, int> defaults[] = {
        {ui.postBlack, 0},       {ui.postWhite, 100},       {ui.postGamma, 100},   {ui.postBrightness, 0},
        {ui.postContrast, 0},    {ui.postTemperature, 0},   {ui.postTint, 0},      {ui.postSaturation, 0},
        {ui.postVibrance, 0},    {ui.postHue, 0},
    };
    for (const auto& [slider, value] : defaults) slider->setValue(value);
    suspendParamChanges = wasSuspended;
    // If a caller had already suspended changes, the flag is still up here and the announcement is
    // left to that caller.
    if (!suspendParamChanges) onParamChanged();
}
