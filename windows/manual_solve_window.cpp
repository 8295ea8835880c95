/*
 * Builds a modal dialog around one canvas widget and passes tool clicks, typed zoom values and
 * button presses on to it. The canvas holds the working state, that is the points and the zoom,
 * and the window keeps no copy of either. Its changed and zoomChanged signals lead back to
 * refreshStatus, which rewrites the point count and the scale field from what the canvas reports.
 * The caller's list is read once, in the constructor, and is not written back, so edits leave the
 * dialog only through points(). OK closes the window only with three points or more.
 */
#include "windows/manual_solve_window.h"

#include "app/dialogs.h"
#include "app/theme_manager.h"
#include "windows/manual_solve_canvas.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Line icons on an 80 x 80 canvas; #1F2937 strokes turn light in dark mode.
const char kZoomInSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 80 80' fill='none' stroke='#1F2937' stroke-width='6' "
    "stroke-linecap='round'><circle cx='34' cy='34' r='22'/><line x1='50' y1='50' x2='72' y2='72'/>"
    "<line x1='22' y1='34' x2='46' y2='34'/><line x1='34' y1='22' x2='34' y2='46'/></svg>";
const char kZoomOutSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 80 80' fill='none' stroke='#1F2937' stroke-width='6' "
    "stroke-linecap='round'><circle cx='34' cy='34' r='22'/><line x1='50' y1='50' x2='72' y2='72'/>"
    "<line x1='22' y1='34' x2='46' y2='34'/></svg>";
const char kFitSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 80 80' fill='none' stroke-linecap='round'>"
    "<rect x='16' y='16' width='48' height='48' stroke='#1F2937' stroke-width='5'/>"
    "<path d='M6 22 V6 H22 M58 6 H74 V22 M74 58 V74 H58 M22 74 H6 V58' stroke='#2E9E4A' stroke-width='6'/></svg>";
const char kActualSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 80 80' fill='none' stroke='#1F2937' stroke-width='5' "
    "stroke-linecap='round'><circle cx='34' cy='34' r='24'/><line x1='52' y1='52' x2='72' y2='72'/>"
    "<path d='M22 26 L26 24 V44 M42 44 V24 L46 26'/><circle cx='34' cy='29' r='1.5'/>"
    "<circle cx='34' cy='39' r='1.5'/></svg>";
const char kFitWindowSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 80 80' fill='none' stroke-linecap='round'>"
    "<rect x='6' y='8' width='68' height='64' stroke='#1F2937' stroke-width='5'/>"
    "<line x1='6' y1='20' x2='74' y2='20' stroke='#1F2937' stroke-width='5'/>"
    "<rect x='28' y='36' width='24' height='20' stroke='#1F2937' stroke-width='4'/>"
    "<path d='M26 34 L14 26 M54 34 L66 26 M26 58 L14 66 M54 58 L66 66 M14 26 h6 M14 26 v6 M66 26 h-6 M66 26 v6 "
    "M14 66 h6 M14 66 v-6 M66 66 h-6 M66 66 v-6' stroke='#2E9E4A' stroke-width='4'/></svg>";
const char kStretchSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 80 80' fill='none' stroke-linecap='round'>"
    "<path d='M12 70 V56 M24 70 V40 M36 70 V30 M48 70 V44 M60 70 V58' stroke='#1F2937' stroke-width='7'/>"
    "<path d='M8 64 C 20 20, 40 12, 74 8' stroke='#1F2937' stroke-width='4'/></svg>";
const char kBinSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 80 80' fill='none' stroke='#1F2937' stroke-width='6' "
    "stroke-linecap='round' stroke-linejoin='round'><path d='M12 20 H68 M30 20 V10 H50 V20'/>"
    "<path d='M18 20 L22 72 H58 L62 20'/><path d='M34 32 V60 M46 32 V60'/></svg>";

} // namespace

// The two sides are limited independently, so the result need not keep the screen's proportions.
// With 1920 x 1040 available, 1536 x 832 is cut to 1200 x 820; with 1366 x 728 neither limit
// applies and the fractions are dropped, giving 1092 x 582.
QSize ManualSolveWindow::initialSize()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {1100, 780};
    const QRect available = screen->availableGeometry();
    return {std::min(int(available.width() * 0.8), 1200), std::min(int(available.height() * 0.8), 820)};
}

// Works in a fixed order: create the widgets, fill the canvas, connect the signals, then set the
// size and the labels. The points pointer may be null and is not kept after the constructor
// returns, so the caller's list need not outlive it.
ManualSolveWindow::ManualSolveWindow(const QImage& image, int documentWidth, int documentHeight,
                                     QList<ReferencePoint>* points, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Manual solve"));
    setModal(true);
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);

    auto* instructions = new QLabel(
        QStringLiteral("Click a known object to name it. Click a marker to re-identify it, drag it to move it, "
                       "Ctrl+click to delete it. Right-drag pans, the wheel zooms. Three or more points solve."),
        this);
    instructions->setWordWrap(true);
    layout->addWidget(instructions);

    auto* middle = new QHBoxLayout;
    middle->setSpacing(6);
    auto* tools = new QVBoxLayout;
    tools->setSpacing(3);
    canvas_ = new ManualSolveCanvas(this);
    canvas_->setObjectName(QStringLiteral("canvas"));
    // Every button made here also goes into toolButtons_, the list that themeToolButtons walks at
    // the end of the constructor and again on a theme change. The lambda captures locals by
    // reference, so it must not be stored or called after the constructor; the actions themselves
    // capture only this.
    const auto addTool = [&](const char* svg, const QString& tip, auto action) {
        QToolButton* b = toolButton(this, svg, 30, tip, false, toolButtons_);
        connect(b, &QToolButton::clicked, this, action);
        tools->addWidget(b);
        return b;
    };
    // The steps 1.25 here and 0.8 below are reciprocal, so one click in and one click out come
    // back to the same zoom: 1.0, 1.25, 1.0. Change them as a pair.
    addTool(kZoomInSvg, QStringLiteral("Zoom in (the wheel also zooms)"), [this] {
        const QPointF c = canvasCentre();
        canvas_->zoomAt(canvas_->zoom() * 1.25, c.x(), c.y());
    });
    addTool(kZoomOutSvg, QStringLiteral("Zoom out (right-drag to pan)"), [this] {
        const QPointF c = canvasCentre();
        canvas_->zoomAt(canvas_->zoom() * 0.8, c.x(), c.y());
    });
    addTool(kFitSvg, QStringLiteral("Fit the image in the window"), [this] { canvas_->fitToWindow(); });
    addTool(kActualSvg, QStringLiteral("Actual pixels (1:1)"), [this] {
        const QPointF c = canvasCentre();
        canvas_->zoomAt(1.0, c.x(), c.y());
    });
    addTool(kFitWindowSvg, QStringLiteral("Resize the window to fit the image at this zoom"),
            [this] { fitWindowToImage(); });
    tools->addStretch();
    middle->addLayout(tools);
    // The stretch factor 1 here and on the row below hands spare width and height to the canvas.
    // fitWindowToImage depends on that: it grows the window and expects the canvas to take the
    // whole difference.
    middle->addWidget(canvas_, 1);
    layout->addLayout(middle, 1);

    auto* bar = new QHBoxLayout;
    bar->setSpacing(8);
    bar->addWidget(new QLabel(QStringLiteral("Scale:"), this));
    scaleField_ = new QLineEdit(this);
    scaleField_->setObjectName(QStringLiteral("scaleField"));
    scaleField_->setFixedWidth(70);
    bar->addWidget(scaleField_);
    countLabel_ = new QLabel(this);
    countLabel_->setObjectName(QStringLiteral("countLabel"));
    bar->addWidget(countLabel_);
    bar->addStretch();
    cursorLabel_ = new QLabel(this);
    cursorLabel_->setObjectName(QStringLiteral("cursorLabel"));
    // The text is emptied when the cursor is off the image; the minimum width keeps the place
    // reserved meanwhile.
    cursorLabel_->setMinimumWidth(110);
    cursorLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bar->addWidget(cursorLabel_);
    bar->addWidget(new QLabel(QStringLiteral("Quality:"), this));
    qualityBox_ = new QComboBox(this);
    qualityBox_->setObjectName(QStringLiteral("qualityBox"));
    // The order of the entries matters: the handler connected below takes index 0 as smooth and
    // any other index as not smooth.
    qualityBox_->addItems({QStringLiteral("Smooth"), QStringLiteral("Precise")});
    qualityBox_->setCurrentIndex(0);
    bar->addWidget(qualityBox_);
    stretchButton_ = toolButton(
        this, kStretchSvg, 30,
        QStringLiteral("<html>Screen stretch for linear images. Off by default: a linear image opening dark is QVS "
                       "behaving correctly, and the stretch is display only - it never affects the solution.</html>"),
        true, toolButtons_);
    stretchButton_->setObjectName(QStringLiteral("stretchButton"));
    stretchButton_->setChecked(false);
    bar->addWidget(stretchButton_);
    layout->addLayout(bar);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* resetButton = new QPushButton(QStringLiteral("Reset"), this);
    resetButton->setObjectName(QStringLiteral("resetButton"));
    resetButton->setToolTip(QStringLiteral("Remove every point."));
    resetButton->setIcon(QIcon(toolIconPixmap(kBinSvg, 18, ThemeManager::instance()->isDark())));
    resetButton->setIconSize(QSize(18, 18));
    // Push buttons in a QDialog are auto-default unless told otherwise, and would then take Enter
    // when focused. With this off here and on Cancel, Enter stays with OK.
    resetButton->setAutoDefault(false);
    okButton_ = new QPushButton(QStringLiteral("OK"), this);
    okButton_->setObjectName(QStringLiteral("okButton"));
    okButton_->setDefault(true);
    auto* cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    cancelButton->setAutoDefault(false);
    buttons->addWidget(resetButton);
    buttons->addWidget(okButton_);
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);

    canvas_->setImage(image, documentWidth, documentHeight);
    if (points)
        canvas_->setPoints(*points);

    // Connected only after the canvas has been filled, so loading the image and points does not
    // run refreshStatus; the call at the end of the constructor sets the first texts.
    connect(canvas_, &ManualSolveCanvas::changed, this, &ManualSolveWindow::refreshStatus);
    connect(canvas_, &ManualSolveCanvas::zoomChanged, this, &ManualSolveWindow::refreshStatus);
    // The conversion to qint64 drops the fraction, which turns a position into the index of the
    // pixel under the cursor: 12.9, 7.2 is shown as "12, 7".
    connect(canvas_, &ManualSolveCanvas::cursorMoved, this, [this](double x, double y, bool inside) {
        cursorLabel_->setText(inside ? QStringLiteral("%1, %2").arg(qint64(x)).arg(qint64(y)) : QString());
    });
    connect(qualityBox_, &QComboBox::currentIndexChanged, this, [this](int index) { canvas_->setSmooth(index == 0); });
    connect(stretchButton_, &QToolButton::toggled, canvas_, &ManualSolveCanvas::setStretch);
    // This covers focus leaving the field. Enter does not come this way, because eventFilter
    // consumes the key before the line edit sees it.
    connect(scaleField_, &QLineEdit::editingFinished, this, &ManualSolveWindow::applyScaleField);
    scaleField_->installEventFilter(this);
    connect(resetButton, &QPushButton::clicked, this, &ManualSolveWindow::onReset);
    connect(okButton_, &QPushButton::clicked, this, &ManualSolveWindow::onAccept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    themeToolButtons(toolButtons_);
    // The Reset icon is redrawn separately because that button is a QPushButton outside
    // toolButtons_. Passing the window as context ends the connection when the window is
    // destroyed, so the captured pointers are not used after that.
    connect(ThemeManager::instance(), &ThemeManager::themeChanged, this, [this, resetButton] {
        themeToolButtons(toolButtons_);
        resetButton->setIcon(QIcon(toolIconPixmap(kBinSvg, 18, ThemeManager::instance()->isDark())));
    });
    resize(initialSize());
    refreshStatus();
}

ManualSolveWindow::~ManualSolveWindow() = default;

bool ManualSolveWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Enter in the scale field applies the zoom; passed on, the same key
    // press would reach the default OK button and close the window.
    if (watched == scaleField_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Consuming the key also keeps QLineEdit from emitting editingFinished, so the value
            // has to be applied directly.
            applyScaleField();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Reads the canvas, so it reflects each edit and Reset whichever way the dialog was closed, for as
// long as the window object exists.
QList<ReferencePoint> ManualSolveWindow::points() const { return canvas_->points(); }

// In the canvas's own widget coordinates, as zoomAt receives them. Dividing by 2.0 keeps the half
// pixel of an odd size: a width of 801 gives 400.5.
QPointF ManualSolveWindow::canvasCentre() const { return {canvas_->width() / 2.0, canvas_->height() / 2.0}; }

// Takes a percentage with or without the sign: "150 %" becomes 150 and then zoom 1.5, about the
// canvas centre. Text that is no number, zero or a negative value leaves the zoom alone.
void ManualSolveWindow::applyScaleField()
{
    QString text = scaleField_->text().trimmed();
    text.remove(QLatin1Char('%'));
    bool ok = false;
    const double percent = text.trimmed().toDouble(&ok);
    if (ok && percent > 0.0) {
        const QPointF c = canvasCentre();
        canvas_->zoomAt(percent / 100.0, c.x(), c.y());
    }
    // Also runs after rejected input: once focus has left the field, the text goes back to the
    // real zoom. After Enter the field still has focus and keeps what was typed.
    refreshStatus();
}

void ManualSolveWindow::refreshStatus()
{
    const int n = int(canvas_->points().size());
    if (n < 3)
        countLabel_->setText(QStringLiteral("%1 reference point%2: at least 3 are needed to solve.")
                                 .arg(n)
                                 .arg(n == 1 ? QString() : QStringLiteral("s")));
    else
        countLabel_->setText(QStringLiteral("%1 reference points: ready to solve.").arg(n));
    // Skipped while the user is in the field, since zooming with the wheel would otherwise
    // overwrite a half-typed value. A zoom of 0.333 is shown as "33.3%".
    if (!scaleField_->hasFocus())
        scaleField_->setText(QString::number(canvas_->zoom() * 100.0, 'f', 1) + QLatin1Char('%'));
}

// OK stays enabled below three points, so the count is tested here. With two points the user gets
// an explanation and the dialog stays open with both points in place.
void ManualSolveWindow::onAccept()
{
    if (canvas_->points().size() >= 3) {
        accept();
        return;
    }
    Dialogs::warning(this, QStringLiteral("Manual solve"),
                     QStringLiteral("At least 3 identified points are needed to fit a solution.\n\nClick three or more "
                                    "objects you can name (stars or cataloged objects), spread as widely across the "
                                    "frame as possible. Your points are kept if you close this window."));
}

// Asks first, because Cancel does not bring the points back: points() returns the emptied list
// afterwards. The count label is not refreshed here but through the canvas's changed signal.
void ManualSolveWindow::onReset()
{
    if (canvas_->points().isEmpty())
        return;
    if (Dialogs::question(this, QStringLiteral("Manual solve"), QStringLiteral("Remove every reference point?"),
                          QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
        canvas_->setPoints({});
}

void ManualSolveWindow::fitWindowToImage()
{
    // The size of the whole document on screen at the current zoom, rounded to whole pixels: 1001
    // x 800 at 0.5 gives 501 x 400. The zoom itself is not changed.
    const int w = int(std::lround(canvas_->documentWidth() * canvas_->zoom()));
    const int h = int(std::lround(canvas_->documentHeight() * canvas_->zoom()));
    if (w <= 0 || h <= 0)
        return;
    // Window size minus canvas size is what the margins, tools and bars take up. A 1100 x 780
    // window with a 1040 x 640 canvas has 60 x 140 of that, so a 500 x 400 image asks for 560 x
    // 540.
    QSize target = size() - canvas_->size() + QSize(w, h);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        // Each side is held below the available area on its own: 1920 x 1040 allows at most 1880 x
        // 980. A larger image is then only partly visible at this zoom.
        target = QSize(std::min(target.width(), available.width() - 40),
                       std::min(target.height(), available.height() - 60));
    }
    resize(target);
}
