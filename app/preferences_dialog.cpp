/*
 * Builds the modal settings window and keeps it in step with the stored settings. The constructor
 * fills each control from its current value before connecting it, so opening the window writes
 * nothing; after that a change goes straight to the settings or the theme manager, and there is no
 * cancel. Files and folders follow one path: a pick or clear slot stores the choice, a refresh
 * method reads it back and rewrites the status text, and for models and catalogs a signal then
 * tells the rest of the program. The window's height is worked out in sizeHint(), which
 * showEvent() and fitHeight() use to fit the unfolded sections on the screen.
 */
#include "app/preferences_dialog.h"

#include "app/collapsible_group_box.h"
#include "app/dialogs.h"
#include "app/gpu_choice.h"
#include "app/screen_fit.h"
#include "app/settings.h"
#include "app/theme_manager.h"
#include "engine/onnx_session.h"
#include "stars/starless_ai.h"

#include "astrometry/catalog_set.h"
#include "astrometry/star_catalog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// These names are part of the settings keys ("ui/toolbar/view") and of the object names
// ("toolbar_view"). Renaming one loses the user's stored choice for that group, which would then
// read as shown.
const char* const kToolbarGroups[6] = {"view", "play", "loadSave", "flyby", "export", "tools"};
// Runs parallel to kToolbarGroups: the same index names the same group, so both arrays have to be
// reordered or extended together, along with the loop over six in the constructor.
const char* const kToolbarTitles[6] = {"View", "Play", "Load / Save", "Flyby", "Export", "Tools"};

// The text goes into the markup as it stands, so outside text has to pass through esc() before it
// is handed to green() or red().
QString green(const QString& text) { return "<span style='color:#5c5'>" + text + "</span>"; }
QString red(const QString& text) { return "<span style='color:#e66'>" + text + "</span>"; }

// Paths and reader messages are outside text inside rich text: always escaped.
QString esc(const QString& text) { return text.toHtmlEscaped(); }
// Reads the bytes as UTF-8, which is what fromStdString() expects, then escapes as above.
QString esc(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped(); }

// Gives the start folder for a file dialog: "/opt/bin/ffmpeg" becomes "/opt/bin". An empty path
// stays empty, so the caller can tell that there is no folder. The file itself need not exist.
QString folderOf(const QString& path) {
    return path.isEmpty() ? QString() : QFileInfo(path).absolutePath();
}

// Groups the digits the way the default locale does: 1234567 reads 1,234,567 in US English. The
// cast picks the same toString() overload whatever type uint64_t is on the platform.
QString rowCount(uint64_t n) { return QLocale().toString(qulonglong(n)); }

// The format is fixed to rich text instead of being detected, so the coloured spans always work,
// and so does any markup in an unescaped path. Because the text wraps, the label's height depends
// on its width, which sizeHint() has to allow for.
QLabel* statusLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setTextFormat(Qt::RichText);
    label->setStyleSheet("font-size:11px;");
    return label;
}

// The object name is copied during the call, so callers may pass the characters of a temporary
// byte array, as the catalog rows do.
QPushButton* button(const QString& text, QWidget* parent, const char* name,
                    const QString& tooltip = QString()) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    if (!tooltip.isEmpty()) b->setToolTip(tooltip);
    return b;
}

// Sets the tick before the caller can connect toggled(), so showing the stored value never runs
// the handler that would write it back.
QCheckBox* checkBox(const QString& text, QWidget* parent, const char* name, bool checked,
                    const QString& tooltip = QString()) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(name);
    box->setChecked(checked);
    if (!tooltip.isEmpty()) box->setToolTip(tooltip);
    return box;
}

// Shows the colour both as the button's background and as its hex text. name() gives #rrggbb
// without alpha, and the text turns black or white depending on whether the background counts as
// light, so it stays readable.
void styleColorButton(QPushButton* b, const QColor& c) {
    b->setText(c.name().toUpper());
    b->setStyleSheet(
        QString("QPushButton{background:%1;color:%2;border:1px solid #555;border-radius:3px;}")
            .arg(c.name(), isLightColor(c) ? "black" : "white"));
}

} // namespace

// Creates the sections first, then fills them one block at a time, and calls the refresh methods
// last. Inside the blocks the order is: create a control, set its range, set its value, connect
// it. Connecting earlier would store the initial values again and emit change signals while the
// window is still being built.
PreferencesDialog::PreferencesDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Preferences");
    setModal(true);
    setMinimumWidth(420);
    auto* outer = new QVBoxLayout(this);
    ThemeManager* theme = ThemeManager::instance();

    auto* interface = new CollapsibleGroupBox("Interface", this, false, false);
    auto* rendering = new CollapsibleGroupBox("Rendering", this, false, false);
    auto* video = new CollapsibleGroupBox("Video export (ffmpeg)", this, false, false);
    auto* system = new CollapsibleGroupBox("System", this, true, false);
    auto* catalogs = new CollapsibleGroupBox("Catalogs and AI models", this, true, false);
    // The sections scroll inside the window when the screen is too low for
    // all of them unfolded; otherwise the window takes the height they need.
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("sectionsScroll");
    // Without a frame the area takes no extra pixels, which is why sizeHint() adds only margins
    // and scroll bar to the content's width.
    scroll_->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the viewport, so the wrapped labels break anew when the
    // window is resized and no sideways scrolling is needed.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* sectionsWidget = new QWidget(scroll_);
    auto* sections = new QVBoxLayout(sectionsWidget);
    sections->setContentsMargins(0, 0, 0, 0);
    // The order of this list is the order of the sections on the screen.
    for (CollapsibleGroupBox* box : {interface, rendering, video, system, catalogs}) {
        sections->addWidget(box);
        // Folding shrinks the window, unfolding grows it, both on the next
        // turn (once the section's layout has settled) to the height its
        // wrapped status texts need at the current width.
        connect(box, &CollapsibleGroupBox::collapsedChanged, this, [this](bool collapsed) {
            // Passing the dialog as context drops the pending call if the window is destroyed
            // first. Unfolding (collapsed is false) asks for growth only; folding sets the height
            // exactly.
            QTimer::singleShot(0, this, [this, collapsed] { fitHeight(!collapsed); });
        });
    }
    // Takes up spare height, so the sections stay together at the top when the window is taller
    // than they need.
    sections->addStretch();
    scroll_->setWidget(sectionsWidget);
    outer->addWidget(scroll_, 1);
    auto* bottom = new QHBoxLayout();
    auto* restore = button("Restore defaults", this, "restoreDefaults");
    auto* close = button("Close", this, "close");
    // Enter presses Close unless another button that takes Enter has the focus.
    close->setDefault(true);
    bottom->addWidget(restore);
    bottom->addStretch();
    bottom->addWidget(close);
    outer->addLayout(bottom);
    connect(restore, &QPushButton::clicked, this, &PreferencesDialog::restoreDefaults);
    // Nothing is committed here: the controls have passed on their values as they changed, so
    // leaving with Escape or the title bar keeps them just the same.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    // Interface
    {
        QVBoxLayout* v = interface->contentLayout();
        auto* form = new QFormLayout();
        modeCombo_ = new QComboBox(interface);
        modeCombo_->setObjectName("themeMode");
        // The position in this list is the mode number: 0 System, 1 Light, 2 Dark. The index goes
        // to the theme manager unchanged and its mode comes back as an index, so the order must
        // not change on one side only.
        modeCombo_->addItems({"System", "Light", "Dark"});
        modeCombo_->setCurrentIndex(theme->mode());
        connect(modeCombo_, &QComboBox::currentIndexChanged, this,
                &PreferencesDialog::onModeChanged);
        form->addRow("Theme:", modeCombo_);

        // The button pointer is taken by reference, so the call fills in the dialog's member and
        // returns the row for the form. The button starts without text or colour; the refresh
        // calls at the end of the constructor supply both. The stretch keeps it at the left edge
        // at its fixed size.
        const auto colourRow = [&](QPushButton*& b, const char* name) {
            b = button(QString(), interface, name);
            b->setFixedSize(90, 24);
            b->setCursor(Qt::PointingHandCursor);
            auto* row = new QHBoxLayout();
            row->addWidget(b);
            row->addStretch();
            return row;
        };
        form->addRow("Accent color:", colourRow(accentButton_, "accentButton"));
        form->addRow("Secondary color:", colourRow(sectionTitleButton_, "secondaryColorButton"));
        sectionTitleButton_->setToolTip("<html>Secondary color used for section titles in dark "
                                        "mode.<br><br>Light mode is unaffected.</html>");
        connect(accentButton_, &QPushButton::clicked, this, &PreferencesDialog::pickAccent);
        connect(sectionTitleButton_, &QPushButton::clicked, this,
                &PreferencesDialog::pickSectionTitleColor);

        // The box asks the opposite of the stored setting: ticked means raw values, so it starts
        // from !showPercent() and the handler negates again before storing.
        unitsBox_ = checkBox("Show parameter values as [0,1] instead of %", interface, "unitsBox",
                             !showPercent(), "Checked: raw 0..1. Unchecked: 0-100%.");
        connect(unitsBox_, &QCheckBox::toggled, this, [](bool on) { setShowPercent(!on); });
        form->addRow("Units:", unitsBox_);
        v->addLayout(form);

        // The slider rows take the units when the window closes; the theme
        // and its colours change at once.
        auto* note = new QLabel("Theme and colors apply immediately, units when this window closes. "
                                "\"System\" follows your OS light/dark setting.",
                                interface);
        note->setObjectName("interfaceNote");
        note->setWordWrap(true);
        note->setStyleSheet("color:#888; font-size:11px;");
        v->addWidget(note);
        v->addSpacing(4);
        auto* toolbarTitle = new QLabel("Main toolbar", interface);
        toolbarTitle->setStyleSheet("font-weight:bold;");
        v->addWidget(toolbarTitle);
        auto* grid = new QGridLayout();
        // Reads the toolbar choices in the loop below. The handlers make their own QSettings when
        // they run, because this one is gone by the end of the block.
        QSettings s;
        for (int i = 0; i < 6; ++i) {
            const QString key = QString("ui/toolbar/") + kToolbarGroups[i];
            // A group with no stored value counts as shown. The byte array made from the name
            // lives until the whole call has ended, long enough for the name to be copied.
            QCheckBox* box = checkBox(kToolbarTitles[i], interface,
                                      (QString("toolbar_") + kToolbarGroups[i]).toLatin1(),
                                      s.value(key, true).toBool());
            toolbarBoxes_[i] = box;
            // Fills a grid of two columns row by row: index 3, Flyby, lands in row 1, column 1.
            grid->addWidget(box, i / 2, i % 2);
            // The key is captured by value because it is local to one pass of the loop. The value
            // is stored before the signal goes out, so a receiver that reads the settings finds
            // the new state.
            connect(box, &QCheckBox::toggled, this, [this, key](bool on) {
                QSettings().setValue(key, on);
                emit toolbarGroupsChanged();
            });
        }
        v->addLayout(grid);
    }

    // Rendering
    {
        QVBoxLayout* v = rendering->contentLayout();
        auto* row = new QHBoxLayout();
        row->addWidget(new QLabel("Play point preview - points ahead:", rendering));
        pointsAheadSpin_ = new QSpinBox(rendering);
        pointsAheadSpin_->setObjectName("pointsAheadSpin");
        // Set before the value, since a spin box clamps what it is given to its current range and
        // starts out at 0 to 99. A stored 25 would show as 20, but is not written back until the
        // user changes it.
        pointsAheadSpin_->setRange(1, 20);
        pointsAheadSpin_->setValue(playPointAhead());
        pointsAheadSpin_->setToolTip(
            "<html>How many points after the selected one the flyby editor's \"Play point "
            "preview\" renders before stopping. The preview always enters from the arrival of "
            "the point before the selected one, so you see the move into it as well.</html>");
        row->addWidget(pointsAheadSpin_);
        row->addSpacing(10);
        playToEndBox_ = checkBox("Play until the end", rendering, "playToEndBox", playPointToEnd(),
                                 "<html>Ignore the count and preview from the selected point "
                                 "through to the last point of the flyby.</html>");
        row->addWidget(playToEndBox_);
        row->addStretch();
        v->addLayout(row);
        // The count has no effect while the preview plays to the end, so it is greyed out. The
        // handler below applies the same rule on each later change.
        pointsAheadSpin_->setEnabled(!playToEndBox_->isChecked());
        connect(pointsAheadSpin_, &QSpinBox::valueChanged, this, [](int n) { setPlayPointAhead(n); });
        connect(playToEndBox_, &QCheckBox::toggled, this, [this](bool on) {
            setPlayPointToEnd(on);
            pointsAheadSpin_->setEnabled(!on);
        });

        auto* gpu = checkBox(
            "Use the GPU when building 3D flight previews", rendering, "gpuBox", gpu3dPreview(),
            "<html>Add the graphics card to the 3D flight preview build, alongside every "
            "processor core - the two render frames side by side, so the build is faster on any "
            "scene. Playback itself shows pre-rendered frames, which is what stays smooth at any "
            "resolution. Preview only: exports always use the standard renderer, and the two are "
            "verified to produce the same image. Machines without OpenGL 3.3 build on the "
            "processor alone automatically; turn this off only if the preview misbehaves on your "
            "graphics driver. Takes effect the next time a flight starts playing.</html>");
        connect(gpu, &QCheckBox::toggled, this, [](bool on) { setGpu3dPreview(on); });
        v->addWidget(gpu);
        // Why the box starts unticked on a software OpenGL driver.
        if (const QString note = gpuFlightNote(gpuFlightChoice()); !note.isEmpty()) {
            auto* why = new QLabel(note, rendering);
            why->setObjectName(QStringLiteral("gpuNote"));
            why->setWordWrap(true);
            v->addWidget(why);
        }
        trueColorBox_ = checkBox(
            "Stars keep their true color on any background", rendering, "trueColorBox",
            starsTrueColor(),
            "<html>Give each star its real recorded color so it holds that color wherever it is "
            "drawn - a flyby carrying it over a different nebula, or a 3D flight past the "
            "structure onto black. Off uses the raw separated-stars layer, which is exact over "
            "each star's home background but shifts color (often toward green) elsewhere. Takes "
            "effect on the next render.</html>");
        connect(trueColorBox_, &QCheckBox::toggled, this, [](bool on) { setStarsTrueColor(on); });
        v->addWidget(trueColorBox_);
    }

    // Video export
    {
        QVBoxLayout* v = video->contentLayout();
        // Stays empty until refreshFfmpegStatus() runs at the end of the constructor.
        ffmpegStatus_ = statusLabel(video, "ffmpegStatus");
        v->addWidget(ffmpegStatus_);
        auto* row = new QHBoxLayout();
        auto* locate = button("Locate ffmpeg", video, "ffmpegLocate");
        ffmpegAutoButton_ = button("Auto-detect", video, "ffmpegAutoDetect",
                                   "Clear the manual path and fall back to ffmpeg on your PATH.");
        row->addWidget(locate);
        row->addWidget(ffmpegAutoButton_);
        row->addStretch();
        v->addLayout(row);
        connect(locate, &QPushButton::clicked, this, &PreferencesDialog::pickFfmpeg);
        connect(ffmpegAutoButton_, &QPushButton::clicked, this, &PreferencesDialog::clearFfmpeg);
        // The setting stores the dismissal, the box the wish to be warned, so the value is negated
        // both here and in the handler. With nothing stored the box is ticked.
        auto* warn = checkBox("Warn at startup if ffmpeg is not found", video, "ffmpegWarnBox",
                              !QSettings().value("ffmpeg/warnDismissed", false).toBool());
        connect(warn, &QCheckBox::toggled, this,
                [](bool on) { QSettings().setValue("ffmpeg/warnDismissed", !on); });
        v->addWidget(warn);
    }

    // System
    {
        QVBoxLayout* v = system->contentLayout();
        v->addWidget(new QLabel("Default folder for saved new work:", system));
        workFolderStatus_ = statusLabel(system, "workFolderStatus");
        v->addWidget(workFolderStatus_);
        auto* row = new QHBoxLayout();
        auto* choose = button("Choose folder...", system, "workFolderChoose");
        workFolderClearButton_ = button("Clear", system, "workFolderClear",
                                        "Go back to opening dialogs where you last worked.");
        row->addWidget(choose);
        row->addWidget(workFolderClearButton_);
        row->addStretch();
        v->addLayout(row);
        connect(choose, &QPushButton::clicked, this, &PreferencesDialog::pickWorkFolder);
        connect(workFolderClearButton_, &QPushButton::clicked, this,
                &PreferencesDialog::clearWorkFolder);

        auto* cacheRow = new QHBoxLayout();
        cacheRow->addWidget(new QLabel("Max RAM for preview cache:", system));
        cacheSpin_ = new QSpinBox(system);
        cacheSpin_->setObjectName("cacheSpin");
        // As with the other spin boxes, the range comes before the value. Its upper end is also
        // the value that restoreDefaults() sets, so lowering it would clamp that default.
        cacheSpin_->setRange(20, 80);
        cacheSpin_->setSuffix(" %");
        cacheSpin_->setValue(previewCacheRamPercent());
        cacheSpin_->setToolTip(
            "<html>Share of free memory the parallax-motion / flyby preview may use to "
            "pre-render frames for smooth playback. Frames beyond this budget are rendered live, "
            "so a very long or 4K clip may not stay perfectly smooth toward the end. Higher is "
            "smoother but uses more RAM.</html>");
        cacheRow->addWidget(cacheSpin_);
        cacheRow->addStretch();
        v->addLayout(cacheRow);
        connect(cacheSpin_, &QSpinBox::valueChanged, this,
                [](int n) { setPreviewCacheRamPercent(n); });

        auto* autosaveRow = new QHBoxLayout();
        auto* autosave = checkBox(
            "Autosave recovery information", system, "autosaveBox", autosaveEnabled(),
            "<html>Periodically record the open project so it can be recovered after a crash. "
            "This never touches your saved .qvproj: it writes a small separate file holding your "
            "settings, flyby path and depth model, and is cleared whenever you save.</html>");
        auto* minutes = new QSpinBox(system);
        minutes->setObjectName("autosaveMinutes");
        minutes->setRange(5, 60);
        minutes->setSuffix(" min");
        minutes->setValue(autosaveMinutes());
        // The interval can be edited only while autosave is on; the handler below keeps it that
        // way. Turning autosave off leaves the stored interval as it was.
        minutes->setEnabled(autosave->isChecked());
        minutes->setToolTip("How often to record recovery information, in minutes.");
        autosaveRow->addWidget(autosave);
        autosaveRow->addWidget(new QLabel("every", system));
        autosaveRow->addWidget(minutes);
        autosaveRow->addStretch();
        v->addLayout(autosaveRow);
        // The spin box is captured as a pointer, which holds for as long as the handler can run:
        // both controls are children of the same section and go away with it.
        connect(autosave, &QCheckBox::toggled, this, [minutes](bool on) {
            setAutosaveEnabled(on);
            minutes->setEnabled(on);
        });
        connect(minutes, &QSpinBox::valueChanged, this, [](int n) { setAutosaveMinutes(n); });

        auto* update = checkBox(
            "Automatically check for updates on launch", system, "updateBox", updateAutoCheck(),
            "<html>Check the Vostrel Labs repository for a newer version when the app "
            "starts.<br><br>A manual check is always available from Help &gt; Check for "
            "Updates.</html>");
        connect(update, &QCheckBox::toggled, this, [](bool on) { setUpdateAutoCheck(on); });
        v->addWidget(update);
    }

    // Catalogs and AI models
    {
        QVBoxLayout* v = catalogs->contentLayout();
        // Builds one row with a title, a Load and a Use default button, and a status label
        // beneath. The label and the second button go back through references into the dialog's
        // members, because the refresh methods need them; the slots come in as member pointers.
        // Object names are built from the short name: "gaia" gives gaiaLoad, gaiaDefault and
        // gaiaStatus.
        const auto fileRow = [&](const QString& title, const char* name, const QString& loadTip,
                                 const QString& defaultTip, QLabel*& status,
                                 QPushButton*& useDefault, void (PreferencesDialog::*pick)(),
                                 void (PreferencesDialog::*clear)()) {
            auto* row = new QHBoxLayout();
            auto* titleLabel = new QLabel(title, catalogs);
            titleLabel->setStyleSheet("font-weight:bold;");
            row->addWidget(titleLabel);
            row->addStretch();
            auto* load = button("Load...", catalogs, (QString(name) + "Load").toLatin1(), loadTip);
            useDefault =
                button("Use default", catalogs, (QString(name) + "Default").toLatin1(), defaultTip);
            row->addWidget(load);
            row->addWidget(useDefault);
            v->addLayout(row);
            status = statusLabel(catalogs, (QString(name) + "Status").toLatin1());
            // Indents the status under its title. The margin also narrows the room for the text,
            // so it counts in the wrapped height.
            status->setContentsMargins(12, 0, 0, 0);
            v->addWidget(status);
            v->addSpacing(8);
            connect(load, &QPushButton::clicked, this, pick);
            connect(useDefault, &QPushButton::clicked, this, clear);
        };
        fileRow("Star separation model", "aiModel",
                "<html>Choose the trained ONNX model that separates stars from the image.<br><br>"
                "Without it, star separation falls back to classical detection.</html>",
                "<html>Clear the chosen model and fall back to qv_stls.onnx next to the "
                "application.<br><br>Grayed out when nothing has been chosen, because there is "
                "nothing to clear.</html>",
                aiModelStatus_, aiModelDefaultButton_, &PreferencesDialog::pickAiModel,
                &PreferencesDialog::clearAiModel);
        fileRow("Landscape depth model", "aiDepth",
                "<html>Choose the ONNX model behind Landscape AI Depth (Depth-Anything V2 Small, "
                "qv_dmap.onnx).<br><br>Without it that slider is disabled.</html>",
                "<html>Clear the chosen model and fall back to qv_dmap.onnx next to the "
                "application.<br><br>Grayed out when nothing has been chosen, because there is "
                "nothing to clear.</html>",
                aiDepthStatus_, aiDepthDefaultButton_, &PreferencesDialog::pickAiDepthModel,
                &PreferencesDialog::clearAiDepthModel);
        fileRow("Real depth catalog", "gaia",
                "<html>Choose the base star distance catalog that Real depth places stars "
                "from.<br><br>Extended catalog files (gaia_qv_NNN.cat) in the <b>same folder</b> "
                "are picked up with it, so choosing the base file selects the whole "
                "set.<br><br>Without a catalog, Real depth has no distances to use and falls "
                "back to a random spread.</html>",
                "<html>Clear the chosen catalog and go back to the default: the per-user catalog "
                "folder first, then beside the application.<br><br>Grayed out when nothing has "
                "been chosen, because there is nothing to clear.</html>",
                gaiaStatus_, gaiaDefaultButton_, &PreferencesDialog::pickGaiaCatalog,
                &PreferencesDialog::clearGaiaCatalog);
        fileRow("Solving catalog", "solve",
                "<html>Choose a positions-only catalog to plate-solve against, used for solving "
                "only.<br><br>Real depth keeps using its own catalog, which needs parallaxes; a "
                "solving catalog only has to cover the field densely enough to match.</html>",
                "<html>Clear the chosen solving catalog and go back to solving against the Real "
                "depth catalog.<br><br>Grayed out when nothing has been chosen, because there is "
                "nothing to clear.</html>",
                solveStatus_, solveDefaultButton_, &PreferencesDialog::pickSolveCatalog,
                &PreferencesDialog::clearSolveCatalog);
    }

    // These calls come last because they write to labels and buttons that the blocks above have
    // just created. Until they run, the colour buttons are blank and the status labels empty.
    refreshAccentButton();
    refreshSectionTitleButton();
    refreshFfmpegStatus();
    refreshAiModelStatus();
    refreshAiDepthModelStatus();
    refreshGaiaStatus();
    refreshSolveStatus();
    refreshWorkFolderStatus();
}

// Sizes the window the first time it is shown and not again, so a height the user has since chosen
// survives hiding and showing the same dialog.
void PreferencesDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Opens at the height its sections need (a plain first show would stop
    // at two thirds of the screen and scroll); laid out only now.
    if (sizedOnce_) return;
    sizedOnce_ = true;
    // Applies pending layout changes now, so that the hint on the next line is taken from the
    // finished sections and not from stale sizes.
    if (layout()) layout()->activate();
    resize(sizeHint());
    // Placed (centred on its parent) at the height it had before it was
    // laid out: the taller window would run off the bottom of the screen.
    keepInsideScreen(this);
    // A window manager reports the title bar's height only once the window
    // is mapped; the frame is fitted again when it has.
    QTimer::singleShot(0, this, [this] { keepInsideScreen(this); });
}

PreferencesDialog::~PreferencesDialog() = default;

// Reads the colour back from the theme manager instead of taking it from the caller, so the button
// shows what is really in force.
void PreferencesDialog::refreshAccentButton() {
    styleColorButton(accentButton_, ThemeManager::instance()->accent());
}

void PreferencesDialog::refreshSectionTitleButton() {
    styleColorButton(sectionTitleButton_, ThemeManager::instance()->sectionTitleColor());
}

// The manager has to switch first, as the button is then redrawn with the accent it holds under
// the new mode.
void PreferencesDialog::onModeChanged(int index) {
    ThemeManager::instance()->setMode(index);
    refreshAccentButton();
}

// An invalid colour, which is how a cancelled colour dialog answers, leaves the accent alone. The
// refresh then simply redraws the current one.
void PreferencesDialog::pickAccent() {
    const QColor c = Dialogs::getColor(ThemeManager::instance()->accent(), this, "Accent color");
    if (c.isValid()) ThemeManager::instance()->setAccent(c);
    refreshAccentButton();
}

// Works as pickAccent() does, with the secondary colour that is used for section titles.
void PreferencesDialog::pickSectionTitleColor() {
    const QColor c =
        Dialogs::getColor(ThemeManager::instance()->sectionTitleColor(), this, "Secondary color");
    if (c.isValid()) ThemeManager::instance()->setSectionTitleColor(c);
    refreshSectionTitleButton();
}

// Resets the theme, the preview cache, the two point preview settings and the star colour. Chosen
// files and folders, toolbar groups and the other boxes keep their values.
void PreferencesDialog::restoreDefaults() {
    ThemeManager* theme = ThemeManager::instance();
    theme->restoreDefaults();
    {
        // Without the blocker the new index would run onModeChanged() and set the mode a second
        // time.
        const QSignalBlocker block(modeCombo_);  // the manager already holds mode 0
        modeCombo_->setCurrentIndex(theme->mode());
    }
    // These controls are not blocked, because their handlers are what stores the defaults. A
    // control that already has the value emits no signal, and then nothing is written.
    cacheSpin_->setValue(80);
    // Unticking also enables the points-ahead box again through the handler. The count set next is
    // accepted whether that box is enabled or not.
    playToEndBox_->setChecked(false);
    pointsAheadSpin_->setValue(4);
    trueColorBox_->setChecked(true);
    refreshAccentButton();
    refreshSectionTitleButton();
}

// Tells three cases apart: a configured path that is a file, a configured path that no longer is
// one, and no configured path at all. Only the last looks on the PATH, so a stale setting is
// reported and not hidden behind an ffmpeg found elsewhere.
void PreferencesDialog::refreshFfmpegStatus() {
    const QString configured = ffmpegConfiguredPath();
    QString text;
    if (!configured.isEmpty() && QFileInfo(configured).isFile()) {
        text = green("Set:") + " " + esc(configured);
    } else if (!configured.isEmpty()) {
        text = red("Configured path is missing:") + " " + esc(configured) +
               "<br>Locate ffmpeg again below.";
    } else {
        const QString found = ffmpegOnPath();
        if (found.isEmpty())
            text = red("Not found.") +
                   " ffmpeg is needed for MP4/video export. Install it (and add it to your PATH), "
                   "or click \"Locate ffmpeg\" to point at the executable.";
        else
            text = green("Auto-detected on PATH:") + " " + esc(found);
    }
    ffmpegStatus_->setText(text);
    // Depends on whether a path is stored, not on whether it works, so a missing one can still be
    // cleared.
    ffmpegAutoButton_->setEnabled(!configured.isEmpty());
}

// Cancelling gives an empty path and keeps the stored one. The status is refreshed either way,
// which also picks up a file that has appeared or vanished since.
void PreferencesDialog::pickFfmpeg() {
    const QString path = Dialogs::getOpenFileName(
        this, "Locate the ffmpeg executable", folderOf(ffmpegPath()),
        "ffmpeg (ffmpeg.exe);;Executables (*.exe);;All files (*)");
    if (!path.isEmpty()) setFfmpegPath(path);
    refreshFfmpegStatus();
}

// An empty path is what "not configured" looks like to refreshFfmpegStatus(), which then goes on
// to look on the PATH.
void PreferencesDialog::clearFfmpeg() {
    setFfmpegPath(QString());
    refreshFfmpegStatus();
}

// Asks StarlessAI whether separation can run and shows either the path it holds or its reason.
// Whether "(default)" is added comes from the stored setting instead: it appears when the user has
// chosen nothing.
void PreferencesDialog::refreshAiModelStatus() {
    std::string reason;
    if (StarlessAI::available(&reason)) {
        aiModelStatus_->setText(green("Ready:") + " " + esc(QString::fromStdString(StarlessAI::modelPath())) +
                                (aiModelPath().isEmpty() ? "  (default)" : ""));
    } else {
        aiModelStatus_->setText(red("Unavailable:") + " " + esc(QString::fromStdString(reason)) +
                                "<br>Star separation needs a trained ONNX model (and " +
                                QString::fromLatin1(qve::kOnnxRuntimeLibrary) +
                                " next to the app). Click \"Load...\" above to choose one.");
    }
    // Follows the stored choice even when the model is unavailable, so a chosen file that does not
    // load can be dropped again.
    aiModelDefaultButton_->setEnabled(!aiModelPath().isEmpty());
}

void PreferencesDialog::pickAiModel() {
    QString current = QString::fromStdString(StarlessAI::modelPath());
    // The file name only serves to be cut off by folderOf(): the dialog then opens in the
    // application's folder, whether or not the model is there.
    if (current.isEmpty()) current = QCoreApplication::applicationDirPath() + "/qv_stls.onnx";
    const QString path = Dialogs::getOpenFileName(this, "Locate the AI Star Separation model",
                                                  folderOf(current),
                                                  "ONNX model (*.onnx);;All files (*)");
    if (path.isEmpty()) return;
    // The choice lives in two places: the setting, and the path StarlessAI holds in the running
    // program. Both have to change before the refresh, which reads both, and before the signal, so
    // that receivers find the new model in place.
    setAiModelPath(path);
    StarlessAI::setModelPath(path.toStdString());
    refreshAiModelStatus();
    emit aiModelChanged();
}

// Emptying the setting is not enough, since StarlessAI keeps a path of its own. It is given the
// default file beside the application explicitly, and the status then tells whether that one can
// be used.
void PreferencesDialog::clearAiModel() {
    setAiModelPath(QString());
    StarlessAI::setModelPath((QCoreApplication::applicationDirPath() + "/qv_stls.onnx").toStdString());
    refreshAiModelStatus();
    emit aiModelChanged();
}

// Compares two paths: the one in effect, which decides between "Ready" and "Not found", and the
// one the user configured, which decides whether "(default)" is shown and whether there is
// anything to clear.
void PreferencesDialog::refreshAiDepthModelStatus() {
    const QString effective = aiDepthModelPath();
    if (effective.isEmpty())
        aiDepthStatus_->setText(red("Not found.") +
                                " Landscape AI Depth stays disabled until a model is set.");
    else
        aiDepthStatus_->setText(green("Ready:") + " " + esc(effective) +
                                (aiDepthModelConfiguredPath().isEmpty() ? "  (default)" : ""));
    aiDepthDefaultButton_->setEnabled(!aiDepthModelConfiguredPath().isEmpty());
}

// Works out the size at which the sections need no scrolling, limited to the screen. Say the
// margins are 9 on each side and the scroll bar is 14 wide: chrome is 32, and with a content hint
// of 360 the minimum of 420 wins, which leaves 388 for the sections. If they need 700 at that
// width, then margins 18, spacing 6 and a button row of 24 make 748. With only 720 free on the
// screen the result is 720 and the sections scroll.
QSize PreferencesDialog::sizeHint() const {
    QSize hint = QDialog::sizeHint();
    QWidget* content = scroll_ ? scroll_->widget() : nullptr;
    QLayout* outer = layout();
    // Falls back to the dialog's own hint as long as the scroll area, its content or one of the
    // layouts is not in place.
    if (!content || !content->layout() || !outer) return hint;
    // The scroll area would offer a fixed small height; the window asks for
    // what its sections need at its width, wrapped texts included.
    const QMargins m = outer->contentsMargins();
    // The scroll bar's width is reserved even when no bar is showing. Otherwise a bar that appears
    // would narrow the texts, wrap them into more lines and make the height just computed too
    // small.
    const int chrome = m.left() + m.right() + scroll_->verticalScrollBar()->sizeHint().width();
    // A visible window keeps its present width if that is the largest, so the height is computed
    // for the width the user sees. Before it is shown, its width is not yet a chosen one and
    // counts as 0.
    const int width = std::max({isVisible() ? this->width() : 0, minimumWidth(), content->sizeHint().width() + chrome});
    QLayout* inner = content->layout();
    const int contentWidth = width - chrome;
    // Wrapped labels grow taller as they get narrower, so the layout is asked for its height at
    // this exact width; the plain size hint belongs to a different one.
    const int contentHeight =
        inner->hasHeightForWidth() ? inner->totalHeightForWidth(contentWidth) : content->sizeHint().height();
    // One spacing is enough because the outer layout has two items, the scroll area and the button
    // row. A third item would need another spacing here.
    int height = m.top() + m.bottom() + outer->spacing() + contentHeight;
    // Adds the nested layouts, here the row of buttons. The scroll area is a widget item whose
    // layout() is null, so it is passed over; its content is already counted.
    for (int i = 0; i < outer->count(); ++i)
        if (QLayout* row = outer->itemAt(i)->layout()) height += row->sizeHint().height();
    const QSize room = clientRoomOnScreen(this);
    return QSize(std::min(std::max(hint.width(), width), room.width()), std::min(height, room.height()));
}

// Sets the height to what sizeHint() asks for and keeps the width. With growOnly a window that is
// already tall enough stays as it is: at 500 with 450 wanted it remains 500, while after folding
// it shrinks to 450.
void PreferencesDialog::fitHeight(bool growOnly) {
    // The section has just changed its size; without this the hint could still come from the
    // layout before the change.
    if (layout()) layout()->activate();
    const int wanted = sizeHint().height();
    if (growOnly && wanted <= height()) return;
    resize(width(), wanted);
    // A window that grew near the lower edge of the screen may now reach past it, so its position
    // is checked after the resize.
    keepInsideScreen(this);
}

// Starts in the folder of the model in effect, or beside the application when there is none.
// Cancelling returns before anything is stored or announced.
void PreferencesDialog::pickAiDepthModel() {
    const QString effective = aiDepthModelPath();
    const QString start =
        effective.isEmpty() ? QCoreApplication::applicationDirPath() : folderOf(effective);
    const QString path = Dialogs::getOpenFileName(this, "Locate the AI depth model", start,
                                                  "ONNX model (*.onnx);;All files (*)");
    if (path.isEmpty()) return;
    setAiDepthModelPath(path);
    refreshAiDepthModelStatus();
    emit aiDepthModelChanged();
}

// Only the setting is cleared. The refresh asks for the path in effect again and so shows the
// default model if there is one.
void PreferencesDialog::clearAiDepthModel() {
    setAiDepthModelPath(QString());
    refreshAiDepthModelStatus();
    emit aiDepthModelChanged();
}

// Opens the catalog just to check it and count its stars; the set is local and gone when the
// method returns. The outcome is one of three texts: nothing found, a file that cannot be opened
// with the reader's message, or the star count with the files it comes from.
void PreferencesDialog::refreshGaiaStatus() {
    const QString path = gaiaCatalogPath();
    // Comes before the early returns, so the button is right in each of the outcomes, including a
    // chosen file that turns out to be invalid.
    gaiaDefaultButton_->setEnabled(!gaiaCatalogConfiguredPath().isEmpty());
    if (path.isEmpty()) {
        gaiaStatus_->setText(
            red("No catalog found.") +
            " Real depth places stars at their measured distances and needs one; without it, "
            "stars get a random spread. Download one with Help &gt; Extended Star Catalog, or "
            "click \"Load...\" above and pick the base <code>.cat</code> file - extended catalog "
            "files in the same folder come with it.");
        return;
    }
    qve::StarCatalogSet set;
    std::string error;
    // The reader takes paths as byte strings, so they are converted to the encoding Qt uses for
    // file names. Folders with accented letters then open as they do elsewhere in Qt.
    if (!qve::openCatalogSet(set, QFile::encodeName(path).toStdString(), true, &error,
                             QFile::encodeName(starPackDir()).toStdString())) {
        gaiaStatus_->setText(red("Invalid:") + " " + esc(path) + "<br>" + esc(error));
        return;
    }
    QString text = green("Real depth from:") + " " + esc(path) +
                   (gaiaCatalogConfiguredPath().isEmpty() ? "  (default)" : "") + "<br>" +
                   rowCount(qve::catalogSetRowCount(set)) + " stars";
    // Counts the base catalog too: a set of three files reads "in 3 files: base + 2 extended".
    const int files = int(set.catalogs.size());
    if (files <= 1) {
        text += " in the base catalog alone";
    } else {
        // The folders are taken from the set's signature: it is cut at each '|', the first part is
        // dropped, and the rest are treated as file paths.
        QStringList parts = QString::fromStdString(qve::catalogSetSignature(set))
                                .split('|', Qt::SkipEmptyParts);
        if (!parts.isEmpty()) parts.removeFirst();
        QStringList folders;
        for (const QString& file : parts) {
            const QString folder = QDir::toNativeSeparators(QFileInfo(file).absolutePath());
            // Names each folder once, in the order met, however many catalog files lie in it.
            if (!folders.contains(folder)) folders << folder;
        }
        // The folder names are filled in last on purpose: arg() replaces the lowest-numbered
        // marker left in the text, so a "%2" inside a folder name would catch a number inserted
        // after it.
        text += QString(" in %1 files: base + %2 extended from %3")
                    .arg(files)
                    .arg(files - 1)
                    .arg(esc(folders.join(", ")));
    }
    gaiaStatus_->setText(text);
}

// Opens in the folder of the catalog in effect, or in the star pack folder when there is none yet.
void PreferencesDialog::pickGaiaCatalog() {
    const QString effective = gaiaCatalogPath();
    const QString path = Dialogs::getOpenFileName(
        this, "Locate the Real depth star catalog",
        effective.isEmpty() ? starPackDir() : folderOf(effective),
        "Star depth catalog (*.cat);;All files (*)");
    if (path.isEmpty()) return;
    setGaiaCatalogPath(path);
    refreshGaiaStatus();
    // The solving status depends on this catalog as well: it names it as the fallback and warns
    // when both settings point to the same file.
    refreshSolveStatus();
    emit catalogChanged();
}

// Goes back to the default search, and refreshes both statuses for the same reason as after
// picking a catalog.
void PreferencesDialog::clearGaiaCatalog() {
    setGaiaCatalogPath(QString());
    refreshGaiaStatus();
    refreshSolveStatus();
    emit catalogChanged();
}

// With nothing configured the text only tells whether a Real depth catalog is there to fall back
// on, and no file is opened. A configured file is opened, to show its star count or the reader's
// message.
void PreferencesDialog::refreshSolveStatus() {
    const QString configured = solveCatalogConfiguredPath();
    solveDefaultButton_->setEnabled(!configured.isEmpty());
    if (configured.isEmpty()) {
        // Solving falls back to the Real depth catalog; without one there
        // is nothing in use.
        if (gaiaCatalogPath().isEmpty())
            solveStatus_->setText(red("No catalog found.") +
                                  " Locate in the Sky needs one. Download one with Help &gt; Extended "
                                  "Star Catalog (it serves Real depth too), or click \"Load...\" "
                                  "above and pick a solving <code>.cat</code> file.");
        else
            solveStatus_->setText(green("Using the detected Real depth catalog") + " for plate-solving.");
        return;
    }
    QString text;
    // Opens a single catalog and not a set, so the count covers the chosen file alone, as the text
    // says.
    qve::StarCatalog catalog;
    std::string error;
    if (qve::openCatalog(catalog, QFile::encodeName(configured).toStdString(), &error))
        text = green("Solving with:") + " " + esc(configured) + "<br>" +
               rowCount(catalog.totalRows) + " stars in this file";
    else
        text = red("Invalid:") + " " + esc(configured) + "<br>" + esc(error);
    // Canonical paths resolve links and "..", so two spellings of one file compare equal. The
    // result is empty when the file does not exist, hence the check for empty before comparing.
    const QString mine = QFileInfo(configured).canonicalFilePath();
    const QString gaia = gaiaCatalogPath();
    if (!mine.isEmpty() && !gaia.isEmpty() && mine == QFileInfo(gaia).canonicalFilePath())
        text += "<br><span style='color:#e6b422'>This is the Real depth catalog. Solving already "
                "falls back to it, so this setting changes nothing - \"Use default\" clears "
                "it.</span>";
    solveStatus_->setText(text);
}

// Starts from the configured solving catalog, not from the Real depth one it may fall back to.
// Only the solving status needs a refresh, as the Real depth text does not mention this choice.
void PreferencesDialog::pickSolveCatalog() {
    const QString configured = solveCatalogConfiguredPath();
    const QString path = Dialogs::getOpenFileName(
        this, "Locate a plate-solving catalog",
        configured.isEmpty() ? starPackDir() : folderOf(configured),
        "Plate-solving catalog (*.cat);;All files (*)");
    if (path.isEmpty()) return;
    setSolveCatalogPath(path);
    refreshSolveStatus();
    emit solveCatalogChanged();
}

// With the setting empty, the refreshed status describes the fallback to the Real depth catalog.
void PreferencesDialog::clearSolveCatalog() {
    setSolveCatalogPath(QString());
    refreshSolveStatus();
    emit solveCatalogChanged();
}

// An empty setting is a normal state and shown in green. A folder that is set but gone is shown in
// red and stays stored, so it counts again once it is back, for example on a drive that was
// unplugged.
void PreferencesDialog::refreshWorkFolderStatus() {
    const QString folder = defaultWorkFolder();
    workFolderClearButton_->setEnabled(!folder.isEmpty());
    if (folder.isEmpty())
        workFolderStatus_->setText(green("The last folder used for each kind of file"));
    else if (QFileInfo(folder).isDir())
        workFolderStatus_->setText(green(esc(folder)));
    else
        workFolderStatus_->setText(
            red(esc(folder) + "<br>Missing - using the last folder used for each kind of file."));
}

// Cancelling keeps the stored folder. No signal goes out, unlike for models and catalogs; the
// choice is just stored for whoever reads it next.
void PreferencesDialog::pickWorkFolder() {
    const QString folder = Dialogs::getExistingDirectory(
        this, "Choose the default folder for saved new work", defaultWorkFolder());
    if (folder.isEmpty()) return;
    setDefaultWorkFolder(folder);
    refreshWorkFolderStatus();
}

// An empty folder stands for "no default", which also greys out the Clear button on the refresh.
void PreferencesDialog::clearWorkFolder() {
    setDefaultWorkFolder(QString());
    refreshWorkFolderStatus();
}
