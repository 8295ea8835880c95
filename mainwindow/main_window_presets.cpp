// The Presets submenu of the Edit menu: the program's and the user's
// presets by section, applying one with a one-line report, and saving one
// section or several. The submenu is rebuilt from the folders every time it
// opens, so copied-in presets appear without a restart.
#include "mainwindow/main_window.h"

#include "app/dialogs.h"
#include "app/outside_text.h"
#include "files/preset_signature.h"
#include "mainwindow/combined_preset_dialog.h"
#include "mainwindow/pmenu_rebuild.h"
#include "mainwindow/preset_save.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QSaveFile>
#include <QStatusBar>
#include <QUrl>

namespace {

// Scope ids here run from 0 to 6. buildPresetsMenu makes one submenu per id and asks
// qvpreset::scopeLabel for its title, so this count has to agree with the ids that function can
// name.
constexpr int kSectionCount = 7;
const char* const kPresetFilter = "Quarvel preset (*.qvp)";

// Fills one submenu with built-in presets first and the user's after them, each group in list
// order. It ends on a separator so the caller can append its save entry directly below. With
// combined set, scope is not looked at, which is why the caller passes -1 there.
void addSectionEntries(MainWindow* window, QMenu* menu, const QList<PresetEntry>& presets, bool combined,
                       int scope) {
    // A preset with scopes {2} is listed under section 2 only, and one with {2, 5} under Combined
    // only. The size test comes before scopes[0], so an empty list is never indexed.
    const auto belongs = [&](const PresetEntry& p) {
        if (!p.valid) return false;
        return combined ? p.header.scopes.size() >= 2 : (p.header.scopes.size() == 1 && p.header.scopes[0] == scope);
    };
    int builtIns = 0;
    for (const PresetEntry& p : presets)
        if (p.builtIn && belongs(p)) {
            window->addPresetMenuEntry(menu, p, combined);
            ++builtIns;
        }
    int users = 0;
    for (const PresetEntry& p : presets)
        if (!p.builtIn && belongs(p)) {
            // The line is drawn once, before the first user preset, and only if built-ins stand
            // above it: three built-ins and two user presets give one line, no built-ins give
            // none.
            if (users == 0 && builtIns > 0) menu->addSeparator();
            window->addPresetMenuEntry(menu, p, combined);
            ++users;
        }
    if (builtIns + users == 0) menu->addAction(QStringLiteral("(none yet)"))->setEnabled(false);
    menu->addSeparator();
}

// Falls back to the file name without its last suffix, so an unnamed "dusk.v2.qvp" is reported as
// "dusk.v2".
QString presetName(const QString& headerName, const QString& path) {
    return headerName.isEmpty() ? QFileInfo(path).completeBaseName() : headerName;
}

}  // namespace

void MainWindow::buildPresetsMenu() {
    if (!presetsMenu) return;
    // Must come before anything is added, or each rebuild would append a second set of entries to
    // the first.
    clearRebuiltMenu(presetsMenu);
    presetsMenu->setToolTipsVisible(true);
    // Listed once and shared by all the submenus and the unreadable entries below, so they all
    // describe the same state of the folders.
    const QList<PresetEntry> presets = listPresets();

    for (int scope = 0; scope < kSectionCount; ++scope) {
        const QString label = qvpreset::scopeLabel(scope);
        QMenu* sub = presetsMenu->addMenu(label);
        sub->setToolTipsVisible(true);
        addSectionEntries(this, sub, presets, false, scope);
        // scope is captured by value because the click comes long after the loop variable is gone.
        connect(sub->addAction(QStringLiteral("Save current %1 as...").arg(label.toLower())), &QAction::triggered, this,
                [this, scope] { savePresetSection(scope); });
    }
    QMenu* combined = presetsMenu->addMenu(QStringLiteral("Combined"));
    combined->setToolTipsVisible(true);
    addSectionEntries(this, combined, presets, true, -1);
    connect(combined->addAction(QStringLiteral("Save combined preset...")), &QAction::triggered, this,
            &MainWindow::saveCombinedPreset);

    bool separated = false;
    // Files that could not be read belong to no section, since belongs() rejects them. They are
    // shown here, disabled, with the reason in the tooltip.
    for (const PresetEntry& p : presets) {
        if (p.valid) continue;
        if (!separated) presetsMenu->addSeparator();
        separated = true;
        QAction* action = presetsMenu->addAction(QStringLiteral("%1   (unreadable)").arg(QFileInfo(p.path).fileName()));
        action->setToolTip(plainToolTip(QStringLiteral("%1\n%2").arg(p.path, p.error)));
        action->setEnabled(false);
    }

    presetsMenu->addSeparator();
    connect(presetsMenu->addAction(QStringLiteral("Open preset file...")), &QAction::triggered, this,
            &MainWindow::openPresetFile);
    connect(presetsMenu->addAction(QStringLiteral("Open presets folder")), &QAction::triggered, this,
            [] { QDesktopServices::openUrl(QUrl::fromLocalFile(userPresetsDir())); });
}

// The label is the display name plus an optional bracket: a combined preset named N with scope
// label S and status T reads "N   (S, T)". With neither suffix the bracket is left out.
void MainWindow::addPresetMenuEntry(QMenu* menu, const PresetEntry& preset, bool combined) {
    QStringList suffix;
    if (combined) suffix << qvpreset::scopeListLabel(preset.header.scopes);
    const QString status = signatureStatusText(preset.signatureStatus);
    if (!status.isEmpty()) suffix << status;
    QString text = presetDisplayName(preset);
    if (!suffix.isEmpty()) text += QStringLiteral("   (%1)").arg(suffix.join(QStringLiteral(", ")));

    QStringList tip{preset.path};
    // The author is only a claim in the header unless the status is PresetSigned; every other
    // status, an unsigned preset included, shows it as unverified.
    if (!preset.header.author.isEmpty())
        tip << (preset.signatureStatus == PresetSigned ? QStringLiteral("by %1 (signature verified)")
                                                       : QStringLiteral("by %1 (unverified)"))
                   .arg(preset.header.author);
    tip << QStringLiteral("replaces: %1").arg(qvpreset::scopeListText(preset.header.scopes));

    QAction* action = menu->addAction(text);
    action->setToolTip(tip.join(QLatin1Char('\n')));
    // The path is copied because the entry belongs to a list that is gone by the time of the
    // click. The file is then read afresh, so what gets applied is its content at that moment, not
    // at listing time.
    const QString path = preset.path;
    connect(action, &QAction::triggered, this, [this, path] { applyPresetFile(path); });
}

// Shared by the menu entries and openPresetFile. Reading, parsing and the signature question all
// come before doc.params takes the preset, so each early return leaves the preset unapplied.
void MainWindow::applyPresetFile(const QString& path) {
    QByteArray bytes;
    QString refusal;
    if (!readNamedFile(path, qvpreset::presetFileKind(), bytes, &refusal, true)) {
        Dialogs::warning(this, QStringLiteral("Apply Preset"),
                         refusal.isEmpty() ? QStringLiteral("Could not open:\n") + path : refusal);
        return;
    }
    const QString text = QString::fromUtf8(bytes);

    // The preset lands on what the panel shows; applied to a copy first: a
    // preset whose signature fails is applied only when the user agrees.
    syncParamsFromUi();
    // Copied after the sync, so settings the preset does not carry keep the values now on the
    // panel.
    qve::QVParams applied = doc.params;
    const PresetReadResult result = qvpreset::read(text, applied);
    if (!result.ok) {
        Dialogs::warning(this, QStringLiteral("Apply Preset"),
                         QStringLiteral("%1\n\n%2").arg(QFileInfo(path).fileName(), result.error));
        return;
    }
    const int status = result.signatureStatus;
    const QString statusText = signatureStatusText(status);
    if (status == PresetSignatureMismatch || status == PresetSignatureDamaged) {
        // No is the default button, so pressing Enter without reading does not apply the preset.
        const auto answer = Dialogs::question(
            this, QStringLiteral("Apply Preset"),
            QStringLiteral("%1: %2 - it was edited after signing, or signed by someone else.\n\nApply it anyway?")
                .arg(QFileInfo(path).fileName(), statusText),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) return;
    }

    const QList<int>& scopes = result.header.scopes;
    qvpreset::enableForScopes(applied, scopes);
    // The single point where the preset takes effect; the controls are updated next, and
    // onParamChanged runs once both agree.
    doc.params = applied;
    // Into the controls, or the next render would copy the untouched
    // sliders over the preset.
    syncUiFromParams();
    onParamChanged();

    const QString name = presetName(result.header.name, path);
    const QString description =
        scopes.size() == 1 ? QStringLiteral("%1 preset \"%2\"").arg(qvpreset::scopeLabel(scopes[0]).toLower(), name)
                           : QStringLiteral("combined preset \"%1\" [%2]").arg(name, qvpreset::scopeListText(scopes));
    QString message = QStringLiteral("Applied %1 (%2 settings)").arg(description).arg(result.appliedCount);

    // Notes are joined with "; " after a dash, so two of them give "Applied ... - first; second".
    // With none, the message ends at the settings count.
    QStringList notes;
    // Reached with these two statuses only after the user answered Yes above; the warning is
    // repeated in the report.
    if (status == PresetSignatureMismatch || status == PresetSignatureDamaged)
        notes << QStringLiteral("%1 - it was edited after signing, or signed by someone else").arg(statusText);
    else if (status == PresetSigned)
        notes << QStringLiteral("signature verified");
    if (!result.outsideScopeKeys.isEmpty())
        notes << QStringLiteral("%1 setting(s) outside the scope were ignored").arg(result.outsideScopeKeys.size());
    if (!result.clampedKeys.isEmpty())
        notes << QStringLiteral("%1 value(s) were out of range and clamped").arg(result.clampedKeys.size());
    if (!result.missingKeys.isEmpty())
        notes << QStringLiteral("%1 newer setting(s) were absent and kept their current value").arg(result.missingKeys.size());
    if (!result.refusedKeys.isEmpty())
        notes << QStringLiteral("%1 setting(s) NOT RECOGNIZED by this build (%2)")
                     .arg(result.refusedKeys.size())
                     .arg(result.refusedKeys.join(QStringLiteral(", ")));
    if (!notes.isEmpty()) message += QStringLiteral(" - ") + notes.join(QStringLiteral("; "));
    statusBar()->showMessage(message, 8000);
}

// The label also gives the suggested file name: a label "Two Words" becomes "two-words".
void MainWindow::savePresetSection(int scope) {
    const QString label = qvpreset::scopeLabel(scope);
    const QString baseName = label.toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
    syncParamsFromUi();
    const QString path = savePresetFile(this, doc.params, QStringLiteral("Save %1 Preset").arg(label), baseName, {scope});
    // An empty path means either a cancelled dialog or a failed write. savePresetFile has already
    // reported the failure, so nothing is said here.
    if (!path.isEmpty())
        statusBar()->showMessage(
            QStringLiteral("Saved %1 preset: %2").arg(label.toLower(), QFileInfo(path).fileName()), 6000);
}

void MainWindow::saveCombinedPreset() {
    // Synced before the dialog opens, so both the dialog and the saved file work from the values
    // on the panel.
    syncParamsFromUi();
    CombinedPresetDialog dialog(this, doc.params);
    if (dialog.exec() != QDialog::Accepted) return;
    const QList<int> scopes = dialog.selectedScopes();
    if (scopes.isEmpty()) return;
    const QString path = savePresetFile(this, doc.params, QStringLiteral("Save Combined Preset"),
                                        QStringLiteral("combined"), scopes);
    if (!path.isEmpty())
        statusBar()->showMessage(
            QStringLiteral("Saved preset %1 [%2]").arg(QFileInfo(path).fileName(), qvpreset::scopeListText(scopes)),
            6000);
}

void MainWindow::openPresetFile() {
    const QString path = Dialogs::getOpenFileName(this, QStringLiteral("Open Preset"), userPresetsDir(),
                                                  QString::fromLatin1(kPresetFilter));
    if (!path.isEmpty()) applyPresetFile(path);
}

// Returns the path actually written, which may differ from the chosen one by an added suffix, or
// an empty string on cancel or failure. Callers pass parameters already synced from the controls.
QString savePresetFile(QWidget* parent, const qve::QVParams& params, const QString& caption, const QString& baseName,
                       const QList<int>& scopes) {
    const QString suggested = userPresetsDir() + QLatin1Char('/') + baseName + QStringLiteral(".qvp");
    QString path = Dialogs::getSaveFileName(parent, caption, suggested, QString::fromLatin1(kPresetFilter));
    if (path.isEmpty()) return {};
    // The test ignores case: "look.QVP" is kept, "look" becomes "look.qvp" and "look.v2" becomes
    // "look.v2.qvp".
    if (QFileInfo(path).suffix().compare(QLatin1String("qvp"), Qt::CaseInsensitive) != 0) path += QStringLiteral(".qvp");

    PresetHeader header;
    header.format = QStringLiteral("1");
    header.scopes = scopes;
    // Taken after the suffix is settled, so "look.v2.qvp" is named "look.v2" rather than "look".
    header.name = QFileInfo(path).completeBaseName();
    header.appVersion = QCoreApplication::applicationVersion();

    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // save leaves an existing preset as it was.
    QSaveFile file(path);
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Text);
    if (written) {
        const QByteArray bytes = qvpreset::writePreset(params, scopes, header).toUtf8();
        // Flushed here: Qt's commit does not look at an error of its own
        // final flush and would put a cut-short file in the old one's place.
        written = file.write(bytes) == bytes.size() && file.flush();
        if (written)
            written = file.commit();
        else
            file.cancelWriting();
    }
    // One message covers a failure at any stage: open, write, flush or commit.
    if (!written) {
        Dialogs::warning(parent, QStringLiteral("Save Preset"), QStringLiteral("Could not write:\n") + path);
        return {};
    }
    return path;
}
