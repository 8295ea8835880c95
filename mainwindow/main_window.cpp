/*
 * Assembles the window and holds the glue its other jobs run through. Construction goes from panel
 * and views to menus, toolbar, status labels and transport bar, and ends with a snapshot of the
 * controls for later new documents. Long work passes through busyCall, which marks the window busy
 * and, once the outermost body is done, runs the playback rebuild and render that were put off
 * meanwhile. Dropped files and command-line files both end in openRecentFile.
 */
#include "mainwindow/main_window.h"

#include "mainwindow/video_export.h"

#include "app/dialogs.h"
#include "app/preview_view.h"
#include "app/settings.h"
#include "app/slider_rows.h"
#include "app/splash_screen.h"
#include "app/theme_manager.h"
#include "engine/ai_depth.h"
#include "stars/starless_ai.h"
#include "mainwindow/output_mode.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLockFile>
#include <QSettings>
#include <QSplitter>
#include <QStackedLayout>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Quarvel Studio"));
    resize(1100, 720);

    // These settings are copied into members before the control panel is built, so they hold the
    // stored values from then on.
    showPercentValues = showPercent();
    ongoingWiggleOn = ongoingWiggle();
    flybyContinuousLoopOn = flybyContinuousLoop();

    previewView = new PreviewView(this);
    connect(previewView, &PreviewView::filesDropped, this, &MainWindow::openDroppedFiles);
    connect(previewView, &PreviewView::doubleClicked, this, &MainWindow::openImage);

    AiDepth::setModelPath(aiDepthModelPath().toStdString());

    mainSplitter = new QSplitter(Qt::Horizontal, this);
    mainSplitter->addWidget(buildControlPanel());

    auto* viewContainer = new QWidget(this);
    viewStack = new QStackedLayout(viewContainer);
    viewStack->setContentsMargins(0, 0, 0, 0);
    welcomeView = new SplashScreen(1, viewContainer);
    connect(welcomeView, &SplashScreen::doubleClicked, this, &MainWindow::openImage);
    // Qt delivers no drop events to a widget that has not asked for them.
    welcomeView->setAcceptDrops(true);
    connect(welcomeView, &SplashScreen::filesDropped, this, &MainWindow::openDroppedFiles);
    viewStack->addWidget(welcomeView);
    viewStack->addWidget(previewView);
    viewStack->setCurrentWidget(welcomeView);

    mainSplitter->addWidget(viewContainer);
    mainSplitter->setStretchFactor(0, 0);
    mainSplitter->setStretchFactor(1, 1);
    mainSplitter->setChildrenCollapsible(false);
    mainSplitter->setCollapsible(0, false);

    {
        QSettings settings;
        const QByteArray state = settings.value(QStringLiteral("ui/splitterState")).toByteArray();
        if (state.isEmpty())
            mainSplitter->setSizes({400, 760});
        else
            mainSplitter->restoreState(state);  // a rejected value keeps the splitter's own split
    }
    connect(mainSplitter, &QSplitter::splitterMoved, this, [this] {
        QSettings settings;
        settings.setValue(QStringLiteral("ui/splitterState"), mainSplitter->saveState());
    });

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(mainSplitter, 1);
    setCentralWidget(central);

    buildMenus();
    toolbarRow = buildMainToolbar();
    // The splitter already sits in the column, so index 0 is what puts the toolbar above it.
    column->insertWidget(0, toolbarRow, 0);
    applyToolbarGroups();
    connectToolCommands();

    // The loop variable is a reference to the pointer, so each new label lands in the array. The
    // array must be filled before updateStatusPanel runs below.
    for (QLabel*& label : statusLabels) {
        label = new QLabel(this);
        statusBar()->addPermanentWidget(label, 0);
    }
    updateStatusPanel();

    animTimer = new QTimer(this);
    connect(animTimer, &QTimer::timeout, this, &MainWindow::onAnimTick);
    column->addWidget(buildTransportBar(), 0);
    connect(previewView, &PreviewView::viewportResized, this, &MainWindow::onPreviewViewResized);
    if (playWiggleAction) connect(playWiggleAction, &QAction::toggled, this, &MainWindow::onPlayWiggleToggled);
    if (playFlybyAction) connect(playFlybyAction, &QAction::toggled, this, &MainWindow::onPlayFlybyToggled);
    renderTimer = new QTimer(this);
    renderTimer->setSingleShot(true);
    connect(renderTimer, &QTimer::timeout, this, &MainWindow::onRenderTimer);

    QString starModel = aiModelPath();
    // With no model path in the settings, the file beside the executable is used.
    if (starModel.isEmpty()) starModel = QCoreApplication::applicationDirPath() + QStringLiteral("/qv_stls.onnx");
    StarlessAI::setModelPath(starModel.toStdString());

    refreshAiAvailability();
    updateCatalogDepthStatus();
    removeLeftoverExportTemporaries();

    applyIconTheme();
    connect(ThemeManager::instance(), &ThemeManager::themeChanged, this, &MainWindow::applyIconTheme);
    connect(ThemeManager::instance(), &ThemeManager::themeChanged, this, &MainWindow::restyleMutedLabels);

    // The record starts as the panel shows it, and New gives this state back.
    syncParamsFromUi();
    // This is a copy, so it has to follow the sync above; taken earlier, it would miss the values
    // the controls show.
    startupDocument = doc;

    startAutosaveTimer();
}

// Slots of windows that were not opened hold null, and deleting null does nothing.
MainWindow::~MainWindow() {
    // The tool windows have no Qt parent, so the window frees them itself.
    for (QWidget*& window : toolWindows) {
        delete window;
        window = nullptr;
    }
}

// Valid indexes are 0 to 5. A negative one becomes a huge size_t, so at() throws for it as it does
// for 6. The returned reference lets the caller fill the slot.
QWidget*& MainWindow::toolWindowSlot(int index) { return toolWindows.at(size_t(index)); }

void MainWindow::runStartupChecks() {
    raise();
    activateWindow();
    warnIfNoFfmpeg();
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        updateStatusPanel();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // A value typed into a slider field counts before the button's command.
    if (event->type() == QEvent::MouseButtonPress) commitPendingEdits(this);
    // The press is passed on, so the button still acts, now on the committed value.
    return QMainWindow::eventFilter(watched, event);
}

// The question comes first because a refusal must leave the session as it was: autosave, its timer
// and the tool windows are touched only once closing is certain.
void MainWindow::closeEvent(QCloseEvent* event) {
    if (!maybeSave()) {
        event->ignore();
        return;
    }
    resetObjectName();
    resetAutosave();
    if (autosaveTimer) autosaveTimer->stop();
    // The tool windows have no parent: one left open would keep the program
    // running with its main window gone.
    for (QWidget* window : toolWindows)
        if (window) window->close();
    event->accept();
}

// Anaglyph is the answer both before the menus have made the group and while no view is checked.
int MainWindow::currentOutputMode() const {
    if (!outputModeGroup) return OutputMode::Anaglyph;
    const QAction* checked = outputModeGroup->checkedAction();
    return checked ? checked->data().toInt() : OutputMode::Anaglyph;
}

// Null when the group does not exist yet or no action carries the mode, so callers have to check.
QAction* MainWindow::outputModeAction(int mode) const {
    if (!outputModeGroup) return nullptr;
    for (QAction* action : outputModeGroup->actions())
        if (action->data().toInt() == mode) return action;
    return nullptr;
}

// Only the outermost call sets the flag and the cursor. If body A calls busyCall with B, B runs
// straight away and returns without clearing busy, so A stays protected to its end and a single
// cursor is pushed and popped.
void MainWindow::busyCall(const std::function<void()>& body) {
    if (busy) {
        body();
        return;
    }
    busy = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The flag must clear however the body ends, or the window would treat
    // every later render as nested forever.
    struct Reset {
        MainWindow* window;
        ~Reset() {
            QApplication::restoreOverrideCursor();
            window->busy = false;
        }
    };
    {
        // The inner scope ends the busy state before the deferred work starts. Otherwise the
        // busyCall made there would count as nested and run without its own cursor and cleanup. If
        // the body throws, the state is still restored but the deferred work is skipped.
        Reset reset{this};
        body();
    }
    runDeferredEntries();
}

// Each flag is cleared before its work starts, because the busyCall here ends in this function
// again and a flag still set would repeat the rebuild without end. That inner pass may also serve
// the deferred render, so renderDeferred_ is read only afterwards. A rebuild stays pending while
// one is being built, and is dropped if neither play action is checked.
void MainWindow::runDeferredEntries() {
    if (play.rebuildPending && !play.building) {
        play.rebuildPending = false;
        if ((playWiggleAction && playWiggleAction->isChecked()) || (playFlybyAction && playFlybyAction->isChecked()))
            busyCall([this] { refreshPlayback(); });
    }
    if (renderDeferred_) {
        renderDeferred_ = false;
        renderNow();
    }
}

void MainWindow::busyStatus(const QString& text) {
    QStatusBar* bar = statusBar();
    if (!bar) return;
    bar->showMessage(text);
    // Painted at once, because the caller may block the event loop before an ordinary update would
    // be drawn.
    bar->repaint();
}

void MainWindow::openDroppedFiles(const QStringList& paths) {
    // Only the first file opens, according to its kind.
    if (!paths.isEmpty()) openRecentFile(paths.first());
}

// Only the first path is checked, as it is the only one that gets opened. Existence is tested
// before readability so that a mistyped name and an unreadable file get different messages. An
// empty list, the normal start, does nothing.
void MainWindow::openStartupFiles(const QStringList& paths) {
    if (paths.isEmpty()) return;
    const QFileInfo first(paths.first());
    if (!first.exists()) {
        Dialogs::warning(this, QStringLiteral("File Not Found"),
                         QStringLiteral("The file named on the command line could not be found:\n\n%1")
                             .arg(first.absoluteFilePath()));
        return;
    }
    // A folder, a device or a pipe is never waited on or read.
    if (!first.isFile() || !first.isReadable()) {
        Dialogs::warning(this, QStringLiteral("Cannot Open File"),
                         QStringLiteral("The file named on the command line is not a readable file:\n\n%1")
                             .arg(first.absoluteFilePath()));
        return;
    }
    QStringList absolute;
    for (const QString& path : paths) absolute << QFileInfo(path).absoluteFilePath();
    openDroppedFiles(absolute);
}

void MainWindow::showWelcomeView() { viewStack->setCurrentWidget(welcomeView); }

// The welcome animation is stopped because its page is now hidden behind the preview.
void MainWindow::showPreviewView() {
    viewStack->setCurrentWidget(previewView);
    welcomeView->stopAnimation();
}
