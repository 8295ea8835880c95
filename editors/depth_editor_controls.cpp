// The depth editor's controls: the toolbar, the option, region, brush and
// effect rows, the bottom row, and what each control does. Slider rows show
// their value in a box beside them; a setting slider applies once per drag,
// at its release.
#include "editors/depth_editor_window.h"

#include "editors/add_shortcut.h"
#include "editors/depth_canvas.h"
#include "editors/gradient_angle_dial.h"

#include "app/settings.h"
#include "app/theme_manager.h"
#include "app/undo_stack.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using qve::DepthAction;

namespace {

// Icons drawn for a light background; the shell swaps #1F2937 for the dark
// theme.
const char kFirstSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>"
    "<rect x='5' y='5' width='2.6' height='14' fill='#2f9e44'/>"
    "<path d='M18 5 L9.5 12 L18 19 Z' fill='#2f9e44'/></svg>";
const char kPreviousSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>"
    "<path d='M16 5 L7.5 12 L16 19 Z' fill='#2f9e44'/></svg>";
const char kNextSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>"
    "<path d='M8 5 L16.5 12 L8 19 Z' fill='#2f9e44'/></svg>";
const char kLastSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>"
    "<path d='M6 5 L14.5 12 L6 19 Z' fill='#2f9e44'/>"
    "<rect x='16.4' y='5' width='2.6' height='14' fill='#2f9e44'/></svg>";
const char kDeleteSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>"
    "<path d='M6 6 L18 18 M18 6 L6 18' stroke='#d03030' stroke-width='2.6' "
    "stroke-linecap='round'/></svg>";
const char kClearSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>"
    "<path d='M4.5 6.5 H19.5 M9.5 6.5 V4.5 H14.5 V6.5' stroke='#1F2937' stroke-width='1.6' "
    "fill='none' stroke-linejoin='round'/>"
    "<path d='M6.5 6.5 L7.5 20 H16.5 L17.5 6.5' stroke='#1F2937' stroke-width='1.6' fill='none' "
    "stroke-linejoin='round'/>"
    "<path d='M10 9.5 V17 M14 9.5 V17' stroke='#d03030' stroke-width='1.6' "
    "stroke-linecap='round'/></svg>";
const char kUndoSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 80 80'>"
    "<path d='M24 30 H50 A16 16 0 0 1 50 62 H30' stroke='#1F2937' stroke-width='7' fill='none' "
    "stroke-linecap='round'/>"
    "<path d='M30 16 L14 30 L30 44 Z' fill='#1F2937'/></svg>";
const char kRedoSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 80 80'>"
    "<path d='M56 30 H30 A16 16 0 0 0 30 62 H50' stroke='#1F2937' stroke-width='7' fill='none' "
    "stroke-linecap='round'/>"
    "<path d='M50 16 L66 30 L50 44 Z' fill='#1F2937'/></svg>";

// These icons use an 80-unit view box where the ones for stepping and deleting use 24. The view
// box is scaled to the icon, so stroke widths compare as fractions: 5 of 80 and 1.6 of 24 are both
// roughly a fifteenth of the width.
const char kLassoSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 80 80'>"
    "<path d='M18 40 C10 22 34 10 52 16 C72 22 70 46 54 56 C42 64 30 58 26 48 C22 40 30 34 36 40' "
    "stroke='#1F2937' stroke-width='5' fill='none' stroke-dasharray='8 5' stroke-linecap='round'/></svg>";
const char kRectangleSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 80 80'>"
    "<rect x='12' y='18' width='56' height='44' stroke='#1F2937' stroke-width='5' fill='none' "
    "stroke-dasharray='9 5'/></svg>";
const char kWholeCanvasSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 80 80'>"
    "<rect x='14' y='14' width='52' height='52' stroke='#1F2937' stroke-width='4' fill='none' "
    "stroke-dasharray='7 5'/>"
    "<path d='M8 22 V8 H22 M58 8 H72 V22 M72 58 V72 H58 M22 72 H8 V58' stroke='#2563eb' "
    "stroke-width='6' fill='none'/></svg>";
const char kEllipseSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 80 80'>"
    "<ellipse cx='40' cy='40' rx='30' ry='22' stroke='#1F2937' stroke-width='5' fill='none' "
    "stroke-dasharray='9 5'/></svg>";
const char kPolygonSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 80 80'>"
    "<path d='M14 60 L22 18 L56 12 L68 44 L40 66 Z' stroke='#1F2937' stroke-width='4' fill='none' "
    "stroke-dasharray='8 5'/>"
    "<g fill='#303030'><circle cx='14' cy='60' r='5'/><circle cx='22' cy='18' r='5'/>"
    "<circle cx='56' cy='12' r='5'/><circle cx='68' cy='44' r='5'/><circle cx='40' cy='66' r='5'/></g></svg>";
const char kWandSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 80 80'>"
    "<path d='M16 66 L50 32' stroke='#1F2937' stroke-width='8' stroke-linecap='round'/>"
    "<path d='M58 10 L61 20 L71 22 L62 28 L64 38 L56 32 L47 37 L50 27 L43 20 L53 19 Z' fill='#e0a800'/></svg>";
const char kSelectionBrushSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 80 80'>"
    "<path d='M66 10 L36 44' stroke='#1F2937' stroke-width='7' stroke-linecap='round'/>"
    "<path d='M34 44 C24 42 18 50 18 58 C18 64 12 68 10 70 C26 72 40 66 40 54 Z' fill='#0ea5c6'/></svg>";
const char kDepthBrushSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 80 80'>"
    "<defs><linearGradient id='g'><stop offset='0' stop-color='#111'/><stop offset='1' stop-color='#eee'/>"
    "</linearGradient></defs><rect x='6' y='54' width='68' height='18' fill='url(#g)' stroke='#303030'/>"
    "<path d='M66 8 L40 36' stroke='#1F2937' stroke-width='7' stroke-linecap='round'/>"
    "<path d='M38 36 C28 34 22 42 24 50 L42 46 Z' fill='#808080'/></svg>";
const char kTransformSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 80 80'>"
    "<path d='M62 26 A26 26 0 1 0 66 44' stroke='#1F2937' stroke-width='5' fill='none'/>"
    "<path d='M54 20 L68 16 L66 32 Z' fill='#1F2937'/>"
    "<path d='M40 26 V54 M26 40 H54' stroke='#1F2937' stroke-width='4'/></svg>";
const char kRulerSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 80 80'>"
    "<path d='M10 56 L56 10 L70 24 L24 70 Z' stroke='#1F2937' stroke-width='4' fill='#f3d27a'/>"
    "<path d='M22 48 L28 54 M30 40 L34 44 M38 32 L44 38 M46 24 L50 28' stroke='#1F2937' stroke-width='3'/></svg>";
const char kZoomOutSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 80 80'>"
    "<circle cx='34' cy='34' r='20' stroke='#1F2937' stroke-width='6' fill='none'/>"
    "<path d='M49 49 L68 68' stroke='#1F2937' stroke-width='8' stroke-linecap='round'/>"
    "<path d='M24 34 H44' stroke='#1F2937' stroke-width='5'/></svg>";
const char kFitSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 80 80'>"
    "<rect x='20' y='24' width='40' height='32' stroke='#1F2937' stroke-width='4' fill='none'/>"
    "<path d='M8 20 V8 H20 M60 8 H72 V20 M72 60 V72 H60 M20 72 H8 V60' stroke='#1F2937' stroke-width='5' "
    "fill='none'/></svg>";
const char kZoomInSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 80 80'>"
    "<circle cx='34' cy='34' r='20' stroke='#1F2937' stroke-width='6' fill='none'/>"
    "<path d='M49 49 L68 68' stroke='#1F2937' stroke-width='8' stroke-linecap='round'/>"
    "<path d='M24 34 H44 M34 24 V44' stroke='#1F2937' stroke-width='5'/></svg>";
const char kOverlaySvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>"
    "<path d='M2 12 C6 5 18 5 22 12 C18 19 6 19 2 12 Z' stroke='#0891b2' stroke-width='1.6' fill='none'/>"
    "<circle cx='12' cy='12' r='3.4' fill='#06b6d4'/></svg>";
const char kSourceSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 80 80'>"
    "<rect x='8' y='14' width='64' height='52' stroke='#1F2937' stroke-width='5' fill='none'/>"
    "<circle cx='56' cy='30' r='7' fill='#f5b50a'/>"
    "<path d='M12 62 L32 38 L46 52 L54 44 L68 62 Z' fill='#3f9b5a'/></svg>";

// Peak steps: finely spaced near the region's edge, reaching 5000 px.
double peakPixels(int position) {
    // The cube gives the low end its fine steps: position 156 is 0.156 cubed times 4999 plus 1,
    // about 19.98 px and shown as 20, while the middle, 500, is already 625.875 px. Positions
    // outside 0 to 1000 are held to the ends, so the result stays within 1 to 5000.
    const double v = std::clamp(position, 0, 1000) / 1000.0;
    return 1.0 + 4999.0 * v * v * v;
}

// The inverse of peakPixels, rounded to the nearest position: 20 px gives the cube root of 19 /
// 4999, about 0.156, hence 156. Going through both functions may change a value slightly (20 comes
// back as about 19.98), so a stored pixel count is read back from the slider. The two formulas
// must be changed together.
int peakPosition(double pixels) {
    if (pixels <= 1.0) return 0;
    if (pixels >= 5000.0) return 1000;
    return std::clamp(int(std::lround(std::cbrt((pixels - 1.0) / 4999.0) * 1000.0)), 0, 1000);
}

// A slider position for a setting: lround(value / scale) held to its range.
int positionFor(const QSlider* slider, double value, double scale) {
    // A value that is not finite counts as 0. The quotient is limited to a billion either way
    // before rounding so that it fits an int; the slider's own range then has the last word. With
    // scale 0.01 on a slider of 0 to 100, 0.37 gives 37 and 2.5 gives 250, held to 100.
    if (!std::isfinite(value)) value = 0.0;
    const double steps = std::clamp(value / scale, -1e9, 1e9);
    return std::clamp(int(std::lround(steps)), slider->minimum(), slider->maximum());
}

} // namespace

// ---------------------------------------------------------------------------
// Building blocks

QToolButton* DepthEditorWindow::makeToolButton(QWidget* parent, const char* svg, int size, const QString& tooltip,
                                               bool checkable) {
    // The shared list themedButtons_ goes along with the request because themeIcons later works on
    // that same list; a button made some other way would miss a theme change.
    return toolButton(parent, svg, size, tooltip, checkable, themedButtons_);
}

// Builds label, slider and value box and ties the last two together: a slider move rewrites the
// box, and a finished edit in the box moves the slider, whose valueChanged then reaches whoever
// listens to the row. Position v stands for v * scale, or for mapping(v) when a mapping is given.
// Pass mapping and inverse together, or typed numbers and shown numbers will disagree. The parent
// owns the widgets; the returned row just points at them.
DepthEditorWindow::SliderRow DepthEditorWindow::addSliderRow(QWidget* parent, QBoxLayout* layout, const QString& text,
                                                             int minimum, int maximum, int initial, double scale,
                                                             int decimals, std::function<double(int)> mapping,
                                                             std::function<int(double)> inverse) {
    SliderRow row;
    row.label = new QLabel(text, parent);
    row.slider = new QSlider(Qt::Horizontal, parent);
    row.slider->setRange(minimum, maximum);
    row.slider->setValue(initial);
    row.slider->setMinimumWidth(120);
    row.box = new QLineEdit(parent);
    row.box->setProperty("sliderEdit", true);
    row.box->setAlignment(Qt::AlignRight);
    row.box->setFixedWidth(52);
    layout->addWidget(row.label);
    layout->addWidget(row.slider);
    layout->addWidget(row.box);

    // positionFor divides by the scale, so a scale of zero is replaced by 1.
    const double unitScale = scale == 0.0 ? 1.0 : scale;
    auto shown = [mapping, unitScale, decimals](int v) {
        return QString::number(mapping ? mapping(v) : v * unitScale, 'f', decimals);
    };
    // The slider got its initial value before the connection below existed, so the first text has
    // to be written by hand.
    row.box->setText(shown(initial));
    QSlider* slider = row.slider;
    QLineEdit* box = row.box;
    connect(slider, &QSlider::valueChanged, box, [box, shown](int v) {
        const QString text = shown(v);
        if (box->text() == text) return;
        // The box is rewritten because the slider moved, so its own change signals are held back.
        const QSignalBlocker block(box);
        box->setText(text);
    });
    // Runs on Enter or when the box loses focus. The number is read with a decimal point whatever
    // the system locale, matching how QString::number writes it. Text that is no finite number
    // leaves the slider where it was.
    connect(box, &QLineEdit::editingFinished, slider, [slider, box, shown, inverse, unitScale] {
        bool ok = false;
        const double x = box->text().trimmed().toDouble(&ok);
        if (ok && std::isfinite(x)) {
            const int position = inverse ? std::clamp(inverse(x), slider->minimum(), slider->maximum())
                                         : positionFor(slider, x, unitScale);
            slider->setValue(position);
        }
        // The box is rewritten even if the slider did not move, since valueChanged stays silent
        // then. Typing 0.374 at scale 0.01 while the slider is at 37 must still turn into 0.37,
        // and unreadable text must go back to the current value.
        const QSignalBlocker block(box);
        box->setText(shown(slider->value()));
    });
    return row;
}

// Ties a slider to one field of settings_. The setter stores each new value at once, but while the
// handle is held the effect on the current region waits for the release, because applying it at
// each step of a drag would repeat the work many times. Changes without a drag, such as from the
// keyboard or the value box, are applied immediately. sliderDragging_ and applyPending_ are shared
// by the setting sliders and the direction dial, which works because one of them is dragged at a
// time.
void DepthEditorWindow::wireSettingSlider(QSlider* slider, std::function<void(int)> setter) {
    connect(slider, &QSlider::sliderPressed, this, [this] {
        sliderDragging_ = true;
        applyPending_ = false;
    });
    connect(slider, &QSlider::valueChanged, this, [this, setter](int v) {
        // loadRegionRow and refreshEffectRows move the sliders themselves to show existing
        // settings. Without this test that would write rounded values back and apply them to the
        // region.
        if (syncingControls_) return;
        setter(v);
        if (sliderDragging_)
            applyPending_ = true;
        else
            applySettingsToCurrentRegion();
    });
    connect(slider, &QSlider::sliderReleased, this, [this] {
        sliderDragging_ = false;
        // A press and release with no change of value in between applies nothing.
        if (!applyPending_) return;
        applyPending_ = false;
        applySettingsToCurrentRegion();
    });
}

// The three widgets sit directly in a layout that may hold other rows as well, as in the effect
// row, so there is no common container to hide and they are switched one by one.
void DepthEditorWindow::showRow(const SliderRow& row, bool shown) {
    row.label->setVisible(shown);
    row.slider->setVisible(shown);
    row.box->setVisible(shown);
}

// A row of its own (a widget with a horizontal layout) for rows shown and
// hidden as one.
static QWidget* rowWidget(QWidget* parent, int spacing, QHBoxLayout** layoutOut) {
    // The margins are zero so that a nested row lines up with the rows that are placed directly in
    // the window. The parent owns the widget and the widget owns its layout; the layout pointer
    // handed out is for adding children.
    auto* w = new QWidget(parent);
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    *layoutOut = l;
    return w;
}

// ---------------------------------------------------------------------------
// The window

void DepthEditorWindow::buildUi() {
    // The order matters here: widgets are created and given their starting values first, and the
    // handlers are connected after that, so no starting value triggers an edit or a repaint of a
    // half-built window. The first refresh of icons, rows and counter comes last, when the
    // controls it touches exist.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);

    // Toolbar.
    auto* toolbar = new QHBoxLayout;
    toolbar->setSpacing(3);
    // The position in toolButtons_ becomes the number passed to setTool: lasso 0, rectangle 1,
    // ellipse 2, polygon 3, wand 4, selection brush 5, depth brush 6, transform 7, ruler 8. The
    // order of the calls below therefore has to agree with tool constants such as kToolDepthBrush;
    // their order on the toolbar is set separately and is free to differ.
    auto tool = [this](const char* svg, const QString& tip) {
        QToolButton* b = makeToolButton(this, svg, 34, tip, true);
        toolButtons_.push_back(b);
        return b;
    };
    auto small = [this](const char* svg, const QString& tip, bool checkable = false) {
        return makeToolButton(this, svg, 26, tip, checkable);
    };
    QToolButton* lasso = tool(kLassoSvg, tr("Freehand lasso - drag to trace a region."));
    QToolButton* rectangle = tool(kRectangleSvg, tr("Rectangle - drag from one corner to the opposite corner."));
    // Made without the tool helper and not checkable: it acts once per click and leaves the active
    // tool alone. Adding it to toolButtons_ would shift the numbers of the tools after it.
    wholeCanvasButton_ = makeToolButton(
        this, kWholeCanvasSvg, 34,
        tr("<html>Select the whole canvas - a region covering every pixel, created in one click. Takes the "
           "current Feather, Grow/shrink and Effect settings like any other new region.</html>"),
        false);
    QToolButton* ellipse = tool(kEllipseSvg, tr("Ellipse - drag out the bounding box."));
    QToolButton* polygon =
        tool(kPolygonSvg, tr("Polygon - click vertices; double-click or click the first point to close."));
    QToolButton* wand = tool(kWandSvg, tr("Magic wand - click to select similar depths (Tolerance below)."));
    QToolButton* selectionBrush =
        tool(kSelectionBrushSvg,
             tr("<html>Selection brush - paint a selection region anywhere on the canvas. It takes the current "
                "Feather, Grow/shrink and Effect; further strokes add to it, and each stroke is one undo step. "
                "Size, Softness and Opacity are the brush sliders.</html>"));
    QToolButton* depthBrush =
        tool(kDepthBrushSvg,
             tr("<html>Depth brush - lay the Level slider's gray straight onto the depth map. Softness fades "
                "the stroke's edge, Opacity blends it. The paint is a region whose effect is Flatten at that "
                "level, so it can be re-levelled, moved or deleted later.</html>"));
    QToolButton* transform =
        tool(kTransformSvg, tr("Move / rotate / resize the current selection: drag inside to move, the "
                               "corner/edge handles to resize, the top handle to rotate."));
    QToolButton* ruler =
        tool(kRulerSvg, tr("Ruler - click a start then an end point; a cross-section window shows the depth "
                           "profile along the line. Measurement only."));
    // This just lights the button. setTool hangs on clicked, which setChecked does not emit.
    lasso->setChecked(true);

    firstButton_ = small(kFirstSvg, tr("First selection."));
    previousButton_ = small(kPreviousSvg, tr("Previous selection."));
    counterLabel_ = new QLabel(QStringLiteral("0 / 0"), this);
    counterLabel_->setAlignment(Qt::AlignCenter);
    counterLabel_->setFixedWidth(52);
    nextButton_ = small(kNextSvg, tr("Next selection."));
    lastButton_ = small(kLastSvg, tr("Last selection."));
    deleteButton_ = small(kDeleteSvg, tr("Delete the current selection."));
    zoomOutButton_ = small(kZoomOutSvg, tr("Zoom out."));
    fitButton_ = small(kFitSvg, tr("Fit the depth map to the window."));
    zoomInButton_ = small(kZoomInSvg, tr("Zoom in. The wheel zooms at the cursor; middle-drag pans."));
    clearButton_ = small(kClearSvg, tr("Clear all selections, restoring the base depth."));
    undoButton_ = small(kUndoSvg, tr("Undo (Ctrl+Z)"));
    redoButton_ = small(kRedoSvg, tr("Redo (Ctrl+Shift+Z)"));
    overlayButton_ = small(kOverlaySvg,
                           tr("<html>Show or hide the cyan selection overlay - useful to see what an effect does "
                              "underneath it.</html>"),
                           true);
    // Checked before toggled is connected; the handler redraws the canvas, which has not been
    // created yet.
    overlayButton_->setChecked(true);
    sourceButton_ = small(kSourceSvg,
                          tr("<html>Show or hide the source image under the depth map. Display only: it changes "
                             "nothing of the depth map, the regions or the effects. Its strength is the Source "
                             "slider.</html>"),
                          true);

    for (QWidget* w : std::initializer_list<QWidget*>{lasso, rectangle, wholeCanvasButton_, ellipse, polygon, wand,
                                                      selectionBrush, depthBrush})
        toolbar->addWidget(w);
    toolbar->addSpacing(14);
    toolbar->addWidget(transform);
    toolbar->addWidget(ruler);
    toolbar->addSpacing(14);
    // The element type is spelled out because the list mixes QToolButton and QLabel pointers, from
    // which a plain brace list could not deduce one type.
    for (QWidget* w : std::initializer_list<QWidget*>{firstButton_, previousButton_, counterLabel_, nextButton_,
                                                      lastButton_})
        toolbar->addWidget(w);
    toolbar->addSpacing(4);
    toolbar->addWidget(deleteButton_);
    toolbar->addSpacing(14);
    toolbar->addWidget(zoomOutButton_);
    toolbar->addWidget(fitButton_);
    toolbar->addWidget(zoomInButton_);
    toolbar->addSpacing(14);
    toolbar->addWidget(clearButton_);
    toolbar->addSpacing(14);
    toolbar->addWidget(undoButton_);
    toolbar->addWidget(redoButton_);
    toolbar->addSpacing(14);
    toolbar->addWidget(overlayButton_);
    toolbar->addSpacing(4);
    toolbar->addWidget(sourceButton_);
    toolbar->addStretch(1);
    toolbar->addWidget(new QLabel(tr("Res"), this));

    resolutionCombo_ = new QComboBox(this);
    // The percentage travels as item data, so the visible text can be translated freely. Optimized
    // is stored as 0, a marker rather than a size.
    const std::pair<const char*, int> entries[] = {
        {"Optimized", 0}, {"100%", 100}, {"75%", 75}, {"50%", 50}, {"25%", 25}, {"10%", 10}};
    for (const auto& [text, percent] : entries) resolutionCombo_->addItem(tr(text), percent);
    resolutionCombo_->setToolTip(
        tr("<html>Working resolution of the editor. Lower resolutions make every edit faster, at a "
           "coarser picture and coarser selection edges. <b>Apply always commits at full "
           "resolution</b>: the regions and their pixel settings are scaled to match. "
           "\"Optimized\" matches the size the canvas is displayed at. Changing it rescales the "
           "regions already drawn and therefore clears the undo history.</html>"));
    // findData gives -1 when the stored percentage is not on the list, and the first entry,
    // Optimized, is taken instead.
    const int stored = resolutionCombo_->findData(depthEditPreviewScale());
    resolutionCombo_->setCurrentIndex(stored < 0 ? 0 : stored);
    // No handler is connected yet, so the starting scale is set directly: 75% becomes 0.75 and
    // Optimized becomes 0. Later changes go through setWorkingScale.
    workingScaleSetting_ = resolutionCombo_->currentData().toInt() * 0.01;
    toolbar->addWidget(resolutionCombo_);
    layout->addLayout(toolbar);

    // Tool options: Tolerance for the wand, Source while the underlay shows.
    QHBoxLayout* optionsLayout = nullptr;
    // Two separate blocks with a stretch between them, so that each can be shown without the other
    // and Source stays at the right edge even when Tolerance is hidden.
    optionsRow_ = rowWidget(this, 12, &optionsLayout);
    QHBoxLayout* toleranceLayout = nullptr;
    toleranceBlock_ = rowWidget(optionsRow_, 12, &toleranceLayout);
    toleranceRow_ = addSliderRow(toleranceBlock_, toleranceLayout, tr("Tolerance:"), 0, 100, 10, 0.01, 2);
    toleranceRow_.slider->setToolTip(
        tr("Magic-wand tolerance: how close in depth a pixel must be to the seed to be selected."));
    QHBoxLayout* sourceLayout = nullptr;
    sourceBlock_ = rowWidget(optionsRow_, 12, &sourceLayout);
    sourceRow_ = addSliderRow(sourceBlock_, sourceLayout, tr("Source:"), 0, 100, 70, 0.01, 2);
    sourceRow_.slider->setToolTip(tr("How strongly the source image shows under the depth map. Only active "
                                     "while the source-image button in the toolbar is on."));
    optionsLayout->addWidget(toleranceBlock_);
    optionsLayout->addStretch();
    optionsLayout->addWidget(sourceBlock_);
    layout->addWidget(optionsRow_);

    // Region row.
    auto* regionLayout = new QHBoxLayout;
    regionLayout->setSpacing(12);
    featherRow_ = addSliderRow(this, regionLayout, tr("Feather:"), 0, 64, 0, 1, 0);
    featherRow_.slider->setToolTip(tr("Soften the edge of a new region (Gaussian radius, pixels)."));
    growRow_ = addSliderRow(this, regionLayout, tr("Grow/shrink:"), -50, 50, 0, 1, 0);
    growRow_.slider->setToolTip(tr("Expand (+) or contract (-) a new region by this many pixels."));
    amountRow_ = addSliderRow(this, regionLayout, tr("Amount:"), 0, 100, 100, 0.01, 2);
    amountRow_.slider->setToolTip(
        tr("<html>How much of the effect lands, from 0 (nothing) to 1 (fully applied). It scales the "
           "region's coverage, so it means the same for every effect; the effect's own parameters shape what "
           "it does.</html>"));
    regionLayout->addStretch();
    layout->addLayout(regionLayout);

    // Brush row.
    QHBoxLayout* brushLayout = nullptr;
    brushRow_ = rowWidget(this, 12, &brushLayout);
    brushSizeRow_ = addSliderRow(brushRow_, brushLayout, tr("Brush size:"), 1, 512, 64, 1, 0);
    brushSizeRow_.slider->setToolTip(tr("Brush diameter in image pixels (1 to 512)."));
    softnessRow_ = addSliderRow(brushRow_, brushLayout, tr("Softness:"), 0, 100, 50, 0.01, 2);
    softnessRow_.slider->setToolTip(tr("Edge softness: 0 is a hard-edged disc, 1 fades from the center out."));
    opacityRow_ = addSliderRow(brushRow_, brushLayout, tr("Opacity:"), 0, 100, 100, 0.01, 2);
    opacityRow_.slider->setToolTip(tr("Stroke strength. Repeated strokes build up, like layered paint."));
    brushLayout->addStretch();
    // Added after the stretch, which moves it to the right, away from the sliders that describe
    // the stroke.
    levelRow_ = addSliderRow(brushRow_, brushLayout, tr("Level:"), 0, 100, 50, 0.01, 2);
    levelRow_.slider->setToolTip(
        tr("<html>The gray level the depth brush paints, from 0 (far, black) to 1 (near, white). Changing it "
           "re-levels everything the depth brush has painted so far.</html>"));
    levelRow_.slider->setEnabled(false);
    brushRow_->hide();
    layout->addWidget(brushRow_);

    // Effect row.
    auto* effectLayout = new QHBoxLayout;
    effectLayout->setSpacing(8);
    effectLayout->addWidget(new QLabel(tr("Effect:"), this));
    effectCombo_ = new QComboBox(this);
    // The index in this list is the effect's type number. refreshEffectRows tests for 3 (Bump
    // dark), 5 (Gradient), 6 (Histogram), 7 (Contour) and 8 (Posterize) by number, and
    // loadRegionRow selects the entry by type, so a new effect goes at the end and an existing one
    // keeps its place.
    for (const char* name : {"Offset (raise/lower)", "Blur", "Spherize", "Bump dark", "Flatten", "Gradient",
                             "Histogram", "Contour", "Posterize", "None"})
        effectCombo_->addItem(tr(name));
    effectCombo_->setToolTip(tr("<html>What the region does to the depth map. <b>None</b> leaves it alone: draw "
                                "the region first, choose the effect when you are ready.</html>"));
    effectCombo_->setCurrentIndex(qve::kDepthNone);
    effectLayout->addWidget(effectCombo_);
    // Label, range and tooltip are starting values: refreshEffectRows rewrites them for an effect
    // that shows this row. The Threshold row after it likewise doubles as the Gradient's far
    // depth.
    mainRow_ = addSliderRow(this, effectLayout, tr("Amount:"), -100, 100, 20, 0.01, 2);
    secondRow_ = addSliderRow(this, effectLayout, tr("Threshold:"), 0, 100, 50, 0.01, 2);
    modeCombo_ = new QComboBox(this);
    effectLayout->addWidget(modeCombo_);
    effectLayout->addStretch();
    layout->addLayout(effectLayout);

    // The effects' own rows.
    auto paramRow = [this](QWidget*& row) {
        // row refers to the member itself, so that member is already set when paramRow returns and
        // can serve as the parent of the sliders made on the following lines.
        QHBoxLayout* l = nullptr;
        row = rowWidget(this, 8, &l);
        return l;
    };
    QHBoxLayout* h1 = paramRow(histogramRow1_);
    shadowsRow_ = addSliderRow(histogramRow1_, h1, tr("Shadows:"), 0, 100, 0, 0.01, 2);
    shadowsRow_.slider->setToolTip(tr("Input black point (shadows clip)."));
    midtonesRow_ = addSliderRow(histogramRow1_, h1, tr("Midtones:"), 0, 100, 50, 0.01, 2);
    midtonesRow_.slider->setToolTip(tr("Midtones balance. 0.5 = linear (no shift)."));
    highlightsRow_ = addSliderRow(histogramRow1_, h1, tr("Highlights:"), 0, 100, 100, 0.01, 2);
    highlightsRow_.slider->setToolTip(tr("Input white point (highlights clip)."));
    h1->addStretch();
    QHBoxLayout* h2 = paramRow(histogramRow2_);
    lowRow_ = addSliderRow(histogramRow2_, h2, tr("Low:"), 0, 100, 0, 0.01, 2);
    lowRow_.slider->setToolTip(tr("Output range low."));
    highRow_ = addSliderRow(histogramRow2_, h2, tr("High:"), 0, 100, 100, 0.01, 2);
    highRow_.slider->setToolTip(tr("Output range high."));
    h2->addStretch();
    QHBoxLayout* dl = paramRow(directionRow_);
    dl->addWidget(new QLabel(tr("Direction:"), directionRow_));
    // Dial and box are wired by hand further down: an angle wraps around at 360, which the limits
    // of an ordinary slider row cannot express.
    dial_ = new GradientAngleDial(directionRow_);
    dl->addWidget(dial_);
    directionBox_ = new QLineEdit(QStringLiteral("0"), directionRow_);
    directionBox_->setProperty("sliderEdit", true);
    directionBox_->setAlignment(Qt::AlignRight);
    directionBox_->setFixedWidth(52);
    dl->addWidget(directionBox_);
    dl->addStretch();
    QHBoxLayout* cl = paramRow(contourRow_);
    // With a mapping and its inverse given, the scale of 1 is not used for this row. Position 156
    // shows as 20, the same distance refreshEffectRows falls back to.
    peakRow_ = addSliderRow(contourRow_, cl, tr("Peak steps:"), 0, 1000, 156, 1, 0, peakPixels, peakPosition);
    peakRow_.slider->setToolTip(
        tr("<html>How far in from the region's outline, in pixels, the effect climbs to full strength. A region "
           "narrower than twice this never reaches full strength. The slider is finely spaced at the low end "
           "and reaches 5000 px at the far right; the number beside it is always the real pixel count.</html>"));
    smoothnessRow_ = addSliderRow(contourRow_, cl, tr("Smoothness:"), 0, 100, 50, 0.01, 2);
    smoothnessRow_.slider->setToolTip(
        tr("<html>Rounds the ramp, turning the cone into a dome. It smooths the effect's own profile, never the "
           "depth underneath.</html>"));
    cl->addStretch();
    QHBoxLayout* pl = paramRow(posterizeRow_);
    levelsRow_ = addSliderRow(posterizeRow_, pl, tr("Levels:"), 2, 64, 6, 1, 0);
    levelsRow_.slider->setToolTip(
        tr("<html>How many depth steps the selection is reduced to; 2 is a pure near/far cut-out.</html>"));
    pl->addStretch();
    for (QWidget* row : {histogramRow1_, histogramRow2_, directionRow_, contourRow_, posterizeRow_})
        layout->addWidget(row);

    canvas_ = new DepthCanvas(this, this);
    // The large stretch factor gives the canvas the window's spare height; the control rows keep
    // their natural size.
    layout->addWidget(canvas_, 100);

    // Bottom row.
    auto* bottom = new QHBoxLayout;
    statusLabel_ = new QLabel(tr("No depth loaded."), this);
    statusLabel_->setStyleSheet(QStringLiteral("color: #808090;"));
    bottom->addWidget(statusLabel_, 100);
    bottom->addSpacing(8);
    resetButton_ = new QPushButton(tr("Reset from cues"), this);
    resetButton_->setToolTip(
        tr("Re-bake the depth map from the current cues and parameters, discarding edits here."));
    bottom->addWidget(resetButton_);
    bottom->addSpacing(6);
    applyButton_ = new QPushButton(tr("Apply"), this);
    applyButton_->setToolTip(tr("Apply the edited depth as the internal Depth Modeling map "
                                "(composited after the External depth map)."));
    bottom->addWidget(applyButton_);
    bottom->addStretch();
    closeButton_ = new QPushButton(tr("Close (Keep Edits)"), this);
    closeButton_->setFixedWidth(140);
    closeButton_->setToolTip(tr("<html>Close the editor without applying anything to the depth map. "
                                "The selections and their effects stay here for when you reopen "
                                "it.</html>"));
    bottom->addWidget(closeButton_);
    layout->addLayout(bottom);

    // Connections: toolbar.
    for (int i = 0; i < int(toolButtons_.size()); ++i)
        connect(toolButtons_[i], &QToolButton::clicked, this, [this, i] { setTool(i); });
    connect(wholeCanvasButton_, &QToolButton::clicked, this, &DepthEditorWindow::selectWholeCanvas);
    connect(firstButton_, &QToolButton::clicked, this, [this] {
        if (!regions_.empty()) selectRegion(0);
    });
    // The neighbour's index is passed on as it is: from region 0 selectRegion receives -1, and
    // from the last region the Next button passes the region count. What happens at the ends is
    // decided in selectRegion. The test here covers the empty list, where there is nothing to step
    // to.
    connect(previousButton_, &QToolButton::clicked, this, [this] {
        if (!regions_.empty()) selectRegion(current_ - 1);
    });
    connect(nextButton_, &QToolButton::clicked, this, [this] {
        if (!regions_.empty()) selectRegion(current_ + 1);
    });
    connect(lastButton_, &QToolButton::clicked, this, [this] {
        if (!regions_.empty()) selectRegion(int(regions_.size()) - 1);
    });
    connect(deleteButton_, &QToolButton::clicked, this, &DepthEditorWindow::deleteCurrentRegion);
    // Zooms about the middle of the canvas, since a button click gives no cursor position on it.
    // The factors 0.8 and 1.25 multiply to 1, so one step out followed by one step in asks for the
    // same scale again.
    connect(zoomOutButton_, &QToolButton::clicked, this,
            [this] { zoomAt(0.8, canvas_->width() / 2, canvas_->height() / 2); });
    connect(fitButton_, &QToolButton::clicked, this, &DepthEditorWindow::fitView);
    connect(zoomInButton_, &QToolButton::clicked, this,
            [this] { zoomAt(1.25, canvas_->width() / 2, canvas_->height() / 2); });
    connect(clearButton_, &QToolButton::clicked, this, &DepthEditorWindow::clearAllRegions);
    connect(undoButton_, &QToolButton::clicked, this, &DepthEditorWindow::undo);
    connect(redoButton_, &QToolButton::clicked, this, &DepthEditorWindow::redo);
    connect(overlayButton_, &QToolButton::toggled, this, [this](bool on) {
        showSelection_ = on;
        updateDisplayImage();
        repaintCanvas();
    });
    // The option rows are refreshed because the Source slider belongs to this button.
    // underlaySync_ suppresses the signal when the state is being set from the other side, which
    // would otherwise hear its own change back.
    connect(sourceButton_, &QToolButton::toggled, this, [this](bool on) {
        underlayOn_ = on;
        updateOptionRows();
        updateDisplayImage();
        repaintCanvas();
        if (!underlaySync_) emit sourceUnderlayChanged(underlayOn_, underlayOpacity_);
    });
    // The choice is saved as a percentage and applied as a fraction, so 50 is stored and 0.5
    // handed on. Optimized passes 0 both times.
    connect(resolutionCombo_, &QComboBox::currentIndexChanged, this, [this](int index) {
        const int percent = resolutionCombo_->itemData(index).toInt();
        setDepthEditPreviewScale(percent);
        setWorkingScale(percent * 0.01);
    });

    // Tool options and brush.
    connect(toleranceRow_.slider, &QSlider::valueChanged, this, [this](int v) {
        if (!syncingControls_) tolerance_ = float(v * 0.01);
    });
    // The opacity is remembered and announced even while the underlay is off, but the picture is
    // rebuilt only while it is on, since nothing visible would change otherwise.
    connect(sourceRow_.slider, &QSlider::valueChanged, this, [this](int v) {
        if (syncingControls_) return;
        underlayOpacity_ = v * 0.01;
        if (underlayOn_) {
            updateDisplayImage();
            repaintCanvas();
        }
        if (!underlaySync_) emit sourceUnderlayChanged(underlayOn_, underlayOpacity_);
    });
    connect(brushSizeRow_.slider, &QSlider::valueChanged, this, [this](int v) {
        brushSize_ = v;
        repaintCanvas();
    });
    connect(softnessRow_.slider, &QSlider::valueChanged, this, [this](int v) { brushSoftness_ = v * 0.01; });
    connect(opacityRow_.slider, &QSlider::valueChanged, this, [this](int v) { brushOpacity_ = v * 0.01; });
    // Both signals are needed. During a drag valueChanged arrives with the handle down and is
    // ignored, so the release delivers the final level; a change by keyboard or through the value
    // box has no release and is taken from valueChanged.
    connect(levelRow_.slider, &QSlider::valueChanged, this, &DepthEditorWindow::releaseLevelSlider);
    connect(levelRow_.slider, &QSlider::sliderReleased, this, &DepthEditorWindow::releaseLevelSlider);

    // Settings.
    wireSettingSlider(featherRow_.slider, [this](int v) { settings_.feather = float(v); });
    wireSettingSlider(growRow_.slider, [this](int v) { settings_.grow = v; });
    wireSettingSlider(amountRow_.slider, [this](int v) { settings_.amount = v * 0.01; });
    // Several sliders write to the same field: p1 is also set by Shadows and Levels, p2 by
    // Highlights and Peak steps, and p4 by both Midtones and Smoothness. What a field means
    // depends on the effect type, and refreshEffectRows shows just the rows that suit it, so two
    // sliders of one field are not on screen together.
    wireSettingSlider(mainRow_.slider, [this](int v) { settings_.p1 = v * 0.01; });
    wireSettingSlider(secondRow_.slider, [this](int v) { settings_.p2 = v * 0.01; });
    wireSettingSlider(shadowsRow_.slider, [this](int v) { settings_.p1 = v * 0.01; });
    wireSettingSlider(highlightsRow_.slider, [this](int v) { settings_.p2 = v * 0.01; });
    wireSettingSlider(midtonesRow_.slider, [this](int v) { settings_.p4 = v * 0.01; });
    wireSettingSlider(lowRow_.slider, [this](int v) { settings_.p5 = v * 0.01; });
    wireSettingSlider(highRow_.slider, [this](int v) { settings_.p6 = v * 0.01; });
    // Stores the distance in pixels, not the slider position. The conversion has to match the one
    // used for the value box.
    wireSettingSlider(peakRow_.slider, [this](int v) { settings_.p2 = peakPixels(v); });
    wireSettingSlider(smoothnessRow_.slider, [this](int v) { settings_.p4 = v * 0.01; });
    // A whole count of steps, unlike the other sliders that write p1, which store hundredths.
    wireSettingSlider(levelsRow_.slider, [this](int v) { settings_.p1 = v; });
    connect(effectCombo_, &QComboBox::currentIndexChanged, this, &DepthEditorWindow::setEffectType);
    connect(modeCombo_, &QComboBox::currentIndexChanged, this, &DepthEditorWindow::setEffectChoice);
    // The angle is brought into 0 up to but not including 360: 725 becomes 5, and -90 becomes 270.
    // Unreadable text changes no setting; the box then returns to the current angle and nothing is
    // applied.
    connect(directionBox_, &QLineEdit::editingFinished, this, [this] {
        bool ok = false;
        const double x = directionBox_->text().trimmed().toDouble(&ok);
        if (ok && std::isfinite(x)) {
            double g = std::fmod(x, 360.0);
            if (g < 0.0) g += 360.0;
            // Adding 360 to a tiny negative remainder can round to exactly 360, which has to count
            // as 0.
            if (g >= 360.0) g = 0.0;
            settings_.gradient = g;
            dial_->setAngle(g);
        }
        {
            const QSignalBlocker block(directionBox_);
            directionBox_->setText(QString::number(std::lround(settings_.gradient)));
        }
        if (ok && std::isfinite(x)) applySettingsToCurrentRegion();
    });
    // The dial tells through its second argument whether a drag is going on, so this follows the
    // rule of wireSettingSlider without its press and release signals. The angle is stored and
    // shown at each call, and the final call with dragging false applies it to the region. Calls
    // made while the controls are being loaded are ignored.
    dial_->onAngle = [this](double angle, bool dragging) {
        if (syncingControls_) return;
        settings_.gradient = angle;
        {
            const QSignalBlocker block(directionBox_);
            directionBox_->setText(QString::number(std::lround(angle)));
        }
        if (dragging) {
            sliderDragging_ = true;
            applyPending_ = true;
        } else {
            sliderDragging_ = false;
            applySettingsToCurrentRegion();
        }
    };

    // Bottom row.
    connect(resetButton_, &QPushButton::clicked, this, &DepthEditorWindow::requestResetFromCues);
    connect(applyButton_, &QPushButton::clicked, this, &DepthEditorWindow::apply);
    // Hiding keeps the window object and with it the regions, so reopening finds them again.
    connect(closeButton_, &QPushButton::clicked, this, &QWidget::hide);
    // history_ has to exist before buildUi runs, or the two buttons would not follow the undo
    // stack.
    connect(history_, &UndoStack::changed, this, &DepthEditorWindow::updateUndoRedoButtons);

    // Each key once: two shortcuts on one key make both ambiguous, and a
    // platform whose Redo already includes Ctrl+Shift+Z would lose it.
    addShortcuts(this, QKeySequence::keyBindings(QKeySequence::Undo), &DepthEditorWindow::undo);
    addShortcuts(this, QKeySequence::keyBindings(QKeySequence::Redo) << QKeySequence(QStringLiteral("Ctrl+Shift+Z")),
                 &DepthEditorWindow::redo);

    resize(900, 640);
    // Needs the complete set of buttons, so it runs after they are made; later theme changes
    // arrive through the connection below.
    themeIcons();
    updateOptionRows();
    connect(ThemeManager::instance(), &ThemeManager::themeChanged, this, &DepthEditorWindow::themeIcons);
    // The connections are live by now, but refreshEffectRows raises syncingControls_ while it
    // moves sliders, so no region is changed.
    refreshEffectRows();
    updateCounter();
}

void DepthEditorWindow::themeIcons() { themeToolButtons(themedButtons_); }

// Takes the level for coming strokes and, if the depth brush's own region is the current one,
// re-levels what was painted there. A move from 0.50 to 0.70 sets that region's p1 to 0.70 and
// records one undo step. It is connected to both valueChanged and sliderReleased, so it returns
// early while the handle is down.
void DepthEditorWindow::releaseLevelSlider() {
    if (syncingControls_ || levelRow_.slider->isSliderDown()) return;
    brushLevel_ = levelRow_.slider->value() * 0.01;
    // brushLevel_ is already stored at this point, so these tests only decide whether existing
    // paint changes too. The index checks come before the access to regions_, as current_ may
    // point at no region.
    if (tool_ != kToolDepthBrush || brushRegion_ != current_ || current_ < 0 || current_ >= int(regions_.size()))
        return;
    DepthAction& region = regions_[current_];
    // An unchanged level ends here, so a press and release without a move adds no empty undo step.
    if (region.type != qve::kDepthFlatten || region.p1 == brushLevel_) return;
    DepthAction earlier = region;
    // The undo step concerns the parameters. The coverage image is not altered by a new level, so
    // it is dropped from the copy instead of being kept in the history.
    earlier.cover = qve::Image();
    region.p1 = brushLevel_;
    // If the panel is set to the same effect, its value follows; otherwise the next applied
    // setting would bring back the old level.
    if (region.type == settings_.type) settings_.p1 = brushLevel_;
    // By now the region holds the new level and the copy holds the old one, which gives the undo
    // step both sides. The depth is recomputed before the display image, so that the picture is
    // built from the new level.
    pushParamStep(current_, earlier);
    recomputeDepth();
    updateDisplayImage();
    updateStatus();
    repaintCanvas();
}

// Copies the settings common to the effects into their controls. The sliders still emit
// valueChanged, but syncingControls_ makes the handlers return. The flag's earlier value is
// restored at the end instead of false, so a caller that has raised it itself stays covered.
// Values beyond a slider's range are shown at its limit while settings_ keeps them: a feather of
// 80 shows as 64 and remains 80.
void DepthEditorWindow::loadRegionRow() {
    const bool was = syncingControls_;
    syncingControls_ = true;
    featherRow_.slider->setValue(positionFor(featherRow_.slider, settings_.feather, 1.0));
    growRow_.slider->setValue(positionFor(growRow_.slider, settings_.grow, 1.0));
    amountRow_.slider->setValue(positionFor(amountRow_.slider, settings_.amount, 0.01));
    // A type outside the list leaves the selected entry as it is.
    if (settings_.type >= 0 && settings_.type <= 9) effectCombo_->setCurrentIndex(settings_.type);
    syncingControls_ = was;
}

// Fits the controls to settings_.type in three stages: it sets labels, ranges and choices, then
// shows the rows the effect uses, then loads the values. Ranges must come before values, since a
// value is held to the range its slider has at that moment. Unlike loadRegionRow it also writes to
// settings_, replacing missing or unsuitable values and rounding others to slider steps. For None
// no parameter is loaded, so p1 to p6 pass through unchanged.
void DepthEditorWindow::refreshEffectRows() {
    const bool was = syncingControls_;
    syncingControls_ = true;
    // Clearing and refilling the list changes its current index and so calls setEffectChoice;
    // syncingControls_ is already raised when that happens.
    modeCombo_->clear();
    const int type = settings_.type;
    const bool known = type >= 0 && type <= 9;

    struct MainRow {
        const char* label;
        int minimum;
        const char* tip;
    };
    // Indexed by effect type, 0 to 7. Entry 6 is blank because the histogram has rows of its own;
    // it is there to keep Contour at index 7. A new entry has to be added at its type's position.
    static const MainRow mains[] = {
        {"Raise / lower:", -100, "Raise (+, nearer) or lower (-, farther) the depth inside the selection."},
        {"Radius:", 0, "Smooth the depth inside the selection. Larger = softer."},
        {"Strength:", 0, "Dome the selection so its center pushes toward (or away from) the viewer."},
        {"Target depth:", 0,
         "<html>How strongly pixels darker than the threshold are inverted. 1 = a full invert (dark = near); 0 "
         "brings the highlights down to 50%; values between blend the two.</html>"},
        {"Target:", 0, "Blend the selected depth toward a single value (or its own mean)."},
        {"Near:", 0, "Depth at the start of the ramp."},
        {nullptr, 0, nullptr},
        {"Strength:", 0,
         "<html>How much the depth is raised (or lowered) once the ramp reaches full strength, deep inside the "
         "region.</html>"},
    };
    // Leaves out Histogram, Posterize and None. An unknown type does show the main row, with the
    // label and range it had last, because there is no table entry to read; the test below keeps
    // such a type away from the array.
    const bool mainShown = !known || (type >= 0 && type <= 5) || type == 7;
    if (known && mainShown) {
        const MainRow& m = mains[type];
        mainRow_.label->setText(tr(m.label));
        // The minimum separates Offset from the rest. A value of -0.3 loads as -30 with this
        // range; had the previous effect's 0 to 100 still been in force, it would have become 0.
        // Changing the range can itself move the slider, which the raised flag keeps from counting
        // as an edit.
        mainRow_.slider->setRange(m.minimum, 100);
        mainRow_.slider->setToolTip(tr(m.tip));
    }
    const bool secondShown = type == 3 || type == 5;
    if (type == 3) {
        secondRow_.label->setText(tr("Threshold:"));
        secondRow_.slider->setToolTip(tr("<html>Source-luminance cutoff: pixels darker than this are bump-darked "
                                         "(inverted); brighter pixels are left unchanged.</html>"));
    } else if (type == 5) {
        secondRow_.label->setText(tr("Far:"));
        secondRow_.slider->setToolTip(tr("Depth at the end of the ramp."));
    }
    // The order of the two texts is the meaning of p3: index 0 is the first choice, 1 the second.
    // For the other effects the list stays empty, and that is what hides the combo box further
    // down.
    if (type == 2 || type == 7)
        modeCombo_->addItems({tr("Bulge out"), tr("Pinch in")});
    else if (type == 4)
        modeCombo_->addItems({tr("To target value"), tr("To region mean")});
    showRow(secondRow_, secondShown);

    const bool modeShown = modeCombo_->count() > 0;
    if (modeShown) {
        // The box is refilled as effects change, so its minimum width is worked out from the texts
        // now in it. The widest text is measured in the box's font, and the style then adds its
        // own frame and arrow; with 0 as the start, the result depends on the present items alone.
        const QFontMetrics fm(modeCombo_->font());
        int widest = 0;
        for (int i = 0; i < modeCombo_->count(); ++i) widest = std::max(widest, fm.horizontalAdvance(modeCombo_->itemText(i)));
        QStyleOptionComboBox option;
        option.initFrom(modeCombo_);
        const QSize size = modeCombo_->style()->sizeFromContents(QStyle::CT_ComboBox, &option,
                                                                 QSize(widest, fm.height()), modeCombo_);
        modeCombo_->setMinimumWidth(size.width());
        // p3 may come from an effect with other choices or hold an unsuitable number, so it is
        // held to the list: 5 selects the second of two entries. settings_.p3 is not rewritten
        // here.
        modeCombo_->setCurrentIndex(std::clamp(settings_.p3, 0, modeCombo_->count() - 1));
    }
    modeCombo_->setVisible(modeShown);
    showRow(mainRow_, mainShown);
    histogramRow1_->setVisible(type == 6);
    histogramRow2_->setVisible(type == 6);
    directionRow_->setVisible(type == 5);
    contourRow_->setVisible(type == 7);
    posterizeRow_->setVisible(type == 8);

    // Each shown setting is re-read from its slider, so it lies on the grid.
    auto load = [](const SliderRow& row, double value, double scale) {
        // At scale 0.01 a value of 0.374 goes to position 37 and comes back as 0.37. A value
        // outside the range comes back as the limit, so the caller stores what the slider really
        // shows.
        row.slider->setValue(positionFor(row.slider, value, scale));
        return row.slider->value() * scale;
    };
    if (type == 8) {
        // p1 may still hold another effect's fraction, such as an Offset of 0.2. Fewer than two
        // levels makes no sense here, so it becomes 6, the slider's starting value, where plain
        // limiting would have given 2.
        if (settings_.p1 < 2.0) settings_.p1 = 6.0;
        settings_.p1 = load(levelsRow_, settings_.p1, 1.0);
    }
    if (type == 7) {
        // p2 is a distance for Contour but a fraction for effects such as Gradient, so anything
        // under one pixel is taken as left over and replaced by 20. The slider is cubic, which is
        // why load, made for linear scales, is not used: 20 goes to position 156 and is stored as
        // about 19.98.
        if (settings_.p2 < 1.0) settings_.p2 = 20.0;
        peakRow_.slider->setValue(peakPosition(settings_.p2));
        settings_.p2 = peakPixels(peakRow_.slider->value());
        settings_.p4 = load(smoothnessRow_, settings_.p4, 0.01);
    }
    if (type == 5) {
        // The angle is not rounded to a grid: settings_ keeps its fraction while the box shows
        // whole degrees, so 12.4 reads as 12. Writing the text does not emit editingFinished, so
        // the box's handler does not run.
        dial_->setAngle(settings_.gradient);
        directionBox_->setText(QString::number(std::lround(settings_.gradient)));
    }
    // Contour passes here as well for its Strength in p1. Its p2, the pixel distance set above, is
    // left alone because the second row is not shown for it; loading it there would cut it down to
    // at most 1.
    if (mainShown) {
        settings_.p1 = load(mainRow_, settings_.p1, 0.01);
        if (secondShown) settings_.p2 = load(secondRow_, settings_.p2, 0.01);
    }
    // The rows follow their order on screen, not the numbering: Midtones is p4, after Highlights
    // in p2. p3 is skipped, as it holds the choice of the combo box, which the histogram does not
    // use.
    if (type == 6) {
        settings_.p1 = load(shadowsRow_, settings_.p1, 0.01);
        settings_.p2 = load(highlightsRow_, settings_.p2, 0.01);
        settings_.p4 = load(midtonesRow_, settings_.p4, 0.01);
        settings_.p5 = load(lowRow_, settings_.p5, 0.01);
        settings_.p6 = load(highRow_, settings_.p6, 0.01);
    }
    syncingControls_ = was;
}
