/*
 * Keeps the recent-file lists in QSettings, driven by one static table of kinds. A path is made
 * absolute, matched to a row by MainWindow::categoryForPath and pushed onto that row's list, which
 * is read, changed and written back whole. Pairs and depth maps skip the matching and name their
 * row directly.
 */
#include "mainwindow/recent_files.h"

#include "app/tool_icons.h"
#include "mainwindow/image_suffixes.h"
#include "mainwindow/main_window.h"

#include <QFileInfo>
#include <QSettings>

namespace {

bool isProject(const QString& s) { return s == QLatin1String("qvproj"); }
bool isImage(const QString& s) { return imageFileSuffixes().contains(s); }
bool isScript(const QString& s) {
    return s == QLatin1String("qvsc") || s == QLatin1String("txt") || s == QLatin1String("flyby");
}
bool isColorDepth(const QString& s) { return s == QLatin1String("qvcol") || s == QLatin1String("qvcolor"); }
bool isAnything(const QString&) { return true; }

}  // namespace

const std::array<RecentKind, 7>& recentKinds() {
    // Row order must equal the RecentKindIndex values, since the push functions index by them. The
    // catch-all row stays last because it accepts every suffix and would hide any row tried after
    // it.
    static const std::array<RecentKind, 7> rows = {{
        {RecentProjects, "recent/projects", "Recent &projects", qvicon::loadProject, isProject},
        {RecentImages, "recent/images", "Recent &images", qvicon::openImage, isImage},
        {RecentPairs, "recent/pairs", "Recent stars + &starless", qvicon::starsStarless, nullptr},
        {RecentDepthMaps, "recent/depthmaps", "Recent &depth maps", qvicon::depthGradient, nullptr},
        {RecentScripts, "recent/scripts", "Recent s&cripts", qvicon::scriptEdit, isScript},
        {RecentColorDepth, "recent/colordepth", "Recent color de&pth", qvicon::colorDepthProfile, isColorDepth},
        {RecentOther, "recent/other", "&Other recent files", qvicon::recent, isAnything},
    }};
    return rows;
}

QStringList readRecentList(const RecentKind& row) {
    QSettings settings;
    return settings.value(QLatin1String(row.settingsKey)).toStringList();
}

void pushRecentFile(const QString& entry, const RecentKind& row) {
    QSettings settings;
    QStringList list = settings.value(QLatin1String(row.settingsKey)).toStringList();
    // Removing before prepending moves a reopened file to the front instead of listing it twice.
    list.removeAll(entry);
    list.prepend(entry);
    while (list.size() > kRecentListLimit) list.removeLast();
    settings.setValue(QLatin1String(row.settingsKey), list);
}

void pushRecentPair(const QString& starlessPath, const QString& starsPath) {
    // The line feed separates the two paths, starless first, as in "/a/bg.tif\n/a/stars.tif";
    // swapping them makes a different entry.
    pushRecentFile(QFileInfo(starlessPath).absoluteFilePath() + QLatin1Char('\n') +
                       QFileInfo(starsPath).absoluteFilePath(),
                   recentKinds()[RecentPairs]);
}

void rememberRecentFile(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    pushRecentFile(absolute, MainWindow::categoryForPath(absolute));
}

void rememberRecentDepthMap(const QString& path) {
    // This row has no suffix test, so the kind has to be named here.
    pushRecentFile(QFileInfo(path).absoluteFilePath(), recentKinds()[RecentDepthMaps]);
}
