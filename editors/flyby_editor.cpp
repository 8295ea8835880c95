/*
 * Runs the flyby editor window: a toolbar, the image canvas with a depth view under it, and a side
 * panel for the selected point or camera. The points of a 2.5D path live in the canvas's list; a
 * 3D flight lives in path_.flight and the canvas shows points derived from it, with path_.is3D
 * telling the handlers which one to work on. An edit changes the model first, then brings the
 * views in line and ends in propagateEdit, which hands it to history_. Undo and redo return
 * through restore and setScriptText. Filling a panel fires the same signals as editing it, so the
 * load methods set panelLoading_ and the edit handlers return while it is set.
 */
#include "editors/flyby_editor.h"

#include "animation/flyby_path.h"
#include "app/dialogs.h"
#include "app/settings.h"
#include "app/slider_rows.h"
#include "app/theme_manager.h"
#include "app/tool_icons.h"
#include "editors/add_shortcut.h"
#include "editors/flyby_path_text.h"
#include "editors/flyby_script_file.h"
#include "editors/flyby_status.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const char kFileFilter[] = "Quarvel script (*.qvsc);;Flyby script (*.txt *.flyby);;All files (*)";
const char kScriptPathKey[] = "lastScriptPath";
const char kSplitKey[] = "ui/flybyCanvasSplit";
constexpr float kFocusBlurUnit = 0.05f;   // the Focus blur row shows blur / 0.05
constexpr double kMinAimAhead = 0.08;

// Both macros glue the frame and the body together as adjacent string literals, so the body has to
// be a literal and the icon is a plain constant with no work at startup. The markup uses single
// quotes so that nothing needs escaping inside the C++ string.
#define QV_SVG(body) "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 80 80'>" body "</svg>"
#define QV_SVG24(body) "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>" body "</svg>"
const char kNewSvg[] = QV_SVG("<path d='M20 10 H46 L60 24 V70 H20 Z' fill='none' stroke='#1F2937' stroke-width='5'/>"
                              "<path d='M46 10 V24 H60' fill='none' stroke='#1F2937' stroke-width='4'/>"
                              "<path d='M62 44 L66 54 L76 58 L66 62 L62 72 L58 62 L48 58 L58 54 Z' fill='#E2B23C'/>");
// The transport, path file and history buttons come from the built-in icon set.
const char* const kLoadSvg = qvicon::flybyPathLoad;
const char* const kSaveSvg = qvicon::flybyPathSave;
const char kScriptSvg[] = QV_SVG("<path d='M18 8 H50 L62 20 V72 H18 Z' fill='none' stroke='#1F2937' stroke-width='5'/>"
                                 "<path d='M34 36 L26 46 L34 56 M46 36 L54 46 L46 56' stroke='#2563EB' stroke-width='5' fill='none'/>");
const char* const kUndoSvg = qvicon::undo;
const char* const kRedoSvg = qvicon::redo;
const char* const kPlaySvg = qvicon::flyPlay;
const char* const kPointPreviewSvg = qvicon::flyPlayHere;
const char* const kPauseSvg = qvicon::flyPause;
const char* const kStopSvg = qvicon::flyStop;
const char kLoopSvg[] = QV_SVG("<path d='M20 40 A20 20 0 0 1 56 28' stroke='#1F2937' stroke-width='6' fill='none'/>"
                               "<path d='M60 40 A20 20 0 0 1 24 52' stroke='#1F2937' stroke-width='6' fill='none'/>"
                               "<path d='M50 18 L62 28 L48 34 Z M30 62 L18 52 L32 46 Z' fill='#1F2937'/>");
const char kZoomOutSvg[] = QV_SVG("<circle cx='34' cy='34' r='20' fill='none' stroke='#1F2937' stroke-width='6'/>"
                                  "<path d='M48 48 L70 70 M24 34 H44' stroke='#1F2937' stroke-width='6'/>");
const char kZoomInSvg[] = QV_SVG("<circle cx='34' cy='34' r='20' fill='none' stroke='#1F2937' stroke-width='6'/>"
                                 "<path d='M48 48 L70 70 M24 34 H44 M34 24 V44' stroke='#1F2937' stroke-width='6'/>");
const char kFitSvg[] = QV_SVG("<rect x='18' y='22' width='44' height='36' fill='none' stroke='#1F2937' stroke-width='4'/>"
                              "<path d='M8 20 V8 H20 M60 8 H72 V20 M72 60 V72 H60 M20 72 H8 V60' stroke='#2563EB' "
                              "stroke-width='5' fill='none'/>");
const char kConverterSvg[] = QV_SVG("<path d='M20 20 H60 V60 H20 Z M40 20 V60 M20 40 H60' stroke='#1F2937' stroke-width='3' fill='none'/>"
                                    "<path d='M6 6 L18 18 M6 6 H14 M6 6 V14 M74 74 L62 62 M74 74 H66 M74 74 V66' "
                                    "stroke='#2563EB' stroke-width='4' fill='none'/>");
const char kConvertSvg[] = QV_SVG("<circle cx='14' cy='60' r='6' fill='#1F2937'/><circle cx='50' cy='20' r='6' fill='#1F2937'/>"
                                  "<path d='M14 60 C20 30 40 50 50 20' stroke='#1F2937' stroke-width='4' fill='none' "
                                  "stroke-dasharray='4 4'/><path d='M56 52 H74 M66 44 L74 52 L66 60' stroke='#2563EB' "
                                  "stroke-width='5' fill='none'/>");
const char kWiggleSvg[] = QV_SVG("<circle cx='10' cy='40' r='6' fill='#1F2937'/><circle cx='70' cy='40' r='6' fill='#1F2937'/>"
                                 "<path d='M16 40 C26 16 34 16 40 40 S54 64 64 40' stroke='#2563EB' stroke-width='5' fill='none'/>");
const char kExportSvg[] = QV_SVG("<path d='M10 66 C26 20 50 60 70 14' stroke='#1F2937' stroke-width='5' fill='none' "
                                 "stroke-dasharray='6 5'/>");
const char kFirstSvg[] = QV_SVG24("<path d='M6 5 V19 M17 6 L10 12 L17 18' stroke='#1F2937' stroke-width='2.5' fill='none'/>");
const char kPrevSvg[] = QV_SVG24("<path d='M15 6 L8 12 L15 18' stroke='#1F2937' stroke-width='2.5' fill='none'/>");
const char kNextSvg[] = QV_SVG24("<path d='M9 6 L16 12 L9 18' stroke='#1F2937' stroke-width='2.5' fill='none'/>");
const char kLastSvg[] = QV_SVG24("<path d='M18 5 V19 M7 6 L14 12 L7 18' stroke='#1F2937' stroke-width='2.5' fill='none'/>");
const char kDeleteSvg[] = QV_SVG24("<path d='M6 6 L18 18 M18 6 L6 18' stroke='#DC2626' stroke-width='3' fill='none'/>");
#undef QV_SVG
#undef QV_SVG24

// Both texts go into one arg() call, which fills the two places in a single pass. With two chained
// calls a percent sign and digit inside the description could be taken for a place marker.
QString optionTooltip(const QString& description, bool during) {
    return QStringLiteral("<html>%1<br><br>Takes effect %2. Unchecked, the value already in effect carries on "
                          "unchanged.</html>")
        .arg(description,
             during ? QStringLiteral("from the start of the move into this point (on the start point, from the very "
                                     "first frame)")
                    : QStringLiteral("on arrival at this point, once the move has finished"));
}

const char kAdoptNote[] = "<br><br>Angle and Amp are adopted at the next moment the sweep crosses its center point, "
                          "which may be a few frames later - changing them mid-stroke would jump the image.";

// The nine optionals in panel order: roll, then the four of "During move",
// then the four of "On arrival".
FlybyOptional* optionals(FlybyPoint& p, int i) {
    // Returns a pointer into p itself, so a caller can read or overwrite the field through it; a
    // caller with a const point works on a copy. Index 0 is the roll, 1 to 4 the move, 5 to 8 the
    // arrival. loadPointPanel and panelValues list their rows in this same order and pair them by
    // index, so a change here must be made there too. The index is not checked and has to be 0 to
    // 8.
    FlybyOptional* all[9] = {&p.roll,       &p.sway_before, &p.amp_before,    &p.period_before, &p.fps_before,
                             &p.sway_after, &p.amp_after,   &p.period_after,  &p.fps_after};
    return all[i];
}

// A rounded pixel coordinate, halves away from zero.
QString pixelText(double v) { return QString::number(std::lround(v)); }

// Turns a model value into whole slider steps: a zoom of 1.5 at scale 0.01 gives 150. Rounding
// matters because a division that lands a hair below 29 would become 28 with a cast alone.
int steps(double value, double scale) { return int(std::lround(value / scale)); }

// Builds one row with the label in front and the control taking the remaining width. The minimum
// label width of 74 is the one makeOptRow gives its check boxes, so both kinds of row start their
// controls at the same place. With tipOnLabel false the tooltip sits on the control alone. The row
// belongs to the layout it is added to.
QHBoxLayout* labeledRow(QVBoxLayout* layout, QWidget* parent, const QString& label, QWidget* control,
                        const QString& tooltip, bool tipOnLabel) {
    auto* row = new QHBoxLayout;
    auto* name = new QLabel(label, parent);
    name->setMinimumWidth(74);
    row->addWidget(name);
    row->addWidget(control, 1);
    if (!tooltip.isEmpty()) {
        if (tipOnLabel) name->setToolTip(tooltip);
        control->setToolTip(tooltip);
    }
    layout->addLayout(row);
    return row;
}

} // namespace

// The history gets two callbacks, one that describes the present state and one that brings a state
// back, and so needs no knowledge of the canvas or the panels. The window is built without a path:
// the owner supplies the image through setBackdrop and a script through setScriptText.
FlybyEditor::FlybyEditor(QWidget* parent)
    : QDialog(parent),
      history_([this] { return snapshot(); }, [this](const FlybyEditorSnapshot& s) { restore(s); }, this) {
    setWindowTitle(tr("Flyby Interactive Editor"));
    setWindowFlags(Qt::Window);
    setModal(false);
    resize(900, 600);
    connect(&history_.stack(), &UndoStack::changed, this, &FlybyEditor::updateUndoButtons);
    connect(&history_, &FlybyHistory::applyRequested, this, &FlybyEditor::applyRequested);

    // The canvas comes before the toolbar because buildToolbar connects the zoom and fit buttons
    // directly to it, and a connection needs an existing receiver.
    canvas_ = new FlybyCanvas(this);

    auto* toolbarRow = new QWidget(this);
    auto* toolbar = new QHBoxLayout(toolbarRow);
    toolbar->setContentsMargins(6, 4, 6, 4);
    toolbar->setSpacing(3);
    // The navigation and delete buttons are made here as children of the toolbar row, so the
    // recursive search below finds them as well. The filter stays on them when updateModeUi later
    // moves them into a panel header.
    buildToolbar(toolbarRow, toolbar);

    // A press on any button first commits a typed, unconfirmed row value.
    for (QToolButton* b : toolbarRow->findChildren<QToolButton*>()) b->installEventFilter(this);
    themeToolButtons(buttons_);
    connect(ThemeManager::instance(), &ThemeManager::themeChanged, this, [this] { themeToolButtons(buttons_); });

    splitter_ = new QSplitter(Qt::Vertical, this);
    splitter_->addWidget(canvas_);
    planView_ = new FlybyPlanView(splitter_);
    planView_->hide();
    splitter_->addWidget(planView_);
    canvas_->setMinimumHeight(160);
    splitter_->setChildrenCollapsible(false);
    splitter_->setCollapsible(0, false);
    splitter_->setCollapsible(1, false);
    splitter_->setStretchFactor(0, 3);
    splitter_->setStretchFactor(1, 1);
    // The splitter position outlives the window: it is stored on each move of the handle and
    // restored here. Without a stored state the canvas and depth view start at 420 to 180.
    const QByteArray split = QSettings().value(kSplitKey).toByteArray();
    if (split.isEmpty()) splitter_->setSizes({420, 180});
    else splitter_->restoreState(split);
    connect(splitter_, &QSplitter::splitterMoved, this,
            [this] { QSettings().setValue(kSplitKey, splitter_->saveState()); });

    // loadPanel3d comes first because it also stores the index, clamped, in path_.selectedCamera.
    // syncCanvasFrom3d then converts path_ with the new selection in place; the other way round
    // the canvas would be filled from the old one.
    connect(planView_, &FlybyPlanView::selectionChanged, this, [this](int index) {
        loadPanel3d(index);
        syncCanvasFrom3d();
    });
    // The depth view was given a pointer to path_.flight by updateModeUi, so the flight already
    // holds the change when this runs and nothing is copied back. The panel and the canvas are
    // brought in line with it, then the edit is handed on.
    connect(planView_, &FlybyPlanView::modelChanged, this, [this] {
        loadPanel3d(planView_->selected());
        syncCanvasFrom3d();
        refreshStatus();
        propagateEdit();
    });
    connect(planView_, &FlybyPlanView::pointDeleteRequested, this, &FlybyEditor::deleteWaypoint);

    auto* side = new QWidget(this);
    side->setObjectName(QStringLiteral("sidePanel"));
    side->setFixedWidth(kSidePanelWidth);
    sidePanel_ = side;
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(8, 8, 8, 8);
    hintLabel_ = new QLabel(tr("Click the image to drop path points. Drag a point to move it. Click a point to edit "
                               "it here."),
                            side);
    hintLabel_->setWordWrap(true);
    hintLabel_->setStyleSheet(QStringLiteral("color:#999; font-size:11px;"));
    sideLayout->addWidget(hintLabel_);
    auto* scroll = new QScrollArea(side);
    sideScroll_ = scroll;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget(scroll);
    auto* innerLayout = new QVBoxLayout(inner);
    innerLayout->setContentsMargins(0, 0, 0, 0);
    // Both groups are built once and stay in the layout for the life of the window. Switching
    // between a path and a flight shows and hides them, which is why the width measurement has to
    // look at hidden rows too.
    buildPointGroup(inner, innerLayout);
    buildPanel3d(inner, innerLayout);
    innerLayout->addStretch();
    scroll->setWidget(inner);
    sideLayout->addWidget(scroll, 1);
    statusLabel_ = new QLabel(QStringLiteral("-"), side);
    statusLabel_->setObjectName(QStringLiteral("statusLabel"));
    statusLabel_->setWordWrap(true);
    statusLabel_->setTextFormat(Qt::PlainText);  // script file paths, parser messages
    statusLabel_->setStyleSheet(QStringLiteral("color:#bbb; font-size:11px;"));
    sideLayout->addWidget(statusLabel_);

    auto* windowLayout = new QVBoxLayout(this);
    windowLayout->setContentsMargins(0, 0, 0, 0);
    windowLayout->setSpacing(0);
    windowLayout->addWidget(toolbarRow);
    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->addWidget(splitter_, 1);
    body->addWidget(side, 0);
    windowLayout->addLayout(body, 1);

    connect(canvas_, &FlybyCanvas::selectionChanged, this, &FlybyEditor::onSelectionChanged);
    connect(canvas_, &FlybyCanvas::modelChanged, this, &FlybyEditor::onModelChanged);
    connect(canvas_, &FlybyCanvas::pointAddRequested, this, &FlybyEditor::addWaypointAt);
    connect(canvas_, &FlybyCanvas::segmentInsertRequested, this, &FlybyEditor::insertWaypointOnSegment);
    connect(canvas_, &FlybyCanvas::aimMoveRequested, this, &FlybyEditor::moveAimTo);
    connect(canvas_, &FlybyCanvas::pointDeleteRequested, this, &FlybyEditor::deleteWaypoint);
    // The rows change their width with the point shown, the mode and the
    // style: the panel follows every new layout of its rows.
    inner->installEventFilter(this);
    fitSidePanel();
}

// The width is the widest rows measured so far plus the scroll bar, the scroll area's frame and
// the panel's margins. Rows of 300, a bar of 16, no frame and margins of 8 on both sides give 332.
// kSidePanelWidth is the lower limit. The measuringRows_ test stops the method from running again
// while widestRowsWidth shows and hides rows, which can itself request a new layout.
void FlybyEditor::fitSidePanel() {
    // The panel is never narrower than its rows: nothing in it is cut and
    // it needs no sideways scroll bar (the style and the mode decide how
    // wide the rows are). It is as wide as its widest panel from the start:
    // a panel that grew with the point shown would move the canvas under
    // the cursor between two clicks.
    if (!sidePanel_ || !sideScroll_ || !sideScroll_->widget() || measuringRows_) return;
    const QMargins m = sidePanel_->layout()->contentsMargins();
    // The header's buttons join the rows when the first mode is set up.
    if (widestRows_ == 0 && navHost_) widestRows_ = widestRowsWidth();
    const int rows = std::max(widestRows_, sideScroll_->widget()->minimumSizeHint().width());
    // While navHost_ is unset the value stays 0, which means not measured. Remembering a width
    // taken before the header buttons are in place would skip the full measurement above for good,
    // until a style or font change resets it.
    widestRows_ = std::max(widestRows_, navHost_ ? rows : 0);
    const int bar = sideScroll_->verticalScrollBar()->sizeHint().width();
    const int needed = rows + bar + 2 * sideScroll_->frameWidth() + m.left() + m.right();
    sidePanel_->setFixedWidth(std::max(kSidePanelWidth, needed));
}

namespace {

// Searches the layout and the layouts nested in it, depth first. It does not enter the layouts of
// child widgets, so a widget counts as found just where its own parent's layout places it. A
// spacer gives null for both widget() and layout() and is passed over.
bool laidOutIn(const QLayout* layout, const QWidget* widget) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == widget) return true;
        if (item->layout() && laidOutIn(item->layout(), widget)) return true;
    }
    return false;
}

} // namespace

// Measures the panel as if all its rows were showing at once: the hidden ones are shown, the
// minimum width is read, and the same ones are hidden again. isHidden() is true for a widget
// hidden itself and not for one that is merely inside a hidden group, so showing a group brings
// its ordinary rows along. The list is complete before the first widget is shown, so the restoring
// loop touches exactly those that were hidden.
int FlybyEditor::widestRowsWidth() {
    QWidget* inner = sideScroll_->widget();
    // Only the rows the panel's own layouts hide and show: the toolkit's
    // inner parts of a control keep their state.
    QList<QWidget*> hidden;
    for (QWidget* w : inner->findChildren<QWidget*>())
        if (w->isHidden() && !w->isWindow() && w->parentWidget() && w->parentWidget()->layout() &&
            laidOutIn(w->parentWidget()->layout(), w))
            hidden << w;
    measuringRows_ = true;
    // Painting is off during the measurement so the extra rows do not flash up. The former setting
    // is put back instead of plain true, in case updates were already disabled by a caller.
    const bool updates = sidePanel_->updatesEnabled();
    sidePanel_->setUpdatesEnabled(false);
    for (QWidget* w : hidden) w->setVisible(true);
    const int width = inner->minimumSizeHint().width();
    for (QWidget* w : hidden) w->setVisible(false);
    sidePanel_->setUpdatesEnabled(updates);
    measuringRows_ = false;
    return width;
}

// Creates the controls from left to right; the order of the group calls is the order on screen.
// Buttons made through the helpers are also entered in buttons_, the list that themeToolButtons
// recolours when the theme changes. Actions that concern the main window, such as pausing or
// exporting, are connected straight to this dialog's signals.
void FlybyEditor::buildToolbar(QWidget* row, QHBoxLayout* layout) {
    // Moves the given widgets into a small container of their own and leaves a gap of 14 after it.
    // They remain descendants of the toolbar row, so the constructor's search for tool buttons
    // still reaches them.
    auto group = [&](std::initializer_list<QWidget*> widgets) {
        auto* g = new QWidget(row);
        auto* gl = new QHBoxLayout(g);
        gl->setContentsMargins(0, 0, 0, 0);
        gl->setSpacing(3);
        for (QWidget* w : widgets) {
            w->setParent(g);
            gl->addWidget(w);
        }
        layout->addWidget(g);
        layout->addSpacing(14);
    };
    auto button = [&](const char* svg, const QString& tip, const char* name, bool checkable = false) {
        QToolButton* b = toolButton(row, svg, 34, tip, checkable, buttons_);
        b->setObjectName(QLatin1String(name));
        return b;
    };

    QToolButton* newButton = button(kNewSvg, tr("New path: an ordinary flyby, or a 3D flight"), "newButton");
    auto* menu = new QMenu(newButton);
    QAction* new2d = menu->addAction(tr("New flyby (2.5D)"));
    new2d->setToolTip(tr("The usual flyby: a camera panning and zooming over the image."));
    QAction* new3d = menu->addAction(tr("New 3D flight"));
    new3d->setToolTip(tr("A true 3D camera flying through the image as a particle cloud, with the stars at their "
                         "own depths."));
    connect(new2d, &QAction::triggered, this, &FlybyEditor::onNew);
    connect(new3d, &QAction::triggered, this, &FlybyEditor::onNew3DFlight);
    // The menu opens at the button's lower left corner. popup() returns at once, unlike exec(), so
    // the click handler does not wait for a choice; the two actions call their slots later.
    connect(newButton, &QToolButton::clicked, this,
            [newButton, menu] { menu->popup(newButton->mapToGlobal(QPoint(0, newButton->height()))); });
    newArrow_ = toolButtonDropArrow(row, 34, tr("Start a 2.5D flyby or a 3D flight"), buttons_, menu);
    newArrow_->setObjectName(QStringLiteral("newArrow"));
    QToolButton* load = button(kLoadSvg, tr("Load flyby path (.qvsc)..."), "loadButton");
    QToolButton* save = button(kSaveSvg, tr("Save flyby path (.qvsc)..."), "saveButton");
    connect(load, &QToolButton::clicked, this, &FlybyEditor::onLoadFile);
    connect(save, &QToolButton::clicked, this, &FlybyEditor::onSaveFile);
    group({toolButtonPair(row, newButton, newArrow_), load, save});

    QToolButton* toScript =
        button(kScriptSvg, tr("Switch to the script editor (edit this flyby as a script)"), "scriptButton");
    connect(toScript, &QToolButton::clicked, this, &FlybyEditor::switchToScriptRequested);
    group({toScript});

    undoButton_ = button(kUndoSvg, tr("Undo (Ctrl+Z)"), "undoButton");
    redoButton_ = button(kRedoSvg, tr("Redo (Ctrl+Shift+Z)"), "redoButton");
    connect(undoButton_, &QToolButton::clicked, this, &FlybyEditor::onUndo);
    connect(redoButton_, &QToolButton::clicked, this, &FlybyEditor::onRedo);
    undoButton_->setEnabled(false);
    redoButton_->setEnabled(false);
    group({undoButton_, redoButton_});
    // Every Redo key of the platform and Ctrl+Shift+Z, each bound once: a
    // sequence bound twice in one window is ambiguous and never fires.
    addShortcuts(this, QKeySequence::keyBindings(QKeySequence::Undo), &FlybyEditor::onUndo);
    addShortcuts(this, QKeySequence::keyBindings(QKeySequence::Redo) << QKeySequence(QStringLiteral("Ctrl+Shift+Z")),
                 &FlybyEditor::onRedo);

    QToolButton* play = button(kPlaySvg, tr("Play this flyby"), "playButton");
    connect(play, &QToolButton::clicked, this, &FlybyEditor::onPlay);
    pointPreviewButton_ = button(
        kPointPreviewSvg,
        tr("<html>Play point preview: render just the neighborhood of the selected point - entering from the arrival "
           "of the point before it, then the selected point and the next few. How many follow is set in "
           "Preferences &gt; Rendering.</html>"),
        "pointPreviewButton");
    // A right click on the button then arrives as customContextMenuRequested, which opens the
    // settings dialog in place of a menu.
    pointPreviewButton_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(pointPreviewButton_, &QToolButton::clicked, this, &FlybyEditor::onPlayPointPreview);
    connect(pointPreviewButton_, &QToolButton::customContextMenuRequested, this,
            &FlybyEditor::onPlayPointPreviewSettings);
    QToolButton* pause = button(kPauseSvg, tr("Pause / resume playback"), "pauseButton");
    QToolButton* stop = button(kStopSvg, tr("Stop playback"), "stopButton");
    connect(pause, &QToolButton::clicked, this, &FlybyEditor::pauseRequested);
    connect(stop, &QToolButton::clicked, this, &FlybyEditor::stopRequested);
    loopButton_ = button(kLoopSvg,
                         tr("<html>Continuous loop: on, the flyby repeats; off, it plays once and stops on the last "
                            "frame.</html>"),
                         "loopButton", true);
    connect(loopButton_, &QToolButton::toggled, this, &FlybyEditor::loopToggled);
    group({play, pointPreviewButton_, pause, stop, loopButton_});

    QToolButton* zoomOut = button(kZoomOutSvg, tr("Zoom out (or right-drag to pan)"), "zoomOutButton");
    QToolButton* zoomIn = button(kZoomInSvg, tr("Zoom in (mouse wheel also zooms)"), "zoomInButton");
    QToolButton* fit = button(kFitSvg, tr("Fit the image to the view"), "fitButton");
    connect(zoomOut, &QToolButton::clicked, canvas_, &FlybyCanvas::zoomOut);
    connect(zoomIn, &QToolButton::clicked, this,
            [this] { canvas_->zoomAt(1.25, QPointF(canvas_->width() / 2.0, canvas_->height() / 2.0)); });
    connect(fit, &QToolButton::clicked, canvas_, &FlybyCanvas::resetView);
    group({zoomOut, zoomIn, fit});

    converterButton_ = button(
        kConverterSvg,
        tr("<html>Script Coordinates Converter: rescale every literal image coordinate in the path from one image "
           "size to another (e.g. a path authored on a small image, applied to a large one). Expressions and "
           "$variables are left as-is.</html>"),
        "converterButton");
    connect(converterButton_, &QToolButton::clicked, this, &FlybyEditor::sccRequested);
    convertButton_ = button(kConvertSvg,
                            tr("<html>Convert to script: flatten the waypoints into individual commands and remove "
                               "the path block entirely. This cannot be undone.</html>"),
                            "convertButton");
    connect(convertButton_, &QToolButton::clicked, this, &FlybyEditor::onConvertToScript);
    wiggleButton_ = button(kWiggleSvg,
                           tr("<html>Ongoing wiggle: on, the flyby gets the Parallax tab's wiggle wherever a point "
                              "does not override it; off, the Parallax tab's wiggle is ignored during the flyby and "
                              "only explicit per-point overrides apply.</html>"),
                           "wiggleButton", true);
    connect(wiggleButton_, &QToolButton::toggled, this, &FlybyEditor::ongoingWiggleToggled);
    QToolButton* exportButton = button(kExportSvg, tr("Export flyby..."), "exportButton");
    connect(exportButton, &QToolButton::clicked, this, &FlybyEditor::exportRequested);
    group({converterButton_, convertButton_, wiggleButton_, exportButton});

    layout->addStretch();
    layout->addSpacing(8);
    layout->addWidget(new QLabel(tr("FPS:"), row));
    fpsBox_ = new QSpinBox(row);
    fpsBox_->setObjectName(QStringLiteral("fpsBox"));
    fpsBox_->setRange(kFlybyMinFps, kFlybyMaxFps);
    // Set before valueChanged is connected, so the starting value is not taken for an edit. Later
    // calls to setValue do reach the handler below when they change the value, as happens in
    // setScriptText.
    fpsBox_->setValue(path_.fps);
    // As wide as the style needs for its widest value (240): a narrower box cuts it.
    fpsBox_->setFixedWidth(std::max(44, fpsBox_->sizeHint().width()));
    connect(fpsBox_, &QSpinBox::valueChanged, this, [this](int fps) {
        path_.fps = fps;
        refreshStatus();
        propagateEdit();
    });
    layout->addWidget(fpsBox_);
    layout->addWidget(new QLabel(tr("Prev.at:"), row));
    previewScaleBox_ = new QComboBox(row);
    previewScaleBox_->setObjectName(QStringLiteral("previewScaleBox"));
    previewScaleBox_->setToolTip(
        tr("<html>Preview render resolution. Lower renders the flyby preview faster and lets longer or larger flybys "
           "play back smoothly, because more frames fit in memory, at reduced preview quality. Export is always "
           "full resolution.</html>"));
    // The second number travels as the item's data and is what previewScaleChanged reports; the
    // visible text can be translated without affecting it. Optimized is reported as 0.
    const std::pair<const char*, int> scales[] = {{"Optimized", 0}, {"100%", 100}, {"75%", 75},
                                                  {"50%", 50},       {"25%", 25},   {"10%", 10}};
    for (const auto& [text, percent] : scales) previewScaleBox_->addItem(tr(text), percent);
    // findData gives -1 when the stored percentage is not in the list, for instance 60, and the
    // box then falls back to the first entry, Optimized. The connection is made afterwards, so
    // choosing the stored entry does not report a change.
    const int chosen = previewScaleBox_->findData(flybyScalePercent());
    previewScaleBox_->setCurrentIndex(chosen < 0 ? 0 : chosen);
    // Wide enough for "Optimized" beside its arrow.
    previewScaleBox_->setFixedWidth(std::max(84, previewScaleBox_->sizeHint().width()));
    connect(previewScaleBox_, &QComboBox::currentIndexChanged, this,
            [this](int) { emit previewScaleChanged(previewScaleBox_->currentData().toInt()); });
    layout->addWidget(previewScaleBox_);

    // Navigation: children of the toolbar row, placed by updateModeUi.
    const std::pair<const char*, const char*> nav[] = {{kFirstSvg, "First point"},
                                                       {kPrevSvg, "Previous point"},
                                                       {kNextSvg, "Next point"},
                                                       {kLastSvg, "Last point"}};
    const char* navNames[] = {"firstButton", "prevButton", "nextButton", "lastButton"};
    // The buttons stay hidden until updateModeUi has put them in a header. Shown earlier, they
    // would sit unplaced in the toolbar's corner, since no layout holds them yet.
    for (int i = 0; i < 4; ++i) {
        navButtons_[i] = toolButton(row, nav[i].first, 26, tr(nav[i].second), false, buttons_);
        navButtons_[i]->setObjectName(QLatin1String(navNames[i]));
        navButtons_[i]->hide();
    }
    connect(navButtons_[0], &QToolButton::clicked, this, [this] {
        if (!canvas_->points().empty()) canvas_->setSelected(0);
    });
    // Previous and Next pass an index that may lie outside the path; selectPointAt brings it back
    // into range, so at either end the press keeps the end point selected.
    connect(navButtons_[1], &QToolButton::clicked, this, [this] { selectPointAt(canvas_->selected() - 1); });
    connect(navButtons_[2], &QToolButton::clicked, this, [this] { selectPointAt(canvas_->selected() + 1); });
    connect(navButtons_[3], &QToolButton::clicked, this, [this] {
        if (!canvas_->points().empty()) canvas_->setSelected(int(canvas_->points().size()) - 1);
    });
    navSpacer_ = new QWidget(row);
    navSpacer_->setFixedWidth(10);
    navSpacer_->hide();
    deleteButton_ = toolButton(row, kDeleteSvg, 26, tr("Delete the selected point"), false, buttons_);
    deleteButton_->setObjectName(QStringLiteral("deleteButton"));
    deleteButton_->hide();
    connect(deleteButton_, &QToolButton::clicked, this, &FlybyEditor::onDeletePoint);
}

// Builds a row whose value counts only while its box is checked. The limits and the default come
// in real units and are divided by the step for the slider: 0 to 20 with step 0.1 and default 4
// becomes 0 to 200 with 40 set. The caller keeps the returned struct, because its scale is needed
// to turn the slider position back into a value and its default is shown for a point that never
// had one.
FlybyEditor::OptRow FlybyEditor::makeOptRow(QVBoxLayout* layout, QWidget* parent, const QString& label, double min,
                                            double max, double step, int decimals, double defaultValue,
                                            const QString& tooltip) {
    OptRow r;
    r.check = new QCheckBox(label, parent);
    r.check->setMinimumWidth(74);
    r.slider = addFloatRow(layout, QString(), int(std::lround(min / step)), int(std::lround(max / step)),
                           int(std::lround(defaultValue / step)), step, decimals, parent, [this] { onPropsEdited(); },
                           false, nullptr, tooltip, nullptr, &r.edit);
    // The check box leads the row in place of its label.
    if (auto* row = qobject_cast<QHBoxLayout*>(layout->itemAt(layout->count() - 1)->layout())) {
        if (QWidget* name = row->itemAt(0)->widget()) {
            // The empty label is taken out of the row at once so the check box can have first
            // place, but deleted only when control returns to the event loop. The row's first item
            // has to be that label for this to work.
            row->removeWidget(name);
            name->deleteLater();
        }
        row->insertWidget(0, r.check);
    }
    r.check->setToolTip(tooltip);
    // A new row starts unchecked, so its slider starts disabled to match. From here on the box
    // drives the slider directly, before the edit itself is reported through the second
    // connection.
    r.slider->setEnabled(false);
    connect(r.check, &QCheckBox::toggled, r.slider, &QSlider::setEnabled);
    connect(r.check, &QCheckBox::toggled, this, [this] { onPropsEdited(); });
    r.scale = step;
    r.defaultValue = defaultValue;
    return r;
}

// Builds the panel for a 2.5D point. The controls all report to onPropsEdited, which compares the
// whole panel with what was last shown; the single control that changed is not passed along.
void FlybyEditor::buildPointGroup(QWidget* host, QVBoxLayout* layout) {
    pointGroup_ = new QGroupBox(tr("Point"), host);
    pointGroup_->setObjectName(QStringLiteral("pointGroup"));
    auto* v = new QVBoxLayout(pointGroup_);
    header2dRow_ = new QWidget(pointGroup_);
    header2dLayout_ = new QHBoxLayout(header2dRow_);
    header2dLayout_->setContentsMargins(0, 0, 0, 0);
    header2dLayout_->setSpacing(3);
    pointHeader_ = new QLabel(QStringLiteral("-"), header2dRow_);
    pointHeader_->setObjectName(QStringLiteral("pointHeader"));
    pointHeader_->setStyleSheet(QStringLiteral("font-weight:bold;"));
    // The point's coordinates wrap rather than widen the panel.
    pointHeader_->setWordWrap(true);
    // The header takes the room the buttons leave, so it wraps only when
    // the text needs more.
    header2dLayout_->addWidget(pointHeader_, 1);
    v->addWidget(header2dRow_);

    auto props = [this] { onPropsEdited(); };
    actionBox_ = new QComboBox(pointGroup_);
    actionBox_->setObjectName(QStringLiteral("actionBox"));
    // The position in this list is stored as the point's move and compared with the FlybyPoint
    // constants, so reordering the entries would change what existing paths do. The items are
    // added before the connection is made, because filling an empty combo box moves its index from
    // -1 to 0 and would report an edit in a half-built panel.
    actionBox_->addItems({tr("Move to"), tr("Fly to"), tr("Fly in"), tr("Zoom to"), tr("Stay")});
    labeledRow(v, pointGroup_, tr("Action"), actionBox_,
               tr("<html>How the camera reaches this point. Move to pans there at the current zoom; Fly to pans "
                  "there while diving into the depth (see Warp depth); Fly in pans there while diving and changing "
                  "zoom; Zoom to changes zoom without moving; Stay makes no motion at all and the camera holds there "
                  "(Hold says how long).</html>"),
               true);
    connect(actionBox_, &QComboBox::currentIndexChanged, this, props);
    QLineEdit* edit = nullptr;
    framesSlider_ = addFloatRow(v, tr("Frames"), 1, 2000, 60, 1.0, 0, pointGroup_, props, false, nullptr,
                                tr("<html>How many frames the move into this point takes; with the frame rate this "
                                   "is the move's duration (at 24 fps, 60 frames is 2.5 seconds). Not used by Stay, "
                                   "which uses Hold instead.</html>"),
                                nullptr, &edit);
    framesSlider_->setObjectName(QStringLiteral("framesSlider"));
    edit->setObjectName(QStringLiteral("framesEdit"));
    // The slider counts hundredths: 5 to 3200 is a zoom of 0.05 to 32.00 and the initial 150 is
    // 1.50. A script may hold a zoom outside this, which onPropsEdited takes care to preserve.
    zoomSlider_ = addFloatRow(v, tr("Zoom"), 5, 3200, 150, 0.01, 2, pointGroup_, props, false, nullptr,
                              tr("<html>Zoom factor on arrival: 1.00 is the whole image, 2.00 shows half of it. Only "
                                 "Fly in and Zoom to change the zoom; the other moves keep the zoom already in "
                                 "effect.</html>"),
                              nullptr, &edit);
    zoomSlider_->setObjectName(QStringLiteral("zoomSlider"));
    edit->setObjectName(QStringLiteral("zoomEdit"));
    warpSlider_ = addFloatRow(v, tr("Warp depth %"), 0, 100, 30, 1.0, 0, pointGroup_, props, false, nullptr,
                              tr("<html>How hard the camera dives into the depth during Fly to or Fly in: 0 keeps the "
                                 "flat pan, 100 gives the strongest sense of travelling through the scene. Higher "
                                 "values push more of the frame past the camera, so gaps behind near structure show "
                                 "more.</html>"));
    warpSlider_->setObjectName(QStringLiteral("warpSlider"));
    easeBox_ = new QComboBox(pointGroup_);
    easeBox_->setObjectName(QStringLiteral("easeBox"));
    // The index is the stored ease value, the same as in the 3D box; 3 is Ease in-out, which
    // onNew3DFlight uses for its first move.
    easeBox_->addItems({tr("Linear"), tr("Ease in"), tr("Ease out"), tr("Ease in-out")});
    labeledRow(v, pointGroup_, tr("Ease"), easeBox_,
               tr("<html>The speed curve of the move into this point: Linear keeps a constant speed; Ease in starts "
                  "slow and ends at full speed; Ease out starts at full speed and slows to a stop; Ease in-out is "
                  "slow at both ends and fastest in the middle, the most natural for a camera that starts and "
                  "stops.</html>"),
               true);
    connect(easeBox_, &QComboBox::currentIndexChanged, this, props);
    holdBox_ = new QSpinBox(pointGroup_);
    holdBox_->setObjectName(QStringLiteral("holdBox"));
    holdBox_->setRange(0, 2000);
    labeledRow(v, pointGroup_, tr("Hold"), holdBox_,
               tr("<html>How many frames the camera stays still on arrival before the next move begins. Exactly this "
                  "many frames are added; the count is not rounded up to finish a wiggle cycle, so the parallax "
                  "motion carries on through the pause.</html>"),
               true);
    connect(holdBox_, &QSpinBox::valueChanged, this, props);
    rollRow_ = makeOptRow(v, pointGroup_, tr("Roll to"), -360, 360, 1, 0, 0,
                          tr("<html>Rotate the view to this angle in degrees over the course of the move into this "
                             "point. The value is absolute, not a relative turn (10 followed by 25 ends at 25 "
                             "degrees, not 35). Unchecked, the point keeps the roll already in effect.</html>"));

    struct OptRowDef {
        const char* label;
        double min, max, step;
        int decimals;
        double def;
        const char* description;
    };
    // The order angle, amplitude, frames, FPS is fixed by optionals(), which expects it for both
    // groups. Two places also rely on the position: the first two rows get the note about the
    // center crossing, and the last one is hidden on the start point.
    const OptRowDef optionDefs[4] = {
        {"Angle", 0, 360, 1, 0, 0,
         "The direction of the parallax sweep in degrees: 0 is horizontal, 90 vertical. The sweep always begins by "
         "moving toward this angle, so adding 180 gives the same axis but starts the other way (10 and 190 sweep "
         "along the same line, one starting right, the other left). Absolute, not cumulative."},
        {"Amp", 0, 20, 0.1, 1, 4,
         "The strength of the sweep: how far the view swings to each side. The same scale as the Parallax tab's "
         "Amplitude, which it overrides from here on. Absolute, not cumulative."},
        {"Frames", 2, 600, 1, 0, 12,
         "The length of one full parallax cycle in frames (out to one side, across to the other, and back); fewer "
         "frames is a faster wiggle. Unlike Angle and Amp it applies immediately, since changing only the speed "
         "cannot jar the image."},
        {"FPS", 1, 240, 1, 0, 24,
         "The frame rate the wiggle is written for, not the clip's. With Frames it gives the cycle a duration "
         "(Frames 20 at FPS 10 is a two-second cycle); the clip keeps its single rate from the toolbar and the cycle "
         "is stretched over however many real frames those seconds take (a 30 fps clip runs that cycle over 60 "
         "frames). Left off, Frames counts real frames."},
    };
    // Builds the same four rows for either group and stores them in duringRows_ or arrivalRows_.
    // It is called twice with the copy buttons added in between, so that the arrows end up between
    // the two groups they copy across.
    auto groupOf = [&](bool during) {
        auto* g = new QGroupBox(during ? tr("During move") : tr("On arrival"), pointGroup_);
        g->setStyleSheet(QStringLiteral("QGroupBox{font-weight:bold;}"));
        g->setToolTip(during ? tr("<html>The parallax and timing to use while travelling into this point. Each "
                                  "setting is opt-in: unchecked, whatever is in effect carries on. On the start "
                                  "point there is no move, so this group sets the flyby's initial parallax.</html>")
                             : tr("<html>The parallax and timing to switch to once this point is reached. They stay "
                                  "in effect through the hold and into the following moves until a later point "
                                  "overrides them. Each setting is opt-in.</html>"));
        auto* gl = new QVBoxLayout(g);
        OptRow* rows = during ? duringRows_ : arrivalRows_;
        for (int i = 0; i < 4; ++i) {
            QString d = QString::fromLatin1(optionDefs[i].description);
            if (i < 2) d += QLatin1String(kAdoptNote);
            rows[i] = makeOptRow(gl, g, tr(optionDefs[i].label), optionDefs[i].min, optionDefs[i].max, optionDefs[i].step,
                                 optionDefs[i].decimals, optionDefs[i].def, optionTooltip(d, during));
        }
        v->addWidget(g);
        return g;
    };
    duringGroup_ = groupOf(true);
    duringGroup_->setObjectName(QStringLiteral("duringGroup"));
    auto* copyRow = new QHBoxLayout;
    copyRow->addStretch();
    copyUpButton_ = new QToolButton(pointGroup_);
    copyUpButton_->setArrowType(Qt::UpArrow);
    copyUpButton_->setToolTip(tr("Copy the 'On arrival' wiggle/timing up to 'During move'"));
    copyDownButton_ = new QToolButton(pointGroup_);
    copyDownButton_->setArrowType(Qt::DownArrow);
    copyDownButton_->setToolTip(tr("Copy the 'During move' wiggle/timing down to 'On arrival'"));
    copyRow->addWidget(copyUpButton_);
    copyRow->addWidget(copyDownButton_);
    copyRow->addStretch();
    v->addLayout(copyRow);
    // The argument says whether the arrival group is the target: the up arrow passes false and
    // fills the move group, the down arrow passes true.
    connect(copyUpButton_, &QToolButton::clicked, this, [this] { copyWiggleOptions(false); });
    connect(copyDownButton_, &QToolButton::clicked, this, [this] { copyWiggleOptions(true); });
    arrivalGroup_ = groupOf(false);
    arrivalGroup_->setObjectName(QStringLiteral("arrivalGroup"));
    v->addStretch();
    alignRowLabels(pointGroup_);
    layout->addWidget(pointGroup_);
}

// Builds the camera rows and the scene rows of a 3D flight. Unlike the 2.5D panel, each control
// here reports which row it is, so applyPanel3d and applySceneRow can write a single field. Both
// groups stay hidden until updateModeUi shows them.
void FlybyEditor::buildPanel3d(QWidget* host, QVBoxLayout* layout) {
    waypointGroup_ = new QGroupBox(tr("3D waypoint"), host);
    waypointGroup_->setObjectName(QStringLiteral("waypointGroup"));
    auto* v = new QVBoxLayout(waypointGroup_);
    header3dRow_ = new QWidget(waypointGroup_);
    header3dLayout_ = new QHBoxLayout(header3dRow_);
    header3dLayout_->setContentsMargins(0, 0, 0, 0);
    header3dLayout_->setSpacing(3);
    header3d_ = new QLabel(QStringLiteral("-"), header3dRow_);
    header3d_->setObjectName(QStringLiteral("header3d"));
    header3d_->setStyleSheet(QStringLiteral("font-weight:bold;"));
    header3d_->setWordWrap(true);
    header3dLayout_->addWidget(header3d_, 1);
    v->addWidget(header3dRow_);

    // Here min, max and initial are slider steps, not real units as in the optional rows: Cam Z
    // starts at -96, which at scale 0.01 is -0.96, and its range of 300 either way is 3.00.
    struct WaypointRowDef {
        const char* label;
        int min, max;
        double scale;
        int decimals;
        int initial;
        const char* name;
        const char* tip;
    };
    // The position in this table is cast to Panel3dRow and is also the index into
    // waypointSliders_. The table and the enum must therefore agree, and the six position and aim
    // rows must stay first, since loadPanel3d fills them in a loop with one common scale.
    const WaypointRowDef rows[9] = {
        {"Cam X", -300, 300, 0.01, 2, 0, "camX",
         "Camera position across the image in world units (the image is 1.0 tall). Dragging the point on the canvas "
         "also sets it and carries the aim along; this slider moves the camera alone, so the framing swings."},
        {"Cam Y", -300, 300, 0.01, 2, 0, "camY",
         "Camera position up and down. Dragging on the canvas carries the aim; the slider moves the camera alone."},
        {"Cam Z", -300, 300, 0.01, 2, -96, "camZ",
         "Camera depth: negative is in front of the structure, -0.96 fills a 55 degree frame, increasing it flies "
         "in. The axis the canvas cannot show."},
        {"Look X", -300, 300, 0.01, 2, 0, "lookX",
         "What the camera aims at; away from the camera's own x/y it looks off to one side. The cyan crosshair on "
         "the canvas (drag it, or Alt-click anywhere, to aim the selected waypoint there)."},
        {"Look Y", -300, 300, 0.01, 2, 0, "lookY", "The aim point up and down, also the cyan crosshair."},
        {"Look Z", -300, 300, 0.01, 2, 0, "lookZ",
         "Depth of the aim point: keeping it inside the structure's depth range points the camera into the scene "
         "rather than past it."},
        {"Field of view", 10, 120, 1, 0, 55, "fov",
         "A narrower field is a longer lens: it magnifies without moving the camera and flattens the sense of "
         "depth. 55 is the reference."},
        {"Roll", -360, 360, 1, 0, 0, "roll", "Rotation about the viewing axis; absolute, not a relative turn."},
        {"Frames", 1, 2000, 1, 0, 40, "frames3d", "Frames of the move into this waypoint; the start camera has no move."},
    };
    // The handlers take i by value because they run long after the loop has ended. The table
    // itself is local, so nothing in a handler may refer to a row of it.
    for (int i = 0; i < 9; ++i) {
        const WaypointRowDef& r = rows[i];
        waypointSliders_[i] =
            addFloatRow(v, tr(r.label), r.min, r.max, r.initial, r.scale, r.decimals, waypointGroup_,
                        [this, i] { applyPanel3d(Panel3dRow(i)); }, false, nullptr,
                        QStringLiteral("<html>%1</html>").arg(tr(r.tip)));
        waypointSliders_[i]->setObjectName(QLatin1String(r.name) + QStringLiteral("Slider"));
    }
    ease3dBox_ = new QComboBox(waypointGroup_);
    ease3dBox_->setObjectName(QStringLiteral("ease3dBox"));
    ease3dBox_->addItems({tr("Linear"), tr("Ease in"), tr("Ease out"), tr("Ease in-out")});
    labeledRow(v, waypointGroup_, tr("Ease"), ease3dBox_,
               tr("<html>Speed curve of the move into this waypoint. Ease in-out is the most natural for a camera "
                  "that starts and stops.</html>"),
               false);
    connect(ease3dBox_, &QComboBox::currentIndexChanged, this, [this] { applyPanel3d(Ease); });
    hold3dBox_ = new QSpinBox(waypointGroup_);
    hold3dBox_->setObjectName(QStringLiteral("hold3dBox"));
    hold3dBox_->setRange(0, 2000);
    labeledRow(v, waypointGroup_, tr("Hold"), hold3dBox_,
               tr("<html>Still frames on arrival, before the next move. Exactly this many - the count is never "
                  "rounded up.</html>"),
               false);
    connect(hold3dBox_, &QSpinBox::valueChanged, this, [this] { applyPanel3d(Hold); });
    alignRowLabels(waypointGroup_);
    layout->addWidget(waypointGroup_);

    sceneGroup_ = new QGroupBox(tr("3D scene"), host);
    sceneGroup_->setObjectName(QStringLiteral("sceneGroup"));
    sceneGroup_->setToolTip(
        tr("<html>These apply to the WHOLE flight, not to one waypoint: the scene cannot change shape "
           "mid-flight.</html>"));
    auto* s = new QVBoxLayout(sceneGroup_);
    struct SceneRowDef {
        const char* label;
        int min, max;
        double scale;
        int decimals;
        int initial;
        bool percent;
        const char* name;
        const char* tip;
    };
    // The position is the SceneRow value, used again in loadPanel3d and applySceneRow. Depth
    // samples is the one row that counts in whole numbers; the others are hundredths. Rows marked
    // as percent also pass unitRefreshers_ along, the list of callbacks that refreshUnits runs.
    const SceneRowDef scene[SceneRowCount] = {
        {"Structure 3D", 0, 100, 0.01, 2, 20, true, "structure3d",
         "How much 3D the structure gets; stars are always fully 3D. 1.00 is full volume with real parallax inside "
         "the structure but distortion on dollies and keystoning on turns; 0.20 mostly a photo you move through "
         "with a hint of internal depth; 0.00 a camera-facing billboard while the stars still fly past in 3D."},
        {"Structure depth", 0, 150, 0.01, 2, 35, false, "structureDepth",
         "How much world depth the structure's depth map occupies. Larger gives more internal parallax, but "
         "lateral moves run off the edge of the data sooner."},
        {"Star depth", 0, 500, 0.01, 2, 160, false, "starDepth",
         "How much world depth the stars occupy: their 0..1 placement stretched by this. Well above the structure's "
         "depth, since a nebula is a thin shell and a star field is deep."},
        {"Cloud thickness", 0, 100, 0.01, 2, 10, false, "thickness",
         "Spreads each pixel's light along its own line of sight, making the structure a volume rather than a "
         "sheet. At 0 the depth map's cliffs return as bright ridges; too high goes soft."},
        {"Depth samples", 1, 32, 1, 0, 10, false, "samples",
         "How finely the thickness is integrated: fewer looks grainy (noise falls as 1/sqrt(samples)). 10 is "
         "comfortable, 4 is fine while scouting camera moves. The main cost dial for render time."},
        {"Star plane", 0, 100, 0.01, 2, 50, true, "starPlane",
         "Centre of the star depth distribution, 0 (far) to 1 (near). A flight wants it nearer the middle."},
        {"Star spread", 0, 200, 0.01, 2, 90, true, "starSpread",
         "How widely stars scatter around that plane; wider makes them slide past each other at more visibly "
         "different rates."},
        {"Star floatation", 0, 100, 0.01, 2, 100, true, "starFloat",
         "1 uses the model's star depth outright; lower blends each star back toward the scene depth beneath it."},
        {"Focus blur", 0, 100, 0.01, 2, 60, true, "focusBlur",
         "Softens the structure (not the stars) as the camera closes on it, where the source shows sampling "
         "structure rather than detail. 0 turns it off. Measured against the frame height, so a preview and a full "
         "export soften alike."},
        {"Blur onset", 25, 800, 0.01, 2, 100, false, "blurOnset",
         "How close the camera must get before Focus blur starts, as magnification at the structure: 1.00 is the "
         "opening framing, 3.00 three times into it."},
    };
    for (int i = 0; i < SceneRowCount; ++i) {
        const SceneRowDef& r = scene[i];
        sceneSliders_[i] = addFloatRow(s, tr(r.label), r.min, r.max, r.initial, r.scale, r.decimals, sceneGroup_,
                                       [this, i] { applySceneRow(SceneRow(i)); }, r.percent,
                                       r.percent ? &unitRefreshers_ : nullptr,
                                       QStringLiteral("<html>%1</html>").arg(tr(r.tip)));
        sceneSliders_[i]->setObjectName(QLatin1String(r.name) + QStringLiteral("Slider"));
    }
    alignRowLabels(sceneGroup_);
    layout->addWidget(sceneGroup_);
    waypointGroup_->hide();
    sceneGroup_->hide();
}

// ---------------------------------------------------------------- calls in

int FlybyEditor::imageWidth() const { return canvas_->imageWidth(); }
int FlybyEditor::imageHeight() const { return canvas_->imageHeight(); }

// The points are rescaled before the new image is set, because imageWidth() and imageHeight() come
// from the canvas and give the old size until setImage replaces it. Reversed, old and new size
// would be equal and the path would keep its old pixel positions on the new image. The points are
// written back only when the rescaling reports that it did something. An empty path gets the
// default one, after the image so that its size is known.
void FlybyEditor::setBackdrop(const QImage& image, int width, int height) {
    std::vector<FlybyPoint> pts = canvas_->points();
    if (rescaleFlybyPoints(pts, imageWidth(), imageHeight(), width, height)) canvas_->setPoints(pts);
    canvas_->setImage(image, width, height);
    if (canvas_->points().empty()) canvas_->seedDefaultPath();
    canvas_->update();
    loadPointPanel(canvas_->selected());
    refreshStatus();
}

// Replaces the whole path with one read from text. Everything between beginLoading and endLoading
// is loading, not editing: setting the controls fires their usual signals, and these must not be
// recorded as the user's changes. readFlybyScript fills path_ and the local list, and sets
// path_.is3D, which decides how the result reaches the canvas and the panels.
void FlybyEditor::setScriptText(const QString& text, bool fromText) {
    history_.beginLoading();
    planView_->setFitMode();
    FlybyPointList list = canvas_->pointList();
    const FlybyReadReport report = readFlybyScript(text, fromText, path_, list, imageWidth(), imageHeight());
    // If the flight could not be read, the canvas is left as it was instead of being filled from
    // that flight, and refreshStatus shows the history's note in place of the flight's figures.
    flightReadFailed_ = !report.flightError.isEmpty();
    applyWiggleToCanvas();
    if (path_.is3D) {
        if (!flightReadFailed_) syncCanvasFrom3d();
        updateModeUi();
        refreshStatus();
    } else {
        updateModeUi();
        // The box limits the rate to kFlybyMinFps through kFlybyMaxFps, and the value is read back
        // so that the model holds the same number. The second line is needed because setValue
        // emits nothing when the limited value equals the one already shown, and the handler would
        // then not update path_.fps.
        fpsBox_->setValue(path_.fps);
        path_.fps = fpsBox_->value();
        // The points go in with nothing selected, and the start point is then chosen through
        // setSelected, or -1 for an empty path.
        canvas_->setPointList({list.points, -1});
        canvas_->setSelected(canvas_->points().empty() ? -1 : 0);
    }
    history_.endLoading(text, fromText, report);
    // The status was composed above while the history had not yet seen this text. Its note about a
    // kept text can be different after endLoading, so the line is composed once more.
    refreshStatus();
    updateUndoButtons();
}

void FlybyEditor::setFrameSize(int width, int height) { canvas_->setFrameSize(width, height); }

void FlybyEditor::setWiggle(double angle, double amplitude, bool ongoing) {
    wiggleAngle_ = angle;
    wiggleAmplitude_ = amplitude;
    ongoingWiggle_ = ongoing;
    applyWiggleToCanvas();
}

// The sweep is drawn only for a 2.5D path, so this has to run again after path_.is3D changes, not
// just when the wiggle does.
void FlybyEditor::applyWiggleToCanvas() {
    canvas_->setWiggle(wiggleAngle_, wiggleAmplitude_);
    canvas_->setShowWiggle(ongoingWiggle_ && !path_.is3D);
}

// Works through the button so that its look and the setting cannot drift apart. A real change
// therefore emits ongoingWiggleToggled as a click would; setting the state it already has emits
// nothing.
void FlybyEditor::setOngoingWiggle(bool on) {
    if (wiggleButton_) wiggleButton_->setChecked(on);
}

// As with the wiggle button, a changed state is reported through loopToggled and an equal one is
// not.
void FlybyEditor::setContinuousLoop(bool on) {
    if (loopButton_) loopButton_->setChecked(on);
}

void FlybyEditor::setOccupancy(const FlybyOccupancy& occupancy) {
    if (planView_) planView_->setOccupancy(occupancy);
}

FlybyOccupancy FlybyEditor::occupancy() const { return planView_ ? planView_->occupancy() : FlybyOccupancy{}; }

void FlybyEditor::refreshUnits() {
    for (const auto& refresh : unitRefreshers_) refresh();
}

QString FlybyEditor::buildScript(int first, bool withComments, int last) const {
    return buildFlybyScript(path_, canvas_->points(), first, withComments, last);
}

QString FlybyEditor::fullScript() const { return fullFlybyScript(path_, canvas_->points()); }

QString FlybyEditor::scriptForEditor() {
    // A text the editor could not hold whole goes back as it was read until
    // an edit has replaced it (and asked before doing so).
    if (!history_.keptTextNote().isEmpty()) return documentScript();
    return flybyScriptForEditor(path_, canvas_->points());
}

// This is the text the history holds, which right after a load can be the script exactly as read.
// fullScript() is written anew from the model. What is handed to the main window comes from here,
// so that loading a file and playing it does not alter its text.
QString FlybyEditor::documentScript() const { return history_.snapshot().script; }

QString FlybyEditor::statusText() const { return statusLabel_->text(); }

// ---------------------------------------------------------------- model

void FlybyEditor::canvasTo3d() { canvasToFlight(canvas_->points(), imageWidth(), imageHeight(), path_.flight); }

// Fills the canvas from the flight, the opposite direction to canvasTo3d. The canvas's signals are
// blocked meanwhile, because a modelChanged sent from here would make onModelChanged write the
// converted points back into the flight and record an edit. The former blocking state is restored,
// so a caller that had blocked the canvas already finds it still blocked.
void FlybyEditor::syncCanvasFrom3d() {
    const bool blocked = canvas_->blockSignals(true);
    FlybyPointList list;
    std::vector<QPointF> targets;
    flightToCanvas(path_, imageWidth(), imageHeight(), list, targets);
    canvas_->setPointList(list);
    canvas_->setLookTargets(targets);
    canvas_->blockSignals(blocked);
}

qve::FlightPath FlybyEditor::windowedFlight(int first, int last) const {
    // The leading colons pick the free function. Without them the name would find this member,
    // which hides it, and the three arguments would not fit.
    return ::windowedFlight(path_.flight, first, last);
}

// After a waypoint came or went: the canvas, depth view and panel follow the
// selected camera, the mode's controls their count, then status and hand-over.
void FlybyEditor::showWaypointsChanged() {
    syncCanvasFrom3d();
    planView_->setSelected(path_.selectedCamera);
    planView_->update();
    loadPanel3d(path_.selectedCamera);
    // The number of cameras decides two buttons: deleting needs a selected camera after the start,
    // and the point preview needs at least one waypoint. Both can change with a single insertion
    // or removal.
    updateModeUi();
    refreshStatus();
    propagateEdit();
}

void FlybyEditor::addWaypointAt(double x, double y) {
    if (!addFlightWaypointAt(path_, x, y, imageWidth(), imageHeight())) return;
    showWaypointsChanged();
}

void FlybyEditor::moveAimTo(double x, double y) {
    if (!moveFlightAimTo(path_, x, y, imageWidth(), imageHeight())) return;
    syncCanvasFrom3d();
    planView_->update();
    refreshStatus();
    propagateEdit();
}

void FlybyEditor::deleteWaypoint(int index) {
    if (!deleteFlightWaypoint(path_, index)) return;
    showWaypointsChanged();
}

// Works on a copy of the point list and puts it back only if the copying reports success, so a
// refused copy leaves neither a change nor an undo step. The panel is loaded again because the
// values it was last filled with are the basis for the comparison in onPropsEdited.
void FlybyEditor::copyWiggleOptions(bool toArrival) {
    FlybyPointList list = canvas_->pointList();
    if (!::copyWiggleOptions(list, toArrival)) return;
    canvas_->setPointList(list);
    loadPointPanel(list.selected);
    refreshStatus();
    propagateEdit();
}

// Splits segment s by adding a camera on it. Segment s runs from camera s to camera s + 1, where
// camera 0 is the start and camera k is waypoints[k - 1]; segment 0 thus lies between the start
// and waypoints[0]. The position across the image comes from the click, while depth, aim, field of
// view and roll are interpolated at t, so that the flight changes little apart from the click's
// own offset.
void FlybyEditor::insertWaypointOnSegment(int s, double t, double x, double y) {
    qve::FlightPath& f = path_.flight;
    const int W = imageWidth(), H = imageHeight();
    if (!path_.is3D || s < 0 || s >= int(f.waypoints.size()) || W <= 0 || H <= 0) return;
    t = std::clamp(t, 0.0, 1.0);
    // prev and next refer to elements inside the vector. They have to be finished with before the
    // insertion near the end of this method, which may move the elements and leave the references
    // dangling.
    const qve::FlightWaypoint& prev = s == 0 ? f.start : f.waypoints[s - 1];
    qve::FlightWaypoint& next = f.waypoints[s];
    // Starting from a copy of the next waypoint gives the new one the same ease. The hold and the
    // comment are reset further down, because they belong to the old waypoint and would otherwise
    // appear twice.
    qve::FlightWaypoint w = next;
    auto lerp = [t](double a, double b) { return a + (b - a) * t; };
    // Turns pixels into world units, where the image is 1.0 tall and centred on the origin. In an
    // image of 2000 by 1000, the click at 1500, 250 gives posX = 1.5 - 1.0 = 0.5 and posY = 0.25 -
    // 0.5 = -0.25. Both axes are divided by the height so that the scale is the same across and
    // down.
    w.posX = x / H - (double(W) / H) / 2.0;
    w.posY = y / H - 0.5;
    w.posZ = lerp(prev.posZ, next.posZ);
    w.lookX = lerp(prev.lookX, next.lookX);
    w.lookY = lerp(prev.lookY, next.lookY);
    w.lookZ = lerp(prev.lookZ, next.lookZ);
    w.fov = lerp(prev.fov, next.fov);
    w.roll = lerp(prev.roll, next.roll);
    w.hold = 0;
    w.comment.clear();
    // The frames of the move are shared out so that the flight keeps its length: 40 frames split
    // at t = 0.25 become 10 and 30. Each part gets at least one frame, even for a click right on
    // an end. A move of a single frame cannot be divided and is treated as 2, which makes the
    // flight one frame longer.
    const int m = std::max(2, next.frames);
    w.frames = std::clamp(int(std::lround(m * t)), 1, m - 1);
    next.frames = m - w.frames;
    f.waypoints.insert(f.waypoints.begin() + s, w);
    // The new waypoint sits at position s in the vector, and cameras count the start as 0, so its
    // camera number is s + 1.
    path_.selectedCamera = s + 1;
    syncCanvasFrom3d();
    planView_->setSelected(s + 1);
    planView_->update();
    loadPanel3d(s + 1);
    refreshStatus();
    propagateEdit();
}

// ---------------------------------------------------------------- panels

void FlybyEditor::loadPointPanel(int index) {
    // In 3D this panel is hidden and loadPanel3d does the work. Returning here also keeps the
    // header and the delete button from being set by an index that means a camera.
    if (path_.is3D) return;
    const std::vector<FlybyPoint>& pts = canvas_->points();
    if (index < 0 || index >= int(pts.size())) {
        pointHeader_->setText(tr("No point selected"));
        return;
    }
    // The setters below emit change signals one after another. Without the flag the first of them
    // would run onPropsEdited while the other controls still show the previous point, and its
    // values would be written into this one.
    panelLoading_ = true;
    const FlybyPoint& p = pts[index];
    pointHeader_->setText(index == 0 ? tr("Start point (#1)  -  %1, %2 px").arg(pixelText(p.x), pixelText(p.y))
                                     : tr("Point #%1  -  %2, %3 px").arg(index + 1).arg(pixelText(p.x), pixelText(p.y)));
    actionBox_->setCurrentIndex(p.move);
    framesSlider_->setValue(p.frames);
    zoomSlider_->setValue(steps(p.zoom, 0.01));
    warpSlider_->setValue(p.warp);
    easeBox_->setCurrentIndex(p.ease);
    holdBox_->setValue(p.hold);
    // The start point has no move into it, so its action is hidden and its frames and warp are
    // disabled, but its zoom can be set as the opening framing. For later points the zoom is open
    // for Fly in and Zoom to, the warp for Fly to and Fly in, and the frames for all moves but
    // Stay.
    actionBox_->setVisible(index > 0);
    deleteButton_->setEnabled(index > 0);
    framesSlider_->setEnabled(index > 0 && p.move != FlybyPointStay);
    zoomSlider_->setEnabled(index == 0 || p.move == FlybyPointFlyIn || p.move == FlybyPointZoomTo);
    warpSlider_->setEnabled(index > 0 && (p.move == FlybyPointFlyTo || p.move == FlybyPointFlyIn));
    FlybyPoint copy = p;
    OptRow* rows[9] = {&rollRow_,        &duringRows_[0],  &duringRows_[1],  &duringRows_[2], &duringRows_[3],
                       &arrivalRows_[0], &arrivalRows_[1], &arrivalRows_[2], &arrivalRows_[3]};
    for (int i = 0; i < 9; ++i) {
        const FlybyOptional& o = *optionals(copy, i);
        OptRow& r = *rows[i];
        r.check->setChecked(o.set);
        // An unchecked row shows a useful starting value instead of a bare zero: an amplitude that
        // is not set and holds 0 shows the default 4.0, one that holds 2.5 from before shows 2.5.
        // A row that is set shows its value as it is, so a chosen 0 stays 0.
        const double shown = o.set ? o.value : (o.value == 0.0 ? r.defaultValue : o.value);
        r.slider->setValue(steps(shown, r.scale));
        r.slider->setEnabled(o.set);
    }
    duringGroup_->setTitle(index > 0 ? tr("During move") : tr("Initial wiggle / timing"));
    arrivalGroup_->setVisible(index > 0);
    copyUpButton_->setVisible(index > 0);
    copyDownButton_->setVisible(index > 0);
    // The three parts are hidden one by one because they share a layout and not a widget of their
    // own. On the start point the group describes the opening wiggle, and the FPS row has no use
    // there.
    duringRows_[3].check->setVisible(index > 0);
    duringRows_[3].slider->setVisible(index > 0);
    duringRows_[3].edit->setVisible(index > 0);
    // The controls are read back instead of remembering p, since they may be unable to show it
    // exactly. A point with 5000 frames shows 2000; with 2000 remembered, a later zoom edit finds
    // the frames unchanged and leaves the 5000 alone. Remembering 5000 would make it look like an
    // edit to 2000.
    panelShown_ = panelValues(p);
    panelShownIndex_ = index;
    panelLoading_ = false;
}

// Takes the point by value and overwrites what the panel has controls for; the remaining fields,
// such as the position, come back as they were passed in.
FlybyPoint FlybyEditor::panelValues(FlybyPoint p) const {
    p.move = actionBox_->currentIndex();
    p.frames = framesSlider_->value();
    p.zoom = zoomSlider_->value() * 0.01;
    p.warp = warpSlider_->value();
    p.ease = easeBox_->currentIndex();
    p.hold = holdBox_->value();
    const OptRow* rows[9] = {&rollRow_,        &duringRows_[0],  &duringRows_[1],  &duringRows_[2], &duringRows_[3],
                             &arrivalRows_[0], &arrivalRows_[1], &arrivalRows_[2], &arrivalRows_[3]};
    // The slider value is stored even when the box is unchecked. Unchecking a row thus keeps its
    // number, and checking it again brings the same number back.
    for (int i = 0; i < 9; ++i) *optionals(p, i) = {rows[i]->check->isChecked(), rows[i]->slider->value() * rows[i]->scale};
    return p;
}

// Writes a panel edit into the selected point. It changes a copy of the canvas's list, sets it
// back as a whole, and loads the panel again, because another action enables other rows and the
// next comparison needs fresh values. Calls made while the panel is being filled, or without a
// valid selection, end at once.
void FlybyEditor::onPropsEdited() {
    if (panelLoading_) return;
    FlybyPointList list = canvas_->pointList();
    const int sel = list.selected;
    if (sel < 0 || sel >= int(list.points.size())) return;
    FlybyPoint& p = list.points[sel];
    const FlybyPoint now = panelValues(p);
    // The remembered values belong to another point here, so they are no basis for telling what
    // changed, and the panel is taken over completely.
    if (panelShownIndex_ != sel) {
        p = now;
    } else {
        // Only what the user changed in the panel is written: a field the
        // sliders cannot show (frames 5000, zoom 50) keeps its value.
        const FlybyPoint& was = panelShown_;
        if (now.move != was.move) p.move = now.move;
        if (now.frames != was.frames) p.frames = now.frames;
        if (now.zoom != was.zoom) p.zoom = now.zoom;
        if (now.warp != was.warp) p.warp = now.warp;
        if (now.ease != was.ease) p.ease = now.ease;
        if (now.hold != was.hold) p.hold = now.hold;
        FlybyPoint nowCopy = now, wasCopy = was;
        for (int i = 0; i < 9; ++i) {
            const FlybyOptional& a = *optionals(nowCopy, i);
            const FlybyOptional& b = *optionals(wasCopy, i);
            // Comparing the doubles exactly is sound because both sides are a slider position
            // times the same scale: an untouched row gives the identical number. The flag and the
            // value are copied together, so checking a box also takes over the value shown beside
            // it.
            if (a.set != b.set || a.value != b.value) *optionals(p, i) = a;
        }
    }
    canvas_->setPointList(list);
    loadPointPanel(sel);
    refreshStatus();
    propagateEdit();
}

// Brings the window in line with path_.is3D, and is called after each change of the mode or of the
// number of cameras. It shows the matching groups, sets the canvas mode, connects the depth view
// to the flight and enables the tools that fit.
void FlybyEditor::updateModeUi() {
    QWidget* hostRow = path_.is3D ? header3dRow_ : header2dRow_;
    QHBoxLayout* hostLayout = path_.is3D ? header3dLayout_ : header2dLayout_;
    // One set of navigation buttons serves both headers and moves to the one in use. The
    // comparison with navHost_ limits this to a real change of header, as the method also runs
    // after ordinary waypoint edits. Setting navHost_ also lets fitSidePanel start remembering
    // measured widths, now that the buttons are among the rows.
    if (hostLayout && hostRow != navHost_) {
        QWidget* moved[6] = {navButtons_[0], navButtons_[1], navButtons_[2], navButtons_[3], navSpacer_, deleteButton_};
        for (QWidget* w : moved) {
            // Giving a widget a new parent hides it, so the show() two lines down is needed even
            // for buttons that were visible a moment ago.
            w->setParent(hostRow);
            hostLayout->addWidget(w);
            w->show();
        }
        navHost_ = hostRow;
    }
    pointGroup_->setVisible(!path_.is3D);
    waypointGroup_->setVisible(path_.is3D);
    sceneGroup_->setVisible(path_.is3D);
    canvas_->setMode2D(!path_.is3D);
    deleteButton_->setEnabled(!path_.is3D || path_.selectedCamera > 0);
    planView_->setVisible(path_.is3D);
    // Width over height, 1.5 for an image of 3000 by 2000. Without an image, or for an extremely
    // narrow one, 1.0 stands in so that the depth view does not work with a ratio near zero.
    double aspect = imageWidth() > 0 && imageHeight() > 0 ? double(imageWidth()) / imageHeight() : 1.0;
    if (aspect <= 0.01) aspect = 1.0;
    // The view keeps a pointer to path_.flight, a member of this dialog. Assigning a new flight
    // replaces the contents at the same address, so the pointer stays valid, and a 2.5D path
    // passes null.
    planView_->setFlight(path_.is3D ? &path_.flight : nullptr, aspect);
    convertButton_->setEnabled(!path_.is3D);
    converterButton_->setEnabled(!path_.is3D);
    pointPreviewButton_->setEnabled(!path_.is3D || !path_.flight.waypoints.empty());
    if (path_.is3D) {
        loadPanel3d(path_.selectedCamera);
        hintLabel_->setText(tr("3D flight path. On the image, drag a camera across the frame. In the depth view "
                               "below it, drag for depth, double-click to add a waypoint and Del to remove one - "
                               "depth is the axis the image cannot show, and for a fly-in it is where most of the "
                               "motion is."));
    } else {
        hintLabel_->setText(tr("Click the image to drop path points. Drag a point to move it. Click a point to edit "
                               "it here."));
    }
}

// Fills the 3D panel and, unlike a mere display method, also sets path_.selectedCamera, which
// several callers rely on straight afterwards. The index is brought into 0 to n: with three
// waypoints, 7 becomes 3 and -1 becomes 0. Camera 0 is the start, camera k the waypoint k - 1.
void FlybyEditor::loadPanel3d(int index) {
    qve::FlightPath& f = path_.flight;
    const int n = int(f.waypoints.size());
    path_.selectedCamera = std::min(n, std::max(0, index));
    const int k = path_.selectedCamera;
    const qve::FlightWaypoint& c = k == 0 ? f.start : f.waypoints[k - 1];
    panelLoading_ = true;
    header3d_->setText(k == 0 ? tr("Start camera (#1)") : tr("Waypoint #%1").arg(k + 1));
    const double values[6] = {c.posX, c.posY, c.posZ, c.lookX, c.lookY, c.lookZ};
    for (int i = 0; i < 6; ++i) waypointSliders_[i]->setValue(steps(values[i], 0.01));
    waypointSliders_[Fov]->setValue(int(std::lround(c.fov)));
    waypointSliders_[Roll]->setValue(int(std::lround(c.roll)));
    waypointSliders_[Frames]->setValue(c.frames);
    ease3dBox_->setCurrentIndex(c.ease);
    // The start camera's pause is kept in the flight's startHold and not in its own hold field;
    // applyPanel3d makes the same distinction when writing. The start has no move into it, so its
    // frames and ease are shown but cannot be edited.
    hold3dBox_->setValue(k == 0 ? f.startHold : c.hold);
    waypointSliders_[Frames]->setEnabled(k > 0);
    ease3dBox_->setEnabled(k > 0);
    // The order is that of SceneRow. Focus blur is converted to the unit its row shows: a stored
    // 0.03 divided by 0.05 is 0.60.
    const float scene[SceneRowCount] = {f.render.structure3d,
                                        f.scene.depthScale,
                                        f.scene.starDepthScale,
                                        f.render.thickness,
                                        float(f.render.samples),
                                        f.stars.plane,
                                        f.stars.range,
                                        f.stars.floatation,
                                        f.render.focusBlur / kFocusBlurUnit,
                                        f.render.focusOnset};
    // The sample count goes in directly because its slider steps by whole samples. Through steps()
    // with 0.01 a count of 10 would become 1000 and end at the slider's upper limit.
    for (int i = 0; i < SceneRowCount; ++i)
        sceneSliders_[i]->setValue(i == Samples ? f.render.samples : steps(scene[i], 0.01));
    panelLoading_ = false;
}

// Writes one edited row into the selected camera, keeps the aim in front of it, and then updates
// the canvas, the depth view and the status. Camera numbers run from 0 for the start up to the
// number of waypoints, hence the test against size() without equality.
void FlybyEditor::applyPanel3d(Panel3dRow row) {
    if (panelLoading_ || !path_.is3D) return;
    qve::FlightPath& f = path_.flight;
    const int k = path_.selectedCamera;
    if (k < 0 || k > int(f.waypoints.size())) return;
    qve::FlightWaypoint& c = k == 0 ? f.start : f.waypoints[k - 1];
    // The camera as it was before the edit. The repair of the aim below needs the former distance
    // between camera and aim, which is lost once the new value has been written.
    const qve::FlightWaypoint old = c;
    // Only the edited row's field: the others keep the model's own values,
    // which a loaded script may hold beyond a slider's range or step.
    const double v = waypointSliders_[std::min<int>(row, Frames)]->value() * 0.01;
    // The value v is meant for the six position and aim rows. Field of view, roll and frames read
    // their slider again because they count in whole units. Ease and Hold have no slider at all,
    // which is why the index above was limited to Frames to stay inside the array.
    switch (row) {
    case CamX: c.posX = v; break;
    case CamY: c.posY = v; break;
    case CamZ: c.posZ = v; break;
    case LookX: c.lookX = v; break;
    case LookY: c.lookY = v; break;
    case LookZ: c.lookZ = v; break;
    case Fov: c.fov = waypointSliders_[Fov]->value(); break;
    case Roll: c.roll = waypointSliders_[Roll]->value(); break;
    case Frames:
        if (k > 0) c.frames = waypointSliders_[Frames]->value();
        break;
    case Ease:
        if (k > 0) c.ease = ease3dBox_->currentIndex();
        break;
    case Hold:
        if (k > 0) c.hold = hold3dBox_->value();
        else f.startHold = hold3dBox_->value();
        break;
    default: return;
    }
    // The aim never ends up closer than 0.08 in front of the camera.
    if (!(c.lookZ - c.posZ >= kMinAimAhead)) {
        // Shifts the aim along with the camera, keeping the former offset. If the camera moves
        // from -0.96 to 0.10 with the aim at 0, the aim would be behind it, so lookZ becomes 0.10
        // + 0.96 = 1.06. If Look Z itself is dragged too near, the camera has not moved and the
        // same lines put the aim back where it was. A former distance under 0.08 is raised to
        // 0.08.
        c.lookX = old.lookX - old.posX + c.posX;
        c.lookY = old.lookY - old.posY + c.posY;
        c.lookZ = c.posZ + std::max(kMinAimAhead, old.lookZ - old.posZ);
        const double look[3] = {c.lookX, c.lookY, c.lookZ};
        // The three aim sliders have to show the corrected values, and their signals are blocked
        // so that setting them does not call this method again with rounded numbers. Adding i to
        // LookX relies on the three rows following each other in the enum.
        for (int i = 0; i < 3; ++i) {
            const bool blocked = waypointSliders_[LookX + i]->blockSignals(true);
            waypointSliders_[LookX + i]->setValue(steps(look[i], 0.01));
            waypointSliders_[LookX + i]->blockSignals(blocked);
        }
    }
    syncCanvasFrom3d();
    planView_->setSelected(k);
    planView_->update();
    refreshStatus();
    propagateEdit();
}

// Writes one row that applies to the whole flight. No camera moves, so the canvas needs no new
// points and only the depth view is redrawn. A calculation in float hundredths serves all rows but
// the sample count, which is taken from its slider as a whole number.
void FlybyEditor::applySceneRow(SceneRow row) {
    if (panelLoading_ || !path_.is3D) return;
    qve::FlightPath& f = path_.flight;
    const float v = float(sceneSliders_[row]->value() * 0.01);
    switch (row) {
    case Structure3d: f.render.structure3d = v; break;
    case StructureDepth: f.scene.depthScale = v; break;
    case StarDepth: f.scene.starDepthScale = v; break;
    case Thickness: f.render.thickness = v; break;
    case Samples: f.render.samples = sceneSliders_[Samples]->value(); break;
    case StarPlane: f.stars.plane = v; break;
    case StarSpread: f.stars.range = v; break;
    case StarFloat: f.stars.floatation = v; break;
    // The reverse of the division in loadPanel3d: a slider at 60 gives 0.60, stored as 0.03.
    case FocusBlur: f.render.focusBlur = v * kFocusBlurUnit; break;
    case BlurOnset: f.render.focusOnset = v; break;
    default: return;
    }
    planView_->update();
    refreshStatus();
    propagateEdit();
}

void FlybyEditor::selectPointAt(int index) {
    const int n = int(canvas_->points().size());
    if (n == 0) return;
    // Limits the index to the path: with five points, Next on the last one asks for 5 and gets 4.
    // With nothing selected, Previous asks for -2 and Next for 0, and both arrive at the start
    // point.
    canvas_->setSelected(std::clamp(index < 0 && canvas_->selected() < 0 ? 0 : index, 0, n - 1));
}

// ---------------------------------------------------------------- history

FlybyEditorSnapshot FlybyEditor::snapshot() const {
    // A state is the full script plus what was selected, a camera number in 3D and a point index
    // in 2.5D. The canvas is tested because the history receives this callback in the constructor
    // before the canvas has been created.
    return {fullScript(), path_.is3D ? path_.selectedCamera : (canvas_ ? canvas_->selected() : 0), path_.fromText};
}

// Puts a state back by reading its script as a load would. The selection is applied afterwards,
// because reading a 2.5D script selects the start point. In 3D loadPanel3d limits the stored
// camera number to the flight that was read, and the canvas and depth view then take it from
// path_.
void FlybyEditor::restore(const FlybyEditorSnapshot& snap) {
    // A drag in progress belonged to the state being replaced.
    canvas_->endPress();
    planView_->endPress();
    setScriptText(snap.script, snap.fromText);
    if (path_.is3D) {
        loadPanel3d(snap.selection);
        syncCanvasFrom3d();
        planView_->setSelected(path_.selectedCamera);
    } else {
        canvas_->setSelected(snap.selection);
    }
    updateUndoButtons();
}

void FlybyEditor::refreshStatus() {
    // The status label is created after the toolbar and the panels, so a control that reports a
    // change during construction can arrive here before it exists.
    if (!statusLabel_) return;
    const QString note = history_.keptTextNote();
    // When the flight could not be read, its figures would describe something other than the
    // script, so the note stands alone. In the other cases the note follows the usual figures.
    if (path_.is3D && flightReadFailed_ && !note.isEmpty()) {
        statusLabel_->setText(note);
        return;
    }
    QString text = path_.is3D ? flybyStatus3D(path_.flight)
                              : flybyStatus2D(fullScript(), int(canvas_->points().size()), imageWidth(),
                                              imageHeight(), fpsBox_ ? fpsBox_->value() : path_.fps);
    if (!note.isEmpty()) text += QStringLiteral("   ") + note;
    statusLabel_->setText(text);
}

void FlybyEditor::propagateEdit() {
    history_.propagateEdit();
    refreshStatus();   // a kept text that an edit replaced takes its note along
}

void FlybyEditor::commitUndoState(const QString& label) {
    history_.commit(label);
    updateUndoButtons();
}

void FlybyEditor::onUndo() { history_.undo(); }

void FlybyEditor::onRedo() { history_.redo(); }

void FlybyEditor::updateUndoButtons() {
    const int u = history_.stack().undoCount(), r = history_.stack().redoCount();
    undoButton_->setEnabled(u > 0);
    redoButton_->setEnabled(r > 0);
    undoButton_->setToolTip(FlybyHistory::undoTooltip(u));
    redoButton_->setToolTip(FlybyHistory::redoTooltip(r));
}

// ---------------------------------------------------------------- slots

void FlybyEditor::onSelectionChanged(int index) {
    if (path_.is3D) {
        // Loading the panel also updates path_.selectedCamera, and the delete button below is set
        // from it. For a 2.5D path loadPointPanel does both jobs.
        loadPanel3d(index);
        planView_->setSelected(index);
        deleteButton_->setEnabled(path_.selectedCamera > 0);
    } else {
        loadPointPanel(index);
    }
}

void FlybyEditor::onModelChanged() {
    // In 3D the canvas's points are derived from the flight, so a drag has to be carried over into
    // path_.flight first; the status and the script are written from there. For a 2.5D path the
    // canvas's list is itself the model and nothing needs converting.
    if (path_.is3D) {
        canvasTo3d();
        planView_->update();
    }
    refreshStatus();
    propagateEdit();
}

void FlybyEditor::onNew() {
    // onSaveFile adds comments while this flag is false, so the first save of a new path has them
    // again.
    path_.commentsShown = false;
    path_.is3D = false;
    path_.flight = qve::FlightPath();
    // The mode is switched before the default path is seeded, so the canvas already works as a
    // 2.5D view when it receives the points.
    updateModeUi();
    path_.headCode.clear();
    path_.beforeCode.clear();
    path_.afterCode.clear();
    canvas_->seedDefaultPath();
    loadPointPanel(0);
}

// Asks first only when there is something to lose: a flight with waypoints, or a 2.5D path with at
// least two points. A path that is just its start point is replaced without a question. Cancel is
// the default button, and until Yes is chosen nothing has been changed.
void FlybyEditor::onNew3DFlight() {
    QString question;
    if (path_.is3D && !path_.flight.waypoints.empty())
        question = tr("This replaces the 3D flight path you have now.\n\nContinue?");
    else if (!path_.is3D && canvas_->points().size() >= 2)
        question = tr("This replaces the flyby path you have now with a new 3D flight.\n\nA path is either an "
                      "ordinary flyby or a 3D flight - the two cannot be mixed.\n\nContinue?");
    if (!question.isEmpty() && Dialogs::warning(this, tr("New 3D flight"), question,
                                                QMessageBox::Yes | QMessageBox::Cancel,
                                                QMessageBox::Cancel) != QMessageBox::Yes)
        return;
    // The flight is put together in a local variable and assigned in one go. The defaults come
    // first, since the start camera takes its distance from f.scene.refDist.
    qve::FlightPath f;
    f.fps = std::max(1, fpsBox_ ? fpsBox_->value() : 24);
    qve::setNewFlightDefaults(f.render, f.scene);
    f.stars.plane = 0.5f;
    f.stars.range = 0.9f;
    f.stars.floatation = 1.0f;
    qve::FlightWaypoint start;
    start.posX = start.posY = 0.0;
    start.posZ = -f.scene.refDist;
    start.lookX = start.lookY = start.lookZ = 0.0;
    start.fov = 55.0;
    start.roll = 0.0;
    start.frames = 40;
    start.ease = 3;
    start.hold = 0;
    f.start = start;
    f.startHold = 10;
    // The waypoint is a copy of the start, so it keeps the lens, the 40 frames and the ease, and
    // differs in depth alone: the camera advances to -0.55 and aims at 0.05, which is 0.60 ahead
    // of it. The result is 10 still frames, a straight fly-in of 40 and 6 still frames at the end.
    qve::FlightWaypoint w = start;
    w.posZ = -0.55;
    w.lookZ = 0.05;
    w.hold = 6;
    f.waypoints = {w};
    path_.flight = f;
    path_.is3D = true;
    // Has to follow the change of is3D, because it reads that flag to take the sweep off the
    // canvas.
    applyWiggleToCanvas();
    path_.selectedCamera = 0;
    path_.commentsShown = true;
    path_.headCode.clear();
    path_.beforeCode.clear();
    path_.afterCode.clear();
    syncCanvasFrom3d();
    updateModeUi();
    refreshStatus();
    propagateEdit();
}

void FlybyEditor::onDeletePoint() {
    if (path_.is3D) {
        deleteWaypoint(path_.selectedCamera);
        return;
    }
    // A 2.5D point is deleted by sending the canvas the key press it handles itself, so the button
    // and the Del key share one set of rules. sendEvent delivers before it returns and does not
    // take ownership, which makes an event on the stack correct here.
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(canvas_, &del);
}

void FlybyEditor::onPlay() { emit applyRequested(documentScript(), true); }

// Previews the neighbourhood of the selection. The range begins one point earlier so that the move
// into the selected point is seen too: point 3 of eight with 2 ahead gives 2 to 5. On the start
// point it begins at 0. The signal carries that first index beside the script, which itself holds
// just the cut-out part.
void FlybyEditor::onPlayPointPreview() {
    const int ahead = playPointAhead();
    const bool toEnd = playPointToEnd();
    if (!path_.is3D) {
        const int s = canvas_->selected();
        if (s < 0) return;
        int last = int(canvas_->points().size()) - 1;
        if (!toEnd) last = std::min(last, s + ahead);
        const int first = s <= 0 ? 0 : s - 1;
        emit previewFromHereRequested(buildScript(first, false, last), first);
        return;
    }
    const int n = int(path_.flight.waypoints.size());
    // Without a waypoint there is no move to cut out, so the whole document is played instead.
    if (n == 0) {
        emit applyRequested(documentScript(), true);
        return;
    }
    // Cameras run from 0 to n, one more than there are waypoints, so n and not n - 1 is the last
    // valid number here.
    const int s = std::max(0, std::min(path_.selectedCamera, n));
    const int last = toEnd ? n : std::min(n, s + ahead);
    const int first = s <= 0 ? 0 : s - 1;
    emit previewFromHereRequested(QString::fromStdString(qve::writeFlightPath(windowedFlight(first, last))), first);
}

void FlybyEditor::onPlayPointPreviewSettings() {
    QDialog dialog(this);
    dialog.setWindowTitle(tr("Play point preview"));
    auto* v = new QVBoxLayout(&dialog);
    v->setContentsMargins(16, 14, 16, 12);
    v->setSpacing(10);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(tr("Points ahead:"), &dialog));
    auto* spin = new QSpinBox(&dialog);
    spin->setObjectName(QStringLiteral("pointsAhead"));
    spin->setRange(1, 20);
    spin->setValue(playPointAhead());
    spin->setToolTip(tr("<html>How many points after the selected one the preview renders before stopping. The "
                        "preview always enters from the arrival of the point before the selected one, so you see the "
                        "move into it as well.</html>"));
    row->addWidget(spin);
    row->addStretch();
    v->addLayout(row);
    auto* toEnd = new QCheckBox(tr("Play until the end"), &dialog);
    toEnd->setObjectName(QStringLiteral("playToEnd"));
    toEnd->setChecked(playPointToEnd());
    toEnd->setToolTip(tr("Ignore the count and preview from the selected point through to the last point of the "
                         "flyby."));
    // The toggled signal reports changes and the box was set before the connection below, so the
    // starting state has to be applied by hand.
    spin->setEnabled(!toEnd->isChecked());
    connect(toEnd, &QCheckBox::toggled, spin, [spin](bool on) { spin->setEnabled(!on); });
    v->addWidget(toEnd);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    v->addWidget(buttons);
    // Both settings are written together and only after OK; Cancel or closing the dialog leaves
    // the stored values as they were.
    if (dialog.exec() != QDialog::Accepted) return;
    setPlayPointAhead(spin->value());
    setPlayPointToEnd(toEnd->isChecked());
}

void FlybyEditor::onLoadFile() {
    const QString path = Dialogs::getOpenFileName(this, tr("Load Flyby Path"),
                                                  dialogStartPath(kScriptPathKey, lastFile_, 0), kFileFilter);
    if (path.isEmpty()) return;
    QString text;
    QString refusal;
    // A file that cannot be taken leaves the present path untouched and is reported in the status
    // line, with the reader's own reason if it gave one. The path is remembered and announced
    // through fileUsed only after the text has been loaded.
    if (!readFlybyScriptFile(path, text, &refusal)) {
        statusLabel_->setText(refusal.isEmpty() ? tr("Could not read: ") + path : refusal);
        return;
    }
    setScriptText(text, true);
    lastFile_ = path;
    rememberDialogPath(kScriptPathKey, path);
    emit fileUsed(path);
    // The main window takes the file's text as read: a script the editor
    // cannot hold whole goes over unchanged (no edit has replaced it yet).
    emit applyRequested(documentScript(), false);
}

void FlybyEditor::onSaveFile() {
    QString path = Dialogs::getSaveFileName(this, tr("Save Flyby Path"),
                                            dialogStartPath(kScriptPathKey, lastFile_, 0), kFileFilter);
    if (path.isEmpty()) return;
    // A name typed without an extension is completed, so path1 becomes path1.qvsc. A name that
    // already has some extension is kept.
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".qvsc");
    // A text kept as read is the document's script; it is saved as it is.
    const bool kept = !history_.keptTextNote().isEmpty();
    // The comments go into the first save of a path and are left out of later ones. The range 0 to
    // -1 stands for the whole path.
    const QString text = kept ? documentScript() : buildScript(0, !path_.commentsShown, -1);
    if (!writeFlybyScriptFile(path, text)) {
        statusLabel_->setText(tr("Could not write: ") + path);
        return;
    }
    // Set only after the file was written, so a failed save is repeated with its comments. A text
    // saved as read has had none added and does not change the flag.
    if (!kept) path_.commentsShown = true;
    lastFile_ = path;
    rememberDialogPath(kScriptPathKey, path);
    statusLabel_->setText(tr("Saved to ") + path);
    emit fileUsed(path);
}

// Turns the path into plain commands and passes them on; this method changes nothing in the editor
// itself. An empty script ends with a message, and the question that follows has Cancel as its
// default because the step cannot be undone.
void FlybyEditor::onConvertToScript() {
    const QString s = fullScript();
    if (s.trimmed().isEmpty()) {
        Dialogs::information(this, tr("Convert to script"), tr("No path yet - there is nothing to convert."));
        return;
    }
    if (Dialogs::warning(this, tr("Convert to script"),
                         tr("This flattens the waypoints into individual commands and removes the path block "
                            "entirely. This cannot be undone - the visual editor will start empty afterward.\n\n"
                            "Continue?"),
                         QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel) != QMessageBox::Yes)
        return;
    std::string out;
    std::vector<qve::QVFlybyError> errors;
    // The signal goes out only if the whole path could be expanded. Otherwise the first problem is
    // shown with its line, counted in the script generated above. The error list can be empty even
    // on failure, so that is tested before front() is used.
    if (qve::expandPathForm(s.toStdString(), out, errors, nullptr)) {
        emit convertToScriptRequested(QString::fromStdString(out));
        return;
    }
    const QString message = errors.empty() ? tr("Could not convert this path.")
                                           : tr("Line %1: %2").arg(errors.front().line).arg(
                                                 QString::fromStdString(errors.front().message));
    Dialogs::warning(this, tr("Convert to script"), message);
}

// Serves two kinds of watched objects. For the container of the panel rows it keeps the panel wide
// enough: a new style or font discards the remembered width, and the layout request handled below
// it then measures again. For the toolbar buttons it takes over a value still being typed, so that
// pressing Play after typing 90 into a field plays with 90. The event is passed on in all cases,
// so the button still receives its press.
bool FlybyEditor::eventFilter(QObject* watched, QEvent* event) {
    if (sideScroll_ && watched == sideScroll_->widget()) {
        // Another style or font measures the rows anew.
        if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) widestRows_ = 0;
        if (event->type() == QEvent::LayoutRequest) fitSidePanel();
    }
    if (event->type() == QEvent::MouseButtonPress && !panelLoading_ && !scriptLoading()) commitPendingEdits(this);
    return QDialog::eventFilter(watched, event);
}
