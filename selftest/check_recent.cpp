/*
 * Checks how paths are sorted into recent lists, then how those lists behave when stored. The
 * filing checks come first and touch no settings. From there on a PrivateRecentStore redirects
 * default QSettings objects to a separate application name, and the pushes, the depth map, the
 * pair and the migration run against that store. It is cleared between these parts so that each
 * starts with empty lists. Failures are counted and the run goes on, so one report shows them all.
 */
#include "selftest/check_recent.h"

#include "mainwindow/image_suffixes.h"
#include "mainwindow/main_window.h"
#include "mainwindow/recent_files.h"
#include "selftest/check_harness.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

RecentFiling programRecentFiling() {
    // The written return type keeps the result a reference; without it the lambda would return a
    // copy of the RecentKind.
    return [](const QString& path) -> const RecentKind& { return MainWindow::categoryForPath(path); };
}

namespace {

// Switches the default settings object to the private store for as long as
// it lives, and back on every way out.
class PrivateRecentStore {
public:
    // The name is saved before it is changed, and the store is cleared only after the change. With
    // an application called "demo" the clearing hits "demo-selftest", not the user's own lists.
    PrivateRecentStore() : name_(QCoreApplication::applicationName()) {
        QCoreApplication::setApplicationName(name_ + QStringLiteral("-selftest"));
        clear();
    }
    // Clears before the name goes back; the other way round it would wipe the real settings.
    ~PrivateRecentStore() {
        clear();
        QCoreApplication::setApplicationName(name_);
    }
    // A copy would be destroyed as well, and the second destructor would clear the store after the
    // real name had returned.
    PrivateRecentStore(const PrivateRecentStore&) = delete;
    PrivateRecentStore& operator=(const PrivateRecentStore&) = delete;
    // Clears whatever store the current application name selects, so call it only while a
    // PrivateRecentStore is alive.
    static void clear() {
        QSettings settings;
        settings.clear();
        settings.sync();
    }

private:
    QString name_;
};

// A key that was not written gives an empty list.
QStringList listUnder(const char* key) { return QSettings().value(QLatin1String(key)).toStringList(); }

// Absolute on this platform, so the stored entries are what was pushed.
QString testPath(const QString& name) { return QFileInfo(QStringLiteral("/x/") + name).absoluteFilePath(); }

}  // namespace

int selftestRecent(QString* report, const RecentFiling& filing) {
    int failures = 0;
    const auto fail = [&](const QString& line) {
        appendReportLine(report, line);
        ++failures;
    };

    // Includes an upper-case suffix, which must be filed like the lower-case one, and a name
    // without a suffix, which belongs under other.
    static const std::pair<const char*, const char*> filed[] = {
        {"C:/x/a.qvproj", "recent/projects"},  {"C:/x/a.xisf", "recent/images"},     {"C:/x/a.png", "recent/images"},
        {"C:/x/a.PNG", "recent/images"},       {"C:/x/a.bmp", "recent/images"},      {"C:/x/a.qvsc", "recent/scripts"},
        {"C:/x/a.txt", "recent/scripts"},      {"C:/x/a.flyby", "recent/scripts"},   {"C:/x/a.qvcol", "recent/colordepth"},
        {"C:/x/a.qvcolor", "recent/colordepth"}, {"C:/x/a.mp4", "recent/other"},     {"C:/x/noext", "recent/other"},
    };
    for (const auto& [path, key] : filed) {
        const QString got = QLatin1String(filing(QLatin1String(path)).settingsKey);
        if (got != QLatin1String(key))
            fail(QStringLiteral("  %1 filed under %2, expected %3").arg(QLatin1String(path), got, QLatin1String(key)));
    }
    // Walks the program's own suffix list, so a newly supported image type is checked without a
    // new row above.
    for (const QString& suffix : imageFileSuffixes()) {
        if (QLatin1String(filing(QStringLiteral("C:/x/a.") + suffix).settingsKey) != QLatin1String("recent/images"))
            fail(QStringLiteral("  supported image type .%1 is not filed under images").arg(suffix));
    }

    // Must be a named object: a temporary would switch the store back at the end of this
    // statement. It lives until the function returns.
    const PrivateRecentStore store;
    const auto push = [&](const QString& path) { pushRecentFile(path, filing(path)); };
    // Pushes img_0 to img_24. The number must not be below kRecentListLimit, or the list could not
    // fill up to it.
    for (int i = 0; i < 25; ++i) push(testPath(QStringLiteral("img_%1.png").arg(i)));
    QStringList images = listUnder("recent/images");
    if (images.size() != kRecentListLimit)
        fail(QStringLiteral("  images list holds %1, expected %2").arg(images.size()).arg(kRecentListLimit));
    // An empty list is skipped because first() needs an entry, and the size check has already
    // reported it.
    if (!images.isEmpty() && !images.first().endsWith(QStringLiteral("img_24.png")))
        fail(QStringLiteral("  most recent is %1, expected the last one pushed").arg(images.first()));

    // The checks below hold whether img_3 is still listed or has already dropped off the end: the
    // list stays full, with img_3 on top and present once.
    const QString again = testPath(QStringLiteral("img_3.png"));
    push(again);
    images = listUnder("recent/images");
    if (images.size() != kRecentListLimit) fail(QStringLiteral("  re-push changed the list size to %1").arg(images.size()));
    if (images.isEmpty() || !images.first().endsWith(QStringLiteral("img_3.png")))
        fail(QStringLiteral("  re-pushed file did not move to the top (top is %1)")
                 .arg(images.isEmpty() ? QString() : images.first()));
    if (images.count(again) != 1) fail(QStringLiteral("  re-pushed file is duplicated in the list"));

    PrivateRecentStore::clear();
    // The kind is passed directly, since filing by suffix would put a .png under images. Both
    // lists are read to show that the given kind decides.
    pushRecentFile(testPath(QStringLiteral("dmap.png")), recentKinds()[RecentDepthMaps]);
    if (listUnder("recent/depthmaps").size() != 1) fail(QStringLiteral("  depth map was not recorded under its own kind"));
    if (!listUnder("recent/images").isEmpty()) fail(QStringLiteral("  depth map leaked into the images list"));

    PrivateRecentStore::clear();
    const QString starless = testPath(QStringLiteral("sl.xisf")), stars = testPath(QStringLiteral("st.xisf"));
    // A pair is one entry with the two paths joined by a line break, starless first, so the split
    // must return them in that order.
    pushRecentPair(starless, stars);
    const QStringList pairs = listUnder("recent/pairs");
    if (pairs.size() != 1) fail(QStringLiteral("  pair list holds %1 entries, expected 1").arg(pairs.size()));
    if (!pairs.isEmpty()) {
        const QStringList parts = pairs.first().split(QLatin1Char('\n'));
        if (parts != QStringList{starless, stars})
            fail(QStringLiteral("  pair entry does not split back into its two paths: %1").arg(parts.join(" | ")));
    }

    PrivateRecentStore::clear();
    {
        // The inner scope ends the writing settings object before the migration starts.
        QSettings settings;
        settings.setValue(QStringLiteral("recentFiles"),
                          QStringList{testPath("p.qvproj"), testPath("i.png"), testPath("s.qvsc"), testPath("c.qvcol")});
    }
    // The old list mixed all kinds under one key; the migration must sort its entries into the
    // lists by kind and remove that key.
    MainWindow::migrateRecentFiles();
    if (QSettings().contains(QStringLiteral("recentFiles"))) fail(QStringLiteral("  the old flat list survived the migration"));
    static const std::pair<const char*, const char*> migrated[] = {
        {"p.qvproj", "recent/projects"}, {"i.png", "recent/images"}, {"s.qvsc", "recent/scripts"}, {"c.qvcol", "recent/colordepth"}};
    for (const auto& [file, key] : migrated) {
        const QStringList list = listUnder(key);
        // Exactly one entry each, so a misplaced file shows twice: i.png under projects would make
        // that list two long and leave images empty.
        if (list.size() != 1 || !list.first().endsWith(QLatin1String(file)))
            fail(QStringLiteral("  %1 did not migrate into %2 (got %3)")
                     .arg(QLatin1String(file), QLatin1String(key), list.join(QStringLiteral(", "))));
    }
    return failures;
}

int runRecentCheck(const RecentFiling& filing) {
    QString report;
    // The private store is gone again when this returns, so the outcome is printed under the real
    // application name.
    const int failures = selftestRecent(&report, filing);
    return printCheckOutcome(PrintPattern::QuietUnlessFailed, report, failures,
                             "recent: categories / cap / migration %s\n",
                             QStringLiteral("recent: image types = %1\n").arg(supportedImageSuffixes()));
}
