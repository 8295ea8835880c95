// The Open Recent submenu: one submenu per non-empty list, reopening an
// entry with the loader of its kind and dropping entries whose files have
// gone.
#include "mainwindow/main_window.h"

#include "app/dialogs.h"
#include "app/outside_text.h"
#include "mainwindow/pmenu_rebuild.h"
#include "mainwindow/recent_files.h"

#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>

namespace {

// Stored entries are absolute; anything else in the settings was not
// written by the program and is not offered.
bool usableEntryPath(const QString& path) { return !path.isEmpty() && QDir::isAbsolutePath(path); }

}  // namespace

// The last suffix is lower-cased before matching, so "M16.PNG" is tested as "png" and "a.tar.gz"
// as "gz". The first row that accepts it wins, which makes the order of recentKinds() matter. A
// row without acceptsSuffix is skipped, and RecentOther doubles as the index of the fallback row.
const RecentKind& MainWindow::categoryForPath(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    for (const RecentKind& row : recentKinds())
        if (row.acceptsSuffix && row.acceptsSuffix(suffix)) return row;
    return recentKinds()[RecentOther];
}

void MainWindow::migrateRecentFiles() {
    QSettings settings;
    if (!settings.contains(QStringLiteral("recentFiles"))) return;
    const QStringList old = settings.value(QStringLiteral("recentFiles")).toStringList();
    // Oldest first, so the most recent old entry ends at the front.
    for (auto it = old.crbegin(); it != old.crend(); ++it) {
        if (it->isEmpty()) continue;
        // buildRecentMenu offers absolute paths only, so a relative old entry is resolved against
        // the current directory before it is stored.
        const QString absolute = QFileInfo(*it).absoluteFilePath();
        pushRecentFile(absolute, categoryForPath(absolute));
    }
    // Removed after the whole list has been pushed; from then on the check at the top ends the
    // method at once.
    settings.remove(QStringLiteral("recentFiles"));
}

void MainWindow::addRecentFile(const QString& path) {
    rememberRecentFile(path);
    buildRecentMenu();
}

// Rebuilds the whole menu from the stored lists, so a change to a list is written first and this
// is called after it.
void MainWindow::buildRecentMenu() {
    if (!recentMenu) return;
    clearRebuiltMenu(recentMenu);
    bool any = false;
    for (const RecentKind& row : recentKinds()) {
        const QStringList list = readRecentList(row);
        if (list.isEmpty()) continue;
        any = true;
        QMenu* sub = recentMenu->addMenu(QString::fromLatin1(row.title));
        sub->setToolTipsVisible(true);
        memorizeThemedIcon(sub->menuAction(), row.icon);
        for (const QString& entry : list) {
            if (row.kind == RecentPairs) {
                const QStringList parts = entry.split(QLatin1Char('\n'));
                // A pair is stored as one string, the starless path, a newline, then the stars
                // path. An entry of another shape is left out of the menu but stays in the
                // settings.
                if (parts.size() != 2 || !usableEntryPath(parts[0]) || !usableEntryPath(parts[1])) continue;
                QAction* action = sub->addAction(QStringLiteral("%1  +  %2").arg(QFileInfo(parts[0]).fileName(),
                                                                                QFileInfo(parts[1]).fileName()));
                action->setToolTip(plainToolTip(QStringLiteral("Starless: %1\nStars: %2").arg(parts[0], parts[1])));
                // entry and parts are captured by value because the loop's variables are gone when
                // the action fires. The unsplit entry is needed to find the pair in its stored
                // list.
                connect(action, &QAction::triggered, this, [this, entry, parts] {
                    if (pruneMissingRecent(entry, parts)) return;
                    loadStarlessStarsPair(parts[0], parts[1]);
                });
                continue;
            }
            if (!usableEntryPath(entry)) continue;
            QAction* action = sub->addAction(QFileInfo(entry).fileName());
            action->setToolTip(plainToolTip(entry));
            if (row.kind == RecentDepthMaps) {
                // Depth maps are loaded from here because openRecentFile picks the loader by
                // suffix and has no case for them.
                connect(action, &QAction::triggered, this, [this, entry] {
                    if (pruneMissingRecent(entry, {entry})) return;
                    loadDepthMapFile(entry);
                });
            } else {
                connect(action, &QAction::triggered, this, [this, entry] { openRecentFile(entry); });
            }
        }
        sub->addSeparator();
        const QString key = QLatin1String(row.settingsKey);
        connect(sub->addAction(QStringLiteral("Clear this list")), &QAction::triggered, this, [this, key] {
            QSettings().remove(key);
            buildRecentMenu();
        });
    }
    if (any) {
        recentMenu->addSeparator();
        connect(recentMenu->addAction(QStringLiteral("Clear all lists")), &QAction::triggered, this, [this] {
            QSettings settings;
            for (const RecentKind& row : recentKinds()) settings.remove(QLatin1String(row.settingsKey));
            buildRecentMenu();
        });
    } else {
        recentMenu->addAction(QStringLiteral("(no recent files)"))->setEnabled(false);
    }
}

// The existence check comes first, so nobody is asked to save the document for a file that is
// gone.
void MainWindow::openRecentFile(const QString& path) {
    if (pruneMissingRecent(path, {path})) return;
    const RecentKind& row = categoryForPath(path);
    // Scripts and colour-depth profiles change a part of the document, not
    // the document, so they open without the save prompt.
    if (row.kind != RecentScripts && row.kind != RecentColorDepth && !maybeSave()) return;
    switch (row.kind) {
    case RecentProjects:
        loadProjectFile(path);
        break;
    case RecentColorDepth:
        loadColorDepthProfileFile(path);
        break;
    case RecentScripts:
        loadFlybyScriptFile(path);
        break;
    default:
        loadImageFromPath(path);
        break;
    }
}

// Returns true when the caller must stop. entry is the string as stored, paths the files it names;
// one missing file of a pair is enough to drop the whole pair.
bool MainWindow::pruneMissingRecent(const QString& entry, const QStringList& paths) {
    QStringList missing;
    for (const QString& path : paths)
        if (!QFileInfo::exists(path)) missing << path;
    if (missing.isEmpty()) return false;
    Dialogs::warning(this, QStringLiteral("File Not Found"),
                     QStringLiteral("%1 could not be found:\n\n%2\n\nThe entry has been removed from the Open Recent list.")
                         .arg(missing.size() > 1 ? QStringLiteral("These files") : QStringLiteral("This file"),
                              missing.join(QLatin1Char('\n'))));
    QSettings settings;
    for (const RecentKind& row : recentKinds()) {
        const QString key = QLatin1String(row.settingsKey);
        QStringList list = settings.value(key).toStringList();
        // The entry is looked for in each list, duplicates included, and a list that did not hold
        // it is not written again.
        if (list.removeAll(entry) > 0) settings.setValue(key, list);
    }
    // The rebuild comes last because entry can refer to a value held by the menu action that is
    // being handled.
    buildRecentMenu();
    return true;
}
