// The window's own command-line checks: each drives the real controls and
// members of a window that was built but never shown, adds one report line
// per finding through the check harness and counts failures. Built with the
// checks (see mainwindow/CMakeLists.txt), never with the window alone.
#include "mainwindow/main_window.h"

#include "app/dialogs.h"
#include "app/settings.h"
#include "app/preview_view.h"
#include "app/theme_manager.h"
#include "editors/depth_editor_window.h"
#include "editors/flyby_editor.h"
#include "editors/sdd_window.h"
#include "files/autosave_names.h"
#include "files/named_file.h"
#include "files/project_file.h"
#include "files/xisf_format.h"
#include "mainwindow/window_clock.h"
#include "selftest/check_harness.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLockFile>
#include <QMap>
#include <QPixmap>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSlider>
#include <QThread>
#include <QPushButton>
#include <QToolButton>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

QString tabbed(const QString& key, const QString& value) { return key + QLatin1Char('\t') + value; }
QString flag(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }
// A text stream's default notation: up to six significant digits.
QString streamNumber(double value) { return QString::number(value, 'g', 6); }
// The shortest text that reads back as the same double, so 0.15 is reported as 0.15 and not with a
// tail of digits.
QString shortestNumber(double value) { return QString::number(value, 'g', QLocale::FloatingPointShortest); }

// Every key of the settings store and its value, so a check that goes
// through the window's real commands (which remember recent files and the
// like) can leave the store as it found it.
class SettingsSnapshot {
public:
    SettingsSnapshot() {
        QSettings settings;
        for (const QString& key : settings.allKeys()) values_.insert(key, settings.value(key));
    }
    // Undoes both kinds of change: keys that were added are removed, then keys that were altered
    // or deleted get their old value. A value that is still the same is not written, and sync puts
    // the result into the store at once.
    ~SettingsSnapshot() {
        QSettings settings;
        for (const QString& key : settings.allKeys())
            if (!values_.contains(key)) settings.remove(key);
        for (auto it = values_.cbegin(); it != values_.cend(); ++it)
            if (settings.value(it.key()) != it.value()) settings.setValue(it.key(), it.value());
        settings.sync();
    }
    // A copy would restore the same values a second time, at a moment nobody chose, so copying is
    // ruled out.
    SettingsSnapshot(const SettingsSnapshot&) = delete;
    SettingsSnapshot& operator=(const SettingsSnapshot&) = delete;

private:
    QMap<QString, QVariant> values_;
};

}  // namespace

// Drives the distance box, its unit list and the two sliders, calling applyManualDistance directly
// after each entry. The report gets one key and a 0 or 1 per check; the return value is the number
// of checks that failed.
int MainWindow::selftestAnchorDist(QString* report) {
    const auto put = [report](const QString& line) { appendOptionalReportLine(report, line); };
    QDoubleSpinBox* box = ui.anchorDistance;
    QComboBox* unitList = ui.anchorDistanceUnit;
    QSlider* depth = ui.anchorDepth;
    QSlider* weight = ui.objectFit;
    QGroupBox* section = ui.structureDepthGroup;
    QLabel* status = ui.objectStatus;
    // These four controls are needed for the steps below, so the check stops with one failure
    // without them. The weight slider and the status label may be missing and are tested where
    // they are used.
    if (!box || !unitList || !depth || !section) {
        put(tabbed(QStringLiteral("widgetsExist"), flag(false)));
        return 1;
    }
    put(tabbed(QStringLiteral("widgetsExist"), flag(true)));
    int failures = 0;
    const auto item = [&](const char* key, bool passed) {
        put(tabbed(QString::fromLatin1(key), flag(passed)));
        if (!passed) ++failures;
    };
    const auto statusText = [status] { return status ? status->text() : QString(); };

    // A unit by its position in the list, the number typed, and the parsecs expected from it.
    struct Conversion {
        int index;
        double typed;
        double parsecs;
    };
    // The first three rows are light years, thousands and millions of them, at about 3.26156 light
    // years to the parsec: 5.5 thousand gives 5500 / 3.26156, or 1686.31. The last two are parsecs
    // and thousands of parsecs. Reordering the unit list breaks these rows.
    static constexpr Conversion kConversions[] = {
        {0, 3261.56, 1000.0}, {1, 5.5, 1686.3103}, {2, 2.0, 613203.6}, {3, 1500.0, 1500.0}, {4, 2.5, 2500.0},
    };
    bool converts = true;
    for (const Conversion& row : kConversions) {
        unitList->setCurrentIndex(row.index);
        box->setValue(row.typed);
        applyManualDistance();
        const double stored = doc.params.anchorDistancePc;
        // The tolerance is relative because the values span several magnitudes: 0.1 parsec at
        // 1000, about 61 at 613203.6.
        if (std::fabs(stored - row.parsecs) > row.parsecs * 1e-4) {
            put(QStringLiteral("unitMismatch\t%1\twant\t%2\tgot\t%3")
                    .arg(row.index)
                    .arg(streamNumber(row.parsecs), streamNumber(stored)));
            converts = false;
        }
        if (doc.params.anchorDistanceUnit != row.index) converts = false;
    }
    item("everyUnitConverts", converts);

    // The section is switched off and both sliders are set to zero, so the three checks that
    // follow can pass only if entering a distance changes them.
    section->setChecked(false);
    if (weight) weight->setValue(0);
    depth->setValue(0);
    unitList->setCurrentIndex(1);
    box->setValue(5.5);
    applyManualDistance();
    item("sectionEnabled", section->isChecked());
    item("zeroWeightRaised", !weight || weight->value() > 0);
    item("depthMoved", depth->value() != 0);
    put(tabbed(QStringLiteral("depthFor5500ly"), QString::number(depth->value())));

    if (weight) {
        // The counterpart of the zero weight above: a weight that is already set, here 40, must
        // survive a new distance.
        weight->setValue(40);
        box->setValue(6.0);
        applyManualDistance();
        item("deliberateWeightKept", weight->value() == 40);
    }

    item("statusNamesMapping", statusText().contains(QStringLiteral("distance scale")));
    put(tabbed(QStringLiteral("status"), statusText()));

    // Taken before the refused entry and compared for equality without a tolerance, since a
    // refusal must leave the stored distance exactly as it was.
    const float before = doc.params.anchorDistancePc;
    box->setValue(0.0);
    applyManualDistance();
    item("zeroRefused", doc.params.anchorDistancePc == before);
    item("zeroSaysWhy", statusText().contains(QStringLiteral("greater than zero")));
    return failures;
}

// Walks all sliders below the window and reports those whose minimum equals their maximum, which
// cannot be moved.
int MainWindow::selftestSliders(QString* report) {
    const QList<QSlider*> sliders = findChildren<QSlider*>();
    appendOptionalReportLine(report, tabbed(QStringLiteral("sliders"), QString::number(sliders.size())));
    int failures = 0;
    for (const QSlider* slider : sliders) {
        // The playback timeline has nothing to span until something plays.
        if (slider->objectName() == QLatin1String("transportTimeline")) continue;
        if (slider->maximum() != slider->minimum()) continue;
        const QString name = slider->objectName().isEmpty() ? QStringLiteral("(unnamed)") : slider->objectName();
        appendOptionalReportLine(report, QStringLiteral("DEGENERATE\t%1\tmin=%2\tmax=%3")
                                             .arg(name)
                                             .arg(slider->minimum())
                                             .arg(slider->maximum()));
        ++failures;
    }
    // With few or no sliders found, the loop above would pass without having tested much, so fewer
    // than 40 counts as a failure of its own.
    if (sliders.size() < 40) {
        appendOptionalReportLine(report, tabbed(QStringLiteral("TOO_FEW"), QString::number(sliders.size())));
        ++failures;
    }
    return failures;
}

// Saves an enlarged picture of the overlay button together with its arrow. False means that there
// is no button to grab, that the grab came back empty, or that the file could not be saved.
bool MainWindow::selftestGrabOverlayButton(const QString& path) {
    // The toolbar shows the arrow only in Real Star depth; the picture
    // always holds it.
    if (starOverlayArrow) starOverlayArrow->setVisible(true);
    if (!starOverlayButton || !starOverlayButton->parentWidget()) return false;
    QWidget* holder = starOverlayButton->parentWidget();
    // The window was never shown, so its layouts have not been run. Resizing to the size hint and
    // activating the layout gives the children their places before the grab.
    const auto fit = [](QWidget* widget) {
        widget->resize(widget->sizeHint());
        if (QLayout* layout = widget->layout()) layout->activate();
    };
    // The outer widget goes first because running its layout can resize the holder, which then
    // gets its own size hint back.
    if (QWidget* outer = holder->parentWidget()) fit(outer);
    fit(holder);
    const QPixmap grabbed = holder->grab(QRect(0, 0, -1, -1));
    if (grabbed.isNull()) return false;
    // Six times larger with the fast transformation, which repeats pixels without smoothing, so
    // that a gap of one pixel stays sharp and becomes six.
    const QPixmap enlarged =
        grabbed.scaled(grabbed.width() * 6, grabbed.height() * 6, Qt::KeepAspectRatio, Qt::FastTransformation);
    return saveCheckImage(enlarged, path);
}

// Success is judged by the pixels the window holds after the load, since the call itself gives no
// result to test here.
bool MainWindow::loadCheckImage(const QString& imagePath, QString* report) {
    loadImageFromPath(imagePath);
    const qve::Image& source = img.sourceImagePixels;
    if (source.width >= 1 && source.height >= 1 && source.channels >= 1) return true;
    // The load's own box is answered unseen; a name refused as no regular
    // file says why in the report.
    QFile probe(imagePath);
    // The file is opened a second time just to learn the reason for a refusal. If the text stays
    // empty the failure lies elsewhere, and the report names the path instead.
    QString refusal;
    openNamedFile(probe, kXisfFileKind, &refusal);
    appendOptionalReportLine(report, refusal.isEmpty() ? QStringLiteral("  could not load %1").arg(imagePath)
                                                       : QStringLiteral("  could not load: ") + refusal);
    return false;
}

// Runs the autosave through naming, guards, timing, depth map, content, recovery, reset and lock,
// in that order, on the real autosave folder. refused tells a run that was declined because the
// folder was in use from one that failed; both return a nonzero count.
int MainWindow::selftestAutosave(const QString& imagePath, QString* report, bool* refused) {
    const auto put = [report](const QString& line) { appendOptionalReportLine(report, QStringLiteral("  ") + line); };
    if (refused) *refused = false;

    // The unnamed document's autosave name is fixed, and the steps below
    // write, replace and remove it: any file already in the folder may be
    // the only copy of another session's unsaved work (a crashed run holds
    // no lock), so the check touches nothing while one is there.
    const QString folder = autosaveDir();
    if (folder.isEmpty()) {
        put(QStringLiteral("there is no writable autosave folder"));
        return 1;
    }
    // Hidden entries and folders count too, so anything at all in the folder stops the check
    // before its first write.
    const QStringList present = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    if (!present.isEmpty()) {
        put(QStringLiteral("the autosave folder %1 holds %2 file(s) of another session (%3) - refusing to run, "
                           "nothing was touched")
                .arg(QDir::toNativeSeparators(folder))
                .arg(present.size())
                .arg(present.join(QStringLiteral(", "))));
        if (refused) *refused = true;
        return 1;
    }

    // Every way out gives the user's settings back: the autosave switch and
    // interval, and what the real commands remember (recent files).
    const SettingsSnapshot settingsBack;
    const bool wasEnabled = autosaveEnabled();
    const int wasMinutes = autosaveMinutes();
    // The files this run made in the autosave folder; only they are removed.
    QSet<QString> ownFiles;
    // Must be called while autosavePath is still set, as a reset clears it. It notes the file
    // itself, its lock and its temporary part, so the cleanup deletes by name and never by
    // pattern.
    const auto noteOwn = [&] {
        if (autosavePath.isEmpty()) return;
        for (const char* suffix : {"", ".lock", ".part"}) ownFiles.insert(autosavePath + QLatin1String(suffix));
    };
    // The destructor runs the cleanup on each return below. It is declared after settingsBack and
    // so is destroyed before it: the autosave switch and interval are set back first, then the
    // snapshot puts the whole store back.
    struct Restore {
        std::function<void()> body;
        ~Restore() { body(); }
    } restore{[&] {
        noteOwn();
        for (const QString& file : ownFiles) QFile::remove(file);
        setAutosaveEnabled(wasEnabled);
        setAutosaveMinutes(wasMinutes);
    }};
    // The depth-map question below must never wait for a person: a
    // scripted answer takes it, and any other box answers as cancelled.
    Dialogs::ScriptedAnswerer answers;

    int failures = 0;
    const auto fail = [&](const QString& line) {
        put(line);
        ++failures;
    };

    setAutosaveEnabled(true);
    if (!loadCheckImage(imagePath, report)) return 1;

    // Naming.
    const QString named = QStringLiteral("D:/somewhere/M16flyby.qvproj");
    if (!QFileInfo(uniqueAutosavePath(QString())).fileName().startsWith(QStringLiteral("qvAutosave")))
        fail(QStringLiteral("the unnamed autosave is not called qvAutosave*"));
    const QString namedFile = QFileInfo(uniqueAutosavePath(named)).fileName();
    // The project's base name, a dot, eight lower-case hexadecimal digits and the extension. The
    // project path is invented and need not exist, because only names are made from it.
    static const QRegularExpression kNamedPattern(QStringLiteral("^qvAutosave-M16flyby\\.[0-9a-f]{8}\\.tmp$"));
    if (!kNamedPattern.match(namedFile).hasMatch())
        fail(QStringLiteral("a named project autosaves to %1").arg(namedFile));
    if (autosaveProjectName(uniqueAutosavePath(named)) != QLatin1String("M16flyby"))
        fail(QStringLiteral("the project name does not survive a round trip through the file name"));
    if (!autosaveProjectName(uniqueAutosavePath(QString())).isEmpty())
        fail(QStringLiteral("an unnamed document reports a project name"));

    // Guards.
    modified = false;
    if (canAutosave()) fail(QStringLiteral("autosaved a document with no unsaved changes"));
    modified = true;
    // All conditions are met here, which shows that each refusal around this line comes from the
    // one condition changed for it.
    if (!canAutosave()) fail(QStringLiteral("refused to autosave a dirty document with nothing in the way"));
    const bool wasBusy = busy;
    busy = true;
    if (canAutosave()) fail(QStringLiteral("autosaved while a render or export owned the app"));
    // busy is put back at once, since the later steps save for real and would be refused while it
    // is set.
    busy = wasBusy;
    setAutosaveEnabled(false);
    if (canAutosave()) fail(QStringLiteral("autosaved with the preference turned off"));
    setAutosaveEnabled(true);

    // Timing.
    setAutosaveMinutes(60);
    // The reset clears the autosave path, which puts the session back to the state before its
    // first save.
    resetAutosave();
    modified = true;
    if (autosavePath.isEmpty()) {
        // autosaveDue takes the elapsed time in milliseconds. Before the first save, 45 seconds
        // are too few and just over 90 are enough, although the interval is set to 60 minutes, or
        // 3,600,000 ms.
        if (autosaveDue(45000)) fail(QStringLiteral("the first save is due before its own delay elapsed"));
        if (!autosaveDue(90001))
            fail(QStringLiteral("the first save waits for the %1-minute interval instead of %2 s").arg(60).arg(90));
    } else {
        fail(QStringLiteral("a file already existed - the first-save rule is untested here"));
    }
    QString error;
    if (autosaveNow(&error)) {
        noteOwn();
        // With a file written, the same 90001 ms must no longer be enough, and the full interval
        // counts.
        if (autosaveDue(90001)) fail(QStringLiteral("after the first save it still uses the short fuse, ignoring the interval"));
        if (!autosaveDue(3600000)) fail(QStringLiteral("a write is not due even after a full interval"));
    } else {
        fail(QStringLiteral("could not write the file the interval rule needs"));
    }

    // A skipped tick.
    modified = true;
    // The clock is started by hand and left to run for 30 ms, so that a restart inside the skipped
    // tick shows as an elapsed time smaller than the one measured before it.
    autosaveClockStart = WindowClock::nowMs();
    autosaveClockValid = true;
    QThread::msleep(30);
    const qint64 clockBefore = WindowClock::nowMs() - autosaveClockStart;
    // busy makes canAutosave refuse, so this tick of the timer has to be skipped.
    busy = true;
    onAutosaveTimer();
    busy = wasBusy;
    if (WindowClock::nowMs() - autosaveClockStart < clockBefore)
        fail(QStringLiteral("a skipped tick restarted the clock - every skip would cost a full interval"));
    setAutosaveMinutes(10);

    const qint64 imageBytes = QFileInfo(imagePath).size();
    const auto readBack = [this](ProjectData& data, QString* readError) {
        // autosavePath is read when the helper is called, so it follows the session when a reset
        // or a new save changes the path.
        return readProjectFile(autosavePath, data, readError);
    };

    // The depth map is recorded, not embedded.
    const QString mapPath = QDir(QDir::tempPath()).filePath(QStringLiteral("qv_autosave_selftest_map.png"));
    {
        // A small horizontal ramp: the value is four times the column, so it runs from 0 to 252
        // and stays within a byte.
        QImage map(64, 48, QImage::Format_Grayscale8);
        for (int y = 0; y < map.height(); ++y) {
            uchar* row = map.scanLine(y);
            for (int x = 0; x < map.width(); ++x) row[x] = uchar(4 * x);
        }
        if (!map.save(mapPath, "PNG")) fail(QStringLiteral("could not write a stand-in depth map"));
    }
    answers.push(Dialogs::Answer::chose(0));  // "Use rescaled", when the sizes differ
    loadDepthMapFile(mapPath);
    modified = true;
    if (!autosaveNow(&error)) {
        fail(QStringLiteral("autosave with a depth map failed: %1").arg(error));
    } else {
        noteOwn();
        ProjectData data;
        if (!readBack(data, nullptr)) {
            fail(QStringLiteral("could not read back the depth-map autosave"));
        } else {
            const QString recorded = data.manifest.value(QStringLiteral("standalone.autosave.depthMapPath"));
            // The path must come back exactly as it was given, because recovery has nothing else
            // to find the map by once its pixels are left out.
            if (recorded != mapPath) fail(QStringLiteral("the depth map path was recorded as '%1'").arg(recorded));
            if (data.roles.contains(QStringLiteral("depthmap"))) fail(QStringLiteral("the autosave embedded the depth map"));
            // The autosave must stay below a quarter of the image file's size. With a 20 MB image,
            // a file of 5 MB or more is taken as a sign that pixels were stored.
            if (QFileInfo(autosavePath).size() * 4 >= imageBytes)
                fail(QStringLiteral("the autosave grew toward the image size - it embedded pixels"));
        }
    }

    // The save after clearing must drop the path written by the one before it. A key that is
    // missing reads as an empty string, so absent and empty both pass.
    clearDepthMap();
    modified = true;
    if (autosaveNow(&error)) {
        ProjectData data;
        if (readBack(data, nullptr) &&
            !data.manifest.value(QStringLiteral("standalone.autosave.depthMapPath")).isEmpty())
            fail(QStringLiteral("clearing the depth map left its path in the autosave"));
    }
    QFile::remove(mapPath);

    // The main write; a failure here ends the check.
    modified = true;
    // The checks that follow read this file, so without it there is nothing left to examine and
    // the method returns; the Restore object still cleans up.
    if (!autosaveNow(&error)) {
        fail(QStringLiteral("the autosave failed: %1").arg(error));
        return failures;
    }
    noteOwn();
    if (!QFileInfo::exists(autosavePath)) {
        fail(QStringLiteral("the autosave reported success but wrote no file"));
        return failures;
    }
    if (QFileInfo::exists(autosavePath + QStringLiteral(".part")))
        fail(QStringLiteral("the temporary .part file was left behind"));
    const qint64 autosaveKb = QFileInfo(autosavePath).size() / 1024;
    const qint64 imageKb = imageBytes / 1024;
    put(QStringLiteral("[size] autosave %1 KB, source image %2 KB").arg(autosaveKb).arg(imageKb));
    if (QFileInfo(autosavePath).size() * 4 >= imageBytes)
        fail(QStringLiteral("the autosave is %1 KB against a %2 KB image - it is embedding pixels")
                 .arg(autosaveKb)
                 .arg(imageKb));
    {
        ProjectData data;
        QString readError;
        if (!readBack(data, &readError)) {
            fail(QStringLiteral("the autosave cannot be read back: %1").arg(readError));
        } else {
            // An image may be listed with no data, which is allowed. The first one that carries
            // bytes is reported and ends the loop.
            for (const ProjectImage& blob : data.images) {
                if (blob.data.isEmpty()) continue;
                fail(QStringLiteral("the autosave embedded an image blob"));
                break;
            }
            const QString source = data.manifest.value(QStringLiteral("standalone.autosave.sourcePath"));
            if (source != imagePath) fail(QStringLiteral("the source path was recorded as %1").arg(source));
            if (data.manifest.value(QStringLiteral("standalone.autosave.time")).isEmpty())
                fail(QStringLiteral("no timestamp was recorded"));
        }
    }

    // Recovery round trip. The parallax amount is whole pixels on its
    // control, and a snapshot reads the controls, so the value set is one
    // the control can hold.
    const QString script = QStringLiteral(
        "path_start version=1 fps=24 pos=0.5,0.5 zoom=1\nwaypoint pos=0.6,0.4 zoom=1.2 frames=33\n");
    // Two different whole numbers: the first is saved, the second is set before recovery, so that
    // finding 43 again proves it came from the file.
    constexpr int kParallax = 43, kOtherParallax = 10;
    const auto setParallax = [this](int pixels) {
        doc.params.parallaxAmount = float(pixels);
        if (ui.parallaxAmount) ui.parallaxAmount->setValue(pixels);
    };
    doc.flybyScript = script;
    setParallax(kParallax);
    modified = true;
    if (!autosaveNow(&error)) fail(QStringLiteral("the second autosave failed: %1").arg(error));
    {
        ProjectData data;
        if (!readBack(data, nullptr)) {
            fail(QStringLiteral("could not re-read the autosave for the recovery check"));
        } else {
            // Script and parallax are overwritten in memory before the state is applied. Without
            // this the comparison would pass even if nothing had been restored.
            doc.flybyScript.clear();
            setParallax(kOtherParallax);
            applySessionState(data);
            if (doc.flybyScript != script) fail(QStringLiteral("the flyby script did not survive recovery"));
            // Parameter and control are tested separately, since a parameter restored without its
            // control would be overwritten when the controls are next read.
            const bool controlBack = !ui.parallaxAmount || ui.parallaxAmount->value() == kParallax;
            if (std::fabs(double(doc.params.parallaxAmount) - kParallax) > 1e-6 || !controlBack)
                fail(QStringLiteral("a parameter came back as %1, not %2")
                         .arg(QString::number(double(doc.params.parallaxAmount), 'g', QLocale::FloatingPointShortest))
                         .arg(kParallax));
        }
    }

    // Reset removes the file and its lock.
    modified = true;
    if (!autosaveNow(&error)) {
        fail(QStringLiteral("could not re-create the autosave for the reset check"));
    } else {
        noteOwn();
        // The path is copied because the reset clears autosavePath, and the copy is needed to see
        // whether the file is gone.
        const QString written = autosavePath;
        resetAutosave();
        if (QFileInfo::exists(written)) fail(QStringLiteral("saving/loading/closing did not remove the autosave"));
        if (!autosavePath.isEmpty()) fail(QStringLiteral("the reset left the session still pointing at a file"));
    }

    // Names of recovered projects.
    {
        QDir recoveryDir(QDir(QDir::tempPath()).filePath(QStringLiteral("qv_autosave_selftest")));
        recoveryDir.mkpath(QStringLiteral("."));
        // Files left by an interrupted run would be taken for collisions and shift the numbers
        // expected below.
        for (const QString& name : recoveryDir.entryList(QDir::Files)) recoveryDir.remove(name);
        // Creates the file, or empties it if it exists; its existence alone is what makes a name
        // count as taken.
        const auto touch = [](const QString& path) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly);
        };
        struct NameStep {
            const char* project;
            const char* expected;
            const char* line;
        };
        // The order matters, because the loop creates the expected file after each step. The
        // second row collides with the file of the first and gets -01, and the same goes for the
        // third and fourth.
        static constexpr NameStep kSteps[] = {
            {"M16flyby", "qvRecovered-M16flyby.qvproj", "first recovered name is %1"},
            {"M16flyby", "qvRecovered-M16flyby-01.qvproj", "a colliding named recovery becomes %1"},
            {"", "qvRecovered.qvproj", "the unnamed recovery is %1"},
            {"", "qvRecovered-01.qvproj", "a colliding unnamed recovery becomes %1"},
        };
        for (const NameStep& step : kSteps) {
            const QString produced = recoveryProjectPath(recoveryDir.path(), QString::fromLatin1(step.project));
            const QString name = QFileInfo(produced).fileName();
            if (name != QLatin1String(step.expected)) fail(QString::fromLatin1(step.line).arg(name));
            // Each name is then taken, so the next of its kind must differ.
            touch(recoveryDir.filePath(QString::fromLatin1(step.expected)));
        }
        for (const QString& name : recoveryDir.entryList(QDir::Files)) recoveryDir.remove(name);
        // rmdir removes an empty folder only, so the files are deleted first.
        QDir(QDir::tempPath()).rmdir(QStringLiteral("qv_autosave_selftest"));
    }

    // This session holds its autosave's lock while it lives, and frees it on
    // a reset.
    modified = true;
    QString lockPath;
    if (autosaveNow(&error)) {
        noteOwn();
        lockPath = autosavePath + QStringLiteral(".lock");
        QLockFile other(lockPath);
        // A stale time of 0 means that a lock is never given up for its age, so tryLock can
        // succeed only if the lock is really free. Its timeout of 0 makes it answer at once.
        // QLockFile also refuses a second lock object within the same process.
        other.setStaleLockTime(0);
        if (other.tryLock(0)) {
            fail(QStringLiteral("this session's own autosave lock is not held"));
            other.unlock();
        }
    }
    resetAutosave();
    // An empty path means that the save above did not happen and there is no lock to test.
    if (!lockPath.isEmpty()) {
        QLockFile other(lockPath);
        other.setStaleLockTime(0);
        if (other.tryLock(0))
            other.unlock();
        else
            fail(QStringLiteral("the lock was still held after the reset"));
    }
    return failures;
}

namespace {

// WCAG 2 relative luminance of an sRGB colour.
double relativeLuminance(const QColor& colour) {
    // Undoes the sRGB curve for one channel between 0 and 1: a straight line near black, a power
    // above it. A channel of 0.5 gives about 0.214.
    const auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

// Checks the flyby depth view, the preview scale, text contrast, the star overlay, a document
// change and the views that use depth, all on one loaded image. The steps share the window's
// state, so a step moved or removed can change what the later ones start from.
int MainWindow::selftestOccupancy(const QString& imagePath, QString* report) {
    const auto put = [report](const QString& line) { appendOptionalReportLine(report, QStringLiteral("  ") + line); };
    int failures = 0;
    const auto fail = [&](const QString& line) {
        put(line);
        ++failures;
    };
    // Any box a step raises is answered as cancelled instead of waiting.
    Dialogs::ScriptedAnswerer answers;

    if (!loadCheckImage(imagePath, report)) return 1;
    // The flyby editor on a 3D path. What it defers until it is on screen
    // (the depth view's first fill) runs once the window's queued work is
    // let through, as it is for a user.
    doc.flybyScript = QStringLiteral(
        "path_start version=1 mode=3d fps=24 pos=0,0,-0.96 look=0,0,0.1 fov=55\n"
        "scene depth_scale=0.35 star_depth_scale=1.6 ref_dist=0.96 particles=1000000\n"
        "path_begin\n"
        "  waypoint pos=0,0,-0.5 look=0,0,0.5 frames=40 ease=inout\n"
        "path_end\n");
    openFlybyEditor();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    FlybyEditor* flyby = flybyEditorWindow();
    // The flyby window is used without further tests in the steps below, so the check cannot go on
    // without it.
    if (!flyby || !flyby->isVisible()) {
        put(QStringLiteral("the flyby editor did not open"));
        return 1;
    }

    // The depth view's inputs.
    {
        const FlybyOccupancy seen = flyby->occupancy();
        if (img.stars.empty())
            put(QStringLiteral("(no stars detected in this image - the star profile is untested here)"));
        else if (seen.starDepths.empty())
            fail(QStringLiteral("the depth view received no star distribution although stars exist"));
        // A negative structure depth means that none was given; an image without stars, by
        // contrast, is only noted in the report.
        if (seen.structureDepth < 0) fail(QStringLiteral("the depth view received no structure depth"));
    }

    // The structure anchor lands where the depth view draws it.
    if (ui.structureDepthGroup && ui.objectFit && ui.anchorDepth) {
        if (!ui.structureDepthGroup->isChecked()) ui.structureDepthGroup->setChecked(true);
        // The object weight is set to its maximum so that the anchor decides where the structure
        // lies, and is not blended away by a low weight.
        ui.objectFit->setValue(ui.objectFit->maximum());
        for (const double anchored : {0.15, 0.85}) {
            // The slider holds hundredths, so 0.15 becomes 15 and 0.85 becomes 85. Rounding
            // matters because a product just below the whole number would otherwise lose one step.
            // The result may differ from the anchor by 0.02.
            ui.anchorDepth->setValue(int(std::lround(anchored * 100.0)));
            // Moving a slider only starts the render timer, so the render is run here before the
            // result is read.
            renderNow();
            syncFlybyOccupancy();
            const double shown = flyby->occupancy().structureDepth;
            if (std::fabs(shown - anchored) > 0.02)
                fail(QStringLiteral("anchored the structure at depth %1, the canvas shows %2")
                         .arg(shortestNumber(anchored), shortestNumber(shown)));
        }
    }

    // Preview scale setting: "Optimized" survives the round trip and gives
    // a fraction the preview can use; a percentage is that fraction.
    {
        // Kept so that the user's own scale can be set again after the loop has tried its
        // percentages.
        const int remembered = flybyScalePercent();
        setFlybyScalePercent(0);
        if (flybyScalePercent() != 0) fail(QStringLiteral("Optimized (0) does not survive the settings round trip"));
        if (previewView) {
            // A window that was never shown has no real view size, so one is given before the
            // optimized scale is worked out.
            previewView->resize(900, 700);
            previewView->viewport()->resize(800, 600);
        }
        const qve::Image& scene = img.playbackDepth;
        // The height comes from the playback depth if there is one, otherwise from the source
        // image; up to 1200 rows, the optimized scale must be exactly 1.
        const int height = scene.width > 0 && scene.height > 0 && scene.channels > 0 ? scene.height
                                                                                     : img.sourceImagePixels.height;
        const double optimized = flybyPreviewScale();
        if (!(optimized > 0.0 && optimized <= 1.0))
            fail(QStringLiteral("Optimized fraction %1 is out of range").arg(shortestNumber(optimized)));
        if (height > 0 && height <= 1200 && std::fabs(optimized - 1.0) > 1e-9)
            fail(QStringLiteral("a small source should render at 1.0, got %1").arg(shortestNumber(optimized)));
        for (const int percent : {100, 25, 10}) {
            setFlybyScalePercent(percent);
            const double fraction = flybyPreviewScale();
            if (std::fabs(fraction - percent / 100.0) > 1e-9)
                fail(QStringLiteral("%1%% gave fraction %2").arg(percent).arg(shortestNumber(fraction)));
        }
        setFlybyScalePercent(remembered);
    }

    // Muted text stays readable in both themes.
    for (const bool dark : {false, true}) {
        // The text colour is measured against the default palette of each theme, not against the
        // one in use, so both themes are tested whichever is active. The limit is a ratio of 4.5
        // to 1.
        const double ratio =
            contrastRatio(mutedTextColor(dark), ThemeManager::defaultPalette(dark).color(QPalette::Window));
        if (ratio < 4.5)
            fail(QStringLiteral("muted text on the %1 theme has %2:1 contrast")
                     .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                     .arg(ratio, 0, 'f', 2));
    }

    // Two status labels share the muted style.
    {
        // The expected style is built for the theme in use, which counts as dark when the window
        // colour's lightness is below 128. The green style is accepted too, because a label may be
        // showing its success colour at this moment.
        const QString expected = mutedLabelStyle(palette().color(QPalette::Window).lightness() < 128, 11);
        const std::pair<const char*, QLabel*> labels[] = {{"Color depth 'Current'", ui.colorDepthCurrent},
                                                          {"Object status", ui.objectStatus}};
        for (const auto& [name, label] : labels) {
            if (!label) continue;
            const QString style = label->styleSheet();
            if (style.contains(QLatin1String("palette(mid)")))
                fail(QStringLiteral("%1 still uses palette(mid)").arg(QLatin1String(name)));
            else if (style != expected && !style.contains(QLatin1String("#6fcf6f")))
                fail(QStringLiteral("%1 has an unexpected style: %2").arg(QLatin1String(name), style));
        }
    }

    // Real Star depth is refused on an image that is not located in the
    // sky, so what only shows in it cannot be seen on such an image.
    const bool realDepth = hasSkyCoordinates();
    if (!realDepth)
        put(QStringLiteral("(the image has no sky coordinates - Real Star depth is refused, so the steps that "
                           "show the overlay filter and lay out its dropdown are skipped)"));

    // The overlay filter is offered in Real Star depth only.
    if (QComboBox* modes = ui.starDepthModel) {
        // isHidden tells whether the widget itself was hidden. isVisible would be false for every
        // child of a window that is not shown. A missing arrow counts as hidden.
        const auto arrowHidden = [this] { return !starOverlayArrow || starOverlayArrow->isHidden(); };
        // Model 3 is Real Star depth, the value collectStarMarkers tests for; model 2 serves as
        // one of the others.
        modes->setCurrentIndex(2);
        updateCatalogDepthStatus();
        if (!arrowHidden()) {
            fail(QStringLiteral("the overlay filter is offered outside Real depth"));
            fail(QStringLiteral("the toolbar dropdown is shown outside Real depth"));
        }
        if (realDepth) {
            modes->setCurrentIndex(3);
            updateCatalogDepthStatus();
            if (arrowHidden()) {
                fail(QStringLiteral("Real depth does not offer the overlay filter"));
                fail(QStringLiteral("Real depth does not show the toolbar dropdown"));
            }
        }
    }

    // The button and its arrow are laid out as one control.
    if (starOverlayButton && starOverlayArrow) {
        if (starOverlayArrow->parentWidget() == starOverlayButton)
            fail(QStringLiteral("the dropdown is a child of the overlay button"));
        if (QWidget* holder = starOverlayButton->parentWidget()) {
            // As in selftestGrabOverlayButton, the layout has to be run by hand before the
            // positions mean anything.
            holder->resize(holder->sizeHint());
            if (QLayout* layout = holder->layout()) layout->activate();
            // A hidden dropdown has no place in the layout to check.
            if (realDepth && starOverlayArrow->parentWidget() == holder) {
                const QRect button = starOverlayButton->geometry(), arrow = starOverlayArrow->geometry();
                if (button.intersects(arrow)) fail(QStringLiteral("the dropdown overlaps the overlay button"));
                // QRect::right() is the last column inside the rectangle. A button 24 wide at
                // column 0 ends at 23, so the arrow must start at 24 to touch it without a gap.
                if (arrow.left() != button.right() + 1)
                    fail(QStringLiteral("the dropdown is not flush: button ends at %1, arrow starts at %2")
                             .arg(button.right())
                             .arg(arrow.left()));
            }
        }
        if (!starOverlayArrow->styleSheet().contains(QLatin1String("QToolButton")))
            fail(QStringLiteral("the dropdown does not use the shared toolbar button style"));
        if (starOverlayArrow->icon().isNull()) fail(QStringLiteral("the dropdown has no arrow icon"));
    }
    {
        // The three choices correspond to the filter values 0, 1 and 2 that collectStarMarkers
        // tells apart.
        const int choices = starOverlayFilterGroup ? int(starOverlayFilterGroup->actions().size()) : 0;
        if (choices != 3) fail(QStringLiteral("the filter offers %1 choices, not 3").arg(choices));
    }

    // Ring counts split cleanly into known and unknown stars.
    prepareStars();
    if (!img.stars.empty()) {
        cachedDepth();
        doc.params.starDepthModel = 3;
        qve::StarCatalogMatch& match = img.catalogMatch;
        const size_t n = img.stars.size();
        // The catalogue match is replaced by an invented one, so the counts do not depend on the
        // image having sky coordinates. source must be as long as the star list, or
        // collectStarMarkers ignores it.
        match.source.assign(n, 0);
        match.distances.assign(n, 0.0);
        match.logDistances.assign(n, 0.0);
        int marked = 0, listed = 0;
        for (size_t i = 0; i < n; ++i) {
            // Every third star with a usable depth counts as matched, alternating between the two
            // catalogues: star 0 gets code 2, star 3 code 1, star 6 code 2.
            const bool matched = i % 3 == 0 && img.stars[i].depth >= 0;
            if (matched) {
                match.source[i] = i % 6 == 0 ? 2 : 1;
                ++marked;
            }
            if (matched || img.stars[i].depth >= 0) ++listed;
        }
        std::vector<StarMarker> markers;
        // Indexed by filter value: 0 for the full view, 1 for known stars, 2 for unknown ones.
        int rings[3] = {0, 0, 0};
        for (int filter = 0; filter < 3; ++filter) {
            starOverlayFilter = filter;
            rings[filter] = collectStarMarkers(markers);
        }
        starOverlayFilter = 0;
        const int all = rings[0], known = rings[1], unknown = rings[2];
        if (known != marked) fail(QStringLiteral("Known stars drew %1 rings, expected %2").arg(known).arg(marked));
        if (known + unknown != all)
            fail(QStringLiteral("%1 known + %2 unknown != %3 for All").arg(known).arg(unknown).arg(all));
        if (all != listed) fail(QStringLiteral("All drew %1 rings, expected %2").arg(all).arg(listed));
        // With one group empty the sums above could agree without showing that the filters
        // separate anything.
        if (known == 0 || unknown == 0) fail(QStringLiteral("one of the two groups is empty - the split is untestable"));
    }

    // A document change closes the tool windows and clears the depth
    // editor: nothing of the old document stays on screen or in its history.
    openFlybyEditor();
    ensureDepthEditor();
    if (DepthEditorWindow* editor = depthEditorWindow()) {
        editor->show();
        // A flat depth of 0.5 with a covered rectangle over columns 4 to 27 and rows 4 to 19,
        // which is 24 x 16 pixels and gives the editor a region to find.
        qve::Image depth(32, 24, 1, 0), cover(32, 24, 1, 0);
        std::fill(depth.samples.begin(), depth.samples.end(), 0.5f);
        for (int y = 4; y <= 19; ++y)
            for (int x = 4; x <= 27; ++x) cover.plane(0)[size_t(y) * 32 + size_t(x)] = 1.0f;
        editor->selftestSetInputs(depth, cover);
        // The editor must hold a region and an undo step now, otherwise finding it empty
        // afterwards would prove nothing.
        if (editor->regions().empty() || !editor->selftestCanUndo())
            fail(QStringLiteral("could not seed the depth editor - the reset below is untestable"));
    }
    // The steps of a document change are taken one by one without loading another image, so the
    // pixels stay available for the checks below.
    closeToolWindows();
    img.sourcePath.clear();
    img.starlessPath.clear();
    img.starsPath.clear();
    recoverySavePath.clear();
    resetAutosave();
    if (FlybyEditor* editor = flybyEditorWindow(); editor && editor->isVisible())
        fail(QStringLiteral("the flyby editor stayed open across a document change"));
    if (DepthEditorWindow* editor = depthEditorWindow()) {
        if (editor->isVisible()) fail(QStringLiteral("the depth editor stayed open across a document change"));
        if (!editor->regions().empty()) fail(QStringLiteral("the depth editor kept the previous document's regions"));
        if (editor->selftestCanUndo()) fail(QStringLiteral("the depth editor kept an undo into the previous document"));
    }
    if (SddWindow* chart = sddWindow(); chart && chart->isVisible())
        fail(QStringLiteral("the SDD chart stayed open across a document change"));
    // Hidden again in case a check above failed, so that an open tool window does not disturb the
    // following steps.
    if (FlybyEditor* editor = flybyEditorWindow()) editor->hide();
    if (DepthEditorWindow* editor = depthEditorWindow()) editor->hide();

    // Which views keep a depth map in use.
    const auto showMode = [this](int mode) {
        if (QAction* action = outputModeAction(mode)) action->setChecked(true);
    };
    struct ModeUse {
        int mode;
        const char* label;
        bool depth;
    };
    // Modes 1 to 3 are built from the depth map; the source view and the three flat star views
    // must not keep it in use.
    static constexpr ModeUse kModes[] = {
        {1, "Depth map", true},       {2, "Anaglyph", true},     {3, "Side-by-side", true},
        {0, "Original image", false}, {4, "Starless image", false}, {5, "Stars only", false},
        {6, "Starless + synthetic", false},
    };
    for (const ModeUse& row : kModes) {
        showMode(row.mode);
        // On a mismatch the reported value is the opposite of the expected one, which is what
        // depthInUse returned.
        if (depthInUse() != row.depth)
            fail(QStringLiteral("'%1' reports depth in use = %2").arg(QLatin1String(row.label)).arg(row.depth ? 0 : 1));
    }

    // A depth control waits while no view shows depth.
    if (QSlider* smooth = ui.smoothness) {
        // Mode 0 shows the source, which needs no depth map. The key recorded after this render
        // stands for the map as last built.
        showMode(0);
        renderNow();
        const QString key = img.depthKey;
        // Gives a value from 1 to 200 that differs from the current one: 50 becomes 88, and 180
        // wraps round to 18. A value that did not change would emit no signal.
        smooth->setValue((smooth->value() + 37) % 200 + 1);
        renderNow();
        if (img.depthKey != key) fail(QStringLiteral("a depth control rebuilt the map on a view that shows no depth"));
        // The change made on the source view has to be noticed now, so the key must differ after
        // this render.
        showMode(2);
        renderNow();
        if (img.depthKey == key) fail(QStringLiteral("switching to a depth view did not pick up the deferred change"));
    }
    showMode(2);

    // Color depth asks to be applied exactly when its controls changed.
    if (ui.colorDepthGroup && ui.colorDepthApply && ui.colorDepthCurrent) {
        ui.colorDepthGroup->setChecked(true);
        // renderBody considers the colour-depth build only for a weight above 0, so the weight is
        // raised before the map is built.
        if (ui.colorDepthWeight) ui.colorDepthWeight->setValue(100);
        // Brings the map up to date with the controls, the state in which the section must not ask
        // to be applied.
        renderNow();
        refreshColorDepthApplyState();
        if (!ui.colorDepthApply->isHidden())
            fail(QStringLiteral("Color depth says it needs applying right after a render"));
        const QString key = img.depthKey;
        const ColorDepthRowWidgets& first = ui.colorDepthRows[0];
        if (first.enabled) first.enabled->toggle();
        // Stays within 0 to 100 and always moves the slider: 80 becomes 113, which wraps to 12.
        // The range slider is used if the row has no depth slider.
        if (QSlider* slider = first.depth ? first.depth : first.range) slider->setValue((slider->value() + 33) % 101);
        // No render has been asked for since the key was taken, so a new key here would mean that
        // the control had rebuilt the map directly.
        if (img.depthKey != key) fail(QStringLiteral("a color-depth control rebuilt the depth map on its own"));
        if (ui.colorDepthApply->isHidden())
            fail(QStringLiteral("a changed color-depth control did not raise 'Apply to preview'"));
        if (!ui.colorDepthCurrent->isHidden()) fail(QStringLiteral("'Current' is shown next to 'Apply to preview'"));
        ui.colorDepthApply->click();
        // Run at once instead of waiting for a timer, so the key and the labels can be checked on
        // the next lines.
        renderNow();
        if (img.depthKey == key) fail(QStringLiteral("'Apply to preview' did not rebuild the depth map"));
        if (ui.colorDepthCurrent->isHidden())
            fail(QStringLiteral("the depth caught up but the section still asks to be applied"));
    }
    return failures;
}
